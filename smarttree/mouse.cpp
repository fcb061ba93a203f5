// Mouse input of TBaseVirtualTree: the hit test, presses, releases and double
// clicks with their modifier rules, check-box clicks, hot tracking, the rubber
// band, the selection model with its range anchor, the focus and popup menus.
// Nothing here raises: requests that make no sense are ignored.
#include "smarttree/core.h"

#include "general/guard.h"
#include "smarttree/columns.h"
#include "smarttree/header.h"
#include "smarttree/hints.h"
#include "smarttree/painting.h"
#include "smarttree/platform.h"
#include "smarttree/rendering.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QLoggingCategory>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleHints>
#include <algorithm>

namespace quellix {

Q_LOGGING_CATEGORY(lcTreeInput, "quellix.tree.input")

namespace {

// The look of a check box while it is held down. States that have no pressed form in this list,
// including those already pressed, come back unchanged.
TCheckState PressedVariant(TCheckState state)
{
    switch (state) {
    case csUncheckedNormal:
        return csUncheckedPressed;
    case csCheckedNormal:
        return csCheckedPressed;
    case csMixedNormal:
        return csMixedPressed;
    default:
        return state;
    }
}

// The inverse of PressedVariant, used by EndCheckPress to restore the state from before the press.
TCheckState NormalVariant(TCheckState state)
{
    switch (state) {
    case csUncheckedPressed:
        return csUncheckedNormal;
    case csCheckedPressed:
        return csCheckedNormal;
    case csMixedPressed:
        return csMixedNormal;
    default:
        return state;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Hit test

void TBaseVirtualTree::GetHitTestInfoAt(int x, int y, bool relative, THitInfo& hitInfo)
{
    // Starts from an empty result, so nothing of an earlier hit survives. The steps narrow down
    // from window to row to column to the part of the cell, and each early return leaves the later
    // fields at their defaults.
    hitInfo = THitInfo();
    const int headerBottom = HeaderHeightShown();
    // Relative coordinates are those of the viewport, header included. They are first checked
    // against the outer edges and then turned into tree coordinates; absolute ones skip both
    // steps.
    if (relative) {
        if (x < 0)
            hitInfo.HitPositions.Include(hiToLeft);
        else if (x > std::max(ClientWidth(), m_rangeX))
            hitInfo.HitPositions.Include(hiToRight);
        if (y < headerBottom)
            hitInfo.HitPositions.Include(hiAbove);
        else if (y > std::max(viewport()->height(), m_rangeY + headerBottom))
            hitInfo.HitPositions.Include(hiBelow);
        const int fixedWidth = m_header->UseColumns() ? m_header->Columns().FixedAreaWidth() : 0;
        // Fixed columns stay in place while the rest scrolls under them, so only points beyond
        // them are shifted. With 100 fixed pixels and an offset of -50, x = 80 stays 80 and x =
        // 120 becomes 170.
        if (x >= fixedWidth)
            x -= m_offsetX;
        // With a header of 20 and an offset of -40, a click at y = 30 lands at 30 - 20 + 40 = 50
        // in the rows.
        y = y - headerBottom - m_offsetY;
    }
    hitInfo.HitPoint = QPoint(x, y);
    // A point outside has its direction recorded already, and no node is looked up for it.
    if (!hitInfo.HitPositions.IsEmpty())
        return;

    int nodeTop = 0;
    PVirtualNode node = GetNodeAt(x, y, false, nodeTop);
    if (!node) {
        hitInfo.HitPositions.Include(hiNowhere);
        return;
    }
    // The node is initialised before its flags, check type and text width are read for the rest of
    // the test.
    if (!node->Has(vsInitialized))
        InitNode(node);
    hitInfo.HitNode = node;

    int cellLeft = 0;
    int cellRight = std::max(ClientWidth(), m_rangeX);
    TColumnIndex column = NoColumn;
    Qt::Alignment alignment = m_alignment;
    if (m_header->UseColumns()) {
        // Marks that no visible column holds x. In that case the row is still reported in HitNode,
        // together with hiNowhere, so callers must not take a node alone as a hit on a cell.
        column = InvalidColumn;
        const TVirtualTreeColumns& columns = m_header->Columns();
        for (TColumnIndex index : columns.DisplayOrder()) {
            const TVirtualTreeColumn* c = columns[index];
            if (!c->Visible())
                continue;
            if (x >= c->Left() && x < c->Left() + c->Width()) {
                column = index;
                cellLeft = c->Left();
                cellRight = c->Left() + c->Width();
                alignment = c->Alignment() == taRightJustify ? Qt::AlignRight
                            : c->Alignment() == taCenter  ? Qt::AlignHCenter
                                                          : Qt::AlignLeft;
                break;
            }
        }
        if (column == InvalidColumn) {
            hitInfo.HitColumn = InvalidColumn;
            hitInfo.HitPositions.Include(hiNowhere);
            return;
        }
    }
    hitInfo.HitColumn = column;
    // From here on x counts from the left edge of the cell, while y remains a tree coordinate.
    hitInfo.HitPoint = QPoint(x - cellLeft, y);
    hitInfo.HitPositions.Include(hiOnItem);
    if (m_options->MiscOptions().testFlag(toNodeHeightResize)) {
        // The splitter zones are thin strips inside the row: in a row 18 high, offsets 0 and 1 are
        // the upper one and offsets from 15 on the lower one.
        const int inRow = y - nodeTop;
        if (inRow <= 1)
            hitInfo.HitPositions.Include(hiUpperSplitter);
        else if (inRow >= node->NodeHeight - 3)
            hitInfo.HitPositions.Include(hiLowerSplitter);
    }
    DetermineHitPositionLTR(hitInfo, x - cellLeft, cellRight - cellLeft, alignment);
}

// Walks through the cell from the left as it is laid out: indent with button, check box, state
// image, normal image, text. Each step pushes imageOffset to the right, and the first zone that
// ends beyond x is the hit. Here offset is the x within the cell and right its width.
void TBaseVirtualTree::DetermineHitPositionLTR(THitInfo& hitInfo, int offset, int right, Qt::Alignment alignment)
{
    PVirtualNode node = hitInfo.HitNode;
    const TColumnIndex column = hitInfo.HitColumn;
    const bool mainColumn = !m_header->UseColumns() || column == m_header->MainColumn();
    const TVTPaintOptions paint = m_options->PaintOptions();
    const int x = offset;
    int imageOffset = m_margin;
    if (mainColumn) {
        int indent = m_indent;
        // The indent grows with the level: at level 2 with steps of 18 and toShowRoot it is 2 * 18
        // + 18 = 54. With toFixedIndent every level uses one step.
        if (!paint.testFlag(toFixedIndent)) {
            indent = m_indent * int(GetNodeLevel(node));
            if (paint.testFlag(toShowRoot))
                indent += m_indent;
        }
        if (x < m_margin + indent) {
            if (paint.testFlag(toShowButtons) && node->Has(vsHasChildren)) {
                // The button belongs to the last indent step, so with an indent of 54 and steps of
                // 18 it reacts from x = 36 on. The space before it is plain indent.
                if (x >= indent - m_indent)
                    hitInfo.HitPositions.Include(hiOnItemButton);
                // The exact zone starts at the centred button itself: a button 9 wide in the same
                // step begins at 54 - 9 - 4 = 41. HandleHotTrack uses this narrower zone for the
                // hot button.
                if (x >= indent - Renderer().ButtonSize().width() - (m_indent - Renderer().ButtonSize().width()) / 2 &&
                    x >= indent - m_indent)
                    hitInfo.HitPositions.Include(hiOnItemButtonExact);
            }
            // Button and indent exclude each other, so a node without children reports its whole
            // indent as hiOnItemIndent.
            if (!hitInfo.HitPositions.Intersects({hiOnItemButton}))
                hitInfo.HitPositions.Include(hiOnItemIndent);
            return;
        }
        imageOffset += indent;
        if (m_options->MiscOptions().testFlag(toCheckSupport) && node->CheckType != ctNone) {
            // The box and its gap. HandleDrawSelection adds the same amount to find the label, so
            // the two must change together.
            imageOffset += ScaledPixels(16) + 2;
            if (x < imageOffset) {
                hitInfo.HitPositions.Include(hiOnItemCheckbox);
                return;
            }
        }
    }
    // The state image, then the normal image, each followed by 2 pixels (as painted).
    const struct {
        TVTImageKind Kind;
        TVTImageList* Default;
        int DrawWidth;
        THitPosition Position;
    } images[] = {
        {ikState, StateImages(), m_stateImagesWidth, hiOnStateIcon},
        {ikNormal, Images(), m_imagesWidth, hiOnNormalIcon},
    };
    for (const auto& image : images) {
        // A kind of image without a default list is skipped without asking for an index at all.
        if (!image.Default)
            continue;
        bool ghosted = false;
        int index = -1;
        TVTImageList* list = DoGetImageIndex(node, image.Kind, column, ghosted, index);
        if (!list)
            list = image.Default;
        // A negative index means that this node has no such image; it takes up no room and the
        // next zone moves left.
        if (index < 0)
            continue;
        // Uses the drawn width and not the list's own, so the zones fit images that are painted
        // scaled.
        imageOffset += list->DrawSize(image.DrawWidth).width() + 2;
        if (x < imageOffset) {
            hitInfo.HitPositions.Include(image.Position);
            return;
        }
    }
    const int textWidth = GetNodeWidth(node, column);
    // A text wider than the space left fills all of it, so the rest of the cell is label whatever
    // the alignment.
    if (right - imageOffset < textWidth) {
        hitInfo.HitPositions.Include(hiOnItemLabel);
        return;
    }
    if (alignment & Qt::AlignRight) {
        hitInfo.HitPositions.Include(x < right - textWidth ? hiOnItemLeft : hiOnItemLabel);
    } else if (alignment & Qt::AlignHCenter) {
        // Centres the text in the space after the images: with right at 200, images up to 40 and a
        // text of 60 it starts at (200 + 40 - 60) / 2 = 90 and ends before 150.
        const int start = (right + imageOffset - textWidth) / 2;
        hitInfo.HitPositions.Include(x < start ? hiOnItemLeft : x < start + textWidth ? hiOnItemLabel : hiOnItemRight);
    } else {
        hitInfo.HitPositions.Include(x < imageOffset + textWidth ? hiOnItemLabel : hiOnItemRight);
    }
}

// The hit for a viewport position. It is worked out anew on each call, so a caller must ask again
// after anything that may scroll or change the rows.
THitInfo TBaseVirtualTree::MouseHit(QPoint viewportPos)
{
    THitInfo hit;
    GetHitTestInfoAt(viewportPos.x(), viewportPos.y(), true, hit);
    return hit;
}

// ---------------------------------------------------------------------------
// Selection

void TBaseVirtualTree::InternalClearSelection()
{
    // Sends no change notification; that is left to the callers, so that they can combine the
    // clearing with what they select next.
    if (m_selection.empty())
        return;
    // Rows of selected nodes on screen are repainted, the rest are not touched.
    std::vector<PVirtualNode> selected = m_selection;
    // Goes through a copy, since removing a node changes m_selection during the loop.
    for (auto it = selected.rbegin(); it != selected.rend(); ++it) {
        InvalidateNode(*it);
        InternalRemoveFromSelection(*it);
        DoRemoveFromSelection(*it);
    }
    m_selection.clear();
    // The anchor falls back to the focused node and the selection level is forgotten. A caller
    // that needs the old anchor must save it first, as SelectNodes does.
    ResetRangeAnchor();
    DoStateChange({}, {tsClearPending});
}

void TBaseVirtualTree::ClearSelection()
{
    if (m_selection.empty())
        return;
    InternalClearSelection();
    NotifyChange(nullptr);
}

// Decides whether a node may join, and also sets up the constraints: the first node tested while
// no level or anchor is set defines it. It is therefore more than a plain query.
bool TBaseVirtualTree::CanAddToSelection(PVirtualNode node)
{
    if (!node || node == m_root || node->Has(vsSelected) || node->Has(vsDisabled))
        return false;
    const TVTSelectionOptions options = m_options->SelectionOptions();
    if (options.testFlag(toLevelSelectConstraint)) {
        // A level of -1 means not fixed yet. If the first node tested is at level 2, the level
        // becomes 2 and nodes at other levels are refused until it is reset.
        if (m_lastSelectionLevel < 0)
            m_lastSelectionLevel = GetNodeLevel(node);
        if (qint64(GetNodeLevel(node)) != m_lastSelectionLevel)
            return false;
    }
    if (options.testFlag(toSiblingSelectConstraint)) {
        // The anchor's parent decides which siblings are allowed, so without an anchor the node
        // itself becomes it.
        if (!m_rangeAnchor)
            m_rangeAnchor = node;
        if (m_rangeAnchor->Parent != node->Parent)
            return false;
    }
    return true;
}

void TBaseVirtualTree::AddToSelection(PVirtualNode node)
{
    // Null, the root, disabled nodes and nodes already selected are refused here, so adding a node
    // twice sends no second notification.
    if (!CanAddToSelection(node))
        return;
    InternalAddToSelection(node);
    DoAddToSelection(node);
    InvalidateNode(node);
    NotifyChange(node);
}

// Adds a whole batch with one change notification, while DoAddToSelection still runs for each
// node. One added node is reported by itself; several are reported with a null node and a full
// repaint.
void TBaseVirtualTree::AddToSelection(const std::vector<PVirtualNode>& nodes)
{
    std::vector<PVirtualNode> added;
    for (PVirtualNode node : nodes) {
        // Tested inside the loop, because a node can set the level or anchor that the nodes after
        // it must match.
        if (!CanAddToSelection(node))
            continue;
        InternalAddToSelection(node);
        DoAddToSelection(node);
        added.push_back(node);
    }
    if (added.size() == 1) {
        InvalidateNode(added.front());
        NotifyChange(added.front());
    } else if (!added.empty()) {
        Invalidate();
        NotifyChange(nullptr);
    }
}

void TBaseVirtualTree::RemoveFromSelection(PVirtualNode node)
{
    if (!node || !node->Has(vsSelected))
        return;
    InternalRemoveFromSelection(node);
    // Checked after the removal, when the size is the new one. With nothing left the anchor
    // returns to the focus.
    if (m_selection.empty())
        ResetRangeAnchor();
    // Prepares the replacement that focusInEvent selects when toAlwaysSelectNode finds the
    // selection empty.
    if (m_selection.size() <= 1)
        UpdateNextNodeToSelect(node);
    DoRemoveFromSelection(node);
    InvalidateNode(node);
    NotifyChange(node);
}

void TBaseVirtualTree::SetSelected(PVirtualNode node, bool value)
{
    if (value)
        AddToSelection(node);
    else
        RemoveFromSelection(node);
}

void TBaseVirtualTree::SelectAll(bool visibleOnly)
{
    // A tree without multiple selection is left as it is.
    if (!m_options->SelectionOptions().testFlag(toMultiSelect))
        return;
    std::vector<PVirtualNode> nodes;
    if (visibleOnly) {
        // Walks the visible rows only, so children of collapsed nodes stay out of the selection;
        // the other loop covers the whole tree.
        for (PVirtualNode run = GetFirstVisible(); run; run = GetNextVisible(run))
            if (!run->Has(vsSelected))
                nodes.push_back(run);
    } else {
        for (PVirtualNode run = GetFirst(); run; run = GetNext(run))
            if (!run->Has(vsSelected))
                nodes.push_back(run);
    }
    AddToSelection(nodes);
    Invalidate();
}

// Selects the visible rows between two nodes, in either order. With addOnly the present selection
// stays; without it the range replaces it.
void TBaseVirtualTree::SelectNodes(PVirtualNode startNode, PVirtualNode endNode, bool addOnly)
{
    if (!endNode)
        return;
    // A missing or hidden start node cannot begin a walk over visible rows. The next visible row
    // takes its place, or the first one if there is none.
    if (!startNode || !IsEffectivelyVisible(startNode) || !IsFullyVisible(startNode)) {
        PVirtualNode next = startNode ? GetNextVisible(startNode) : nullptr;
        startNode = next ? next : GetFirstVisible();
    }
    if (!startNode)
        return;
    // The walk runs downwards, so the upper node has to be the start; otherwise it would miss the
    // end and run to the last row.
    if (CompareNodePositions(startNode, endNode, true) > 0)
        std::swap(startNode, endNode);
    std::vector<PVirtualNode> nodes;
    for (PVirtualNode run = startNode; run; run = GetNextVisible(run)) {
        nodes.push_back(run);
        if (run == endNode)
            break;
    }
    // InternalClearSelection resets the anchor to the focused node. It is saved here and put back
    // if the anchor is selected again, so that repeated Shift clicks keep extending from the same
    // row.
    PVirtualNode anchor = m_rangeAnchor;
    if (!addOnly)
        InternalClearSelection();
    AddToSelection(nodes);
    if (anchor && anchor->Has(vsSelected))
        m_rangeAnchor = anchor;
}

void TBaseVirtualTree::ToggleSelection(PVirtualNode startNode, PVirtualNode endNode)
{
    // A null end would leave the walk without a stop, so nothing is toggled.
    if (!startNode || !endNode)
        return;
    if (CompareNodePositions(startNode, endNode, true) > 0)
        std::swap(startNode, endNode);
    // Rows to add are collected and passed on together after the walk, which gives the additions
    // one shared notification.
    std::vector<PVirtualNode> toAdd;
    bool removed = false;
    for (PVirtualNode run = startNode; run; run = GetNextVisible(run)) {
        if (run->Has(vsSelected)) {
            InternalRemoveFromSelection(run);
            DoRemoveFromSelection(run);
            removed = true;
        } else {
            toAdd.push_back(run);
        }
        if (run == endNode)
            break;
    }
    AddToSelection(toAdd);
    if (removed && toAdd.empty())
        NotifyChange(nullptr);
    Invalidate();
}

// Takes the visible rows between the two nodes out of the selection, in either order, with one
// notification and repaint at the end. If none was selected, nothing is sent.
void TBaseVirtualTree::UnselectNodes(PVirtualNode startNode, PVirtualNode endNode)
{
    if (!startNode || !endNode)
        return;
    if (CompareNodePositions(startNode, endNode, true) > 0)
        std::swap(startNode, endNode);
    bool removed = false;
    for (PVirtualNode run = startNode; run; run = GetNextVisible(run)) {
        if (run->Has(vsSelected)) {
            InternalRemoveFromSelection(run);
            DoRemoveFromSelection(run);
            removed = true;
        }
        if (run == endNode)
            break;
    }
    if (removed) {
        Invalidate();
        NotifyChange(nullptr);
    }
}

// Ties the start of the next range to the focus and lets the next selected node choose the level
// for toLevelSelectConstraint.
void TBaseVirtualTree::ResetRangeAnchor()
{
    m_rangeAnchor = m_focusedNode;
    m_lastSelectionLevel = -1;
}

void TBaseVirtualTree::UpdateNextNodeToSelect(PVirtualNode node)
{
    // The replacement matters only with toAlwaysSelectNode, so other trees leave
    // m_nextNodeToSelect alone.
    if (!m_options->SelectionOptions().testFlag(toAlwaysSelectNode) || !node)
        return;
    // Prefers the next visible sibling; for the last sibling it takes the visible row before the
    // node. The result may be null, and then focusInEvent falls back to the first visible row.
    PVirtualNode next = GetNextVisibleSibling(node);
    if (!next) {
        next = GetPreviousVisible(node);
    }
    m_nextNodeToSelect = next;
}

// ---------------------------------------------------------------------------
// Focus

void TBaseVirtualTree::SetFocusedNode(PVirtualNode node)
{
    // The root is not a row that can be focused, so asking for it means no focus.
    if (node == m_root)
        node = nullptr;
    PVirtualNode old = m_focusedNode;
    DoFocusNode(node, true);
    // Compares with the actual focus and not with the request, since DoFocusNode can be refused by
    // DoFocusChanging. While the tree is being destroyed no change is reported.
    if (old != m_focusedNode && !m_destroying)
        DoFocusChange(m_focusedNode, m_focusedColumn);
}

void TBaseVirtualTree::SetFocusedColumn(TColumnIndex column)
{
    if (column == m_focusedColumn)
        return;
    // The question comes before any change, so a refusal leaves the column and the screen
    // untouched.
    if (!DoFocusChanging(m_focusedNode, m_focusedNode, m_focusedColumn, column))
        return;
    // Both columns are repainted, the old one to lose its focus mark and the new one to gain it.
    InvalidateColumn(m_focusedColumn);
    InvalidateColumn(column);
    m_focusedColumn = column;
    // Horizontally too, whatever the selection options: the new column is the point.
    if (m_focusedNode && m_updateCount == 0)
        ScrollIntoView(m_focusedNode, m_options->SelectionOptions().testFlag(toCenterScrollIntoView), true);
    InvalidateNode(m_focusedNode);
    InvalidateNode(m_dropTargetNode);
    DoFocusChange(m_focusedNode, m_focusedColumn);
}

void TBaseVirtualTree::SetFocusedNodeAndColumn(PVirtualNode node, TColumnIndex column)
{
    if (node == m_root)
        node = nullptr;
    if (node == m_focusedNode && column == m_focusedColumn)
        return;
    // Asks once for node and column together, which is why DoFocusNode is then told not to ask
    // again. A refusal changes neither.
    if (!DoFocusChanging(m_focusedNode, node, m_focusedColumn, column))
        return;
    InvalidateColumn(m_focusedColumn);
    // Set before DoFocusNode, whose check for a valid, visible column must see the new column.
    m_focusedColumn = column;
    InvalidateColumn(column);
    DoFocusNode(node, false);
    DoFocusChange(m_focusedNode, m_focusedColumn);
}

// Does the move itself; the callers report it with DoFocusChange. Pass false for ask only when
// DoFocusChanging has already agreed to this very move.
void TBaseVirtualTree::DoFocusNode(PVirtualNode node, bool ask)
{
    if (node == m_root)
        node = nullptr;
    if (node != m_focusedNode) {
        if (ask && !DoFocusChanging(m_focusedNode, node, m_focusedColumn, m_focusedColumn))
            return;
        PVirtualNode old = m_focusedNode;
        // With toAutoExpand, moving between siblings collapses the one that is left, as ToggleNode
        // on an expanded node closes it.
        if (old && node && m_options->AutoOptions().testFlag(toAutoExpand) && old->Parent == node->Parent &&
            old->Has(vsExpanded))
            ToggleNode(old);
        else
            InvalidateNode(old);
        m_focusedNode = node;
        if (m_focusedNode) {
            // A focused node needs a usable column: if the present one is invalid or hidden, the
            // main column takes over.
            if (m_header->UseColumns() &&
                (!m_header->IsValidColumn(m_focusedColumn) || !m_header->Columns()[m_focusedColumn]->Visible()))
                m_focusedColumn = m_header->MainColumn();
            if (m_options->AutoOptions().testFlag(toAutoExpand) && !m_focusedNode->Has(vsExpanded))
                ToggleNode(m_focusedNode);
            InvalidateNode(m_focusedNode);
            // During an update no scrolling takes place.
            if (m_updateCount == 0) {
                // No centring while a mouse button is down, so that the row does not jump away
                // from under the mouse in the middle of a click.
                const bool buttonDown = m_states.Intersects({tsLeftButtonDown, tsMiddleButtonDown, tsRightButtonDown});
                ScrollIntoView(m_focusedNode,
                               m_options->SelectionOptions().testFlag(toCenterScrollIntoView) && !buttonDown,
                               !m_options->SelectionOptions().testFlag(toFullRowSelect));
            }
        }
    }
    // Also runs when the node did not change: as long as nothing is selected, the anchor follows
    // the focus.
    if (m_selection.empty())
        ResetRangeAnchor();
}

void TBaseVirtualTree::FocusFirstIfNone()
{
    // Leaves an existing focus alone and does nothing in a tree without visible rows.
    if (m_focusedNode)
        return;
    PVirtualNode first = GetFirstVisible();
    if (!first)
        return;
    SetFocusedNode(first);
}

// Drops the input state's pointers to a node that is going away. A new member that keeps a node
// between events belongs in this list, or it would be left dangling.
void TBaseVirtualTree::ForgetInputNode(PVirtualNode node)
{
    if (node == m_hotNode)
        m_hotNode = nullptr;
    if (node == m_checkNode) {
        m_checkNode = nullptr;
        // The pending flag has to go with the node; if it stayed set, BeginCheckPress would refuse
        // further presses.
        DoStateChange({}, {tsMouseCheckPending, tsKeyCheckPending});
    }
    if (node == m_lastHintNode) {
        m_lastHintNode = nullptr;
        CancelHint();
    }
    if (node == m_nextNodeToSelect)
        m_nextNodeToSelect = nullptr;
    // The anchor may become null here, so code that uses it must be ready for that; navigation
    // keys and Shift clicks then choose a new one.
    if (node == m_rangeAnchor)
        m_rangeAnchor = nullptr;
}

// ---------------------------------------------------------------------------
// Presses, releases, double clicks

void TBaseVirtualTree::HandleMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, THitInfo& hitInfo)
{
    // The steps depend on their order. A press on the button or check box returns before selection
    // and focus are touched; the old selection is cleared before the hit node is selected; and the
    // rubber band is prepared before the early return that leaves a press beside the rows to it.
    const TVTSelectionOptions selOptions = m_options->SelectionOptions();
    const TVTMiscOptions misc = m_options->MiscOptions();
    // 1. The focus first; the focus change may have scrolled.
    if (!hasFocus() && focusPolicy() != Qt::NoFocus && isEnabled()) {
        setFocus(Qt::MouseFocusReason);
        hitInfo = MouseHit(m_lastClickPos);
    }
    // 2. The pressed column.
    m_treePressedColumn = hitInfo.HitColumn;
    // 3. The column the press focuses.
    TColumnIndex newColumn = m_focusedColumn;
    bool columnChange = false;
    // A press changes the focused column only on a label, or anywhere in the cell with full-row
    // selection or grid extensions.
    if (hitInfo.HitPositions.Contains(hiOnItemLabel) || selOptions.testFlag(toFullRowSelect) ||
        misc.testFlag(toGridExtensions)) {
        columnChange = hitInfo.HitColumn != m_focusedColumn;
        if (columnChange) {
            // Without toExtendedFocus the focus is kept on the main column, whichever cell was
            // hit.
            newColumn = selOptions.testFlag(toExtendedFocus) ? hitInfo.HitColumn : m_header->MainColumn();
            // A press outside the columns has no valid column to offer, so the present one stays
            // and columnChange becomes false again.
            if (m_header->UseColumns() && !m_header->IsValidColumn(newColumn))
                newColumn = m_focusedColumn;
            columnChange = newColumn != m_focusedColumn;
        }
    }
    // 4.-5. Modifiers and the kind of hit.
    const bool altPressed = modifiers.testFlag(Qt::AltModifier);
    const Qt::KeyboardModifiers shiftState = modifiers & (Qt::ShiftModifier | Qt::ControlModifier);
    PVirtualNode node = hitInfo.HitNode;
    // The normal icon counts as part of the label. Alt or toSimpleDrawSelection turns this off, so
    // a multi-select tree can start a band on the text itself.
    const bool labelHit = !altPressed && !selOptions.testFlag(toSimpleDrawSelection) &&
                          (hitInfo.HitPositions.Contains(hiOnItemLabel) ||
                           hitInfo.HitPositions.Contains(hiOnNormalIcon));
    // Lets the rest of the row act like the label, except for the button and the check box, which
    // have their own reactions.
    const bool fullRowHit =
        !altPressed && !labelHit && node && !hitInfo.HitPositions.Contains(hiOnItemButton) &&
        !hitInfo.HitPositions.Contains(hiOnItemCheckbox) &&
        (selOptions.testFlag(toFullRowSelect) || (misc.testFlag(toGridExtensions) && hitInfo.HitColumn > NoColumn));
    const bool anyHit = labelHit || fullRowHit;
    const bool multiSelect = selOptions.testFlag(toMultiSelect);
    // A hit implies a node: the label and icon positions are set only after HitNode, and the
    // full-row test checks the node itself.
    const bool nodeSelected = anyHit && node->Has(vsSelected);
    const bool shiftEmpty = modifiers == Qt::NoModifier || (modifiers & (Qt::ShiftModifier | Qt::ControlModifier |
                                                                         Qt::AltModifier)) == Qt::NoModifier;
    // 6. No drag ever starts from these trees. 7. Node-height tracking is not offered.
    // 8. The expand button reacts on the press.
    if (hitInfo.HitPositions.Contains(hiOnItemButton) && node && node->Has(vsHasChildren)) {
        // Returns at once, so opening or closing a node with its button changes neither the
        // selection nor the focused node here.
        ToggleNode(node);
        return;
    }
    // 9. Check boxes: the state is applied on release.
    if (hitInfo.HitPositions.Contains(hiOnItemCheckbox) && node) {
        // Another button on a check box does nothing, but it returns as well, so such a press does
        // not select the row.
        if (button == Qt::LeftButton)
            BeginCheckPress(node, tsMouseCheckPending);
        return;
    }
    // 10. The selection level.
    if (RootNodeCount() > 0 && (shiftEmpty || m_selection.empty())) {
        // A press beside the rows takes the level of the first visible node. Levels are renewed
        // only when a new selection starts, that is without modifiers or with nothing selected.
        PVirtualNode levelNode = node ? node : GetFirstVisible();
        if (levelNode)
            m_lastSelectionLevel = GetNodeLevel(levelNode);
    }
    // 12. The rubber band.
    if (multiSelect && !selOptions.testFlag(toDisableDrawSelection) && !labelHit && button == Qt::LeftButton) {
        // With the mouse grabbed, moves and the release reach the viewport even outside the
        // window. HandleMouseUp and the Escape key give it back.
        viewport()->grabMouse();
        DoStateChange({tsDrawSelPending});
        // The modifiers are fixed at the press: whether the band toggles depends on this value and
        // not on the keys held later.
        m_drawSelShiftState = shiftState;
        // Kept in tree coordinates, so the starting corner stays with its rows while the view
        // scrolls. A click at y = 70 under a header of 20 with an offset of -100 is stored as 70 -
        // 20 + 100 = 150.
        const QPoint treePoint(m_lastClickPos.x() - m_offsetX, m_lastClickPos.y() - HeaderHeightShown() - m_offsetY);
        m_newSelRect = QRect(treePoint, QSize(0, 0));
        m_oldSelRect = m_newSelRect;
    }
    // 13. What the press does to the existing selection.
    // A press beside the rows clears the selection (the rubber band of a multi-select
    // tree starts from there).
    const bool pressOnEmpty = !labelHit && !anyHit && shiftEmpty && !hitInfo.HitPositions.Contains(hiOnItemButton) &&
                              !hitInfo.HitPositions.Contains(hiOnItemCheckbox);
    // A right press on a selected node that has a menu keeps the whole selection, so the menu can
    // act on all selected nodes.
    const bool popupForRight =
        nodeSelected && button == Qt::RightButton && HasPopupMenu(node, hitInfo.HitColumn, m_lastClickPos);
    bool allowed = DoFocusChanging(m_focusedNode, node, m_focusedColumn, newColumn);
    // The selection gives way to a press on empty space or to one that hits a node, unless the
    // menu rule protects it. In a multi-select tree Shift and Ctrl keep it as well, for
    // ApplyClickSelection to work on.
    if (allowed && (pressOnEmpty || (anyHit && (!nodeSelected || !popupForRight) && (!multiSelect || shiftEmpty)))) {
        if (nodeSelected || (altPressed && node && hitInfo.HitColumn == m_header->MainColumn() &&
                             !hitInfo.HitPositions.Contains(hiNowhere))) {
            // Pressing one of several selected nodes narrows the selection to that node. If it is
            // the only one, nothing changes and no notification is sent.
            if (m_selection.size() > 1) {
                InternalClearSelection();
                InternalAddToSelection(node);
                DoAddToSelection(node);
                Invalidate();
                NotifyChange(nullptr);
            }
        } else if (!(pressOnEmpty && selOptions.testFlag(toAlwaysSelectNode))) {
            // With toAlwaysSelectNode a press on empty space does not get here, as it would leave
            // the tree without a selected node.
            ClearSelection();
        }
    }
    // 14. The rubber band takes over a press beside the rows.
    if (multiSelect && !selOptions.testFlag(toDisableDrawSelection) && !labelHit && (!fullRowHit || !node))
        return;
    // 16. Focus and selection of the hit node.
    if (anyHit && DoFocusChanging(m_focusedNode, node, m_focusedColumn, newColumn)) {
        if (columnChange) {
            InvalidateColumn(m_focusedColumn);
            InvalidateColumn(newColumn);
            // Written before DoFocusNode runs, so that the move and its report use the pressed
            // column.
            m_focusedColumn = newColumn;
        }
        PVirtualNode oldFocus = m_focusedNode;
        const bool nodeChange = oldFocus != node;
        // DoFocusChanging has just agreed for this node and column, so it is not asked a second
        // time.
        if (nodeChange)
            DoFocusNode(node, false);
        // Modified clicks need the anchor of the earlier range. That is why the plain branch alone
        // moves the anchor to the pressed node.
        if (multiSelect && !shiftEmpty) {
            ApplyClickSelection(shiftState, node);
        } else {
            if (shiftEmpty)
                m_rangeAnchor = node;
            if (!node->Has(vsSelected))
                AddToSelection(node);
        }
        if (nodeChange || columnChange) {
            // Scrolls for a pure column change too, which DoFocusNode would not do when the node
            // stays the same.
            ScrollIntoView(m_focusedNode, selOptions.testFlag(toCenterScrollIntoView),
                           !selOptions.testFlag(toFullRowSelect));
            // Reported last, so a handler already finds the selection in its new state.
            DoFocusChange(m_focusedNode, m_focusedColumn);
        }
    }
}

// Starts a check press from the mouse or from Space, with pending naming the flag to set. Box and
// flag then wait for EndCheckPress, so whoever clears the flag must call that as well.
void TBaseVirtualTree::BeginCheckPress(PVirtualNode node, TVirtualTreeState pending)
{
    // One press at a time: m_checkNode and m_pendingCheckState hold a single node, and a second
    // press would overwrite them and leave the first box looking pressed.
    if (m_states.Intersects({tsKeyCheckPending, tsMouseCheckPending}) || node->Has(vsDisabled))
        return;
    // The target is settled at the press and stored, because the visible state changes to its
    // pressed form just below.
    TCheckState next = DetermineNextCheckState(TCheckType(node->CheckType), TCheckState(node->CheckState));
    if (!CanChangeCheckState(node, next))
        return;
    DoStateChange({pending});
    m_checkNode = node;
    m_pendingCheckState = next;
    // Only the look changes here. An unchecked box shows csUncheckedPressed until EndCheckPress
    // returns it to csUncheckedNormal and, if the press counts, commits the new state.
    node->CheckState = PressedVariant(TCheckState(node->CheckState));
    InvalidateNode(node);
}

// Ends a press with or without applying it. Without a pressed node it does nothing, so a node
// forgotten in the meantime is no problem.
void TBaseVirtualTree::EndCheckPress(bool commit)
{
    PVirtualNode node = m_checkNode;
    // Cleared before the commit, so code that the commit calls does not find the finished press
    // still in place.
    m_checkNode = nullptr;
    if (!node)
        return;
    // Takes the pressed look off first, so the commit starts from the state before the press and a
    // cancelled press leaves no trace.
    node->CheckState = NormalVariant(TCheckState(node->CheckState));
    if (commit)
        CommitCheckState(node, m_pendingCheckState);
    InvalidateNode(node);
}

// Applies the usual click rules of a multi-select tree: Ctrl+Shift adds the range, Ctrl toggles
// one node, Shift replaces the selection with the range. The focus has already moved when
// HandleMouseDown calls this, so the range must start at the anchor.
void TBaseVirtualTree::ApplyClickSelection(Qt::KeyboardModifiers shift, PVirtualNode node)
{
    const bool ctrl = shift.testFlag(Qt::ControlModifier);
    const bool shiftKey = shift.testFlag(Qt::ShiftModifier);
    if (ctrl && shiftKey) {
        SelectNodes(m_rangeAnchor, node, true);
        Invalidate();
    } else if (ctrl) {
        // With the sibling constraint the anchor decides which parent is allowed, so a Ctrl click
        // must not move it to another branch.
        if (!m_options->SelectionOptions().testFlag(toSiblingSelectConstraint))
            m_rangeAnchor = node;
        if (node->Has(vsSelected))
            RemoveFromSelection(node);
        else
            AddToSelection(node);
        InvalidateNode(node);
    } else if (shiftKey) {
        // Without an anchor the range begins at the first node; in an empty tree there is still
        // none and the click ends here.
        if (!m_rangeAnchor)
            m_rangeAnchor = GetFirstChild(nullptr);
        if (!m_rangeAnchor)
            return;
        SelectNodes(m_rangeAnchor, node, false);
        Invalidate();
    } else {
        if (!node->Has(vsSelected)) {
            AddToSelection(node);
            InvalidateNode(node);
        }
        m_rangeAnchor = node;
    }
}

void TBaseVirtualTree::HandleMouseUp(Qt::KeyboardModifiers modifiers, const THitInfo& hitInfo)
{
    // Gives back the grab that HandleMouseDown took for the rubber band.
    if (QWidget::mouseGrabber() == viewport())
        viewport()->releaseMouse();
    if (m_states.Contains(tsDragPending))
        return;
    // Also drops tsToggleFocusedSelection, so the end of a band is not taken for a click that
    // toggles the focused node below.
    if (m_states.Intersects({tsDrawSelPending, tsDrawSelecting})) {
        DoStateChange({}, {tsDrawSelPending, tsDrawSelecting, tsToggleFocusedSelection});
        // The band is already applied to the selection during the moves, so its rectangles can
        // simply be emptied.
        m_newSelRect = m_oldSelRect = QRect();
        Invalidate();
    }
    if (m_states.Contains(tsClearPending)) {
        // Read before clearing, because afterwards the focused node no longer shows whether it was
        // selected.
        const bool focusedSelected = m_focusedNode && m_focusedNode->Has(vsSelected);
        ClearSelection();
        if (focusedSelected)
            AddToSelection(m_focusedNode);
    }
    if (m_states.Contains(tsToggleFocusedSelection) && m_focusedNode) {
        // With toAlwaysSelectNode the last selected node is not toggled off.
        if (!m_focusedNode->Has(vsSelected))
            AddToSelection(m_focusedNode);
        else if (!(m_options->SelectionOptions().testFlag(toAlwaysSelectNode) && m_selection.size() == 1))
            RemoveFromSelection(m_focusedNode);
        InvalidateNode(m_focusedNode);
    }
    DoStateChange({}, {tsToggleFocusedSelection, tsClearPending, tsDrawSelPending, tsScrolling, tsScrollPending,
                       tsDragPending});
    // The same timer that CheckAutoScroll sets under kAutoScrollTimer; without this the tree could
    // go on scrolling after the release.
    KillTreeTimer(this, 4);
    m_autoScrollDirections = 0;
    if (m_states.Contains(tsMouseCheckPending)) {
        DoStateChange({}, {tsMouseCheckPending});
        // The box changes only if the button comes up over the row where it went down. Dragging
        // off the row before letting go cancels the press.
        EndCheckPress(hitInfo.HitNode == m_checkNode && hitInfo.HitPositions.Contains(hiOnItem));
    }
    // A column click needs press and release in the same column; hits without a column do not
    // count.
    if (m_treePressedColumn > NoColumn && m_treePressedColumn == hitInfo.HitColumn)
        DoColumnClick(hitInfo.HitColumn, modifiers);
    if (hitInfo.HitNode)
        DoNodeClick(hitInfo);
}

void TBaseVirtualTree::HandleMouseDblClick(Qt::MouseButton button, Qt::KeyboardModifiers modifiers,
                                           const THitInfo& hitInfo)
{
    // Qt sends a double click in place of the second press, so the pressed column is still the one
    // of the first click.
    if (m_treePressedColumn == hitInfo.HitColumn && hitInfo.HitColumn > NoColumn)
        DoColumnDblClick(hitInfo.HitColumn, modifiers);
    PVirtualNode node = hitInfo.HitNode;
    if (node)
        DoNodeDblClick(hitInfo);
    if (!node || !node->Parent)  // the handler may have freed nothing we hold; a null node ends here
        return;
    const THitPositions positions = hitInfo.HitPositions;
    if (positions.Contains(hiOnItemCheckbox)) {
        // The second press of a fast double click arrives here, so it begins a check press of its
        // own. The release that follows commits it, and two quick clicks change the box twice.
        if (button == Qt::LeftButton)
            BeginCheckPress(node, tsMouseCheckPending);
        return;
    }
    // On the button the second click toggles like the first, since HandleMouseDown does not see
    // it. Elsewhere toToggleOnDblClick or full-row selection decides.
    const bool toggleHit = positions.Contains(hiOnItemButton) ||
                           (m_options->MiscOptions().testFlag(toToggleOnDblClick) &&
                            (positions.Contains(hiOnItemButton) || positions.Contains(hiOnItemLabel) ||
                             positions.Contains(hiOnNormalIcon) || positions.Contains(hiOnStateIcon))) ||
                           m_options->SelectionOptions().testFlag(toFullRowSelect);
    if (toggleHit && node->Has(vsHasChildren))
        ToggleNode(node);
}

// ---------------------------------------------------------------------------
// Hot tracking and the rubber band

void TBaseVirtualTree::HandleHotTrack(int x, int y)
{
    THitInfo hit;
    GetHitTestInfoAt(x, y, true, hit);
    // A new cell cancels the shown hint. The cell is remembered even if it is empty, so moving
    // within it does not cancel again and again.
    if (m_showHint && (hit.HitNode != m_lastHintNode || hit.HitColumn != m_lastHintColumn)) {
        CancelHint();
        m_lastHintNode = hit.HitNode;
        m_lastHintColumn = hit.HitColumn;
    }
    // A node becomes hot only over its label or check box, or over the whole row with full-row
    // selection. Null means that no node is hot.
    PVirtualNode candidate = nullptr;
    if (hit.HitNode && !hit.HitPositions.Contains(hiNowhere) &&
        (hit.HitPositions.Contains(hiOnItemLabel) || hit.HitPositions.Contains(hiOnItemCheckbox) ||
         m_options->SelectionOptions().testFlag(toFullRowSelect)))
        candidate = hit.HitNode;
    const bool track = m_options->PaintOptions().testFlag(toHotTrack) ||
                       m_options->MiscOptions().testFlag(toCheckSupport);
    bool hotChanged = false;
    // The column counts too: moving along one row to another cell runs DoHotChange with the same
    // node twice.
    if (candidate != m_hotNode || hit.HitColumn != m_hotColumn) {
        PVirtualNode old = m_hotNode;
        DoHotChange(old, candidate);
        if (track)
            InvalidateNode(old);
        // Compared before m_hotNode is overwritten; the button test below needs to know whether
        // the node itself has changed.
        hotChanged = old != candidate;
        m_hotNode = candidate;
        m_hotColumn = hit.HitColumn;
    }
    const bool button = hit.HitPositions.Contains(hiOnItemButtonExact) &&
                        m_options->PaintOptions().testFlag(toHotTrack);
    // The hot node is repainted only if it or the hot state of its button has changed, not on each
    // mouse move.
    if (button != m_hotButton || hotChanged) {
        m_hotButton = button;
        if (m_hotNode)
            InvalidateNode(m_hotNode);
    }
}

// Moves the band's free corner to p, given in viewport coordinates, and keeps the former rectangle
// in m_oldSelRect. False means that the corner has not moved and nothing needs repainting.
bool TBaseVirtualTree::UpdateRubberBand(QPoint p)
{
    const QPoint treePoint(p.x() - m_offsetX, p.y() - HeaderHeightShown() - m_offsetY);
    // QRect's bottom right is the last pixel inside, one less than the corner. A press at (10, 10)
    // stores (9, 9); a move to (15, 12) stores (14, 11) and makes the band 5 by 2.
    if (m_newSelRect.bottomRight() + QPoint(1, 1) == treePoint)
        return false;
    m_oldSelRect = m_newSelRect;
    m_newSelRect.setBottomRight(treePoint - QPoint(1, 1));
    return true;
}

// Compares each row's contact with the band before and after the move and touches only rows where
// it differs. Calls must therefore follow on from each other: the new rectangle of one is the old
// one of the next, or rows are switched twice or missed.
void TBaseVirtualTree::HandleDrawSelection(const QRect& oldRect, const QRect& newRect)
{
    const QRect oldR = oldRect.normalized();
    const QRect newR = newRect.normalized();
    // The rows to check span both rectangles, since a row that the band has just left lies only in
    // the old one.
    const int top = std::min(oldR.top(), newR.top());
    const int bottom = std::max(oldR.bottom(), newR.bottom());
    const bool wholeRow = m_options->SelectionOptions().testFlag(toSimpleDrawSelection) ||
                          m_options->SelectionOptions().testFlag(toFullRowSelect);
    // With Ctrl at the press the band inverts rows instead of selecting them.
    const bool toggle = m_drawSelShiftState.testFlag(Qt::ControlModifier);
    const int rowRight = m_header->UseColumns() ? m_header->TotalColumnsWidth() : std::max(ClientWidth(), m_rangeX);
    int nodeTop = 0;
    // Starts at the row at the upper edge, with negative positions raised to the first row.
    // GetNodeAt also supplies that row's top in nodeTop.
    PVirtualNode run = GetNodeAt(0, std::max(0, top), false, nodeTop);
    std::vector<PVirtualNode> toSelect;
    bool removed = false;
    while (run && nodeTop <= bottom) {
        QRect area;
        // In the whole-row modes touching the row anywhere is enough; otherwise the band has to
        // reach the text area worked out below.
        if (wholeRow) {
            area = QRect(0, nodeTop, rowRight, run->NodeHeight);
        } else {
            int left = m_margin;
            const TVTPaintOptions paint = m_options->PaintOptions();
            // Rebuilds the start of the label as the hit test does. With a margin of 4, steps of
            // 18, level 2 and toShowRoot it is 4 + 3 * 18 = 58 from the column's left edge.
            int levels = paint.testFlag(toFixedIndent) ? 1 : int(GetNodeLevel(run)) + (paint.testFlag(toShowRoot) ? 1 : 0);
            left += levels * m_indent;
            if (m_options->MiscOptions().testFlag(toCheckSupport) && run->CheckType != ctNone)
                left += ScaledPixels(16) + 2;
            int columnLeft = 0;
            if (m_header->UseColumns() && m_header->IsValidColumn(m_header->MainColumn()))
                columnLeft = m_header->Columns()[m_header->MainColumn()]->Left();
            area = QRect(columnLeft + left, nodeTop, GetNodeWidth(run, m_header->MainColumn()), run->NodeHeight);
        }
        // An empty rectangle touches no row, so the first call with QRect() counts every row under
        // the band as newly entered.
        const bool was = !oldR.isEmpty() && oldR.intersects(area);
        const bool now = !newR.isEmpty() && newR.intersects(area);
        if (was != now) {
            if (toggle) {
                // A selected row entered by the band is switched off, and switched on again when
                // the band leaves it, so pulling the band back undoes its effect.
                if (run->Has(vsSelected)) {
                    InternalRemoveFromSelection(run);
                    DoRemoveFromSelection(run);
                    removed = true;
                } else {
                    toSelect.push_back(run);
                }
            } else if (now) {
                toSelect.push_back(run);
            } else if (run->Has(vsSelected)) {
                // Without Ctrl, a row that the band leaves is deselected, whatever its state was
                // before.
                InternalRemoveFromSelection(run);
                DoRemoveFromSelection(run);
                removed = true;
            }
        }
        // Tracks the row's position by adding heights. The height must be that of the current row,
        // so it is added before run moves on.
        nodeTop += run->NodeHeight;
        run = GetNextVisibleNoInit(run, true);
    }
    if (!toSelect.empty() || removed) {
        // Additions still pass the level, sibling and disabled checks. They go in one by one
        // without the batch method, so that the whole step sends a single notification.
        for (PVirtualNode node : toSelect)
            if (CanAddToSelection(node)) {
                InternalAddToSelection(node);
                DoAddToSelection(node);
            }
        Invalidate();
        NotifyChange(nullptr);
    }
}

// ---------------------------------------------------------------------------
// Automatic scrolling

namespace {
// Other places stop this timer with the plain number 4, among them HandleMouseUp, HandleFocusOut
// and the Escape key, so the value must not be changed here alone.
constexpr int kAutoScrollTimer = 4;
// Separate bits, so that two directions can combine: near the top left corner sdLeft and sdUp give
// 3.
constexpr int sdLeft = 1, sdUp = 2, sdRight = 4, sdDown = 8;
}  // namespace

// Scrolling by itself needs the option, a rubber band or a drag in progress, and a header that is
// not busy with its own mouse work.
bool TBaseVirtualTree::CanAutoScroll() const
{
    const bool headerBusy = bool(m_header->States() & (hsDragging | hsDragPending | hsColumnWidthTracking |
                                                       hsColumnWidthTrackPending | hsHeightTracking |
                                                       hsHeightTrackPending));
    return m_options->AutoOptions().testFlag(toAutoScroll) && !headerBusy &&
           m_states.Intersects({tsDrawSelPending, tsDrawSelecting, tsDragging});
}

int TBaseVirtualTree::DetermineScrollDirections(int x, int y) const
{
    if (!CanAutoScroll())
        return 0;
    // The zone that starts scrolling is one default row height deep along each edge inside the
    // window, and everything beyond it.
    const int margin = m_defaultNodeHeight;
    const int rowsY = y - HeaderHeightShown();
    int directions = 0;
    // A negative offset means that something is hidden on this side. At offset 0 the direction is
    // left out, so scrolling stops at the edge.
    if (x < margin && m_offsetX < 0)
        directions |= sdLeft;
    // The window's end in tree coordinates must lie before the end of the range. A window of 300
    // at offset -100 ends at 400, so with a range of 500 there is still room.
    if (x >= ClientWidth() - margin && ClientWidth() - m_offsetX < m_rangeX)
        directions |= sdRight;
    if (rowsY < margin && m_offsetY < 0)
        directions |= sdUp;
    if (rowsY >= ClientHeight() - margin && ClientHeight() - m_offsetY < m_rangeY)
        directions |= sdDown;
    return directions;
}

void TBaseVirtualTree::CheckAutoScroll(int x, int y)
{
    // Stored because the timer fires without a mouse event; each tick reads the latest position
    // and not the one from when the timer was set.
    m_autoScrollPos = QPoint(x, y);
    m_autoScrollDirections = DetermineScrollDirections(x, y);
    if (m_autoScrollDirections != 0) {
        // A timer that is waiting or running is left alone. Starting it again on each move would
        // push the first step back for as long as the mouse moves.
        if (!m_states.Intersects({tsScrollPending, tsScrolling})) {
            DoStateChange({tsScrollPending});
            // Scrolling has two phases on one timer id: tsScrollPending waits m_autoScrollDelay,
            // then the first tick changes to tsScrolling and sets the id again with the shorter
            // repeat interval.
            SetTreeTimer(this, kAutoScrollTimer, int(m_autoScrollDelay), [this](int) {
                Guard(lcTreeInput, "tree automatic scroll", [&] {
                    if (m_states.Contains(tsScrollPending)) {
                        DoStateChange({tsScrolling}, {tsScrollPending});
                        // At least 1 millisecond, so an interval of 0 does not turn into a timer
                        // without any pause.
                        SetTreeTimer(this, kAutoScrollTimer, int(std::max<quint32>(1, m_autoScrollInterval)),
                                     [this](int) {
                                         Guard(lcTreeInput, "tree automatic scroll",
                                               [&] { DoAutoScroll(m_autoScrollPos.x(), m_autoScrollPos.y()); });
                                     });
                    }
                    DoAutoScroll(m_autoScrollPos.x(), m_autoScrollPos.y());
                });
            });
        }
    } else {
        // Back in the middle of the window: stops the timer and clears both phases, so coming near
        // an edge again begins with the full delay.
        KillTreeTimer(this, kAutoScrollTimer);
        DoStateChange({}, {tsScrollPending, tsScrolling});
    }
}

void TBaseVirtualTree::DoAutoScroll(int x, int y)
{
    // Worked out again on each tick, as the last step may have reached the end or the band may be
    // over.
    m_autoScrollDirections = DetermineScrollDirections(x, y);
    if (m_autoScrollDirections == 0) {
        KillTreeTimer(this, kAutoScrollTimer);
        DoStateChange({}, {tsScrollPending, tsScrolling});
        return;
    }
    // One step per direction, larger the further the mouse is outside the window.
    int dx = 0, dy = 0;
    // Not more than a window height, so a large increment does not skip rows at the slowest speed.
    const int stepY = std::min(ClientHeight(), int(m_scrollBarOptions->VerticalIncrement()));
    const int stepX = m_scrollBarOptions->HorizontalIncrement();
    const int rowsY = y - HeaderHeightShown();
    // Inside the window the factor is 1. With the mouse 5 pixels above the rows, rowsY is -5 and a
    // step of 20 becomes 100.
    if (m_autoScrollDirections & sdUp)
        dy = stepY * std::max(1, -rowsY);
    // In a window 200 high, rowsY = 210 gives 210 - 200 + 1 = 11 steps downwards.
    if (m_autoScrollDirections & sdDown)
        dy = -stepY * std::max(1, rowsY - ClientHeight() + 1);
    if (m_autoScrollDirections & sdLeft)
        dx = stepX * std::max(1, -x);
    if (m_autoScrollDirections & sdRight)
        dx = -stepX * std::max(1, x - ClientWidth() + 1);
    const bool banding = m_states.Contains(tsDrawSelecting);
    if (DoSetOffsetXY(QPoint(m_offsetX + dx, m_offsetY + dy)) && banding) {
        // The band's free corner stays under the mouse: the rows scrolled in join it.
        if (UpdateRubberBand(QPoint(x, y))) {
            HandleDrawSelection(m_oldSelRect, m_newSelRect);
            // The band is now applied up to here; the next comparison must start from this
            // rectangle.
            m_oldSelRect = m_newSelRect;
        }
        Invalidate();
    }
}

// Draws the band on top of the rows, limited to target. It needs the left button as well as a band
// state, so nothing is drawn once the button is up.
void TBaseVirtualTree::PaintRubberBand(QPainter& painter, const QRect& target)
{
    if (!m_states.Intersects({tsDrawSelPending, tsDrawSelecting}) || !m_states.Contains(tsLeftButtonDown))
        return;
    QRect r = m_newSelRect.normalized();
    // A press that has hardly moved shows no speck.
    if (r.width() <= 1 && r.height() <= 1)
        return;
    // The band is stored in tree coordinates; adding offset and header height undoes the
    // conversion of UpdateRubberBand.
    r.translate(m_offsetX, m_offsetY + HeaderHeightShown());
    r = r.intersected(target);
    if (r.isEmpty())
        return;
    painter.save();
    if (m_drawSelectionMode == smBlendedRectangle || m_states.Contains(tsUseThemes)) {
        QColor blend = m_colors->Resolved(ciSelectionRectangleBlendColor);
        // The factor serves as the alpha value of the fill, so the rows stay visible through the
        // band.
        blend.setAlpha(m_selectionBlendFactor);
        painter.fillRect(r, blend);
        painter.setPen(m_colors->Resolved(ciSelectionRectangleBorderColor));
        // With a pen one pixel wide Qt draws a rectangle's right and bottom lines one pixel
        // further out, so it is made smaller to stay inside r.
        painter.drawRect(r.adjusted(0, 0, -1, -1));
    } else {
        QPen pen(Qt::white);
        pen.setStyle(Qt::DotLine);
        painter.setBackground(Qt::black);
        // Opaque mode fills the gaps of the dotted white line with the black background, so the
        // frame shows on light and dark rows alike.
        painter.setBackgroundMode(Qt::OpaqueMode);
        painter.setPen(pen);
        painter.drawRect(r.adjusted(0, 0, -1, -1));
    }
    painter.restore();
}

// ---------------------------------------------------------------------------
// Popup menus

void TBaseVirtualTree::ShowPopup(QMenu* menu, QPoint p)
{
    // While this flag is set, contextMenuEvent ignores requests, so one click does not open two
    // menus.
    DoStateChange({tsPopupMenuShown});
    // The state ends with the menu, so a later context-menu request is not swallowed.
    connect(menu, &QMenu::aboutToHide, this, [this] { DoStateChange({}, {tsPopupMenuShown}); },
            Qt::SingleShotConnection);
    // Only a point negative in both directions stands for no position, as the (-1, -1) of the menu
    // key does, and opens at the top left corner.
    menu->popup(viewport()->mapToGlobal(p.x() < 0 && p.y() < 0 ? QPoint(0, 0) : p));
}

QMenu* TBaseVirtualTree::PopupMenu() const
{
    return m_popupMenu.data();
}

void TBaseVirtualTree::SetPopupMenu(QMenu* value)
{
    m_popupMenu = value;
}

// Asks OnGetPopupMenu for a menu, first for the node and then for each parent upwards, until one
// turns up, askParent is false or the top level is reached. The result may be null.
QMenu* TBaseVirtualTree::DoGetPopupMenu(PVirtualNode node, TColumnIndex column, QPoint p)
{
    if (!OnGetPopupMenu)
        return nullptr;
    QMenu* menu = nullptr;
    if (node && node != m_root) {
        bool askParent = true;
        PVirtualNode run = node;
        while (true) {
            OnGetPopupMenu(this, run, column, p, askParent, menu);
            if (menu || !askParent || !run->Parent || run->Parent == m_root)
                break;
            run = run->Parent;
        }
    } else {
        // Without a node there is no parent to go on to, so the handler is asked once, with
        // NoColumn whatever column was passed in.
        bool askParent = false;
        OnGetPopupMenu(this, nullptr, NoColumn, p, askParent, menu);
    }
    return menu;
}

bool TBaseVirtualTree::HasPopupMenu(PVirtualNode node, TColumnIndex column, QPoint p)
{
    // May run the OnGetPopupMenu handler just to learn whether there is a menu. The handler is
    // asked again when the menu is really shown, so it can run twice for one click.
    return m_popupMenu || DoGetPopupMenu(node, column, p);
}

void TBaseVirtualTree::DoPopupMenu(PVirtualNode node, TColumnIndex column, QPoint p)
{
    QMenu* menu = DoGetPopupMenu(node, column, p);
    // A menu without entries is not shown: it would open as an empty frame.
    if (!menu || menu->actions().isEmpty())
        return;
    ShowPopup(menu, p);
}

// ---------------------------------------------------------------------------
// Widget events

void TBaseVirtualTree::mousePressEvent(QMouseEvent* event)
{
    Guard(lcTreeInput, "tree mouse press", [&] {
        const QPoint p = event->position().toPoint();
        const Qt::MouseButton button = event->button();
        const Qt::KeyboardModifiers modifiers = event->modifiers();
        // Must be set before HandleMouseDown, which uses it to repeat the hit test after a focus
        // change and as the starting corner of the band.
        m_lastClickPos = p;
        // The global position serves mouseMoveEvent, which measures the drag distance from it.
        m_pressGlobalPos = event->globalPosition().toPoint();
        const bool left = button == Qt::LeftButton;
        const bool middle = button == Qt::MiddleButton;
        if (!left && !middle && button != Qt::RightButton)
            return;
        // The left button always acts; the middle and the right one wait while the
        // header is busy and act on the nodes only with their option.
        const bool headerBusy = bool(m_header->States() & (hsDragging | hsDragPending | hsColumnWidthTracking |
                                                           hsHeightTracking));
        if (!left && headerBusy)
            return;
        // Set before OnMouseDown, so that the handler and the focus code after it see which button
        // is held.
        DoStateChange({left ? tsLeftButtonDown : middle ? tsMiddleButtonDown : tsRightButtonDown});
        if (OnMouseDown)
            OnMouseDown(this, button, modifiers, p.x(), p.y());
        if (left || m_options->SelectionOptions().testFlag(middle ? toMiddleClickSelect : toRightClickSelect)) {
            // Tested after OnMouseDown, since the handler may have scrolled or changed the rows.
            THitInfo hit = MouseHit(p);
            HandleMouseDown(button, modifiers, hit);
        }
    });
    event->accept();
}

void TBaseVirtualTree::mouseReleaseEvent(QMouseEvent* event)
{
    Guard(lcTreeInput, "tree mouse release", [&] {
        const QPoint p = event->position().toPoint();
        const Qt::MouseButton button = event->button();
        const Qt::KeyboardModifiers modifiers = event->modifiers();
        const bool headerBusy = bool(m_header->States() & (hsDragging | hsDragPending | hsColumnWidthTracking |
                                                           hsHeightTracking));
        if (button == Qt::LeftButton) {
            // The left release is handled even while the header is busy, so the button state and a
            // pending band cannot get stuck.
            DoStateChange({}, {tsNodeHeightTracking, tsNodeHeightTrackPending, tsLeftButtonDown});
            const THitInfo hit = MouseHit(p);
            HandleMouseUp(modifiers, hit);
            if (OnMouseUp)
                OnMouseUp(this, button, modifiers, p.x(), p.y());
            // A press that grabbed the mouse can end outside the widget; that is no click.
            if (OnClick && rect().contains(viewport()->mapTo(this, p)))
                OnClick(this);
        } else if (button == Qt::MiddleButton) {
            if (headerBusy)
                return;
            DoStateChange({}, {tsMiddleButtonDown});
            const THitInfo hit = MouseHit(p);
            // The release acts on the nodes under the same option as the press, so HandleMouseUp
            // does not finish something that was not begun.
            if (m_options->SelectionOptions().testFlag(toMiddleClickSelect))
                HandleMouseUp(modifiers, hit);
            if (OnMouseUp)
                OnMouseUp(this, button, modifiers, p.x(), p.y());
        } else if (button == Qt::RightButton) {
            DoStateChange({}, {tsRightButtonDown, tsPopupMenuShown});
            if (headerBusy)
                return;
            CancelHint();
            // A right click during a rubber band gives the band up in favour of the menu, so that
            // no band remains behind it.
            if (m_states.Intersects({tsDrawSelPending, tsDrawSelecting}) && m_popupMenu) {
                DoStateChange({}, {tsDrawSelPending, tsDrawSelecting});
                m_newSelRect = m_oldSelRect = QRect();
                Invalidate();
            }
            if (OnMouseUp)
                OnMouseUp(this, button, modifiers, p.x(), p.y());
            const THitInfo hit = MouseHit(p);
            if (m_options->SelectionOptions().testFlag(toRightClickSelect))
                HandleMouseUp(modifiers, hit);
            // Serves the menus from OnGetPopupMenu. A menu set with SetPopupMenu is left to
            // contextMenuEvent, and opening it here as well would show it twice.
            if (!m_popupMenu)
                DoPopupMenu(hit.HitNode, hit.HitColumn, p);
        }
    });
    event->accept();
}

void TBaseVirtualTree::mouseDoubleClickEvent(QMouseEvent* event)
{
    Guard(lcTreeInput, "tree double click", [&] {
        const QPoint p = event->position().toPoint();
        const Qt::MouseButton button = event->button();
        const Qt::KeyboardModifiers modifiers = event->modifiers();
        m_lastClickPos = p;
        if (button == Qt::LeftButton) {
            // There is no separate press event for the second click, so the button state is set
            // here; the release clears it in the usual way.
            DoStateChange({tsLeftDblClick, tsLeftButtonDown});
            if (OnDblClick)
                OnDblClick(this);
            // The hit is taken after OnDblClick, for the handler may have changed the rows.
            const THitInfo hit = MouseHit(p);
            HandleMouseDblClick(button, modifiers, hit);
            DoStateChange({}, {tsLeftDblClick});
        } else if (button == Qt::MiddleButton) {
            DoStateChange({tsMiddleDblClick, tsMiddleButtonDown});
            if (m_options->SelectionOptions().testFlag(toMiddleClickSelect))
                HandleMouseDblClick(button, modifiers, MouseHit(p));
            DoStateChange({}, {tsMiddleDblClick});
        } else if (button == Qt::RightButton) {
            DoStateChange({tsRightDblClick, tsRightButtonDown});
            if (m_options->SelectionOptions().testFlag(toRightClickSelect))
                HandleMouseDblClick(button, modifiers, MouseHit(p));
            DoStateChange({}, {tsRightDblClick});
        }
    });
    event->accept();
}

void TBaseVirtualTree::mouseMoveEvent(QMouseEvent* event)
{
    Guard(lcTreeInput, "tree mouse move", [&] {
        const QPoint p = event->position().toPoint();
        // The cursor.
        Qt::CursorShape cursor = Qt::ArrowCursor;
        if (m_options->PaintOptions().testFlag(toHotTrack) && m_hotNode)
            cursor = m_hotCursor;
        // Gets the cursor chosen so far, the arrow or the hot cursor, before it is applied to the
        // viewport.
        DoGetCursor(cursor);
        viewport()->setCursor(cursor);

        if (m_states.Contains(tsDrawSelPending)) {
            if (CanAutoScroll())
                CheckAutoScroll(p.x(), p.y());
            if (UpdateRubberBand(p))
                Invalidate();
            const QPoint moved = event->globalPosition().toPoint() - m_pressGlobalPos;
            const int threshold = QApplication::startDragDistance();
            // Up to this distance the press still counts as a click: with a distance of 10, a move
            // of 10 pixels leaves the band pending and one of 11 starts it.
            if (std::abs(moved.x()) <= threshold && std::abs(moved.y()) <= threshold)
                return;
            if (m_states.Contains(tsClearPending)) {
                // A clearing put off at the press is done now, before the band adds its first
                // rows, so they are not cleared along with the old ones.
                ClearSelection();
                DoStateChange({}, {tsClearPending});
            }
            DoStateChange({tsDrawSelecting}, {tsDrawSelPending});
            if (m_header->UseColumns())
                m_focusedColumn = m_header->MainColumn();
            // The empty old rectangle makes all rows under the band count as new, including those
            // passed while the band was still pending.
            HandleDrawSelection(QRect(), m_newSelRect);
            m_oldSelRect = m_newSelRect;
            return;
        }
        if (CanAutoScroll())
            CheckAutoScroll(p.x(), p.y());
        if (m_states.Contains(tsDrawSelecting)) {
            // While the tree scrolls by itself, DoAutoScroll extends the band on its ticks, so the
            // moves leave it alone.
            if (!m_states.Contains(tsScrolling) && UpdateRubberBand(p)) {
                HandleDrawSelection(m_oldSelRect, m_newSelRect);
                m_oldSelRect = m_newSelRect;
                Invalidate();
            }
            // During a band neither hot tracking nor OnMouseMove runs.
            return;
        }
        HandleHotTrack(p.x(), p.y());
        if (OnMouseMove)
            OnMouseMove(this, event->modifiers(), p.x(), p.y());
    });
    event->accept();
}

void TBaseVirtualTree::contextMenuEvent(QContextMenuEvent* event)
{
    Guard(lcTreeInput, "tree context menu", [&] {
        DoStateChange({}, {tsClearPending, tsDragPending});
        const QPoint p = event->pos();
        // Ignores the request while one of the tree's menus is open, and a mouse request over the
        // header, which is not a place for the tree's menu.
        if (m_states.Contains(tsPopupMenuShown) ||
            (event->reason() == QContextMenuEvent::Mouse && m_header->PointInHeader(viewport()->mapFrom(this, p))))
            return;
        bool handled = false;
        if (OnContextPopup)
            OnContextPopup(this, p, handled);
        // Shows only the menu set for the tree, unless the handler has taken care of it. The menus
        // of OnGetPopupMenu come from the right button's release.
        if (!handled && m_popupMenu && !m_popupMenu->actions().isEmpty())
            m_popupMenu->popup(event->globalPos());
    });
    event->accept();
}

void TBaseVirtualTree::focusInEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusInEvent(event);
    Guard(lcTreeInput, "tree focus in", [&] {
        if (m_options->SelectionOptions().testFlag(toAlwaysSelectNode) && m_selection.empty()) {
            // Uses the replacement noted when the selection ran empty, so the selection returns
            // near the place where it was lost.
            PVirtualNode node = m_nextNodeToSelect ? m_nextNodeToSelect : GetFirstVisible();
            if (node)
                AddToSelection(node);
        }
        // Selected rows can look different with and without the focus, so they are repainted.
        if (!m_selection.empty() || !m_options->PaintOptions().testFlag(toGhostedIfUnfocused))
            Invalidate();
    });
}

void TBaseVirtualTree::HandleFocusOut()
{
    CancelHint();
    KillTreeTimer(this, 1);
    KillTreeTimer(this, 4);
    KillTreeTimer(this, 7);
    m_searchBuffer.clear();
    // The release of Space will go to another widget, so the press is given up here. This must
    // come before the flag is cleared below.
    if (m_states.Contains(tsKeyCheckPending))
        EndCheckPress(false);
    // Button releases may not arrive any more either, so the states that wait for them are ended
    // here.
    DoStateChange({}, {tsNodeHeightTracking, tsNodeHeightTrackPending, tsIncrementalSearching, tsLeftButtonDown,
                       tsMiddleButtonDown, tsRightButtonDown, tsScrolling, tsScrollPending, tsDragPending,
                       tsKeyCheckPending});
    if (!m_selection.empty() || !m_options->PaintOptions().testFlag(toGhostedIfUnfocused))
        Invalidate();
    else
        InvalidateNode(m_focusedNode);
}

bool TBaseVirtualTree::HandleInputViewportEvent(QEvent* event)
{
    switch (event->type()) {
    // Returning false lets the event go on to its normal handling; only the tooltip case reports
    // it as consumed.
    case QEvent::Enter:
        DoMouseEnter();
        return false;
    case QEvent::Leave:
        CancelHint();
        m_lastHintNode = nullptr;
        m_lastHintColumn = NoColumn;
        // No automatic scrolling is left running once the mouse has left the viewport.
        KillTreeTimer(this, 4);
        DoStateChange({}, {tsHint, tsScrolling, tsScrollPending});
        if (m_hotNode) {
            PVirtualNode old = m_hotNode;
            // Runs while m_hotNode still holds the old node, the same order as in HandleHotTrack.
            DoHotChange(old, nullptr);
            m_hotNode = nullptr;
            if (m_options->PaintOptions().testFlag(toHotTrack) || m_options->MiscOptions().testFlag(toCheckSupport))
                InvalidateNode(old);
        }
        DoMouseLeave();
        return false;
    case QEvent::ToolTip: {
        auto* help = static_cast<QHelpEvent*>(event);
        ShowCellHint(help->pos(), help->globalPos());
        // Consumed, so that Qt does not show a tooltip of its own in addition to the cell hint.
        return true;
    }
    default:
        return false;
    }
}

}  // namespace quellix
