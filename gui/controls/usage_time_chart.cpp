// The usage time chart: layout as pure functions, drawing and the style menu; see
// usage_time_chart.h.
#include "gui/controls/usage_time_chart.h"

#include "core/chart_axis.h"
#include "core/settings.h"
#include "general/guard.h"
#include "general/lang.h"
#include "general/log.h"
#include "gui/controls/qt_colors.h"
#include "gui/controls/svg_renderer.h"

#include <QActionGroup>
#include <QFontMetrics>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <limits>

namespace quellix {

namespace {

// QRect::right() is x + width - 1. This is the excluded edge, as RectFromEdges takes it.
int RightOf(const QRect& r)
{
    return r.x() + r.width();
}

// For a rectangle from y 10 with height 100 this is 110, the first row below it.
int BottomOf(const QRect& r)
{
    return r.y() + r.height();
}

}  // namespace

bool TimeChartAxis(quint64 largest, int bitmapHeight, int labelHeight, bool mirrored, quint64 base, double scale,
                   TTimeChartAxis& axis)
{
    // The caller gets a zeroed axis whenever false is returned.
    axis = {};
    if (largest == 0)
        return false;
    // These are the top and bottom margins of TimeChartPlotRect, scaled in the same parts. If only
    // one of the two changed, bars would no longer end at the top of the plot.
    int available = bitmapHeight - ScaledPixels(10, scale) - ScaledPixels(22, scale);
    if (available <= 0)
        return false;
    // Each direction has only half the height.
    if (mirrored)
        available /= 2;
    axis.Available = available;
    // This stays the top of the axis when no step is found.
    axis.MaxValue = largest;
    CalcAxisStepInBase(largest, available, labelHeight, base, axis.Step, axis.StepCount);
    if (axis.Step > 0) {
        // The axis ends on its last grid line and not on the largest value: a step of 200 with 5
        // steps makes the top 1000. The product is taken in 128 bits because it can pass the
        // 64-bit range, and is then capped at the largest quint64.
        const unsigned __int128 top = (unsigned __int128)axis.Step * axis.StepCount;
        axis.MaxValue = top > std::numeric_limits<quint64>::max() ? std::numeric_limits<quint64>::max() : quint64(top);
    }
    return true;
}

QRect TimeChartPlotRect(QSize bitmap, int axisLabelWidth, double scale)
{
    // At scale 1, a bitmap of 600 by 300 with labels 50 wide gives the edges 66, 10, 590 and 278,
    // so a plot of 524 by 268.
    const int left = ScaledPixels(10, scale) + axisLabelWidth + ScaledPixels(6, scale);
    const int top = ScaledPixels(10, scale);
    const int right = bitmap.width() - ScaledPixels(10, scale);
    const int bottom = bitmap.height() - ScaledPixels(22, scale);
    // A bitmap with no room between the margins gives an empty rectangle, at which DrawChart
    // stops.
    if (right - left <= 0 || bottom - top <= 0)
        return {};
    return RectFromEdges(left, top, right, bottom);
}

bool TimeChartLineMode(int count, int plotWidth, double scale)
{
    // Areas replace bars once a point has less than 14 scaled pixels. In a plot 524 wide, 37
    // points have 14.2 each and stay bars, while 40 have 13.1 and become areas. A single point is
    // always a bar, since an area needs two.
    return count > 1 && double(ScaledPixels(14, scale)) > double(plotWidth) / count;
}

TTimeChartSlots TimeChartSlots(int plotWidth, int count, int labelHeight)
{
    TTimeChartSlots s;
    if (count <= 0)
        return s;
    // Slots have whole pixels and the remainder stays free at the right: 30 points in 524 pixels
    // get 17 each and use 510. The minimum of 1 also keeps the division for LabelEvery valid.
    s.Slot = std::max(1, plotWidth / count);
    // The bar takes 70 percent of its slot, so a slot of 17 gets a bar of 12.
    s.BarWidth = std::max(1, int(std::lround(s.Slot * 0.7)));
    // With a label height of 20, a slot of 60 pixels is wide enough for labels and one of 59 is
    // not.
    s.ShowLabels = s.Slot >= 3 * labelHeight;
    s.LabelEvery = std::max(1, 4 * labelHeight / s.Slot);
    return s;
}

int TimeChartBarLeft(const QRect& plot, const TTimeChartSlots& columns, int i)
{
    // The free space is halved downwards: a bar of 12 in a slot of 17 starts 2 pixels into it and
    // leaves 3 behind it.
    return plot.x() + columns.Slot * i + (columns.Slot - columns.BarWidth) / 2;
}

QRect TimeChartSlotRect(const QRect& plot, const TTimeChartSlots& columns, int i)
{
    // The whole slot: with an odd space beside the bar, centring the column on the bar
    // would leave a pixel between two slots that hits no point.
    const int left = plot.x() + columns.Slot * i;
    // The rectangle has the plot's full height, so pointing above a low bar still selects its
    // point.
    return RectFromEdges(left, plot.y(), left + columns.Slot, BottomOf(plot));
}

int TimeChartVertexX(const QRect& plot, int count, int i)
{
    // A vertex stands in the middle of its share of the width. The division is not rounded to
    // whole slots, so the points spread over the whole plot: 40 points in 524 pixels from x 66
    // reach from 73 to 583.
    return plot.x() + int(std::lround(double(plot.width()) / count * (i + 0.5)));
}

int TimeChartHeight(quint64 value, const TTimeChartAxis& axis)
{
    if (axis.MaxValue == 0)
        return 0;
    // On an axis with top 1000 and 268 pixels available, 500 becomes 134 pixels. The product is
    // taken in double, as it could overflow 64 bits.
    return int(std::lround(double(value) * axis.Available / double(axis.MaxValue)));
}

int TimeChartGridY(const QRect& plot, quint64 stepCount, quint64 i, bool mirrored, bool up)
{
    if (stepCount == 0)
        return BottomOf(plot);
    // Every line is computed from its index and not from the line before, so rounding does not add
    // up. With 5 steps in a plot from 10 to 278, the first line is at 224 and the fifth exactly at
    // 10.
    if (!mirrored)
        return BottomOf(plot) - int(std::lround(double(plot.height()) / double(stepCount) * double(i)));
    // Mirrored lines count from the middle. The same plot has it at 144 with halves of 134, so the
    // last lines fall on 10 and 278.
    const int mid = (plot.y() + BottomOf(plot)) / 2;
    const int half = plot.height() / 2;
    const int offset = int(std::lround(double(half) / double(stepCount) * double(i)));
    return up ? mid - offset : mid + offset;
}

int TimeChartHitTest(QPoint p, const QRect& plot, bool lineMode, int count, const QVector<QRect>& barRects)
{
    // An empty plot contains no position, so after a drawing that stopped early neither mode is
    // searched and old bar rectangles do not matter.
    if (count <= 0 || !plot.contains(p))
        return -1;
    if (lineMode) {
        int best = -1;
        int bestDistance = 0;
        for (int i = 0; i < count; ++i) {
            // Only the horizontal distance counts, so anywhere in the plot the nearest point is
            // hit, however far the curve is above or below. At equal distance the earlier point
            // wins.
            const int d = std::abs(TimeChartVertexX(plot, count, i) - p.x());
            if (best < 0 || d < bestDistance) {
                best = i;
                bestDistance = d;
            }
        }
        return best;
    }
    // The points may have changed since the rectangles were drawn, so the loop is bounded by both
    // counts and cannot return an index past the points.
    for (int i = 0; i < barRects.size() && i < count; ++i)
        if (barRects[i].contains(p))
            return i;
    return -1;
}

TUsageTimeChart::TUsageTimeChart(QWidget* parent)
    : TUsageChartBase(parent)
{
    CreateStylePopup();
}

TUsageTimeChart::~TUsageTimeChart() = default;

void TUsageTimeChart::CreateStylePopup()
{
    m_stylePopup = std::make_unique<QMenu>();
    // The group is a child of the menu and is deleted with it; the menu itself is held by
    // m_stylePopup.
    auto* group = new QActionGroup(m_stylePopup.get());
    group->setExclusive(true);
    // The position in this array is cast to TTimeChartStyle when an item is chosen, so reordering
    // the captions changes what each item does. They are translated once, when the chart is
    // constructed.
    const char* captions[] = {"Stacked", "Mirrored", "Received", "Sent"};
    for (int tag = 0; tag < 4; ++tag) {
        QAction* item = m_stylePopup->addAction(Lang().Translate(QString::fromLatin1(captions[tag])));
        // Click compares this number with the current style to set the check mark.
        item->setData(tag);
        item->setCheckable(true);
        group->addAction(item);
        connect(item, &QAction::triggered, this, [this, tag] {
            // A menu signal: nothing may leave it by exception (the owner's handler).
            Guard(lcGui, "choosing the usage chart's style", [this, tag] { SetChartStyle(TTimeChartStyle(tag)); });
        });
    }
}

void TUsageTimeChart::SetChartStyle(TTimeChartStyle style)
{
    // Choosing the current style again neither repaints nor calls OnStyleChange.
    if (style == m_style)
        return;
    m_style = style;
    // The info box follows the style: one direction lists only that value, the two combined styles
    // list both with the total.
    SetValueMode(style == tcsReceived ? 1 : style == tcsSent ? 2 : 0);
    update();
    // The handler runs last, when style and value mode already agree. It is called for changes
    // made by code as well as for those from the menu.
    if (OnStyleChange)
        OnStyleChange(this);
}

void TUsageTimeChart::SetShowStyleSwitch(bool value)
{
    if (value == m_showStyleSwitch)
        return;
    m_showStyleSwitch = value;
    update();
}

void TUsageTimeChart::Reverse()
{
    // The order changes in place and shows at the next repaint, which is not requested here.
    std::reverse(m_points.begin(), m_points.end());
}

quint64 TUsageTimeChart::GetMaxValue() const
{
    quint64 largest = 0;
    for (const TUsageDataPoint& p : m_points) {
        quint64 v = 0;
        // The axis must hold what one bar reaches. For 300 received and 200 sent that is 500
        // stacked, but 300 mirrored, where each direction has its own half.
        switch (m_style) {
        case tcsStacked:
            v = p.Total();
            break;
        case tcsMirrored:
            v = std::max(p.Received, p.Sent);
            break;
        case tcsReceived:
            v = p.Received;
            break;
        case tcsSent:
            v = p.Sent;
            break;
        }
        largest = std::max(largest, v);
    }
    return largest;
}

quint64 TUsageTimeChart::Total() const
{
    quint64 sum = 0;
    // Only the directions that are shown count, so the total changes with the style.
    for (const TUsageDataPoint& p : m_points)
        sum += m_style == tcsReceived ? p.Received : m_style == tcsSent ? p.Sent : p.Total();
    return sum;
}

const TUsageDataPoint* TUsageTimeChart::HoverPoint() const
{
    const int i = HoverIndex();
    // The hover index may be left from a longer list. The pointer returned is valid only until the
    // points change.
    return i >= 0 && i < int(m_points.size()) ? &m_points[size_t(i)] : nullptr;
}

void TUsageTimeChart::AddPoint(quint64 received, quint64 sent, const QString& label)
{
    // No repaint is requested, so a caller can add many points and update once.
    m_points.push_back({label, received, sent});
}

void TUsageTimeChart::Clear()
{
    m_points.clear();
    update();
}

int TUsageTimeChart::HitTest(int x, int y)
{
    const QPoint p(ScaleValue(x), ScaleValue(y));
    // The plot, mode and rectangles are those of the last drawing, so the hit matches what is on
    // the screen even if points were added since.
    return TimeChartHitTest(p, m_plotRect, m_lineMode, int(m_points.size()), m_barRects);
}

void TUsageTimeChart::DrawChart(QPainter& canvas)
{
    // Hit testing and clicks use what this drawing leaves; a drawing that stops early
    // leaves nothing to hit.
    m_plotRect = {};
    m_styleIconRect = {};
    m_gridLines.clear();
    m_lineMode = false;
    if (m_points.empty())
        return;
    const double scale = CanvasScale();
    const QSize bitmap = Bitmap().size();
    // The label height is needed first, because the choice of the axis step depends on it.
    m_labelHeight = canvas.fontMetrics().height();
    TTimeChartAxis axis;
    // Points whose values are all 0 (pings under a millisecond, say) are still data:
    // they get an axis of one unit and stand on the zero line.
    const quint64 largest = std::max<quint64>(GetMaxValue(), 1);
    if (!TimeChartAxis(largest, bitmap.height(), m_labelHeight, m_style == tcsMirrored, AxisBase(), scale, axis))
        return;
    if (axis.Step == 0 && largest == 1) {
        // A unit is the smallest step there is: one line at it.
        axis.Step = axis.StepCount = axis.MaxValue = 1;
    }
    // The labels take their width from the left of the plot, so the text at the axis top is
    // measured before the plot is placed.
    m_axisLabelWidth = canvas.fontMetrics().horizontalAdvance(FormatValue(axis.MaxValue));
    const QRect plot = TimeChartPlotRect(bitmap, m_axisLabelWidth, scale);
    if (plot.isEmpty())
        return;
    // Stored only now, so that every earlier return leaves the plot empty for the hit test.
    m_plotRect = plot;

    DrawGrid(canvas, axis, m_style == tcsMirrored);
    DrawBaseline(canvas);
    m_lineMode = TimeChartLineMode(int(m_points.size()), plot.width(), scale);
    if (m_lineMode)
        DrawAreas(canvas, axis);
    else
        DrawBars(canvas, axis);
    // The icon comes after the chart and the info box last, so that the box lies over everything
    // else.
    DrawStyleIcon(canvas);
    DrawInfoBox(canvas);
}

void TUsageTimeChart::DrawGrid(QPainter& canvas, const TTimeChartAxis& axis, bool mirrored)
{
    if (axis.Step == 0)
        return;
    const QColor text = ToQColor(Settings().TextColor);
    const QPen dotted(WithAlpha(text, 80), 1, Qt::DotLine);
    const QRect& plot = m_plotRect;
    const int x = ScaleValue(10);
    // Draws one dotted line with its label centred on it, and records both: at y 224 with a label
    // height of 20 the text starts at 214.
    auto line = [&](int y, quint64 value, const QString& label) {
        canvas.setPen(dotted);
        canvas.drawLine(plot.x(), y, RightOf(plot), y);
        canvas.setPen(text);
        canvas.drawText(QRect(x, y - m_labelHeight / 2, m_axisLabelWidth, m_labelHeight),
                        Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine | Qt::TextDontClip, label);
        m_gridLines.append({y, value, label});
    };
    if (mirrored) {
        // TimeChartGridY, DrawBars and DrawArea compute the middle the same way; all four must
        // agree or the bars would leave the zero line.
        const int mid = (plot.y() + BottomOf(plot)) / 2;
        canvas.setPen(QPen(WithAlpha(text, 160), 1, Qt::SolidLine));
        canvas.drawLine(plot.x(), mid, RightOf(plot), mid);
    }
    // Counting starts at 1 because value 0 already has its line, the middle one here or the one
    // from DrawBaseline.
    for (quint64 i = 1; i <= axis.StepCount; ++i) {
        // The step is round in the base the formatter writes, so the text of each
        // line is the value the line stands for.
        const quint64 value = i * axis.Step;
        const QString label = FormatValue(value);
        line(TimeChartGridY(plot, axis.StepCount, i, mirrored, true), value, label);
        // In mirrored style each step has a line in both halves, so m_gridLines holds two entries
        // with the same value.
        if (mirrored)
            line(TimeChartGridY(plot, axis.StepCount, i, mirrored, false), value, label);
    }
}

void TUsageTimeChart::DrawBaseline(QPainter& canvas)
{
    canvas.setPen(QPen(ToQColor(Settings().TextColor), 1, Qt::SolidLine));
    // The line lies on the first row below the plot. Bars end one row above it and do not tint it.
    canvas.drawLine(m_plotRect.x(), BottomOf(m_plotRect), RightOf(m_plotRect), BottomOf(m_plotRect));
}

void TUsageTimeChart::DrawBars(QPainter& canvas, const TTimeChartAxis& axis)
{
    const QRect& plot = m_plotRect;
    const int n = int(m_points.size());
    const TTimeChartSlots columns = TimeChartSlots(plot.width(), n, m_labelHeight);
    // Every entry is overwritten in the loop below, so nothing of an earlier drawing remains.
    m_barRects.resize(n);
    const QColor recv = ToQColor(Settings().RecvColor);
    const QColor send = ToQColor(Settings().SendColor);
    const QColor text = ToQColor(Settings().TextColor);
    // A DisplayOrder of 0 puts received at the bottom of a stack and in the upper half of a
    // mirrored chart; any other value swaps the two.
    const bool receivedFirst = Settings().DisplayOrder == 0;
    const int bottom = BottomOf(plot);
    const int mid = (plot.y() + bottom) / 2;
    // Labels sit below the baseline, but never so low that the bitmap cuts their lowest
    // pixels (the band under the plot is narrower than the font is tall).
    const int labelTop = std::min(bottom + ScaleValue(4), Bitmap().height() - canvas.fontMetrics().ascent() - 1);
    // DrawLine keeps this pen's alpha for all caps, so it has to be set before the loop.
    canvas.setPen(QPen(WithAlpha(text, kUsageLineAlpha), std::max(1, ScaleValue(1)), Qt::SolidLine));

    for (int i = 0; i < n; ++i) {
        const TUsageDataPoint& p = m_points[size_t(i)];
        const int x = TimeChartBarLeft(plot, columns, i);
        const int xr = x + columns.BarWidth;
        // A segment: its fill and a cap line along its top (or bottom, hanging).
        auto segment = [&](int top, int h, const QColor& color, int capY) {
            // A height of 0 gets no fill, but its cap is still drawn, so a point without usage
            // shows as a line at zero.
            if (h > 0)
                canvas.fillRect(QRect(x, top, columns.BarWidth, h), WithAlpha(color, kUsageFillAlpha));
            DrawLine(canvas, x, capY, xr, capY, color);
        };
        const int hr = TimeChartHeight(p.Received, axis);
        const int hs = TimeChartHeight(p.Sent, axis);
        switch (m_style) {
        case tcsStacked: {
            const int hLow = receivedFirst ? hr : hs;
            const int hHigh = receivedFirst ? hs : hr;
            const QColor& low = receivedFirst ? recv : send;
            const QColor& high = receivedFirst ? send : recv;
            // The second segment stands on the first. With heights 80 and 54 on a bottom of 278,
            // the lower one starts at 198 and the upper one at 144.
            segment(bottom - hLow, hLow, low, bottom - hLow);
            segment(bottom - hLow - hHigh, hHigh, high, bottom - hLow - hHigh);
            break;
        }
        case tcsMirrored: {
            const int hUp = receivedFirst ? hr : hs;
            const int hDown = receivedFirst ? hs : hr;
            segment(mid - hUp, hUp, receivedFirst ? recv : send, mid - hUp);
            // The lower half grows downwards, so its cap is at the bottom end.
            segment(mid, hDown, receivedFirst ? send : recv, mid + hDown);
            break;
        }
        case tcsReceived:
            segment(bottom - hr, hr, recv, bottom - hr);
            break;
        case tcsSent:
            segment(bottom - hs, hs, send, bottom - hs);
            break;
        }
        m_barRects[i] = TimeChartSlotRect(plot, columns, i);
        // Labels are written only when the slots are wide enough for them.
        if (columns.ShowLabels && i % columns.LabelEvery == 0) {
            const QPen pen = canvas.pen();
            canvas.setPen(text);
            // The text rectangle reaches half a slot past the bar on both sides, which centres the
            // label under the bar and not in the slot.
            canvas.drawText(RectFromEdges(x - columns.Slot / 2, labelTop, x + columns.Slot / 2 + columns.BarWidth,
                                          Bitmap().height()),
                            Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine | Qt::TextDontClip, p.Label);
            // The next bar's caps need the half transparent pen again.
            canvas.setPen(pen);
        }
    }
}

void TUsageTimeChart::DrawAreas(QPainter& canvas, const TTimeChartAxis& axis)
{
    const QColor recv = ToQColor(Settings().RecvColor);
    const QColor send = ToQColor(Settings().SendColor);
    const bool receivedFirst = Settings().DisplayOrder == 0;
    switch (m_style) {
    case tcsStacked:
        // Both from the bottom, overlapping: areas are not summed.
        DrawArea(canvas, axis, 0, recv, true);
        // Sent is painted over received. The axis still reaches to the largest sum of both, so the
        // overlapping areas stay within the plot.
        DrawArea(canvas, axis, 0, send, false);
        break;
    case tcsMirrored:
        // The colour and the last argument are passed separately and must name the same direction,
        // as that argument picks the values to draw.
        DrawArea(canvas, axis, 1, receivedFirst ? recv : send, receivedFirst);
        DrawArea(canvas, axis, 2, receivedFirst ? send : recv, !receivedFirst);
        break;
    case tcsReceived:
        DrawArea(canvas, axis, 0, recv, true);
        break;
    case tcsSent:
        DrawArea(canvas, axis, 0, send, false);
        break;
    }
}

void TUsageTimeChart::DrawArea(QPainter& canvas, const TTimeChartAxis& axis, int mode, const QColor& color,
                               bool received)
{
    const int n = int(m_points.size());
    if (n < 2)
        return;
    const QRect& plot = m_plotRect;
    const int bottom = BottomOf(plot);
    const int mid = (plot.y() + bottom) / 2;
    // Mode 0 stands on the bottom, mode 1 rises from the middle and mode 2 hangs from it.
    const int base = mode == 0 ? bottom : mid;
    // The buffer is shared by all areas and only grows, so it may hold more than n points; the
    // loops below count to n and not to its size.
    if (m_linePoints.size() < n)
        m_linePoints.resize(n);
    for (int i = 0; i < n; ++i) {
        const TUsageDataPoint& p = m_points[size_t(i)];
        const double w = axis.MaxValue == 0
                             ? 0.0
                             : double(received ? p.Received : p.Sent) * axis.Available / double(axis.MaxValue);
        const int h = int(std::lround(w));
        const int y = mode == 0 ? bottom - h : mode == 1 ? mid - h : mid + h;
        m_linePoints[i] = QPointF(TimeChartVertexX(plot, n, i), y);
    }
    QPainterPath outline(m_linePoints[0]);
    // The fill starts on the zero line, follows the points and returns to it. The outline is a
    // separate open path, so that the stroke follows only the values and not the sides and the
    // base.
    QPainterPath fill(QPointF(m_linePoints[0].x(), base));
    fill.lineTo(m_linePoints[0]);
    for (int i = 1; i < n; ++i) {
        outline.lineTo(m_linePoints[i]);
        fill.lineTo(m_linePoints[i]);
    }
    fill.lineTo(QPointF(m_linePoints[n - 1].x(), base));
    fill.closeSubpath();

    // Smoothing is wanted for the slanted edges only; restore ends it before the icon and the info
    // box are drawn.
    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing, true);
    canvas.fillPath(fill, WithAlpha(color, kUsageFillAlpha));
    QPen pen(WithAlpha(color, kUsageLineAlpha), std::max(1, ScaleValue(1)), Qt::SolidLine, Qt::RoundCap,
             Qt::RoundJoin);
    canvas.strokePath(outline, pen);
    canvas.restore();
}

