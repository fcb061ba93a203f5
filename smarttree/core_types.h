// The tree control's shared vocabulary: the node record with its state bits, the
// check, attach, change and update enumerations, the tree-wide state set and the
// option sets. Plain types only; the tree class lives in smarttree/core.h.
#pragma once

#include <QFlags>
#include <QtGlobal>
#include <cstdint>

namespace quellix {

class TBaseVirtualTree;

using TColumnIndex = qint32;
// The index type is signed to make room for this and the next value, so check for them before
// using an index to address a column.
constexpr TColumnIndex NoColumn = -1;
// Differs from NoColumn, so a plain test for a negative index cannot tell the two apart.
constexpr TColumnIndex InvalidColumn = -2;

// One bit per node state; the values are the stored bits.
enum TVirtualNodeState : quint16 {
    // These bits must fit the 16-bit States field of the node. The highest in use is 0x4000, which
    // leaves only 0x8000 free; a larger value would be cut off when stored.
    vsInitialized = 0x1,
    vsChecking = 0x2,
    vsDisabled = 0x4,
    vsDeleting = 0x8,
    vsExpanded = 0x10,
    vsHasChildren = 0x20,
    vsVisible = 0x40,
    vsSelected = 0x80,
    vsOnFreeNodeCallRequired = 0x100,
    vsAllChildrenHidden = 0x200,
    vsClearing = 0x400,
    vsMultiline = 0x800,
    vsHeightMeasured = 0x1000,
    vsToggling = 0x2000,
    vsFiltered = 0x4000,
};
Q_DECLARE_FLAGS(TVirtualNodeStates, TVirtualNodeState)
Q_DECLARE_OPERATORS_FOR_FLAGS(TVirtualNodeStates)

enum TCheckState : quint8 {
    // The values come in pairs whose lowest bit marks the pressed form: 2 is checked, 3 is checked
    // and pressed. Zero is unchecked, which is what a zero-filled node starts with.
    csUncheckedNormal = 0,
    csUncheckedPressed = 1,
    csCheckedNormal = 2,
    csCheckedPressed = 3,
    csMixedNormal = 4,
    csMixedPressed = 5,
};

enum TCheckType : quint8 {
    // Zero, so a zero-filled node has no check type until one is set.
    ctNone = 0,
    ctTriStateCheckBox = 1,
    ctCheckBox = 2,
    ctRadioButton = 3,
};

enum TVirtualNodeInitState : quint8 {
    // These bits do not match those of TVirtualNodeState and must be translated, not copied, into
    // a node's States: ivsDisabled is 0x01, which there means vsInitialized, and ivsHasChildren is
    // 0x04, which there means vsDisabled.
    ivsDisabled = 0x01,
    ivsExpanded = 0x02,
    ivsHasChildren = 0x04,
    ivsMultiline = 0x08,
    ivsSelected = 0x10,
    ivsFiltered = 0x20,
    ivsReInit = 0x40,
};
Q_DECLARE_FLAGS(TVirtualNodeInitStates, TVirtualNodeInitState)
Q_DECLARE_OPERATORS_FOR_FLAGS(TVirtualNodeInitStates)

enum TVTNodeAttachMode {
    amNoWhere = 0,
    amInsertBefore = 1,
    amInsertAfter = 2,
    amAddChildFirst = 3,
    amAddChildLast = 4,
};

enum TChangeReason {
    // Plain ordinals, not bits, so reasons cannot be combined: crChildAdded | crNodeAdded is 2 | 4
    // = 6, the value of crNodeMoved.
    crIgnore = 0,
    crAccumulated = 1,
    crChildAdded = 2,
    crChildDeleted = 3,
    crNodeAdded = 4,
    crNodeCopied = 5,
    crNodeMoved = 6,
};

enum TVTUpdateState {
    usBegin = 0,
    usBeginSynch = 1,
    usSynch = 2,
    usUpdate = 3,
    usEnd = 4,
    usEndSynch = 5,
};

// Zero is sdAscending, so a zero-initialised direction does not mean "none"; sdNone has to be set
// explicitly.
enum TSortDirection { sdAscending = 0, sdDescending = 1, sdNone = 2 };

enum TVTOperationKind {
    okAutoFitColumns = 0,
    okGetMaxColumnWidth = 1,
    okSortNode = 2,
    okSortTree = 3,
};

// Which rows an auto-fit measures: the visible ones for every column, all rows for
// every column, or the visible ones only for columns with coSmartResize.
enum TSmartAutoFitType { smaAllColumns = 0, smaNoColumn = 1, smaUseColumnOption = 2 };

// The node record: one zero-filled heap block per node, these fields first, then
// the tree's internal data area, then NodeDataSize bytes of user data. The layout
// is fixed because the data areas are addressed behind it.
struct TVirtualNode {
    // The fields have no initialisers, so a node is only valid in memory that was zero-filled
    // beforehand.
    quint32 Index;
    quint32 ChildCount;
    quint16 NodeHeight;
    // Kept as a bare 16-bit number because a QFlags object would take at least four bytes and
    // shift the fields behind it.
    quint16 States;  // TVirtualNodeStates
    quint8 Align;
    quint8 CheckState;  // TCheckState
    quint8 CheckType;   // TCheckType
    // Fills the fourth single byte, so that TotalCount starts at offset 16 without hidden padding.
    quint8 Reserved;
    quint32 TotalCount;
    quint32 TotalHeight;
    TVirtualNode* Parent;  // null only for the hidden root
    TVirtualNode* PrevSibling;
    TVirtualNode* NextSibling;
    TVirtualNode* FirstChild;
    TVirtualNode* LastChild;

