#include "gui/controls/plot_raster.h"

#include <algorithm>
#include <cmath>

namespace quellix {

namespace {

// x (premultiplied ARGB) times a / 255 in every channel, two channels at a time.
inline uint ByteMul(uint x, uint a)
{
    uint t = (x & 0xff00ffu) * a;
    t = ((t + ((t >> 8) & 0xff00ffu) + 0x800080u) >> 8) & 0xff00ffu;
    x = ((x >> 8) & 0xff00ffu) * a;
    x = (x + ((x >> 8) & 0xff00ffu) + 0x800080u) & 0xff00ff00u;
    return x | t;
}

// Lays the premultiplied colour, weighted by coverage (0 to 255), over the pixel.
inline void Blend(QRgb& pixel, QRgb color, uint coverage)
{
    const uint s = coverage >= 255 ? color : ByteMul(color, coverage);
    pixel = s + ByteMul(pixel, 255 - qAlpha(s));
}

inline uint CoverageByte(double coverage)
{
    return coverage <= 0 ? 0u : coverage >= 1 ? 255u : uint(coverage * 255.0 + 0.5);
}

// Of a pixel row, the part below a line at height u above the row's top (rows grow
// downwards: u = 0 the row's top, u = 1 its bottom).
inline double RowBelow(double u)
{
    return u <= 0 ? 1.0 : u >= 1 ? 0.0 : 1.0 - u;
}
// Its integral from 0 to u.
inline double RowBelowIntegral(double u)
{
    return u <= 0 ? u : u >= 1 ? 0.5 : u - 0.5 * u * u;
}

// The mean part of a pixel row lying below a line that runs straight from height ua
// to height ub (both relative to the row's top) across the piece of column.
double MeanRowBelow(double ua, double ub)
{
    if (std::abs(ub - ua) < 1e-9)
        return RowBelow(ua);
    return (RowBelowIntegral(ub) - RowBelowIntegral(ua)) / (ub - ua);
}

void LeftToRight(const QPointF* points, int count, std::vector<QPointF>& out)
{
    out.assign(points, points + count);
    if (count > 1 && out.front().x() > out.back().x())
        std::reverse(out.begin(), out.end());
}

}  // namespace

void TPlotRaster::FillToBaseline(QImage& image, const QRect& clip, const QPointF* points, int count, int baseline,
                                 const QColor& color)
{
    const QRect area = clip & image.rect();
    if (count < 2 || area.isEmpty() || color.alpha() == 0)
        return;
    LeftToRight(points, count, m_points);
    // Worked out for a curve above the baseline; a curve below is mirrored about it,
    // which maps pixel rows onto pixel rows because the baseline is whole.
    const bool below = std::any_of(m_points.begin(), m_points.end(), [&](const QPointF& p) { return p.y() > baseline; });
    if (below)
        for (QPointF& p : m_points)
            p.setY(2.0 * baseline - p.y());
    auto imageRow = [&](int row) { return below ? 2 * baseline - 1 - row : row; };

    const QRgb src = qPremultiply(color.rgba());
    uchar* const bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    const int firstColumn = std::max(int(std::floor(m_points.front().x())), area.left());
    const int lastColumn = std::min(int(std::ceil(m_points.back().x())) - 1, area.right());
    size_t segment = 0;
    struct TPiece {
        double Width, Ya, Yb;
    };
    for (int column = firstColumn; column <= lastColumn; ++column) {
        // The pieces of the curve over this column: one, or two where a point lies
        // inside it.
        TPiece pieces[4];
        int pieceCount = 0;
        double covered = 0;
        double top = baseline;
        double fullFrom = -1e300;
        while (segment + 1 < m_points.size() && m_points[segment + 1].x() <= column)
            ++segment;
        for (size_t s = segment; s + 1 < m_points.size() && m_points[s].x() < column + 1 && pieceCount < 4; ++s) {
            const QPointF p0 = m_points[s];
            const QPointF p1 = m_points[s + 1];
            const double a = std::max<double>(column, p0.x());
            const double b = std::min<double>(column + 1, p1.x());
            if (b <= a)
                continue;
            const double slope = (p1.y() - p0.y()) / (p1.x() - p0.x());
            const double ya = p0.y() + (a - p0.x()) * slope;
            const double yb = p0.y() + (b - p0.x()) * slope;
            pieces[pieceCount++] = {b - a, ya, yb};
            covered += b - a;
            top = std::min({top, ya, yb});
            fullFrom = std::max({fullFrom, ya, yb});
        }
        if (pieceCount == 0)
            continue;
        const int firstRow = int(std::floor(top));
        const int firstFull = std::min(int(std::ceil(fullFrom)), baseline);
        const uint full = CoverageByte(covered);
        for (int row = firstRow; row < baseline; ++row) {
            const int y = imageRow(row);
            if (y < area.top() || y > area.bottom())
                continue;
            uint coverage = full;
            if (row < firstFull) {
                double sum = 0;
                for (int i = 0; i < pieceCount; ++i)
                    sum += pieces[i].Width * MeanRowBelow(pieces[i].Ya - row, pieces[i].Yb - row);
                coverage = CoverageByte(sum);
            }
            if (coverage > 0)
                Blend(reinterpret_cast<QRgb*>(bits + y * stride)[column], src, coverage);
        }
    }
}

void TPlotRaster::StrokePolyline(QImage& image, const QRect& clip, const QPointF* points, int count, double width,
                                 TStrokeShape shape, const QColor& color)
{
    const QRect area = clip & image.rect();
    if (count < 2 || area.isEmpty() || color.alpha() == 0 || width <= 0)
        return;
    LeftToRight(points, count, m_points);
    const double r = width / 2;
    const double reach = r + 1;
    const bool round = shape == TStrokeShape::Round;

    // The stroke is the set of points within r of the line: round caps and joins,
    // and no seams between segments. Flat caps cut it at the line's two ends; a bevel
    // cuts each join's outer corner along the chord between the two segments' outer
    // corners, where a point lies beyond the end of one segment and before the start
    // of the next.
    struct TSegment {
        double Ax, Ay, Dx, Dy, Length, MinX, MaxX;
    };
    struct TJoin {
        bool Bevel = false;
        double Px, Py;
        double Ux, Uy;  // unit normal of the chord, pointing away from the point
        double Chord;   // distance from the point to the chord
    };
    const size_t n = m_points.size() - 1;
    std::vector<TSegment> segments(n);
    for (size_t i = 0; i < n; ++i) {
        const QPointF a = m_points[i];
        const QPointF b = m_points[i + 1];
        const double dx = b.x() - a.x();
        const double dy = b.y() - a.y();
        const double length = std::hypot(dx, dy);
        segments[i] = {a.x(), a.y(), length > 0 ? dx / length : 1.0, length > 0 ? dy / length : 0.0, length,
                       std::min(a.x(), b.x()), std::max(a.x(), b.x())};
    }
    // joins[i]: at point i, between segments i - 1 and i.
    std::vector<TJoin> joins(round ? 0 : n + 1);
    if (!round) {
        for (size_t i = 1; i < n; ++i) {
            const TSegment& s1 = segments[i - 1];
            const TSegment& s2 = segments[i];
            const double cross = s1.Dx * s2.Dy - s1.Dy * s2.Dx;
            if (s1.Length <= 0 || s2.Length <= 0 || std::abs(cross) < 1e-9)
                continue;
            // The outer normals: on the side away from the turn.
            const double side = cross > 0 ? -1.0 : 1.0;
            const double o1x = -side * s1.Dy, o1y = side * s1.Dx;
            const double o2x = -side * s2.Dy, o2y = side * s2.Dx;
            const double ux = o1x + o2x;
            const double uy = o1y + o2y;
            const double length = std::hypot(ux, uy);
            if (length < 1e-9)
                continue;
            TJoin& join = joins[i];
            join.Bevel = true;
            join.Px = m_points[i].x();
            join.Py = m_points[i].y();
            join.Ux = ux / length;
            join.Uy = uy / length;
            join.Chord = r * (o1x * join.Ux + o1y * join.Uy);
        }
    }
    auto planeCoverage = [](double distance) { return std::clamp(0.5 - distance, 0.0, 1.0); };
    // The bevel's cut, for a point beyond segment s1's end and before s2's start.
    auto bevelCut = [&](const TJoin& j, const TSegment& s1, const TSegment& s2, double px, double py) {
        const double vx = px - j.Px;
        const double vy = py - j.Py;
        if (vx * s1.Dx + vy * s1.Dy <= 0 || vx * s2.Dx + vy * s2.Dy >= 0)
            return 1.0;
        return planeCoverage(vx * j.Ux + vy * j.Uy - j.Chord);
    };
    auto segmentCoverage = [&](size_t index, double px, double py) {
        const TSegment& s = segments[index];
        const double vx = px - s.Ax;
        const double vy = py - s.Ay;
        const double along = vx * s.Dx + vy * s.Dy;
        const double t = std::clamp(along, 0.0, s.Length);
        const double ex = vx - s.Dx * t;
        const double ey = vy - s.Dy * t;
        const double d2 = ex * ex + ey * ey;
        const double outer = r + 0.5;
        if (d2 >= outer * outer)
            return 0.0;
        const double inner = r - 0.5;
        double coverage = inner > 0 && d2 <= inner * inner ? 1.0 : std::clamp(outer - std::sqrt(d2), 0.0, 1.0);
        if (round)
            return coverage;
        if (s.Length <= 0)
            return 0.0;
        if (index == 0)
            coverage = std::min(coverage, planeCoverage(-along));
        else if (joins[index].Bevel)
            coverage = std::min(coverage, bevelCut(joins[index], segments[index - 1], s, px, py));
        if (index + 1 == n)
            coverage = std::min(coverage, planeCoverage(along - s.Length));
        else if (joins[index + 1].Bevel)
            coverage = std::min(coverage, bevelCut(joins[index + 1], s, segments[index + 1], px, py));
        return coverage;
    };

    const QRgb src = qPremultiply(color.rgba());
    uchar* const bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    const int firstColumn = std::max(int(std::floor(m_points.front().x() - reach)), area.left());
    const int lastColumn = std::min(int(std::ceil(m_points.back().x() + reach)), area.right());
    size_t lo = 0;
    size_t hi = 0;
    for (int column = firstColumn; column <= lastColumn; ++column) {
        const double cx = column + 0.5;
        while (lo < n && segments[lo].MaxX + reach < cx)
            ++lo;
        hi = std::max(hi, lo);
        while (hi < n && segments[hi].MinX - reach <= cx)
            ++hi;
        if (lo >= hi)
            continue;
        // The rows the active segments can reach in this column.
        double top = 1e300;
        double bottom = -1e300;
        for (size_t i = lo; i < hi; ++i) {
            const TSegment& s = segments[i];
            const double x0 = std::clamp(cx - reach, s.MinX, s.MaxX);
            const double x1 = std::clamp(cx + reach, s.MinX, s.MaxX);
            double y0 = s.Ay;
            double y1 = s.Ay + s.Dy * s.Length;
            if (s.Dx > 1e-9) {
                y0 = s.Ay + (x0 - s.Ax) * s.Dy / s.Dx;
                y1 = s.Ay + (x1 - s.Ax) * s.Dy / s.Dx;
            }
            top = std::min({top, y0, y1});
            bottom = std::max({bottom, y0, y1});
        }
        const int firstRow = std::max(int(std::floor(top - reach)), area.top());
        const int lastRow = std::min(int(std::ceil(bottom + reach)), area.bottom());
        for (int y = firstRow; y <= lastRow; ++y) {
            const double cy = y + 0.5;
            double coverage = 0;
            for (size_t i = lo; i < hi && coverage < 1; ++i)
                coverage = std::max(coverage, segmentCoverage(i, cx, cy));
            const uint c = CoverageByte(coverage);
            if (c > 0)
                Blend(reinterpret_cast<QRgb*>(bits + y * stride)[column], src, c);
        }
    }
}

}  // namespace quellix
