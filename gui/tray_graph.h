// The drawn notification-area icon: a miniature line graph of the newest seconds
// (gkHistogram) or two level meters of stacked segments (gkThickBars, gkThinBars),
// painted into one reused opaque image. It neither owns the tray icon nor decides
// when to draw: the main form sizes it, calls Draw once a second and hands Image()
// to the tray icon.
#pragma once

#include "core/rate_history.h"
#include "core/settings.h"

#include <QColor>
#include <QImage>
#include <cstdint>

namespace quellix {

// What a draw reads of the settings.
struct TTrayGraphOptions {
    int GraphIconKind = gkColorLogo;  // only the drawn kinds (IsDrawnIconKind) draw anything
    QColor BackColor = Qt::black;
    QColor TextColor = Qt::white;
    QColor RecvColor = Qt::green;
    QColor SendColor = Qt::red;
    int DisplayOrder = 0;               // 0 received left, 1 received right
    std::uint64_t FixedScaleBytes = 0;  // bytes per second; 0 = scale from the peak
    int DisplayFormat = 0;              // 0 automatic, 1 kilo, 2 mega, 3 giga
    int DisplayUnit = 0;                // 0 bytes, 1 bits
};

// The options as the settings hold them now (FixedScale off gives no fixed scale).
TTrayGraphOptions TrayGraphOptions(const TSettings& settings);

// Bytes per second that fill the full height: the fixed scale when set, else the peak
// but never less than one unit of the display format (1024 B/s, or 125 B/s in bits).
std::uint64_t TrayGraphScale(std::uint64_t peak, std::uint64_t fixedScaleBytes, int displayFormat,
                             int displayUnit);
// Height of value within n units: min(round(n * value / scale), n), halves to even;
// 0 for n <= 0 or a zero scale.
int TrayGraphHeight(std::uint64_t value, std::uint64_t scale, int n);

// Paints one graph kind over the whole image from the two histories (their peak and
// average follow MeanSamples); other kinds leave the image untouched.
void PaintTrayGraph(QImage& image, const TTrayGraphOptions& options, const TRateHistory& historyIn,
                    const TRateHistory& historyOut);

// Large (two hour-long histories): the owner keeps it on the heap.
// How many device pixels a tray icon of size takes at ratio (at least one each way).
QSize TrayIconPixels(QSize size, qreal ratio);
// The ratio the tray icons are drawn at: the highest of the screens', at least 1.
qreal TrayIconPixelRatio();

class TTrayGraph {
public:
    // The last histories drawn, copied whole by Draw.
    TRateHistory HistoryIn;
    TRateHistory HistoryOut;

    // The image size; the caller sets it (to the tray icon size) before drawing. With
    // a ratio above 1 the picture is drawn in that many device pixels per pixel of
    // size (finer columns and levels, not a 1x picture scaled up) and carries the
    // ratio, so the tray shows it at size.
    void SetSize(QSize size, qreal ratio = 1.0);
    // In device pixels.
    QSize Size() const { return m_image.size(); }
    const QImage& Image() const { return m_image; }

    // Copies both histories, then draws by the settings' GraphIconKind.
    void Draw(const TRateHistory& historyIn, const TRateHistory& historyOut);

private:
    QImage m_image;
    qreal m_ratio = 1.0;
};

}  // namespace quellix
