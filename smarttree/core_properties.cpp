// The tree's own published properties and what setting each does, the row
// density, automatic scaling with the font, copying one tree's settings to
// another, the reactions to palette, font, enable and size changes, and the
// dispatchers of the header's events. The viewport's mouse events reach the
// header first.
#include "smarttree/core.h"

#include "smarttree/header.h"
#include "smarttree/rendering.h"

#include <QEvent>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QPainter>
#include <algorithm>

namespace quellix {

// ---------------------------------------------------------------------------
// Properties

void TBaseVirtualTree::SetAlignment(Qt::Alignment value)
{
    if (value == m_alignment)
        return;
    m_alignment = value;
    Invalidate();
}

void TBaseVirtualTree::SetAnimationDuration(quint32 value)
{
    // The duration also drives toAnimatedToggle: 0 clears it and any other value sets it. There is
    // no early return, so setting the same duration again brings the option back in line. The link
    // runs one way, as changing the option leaves the duration alone.
    m_animationDuration = value;
    TVTAnimationOptions options = m_options->AnimationOptions();
    if (value != 0)
        options |= toAnimatedToggle;
    else
        options &= ~TVTAnimationOptions(toAnimatedToggle);
    m_options->SetAnimationOptions(options);
}

void TBaseVirtualTree::SetAutoScrollInterval(quint32 value)
{
    // 0 becomes 1 and 5000 becomes 1000.
    m_autoScrollInterval = std::clamp<quint32>(value, 1, 1000);
}

void TBaseVirtualTree::SetButtonStyle(TVTButtonStyle value)
{
    if (value == m_buttonStyle)
        return;
    m_buttonStyle = value;
    // The renderer is given the style before the repaint is requested, so the next painting uses
    // it.
    m_renderer->SetButtonStyle(value);
    Invalidate();
}

void TBaseVirtualTree::SetCheckImageKind(TCheckImageKind value)
{
    if (value == m_checkImageKind)
        return;
    m_checkImageKind = value;
    if (m_updateCount == 0)
        Invalidate();
}

void TBaseVirtualTree::SetDefaultNodeHeight(int value)
{
    // Zero and negative values ask for the built-in height of 25, scaled. The comparison below
    // uses the replaced value.
    if (value <= 0)
        value = ScaledPixels(25);
    if (value == m_defaultNodeHeight)
        return;
    // Existing nodes keep their heights; the root and new nodes use the new value.
    const qint64 difference = qint64(value) - m_root->NodeHeight;
    // The difference had to be taken before this line overwrites the old height. With a root
    // height of 24, a total of 240 and a new value of 30, the difference is 6 and the total
    // becomes 246. The sum is signed and held at zero or above, because a negative one would wrap
    // round in the unsigned total.
    m_root->NodeHeight = quint16(std::clamp(value, 0, 0xFFFF));
    m_root->TotalHeight = quint32(std::max<qint64>(0, qint64(m_root->TotalHeight) + difference));
    m_defaultNodeHeight = value;
    MarkCacheStale();
    // Inside an update only the heights and the stale mark are set. Otherwise validation is
    // started before the scroll bars are updated and the focused node is brought back into view,
    // as both depend on the new heights.
    if (m_updateCount == 0) {
        StartCacheValidation();
        UpdateScrollBars(true);
        if (m_focusedNode)
            ScrollIntoView(m_focusedNode, m_options->SelectionOptions().testFlag(toCenterScrollIntoView), true);
        Invalidate();
    }
}

int TBaseVirtualTree::DensityHeight(TVTDensity density)
{
    // Heights before scaling; callers pass them through ScaledPixels. An unknown density counts as
    // vdStandard.
    switch (density) {
    case vdCompact: return 18;
    case vdExpanded: return 30;
    case vdStandard:
    default: return 24;
    }
}

void TBaseVirtualTree::SetDensity(TVTDensity value)
{
    if (value == m_density)
        return;
    m_density = value;
    // Unlike SetDefaultNodeHeight, this also gives the new height to the nodes that exist already,
    // overwriting heights set one by one.
    const int h = ScaledPixels(DensityHeight(value));
    BeginUpdate();
    // EndUpdate has to run once on either path, or the update count would stay raised and the tree
    // would keep holding back its refreshes.
    try {
        for (PVirtualNode run = GetFirstNoInit(); run; run = GetNextNoInit(run)) {
            if (run->NodeHeight == h)
                continue;
            // Taken before the height is overwritten. Going from 24 to 18 gives -6, which needs a
            // signed type.
            const qint64 difference = qint64(h) - run->NodeHeight;
            run->NodeHeight = quint16(h);
            // A filtered node gets its new height but adds nothing to the totals, as it takes up
            // no room in the view.
            if (!IsEffectivelyFiltered(run))
                AdjustTotalHeight(run, difference, true);
        }
        // The root gets the same treatment outside the loop, with its total held at zero or above
        // before the cast to unsigned.
        const qint64 rootDifference = qint64(h) - m_root->NodeHeight;
        m_root->TotalHeight = quint32(std::max<qint64>(0, qint64(m_root->TotalHeight) + rootDifference));
        m_root->NodeHeight = quint16(h);
        // Written directly, since the root's height and total are already in step with it.
        m_defaultNodeHeight = h;
        // With hoGroupView the header is two rows high: an h of 24 gives 48.
        m_header->SetHeight(m_header->Options().testFlag(hoGroupView) ? 2 * h : h);
        MarkCacheStale();
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

void TBaseVirtualTree::SetEmptyListMessage(const QString& value)
{
    if (value == m_emptyListMessage)
        return;
    m_emptyListMessage = value;
    Invalidate();
}

void TBaseVirtualTree::SetImagesWidth(int value)
{
    if (value == m_imagesWidth)
        return;
    m_imagesWidth = value;
    Invalidate();
}

void TBaseVirtualTree::SetStateImagesWidth(int value)
{
    if (value == m_stateImagesWidth)
        return;
    m_stateImagesWidth = value;
    Invalidate();
}

void TBaseVirtualTree::SetIncrementalSearch(TVTIncrementalSearch value)
{
    if (value == m_incrementalSearch)
        return;
    m_incrementalSearch = value;
    // Changing to another search kind leaves the typed text and a running search as they are.
    if (value == isNone) {
        // Ends a search under way and forgets what was typed.
        m_searchBuffer.clear();
        DoStateChange({}, {tsIncrementalSearching, tsIncrementalSearchPending});
    }
}

void TBaseVirtualTree::SetIndent(int value)
{
    if (value == m_indent)
        return;
    m_indent = value;
    // The indent also affects the scroll bars, unlike the margins. Inside an update that step is
    // skipped, but the repaint is still requested.
    if (m_updateCount == 0)
        UpdateScrollBars(true);
    Invalidate();
}

void TBaseVirtualTree::SetLineMode(TVTLineMode value)
{
    if (value == m_lineMode)
        return;
    m_lineMode = value;
    Invalidate();
}

void TBaseVirtualTree::SetMargin(int value)
{
    if (value == m_margin)
        return;
    m_margin = value;
    Invalidate();
}

void TBaseVirtualTree::SetNodeAlignment(TVTNodeAlignment value)
{
    if (value == m_nodeAlignment)
        return;
    m_nodeAlignment = value;
    Invalidate();
}

void TBaseVirtualTree::SetSelectionCurveRadius(quint32 value)
{
    if (value == m_selectionCurveRadius)
        return;
    m_selectionCurveRadius = value;
    Invalidate();
}

void TBaseVirtualTree::SetTextMargin(int value)
{
    if (value == m_textMargin)
        return;
    m_textMargin = value;
    Invalidate();
}

void TBaseVirtualTree::AutoScale()
{
    if (!m_options->AutoOptions().testFlag(toAutoChangeScale))
        return;
    // The sample text has a capital and a descender, so its box covers the height a usual line
    // needs. The default height only ever grows here: a text height of 30 raises 24 to 30, while
    // 16 leaves it at 24. A later, smaller font does not shrink it again.
    const int h = QFontMetrics(font()).boundingRect(QStringLiteral("Tg")).height();
    if (m_defaultNodeHeight < h)
        SetDefaultNodeHeight(h);
}

void TBaseVirtualTree::Assign(const TBaseVirtualTree& source)
{
    // Read-only is tested on the target, before the options are copied. A source that is read-only
    // therefore does not stop its own copying, but the target then refuses the next Assign.
    if (&source == this || m_options->MiscOptions().testFlag(toReadOnly))
        return;
    SetAlignment(source.m_alignment);
    m_autoScrollDelay = source.m_autoScrollDelay;
    m_autoScrollInterval = source.m_autoScrollInterval;
    setLayoutDirection(source.layoutDirection());
    setFrameShape(source.frameShape());
    SetChangeDelay(source.m_changeDelay);
    SetCheckImageKind(source.m_checkImageKind);
    setPalette(source.palette());
    m_colors->Assign(*source.m_colors);
    // The font set further down can raise this height again through changeEvent and AutoScale.
    // That depends on the target's own toAutoChangeScale, as the options are copied later.
    SetDefaultNodeHeight(source.m_defaultNodeHeight);
    m_defaultPasteMode = source.m_defaultPasteMode;
    setEnabled(source.isEnabled());
    setFont(source.font());
    m_header->Assign(*source.m_header);
    m_hintMode = source.m_hintMode;
    m_hotCursor = source.m_hotCursor;
    SetIndent(source.m_indent);
    SetMargin(source.m_margin);
    SetNodeAlignment(source.m_nodeAlignment);
    // The data size comes before the root node count, so it is in place when nodes are added.
    SetNodeDataSize(source.m_nodeDataSize);
    m_options->Assign(*source.m_options);
    // Only the number of top-level nodes is taken over, not the source's nodes or their data.
    SetRootNodeCount(source.RootNodeCount());
    m_scrollBarOptions->Assign(*source.m_scrollBarOptions);
    setFocusPolicy(source.focusPolicy());
    SetSelectionCurveRadius(source.m_selectionCurveRadius);
    m_selectionBlendFactor = source.m_selectionBlendFactor;
    SetEmptyListMessage(source.m_emptyListMessage);
    SetImagesWidth(source.m_imagesWidth);
    SetStateImagesWidth(source.m_stateImagesWidth);
    SetImages(source.Images());
    SetStateImages(source.StateImages());
}

TCheckState TBaseVirtualTree::DetermineNextCheckState(TCheckType type, TCheckState state) const
{
    // Only works out the next state and changes nothing. Pressed states count like their normal
    // forms, and the three check types handled here answer with a normal state. A radio button
    // stays checked when toggled again; unchecking its siblings is left to the caller. Other types
    // return the state unchanged.
    switch (type) {
    case ctCheckBox:
        return (state == csCheckedNormal || state == csCheckedPressed) ? csUncheckedNormal : csCheckedNormal;
    case ctTriStateCheckBox:
        // Unchecked, checked, mixed, unchecked again.
        if (state == csCheckedNormal || state == csCheckedPressed)
            return csMixedNormal;
        if (state == csMixedNormal || state == csMixedPressed)
            return csUncheckedNormal;
        return csCheckedNormal;
    case ctRadioButton:
        return csCheckedNormal;
    default:
        return state;
    }
}

// ---------------------------------------------------------------------------
// Control messages

bool TBaseVirtualTree::viewportEvent(QEvent* event)
{
    // The header strip lies in the viewport and sees its mouse events first.
    switch (event->type()) {
    // Leave is passed on too, so the header learns that the pointer has gone.
    case QEvent::MouseMove:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Leave:
        // True means the header has used up the event, and neither the tree's input handling nor
        // Qt's sees it. Otherwise the input handler gets its turn, and Qt's own dispatch comes
        // last.
        if (m_header->HandleHeaderMessage(event))
            return true;
        break;
    default:
        break;
    }
    if (HandleInputViewportEvent(event))
        return true;
    return QAbstractScrollArea::viewportEvent(event);
}

void TBaseVirtualTree::focusOutEvent(QFocusEvent* event)
{
    // The result is ignored on purpose of order: whatever the header answers, the base class and
    // the tree still have to handle the loss of focus.
    m_header->HandleHeaderMessage(event);
    QAbstractScrollArea::focusOutEvent(event);
    HandleFocusOut();
}

void TBaseVirtualTree::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
    switch (event->type()) {
    case QEvent::PaletteChange:
        // System colours are resolved through the palette when drawn, so repainting is enough. The
        // update() call takes in the frame as well as the rows.
        Invalidate();
        update();
        break;
    case QEvent::FontChange:
        // Runs first because it may raise the default node height for the new font.
        AutoScale();
        Invalidate();
        // ParentFont is already on here, so it is switched off and on again to make the header
        // take up the new font. The comma keeps both calls under the if.
        if (m_header->ParentFont())
            m_header->SetParentFont(false), m_header->SetParentFont(true);
        break;
    case QEvent::EnabledChange:
        update();
        break;
    case QEvent::LayoutDirectionChange:
        for (int i = 0; i < m_header->Columns().Count(); ++i)
            m_header->Columns().Items(i)->FollowTreeBiDiMode();
        break;
    default:
        break;
    }
}

void TBaseVirtualTree::PaintHeader(QPainter& painter, const QRect& updateRect)
{
    const QRect header = m_header->HeaderRect();
    // Skips the work when the header is hidden or lies outside the area being repainted.
    if (header.isEmpty() || !updateRect.intersects(header))
        return;
    // The scale must be set before the columns are painted. The horizontal offset passed below
    // keeps the header in line with the scrolled rows.
    m_renderer->SetScale(PaintScale());
    m_header->Columns().PaintColumnsBuffered(painter, header, m_offsetX);
}

// ---------------------------------------------------------------------------
// Header event dispatchers

void TBaseVirtualTree::DoColumnResize(TColumnIndex column)
{
    // As in the other dispatchers, an unset handler is simply skipped.
    if (OnColumnResize)
        OnColumnResize(this, column);
}

void TBaseVirtualTree::DoCanSplitterResizeColumn(QPoint p, TColumnIndex column, bool& allowed)
{
    // The handler edits the caller's own flag. Without a handler the caller's starting value
    // stands, so the caller must set it first.
    if (OnCanSplitterResizeColumn)
        OnCanSplitterResizeColumn(this, p, column, allowed);
}

void TBaseVirtualTree::DoCanSplitterResizeHeader(QPoint p, bool& allowed)
{
    if (OnCanSplitterResizeHeader)
        OnCanSplitterResizeHeader(this, p, allowed);
}

void TBaseVirtualTree::DoHeaderClick(const TVTHeaderHitInfo& info)
{
    if (OnHeaderClick)
        OnHeaderClick(this, info);
}

void TBaseVirtualTree::DoHeaderDblClick(const TVTHeaderHitInfo& info)
{
    if (OnHeaderDblClick)
        OnHeaderDblClick(this, info);
}

bool TBaseVirtualTree::DoHeaderDragging(TColumnIndex column)
{
    // Dragging is allowed unless a handler says no. The other dispatchers that return a permission
    // start from true in the same way.
    bool allowed = true;
    if (OnHeaderDragging)
        OnHeaderDragging(this, column, allowed);
    return allowed;
}

void TBaseVirtualTree::DoHeaderDragged(TColumnIndex column, quint32 oldPosition)
{
    if (OnHeaderDragged)
        OnHeaderDragged(this, column, oldPosition);
}

void TBaseVirtualTree::DoHeaderDraggedOut(TColumnIndex column, QPoint dropPosition)
{
    if (OnHeaderDraggedOut)
        OnHeaderDraggedOut(this, column, dropPosition);
}

void TBaseVirtualTree::DoHeaderMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y)
{
    if (OnHeaderMouseDown)
        OnHeaderMouseDown(this, button, shift, x, y);
}

void TBaseVirtualTree::DoHeaderMouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y)
{
    if (OnHeaderMouseUp)
        OnHeaderMouseUp(this, button, shift, x, y);
}

