// The live rate graph: its arithmetic (sample width, smoothing, scale maximum, layout,
// heights, scrolling, units) as tables of cases, and every graph kind rendered at device
// pixel ratios 1 and 2 with pixels sampled at the bars, gaps, halves, labels and legend;
// new samples that change nothing on screen repaint nothing.
#include "gui/controls/histogram.h"

#include "core/chart_axis.h"
#include "core/settings.h"
#include "support/chart_paint.h"
#include "support/qt_print.h"

#include <QApplication>
#include <QImage>
#include <QMap>
#include <QSet>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace quellix {
namespace {

using test::Near;
using test::Over;
// These references name the palette the pixel tests compare against: exactly where a bar or line
// is opaque, and through Near where antialiasing or blending shifts the colour.
const QColor& kBack = test::kChartBack;
const QColor& kText = test::kChartText;
const QColor& kRecv = test::kChartRecv;
const QColor& kSend = test::kChartSend;

// Index 0 is the newest sample and higher indices are older. With the default count the whole
// history is filled. A larger count would write past Values, and with a smaller one the remaining
// entries stay as TRateHistory sets them up. The history lives on the heap, and a caller that
// writes *Filled(...) as an argument may use it until the end of that full expression, when the
// temporary pointer frees it.
std::unique_ptr<TRateHistory> Filled(uint64_t value, int count = TRateHistory::kSize)
{
    auto h = std::make_unique<TRateHistory>();
    for (int i = 0; i < count; ++i)
        h->Values[i] = value;
    h->Count = count;
    h->Pushes = uint32_t(count);
    return h;
}

// --- the arithmetic ------------------------------------------------------------

TEST(HistogramSampleWidth, ScaledMadeEvenAndKeptAtTheKindsMinimum)
{
    // The expected width is step x scale x dpi / 96, rounded to a whole number and then lowered to
    // an even one: 3 stays 3 after rounding and becomes 2, and 5 x 2 x 192 / 96 gives 20
    // unchanged. The kind's minimum comes last, so a step of 0 still yields 1 for bars. The last
    // row's product is 4,000,000,000, too large for an int, so the limit has to apply before the
    // value is narrowed.
    struct Case {
        int step;
        double scale;
        int dpi, type, width;
    } cases[] = {
        {1, 1, 96, ltHistogram, 1},   // 1 made even is 0: bars keep one pixel
        {1, 1, 96, ltColumns, 1},
        {1, 1, 96, ltPolyline, 2},    // lines keep two
        {1, 1, 96, ltArea, 2},
        {1, 1, 96, ltMirrored, 2},
        {1, 1, 96, ltNumeric, 0},     // no graph, no width
        {1, 2, 96, ltHistogram, 2},
        {3, 1, 96, ltHistogram, 2},   // odd widths lose a pixel
        {1, 1, 144, ltHistogram, 2},  // 1.5 rounds to 2
        {1, 1.5, 96, ltHistogram, 2},
        {1, 2.5, 96, ltHistogram, 2}, // halves to even
        {1, 1.25, 96, ltHistogram, 1},
        {5, 2, 192, ltMirrored, 20},
        {0, 1, 96, ltHistogram, 1},
        {2000000000, 2, 96, ltHistogram, 65536},  // absurd steps stay finite
    };
    for (const Case& c : cases)
        EXPECT_EQ(HistogramSampleWidth(c.step, c.scale, c.dpi, c.type), c.width)
            << c.step << " x" << c.scale << " at " << c.dpi << " dpi, kind " << c.type;
}

TEST(HistogramSmoothSpan, MeanSamplesLessOneFromThreeOn)
{
    // The span counts the samples added to the one being shown, so a window holds span + 1
    // samples. A mean of 5 gives a span of 4, and 0 and 1 are treated like 2, which gives 1. The
    // upper limit is the history's 3600, and 4,000,000,000 does not fit an int, so it has to be
    // limited while still unsigned.
    const std::pair<uint32_t, int> cases[] = {{0, 1}, {1, 1}, {2, 1}, {3, 2}, {5, 4}, {3601, 3600}, {4000000000u, 3600}};
    for (const auto& [mean, span] : cases)
        EXPECT_EQ(HistogramSmoothSpan(mean), span) << mean;
}

// Values 1, 2, 3, ... at indices 0 .. 19, 77 at index 3598, 0 elsewhere.
std::unique_ptr<TRateHistory> Ramp(uint32_t pushes)
{
    // The value is one more than its index, so index 3 holds 4, and sums over a window are easy to
    // work out by hand. The lone 77 near the old end shows whether a window there was read: 77 / 5
    // truncates to 15.
    auto h = std::make_unique<TRateHistory>();
    for (int i = 0; i < 20; ++i)
        h->Values[i] = uint64_t(i + 1);
    h->Values[3598] = 77;
    h->Count = TRateHistory::kSize;
    h->Pushes = pushes;
    return h;
}

// A smoothed window starts at the asked index and runs towards older samples. Columns use slots of
// n indices that stay in place, while the samples averaged for a slot start at index / n * n +
// pushes % n. For index 0 with n = 5 and 2 pushes that is 2 .. 6, whose values 3 .. 7 average 5.
TEST(HistogramSampleValue, SmoothedWindowsAndColumnsAlignedToThePushCounter)
{
    struct Case {
        int type;
        bool smooth;
        // With each push a sample moves up one index and the column's window moves along with it,
        // so a column keeps averaging the same samples. After n pushes the remainder returns to 0
        // and the columns advance by one slot.
        uint32_t mean, pushes;
        // An index outside the history, either -1 or 3600, must give 0 rather than read past the
        // array.
        int index;
        uint64_t value;
    } cases[] = {
        {ltHistogram, false, 5, 0, 3, 4},
        {ltHistogram, true, 5, 0, 3, 6},      // mean of 4 .. 8
        {ltArea, true, 2, 0, 3, 4},           // two samples: (4 + 5) / 2
        {ltHistogram, true, 5, 0, 3598, 77},  // the window runs past the history: the sample alone
        {ltHistogram, true, 5, 0, 3595, 15},  // the last whole window: (0 + 0 + 0 + 77 + 0) / 5
        {ltColumns, false, 5, 0, 3, 3},       // group 0 .. 4: 15 / 5
        {ltColumns, false, 5, 0, 7, 8},       // group 5 .. 9
        {ltColumns, false, 5, 2, 3, 5},       // two pushes later the group is 2 .. 6
        {ltColumns, false, 5, 2, 0, 5},
        {ltColumns, true, 5, 2, 0, 5},        // smoothing does not apply to columns
        {ltColumns, false, 1, 1, 0, 2},       // at least two samples: (2 + 3) / 2
        {ltColumns, false, 5, 3, 3597, 15},   // 3598 and 3599 only, still divided by 5
        {ltHistogram, false, 5, 0, 3600, 0},
        {ltHistogram, false, 5, 0, -1, 0},
    };
    // A fresh history for each case carries that case's push count; the sample values are the same
    // in all of them.
    for (const Case& c : cases) {
        const auto h = Ramp(c.pushes);
        EXPECT_EQ(HistogramSampleValue(*h, c.index, c.type, c.smooth, c.mean), c.value)
            << "kind " << c.type << " smooth " << c.smooth << " mean " << c.mean << " pushes " << c.pushes
            << " index " << c.index;
    }
}

// The bulk routine must match the single-sample routine at each index, so the table of cases above
// covers both. Any shortcut taken in the bulk version, such as a running sum, has to give the same
// truncated means.
TEST(HistogramSampleValues, AgreeWithOneSampleAtATime)
{
    // The fixed seed makes a failure repeatable.
    std::mt19937_64 random(7);
    auto h = std::make_unique<TRateHistory>();
    for (uint64_t& v : h->Values)
        v = random() % 1000000;
    h->Count = TRateHistory::kSize;
    std::vector<uint64_t> out(TRateHistory::kSize + 10);
    for (int type : {ltHistogram, ltColumns, ltArea})
        for (bool smooth : {false, true})
            for (uint32_t mean : {0u, 2u, 5u, 10u, 600u})
                for (int from : {0, 7, 3000, 3590}) {
                    // A random counter for each combination moves the column windows to different
                    // alignments. The order of the loops is part of the random sequence, so
                    // changing the loops changes the counters that are tried.
                    h->Pushes = uint32_t(random());
                    // The ranges may run five indices past the history. From 3590 the count is
                    // min(700, 3605 - 3590) = 15, which covers 3590 .. 3604, and the last five
                    // must come out as 0. The buffer's size of the history plus 10 leaves room for
                    // this.
                    const int count = std::min(700, TRateHistory::kSize + 5 - from);
                    HistogramSampleValues(*h, from, count, type, smooth, mean, out.data());
                    // The assertion stops the test at the first mismatch, since one wrong window
                    // would usually spoil many neighbours as well.
                    for (int k = 0; k < count; ++k)
                        ASSERT_EQ(out[size_t(k)], HistogramSampleValue(*h, from + k, type, smooth, mean))
                            << type << " " << smooth << " " << mean << " " << from << " + " << k;
                }
}

// The current rate follows the smoothing rule for index 0. A mean of 5 gives (1 + 2 + 3 + 4 + 5) /
// 5 = 3. A mean of 4000 is limited to a span of 3600, which would need index 3600, so the newest
// sample stands alone.
TEST(HistogramCurrent, NewestOrTheMeanOfTheNewestSpan)
{
    const auto h = Ramp(0);
    EXPECT_EQ(HistogramCurrent(*h, false, 5), 1u);
    EXPECT_EQ(HistogramCurrent(*h, true, 5), 3u);        // 1 .. 5
    EXPECT_EQ(HistogramCurrent(*h, true, 0), 1u);        // (1 + 2) / 2
    EXPECT_EQ(HistogramCurrent(*h, true, 4000), 1u);     // a span beyond the history
}

TEST(HistogramScaleMax, LargestVisibleValueFixedOrAtLeastOneUnit)
{
    // Both histories share one scale. The two peaks sit at different indices in different
    // histories, so each row shows by its result which of them lay within offset .. offset +
    // visible.
    auto received = Filled(100);
    auto sent = Filled(100);
    received->Values[10] = 5000;
    sent->Values[100] = 8000;
    struct Case {
        int offset, visible;
        bool smooth;
        uint32_t mean;
        uint64_t fixed;
        int format;
        // The format raises the automatic maximum to at least base to the power of the format:
        // 1024 for format 1 with base 1024, and 1,000,000,000 for format 3 with base 1000. Format
        // 0 sets no such floor.
        uint64_t base, max;
    } cases[] = {
        {0, 50, false, 5, 0, 0, 1024, 5000},
        {0, 200, false, 5, 0, 0, 1024, 8000},
        {20, 50, false, 5, 0, 0, 1024, 100},          // both peaks out of view
        {50, 50, false, 5, 0, 0, 1024, 8000},         // offset + visible is still seen
        {3599, 50, false, 5, 0, 0, 1024, 100},
        {3000, 0, false, 5, 0, 0, 1024, 8000},        // no sample width: the whole history
        {0, 200, false, 5, 2048, 0, 1024, 2048},      // a fixed maximum wins over the data ...
        {20, 50, false, 5, 2048, 3, 1024, 2048},      // ... and over the format
        {20, 50, false, 5, 0, 1, 1024, 1024},
        {20, 50, false, 5, 0, 2, 1024, 1048576},      // a few bytes still scale to 1 MB/s
        {0, 200, false, 5, 0, 2, 1000, 1000000},
        {20, 50, false, 5, 0, 3, 1000, 1000000000},
        {0, 200, true, 5, 0, 0, 1024, 1680},          // (8000 + 4 x 100) / 5
        {0, 50, true, 5, 0, 0, 1024, 1080},
        {3597, 10, true, 5, 0, 0, 1024, 0},           // every window runs past the history
    };
    // In the last smoothed row the visible part starts at 3597 and a window of five would need
    // index 3601. The scale leaves such windows out and becomes 0, whereas HistogramSampleValue
    // returns the raw sample there.
    for (const Case& c : cases)
        EXPECT_EQ(HistogramScaleMax(*received, *sent, c.offset, c.visible, c.smooth, c.mean, c.fixed, c.format, c.base),
                  c.max)
            << "offset " << c.offset << " visible " << c.visible << " smooth " << c.smooth << " fixed " << c.fixed
            << " format " << c.format << " base " << c.base;

    // An idle history on the automatic scale: a zero scale.
    const auto idle = Filled(0);
    EXPECT_EQ(HistogramScaleMax(*idle, *idle, 0, 300, false, 5, 0, 0, 1024), 0u);
}

// This is the common starting point for the layout tests. Fields not set here keep their defaults,
// which the first layout case pins down: labels on the right, scale and base line shown, linear,
// and lines one pixel wide.
THistogramGeometry Geometry200x100()
{
    THistogramGeometry g;
    g.Width = 200;
    g.Height = 100;
    g.LabelWidth = 40;
    g.TextHeight = 14;
    return g;
}

// With the base geometry the plot keeps half a text line (7) free at the top, the label column
// (40) at the side and the base line at the edges. That leaves 99 - 7 = 92 rows. Labels need one
// and a half text lines, 21 pixels, so four fit, and a maximum of 1000 gets steps of 300 up to
// 1200.
TEST(HistogramLayout, LabelSideBaselineTicksAndScale)
{
    struct Case {
        const char* what;
        // Each case changes a fresh copy of the base geometry through a plain function pointer, so
        // the lambdas must not capture anything.
        void (*change)(THistogramGeometry&);
        uint64_t max;
        int left, top, right, bottom;
        quint64 step, count;
        // On the logarithmic scale 1000 needs three decades and 1001 needs four. With labels the
        // usable height is cut to whole spacings, 4 x 21 = 84 of the 92 rows; without them all 98
        // rows are used.
        int decades, usable;
    } cases[] = {
        {"labels right of the newest sample", [](THistogramGeometry&) {}, 1000, 1, 7, 159, 99, 300, 4, 0, 0},
        {"left to right: labels left", [](THistogramGeometry& g) { g.LeftToRight = true; }, 1000, 40, 7, 199, 99,
         300, 4, 0, 0},
        {"labels away from the origin",
         [](THistogramGeometry& g) {
             g.LeftToRight = true;
             g.OriginAxis = false;
         },
         1000, 1, 7, 159, 99, 300, 4, 0, 0},
        {"no scale, no base line",
         [](THistogramGeometry& g) {
             g.ShowScale = false;
             g.ShowBaseline = false;
         },
         1000, -1, -1, 200, 100, 0, 0, 0, 0},
        {"mirrored leaves half a line below", [](THistogramGeometry& g) { g.LineType = ltMirrored; }, 1000, 1, 7, 159,
         92, 300, 4, 0, 0},
        {"clock row", [](THistogramGeometry& g) { g.TimeRowHeight = 20; }, 1000, 1, 7, 159, 79, 400, 3, 0, 0},
        {"two-pixel lines", [](THistogramGeometry& g) { g.LineWidth = 2; }, 1000, 2, 8, 158, 98, 300, 4, 0, 0},
        {"logarithmic: whole label spacings", [](THistogramGeometry& g) { g.LogScale = true; }, 1000, 1, 7, 159, 99,
         0, 0, 3, 84},
        {"logarithmic without scale: the whole height",
         [](THistogramGeometry& g) {
             g.LogScale = true;
             g.ShowScale = false;
         },
         1001, 1, 1, 199, 99, 0, 0, 4, 98},
        {"a zero scale", [](THistogramGeometry&) {}, 0, 1, 7, 159, 99, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        THistogramGeometry g = Geometry200x100();
        c.change(g);
        const THistogramLayout l = HistogramLayout(g, c.max);
        EXPECT_EQ(l.Left, c.left) << c.what;
        EXPECT_EQ(l.Top, c.top) << c.what;
        EXPECT_EQ(l.Right, c.right) << c.what;
        EXPECT_EQ(l.Bottom, c.bottom) << c.what;
        EXPECT_EQ(l.Step, c.step) << c.what;
        EXPECT_EQ(l.Count, c.count) << c.what;
        EXPECT_EQ(l.Decades, c.decades) << c.what;
        EXPECT_EQ(l.UsableHeight, c.usable) << c.what;
        // The top of a labelled linear scale is the highest label and not the maximum: 300 x 4 =
        // 1200 for a maximum of 1000. Without labels the maximum itself is the top. The
        // logarithmic scale is described by its decades and usable height instead, so it is left
        // out here.
        if (!g.LogScale && l.Height() > 0) {
            const double top = c.step > 0 ? double(c.step * c.count) : double(c.max);
            EXPECT_DOUBLE_EQ(l.ValuePerPixel, top / l.Height()) << c.what;
        }
    }
}

// A sample at a labelled value reaches its line, within a pixel, in both halves of
// the mirrored kind, on both scales and at several sizes.
TEST(HistogramHalfLayout, LabelledValuesReachTheirLines)
{
    // The heights include odd values, so that halving the plot has to round, and the maxima lie
    // just beside round numbers as well as far from them.
    for (int height : {100, 137, 230, 400})
        for (uint64_t max : {uint64_t(950), uint64_t(1100), uint64_t(1300), uint64_t(123456), uint64_t(9500000000)})
            for (bool log : {false, true}) {
                THistogramGeometry g = Geometry200x100();
                g.Height = height;
                g.LineType = ltMirrored;
                g.LogScale = log;
                // The half layout is derived from the whole one and must use the same maximum. Its
                // bottom is the centre line, from which heights are measured.
                const THistogramLayout whole = HistogramLayout(g, max);
                const THistogramLayout half = HistogramHalfLayout(whole, g, max);
                const int mid = (whole.Top + whole.Bottom) / 2;
                const int halfHeight = (whole.Bottom - whole.Top) / 2;
                ASSERT_EQ(half.Bottom, mid);
                // Without an explicit label spacing the labels stand one and a half text lines
                // apart, here 21 pixels.
                const int spacing = int(std::nearbyint(g.TextHeight * 1.5));
                if (log) {
                    // The lines that name whole powers of ten (the others show rounded values).
                    const int n = halfHeight / spacing;
                    for (int i = 1; i <= n; ++i) {
                        if (i * whole.Decades % n != 0)
                            continue;
                        uint64_t value = 1;
                        for (int d = 0; d < i * whole.Decades / n; ++d)
                            value *= 10;
                        EXPECT_NEAR(HistogramHeight(value, half, true), i * spacing, 1)
                            << "log, height " << height << " max " << max << " line " << i;
                    }
                } else {
                    // The step is worked out again from the half height instead of being read from
                    // the half layout, so the test notices if the layout and the label positions
                    // come to use different steps.
                    quint64 step = 0;
                    quint64 count = 0;
                    CalcAxisStep(max, halfHeight, g.TextHeight, step, count);
                    ASSERT_GT(step, 0u);
                    // The line's position is rounded while a linear sample height is truncated, so
                    // the two may differ by one pixel.
                    for (quint64 i = 1; i <= count; ++i)
                        EXPECT_NEAR(HistogramHeight(i * step, half, false),
                                    std::nearbyint(double(halfHeight) / double(count) * double(i)), 1)
                            << "linear, height " << height << " max " << max << " line " << i;
                }
            }
}

// A linear height is value / ValuePerPixel, truncated and clipped to the plot: 509 / 10 gives 50.
// A logarithmic height is rounded: with 90 pixels over 3 decades one decade is 30 pixels, and
// log10(31) x 30 = 44.7 gives 45.
TEST(HistogramHeight, LinearClipsLogarithmicStartsOneAtAFifthOfADecade)
{
    THistogramLayout linear;
    linear.Top = 10;
    linear.Bottom = 110;
    linear.ValuePerPixel = 10;
    // The variants are copies that differ in one field. With a zero ValuePerPixel there is nothing
    // to divide by, so the value itself counts as pixels and is then clipped to the plot: 7 stays
    // 7 and 500 becomes 100.
    THistogramLayout zero = linear;
    zero.ValuePerPixel = 0;
    THistogramLayout empty = zero;
    empty.Bottom = empty.Top;
    THistogramLayout log;
    // The logarithm of 1 is 0, which would draw a rate of 1 as flat as no traffic. It is placed at
    // 0.2 of a decade instead, here 6 of 30 pixels.
    log.Decades = 3;
    log.UsableHeight = 90;
    THistogramLayout noDecades = log;
    noDecades.Decades = 0;
    struct Case {
        const char* what;
        const THistogramLayout* layout;
        bool log;
        uint64_t value;
        int height;
    } cases[] = {
        {"linear 0", &linear, false, 0, 0},
        {"linear half", &linear, false, 500, 50},
        {"linear truncates", &linear, false, 509, 50},
        {"linear full", &linear, false, 1000, 100},
        {"linear above the scale is clipped", &linear, false, 5000, 100},
        {"linear huge", &linear, false, ~uint64_t(0), 100},
        {"zero scale, zero value", &zero, false, 0, 0},
        {"zero scale keeps small values", &zero, false, 7, 7},
        {"zero scale clips to the plot", &zero, false, 500, 100},
        {"empty plot", &empty, false, 500, 0},
        {"log 0", &log, true, 0, 0},
        {"log 1 at 0.2 decade", &log, true, 1, 6},
        {"log 10", &log, true, 10, 30},
        {"log 100", &log, true, 100, 60},
        {"log 1000", &log, true, 1000, 90},
        {"log 31", &log, true, 31, 45},
        {"log without decades", &noDecades, true, 1000, 0},
    };
    // The largest 64-bit value has to be clipped before it is narrowed to int, or the height could
    // come out negative or tiny.
    for (const Case& c : cases)
        EXPECT_EQ(HistogramHeight(c.value, *c.layout, c.log), c.height) << c.what;
}

// Every scale the graph can draw, over a table of maxima, plot heights, units and
// unit formats: its labels are distinct, and within one unit each label's number is a
// whole multiple of the step between them (round in the unit shown).
TEST(HistogramScaleTexts, DistinctAndRoundInTheUnitShown)
{
    Settings().Hidden.ThousandSeparator = false;
    Settings().Hidden.NumberOfDecimals = 0;
    // The maxima include both sides of the change to the next unit, 1000, 1023 and 1024, and
    // values far from any round number.
    const uint64_t maxima[] = {1,         7,          950,         1000,          1023,          1024,
                               4096,      99999,      314159,      900000,        1048576,       1300000,
                               2516582,   9999999,    123456789,   1000000000,    1073741824,    5000000000,
                               987654321012ull};
    const int heights[] = {20, 57, 100, 180, 400, 1000};
    int scales = 0;
    for (int unit : {0, 1})
        for (int format : {0, 1, 2, 3})
            for (uint64_t rawMax : maxima)
                for (int height : heights)
                    for (bool mirrored : {false, true}) {
                        Settings().DisplayFormat = format;
                        const uint64_t base = unit == 1 ? 1000 : 1024;
                        // The raw maximum passes through the same scale function that the graph
                        // uses, so a fixed format raises small rates to one whole unit first. A
                        // raw maximum of 1 in format 2 becomes 1,048,576 with base 1024.
                        const uint64_t max = HistogramScaleMax(*Filled(rawMax), *Filled(0), 0, 100, false, 5, 0,
                                                               format, base);
                        THistogramGeometry g;
                        g.Width = 300;
                        g.Height = height;
                        g.LabelWidth = 60;
                        g.TextHeight = 14;
                        g.LineType = mirrored ? ltMirrored : ltHistogram;
                        // Steps are chosen on the decimal scale and turned back into rates for the
                        // texts. With base 1024 and format 2, a step of 500,000 on the scale is
                        // 524,288 bytes and reads as 0.5 MB, so the labels stay round in the unit
                        // shown.
                        THistogramLayout l = HistogramLayout(g, HistogramToScale(max, base, format));
                        if (mirrored)
                            l = HistogramHalfLayout(l, g, HistogramToScale(max, base, format));
                        std::vector<uint64_t> values;
                        // The values run from the lowest label to the highest. The checks below
                        // rely on this order, as they take the first two numbers of a unit as its
                        // start and its spacing.
                        for (quint64 i = 1; l.Step > 0 && i <= l.Count; ++i)
                            values.push_back(HistogramFromScale(i * l.Step, base, format));
                        // A low plot may have room for one label or none, and then there is no
                        // spacing to check.
                        if (values.size() < 2)
                            continue;
                        ++scales;
                        const QStringList texts = HistogramScaleTexts(values, unit);
                        const QString what = QStringLiteral("unit %1 format %2 max %3 height %4%5: ")
                                                 .arg(unit).arg(format).arg(rawMax).arg(height)
                                                 .arg(mirrored ? " mirrored" : "") + texts.join(" | ");
                        EXPECT_EQ(QSet<QString>(texts.begin(), texts.end()).size(), texts.size())
                            << what.toStdString();
                        // Numbers grouped by their unit; each group evenly spaced from a multiple
                        // of its spacing.
                        QMap<QString, QList<QString>> byUnit;
                        // The text splits at its first space: "1.5 MB/s" goes under "MB/s" as
                        // "1.5". A scale that passes from one unit to the next gives two groups,
                        // and each is checked on its own.
                        for (const QString& t : texts)
                            byUnit[t.section(' ', 1)].append(t.section(' ', 0, 0));
                        for (const QList<QString>& numbers : byUnit) {
                            if (numbers.size() < 2)
                                continue;
                            // The part after the decimal point is counted, and a number without a
                            // point counts as 0 decimals.
                            int decimals = 0;
                            for (const QString& n : numbers)
                                decimals = std::max(decimals, int(n.section('.', 1).size()));
                            // One unit's labels share their decimals ("12.0 / 10.0 / 8.0").
                            for (const QString& n : numbers)
                                EXPECT_EQ(int(n.section('.', 1).size()), decimals) << what.toStdString();
                            // Multiplying by the power of ten turns the numbers into whole ones,
                            // so the comparisons are exact. For 0.5, 1.0 and 1.5 that gives 5, 10
                            // and 15: the spacing is 5, the first is a multiple of it, and the
                            // third is 5 + 2 x 5.
                            const double scale = std::pow(10.0, decimals);
                            const double first = std::round(numbers[0].toDouble() * scale);
                            const double spacing = std::round(numbers[1].toDouble() * scale) - first;
                            EXPECT_GT(spacing, 0) << what.toStdString();
                            EXPECT_EQ(std::fmod(first, spacing), 0) << what.toStdString();
                            for (qsizetype i = 1; i < numbers.size(); ++i)
                                EXPECT_EQ(std::round(numbers[i].toDouble() * scale), first + double(i) * spacing)
                                    << what.toStdString();
                        }
                    }
    // Many combinations are skipped above, so this guards against a change that produces too few
    // labels and leaves the loops with nothing to check.
    EXPECT_GT(scales, 300);
    // The settings changed here are shared through Settings() and are released so that they do not
    // reach the next test.
    FreeSettings();
}

// Whatever the font, two labels of the graph's scale stand at least 40 pixels apart,
// the labels of one unit share their decimals, and the value a sample is drawn at
// never falls as the rate rises, over every unit format and around every edge of a
// digit group (where the decimal equivalent of a binary rate once fell: 999,999 and
// 1,000,000 bytes a second).
TEST(HistogramScale, LabelsFortyPixelsApartSharingDecimalsAndHeightsThatNeverFall)
{
    Settings().Hidden.ThousandSeparator = false;
    Settings().Hidden.NumberOfDecimals = 0;
    // The edges are the rates at which the shown number gains a digit group or changes its unit,
    // in decimal and in binary counting. Conversions between the two are most likely to go
    // backwards there.
    std::vector<uint64_t> edges;
    // The groups run from 1 to 10^12 in steps of 1000. The largest product, 10^12 x 1000 x 1024,
    // is about 1.02 x 10^18 and still fits in 64 bits.
    for (uint64_t group = 1; group <= 1000000000000ull; group *= 1000)
        for (const quint64 edge : {quint64(group), quint64(group * 1024 / 1000), DecimalToBase(group * 1000 - 1, 1024),
                                   DecimalToBase(group * 1000, 1024), quint64(group * 1000 * 1024 / 1000)})
            edges.push_back(edge);
    int scales = 0;
    for (int unit : {0, 1})
        for (int format : {0, 1, 2, 3}) {
            Settings().DisplayFormat = format;
            const uint64_t base = unit == 1 ? 1000 : 1024;
            // The value a rate is drawn at, through its neighbours of every edge.
            uint64_t last = 0;
            std::vector<uint64_t> rates;
            // Each edge contributes the rates up to 40 below and above it. The sum is formed in
            // signed arithmetic, because around the edge 1 it goes below zero and those rates are
            // dropped.
            for (uint64_t edge : edges)
                for (int64_t d = -40; d <= 40; ++d)
                    if (int64_t(edge) + d > 0)
                        rates.push_back(uint64_t(int64_t(edge) + d));
            // Neighbouring edges overlap and are not in ascending order, so the rates are sorted
            // before being compared in sequence. Duplicates do no harm, as equal results are
            // allowed.
            std::sort(rates.begin(), rates.end());
            for (uint64_t rate : rates) {
                // This checks the conversion by itself, before heights come in. Truncation to
                // pixels could hide a small fall in the converted value.
                const uint64_t scaled = HistogramToScale(rate, base, format);
                EXPECT_GE(scaled, last) << "unit " << unit << " format " << format << " rate " << rate;
                last = scaled;
            }
            for (uint64_t edge : edges)
                for (int height : {60, 100, 180, 400})
                    for (int textHeight : {8, 14, 30})
                        for (bool mirrored : {false, true}) {
                            THistogramGeometry g;
                            g.Width = 300;
                            g.Height = height;
                            g.LabelWidth = 60;
                            g.TextHeight = textHeight;
                            // The minimum spacing is set explicitly here. With a text height of 8,
                            // one and a half lines would be 12 pixels, so the minimum has to
                            // decide how many labels fit.
                            g.LabelSpacing = kMinAxisLabelSpacing;
                            g.LineType = mirrored ? ltMirrored : ltHistogram;
                            // The maximum is one and a half times the edge, so the edge lies
                            // inside the scale and not at its top, where clipping would make all
                            // heights equal. An edge of 1000 gives 1500.
                            const uint64_t max = HistogramScaleMax(*Filled(edge + edge / 2), *Filled(0), 0, 100,
                                                                   false, 5, 0, format, base);
                            THistogramLayout l = HistogramLayout(g, HistogramToScale(max, base, format));
                            if (mirrored)
                                l = HistogramHalfLayout(l, g, HistogramToScale(max, base, format));
                            const QString what = QStringLiteral("unit %1 format %2 edge %3 height %4 text %5%6")
                                                     .arg(unit).arg(format).arg(edge).arg(height).arg(textHeight)
                                                     .arg(mirrored ? " mirrored" : "");
                            // Heights across the edge: never lower for a faster rate.
                            int lastHeight = 0;
                            // One layout serves all the rates around the edge. Were the scale
                            // worked out anew for each rate, the heights could not be compared.
                            for (int64_t d = -40; d <= 40; ++d) {
                                if (int64_t(edge) + d <= 0)
                                    continue;
                                const int h = HistogramHeight(
                                    HistogramToScale(uint64_t(int64_t(edge) + d), base, format), l, false);
                                EXPECT_GE(h, lastHeight) << what.toStdString() << " rate " << int64_t(edge) + d;
                                lastHeight = h;
                            }
                            if (l.Step == 0 || l.Count < 2)
                                continue;
                            ++scales;
                            // In the mirrored kind the labels divide the half plot, which runs
                            // from its top down to the centre line.
                            const int plot = mirrored ? l.Bottom - l.Top : l.Height();
                            // Half a pixel is allowed for rounding when the plot is divided by the
                            // number of labels.
                            EXPECT_GE(double(plot) / double(l.Count), kMinAxisLabelSpacing - 0.5) << what.toStdString();
                            std::vector<uint64_t> values;
                            for (quint64 i = 1; i <= l.Count; ++i)
                                values.push_back(HistogramFromScale(i * l.Step, base, format));
                            const QStringList texts = HistogramScaleTexts(values, unit);
                            // For each unit the set collects the different counts of decimals
                            // seen. "1.5 KB/s" beside "2 KB/s" would give the counts 1 and 0, a
                            // set of two, and fail.
                            QMap<QString, QSet<int>> decimals;
                            for (const QString& t : texts)
                                decimals[t.section(' ', 1)].insert(int(t.section(' ', 0, 0).section('.', 1).size()));
                            for (const QSet<int>& shared : decimals)
                                EXPECT_EQ(shared.size(), 1) << (what + QStringLiteral(": ") + texts.join(" | ")).toStdString();
                        }
        }
    EXPECT_GT(scales, 100);
    FreeSettings();
}

// The graph's scale is linear in a fixed binary unit: a label at 2,400 KB stands where
// a sample of 2,400 KB reaches.
TEST(HistogramToScale, LinearInAFixedBinaryUnitDecimalEquivalentOtherwise)
{
    EXPECT_EQ(HistogramFromScale(2400000, 1024, 1), 2400u * 1024);
    EXPECT_EQ(HistogramToScale(2400u * 1024, 1024, 1), 2400000u);
    EXPECT_EQ(HistogramFromScale(500000, 1024, 2), 524288u);  // 0.5 MB written in MB
    EXPECT_EQ(HistogramFromScale(2400000, 1024, 0), DecimalToBase(2400000, 1024));
    // Without a fixed format the decimal equivalent is used: 5 x 1,048,576 bytes show as 5 MB and
    // therefore stand at 5,000,000. With base 1000 rate and scale are the same number.
    EXPECT_EQ(HistogramToScale(5242880, 1024, 0), 5000000u);
    EXPECT_EQ(HistogramFromScale(2400000, 1000, 1), 2400000u);
    EXPECT_EQ(HistogramToScale(2400000, 1000, 3), 2400000u);
}

// The limit is 3540 seconds less the visible samples rounded down to whole minutes, and never
// below 0. With 330 visible that is 3540 - 5 x 60 = 3240; 59 visible are no whole minute, so 3540
// remains.
TEST(ClampHistogramOffset, WithinTheHourLessTheVisibleMinutes)
{
    struct Case {
        int64_t offset;
        int visible, clamped;
    } cases[] = {
        {60, 330, 60},
        {5000, 330, 3240},  // 3540 - 5 minutes
        {-5, 330, 0},
        {5000, 30, 3540},   // under a minute visible
        {3540, 59, 3540},
        {5000, 3600, 0},    // the whole hour visible: nothing to scroll
        {100, 4000, 0},
        {int64_t(1) << 40, 330, 3240},
    };
    // The offset of 2^40 has to be limited in 64 bits. Its low 32 bits are all zero, so narrowing
    // it first would typically give 0 instead of 3240.
    for (const Case& c : cases)
        EXPECT_EQ(ClampHistogramOffset(c.offset, c.visible), c.clamped) << c.offset << " with " << c.visible;
}

TEST(HistogramOffsetCaption, HoursMinutesSeconds)
{
    // Leading units that are zero are left out, while the smaller units after a shown one stay, as
    // in "-1 min 0 s". Whole days are dropped: 86,405 - 86,400 leaves 5 seconds.
    const std::pair<int, const char*> cases[] = {
        {0, "-0 s"}, {59, "-59 s"}, {60, "-1 min 0 s"}, {3540, "-59 min 0 s"}, {3661, "-1 h 1 min 1 s"},
        {86405, "-5 s"},
    };
    for (const auto& [offset, caption] : cases)
        EXPECT_EQ(HistogramOffsetCaption(offset), QString::fromUtf8(caption)) << offset;
}

// The base passed in tells which unit the samples are in, 1000 for bits and 1024 for bytes. The
// histories are converted in place and the new base is returned. The caller must keep it for the
// next call, since passing the old base again would multiply a second time.
TEST(ConvertHistogramUnit, MultipliesOrDividesByEightOnlyOnAChange)
{
    struct Case {
        uint64_t base;
        int unit;
        // The counts limit what is converted. In the last row the received history holds one
        // sample, so its second value stays 2 while both sent values are multiplied.
        int recvCount, sentCount;
        uint64_t recv0, recv1, sent0, sent1, newBase;
    } cases[] = {
        {1024, 1, 2, 2, 8, 16, 24, 32, 1000},  // bytes to bits
        {1000, 1, 2, 2, 1, 2, 3, 4, 1000},     // bits again: unchanged
        {1000, 0, 2, 2, 0, 0, 0, 0, 1024},     // bits to bytes: 1, 2, 3, 4 shifted right by 3
        {1024, 0, 2, 2, 1, 2, 3, 4, 1024},
        {1024, 1, 1, 2, 8, 2, 24, 32, 1000},   // each history over its own count
    };
    for (const Case& c : cases) {
        auto r = std::make_unique<TRateHistory>();
        auto s = std::make_unique<TRateHistory>();
        r->Values[0] = 1;
        r->Values[1] = 2;
        s->Values[0] = 3;
        s->Values[1] = 4;
        r->Count = c.recvCount;
        s->Count = c.sentCount;
        EXPECT_EQ(ConvertHistogramUnit(*r, *s, c.base, c.unit), c.newBase);
        EXPECT_EQ(r->Values[0], c.recv0) << c.base << " to " << c.unit;
        EXPECT_EQ(r->Values[1], c.recv1) << c.base << " to " << c.unit;
        EXPECT_EQ(s->Values[0], c.sent0) << c.base << " to " << c.unit;
        EXPECT_EQ(s->Values[1], c.sent1) << c.base << " to " << c.unit;
    }
}

// The candidate is the font height x spacing / width x 0.8, truncated towards zero, and the result
// is whichever of it and the normal height is nearer to zero. For 14, 60 and 40 the candidate is
// 16.8, so 14 stays. A width of 0 must be caught before the division.
TEST(HistogramTimeFontHeight, ShrinksToEightyPercentOfAMinuteNeverGrows)
{
    struct Case {
        int font, spacing, width, height;
    } cases[] = {
        {0, 120, 30, 0},
        {14, 120, 30, 14},   // plenty of room: the normal font
        {14, 60, 40, 14},    // 16.8 would be larger
        {14, 30, 40, 8},     // 14 x 0.75 x 0.8 = 8.4
        {-14, 30, 40, -8},   // negative heights: the one nearer to zero
        {14, 0, 40, 0},
        {14, 120, 0, 14},    // nothing measured: the normal font
    };
    for (const Case& c : cases)
        EXPECT_EQ(HistogramTimeFontHeight(c.font, c.spacing, c.width), c.height)
            << c.font << " " << c.spacing << " " << c.width;
}

// --- the control ---------------------------------------------------------------

struct Histogram : ::testing::Test {
    // The common settings are in place before the control is created, but they are not applied
    // here. A test changes what it needs and then calls Apply, which hands the settings to the
    // control.
    void SetUp() override
    {
        test::UseChartColors();
        TSettings& s = Settings();
        // The gradient is off and its colour equals the background, so an empty part of the
        // picture is plain kBack and can be compared exactly.
        s.GradientColor = test::StoredColor(kBack);
        s.EnableGradient = false;
        s.LineType = ltHistogram;
        s.GraphLineStep = 1;
        s.DisplayUnit = 0;
        s.DisplayFormat = 0;
        s.MinuteTicks = false;
        s.FontName = QStringLiteral("default");
        s.Hidden.MeanSamples = 5;
        s.Hidden.SmoothGraph = false;
        s.Hidden.OriginAxis = true;
        graph = std::make_unique<THistogram>();
        graph->resize(200, 100);
        // Invisible grid lines, so that exact colours can be sampled anywhere in the plot.
        graph->SetGridOpacity(0);
    }
    // The control is destroyed before the settings, so that it does not outlive the state it was
    // set up from.
    void TearDown() override
    {
        graph.reset();
        FreeSettings();
    }

    void Apply() { graph->ApplyGraphSettings(Settings()); }

    // The image has 200 x 100 logical pixels and dpr times as many device pixels each way. PaintTo
    // is called directly, without a paint event. The magenta fill marks places nothing was painted
    // on, and LastLayout describes this picture afterwards, in the device pixels that pixelColor
    // uses.
    QImage Render(double dpr)
    {
        QImage image(QSize(200, 100) * dpr, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(dpr);
        image.fill(Qt::magenta);
        QPainter p(&image);
        graph->PaintTo(p, QRect(0, 0, 200, 100), dpr);
        return image;
    }

    // Received 1,000,000 and sent 250,000 bytes per second throughout.
    void SetSteadySamples()
    {
        graph->SetSamples(*Filled(1000000), *Filled(250000));
    }

    // The rate is converted as the graph does it with DisplayFormat 0, which SetUp selects, on a
    // linear scale. A test that sets a fixed format could not use this helper for binary units.
    int HeightOf(uint64_t value, const THistogramLayout& l) const
    {
        return HistogramHeight(BaseToDecimal(value, graph->Base()), l, false);
    }

    std::unique_ptr<THistogram> graph;
};

// How many pixels of the rectangle are close to the colour (text is antialiased).
int CountNear(const QImage& image, const QRect& r, const QColor& color, int tolerance = 40)
{
    // QRect's right and bottom are the last column and row inside it, so the loops include them.
    // An empty rectangle counts 0. The rectangle is in device pixels and must lie within the
    // image.
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (Near(image.pixelColor(x, y), color, tolerance))
                ++n;
    return n;
}

// Each test of this fixture runs once for each ratio listed in the instantiation below. Distances
// in logical pixels have to be multiplied by the ratio before they are used on the image.
class HistogramAtRatio : public Histogram, public ::testing::WithParamInterface<double> {};

TEST_P(HistogramAtRatio, BarsStandAtTheNewestEdgeTallerFirst)
{
    const double dpr = GetParam();
    Apply();
    SetSteadySamples();
    const QImage image = Render(dpr);
    const THistogramLayout& l = graph->LastLayout();
    // A step of 1 at ratio 1 would be made even to 0 and is kept at 1; at ratio 2 it is 2.
    const int w = graph->SampleWidth();
    ASSERT_EQ(w, dpr == 1 ? 1 : 2);
    const int hR = HeightOf(1000000, l);
    const int hS = HeightOf(250000, l);
    // The two heights must differ clearly, or the rows sampled below would not tell the bars
    // apart.
    ASSERT_GT(hR, hS + 4);
    ASSERT_GT(hS, 4);
    // The newest sample at the right edge, w pixels wide; sent over the taller received.
    for (int x : {l.Right - 1, l.Right - w, l.Right - 1 - 5 * w}) {
        EXPECT_EQ(image.pixelColor(x, l.Bottom - 1), kSend) << x;
        // A bar of height h fills the rows Bottom - h .. Bottom - 1. The row Bottom - hS is thus
        // the top of the sent bar, and the row above it already shows the received bar behind.
        EXPECT_EQ(image.pixelColor(x, l.Bottom - hS), kSend) << x;
        EXPECT_EQ(image.pixelColor(x, l.Bottom - hS - 1), kRecv) << x;
        EXPECT_EQ(image.pixelColor(x, l.Bottom - hR), kRecv) << x;
        EXPECT_EQ(image.pixelColor(x, l.Bottom - hR - 1), kBack) << x;
    }
    // The base line: the plot's bottom rows in the text colour, one logical pixel thick.
    const int lw = dpr == 1 ? 1 : 2;
    for (int dy = 0; dy < lw; ++dy)
        EXPECT_EQ(image.pixelColor(l.Left + 10, l.Bottom + dy), kText) << dy;
    // The base line begins at row Bottom, so the row above it still belongs to the bars.
    EXPECT_EQ(image.pixelColor(l.Left + 10, l.Bottom - 1), kSend);
    // Scale labels in the column right of the plot, nothing left of it.
    EXPECT_GT(CountNear(image, QRect(l.Right + 2, 0, image.width() - l.Right - 3, l.Bottom), kText), 10);
    // Nothing of the magenta underneath shows through.
    EXPECT_EQ(CountNear(image, image.rect(), Qt::magenta, 0), 0);
}

TEST_P(HistogramAtRatio, LegendPutsReceivedLeftUnlessSentComesFirst)
{
    const double dpr = GetParam();
    // Both orders use the same control, so the second round also shows that Apply takes over a
    // changed order.
    for (int order : {0, 1}) {
        Settings().DisplayOrder = uint8_t(order);
        Apply();
        SetSteadySamples();
        const QImage image = Render(dpr);
        const THistogramLayout& l = graph->LastLayout();
        // The legend area starts below the base line, which is one logical pixel thick, plus one
        // row of clearance, so that the line's text colour stays out of the counts.
        const int legendTop = l.Bottom + int(dpr) + 1;
        const int half = image.width() / 2;
        const QRect left(0, legendTop, half, image.height() - legendTop);
        const QRect right(half, legendTop, image.width() - half, image.height() - legendTop);
        const QColor& first = order == 0 ? kRecv : kSend;
        const QColor& second = order == 0 ? kSend : kRecv;
        EXPECT_GT(CountNear(image, left, first), 5) << order;
        // The absent colour is searched with a smaller tolerance, so that blended pixels at the
        // edges of the other colour's glyphs are less likely to be taken for it.
        EXPECT_EQ(CountNear(image, left, second, 20), 0) << order;
        EXPECT_GT(CountNear(image, right, second), 5) << order;
        EXPECT_EQ(CountNear(image, right, first, 20), 0) << order;
    }
}

TEST_P(HistogramAtRatio, LeftToRightPutsTheNewestSampleAtTheLeft)
{
    const double dpr = GetParam();
    Settings().LeftToRight = true;
    Apply();
    auto recv = Filled(0);
    // A single non-zero sample shows the direction: drawn the wrong way round it would appear at
    // the right edge, which is checked last.
    recv->Values[0] = 1000000;  // only the newest second
    graph->SetSamples(*recv, *Filled(0));
    const QImage image = Render(dpr);
    const THistogramLayout& l = graph->LastLayout();
    const int w = graph->SampleWidth();
    // Labels on the left: the plot starts after them.
    EXPECT_GT(l.Left, graph->LabelWidth() - 2);
    EXPECT_EQ(image.pixelColor(l.Left + 1, l.Bottom - 1), kRecv);
    // The newest sample covers Left and Left + 1 when it is two pixels wide, and Left + 1 alone
    // when it is one pixel wide. This line finds its first pixel in both cases.
    EXPECT_EQ(image.pixelColor(l.Left + 1 - w / 2, l.Bottom - 1), kRecv);
    EXPECT_EQ(image.pixelColor(l.Left + 1 + w, l.Bottom - 1), kBack);
    EXPECT_EQ(image.pixelColor(l.Right - 1, l.Bottom - 1), kBack);
}

TEST_P(HistogramAtRatio, ColumnsLeaveAGapEveryGroup)
{
    const double dpr = GetParam();
    Settings().LineType = ltColumns;
    // Ten samples share a column, and one index in ten is left empty as the gap, so nine sample
    // widths of colour are followed by one of background.
    Settings().Hidden.MeanSamples = 10;
    Apply();
    SetSteadySamples();
    const QImage image = Render(dpr);
    const THistogramLayout& l = graph->LastLayout();
    const int w = graph->SampleWidth();
    // Index i stands at Right - 1 - i w; every tenth index is empty.
    for (int i = 0; i < 40; ++i) {
        // This is the last pixel of sample i, counted from the right edge. The 40 indices cover
        // four whole groups, and the bottom row shows the sent colour because that bar is drawn
        // over the received one.
        const int x = l.Right - 1 - i * w;
        const QColor expected = i % 10 == 0 ? kBack : kSend;
        EXPECT_EQ(image.pixelColor(x, l.Bottom - 1), expected) << "index " << i;
    }
}

TEST_P(HistogramAtRatio, PolylineDrawsBothLevelsAsLines)
{
    const double dpr = GetParam();
    Settings().LineType = ltPolyline;
    Apply();
    SetSteadySamples();
    const QImage image = Render(dpr);
    const THistogramLayout& l = graph->LastLayout();
    const int x = (l.Left + l.Right) / 2;
    // With constant samples the lines are level, so any column in the middle will do. A line is
    // centred on the row Bottom - 1 - height, one row above the top of a bar of the same height.
    const int yR = l.Bottom - 1 - HeightOf(1000000, l);
    const int yS = l.Bottom - 1 - HeightOf(250000, l);
    EXPECT_TRUE(Near(image.pixelColor(x, yR), kRecv, 6)) << image.pixelColor(x, yR).name().toStdString();
    EXPECT_TRUE(Near(image.pixelColor(x, yS), kSend, 6)) << image.pixelColor(x, yS).name().toStdString();
    // Below and between the lines: the background (a grid line may cross).
    const int between = (yR + yS) / 2;
    const QColor mid = image.pixelColor(x, between);
    EXPECT_TRUE(Near(mid, kBack, 40)) << mid.name().toStdString();
    // If the area under the lines were filled, the sent colour would show just above the base
    // line.
    EXPECT_FALSE(Near(image.pixelColor(x, l.Bottom - 2), kSend, 40));
}

TEST_P(HistogramAtRatio, AreasAreTranslucentFillsUnderAnOutline)
{
    const double dpr = GetParam();
    Settings().LineType = ltArea;
    Apply();
    SetSteadySamples();
    const QImage image = Render(dpr);
    const THistogramLayout& l = graph->LastLayout();
    const int x = (l.Left + l.Right) / 2 + 3;
    const int yR = l.Bottom - 1 - HeightOf(1000000, l);
    const int yS = l.Bottom - 1 - HeightOf(250000, l);
    const QColor recvFill = Over(kRecv, 50, kBack);
    // Below the sent level both fills overlap. Sent is blended over the result of received over
    // background, and the other order would give a different colour.
    const QColor bothFills = Over(kSend, 50, recvFill);
    const QColor above = image.pixelColor(x, (yR + yS) / 2 + 2);
    const QColor below = image.pixelColor(x, (yS + l.Bottom) / 2);
    EXPECT_TRUE(Near(above, recvFill, 6)) << above.name().toStdString();
    EXPECT_TRUE(Near(below, bothFills, 6)) << below.name().toStdString();
    // The outline is blended over the fill with its own, higher opacity. The tolerance is wide
    // because antialiasing may spread the line over neighbouring rows.
    EXPECT_TRUE(Near(image.pixelColor(x, yR), Over(kRecv, 200, recvFill), 30));
    EXPECT_TRUE(Near(image.pixelColor(x, yR - 4 * int(dpr)), kBack, 40));
}

TEST_P(HistogramAtRatio, MirroredPutsReceivedAboveAndSentBelowTheCentre)
{
    const double dpr = GetParam();
    for (int order : {0, 1}) {
        Settings().LineType = ltMirrored;
        Settings().DisplayOrder = uint8_t(order);
        Apply();
        // The centre line takes twice this opacity, 100. With the fixture's 0 it would be
        // invisible and could not be checked.
        graph->SetGridOpacity(50);
        SetSteadySamples();
        const QImage image = Render(dpr);
        const THistogramLayout& l = graph->LastLayout();
        const int mid = (l.Top + l.Bottom) / 2;
        const int x = (l.Left + l.Right) / 2 + 3;
        // Both points lie close to the centre, because sent reaches about a quarter of the height
        // of received and a point further out could miss its fill. They are still far enough away
        // to clear the centre line.
        const QColor up = image.pixelColor(x, mid - 3 * int(dpr));
        const QColor down = image.pixelColor(x, mid + 4 * int(dpr));
        const QColor& upper = order == 0 ? kRecv : kSend;
        const QColor& lower = order == 0 ? kSend : kRecv;
        EXPECT_TRUE(Near(up, Over(upper, 50, kBack), 6)) << order << " " << up.name().toStdString();
        EXPECT_TRUE(Near(down, Over(lower, 50, kBack), 6)) << order << " " << down.name().toStdString();
        // The centre line lies over the fills in the text colour at twice the grid opacity.
        const QColor centre = image.pixelColor(x, mid);
        // The expected colour is worked out from the fill actually drawn two logical pixels above,
        // so the check holds for either order.
        EXPECT_TRUE(Near(centre, Over(kText, 100, image.pixelColor(x, mid - 2 * int(dpr))), 40))
            << centre.name().toStdString();
        // Labels above and below the centre.
        const QRect labels(l.Right + 2, 0, image.width() - l.Right - 3, mid - 2);
        const QRect labelsBelow(l.Right + 2, mid + 2, image.width() - l.Right - 3, l.Bottom - mid - 2);
        EXPECT_GT(CountNear(image, labels, kText), 5);
        EXPECT_GT(CountNear(image, labelsBelow, kText), 5);
    }
}

TEST_P(HistogramAtRatio, NumericShowsBothRatesStacked)
{
    const double dpr = GetParam();
    Settings().LineType = ltNumeric;
    Apply();
    SetSteadySamples();
    const QImage image = Render(dpr);
    // Received takes the upper half and sent the lower one. Each colour is looked for in its own
    // half and must be absent from the other.
    const int half = image.height() / 2;
    const QRect top(0, 0, image.width(), half);
    const QRect bottom(0, half, image.width(), image.height() - half);
    EXPECT_GT(CountNear(image, top, kRecv), 5);
    EXPECT_EQ(CountNear(image, top, kSend, 20), 0);
    EXPECT_GT(CountNear(image, bottom, kSend), 5);
    EXPECT_EQ(CountNear(image, bottom, kRecv, 20), 0);
    EXPECT_EQ(CountNear(image, image.rect(), kText, 20), 0);  // no scale, no base line
}

TEST_P(HistogramAtRatio, AnIdleHistoryDrawsNoBarsAndNoLabels)
{
    const double dpr = GetParam();
    Apply();
    graph->SetSamples(*Filled(0), *Filled(0));
    const QImage image = Render(dpr);
    const THistogramLayout& l = graph->LastLayout();
    EXPECT_EQ(graph->GetScaleMax(), 0u);
    // The rectangle ends at row Bottom - 1 and so leaves out the base line, which is drawn in the
    // text colour even when there is no traffic.
    EXPECT_EQ(CountNear(image, QRect(0, 0, image.width(), l.Bottom), kText, 60), 0);
    EXPECT_EQ(CountNear(image, QRect(0, 0, image.width(), l.Bottom), kRecv, 20), 0);  // the legend still shows 0
}

TEST_P(HistogramAtRatio, ScrolledViewShowsItsAgeAtTheTop)
{
    const double dpr = GetParam();
    Settings().Hidden.OriginAxis = false;  // labels on the left, away from the caption
    Apply();
    SetSteadySamples();
    Render(dpr);  // the visible width is known after a paint
    // The samples are constant, so scrolling leaves the bars as they were and the caption is what
    // appears at the top.
    graph->StepBack(60);
    EXPECT_EQ(graph->Offset(), 60);
    const QImage image = Render(dpr);
    const int textRows = graph->TextHeight();
    // The caption is searched for in a box 80 logical pixels wide around the middle and one text
    // line high. The text height is already in device pixels and is not multiplied by the ratio.
    const QRect caption(image.width() / 2 - 40 * int(dpr), 0, 80 * int(dpr), textRows);
    EXPECT_GT(CountNear(image, caption, kText), 10);
    // Stepping forward by more than the offset stops at the present and does not go negative.
    graph->StepForward(600);
    EXPECT_EQ(graph->Offset(), 0);
}

TEST_P(HistogramAtRatio, DrawFrameOutlinesTheControl)
{
    const double dpr = GetParam();
    // The numeric kind has neither scale nor base line, so text-coloured pixels at the edges can
    // come from nothing but the frame.
    Settings().LineType = ltNumeric;
    Apply();
    graph->DrawFrame = true;
    const QImage image = Render(dpr);
    const int last = image.width() - 1;
    // The frame is one logical pixel thick, that is one or two device pixels on each side.
    for (int d = 0; d < int(dpr); ++d) {
        EXPECT_EQ(image.pixelColor(50, d), kText);
        EXPECT_EQ(image.pixelColor(d, 50), kText);
        EXPECT_EQ(image.pixelColor(last - d, 50), kText);
        EXPECT_EQ(image.pixelColor(50, image.height() - 1 - d), kText);
    }
    EXPECT_EQ(image.pixelColor(int(dpr) + 1, 50), kBack);
}

// Ratio 1 exercises the one-pixel minimum widths and ratio 2 the doubled ones.
INSTANTIATE_TEST_SUITE_P(Ratios, HistogramAtRatio, ::testing::Values(1.0, 2.0));

// The control keeps its samples in the unit being shown. Apply converts them when the unit
// changes, and SetSamples converts the bytes it receives, so 100 becomes 800 by either way.
TEST_F(Histogram, AUnitSwitchMultipliesByEightExactlyOnce)
{
    Apply();
    graph->SetSamples(*Filled(100), *Filled(10));
    EXPECT_EQ(graph->Received().Values[0], 100u);
    Settings().DisplayUnit = 1;
    Apply();
    EXPECT_EQ(graph->Received().Values[0], 800u);
    EXPECT_EQ(graph->Sent().Values[3599], 80u);
    EXPECT_EQ(graph->Base(), 1000u);
    // The base now says bits, so applying the same settings again must leave the samples alone;
    // otherwise they would grow to 6400.
    Apply();  // the same unit again
    EXPECT_EQ(graph->Received().Values[0], 800u);
    graph->SetSamples(*Filled(100), *Filled(10));  // new samples arrive in bytes
    EXPECT_EQ(graph->Received().Values[0], 800u);
    Settings().DisplayUnit = 0;
    Apply();
    // Going back divides by eight, and 800 returns to exactly 100 because it was a multiple of
    // eight.
    EXPECT_EQ(graph->Received().Values[0], 100u);
    EXPECT_EQ(graph->Sent().Values[0], 10u);
    EXPECT_EQ(graph->Base(), 1024u);
}

TEST_F(Histogram, NumericScaleCoversTheWholeHistoryWithoutASampleWidth)
{
    Settings().LineType = ltNumeric;
    Apply();
    auto recv = Filled(100);
    // The peak lies almost an hour back, far beyond what a plot 200 pixels wide would show, so it
    // is found only if the whole history is searched.
    recv->Values[3500] = 123456;
    graph->SetSamples(*recv, *Filled(0));
    EXPECT_EQ(graph->SampleWidth(), 0);
    EXPECT_EQ(graph->GetScaleMax(), 123456u);  // before any paint
    graph->grab();
    EXPECT_EQ(graph->GetScaleMax(), 123456u);
}

TEST_F(Histogram, OnlyBarsLinesAndColumnsScroll)
{
    struct Case {
        int type;
        bool scrolls;
    } cases[] = {{ltHistogram, true}, {ltPolyline, true}, {ltColumns, true},
                 {ltNumeric, false}, {ltArea, false}, {ltMirrored, false}};
    for (const Case& c : cases) {
        Settings().LineType = uint8_t(c.type);
        // A new control for each kind keeps the offset of one case from reaching the next.
        graph = std::make_unique<THistogram>();
        graph->resize(200, 100);
        Apply();
        // Grabbing paints the control once, after which it knows how many samples are visible. The
        // limit for scrolling depends on that number.
        graph->grab();
        graph->StepBack(60);
        EXPECT_EQ(graph->Offset(), c.scrolls ? 60 : 0) << c.type;
    }
}

TEST_F(Histogram, AKindThatCannotScrollReturnsToNow)
{
    Apply();
    graph->grab();
    graph->StepBack(120);
    ASSERT_EQ(graph->Offset(), 120);
    Settings().LineType = ltArea;
    Apply();
    // If the offset were kept, the area graph would show a view two minutes old as though it were
    // the present.
    EXPECT_EQ(graph->Offset(), 0);
}

TEST_F(Histogram, ANarrowPlotScrollsBackFiftyNineMinutes)
{
    graph->resize(60, 100);  // under 60 samples visible beside the labels
    Apply();
    graph->grab();
    ASSERT_LT(graph->VisibleSamples(), 60);
    // Seventy steps of 60 seconds ask for 4200 seconds. The offset reaches 3540 after 59 of them,
    // and the remaining eleven must change nothing. Fewer than 60 visible samples are no whole
    // minute, so nothing is taken off the limit.
    for (int i = 0; i < 70; ++i)
        graph->StepBack(60);
    EXPECT_EQ(graph->Offset(), 3540);
    EXPECT_EQ(HistogramOffsetCaption(graph->Offset()), QStringLiteral("-59 min 0 s"));
}

// The demo rates are built on a base amount a: received lies in 3a .. 4a - 1 and sent in a .. 2a -
// 1. Without a fixed maximum a is 100,000; with one it is a quarter of the maximum, 4096 / 4 =
// 1024, so received stays below the top of the scale.
TEST_F(Histogram, DemoDataFitsTheFixedMaximum)
{
    struct Case {
        bool fixed;
        uint32_t value;
        uint64_t recvLow, recvHigh, sentLow, sentHigh;
    } cases[] = {
        {false, 0, 300000, 399999, 100000, 199999},
        {true, 4, 3072, 4095, 1024, 2047},  // 4 KB/s: a = 1024
    };
    for (const Case& c : cases) {
        Settings().FixedScale = c.fixed;
        Settings().FixedScaleUnit = 0;
        Settings().FixedScaleValue = c.value;
        Apply();
        graph->FillDemoData();
        EXPECT_EQ(graph->Received().Count, TRateHistory::kSize);
        EXPECT_EQ(graph->Sent().Count, TRateHistory::kSize);
        // The values vary from sample to sample, so the bounds are checked over the whole history
        // and not at a few points.
        for (int i = 0; i < TRateHistory::kSize; ++i) {
            ASSERT_GE(graph->Received().Values[i], c.recvLow);
            ASSERT_LE(graph->Received().Values[i], c.recvHigh);
            ASSERT_GE(graph->Sent().Values[i], c.sentLow);
            ASSERT_LE(graph->Sent().Values[i], c.sentHigh);
        }
    }
}

TEST_F(Histogram, AFixedMaximumClipsFasterSamplesAtTheTop)
{
    Settings().FixedScale = true;
    Settings().FixedScaleUnit = 1;  // MB/s
    Settings().FixedScaleValue = 10;
    Apply();
    auto recv = Filled(5 * 1048576);
    // The newest sample is twice the fixed maximum of 10 MB/s, while all the others are half of
    // it.
    recv->Values[0] = 20 * 1048576;
    graph->SetSamples(*recv, *Filled(0));
    const QImage image = Render(1);
    const THistogramLayout& l = graph->LastLayout();
    EXPECT_EQ(graph->GetScaleMax(), 10u * 1048576);
    // 20 MB/s stands at full height, clipped; 5 MB/s below the middle of the scale.
    EXPECT_EQ(HeightOf(20 * 1048576, l), l.Height());
    // The top label may lie above the maximum, which puts 5 MB/s at or below the middle; one pixel
    // is allowed for rounding.
    EXPECT_LE(HeightOf(5 * 1048576, l), l.Height() / 2 + 1);
    EXPECT_EQ(image.pixelColor(l.Right - 1, l.Top + 1), kRecv);
    // At ratio 1 a sample is one pixel wide, so the next column belongs to the second newest
    // sample, which does not reach the top.
    EXPECT_EQ(image.pixelColor(l.Right - 2, l.Top + 1), kBack);
}

TEST_F(Histogram, WithoutItsBackgroundThePlotLiesOverTheOwnersPainting)
{
    Apply();
    graph->SetDrawBackground(false);
    // Without the legend the plot extends to the bottom of the control, so the base line lies in
    // the last row, where it is sampled below.
    graph->SetShowLegend(false);
    graph->SetSamples(*Filled(0), *Filled(0));
    const QImage image = Render(1);
    const THistogramLayout& l = graph->LastLayout();
    // Render fills with magenta first: it shows wherever nothing was drawn.
    EXPECT_EQ(image.pixelColor((l.Left + l.Right) / 2, (l.Top + l.Bottom) / 2), QColor(Qt::magenta));
    EXPECT_EQ(image.pixelColor(10, image.height() - 1), kText);  // the base line still drawn
}

TEST_F(Histogram, TheBackgroundPictureShowsInItsOwnColours)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A picture of one solid colour looks the same however it is scaled or tiled, and PNG stores
    // it without loss, so a single pixel is enough to check it.
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(QColor(200, 30, 60));
    const QString file = dir.filePath(QStringLiteral("back.png"));
    ASSERT_TRUE(picture.save(file));
    Settings().EnableBackImage = true;
    Settings().BackImageFileName = file;
    Apply();
    graph->SetSamples(*Filled(0), *Filled(0));
    const QImage image = Render(1);
    const THistogramLayout& l = graph->LastLayout();
    // Within the rounding of a colour kept at a quarter of its alpha.
    const QColor shown = image.pixelColor((l.Left + l.Right) / 2, (l.Top + l.Bottom) / 2);
    EXPECT_TRUE(Near(shown, QColor(200, 30, 60), 3)) << shown.name().toStdString();
    // A missing file: the plain background.
    Settings().BackImageFileName = dir.filePath(QStringLiteral("missing.png"));
    // The file name alone has changed here and the picture is still enabled, so the earlier
    // picture must not remain in use.
    Apply();
    EXPECT_EQ(Render(1).pixelColor((l.Left + l.Right) / 2, (l.Top + l.Bottom) / 2), kBack);
}

TEST_F(Histogram, ShowScaleRepaintsOnlyOnAChange)
{
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Paint)
                ++paints;
            // Returning false lets the event go on to the control, so counting does not suppress
            // the painting.
            return false;
        }
    } counter;
    Apply();
    graph->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(graph.get()));
    QApplication::processEvents();
    // The counter is installed after the window is exposed and the pending events are handled, so
    // the first paints are not counted.
    graph->installEventFilter(&counter);
    // The scale is shown by default, so this call changes nothing and must not ask for a repaint.
    graph->SetShowScale(true);
    QApplication::processEvents();
    EXPECT_EQ(counter.paints, 0);
    graph->SetShowScale(false);
    QApplication::processEvents();
    EXPECT_EQ(counter.paints, 1);
}

