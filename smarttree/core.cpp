// Node model and structure of TBaseVirtualTree: allocation, linking, counts and
// heights kept along the ancestor chain, initialisation on demand, deletion, check
// states, filtering, update blocks and the (optionally delayed) change
// notifications. Walks, sorting and geometry are in core_navigation.cpp.
#include "smarttree/core.h"

#include "smarttree/header.h"
#include "smarttree/platform.h"
#include "smarttree/rendering.h"

#include <QImage>
#include <QPainter>
#include <QPaintEvent>
#include <QResizeEvent>
#include <QScrollBar>
#include <QThread>
#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace quellix {

namespace {

// Keeps a linked tree of nodes together with figures derived from it: a total count and height in
// each node and one count of visible rows for the tree. Structural changes stop cache validation,
// relink nodes, carry the differences up through the parents and mark the cache stale; outside an
// update block they then restart validation and repaint. Inside a block that last part is
// postponed, and EndUpdate catches up with it. Nodes are allocated blank and filled by owner
// events when InitNode runs. Change notices are held as pending states, then fired at once, after
// a delay or when the block ends.
constexpr int kStructureChangeTimer = 6;
// The two ids differ so that restarting one delayed notice leaves the other one running.
constexpr int kChangeTimer = 5;

// A plain UpdateCount bracket (no events), closed also when an exception leaves.
class TUpdateCountBracket {
public:
    explicit TUpdateCountBracket(quint32& count) : m_count(count) { ++m_count; }
    ~TUpdateCountBracket() { --m_count; }
    TUpdateCountBracket(const TUpdateCountBracket&) = delete;
    TUpdateCountBracket& operator=(const TUpdateCountBracket&) = delete;

private:
    quint32& m_count;
};

// Node heights are stored in 16 bits. Clamping keeps a large or negative value from wrapping
// around: 70000 becomes 65535 and -3 becomes 0.
quint16 ClampHeight(qint64 value)
{
    return quint16(std::clamp<qint64>(value, 0, 0xFFFF));
}

}  // namespace

// The order matters at the end: AllocateRoot takes the root's height from m_defaultNodeHeight, so
// the scaled measures have to be set first. The options object must also exist before its paint
// options are read.
TBaseVirtualTree::TBaseVirtualTree(QWidget* parent)
    : QAbstractScrollArea(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    resize(200, 100);
    m_scrollBarOptions = std::make_unique<TScrollBarOptions>(this);
    m_defaultNodeHeight = ScaledPixels(25);
    m_indent = ScaledPixels(18);
    m_margin = ScaledPixels(4);
    m_textMargin = ScaledPixels(4);
    m_dragHeight = ScaledPixels(350);
    m_dragWidth = ScaledPixels(200);
    int buttonSize = ScaledPixels(13);
    // Forces an odd size, so the button has a middle pixel. At 144 dpi, 13 scales to 20 and is
    // lowered to 19.
    if (buttonSize % 2 == 0)
        --buttonSize;
    m_renderer = std::make_unique<TTreeRenderer>(bsRectangle, QSize(buttonSize, buttonSize), 1.0);
    m_header = std::make_unique<TVTHeader>(this);
    m_colors = std::make_unique<TVTColors>(this);
    m_options = std::make_unique<TCustomVirtualTreeOptions>(this);
    // Qt always draws through a style, so theme-aware drawing is in force at once.
    if (m_options->PaintOptions().testFlag(toThemeAware))
        DoStateChange({tsUseThemes});
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ConnectScrollBars();
    viewport()->setMouseTracking(true);
    AllocateRoot();
}

// The read-only option has to be lifted first, because DeleteChildren refuses to work while it is
// set and the nodes would stay allocated. With m_destroying set, update blocks, state events and
// change notices are suppressed, but DoFreeNode still runs so that the owner can release what its
// nodes hold.
TBaseVirtualTree::~TBaseVirtualTree()
{
    StopCacheValidation();
    m_options->m_miscOptions &= ~TVTMiscOptions(toReadOnly);
    m_destroying = true;
    ForgetTreeTimers(this);
    Clear();
    std::free(m_root);
    m_root = nullptr;
}

int TBaseVirtualTree::ScaledPixels(int pixels) const
{
    // The font's resolution, as an integer multiply-divide from 96 dpi.
    const int dpi = logicalDpiY() > 0 ? logicalDpiY() : 96;
    // Adding 48, half of 96, rounds to the nearest pixel instead of cutting off: 25 at 144 dpi is
    // 37.5 and gives 38. The 64-bit product leaves no room for overflow.
    return int((qint64(pixels) * dpi + 48) / 96);
}

// The root is a hidden node that carries the totals for the whole tree. It is marked expanded and
// visible from the start, so the walks that add up heights and rows can treat it like an ordinary
// parent. Its block has no room for internal or user data, which is why InternalData turns the
// root away.
void TBaseVirtualTree::AllocateRoot()
{
    m_root = static_cast<PVirtualNode>(std::calloc(1, sizeof(TVirtualNode)));
    if (!m_root)
        throw std::bad_alloc();
    m_root->TotalCount = 1;
    m_root->NodeHeight = ClampHeight(m_defaultNodeHeight);
    m_root->TotalHeight = m_root->NodeHeight;
    m_root->States = vsInitialized | vsExpanded | vsHasChildren | vsVisible;
    m_root->Align = 50;
    m_root->Parent = nullptr;  // walking up ends at the root
    // The root is its own sibling in both directions, unlike other nodes, whose sibling lists end
    // in null. Loops over siblings must therefore not start at the root.
    m_root->PrevSibling = m_root;
    m_root->NextSibling = m_root;
}

// Takes over the five option sets by writing the fields directly, so no setter reacts to them as
// to a change. The copy must come before the move, which destroys the old object. A null argument
// leaves everything as it is.
void TBaseVirtualTree::ReplaceOptions(std::unique_ptr<TCustomVirtualTreeOptions> options)
{
    if (!options)
        return;
    options->m_paintOptions = m_options->m_paintOptions;
    options->m_animationOptions = m_options->m_animationOptions;
    options->m_autoOptions = m_options->m_autoOptions;
    options->m_selectionOptions = m_options->m_selectionOptions;
    options->m_miscOptions = m_options->m_miscOptions;
    m_options = std::move(options);
}

// Unlike ReplaceOptions, this carries nothing over: the old header is destroyed along with what it
// owns. Null is ignored.
void TBaseVirtualTree::ReplaceHeader(std::unique_ptr<TVTHeader> header)
{
    if (header)
        m_header = std::move(header);
}

// ---------------------------------------------------------------------------
// Allocation and user data

PVirtualNode TBaseVirtualTree::AllocateNode()
{
    // A size of -1 means that the owner has not been asked yet. The answer is kept for later
    // nodes; a negative answer leaves -1, so the question comes again with the next node and this
    // one gets no user data.
    if (m_nodeDataSize == -1) {
        qint32 size = -1;
        DoGetNodeDataSize(size);
        m_nodeDataSize = size < 0 ? -1 : size;
    }
    const size_t dataSize = size_t(std::max<qint32>(0, m_nodeDataSize));
    // One block holds the node record, then the internal data, then the user data. It is zeroed,
    // so links start as null, counts as 0 and the user data as zero bytes.
    auto* node = static_cast<PVirtualNode>(std::calloc(1, sizeof(TVirtualNode) + m_internalDataSize + dataSize));
    if (!node)
        throw std::bad_alloc();
    node->TotalCount = 1;
    node->NodeHeight = ClampHeight(m_defaultNodeHeight);
    node->TotalHeight = node->NodeHeight;
    node->States = vsVisible;
    node->Align = 50;
    return node;
}

// Hands out a place in each node's block and returns its offset from the start of the node. Sizes
// are rounded up to a multiple of 8, so 5 becomes 8 and 12 becomes 16, which keeps the areas
// behind it aligned. It has to be called before nodes exist, because blocks already allocated
// would lack the extra room and their user data would lie at the old place.
quint32 TBaseVirtualTree::ReserveInternalData(quint32 size)
{
    Q_ASSERT_X(m_root->ChildCount == 0, "ReserveInternalData", "called after nodes exist");
    const quint32 offset = quint32(sizeof(TVirtualNode)) + m_internalDataSize;
    m_internalDataSize += (size + 7) & ~7u;
    return offset;
}

void* TBaseVirtualTree::InternalData(PVirtualNode node, quint32 offset) const
{
    // An offset below the record size can't come from ReserveInternalData, so 0 can stand for
    // "nothing reserved" and yields null.
    if (!node || node == m_root || offset < sizeof(TVirtualNode))
        return nullptr;
    return reinterpret_cast<char*>(node) + offset;
}

// Stores the pointer itself at the start of the user data, not what it points to. The extra state
// makes FreeNode raise the free event even if the node was never initialised, so the owner can
// still release the object.
void TBaseVirtualTree::SetUserData(PVirtualNode node, void* userData)
{
    if (m_nodeDataSize < qint32(sizeof(void*)))
        throw EVirtualTreeError(
            "Cannot set initial user data because there is not enough user data space allocated.");
    void* data = reinterpret_cast<char*>(node) + sizeof(TVirtualNode) + m_internalDataSize;
    std::memcpy(data, &userData, sizeof(void*));
    node->Include(vsOnFreeNodeCallRequired);
}

