// The graph window's arithmetic, case by case: where it opens (stored, missing,
// off-screen or overflowing bounds), the zoom's steps and limits, the edges a press
// grabs and the strut a docked window reserves on one or two monitors.
#include "gui/graph_geometry.h"

#include "core/adapters.h"
#include "core/db_graph_rows.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

using namespace quellix;

namespace {

TGraphRow Bounds(std::optional<int64_t> l, std::optional<int64_t> t, std::optional<int64_t> w,
                 std::optional<int64_t> h)
{
    TGraphRow row;
    row.Found = true;
    row.Left = l;
    row.Top = t;
    row.Width = w;
    row.Height = h;
    return row;
}

TEST(GraphWindowBounds, StoredBoundsOnTheDesktopElseTheCentredDefault)
{
    const QRect desktop(0, 0, 2560, 1080);  // two screens side by side
    const QRect primary(0, 0, 1920, 1080);
    const QRect fallback(480, 405, 960, 270);
    constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
    const struct {
        const char* What;
        TGraphRow Row;
        QRect Expected;
    } cases[] = {
        {"never placed (all NULL)", Bounds({}, {}, {}, {}), fallback},
        {"one bound NULL", Bounds(10, 10, 300, {}), fallback},
        {"on the second screen", Bounds(2000, 100, 400, 150), QRect(2000, 100, 400, 150)},
        {"50 pixels past the edges still counts", Bounds(-50, -50, 2660, 1180), QRect(-50, -50, 2660, 1180)},
        {"a screen no longer attached", Bounds(2600, 100, 400, 150), fallback},
        {"sticking out to the right", Bounds(2400, 100, 400, 150), fallback},
        {"zero size", Bounds(10, 10, 0, 150), fallback},
        {"negative size", Bounds(10, 10, -5, 150), fallback},
        // What a NULL read as the largest integer gives: left + width must not wrap
        // into a small number that passes.
        {"largest integers", Bounds(kMax, kMax, kMax, kMax), fallback},
        {"left near the limit, width small", Bounds(kMax - 10, 0, 400, 150), fallback},
        {"width wraps a 32-bit sum", Bounds(100, 100, kMax, 100), fallback},
        {"beyond 32 bits", Bounds(int64_t{1} << 33, 0, 100, 100), fallback},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GraphWindowBounds(c.Row, desktop, primary), c.Expected) << c.What;
    // The default follows the primary screen's place.
    EXPECT_EQ(GraphWindowBounds(Bounds({}, {}, {}, {}), desktop, QRect(1920, 0, 640, 480)),
              QRect(2080, 180, 320, 120));
}

TEST(CascadeGraphWindow, StepsAsideFromOpenWindowsWithinTheArea)
{
    const QRect area(0, 0, 1024, 738);
    const QRect bounds(256, 288, 512, 192);
    const struct {
        const char* What;
        QList<QPoint> Taken;
        QPoint Expected;
    } cases[] = {
        {"none open", {}, {256, 288}},
        {"another elsewhere", {{10, 10}}, {256, 288}},
        {"one at its place", {{256, 288}}, {286, 318}},
        {"two stacked", {{256, 288}, {286, 318}}, {316, 348}},
        {"the second only", {{286, 318}}, {256, 288}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CascadeGraphWindow(bounds, c.Taken, area), c.Expected) << c.What;
    // Pushed past the bottom: starts again at the area's corner.
    EXPECT_EQ(CascadeGraphWindow(QRect(400, 530, 512, 192), {{400, 530}}, area), QPoint(0, 0));
    // Every place taken: the search ends.
    QList<QPoint> all{{0, 0}};
    for (int i = 0; i < 40; ++i)
        all << QPoint(30 * i, 30 * i);
    const QPoint end = CascadeGraphWindow(QRect(0, 0, 512, 192), all, area);
    EXPECT_TRUE(area.contains(end));
}

TEST(GraphZoom, StepsStayOnTenthsWithinTheLimits)
{
    double zoom = 1.0;
    for (int i = 0; i < 30; ++i)
        zoom = StepGraphZoom(zoom, 0.2);
    EXPECT_DOUBLE_EQ(zoom, 5.4);
    for (int i = 0; i < 30; ++i)
        zoom = StepGraphZoom(zoom, -0.2);
    EXPECT_DOUBLE_EQ(zoom, 0.4);
    EXPECT_DOUBLE_EQ(StepGraphZoom(1.0, 0.2), 1.2);
    EXPECT_DOUBLE_EQ(StepGraphZoom(5.3, 0.2), 5.4);
}

TEST(GraphResizeEdges, CornersFirstThenEdgesWithinTenPixels)
{
    const QSize size(200, 100);
    const struct {
        QPoint At;
        Qt::Edges Edges;
    } cases[] = {
        {{0, 0}, Qt::LeftEdge | Qt::TopEdge},       {{195, 5}, Qt::RightEdge | Qt::TopEdge},
        {{3, 95}, Qt::LeftEdge | Qt::BottomEdge},   {{199, 99}, Qt::RightEdge | Qt::BottomEdge},
        {{9, 50}, Qt::LeftEdge},                    {{191, 50}, Qt::RightEdge},
        {{100, 9}, Qt::TopEdge},                    {{100, 91}, Qt::BottomEdge},
        {{10, 50}, {}},                             {{190, 50}, {}},
        {{100, 50}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GraphResizeEdges(c.At, size), c.Edges) << c.At.x() << "," << c.At.y();
}

TEST(GraphStrut, ReservesTheWindowsHeightAtItsMonitorsEdge)
{
    // Two monitors: 1920x1080 at the left, 1280x1024 at its right, root 3200x1080.
    const QSize root(3200, 1080);
    auto top = GraphStrut(1, 160, QRect(1920, 0, 1280, 1024), root);
    EXPECT_EQ(top, (std::array<uint32_t, 12>{0, 0, 160, 0, 0, 0, 0, 0, 1920, 3199, 0, 0}));
    // At the bottom of the shorter monitor the strut counts from the root's bottom.
    auto bottom = GraphStrut(2, 160, QRect(1920, 0, 1280, 1024), root);
    EXPECT_EQ(bottom, (std::array<uint32_t, 12>{0, 0, 0, 216, 0, 0, 0, 0, 0, 0, 1920, 3199}));
    EXPECT_EQ(GraphStrut(0, 160, QRect(0, 0, 1920, 1080), root), (std::array<uint32_t, 12>{}));
}

}  // namespace
