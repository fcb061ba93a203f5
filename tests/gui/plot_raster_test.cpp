// The graph's own curve drawing against what a painter draws for the same polygon or
// pen: the same pixels inside and outside, and edges within a few levels, for flat,
// steep, spiky and mirrored curves, narrow and wide pens, clipped and unclipped.
#include "gui/controls/plot_raster.h"

#include <QImage>
#include <QPainter>
#include <QPen>
#include <QPolygonF>
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

namespace quellix {
namespace {

const QColor kBack(0x10, 0x18, 0x30);

QImage Canvas(const QSize& size = QSize(160, 120))
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(kBack);
    return image;
}

// Points every step pixels from x0 to the left or right, at heights from a rule.
template <typename Height>
QPolygonF Curve(int x0, int step, int count, Height height)
{
    QPolygonF points;
    for (int i = 0; i < count; ++i)
        points.append(QPointF(x0 + i * step, height(i)));
    return points;
}

struct TDifference {
    int Largest = 0;  // the largest channel difference of any pixel
    int Over = 0;     // pixels differing by more than the allowed edge error
    int Drawn = 0;    // pixels the painter changed
};

TDifference Compare(const QImage& ours, const QImage& painter, int edgeError)
{
    TDifference d;
    for (int y = 0; y < ours.height(); ++y)
        for (int x = 0; x < ours.width(); ++x) {
            const QRgb a = ours.pixel(x, y);
            const QRgb b = painter.pixel(x, y);
            const int diff = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                       std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
            d.Largest = std::max(d.Largest, diff);
            d.Over += diff > edgeError;
            d.Drawn += painter.pixel(x, y) != QColor(kBack).rgba();
        }
    return d;
}

TEST(PlotRaster, FillsTheAreaDownToTheBaselineAsThePainterDoes)
{
    struct Case {
        const char* name;
        QPolygonF curve;
        int baseline;
        QRect clip;
    } cases[] = {
        {"flat", Curve(10, 2, 60, [](int) { return 40.0; }), 100, {}},
        {"slopes", Curve(5, 2, 70, [](int i) { return 20.0 + 60.0 * std::abs(std::sin(i / 7.0)); }), 110, {}},
        {"spikes", Curve(150, -2, 70, [](int i) { return i % 5 == 0 ? 3.0 : 90.0 - i; }), 110, {}},
        {"wide steps", Curve(3, 6, 25, [](int i) { return 10.0 + (i * 37) % 80; }), 100, {}},
        {"below the baseline", Curve(10, 2, 60, [](int i) { return 61.0 + (i * 13) % 50; }), 60, {}},
        {"clipped", Curve(0, 4, 41, [](int i) { return 5.0 + (i * 29) % 100; }), 110, QRect(20, 15, 100, 80)},
    };
    const QColor fill(0x20, 0xE0, 0x40, 50);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QImage ours = Canvas();
        const QRect clip = c.clip.isNull() ? ours.rect() : c.clip;
        TPlotRaster raster;
        raster.FillToBaseline(ours, clip, c.curve.constData(), int(c.curve.size()), c.baseline, fill);

        QImage painted = Canvas();
        QPainter p(&painted);
        p.setClipRect(clip);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        QPolygonF polygon = c.curve;
        polygon.prepend(QPointF(c.curve.first().x(), c.baseline));
        polygon.append(QPointF(c.curve.last().x(), c.baseline));
        p.drawPolygon(polygon);
        p.end();

        const TDifference d = Compare(ours, painted, 2);
        EXPECT_GT(d.Drawn, 500);
        // Both compute the covered part of each edge pixel; the painter in 1/256ths.
        EXPECT_LE(d.Largest, 2);
    }
}

