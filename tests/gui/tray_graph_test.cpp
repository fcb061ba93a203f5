// The tray graph: its scale and height rules as tables, and the rendered icon of each
// graph kind compared pixel by pixel with a drawn expectation (one letter per pixel).
#include "gui/tray_graph.h"

#include <QImage>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace quellix {
namespace {

const QColor kBack(0x10, 0x20, 0x30);
const QColor kText(0xE0, 0xE0, 0xE0);
const QColor kRecv(0x20, 0xC0, 0x40);
const QColor kSend(0xD0, 0x40, 0x20);

TTrayGraphOptions Options(int kind, int displayOrder = 0)
{
    TTrayGraphOptions o;
    o.GraphIconKind = kind;
    o.BackColor = kBack;
    o.TextColor = kText;
    o.RecvColor = kRecv;
    o.SendColor = kSend;
    o.DisplayOrder = displayOrder;
    return o;
}

// A direction's history with the peak and average a history of those values gives
// (here over all of them, as with MeanSamples >= their count).
struct History {
    std::vector<std::uint64_t> values;
    TTrayGraphSamples Samples() const
    {
        TTrayGraphSamples s;
        s.Values = values.data();
        s.Count = int(values.size());
        std::uint64_t sum = 0;
        for (std::uint64_t v : values) {
            s.Peak = std::max(s.Peak, v);
            sum += v;
        }
        s.Average = values.empty() ? 0 : sum / values.size();
        return s;
    }
};

// The image as rows of letters: B back, T text, R received, S sent, ? anything else.
std::vector<std::string> Letters(const QImage& image)
{
    std::vector<std::string> rows;
    for (int y = 0; y < image.height(); ++y) {
        std::string row;
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            row += c == kBack ? 'B' : c == kText ? 'T' : c == kRecv ? 'R' : c == kSend ? 'S' : '?';
        }
        rows.push_back(row);
    }
    return rows;
}

QImage Draw(const TTrayGraphOptions& o, const History& in, const History& out, QSize size = {16, 16})
{
    TTrayGraph graph;
    graph.SetSize(size);
    const TTrayGraphSamples sIn = in.Samples();
    const TTrayGraphSamples sOut = out.Samples();
    graph.Draw(o, sIn, sOut);
    return graph.Image();
}

const std::string kFrame(16, 'T');
const std::string kEmpty = "TBBBBBBBBBBBBBBT";

TEST(TrayGraphScale, FollowsPeakButNeverBelowOneUnitOfTheFormat)
{
    struct Case {
        std::uint64_t peak, fixed;
        int format, unit;
        std::uint64_t scale;
    } cases[] = {
        {0, 0, 0, 0, 1024},               // idle, automatic: 1 KB/s
        {100, 0, 0, 0, 1024},             // a trickle still shows against 1 KB/s
        {5000, 0, 0, 0, 5000},
        {0, 0, 0, 1, 1024},               // automatic ignores the unit
        {0, 0, 1, 0, 1024},
        {0, 0, 1, 1, 125},                // 1 kbit/s
        {0, 0, 2, 0, 1048576},
        {0, 0, 2, 1, 125000},
        {0, 0, 3, 0, 1073741824},
        {0, 0, 3, 1, 125000000},
        {2000000, 0, 2, 0, 2000000},
        {0, 0, 9, 0, 1024},               // unknown format: automatic
        {0, 2048, 0, 0, 2048},            // fixed scale wins ...
        {1u << 30, 2048, 3, 0, 2048},     // ... over peak and format
    };
    for (const Case& c : cases)
        EXPECT_EQ(TrayGraphScale(c.peak, c.fixed, c.format, c.unit), c.scale)
            << "peak " << c.peak << " fixed " << c.fixed << " format " << c.format << " unit " << c.unit;
}

