// The tree's header strip (see header.h): the fixed-area constraints, the header's
// properties and their effects on the tree, column bounds and divider hits, the
// spreading of width changes over columns, fitting columns to their content, and
// the mouse handling of hot tracking, clicks, divider and edge drags and column
// reordering.
#include "smarttree/header.h"

#include "smarttree/core.h"
#include "smarttree/image_list.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QStyleHints>
#include <algorithm>
#include <cmath>

namespace quellix {

// ---------------------------------------------------------------------------
// Fixed-area constraints

void TVTFixedAreaConstraints::Changed()
{
    // The constraints can exist without a header; the new percentages are then only stored.
    // Otherwise RecalculateHeader applies them at once to the height and the fixed columns.
    if (m_header)
        m_header->RecalculateHeader();
}

namespace {

// A percentage bound of the fixed area, clamped to 0..100; a maximum (0: none) below
// the minimum pulls the minimum down with it. False when nothing changed.
bool SetMaxPercent(int value, int& maxPercent, int& minPercent)
{
    value = std::clamp(value, 0, 100);
    if (value == maxPercent)
        return false;
    maxPercent = value;
    // With a minimum of 30, setting the maximum to 20 lowers the minimum to 20. Setting it to 0
    // removes the maximum and leaves the minimum at 30.
    if (value > 0 && value < minPercent)
        minPercent = value;
    return true;
}

// A minimum above a set maximum pushes the maximum up with it.
bool SetMinPercent(int value, int& minPercent, int& maxPercent)
{
    value = std::clamp(value, 0, 100);
    if (value == minPercent)
        return false;
    minPercent = value;
    // With a maximum of 40, a minimum of 60 raises the maximum to 60. A maximum of 0 means none
    // and must stay 0, or raising the minimum would create a limit nobody set.
    if (maxPercent > 0 && value > maxPercent)
        maxPercent = value;
    return true;
}

}  // namespace

void TVTFixedAreaConstraints::SetMaxHeightPercent(int value)
{
    if (SetMaxPercent(value, m_maxHeightPercent, m_minHeightPercent))
        Changed();
}

void TVTFixedAreaConstraints::SetMaxWidthPercent(int value)
{
    if (SetMaxPercent(value, m_maxWidthPercent, m_minWidthPercent))
        Changed();
}

void TVTFixedAreaConstraints::SetMinHeightPercent(int value)
{
    if (SetMinPercent(value, m_minHeightPercent, m_maxHeightPercent))
        Changed();
}

void TVTFixedAreaConstraints::SetMinWidthPercent(int value)
{
    if (SetMinPercent(value, m_minWidthPercent, m_maxWidthPercent))
        Changed();
}

// Copies the four fields directly instead of through the setters. The setters adjust the opposite
// bound and recalculate on each change; here the pairs arrive as the source holds them and the
// header is recalculated once.
void TVTFixedAreaConstraints::Assign(const TVTFixedAreaConstraints& source)
{
    m_maxHeightPercent = source.m_maxHeightPercent;
    m_maxWidthPercent = source.m_maxWidthPercent;
    m_minHeightPercent = source.m_minHeightPercent;
    m_minWidthPercent = source.m_minWidthPercent;
    Changed();
}

// ---------------------------------------------------------------------------
// Header

TVTHeader::TVTHeader(TBaseVirtualTree* tree)
    : m_tree(tree)
{
    // Height and default height start equal, which is what lets SetDefaultHeight move the height
    // along later. Without a tree the sizes stay unscaled.
    m_height = m_defaultHeight = tree ? tree->ScaledPixels(25) : 25;
    m_minHeight = tree ? tree->ScaledPixels(10) : 10;
    m_font = tree ? tree->font() : QFont();
    m_columns = std::make_unique<TVirtualTreeColumns>(this);
    m_fixedAreaConstraints = std::make_unique<TVTFixedAreaConstraints>(this);
}

TVTHeader::~TVTHeader()
{
    // The connection's lambda captures this header, so it is cut before the parts of the header go
    // away.
    QObject::disconnect(m_imagesChanged);
    m_fixedAreaConstraints.reset();
    m_columns.reset();
}

// Enter is applied before leave, so a flag given in both ends up cleared.
void TVTHeader::DoStateChange(TVTHeaderStates enter, TVTHeaderStates leave)
{
    m_states |= enter;
    m_states &= ~leave;
}

// The new options are stored before their effects run, because HeaderVisibilityChanged and
// Invalidate read the header's state again. The exclusive or leaves exactly the flags that
// flipped, so each effect runs only for its own option.
void TVTHeader::SetOptions(TVTHeaderOptions value)
{
    if (value == m_options)
        return;
    const TVTHeaderOptions changed = value ^ m_options;
    const TVTHeaderOptions old = m_options;
    m_options = value;
    // The group view needs a second row: a height of 25 becomes 50, and 50 goes back to 25. The
    // value is written directly, past the limits in SetHeight; an odd height such as 51 halves to
    // 25.
    if (changed.testFlag(hoGroupView))
        m_height = value.testFlag(hoGroupView) ? m_height * 2 : m_height / 2;
    if (changed.testFlag(hoAutoResize) && m_columns->Count() > 0) {
        m_columns->FitAutoSizeColumn(InvalidColumn, false);
        if (m_tree) {
            m_tree->UpdateHorizontalScrollBar(false);
            if (value.testFlag(hoAutoResize) && !old.testFlag(hoAutoResize))
                m_tree->Invalidate();
        }
    }
    if (!m_tree)
        return;
    if (changed.testFlag(hoVisible) || changed.testFlag(hoGroupView))
        m_tree->HeaderVisibilityChanged();
    Invalidate();
    m_tree->Invalidate();
}

// Forces the height into the pixel limits and then into the percentage limits, which win where
// they disagree. The percentages are taken of the client height plus the present header height.
// With 375 + 25 pixels and a maximum of 10 percent the limit is 40, so a request for 60 gives 40.
// A percentage of 0 means no such limit.
void TVTHeader::SetHeight(int value)
{
    const int ch = m_tree ? m_tree->ClientHeight() : 0;
    const int maxP = m_fixedAreaConstraints ? m_fixedAreaConstraints->MaxHeightPercent() : 0;
    const int minP = m_fixedAreaConstraints ? m_fixedAreaConstraints->MinHeightPercent() : 0;
    const int maxLimit = (ch + m_height) * maxP / 100;
    const int minLimit = (ch + m_height) * minP / 100;
    // A percentage maximum below m_minHeight lowers the bottom limit with it, and a percentage
    // minimum above m_maxHeight raises the top one. Otherwise the pixel limits would stop the
    // percentages from taking effect.
    const int lower = maxP != 0 ? std::min(m_minHeight, maxLimit) : m_minHeight;
    const int upper = minP != 0 ? std::max(m_maxHeight, minLimit) : m_maxHeight;
    int v = std::min(std::max(value, lower), upper);
    if (minP != 0)
        v = std::max(v, minLimit);
    // The maximum is applied last, so it decides if the two limits should ever cross.
    if (maxP != 0)
        v = std::min(v, maxLimit);
    if (v == m_height)
        return;
    m_height = v;
    // RecalculateHeader calls this with hsScaling set; the tree is then only repainted here and
    // not told of a visibility change.
    if (m_tree && m_options.testFlag(hoVisible) && !m_states.testFlag(hsScaling))
        m_tree->HeaderVisibilityChanged();
    if (m_tree)
        m_tree->Invalidate();
}

void TVTHeader::SetDefaultHeight(int value)
{
    value = std::clamp(value, m_minHeight, m_maxHeight);
    if (value == m_defaultHeight)
        return;
    // The current height follows a new default only while it still equals the old one; a height
    // set apart from the default is kept. This must be read before m_defaultHeight is overwritten.
    const bool follow = m_height == m_defaultHeight;
    m_defaultHeight = value;
    if (follow)
        SetHeight(value);
}

void TVTHeader::SetMinHeight(int value)
{
    // Keeping the minimum within 0..m_maxHeight, as SetMaxHeight keeps the maximum at or above the
    // minimum, gives the clamp in SetDefaultHeight a valid range. Passing the current height
    // through SetHeight then moves it into the new limits.
    m_minHeight = std::clamp(value, 0, m_maxHeight);
    SetHeight(m_height);
}

void TVTHeader::SetMaxHeight(int value)
{
    m_maxHeight = std::max(m_minHeight, value);
    SetHeight(m_height);
}

void TVTHeader::SetAutoSizeIndex(TColumnIndex value)
{
    if (value == m_autoSizeIndex)
        return;
    m_autoSizeIndex = value;
    if (m_options.testFlag(hoAutoResize))
        m_columns->FitAutoSizeColumn(InvalidColumn, false);
}

void TVTHeader::SetBackground(TColor value)
{
    if (value == m_background)
        return;
    m_background = value;
    Invalidate();
}

void TVTHeader::SetFont(const QFont& value)
{
    m_font = value;
    // A font set here is the header's own, so it no longer counts as the tree's.
    // SetParentFont(true) fetches the tree's font again; switching that off keeps the font in use.
    m_parentFont = false;
    Invalidate();
}

void TVTHeader::SetParentFont(bool value)
{
    if (value == m_parentFont)
        return;
    m_parentFont = value;
    if (value && m_tree) {
        m_font = m_tree->font();
        Invalidate();
    }
}

// With no columns the answer is NoColumn, although m_mainColumn keeps its value.
TColumnIndex TVTHeader::MainColumn() const
{
    return m_columns->Count() > 0 ? m_mainColumn : NoColumn;
}

void TVTHeader::SetMainColumn(TColumnIndex value)
{
    if (m_columns->Count() == 0)
        return;
    // With three columns, a value of 7 becomes 2 and a negative one becomes 0. The empty case has
    // to return earlier, since the upper limit would be -1 and the clamp's range invalid.
    value = std::clamp(value, 0, m_columns->Count() - 1);
    if (value == m_mainColumn)
        return;
    m_mainColumn = value;
    if (m_tree) {
        // Without toExtendedFocus the focused column is tied to the main column and moves along
        // with it.
        if (!m_tree->TreeOptions().SelectionOptions().testFlag(toExtendedFocus))
            m_tree->AssignFocusedColumn(value);
        m_tree->Invalidate();
    }
}

// Does nothing while the tree is inside an update batch. Outside one, either the tree's toAutoSort
// or the header's hoHeaderClickAutoSort is enough to sort at once.
void TVTHeader::SortChanged()
{
    if (!m_tree || m_tree->UpdateCount() > 0)
        return;
    if (m_tree->TreeOptions().AutoOptions().testFlag(toAutoSort) || m_options.testFlag(hoHeaderClickAutoSort))
        // Without a sort column there is nothing to sort by.
        if (m_sortColumn >= 0)
            m_tree->SortTree(m_sortColumn, m_sortDirection, true);
}

void TVTHeader::SetSortColumn(TColumnIndex value)
{
    if (value < 0)
        value = NoColumn;
    else if (value >= m_columns->Count())
        value = m_columns->Count() - 1;
    if (value == m_sortColumn)
        return;
    // The old column is repainted before m_sortColumn changes and the new one after, so the sort
    // mark goes from one and appears on the other. If Items gives null, Invalidate repaints the
    // whole strip.
    Invalidate(m_columns->Items(m_sortColumn));
    m_sortColumn = value;
    Invalidate(m_columns->Items(m_sortColumn));
    SortChanged();
}

void TVTHeader::SetSortDirection(TSortDirection value)
{
    if (value == m_sortDirection)
        return;
    m_sortDirection = value;
    Invalidate();
    SortChanged();
}

void TVTHeader::SetStyle(TVTHeaderStyle value)
{
    if (value == m_style)
        return;
    m_style = value;
    Invalidate();
}

bool TVTHeader::GetColumnBounds(TColumnIndex column, int& left, int& right) const
{
    const TVirtualTreeColumn* c = m_columns->Items(column);
    if (!c) {
        left = right = 0;
        return false;
    }
    c->GetEdges(left, right);
    return true;
}

// A hidden header gives an empty rectangle, which contains no point, so PointInHeader needs no
// visibility check of its own.
QRect TVTHeader::HeaderRect() const
{
    if (!m_options.testFlag(hoVisible) || !m_tree)
        return QRect();
    return QRect(0, 0, m_tree->viewport()->width(), m_height);
}

bool TVTHeader::InGroupView() const
{
    for (const TVirtualTreeColumn* c : m_columns->GetVisibleColumns())
        if (!c->GroupText().isEmpty())
            return true;
    return false;
}

bool TVTHeader::PointInHeader(QPoint p) const
{
    return HeaderRect().contains(p);
}

// The edge can be grabbed two pixels to either side: at a height of 25, y from 23 to 27 counts.
// Part of that zone lies below the header, in the rows.
bool TVTHeader::PointOnBottomEdge(QPoint p) const
{
    return m_options.testFlag(hoVisible) && p.y() >= m_height - 2 && p.y() <= m_height + 2;
}

// Searches from the last visible column backwards, so where dividers lie close together the later
// column wins. A hit has a side effect that the resizing code relies on: it stores the column in
// m_resizingColumn and its left edge in m_resizeOrigin. With a right edge at 100, x from 98 to 104
// hits.
bool TVTHeader::FindDivider(QPoint p)
{
    if (m_columns->Count() == 0 || !m_tree)
        return false;
    const int fw = m_columns->FixedAreaWidth();
    const std::vector<TVirtualTreeColumn*> visible = m_columns->GetVisibleColumns();
    for (auto it = visible.rbegin(); it != visible.rend(); ++it) {
        TVirtualTreeColumn* c = *it;
        int right = c->Left() + c->Width();
        if (!c->Fixed())
            right += m_tree->OffsetX();
        // A scrolled column's divider may lie underneath the fixed area, where it must not be
        // grabbed; hence the test against fw for columns that are not fixed.
        if (p.x() > right - 3 && p.x() < right + 5 && (c->Fixed() || p.x() > fw) &&
            m_columns->CanSplitterResize(p, c->Index())) {
            m_columns->m_resizingColumn = c->Index();
            // The origin is in viewport coordinates, so scrolled columns need the offset added. A
            // drag then gets the width as the mouse's x minus this origin.
            m_resizeOrigin = c->Fixed() ? c->Left() : c->Left() + m_tree->OffsetX();
            return true;
        }
    }
    return false;
}

// Narrows a hit from FindDivider to the places where the mouse may use it. It also runs on plain
// mouse moves, so a set m_resizingColumn alone does not mean that a resize is under way; the
// header states tell that.
bool TVTHeader::DividerHitForMouse(QPoint p)
{
    if (!m_options.testFlag(hoColumnResize) || !FindDivider(p))
        return false;
    if (PointInHeader(p))
        return true;
    // Below the header only the divider after the fixed area counts, within the rows.
    const TVirtualTreeColumn* c = m_columns->Items(m_columns->m_resizingColumn);
    const TColumnIndex next = m_columns->ShownColumnRightOf(m_columns->m_resizingColumn);
    const bool lastFixed = c && c->Fixed() && (next < 0 || !m_columns->Items(next)->Fixed());
    if (lastFixed && p.y() <= m_tree->RangeY())
        return true;
    // FindDivider has already stored the column, so a refused hit has to take it back.
    m_columns->m_resizingColumn = NoColumn;
    return false;
}

bool TVTHeader::BottomEdgeHit(QPoint p)
{
    // The option is only the starting value for DoCanSplitterResizeHeader. That call comes before
    // the edge test, so it also happens for points far from the edge.
    bool allowed = m_options.testFlag(hoHeightResize);
    if (m_tree)
        m_tree->DoCanSplitterResizeHeader(p, allowed);
    return allowed && PointOnBottomEdge(p);
}

// Plans the new widths on copies and writes them to the columns at the end. Each round gives an
// equal share to the columns that still have room, then goes on with what is left. Growing by 30
// with room for 2, 20 and 20 gives 2, 10 and 10 in the first round and 4 more to each of the last
// two in the second.
void TVTHeader::SpreadWidthChange(int changeBy, TColumnPosition rangeStart, TColumnPosition rangeEnd,
                                  TVTColumnOptions options)
{
    if (changeBy == 0 || m_columns->Count() == 0)
        return;
    const int count = m_columns->Count();
    rangeEnd = std::min(rangeEnd, TColumnPosition(count - 1));
    if (rangeStart > rangeEnd)
        return;
    const bool growing = changeBy > 0;
    int left = std::abs(changeBy);
    struct TPlan {
        TVirtualTreeColumn* Column;
        int Width;
        int Limit;
    };
    std::vector<TPlan> plans;  // in position order over the range
    for (TColumnPosition p = rangeStart; p <= rangeEnd; ++p) {
        // The range counts positions, not column indices, and a column takes part only if it has
        // all of the given options. Its limit is the maximum width when growing and the minimum
        // when shrinking.
        TVirtualTreeColumn* c = m_columns->Items(m_columns->ColumnAtPosition(p));
        if (c && (c->Options() & options) == options)
            plans.push_back({c, c->Width(), growing ? c->MaxWidth() : c->MinWidth()});
    }
    if (plans.empty())
        return;
    // The pixels a column can still give or take. This is negative for a width already past its
    // limit; such a column is then left out.
    auto room = [growing](const TPlan& plan) { return growing ? plan.Limit - plan.Width : plan.Width - plan.Limit; };
    while (left > 0) {
        int withRoom = 0;
        int totalRoom = 0;
        for (const TPlan& plan : plans)
            if (room(plan) > 0) {
                ++withRoom;
                totalRoom += room(plan);
            }
        if (totalRoom < left && m_states.testFlag(hsScaling) && !growing) {
            // Rescaling must shrink: lower the limit of the widest column by a tenth.
            TPlan* widest = nullptr;
            for (TPlan& plan : plans)
                if (!widest || plan.Width > widest->Width)
                    widest = &plan;
            if (widest && widest->Limit > 10) {
                // Only the plan's copy of the limit drops, not the column's own minimum. A width
                // of 120 with a minimum of 100 that must lose 40 has its limit lowered to 90, 81
                // and 73, and then has room for 47. The limit is no longer lowered once it is 10
                // or less.
                widest->Limit -= std::max(1, widest->Limit / 10);
                continue;
            }
        }
        if (withRoom == 0)
            break;
        // Taking no more than the total room keeps the shares and odd pixels within the limits. If
        // fewer pixels are left than there are columns with room, the share is 0 and the odd-pixel
        // step hands out all of them.
        const int amount = std::min(left, totalRoom);
        const int share = amount / withRoom;
        int given = 0;
        for (TPlan& plan : plans) {
            const int step = std::min(share, room(plan));
            if (step <= 0)
                continue;
            plan.Width += growing ? step : -step;
            given += step;
        }
        // The odd pixels (amount mod count), one at a time, from the start of the
        // range when growing and from its end when shrinking; a column's flag
        // remembers that it took one, so the next change starts with the others.
        int remainder = amount % withRoom;
        bool progress = true;
        while (remainder > 0 && progress) {
            progress = false;
            for (size_t k = 0; k < plans.size() && remainder > 0; ++k) {
                TPlan& plan = plans[growing ? k : plans.size() - 1 - k];
                // Growing by 10 over three roomy columns with cleared flags gives each 3, and the
                // first gets the odd pixel and sets its flag. The next growth by 10 skips it and
                // gives the odd pixel to the second.
                if (room(plan) > 0 && plan.Column->m_extraPixelFlag != growing) {
                    plan.Width += growing ? 1 : -1;
                    plan.Column->m_extraPixelFlag = growing;
                    --remainder;
                    ++given;
                    progress = true;
                }
            }
            if (remainder > 0) {
                // Pixels left after the walk mean that every column with room already carries the
                // flag of this direction. Flipping all flags starts a new turn.
                for (TPlan& plan : plans)
                    plan.Column->m_extraPixelFlag = !plan.Column->m_extraPixelFlag;
                progress = true;
                // After the flip every column with room qualifies: one more walk ends it.
                for (size_t k = 0; k < plans.size() && remainder > 0; ++k) {
                    TPlan& plan = plans[growing ? k : plans.size() - 1 - k];
                    if (room(plan) > 0 && plan.Column->m_extraPixelFlag != growing) {
                        plan.Width += growing ? 1 : -1;
                        plan.Column->m_extraPixelFlag = growing;
                        --remainder;
                        ++given;
                    }
                }
                progress = remainder > 0 && std::any_of(plans.begin(), plans.end(),
                                                        [&](const TPlan& p) { return room(p) > 0; });
            }
        }
        if (given == 0)
            break;
        left -= given;
    }
    // The widths are written only now, with hsResizing set for as long as the SetWidth calls last.
    DoStateChange(hsResizing);
    for (TPlan& plan : plans)
        plan.Column->SetWidth(plan.Width);
    DoStateChange({}, hsResizing);
}

// Shares a change of the viewport width among the visible coAutoSpring columns. The first call has
// no earlier width to compare with and only records the present one.
void TVTHeader::ResizeColumns()
{
    const int width = m_tree ? m_tree->viewport()->width() : 0;
    if (m_options.testFlag(hoAutoSpring) && m_lastSpringWidth != 0 && width != m_lastSpringWidth) {
        const int d = width - m_lastSpringWidth;
        int n = 0;
        for (int i = 0; i < m_columns->Count(); ++i) {
            const TVTColumnOptions o = m_columns->Items(i)->Options();
            if (o.testFlag(coVisible) && o.testFlag(coAutoSpring))
                ++n;
        }
        if (n > 0) {
            const float share = float(std::abs(d)) / float(n);
            float left = float(std::abs(d));
            for (int i = 0; i < m_columns->Count(); ++i) {
                TVirtualTreeColumn* c = m_columns->Items(i);
                if (!c->Options().testFlag(coVisible) || !c->Options().testFlag(coAutoSpring))
                    continue;
                const float f = share + float(c->m_springRemainder);
                if (f >= 1)
                    c->SetWidth(c->Width() + int(std::trunc(f)) * (d > 0 ? 1 : -1));
                // Widths are whole pixels, so the fraction is kept for the next change. Growing by
                // 10 over four columns is 2.5 each: every column gets 2 and keeps 0.5, and a
                // second growth by 10 gives each 3.
                c->m_springRemainder = f - std::trunc(f);
                left -= share;
                if (left < 0)
                    break;
            }
        }
    }
    // Recorded even with hoAutoSpring off, so switching it on later does not apply all the width
    // changes made in between.
    m_lastSpringWidth = width;
}

void TVTHeader::RecalculateHeader()
{
    if (!m_tree || m_tree->IsDestroying())
        return;
    // The flag holds for the whole recalculation and changes what the called code does: SetHeight
    // does not report a visibility change, SpreadWidthChange may plan below the minimum widths,
    // and a Resize event does not start another recalculation.
    DoStateChange(hsScaling);
    SetHeight(m_height);
    if (m_fixedAreaConstraints->MinHeightPercent() > 0 || m_fixedAreaConstraints->MaxHeightPercent() > 0) {
        for (int i = 0; i < m_columns->Count(); ++i) {
            TVirtualTreeColumn* c = m_columns->Items(i);
            if (c->Visible() && c->Fixed() && c->Width() < c->MinWidth())
                c->m_width = c->MinWidth();
        }
    }
    const int fw = m_columns->FixedAreaWidth();
    const int cw = m_tree->ClientWidth();
    const int maxP = m_fixedAreaConstraints->MaxWidthPercent();
    const int minP = m_fixedAreaConstraints->MinWidthPercent();
    const TColumnPosition last = TColumnPosition(std::max(0, m_columns->Count() - 1));
    // With a client width of 400 and a maximum of 50 percent, a fixed area of 260 has to lose 60.
    // With a minimum of 25 percent, one of 80 has to gain 20. Only visible fixed columns share the
    // change.
    if (maxP > 0 && fw > cw * maxP / 100)
        SpreadWidthChange(cw * maxP / 100 - fw, 0, last, TVTColumnOptions(coVisible | coFixed));
    else if (minP > 0 && fw < cw * minP / 100)
        SpreadWidthChange(cw * minP / 100 - fw, 0, last, TVTColumnOptions(coVisible | coFixed));
    m_columns->LayoutColumns(false);
    DoStateChange({}, TVTHeaderStates(hsScaling | hsNeedScaling));
}

// The range counts positions, and a negative or too large rangeEnd stands for the last one. The
// operation and the outer pair of events enclose the loop even if every column in it is skipped,
// so the starts and ends stay balanced.
void TVTHeader::FitColumnsToContent(TSmartAutoFitType smartAutoFitType, int rangeStart, int rangeEnd)
{
    if (!m_tree || m_columns->Count() == 0)
        return;
    const int last = m_columns->Count() - 1;
    rangeStart = std::max(rangeStart, 0);
    if (rangeEnd < 0 || rangeEnd > last)
        rangeEnd = last;
    m_tree->StartOperation(okAutoFitColumns);
    m_tree->DoBeforeAutoFitColumns(smartAutoFitType);
    for (int p = rangeStart; p <= rangeEnd; ++p) {
        TVirtualTreeColumn* c = m_columns->Items(m_columns->ColumnAtPosition(TColumnPosition(p)));
        if (!c || !c->Options().testFlag(coResizable) || !c->Visible() || m_tree->TotalCount() == 0)
            continue;
        // The handler's choice holds for this column only.
        TSmartAutoFitType type = smartAutoFitType;
        // A refusal leaves the width alone and also skips the column's after event.
        if (!m_tree->DoBeforeAutoFitColumn(c->Index(), type))
            continue;
        // Measuring is limited to visible rows when smaAllColumns asks for it, or when the choice
        // is left to the column and it has coSmartResize.
        const bool visibleRowsOnly =
            type == smaAllColumns || (type == smaUseColumnOption && c->Options().testFlag(coSmartResize));
        c->SetWidth(m_tree->GetMaxColumnWidth(c->Index(), visibleRowsOnly));
        m_tree->DoAfterAutoFitColumn(c->Index());
    }
    m_tree->DoAfterAutoFitColumns();
    m_tree->EndOperation(okAutoFitColumns);
}

void TVTHeader::ScaleByRatio(int m, int d)
{
    if (d == 0)
        return;
    // A font taken from the tree is not scaled here. A font sized in points reports a pixel size
    // of -1 and is left as it is too.
    if (!m_parentFont && m_font.pixelSize() > 0)
        m_font.setPixelSize(int(qint64(m_font.pixelSize()) * m / d));
    // The product is formed in 64 bits so that it cannot overflow, and the division drops the
    // fraction: 25 scaled by 3/2 gives 37. The result still goes through the limits of SetHeight.
    SetHeight(int(qint64(m_height) * m / d));
    for (int i = 0; i < m_columns->Count(); ++i) {
        TVirtualTreeColumn* c = m_columns->Items(i);
        c->SetWidth(int(qint64(c->Width()) * m / d));
    }
}

// A null column means the whole strip. With expandToBorder the area runs from the column to the
// right border, as needed when a change also shifts the columns after it. The repaint is only
// scheduled, so several calls in a row may end in one paint.
void TVTHeader::Invalidate(TVirtualTreeColumn* column, bool expandToBorder)
{
    if (!m_tree || !m_options.testFlag(hoVisible) || m_tree->IsDestroying())
        return;
    QRect r = HeaderRect();
    if (column) {
        const int left = column->GetScrolledLeft();
        r = QRect(left, r.top(), expandToBorder && m_options.testFlag(hoFullRepaintOnResize) ? r.width() : column->Width(),
                  r.height());
        if (expandToBorder && !m_options.testFlag(hoFullRepaintOnResize))
            r.setRight(HeaderRect().right());
    }
    m_tree->viewport()->update(r);
}

void TVTHeader::UpdateDropTarget(QPoint p)
{
    int left = 0, right = 0;
    const TColumnIndex target = m_columns->ColumnAndEdgesAtPoint(p, left, right, true);
    // Away from the columns the last target is kept.
    if (target < 0)
        return;
    // The half under the mouse decides the side: over a column from 100 to 200, x = 140 means
    // dropping to its left. Only a change of column or side causes a repaint, as this runs on each
    // move of a drag.
    const bool leftSide = (left + right) / 2 > p.x();
    if (target != m_columns->m_dropTargetColumn || leftSide != m_columns->m_dropOnLeftSide) {
        Invalidate(m_columns->Items(m_columns->m_dropTargetColumn));
        m_columns->m_dropTargetColumn = target;
        m_columns->m_dropOnLeftSide = leftSide;
        Invalidate(m_columns->Items(target));
    }
}

// Ends whichever interaction is active and clears all its states. Cancelling only keeps a dragged
// column from moving and from being reported; a width or height drag keeps the size it reached and
// still raises its after event.
void TVTHeader::EndInteraction(QPoint p, bool cancel)
{
    TVirtualTreeColumns& cols = *m_columns;
    if (m_states.testFlag(hsDragging)) {
        m_tree->viewport()->unsetCursor();
        const TColumnIndex dragged = cols.m_draggedColumn;
        TVirtualTreeColumn* column = cols.Items(dragged);
        if (!cancel && column) {
            const TVirtualTreeColumn* target = cols.Items(cols.m_dropTargetColumn);
            if (target && cols.m_dropTargetColumn != dragged && m_tree->viewport()->rect().contains(p)) {
                const TColumnPosition old = column->Position();
                const TColumnPosition to = target->Position();
                TColumnPosition newPosition;
                // Taking the column out shifts those after it one place down. In the order A B C
                // D, dropping A left of C gives position 1 (B A C D) and right of C position 2 (B
                // C A D). Dropping D left of B gives 1, right of B gives 2.
                if (cols.m_dropOnLeftSide)
                    newPosition = old < to ? (to > 0 ? to - 1 : 0) : to;
                else
                    newPosition = old < to ? to : to + 1;
                column->SetPosition(newPosition);
                m_tree->DoHeaderDragged(dragged, old);
            } else {
                // A drop outside the viewport, on the dragged column itself or without a target
                // moves nothing and is reported as dragged out.
                m_tree->DoHeaderDraggedOut(dragged, p);
            }
        }
        cols.m_dropTargetColumn = NoColumn;
        Invalidate();
    }
    if (m_states.testFlag(hsColumnWidthTracking) && cols.m_resizingColumn >= 0)
        m_tree->DoAfterColumnWidthTracking(cols.m_resizingColumn);
    if (m_states.testFlag(hsHeightTracking))
        m_tree->DoAfterHeaderHeightTracking();
    // Cleared only after the events above, which still need the column. m_pressedColumn is left
    // alone, because the button release handling reads it afterwards to recognise a click.
    cols.m_resizingColumn = NoColumn;
    cols.m_draggedColumn = NoColumn;
    DoStateChange({}, TVTHeaderStates(hsDragging | hsDragPending | hsColumnWidthTracking | hsColumnWidthTrackPending |
                                      hsHeightTracking | hsHeightTrackPending));
}

// The result tells whether the header took the event. A drag runs through the states: the press
// sets a pending one, a move turns it into the active one, further moves do the work, and the
// release goes to EndInteraction. The pending and active states are therefore tested before hot
// tracking and cursors.
bool TVTHeader::HandleHeaderMessage(QEvent* event)
{
    if (!m_tree)
        return false;
    TVirtualTreeColumns& cols = *m_columns;
    const TVTHeaderStates interaction = TVTHeaderStates(hsDragging | hsDragPending | hsColumnWidthTracking |
                                                        hsColumnWidthTrackPending | hsHeightTracking |
                                                        hsHeightTrackPending);
    switch (event->type()) {
    case QEvent::FocusOut:
    case QEvent::KeyPress: {
        // Escape and the loss of focus both cancel a running interaction; other keys are not the
        // header's concern.
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() != Qt::Key_Escape)
            return false;
        if (!(m_states & interaction))
            return false;
        EndInteraction(QPoint(-1, -1), true);
        return true;
    }
    case QEvent::MouseMove: {
        auto* e = static_cast<QMouseEvent*>(event);
        const QPoint p = e->position().toPoint();
        if (m_states.testFlag(hsColumnWidthTrackPending)) {
            // The first move only activates the tracking; the width changes from the next move on.
            // The height tracking below works the same way.
            DoStateChange(hsColumnWidthTracking, hsColumnWidthTrackPending);
            return true;
        }
        if (m_states.testFlag(hsHeightTrackPending)) {
            DoStateChange(hsHeightTracking, hsHeightTrackPending);
            return true;
        }
        if (m_states.testFlag(hsColumnWidthTracking)) {
            QPoint track = p;
            if (m_tree->DoColumnWidthTracking(cols.m_resizingColumn, e->modifiers(), track, p)) {
                TVirtualTreeColumn* c = cols.Items(cols.m_resizingColumn);
                // With the column's left edge at 100, a track x of 180 asks for a width of 80.
                const int newWidth = track.x() - m_resizeOrigin;
                const TColumnIndex next = cols.ShownColumnRightOf(cols.m_resizingColumn);
                TVirtualTreeColumn* n = cols.Items(next);
                if (c && m_options.testFlag(hoAutoResize) && cols.m_resizingColumn == m_autoSizeIndex && n &&
                    n->Options().testFlag(coResizable) && newWidth > c->MinWidth() && newWidth < c->MaxWidth())
                    n->SetWidth(n->Width() + c->Width() - newWidth);
                else if (c)
                    c->SetWidth(newWidth);
            }
            return true;
        }
        if (m_states.testFlag(hsHeightTracking)) {
            // The distance from the current bottom edge: at a height of 25, a mouse at y = 40
            // gives 15 and so a height of 40, unless the handler changes or refuses it.
            QPoint relative(p.x(), p.y() - m_height);
            if (m_tree->DoHeaderHeightTracking(relative, e->modifiers()))
                SetHeight(m_height + relative.y());
            return true;
        }
        if (m_states.testFlag(hsDragPending)) {
            const QPoint moved = e->globalPosition().toPoint() - m_pressPoint;
            const int threshold = QApplication::startDragDistance();
            // DoHeaderDragging is asked before the distance is tested, so it can be called on
            // several moves before a drag begins. The distance is measured in global coordinates,
            // as m_pressPoint is.
            if (m_options.testFlag(hoDrag) && m_tree->DoHeaderDragging(cols.m_pressedColumn) &&
                (std::abs(moved.x()) > threshold || std::abs(moved.y()) > threshold)) {
                Invalidate(cols.Items(cols.m_pressedColumn));
                cols.m_draggedColumn = cols.m_pressedColumn;
                cols.m_pressedColumn = NoColumn;
                cols.m_hotColumn = NoColumn;
                cols.m_dropTargetColumn = NoColumn;
                m_tree->viewport()->setCursor(Qt::DragMoveCursor);
                DoStateChange(hsDragging, hsDragPending);
            }
            return true;
        }
        if (m_states.testFlag(hsDragging)) {
            UpdateDropTarget(p);
            return true;
        }
        if (PointInHeader(p)) {
            m_tree->DoHeaderMouseMove(e->modifiers(), p.x(), p.y());
            cols.TrackHotColumn(p);
        } else if (cols.m_hotColumn >= 0 || cols.m_pressedColumn >= 0) {
            // Both columns are repainted before their indices are cleared, or their highlight
            // would stay on screen after the mouse has left the strip.
            Invalidate(cols.Items(cols.m_hotColumn));
            Invalidate(cols.Items(cols.m_pressedColumn));
            cols.m_hotColumn = cols.m_clickedColumn = cols.m_pressedColumn = NoColumn;
            cols.m_downOnCheckBox = false;
        }
        Qt::CursorShape cursor = Qt::ArrowCursor;
        // The bottom edge goes before a divider, in the same order as on a press, so the cursor
        // shows what a press would start.
        if (BottomEdgeHit(p))
            cursor = Qt::SplitVCursor;
        else if (DividerHitForMouse(p))
            cursor = Qt::SplitHCursor;
        m_tree->DoGetHeaderCursor(cursor);
        if (cursor != Qt::ArrowCursor) {
            m_tree->viewport()->setCursor(cursor);
            return true;
        }
        m_tree->viewport()->unsetCursor();
        return false;
    }
    case QEvent::MouseButtonPress: {
        auto* e = static_cast<QMouseEvent*>(event);
        const QPoint p = e->position().toPoint();
        if (e->button() == Qt::LeftButton) {
            m_pressPoint = e->globalPosition().toPoint();
            // The edge and the dividers are tested before PointInHeader because both can be hit
            // slightly outside the strip, in the rows.
            if (BottomEdgeHit(p)) {
                m_edgeGrabPoint = p;
                cols.m_hotColumn = NoColumn;
                m_tree->DoBeforeHeaderHeightTracking(e->modifiers());
                DoStateChange(hsHeightTrackPending);
                return true;
            }
            if (DividerHitForMouse(p)) {
                m_edgeGrabPoint = p;
                cols.m_hotColumn = NoColumn;
                m_tree->DoBeforeColumnWidthTracking(cols.m_resizingColumn, e->modifiers());
                DoStateChange(hsColumnWidthTrackPending);
                return true;
            }
            if (!PointInHeader(p))
                return false;
            const TColumnIndex pressed = cols.PressColumnAt(p);
            const TVirtualTreeColumn* c = cols.Items(pressed);
            if (c && c->Options().testFlag(coDraggable) && m_options.testFlag(hoDrag))
                DoStateChange(hsDragPending);
            m_tree->DoHeaderMouseDown(e->button(), e->modifiers(), p.x(), p.y());
            return true;
        }
        if (!PointInHeader(p))
            return false;
        m_tree->DoHeaderMouseDown(e->button(), e->modifiers(), p.x(), p.y());
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto* e = static_cast<QMouseEvent*>(event);
        const QPoint p = e->position().toPoint();
        if (e->button() == Qt::LeftButton) {
            // Both are read first, because EndInteraction clears the states.
            const bool hadInteraction = bool(m_states & interaction);
            const bool wasDragging = m_states.testFlag(hsDragging);
            if (hadInteraction)
                EndInteraction(p, false);
            // A pending drag that never passed the threshold still has its pressed column and so
            // counts as a click.
            if (cols.m_pressedColumn >= 0 && !wasDragging)
                cols.HandleHeaderClick(p, Qt::LeftButton, e->modifiers(), false, false);
            // The end of an interaction is reported even if the button is released outside the
            // header.
            if (hadInteraction || PointInHeader(p))
                m_tree->DoHeaderMouseUp(e->button(), e->modifiers(), p.x(), p.y());
            Invalidate(cols.Items(cols.m_pressedColumn));
            cols.m_pressedColumn = NoColumn;
            cols.m_downOnCheckBox = false;
            return hadInteraction || PointInHeader(p);
        }
        if (!PointInHeader(p))
            return false;
        cols.HandleHeaderClick(p, e->button(), e->modifiers(), true, false);
        m_tree->DoHeaderMouseUp(e->button(), e->modifiers(), p.x(), p.y());
        cols.m_pressedColumn = NoColumn;
        cols.m_downOnCheckBox = false;
        if (e->button() == Qt::RightButton) {
            cols.m_resizingColumn = NoColumn;
            // A menu set on the header goes before one supplied by DoGetHeaderPopupMenu.
            QMenu* menu = m_popupMenu ? m_popupMenu.data()
                                      : m_tree->DoGetHeaderPopupMenu(cols.ColumnAtPoint(p, true), p);
            if (menu) {
                cols.m_hotColumn = NoColumn;
                menu->popup(m_tree->viewport()->mapToGlobal(p));
            }
        }
        return true;
    }
    case QEvent::MouseButtonDblClick: {
        auto* e = static_cast<QMouseEvent*>(event);
        const QPoint p = e->position().toPoint();
        if (m_options.testFlag(hoHeightDblClickResize) && BottomEdgeHit(p) && m_defaultHeight > 0) {
            QPoint q = p;
            if (m_tree->DoHeaderHeightDblClickResize(q, e->modifiers()))
                SetHeight(m_minHeight);
            return true;
        }
        if (e->button() == Qt::LeftButton && m_options.testFlag(hoDblClickResize) && DividerHitForMouse(p) &&
            cols.m_resizingColumn >= 0) {
            // Kept in a local, so the calls below work on one column whatever happens to
            // m_resizingColumn meanwhile.
            const TColumnIndex column = cols.m_resizingColumn;
            if (m_tree->DoColumnWidthDblClickResize(column, p, e->modifiers())) {
                const TColumnPosition position = cols.Items(column)->Position();
                FitColumnsToContent(smaUseColumnOption, int(position), int(position));
            }
            cols.m_resizingColumn = NoColumn;
            return true;
        }
        if (e->button() != Qt::LeftButton && PointInHeader(p)) {
            cols.HandleHeaderClick(p, e->button(), e->modifiers(), true, true);
            return true;
        }
        return PointInHeader(p);
    }
    case QEvent::Leave:
        Invalidate(cols.Items(cols.m_hotColumn));
        cols.m_hotColumn = cols.m_clickedColumn = cols.m_pressedColumn = NoColumn;
        return false;
    case QEvent::Resize:
        if (m_options.testFlag(hoAutoResize)) {
            cols.FitAutoSizeColumn(InvalidColumn, false);
            // The recalculation in the other branch is skipped while hsScaling is set, since it
            // may be what caused this resize. In both cases the event is left to the tree as well.
            Invalidate();
        } else if (!m_states.testFlag(hsScaling)) {
            RecalculateHeader();
            Invalidate();
        }
        return false;
    default:
        return false;
    }
}