TEST_F(Histogram, NewSamplesRepaintOnlyWhenThePictureChanges)
{
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Paint)
                ++paints;
            return false;
        }
    } counter;
    Apply();
    graph->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(graph.get()));
    graph->SetSamples(*Filled(0), *Filled(0));
    QApplication::processEvents();
    // The zero samples set above have been processed by now, so the count starts from a settled
    // picture.
    graph->installEventFilter(&counter);
    // An idle second: one more zero pushed in, nothing to see changed.
    auto idle = Filled(0);
    // The push counter makes this history differ from the previous one although its values are
    // equal. Comparing the histories alone would therefore repaint without need.
    idle->Pushes += 1;
    graph->SetSamples(*idle, *Filled(0));
    QApplication::processEvents();
    EXPECT_EQ(counter.paints, 0);

    auto busy = Filled(0);
    busy->Values[0] = 50000;
    graph->SetSamples(*busy, *Filled(0));
    QApplication::processEvents();
    EXPECT_EQ(counter.paints, 1);
    // A setter repaints whatever the samples did.
    graph->SetShowScale(!graph->LastLayout().Left);
    // Qt merges the updates requested before events are processed into one paint event, so the two
    // setters together add one paint and the count becomes 2.
    graph->SetZoom(2.0);
    QApplication::processEvents();
    EXPECT_EQ(counter.paints, 2);
}

