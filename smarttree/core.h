// TBaseVirtualTree, the owner-drawn virtual tree every list of the program is built
// on. It stores a tree of fixed-size node records (counts, heights, states, check
// state, user data) and asks its owner for everything shown through events. This
// header declares the node model and structure operations (core.cpp), the walks,
// sorting, expansion, row geometry and the position cache (core_navigation.cpp).
// The position cache is built on the main thread, deferred to the event loop or
// built on the spot when a position query needs it; no thread reads the nodes.
#pragma once

#include "smarttree/core_options.h"
#include "smarttree/core_types.h"
#include "smarttree/drawn_text.h"

#include <QAbstractScrollArea>
#include <QHash>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

class QMenu;
class QPainter;

namespace quellix {

class TTreeRenderer;
class TVTHeader;
class TVirtualTreeColumns;
struct TVTHeaderHitInfo;
struct THeaderPaintInfo;

enum TVTDensity { vdCompact, vdStandard, vdExpanded };
enum TVTLineMode { lmNormal, lmBands };
enum TVTNodeAlignment { naFromBottom, naFromTop, naProportional };
enum TVTDrawSelectionMode { smDottedRectangle, smBlendedRectangle };
enum TVTHintMode { hmDefault, hmHint, hmHintAndDefault, hmTooltip };
enum TVTIncrementalSearch { isAll, isNone, isInitializedOnly, isVisibleOnly };
enum TVTSearchDirection { sdForward, sdBackward };
enum TVTSearchStart { ssAlwaysStartOver, ssLastHit, ssFocusedNode };

// Header elements an owner may draw itself.
enum THeaderPaintElement { hpeBackground = 0x1, hpeDropMark = 0x2, hpeHeaderGlyph = 0x4, hpeSortGlyph = 0x8, hpeText = 0x10 };
Q_DECLARE_FLAGS(THeaderPaintElements, THeaderPaintElement)
Q_DECLARE_OPERATORS_FOR_FLAGS(THeaderPaintElements)

// ==== Painting (painting.cpp) ====
// What PaintRows draws.
enum TVTRowPaintOption : quint8 {
    rpoColumnColor = 0x01,
    rpoFocusRect = 0x02,
    rpoSelection = 0x04,
    rpoDropMark = 0x08,
    rpoGridLines = 0x10,
    rpoMainColumnOnly = 0x20,
    rpoSelectedOnly = 0x40,
};
Q_DECLARE_FLAGS(TVTRowPaintOptions, TVTRowPaintOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(TVTRowPaintOptions)
constexpr TVTRowPaintOptions AllRowPaintOptions =
    TVTRowPaintOptions(rpoColumnColor | rpoFocusRect | rpoSelection | rpoDropMark | rpoGridLines);

enum TVTCellPaintMode { cpmPaint, cpmGetContentMargin };
enum TItemEraseAction { eaColor, eaDefault, eaNone };
enum TVTImageKind { ikNormal, ikSelected, ikState, ikOverlay };
enum TDropMode { dmNowhere, dmAbove, dmOnNode, dmBelow };

struct TVTCellPaintInfo;
class TVTImageList;
// ==== end of painting ====

// The application's help, opened by a tree's F1 with a help context. None is
// installed while the program has no help; F1 then opens nothing.
using TApplicationHelp = std::function<void(int helpContext)>;
void SetApplicationHelp(TApplicationHelp help);

class EVirtualTreeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// ======== Input vocabulary: hit tests and hints (mouse.cpp, keyboard.cpp, hints.cpp) ========

// Where a point lies relative to a node's row; the values are bit numbers.
enum THitPosition {
    hiAbove = 0,
    hiBelow = 1,
    hiNowhere = 2,
    hiOnItem = 3,
    hiOnItemButton = 4,
    hiOnItemButtonExact = 5,
    hiOnItemCheckbox = 6,
    hiOnItemIndent = 7,
    hiOnItemLabel = 8,
    hiOnItemLeft = 9,
    hiOnItemRight = 10,
    hiOnNormalIcon = 11,
    hiOnStateIcon = 12,
    hiToLeft = 13,
    hiToRight = 14,
    hiUpperSplitter = 15,
    hiLowerSplitter = 16,
};

class THitPositions {
public:
    constexpr THitPositions() = default;
    constexpr THitPositions(std::initializer_list<THitPosition> positions)
    {
        for (THitPosition p : positions)
            m_bits |= quint32(1) << int(p);
    }
    constexpr bool Contains(THitPosition p) const { return (m_bits & (quint32(1) << int(p))) != 0; }
    constexpr bool Intersects(THitPositions other) const { return (m_bits & other.m_bits) != 0; }
    constexpr bool IsEmpty() const { return m_bits == 0; }
    constexpr void Include(THitPosition p) { m_bits |= quint32(1) << int(p); }
    constexpr quint32 Bits() const { return m_bits; }
    friend constexpr bool operator==(THitPositions, THitPositions) = default;

private:
    quint32 m_bits = 0;
};

// The hit-test record handed to the click events.
struct THitInfo {
    PVirtualNode HitNode = nullptr;
    THitPositions HitPositions;
    TColumnIndex HitColumn = NoColumn;
    QPoint HitPoint;
};

enum TVTHintKind { vhkText, vhkOwnerDraw };
enum TVTTooltipLineBreakStyle { hlbDefault, hlbForceSingleLine, hlbForceMultiLine };
enum TVTScrollBar { sbHorizontal, sbVertical };

// The scroll-bar requests the tree handles, one per scroll message.
enum TVTScrollRequest {
    srLineUp,
    srLineDown,
    srPageUp,
    srPageDown,
    srThumbTrack,
    srTop,
    srBottom,
    srEndScroll,
};

class TVirtualTreeHintWindow;

class TBaseVirtualTree;

// Node enumerations (for-in loops): all nodes, children of a node, selected nodes,
// visible nodes.
enum TVTNodeEnumerationMode { emAll = 0, emChildren = 2, emSelected = 7, emVisible = 9 };

class TVTNodeEnumeration {
public:
    class Iterator {
    public:
        Iterator(const TVTNodeEnumeration* owner, PVirtualNode current)
            : m_owner(owner), m_current(current) {}
        PVirtualNode operator*() const { return m_current; }
        Iterator& operator++()
        {
            m_current = m_owner->Step(m_current);
            return *this;
        }
        bool operator!=(const Iterator& other) const { return m_current != other.m_current; }

    private:
        const TVTNodeEnumeration* m_owner;
        PVirtualNode m_current;
    };

    TVTNodeEnumeration(TBaseVirtualTree* tree, TVTNodeEnumerationMode mode, PVirtualNode node,
                       bool considerChildrenAbove, bool includeFiltered)
        : m_tree(tree), m_mode(mode), m_node(node), m_considerChildrenAbove(considerChildrenAbove),
          m_includeFiltered(includeFiltered) {}

    Iterator begin() const { return Iterator(this, Step(nullptr)); }
    Iterator end() const { return Iterator(this, nullptr); }
    // The step: the first node for a null current, else the node after current.
    PVirtualNode Step(PVirtualNode current) const;

private:
    TBaseVirtualTree* m_tree;
    TVTNodeEnumerationMode m_mode;
    PVirtualNode m_node;
    bool m_considerChildrenAbove;
    bool m_includeFiltered;
};

class TBaseVirtualTree : public QAbstractScrollArea {
public:
    explicit TBaseVirtualTree(QWidget* parent = nullptr);
    ~TBaseVirtualTree() override;

    // ---- events (the owner's answers) ----
    std::function<void(TBaseVirtualTree* sender, PVirtualNode parentNode, PVirtualNode node,
                       TVirtualNodeInitStates& initialStates)>
        OnInitNode;
    std::function<void(TBaseVirtualTree* sender, PVirtualNode node, quint32& childCount)> OnInitChildren;
    std::function<void(TBaseVirtualTree* sender, PVirtualNode node)> OnFreeNode;
    std::function<void(TBaseVirtualTree* sender, qint32& nodeDataSize)> OnGetNodeDataSize;
    // The painter may be a measuring painter on a scratch image outside painting.
    std::function<void(TBaseVirtualTree* sender, QPainter* targetCanvas, PVirtualNode node, int& nodeHeight)>
        OnMeasureItem;
    std::function<void(TBaseVirtualTree* sender, PVirtualNode node)> OnResetNode;
    std::function<void(TBaseVirtualTree* sender, PVirtualNode node, TCheckState& newState, bool& allowed)>
        OnChecking;
    std::function<void(TBaseVirtualTree* sender, PVirtualNode node)> OnChecked;
    std::function<void(TBaseVirtualTree* sender, PVirtualNode node, TChangeReason reason)> OnStructureChange;
    std::function<void(TBaseVirtualTree* sender, PVirtualNode node, PVirtualNode target, bool& allowed)>
        OnNodeCopying;
    std::function<void(TBaseVirtualTree* sender, PVirtualNode node)> OnNodeCopied;
    std::function<void(TBaseVirtualTree* sender, PVirtualNode node, PVirtualNode target, bool& allowed)>
        OnNodeMoving;
    std::function<void(TBaseVirtualTree* sender, PVirtualNode node)> OnNodeMoved;
    std::function<void(TBaseVirtualTree* sender, PVirtualNode node)> OnChange;
    std::function<void(TBaseVirtualTree* sender, TVTUpdateState state)> OnUpdating;
    std::function<void(TBaseVirtualTree* sender, TVirtualTreeStates enter, TVirtualTreeStates leave)>
        OnStateChange;
    std::function<void(TBaseVirtualTree* sender, PVirtualNode node1, PVirtualNode node2, TColumnIndex column,
                       int& result)>
        OnCompareNodes;
    std::function<void(TBaseVirtualTree* sender, PVirtualNode node, bool& allowed)> OnExpanding;
    std::function<void(TBaseVirtualTree* sender, PVirtualNode node, bool& allowed)> OnCollapsing;
    std::function<void(TBaseVirtualTree* sender, PVirtualNode node)> OnExpanded;
    std::function<void(TBaseVirtualTree* sender, PVirtualNode node)> OnCollapsed;
    std::function<void(TBaseVirtualTree* sender, TVTOperationKind kind)> OnStartOperation;
    std::function<void(TBaseVirtualTree* sender, TVTOperationKind kind)> OnEndOperation;
    std::function<void(TBaseVirtualTree* sender, PVirtualNode node, TColumnIndex column)> OnFocusChanged;
    std::function<void(TBaseVirtualTree* sender, int deltaX, int deltaY)> OnScroll;

    // ---- header and column events ----
    std::function<void(TBaseVirtualTree* sender, TColumnIndex column)> OnColumnResize;
    std::function<void(TBaseVirtualTree* sender, QPoint p, TColumnIndex column, bool& allowed)>
        OnCanSplitterResizeColumn;
    std::function<void(TBaseVirtualTree* sender, QPoint p, bool& allowed)> OnCanSplitterResizeHeader;
    std::function<void(TBaseVirtualTree* sender, const TVTHeaderHitInfo& info)> OnHeaderClick;
    std::function<void(TBaseVirtualTree* sender, const TVTHeaderHitInfo& info)> OnHeaderDblClick;
    std::function<void(TBaseVirtualTree* sender, TColumnIndex column, bool& allowed)> OnHeaderDragging;
    std::function<void(TBaseVirtualTree* sender, TColumnIndex column, quint32 oldPosition)> OnHeaderDragged;
    std::function<void(TBaseVirtualTree* sender, TColumnIndex column, QPoint dropPosition)> OnHeaderDraggedOut;
    std::function<void(TBaseVirtualTree* sender, Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y)>
        OnHeaderMouseDown;
    std::function<void(TBaseVirtualTree* sender, Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y)>
        OnHeaderMouseUp;
    std::function<void(TBaseVirtualTree* sender, Qt::KeyboardModifiers shift, int x, int y)> OnHeaderMouseMove;
    std::function<void(TBaseVirtualTree* sender, TColumnIndex column, Qt::KeyboardModifiers shift)>
        OnBeforeColumnWidthTracking;
    std::function<void(TBaseVirtualTree* sender, TColumnIndex column, Qt::KeyboardModifiers shift, QPoint& trackPoint,
                       QPoint p, bool& allowed)>
        OnColumnWidthTracking;
    std::function<void(TBaseVirtualTree* sender, TColumnIndex column)> OnAfterColumnWidthTracking;
    std::function<void(TBaseVirtualTree* sender, Qt::KeyboardModifiers shift)> OnBeforeHeaderHeightTracking;
    std::function<void(TBaseVirtualTree* sender, QPoint& p, Qt::KeyboardModifiers shift, bool& allowed)>
        OnHeaderHeightTracking;
    std::function<void(TBaseVirtualTree* sender)> OnAfterHeaderHeightTracking;
    std::function<void(TBaseVirtualTree* sender, QPoint& p, Qt::KeyboardModifiers shift, bool& allowed)>
        OnHeaderHeightDblClickResize;
    std::function<void(TBaseVirtualTree* sender, TColumnIndex column, Qt::KeyboardModifiers shift, QPoint p,
                       bool& allowed)>
        OnColumnWidthDblClickResize;
    // An auto-fit raises OnBeforeAutoFitColumns, then per column OnBeforeAutoFitColumn
    // (which may refuse it or change the fit type for that column), the column's
    // OnBeforeGetMaxColumnWidth and OnAfterGetMaxColumnWidth, OnAfterAutoFitColumn,
    // and last OnAfterAutoFitColumns.
    std::function<void(TBaseVirtualTree* sender, TSmartAutoFitType& smartAutoFitType)> OnBeforeAutoFitColumns;
    std::function<void(TBaseVirtualTree* sender)> OnAfterAutoFitColumns;
    std::function<void(TBaseVirtualTree* sender, TColumnIndex column, TSmartAutoFitType& smartAutoFitType,
                       bool& allowed)>
        OnBeforeAutoFitColumn;
    std::function<void(TBaseVirtualTree* sender, TColumnIndex column)> OnAfterAutoFitColumn;
    std::function<void(TBaseVirtualTree* sender, TColumnIndex column, bool& useSmartColumnWidth)>
        OnBeforeGetMaxColumnWidth;
    std::function<void(TBaseVirtualTree* sender, TColumnIndex column, int& maxWidth)> OnAfterGetMaxColumnWidth;
    std::function<void(TBaseVirtualTree* sender, Qt::CursorShape& cursor)> OnGetHeaderCursor;
    std::function<QMenu*(TBaseVirtualTree* sender, TColumnIndex column, QPoint p)> OnGetHeaderPopupMenu;
    std::function<void(TBaseVirtualTree* sender, QPainter& canvas, TColumnIndex column, const QRect& r, bool hot,
                       bool pressed, int dropMark)>
        OnHeaderDraw;
    std::function<void(TBaseVirtualTree* sender, THeaderPaintInfo& info, THeaderPaintElements& elements)>
        OnHeaderDrawQueryElements;
    std::function<void(TBaseVirtualTree* sender, THeaderPaintInfo& info, THeaderPaintElements elements)>
        OnAdvancedHeaderDraw;

    // ---- owned objects ----
    TCustomVirtualTreeOptions& TreeOptions() const { return *m_options; }
    TVTColors& Colors() const { return *m_colors; }
    TScrollBarOptions& ScrollBarOptions() const { return *m_scrollBarOptions; }
    TVTHeader& Header() const { return *m_header; }
    TTreeRenderer& Renderer() const { return *m_renderer; }

    // ---- structure (core.cpp) ----
    PVirtualNode RootNode() const { return m_root; }
    virtual PVirtualNode AddChild(PVirtualNode parent, void* userData = nullptr);
    PVirtualNode InsertNode(PVirtualNode node, TVTNodeAttachMode mode, void* userData = nullptr);
    void DeleteNode(PVirtualNode node, bool reindex = true);
    void DeleteChildren(PVirtualNode node, bool resetHasChildren = false);
    virtual void Clear();
    virtual void DeleteSelectedNodes();
    // Moves Source with its subtree to a place relative to Target (nil: the
    // root), or with childrenOnly each of its children in their order. Events per
    // node: OnNodeMoving (a refusal leaves it), then OnNodeMoved and the structure
    // change crNodeMoved. A node never moves into its own subtree.
    void MoveTo(PVirtualNode source, PVirtualNode target, TVTNodeAttachMode mode, bool childrenOnly = false);
    // Copies Source with its subtree (states, check state, heights; user data byte
    // for byte, so an owner that keeps owned objects there makes its own copy in
    // OnNodeCopied) and places the copy like MoveTo. Events per copy:
    // OnNodeCopying with the source, then OnNodeCopied with the new node and the
    // structure change crNodeCopied. Copies are never selected. The answer is the
    // copy (with childrenOnly the last one made), nil when nothing was copied.
    PVirtualNode CopyTo(PVirtualNode source, PVirtualNode target, TVTNodeAttachMode mode,
                        bool childrenOnly = false);

    quint32 RootNodeCount() const { return m_root->ChildCount; }
    void SetRootNodeCount(quint32 value);
    quint32 ChildCount(PVirtualNode node) const { return (node ? node : m_root)->ChildCount; }
    void SetChildCount(PVirtualNode node, quint32 newCount);
    bool GetHasChildren(PVirtualNode node) const;
    void SetHasChildren(PVirtualNode node, bool value);

    // The owner's data area of the node (null without one); inline, since sorting and
    // painting ask it for every node they touch.
    void* GetNodeData(PVirtualNode node)
    {
        if (m_nodeDataSize <= 0 || !node || node == m_root)
            return nullptr;
        // Written only once: a store dirties the node's line on every call.
        if (!node->Has(vsOnFreeNodeCallRequired))
            node->Include(vsOnFreeNodeCallRequired);
        return reinterpret_cast<char*>(node) + sizeof(TVirtualNode) + m_internalDataSize;
    }
    template <typename T>
    T* GetNodeData(PVirtualNode node) { return static_cast<T*>(GetNodeData(node)); }
    qint32 NodeDataSize() const { return m_nodeDataSize; }
    void SetNodeDataSize(qint32 value);
    // Descendant classes reserve per-node space for themselves in their constructor,
    // before any node exists; the answer is the area's offset from the node's start.
    quint32 ReserveInternalData(quint32 size);
    void* InternalData(PVirtualNode node, quint32 offset) const;

    void InitNode(PVirtualNode node);
    void InitChildren(PVirtualNode node);
    virtual void ReinitNode(PVirtualNode node, bool recursive);
    virtual void ReinitChildren(PVirtualNode node, bool recursive);
    virtual void ResetNode(PVirtualNode node);
    void EnsureNodeInitialized(PVirtualNode node, bool recursive);
    void EnsureChildrenInitialized(PVirtualNode node, bool recursive);

    TCheckState GetCheckState(PVirtualNode node) const { return node ? TCheckState(node->CheckState) : csUncheckedNormal; }
    void SetCheckState(PVirtualNode node, TCheckState value);
    TCheckType GetCheckType(PVirtualNode node) const { return node ? TCheckType(node->CheckType) : ctNone; }
    void SetCheckType(PVirtualNode node, TCheckType value);

    bool IsFiltered(PVirtualNode node) const { return node && node->Has(vsFiltered); }
    void SetFiltered(PVirtualNode node, bool value);
    bool IsVisible(PVirtualNode node) const { return node && node->Has(vsVisible); }
    void SetVisible(PVirtualNode node, bool value);
    bool IsDisabled(PVirtualNode node) const { return node && node->Has(vsDisabled); }
    void SetDisabled(PVirtualNode node, bool value);
    int GetNodeHeight(PVirtualNode node);
    void SetNodeHeight(PVirtualNode node, int value);
    virtual void MeasureNodeHeight(QPainter* canvas, PVirtualNode node);

    bool IsEffectivelyFiltered(PVirtualNode node) const;
    bool IsEffectivelyVisible(PVirtualNode node) const;
    bool IsFullyVisible(PVirtualNode node) const;

    virtual void BeginUpdate();
    virtual void EndUpdate();
    quint32 UpdateCount() const { return m_updateCount; }
    virtual void EnsureNodeSelected();

    quint32 VisibleCount() const { return m_visibleCount; }
    quint32 TotalCount() const { return m_root->TotalCount - 1; }
    int DefaultNodeHeight() const { return m_defaultNodeHeight; }
    void SetDefaultNodeHeight(int value);
    int ChangeDelay() const { return m_changeDelay; }
    void SetChangeDelay(int value) { m_changeDelay = value; }
    int BottomSpace() const { return m_bottomSpace; }
    void SetBottomSpace(int value);
    int Indent() const { return m_indent; }
    int Margin() const { return m_margin; }
    int TextMargin() const { return m_textMargin; }
    TCheckImageKind CheckImageKind() const { return m_checkImageKind; }
    Qt::Alignment Alignment() const { return m_alignment; }

    // ---- properties (core_properties.cpp) ----
    void SetAlignment(Qt::Alignment value);
    quint32 AnimationDuration() const { return m_animationDuration; }
    void SetAnimationDuration(quint32 value);
    quint32 AutoExpandDelay() const { return m_autoExpandDelay; }
    void SetAutoExpandDelay(quint32 value) { m_autoExpandDelay = value; }
    quint32 AutoScrollDelay() const { return m_autoScrollDelay; }
    void SetAutoScrollDelay(quint32 value) { m_autoScrollDelay = value; }
    quint32 AutoScrollInterval() const { return m_autoScrollInterval; }
    void SetAutoScrollInterval(quint32 value);
    TVTButtonStyle ButtonStyle() const { return m_buttonStyle; }
    void SetButtonStyle(TVTButtonStyle value);
    void SetCheckImageKind(TCheckImageKind value);
    // The drawing width of check images: 0 (the list's own) for ckSystem, else 16.
    int CheckImagesWidth() const { return m_checkImageKind == ckSystem ? 0 : 16; }
    TVTNodeAttachMode DefaultPasteMode() const { return m_defaultPasteMode; }
    void SetDefaultPasteMode(TVTNodeAttachMode value) { m_defaultPasteMode = value; }
    TVTDensity Density() const { return m_density; }
    void SetDensity(TVTDensity value);
    static int DensityHeight(TVTDensity density);
    int DragHeight() const { return m_dragHeight; }
    void SetDragHeight(int value) { m_dragHeight = value; }
    int DragWidth() const { return m_dragWidth; }
    void SetDragWidth(int value) { m_dragWidth = value; }
    TVTDrawSelectionMode DrawSelectionMode() const { return m_drawSelectionMode; }
    void SetDrawSelectionMode(TVTDrawSelectionMode value) { m_drawSelectionMode = value; }
    QString EmptyListMessage() const { return m_emptyListMessage; }
    void SetEmptyListMessage(const QString& value);
    // The message as the last paint drew it, once for each part painted (none while
    // the list has rows): for a test to hold its ink against the string it should be.
    const TDrawnTexts& EmptyListTexts() const { return m_emptyListTexts; }
    TVTHintMode HintMode() const { return m_hintMode; }
    void SetHintMode(TVTHintMode value) { m_hintMode = value; }
    Qt::CursorShape HotCursor() const { return m_hotCursor; }
    void SetHotCursor(Qt::CursorShape value) { m_hotCursor = value; }
    int ImagesWidth() const { return m_imagesWidth; }
    void SetImagesWidth(int value);
    int StateImagesWidth() const { return m_stateImagesWidth; }
    void SetStateImagesWidth(int value);
    TVTIncrementalSearch IncrementalSearch() const { return m_incrementalSearch; }
    void SetIncrementalSearch(TVTIncrementalSearch value);
    TVTSearchDirection IncrementalSearchDirection() const { return m_incrementalSearchDirection; }
    void SetIncrementalSearchDirection(TVTSearchDirection value) { m_incrementalSearchDirection = value; }
    TVTSearchStart IncrementalSearchStart() const { return m_incrementalSearchStart; }
    void SetIncrementalSearchStart(TVTSearchStart value) { m_incrementalSearchStart = value; }
    quint32 IncrementalSearchTimeout() const { return m_incrementalSearchTimeout; }
    void SetIncrementalSearchTimeout(quint32 value) { m_incrementalSearchTimeout = value; }
    void SetIndent(int value);
    TVTLineMode LineMode() const { return m_lineMode; }
    void SetLineMode(TVTLineMode value);
    void SetMargin(int value);
    TVTNodeAlignment NodeAlignment() const { return m_nodeAlignment; }
    void SetNodeAlignment(TVTNodeAlignment value);
    quint8 SelectionBlendFactor() const { return m_selectionBlendFactor; }
    void SetSelectionBlendFactor(quint8 value) { m_selectionBlendFactor = value; }
    quint32 SelectionCurveRadius() const { return m_selectionCurveRadius; }
    void SetSelectionCurveRadius(quint32 value);
    void SetTextMargin(int value);
    bool WantTabs() const { return m_wantTabs; }
    void SetWantTabs(bool value) { m_wantTabs = value; }
    // Raises DefaultNodeHeight to the font's "Tg" height with toAutoChangeScale.
    virtual void AutoScale();
    // Settings (not nodes) of another tree; NodeDataSize and RootNodeCount recreate
    // uninitialised nodes. Nothing for a read-only tree.
    void Assign(const TBaseVirtualTree& source);
    // The next state a click gives a check box of this type.
    TCheckState DetermineNextCheckState(TCheckType type, TCheckState state) const;

    // The base tree has no texts: an empty rectangle and text.
    virtual void GetTextInfo(PVirtualNode node, TColumnIndex column, QFont& font, QRect& r, QString& text);

    // Tree states, changed only through DoStateChange.
    TVirtualTreeStates TreeStates() const { return m_states; }
    void DoStateChange(TVirtualTreeStates enter, TVirtualTreeStates leave = {});

    // ---- selection and focus (what the structure needs of them) ----
    PVirtualNode FocusedNode() const { return m_focusedNode; }
    void SetFocusedNode(PVirtualNode node);
    TColumnIndex FocusedColumn() const { return m_focusedColumn; }
    // Events, in order: OnFocusChanging (same node, old and new column; a refusal
    // changes nothing), then OnFocusChanged after the view scrolled to the focused
    // cell. The header and the columns renumber the field without events.
    void SetFocusedColumn(TColumnIndex column);
    bool Selected(PVirtualNode node) const { return node && node->Has(vsSelected); }
    void SetSelected(PVirtualNode node, bool value);
    quint32 SelectedCount() const { return quint32(m_selection.size()); }
    void AddToSelection(PVirtualNode node);
    void RemoveFromSelection(PVirtualNode node);
    void ClearSelection();

    // ======== Input: mouse, keyboard, scrolling, hints and their events ========
    // (mouse.cpp: hit tests, clicks, selection, focus, rubber band, popup menus;
    //  keyboard.cpp: keys, wheel and scroll bars; hints.cpp: the hint window;
    //  events.cpp: the dispatchers below)

    // Events of the input handling, in the order the dispatchers raise them.
    std::function<void(TBaseVirtualTree* sender, PVirtualNode node)> OnAddToSelection;
    std::function<void(TBaseVirtualTree* sender, PVirtualNode node)> OnRemoveFromSelection;
    std::function<void(TBaseVirtualTree* sender, PVirtualNode oldNode, PVirtualNode newNode, TColumnIndex oldColumn,
                       TColumnIndex newColumn, bool& allowed)>
        OnFocusChanging;
    std::function<void(TBaseVirtualTree* sender, PVirtualNode oldNode, PVirtualNode newNode)> OnHotChange;
    std::function<void(TBaseVirtualTree* sender, const THitInfo& hitInfo)> OnNodeClick;
    std::function<void(TBaseVirtualTree* sender, const THitInfo& hitInfo)> OnNodeDblClick;
    std::function<void(TBaseVirtualTree* sender, TColumnIndex column, Qt::KeyboardModifiers shift)> OnColumnClick;
    std::function<void(TBaseVirtualTree* sender, TColumnIndex column, Qt::KeyboardModifiers shift)> OnColumnDblClick;
    std::function<void(TBaseVirtualTree* sender, PVirtualNode node, TColumnIndex column, QPoint p, bool& askParent,
                       QMenu*& popupMenu)>
        OnGetPopupMenu;
    std::function<void(TBaseVirtualTree* sender, int& charCode, Qt::KeyboardModifiers& shift, bool& doDefault)>
        OnKeyAction;
    std::function<void(TBaseVirtualTree* sender, Qt::CursorShape& cursor)> OnGetCursor;
    std::function<void(TBaseVirtualTree* sender, PVirtualNode node, TColumnIndex column, int& helpContext)>
        OnGetHelpContext;
    std::function<void(TBaseVirtualTree* sender, PVirtualNode node, TColumnIndex column,
                       TVTTooltipLineBreakStyle& lineBreakStyle, QString& hintText)>
        OnGetHint;
    std::function<void(TBaseVirtualTree* sender, PVirtualNode node, TColumnIndex column, TVTHintKind& kind)>
        OnGetHintKind;
    std::function<void(TBaseVirtualTree* sender, PVirtualNode node, TColumnIndex column, QRect& r)> OnGetHintSize;
    std::function<void(TBaseVirtualTree* sender, QPainter& hintCanvas, PVirtualNode node, const QRect& r,
                       TColumnIndex column)>
        OnDrawHint;
    std::function<void(TBaseVirtualTree* sender, TVTScrollBar bar, bool show)> OnShowScrollBar;
    std::function<void(TBaseVirtualTree* sender)> OnMouseEnter;
    std::function<void(TBaseVirtualTree* sender)> OnMouseLeave;
    // The control's ordinary events (its base handling raises them).
    std::function<void(TBaseVirtualTree* sender, Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y)>
        OnMouseDown;
    std::function<void(TBaseVirtualTree* sender, Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y)>
        OnMouseUp;
    std::function<void(TBaseVirtualTree* sender, Qt::KeyboardModifiers shift, int x, int y)> OnMouseMove;
    std::function<void(TBaseVirtualTree* sender)> OnClick;
    std::function<void(TBaseVirtualTree* sender)> OnDblClick;
    std::function<void(TBaseVirtualTree* sender, int& key, Qt::KeyboardModifiers shift)> OnKeyDown;
    std::function<void(TBaseVirtualTree* sender, int& key, Qt::KeyboardModifiers shift)> OnKeyUp;
    std::function<void(TBaseVirtualTree* sender, QPoint mousePos, bool& handled)> OnContextPopup;

    // Hit test at a point; relative: the point is in viewport coordinates.
    virtual void GetHitTestInfoAt(int x, int y, bool relative, THitInfo& hitInfo);
    void SetFocusedNodeAndColumn(PVirtualNode node, TColumnIndex column);
    void AddToSelection(const std::vector<PVirtualNode>& nodes);
    void SelectAll(bool visibleOnly);
    void SelectNodes(PVirtualNode startNode, PVirtualNode endNode, bool addOnly);
    void ToggleSelection(PVirtualNode startNode, PVirtualNode endNode);
    void UnselectNodes(PVirtualNode startNode, PVirtualNode endNode);
    PVirtualNode RangeAnchor() const { return m_rangeAnchor; }
    TColumnIndex HotColumn() const { return m_hotColumn; }
    bool HotButton() const { return m_hotButton; }
    // The rubber band in tree coordinates (empty when none is pending or active).
    QRect SelectionRect() const { return m_newSelRect; }
    QMenu* PopupMenu() const;
    void SetPopupMenu(QMenu* value);
    bool ShowHint() const { return m_showHint; }
    void SetShowHint(bool value);
    // F1, when OnGetHelpContext has a handler, opens the application's help at the
    // first context that is not 0 of: the owner's answers for the focused node and
    // its ancestors, this HelpContext, then the "HelpContext" property of each
    // parent widget.
    int HelpContext() const { return m_helpContext; }
    void SetHelpContext(int value) { m_helpContext = value; }
    // The hint window while one is shown for this tree, else null.
    TVirtualTreeHintWindow* HintWindow() const;
    void CancelHint();
    // The hint window paints an owner-drawn hint through this.
    void DrawHintFor(QPainter& canvas, PVirtualNode node, const QRect& r, TColumnIndex column);
    // One scroll message of a scroll bar (the scroll bars' actions end here).
    void HandleScrollRequest(TVTScrollBar bar, TVTScrollRequest request, int trackPosition = 0);
    // The horizontal step of the Left and Right keys and the wheel.
    int HorizontalStep() const;
    // Automatic scrolling while a rubber band runs (toAutoScroll): directions are
    // bits left 1, up 2, right 4, down 8.
    bool CanAutoScroll() const;
    int DetermineScrollDirections(int x, int y) const;
    int AutoScrollDirections() const { return m_autoScrollDirections; }
    // Paints the rubber band's part within target (viewport coordinates).
    void PaintRubberBand(QPainter& painter, const QRect& target);

    // ---- walks, sorting, expansion, geometry (core_navigation.cpp) ----
    PVirtualNode GetFirst(bool considerChildrenAbove = false);
    PVirtualNode GetNext(PVirtualNode node, bool considerChildrenAbove = false);
    PVirtualNode GetFirstNoInit(bool considerChildrenAbove = false) const;
    PVirtualNode GetNextNoInit(PVirtualNode node, bool considerChildrenAbove = false) const;
    PVirtualNode GetPrevious(PVirtualNode node, bool considerChildrenAbove = false);
    PVirtualNode GetPreviousNoInit(PVirtualNode node, bool considerChildrenAbove = false) const;
    PVirtualNode GetLast(PVirtualNode node = nullptr, bool considerChildrenAbove = false);
    PVirtualNode GetLastNoInit(PVirtualNode node = nullptr, bool considerChildrenAbove = false) const;
    PVirtualNode GetFirstChild(PVirtualNode node);
    PVirtualNode GetLastChild(PVirtualNode node);
    PVirtualNode GetNextSibling(PVirtualNode node);
    PVirtualNode GetPreviousSibling(PVirtualNode node);
    PVirtualNode GetFirstVisible(PVirtualNode node = nullptr, bool considerChildrenAbove = true,
                                 bool includeFiltered = false);
    PVirtualNode GetNextVisible(PVirtualNode node, bool considerChildrenAbove = true);
    PVirtualNode GetPreviousVisible(PVirtualNode node, bool considerChildrenAbove = true);
    PVirtualNode GetLastVisible(PVirtualNode node = nullptr, bool considerChildrenAbove = true,
                                bool includeFiltered = false);
    PVirtualNode GetFirstVisibleNoInit(PVirtualNode node = nullptr, bool considerChildrenAbove = true,
                                       bool includeFiltered = false) const;
    PVirtualNode GetNextVisibleNoInit(PVirtualNode node, bool considerChildrenAbove = true) const;
    PVirtualNode GetPreviousVisibleNoInit(PVirtualNode node, bool considerChildrenAbove = true) const;
    PVirtualNode GetLastVisibleNoInit(PVirtualNode node = nullptr, bool considerChildrenAbove = true,
                                      bool includeFiltered = false) const;
    PVirtualNode GetFirstVisibleChild(PVirtualNode node, bool includeFiltered = false);
    PVirtualNode GetNextVisibleSibling(PVirtualNode node, bool includeFiltered = false);
    PVirtualNode GetFirstVisibleChildNoInit(PVirtualNode node, bool includeFiltered = false) const;
    PVirtualNode GetNextVisibleSiblingNoInit(PVirtualNode node, bool includeFiltered = false) const;
    PVirtualNode GetFirstSelected(bool considerChildrenAbove = false);
    PVirtualNode GetNextSelected(PVirtualNode node, bool considerChildrenAbove = false);
    PVirtualNode GetFirstInitialized() const;
    PVirtualNode GetNextInitialized(PVirtualNode node) const;

    quint32 GetNodeLevel(PVirtualNode node) const;
    PVirtualNode GetVisibleParent(PVirtualNode node, bool includeFiltered = false) const;
    bool HasAsParent(PVirtualNode node, PVirtualNode potentialParent) const;
    std::vector<PVirtualNode> GetSortedSelection(bool skipChildren);
    // Display-order comparison of two allocated nodes: <0, 0 or >0.
    int CompareNodePositions(PVirtualNode node1, PVirtualNode node2, bool considerChildrenAbove = false) const;

    TVTNodeEnumeration Nodes(bool considerChildrenAbove = false);
    TVTNodeEnumeration ChildNodes(PVirtualNode node);
    TVTNodeEnumeration SelectedNodes(bool considerChildrenAbove = false);
    TVTNodeEnumeration VisibleNodes(PVirtualNode node = nullptr, bool considerChildrenAbove = true,
                                    bool includeFiltered = false);

    virtual void Sort(PVirtualNode node, TColumnIndex column, TSortDirection direction, bool doInit = true);
    virtual void SortTree(TColumnIndex column, TSortDirection direction, bool doInit = true);
    void StartOperation(TVTOperationKind kind);
    void EndOperation(TVTOperationKind kind);
    bool OperationCanceled() const { return m_operationCanceled && m_operationCount > 0; }
    void CancelOperation() { m_operationCanceled = m_operationCount > 0; }

    void ToggleNode(PVirtualNode node);
    bool Expanded(PVirtualNode node) const { return node && node->Has(vsExpanded); }
    void SetExpanded(PVirtualNode node, bool value);
    virtual void FullExpand(PVirtualNode node = nullptr);
    virtual void FullCollapse(PVirtualNode node = nullptr);

    QRect GetDisplayRect(PVirtualNode node, TColumnIndex column, bool textOnly, bool unclipped = false,
                         bool applyCellContentMargin = false);
    PVirtualNode GetNodeAt(int x, int y);
    PVirtualNode GetNodeAt(int x, int y, bool relative, int& nodeTop);
    PVirtualNode TopNode();
    PVirtualNode BottomNode();
    bool ScrollIntoView(PVirtualNode node, bool center, bool horizontally = false);
    bool ScrollIntoView(TColumnIndex column, bool center);
    virtual int GetMaxColumnWidth(TColumnIndex column, bool useSmartColumnWidth = false);

    int OffsetX() const { return m_offsetX; }
    int OffsetY() const { return m_offsetY; }
    void SetOffsetX(int value);
    void SetOffsetY(int value);
    int RangeX() const { return m_rangeX; }
    int RangeY() const { return m_rangeY; }
    // The row area: the viewport below the header strip.
    int ClientWidth() const;
    int ClientHeight() const;
    int HeaderHeightShown() const;

    virtual void UpdateScrollBars(bool doRepaint);
    void UpdateRanges();
    void UpdateVerticalRange();
    void UpdateHorizontalRange();
    void UpdateVerticalScrollBar(bool doRepaint);
    void UpdateHorizontalScrollBar(bool doRepaint);

    virtual QRect InvalidateNode(PVirtualNode node);
    void InvalidateToBottom(PVirtualNode node);
    void InvalidateColumn(TColumnIndex column);
    void RepaintNode(PVirtualNode node);
    void Invalidate();

    // ---- position cache ----
    struct TCacheEntry {
        PVirtualNode Node;
        quint32 AbsoluteTop;
    };
    static constexpr quint32 CacheThreshold = 2000;
    void MarkCacheStale();
    void StopCacheValidation();
    void StartCacheValidation();
    // Builds the cache now when one is due; true when the cache is in use afterwards.
    bool ValidateCache();
    const std::vector<TCacheEntry>& PositionCache() const { return m_positionCache; }
    // Index of a top-level node among the visible top-level rows (for row banding).
    quint32 GetRootRowIndex(PVirtualNode node);

    // ---- checks ----
    // Recomputes counts, heights, the visible count, indexes, sibling links and the
    // selection from scratch and compares them with the stored values. Used from
    // Q_ASSERT at the end of update blocks and by the tests.
    bool CheckInvariants(QString* whyNot = nullptr) const;

    // ---- dispatchers of the header's events ----
    void DoColumnResize(TColumnIndex column);
    void DoCanSplitterResizeColumn(QPoint p, TColumnIndex column, bool& allowed);
    void DoCanSplitterResizeHeader(QPoint p, bool& allowed);
    virtual void DoHeaderClick(const TVTHeaderHitInfo& info);
    virtual void DoHeaderDblClick(const TVTHeaderHitInfo& info);
    bool DoHeaderDragging(TColumnIndex column);
    void DoHeaderDragged(TColumnIndex column, quint32 oldPosition);
    void DoHeaderDraggedOut(TColumnIndex column, QPoint dropPosition);
    void DoHeaderMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
    void DoHeaderMouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
    void DoHeaderMouseMove(Qt::KeyboardModifiers shift, int x, int y);
    void DoBeforeColumnWidthTracking(TColumnIndex column, Qt::KeyboardModifiers shift);
    bool DoColumnWidthTracking(TColumnIndex column, Qt::KeyboardModifiers shift, QPoint& trackPoint, QPoint p);
    void DoAfterColumnWidthTracking(TColumnIndex column);
    void DoBeforeHeaderHeightTracking(Qt::KeyboardModifiers shift);
    bool DoHeaderHeightTracking(QPoint& p, Qt::KeyboardModifiers shift);
    void DoAfterHeaderHeightTracking();
    bool DoHeaderHeightDblClickResize(QPoint& p, Qt::KeyboardModifiers shift);
    bool DoColumnWidthDblClickResize(TColumnIndex column, QPoint p, Qt::KeyboardModifiers shift);
    void DoBeforeAutoFitColumns(TSmartAutoFitType& smartAutoFitType);
    void DoAfterAutoFitColumns();
    bool DoBeforeAutoFitColumn(TColumnIndex column, TSmartAutoFitType& smartAutoFitType);
    void DoAfterAutoFitColumn(TColumnIndex column);
    void DoBeforeGetMaxColumnWidth(TColumnIndex column, bool& useSmartColumnWidth);
    void DoAfterGetMaxColumnWidth(TColumnIndex column, int& maxWidth);
    void DoGetHeaderCursor(Qt::CursorShape& cursor);
    virtual QMenu* DoGetHeaderPopupMenu(TColumnIndex column, QPoint p);
    bool DoHeaderDraw(QPainter& canvas, TColumnIndex column, const QRect& r, bool hot, bool pressed, int dropMark);
    void DoHeaderDrawQueryElements(THeaderPaintInfo& info, THeaderPaintElements& elements);
    void DoAdvancedHeaderDraw(THeaderPaintInfo& info, THeaderPaintElements elements);
    bool AdvancedHeaderDrawAssigned() const { return OnAdvancedHeaderDraw && OnHeaderDrawQueryElements; }
    bool HeaderDrawAssigned() const { return bool(OnHeaderDraw); }

    // ---- helpers for the owned objects and descendants ----
    int ScaledPixels(int pixels) const;
    void HeaderVisibilityChanged();
    // Called by the options when toShowFilteredNodes flips: counts filtered nodes in or out.
    void ShowFilteredNodesChanged(bool shown);
    bool IsDestroying() const { return m_destroying; }

protected:
    // Dispatchers: each raises its event; descendants override them instead.
    virtual void DoInitNode(PVirtualNode parent, PVirtualNode node, TVirtualNodeInitStates& initStates);
    virtual bool DoInitChildren(PVirtualNode node, quint32& childCount);
    virtual void DoFreeNode(PVirtualNode node);
    virtual void DoGetNodeDataSize(qint32& size);
    virtual void DoMeasureItem(QPainter* canvas, PVirtualNode node, int& nodeHeight);
    virtual void DoReset(PVirtualNode node);
    virtual bool DoChecking(PVirtualNode node, TCheckState& newState);
    virtual void DoChecked(PVirtualNode node);
    virtual void DoStructureChange(PVirtualNode node, TChangeReason reason);
    virtual bool DoNodeCopying(PVirtualNode node, PVirtualNode target);
    virtual void DoNodeCopied(PVirtualNode node);
    virtual bool DoNodeMoving(PVirtualNode node, PVirtualNode target);
    virtual void DoNodeMoved(PVirtualNode node);
    virtual void DoChange(PVirtualNode node);
    virtual void DoUpdating(TVTUpdateState state);
    virtual int DoCompare(PVirtualNode node1, PVirtualNode node2, TColumnIndex column);
    virtual bool DoExpanding(PVirtualNode node);
    virtual void DoExpanded(PVirtualNode node);
    virtual bool DoCollapsing(PVirtualNode node);
    virtual void DoCollapsed(PVirtualNode node);
    virtual void DoStartOperation(TVTOperationKind kind);
    virtual void DoEndOperation(TVTOperationKind kind);
    virtual void DoFocusChange(PVirtualNode node, TColumnIndex column);
    virtual void DoScroll(int deltaX, int deltaY);
    // Width of a cell's content (the string tree measures its text); 0 here.
    virtual int GetNodeWidth(PVirtualNode node, TColumnIndex column);
    // Sets the scroll offsets (clamped to the ranges) and scrolls the view.
    virtual bool DoSetOffsetXY(QPoint value);

    void NotifyStructureChange(PVirtualNode node, TChangeReason reason);
    void FireStructureChange(PVirtualNode node, TChangeReason reason);
    void NotifyChange(PVirtualNode node);
    void FireChange(PVirtualNode node);

    void AdjustTotalCount(PVirtualNode node, qint64 value, bool relative);
    void AdjustTotalHeight(PVirtualNode node, qint64 value, bool relative);
    quint32 CountVisibleDescendants(PVirtualNode node) const;
    void UpdateAllChildrenHidden(PVirtualNode node);

    bool CanChangeCheckState(PVirtualNode node, TCheckState& newState);
    void CommitCheckState(PVirtualNode node, TCheckState value);
    bool ApplyCheckState(PVirtualNode node, TCheckState value);
    bool UpdateParentCheckState(PVirtualNode node, TCheckState newState);

    void InternalAddToSelection(PVirtualNode node);
    void InternalRemoveFromSelection(PVirtualNode node);

    // Descendants install their own options or header class from their constructor
    // (before any node exists); the old object's settings are copied over.
    void ReplaceOptions(std::unique_ptr<TCustomVirtualTreeOptions> options);
    void ReplaceHeader(std::unique_ptr<TVTHeader> header);

    // ======== Input (mouse.cpp, keyboard.cpp, hints.cpp, events.cpp) ========
    virtual void DoAddToSelection(PVirtualNode node);
    virtual void DoRemoveFromSelection(PVirtualNode node);
    virtual bool DoFocusChanging(PVirtualNode oldNode, PVirtualNode newNode, TColumnIndex oldColumn,
                                 TColumnIndex newColumn);
    virtual void DoFocusNode(PVirtualNode node, bool ask);
    virtual void DoHotChange(PVirtualNode oldNode, PVirtualNode newNode);
    virtual void DoNodeClick(const THitInfo& hitInfo);
    virtual void DoNodeDblClick(const THitInfo& hitInfo);
    virtual void DoColumnClick(TColumnIndex column, Qt::KeyboardModifiers shift);
    virtual void DoColumnDblClick(TColumnIndex column, Qt::KeyboardModifiers shift);
    virtual QMenu* DoGetPopupMenu(PVirtualNode node, TColumnIndex column, QPoint p);
    virtual void DoPopupMenu(PVirtualNode node, TColumnIndex column, QPoint p);
    bool HasPopupMenu(PVirtualNode node, TColumnIndex column, QPoint p);
    virtual bool DoKeyAction(int& charCode, Qt::KeyboardModifiers& shift);
    virtual void DoGetCursor(Qt::CursorShape& cursor);
    virtual void DoMouseEnter();
    virtual void DoMouseLeave();
    // The owner's help context for the node and then its ancestors (the first
    // that is not 0), 0 without a handler.
    virtual int DoGetHelpContext(PVirtualNode node, TColumnIndex column);
    virtual QString DoGetNodeHint(PVirtualNode node, TColumnIndex column, TVTTooltipLineBreakStyle& lineBreakStyle);
    virtual TVTHintKind DoGetHintKind(PVirtualNode node, TColumnIndex column);
    virtual void DoDrawHint(QPainter& canvas, PVirtualNode node, const QRect& r, TColumnIndex column);
    virtual void DoGetHintSize(PVirtualNode node, TColumnIndex column, QRect& r);
    virtual void DoShowScrollBar(TVTScrollBar bar, bool show);

    virtual void HandleMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, THitInfo& hitInfo);
    virtual void HandleMouseUp(Qt::KeyboardModifiers modifiers, const THitInfo& hitInfo);
    virtual void HandleMouseDblClick(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, const THitInfo& hitInfo);
    virtual void HandleHotTrack(int x, int y);
    virtual void DetermineHitPositionLTR(THitInfo& hitInfo, int offset, int right, Qt::Alignment alignment);
    bool UpdateRubberBand(QPoint p);
    void CheckAutoScroll(int x, int y);
    void DoAutoScroll(int x, int y);
    void HandleDrawSelection(const QRect& oldRect, const QRect& newRect);
    void ResetRangeAnchor();
    void UpdateNextNodeToSelect(PVirtualNode node);
    void FocusFirstIfNone();
    void InternalClearSelection();
    // A freed node is forgotten by the input state.
    void ForgetInputNode(PVirtualNode node);

    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    // Viewport events the input handling takes first (enter, leave, tooltips).
    bool HandleInputViewportEvent(QEvent* event);
    void HandleFocusOut();

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    // Paints the header strip (when shown) into the viewport painter.
    void PaintHeader(QPainter& painter, const QRect& updateRect);

private:
    PVirtualNode AllocateNode();
    void FreeNode(PVirtualNode node);
    void LinkNode(PVirtualNode node, PVirtualNode destination, TVTNodeAttachMode mode);
    // The common part of MoveTo and CopyTo: where a node goes, or false when
    // nowhere; initialises a target that gets children.
    bool PrepareTarget(PVirtualNode& target, TVTNodeAttachMode& mode);
    // Links a moved or copied node at its place and brings the view up to date.
    void PlaceNode(PVirtualNode node, PVirtualNode target, TVTNodeAttachMode mode);
    // An unlinked deep copy of a node and its allocated subtree, not selected.
    PVirtualNode DuplicateSubtree(PVirtualNode node);
    void UnlinkNode(PVirtualNode node, bool keepFocus, bool reindex);
    void AllocateRoot();
    void SetUserData(PVirtualNode node, void* userData);
    bool AutoSortActive() const;

    // Navigation helpers.
    PVirtualNode DeepestFirstChild(PVirtualNode node, bool init);
    PVirtualNode NextInTreeOrder(PVirtualNode node, bool considerChildrenAbove, bool init) const;
    PVirtualNode PreviousInTreeOrder(PVirtualNode node, bool considerChildrenAbove, bool init) const;
    PVirtualNode HidingBranch(PVirtualNode node, bool& collapsed) const;
    PVirtualNode NextVisibleStep(PVirtualNode node, bool considerChildrenAbove, bool init) const;
    PVirtualNode PreviousVisibleStep(PVirtualNode node, bool considerChildrenAbove, bool init) const;
    void SortNodes(std::vector<PVirtualNode>& nodes, TColumnIndex column, bool ascending);
    void CollectChildren(PVirtualNode node, std::vector<PVirtualNode>& nodes);
    void SortTreeRecursive(PVirtualNode node, TColumnIndex column, TSortDirection direction, bool doInit);
    bool AbsoluteTopOf(PVirtualNode node, quint32& top);
    void BuildPositionCache();
    bool ExpandAncestorsOf(PVirtualNode node);

    // ======== Input state (mouse.cpp, keyboard.cpp, hints.cpp) ========
    THitInfo MouseHit(QPoint viewportPos);
    void HandleNavigationKey(int key, Qt::KeyboardModifiers shift);
    void HandleOtherKey(int key, Qt::KeyboardModifiers shift);
    void ShowCellHint(QPoint viewportPos, QPoint globalPos);
    void ConnectScrollBars();
    // Pops a menu up at a viewport point ((-1, -1): the top-left corner) in tsPopupMenuShown.
    void ShowPopup(QMenu* menu, QPoint p);
    // Shows or hides a scroll bar through DoShowScrollBar when its visibility changes.
    void ShowScrollBar(TVTScrollBar bar, bool show);
    // Brings one scroll bar in line with the range and offset on its axis (shown,
    // range, page, step, position), then the offset with the bar's position.
    void UpdateScrollBarOf(TVTScrollBar which);
    bool CanAddToSelection(PVirtualNode node);
    void ApplyClickSelection(Qt::KeyboardModifiers shift, PVirtualNode node);
    // A check box pressed by the mouse or Space (pending: tsMouseCheckPending or
    // tsKeyCheckPending): the node shows its pressed state until EndCheckPress, which
    // takes the pressed node back to its normal state and, when commit, applies the
    // state chosen at the press.
    void BeginCheckPress(PVirtualNode node, TVirtualTreeState pending);
    void EndCheckPress(bool commit);
    int m_autoScrollDirections = 0;
    QPoint m_autoScrollPos;
    qint64 m_lastSelectionLevel = -1;
    PVirtualNode m_nextNodeToSelect = nullptr;
    TColumnIndex m_hotColumn = NoColumn;
    bool m_hotButton = false;
    PVirtualNode m_lastHintNode = nullptr;
    TColumnIndex m_lastHintColumn = NoColumn;
    PVirtualNode m_checkNode = nullptr;
    TCheckState m_pendingCheckState = csUncheckedNormal;
    TColumnIndex m_treePressedColumn = NoColumn;
    QRect m_oldSelRect;
    QRect m_newSelRect;
    Qt::KeyboardModifiers m_drawSelShiftState;
    QPoint m_lastClickPos;
    QPoint m_pressGlobalPos;
    QPointer<QMenu> m_popupMenu;
    bool m_showHint = true;
    int m_helpContext = 0;
    TVirtualTreeHintWindow* m_hintWindow = nullptr;  // a child window of the tree, made on first use

    PVirtualNode m_root = nullptr;
    qint32 m_nodeDataSize = -1;
    quint32 m_internalDataSize = 0;
    quint32 m_updateCount = 0;
    quint32 m_visibleCount = 0;
    int m_defaultNodeHeight = 25;
    int m_indent = 18;
    int m_margin = 4;
    int m_textMargin = 4;
    int m_dragHeight = 350;
    int m_dragWidth = 200;
    int m_bottomSpace = 0;
    int m_changeDelay = 0;
    TCheckImageKind m_checkImageKind = ckSystem;
    Qt::Alignment m_alignment = Qt::AlignLeft;
    quint32 m_animationDuration = 200;
    quint32 m_autoExpandDelay = 1000;
    quint32 m_autoScrollDelay = 1000;
    quint32 m_autoScrollInterval = 1;
    TVTButtonStyle m_buttonStyle = bsRectangle;
    TVTNodeAttachMode m_defaultPasteMode = amAddChildLast;
    TVTDensity m_density = vdStandard;
    TVTDrawSelectionMode m_drawSelectionMode = smDottedRectangle;
    QString m_emptyListMessage;
    TDrawnTexts m_emptyListTexts;
    TVTHintMode m_hintMode = hmTooltip;
    Qt::CursorShape m_hotCursor = Qt::ArrowCursor;
    int m_imagesWidth = 0;
    int m_stateImagesWidth = 0;
    TVTIncrementalSearch m_incrementalSearch = isNone;
    TVTSearchDirection m_incrementalSearchDirection = sdForward;
    TVTSearchStart m_incrementalSearchStart = ssFocusedNode;
    quint32 m_incrementalSearchTimeout = 1000;
    QString m_searchBuffer;
    TVTLineMode m_lineMode = lmNormal;
    TVTNodeAlignment m_nodeAlignment = naProportional;
    quint8 m_selectionBlendFactor = 128;
    quint32 m_selectionCurveRadius = 0;
    bool m_wantTabs = false;
    TVirtualTreeStates m_states;
    bool m_destroying = false;

    PVirtualNode m_lastChangedNode = nullptr;
    PVirtualNode m_lastStructureChangeNode = nullptr;
    TChangeReason m_lastStructureChangeReason = crIgnore;
    int m_checkPropagationDepth = 0;

    PVirtualNode m_focusedNode = nullptr;
    PVirtualNode m_rangeAnchor = nullptr;
    TColumnIndex m_focusedColumn = NoColumn;
    std::vector<PVirtualNode> m_selection;  // sorted by address

    int m_offsetX = 0;
    int m_offsetY = 0;
    int m_rangeX = 0;
    int m_rangeY = 0;
    bool m_settingScrollBars = false;

    quint32 m_operationCount = 0;
    bool m_operationCanceled = false;
    // Kept between sorts, so that a list sorted again and again allocates nothing.
    std::vector<PVirtualNode> m_sortNodes;
    std::vector<PVirtualNode> m_sortScratch;

    std::vector<TCacheEntry> m_positionCache;
    bool m_cacheBuildQueued = false;
    bool m_cacheBuildBlocked = false;
    QHash<PVirtualNode, quint32> m_rootRowIndexes;
    bool m_rootRowIndexesStale = true;

    std::unique_ptr<TCustomVirtualTreeOptions> m_options;
    std::unique_ptr<TVTColors> m_colors;
    std::unique_ptr<TScrollBarOptions> m_scrollBarOptions;
    std::unique_ptr<TVTHeader> m_header;
    std::unique_ptr<TTreeRenderer> m_renderer;

    // ==== Painting (painting.cpp) ====
public:
    std::function<void(TBaseVirtualTree* sender, QPainter& targetCanvas)> OnBeforePaint;
    std::function<void(TBaseVirtualTree* sender, QPainter& targetCanvas)> OnAfterPaint;
    std::function<void(TBaseVirtualTree* sender, QPainter& targetCanvas, PVirtualNode node, const QRect& itemRect,
                       bool& customDraw)>
        OnBeforeItemPaint;
    std::function<void(TBaseVirtualTree* sender, QPainter& targetCanvas, PVirtualNode node, const QRect& itemRect)>
        OnAfterItemPaint;
    std::function<void(TBaseVirtualTree* sender, QPainter& targetCanvas, PVirtualNode node, const QRect& itemRect,
                       QColor& itemColor, TItemEraseAction& eraseAction)>
        OnBeforeItemErase;
    std::function<void(TBaseVirtualTree* sender, QPainter& targetCanvas, PVirtualNode node, const QRect& itemRect)>
        OnAfterItemErase;
    std::function<void(TBaseVirtualTree* sender, QPainter& targetCanvas, PVirtualNode node, TColumnIndex column,
                       TVTCellPaintMode cellPaintMode, const QRect& cellRect, QRect& contentRect)>
        OnBeforeCellPaint;
    std::function<void(TBaseVirtualTree* sender, QPainter& targetCanvas, PVirtualNode node, TColumnIndex column,
                       const QRect& cellRect)>
        OnAfterCellPaint;
    std::function<void(TBaseVirtualTree* sender, QPainter& targetCanvas, const QRect& r, bool& handled)>
        OnPaintBackground;
    std::function<void(TBaseVirtualTree* sender, PVirtualNode node, int level, int& posX)> OnBeforeDrawTreeLine;
    std::function<void(TBaseVirtualTree* sender, PVirtualNode node, TVTImageKind kind, TColumnIndex column,
                       bool& ghosted, int& imageIndex, TVTImageList*& imageList)>
        OnGetImageIndexEx;
    std::function<void(TBaseVirtualTree* sender, PVirtualNode node, TVTImageKind kind, TColumnIndex column,
                       bool& ghosted, int& imageIndex)>
        OnGetImageIndex;
    std::function<void(TBaseVirtualTree* sender, PVirtualNode node, TColumnIndex column, bool& isEmpty)>
        OnGetCellIsEmpty;
    // What an image of a cell stands for, in words (for assistive technology).
    std::function<void(TBaseVirtualTree* sender, PVirtualNode node, TVTImageKind kind, TColumnIndex column,
                       QString& imageText)>
        OnGetImageText;

    TVTImageList* Images() const;
    void SetImages(TVTImageList* value);
    TVTImageList* StateImages() const;
    void SetStateImages(TVTImageList* value);
    // The node under the mouse (hot tracking) and the drop target with its mode.
    PVirtualNode HotNode() const { return m_hotNode; }
    PVirtualNode DropTargetNode() const { return m_dropTargetNode; }
    TDropMode DropMode() const { return m_dropMode; }
    void SetDropTarget(PVirtualNode node, TDropMode mode);
    // The device pixel ratio of the last paint, at least 1.
    double PaintScale() const { return m_paintScale; }

    // Paints the part `window` of the rows (tree coordinates: x includes the
    // horizontal scroll, y counts from the first row's top) into `target` with
    // window's top-left at `targetPoint`.
    virtual void PaintRows(QPainter& target, const QRect& window, QPoint targetPoint, TVTRowPaintOptions options);
    // The content margins an OnBeforeCellPaint handler adds: kind 0 both sums,
    // 1 left and top, 2 right and bottom.
    QSize GetCellContentMargin(PVirtualNode node, TColumnIndex column, int kind);
    // Index into the check-image lists for the node's type and state (-1 none).
    int GetCheckImage(PVirtualNode node);
    // Kinds of tree-line pieces per indentation level of a node's row; the answer
    // is the selection level (selected nodes on the path to the top).
    int ComputeLineImages(PVirtualNode node, std::vector<quint8>& lineImages);
    // Square size of check images at the tree's resolution.
    int CheckImageSize() const;

protected:
    // The paint handler's work: scale, theme, header, then the rows of updateRect
    // (viewport coordinates).
    virtual void Paint(QPainter& canvas, const QRect& updateRect);
    // The next column to paint after info.Column; the string tree spans empty cells.
    virtual TColumnIndex GetNextPaintColumn(TVTCellPaintInfo& info);
    virtual bool DoGetCellIsEmpty(PVirtualNode node, TColumnIndex column);
    virtual void DoAfterCellPaint(QPainter& canvas, PVirtualNode node, TColumnIndex column, const QRect& cellRect);
    virtual void DoAfterItemErase(QPainter& canvas, PVirtualNode node, const QRect& itemRect);
    virtual void DoAfterItemPaint(QPainter& canvas, PVirtualNode node, const QRect& itemRect);
    virtual void DoAfterPaint(QPainter& canvas);
    virtual void DoBeforeCellPaint(QPainter& canvas, PVirtualNode node, TColumnIndex column, TVTCellPaintMode mode,
                                   const QRect& cellRect, QRect& contentRect);
    virtual void DoBeforeItemErase(QPainter& canvas, PVirtualNode node, const QRect& itemRect, QColor& color,
                                   TItemEraseAction& eraseAction);
    virtual bool DoBeforeItemPaint(QPainter& canvas, PVirtualNode node, const QRect& itemRect);
    virtual void DoBeforePaint(QPainter& canvas);
    virtual void DoBeforeDrawTreeLine(PVirtualNode node, int level, int& posX);
    virtual bool DoPaintBackground(QPainter& canvas, const QRect& r);
    // The image list to draw from (null: the caller's default) and index and ghosting.
    virtual TVTImageList* DoGetImageIndex(PVirtualNode node, TVTImageKind kind, TColumnIndex column, bool& ghosted,
                                          int& index);
    // The handler's text for an image, empty without one.
    virtual QString DoGetImageText(PVirtualNode node, TVTImageKind kind, TColumnIndex column);
    virtual void PaintDropMark(QPainter& canvas, const QRect& rowRect);
    // The cell's texts; nothing in the base tree.
    virtual void PaintCellContent(TVTCellPaintInfo& info);
    void DrawDottedHLine(const TVTCellPaintInfo& info, int left, int right, int y);
    void DrawDottedVLine(const TVTCellPaintInfo& info, int top, int bottom, int x);
    void GetPaintImageIndex(TVTCellPaintInfo& info, TVTImageKind kind, int slot, TVTImageList* defaultImages);
    void PaintCheckImage(QPainter& canvas, const TVTCellPaintInfo& info, bool selected);
    void PaintImage(TVTCellPaintInfo& info, int slot, bool withOverlay);
    void PaintExpandButton(QPainter& canvas, PVirtualNode node, const QRect& cellRect, int buttonX, int buttonY);
    void PaintTreeLines(const TVTCellPaintInfo& info, int vAlign, int indentSize, const std::vector<quint8>& lineImages);
    void PaintCellHighlight(TVTCellPaintInfo& info);
    void PaintRowBackground(QPainter& canvas, PVirtualNode node, const QRect& rowRect, TVTRowPaintOptions options);
    // treeOrigin: the tree coordinates of the area's (0, 0).
    void PaintAreaBelowRows(QPainter& canvas, const QRect& area, QPoint treeOrigin, TVTRowPaintOptions options);
    // One cell of a row: images placed, grid lines, highlight, lines, button,
    // images, content; `window` is the row painter's window.
    void PaintCell(TVTCellPaintInfo& info, TVTRowPaintOptions rowOptions, const std::vector<quint8>& lineImages,
                   const QRect& window);
    // Whether the tree draws as focused (it has the focus, or toPopupMode).
    bool PaintsFocused() const;

private:
    PVirtualNode m_hotNode = nullptr;
    PVirtualNode m_dropTargetNode = nullptr;
    TDropMode m_dropMode = dmNowhere;
    double m_paintScale = 1.0;
    QPointer<QObject> m_images;  // TVTImageList
    QPointer<QObject> m_stateImages;  // TVTImageList
    // ==== end of painting ====

    // The column bookkeeping of the options, the header and the columns: the focus
    // follows a renumbering without asking the owner.
    void AssignFocusedColumn(TColumnIndex column) { m_focusedColumn = column; }

    friend class TCustomVirtualTreeOptions;
    friend class TVTHeader;
    friend class TVirtualTreeColumns;
};

}  // namespace quellix