// The root count is read first, since Clear would reset it. Blocks in use can't grow, so the nodes
// are thrown away and that many blank root nodes are requested again; deeper levels come back when
// the owner is asked for them.
void TBaseVirtualTree::SetNodeDataSize(qint32 value)
{
    if (value < 0)
        value = -1;
    if (value == m_nodeDataSize)
        return;
    const quint32 count = RootNodeCount();
    m_nodeDataSize = value;
    Clear();
    SetRootNodeCount(count);
}

// ---------------------------------------------------------------------------
// Counts and heights

void TBaseVirtualTree::AdjustTotalCount(PVirtualNode node, qint64 value, bool relative)
{
    // Turns an absolute target into a difference, because ancestors can only apply a difference. A
    // node going from 5 to 1 passes -4 up the chain to the root, whose null parent ends the loop.
    if (!relative)
        value -= node->TotalCount;
    if (value == 0)
        return;
    for (PVirtualNode run = node; run; run = run->Parent)
        run->TotalCount = quint32(qint64(run->TotalCount) + value);
}

void TBaseVirtualTree::AdjustTotalHeight(PVirtualNode node, qint64 value, bool relative)
{
    if (!relative)
        value -= node->TotalHeight;
    if (value == 0)
        return;
    PVirtualNode run = node;
    for (;;) {
        run->TotalHeight = quint32(std::max<qint64>(0, qint64(run->TotalHeight) + value));
        // Stops where the change no longer shows: an invisible node's height is not part of its
        // parent's total, nor are the children of a collapsed parent. SetVisible and the expanding
        // code must add or remove the whole TotalHeight later, when that condition flips. The root
        // is tested first because it has no parent to look at.
        if (run == m_root || !run->Has(vsVisible) || !run->Parent->Has(vsExpanded))
            break;
        run = run->Parent;
    }
    UpdateVerticalRange();
}

// Counts the rows shown below a node, without the node itself. It does not look at the ancestors,
// so callers check IsFullyVisible first.
quint32 TBaseVirtualTree::CountVisibleDescendants(PVirtualNode node) const
{
    if (!node->Has(vsExpanded))
        return 0;
    quint32 count = 0;
    for (PVirtualNode child = node->FirstChild; child; child = child->NextSibling) {
        if (!child->Has(vsVisible))
            continue;
        // Descendants are counted before the child's own row is judged: a filtered child loses its
        // own row, while its visible children keep theirs.
        count += CountVisibleDescendants(child);
        if (IsEffectivelyVisible(child))
            ++count;
    }
    return count;
}

// Keeps vsAllChildrenHidden in step with the children. If some exist, one effectively visible
// child clears it. A node that promises children but has none yet is given the benefit of the
// doubt and the flag is cleared; a node without children gets it set.
void TBaseVirtualTree::UpdateAllChildrenHidden(PVirtualNode node)
{
    if (!node || node == m_root)
        return;
    if (node->FirstChild) {
        bool anyVisible = false;
        for (PVirtualNode child = node->FirstChild; child && !anyVisible; child = child->NextSibling)
            anyVisible = IsEffectivelyVisible(child);
        if (anyVisible)
            node->Exclude(vsAllChildrenHidden);
        else
            node->Include(vsAllChildrenHidden);
    } else if (node->Has(vsHasChildren)) {
        node->Exclude(vsAllChildrenHidden);
    } else {
        node->Include(vsAllChildrenHidden);
    }
}

bool TBaseVirtualTree::IsEffectivelyFiltered(PVirtualNode node) const
{
    return node && node->Has(vsFiltered) && !m_options->PaintOptions().testFlag(toShowFilteredNodes);
}

// Judges the node's own row and ignores the ancestors. IsFullyVisible does the reverse: it looks
// at the ancestors and ignores the filter. A row is really shown when both are true.
bool TBaseVirtualTree::IsEffectivelyVisible(PVirtualNode node) const
{
    return node && node->Has(vsVisible) && !IsEffectivelyFiltered(node);
}

bool TBaseVirtualTree::IsFullyVisible(PVirtualNode node) const
{
    // The root and null count as visible, so callers can pass a parent without testing for the
    // root.
    if (!node || node == m_root)
        return true;
    if (!node->Has(vsVisible))
        return false;
    for (PVirtualNode run = node->Parent; run != m_root; run = run->Parent)
        if (!run->Has(vsExpanded) || !run->Has(vsVisible))
            return false;
    return true;
}

// ---------------------------------------------------------------------------
// Initialisation

void TBaseVirtualTree::InitNode(PVirtualNode node)
{
    if (!node || node == m_root)
        return;
    TVirtualNodeInitStates initStates;
    if (node->Has(vsInitialized))
        initStates |= ivsReInit;
    // Set before the event, so that a handler which reads the node's height or otherwise requires
    // an initialised node does not start InitNode a second time.
    node->Include(vsInitialized);
    DoInitNode(node->Parent == m_root ? nullptr : node->Parent, node, initStates);
    if (initStates.testFlag(ivsDisabled))
        node->Include(vsDisabled);
    if (initStates.testFlag(ivsHasChildren))
        node->Include(vsHasChildren);
    if (initStates.testFlag(ivsSelected))
        InternalAddToSelection(node);
    if (initStates.testFlag(ivsMultiline))
        node->Include(vsMultiline);
    // A re-initialised node that is filtered already keeps its height out once.
    if (initStates.testFlag(ivsFiltered) && !node->Has(vsFiltered)) {
        node->Include(vsFiltered);
        if (!m_options->PaintOptions().testFlag(toShowFilteredNodes)) {
            AdjustTotalHeight(node, -qint64(node->NodeHeight), true);
            if (IsFullyVisible(node))
                --m_visibleCount;
            UpdateScrollBars(true);
        }
    }
    // Expanding goes through ToggleNode so that heights and row counts follow. A node that is
    // expanded already, but for which the owner did not ask for it this time, gets its children
    // requested again instead.
    if (initStates.testFlag(ivsExpanded) && !node->Has(vsExpanded))
        ToggleNode(node);
    else if (!initStates.testFlag(ivsExpanded) && node->Has(vsExpanded) && node->Has(vsHasChildren))
        InitChildren(node);
}

void TBaseVirtualTree::InitChildren(PVirtualNode node)
{
    if (!node || node == m_root || !node->Has(vsHasChildren))
        return;
    // The handler starts from the present child count, so leaving it alone changes nothing. A
    // count of 0 removes the children, and then vsHasChildren has to be cleared here, because
    // SetChildCount keeps it.
    quint32 count = node->ChildCount;
    if (DoInitChildren(node, count)) {
        SetChildCount(node, count);
        if (count == 0)
            node->Exclude(vsHasChildren);
    }
}

void TBaseVirtualTree::ReinitNode(PVirtualNode node, bool recursive)
{
    if (node && node != m_root) {
        // Clearing vsHeightMeasured makes a tree with variable heights measure the node again, as
        // its new content may need another height.
        node->Exclude(vsChecking | vsDeleting | vsHeightMeasured);
        InitNode(node);
    }
    if (recursive)
        ReinitChildren(node, true);
}

void TBaseVirtualTree::ReinitChildren(PVirtualNode node, bool recursive)
{
    if (!node)
        node = m_root;
    InitChildren(node);
    for (PVirtualNode child = node->FirstChild; child;) {
        // The next sibling is fetched before the owner's code runs, so the loop does not have to
        // read the child afterwards.
        PVirtualNode next = child->NextSibling;
        ReinitNode(child, recursive);
        child = next;
    }
}

// Returns a node to its state before initialisation, so that the owner is asked about it again
// when it is next needed. The reset event comes first, while the children still exist. They must
// go before vsExpanded is cleared, because DeleteChildren needs that state to take their rows off
// the visible count.
void TBaseVirtualTree::ResetNode(PVirtualNode node)
{
    if (!node || node == m_root) {
        Clear();
        return;
    }
    DoReset(node);
    DeleteChildren(node, false);
    node->Exclude(vsInitialized | vsChecking | vsDeleting | vsExpanded | vsHasChildren | vsHeightMeasured);
    InvalidateNode(node);
}

// Initialises one node, or with recursive its whole subtree, which asks the owner for every child
// below it and can be costly in a large tree. Null stands for the root, which itself needs no
// initialisation.
void TBaseVirtualTree::EnsureNodeInitialized(PVirtualNode node, bool recursive)
{
    if (!node)
        node = m_root;
    if (node != m_root && !node->Has(vsInitialized))
        InitNode(node);
    if (recursive) {
        if (node->Has(vsHasChildren) && !node->FirstChild)
            InitChildren(node);
        for (PVirtualNode child = node->FirstChild; child; child = child->NextSibling)
            EnsureNodeInitialized(child, true);
    }
}

// The difference from EnsureNodeInitialized: the direct children are initialised even when
// recursive is false, and the flag decides about the levels below them.
void TBaseVirtualTree::EnsureChildrenInitialized(PVirtualNode node, bool recursive)
{
    if (!node)
        node = m_root;
    if (node->Has(vsHasChildren) && !node->FirstChild)
        InitChildren(node);
    for (PVirtualNode child = node->FirstChild; child; child = child->NextSibling)
        EnsureNodeInitialized(child, recursive);
}

// ---------------------------------------------------------------------------
// Adding and linking