// A shown graph draws every tick into the same two bitmaps; only a new size makes
// them anew, and the picture on screen follows the size.
TEST_F(Histogram, NewSamplesDrawIntoTheSameBitmapsUntilTheSizeChanges)
{
    Apply();
    graph->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(graph.get()));
    SetSteadySamples();
    QApplication::processEvents();
    // The address of the pixel data stands for the bitmap's identity. It is read with constBits
    // because bits would detach shared data and could return a new address. The pointers are
    // compared and never read through.
    const uchar* plot = graph->PlotBitmap().constBits();
    const uchar* legend = graph->LegendBitmap().constBits();
    ASSERT_NE(plot, nullptr);
    ASSERT_NE(legend, nullptr);
    // The rates rise and fall, so the scale and the legend texts change while the size stays the
    // same.
    for (uint64_t rate : {2000000u, 500000u, 3000000u}) {
        graph->SetSamples(*Filled(rate), *Filled(rate / 4));
        QApplication::processEvents();
        EXPECT_EQ(graph->PlotBitmap().constBits(), plot) << rate;
        EXPECT_EQ(graph->LegendBitmap().constBits(), legend) << rate;
    }
    const QImage before = graph->grab().toImage();
    // The old addresses are not compared after this, because the allocator may hand out the same
    // memory again for a new bitmap. The sizes are checked instead.
    graph->resize(300, 150);
    graph->SetSamples(*Filled(3000000), *Filled(750000));
    QApplication::processEvents();
    const QImage after = graph->grab().toImage();
    EXPECT_EQ(after.size(), QSize(300, 150) * after.devicePixelRatio());
    EXPECT_EQ(graph->PlotBitmap().width(), int(std::lround(300 * graph->devicePixelRatioF())));
    EXPECT_EQ(graph->LegendBitmap().width(), graph->PlotBitmap().width());
    // The plot and the legend together must fill the control's height exactly, without a gap or an
    // overlap.
    EXPECT_EQ(graph->PlotBitmap().height() + graph->LegendBitmap().height(),
              int(std::lround(150 * graph->devicePixelRatioF())));
    // The legend strip is at the bottom of the larger picture too.
    const int y = after.height() - graph->LegendBitmap().height() / 2;
    EXPECT_EQ(after.pixelColor(2, y), before.pixelColor(2, before.height() - graph->LegendBitmap().height() / 2));
}

TEST_F(Histogram, CurrentRatesFollowTheSmoothing)
{
    Settings().Hidden.SmoothGraph = true;
    Apply();
    auto recv = Filled(0);
    for (int i = 0; i < 5; ++i)
        recv->Values[i] = uint64_t(10 * (i + 1));  // 10 .. 50
    // The five newest samples sum to 150, so the smoothed rate is 30, while the newest one alone
    // is 10. Turning smoothing off afterwards changes the result without new samples being set.
    graph->SetSamples(*recv, *Filled(7));
    EXPECT_EQ(graph->GetCurrentReceived(), 30u);
    EXPECT_EQ(graph->GetCurrentSent(), 7u);
    Settings().Hidden.SmoothGraph = false;
    Apply();
    EXPECT_EQ(graph->GetCurrentReceived(), 10u);
}

}  // namespace
}  // namespace quellix
