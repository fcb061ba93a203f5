// The usage rank chart: the top ten plus "Others" as a table, the row layout (scaled
// by the largest bar, "Others" included), rendering at device pixel ratios 1 and 2
// with pixels sampled, and hit testing.
#include "gui/controls/usage_rank_chart.h"

#include "core/settings.h"
#include "general/lang.h"
#include "support/chart_paint.h"
#include "support/qt_print.h"

#include <QtTest/QTest>
#include <gtest/gtest.h>

namespace quellix {
namespace {

using test::kChartBack;
using test::kChartRecv;
using test::kChartSend;
using test::kChartText;
using test::Near;
using test::Over;

// Every point is received-only, and with the default step the totals fall from p0 onwards, so p0
// to p9 are the expected top ten. The arithmetic is unsigned: stepDown * (count - 1) must not
// exceed first, or the totals wrap to huge values. Points(20) runs from 1000 down to 810.
std::vector<TUsageDataPoint> Points(int count, quint64 first = 1000, quint64 stepDown = 10)
{
    std::vector<TUsageDataPoint> points;
    for (int i = 0; i < count; ++i)
        points.push_back({QString("p%1").arg(i), first - stepDown * quint64(i), 0});
    return points;
}

// Pixel tests compare against the colours set here, and the settings are freed after each test.
// The ranking and layout tests do without this fixture because they only call free functions with
// explicit measurements.
struct RankChart : ::testing::Test {
    void SetUp() override
    {
        Lang().SetLanguage("English");
        test::UseChartColors();
    }
    void TearDown() override { FreeSettings(); }
};

TEST(RankChartRanking, TopTenThenOthersSummingTheRest)
{
    // Ten points are the limit that still needs no "Others". With eleven, the row count stays at
    // ten plus one and "Others" holds 1000 - 10 * 10 = 900.
    struct Case {
        int count;
        bool others;
        int rows;
        quint64 othersTotal;
    } cases[] = {
        {0, false, 0, 0},
        {10, false, 10, 0},
        {11, true, 11, 900},                     // the eleventh point alone
        {20, true, 11, 900 + 890 + 880 + 870 + 860 + 850 + 840 + 830 + 820 + 810},
    };
    for (const Case& c : cases) {
        std::vector<TUsageDataPoint> points = Points(c.count);
        // Points are generated in ranked order, so without the reversal a ranking that merely kept
        // the adding order would pass.
        std::reverse(points.begin(), points.end());  // added smallest first
        // Starts as the opposite of the expected answer, so the check passes only if RankPoints
        // writes the flag in both directions.
        bool others = !c.others;
        const std::vector<TUsageDataPoint> ranked = RankPoints(points, 10, "Others", others);
        EXPECT_EQ(others, c.others) << c.count;
        ASSERT_EQ(int(ranked.size()), c.rows) << c.count;
        // Writing i + 1 < size() rather than i < size() - 1 avoids unsigned wrap on the empty
        // case. The second bound keeps "Others" out of the comparison: for 20 points it totals
        // 8550 and follows a row of 910.
        for (size_t i = 0; i + 1 < ranked.size() && i + 1 < 10; ++i)
            EXPECT_GE(ranked[i].Total(), ranked[i + 1].Total()) << "largest first";
        if (c.others) {
            EXPECT_EQ(ranked.back().Label, "Others");
            EXPECT_EQ(ranked.back().Total(), c.othersTotal) << c.count;
            EXPECT_EQ(ranked[9].Label, "p9");
        }
    }
    // Received and sent are summed apart; equal totals keep their adding order.
    std::vector<TUsageDataPoint> mixed = Points(10, 500, 0);
    // The ten points before tie at 500, while x and y total only 7 and 30, so these two go to
    // "Others": received 3 + 10 = 13, sent 4 + 20 = 24.
    mixed.push_back({"x", 3, 4});
    mixed.push_back({"y", 10, 20});
    bool others = false;
    const auto ranked = RankPoints(mixed, 10, "Others", others);
    EXPECT_EQ(ranked[0].Label, "p0");
    EXPECT_EQ(ranked[9].Label, "p9");
    EXPECT_EQ(ranked[10].Received, 13u);
    EXPECT_EQ(ranked[10].Sent, 24u);
}

TEST(RankChartLayoutTable, RowsBarsAndTheRoomThatIsLeft)
{
    // 600 wide at scale 1: label column min(180, 220), bars from 8 + 180 + 10 = 198,
    // totals 60 wide: bar space 600 - 8 - 60 - 10 - 198 = 324. Rows 34 high, bars 19.
    const std::vector<TUsageDataPoint> ranked = {{"a", 600, 200}, {"b", 100, 300}, {"zero", 0, 0}};
    const TRankChartLayout l = RankChartLayout({600, 300}, 20, 60, 1, ranked);
    EXPECT_EQ(l.LabelWidth, 180);
    EXPECT_EQ(l.BarSpace, 324);
    EXPECT_EQ(l.RowHeight, 34);
    EXPECT_EQ(l.Largest, 800u);
    ASSERT_EQ(l.Rows.size(), 3);
    struct Row {
        // Lengths scale by the largest total, 800: "b" gets 324 * 400 / 800 = 162, of which 324 *
        // 100 / 800 = 40.5 rounds up to 41 for received. The zero entry keeps its row with an
        // empty bar.
        int top, length, received;
    } rows[] = {{8, 324, 243}, {42, 162, 41}, {76, 0, 0}};
    for (int i = 0; i < 3; ++i) {
        const TRankChartRow& r = l.Rows[i];
        EXPECT_EQ(r.Row, QRect(0, rows[i].top, 600, 34)) << i;
        EXPECT_EQ(r.BarLeft, 198);
        EXPECT_EQ(r.BarTop, rows[i].top + 7) << i;
        EXPECT_EQ(r.BarHeight, 19);
        EXPECT_EQ(r.Length, rows[i].length) << i;
        EXPECT_EQ(r.ReceivedLength, rows[i].received) << i;
        EXPECT_EQ(r.Name, QRect(8, rows[i].top, 180, 34));
        EXPECT_EQ(r.Value, QRect(532, rows[i].top, 60, 34));
    }
    // Scale 2 doubles the fixed sizes; the label height comes measured.
    const TRankChartLayout l2 = RankChartLayout({1200, 600}, 40, 120, 2, ranked);
    // 1200 - 16 - 120 - 20 - 396 = 648, where the bars start at 16 + 360 + 20 = 396.
    EXPECT_EQ(l2.BarSpace, 648);
    ASSERT_EQ(l2.Rows.size(), 3);
    EXPECT_EQ(l2.Rows[1].Row, QRect(0, 84, 1200, 68));
    EXPECT_EQ(l2.Rows[0].Length, 648);

    // A low chart draws the rows that begin inside it; a narrow one none.
    EXPECT_EQ(RankChartLayout({600, 43}, 20, 60, 1, ranked).Rows.size(), 2);
    // Rows begin at 8, 42 and 76. A height of 43 therefore admits the second row by a single
    // pixel, and a height of 8 admits none, since a row's top must lie above the bottom edge.
    EXPECT_EQ(RankChartLayout({600, 8}, 20, 60, 1, ranked).Rows.size(), 0);
    // At 120 wide the label column is 36 and the bars would start at 54, leaving 120 - 8 - 60 - 10
    // - 54 = -12 for them.
    EXPECT_TRUE(RankChartLayout({120, 300}, 20, 60, 1, ranked).Rows.isEmpty());
    // When every total is zero there is no largest bar to scale by, so no rows come out, unlike
    // the zero entry above that stands beside used ones.
    EXPECT_TRUE(RankChartLayout({600, 300}, 20, 60, 1, {{"z", 0, 0}}).Rows.isEmpty());
}

// Scaled by the first bar, an "Others" larger than it ran over the totals.
TEST(RankChartLayoutTable, OthersLargerThanTheFirstBarStaysInTheBarSpace)
{
    std::vector<TUsageDataPoint> points = Points(20, 1000, 10);
    bool others = false;
    const auto ranked = RankPoints(points, 10, "Others", others);
    ASSERT_TRUE(others);
    // Guards the premise: unless "Others" (8550) exceeds the first bar (1000), the checks below
    // would prove nothing.
    ASSERT_GT(ranked.back().Total(), ranked.front().Total());
    const TRankChartLayout l = RankChartLayout({600, 600}, 20, 60, 1, ranked);
    ASSERT_EQ(l.Rows.size(), 11);
    EXPECT_EQ(l.Largest, ranked.back().Total());
    EXPECT_EQ(l.Rows.back().Length, l.BarSpace);
    for (const TRankChartRow& r : l.Rows)
        EXPECT_LE(r.BarLeft + r.Length, r.Value.x()) << "bars end before the totals";
    // 324 * 1000 / 8550 is about 37.9, so the first bar is 38 pixels long.
    EXPECT_EQ(l.Rows.front().Length, int(std::lround(324.0 * 1000 / 8550)));
}

TEST_F(RankChart, BarsAreSplitIntoReceivedAndSentAtBothPixelRatios)
{
    for (double scale : {1.0, 2.0}) {
        // A new chart for each ratio, because the check for a zero total before drawing needs one
        // that was never rendered.
        TUsageRankChart chart;
        chart.AddPoint(300, 100, "small");
        chart.AddPoint(600, 200, "large");
        for (int i = 0; i < 10; ++i)
            chart.AddPoint(50, 50, QString("more %1").arg(i));
        EXPECT_EQ(chart.Total(), 0u) << "not ranked before the drawing";
        const QImage& image = chart.Render({600, 500}, scale);
        ASSERT_EQ(image.size(), QSize(int(600 * scale), int(500 * scale)));
        ASSERT_EQ(chart.Ranked().size(), 11u);
        EXPECT_TRUE(chart.HasOthers());
        EXPECT_EQ(chart.Ranked()[0].Label, "large");
        // 400 + 800 + 10 * 100: the total covers the points folded into "Others" as well.
        EXPECT_EQ(chart.Total(), 2200u);
        ASSERT_EQ(chart.RowRects().size(), 11);

        const int s = int(scale);
        // Bar start in device pixels, worked out apart from the layout code: 8 + 180 + 10 = 198 at
        // ratio 1, and 16 + 360 + 20 = 396 at ratio 2. Row rectangles are in device pixels too.
        const int barLeft = 8 * s + std::min(int(std::lround(0.3 * image.width())), 220 * s) + 10 * s;
        const QRect row0 = chart.RowRects()[0];
        const int y0 = row0.center().y();
        // "large" fills the bar space (it is the largest): three quarters received.
        EXPECT_TRUE(Near(image.pixelColor(barLeft + 3 * s, y0), Over(kChartRecv, 50, kChartBack))) << scale;
        EXPECT_TRUE(Near(image.pixelColor(barLeft - 3 * s, y0), kChartBack)) << scale;
        // Row 1, "small": half as long, its sent part at the end.
        const int y1 = chart.RowRects()[1].center().y();
        // Walks right from the bar's start to the first background pixel. This finds the end of
        // the whole bar, as the received and sent colours both differ from the background.
        int end = barLeft;
        while (end < image.width() && !Near(image.pixelColor(end, y1), kChartBack, 2))
            ++end;
        int end0 = barLeft;
        while (end0 < image.width() && !Near(image.pixelColor(end0, y0), kChartBack, 2))
            ++end0;
        EXPECT_NEAR(end - barLeft, (end0 - barLeft) / 2, 2 * s) << scale;
        // The sent part is 100 of 400, about 40 pixels of a 162 pixel bar at ratio 1, so a sample
        // 4 pixels before the end falls well inside it.
        EXPECT_TRUE(Near(image.pixelColor(end - 4 * s, y1), Over(kChartSend, 50, kChartBack))) << scale;
        // "Others" (the last row) is drawn in the text colour.
        EXPECT_TRUE(Near(image.pixelColor(barLeft + 3 * s, chart.RowRects()[10].center().y()),
                         Over(kChartText, 50, kChartBack)))
            << scale;
        EXPECT_EQ(chart.Ranked().back().Total(), 200u);  // the last two of ten "more"

        // Hit tests take control coordinates.
        EXPECT_EQ(chart.HitTest(10, int(y0 / scale)), 0) << scale;
        // x = 10 is over the name and x = 590 near the right edge: a row answers across its full
        // width, not just over its bar. Dividing by the scale turns device pixels back into
        // control coordinates.
        EXPECT_EQ(chart.HitTest(590, int(chart.RowRects()[10].center().y() / scale)), 10) << scale;
        EXPECT_EQ(chart.HitTest(10, 498), -1) << scale;
    }
}

TEST_F(RankChart, AnIdleEntryShowsItsNameAndTotalButNoBar)
{
    TUsageRankChart chart;
    chart.AddPoint(100, 0, "busy");
    chart.AddPoint(0, 0, "idle");
    const QImage& image = chart.Render({600, 200}, 1);
    ASSERT_EQ(chart.RowRects().size(), 2);
    const int y = chart.RowRects()[1].center().y();
    // Tells whether anything is drawn in a band of 13 pixel rows round the row's centre, from the
    // first x up to but excluding the second. A band is needed because a single line could pass
    // between the strokes of the text.
    auto inked = [&](int from, int to) {
        for (int x = from; x < to; ++x)
            for (int dy = -6; dy <= 6; ++dy)
                if (!Near(image.pixelColor(x, y + dy), kChartBack, 10))
                    return true;
        return false;
    };
    EXPECT_TRUE(inked(8, 188)) << "the name";
    // At 600 wide the name column spans 8 to 188, bars start at 198 and the totals end at 592, so
    // this range would catch even a short bar.
    EXPECT_FALSE(inked(198, 400)) << "no bar";
    EXPECT_TRUE(inked(520, 592)) << "the total";
}

TEST_F(RankChart, AChangeDropsTheRankingAndClearEmptiesTheChart)
{
    TUsageRankChart chart;
    chart.AddPoint(10, 0, "a");
    chart.Render({400, 200}, 1);
    ASSERT_EQ(chart.Ranked().size(), 1u);
    // Adding a point discards the ranking, which stays empty until the next Render builds it
    // again.
    chart.AddPoint(20, 0, "b");
    EXPECT_TRUE(chart.Ranked().empty());
    chart.Render({400, 200}, 1);
    EXPECT_EQ(chart.Ranked()[0].Label, "b");
    // The hover index counts ranked rows, not added points: after the redraw "b" (20) is row 0 and
    // "a" (10), though added first, is row 1.
    chart.SetHoverIndex(1);
    ASSERT_NE(chart.HoverPoint(), nullptr);
    EXPECT_EQ(chart.HoverPoint()->Label, "a");
    // One past the last row must give a null pointer, which callers have to expect.
    chart.SetHoverIndex(2);
    EXPECT_EQ(chart.HoverPoint(), nullptr);

    chart.Clear();
    EXPECT_TRUE(chart.Points().empty());
    const QImage& image = chart.Render({400, 200}, 1);
    // In the previous drawing this spot belonged to the first row's bar, which started at 8 + 120
    // + 10 = 138, so plain background shows the old picture was painted over.
    EXPECT_EQ(image.pixelColor(200, 20), kChartBack);
    EXPECT_TRUE(chart.RowRects().isEmpty());
    EXPECT_EQ(chart.HitTest(10, 20), -1) << "no row of an earlier drawing answers";
}

TEST_F(RankChart, RowsThatNoLongerFitStopAnsweringHitTests)
{
    TUsageRankChart chart;
    for (int i = 0; i < 8; ++i)
        chart.AddPoint(100 - i, 0, QString::number(i));
    chart.Render({500, 400}, 1);
    ASSERT_EQ(chart.RowRects().size(), 8);
    // Remembered from the tall drawing, because the rectangle is gone once the chart is rendered
    // lower.
    const int lastRowY = chart.RowRects()[7].center().y();
    chart.Render({500, 120}, 1);
    // The exact number depends on the measured label height, so only the drop below eight is
    // checked.
    EXPECT_LT(chart.RowRects().size(), 8);
    EXPECT_EQ(chart.HitTest(10, lastRowY), -1);
}

}  // namespace
}  // namespace quellix
