// Colour arithmetic: HSL conversion, the gradient colour, blends and shades, and
// the resolution of system colours through the display services.
#include "core/colors.h"
#include "core/display_services.h"

#include <gtest/gtest.h>

using namespace quellix;

namespace {

// Prints the colour as hex text so that a failed comparison shows digits, not a decimal number.
// Red sits in the lowest byte, so RGBColor(1, 2, 3) reads "030201". Six digits are a minimum: a
// colour with a top byte set prints eight.
std::string Hex(TColor c)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%06X", c);
    return buf;
}

}  // namespace

TEST(Colors, BytesAreTheThreeLowBytes)
{
    EXPECT_EQ(ColorToRGBBytes(0x00332211), (TRGBBytes{0x11, 0x22, 0x33}));
    EXPECT_EQ(ColorToRGBBytes(0x80000005), (TRGBBytes{5, 0, 0}));  // not resolved
    EXPECT_EQ(RGBColor(1, 2, 3), 0x030201u);
}

TEST(Colors, HslOfKnownColours)
{
    struct Case {
        TRGBBytes rgb;
        double h, s, l;
    };
    // The fractions follow from the usual formulas: for (32, 64, 128) the maximum is 128 and the
    // minimum 32, so L = 160 / 510 = 31.373 %, S = 96 / 160 = 60 % and H = 240 - 20 = 220.
    const Case cases[] = {
        {{0, 0, 0}, 0, 0, 0},
        {{255, 255, 255}, 0, 0, 100},
        {{255, 0, 0}, 0, 100, 50},
        {{0, 255, 0}, 120, 100, 50},
        {{0, 0, 255}, 240, 100, 50},
        {{255, 0, 128}, 329.882, 100, 50},  // red is the maximum, hue negative before the wrap
        {{32, 64, 128}, 220, 60, 31.373},
    };
    for (const auto& c : cases) {
        const THSL hsl = RGBToHSL(c.rgb.R, c.rgb.G, c.rgb.B);
        EXPECT_NEAR(hsl.H, c.h, 0.01) << int(c.rgb.R) << "," << int(c.rgb.G) << "," << int(c.rgb.B);
        EXPECT_NEAR(hsl.S, c.s, 0.01);
        EXPECT_NEAR(hsl.L, c.l, 0.01);
        // The table's decimals are rounded and get a tolerance, but the way back starts from the
        // unrounded hsl and must give the very same bytes.
        EXPECT_EQ(HSLToRGB(hsl), c.rgb);
    }
}

TEST(Colors, HslRoundTripsEveryGreyAndAGrid)
{
    // 255 is 17 x 15, so each channel takes 18 values with both ends among them. That makes 5832
    // colours, the greys of the diagonal included.
    for (int r = 0; r < 256; r += 15)
        for (int g = 0; g < 256; g += 15)
            for (int b = 0; b < 256; b += 15) {
                const TRGBBytes in{quint8(r), quint8(g), quint8(b)};
                EXPECT_EQ(HSLToRGB(RGBToHSL(in.R, in.G, in.B)), in) << r << "," << g << "," << b;
            }
}

TEST(Colors, HslOutsideTheCircleGivesBlack)
{
    // The hue's range is half open: 360 is not wrapped round to 0, which would have given red.
    EXPECT_EQ(HSLToRGB({-10, 100, 50}), (TRGBBytes{0, 0, 0}));
    EXPECT_EQ(HSLToRGB({360, 100, 50}), (TRGBBytes{0, 0, 0}));
}

TEST(Colors, GradientColour)
{
    const std::pair<TColor, TColor> cases[] = {
        {RGBColor(0, 0, 0), RGBColor(64, 64, 64)},
        {RGBColor(255, 255, 255), RGBColor(230, 230, 230)},
        {RGBColor(32, 64, 128), RGBColor(105, 131, 183)},
        {0xFF000000u, RGBColor(64, 64, 64)},  // the top byte is ignored
    };
    // Black rises to grey 64 and white falls to 230, so both ends of the scale move inwards.
    for (const auto& [in, out] : cases)
        EXPECT_EQ(Hex(DeriveGradientColor(in)), Hex(out)) << Hex(in);
}

