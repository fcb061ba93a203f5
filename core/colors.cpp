/*
 * Converts packed colour values to bytes or HSL, changes them there and packs them again.
 * DeriveGradientColor goes through RGBToHSL and HSLToRGB, while blending and shading work on the
 * bytes directly. ColorToRGB alone reads the current system colours; BlendColors calls it for both
 * its inputs, and the other functions expect a colour already resolved.
 */
#include "core/colors.h"

#include "core/display_services.h"
#include "general/rounding.h"

#include <algorithm>
#include <cmath>

namespace quellix {

namespace {

quint8 ClampByte(double v)
{
    // Clamped before the cast, because converting a double outside the byte's range is undefined
    // in C++.
    return quint8(std::clamp(v, 0.0, 255.0));
}

quint8 ClampByte(int v)
{
    return quint8(std::clamp(v, 0, 255));
}

TColor FromBytes(const TRGBBytes& c)
{
    return RGBColor(c.R, c.G, c.B);
}

}  // namespace

TRGBBytes ColorToRGBBytes(TColor color)
{
    return {quint8(color & 0xFF), quint8((color >> 8) & 0xFF), quint8((color >> 16) & 0xFF)};
}

TColor ColorToRGB(TColor color)
{
    if (IsSystemColor(color))
        return DisplayServices().SysColor(SysColorIndex(color)) & 0x00FFFFFFu;
    // clNone comes this way too, its top byte being 0x1F, and turns into white (0xFFFFFF); whoever
    // gives it a meaning must test for it first.
    return color & 0x00FFFFFFu;
}

THSL RGBToHSL(quint8 r8, quint8 g8, quint8 b8)
{
    // Single precision first, as the gradient defaults were derived that way.
    const double r = double(float(r8) / 255.0f);
    const double g = double(float(g8) / 255.0f);
    const double b = double(float(b8) / 255.0f);
    const double mx = std::max({r, g, b});
    const double mn = std::min({r, g, b});
    THSL out;
    out.L = (mx + mn) * 0.5 * 100.0;
    // A grey has no hue, and d would be 0 as a divisor below; H and S stay 0.
    if (mx == mn)
        return out;
    const double d = mx - mn;
    out.S = (out.L < 50.0 ? d / (mx + mn) : d / (2.0 - mx - mn)) * 100.0;
    if (r != mx) {
        if (g != mx)
            out.H = ((r - g) / d + 4.0) * 60.0;
        else
            out.H = ((b - r) / d + 2.0) * 60.0;
    } else {
        // Red is strongest: the hue lies within 60 degrees either side of 0. Red 1, green 0, blue
        // 0.5 gives -30, which becomes 330.
        out.H = (g - b) / d * 60.0;
        if (out.H < 0)
            out.H += 360.0;
    }
    if (out.H < 0)
        out.H += 360.0;
    else if (out.H >= 360.0)
        out.H -= 360.0;
    return out;
}

TRGBBytes HSLToRGB(const THSL& hsl)
{
    const double c = hsl.S / 100.0 * (1.0 - std::fabs(2.0 * hsl.L / 100.0 - 1.0));
    const double h = hsl.H / 60.0;
    double rem = h - 2.0 * std::trunc(h / 2.0);
    const double tol = std::max(1e-12, std::fabs(rem) * 1e-12);
    if (std::fabs(std::fabs(rem) - 2.0) <= tol)
        rem = 0.0;
    const double x = c * (1.0 - std::fabs(rem - 1.0));
    // m lifts all three channels to the lightness: S 100 and L 75 give c 0.5 and m 0.5, so the
    // strongest channel reaches 1 and the weakest 0.5.
    const double m = hsl.L / 100.0 - c / 2.0;
    double r = 0, g = 0, b = 0;
    // The hue must be from 0 to below 360. At 360 h is 6, no sector matches, and every channel
    // would be just m.
    if (h >= 0 && h < 1) { r = c; g = x; }
    else if (h >= 1 && h < 2) { r = x; g = c; }
    else if (h >= 2 && h < 3) { g = c; b = x; }
    else if (h >= 3 && h < 4) { g = x; b = c; }
    else if (h >= 4 && h < 5) { r = x; b = c; }
    else if (h >= 5 && h < 6) { r = c; b = x; }
    return {ClampByte(RoundEven((r + m) * 255.0)), ClampByte(RoundEven((g + m) * 255.0)),
            ClampByte(RoundEven((b + m) * 255.0))};
}

TColor DeriveGradientColor(TColor color)
{
    const TRGBBytes rgb = ColorToRGBBytes(color);
    THSL hsl = RGBToHSL(rgb.R, rgb.G, rgb.B);
    // Dark colours get lighter and light ones darker, both losing saturation. Black goes from L 0
    // to 25, which is 63.75 a channel and gives 0x404040.
    if (hsl.L < 50.0) {
        hsl.L = std::min(hsl.L + 25.0, 100.0);
        hsl.S = std::max(hsl.S - 25.0, 0.0);
    } else {
        hsl.L = std::max(hsl.L - 10.0, 0.0);
        hsl.S = std::max(hsl.S - 20.0, 0.0);
    }
    return FromBytes(HSLToRGB(hsl));
}

TColor BlendColors(TColor color1, TColor color2, quint8 percent)
{
    const TRGBBytes c1 = ColorToRGBBytes(ColorToRGB(color1));
    const TRGBBytes c2 = ColorToRGBBytes(ColorToRGB(color2));
    // 50 gives 127: the product is just below 127.5 in double precision.
    const int alpha = int(RoundEven(percent * 2.55)) & 0xFF;
    // The division truncates and alpha ends at 255, so 100 percent of 255 over 0 gives 254, while
    // 0 percent gives color2 exactly. percent must not pass 100: 101 makes 258, which the mask
    // turns into 2.
    auto mix = [alpha](int a, int b) { return quint8((b + (a - b) * alpha / 256) & 0xFF); };
    return RGBColor(mix(c1.R, c2.R), mix(c1.G, c2.G), mix(c1.B, c2.B));
}

TColor LightenColor(TColor color, quint8 percent)
{
    const TRGBBytes c = ColorToRGBBytes(color);
    // Channel 100 at 20 percent moves 31 of the 155 left to 255 and becomes 131.
    auto up = [percent](int v) { return ClampByte(v + MulDiv(255 - v, percent, 100)); };
    return RGBColor(up(c.R), up(c.G), up(c.B));
}

TColor DarkenColor(TColor color, quint8 percent)
{
    const TRGBBytes c = ColorToRGBBytes(color);
    auto down = [percent](int v) { return ClampByte(v - MulDiv(v, percent, 100)); };
    return RGBColor(down(c.R), down(c.G), down(c.B));
}

}  // namespace quellix
