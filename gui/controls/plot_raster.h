// Antialiased drawing of a rate graph's curves straight into a premultiplied ARGB32
// image. A graph's curves are x-monotone polylines with thousands of points; a
// painter strokes such a line through its general outline stroker and rasterizer,
// which at a full-screen width costs tens of milliseconds a repaint. Here each pixel
// column looks only at the few segments that reach it, and the coverage is computed
// from the geometry directly: exact for the filled area, from the distance to the
// line for strokes. The picture matches what the painter draws to within a few
// levels at the edges.
#pragma once

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRect>
#include <vector>

namespace quellix {

// The ends and corners of a stroke: round caps and round joins, or flat caps and
// bevel joins.
enum class TStrokeShape { Round, FlatBevel };

class TPlotRaster {
public:
    // Fills the area between the polyline and the horizontal line y = baseline (an
    // integer), the polygon a painter fills from (first.x, baseline), the points and
    // (last.x, baseline). Points are ordered by x (either way) and lie on one side of
    // the baseline. Nothing outside clip changes.
    void FillToBaseline(QImage& image, const QRect& clip, const QPointF* points, int count, int baseline,
                        const QColor& color);
    // Strokes the polyline width pixels wide, as a painter with a solid pen of that
    // width would. Points are ordered by x (either way). Nothing outside clip changes.
    void StrokePolyline(QImage& image, const QRect& clip, const QPointF* points, int count, double width,
                        TStrokeShape shape, const QColor& color);

private:
    std::vector<QPointF> m_points;   // the polyline, left to right
    std::vector<float> m_coverage;   // one column's coverage, by row
};

}  // namespace quellix