TEST(Colors, Blends)
{
    struct Case {
        TColor c1, c2;
        quint8 percent;
        TColor expected;
    };
    // The percentage is the share of c1. The expected bytes fit c2 + (c1 - c2) * alpha / 256: at
    // 100 % alpha is 255 and white over black stops at 254; at 25 % it is 64, and 200 * 64 / 256 =
    // 50.
    const Case cases[] = {
        {RGBColor(255, 255, 255), RGBColor(0, 0, 0), 0, RGBColor(0, 0, 0)},
        {RGBColor(10, 20, 30), RGBColor(40, 50, 60), 0, RGBColor(40, 50, 60)},
        {RGBColor(255, 255, 255), RGBColor(0, 0, 0), 100, RGBColor(254, 254, 254)},
        {RGBColor(255, 255, 255), RGBColor(0, 0, 0), 50, RGBColor(126, 126, 126)},  // alpha 127
        {RGBColor(0, 0, 0), RGBColor(255, 255, 255), 50, RGBColor(129, 129, 129)},  // truncation towards zero
        {RGBColor(200, 100, 0), RGBColor(0, 100, 200), 25, RGBColor(50, 100, 150)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Hex(BlendColors(c.c1, c.c2, c.percent)), Hex(c.expected)) << int(c.percent);
}

TEST(Colors, BlendResolvesSystemColours)
{
    // Set here because the fixed colours expected below hold without display services, whatever
    // ran before.
    SetDisplayServices(nullptr);  // headless: the window colour is white
    EXPECT_EQ(Hex(BlendColors(clWindow, RGBColor(0, 0, 0), 100)), Hex(RGBColor(254, 254, 254)));
    // At 0 % the result is the second colour alone, so this shows that the second argument is
    // resolved too.
    EXPECT_EQ(Hex(BlendColors(RGBColor(0, 0, 0), clWindow, 0)), Hex(RGBColor(255, 255, 255)));
    EXPECT_EQ(Hex(ColorToRGB(clHighlight)), Hex(RGBColor(0, 120, 215)));
    EXPECT_EQ(Hex(ColorToRGB(0x12345678)), Hex(0x345678));
}

TEST(Colors, LightenAndDarken)
{
    struct Case {
        TColor in;
        quint8 percent;
        TColor lighter, darker;
    };
    // The change is rounded, then added or subtracted: 75 % of 150 is 112.5, rounded to 113, which
    // leaves 37 and not 38. Lightening moves by a share of the distance to 255, so 100 at 60 %
    // becomes 100 + 93 = 193.
    const Case cases[] = {
        {RGBColor(100, 150, 200), 60, RGBColor(193, 213, 233), RGBColor(40, 60, 80)},
        {RGBColor(100, 150, 200), 75, RGBColor(216, 229, 241), RGBColor(25, 37, 50)},
        {RGBColor(100, 150, 200), 0, RGBColor(100, 150, 200), RGBColor(100, 150, 200)},
        {RGBColor(100, 150, 200), 100, RGBColor(255, 255, 255), RGBColor(0, 0, 0)},
        {RGBColor(1, 2, 3), 50, RGBColor(128, 129, 129), RGBColor(0, 1, 1)},  // halves away from zero
        {RGBColor(100, 150, 200), 200, RGBColor(255, 255, 255), RGBColor(0, 0, 0)},  // kept within a byte
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Hex(LightenColor(c.in, c.percent)), Hex(c.lighter)) << int(c.percent);
        EXPECT_EQ(Hex(DarkenColor(c.in, c.percent)), Hex(c.darker)) << int(c.percent);
    }
}