TEST(TrayGraphHeight, RoundsHalvesToEvenAndClipsAtTheTop)
{
    struct Case {
        std::uint64_t value, scale;
        int n, height;
    } cases[] = {
        {0, 1024, 13, 0},
        {1024, 1024, 13, 13},
        {4096, 1024, 13, 13},             // clipped
        {512, 1024, 13, 6},               // 6.5 -> 6
        {512, 1024, 11, 6},               // 5.5 -> 6
        {100, 1024, 13, 1},               // 1.27
        {39, 1024, 13, 0},                // 0.495
        {~std::uint64_t(0), 1024, 13, 13},
        {5, 0, 13, 0},                    // no scale: nothing
        {5, 10, 0, 0},                    // no room: nothing
        {5, 10, -2, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TrayGraphHeight(c.value, c.scale, c.n), c.height)
            << c.value << " / " << c.scale << " in " << c.n;
}

TEST(TrayGraph, LineGraphOfIdleHistoriesIsAFramedEmptyIcon)
{
    const std::vector<std::string> expected = {kFrame, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty,
                                               kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kFrame};
    EXPECT_EQ(Letters(Draw(Options(3), History{}, History{})), expected);
    EXPECT_EQ(Letters(Draw(Options(3), History{{0, 0, 0}}, History{{0, 0}})), expected);
}

TEST(TrayGraph, LineGraphPutsTheNewestSecondAtTheRightEdge)
{
    // Newest first. Column 14: received alone at full height. Column 13: sent at full
    // height with the smaller received height over it. Column 10: equal heights of
    // equal counts in the text colour.
    const History in{{1024, 512, 0, 0, 300}};
    const History out{{0, 1024, 0, 0, 300}};
    const std::string top = "TBBBBBBBBBBBBSRT";
    const std::string mid = "TBBBBBBBBBBBBRRT";
    const std::string low = "TBBBBBBBBBTBBRRT";
    const std::vector<std::string> expected = {kFrame, kEmpty, top, top, top, top, top, top,
                                               top,    mid,    mid, low, low, low, low, kFrame};
    EXPECT_EQ(Letters(Draw(Options(3), in, out)), expected);
}

TEST(TrayGraph, LineGraphColoursEqualHeightsByTheLargerCount)
{
    // 1000 and 1010 both reach 13 of 13 pixels against 1 KB/s: the sent count is larger.
    const QImage sentLarger = Draw(Options(3), History{{1000}}, History{{1010}});
    const QImage recvLarger = Draw(Options(3), History{{1010}}, History{{1000}});
    for (int y = 2; y <= 14; ++y) {
        EXPECT_EQ(sentLarger.pixelColor(14, y), kSend) << y;
        EXPECT_EQ(recvLarger.pixelColor(14, y), kRecv) << y;
    }
    EXPECT_EQ(sentLarger.pixelColor(14, 1), kBack);
}

TEST(TrayGraph, LineGraphClipsValuesAboveTheScale)
{
    // The peak of the newest samples (here given as 100) sets the scale: an older burst
    // is clipped at full height instead of flattening the newest seconds.
    History in{{100, 100, 100, 100, 100, 100000}};
    TTrayGraphSamples s = in.Samples();
    s.Peak = 100;
    TTrayGraph graph;
    graph.SetSize({16, 16});
    graph.Draw(Options(3), s, History{}.Samples());
    const std::vector<std::string> rows = Letters(graph.Image());
    EXPECT_EQ(rows[2], "TBBBBBBBBRBBBBBT");   // column 9 = sample 5, full height
    EXPECT_EQ(rows[14], "TBBBBBBBBRRRRRRT");  // 100 of 1024 B/s: one pixel
    EXPECT_EQ(rows[13], "TBBBBBBBBRBBBBBT");
}

TEST(TrayGraph, LineGraphUsesTheFixedScale)
{
    TTrayGraphOptions o = Options(3);
    o.FixedScaleBytes = 2048;
    const std::vector<std::string> rows = Letters(Draw(o, History{{1024}}, History{}));
    // 13 * 1024 / 2048 = 6.5 -> 6 pixels: rows 9 to 14.
    EXPECT_EQ(rows[8], kEmpty);
    EXPECT_EQ(rows[9], "TBBBBBBBBBBBBBRT");
    EXPECT_EQ(rows[14], "TBBBBBBBBBBBBBRT");
}

TEST(TrayGraph, LineGraphFillsEveryColumnOfAnyIconSize)
{
    // 20 x 10: 18 columns, 7 pixels high; sample i is drawn at column 18 - i.
    std::vector<std::uint64_t> values(40, 1024);
    const QImage image = Draw(Options(3), History{values}, History{}, QSize(20, 10));
    const std::vector<std::string> rows = Letters(image);
    ASSERT_EQ(rows.size(), 10u);
    EXPECT_EQ(rows[1], "TBBBBBBBBBBBBBBBBBBT");
    for (int y = 2; y <= 8; ++y)
        EXPECT_EQ(rows[y], "TRRRRRRRRRRRRRRRRRRT") << y;
    EXPECT_EQ(rows[9], std::string(20, 'T'));
}

TEST(TrayGraph, ThickBarsStackTwoPixelSegments)
{
    // 16 x 16: 4 levels of 2 pixels and a gap row; received (left, 5 pixels wide) full,
    // sent (right, 6 pixels wide) at half: 2 levels.
    const std::string both = "TBRRRRRBSSSSSSBT";
    const std::string recv = "TBRRRRRBBBBBBBBT";
    const std::vector<std::string> expected = {kFrame, kEmpty, kEmpty, recv, recv, kEmpty, recv, recv,
                                               kEmpty, both,   both,   kEmpty, both, both, kEmpty, kFrame};
    EXPECT_EQ(Letters(Draw(Options(4), History{{1024}}, History{{512}})), expected);
}

TEST(TrayGraph, ThinBarsStackOnePixelSegmentsAndSwapSidesWithDisplayOrder)
{
    // 6 levels of 1 pixel; order 1 puts received on the right, sent on the left. The
    // averages, not the newest values, set the levels: sent (0 + 684) / 2 = 342 against
    // 1024 B/s is 6 * 342 / 1024 = 2.004 -> 2 levels.
    const std::string both = "TBSSSSSBRRRRRRBT";
    const std::string recv = "TBBBBBBBRRRRRRBT";
    const std::vector<std::string> expected = {kFrame, kEmpty, kEmpty, recv, kEmpty, recv, kEmpty, recv,
                                               kEmpty, recv,   kEmpty, both, kEmpty, both, kEmpty, kFrame};
    EXPECT_EQ(Letters(Draw(Options(5, 1), History{{1024}}, History{{0, 684}})), expected);
}

TEST(TrayGraph, LevelMetersOfAnUnknownOrderDrawTheFrameOnly)
{
    const std::vector<std::string> expected = {kFrame, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty,
                                               kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kFrame};
    EXPECT_EQ(Letters(Draw(Options(4, 2), History{{1024}}, History{{1024}})), expected);
}

TEST(TrayGraph, OtherKindsLeaveTheImageAlone)
{
    for (int kind : {0, 1, 2, 6, -1}) {
        TTrayGraph graph;
        graph.SetSize({16, 16});
        QImage before = graph.Image();
        graph.Draw(Options(kind), History{{1024}}.Samples(), History{{1024}}.Samples());
        EXPECT_EQ(graph.Image(), before) << kind;
    }
}

TEST(TrayGraph, TinyAndEmptyImagesDrawWithoutFault)
{
    for (QSize size : {QSize(0, 0), QSize(1, 1), QSize(2, 3), QSize(5, 5), QSize(3, 40)}) {
        for (int kind : {3, 4, 5}) {
            TTrayGraph graph;
            graph.SetSize(size);
            graph.Draw(Options(kind), History{{5000, 1}}.Samples(), History{{1, 5000}}.Samples());
            EXPECT_EQ(graph.Size(), size.isEmpty() ? QSize(0, 0) : size);
        }
    }
}

}  // namespace
}  // namespace quellix