TEST(PlotRaster, StrokesTheLineAsThePainterDoes)
{
    struct Case {
        const char* name;
        QPolygonF curve;
        double width;
        TStrokeShape shape;
        QRect clip;
    } cases[] = {
        {"flat, round", Curve(10, 2, 60, [](int) { return 40.0; }), 2, TStrokeShape::Round, {}},
        {"slopes, round", Curve(5, 2, 70, [](int i) { return 20.0 + 60.0 * std::abs(std::sin(i / 7.0)); }), 2,
         TStrokeShape::Round, {}},
        {"spikes, round, wide", Curve(150, -4, 36, [](int i) { return i % 5 == 0 ? 6.0 : 100.0 - i; }), 4,
         TStrokeShape::Round, {}},
        {"flat, bevel", Curve(10, 2, 60, [](int) { return 40.0; }), 2, TStrokeShape::FlatBevel, {}},
        {"slopes, bevel", Curve(5, 2, 70, [](int i) { return 20.0 + 60.0 * std::abs(std::sin(i / 7.0)); }), 2,
         TStrokeShape::FlatBevel, {}},
        {"zigzag, bevel, wide", Curve(150, -4, 36, [](int i) { return 10.0 + (i * 37) % 90; }), 4,
         TStrokeShape::FlatBevel, {}},
        {"clipped, bevel", Curve(0, 4, 41, [](int i) { return 5.0 + (i * 29) % 100; }), 2, TStrokeShape::FlatBevel,
         QRect(20, 15, 100, 80)},
    };
    const QColor color(0xF0, 0x40, 0x20, 200);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QImage ours = Canvas();
        const QRect clip = c.clip.isNull() ? ours.rect() : c.clip;
        TPlotRaster raster;
        raster.StrokePolyline(ours, clip, c.curve.constData(), int(c.curve.size()), c.width, c.shape, color);

        QImage painted = Canvas();
        QPainter p(&painted);
        p.setClipRect(clip);
        p.setRenderHint(QPainter::Antialiasing);
        const bool round = c.shape == TStrokeShape::Round;
        p.setPen(QPen(color, c.width, Qt::SolidLine, round ? Qt::RoundCap : Qt::FlatCap,
                      round ? Qt::RoundJoin : Qt::BevelJoin));
        p.drawPolyline(c.curve);
        p.end();

        // Coverage from the distance to the line differs from the exact area at
        // slanted edges by a few levels, and by up to a third of the colour at the
        // tip of a sharp corner: a missing segment, a seam or a wrong join would
        // differ by the whole colour over many pixels.
        const TDifference d = Compare(ours, painted, 24);
        EXPECT_GT(d.Drawn, 100);
        EXPECT_LE(d.Largest, 96);
        EXPECT_LE(d.Over, d.Drawn * 3 / 100) << d.Over << " of " << d.Drawn;
    }
}

TEST(PlotRaster, LeavesEverythingOutsideTheClipAndDrawsNothingForTooFewPoints)
{
    const QPolygonF curve = Curve(0, 2, 80, [](int i) { return 10.0 + (i * 17) % 90; });
    const QRect clip(30, 20, 50, 40);
    QImage image = Canvas();
    TPlotRaster raster;
    raster.FillToBaseline(image, clip, curve.constData(), int(curve.size()), 110, QColor(255, 255, 255, 120));
    raster.StrokePolyline(image, clip, curve.constData(), int(curve.size()), 4, TStrokeShape::Round, Qt::white);
    raster.StrokePolyline(image, clip, curve.constData(), int(curve.size()), 4, TStrokeShape::FlatBevel, Qt::white);
    int changedInside = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const bool changed = image.pixel(x, y) != QColor(kBack).rgba();
            if (clip.contains(x, y))
                changedInside += changed;
            else
                ASSERT_FALSE(changed) << x << "," << y;
        }
    EXPECT_GT(changedInside, 500);

    QImage untouched = Canvas();
    const QPointF one(50, 50);
    raster.FillToBaseline(untouched, untouched.rect(), &one, 1, 100, Qt::white);
    raster.StrokePolyline(untouched, untouched.rect(), &one, 1, 2, TStrokeShape::Round, Qt::white);
    raster.StrokePolyline(untouched, untouched.rect(), curve.constData(), int(curve.size()), 2,
                          TStrokeShape::Round, Qt::transparent);
    EXPECT_EQ(untouched, Canvas());
}

}  // namespace
}  // namespace quellix
