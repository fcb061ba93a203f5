// The usage charts' image, hover tracking and info box; see usage_chart_base.h.
#include "gui/controls/usage_chart_base.h"

#include "core/formatter.h"
#include "core/settings.h"
#include "general/guard.h"
#include "general/lang.h"
#include "general/log.h"
#include "gui/controls/qt_colors.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace quellix {

// Halves round away from zero, so 10 pixels at a scale of 1.25 become 13. Each length is rounded
// alone: two such margins take 26 pixels, where 20 scaled at once takes 25. Places that must agree
// therefore have to scale the same parts.
int ScaledPixels(int pixels, double scale)
{
    return int(std::lround(pixels * scale));
}

QRect RectFromEdges(int left, int top, int right, int bottom)
{
    // This QRect constructor counts the bottom right point as part of the rectangle, hence the
    // minus 1: edges 10 and 20 give a width of 10.
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

QColor WithAlpha(QColor color, int alpha)
{
    color.setAlpha(alpha);
    return color;
}

QStringList InfoBoxLines(const TUsageDataPoint& point, uint8_t valueMode, quint64 chartTotal,
                         const QString& receivedCaption, const QString& sentCaption,
                         const std::function<QString(quint64)>& format)
{
    QStringList lines{point.Label};
    switch (valueMode) {
    case 1:
        lines << receivedCaption + QStringLiteral(": ") + format(point.Received);
        break;
    case 2:
        lines << sentCaption + QStringLiteral(": ") + format(point.Sent);
        break;
    default: {
        // The share uses the point's whole total, so 250 of 1000 is written as 25.0%. A chart
        // total of 0 would otherwise divide by zero.
        const double share = chartTotal == 0 ? 0.0 : double(point.Total()) / double(chartTotal) * 100.0;
        lines << receivedCaption + QStringLiteral(": ") + format(point.Received)
              << sentCaption + QStringLiteral(": ") + format(point.Sent)
              << Lang().Translate(QStringLiteral("Total")) + QStringLiteral(": ") + format(point.Total())
                     + QStringLiteral("  (") + QLocale().toString(share, 'f', 1) + QStringLiteral("%)");
        break;
    }
    }
    return lines;
}

QPoint InfoBoxOrigin(QPoint pointer, QSize boxSize, QSize imageSize, int margin)
{
    // Each axis is placed alone. With pointer 90, box 50, image 100 and margin 10, the box would
    // start at 100 and end at 150, so it is pulled back to 40. A box of 95 would get -5 and starts
    // at 0 instead, so its beginning stays readable.
    auto place = [margin](int at, int box, int limit) {
        int v = at + margin;
        if (v + box > limit) {
            v = limit - box - margin;
            if (v < 1)
                v = 0;
        }
        return v;
    };
    return QPoint(place(pointer.x(), boxSize.width(), imageSize.width()),
                  place(pointer.y(), boxSize.height(), imageSize.height()));
}

TUsageChartBase::TUsageChartBase(QWidget* parent)
    : QWidget(parent)
{
    // The chart covers its whole area on every paint.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Without tracking, Qt sends move events only while a button is held, and hovering would not
    // select a point.
    setMouseTracking(true);
}

TUsageChartBase::~TUsageChartBase() = default;

void TUsageChartBase::SetDecimalUnits(bool value)
{
    if (value == m_decimalUnits)
        return;
    m_decimalUnits = value;
    update();
}

void TUsageChartBase::SetHoverIndex(int index)
{
    // Mouse moves call this constantly, so an unchanged index must not cost a redraw. The index is
    // stored without a range check; the descendants' HoverPoint does that when it is read.
    if (index == m_hoverIndex)
        return;
    m_hoverIndex = index;
    update();
}

QString TUsageChartBase::GetReceivedCaption() const
{
    // The fallback is translated at each call and not stored, so an empty caption stays empty in
    // the field.
    return m_receivedCaption.isEmpty() ? Lang().Translate(QStringLiteral("Received")) : m_receivedCaption;
}

QString TUsageChartBase::GetSentCaption() const
{
    return m_sentCaption.isEmpty() ? Lang().Translate(QStringLiteral("Sent")) : m_sentCaption;
}

int TUsageChartBase::ScaleValue(int pixels) const
{
    return ScaledPixels(pixels, m_scale);
}

QString TUsageChartBase::FormatValue(quint64 value)
{
    QString text = QString::number(value);
    // The handler edits text in place; one that leaves it alone keeps the plain digits.
    if (OnFormatValue)
        OnFormatValue(this, value, text);
    return text;
}

quint64 TUsageChartBase::AxisBase() const
{
    if (m_decimalUnits)
        return 1000;
    const quint64 base = Formatter().GetKiloBase();
    return base == 0 ? 1024 : base;
}

QFont TUsageChartBase::ChartFont(int pixelHeight) const
{
    QFont f = font();
    // Qt accepts only pixel sizes above 0, and a small scale can round the height down to 0.
    f.setPixelSize(std::max(1, ScaleValue(pixelHeight)));
    return f;
}

const QImage& TUsageChartBase::Render(QSize clientSize, double scale)
{
    // The scale must be stored first: the bitmap size, the fonts and the descendants' layouts all
    // read it through ScaleValue or CanvasScale.
    m_scale = scale > 0 ? scale : 1.0;
    if (clientSize.width() <= 0 || clientSize.height() <= 0) {
        m_bitmap = QImage();
        return m_bitmap;
    }
    const QSize pixels(ScaleValue(clientSize.width()), ScaleValue(clientSize.height()));
    // The image is reused while its size stays the same. A new one starts with undefined pixels,
    // which the fill below covers.
    if (m_bitmap.size() != pixels)
        m_bitmap = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    // The charts share the graph windows' background colour.
    m_bitmap.fill(ToQColor(Settings().BackColor));
    QPainter canvas(&m_bitmap);
    canvas.setFont(ChartFont(19));
    DrawChart(canvas);
    return m_bitmap;
}

int TUsageChartBase::HitTest(int, int)
{
    return -1;
}

void TUsageChartBase::Click()
{
    if (OnClick)
        OnClick(this);
}

void TUsageChartBase::DrawLine(QPainter& canvas, int x1, int y1, int x2, int y2, const QColor& color)
{
    QPen pen = canvas.pen();
    // Only the red, green and blue of color are used; the alpha comes from the current pen.
    // Callers set a pen with kUsageLineAlpha once and then pass opaque colours. The changed colour
    // stays in the pen afterwards.
    pen.setColor(QColor(color.red(), color.green(), color.blue(), pen.color().alpha()));
    canvas.setPen(pen);
    canvas.drawLine(x1, y1, x2, y2);
}

void TUsageChartBase::DrawInfoBox(QPainter& canvas)
{
    const TUsageDataPoint* point = HoverPoint();
    if (!point)
        return;
    // The larger font and the white pen end with the matching restore and do not reach later
    // drawing.
    canvas.save();
    canvas.setFont(ChartFont(23));
    const QFontMetrics fm = canvas.fontMetrics();
    const int lineHeight = fm.height();
    const QStringList lines = InfoBoxLines(*point, m_valueMode, Total(), GetReceivedCaption(),
                                           GetSentCaption(), [this](quint64 v) { return FormatValue(v); });
    int width = 0;
    for (const QString& line : lines)
        width = std::max(width, fm.horizontalAdvance(line));
    const int pad = ScaleValue(8);
    const int margin = ScaleValue(10);
    const QSize box(2 * pad + width, 2 * pad + int(lines.size()) * lineHeight);
    // The mouse position is in control coordinates while the box is laid out in bitmap pixels, so
    // it is scaled first.
    const QPoint at = InfoBoxOrigin(QPoint(ScaleValue(m_mousePos.x()), ScaleValue(m_mousePos.y())), box,
                                    m_bitmap.size(), margin);
    canvas.fillRect(QRect(at, box), QColor(0, 0, 0, 200));
    canvas.setPen(Qt::white);
    for (int i = 0; i < lines.size(); ++i)
        canvas.drawText(QRect(at.x() + pad, at.y() + pad + i * lineHeight, width, lineHeight),
                        Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, lines[i]);
    canvas.restore();
}

void TUsageChartBase::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    if (width() <= 0 || height() <= 0)
        return;
    // Nothing may leave a paint event by exception (a formatter or a descendant).
    Guard(lcGui, "painting a usage chart", [&] {
        // The image is built in device pixels and drawn into the control's own rectangle. At a
        // ratio of 1.5 a control 300 wide gets an image 450 wide, which keeps lines and text
        // sharp.
        Render(size(), devicePixelRatioF());
        p.drawImage(rect(), m_bitmap);
    });
}

void TUsageChartBase::mouseMoveEvent(QMouseEvent* event)
{
    QWidget::mouseMoveEvent(event);
    // The position is stored before the hit test because the repaint that a new index causes
    // places the info box by it.
    m_mousePos = event->position().toPoint();
    // The info box moves only from one point to the next, not with every pixel.
    SetHoverIndex(HitTest(m_mousePos.x(), m_mousePos.y()));
}

void TUsageChartBase::mouseReleaseEvent(QMouseEvent* event)
{
    QWidget::mouseReleaseEvent(event);
    // Releasing the button outside the control cancels the click.
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()))
        return;
    // Click takes no position, so an override that needs one reads MousePos, which must be current
    // here.
    m_mousePos = event->position().toPoint();
    Guard(lcGui, "a click on a usage chart", [this] { Click(); });
}

void TUsageChartBase::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    // No point is hovered any more, so the next drawing leaves out the info box.
    SetHoverIndex(-1);
}

}  // namespace quellix
