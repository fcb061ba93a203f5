// Usage per item as horizontal bars, largest total first: at most ten bars, then one
// "Others" bar summing the rest. Each bar is split into its received and sent parts;
// the name stands left of the bar and the total right of it. The ranking is a cache
// rebuilt at the next drawing after any change of the points.
#pragma once

#include "gui/controls/usage_chart_base.h"

#include <QRect>
#include <QVector>
#include <vector>

namespace quellix {

// The entries as drawn: sorted by total, largest first (equal totals keep their
// adding order); beyond maxBars entries the rest become one last entry, labelled
// othersLabel, that carries their sums.
std::vector<TUsageDataPoint> RankPoints(const std::vector<TUsageDataPoint>& points, int maxBars,
                                        const QString& othersLabel, bool& hasOthers);

// One drawn row, in device pixels; rectangles are given by their edges, right and
// bottom excluded.
struct TRankChartRow {
    QRect Row;    // the hit rectangle: the bitmap's width, the row's height
    QRect Name;   // the name, left of the bars
    QRect Value;  // the total, right-aligned at the right margin
    int BarLeft = 0;
    int BarTop = 0;
    int BarHeight = 0;
    int Length = 0;          // the whole bar; 0 draws none
    int ReceivedLength = 0;  // its received part, from BarLeft
};

struct TRankChartLayout {
    int RowHeight = 0;
    int LabelWidth = 0;
    int BarSpace = 0;    // the longest bar
    quint64 Largest = 0; // the total that fills BarSpace
    // Rows that begin inside the bitmap; none when there is no bar space or nothing
    // to scale by.
    QVector<TRankChartRow> Rows;
};
// valueWidth: the widest text of the ranked totals. Bars scale by the largest total
// of all entries, "Others" included, so no bar runs past the bar space.
TRankChartLayout RankChartLayout(QSize bitmap, int labelHeight, int valueWidth, double scale,
                                 const std::vector<TUsageDataPoint>& ranked);

class TUsageRankChart : public TUsageChartBase {
    Q_OBJECT
public:
    static constexpr int kMaxBars = 10;

    explicit TUsageRankChart(QWidget* parent = nullptr);
    ~TUsageRankChart() override;

    const std::vector<TUsageDataPoint>& Points() const { return m_points; }
    // The entries of the last drawing; empty until the next drawing after a change.
    const std::vector<TUsageDataPoint>& Ranked() const { return m_ranked; }
    bool HasOthers() const { return m_hasOthers; }
    // One hit rectangle per drawn row of the last drawing (device pixels).
    const QVector<QRect>& RowRects() const { return m_rowRects; }
    int LabelHeight() const { return m_labelHeight; }

    int HitTest(int x, int y) override;
    const TUsageDataPoint* HoverPoint() const override;
    // The ranked totals ("Others" included); 0 before the first drawing after a change.
    quint64 Total() const override;
    void AddPoint(quint64 received, quint64 sent, const QString& label) override;
    void Clear() override;

protected:
    void DrawChart(QPainter& canvas) override;

private:
    void BuildRanking();
    void DrawBars(QPainter& canvas);

    std::vector<TUsageDataPoint> m_points;
    std::vector<TUsageDataPoint> m_ranked;
    bool m_hasOthers = false;
    QVector<QRect> m_rowRects;
    int m_labelHeight = 0;
};

}  // namespace quellix
