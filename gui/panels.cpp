// The panel model and the placement against a panel; see panels.h.
#include "gui/panels.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace quellix {

namespace {

// The first four values are the widths of the edges, then come start/end pairs in the same edge
// order. The pair of a side therefore sits at siLeftStartY + 2 * side (siTop = 2 gives 8,
// siTopStartX), which PanelsFromStruts computes, so the order must not change.
enum TStrutIndex {
    siLeft, siRight, siTop, siBottom,
    siLeftStartY, siLeftEndY, siRightStartY, siRightEndY,
    siTopStartX, siTopEndX, siBottomStartX, siBottomEndX,
};

// A range's start and end (inclusive), guarded against the end before the start and
// against values past INT_MAX.
QRect SpanRect(uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
    // Half of INT_MAX, because QRect stores its right edge as x + w - 1: two clamped values still
    // add up within an int.
    const auto clampInt = [](uint32_t v) { return int(std::min<uint32_t>(v, INT_MAX / 2)); };
    return QRect(clampInt(x), clampInt(y), clampInt(w), clampInt(h));
}

// Keeps `value` in [low, high]; when the range is empty the low end wins.
int KeepWithin(int value, int low, int high)
{
    // The order of the two calls decides the empty case: KeepWithin(50, 0, -20) first takes -20,
    // then 0. std::clamp is undefined when low exceeds high.
    return std::max(low, std::min(value, high));
}

}  // namespace

TStrut TStrut::FromPartial(const std::array<uint32_t, 12>& values)
{
    TStrut s;
    s.Values = values;
    return s;
}

TStrut TStrut::FromPlain(const std::array<uint32_t, 4>& values)
{
    TStrut s;
    for (int i = 0; i < 4; ++i)
        s.Values[size_t(i)] = values[size_t(i)];
    // Spanning the whole edge.
    for (int i = siLeftStartY; i <= siBottomEndX; i += 2) {
        s.Values[size_t(i)] = 0;
        // Far past a real screen, yet small enough that end - start + 1 doesn't wrap round to 0 in
        // 32 bits. The cut against each screen's geometry trims the excess.
        s.Values[size_t(i + 1)] = UINT32_MAX / 4;
    }
    return s;
}

// Turns each reservation into a rectangle in root coordinates and cuts it against each screen; the
// result keeps the order of screens. With a root of 3840x1080 and two screens side by side, a
// bottom strut of 40 from 1920 to 3839 becomes (1920, 1040, 1920x40): it misses the first screen,
// and the second one's available bottom drops from 1079 to 1039.
QList<TScreenPanels> PanelsFromStruts(const QList<QRect>& screens, const QSize& rootSize,
                                      const QList<TStrut>& struts)
{
    QList<TScreenPanels> result;
    for (const QRect& g : screens)
        result << TScreenPanels{g, g, {}};
    for (const TStrut& strut : struts) {
        const auto& v = strut.Values;
        for (int side = siLeft; side <= siBottom; ++side) {
            const uint32_t width = v[size_t(side)];
            if (width == 0)
                continue;
            uint32_t start = v[size_t(siLeftStartY + 2 * side)];
            uint32_t end = v[size_t(siLeftStartY + 2 * side + 1)];
            if (end < start)
                std::swap(start, end);
            // Both ends are inclusive, so equal ends still span one pixel.
            const uint32_t span = end - start + 1;
            QRect reserved;
            TPanelEdge edge = peBottom;
            switch (side) {
            case siLeft: reserved = SpanRect(0, start, width, span); edge = peLeft; break;
            case siRight:
                // Subtracted in 64 bits, since a width beyond the root's would wrap round in
                // unsigned arithmetic; here it gives 0.
                reserved = SpanRect(uint32_t(std::max<int64_t>(0, int64_t(rootSize.width()) - width)), start,
                                    width, span);
                edge = peRight;
                break;
            case siTop: reserved = SpanRect(start, 0, span, width); edge = peTop; break;
            default:
                reserved = SpanRect(start, uint32_t(std::max<int64_t>(0, int64_t(rootSize.height()) - width)),
                                    span, width);
                edge = peBottom;
                break;
            }
            for (TScreenPanels& screen : result) {
                const QRect part = reserved.intersected(screen.Geometry);
                if (part.isEmpty())
                    continue;
                // Only a reservation that reaches this screen's own edge is its panel.
                const QRect& g = screen.Geometry;
                const bool atEdge = (edge == peLeft && part.left() == g.left())
                                    || (edge == peRight && part.right() == g.right())
                                    || (edge == peTop && part.top() == g.top())
                                    || (edge == peBottom && part.bottom() == g.bottom());
                if (!atEdge)
                    continue;
                screen.Panels << TPanel{edge, part};
                // Reservations on one edge overlap rather than add up: max and min keep the
                // deepest, so panels of 40 and 30 pixels at the bottom take 40 away.
                QRect& a = screen.Available;
                switch (edge) {
                case peLeft: a.setLeft(std::max(a.left(), part.right() + 1)); break;
                case peRight: a.setRight(std::min(a.right(), part.left() - 1)); break;
                case peTop: a.setTop(std::max(a.top(), part.bottom() + 1)); break;
                case peBottom: a.setBottom(std::min(a.bottom(), part.top() - 1)); break;
                }
            }
        }
    }
    return result;
}

