// The tray graph: its scale and height rules as tables, and the rendered icon of each
// graph kind compared pixel by pixel with a drawn expectation (one letter per pixel).
#include "gui/tray_graph.h"

#include "core/settings.h"

#include <QImage>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace quellix {
namespace {

const QColor kBack(0x10, 0x20, 0x30);
const QColor kText(0xE0, 0xE0, 0xE0);
const QColor kRecv(0x20, 0xC0, 0x40);
const QColor kSend(0xD0, 0x40, 0x20);

TColor Stored(const QColor& c)
{
    return RGBColor(quint8(c.red()), quint8(c.green()), quint8(c.blue()));
}

// A history holding these samples, newest first.
TRateHistory Hist(const std::vector<std::uint64_t>& newestFirst)
{
    TRateHistory h;
    for (auto it = newestFirst.rbegin(); it != newestFirst.rend(); ++it)
        h.Push(*it);
    return h;
}

// The settings a draw reads, reset for every test; MeanSamples at its default of 5.
struct TrayGraph : ::testing::Test {
    void SetUp() override { Use(gkHistogram); }
    void TearDown() override { FreeSettings(); }

    static void Use(int kind, int displayOrder = 0)
    {
        TSettings& s = Settings();
        s.GraphIconKind = uint8_t(kind);
        s.DisplayOrder = uint8_t(displayOrder);
        s.BackColor = Stored(kBack);
        s.TextColor = Stored(kText);
        s.RecvColor = Stored(kRecv);
        s.SendColor = Stored(kSend);
        s.FixedScale = false;
        s.DisplayFormat = 0;
        s.DisplayUnit = 0;
        s.Hidden.MeanSamples = 5;
    }

