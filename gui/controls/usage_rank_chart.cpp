// The usage rank chart: ranking and row layout as pure functions, then drawing; see
// usage_rank_chart.h.
#include "gui/controls/usage_rank_chart.h"

#include "core/settings.h"
#include "general/lang.h"
#include "gui/controls/qt_colors.h"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace quellix {

std::vector<TUsageDataPoint> RankPoints(const std::vector<TUsageDataPoint>& points, int maxBars,
                                        const QString& othersLabel, bool& hasOthers)
{
    // Sorting a copy leaves the caller's points in their adding order.
    std::vector<TUsageDataPoint> ranked = points;
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const TUsageDataPoint& a, const TUsageDataPoint& b) { return a.Total() > b.Total(); });
    // A negative maxBars sets no limit. With a limit of 10, ten entries stay as they are, while
    // twelve become ten plus one entry that sums the last two.
    hasOthers = maxBars >= 0 && ranked.size() > size_t(maxBars);
    if (!hasOthers)
        return ranked;
    TUsageDataPoint others{othersLabel, 0, 0};
    for (size_t i = size_t(maxBars); i < ranked.size(); ++i) {
        others.Received += ranked[i].Received;
        others.Sent += ranked[i].Sent;
    }
    // The tail is cut only after it was summed above. The sum is then appended without sorting
    // again, so it stays last even when it exceeds the first bar.
    ranked.resize(size_t(maxBars));
    ranked.push_back(others);
    return ranked;
}

TRankChartLayout RankChartLayout(QSize bitmap, int labelHeight, int valueWidth, double scale,
                                 const std::vector<TUsageDataPoint>& ranked)
{
    TRankChartLayout layout;
    const int w = bitmap.width();
    const int margin = ScaledPixels(8, scale);
    const int gap = ScaledPixels(10, scale);
    // The row's sizes follow from the font: a label height of 20 gives rows of 34 and bars of 19
    // pixels.
    const int rowHeight = int(std::lround(1.7 * labelHeight));
    const int barHeight = int(std::lround(0.55 * rowHeight));
    layout.RowHeight = rowHeight;
    // Names get 30 percent of the width up to a cap: at scale 1, a bitmap of 600 gives 180, one of
    // 1000 gives 220 and not 300.
    layout.LabelWidth = std::min(int(std::lround(0.3 * w)), ScaledPixels(220, scale));
    const int barLeft = margin + layout.LabelWidth + gap;
    // The bars get what the other columns leave. At scale 1, with width 600 and a value width of
    // 80, bars begin at 198 and have 304 pixels. In a narrow bitmap the difference turns negative
    // and counts as 0.
    layout.BarSpace = std::max(0, w - margin - valueWidth - gap - barLeft);
    // The scale is the largest total of all entries: "Others" may sum to more than the
    // first bar, and scaled by that bar it would run into the totals.
    for (const TUsageDataPoint& p : ranked)
        layout.Largest = std::max(layout.Largest, p.Total());
    // Past this point Largest is above 0 and can be divided by. The measures set so far are
    // returned even without rows.
    if (layout.BarSpace == 0 || layout.Largest == 0 || rowHeight <= 0)
        return layout;

    for (size_t i = 0; i < ranked.size(); ++i) {
        const int y = margin + int(i) * rowHeight;
        // A row that begins inside the bitmap is kept even if its lower part is cut off; the first
        // one that begins below ends the list.
        if (y < 0 || y >= bitmap.height())
            break;
        const TUsageDataPoint& p = ranked[i];
        TRankChartRow row;
        row.Row = RectFromEdges(0, y, w, y + rowHeight);
        row.Name = RectFromEdges(margin, y, margin + layout.LabelWidth, y + rowHeight);
        row.Value = RectFromEdges(w - margin - valueWidth, y, w - margin, y + rowHeight);
        row.BarLeft = barLeft;
        row.BarTop = y + (rowHeight - barHeight) / 2;
        row.BarHeight = barHeight;
        const quint64 total = p.Total();
        // The product is taken in double because large totals times the bar space could overflow
        // 64 bits. Half of Largest in a space of 304 gives 152.
        row.Length = int(std::lround(double(layout.BarSpace) * double(total) / double(layout.Largest)));
        // The received part is cut from the rounded bar, and the drawing gives the rest to sent,
        // so the parts always fill the bar exactly. A third of 152 gives 51 received and 101 sent.
        row.ReceivedLength =
            total == 0 ? 0 : int(std::lround(double(row.Length) * double(p.Received) / double(total)));
        layout.Rows.append(row);
    }
    return layout;
}

TUsageRankChart::TUsageRankChart(QWidget* parent)
    : TUsageChartBase(parent)
{
}

TUsageRankChart::~TUsageRankChart() = default;

void TUsageRankChart::AddPoint(quint64 received, quint64 sent, const QString& label)
{
    m_points.push_back({label, received, sent});
    // An empty ranking is the sign for DrawChart to rebuild it. No repaint is requested here, so
    // many points can be added before one update.
    m_ranked.clear();
    m_hasOthers = false;
}

