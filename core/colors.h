// Colour values as the settings store them (0x00BBGGRR, system colours as
// 0x80000000 + index) and the arithmetic the windows share: HSL conversion, the
// graph's gradient colour, blends and lighter or darker shades. Pure functions;
// only ColorToRGB asks the display services for the current system colours.
#pragma once

#include <QtGlobal>

namespace quellix {

using TColor = quint32;

constexpr TColor clNone = 0x1FFFFFFF;
constexpr TColor clSystemColor = 0x80000000;

// The system colours the program names (index = Windows system-colour index).
constexpr TColor clMenu = clSystemColor | 4;
constexpr TColor clWindow = clSystemColor | 5;
constexpr TColor clWindowFrame = clSystemColor | 6;
constexpr TColor clMenuText = clSystemColor | 7;
constexpr TColor clWindowText = clSystemColor | 8;
constexpr TColor clHighlight = clSystemColor | 13;
constexpr TColor clHighlightText = clSystemColor | 14;
constexpr TColor clBtnFace = clSystemColor | 15;
constexpr TColor clBtnShadow = clSystemColor | 16;
constexpr TColor clGrayText = clSystemColor | 17;
constexpr TColor clBtnText = clSystemColor | 18;
constexpr TColor clBtnHighlight = clSystemColor | 20;
constexpr TColor cl3DDkShadow = clSystemColor | 21;
constexpr TColor cl3DLight = clSystemColor | 22;
constexpr TColor clInfoText = clSystemColor | 23;
constexpr TColor clInfoBk = clSystemColor | 24;
constexpr TColor clHotLight = clSystemColor | 26;

constexpr TColor RGBColor(quint8 r, quint8 g, quint8 b)
{
    return TColor(r) | (TColor(g) << 8) | (TColor(b) << 16);
}

constexpr bool IsSystemColor(TColor color) { return (color & 0xFF000000u) == clSystemColor; }
// The index of a system colour (clWindow gives 5), as TDisplayServices::SysColor takes it.
constexpr int SysColorIndex(TColor color) { return int(color & 0xFF); }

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