void TBaseVirtualTree::SetChildCount(PVirtualNode node, quint32 newCount)
{
    if (m_options->MiscOptions().testFlag(toReadOnly))
        return;
    if (!node)
        node = m_root;
    if (newCount == 0) {
        DeleteChildren(node, false);
        return;
    }
    if (newCount == node->ChildCount)
        return;
    StopCacheValidation();
    if (newCount > node->ChildCount) {
        quint32 index = 0;
        if (node->LastChild)
            index = node->LastChild->Index + 1;
        else
            node->Include(vsHasChildren);
        node->Exclude(vsAllChildrenHidden | vsHeightMeasured);
        const quint32 added = newCount - node->ChildCount;
        const bool variable = m_options->MiscOptions().testFlag(toVariableNodeHeight);
        // Heights are summed up and passed to the ancestors in one go after the loop, instead of
        // climbing to the root for each new node.
        qint64 heights = 0;
        for (quint32 i = 0; i < added; ++i) {
            PVirtualNode child = AllocateNode();
            child->Index = index++;
            child->Parent = node;
            child->PrevSibling = node->LastChild;
            if (node->LastChild)
                node->LastChild->NextSibling = child;
            else
                node->FirstChild = child;
            node->LastChild = child;
            // Measured here because the sum needs the real height. vsHeightMeasured stays clear,
            // so the node can be measured again once it is initialised.
            if (variable) {
                int height = child->NodeHeight;
                DoMeasureItem(nullptr, child, height);
                child->NodeHeight = ClampHeight(height);
                child->TotalHeight = child->NodeHeight;
            }
            heights += child->NodeHeight;
        }
        // Children of a collapsed node add neither height nor rows; the total count in contrast
        // changes in any case.
        if (node->Has(vsExpanded)) {
            AdjustTotalHeight(node, heights, true);
            if (IsFullyVisible(node))
                m_visibleCount += added;
        }
        AdjustTotalCount(node, added, true);
        node->ChildCount = newCount;
        if (m_updateCount == 0 && AutoSortActive())
            Sort(node, m_header->SortColumn(), m_header->SortDirection(), true);
        MarkCacheStale();
    } else {
        // Takes nodes from the end, so no sibling has to be renumbered.
        while (node->ChildCount > newCount)
            DeleteNode(node->LastChild, true);
    }
    if (m_updateCount == 0) {
        StartCacheValidation();
        UpdateScrollBars(true);
        Invalidate();
    }
    NotifyStructureChange(node == m_root ? nullptr : node, crChildAdded);
}