void TUsageRankChart::Clear()
{
    m_ranked.clear();
    m_hasOthers = false;
    m_points.clear();
    update();
}

quint64 TUsageRankChart::Total() const
{
    // Folding the small entries into one keeps their sums, so this equals the sum over all points
    // once the ranking is built.
    quint64 sum = 0;
    for (const TUsageDataPoint& p : m_ranked)
        sum += p.Total();
    return sum;
}

const TUsageDataPoint* TUsageRankChart::HoverPoint() const
{
    const int i = HoverIndex();
    // The hover index can outlive the entry it was set for, so it is checked against the current
    // ranking. The pointer is valid only until the ranking is rebuilt or cleared.
    return i >= 0 && i < int(m_ranked.size()) ? &m_ranked[size_t(i)] : nullptr;
}

int TUsageRankChart::HitTest(int x, int y)
{
    // The row rectangles are in device pixels: at scale 1.5 a mouse x of 100 is tested as 150.
    const QPoint p(ScaleValue(x), ScaleValue(y));
    for (int i = 0; i < m_rowRects.size(); ++i)
        if (m_rowRects[i].contains(p))
            return i;
    return -1;
}

void TUsageRankChart::BuildRanking()
{
    // The "Others" label is translated here and cached with the ranking until the points change.
    m_ranked = RankPoints(m_points, kMaxBars, Lang().Translate(QStringLiteral("Others")), m_hasOthers);
}

void TUsageRankChart::DrawChart(QPainter& canvas)
{
    // Rows not drawn this time must not answer hit tests with an earlier drawing's places.
    m_rowRects.clear();
    // The ranking is built before anything reads it: DrawBars takes its rows from it, and the info
    // box its point and the total for the share.
    if (m_ranked.empty() && !m_points.empty())
        BuildRanking();
    if (m_ranked.empty())
        return;
    m_labelHeight = canvas.fontMetrics().height();
    DrawBars(canvas);
    DrawInfoBox(canvas);
}

void TUsageRankChart::DrawBars(QPainter& canvas)
{
    const double scale = CanvasScale();
    const QFontMetrics fm = canvas.fontMetrics();
    QStringList totals;
    int valueWidth = 0;
    // All totals are formatted before the layout, since the widest one decides how much room is
    // left for the bars.
    for (const TUsageDataPoint& p : m_ranked) {
        totals << FormatValue(p.Total());
        valueWidth = std::max(valueWidth, fm.horizontalAdvance(totals.back()));
    }
    const TRankChartLayout layout = RankChartLayout(Bitmap().size(), m_labelHeight, valueWidth, scale, m_ranked);
    if (layout.Rows.isEmpty())
        return;

    const QColor recv = ToQColor(Settings().RecvColor);
    const QColor send = ToQColor(Settings().SendColor);
    const QColor text = ToQColor(Settings().TextColor);
    // The alpha set here is the one DrawLine keeps for every bar edge below.
    canvas.setPen(QPen(WithAlpha(text, kUsageLineAlpha), std::max(1, ScaledPixels(1, scale)), Qt::SolidLine));
    const int othersIndex = m_hasOthers ? int(m_ranked.size()) - 1 : -1;

    for (int i = 0; i < layout.Rows.size(); ++i) {
        const TRankChartRow& row = layout.Rows[i];
        // Rectangles are appended in ranking order, so an index found by HitTest is also the index
        // into m_ranked.
        m_rowRects.append(row.Row);
        const TUsageDataPoint& p = m_ranked[size_t(i)];
        const int end = row.BarLeft + row.Length;
        const int barBottom = row.BarTop + row.BarHeight;
        // Fills one part of a bar and draws the line at its end. A part of width 0 still gets its
        // line. The line stops at barBottom - 1 because drawLine includes both end points.
        auto part = [&](int left, int width, const QColor& color, int edge) {
            if (width > 0)
                canvas.fillRect(QRect(left, row.BarTop, width, row.BarHeight), WithAlpha(color, kUsageFillAlpha));
            DrawLine(canvas, edge, row.BarTop, edge, barBottom - 1, color);
        };
        if (i == othersIndex) {
            // The summed entry is one undivided bar in the text colour.
            part(row.BarLeft, row.Length, text, end);
        } else if (p.Total() > 0) {
            part(row.BarLeft, row.ReceivedLength, recv, row.BarLeft + row.ReceivedLength);
            part(row.BarLeft + row.ReceivedLength, row.Length - row.ReceivedLength, send, end);
        }
        // Text is written with an opaque pen; the saved one is put back so that the next row's
        // edges keep their alpha.
        const QPen pen = canvas.pen();
        canvas.setPen(text);
        canvas.drawText(row.Name, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                        fm.elidedText(p.Label, Qt::ElideRight, row.Name.width()));
        canvas.drawText(row.Value, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextDontClip,
                        totals[i]);
        canvas.setPen(pen);
    }
}

}  // namespace quellix