    bool Has(TVirtualNodeState s) const { return (States & s) != 0; }
    // Changes the bits and nothing else; counts, heights and painting are left to the caller.
    // Adding vsSelected (0x80) to 0x41 gives 0xC1.
    void Include(TVirtualNodeStates s) { States = quint16(States | s.toInt()); }
    // The complement is wider than 16 bits, and the cast drops its upper half. Removing vsVisible
    // (0x40) from 0xC1 leaves 0x81.
    void Exclude(TVirtualNodeStates s) { States = quint16(States & ~s.toInt()); }
};
using PVirtualNode = TVirtualNode*;

// The fields before the pointers take 24 bytes. Five 8-byte pointers bring the record to 64, which
// passes; with 4-byte pointers it would be 44 and the build would stop here.
static_assert(sizeof(TVirtualNode) % 8 == 0, "data areas behind the node stay 8-byte aligned");

// Tree-wide states, a 64-bit set of ordinals (more than QFlags holds).
enum TVirtualTreeState {
    // The position in this list is the bit number in TVirtualTreeStates, so inserting a name in
    // the middle renumbers those after it. Ordinals run from 0 to 43 and must stay below 64.
    tsCancelHintAnimation,
    tsChangePending,
    tsCheckPropagation,
    tsClearPending,
    tsCollapsing,
    tsDragging,
    tsDragPending,
    tsDrawSelecting,
    tsDrawSelPending,
    tsExpanding,
    tsHint,
    tsInAnimation,
    tsIncrementalSearching,
    tsIncrementalSearchPending,
    tsKeyCheckPending,
    tsLeftButtonDown,
    tsLeftDblClick,
    tsMiddleButtonDown,
    tsMiddleDblClick,
    tsMouseCheckPending,
    tsNeedRootCountUpdate,
    tsNodeHeightTracking,
    tsNodeHeightTrackPending,
    tsPainting,
    tsPopupMenuShown,
    tsRightButtonDown,
    tsRightDblClick,
    tsScrolling,
    tsScrollPending,
    tsSizing,
    tsStopValidation,
    tsStructureChangePending,
    tsSynchMode,
    tsThumbTracking,
    tsToggleFocusedSelection,
    tsToggling,
    tsUpdateHiddenChildrenNeeded,
    tsUpdating,
    tsUseCache,
    tsUseThemes,
    tsValidating,
    tsValidationNeeded,
    tsWheelScrolling,
    tsWindowCreating,
};

class TVirtualTreeStates {
public:
    constexpr TVirtualTreeStates() = default;
    // Lets callers write a set in braces, as in Include({tsUpdating, tsPainting}). A single state
    // needs the braces too, since there is no conversion from a bare enumerator. Repeated states
    // do no harm.
    constexpr TVirtualTreeStates(std::initializer_list<TVirtualTreeState> states)
    {
        for (TVirtualTreeState s : states)
            m_bits |= Bit(s);
    }
    constexpr bool Contains(TVirtualTreeState s) const { return (m_bits & Bit(s)) != 0; }
    // True as soon as one state is shared, not only when all are; an empty set on either side
    // gives false.
    constexpr bool Intersects(TVirtualTreeStates other) const { return (m_bits & other.m_bits) != 0; }
    constexpr bool IsEmpty() const { return m_bits == 0; }
    constexpr void Include(TVirtualTreeStates other) { m_bits |= other.m_bits; }
    constexpr void Exclude(TVirtualTreeStates other) { m_bits &= ~other.m_bits; }
    constexpr quint64 Bits() const { return m_bits; }
    friend constexpr bool operator==(TVirtualTreeStates, TVirtualTreeStates) = default;

private:
    // The 1 is widened before the shift because ordinals go past 31: tsSynchMode is 32 and
    // tsWindowCreating 43, too far for a 32-bit value.
    static constexpr quint64 Bit(TVirtualTreeState s) { return quint64(1) << int(s); }
    quint64 m_bits = 0;
};

// Option sets; the values are the bits of the stored sets.
enum TVTPaintOption : quint32 {
    // Each option enumeration numbers its bits from 0 for its own set, so equal values recur: this
    // one and toAutoDropExpand are both 1. Raw numbers are therefore meaningless without knowing
    // which set they came from.
    toHideFocusRect = 1u << 0,
    toHideSelection = 1u << 1,
    toHotTrack = 1u << 2,
    toPopupMode = 1u << 3,
    toShowButtons = 1u << 4,
    toShowDropmark = 1u << 5,
    toShowHorzGridLines = 1u << 6,
    toShowRoot = 1u << 7,
    toShowRootTreeLines = 1u << 8,
    toShowTreeLines = 1u << 9,
    toShowVertGridLines = 1u << 10,
    toThemeAware = 1u << 11,
    toUseBlendedImages = 1u << 12,
    toGhostedIfUnfocused = 1u << 13,
    toFullVertGridLines = 1u << 14,
    // A separate bit from toHideSelection; setting or clearing one leaves the other as it was.
    toAlwaysHideSelection = 1u << 15,
    toUseBlendedSelection = 1u << 16,
    toChildrenAbove = 1u << 17,
    toFixedIndent = 1u << 18,
    toShowFilteredNodes = 1u << 19,
};
Q_DECLARE_FLAGS(TVTPaintOptions, TVTPaintOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(TVTPaintOptions)

enum TVTAnimationOption : quint8 {
    toAnimatedToggle = 1u << 0,
    toAdvancedAnimatedToggle = 1u << 1,
};
Q_DECLARE_FLAGS(TVTAnimationOptions, TVTAnimationOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(TVTAnimationOptions)

enum TVTAutoOption : quint16 {
    // Twelve of the 16 bits of the underlying type are used, up to 0x800.
    toAutoDropExpand = 1u << 0,
    toAutoExpand = 1u << 1,
    toAutoScroll = 1u << 2,
    toAutoScrollOnExpand = 1u << 3,
    toAutoSort = 1u << 4,
    toAutoSpanColumns = 1u << 5,
    toAutoTristateTracking = 1u << 6,
    toAutoHideButtons = 1u << 7,
    toAutoDeleteMovedNodes = 1u << 8,
    toAutoChangeScale = 1u << 9,
    toAutoFreeOnCollapse = 1u << 10,
    toAutoBidiColumnOrdering = 1u << 11,
};
Q_DECLARE_FLAGS(TVTAutoOptions, TVTAutoOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(TVTAutoOptions)

enum TVTSelectionOption : quint16 {
    toDisableDrawSelection = 1u << 0,
    toExtendedFocus = 1u << 1,
    toFullRowSelect = 1u << 2,
    toLevelSelectConstraint = 1u << 3,
    toMiddleClickSelect = 1u << 4,
    toMultiSelect = 1u << 5,
    toRightClickSelect = 1u << 6,
    toSiblingSelectConstraint = 1u << 7,
    toCenterScrollIntoView = 1u << 8,
    toSimpleDrawSelection = 1u << 9,
    toAlwaysSelectNode = 1u << 10,
    toRestoreSelection = 1u << 11,
};
Q_DECLARE_FLAGS(TVTSelectionOptions, TVTSelectionOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(TVTSelectionOptions)

enum TVTMiscOption : quint16 {
    toCheckSupport = 1u << 0,
    toFullRepaintOnResize = 1u << 1,
    toGridExtensions = 1u << 2,
    toToggleOnDblClick = 1u << 3,
    toReadOnly = 1u << 4,
    toVariableNodeHeight = 1u << 5,
    toFullRowDrag = 1u << 6,
    toNodeHeightResize = 1u << 7,
    toNodeHeightDblClickResize = 1u << 8,
    toReverseFullExpandHotKey = 1u << 9,
};
Q_DECLARE_FLAGS(TVTMiscOptions, TVTMiscOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(TVTMiscOptions)

enum TVTStringOption : quint8 {
    toShowStaticText = 1u << 0,
    toAutoAcceptEditChange = 1u << 1,
};
Q_DECLARE_FLAGS(TVTStringOptions, TVTStringOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(TVTStringOptions)

constexpr TVTPaintOptions DefaultPaintOptions =
    TVTPaintOptions(toHideFocusRect | toShowButtons | toShowDropmark | toShowRoot | toShowTreeLines |
                             toThemeAware | toUseBlendedImages);
constexpr TVTAnimationOptions DefaultAnimationOptions = TVTAnimationOptions();
// Bits 0, 3, 4, 6, 8 and 9, together 0x359. The similarly named toAutoExpand and toAutoScroll are
// not among them.
constexpr TVTAutoOptions DefaultAutoOptions =
    TVTAutoOptions(toAutoDropExpand | toAutoScrollOnExpand | toAutoSort | toAutoTristateTracking |
                            toAutoDeleteMovedNodes | toAutoChangeScale);
// Bits 2, 6 and 9, together 0x244; toMultiSelect has to be added by whoever wants it.
constexpr TVTSelectionOptions DefaultSelectionOptions =
    TVTSelectionOptions(toFullRowSelect | toRightClickSelect | toSimpleDrawSelection);
// Bits 1 and 3, together 0x0A. toCheckSupport, toReadOnly and toVariableNodeHeight start switched
// off.
constexpr TVTMiscOptions DefaultMiscOptions = TVTMiscOptions(toFullRepaintOnResize | toToggleOnDblClick);
constexpr TVTStringOptions DefaultStringOptions = TVTStringOptions(toAutoAcceptEditChange);

enum TVTButtonStyle : quint8 { bsRectangle = 0, bsTriangle = 1 };
enum TCheckImageKind { ckLight, ckDark, ckSystem };
// The order matters if the values are tested as bits: ssHorizontal is 1, ssVertical 2 and ssBoth
// 3, which is the two combined.
enum TScrollStyle { ssNone, ssHorizontal, ssVertical, ssBoth };
enum TVTScrollBarStyle { sbmRegular, sbm3D };

}  // namespace quellix
