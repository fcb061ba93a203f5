// The drawn notification-area icon: a miniature line graph of the newest seconds
// (kind 3) or two level meters of stacked segments (kinds 4 and 5), painted into one
// reused opaque image. It neither owns the tray icon nor decides when to draw: the
// main form sizes it, calls Draw once a second and hands Image() to the tray icon.
#pragma once

#include <QColor>
#include <QImage>
#include <cstdint>

namespace quellix {

// What a draw reads of the settings, taken apart so that the drawing is testable alone.
struct TTrayGraphOptions {
    int GraphIconKind = 0;  // 3 line graph, 4 thick segments, 5 thin segments; others draw nothing
    QColor BackColor = Qt::black;
    QColor TextColor = Qt::white;
    QColor RecvColor = Qt::green;
    QColor SendColor = Qt::red;
    int DisplayOrder = 0;            // 0 received left, 1 received right
    std::uint64_t FixedScaleBytes = 0;  // bytes per second; 0 = scale from the peak
    int DisplayFormat = 0;           // 0 automatic, 1 kilo, 2 mega, 3 giga
    int DisplayUnit = 0;             // 0 bytes, 1 bits
};

// One direction's history as the drawing needs it: per-second byte counts, newest
// first, and the peak and average over the newest samples (the history's own rules).
struct TTrayGraphSamples {
    const std::uint64_t* Values = nullptr;
    int Count = 0;
    std::uint64_t Peak = 0;
    std::uint64_t Average = 0;

    std::uint64_t Value(int index) const { return index >= 0 && index < Count ? Values[index] : 0; }
};

// Bytes per second that fill the full height: the fixed scale when set, else the peak
// but never less than one unit of the display format (1024 B/s, or 125 B/s in bits).
std::uint64_t TrayGraphScale(std::uint64_t peak, std::uint64_t fixedScaleBytes, int displayFormat,
                             int displayUnit);
// Height of value within n units: min(round(n * value / scale), n), halves to even;
// 0 for n <= 0 or a zero scale.
int TrayGraphHeight(std::uint64_t value, std::uint64_t scale, int n);

// Paints one graph kind over the whole image; other kinds leave the image untouched.
void PaintTrayGraph(QImage& image, const TTrayGraphOptions& options, const TTrayGraphSamples& in,
                    const TTrayGraphSamples& out);

class TTrayGraph {
public:
    // The image size; the caller sets it (to the tray icon size) before drawing.
    void SetSize(QSize size);
    QSize Size() const { return m_image.size(); }
    const QImage& Image() const { return m_image; }

    void Draw(const TTrayGraphOptions& options, const TTrayGraphSamples& in, const TTrayGraphSamples& out);

private:
    QImage m_image;
};

}  // namespace quellix
