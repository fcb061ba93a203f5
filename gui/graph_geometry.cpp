/*
 * Works out places, zoom values, resize edges and strut values from plain rectangles and numbers,
 * keeping nothing between calls. The functions do not call one another: the window itself hands
 * the rectangle from GraphWindowBounds to CascadeGraphWindow when it opens. QRect's right() and
 * bottom() name the last pixel inside, so a sum of origin and size lies one past them.
 */
#include "gui/graph_geometry.h"

#include "core/adapters.h"
#include "core/db_graph_rows.h"

#include <algorithm>
#include <cmath>

namespace quellix {

QRect GraphWindowBounds(const TGraphRow& row, const QRect& virtualDesktop, const QRect& primaryScreen)
{
    // Right and bottom as positions past the last pixel, all in 64 bits: a stored
    // value may be near the 32-bit limit and a sum of two must not wrap.
    const int64_t dl = int64_t{virtualDesktop.left()} - 50;
    const int64_t dt = int64_t{virtualDesktop.top()} - 50;
    const int64_t dw = int64_t{virtualDesktop.width()} + 100;
    const int64_t dh = int64_t{virtualDesktop.height()} + 100;
    // A 1920 x 1080 desktop at 0, 0 gives dl = -50, dw = 2020 and dr = 1970, so l + w may reach
    // 1970 but not pass it.
    const int64_t dr = dl + dw;
    const int64_t db = dt + dh;
    if (row.Left && row.Top && row.Width && row.Height) {
        const int64_t l = *row.Left;
        const int64_t t = *row.Top;
        const int64_t w = *row.Width;
        const int64_t h = *row.Height;
        const bool sizeOk = w >= 1 && h >= 1 && w <= dw && h <= dh;
        const bool placeOk = l >= dl && l < dr && t >= dt && t < db && l + w <= dr && t + h <= db;
        if (sizeOk && placeOk)
            return QRect(static_cast<int>(l), static_cast<int>(t), static_cast<int>(w), static_cast<int>(h));
    }
    // On a 1920 x 1080 screen at 0, 0 this gives 960 x 270 placed at 480, 405.
    const int w = primaryScreen.width() / 2;
    const int h = primaryScreen.height() / 4;
    return QRect(primaryScreen.left() + (primaryScreen.width() - w) / 2,
                 primaryScreen.top() + (primaryScreen.height() - h) / 2, w, h);
}

QPoint CascadeGraphWindow(const QRect& bounds, const QList<QPoint>& taken, const QRect& area, int step)
{
    QPoint at = bounds.topLeft();
    // Every taken corner can push at most once more; the bound ends the search even
    // when every place is taken.
    for (qsizetype tries = 0; tries <= taken.size() && taken.contains(at); ++tries) {
        at += QPoint(step, step);
        const QRect moved(at, bounds.size());
        // An invalid area turns the wrap off. After a wrap the loop tests the area's corner too,
        // and steps on if that is taken.
        if (area.isValid() && (moved.right() > area.right() || moved.bottom() > area.bottom()))
            at = area.topLeft();
    }
    return at;
}

double StepGraphZoom(double zoom, double step)
{
    // Rounding to a tenth keeps binary error from building up over repeated steps; 5.4 + 0.2
    // rounds to 5.6 and is clamped back to 5.4.
    const double next = std::round((zoom + step) * 10.0) / 10.0;
    return std::clamp(next, kGraphZoomMin, kGraphZoomMax);
}

Qt::Edges GraphResizeEdges(const QPoint& pos, const QSize& size)
{
    const bool left = pos.x() < kGraphEdgeGrip;
    const bool top = pos.y() < kGraphEdgeGrip;
    const bool right = pos.x() > size.width() - kGraphEdgeGrip;
    const bool bottom = pos.y() > size.height() - kGraphEdgeGrip;
    Qt::Edges edges;
    // Corners are tested before single edges, because a corner press meets both edge tests and
    // would otherwise size in one direction only.
    if (left && top)
        return Qt::LeftEdge | Qt::TopEdge;
    if (right && top)
        return Qt::RightEdge | Qt::TopEdge;
    if (left && bottom)
        return Qt::LeftEdge | Qt::BottomEdge;
    if (right && bottom)
        return Qt::RightEdge | Qt::BottomEdge;
    if (left)
        return Qt::LeftEdge;
    if (right)
        return Qt::RightEdge;
    if (top)
        return Qt::TopEdge;
    if (bottom)
        return Qt::BottomEdge;
    return edges;
}

std::array<uint32_t, 12> GraphStrut(int dockMode, int height, const QRect& monitor, const QSize& root)
{
    std::array<uint32_t, 12> s{};
    // Negative values become 0; cast directly, -1 would turn into 4294967295.
    const auto u = [](int64_t v) { return static_cast<uint32_t>(std::max<int64_t>(v, 0)); };
    const uint32_t startX = u(monitor.left());
    const uint32_t endX = u(int64_t{monitor.left()} + monitor.width() - 1);
    if (dockMode == 1) {
        s[2] = u(int64_t{monitor.top()} + height);  // top
        s[8] = startX;                              // top_start_x
        s[9] = endX;                                // top_end_x
    } else if (dockMode == 2) {
        // Measured from the root's bottom, not the monitor's: root height 1440, a monitor 1080
        // high at top 0 and a window of 100 give 460.
        s[3] = u(int64_t{root.height()} - (int64_t{monitor.top()} + monitor.height()) + height);  // bottom
        s[10] = startX;  // bottom_start_x
        s[11] = endX;    // bottom_end_x
    }
    return s;
}

}  // namespace quellix
