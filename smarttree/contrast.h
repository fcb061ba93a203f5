// Contrast arithmetic on Qt colours (WCAG 2's relative luminance and contrast
// ratio), and the readable grey that stands for the system's grey-text colour. Only
// arithmetic: which colours a window paints is its own business.
#pragma once

#include <QColor>
#include <QPalette>
#include <algorithm>
#include <cmath>

namespace quellix {

// Relative luminance (sRGB, 0 black .. 1 white).
inline double RelativeLuminance(const QColor& color)
{
    auto channel = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    const QColor rgb = color.toRgb();
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) + 0.0722 * channel(rgb.blueF());
}

// The contrast ratio of two opaque colours, 1 (the same) to 21 (black on white).
inline double ContrastRatio(const QColor& a, const QColor& b)
{
    const double la = RelativeLuminance(a);
    const double lb = RelativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// color itself when it stands out from background by ratio, else color mixed towards
// white (on a dark background) or black (on a light one), in small steps, just
// enough to: its hue stays recognisable.
inline QColor WithContrast(const QColor& color, const QColor& background, double ratio)
{
    const QColor from = color.toRgb();
    const bool darkBackground = RelativeLuminance(background) < 0.18;
    const QColor towards = darkBackground ? QColor(255, 255, 255) : QColor(0, 0, 0);
    for (int step = 0; step <= 20; ++step) {
        const double t = step / 20.0;
        // Eight bits a channel, as painted: a colour a picture holds exactly.
        const QColor mixed(QColor::fromRgbF(float(from.redF() + (towards.redF() - from.redF()) * t),
                                            float(from.greenF() + (towards.greenF() - from.greenF()) * t),
                                            float(from.blueF() + (towards.blueF() - from.blueF()) * t))
                               .rgb());
        if (ContrastRatio(mixed, background) >= ratio)
            return mixed;
    }
    return towards;
}

// The grey-text colour of a palette: its disabled text where that reads against
// the list's background (Base) at 4.5:1 or more, else that grey darkened (or
// lightened) just enough. Qt's own disabled text is far fainter (#BEBEBE on white,
// 1.86:1), which suits a disabled control but not a text meant to be read.
inline QColor ReadableGreyText(const QPalette& palette)
{
    constexpr double kReadable = 4.5;
    return WithContrast(palette.color(QPalette::Disabled, QPalette::Text), palette.color(QPalette::Base), kReadable);
}

}  // namespace quellix