void TBaseVirtualTree::DoHeaderMouseMove(Qt::KeyboardModifiers shift, int x, int y)
{
    if (OnHeaderMouseMove)
        OnHeaderMouseMove(this, shift, x, y);
}

void TBaseVirtualTree::DoBeforeColumnWidthTracking(TColumnIndex column, Qt::KeyboardModifiers shift)
{
    if (OnBeforeColumnWidthTracking)
        OnBeforeColumnWidthTracking(this, column, shift);
}

bool TBaseVirtualTree::DoColumnWidthTracking(TColumnIndex column, Qt::KeyboardModifiers shift, QPoint& trackPoint,
                                             QPoint p)
{
    bool allowed = true;
    // trackPoint is passed by reference, so a handler can move the tracking origin; p is only a
    // copy.
    if (OnColumnWidthTracking)
        OnColumnWidthTracking(this, column, shift, trackPoint, p, allowed);
    return allowed;
}

void TBaseVirtualTree::DoAfterColumnWidthTracking(TColumnIndex column)
{
    if (OnAfterColumnWidthTracking)
        OnAfterColumnWidthTracking(this, column);
}

void TBaseVirtualTree::DoBeforeHeaderHeightTracking(Qt::KeyboardModifiers shift)
{
    if (OnBeforeHeaderHeightTracking)
        OnBeforeHeaderHeightTracking(this, shift);
}