// The reverse of PanelsFromStruts for one panel. An empty rectangle gives all zeros, which
// reserves nothing.
std::array<uint32_t, 12> EdgeStrut(TPanelEdge edge, const QRect& rect, const QSize& rootSize)
{
    std::array<uint32_t, 12> s{};
    if (rect.isEmpty())
        return s;
    // Takes 64-bit values so that the sums and differences below can't overflow an int; negative
    // results become 0.
    const auto u = [](int64_t v) { return static_cast<uint32_t>(std::max<int64_t>(v, 0)); };
    switch (edge) {
    case peLeft:
        s[siLeft] = u(int64_t{rect.right()} + 1);
        s[siLeftStartY] = u(rect.top());
        s[siLeftEndY] = u(rect.bottom());
        break;
    case peRight:
        s[siRight] = u(int64_t{rootSize.width()} - rect.left());
        s[siRightStartY] = u(rect.top());
        s[siRightEndY] = u(rect.bottom());
        break;
    case peTop:
        s[siTop] = u(int64_t{rect.bottom()} + 1);
        s[siTopStartX] = u(rect.left());
        s[siTopEndX] = u(rect.right());
        break;
    case peBottom:
        // The width counts from the root's edge, not the panel's thickness: a panel with its top
        // at 1040 gives 40 in a root 1080 high, but 400 in one 1440 high, where the screen ends
        // above the root's bottom.
        s[siBottom] = u(int64_t{rootSize.height()} - rect.top());
        s[siBottomStartX] = u(rect.left());
        s[siBottomEndX] = u(rect.right());
        break;
    }
    return s;
}

