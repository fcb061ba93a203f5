// Pixel checks shared by the drawn-chart tests: the colour a translucent fill leaves
// on a background, a tolerant colour match, and the chart colours set in Settings.
#pragma once

#include "core/colors.h"
#include "core/settings.h"

#include <QColor>
#include <cstdlib>
#include <ostream>

namespace quellix::test {

inline const QColor kChartBack(0x10, 0x18, 0x30);
inline const QColor kChartText(0xF0, 0xF0, 0xF0);
inline const QColor kChartRecv(0x20, 0xE0, 0x40);
inline const QColor kChartSend(0xF0, 0x40, 0x20);

inline TColor StoredColor(const QColor& c)
{
    return RGBColor(quint8(c.red()), quint8(c.green()), quint8(c.blue()));
}

// The chart colours above, received drawn first (below or above the middle).
inline void UseChartColors(int displayOrder = 0)
{
    TSettings& s = Settings();
    s.BackColor = StoredColor(kChartBack);
    s.TextColor = StoredColor(kChartText);
    s.RecvColor = StoredColor(kChartRecv);
    s.SendColor = StoredColor(kChartSend);
    s.DisplayOrder = uint8_t(displayOrder);
}

// color laid over back with alpha (0..255).
inline QColor Over(const QColor& color, int alpha, const QColor& back)
{
    auto mix = [alpha](int c, int b) { return (c * alpha + b * (255 - alpha) + 127) / 255; };
    return QColor(mix(color.red(), back.red()), mix(color.green(), back.green()), mix(color.blue(), back.blue()));
}

// Equal within tol per channel (premultiplied blending rounds a little differently).
inline bool Near(const QColor& a, const QColor& b, int tol = 3)
{
    return std::abs(a.red() - b.red()) <= tol && std::abs(a.green() - b.green()) <= tol &&
           std::abs(a.blue() - b.blue()) <= tol;
}

}  // namespace quellix::test

inline void PrintTo(const QColor& c, std::ostream* os)
{
    *os << c.name().toStdString();
}