bool TBaseVirtualTree::DoHeaderHeightTracking(QPoint& p, Qt::KeyboardModifiers shift)
{
    bool allowed = true;
    // Here the point itself is the caller's variable, and a handler's change to it reaches the
    // caller even when it refuses.
    if (OnHeaderHeightTracking)
        OnHeaderHeightTracking(this, p, shift, allowed);
    return allowed;
}

void TBaseVirtualTree::DoAfterHeaderHeightTracking()
{
    if (OnAfterHeaderHeightTracking)
        OnAfterHeaderHeightTracking(this);
}

bool TBaseVirtualTree::DoHeaderHeightDblClickResize(QPoint& p, Qt::KeyboardModifiers shift)
{
    bool allowed = true;
    if (OnHeaderHeightDblClickResize)
        OnHeaderHeightDblClickResize(this, p, shift, allowed);
    return allowed;
}

bool TBaseVirtualTree::DoColumnWidthDblClickResize(TColumnIndex column, QPoint p, Qt::KeyboardModifiers shift)
{
    bool allowed = true;
    // The handler takes shift before the point, the reverse of this method's own order.
    if (OnColumnWidthDblClickResize)
        OnColumnWidthDblClickResize(this, column, shift, p, allowed);
    return allowed;
}

void TBaseVirtualTree::DoBeforeAutoFitColumns(TSmartAutoFitType& smartAutoFitType)
{
    // The handler may replace the fit type, and the caller goes on with the changed value.
    if (OnBeforeAutoFitColumns)
        OnBeforeAutoFitColumns(this, smartAutoFitType);
}