namespace {

// A rectangle in device pixels in logical ones about origin: outward takes every
// logical pixel the rectangle touches, inward only those it covers wholly.
QRect RectToLogical(const QRect& r, QPoint origin, double ratio, bool outward)
{
    // The 1e-9 keeps floating-point noise on a whole number from moving the edge by a pixel. At
    // ratio 1.5 and origin 0, device pixels 100 to 199 have the bounds 66.67 and 133.33: outward
    // gives 66 to 133, inward 67 to 132.
    const auto edge = [&](int device, int originAxis, bool up) {
        const double v = originAxis + (device - originAxis) / ratio;
        return int(up ? std::ceil(v - 1e-9) : std::floor(v + 1e-9));
    };
    // Edges as exclusive bounds: left/top and right + 1/bottom + 1.
    const int left = edge(r.left(), origin.x(), !outward);
    const int top = edge(r.top(), origin.y(), !outward);
    const int right = edge(r.right() + 1, origin.x(), outward);
    const int bottom = edge(r.bottom() + 1, origin.y(), outward);
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

}  // namespace

TScreenPanels PanelsToLogical(const TScreenPanels& device, const QRect& logicalGeometry, double ratio)
{
    // Written as a negation so that NaN is caught too; the device values then come back as they
    // are, and logicalGeometry goes unused.
    if (!(ratio > 0) || ratio == 1.0)
        return device;
    const QPoint origin = device.Geometry.topLeft();
    TScreenPanels logical;
    logical.Geometry = logicalGeometry;
    // The available area rounds inward and the panels outward, so a logical pixel only partly
    // covered by a panel counts as the panel's. The intersection drops what rounding pushes past
    // the screen.
    logical.Available = RectToLogical(device.Available, origin, ratio, false) & logicalGeometry;
    for (const TPanel& panel : device.Panels)
        logical.Panels << TPanel{panel.Edge, RectToLogical(panel.Rect, origin, ratio, true) & logicalGeometry};
    return logical;
}

// The first screen containing the point wins, else the nearest by horizontal plus vertical
// distance, the earlier one on a tie. Returns -1 only for an empty list.
int ScreenAt(const QList<TScreenPanels>& screens, QPoint point)
{
    int best = -1;
    int bestDistance = INT_MAX;
    for (int i = 0; i < screens.size(); ++i) {
        const QRect& g = screens.at(i).Geometry;
        if (g.contains(point))
            return i;
        // Zero while the point is within the screen's range on this axis, else the distance to the
        // nearer side: x = 1925 against a right edge of 1919 gives 6.
        const int dx = std::max({g.left() - point.x(), 0, point.x() - g.right()});
        const int dy = std::max({g.top() - point.y(), 0, point.y() - g.bottom()});
        if (dx + dy < bestDistance) {
            bestDistance = dx + dy;
            best = i;
        }
    }
    return best;
}

QPoint PlaceAgainstPanel(const QSize& size, const TScreenPanels& screen, const std::optional<QRect>& iconGeometry,
                         QPoint cursor)
{
    const QPoint anchor = iconGeometry && iconGeometry->isValid() ? iconGeometry->center() : cursor;
    const int w = size.width();
    const int h = size.height();
    const TPanel* panel = nullptr;
    for (const TPanel& p : screen.Panels)
        if (p.Rect.contains(anchor)) {
            panel = &p;
            break;
        }
    // An anchor outside every panel still uses the screen's first one; with no panels the popup's
    // top-left corner starts at the anchor itself.
    if (!panel && !screen.Panels.isEmpty())
        panel = &screen.Panels.first();
    QPoint pos = anchor;
    if (panel) {
        const QRect& r = panel->Rect;
        switch (panel->Edge) {
        case peTop:
            pos = QPoint(KeepWithin(anchor.x() - w / 2, r.left(), r.right() + 1 - w), r.bottom() + 1);
            break;
        case peBottom:
            // Centred on the anchor, then kept within the panel's length. For a 300x200 popup, a
            // panel from x = 0 to 1919 with its top at 1040 and an anchor at x = 1900, 1750 is cut
            // to 1620 and y becomes 840.
            pos = QPoint(KeepWithin(anchor.x() - w / 2, r.left(), r.right() + 1 - w), r.top() - h);
            break;
        case peLeft:
            pos = QPoint(r.right() + 1, KeepWithin(anchor.y() - h / 2, r.top(), r.bottom() + 1 - h));
            break;
        case peRight:
            pos = QPoint(r.left() - w, KeepWithin(anchor.y() - h / 2, r.top(), r.bottom() + 1 - h));
            break;
        }
    }
    // Within the available area (a popup larger than it keeps its top-left corner in).
    const QRect& a = screen.Available;
    pos.setX(KeepWithin(pos.x(), a.left(), a.right() + 1 - w));
    pos.setY(KeepWithin(pos.y(), a.top(), a.bottom() + 1 - h));
    return pos;
}

}  // namespace quellix
