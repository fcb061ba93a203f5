// The tray graph's scale, heights and painting; see tray_graph.h. Every shape is an
// integer rectangle, so the pixels are exact (antialiasing changes nothing here).
#include "gui/tray_graph.h"

#include "core/settings.h"
#include "gui/controls/qt_colors.h"

#include <QGuiApplication>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace quellix {

namespace {

// Paints the rectangle spanned by two corners, right and bottom edges excluded, in
// whichever order the corners come (segments are given from their baseline up).
void FillSpan(QPainter& p, int x1, int y1, int x2, int y2, const QColor& color)
{
    // Corners (2, 14) and (7, 12) fill columns 2 to 6 and rows 12 and 13. Equal coordinates in
    // either direction paint nothing.
    const int left = std::min(x1, x2);
    const int right = std::max(x1, x2);
    const int top = std::min(y1, y2);
    const int bottom = std::max(y1, y2);
    if (right > left && bottom > top)
        p.fillRect(QRect(left, top, right - left, bottom - top), color);
}

void FillAndFrame(QPainter& p, const QImage& image, const TTrayGraphOptions& o)
{
    // The background goes first, as it covers the frame's pixels too. Columns 1 to w - 2 and rows
    // 1 to h - 2 are left for the graph.
    p.fillRect(image.rect(), o.BackColor);
    const int w = image.width();
    const int h = image.height();
    p.fillRect(QRect(0, 0, w, 1), o.TextColor);
    p.fillRect(QRect(0, h - 1, w, 1), o.TextColor);
    p.fillRect(QRect(0, 0, 1, h), o.TextColor);
    p.fillRect(QRect(w - 1, 0, 1, h), o.TextColor);
}

// A column from the baseline b upwards, h pixels: the line (x, b) to (x, b - h) without
// its end point.
void Column(QPainter& p, int x, int b, int h, const QColor& color)
{
    // The baseline row is included: b = 14 and h = 3 fill rows 12 to 14.
    if (h > 0)
        p.fillRect(QRect(x, b - h + 1, 1, h), color);
}

void PaintLineGraph(QPainter& p, const QImage& image, const TTrayGraphOptions& o, const TRateHistory& in,
                    const TRateHistory& out)
{
    const int w = image.width();
    const int h = image.height();
    // For an icon 16 pixels high b is 14 and n is 13, so the tallest column fills rows 2 to 14 and
    // row 1 stays clear below the frame.
    const int b = h - 2;
    const int n = h - 3;
    // Each direction is scaled by its own peak unless the scale is fixed, so columns of equal
    // height can stand for different rates.
    const std::uint64_t scaleIn = TrayGraphScale(in.GetPeak(), o.FixedScaleBytes, o.DisplayFormat, o.DisplayUnit);
    const std::uint64_t scaleOut = TrayGraphScale(out.GetPeak(), o.FixedScaleBytes, o.DisplayFormat, o.DisplayUnit);
    int i = 0;
    // History index 0 is drawn at the right edge and higher indexes to its left, until the columns
    // or the history run out.
    for (int x = w - 2; x >= 1 && i < TRateHistory::kSize; --x, ++i) {
        const std::uint64_t vIn = in.GetValue(i);
        const std::uint64_t vOut = out.GetValue(i);
        const int hIn = TrayGraphHeight(vIn, scaleIn, n);
        const int hOut = TrayGraphHeight(vOut, scaleOut, n);
        // The taller column is painted first and the shorter one over its foot, so both stay
        // visible. The other order would hide the shorter one.
        if (hIn > 0 && hIn > hOut) {
            Column(p, x, b, hIn, o.RecvColor);
            Column(p, x, b, hOut, o.SendColor);
        } else if (hOut > 0 && hOut > hIn) {
            Column(p, x, b, hOut, o.SendColor);
            Column(p, x, b, hIn, o.RecvColor);
        } else if (hIn > 0) {
            // Equal heights would cover each other, so a single column is drawn in the colour of
            // the larger value, or in the text colour when the values are equal too.
            const QColor& c = vIn > vOut ? o.RecvColor : vOut > vIn ? o.SendColor : o.TextColor;
            Column(p, x, b, hIn, c);
        }
    }
}

void PaintLevelMeters(QPainter& p, const QImage& image, const TTrayGraphOptions& o, int segment,
                      const TRateHistory& in, const TRateHistory& out)
{
    // Any other order draws no meters, leaving just the background and the frame.
    if (o.DisplayOrder != 0 && o.DisplayOrder != 1)
        return;
    const int w = image.width();
    const int r = w - 2;
    const int b = image.height() - 2;
    const int half = (w - 6) / 2;
    // Each level takes its segment plus one blank row. With height 16 and segment 2, b is 14 and n
    // is 12 / 3 = 4.
    const int n = (b - 2) / (segment + 1);
    const std::uint64_t scaleIn = TrayGraphScale(in.GetPeak(), o.FixedScaleBytes, o.DisplayFormat, o.DisplayUnit);
    const std::uint64_t scaleOut = TrayGraphScale(out.GetPeak(), o.FixedScaleBytes, o.DisplayFormat, o.DisplayUnit);
    // The bar shows the average, while the scale comes from the peak or the fixed setting.
    const int levelsIn = TrayGraphHeight(in.GetAverage(), scaleIn, n);
    const int levelsOut = TrayGraphHeight(out.GetAverage(), scaleOut, n);

    auto meter = [&](int levels, bool rightColumn, const QColor& color) {
        for (int k = 1; k <= levels; ++k) {
            // With segment 2 and b = 14, level 1 fills rows 12 and 13, level 2 rows 9 and 10, and
            // row 11 between them stays blank.
            const int y = b - (segment + 1) * (k - 1);
            if (rightColumn)
                FillSpan(p, r, y, r - 1 - half, y - segment, color);
            else
                FillSpan(p, 2, y, 2 + half, y - segment, color);
        }
    };
    // Sent first, then received; order 0 puts received on the left.
    meter(levelsOut, o.DisplayOrder == 0, o.SendColor);
    meter(levelsIn, o.DisplayOrder == 1, o.RecvColor);
}

}  // namespace