void TBaseVirtualTree::DoAfterAutoFitColumns()
{
    if (OnAfterAutoFitColumns)
        OnAfterAutoFitColumns(this);
}

bool TBaseVirtualTree::DoBeforeAutoFitColumn(TColumnIndex column, TSmartAutoFitType& smartAutoFitType)
{
    bool allowed = true;
    // Both the permission and the fit type can be changed for this one column.
    if (OnBeforeAutoFitColumn)
        OnBeforeAutoFitColumn(this, column, smartAutoFitType, allowed);
    return allowed;
}

void TBaseVirtualTree::DoBeforeGetMaxColumnWidth(TColumnIndex column, bool& useSmartColumnWidth)
{
    if (OnBeforeGetMaxColumnWidth)
        OnBeforeGetMaxColumnWidth(this, column, useSmartColumnWidth);
}

void TBaseVirtualTree::DoAfterGetMaxColumnWidth(TColumnIndex column, int& maxWidth)
{
    // Gives the handler the last word on the measured width, which it may raise or lower in place.
    if (OnAfterGetMaxColumnWidth)
        OnAfterGetMaxColumnWidth(this, column, maxWidth);
}

void TBaseVirtualTree::DoAfterAutoFitColumn(TColumnIndex column)
{
    if (OnAfterAutoFitColumn)
        OnAfterAutoFitColumn(this, column);
}