void TUsageTimeChart::DrawStyleIcon(QPainter& canvas)
{
    m_styleIconRect = {};
    const double scale = CanvasScale();
    const int size = ScaledPixels(16, scale);
    // In a bitmap narrower than four icons, 64 pixels at scale 1, the icon is left out. Its
    // rectangle then stays empty, and every click goes to OnClick.
    if (!m_showStyleSwitch || Bitmap().width() < 4 * size)
        return;
    const int right = Bitmap().width() - ScaledPixels(10, scale);
    const int top = ScaledPixels(10, scale) / 2;
    // At scale 1 and a width of 600 the icon covers x 574 to 590 and y 5 to 21. The rectangle is
    // set before the drawing because Click uses it too.
    m_styleIconRect = RectFromEdges(right - size, top, right, size + top);
    const QString name =
        m_style == tcsStacked || m_style == tcsMirrored ? QStringLiteral("STACKED") : QStringLiteral("REGULAR");
    Guard(lcGui, "drawing the usage chart's style icon",
          [&] { SVGRenderer().Draw(canvas, name, m_styleIconRect, 1.0, false, taCenter, tlCenter); });
}

void TUsageTimeChart::Click()
{
    // The icon's rectangle is in device pixels, so the click position is scaled before the test.
    const QPoint p(ScaleValue(MousePos().x()), ScaleValue(MousePos().y()));
    if (!m_styleIconRect.contains(p)) {
        TUsageChartBase::Click();
        return;
    }
    // The check mark is set at each opening, since the style can also change from code. setChecked
    // does not emit triggered, so this does not call SetChartStyle.
    for (QAction* item : m_stylePopup->actions())
        item->setChecked(item->data().toInt() == int(m_style));
    // Mapping to the screen takes control coordinates, so here the position stays unscaled. The
    // menu opens 4 pixels below the pointer, and popup returns without waiting for a choice.
    m_stylePopup->popup(mapToGlobal(QPoint(MousePos().x(), MousePos().y() + 4)));
}

}  // namespace quellix