    static QImage Draw(const TRateHistory& in, const TRateHistory& out, QSize size = {16, 16})
    {
        auto graph = std::make_unique<TTrayGraph>();
        graph->SetSize(size);
        graph->Draw(in, out);
        return graph->Image();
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

TEST(TrayGraphOptionsFromSettings, FixedScaleOnlyWhenOnAndNotZero)
{
    struct Case {
        bool fixedScale;
        uint8_t unit;
        uint32_t value;
        std::uint64_t bytes;
    } cases[] = {
        {false, 0, 100, 0},
        {true, 0, 100, 102400},     // KB/s
        {true, 1, 2, 2097152},      // MB/s
        {true, 2, 8, 1000},         // kbit/s
        {true, 3, 1, 125000},       // Mbit/s
        {true, 0, 0, 0},            // on with 0: the automatic rule applies
    };
    for (const Case& c : cases) {
        TSettings& s = Settings();
        s.FixedScale = c.fixedScale;
        s.FixedScaleUnit = c.unit;
        s.FixedScaleValue = c.value;
        EXPECT_EQ(TrayGraphOptions(s).FixedScaleBytes, c.bytes) << c.fixedScale << " " << int(c.unit);
    }
    Settings().BackColor = RGBColor(1, 2, 3);
    EXPECT_EQ(TrayGraphOptions(Settings()).BackColor, QColor(1, 2, 3));
    FreeSettings();
}

TEST_F(TrayGraph, LineGraphOfIdleHistoriesIsAFramedEmptyIcon)
{
    const std::vector<std::string> expected = {kFrame, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty,
                                               kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kFrame};
    EXPECT_EQ(Letters(Draw(Hist({}), Hist({}))), expected);
    EXPECT_EQ(Letters(Draw(Hist({0, 0, 0}), Hist({0, 0}))), expected);
}

TEST_F(TrayGraph, LineGraphPutsTheNewestSecondAtTheRightEdge)
{
    // Newest first. Column 14: received alone at full height. Column 13: sent at full
    // height with the smaller received height over it. Column 10: equal heights of
    // equal counts in the text colour.
    const TRateHistory in = Hist({1024, 512, 0, 0, 300});
    const TRateHistory out = Hist({0, 1024, 0, 0, 300});
    const std::string top = "TBBBBBBBBBBBBSRT";
    const std::string mid = "TBBBBBBBBBBBBRRT";
    const std::string low = "TBBBBBBBBBTBBRRT";
    const std::vector<std::string> expected = {kFrame, kEmpty, top, top, top, top, top, top,
                                               top,    mid,    mid, low, low, low, low, kFrame};
    EXPECT_EQ(Letters(Draw(in, out)), expected);
}

TEST_F(TrayGraph, LineGraphColoursEqualHeightsByTheLargerCount)
{
    // 1000 and 1010 both reach 13 of 13 pixels against 1 KB/s: the larger count decides.
    const QImage sentLarger = Draw(Hist({1000}), Hist({1010}));
    const QImage recvLarger = Draw(Hist({1010}), Hist({1000}));
    for (int y = 2; y <= 14; ++y) {
        EXPECT_EQ(sentLarger.pixelColor(14, y), kSend) << y;
        EXPECT_EQ(recvLarger.pixelColor(14, y), kRecv) << y;
    }
    EXPECT_EQ(sentLarger.pixelColor(14, 1), kBack);
}

TEST_F(TrayGraph, ABurstOlderThanTheMeanSamplesIsClippedNotScaledTo)
{
    // The newest 5 samples (MeanSamples) give the peak 100, so the scale stays 1 KB/s:
    // the older burst is clipped at full height instead of flattening the newest seconds.
    const QImage image = Draw(Hist({100, 100, 100, 100, 100, 100000}), Hist({}));
    const std::vector<std::string> rows = Letters(image);
    EXPECT_EQ(rows[2], "TBBBBBBBBRBBBBBT");   // column 9 = sample 5, full height
    EXPECT_EQ(rows[13], "TBBBBBBBBRBBBBBT");
    EXPECT_EQ(rows[14], "TBBBBBBBBRRRRRRT");  // 100 of 1024 B/s: one pixel

    // With MeanSamples 6 the burst is the peak: it fills the height, the rest vanishes.
    Settings().Hidden.MeanSamples = 6;
    const std::vector<std::string> scaled = Letters(Draw(Hist({100, 100, 100, 100, 100, 100000}), Hist({})));
    EXPECT_EQ(scaled[2], "TBBBBBBBBRBBBBBT");
    EXPECT_EQ(scaled[14], "TBBBBBBBBRBBBBBT");
}

TEST_F(TrayGraph, LineGraphUsesTheFixedScale)
{
    Settings().FixedScale = true;
    Settings().FixedScaleUnit = 0;
    Settings().FixedScaleValue = 2;  // 2 KB/s
    const std::vector<std::string> rows = Letters(Draw(Hist({1024}), Hist({})));
    // 13 * 1024 / 2048 = 6.5 -> 6 pixels: rows 9 to 14.
    EXPECT_EQ(rows[8], kEmpty);
    EXPECT_EQ(rows[9], "TBBBBBBBBBBBBBRT");
    EXPECT_EQ(rows[14], "TBBBBBBBBBBBBBRT");
}

TEST_F(TrayGraph, BitsUnitAndKiloFormatScaleAt125BytesPerSecond)
{
    Settings().DisplayUnit = 1;
    Settings().DisplayFormat = 1;
    const std::vector<std::string> rows = Letters(Draw(Hist({125, 60}), Hist({})));
    EXPECT_EQ(rows[2], "TBBBBBBBBBBBBBRT");   // 125 B/s is 1 kbit/s: full height
    EXPECT_EQ(rows[8], "TBBBBBBBBBBBBBRT");
    EXPECT_EQ(rows[9], "TBBBBBBBBBBBBRRT");   // 60 of 125: 6.24 -> 6 pixels
}

TEST_F(TrayGraph, LineGraphFillsEveryColumnOfAnyIconSize)
{
    // 20 x 10: 18 columns, 7 pixels high; sample i is drawn at column 18 - i.
    const std::vector<std::uint64_t> values(40, 1024);
    const std::vector<std::string> rows = Letters(Draw(Hist(values), Hist({}), QSize(20, 10)));
    ASSERT_EQ(rows.size(), 10u);
    EXPECT_EQ(rows[1], "TBBBBBBBBBBBBBBBBBBT");
    for (int y = 2; y <= 8; ++y)
        EXPECT_EQ(rows[y], "TRRRRRRRRRRRRRRRRRRT") << y;
    EXPECT_EQ(rows[9], std::string(20, 'T'));
}

TEST_F(TrayGraph, ThickBarsStackTwoPixelSegments)
{
    // 16 x 16: 4 levels of 2 pixels and a gap row; received (left, 5 pixels wide) full,
    // sent (right, 6 pixels wide) at half: 2 levels.
    Use(4);
    const std::string both = "TBRRRRRBSSSSSSBT";
    const std::string recv = "TBRRRRRBBBBBBBBT";
    const std::vector<std::string> expected = {kFrame, kEmpty, kEmpty, recv, recv, kEmpty, recv, recv,
                                               kEmpty, both,   both,   kEmpty, both, both, kEmpty, kFrame};
    EXPECT_EQ(Letters(Draw(Hist({1024}), Hist({512}))), expected);
}

TEST_F(TrayGraph, ThinBarsStackOnePixelSegmentsAndSwapSidesWithDisplayOrder)
{
    // 6 levels of 1 pixel; order 1 puts received on the right, sent on the left. The
    // averages, not the newest values, set the levels: sent (0 + 684) / 2 = 342 against
    // 1024 B/s is 6 * 342 / 1024 = 2.004 -> 2 levels.
    Use(5, 1);
    const std::string both = "TBSSSSSBRRRRRRBT";
    const std::string recv = "TBBBBBBBRRRRRRBT";
    const std::vector<std::string> expected = {kFrame, kEmpty, kEmpty, recv, kEmpty, recv, kEmpty, recv,
                                               kEmpty, recv,   kEmpty, both, kEmpty, both, kEmpty, kFrame};
    EXPECT_EQ(Letters(Draw(Hist({1024}), Hist({0, 684}))), expected);
}

TEST_F(TrayGraph, LevelMetersOfAnUnknownOrderDrawTheFrameOnly)
{
    Use(4, 2);
    const std::vector<std::string> expected = {kFrame, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty,
                                               kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kFrame};
    EXPECT_EQ(Letters(Draw(Hist({1024}), Hist({1024}))), expected);
}

TEST_F(TrayGraph, OtherKindsLeaveTheImageAlone)
{
    for (int kind : {int(gkColorLogo), int(gkDarkLogo), int(gkLightLogo), 6, 255}) {
        Use(kind);
        auto graph = std::make_unique<TTrayGraph>();
        graph->SetSize({16, 16});
        const QImage before = graph->Image();
        graph->Draw(Hist({1024}), Hist({1024}));
        EXPECT_EQ(graph->Image(), before) << kind;
        EXPECT_EQ(graph->HistoryIn.GetValue(0), 1024u);  // copied all the same
    }
}

// On a 2x screen the tray shows the icon at 32 device pixels: the graph is drawn in
// them (a column per device pixel), not a 16 pixel picture scaled up.
TEST_F(TrayGraph, AtRatioTwoTheGraphIsDrawnInDevicePixels)
{
    Use(gkHistogram);
    const TRateHistory full = Hist(std::vector<std::uint64_t>(60, 1024));
    const TRateHistory none = Hist({});
    const auto columns = [](const QImage& image) {
        // The row just above the bottom frame: one letter per column drawn.
        const std::string row = Letters(image)[size_t(image.height() - 2)];
        return std::count(row.begin(), row.end(), 'R');
    };
    TTrayGraph graph;
    graph.SetSize({16, 16});
    graph.Draw(full, none);
    EXPECT_EQ(columns(graph.Image()), 14);
    EXPECT_EQ(graph.Image().devicePixelRatio(), 1.0);

    graph.SetSize({16, 16}, 2.0);
    graph.Draw(full, none);
    const QImage& image = graph.Image();
    EXPECT_EQ(image.size(), QSize(32, 32));
    EXPECT_EQ(image.devicePixelRatio(), 2.0);
    EXPECT_EQ(image.deviceIndependentSize(), QSizeF(16, 16));
    EXPECT_EQ(columns(image), 30);
    // Drawn again at the same size: still the ratio the tray reads.
    graph.Draw(full, none);
    EXPECT_EQ(graph.Image().devicePixelRatio(), 2.0);

    const struct {
        QSize Size;
        qreal Ratio;
        QSize Pixels;
    } cases[] = {{{16, 16}, 1.0, {16, 16}}, {{16, 16}, 1.5, {24, 24}}, {{22, 22}, 2.0, {44, 44}},
                 {{16, 16}, 0.5, {16, 16}}, {{0, 0}, 2.0, {0, 0}}};
    for (const auto& c : cases)
        EXPECT_EQ(TrayIconPixels(c.Size, c.Ratio), c.Pixels) << c.Ratio;
}

TEST_F(TrayGraph, TinyAndEmptyImagesDrawWithoutFault)
{
    for (QSize size : {QSize(0, 0), QSize(1, 1), QSize(2, 3), QSize(5, 5), QSize(3, 40)}) {
        for (int kind : {gkHistogram, gkThickBars, gkThinBars}) {
            Use(kind);
            auto graph = std::make_unique<TTrayGraph>();
            graph->SetSize(size);
            graph->Draw(Hist({5000, 1}), Hist({1, 5000}));
            EXPECT_EQ(graph->Size(), size.isEmpty() ? QSize(0, 0) : size);
        }
    }
}

}  // namespace
}  // namespace quellix
