/*
 * Keeps the columns of a tree's header: widths, left edges, display order, options and the mouse
 * state for hovering and clicking. A column's index is its place in m_items, its position the
 * place in m_displayOrder, which maps positions to indexes; LayoutColumns recomputes each
 * m_position and m_left from that list. Most setters end in Changed, which leads to the
 * collection's Update: repair the order, lay out, fit the auto-size column, repaint. In the
 * header, PressColumnAt remembers a column and HandleHeaderClick accepts the click only on that
 * column, unless forced.
 */
#include "smarttree/columns.h"

#include "smarttree/core.h"
#include "smarttree/header.h"

#include <QScrollBar>
#include <algorithm>
#include <cmath>

namespace quellix {

// ---------------------------------------------------------------------------
// One column

TVirtualTreeColumn::TVirtualTreeColumn(TVirtualTreeColumns* owner)
    : m_owner(owner)
{
    // Without a tree there is no scale factor, so the plain pixel values are used.
    TBaseVirtualTree* tree = owner->Header()->Tree();
    m_margin = tree ? tree->ScaledPixels(4) : 4;
    m_spacing = tree ? tree->ScaledPixels(3) : 3;
    m_width = owner->DefaultColumnWidth();
    m_previousWidth = m_width;
    // Add builds the column before putting it into the list, so Count() does not include it yet
    // and is the position after the last column.
    m_position = TColumnPosition(owner->Count());
}

TVirtualTreeColumn::~TVirtualTreeColumn() = default;

TColumnIndex TVirtualTreeColumn::Index() const
{
    // The index is searched for on each call instead of being stored, so deleting another column
    // needs no update here. A column that is not yet in the list gets NoColumn.
    for (int i = 0; i < m_owner->Count(); ++i)
        if (m_owner->Items(i) == this)
            return i;
    return NoColumn;
}

QString TVirtualTreeColumn::GetDisplayName() const
{
    return m_text.isEmpty() ? QStringLiteral("Column %1").arg(Index()) : m_text;
}

void TVirtualTreeColumn::Changed(bool allColumns)
{
    // A null item makes Update repaint the whole header and the tree; otherwise only this column's
    // header section is repainted.
    m_owner->Update(allColumns ? nullptr : this);
}

void TVirtualTreeColumn::SetAlignment(TAlignment value)
{
    if (value == m_alignment)
        return;
    m_alignment = value;
    Changed();
    // Changed repaints only the header section, but the alignment also applies to the cells below
    // it.
    if (TBaseVirtualTree* tree = m_owner->Header()->Tree())
        tree->Invalidate();
}

void TVirtualTreeColumn::SetBiDiMode(TBiDiMode value)
{
    // Cleared before the comparison: setting a direction explicitly detaches the column from the
    // tree's direction even when the value stays the same.
    m_options &= ~TVTColumnOptions(coParentBidiMode);
    if (value == m_biDiMode)
        return;
    m_biDiMode = value;
    Changed();
}

TAlignment TVirtualTreeColumn::CaptionAlignment() const
{
    return m_options.testFlag(coUseCaptionAlignment) ? m_captionAlignment : m_alignment;
}

void TVirtualTreeColumn::SetCaptionAlignment(TAlignment value)
{
    // From the first call on the caption has its own alignment. Until then CaptionAlignment
    // returns that of the column.
    m_options |= coUseCaptionAlignment;
    if (value == m_captionAlignment)
        return;
    m_captionAlignment = value;
    Changed();
}

void TVirtualTreeColumn::SetCheckType(TCheckType value)
{
    if (value == m_checkType)
        return;
    m_checkType = value;
    Changed();
}

void TVirtualTreeColumn::SetCheckState(TCheckState value)
{
    if (value == m_checkState)
        return;
    m_checkState = value;
    Changed();
}

void TVirtualTreeColumn::SetCheckBox(bool value)
{
    if (value == m_checkBox)
        return;
    m_checkBox = value;
    Changed();
}

void TVirtualTreeColumn::SetColor(TColor value)
{
    // As with the direction, an explicit colour ends following the tree even if it equals the
    // current one.
    m_options &= ~TVTColumnOptions(coParentColor);
    if (value == m_color)
        return;
    m_color = value;
    Changed();
}

void TVirtualTreeColumn::SetGroupText(const QString& value)
{
    if (value == m_groupText)
        return;
    m_groupText = value;
    Changed(true);
}

void TVirtualTreeColumn::SetImageIndex(int value)
{
    if (value == m_imageIndex)
        return;
    m_imageIndex = value;
    Changed();
}

void TVirtualTreeColumn::SetLayout(TVTHeaderColumnLayout value)
{
    if (value == m_layout)
        return;
    m_layout = value;
    Changed();
}

void TVirtualTreeColumn::SetMargin(int value)
{
    // Any negative margin stands for 4.
    if (value < 0)
        value = 4;
    if (value == m_margin)
        return;
    m_margin = value;
    Changed();
}

void TVirtualTreeColumn::SetMaxWidth(int value)
{
    // The maximum never drops below the minimum: with a minimum of 10, asking for 5 stores 10.
    value = std::max(m_minWidth, value);
    if (value == m_maxWidth)
        return;
    m_maxWidth = value;
    // Passing the current width again makes SetWidth apply the new limit. If the width already
    // fits, it returns without doing anything.
    SetWidth(m_width);
}

void TVirtualTreeColumn::SetMinWidth(int value)
{
    // The minimum is held between 0 and the maximum, which keeps the two limits in order for the
    // clamping elsewhere.
    value = std::clamp(value, 0, m_maxWidth);
    if (value == m_minWidth)
        return;
    m_minWidth = value;
    SetWidth(m_width);
}

void TVirtualTreeColumn::SetSpacing(int value)
{
    if (value == m_spacing)
        return;
    m_spacing = value;
    Changed();
}

void TVirtualTreeColumn::SetStyle(TVirtualTreeColumnStyle value)
{
    if (value == m_style)
        return;
    m_style = value;
    Changed();
}

void TVirtualTreeColumn::SetText(const QString& value)
{
    if (value == m_text)
        return;
    m_text = value;
    // The stored caption was made for the old text and must not outlive it.
    m_captionText.clear();
    Changed();
}

void TVirtualTreeColumn::SetFixed(bool value)
{
    // Goes through SetOptions so that the header is recalculated and repainted along with the
    // flag.
    SetOptions(value ? m_options | coFixed : m_options & ~TVTColumnOptions(coFixed));
}

void TVirtualTreeColumn::SetVisible(bool value)
{
    SetOptions(value ? m_options | coVisible : m_options & ~TVTColumnOptions(coVisible));
}

void TVirtualTreeColumn::SetWidth(int value)
{
    TVTHeader* header = m_owner->Header();
    TBaseVirtualTree* tree = header->Tree();
    // While the header is being scaled the limits are skipped and the value is taken as given.
    if (!header->States().testFlag(hsScaling)) {
        // Visible fixed columns share limits on their total width, so the sums of their own
        // minimums and maximums are needed before this one can be bounded.
        if (Visible() && Fixed()) {
            int sumMax = 0, sumMin = 0;
            for (int i = 0; i < m_owner->Count(); ++i) {
                const TVirtualTreeColumn* c = m_owner->Items(i);
                if (c->Visible() && c->Fixed()) {
                    sumMax += c->m_maxWidth;
                    sumMin += c->m_minWidth;
                }
            }
            const int cw = tree ? tree->ClientWidth() : 0;
            const int fw = m_owner->FixedAreaWidth();
            const int maxP = header->FixedAreaConstraints().MaxWidthPercent();
            const int minP = header->FixedAreaConstraints().MinWidthPercent();
            // Adding m_width - fw turns a limit for the whole fixed area into one for this column,
            // as the other fixed columns take fw - m_width. With sumMax 400, fw 250 and m_width
            // 100 the others take 150, leaving at most 250. The area's limit is the larger of
            // sumMax and the minimum percentage, so a client width of 1000 at 50 percent raises it
            // to 500 and this column's share to 350, still capped by m_maxWidth.
            const int upper = std::min(
                m_maxWidth, ((minP != 0 && cw * minP / 100 >= sumMax) ? cw * minP / 100 : sumMax) + m_width - fw);
            // The mirror case: the smaller of sumMin and the maximum percentage counts as the
            // area's lower limit.
            const int lower = std::max(
                m_minWidth, ((maxP != 0 && sumMin >= cw * maxP / 100) ? cw * maxP / 100 : sumMin) + m_width - fw);
            value = std::min(upper, std::max(value, lower));
            // The percentages are applied last and so override the column's own limits, the
            // maximum having the final say. With a client width of 1000, a maximum of 30 percent,
            // fw 250 and m_width 100, the column gets at most 300 + 100 - 250 = 150.
            if (minP != 0)
                value = std::max(value, cw * minP / 100 + m_width - fw);
            if (maxP != 0)
                value = std::min(value, cw * maxP / 100 + m_width - fw);
        } else {
            value = std::min(m_maxWidth, std::max(value, m_minWidth));
        }
    }
    if (value == m_width)
        return;
    // Kept for RestorePreviousWidth.
    m_previousWidth = m_width;
    if (!header->States().testFlag(hsResizing))
        m_extraPixelFlag = false;
    const bool autoResize = header->Options().testFlag(hoAutoResize);
    // With automatic sizing on, the auto-size column does not take the requested width. It gets
    // whatever the others leave over, which FitAutoSizeColumn works out below.
    if (!(autoResize && Index() == header->AutoSizeIndex())) {
        m_width = value;
        m_owner->LayoutColumns(false);
    }
    // Inside an update block neither the fit nor the resize notice happens here. The Update call
    // of the last EndUpdate does the fit.
    if (m_owner->Updating())
        return;
    if (autoResize)
        m_owner->FitAutoSizeColumn(Index(), false);
    if (tree)
        tree->DoColumnResize(Index());
}

void TVirtualTreeColumn::SetPosition(TColumnPosition value)
{
    // A position past the end means the last place.
    if (value >= TColumnPosition(m_owner->Count()))
        value = TColumnPosition(std::max(0, m_owner->Count() - 1));
    if (value == m_position)
        return;
    // Columns missing from the order are added first, since the erase below needs an entry at the
    // old position.
    m_owner->RepairPositions();
    std::vector<TColumnIndex>& order = m_owner->m_displayOrder;
    const TColumnIndex index = Index();
    const TColumnPosition old = m_position;
    // Erasing first makes the target the final position. Moving column 0 to position 2 in 0, 1, 2,
    // 3 leaves 1, 2, 3 and then gives 1, 2, 0, 3.
    order.erase(order.begin() + old);
    order.insert(order.begin() + value, index);
    m_position = value;
    // Forced even inside an update block: the columns that were shifted need their new m_position
    // at once, because a later move erases by it.
    m_owner->LayoutColumns(true);
    Changed(true);
    // Take the fixed state of the neighbour.
    TColumnIndex neighbour = InvalidColumn;
    // A fixed column looks to its left, any other column, or one at the very front, to its right.
    // A normal column dropped before a fixed one thus becomes fixed, and a fixed one dropped
    // behind a normal one is released, which keeps the fixed columns together. Without a neighbour
    // the state stays.
    if (Fixed() && m_position > 0)
        neighbour = m_owner->ColumnAtPosition(m_position - 1);
    else
        neighbour = m_owner->ColumnAtPosition(m_position + 1);
    if (neighbour >= 0) {
        const bool fixed = m_owner->Items(neighbour)->Fixed();
        if (fixed != Fixed())
            SetFixed(fixed);
    }
}

void TVirtualTreeColumn::SetOptions(TVTColumnOptions value)
{
    if (value == m_options)
        return;
    const TVTColumnOptions old = m_options;
    // Stored before the follow-up steps, because FollowTreeBiDiMode and FollowTreeColor test the
    // flags in m_options and would return early on the old ones.
    m_options = value;
    const TVTColumnOptions changed = old ^ value;
    if (value.testFlag(coParentBidiMode) && !old.testFlag(coParentBidiMode))
        FollowTreeBiDiMode();
    if (value.testFlag(coParentColor) && !old.testFlag(coParentColor))
        FollowTreeColor();
    if (value.testFlag(coAutoSpring) && !old.testFlag(coAutoSpring))
        m_springRemainder = 0;
    TVTHeader* header = m_owner->Header();
    // Fixing or releasing a visible column changes the width of the fixed area. For a hidden
    // column it makes no difference.
    if (changed.testFlag(coFixed) && value.testFlag(coVisible))
        header->RecalculateHeader();
    // Showing or hiding a column moves the ones after it, so everything is repainted; other
    // options touch only this column.
    Changed(changed.testFlag(coVisible));
    TBaseVirtualTree* tree = header->Tree();
    if (tree && !m_owner->Updating() &&
        (changed.testFlag(coVisible) || (value.testFlag(coParentColor) && !old.testFlag(coParentColor)))) {
        tree->Invalidate();
        if (changed.testFlag(coVisible))
            tree->UpdateHorizontalScrollBar(false);
    }
}

void TVirtualTreeColumn::RestorePreviousWidth()
{
    // SetWidth in turn remembers the current width, so a second call can swap the two back.
    m_owner->SetColumnWidthClamped(Index(), m_previousWidth);
}

void TVirtualTreeColumn::GetEdges(int& left, int& right) const
{
    left = m_left;
    right = m_left + m_width;
}

int TVirtualTreeColumn::GetScrolledLeft() const
{
    TBaseVirtualTree* tree = m_owner->Header()->Tree();
    // Fixed columns do not move with horizontal scrolling, so their layout position is also their
    // place on screen.
    if ((Visible() && Fixed()) || !tree)
        return m_left;
    return m_left + tree->OffsetX();
}

QRect TVirtualTreeColumn::GetCellRect() const
{
    const QRect header = m_owner->Header()->HeaderRect();
    // Built from the layout position, without the scroll offset.
    return QRect(header.left() + m_left, header.top(), m_width, header.height());
}

void TVirtualTreeColumn::FollowTreeBiDiMode()
{
    TBaseVirtualTree* tree = m_owner->Header()->Tree();
    if (!m_options.testFlag(coParentBidiMode) || !tree)
        return;
    // Takes over the tree's layout direction. Without a tree, or once the column has its own mode,
    // nothing changes.
    const TBiDiMode mode = tree->layoutDirection() == Qt::RightToLeft ? bdRightToLeft : bdLeftToRight;
    if (mode != m_biDiMode) {
        m_biDiMode = mode;
        Changed();
    }
}

void TVirtualTreeColumn::FollowTreeColor()
{
    if (!m_options.testFlag(coParentColor))
        return;
    // The tree's background is a system colour resolved at paint time.
    if (m_color != clWindow) {
        m_color = clWindow;
        Changed();
    }
}

void TVirtualTreeColumn::Assign(const TVirtualTreeColumn& source)
{
    // The options are set aside and cleared, so the column counts as hidden while its fields are
    // filled and SetWidth uses only the plain minimum and maximum instead of the limits of the
    // fixed area.
    const TVTColumnOptions options = source.m_options;
    m_options = {};
    m_biDiMode = source.m_biDiMode;
    m_imageIndex = source.m_imageIndex;
    m_layout = source.m_layout;
    m_margin = source.m_margin;
    // Both limits must be in place before SetWidth below, which bounds the new width by them.
    m_maxWidth = source.m_maxWidth;
    m_minWidth = source.m_minWidth;
    SetPosition(source.m_position);
    m_spacing = source.m_spacing;
    m_style = source.m_style;
    m_text = source.m_text;
    m_groupText = source.m_groupText;
    m_hint = source.m_hint;
    SetWidth(source.m_width);
    m_alignment = source.m_alignment;
    m_captionAlignment = source.m_captionAlignment;
    m_color = source.m_color;
    m_tag = source.m_tag;
    // Comes last so that its side effects see the finished column. As the flags were cleared, a
    // copied coParentColor or coParentBidiMode counts as newly set and the tree's value replaces
    // the one just copied. It also overwrites any fixed flag SetPosition took from a neighbour.
    SetOptions(options);
}

bool TVirtualTreeColumn::Equals(const TVirtualTreeColumn& o) const
{
    // Caption alignment is compared as it takes effect, so a stored value that is not in use makes
    // no difference.
    return m_biDiMode == o.m_biDiMode && m_imageIndex == o.m_imageIndex && m_layout == o.m_layout &&
           m_margin == o.m_margin && m_maxWidth == o.m_maxWidth && m_minWidth == o.m_minWidth &&
           m_position == o.m_position && m_spacing == o.m_spacing && m_style == o.m_style && m_text == o.m_text &&
           m_groupText == o.m_groupText && m_hint == o.m_hint && m_width == o.m_width &&
           m_alignment == o.m_alignment && CaptionAlignment() == o.CaptionAlignment() && m_color == o.m_color &&
           m_tag == o.m_tag && m_options == o.m_options;
}

// ---------------------------------------------------------------------------
// The collection

TVirtualTreeColumns::TVirtualTreeColumns(TVTHeader* header)
    : m_header(header)
{
    if (TBaseVirtualTree* tree = header->Tree())
        m_defaultColumnWidth = tree->ScaledPixels(50);
}

TVirtualTreeColumns::~TVirtualTreeColumns()
{
    m_removingAll = true;
    m_items.clear();
}

TVirtualTreeColumn* TVirtualTreeColumns::Items(TColumnIndex index) const
{
    // Gives null for an index without a column, so callers can pass NoColumn and test the result.
    return IsColumnIndex(index) ? m_items[size_t(index)].get() : nullptr;
}

TVirtualTreeColumn* TVirtualTreeColumns::Add()
{
    m_items.push_back(std::make_unique<TVirtualTreeColumn>(this));
    TVirtualTreeColumn* column = m_items.back().get();
    // Update appends the new column to the display order through RepairPositions, and makes it the
    // main column if there was none.
    Update(nullptr);
    return column;
}

void TVirtualTreeColumns::EndUpdate()
{
    // Only the end of the outermost block triggers the update. A call without an open block is
    // ignored.
    if (m_updateCount > 0 && --m_updateCount == 0)
        Update(nullptr);
}

void TVirtualTreeColumns::ColumnRemoved(TColumnIndex index)
{
    // Keeps a stored index on the same column. When index 2 goes, 2 becomes NoColumn, 3 becomes 2,
    // and 1 stays.
    auto renumber = [index](TColumnIndex& value) {
        if (value == index)
            value = NoColumn;
        else if (value > index)
            --value;
    };
    RemoveFromDisplayOrder(index);
    renumber(m_hotColumn);
    renumber(m_pressedColumn);
    renumber(m_resizingColumn);
    renumber(m_clickedColumn);
    renumber(m_draggedColumn);
    renumber(m_dropTargetColumn);
    renumber(m_header->m_autoSizeIndex);
    renumber(m_header->m_sortColumn);
    // Unlike the other references the main column is not simply lost: column 0 takes over while
    // one remains. The column being removed is still in the list, hence the test for more than 1.
    if (m_header->m_mainColumn > index)
        --m_header->m_mainColumn;
    else if (m_header->m_mainColumn == index)
        m_header->m_mainColumn = Count() > 1 ? 0 : NoColumn;
    // The focused column is renumbered like the sort column, so that it keeps
    // naming the same column (or none when that one goes).
    if (TBaseVirtualTree* tree = m_header->Tree()) {
        TColumnIndex focused = tree->FocusedColumn();
        renumber(focused);
        tree->AssignFocusedColumn(focused);
    }
}

void TVirtualTreeColumns::Delete(TColumnIndex index)
{
    if (!IsColumnIndex(index))
        return;
    // Must run before the erase, because it relies on Count() still including the column.
    ColumnRemoved(index);
    m_items.erase(m_items.begin() + index);
    // Positions follow the display order.
    for (size_t p = 0; p < m_displayOrder.size(); ++p)
        m_items[size_t(m_displayOrder[p])]->m_position = TColumnPosition(p);
    Update(nullptr);
}

void TVirtualTreeColumns::Clear()
{
    m_removingAll = true;
    m_hotColumn = m_pressedColumn = m_resizingColumn = m_clickedColumn = NoColumn;
    m_downOnCheckBox = false;
    m_header->m_autoSizeIndex = NoColumn;
    m_header->m_mainColumn = NoColumn;
    m_header->m_sortColumn = NoColumn;
    // The tree's focus is released while the columns still exist, so it is not left pointing at a
    // removed one.
    if (TBaseVirtualTree* tree = m_header->Tree())
        tree->AssignFocusedColumn(NoColumn);
    m_items.clear();
    m_displayOrder.clear();
    m_removingAll = false;
    Update(nullptr);
}

std::vector<TVirtualTreeColumn*> TVirtualTreeColumns::GetVisibleColumns() const
{
    std::vector<TVirtualTreeColumn*> result;
    // Walks the display order, so the result runs by position and not by index.
    for (TColumnIndex index : m_displayOrder)
        if (m_items[size_t(index)]->Visible())
            result.push_back(m_items[size_t(index)].get());
    return result;
}

void TVirtualTreeColumns::GetShownEdges(TColumnIndex index, int& left, int& right) const
{
    TBaseVirtualTree* tree = m_header->Tree();
    // Without a valid column the whole client width counts, as for a tree that has no columns.
    if (index < 0 || !IsColumnIndex(index)) {
        left = 0;
        right = tree ? tree->ClientWidth() : 0;
        return;
    }
    left = m_items[size_t(index)]->GetScrolledLeft();
    right = left + m_items[size_t(index)]->Width();
}

TColumnIndex TVirtualTreeColumns::ColumnAtPosition(TColumnPosition position) const
{
    return position < m_displayOrder.size() ? m_displayOrder[position] : NoColumn;
}

TColumnIndex TVirtualTreeColumns::ColumnAtPoint(QPoint p, bool relative) const
{
    const TBaseVirtualTree* tree = m_header->Tree();
    // In group view the upper half of the header belongs to the groups, so no column is hit there.
    if (m_header->InGroupView() && p.y() < m_header->Height() / 2)
        return InvalidColumn;
    if (p.x() < 0 || p.y() < 0 || (tree && p.y() > tree->height()))
        return InvalidColumn;
    // The scroll offset applies only beyond the fixed area. With an offset of -30, a fixed column
    // of 100 and a next one of 80, a point at 120 passes the edge at 70 and lies before the one at
    // 150, so it hits the second column.
    int x = (relative && tree && p.x() > FixedAreaWidth()) ? tree->OffsetX() : 0;
    for (TColumnIndex index : m_displayOrder) {
        const TVirtualTreeColumn* column = m_items[size_t(index)].get();
        if (!column->Visible())
            continue;
        x += column->Width();
        // A right edge belongs to the next column, and a column of width 0 can never be hit.
        if (p.x() < x)
            return index;
    }
    return InvalidColumn;
}

TColumnIndex TVirtualTreeColumns::ColumnAndEdgesAtPoint(QPoint p, int& left, int& right, bool relative) const
{
    const TBaseVirtualTree* tree = m_header->Tree();
    // Both edges stay 0 when no column is hit. On a hit they are in the same coordinates as the
    // point, scroll offset included.
    left = right = 0;
    if (m_header->InGroupView() && p.y() < m_header->Height() / 2)
        return InvalidColumn;
    if (p.x() < 0 || p.y() < 0 || (tree && p.y() > tree->height()))
        return InvalidColumn;
    int x = (relative && tree && p.x() >= FixedAreaWidth()) ? tree->OffsetX() : 0;
    for (TColumnIndex index : m_displayOrder) {
        const TVirtualTreeColumn* column = m_items[size_t(index)].get();
        if (!column->Visible())
            continue;
        if (p.x() < x + column->Width()) {
            left = x;
            right = x + column->Width();
            return index;
        }
        x += column->Width();
    }
    return InvalidColumn;
}

TColumnIndex TVirtualTreeColumns::FirstShownColumn(bool considerAllowFocus) const
{
    // First in display order, not by index. With considerAllowFocus, visible columns that may not
    // take the focus are passed over.
    for (TColumnIndex index : m_displayOrder) {
        const TVirtualTreeColumn* c = m_items[size_t(index)].get();
        if (c->Visible() && (!considerAllowFocus || c->Options().testFlag(coAllowFocus)))
            return index;
    }
    return InvalidColumn;
}

TColumnIndex TVirtualTreeColumns::LastShownColumn(bool considerAllowFocus) const
{
    for (auto it = m_displayOrder.rbegin(); it != m_displayOrder.rend(); ++it) {
        const TVirtualTreeColumn* c = m_items[size_t(*it)].get();
        if (c->Visible() && (!considerAllowFocus || c->Options().testFlag(coAllowFocus)))
            return *it;
    }
    return InvalidColumn;
}

TColumnIndex TVirtualTreeColumns::ColumnRightOf(TColumnIndex index) const
{
    if (!IsColumnIndex(index))
        return InvalidColumn;
    // Goes by position and includes hidden columns; ShownColumnRightOf skips those.
    const TColumnPosition next = m_items[size_t(index)]->Position() + 1;
    return next < m_displayOrder.size() ? m_displayOrder[next] : InvalidColumn;
}

TColumnIndex TVirtualTreeColumns::ColumnLeftOf(TColumnIndex index) const
{
    if (!IsColumnIndex(index))
        return InvalidColumn;
    const TColumnPosition position = m_items[size_t(index)]->Position();
    return position > 0 ? m_displayOrder[position - 1] : InvalidColumn;
}

TColumnIndex TVirtualTreeColumns::ShownColumnRightOf(TColumnIndex index, bool considerAllowFocus) const
{
    // Steps from neighbour to neighbour until one qualifies. The negative InvalidColumn at the end
    // of the order, or for a bad start index, ends the loop.
    for (TColumnIndex run = ColumnRightOf(index); run >= 0; run = ColumnRightOf(run)) {
        const TVirtualTreeColumn* c = m_items[size_t(run)].get();
        if (c->Visible() && (!considerAllowFocus || c->Options().testFlag(coAllowFocus)))
            return run;
    }
    return InvalidColumn;
}

TColumnIndex TVirtualTreeColumns::ShownColumnLeftOf(TColumnIndex index, bool considerAllowFocus) const
{
    for (TColumnIndex run = ColumnLeftOf(index); run >= 0; run = ColumnLeftOf(run)) {
        const TVirtualTreeColumn* c = m_items[size_t(run)].get();
        if (c->Visible() && (!considerAllowFocus || c->Options().testFlag(coAllowFocus)))
            return run;
    }
    return InvalidColumn;
}

int TVirtualTreeColumns::FixedAreaWidth() const
{
    // Hidden columns take no room and are left out even if they are fixed.
    int width = 0;
    for (const auto& c : m_items)
        if (c->Visible() && c->Fixed())
            width += c->Width();
    return width;
}

int TVirtualTreeColumns::ColumnsRightEdge() const
{
    const TColumnIndex last = LastShownColumn();
    if (last < 0)
        return 0;
    // The layout gives hidden columns no width, so the last visible column's right edge is the
    // total width, without scrolling.
    return m_items[size_t(last)]->Left() + m_items[size_t(last)]->Width();
}

int TVirtualTreeColumns::AverageShownWidth() const
{
    int sum = 0, count = 0;
    for (const auto& c : m_items)
        if (c->Visible() && !c->Fixed()) {
            sum += c->Width();
            ++count;
        }
    // With no scrolling column to average, the tree's indentation serves as the measure and the
    // division by zero is avoided.
    if (count == 0) {
        const TBaseVirtualTree* tree = m_header->Tree();
        return tree ? tree->Indent() : 0;
    }
    // In the default rounding mode halves go to the even number: widths 50 and 75 average 62.5 and
    // give 62.
    return int(std::nearbyint(double(sum) / count));
}

void TVirtualTreeColumns::SetColumnWidthClamped(TColumnIndex index, int newWidth)
{
    // std::clamp needs a lower bound not above the upper one, which the inner max ensures.
    // SetWidth may still narrow the result for a fixed column.
    if (TVirtualTreeColumn* c = Items(index))
        c->SetWidth(std::clamp(newWidth, c->MinWidth(), std::max(c->MinWidth(), c->MaxWidth())));
}

void TVirtualTreeColumns::FitAutoSizeColumn(TColumnIndex, bool force)
{
    if (m_items.empty())
        return;
    // The header names the column to fit; the index passed in is not used. Without a valid setting
    // the column with the highest index is taken.
    TColumnIndex index = m_header->AutoSizeIndex();
    if (!IsColumnIndex(index))
        index = Count() - 1;
    TVirtualTreeColumn* column = m_items[size_t(index)].get();
    TBaseVirtualTree* tree = m_header->Tree();
    int available = tree ? tree->ClientWidth() : 0;
    // What the other visible columns leave of the client width goes to this one: 500 minus 320
    // gives 180. The minimum is applied last and wins, so with only 10 left and a minimum of 40
    // the column gets 40.
    for (const auto& c : m_items)
        if (c.get() != column && c->Visible())
            available -= c->Width();
    available = std::min(available, column->MaxWidth());
    available = std::max(available, column->MinWidth());
    if (!force && available == column->Width())
        return;
    // Written directly, since SetWidth would not store a width for the auto-size column and would
    // call back into this method.
    column->m_width = available;
    LayoutColumns(false);
    if (tree)
        tree->DoColumnResize(index);
}

void TVirtualTreeColumns::LayoutColumns(bool force)
{
    // Inside an update block the layout is put off until the end, except for callers that need
    // correct positions at once.
    if (!force && m_updateCount > 0)
        return;
    int sum = 0;
    for (size_t p = 0; p < m_displayOrder.size(); ++p) {
        TVirtualTreeColumn* column = m_items[size_t(m_displayOrder[p])].get();
        column->m_position = TColumnPosition(p);
        // A hidden column gets a left edge but adds no width: for 50, a hidden 80 and 60 the edges
        // are 0, 50 and 50.
        column->m_left = sum;
        if (column->Visible())
            sum += column->Width();
    }
    if (TBaseVirtualTree* tree = m_header->Tree())
        tree->UpdateHorizontalScrollBar(false);
}

void TVirtualTreeColumns::RepairPositions()
{
    const int count = Count();
    if (int(m_displayOrder.size()) < count) {
        // New columns are added at the end of the list, so the missing entries are just the next
        // indexes, shown last.
        for (int p = int(m_displayOrder.size()); p < count; ++p)
            m_displayOrder.push_back(p);
    } else if (int(m_displayOrder.size()) > count ||
               std::any_of(m_displayOrder.begin(), m_displayOrder.end(), [count](int i) { return i >= count; })) {
        m_displayOrder.resize(size_t(count));
        for (TColumnIndex& entry : m_displayOrder)
            while (entry >= count)
                --entry;
    }
}

void TVirtualTreeColumns::ResetDisplayOrder(bool rightToLeft)
{
    const int count = Count();
    m_displayOrder.resize(size_t(count));
    // For three columns, right to left gives 2, 1, 0.
    for (int p = 0; p < count; ++p)
        m_displayOrder[size_t(p)] = rightToLeft ? count - 1 - p : p;
    LayoutColumns(true);
}

void TVirtualTreeColumns::RemoveFromDisplayOrder(TColumnIndex index)
{
    auto it = std::find(m_displayOrder.begin(), m_displayOrder.end(), index);
    if (it != m_displayOrder.end())
        m_displayOrder.erase(it);
    // The entries are indexes, so those above the removed one move down: taking 0 out of 2, 0, 1
    // leaves 2, 1, which becomes 1, 0.
    for (TColumnIndex& entry : m_displayOrder)
        if (entry > index)
            --entry;
}

void TVirtualTreeColumns::Update(TVirtualTreeColumn* item)
{
    TBaseVirtualTree* tree = m_header->Tree();
    if (tree && tree->IsDestroying())
        return;
    // The repair must come first: LayoutColumns visits only what is in the display order, so a
    // column missing there would get no position or left edge.
    RepairPositions();
    LayoutColumns(false);
    if (!m_items.empty() && m_header->m_mainColumn < 0)
        m_header->m_mainColumn = 0;
    if (m_header->Options().testFlag(hoAutoResize))
        FitAutoSizeColumn(InvalidColumn, false);
    if (item) {
        m_header->Invalidate(item);
    } else if (tree) {
        tree->UpdateHorizontalScrollBar(false);
        m_header->Invalidate();
        tree->Invalidate();
    }
}

bool TVirtualTreeColumns::TrackHotColumn(QPoint p)
{
    if (m_header->InGroupView() && p.y() < m_header->Height() / 2) {
        const bool had = m_hotColumn >= 0;
        if (had)
            m_header->Invalidate(Items(m_hotColumn));
        m_hotColumn = NoColumn;
        return had;
    }
    const TColumnIndex column = ColumnAtPoint(p, true);
    // ColumnAtPoint reports a miss as InvalidColumn while m_hotColumn uses NoColumn. Mapping one
    // to the other lets the comparison below recognise that nothing has changed.
    const TColumnIndex hot = column >= 0 ? column : NoColumn;
    if (hot == m_hotColumn)
        return false;
    // The old and the new column are both repainted, one losing and one gaining the highlight. The
    // return value tells whether the hot column changed.
    m_header->Invalidate(Items(m_hotColumn));
    m_hotColumn = hot;
    m_header->Invalidate(Items(m_hotColumn));
    return true;
}

TColumnIndex TVirtualTreeColumns::PressColumnAt(QPoint p)
{
    if (m_header->InGroupView() && p.y() < m_header->Height() / 2)
        return NoColumn;
    const TColumnIndex column = ColumnAtPoint(p, true);
    TVirtualTreeColumn* c = Items(column);
    // Only an enabled, clickable column becomes the pressed one, yet the column under the point is
    // returned either way.
    if (c && c->Options().testFlag(coAllowClick) && c->Options().testFlag(coEnabled) && column != m_pressedColumn) {
        m_header->Invalidate(Items(m_pressedColumn));
        m_pressedColumn = column;
        // Remembers whether the press hit the check box, which takes a valid glyph rectangle as
        // well as a check box that is switched on.
        m_downOnCheckBox = c->GlyphRectValid() && c->GlyphRect().contains(p) && c->CheckBox();
        m_header->Invalidate(c);
    }
    return column;
}

bool TVirtualTreeColumns::CanSplitterResize(QPoint p, TColumnIndex column) const
{
    const TVirtualTreeColumn* c = Items(column);
    bool allowed = c && c->Options().testFlag(coResizable) && c->Visible();
    // The tree is asked even when the column's own options already say no.
    if (TBaseVirtualTree* tree = m_header->Tree())
        tree->DoCanSplitterResizeColumn(p, column, allowed);
    return allowed;
}

bool TVirtualTreeColumns::HandleHeaderClick(QPoint p, Qt::MouseButton button, Qt::KeyboardModifiers modifiers,
                                            bool force, bool dblClick)
{
    TBaseVirtualTree* tree = m_header->Tree();
    TVTHeaderHitInfo info;
    info.X = p.x();
    info.Y = p.y();
    info.Button = button;
    info.Shift = modifiers;
    info.Double = dblClick;
    const TColumnIndex column = ColumnAtPoint(p, true);
    TVirtualTreeColumn* c = Items(column);
    // Kept so that the column clicked before can be repainted at the end.
    const TColumnIndex previouslyClicked = m_clickedColumn;
    // A click counts only when the button went down on the same column; force drops that condition
    // but still requires coAllowClick.
    if (c && c->Options().testFlag(coAllowClick) && (force || column == m_pressedColumn)) {
        m_clickedColumn = column;
        info.Column = column;
        info.HitPosition = hhiOnColumn;
        if (c->GlyphRectValid() && c->GlyphRect().contains(p)) {
            info.HitPosition |= hhiOnIcon;
            if (c->CheckBox()) {
                // Only the left button moves the check state on, while the hit is reported as on
                // the check box for any button.
                if (button == Qt::LeftButton && tree)
                    c->SetCheckState(tree->DetermineNextCheckState(c->CheckType(), c->CheckState()));
                info.HitPosition |= hhiOnCheckbox;
            }
        }
    } else {
        m_clickedColumn = NoColumn;
        info.Column = NoColumn;
        info.HitPosition = hhiNoWhere;
    }
    // Sorting starts only from a single left click outside the check box. A column in info also
    // means that c is not null.
    if (!dblClick && button == Qt::LeftButton && m_header->Options().testFlag(hoHeaderClickAutoSort) &&
        !info.HitPosition.testFlag(hhiOnCheckbox) && info.Column >= 0) {
        // Clicking the sort column again flips the direction; another column starts with its own
        // default direction.
        if (m_header->SortColumn() == info.Column) {
            m_header->SetSortDirection(m_header->SortDirection() == sdDescending ? sdAscending : sdDescending);
        } else {
            // Direction first, so that the one sort the column change starts uses it.
            m_header->m_sortDirection = c->DefaultSortDirection();
            m_header->SetSortColumn(info.Column);
        }
    }
    // The tree is told after the check state and sorting have changed, so its handlers see the new
    // state.
    if (tree) {
        if (dblClick)
            tree->DoHeaderDblClick(info);
        else
            tree->DoHeaderClick(info);
    }
    m_header->Invalidate(Items(m_clickedColumn));
    if (previouslyClicked != m_clickedColumn)
        m_header->Invalidate(Items(previouslyClicked));
    return info.Column >= 0;
}

}  // namespace quellix
