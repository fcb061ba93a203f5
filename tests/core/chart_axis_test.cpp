// Axis steps and the decimal/binary conversion of round values.
#include "core/chart_axis.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <limits>
#include <vector>

using namespace quellix;

TEST(ChartAxis, Steps)
{
    struct Case {
        quint64 max;
        qint32 height, font;
        quint64 step, ticks;
    };
    const Case cases[] = {
        {12345, 200, 12, 2000, 7},
        {100, 100, 10, 20, 5},
        {1000000, 150, 13, 200000, 5},
        {999, 200, 12, 100, 10},
        {7, 400, 16, 0, 16},      // raw step at most one half: no labels, ticks kept
        {0, 200, 12, 0, 0},
        {100, 0, 12, 0, 0},
        {100, 200, 0, 0, 0},
        {100, 10, 12, 0, 0},      // not one line fits
        {100, 200, -5, 0, 0},
        {1, 30, 10, 0, 2},        // raw step exactly one half
        {3, 30, 10, 2, 2},
        {1000, 150, 10, 100, 10}, // a raw step that is a power of ten stays
        {std::numeric_limits<quint64>::max(), 1000, 10, 300000000000000000ull, 62},
    };
    for (const auto& c : cases) {
        quint64 step = 99, ticks = 99;
        CalcAxisStep(c.max, c.height, c.font, step, ticks);
        EXPECT_EQ(step, c.step) << c.max << " " << c.height << " " << c.font;
        EXPECT_EQ(ticks, c.ticks) << c.max << " " << c.height << " " << c.font;
    }
}

TEST(ChartAxis, DecimalAndBinaryUnits)
{
    struct Case {
        quint64 decimal, binary;
    };
    const Case cases[] = {
        {5000, 5120}, {5000000, 5242880}, {999, 999}, {1000, 1024}, {2000000000, 2147483648ull}, {1, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DecimalToBase(c.decimal, 1024), c.binary) << c.decimal;
        EXPECT_EQ(BaseToDecimal(c.binary, 1024), c.decimal) << c.binary;
        EXPECT_EQ(DecimalToBase(c.decimal, 1000), c.decimal);
        EXPECT_EQ(BaseToDecimal(c.binary, 1000), c.binary);
    }
    EXPECT_EQ(DecimalToBase(0, 1024), 0u);
    EXPECT_EQ(BaseToDecimal(0, 1024), 0u);
}