TTrayGraphOptions TrayGraphOptions(const TSettings& settings)
{
    TTrayGraphOptions o;
    o.GraphIconKind = settings.GraphIconKind;
    o.BackColor = ToQColor(settings.BackColor);
    o.TextColor = ToQColor(settings.TextColor);
    o.RecvColor = ToQColor(settings.RecvColor);
    o.SendColor = ToQColor(settings.SendColor);
    o.DisplayOrder = settings.DisplayOrder;
    // 0 tells TrayGraphScale to follow the peak.
    o.FixedScaleBytes = settings.FixedScale ? settings.GetFixedScaleBytes() : 0;
    o.DisplayFormat = settings.DisplayFormat;
    o.DisplayUnit = settings.DisplayUnit;
    return o;
}

// A fixed scale wins over everything. Otherwise the scale is the peak, but at least one display
// unit in bytes, so that slight traffic does not fill the icon. Format 2 with unit 1 gives 1000 *
// 1000 / 8 = 125000; formats outside 1 to 3 give 1024 whatever the unit.
std::uint64_t TrayGraphScale(std::uint64_t peak, std::uint64_t fixedScaleBytes, int displayFormat,
                             int displayUnit)
{
    if (fixedScaleBytes != 0)
        return fixedScaleBytes;
    const std::uint64_t base = displayUnit == 1 ? 1000 : 1024;
    const std::uint64_t div = displayUnit == 1 ? 8 : 1;
    std::uint64_t unit = 1024;
    switch (displayFormat) {
    case 1: unit = base / div; break;
    case 2: unit = base * base / div; break;
    case 3: unit = base * base * base / div; break;
    default: break;
    }
    return std::max(peak, unit);
}

// The product is formed in double, where a large 64-bit value cannot wrap. With n = 13 and scale
// 1024, a value of 512 gives 6.5 and so 6 pixels; 39 gives just under a half and so none.
int TrayGraphHeight(std::uint64_t value, std::uint64_t scale, int n)
{
    if (n <= 0 || scale == 0)
        return 0;
    // nearbyint rounds halves to even in the default rounding mode.
    const double h = std::nearbyint(double(n) * double(value) / double(scale));
    // The limit is tested before the conversion, as a value far above a fixed scale might not fit
    // an int.
    return h >= n ? n : int(h);
}

void PaintTrayGraph(QImage& image, const TTrayGraphOptions& options, const TRateHistory& in,
                    const TRateHistory& out)
{
    const int kind = options.GraphIconKind;
    // Checked before the painter is made, since a null image cannot be painted on. Kinds that are
    // not drawn leave the image untouched.
    if (image.isNull() || !IsDrawnIconKind(kind))
        return;
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    FillAndFrame(p, image, options);
    if (kind == gkHistogram)
        PaintLineGraph(p, image, options, in, out);
    else
        PaintLevelMeters(p, image, options, kind == gkThickBars ? 2 : 1, in, out);
}

// 22 by 22 at ratio 1.5 gives 33 by 33. Ratios below 1 count as 1, and an empty size comes back as
// it is, which SetSize relies on to drop its image.
QSize TrayIconPixels(QSize size, qreal ratio)
{
    if (size.isEmpty())
        return size;
    const qreal r = std::max<qreal>(1.0, ratio);
    return QSize(std::max(1, int(std::lround(size.width() * r))), std::max(1, int(std::lround(size.height() * r))));
}

qreal TrayIconPixelRatio()
{
    // The application reports the highest ratio of its screens; before it exists the answer is 1.
    return qGuiApp ? std::max<qreal>(1.0, qGuiApp->devicePixelRatio()) : 1.0;
}

void TTrayGraph::SetSize(QSize size, qreal ratio)
{
    const QSize pixels = TrayIconPixels(size, ratio);
    m_ratio = std::max<qreal>(1.0, ratio);
    // The same number of pixels keeps the picture: 32 at ratio 1 and 16 at ratio 2 both need 32,
    // so only the ratio changes.
    if (pixels == m_image.size()) {
        m_image.setDevicePixelRatio(m_ratio);
        return;
    }
    if (pixels.isEmpty()) {
        // The null image makes later Draw calls paint nothing, though they still store the
        // histories.
        m_image = QImage();
        return;
    }
    m_image = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    // New image memory is undefined, and the image may be shown before the first Draw.
    m_image.fill(Qt::transparent);
    m_image.setDevicePixelRatio(m_ratio);
}

void TTrayGraph::Draw(const TRateHistory& historyIn, const TRateHistory& historyOut)
{
    HistoryIn = historyIn;
    HistoryOut = historyOut;
    // Drawn pixel by pixel in device pixels; the ratio is the tray's business.
    m_image.setDevicePixelRatio(1.0);
    // A painter on an image of ratio 2 would double every coordinate, so the ratio has to be 1
    // during this call and is put back right after it.
    PaintTrayGraph(m_image, TrayGraphOptions(Settings()), HistoryIn, HistoryOut);
    m_image.setDevicePixelRatio(m_ratio);
}

}  // namespace quellix
