// The colour arithmetic the windows share, on values as core/color_value.h
// defines them: HSL conversion, the graph's gradient colour, blends and lighter or
// darker shades. Pure functions; only ColorToRGB asks the display services for the
// current system colours.
#pragma once

#include "core/color_value.h"

#include <QtGlobal>

namespace quellix {

struct TRGBBytes {
    quint8 R = 0;
    quint8 G = 0;
    quint8 B = 0;
    friend bool operator==(const TRGBBytes&, const TRGBBytes&) = default;
};

// Hue 0 to below 360 degrees, saturation and lightness 0 to 100 percent.
struct THSL {
    double H = 0;
    double S = 0;
    double L = 0;
};

// The three low bytes as they stand (a system colour is not resolved).
TRGBBytes ColorToRGBBytes(TColor color);
// Resolves a system colour to its current RGB value through the display services;
// any other colour loses its top byte.
TColor ColorToRGB(TColor color);

THSL RGBToHSL(quint8 r, quint8 g, quint8 b);
TRGBBytes HSLToRGB(const THSL& hsl);

// The second colour of the graph's background gradient.
TColor DeriveGradientColor(TColor color);
// color1 laid over color2 with `percent` opacity; system colours are resolved.
TColor BlendColors(TColor color1, TColor color2, quint8 percent);
// Each channel moves `percent` percent of the way towards 255 (lighten) or 0 (darken).
TColor LightenColor(TColor color, quint8 percent);
TColor DarkenColor(TColor color, quint8 percent);

}  // namespace quellix
