// The common base of the usage charts: an off-screen image in device pixels that
// every paint redraws completely, the hovered point and the semi-transparent info box
// that describes it. Descendants hold the points and draw them; the base knows no
// chart shape and keeps no data of its own.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>

class QPainter;

namespace quellix {

// One value of a chart, in the caller's unit (bytes for usage).
struct TUsageDataPoint {
    QString Label;
    quint64 Received = 0;
    quint64 Sent = 0;
    quint64 Total() const { return Received + Sent; }
};

class TUsageChartBase;

// Drawing helpers of the usage charts, all in device pixels.
// pixels times scale, rounded (the base's ScaleValue for layouts computed apart from a control).
int ScaledPixels(int pixels, double scale);
// A rectangle from its edges, right and bottom excluded.
QRect RectFromEdges(int left, int top, int right, int bottom);
// color with its alpha replaced.
QColor WithAlpha(QColor color, int alpha);
// The alpha of a bar's or area's fill and of its outline.
inline constexpr int kUsageFillAlpha = 50;
inline constexpr int kUsageLineAlpha = 200;

// Turns a value into the text of an axis label or of the info box; text arrives as
// the value's plain decimal digits.
using TFormatValueEvent = std::function<void(TUsageChartBase* sender, quint64 value, QString& text)>;

// The lines of the info box for a hovered point: ValueMode 1 received only, 2 sent
// only, anything else both, and the total with its share of chartTotal ("0.0%" when
// chartTotal is 0). format writes a value, as FormatValue does.
QStringList InfoBoxLines(const TUsageDataPoint& point, uint8_t valueMode, quint64 chartTotal,
                         const QString& receivedCaption, const QString& sentCaption,
                         const std::function<QString(quint64)>& format);
// Where a box of boxSize hangs below and right of the pointer (device pixels) inside
// an image of imageSize: pulled back by margin from an edge it would cross, and to 0
// when even that does not fit.
QPoint InfoBoxOrigin(QPoint pointer, QSize boxSize, QSize imageSize, int margin);

class TUsageChartBase : public QWidget {
    Q_OBJECT
public:
    explicit TUsageChartBase(QWidget* parent = nullptr);
    ~TUsageChartBase() override;

    // False writes the value axis in the formatter's kilo base (VolumeMult), True in
    // base 1000 (values that are not bytes, such as milliseconds).
    bool DecimalUnits() const { return m_decimalUnits; }
    void SetDecimalUnits(bool value);

    TFormatValueEvent OnFormatValue;
    // The control's click event: a click the chart does not handle itself.
    std::function<void(TUsageChartBase* sender)> OnClick;

    int HoverIndex() const { return m_hoverIndex; }
    // Stores a changed index and repaints.
    void SetHoverIndex(int index);
    // The last mouse position over the control, in control coordinates.
    QPoint MousePos() const { return m_mousePos; }
    // 0 both directions and the total in the info box, 1 received only, 2 sent only.
    uint8_t ValueMode() const { return m_valueMode; }

    void SetReceivedCaption(const QString& value) { m_receivedCaption = value; }
    void SetSentCaption(const QString& value) { m_sentCaption = value; }
    // The caption, or the translated "Received" / "Sent" when it is empty.
    QString GetReceivedCaption() const;
    QString GetSentCaption() const;

    // The image of the last paint, in device pixels.
    const QImage& Bitmap() const { return m_bitmap; }
    // Device pixels per control pixel of the last paint (1 before the first).
    double CanvasScale() const { return m_scale; }
    // pixels times the canvas scale, rounded.
    int ScaleValue(int pixels) const;
    // The decimal text of value, handed to OnFormatValue when one is set.
    QString FormatValue(quint64 value);
    // The kilo base the value axis is written in: 1000 with DecimalUnits, else the
    // formatter's (1024 when the setting holds no known base).
    quint64 AxisBase() const;

    // Redraws Bitmap for a control of clientSize at scale device pixels per control
    // pixel, as a paint does; an empty size leaves an empty image.
    const QImage& Render(QSize clientSize, double scale);

    // Index of the point under a control position; -1 for none.
    virtual int HitTest(int x, int y);
    virtual const TUsageDataPoint* HoverPoint() const = 0;
    // Sum of the shown values.
    virtual quint64 Total() const = 0;
    virtual void AddPoint(quint64 received, quint64 sent, const QString& label) = 0;
    virtual void Clear() = 0;

protected:
    // Draws the whole chart into Bitmap through canvas (background filled, chart font
    // set). Descendants end with DrawInfoBox.
    virtual void DrawChart(QPainter& canvas) = 0;
    // A click on the control; the base fires OnClick.
    virtual void Click();

    void SetValueMode(uint8_t value) { m_valueMode = value; }
    // A line in color from (x1, y1) to (x2, y2), the pen's width and style kept.
    static void DrawLine(QPainter& canvas, int x1, int y1, int x2, int y2, const QColor& color);
    void DrawInfoBox(QPainter& canvas);
    // The font of the bitmap canvas for a pixel height before scaling.
    QFont ChartFont(int pixelHeight) const;

    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool m_decimalUnits = false;
    int m_hoverIndex = -1;
    QPoint m_mousePos;
    uint8_t m_valueMode = 0;
    QString m_receivedCaption;
    QString m_sentCaption;
    QImage m_bitmap;
    double m_scale = 1.0;
};

}  // namespace quellix
