/*
 * Stores a tree's option sets, colours and scroll-bar settings and passes the changes that matter
 * on to the tree. The setters that notify return early on an equal value, store the new one, then
 * ask the owner for just what the change needs, from a repaint to a cleared selection. Storing
 * comes first so that the tree sees the new value while it reacts. With a null owner the objects
 * are plain storage. Colours keep their stored form until Resolved passes them through
 * ResolveTreeColor with the tree's current palette.
 */
#include "smarttree/core_options.h"

#include "smarttree/contrast.h"
#include "smarttree/core.h"
#include "smarttree/header.h"

#include <QPalette>
#include <QStyle>

namespace quellix {

// ---------------------------------------------------------------------------
// Options

TCustomVirtualTreeOptions::TCustomVirtualTreeOptions(TBaseVirtualTree* tree)
    : m_owner(tree)
{
}

TCustomVirtualTreeOptions::~TCustomVirtualTreeOptions() = default;

void TCustomVirtualTreeOptions::SetPaintOptions(TVTPaintOptions value)
{
    if (value == m_paintOptions)
        return;
    const TVTPaintOptions old = m_paintOptions;
    // Taken from the requested value, so a toShowRoot added by the next step does not appear in
    // it.
    const TVTPaintOptions changed = old ^ value;
    // Switching toFixedIndent on brings toShowRoot with it. This applies only at the moment of
    // switching: a later call may drop toShowRoot while toFixedIndent stays set.
    if (value.testFlag(toFixedIndent) && !old.testFlag(toFixedIndent))
        value |= toShowRoot;
    m_paintOptions = value;
    if (!m_owner)
        return;
    if (changed.testFlag(toShowFilteredNodes))
        m_owner->ShowFilteredNodesChanged(value.testFlag(toShowFilteredNodes));
    // tsUseThemes mirrors this option in the tree's state set; the first argument of DoStateChange
    // adds states, the second removes them.
    if (changed.testFlag(toThemeAware)) {
        if (value.testFlag(toThemeAware))
            m_owner->DoStateChange({tsUseThemes});
        else
            m_owner->DoStateChange({}, {tsUseThemes});
        m_owner->update();
    }
    // Cached node positions depend on which side of the parent the children lie. Inside an update
    // the cache is only marked stale; validation is not started from here.
    if (changed.testFlag(toChildrenAbove)) {
        m_owner->MarkCacheStale();
        if (m_owner->UpdateCount() == 0)
            m_owner->StartCacheValidation();
    }
    m_owner->Invalidate();
}

void TCustomVirtualTreeOptions::SetAutoOptions(TVTAutoOptions value)
{
    if (value == m_autoOptions)
        return;
    const bool spanChanged = (value ^ m_autoOptions).testFlag(toAutoSpanColumns);
    m_autoOptions = value;
    if (spanChanged && m_owner)
        m_owner->Invalidate();
}

void TCustomVirtualTreeOptions::SetSelectionOptions(TVTSelectionOptions value)
{
    if (value == m_selectionOptions)
        return;
    const TVTSelectionOptions old = m_selectionOptions;
    m_selectionOptions = value;
    if (!m_owner)
        return;
    const TVTSelectionOptions changed = old ^ value;
    // Changing toMultiSelect either way clears the selection, but the two constraints do so only
    // when switched on, since an existing selection may break them. Lifting a constraint keeps the
    // selection.
    if (changed.testFlag(toMultiSelect) ||
        (value.testFlag(toLevelSelectConstraint) && !old.testFlag(toLevelSelectConstraint)) ||
        (value.testFlag(toSiblingSelectConstraint) && !old.testFlag(toSiblingSelectConstraint)))
        m_owner->ClearSelection();
    if (!value.testFlag(toExtendedFocus)) {
        // Must be read before the next call, which overwrites the focused column. The column is
        // reset on every change made with toExtendedFocus off, but the repaint is asked for only
        // when that option has just been switched off.
        const bool repaint = old.testFlag(toExtendedFocus) && m_owner->FocusedColumn() > 0;
        m_owner->AssignFocusedColumn(m_owner->Header().MainColumn());
        if (repaint)
            m_owner->Invalidate();
    }
}

void TCustomVirtualTreeOptions::SetMiscOptions(TVTMiscOptions value)
{
    if (value == m_miscOptions)
        return;
    const TVTMiscOptions changed = m_miscOptions ^ value;
    m_miscOptions = value;
    if (!m_owner)
        return;
    if (changed.testFlag(toCheckSupport))
        m_owner->Invalidate();
    if (changed.testFlag(toFullRepaintOnResize))
        m_owner->UpdateScrollBars(true);
}

void TCustomVirtualTreeOptions::Assign(const TCustomVirtualTreeOptions& source)
{
    // Using the setters gives this tree the side effects too, such as a cleared selection, and
    // lets toFixedIndent add toShowRoot even if the source lacks it.
    SetPaintOptions(source.m_paintOptions);
    SetAnimationOptions(source.m_animationOptions);
    SetAutoOptions(source.m_autoOptions);
    SetSelectionOptions(source.m_selectionOptions);
    SetMiscOptions(source.m_miscOptions);
}

// ---------------------------------------------------------------------------
// Colours

QColor ResolveTreeColor(TColor color, const QPalette& palette)
{
    if (color == clNone)
        return QColor();
    if (!IsSystemColor(color)) {
        const TRGBBytes rgb = ColorToRGBBytes(color);
        return QColor(rgb.R, rgb.G, rgb.B);
    }
    // The low byte is the system colour index: 0x80000005 gives 5 and so the Base role.
    switch (color & 0xFF) {
    case 4: return palette.color(QPalette::Window);
    case 5: return palette.color(QPalette::Base);
    case 6: return palette.color(QPalette::Shadow);
    case 7: return palette.color(QPalette::WindowText);
    case 8: return palette.color(QPalette::Text);
    case 13: return palette.color(QPalette::Highlight);
    case 14: return palette.color(QPalette::HighlightedText);
    case 15: return palette.color(QPalette::Button);
    case 16: return palette.color(QPalette::Mid);
    case 17: return ReadableGreyText(palette);
    case 18: return palette.color(QPalette::ButtonText);
    case 20: return palette.color(QPalette::Light);
    case 21: return palette.color(QPalette::Shadow);
    case 22: return palette.color(QPalette::Midlight);
    case 23: return palette.color(QPalette::ToolTipText);
    case 24: return palette.color(QPalette::ToolTipBase);
    case 26: return palette.color(QPalette::Link);
    default: {
        // Other system colours: what the display services answer.
        const TRGBBytes rgb = ColorToRGBBytes(ColorToRGB(color));
        return QColor(rgb.R, rgb.G, rgb.B);
    }
    }
}

TVTColors::TVTColors(TBaseVirtualTree* tree)
    : m_owner(tree)
{
    // The values are positional and must follow TVTColorIndex: the eighth, clBtnFace, is
    // ciBorderColor (7). The two row colours at the end start as clNone and so resolve to an
    // invalid QColor. A new slot needs its value at the same place here.
    m_colors = {clGrayText,  clHighlight, clHighlight, clHighlight, clGrayText,      clGrayText, clBtnFace,
                clBtnFace,   clWindowText, clHighlight, clBtnFace,  clHighlight,     clHighlight, clHighlight,
                clGrayText,  clHighlightText, clBtnFace, clNone,     clNone};
}

TColor TVTColors::GetColor(int index) const
{
    // An index out of range reads as clNone, so Resolved gives an invalid QColor for it.
    return index >= 0 && index < ciColorCount ? m_colors[size_t(index)] : clNone;
}

void TVTColors::SetColor(int index, TColor value)
{
    // The range tests must stay ahead of the array access; a bad index is ignored.
    if (index < 0 || index >= ciColorCount || m_colors[size_t(index)] == value)
        return;
    m_colors[size_t(index)] = value;
    if (!m_owner)
        return;
    // The border colour only touches the frame; everything else is in the rows.
    if (index == ciBorderColor)
        m_owner->update();
    else
        m_owner->Invalidate();
}

void TVTColors::Assign(const TVTColors& source)
{
    m_colors = source.m_colors;
    // The slots are copied even inside an update; only the repaint request is held back. The owner
    // is not copied.
    if (m_owner && m_owner->UpdateCount() == 0)
        m_owner->Invalidate();
}

QColor TVTColors::Resolved(int index) const
{
    return ResolveTreeColor(GetColor(index), m_owner ? m_owner->palette() : QPalette());
}

QColor TVTColors::TreeBackgroundColor() const
{
    return m_owner ? m_owner->palette().color(QPalette::Base) : QColor(Qt::white);
}

QColor TVTColors::HeaderTextColor() const
{
    return m_owner ? m_owner->palette().color(QPalette::ButtonText) : QColor(Qt::black);
}

QColor TVTColors::NodeTextColor() const
{
    return m_owner ? m_owner->palette().color(QPalette::Text) : QColor(Qt::black);
}

// ---------------------------------------------------------------------------
// Scroll bars

TScrollBarOptions::TScrollBarOptions(TBaseVirtualTree* tree)
    : m_owner(tree)
{
}

void TScrollBarOptions::SetAlwaysVisible(bool value)
{
    if (value == m_alwaysVisible)
        return;
    m_alwaysVisible = value;
    if (m_owner)
        m_owner->UpdateScrollBars(true);
}

void TScrollBarOptions::SetHorizontalIncrement(int value)
{
    // Out-of-range steps are pulled in, not refused: 0 becomes 1 and 20000 becomes 10000.
    m_horizontalIncrement = std::clamp(value, 1, 10000);
}

void TScrollBarOptions::SetVerticalIncrement(int value)
{
    m_verticalIncrement = std::clamp(value, 1, 10000);
}

void TScrollBarOptions::SetScrollBars(TScrollStyle value)
{
    if (value == m_scrollBars)
        return;
    m_scrollBars = value;
    if (m_owner)
        m_owner->UpdateScrollBars(true);
}

void TScrollBarOptions::Assign(const TScrollBarOptions& source)
{
    SetAlwaysVisible(source.m_alwaysVisible);
    // Copied directly, as the source's setter has already limited it and no notification is due.
    m_horizontalIncrement = source.m_horizontalIncrement;
    SetScrollBars(source.m_scrollBars);
    m_scrollBarStyle = source.m_scrollBarStyle;
    m_verticalIncrement = source.m_verticalIncrement;
}

}  // namespace quellix