void TBaseVirtualTree::DoGetHeaderCursor(Qt::CursorShape& cursor)
{
    if (OnGetHeaderCursor)
        OnGetHeaderCursor(this, cursor);
}

QMenu* TBaseVirtualTree::DoGetHeaderPopupMenu(TColumnIndex column, QPoint p)
{
    // Null means that no handler supplied a menu.
    return OnGetHeaderPopupMenu ? OnGetHeaderPopupMenu(this, column, p) : nullptr;
}

bool TBaseVirtualTree::DoHeaderDraw(QPainter& canvas, TColumnIndex column, const QRect& r, bool hot, bool pressed,
                                    int dropMark)
{
    // The result tells whether a handler was called, not whether it drew anything. A caller can
    // use false to do its own drawing.
    if (!OnHeaderDraw)
        return false;
    OnHeaderDraw(this, canvas, column, r, hot, pressed, dropMark);
    return true;
}

void TBaseVirtualTree::DoHeaderDrawQueryElements(THeaderPaintInfo& info, THeaderPaintElements& elements)
{
    // The handler fills in the caller's element set by reference, whereas DoAdvancedHeaderDraw
    // passes its set by value, so changes made there do not come back.
    if (OnHeaderDrawQueryElements)
        OnHeaderDrawQueryElements(this, info, elements);
}

void TBaseVirtualTree::DoAdvancedHeaderDraw(THeaderPaintInfo& info, THeaderPaintElements elements)
{
    if (OnAdvancedHeaderDraw)
        OnAdvancedHeaderDraw(this, info, elements);
}

}  // namespace quellix