TVTImageList* TVTHeader::Images() const
{
    return qobject_cast<TVTImageList*>(m_images.data());
}

void TVTHeader::SetImages(TVTImageList* value)
{
    if (value == Images())
        return;
    // The old list is disconnected first, or its changes would go on repainting a header that no
    // longer shows it. The tree is the context object of the new connection, so Qt drops it when
    // the tree goes.
    QObject::disconnect(m_imagesChanged);
    m_images = value;
    if (value && m_tree)
        m_imagesChanged = QObject::connect(value, &TVTImageList::Changed, m_tree, [this] {
            if (!m_tree->IsDestroying())
                Invalidate();
        });
    Invalidate();
}

void TVTHeader::SetImagesWidth(int value)
{
    if (value == m_imagesWidth)
        return;
    m_imagesWidth = value;
    Invalidate();
}

QSize TVTHeader::ImageSize() const
{
    const TVTImageList* images = Images();
    return images ? images->DrawSize(m_imagesWidth) : QSize(0, 0);
}

void TVTHeader::Assign(const TVTHeader& source)
{
    m_autoSizeIndex = source.m_autoSizeIndex;
    m_background = source.m_background;
    // The columns are rebuilt as one batch: all of them are created first and then filled, so each
    // exists before the first Assign runs. The display order is copied last and replaces whatever
    // order those steps left.
    m_columns->BeginUpdate();
    m_columns->m_items.clear();
    m_columns->m_displayOrder.clear();
    for (int i = 0; i < source.m_columns->Count(); ++i) {
        m_columns->m_items.push_back(std::make_unique<TVirtualTreeColumn>(m_columns.get()));
    }
    for (int i = 0; i < source.m_columns->Count(); ++i)
        m_columns->m_items[size_t(i)]->Assign(*source.m_columns->Items(i));
    m_columns->m_displayOrder = source.m_columns->m_displayOrder;
    m_columns->EndUpdate();
    m_columns->LayoutColumns(true);
    m_font = source.m_font;
    m_fixedAreaConstraints->Assign(*source.m_fixedAreaConstraints);
    SetHeight(source.m_height);
    // Written straight to the field, so the tree's focused column does not move. The sort column
    // and direction below are set the same way, so copying a header does not sort the tree.
    m_mainColumn = source.m_mainColumn;
    SetOptions(source.m_options);
    m_parentFont = source.m_parentFont;
    m_popupMenu = source.m_popupMenu;
    m_sortColumn = source.m_sortColumn;
    m_sortDirection = source.m_sortDirection;
    m_style = source.m_style;
    SetImages(source.Images());
    SetImagesWidth(source.m_imagesWidth);
    RecalculateHeader();
}

}  // namespace quellix
