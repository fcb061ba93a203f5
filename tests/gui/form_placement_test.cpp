// Fitting a window into the screen's available area: shrunk where it would not fit
// with its frame, centred frame and all, never past the area's top-left corner.
#include "gui/form_placement.h"

#include <gtest/gtest.h>

namespace quellix {
namespace {

TEST(FormPlacement, FitInAreaShrinksAndCentresWithTheFrame)
{
    const QMargins frame(4, 24, 4, 4);
    const struct {
        QSize Wanted;
        QRect Area;
        QRect Expected;  // the window's size and its frame's top-left corner
    } cases[] = {
        // Fits: centred, the frame's left and right margins alike.
        {{740, 420}, {0, 0, 1024, 768}, {138, 160, 740, 420}},
        // 1280 x 800 at 2x: shrunk to the area less the frame, both ways.
        {{740, 420}, {0, 0, 640, 400}, {0, 0, 632, 372}},
        // Too tall only: the width stays.
        {{400, 420}, {0, 0, 640, 400}, {116, 0, 400, 372}},
        // A panel at the top: the area starts below it.
        {{740, 420}, {0, 30, 640, 370}, {0, 30, 632, 342}},
        // Smaller than any frame: one pixel, at the area's corner.
        {{740, 420}, {10, 20, 6, 6}, {10, 20, 1, 1}},
    };
    for (const auto& c : cases) {
        const QRect fit = FitInArea(c.Wanted, frame, c.Area);
        EXPECT_EQ(fit, c.Expected) << c.Area.width() << "x" << c.Area.height() << ": " << fit.x() << "," << fit.y()
                                   << " " << fit.width() << "x" << fit.height();
    }
}

}  // namespace
}  // namespace quellix