void TBaseVirtualTree::SetRootNodeCount(quint32 value)
{
    if (value == m_root->ChildCount)
        return;
    // The block must be closed on an exception too, as BeginUpdate has switched off the viewport's
    // updates and the tree would stop painting.
    BeginUpdate();
    try {
        StopCacheValidation();
        SetChildCount(m_root, value);
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

bool TBaseVirtualTree::AutoSortActive() const
{
    // Without a sort column there is nothing to sort by: skipping it keeps every
    // update from comparing the whole tree to no effect.
    return m_options->AutoOptions().testFlag(toAutoSort) && m_header->SortColumn() >= 0;
}

// Appends one child and returns it, or null in a read-only tree. The parent is initialised first,
// since that step may itself create children, and the new node has to come after them.
PVirtualNode TBaseVirtualTree::AddChild(PVirtualNode parent, void* userData)
{
    if (m_options->MiscOptions().testFlag(toReadOnly))
        return nullptr;
    if (!parent)
        parent = m_root;
    else if (!parent->Has(vsInitialized))
        InitNode(parent);
    {
        // Raising the counter makes SetChildCount hold back its own sorting, repainting and
        // notice. At that moment the user data is not in place yet, and a compare or change
        // handler would see an empty node.
        TUpdateCountBracket bracket(m_updateCount);
        SetChildCount(parent, parent->ChildCount + 1);
        parent->Exclude(vsAllChildrenHidden);
    }
    // Taken before sorting, after which the new node need no longer be the last child.
    PVirtualNode result = parent->LastChild;
    if (userData)
        SetUserData(result, userData);
    MarkCacheStale();
    if (m_updateCount == 0) {
        StartCacheValidation();
        // SetChildCount could only mark the notice as pending, so it is sent from here. Within an
        // outer update block this is skipped and EndUpdate sends it.
        if (m_states.Contains(tsStructureChangePending))
            NotifyStructureChange(parent == m_root ? nullptr : parent, crChildAdded);
        if (AutoSortActive())
            Sort(parent, m_header->SortColumn(), m_header->SortDirection(), true);
        InvalidateToBottom(parent);
        UpdateScrollBars(true);
    }
    return result;
}

// Creates a node relative to another one and returns it, or null if the tree is read-only or the
// mode is amNoWhere. Next to the root there is no place for a sibling, so before and after turn
// into first and last child.
PVirtualNode TBaseVirtualTree::InsertNode(PVirtualNode node, TVTNodeAttachMode mode, void* userData)
{
    if (mode == amNoWhere || m_options->MiscOptions().testFlag(toReadOnly))
        return nullptr;
    if (!node)
        node = m_root;
    PVirtualNode result = AllocateNode();
    if (node == m_root) {
        if (mode == amInsertBefore)
            mode = amAddChildFirst;
        else if (mode == amInsertAfter)
            mode = amAddChildLast;
    }
    if ((mode == amAddChildFirst || mode == amAddChildLast) && node != m_root && !node->Has(vsInitialized))
        InitNode(node);
    StopCacheValidation();
    LinkNode(result, node, mode);
    MarkCacheStale();
    if (userData)
        SetUserData(result, userData);
    if (m_updateCount == 0) {
        if (AutoSortActive()) {
            // For before and after, the list that changed belongs to the node's parent; for the
            // child modes it belongs to the node itself.
            PVirtualNode sortee = (mode == amInsertBefore || mode == amInsertAfter) ? node->Parent : node;
            Sort(sortee, m_header->SortColumn(), m_header->SortDirection(), true);
        }
        StartCacheValidation();
        UpdateScrollBars(true);
        InvalidateToBottom(mode == amInsertBefore ? result : node);
    }
    NotifyStructureChange(result, crNodeAdded);
    return result;
}

// Hooks a detached node, with any subtree it already carries, into the tree and updates everything
// derived from it. The node's own TotalCount and TotalHeight must be right beforehand, because
// they are added to the ancestors unchecked. The caller stops the cache validation and repaints.
void TBaseVirtualTree::LinkNode(PVirtualNode node, PVirtualNode destination, TVTNodeAttachMode mode)
{
    PVirtualNode parent = nullptr;
    switch (mode) {
    case amInsertBefore: {
        parent = destination->Parent;
        node->Parent = parent;
        node->PrevSibling = destination->PrevSibling;
        node->NextSibling = destination;
        // The new node takes the destination's index, and the destination and its followers move
        // up by one: before index 2, the newcomer gets 2 and the old 2 becomes 3.
        node->Index = destination->Index;
        if (destination->PrevSibling)
            destination->PrevSibling->NextSibling = node;
        else
            parent->FirstChild = node;
        destination->PrevSibling = node;
        for (PVirtualNode run = destination; run; run = run->NextSibling)
            ++run->Index;
        break;
    }
    case amInsertAfter: {
        parent = destination->Parent;
        node->Parent = parent;
        node->PrevSibling = destination;
        node->NextSibling = destination->NextSibling;
        node->Index = destination->Index + 1;
        if (destination->NextSibling)
            destination->NextSibling->PrevSibling = node;
        else
            parent->LastChild = node;
        destination->NextSibling = node;
        for (PVirtualNode run = node->NextSibling; run; run = run->NextSibling)
            ++run->Index;
        break;
    }
    case amAddChildFirst: {
        parent = destination;
        node->Parent = parent;
        node->PrevSibling = nullptr;
        node->NextSibling = parent->FirstChild;
        node->Index = 0;
        if (parent->FirstChild)
            parent->FirstChild->PrevSibling = node;
        else
            parent->LastChild = node;
        parent->FirstChild = node;
        quint32 index = 1;
        for (PVirtualNode run = node->NextSibling; run; run = run->NextSibling)
            run->Index = index++;
        break;
    }
    case amAddChildLast:
    default: {
        parent = destination;
        node->Parent = parent;
        node->NextSibling = nullptr;
        node->PrevSibling = parent->LastChild;
        node->Index = parent->LastChild ? parent->LastChild->Index + 1 : 0;
        if (parent->LastChild)
            parent->LastChild->NextSibling = node;
        else
            parent->FirstChild = node;
        parent->LastChild = node;
        break;
    }
    }
    ++parent->ChildCount;
    parent->Include(vsHasChildren);
    AdjustTotalCount(parent, node->TotalCount, true);
    // Height and rows count if the parent is open and the node not hidden. IsFullyVisible then
    // checks the rest of the chain, so a node put under a closed grandparent adds no visible rows.
    if (parent->Has(vsExpanded) && node->Has(vsVisible)) {
        AdjustTotalHeight(parent, node->TotalHeight, true);
        if (IsFullyVisible(node))
            m_visibleCount += CountVisibleDescendants(node) + (IsEffectivelyVisible(node) ? 1 : 0);
    }
    node->Exclude(vsChecking | vsDeleting | vsClearing);
    if (parent != m_root) {
        // One visible child is enough to clear the flag. A hidden one sets it if it is the sole
        // child; otherwise the answer given by its siblings stands.
        if (IsEffectivelyVisible(node))
            parent->Exclude(vsAllChildrenHidden);
        else if (parent->ChildCount == 1)
            parent->Include(vsAllChildrenHidden);
    }
}

// ---------------------------------------------------------------------------
// Deleting

void TBaseVirtualTree::DeleteNode(PVirtualNode node, bool reindex)
{
    if (!node || node == m_root || m_options->MiscOptions().testFlag(toReadOnly))
        return;
    PVirtualNode parent = node->Parent;
    const bool parentClearing = parent->Has(vsClearing);
    if (!parentClearing)
        NotifyStructureChange(parent == m_root ? nullptr : parent, crChildDeleted);
    // Removing rows may shift the scroll position. The old offsets are kept to see whether
    // repainting from the parent down is enough or everything has moved.
    const QPoint offsets(m_offsetX, m_offsetY);
    if (!node->Has(vsSelected)) {
        InvalidateToBottom(parent);
    } else if (m_updateCount > 0) {
        InternalRemoveFromSelection(node);
    } else {
        // Synchronous mode makes NotifyChange fire at once instead of after the delay, so the
        // owner hears of the deselection while the node still exists. If the mode was on before,
        // it is left on.
        const bool wasSynch = m_states.Contains(tsSynchMode);
        if (!wasSynch)
            DoStateChange({tsSynchMode});
        RemoveFromSelection(node);
        if (!wasSynch)
            DoStateChange({}, {tsSynchMode});
        InvalidateToBottom(parent);
    }
    if (m_states.Contains(tsHint))
        DoStateChange({}, {tsHint});
    if (!parentClearing)
        StopCacheValidation();
    // Children go first and take their share off the ancestors' totals; UnlinkNode then removes
    // what is left. For a node with four descendants that is 4 and then 1.
    DeleteChildren(node, false);
    UnlinkNode(node, false, reindex);
    FreeNode(node);
    if (!parentClearing) {
        // Computed again now that the node is out of the list; the check in UnlinkNode still saw
        // it as a child.
        UpdateAllChildrenHidden(parent);
        MarkCacheStale();
        if (m_updateCount == 0) {
            StartCacheValidation();
            UpdateScrollBars(true);
            if (offsets != QPoint(m_offsetX, m_offsetY))
                Invalidate();
        }
    }
}

void TBaseVirtualTree::UnlinkNode(PVirtualNode node, bool keepFocus, bool reindex)
{
    // A moved node may keep the focus. For a deleted one it must be given up now, before the
    // pointer becomes stale.
    if (node == m_focusedNode && !keepFocus) {
        DoFocusNode(nullptr, false);
        if (!m_destroying)
            DoFocusChange(nullptr, m_focusedColumn);
    }
    if (node == m_rangeAnchor)
        m_rangeAnchor = m_focusedNode;
    PVirtualNode parent = node->Parent;
    if (parent != m_root && !parent->Has(vsClearing)) {
        if (m_updateCount > 0)
            DoStateChange({tsUpdateHiddenChildrenNeeded});
        else
            UpdateAllChildrenHidden(parent);
    }
    // In a bulk deletion the counters, links and indexes are not corrected node by node, which
    // would be wasted work on a list that is about to be emptied.
    if (node->Has(vsDeleting))
        return;  // the parent is reset as a whole by DeleteChildren
    node->Exclude(vsChecking);
    // Taken before the parent's states change: a parent losing its last child also
    // loses vsExpanded, and the child's rows must still leave the counts.
    const bool parentExpanded = parent->Has(vsExpanded);
    const bool fullyVisible = IsFullyVisible(node);
    const quint32 visibleRows = fullyVisible ? CountVisibleDescendants(node) + (IsEffectivelyVisible(node) ? 1 : 0) : 0;
    --parent->ChildCount;
    if (parent->ChildCount == 0) {
        parent->Exclude(vsHasChildren | vsAllChildrenHidden);
        if (parent != m_root)
            parent->Exclude(vsExpanded);
    }
    AdjustTotalCount(parent, -qint64(node->TotalCount), true);
    // Mirrors LinkNode: the height is taken off under the same conditions under which it was
    // added. The states saved above are used because the parent may just have lost vsExpanded.
    if (parentExpanded && node->Has(vsVisible))
        AdjustTotalHeight(parent, -qint64(node->TotalHeight), true);
    m_visibleCount -= visibleRows;
    if (node->PrevSibling)
        node->PrevSibling->NextSibling = node->NextSibling;
    else
        parent->FirstChild = node->NextSibling;
    if (node->NextSibling) {
        node->NextSibling->PrevSibling = node->PrevSibling;
        // The followers are numbered on from the removed node's index, which also closes gaps left
        // by earlier calls without reindex.
        if (reindex) {
            quint32 index = node->Index;
            for (PVirtualNode run = node->NextSibling; run; run = run->NextSibling)
                run->Index = index++;
        }
    } else {
        parent->LastChild = node->PrevSibling;
    }
}

// Clears the references the tree holds to the node before its memory goes. A delayed notice that
// is still pending then arrives with a null node instead of a freed one.
void TBaseVirtualTree::FreeNode(PVirtualNode node)
{
    if (node == m_lastChangedNode)
        m_lastChangedNode = nullptr;
    if (node == m_lastStructureChangeNode)
        m_lastStructureChangeNode = nullptr;
    if (node == m_dropTargetNode)
        m_dropTargetNode = nullptr;
    if (node->Has(vsSelected))
        InternalRemoveFromSelection(node);
    ForgetInputNode(node);
    m_rootRowIndexes.remove(node);
    // A node that was neither initialised nor given user data is unknown to the owner and is
    // released without an event.
    if (node->Has(vsInitialized) || node->Has(vsOnFreeNodeCallRequired))
        DoFreeNode(node);
    std::free(node);
    // With toAlwaysSelectNode set, another node is selected in its place. In an update block
    // EndUpdate does this once for all deletions.
    if (m_updateCount == 0)
        EnsureNodeSelected();
}

// Empties a node's child list, recursively through DeleteNode. vsClearing on the parent and
// vsDeleting on the children tell DeleteNode and UnlinkNode to skip work per node; the totals are
// corrected once at the end. resetHasChildren decides whether the node still claims to have
// children afterwards.
void TBaseVirtualTree::DeleteChildren(PVirtualNode node, bool resetHasChildren)
{
    if (!node || !node->FirstChild || m_options->MiscOptions().testFlag(toReadOnly)) {
        if (node && resetHasChildren && !m_options->MiscOptions().testFlag(toReadOnly))
            node->Exclude(vsHasChildren);
        return;
    }
    QPoint offsets;
    {
        TUpdateCountBracket bracket(m_updateCount);
        StopCacheValidation();
        offsets = QPoint(m_offsetX, m_offsetY);
        // Evaluated while the node is still expanded. Each level subtracts its own children's
        // rows, and deeper levels do the same when DeleteNode calls back into this method.
        const bool parentVisible = node == m_root || (IsFullyVisible(node) && node->Has(vsExpanded));
        node->Include(vsClearing);
        PVirtualNode child = node->LastChild;
        while (child) {
            PVirtualNode previous = child->PrevSibling;
            if (parentVisible && IsEffectivelyVisible(child))
                --m_visibleCount;
            child->Include(vsDeleting);
            // Cuts the link to the child about to be freed, so that a walk along the siblings from
            // an owner's event ends before it.
            if (previous)
                previous->NextSibling = nullptr;
            DeleteNode(child, true);
            child = previous;
        }
        node->Exclude(vsClearing);
        if (resetHasChildren)
            node->Exclude(vsHasChildren);
        if (node != m_root)
            node->Exclude(vsExpanded);
        node->ChildCount = 0;
        node->FirstChild = nullptr;
        node->LastChild = nullptr;
        // The emptied root keeps one spare default row, so with both heights at 25 its total is
        // 50. A node that is itself being deleted gets a plain reset: its ancestors are corrected
        // by the outermost call.
        if (node == m_root || node->Has(vsDeleting)) {
            node->TotalHeight = quint32(node->NodeHeight) + quint32(m_defaultNodeHeight);
            node->TotalCount = 1;
        } else {
            // A filtered node's own row is not part of the display: its total stays 0.
            AdjustTotalHeight(node, IsEffectivelyFiltered(node) ? 0 : node->NodeHeight, false);
            AdjustTotalCount(node, 1, false);
        }
    }
    MarkCacheStale();
    if (m_updateCount == 0) {
        StartCacheValidation();
        UpdateScrollBars(true);
        if (offsets != QPoint(m_offsetX, m_offsetY))
            Invalidate();
        else
            InvalidateToBottom(node);
    }
    NotifyStructureChange(node == m_root ? nullptr : node, crChildDeleted);
}

// Focus and range anchor are dropped directly, before any node goes, so UnlinkNode does not move
// them from node to node or report focus changes. The scroll offsets go back to the origin unless
// the tree is being destroyed.
void TBaseVirtualTree::Clear()
{
    if (m_options->MiscOptions().testFlag(toReadOnly) && !m_destroying)
        return;
    BeginUpdate();
    try {
        StopCacheValidation();
        ClearSelection();
        m_focusedNode = nullptr;
        m_lastChangedNode = nullptr;
        m_rangeAnchor = nullptr;
        DeleteChildren(m_root, true);
        if (!m_destroying) {
            SetOffsetX(0);
            SetOffsetY(0);
        }
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

void TBaseVirtualTree::DeleteSelectedNodes()
{
    if (m_selection.empty() || m_options->MiscOptions().testFlag(toReadOnly))
        return;
    BeginUpdate();
    try {
        const std::vector<PVirtualNode> nodes = GetSortedSelection(true);
        for (size_t i = nodes.size(); i-- > 0;) {
            // Runs from the last node to the first and renumbers a parent's list once, at the last
            // deletion in a run of siblings. With indexes 0 to 5 and 1, 3 and 4 selected, deleting
            // 4 and 3 leaves the gap, and deleting 1 turns the old 2 and 5 into 1 and 2.
            const bool reindex = i == 0 || nodes[i - 1]->Parent != nodes[i]->Parent;
            DeleteNode(nodes[i], reindex);
        }
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

bool TBaseVirtualTree::GetHasChildren(PVirtualNode node) const
{
    return node ? node->Has(vsHasChildren) : m_root->ChildCount > 0;
}

// Setting true merely records the promise; the child nodes come later, when InitChildren asks the
// owner. Setting false deletes the existing children as well.
void TBaseVirtualTree::SetHasChildren(PVirtualNode node, bool value)
{
    if (!node || m_options->MiscOptions().testFlag(toReadOnly))
        return;
    if (value) {
        node->Include(vsHasChildren);
    } else {
        node->Exclude(vsHasChildren);
        DeleteChildren(node, false);
    }
}

// ---------------------------------------------------------------------------
// Moving and copying

bool TBaseVirtualTree::PrepareTarget(PVirtualNode& target, TVTNodeAttachMode& mode)
{
    if (mode == amNoWhere || m_options->MiscOptions().testFlag(toReadOnly))
        return false;
    if (!target)
        target = m_root;
    if (target == m_root) {
        if (mode == amInsertBefore)
            mode = amAddChildFirst;
        else if (mode == amInsertAfter)
            mode = amAddChildLast;
    }
    if ((mode == amAddChildFirst || mode == amAddChildLast) && target != m_root && !target->Has(vsInitialized))
        InitNode(target);
    return true;
}

// Links a detached node with the surrounding cache and repaint steps. Validation must be stopped
// before the links change, as it works on the same nodes.
void TBaseVirtualTree::PlaceNode(PVirtualNode node, PVirtualNode target, TVTNodeAttachMode mode)
{
    StopCacheValidation();
    LinkNode(node, target, mode);
    MarkCacheStale();
    if (m_updateCount == 0) {
        StartCacheValidation();
        UpdateScrollBars(true);
        Invalidate();
    }
}

void TBaseVirtualTree::MoveTo(PVirtualNode source, PVirtualNode target, TVTNodeAttachMode mode, bool childrenOnly)
{
    if (!source || source == m_root || !PrepareTarget(target, mode))
        return;
    if (childrenOnly) {
        // The children are collected first, because moving one changes the NextSibling pointer the
        // loop would follow. PrepareTarget has already adapted the mode, so the test below sees
        // the mode really used: placing C, B, A after T gives T, A, B, C.
        std::vector<PVirtualNode> children;
        for (PVirtualNode run = source->FirstChild; run; run = run->NextSibling)
            children.push_back(run);
        // Placing one after the other at the same spot reverses them for these two
        // modes; walking backwards keeps their order.
        if (mode == amInsertAfter || mode == amAddChildFirst)
            std::reverse(children.begin(), children.end());
        for (PVirtualNode child : children)
            MoveTo(child, target, mode, false);
        return;
    }
    // A node can't be put beside itself or into its own subtree, which would cut the branch off
    // from the root.
    if (target == source || HasAsParent(target, source))
        return;
    if (!DoNodeMoving(source, target == m_root ? nullptr : target))
        return;
    StopCacheValidation();
    // Keeps the focus on the node and closes the gap in the old sibling list. The node's subtree
    // stays attached and its totals move along with it.
    UnlinkNode(source, true, true);
    PlaceNode(source, target, mode);
    DoNodeMoved(source);
    NotifyStructureChange(source, crNodeMoved);
}

// Builds a detached copy, including counts, heights and check states, which are right as they are
// because the subtree is copied whole. Internal and user data are copied byte by byte, so a
// pointer stored there ends up in both nodes, and the owner has to sort this out in OnNodeCopied.
PVirtualNode TBaseVirtualTree::DuplicateSubtree(PVirtualNode node)
{
    const size_t size = sizeof(TVirtualNode) + m_internalDataSize + size_t(std::max<qint32>(0, m_nodeDataSize));
    auto* copy = static_cast<PVirtualNode>(std::malloc(size));
    if (!copy)
        throw std::bad_alloc();
    std::memcpy(static_cast<void*>(copy), node, size);
    copy->Parent = copy->PrevSibling = copy->NextSibling = copy->FirstChild = copy->LastChild = nullptr;
    // The copy is not in the selection list, so it must not claim to be selected. The other states
    // describe operations running on the source.
    copy->Exclude(vsSelected | vsChecking | vsDeleting | vsClearing | vsToggling);
    for (PVirtualNode run = node->FirstChild; run; run = run->NextSibling) {
        PVirtualNode child = DuplicateSubtree(run);
        child->Parent = copy;
        child->PrevSibling = copy->LastChild;
        if (copy->LastChild)
            copy->LastChild->NextSibling = child;
        else
            copy->FirstChild = child;
        copy->LastChild = child;
    }
    return copy;
}

PVirtualNode TBaseVirtualTree::CopyTo(PVirtualNode source, PVirtualNode target, TVTNodeAttachMode mode,
                                      bool childrenOnly)
{
    // Returns null if the copy is refused, and with childrenOnly the last copy placed. As the list
    // is walked backwards for two of the modes, that is then the copy of the first child.
    if (!source || source == m_root || !PrepareTarget(target, mode))
        return nullptr;
    if (childrenOnly) {
        std::vector<PVirtualNode> children;
        for (PVirtualNode run = source->FirstChild; run; run = run->NextSibling)
            children.push_back(run);
        if (mode == amInsertAfter || mode == amAddChildFirst)
            std::reverse(children.begin(), children.end());
        PVirtualNode last = nullptr;
        for (PVirtualNode child : children)
            if (PVirtualNode copy = CopyTo(child, target, mode, false))
                last = copy;
        return last;
    }
    if (!DoNodeCopying(source, target == m_root ? nullptr : target))
        return nullptr;
    // The copy is complete before it is linked, so a node may be copied into its
    // own subtree.
    PVirtualNode copy = DuplicateSubtree(source);
    PlaceNode(copy, target, mode);
    DoNodeCopied(copy);
    NotifyStructureChange(copy, crNodeCopied);
    return copy;
}

// ---------------------------------------------------------------------------
// Check states

void TBaseVirtualTree::SetCheckState(PVirtualNode node, TCheckState value)
{
    if (!node || node == m_root || node->CheckState == value || node->Has(vsDisabled))
        return;
    TCheckState newState = value;
    if (CanChangeCheckState(node, newState))
        CommitCheckState(node, newState);
}

bool TBaseVirtualTree::CanChangeCheckState(PVirtualNode node, TCheckState& newState)
{
    if (m_options->MiscOptions().testFlag(toReadOnly))
        return false;
    return DoChecking(node, newState);
}

// The checked event is raised after the whole propagation, and only if ApplyCheckState reports
// success.
void TBaseVirtualTree::CommitCheckState(PVirtualNode node, TCheckState value)
{
    if (ApplyCheckState(node, value))
        DoChecked(node);
}

// Sets the state and spreads it: down to the children of a tri-state node, across to sibling radio
// buttons and up to a tri-state parent. vsChecking marks nodes in progress, so the way down does
// not turn back up into a node that is still waiting for its children.
bool TBaseVirtualTree::ApplyCheckState(PVirtualNode node, TCheckState value)
{
    if (node->Has(vsChecking))
        return false;
    node->Include(vsChecking);
    struct TGuard {
        TBaseVirtualTree* Tree;
        PVirtualNode Node;
        ~TGuard()
        {
            // Calls nest through children and parents. The depth counter keeps tsCheckPropagation
            // set until the outermost call ends, also when a handler throws.
            if (--Tree->m_checkPropagationDepth == 0)
                Tree->DoStateChange({}, {tsCheckPropagation});
            Node->Exclude(vsChecking);
        }
    };
    // A node not yet initialised goes on even if the state already matches, as it still has to be
    // initialised.
    if (node->Has(vsInitialized) && node->CheckState == value) {
        node->Exclude(vsChecking);
        return false;
    }
    if (!node->Has(vsInitialized))
        InitNode(node);
    if (m_checkPropagationDepth == 0)
        DoStateChange({tsCheckPropagation});
    ++m_checkPropagationDepth;
    TGuard guard{this, node};

    const bool tracking = m_options->AutoOptions().testFlag(toAutoTristateTracking);
    if (node->CheckType == ctTriStateCheckBox && tracking) {
        if ((value == csCheckedNormal || value == csUncheckedNormal) && node->FirstChild) {
            bool anyChecked = false, anyUnchecked = false, anyMixed = false;
            for (PVirtualNode child = node->FirstChild; child; child = child->NextSibling) {
                if (child->CheckType != ctTriStateCheckBox && child->CheckType != ctCheckBox)
                    continue;
                // The child's state is read back after the call because it may have refused, for
                // instance by being disabled. If two of three children become checked and one
                // stays unchecked, this node ends up mixed. Without any checkable child the
                // requested value stands.
                SetCheckState(child, value);
                switch (child->CheckState) {
                case csCheckedNormal: anyChecked = true; break;
                case csUncheckedNormal: anyUnchecked = true; break;
                case csMixedNormal: anyMixed = true; break;
                default: break;
                }
            }
            if (anyMixed)
                value = csMixedNormal;
            else if (anyChecked)
                value = anyUnchecked ? csMixedNormal : csCheckedNormal;
        }
    } else if (node->CheckType == ctRadioButton && value == csCheckedNormal) {
        // Clears the whole radio group, this node included, which gets its value back right below.
        // The siblings change without checking or checked events.
        for (PVirtualNode sibling = node->Parent->FirstChild; sibling; sibling = sibling->NextSibling)
            if (sibling->CheckType == ctRadioButton)
                sibling->CheckState = csUncheckedNormal;
        Invalidate();
    }
    // Must be stored before the parent is updated: a parent that becomes checked or unchecked
    // passes the value down again, and SetCheckState returns early for this child because its
    // state already matches.
    node->CheckState = value;
    PVirtualNode parent = node->Parent;
    if (parent != m_root && !parent->Has(vsInitialized))
        InitNode(parent);
    bool result = true;
    if (tracking && parent != m_root && !parent->Has(vsChecking) && !parent->Has(vsDisabled) &&
        (node->CheckType == ctTriStateCheckBox || node->CheckType == ctCheckBox) &&
        parent->CheckType == ctTriStateCheckBox)
        result = UpdateParentCheckState(node, value);
    InvalidateNode(node);
    return result;
}

// Derives the parent's state from its checkable children, taking newState for the one that is
// changing. Of three children, three checked give checked, one checked gives mixed, none gives
// unchecked; a single mixed child makes the parent mixed even if none is checked. Returns false if
// the parent refuses the change.
bool TBaseVirtualTree::UpdateParentCheckState(PVirtualNode node, TCheckState newState)
{
    PVirtualNode parent = node->Parent;
    quint32 total = 0, checked = 0;
    bool mixed = false;
    for (PVirtualNode child = parent->FirstChild; child; child = child->NextSibling) {
        if (child->CheckType != ctTriStateCheckBox && child->CheckType != ctCheckBox)
            continue;
        const TCheckState state = child == node ? newState : TCheckState(child->CheckState);
        ++total;
        if (state == csCheckedNormal || state == csCheckedPressed)
            ++checked;
        if (state == csMixedNormal)
            mixed = true;
    }
    TCheckState state = csCheckedNormal;
    if (checked == 0 && !mixed)
        state = csUncheckedNormal;
    else if (checked < total)
        state = csMixedNormal;
    if (!CanChangeCheckState(parent, state))
        return false;
    CommitCheckState(parent, state);
    return true;
}

void TBaseVirtualTree::SetCheckType(PVirtualNode node, TCheckType value)
{
    if (!node || node == m_root || node->CheckType == value || m_options->MiscOptions().testFlag(toReadOnly))
        return;
    node->CheckType = value;
    // Only a tri-state box can be mixed, so another type falls back to unchecked.
    if (value != ctTriStateCheckBox && (node->CheckState == csMixedNormal || node->CheckState == csMixedPressed))
        node->CheckState = csUncheckedNormal;
    PVirtualNode parent = node->Parent;
    if (m_options->AutoOptions().testFlag(toAutoTristateTracking) &&
        (value == ctTriStateCheckBox || value == ctCheckBox) && parent != m_root) {
        if (!parent->Has(vsInitialized))
            InitNode(parent);
        // A new check box under a checked or unchecked tri-state parent takes over the parent's
        // state, since otherwise the two would contradict each other. A mixed parent gives no
        // clear answer and leaves the node alone.
        if (parent->CheckType == ctTriStateCheckBox &&
            (parent->CheckState == csUncheckedNormal || parent->CheckState == csCheckedNormal))
            SetCheckState(node, TCheckState(parent->CheckState));
    }
    InvalidateNode(node);
}

// ---------------------------------------------------------------------------
// Filtering, visibility, heights

void TBaseVirtualTree::SetFiltered(PVirtualNode node, bool value)
{
    if (!node || node == m_root)
        return;
    // Has to come before the comparison, because the owner may set the filter state during
    // initialisation.
    if (!node->Has(vsInitialized))
        InitNode(node);
    if (node->Has(vsFiltered) == value)
        return;
    StopCacheValidation();
    const bool shown = m_options->PaintOptions().testFlag(toShowFilteredNodes);
    bool visibleChange = false;
    if (value) {
        node->Include(vsFiltered);
        if (!shown) {
            AdjustTotalHeight(node, -qint64(GetNodeHeight(node)), true);
            if (IsFullyVisible(node)) {
                --m_visibleCount;
                visibleChange = true;
            }
            // In an update block the parent's flag is merely marked as outdated; EndUpdate then
            // recomputes it for all nodes in one pass instead of once per change.
            if (m_updateCount > 0)
                DoStateChange({tsUpdateHiddenChildrenNeeded});
            else
                UpdateAllChildrenHidden(node->Parent);
        }
    } else {
        node->Exclude(vsFiltered);
        if (!shown) {
            AdjustTotalHeight(node, GetNodeHeight(node), true);
            if (IsFullyVisible(node)) {
                ++m_visibleCount;
                visibleChange = true;
            }
            if (node->Has(vsVisible) && node->Parent != m_root)
                node->Parent->Exclude(vsAllChildrenHidden);
        }
    }
    MarkCacheStale();
    if (visibleChange && m_updateCount == 0) {
        StartCacheValidation();
        UpdateScrollBars(true);
        Invalidate();
    }
}

// Applies a switch of toShowFilteredNodes to the filtered nodes. The option must already have its
// new value, because EndUpdate recomputes the hidden-children flags from it. The walk uses the
// NoInit functions, so switching does not initialise the whole tree.
void TBaseVirtualTree::ShowFilteredNodesChanged(bool shown)
{
    BeginUpdate();
    StopCacheValidation();
    for (PVirtualNode run = GetFirstNoInit(); run; run = GetNextNoInit(run)) {
        if (!run->Has(vsFiltered))
            continue;
        // Whether the node's row takes part now depends only on its own visibility
        // and its ancestors; the filter flag is what just changed.
        AdjustTotalHeight(run, shown ? qint64(run->NodeHeight) : -qint64(run->NodeHeight), true);
        if (IsFullyVisible(run)) {
            if (shown)
                ++m_visibleCount;
            else
                --m_visibleCount;
        }
    }
    DoStateChange({tsUpdateHiddenChildrenNeeded});
    MarkCacheStale();
    EndUpdate();
}

// Shows or hides a node with its subtree, so the whole TotalHeight and all rows below it count,
// unlike in SetFiltered. The height goes to the parent, since the node's own total does not depend
// on its visibility.
void TBaseVirtualTree::SetVisible(PVirtualNode node, bool value)
{
    if (!node || node == m_root || node->Has(vsVisible) == value)
        return;
    StopCacheValidation();
    PVirtualNode parent = node->Parent;
    if (value) {
        node->Include(vsVisible);
        if (parent->Has(vsExpanded))
            AdjustTotalHeight(parent, node->TotalHeight, true);
        if (IsFullyVisible(node))
            m_visibleCount += CountVisibleDescendants(node) + (IsEffectivelyVisible(node) ? 1 : 0);
    } else {
        // Counted while vsVisible is still set, because IsFullyVisible would be false afterwards
        // and the rows would stay in the count.
        if (IsFullyVisible(node))
            m_visibleCount -= CountVisibleDescendants(node) + (IsEffectivelyVisible(node) ? 1 : 0);
        if (parent->Has(vsExpanded))
            AdjustTotalHeight(parent, -qint64(node->TotalHeight), true);
        node->Exclude(vsVisible);
    }
    if (m_updateCount > 0)
        DoStateChange({tsUpdateHiddenChildrenNeeded});
    else
        UpdateAllChildrenHidden(parent);
    MarkCacheStale();
    if (m_updateCount == 0) {
        StartCacheValidation();
        UpdateScrollBars(true);
        Invalidate();
    }
}

void TBaseVirtualTree::SetDisabled(PVirtualNode node, bool value)
{
    if (!node || node == m_root || node->Has(vsDisabled) == value)
        return;
    if (value)
        node->Include(vsDisabled);
    else
        node->Exclude(vsDisabled);
    InvalidateNode(node);
}

// May initialise and measure the node on the way, so it can raise owner events. A node being
// deleted is not measured any more; its stored height is returned. The root reports 0.
int TBaseVirtualTree::GetNodeHeight(PVirtualNode node)
{
    if (!node || node == m_root)
        return 0;
    if (m_options->MiscOptions().testFlag(toVariableNodeHeight) && !node->Has(vsDeleting)) {
        if (!node->Has(vsInitialized))
            InitNode(node);
        MeasureNodeHeight(nullptr, node);
    }
    return node->NodeHeight;
}

void TBaseVirtualTree::SetNodeHeight(PVirtualNode node, int value)
{
    if (!node || node == m_root || m_options->MiscOptions().testFlag(toReadOnly))
        return;
    const quint16 height = ClampHeight(value);
    if (height == node->NodeHeight)
        return;
    const qint64 difference = qint64(height) - node->NodeHeight;
    node->NodeHeight = height;
    // A filtered node's row is not in any total, so the new height is just remembered for when the
    // row returns.
    if (IsEffectivelyFiltered(node))
        return;
    AdjustTotalHeight(node, difference, true);
    MarkCacheStale();
    // While validating, painting or sizing, repaint and scroll range are left to the operation
    // that is running; starting them from here would re-enter it.
    if (!m_states.Contains(tsValidating) && IsFullyVisible(node) && m_updateCount == 0 &&
        !m_states.Contains(tsPainting) && !m_states.Contains(tsSizing)) {
        StartCacheValidation();
        InvalidateToBottom(node);
        UpdateScrollBars(true);
    }
}

void TBaseVirtualTree::MeasureNodeHeight(QPainter* canvas, PVirtualNode node)
{
    if (!node || node->Has(vsHeightMeasured) || QThread::currentThread() != thread())
        return;
    // Set before the owner is asked, so a handler that queries the node's height gets the stored
    // one instead of starting a second measurement. The states stay until the node is initialised
    // again, reset or given more children.
    node->Include(vsHeightMeasured);
    if (!m_options->MiscOptions().testFlag(toVariableNodeHeight))
        return;
    int height = node->NodeHeight;
    DoMeasureItem(canvas, node, height);
    SetNodeHeight(node, height);
}

void TBaseVirtualTree::SetBottomSpace(int value)
{
    if (value < 0 || value == m_bottomSpace)
        return;
    m_bottomSpace = value;
    UpdateVerticalScrollBar(true);
}

void TBaseVirtualTree::GetTextInfo(PVirtualNode, TColumnIndex, QFont& fnt, QRect& r, QString& text)
{
    r = QRect();
    text.clear();
    fnt = font();
}

// ---------------------------------------------------------------------------
// Update blocks and notifications

void TBaseVirtualTree::BeginUpdate()
{
    if (m_destroying)
        return;
    if (m_updateCount == 0) {
        DoUpdating(usBegin);
        viewport()->setUpdatesEnabled(false);
    } else {
        DoUpdating(usUpdate);
    }
    ++m_updateCount;
    DoStateChange({tsUpdating});
}

// Lowers the counter and, when the outermost block closes, does the postponed work:
// hidden-children flags, cache, scroll bars, then the collected notices. An inner call merely
// reports usUpdate. The first test tolerates the calls made during destruction, when BeginUpdate
// did not count.
void TBaseVirtualTree::EndUpdate()
{
    if (m_updateCount > 0)
        --m_updateCount;
    if (m_destroying)
        return;
    if (m_updateCount == 0 && m_states.Contains(tsUpdating)) {
        // Runs when this branch is left, also if a handler throws, so painting is switched on
        // again in any case. An exception from sorting is swallowed here because one leaving a
        // destructor would end the program.
        struct TFinal {
            TBaseVirtualTree* Tree;
            ~TFinal()
            {
                try {
                    if (Tree->AutoSortActive())
                        Tree->SortTree(Tree->m_header->SortColumn(), Tree->m_header->SortDirection(), true);
                } catch (...) {
                }
                Tree->viewport()->setUpdatesEnabled(true);
                Tree->Invalidate();
            }
        } final{this};
        if (m_states.Contains(tsUpdateHiddenChildrenNeeded)) {
            for (PVirtualNode run = GetFirstNoInit(); run; run = GetNextNoInit(run))
                UpdateAllChildrenHidden(run);
            DoStateChange({}, {tsUpdateHiddenChildrenNeeded});
        }
        DoStateChange({}, {tsUpdating});
        MarkCacheStale();
        StartCacheValidation();
        UpdateScrollBars(false);
        // Evaluated in debug builds. It walks the whole tree, so closing a block there takes time
        // in proportion to the number of nodes.
        Q_ASSERT_X(CheckInvariants(), "TBaseVirtualTree::EndUpdate", "node counts and heights");
        if (m_states.Contains(tsStructureChangePending))
            FireStructureChange(m_lastStructureChangeNode, m_lastStructureChangeReason);
        if (m_states.Contains(tsChangePending))
            FireChange(m_lastChangedNode);
    }
    if (m_updateCount == 0) {
        DoUpdating(usEnd);
        EnsureNodeSelected();
    } else {
        DoUpdating(usUpdate);
    }
}

void TBaseVirtualTree::EnsureNodeSelected()
{
    if (m_destroying || !m_options->SelectionOptions().testFlag(toAlwaysSelectNode) || !m_selection.empty())
        return;
    // Prefers the focused node, then the first visible one. An empty tree has neither and stays
    // without a selection.
    PVirtualNode node = m_focusedNode ? m_focusedNode : GetFirstVisible();
    if (node)
        AddToSelection(node);
}

// Merges several changes into one event. The last node is kept; the first reason stands until a
// second one arrives, when it becomes crAccumulated. In an update block nothing fires before
// EndUpdate. Outside, a delay restarts the timer with each change, so a burst ends in a single
// event after it has calmed down.
void TBaseVirtualTree::NotifyStructureChange(PVirtualNode node, TChangeReason reason)
{
    // A tree being destroyed tells its owner only about the nodes it frees.
    if (m_destroying)
        return;
    if (!m_states.Contains(tsStructureChangePending))
        DoStateChange({tsStructureChangePending});
    else
        KillTreeTimer(this, kStructureChangeTimer);
    m_lastStructureChangeNode = node;
    if (m_lastStructureChangeReason == crIgnore)
        m_lastStructureChangeReason = reason;
    else if (reason != crIgnore)
        m_lastStructureChangeReason = crAccumulated;
    if (m_updateCount > 0)
        return;
    if (m_changeDelay == 0 || m_states.Contains(tsSynchMode)) {
        FireStructureChange(node, reason);
    } else {
        SetTreeTimer(this, kStructureChangeTimer, m_changeDelay, [this](int) {
            FireStructureChange(m_lastStructureChangeNode, m_lastStructureChangeReason);
        });
    }
}

void TBaseVirtualTree::FireStructureChange(PVirtualNode node, TChangeReason reason)
{
    KillTreeTimer(this, kStructureChangeTimer);
    // The pending data is cleared before the event, so a handler that changes the tree again
    // begins a fresh notice. The node and reason were passed by value and are not affected.
    DoStateChange({}, {tsStructureChangePending});
    m_lastStructureChangeNode = nullptr;
    m_lastStructureChangeReason = crIgnore;
    DoStructureChange(node, reason);
}

// The same scheme as NotifyStructureChange for selection changes, but without reasons: of several
// changes the last node is reported.
void TBaseVirtualTree::NotifyChange(PVirtualNode node)
{
    if (m_destroying)
        return;
    if (!m_states.Contains(tsChangePending))
        DoStateChange({tsChangePending});
    else
        KillTreeTimer(this, kChangeTimer);
    m_lastChangedNode = node;
    if (m_updateCount > 0)
        return;
    if (m_changeDelay == 0 || m_states.Contains(tsSynchMode))
        FireChange(node);
    else
        SetTreeTimer(this, kChangeTimer, m_changeDelay, [this](int) { FireChange(m_lastChangedNode); });
}

void TBaseVirtualTree::FireChange(PVirtualNode node)
{
    KillTreeTimer(this, kChangeTimer);
    DoStateChange({}, {tsChangePending});
    // Cleared before the event for the same reason as in FireStructureChange.
    m_lastChangedNode = nullptr;
    DoChange(node);
}

// Entering comes before leaving, so a state named in both sets ends up switched off. The event is
// raised only if the set really changed, and not during destruction.
void TBaseVirtualTree::DoStateChange(TVirtualTreeStates enter, TVirtualTreeStates leave)
{
    const TVirtualTreeStates before = m_states;
    m_states.Include(enter);
    m_states.Exclude(leave);
    if (OnStateChange && before != m_states && !m_destroying)
        OnStateChange(this, enter, leave);
}

// ---------------------------------------------------------------------------
// Selection and focus, as far as the structure needs them

void TBaseVirtualTree::InternalAddToSelection(PVirtualNode node)
{
    if (!node || node == m_root || node->Has(vsSelected))
        return;
    node->Include(vsSelected);
    m_selection.insert(std::lower_bound(m_selection.begin(), m_selection.end(), node), node);
}

void TBaseVirtualTree::InternalRemoveFromSelection(PVirtualNode node)
{
    if (!node || !node->Has(vsSelected))
        return;
    node->Exclude(vsSelected);
    auto it = std::lower_bound(m_selection.begin(), m_selection.end(), node);
    if (it != m_selection.end() && *it == node)
        m_selection.erase(it);
}

// AddToSelection, RemoveFromSelection, ClearSelection and the focus setters belong
// to the input handling (mouse.cpp).

// ---------------------------------------------------------------------------
// Dispatchers

void TBaseVirtualTree::DoInitNode(PVirtualNode parent, PVirtualNode node, TVirtualNodeInitStates& initStates)
{
    if (OnInitNode)
        OnInitNode(this, parent, node, initStates);
}

// False means that there is no handler, and InitChildren then leaves the children alone. With a
// handler the count is used even if it is unchanged.
bool TBaseVirtualTree::DoInitChildren(PVirtualNode node, quint32& childCount)
{
    if (!OnInitChildren)
        return false;
    OnInitChildren(this, node, childCount);
    return true;
}

bool TBaseVirtualTree::DoNodeCopying(PVirtualNode node, PVirtualNode target)
{
    bool allowed = true;
    if (OnNodeCopying)
        OnNodeCopying(this, node, target, allowed);
    return allowed;
}

void TBaseVirtualTree::DoNodeCopied(PVirtualNode node)
{
    if (OnNodeCopied)
        OnNodeCopied(this, node);
}

// Without a handler the move is allowed; the same default holds for copying, checking, expanding
// and collapsing.
bool TBaseVirtualTree::DoNodeMoving(PVirtualNode node, PVirtualNode target)
{
    bool allowed = true;
    if (OnNodeMoving)
        OnNodeMoving(this, node, target, allowed);
    return allowed;
}

void TBaseVirtualTree::DoNodeMoved(PVirtualNode node)
{
    if (OnNodeMoved)
        OnNodeMoved(this, node);
}

void TBaseVirtualTree::DoFreeNode(PVirtualNode node)
{
    if (OnFreeNode)
        OnFreeNode(this, node);
}

void TBaseVirtualTree::DoGetNodeDataSize(qint32& size)
{
    // Room for one pointer unless the owner says otherwise: a tree without a
    // handler still gets user data.
    size = 8;
    if (OnGetNodeDataSize)
        OnGetNodeDataSize(this, size);
}

void TBaseVirtualTree::DoMeasureItem(QPainter* canvas, PVirtualNode node, int& nodeHeight)
{
    // Without a handler the height passed in stays as it is.
    if (!OnMeasureItem)
        return;
    if (canvas) {
        OnMeasureItem(this, canvas, node, nodeHeight);
        return;
    }
    // Outside painting the owner measures on a scratch painter with the tree's font.
    QImage scratch(1, 1, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&scratch);
    painter.setFont(font());
    OnMeasureItem(this, &painter, node, nodeHeight);
}

void TBaseVirtualTree::DoReset(PVirtualNode node)
{
    if (OnResetNode)
        OnResetNode(this, node);
}

// The state is passed by reference from SetCheckState and UpdateParentCheckState, which go on with
// whatever it holds afterwards.
bool TBaseVirtualTree::DoChecking(PVirtualNode node, TCheckState& newState)
{
    bool allowed = true;
    if (OnChecking)
        OnChecking(this, node, newState, allowed);
    return allowed;
}

void TBaseVirtualTree::DoChecked(PVirtualNode node)
{
    if (OnChecked)
        OnChecked(this, node);
}

void TBaseVirtualTree::DoStructureChange(PVirtualNode node, TChangeReason reason)
{
    if (OnStructureChange)
        OnStructureChange(this, node, reason);
}

void TBaseVirtualTree::DoChange(PVirtualNode node)
{
    if (OnChange)
        OnChange(this, node);
}

void TBaseVirtualTree::DoUpdating(TVTUpdateState state)
{
    if (OnUpdating)
        OnUpdating(this, state);
}

int TBaseVirtualTree::DoCompare(PVirtualNode node1, PVirtualNode node2, TColumnIndex column)
{
    int result = 0;
    if (OnCompareNodes)
        OnCompareNodes(this, node1, node2, column, result);
    return result;
}

bool TBaseVirtualTree::DoExpanding(PVirtualNode node)
{
    bool allowed = true;
    if (OnExpanding)
        OnExpanding(this, node, allowed);
    return allowed;
}

void TBaseVirtualTree::DoExpanded(PVirtualNode node)
{
    if (OnExpanded)
        OnExpanded(this, node);
}

bool TBaseVirtualTree::DoCollapsing(PVirtualNode node)
{
    bool allowed = true;
    if (OnCollapsing)
        OnCollapsing(this, node, allowed);
    return allowed;
}

void TBaseVirtualTree::DoCollapsed(PVirtualNode node)
{
    if (OnCollapsed)
        OnCollapsed(this, node);
}

void TBaseVirtualTree::DoStartOperation(TVTOperationKind kind)
{
    if (OnStartOperation)
        OnStartOperation(this, kind);
}

void TBaseVirtualTree::DoEndOperation(TVTOperationKind kind)
{
    if (OnEndOperation)
        OnEndOperation(this, kind);
}

void TBaseVirtualTree::DoFocusChange(PVirtualNode node, TColumnIndex column)
{
    if (OnFocusChanged)
        OnFocusChanged(this, node, column);
}

void TBaseVirtualTree::DoScroll(int deltaX, int deltaY)
{
    if (OnScroll)
        OnScroll(this, deltaX, deltaY);
}

int TBaseVirtualTree::GetNodeWidth(PVirtualNode, TColumnIndex)
{
    return 0;
}

// ---------------------------------------------------------------------------
// Invariants

bool TBaseVirtualTree::CheckInvariants(QString* whyNot) const
{
    auto fail = [whyNot](const QString& why) {
        if (whyNot)
            *whyNot = why;
        return false;
    };
    quint32 visible = 0;
    quint32 selected = 0;
    // Returns the recomputed total count; heights and links are checked on the way.
    std::function<bool(PVirtualNode, bool, quint32&)> check = [&](PVirtualNode node, bool rowsShown,
                                                                  quint32& totalCount) -> bool {
        quint32 count = 1;
        quint32 children = 0;
        qint64 childHeights = 0;
        PVirtualNode previous = nullptr;
        // The filter is left out on purpose: a filtered node hides its own row, and its children's
        // rows still count. The visible count kept elsewhere follows the same rule.
        const bool childRowsShown = rowsShown && node->Has(vsExpanded) && node->Has(vsVisible);
        for (PVirtualNode child = node->FirstChild; child; child = child->NextSibling) {
            if (child->Parent != node)
                return fail(QStringLiteral("child with a wrong parent"));
            if (child->PrevSibling != previous)
                return fail(QStringLiteral("broken previous-sibling link"));
            if (previous && child->Index <= previous->Index)
                return fail(QStringLiteral("sibling indexes out of order"));
            // Stricter than the check before it: the indexes must run 0, 1, 2 without gaps, so a
            // deletion that skipped the renumbering is found here.
            if (child->Index != children)
                return fail(QStringLiteral("sibling indexes not dense"));
            if (child->Has(vsSelected))
                ++selected;
            if (childRowsShown && child->Has(vsVisible) && IsEffectivelyVisible(child))
                ++visible;
            quint32 childCount = 0;
            if (!check(child, childRowsShown, childCount))
                return false;
            count += childCount;
            if (child->Has(vsVisible))
                childHeights += child->TotalHeight;
            previous = child;
            ++children;
        }
        if (node->LastChild != previous)
            return fail(QStringLiteral("wrong last child"));
        if (children != node->ChildCount)
            return fail(QStringLiteral("ChildCount %1, %2 linked").arg(node->ChildCount).arg(children));
        if (children > 0 && !node->Has(vsHasChildren))
            return fail(QStringLiteral("children without vsHasChildren"));
        if (count != node->TotalCount)
            return fail(QStringLiteral("TotalCount %1, recomputed %2").arg(node->TotalCount).arg(count));
        const qint64 below = node->Has(vsExpanded) ? childHeights : 0;
        if (node == m_root) {
            // The root's own share is its row height, plus one default row after the
            // tree was emptied (the scroll range keeps a row), or the default row minimum.
            const qint64 own = qint64(node->TotalHeight) - below;
            if (own < node->NodeHeight &&
                !(node->TotalHeight == quint32(m_defaultNodeHeight) && below + node->NodeHeight <= m_defaultNodeHeight))
                return fail(QStringLiteral("root TotalHeight %1 with %2 below").arg(node->TotalHeight).arg(below));
        } else {
            const qint64 own = IsEffectivelyFiltered(node) ? 0 : node->NodeHeight;
            if (qint64(node->TotalHeight) != own + below)
                return fail(QStringLiteral("TotalHeight %1 of node %2, recomputed %3")
                                .arg(node->TotalHeight)
                                .arg(node->Index)
                                .arg(own + below));
        }
        totalCount = count;
        return true;
    };
    quint32 total = 0;
    if (!check(m_root, true, total))
        return false;
    if (visible != m_visibleCount)
        return fail(QStringLiteral("VisibleCount %1, recomputed %2").arg(m_visibleCount).arg(visible));
    if (selected != m_selection.size())
        return fail(QStringLiteral("selection list %1, selected nodes %2").arg(m_selection.size()).arg(selected));
    // Adding and removing use a binary search, which would miss entries in an unsorted list.
    if (!std::is_sorted(m_selection.begin(), m_selection.end()))
        return fail(QStringLiteral("selection list not sorted"));
    return true;
}

// ---------------------------------------------------------------------------
// Widget plumbing

void TBaseVirtualTree::resizeEvent(QResizeEvent* event)
{
    // A size change caused by our own scroll-bar update is not handled again.
    if (m_states.Contains(tsSizing)) {
        QAbstractScrollArea::resizeEvent(event);
        return;
    }
    DoStateChange({tsSizing});
    QAbstractScrollArea::resizeEvent(event);
    if (ClientHeight() > 0) {
        QEvent resize(QEvent::Resize);
        m_header->HandleHeaderMessage(&resize);
        m_header->ResizeColumns();
    }
    UpdateScrollBars(true);
    DoStateChange({}, {tsSizing});
}

void TBaseVirtualTree::scrollContentsBy(int, int)
{
    // Set while the tree moves the bars itself; without this test that would come back as a scroll
    // request from the user.
    if (m_settingScrollBars)
        return;
    // Offsets run opposite to the bars: a bar at 120 means an offset of -120. Both directions go
    // in one call, so a diagonal move is handled once.
    DoSetOffsetXY(QPoint(-horizontalScrollBar()->value(), -verticalScrollBar()->value()));
}

void TBaseVirtualTree::HeaderVisibilityChanged()
{
    UpdateScrollBars(true);
    Invalidate();
}

}  // namespace quellix
