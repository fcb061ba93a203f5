// A series of usage points drawn left to right, one slot per point: bars when a slot
// is wide enough, filled areas with outlines when it is not. Four styles (stacked,
// mirrored, received only, sent only), a value axis with dotted grid lines, point
// labels where they fit and a style icon that opens the style menu. It neither loads
// nor saves its style: the owner persists it through OnStyleChange.
#pragma once

#include "gui/controls/usage_chart_base.h"

#include <QPointF>
#include <QRect>
#include <QVector>
#include <memory>
#include <vector>

class QMenu;

namespace quellix {

enum TTimeChartStyle : uint8_t { tcsStacked = 0, tcsMirrored = 1, tcsReceived = 2, tcsSent = 3 };

// The geometry of one drawing, in device pixels. Rectangles are given by their
// edges, right and bottom excluded (QRect(QPoint(left, top), QPoint(right - 1,
// bottom - 1))).

// The value axis: Step and StepCount as the lines are drawn, MaxValue the value at
// the top line (the largest plotted value when no step fits), Available the pixels
// that MaxValue spans (half the plot height when mirrored).
struct TTimeChartAxis {
    quint64 Step = 0;
    quint64 StepCount = 0;
    quint64 MaxValue = 0;
    int Available = 0;
};
// False when nothing is plotted (largest value 0) or the image has no room.
// The step is chosen in base, the kilo base the labels are written in.
bool TimeChartAxis(quint64 largest, int bitmapHeight, int labelHeight, bool mirrored, quint64 base, double scale,
                   TTimeChartAxis& axis);
// The plot area right of the axis labels; empty when it has no room.
QRect TimeChartPlotRect(QSize bitmap, int axisLabelWidth, double scale);
// Areas instead of bars: more than one point and a slot narrower than 14 pixels (scaled).
bool TimeChartLineMode(int count, int plotWidth, double scale);

// Bar slots: Slot pixels per point, bars 70 % of it; labels under the bars only when a
// slot is at least three label heights wide, on every LabelEvery-th bar.
struct TTimeChartSlots {
    int Slot = 1;
    int BarWidth = 1;
    bool ShowLabels = false;
    int LabelEvery = 1;
};
TTimeChartSlots TimeChartSlots(int plotWidth, int count, int labelHeight);
// Left edge of bar i.
int TimeChartBarLeft(const QRect& plot, const TTimeChartSlots& columns, int i);
// The hit rectangle of bar i: its whole slot column over the plot's height.
QRect TimeChartSlotRect(const QRect& plot, const TTimeChartSlots& columns, int i);
// x of vertex i in line mode: the middle of its slot.
int TimeChartVertexX(const QRect& plot, int count, int i);
// Pixels that value spans on the axis.
int TimeChartHeight(quint64 value, const TTimeChartAxis& axis);
// y of grid line i (1 .. StepCount): from the bottom, or above (up) / below the
// middle when mirrored.
int TimeChartGridY(const QRect& plot, quint64 stepCount, quint64 i, bool mirrored, bool up);
// Index of the point at device position p: nearest vertex in line mode (the lower
// index on a tie), else the first slot rectangle holding p; -1 outside the plot.
int TimeChartHitTest(QPoint p, const QRect& plot, bool lineMode, int count, const QVector<QRect>& barRects);

class TUsageTimeChart : public TUsageChartBase {
    Q_OBJECT
public:
    // One labelled grid line of the last drawing (both lines of a mirrored pair).
    struct TGridLine {
        int Y = 0;
        quint64 Value = 0;
        QString Text;
    };

    explicit TUsageTimeChart(QWidget* parent = nullptr);
    ~TUsageTimeChart() override;

    const std::vector<TUsageDataPoint>& Points() const { return m_points; }
    TTimeChartStyle Style() const { return m_style; }
    void SetChartStyle(TTimeChartStyle style);
    // Fired after the style changed, by code or from the menu.
    std::function<void(TUsageTimeChart* sender)> OnStyleChange;
    bool ShowStyleSwitch() const { return m_showStyleSwitch; }
    void SetShowStyleSwitch(bool value);
    QMenu* StylePopup() const { return m_stylePopup.get(); }
    // Reverses the order of the points (the owner adds newest first).
    void Reverse();

    // Geometry of the last drawing, in device pixels.
    QRect StyleIconRect() const { return m_styleIconRect; }
    const QVector<QRect>& BarRects() const { return m_barRects; }
    const QVector<QPointF>& LinePoints() const { return m_linePoints; }
    QRect PlotRect() const { return m_plotRect; }
    int LabelHeight() const { return m_labelHeight; }
    bool LineMode() const { return m_lineMode; }
    const QVector<TGridLine>& GridLines() const { return m_gridLines; }

    // The largest value one point plots in the current style.
    quint64 GetMaxValue() const;

    int HitTest(int x, int y) override;
    const TUsageDataPoint* HoverPoint() const override;
    quint64 Total() const override;
    void AddPoint(quint64 received, quint64 sent, const QString& label) override;
    void Clear() override;

protected:
    void DrawChart(QPainter& canvas) override;
    void Click() override;

private:
    void CreateStylePopup();
    void DrawGrid(QPainter& canvas, const TTimeChartAxis& axis, bool mirrored);
    void DrawBaseline(QPainter& canvas);
    void DrawBars(QPainter& canvas, const TTimeChartAxis& axis);
    void DrawAreas(QPainter& canvas, const TTimeChartAxis& axis);
    // mode 0 from the bottom, 1 upward from the middle, 2 downward from the middle.
    void DrawArea(QPainter& canvas, const TTimeChartAxis& axis, int mode, const QColor& color, bool received);
    void DrawStyleIcon(QPainter& canvas);

    std::vector<TUsageDataPoint> m_points;
    TTimeChartStyle m_style = tcsStacked;
    bool m_showStyleSwitch = true;
    std::unique_ptr<QMenu> m_stylePopup;
    QRect m_styleIconRect;
    QVector<QRect> m_barRects;
    QVector<QPointF> m_linePoints;
    QRect m_plotRect;
    int m_labelHeight = 0;
    int m_axisLabelWidth = 0;
    bool m_lineMode = false;
    QVector<TGridLine> m_gridLines;
};

}  // namespace quellix