// The decimal equivalent of a binary value never falls as the value rises, around
// every edge: a digit group's start (1000^k), a power of the base (1024^k), the last
// value DecimalToBase makes of a group (999999 -> 1023999) and the first of the next.
TEST(ChartAxis, BaseToDecimalNeverFalls)
{
    for (const quint64 base : {quint64(1000), quint64(1024)}) {
        std::vector<quint64> values;
        quint64 group = 1;
        for (int k = 0; k <= 5; ++k, group *= 1000) {
            quint64 power = 1;
            for (int i = 0; i < k; ++i)
                power *= 1024;
            const quint64 edges[] = {group, power, DecimalToBase(group * 1000 - 1, 1024),
                                     DecimalToBase(group * 1000, 1024)};
            for (const quint64 edge : edges)
                for (int d = -3000; d <= 3000; ++d)
                    if (d >= 0 || edge > quint64(-d))
                        values.push_back(edge + quint64(d));
        }
        std::sort(values.begin(), values.end());
        quint64 last = 0;
        for (const quint64 value : values) {
            const quint64 decimal = BaseToDecimal(value, base);
            ASSERT_GE(decimal, last) << "base " << base << " value " << value;
            last = decimal;
        }
    }
    // The values of the report: 99,999 and 100,000 one group, 999,999 and 1,000,000
    // apart by the next group's start.
    struct Case {
        quint64 binary, decimal;
    } cases[] = {
        {99999, 97655}, {100000, 97656}, {999999, 976562}, {1000000, 976562}, {1023999, 999999},
        {1024000, 1000000}, {1048575, 1000000}, {1048576, 1000000}, {1048577, 1000001}, {1000, 1000}, {1023, 1000},
        {1024, 1000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BaseToDecimal(c.binary, 1024), c.decimal) << c.binary;
}

// However small the font, the lines stand at least the spacing the caller asks for.
TEST(ChartAxis, LabelsKeepTheirLeastSpacing)
{
    struct Case {
        quint64 max;
        qint32 height, font, least;
        quint64 step, ticks;
    } cases[] = {
        {12345, 200, 12, 0, 2000, 7},     // half a line between the labels
        {12345, 200, 12, 40, 3000, 5},    // 40 pixels: five lines at most
        {100, 400, 8, 40, 10, 10},
        {100, 400, 30, 40, 20, 5},        // 45 pixels by the font, more than asked
        {1000, 39, 8, 40, 1000, 1},       // one line alone needs only room for its label
        {1000, 11, 8, 40, 0, 0},          // not even that
    };
    for (const Case& c : cases) {
        quint64 step = 99, ticks = 99;
        CalcAxisStep(c.max, c.height, c.font, step, ticks, c.least);
        EXPECT_EQ(step, c.step) << c.max << " " << c.height << " " << c.font << " " << c.least;
        EXPECT_EQ(ticks, c.ticks) << c.max << " " << c.height << " " << c.font << " " << c.least;
        if (ticks > 1) {
            EXPECT_GE(c.height / qint32(ticks), c.least);
        }
    }
    EXPECT_EQ(AxisLabelSpacing(12, 40), 40);
    EXPECT_EQ(AxisLabelSpacing(30, 40), 45);
    EXPECT_EQ(AxisLabelSpacing(12, 0), 18);
}

TEST(ChartAxis, LargeValuesDoNotWrap)
{
    // 2e16 * 1024 exceeds 64 bits; the result must still grow, not wrap to a small number.
    const quint64 big = 20000000000000000ull;
    EXPECT_GT(DecimalToBase(big, 1024), big);
    EXPECT_EQ(DecimalToBase(std::numeric_limits<quint64>::max(), 1024), std::numeric_limits<quint64>::max());
    EXPECT_LT(BaseToDecimal(std::numeric_limits<quint64>::max(), 1024), std::numeric_limits<quint64>::max());
}

TEST(ChartAxis, StepsInTheWritingBase)
{
    constexpr quint64 KB = 1024, MB = KB * KB, GB = MB * KB;
    struct Case {
        quint64 max;
        quint64 base;
        quint64 step, ticks;
    };
    // Height 150 and font 10: ten lines of 15 pixels.
    const Case cases[] = {
        {1000000000, 1024, 100 * MB, 10},      // 95.4 MB a line: 100 MB, not 100 000 000 bytes
        {1000000000, 1000, 100000000, 10},     // decimal writing keeps the decimal step
        {1048576, 1024, 200 * KB, 6},          // 102.4 KB a line
        {1048576, 1000, 200000, 6},
        {9500, 1024, KB, 10},                  // 950 a line: one whole KB, not 1000 bytes
        {500, 1024, 50, 10},                   // below one unit the step is decimal
        {3 * GB, 1024, 400 * MB, 8},           // 307.2 MB a line
        {3 * GB, 0, 400000000, 9},             // an unknown base writes decimal
        {0, 1024, 0, 0},
        {7, 1024, 1, 7},                       // small values: as decimal
        {4, 1024, 0, 10},                      // raw step at most one half: no labels, as decimal
        {std::numeric_limits<quint64>::max(), 1024, 2 * (1ull << 60), 8},
    };
    for (const auto& c : cases) {
        quint64 step = 99, ticks = 99;
        CalcAxisStepInBase(c.max, 150, 10, c.base, step, ticks);
        EXPECT_EQ(step, c.step) << c.max << " base " << c.base;
        EXPECT_EQ(ticks, c.ticks) << c.max << " base " << c.base;
        if (step > 0) {
            EXPECT_GE((unsigned __int128)step * ticks, c.max) << "the lines cover the largest value";
        }
        EXPECT_LE(ticks, 10u) << "never more lines than fit";
    }
    // No room for a line: nothing, as the decimal choice.
    quint64 step = 99, ticks = 99;
    CalcAxisStepInBase(1000000, 10, 12, 1024, step, ticks);
    EXPECT_EQ(step, 0u);
    EXPECT_EQ(ticks, 0u);
}
