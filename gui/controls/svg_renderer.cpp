// Rendering of the program's SVG pictures through QtSvg; see svg_renderer.h.
#include "gui/controls/svg_renderer.h"

#include "general/str_format.h"
#include "general/singleton.h"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>
#include <QWidget>
#include <algorithm>
#include <array>
#include <cmath>

namespace quellix {

namespace {

// sRGB transfer function both ways. The forward table is exact for 8-bit input; the
// inverse uses 4096 steps of linear light, finer than any 8-bit output step needs.
struct TGammaTables {
    // Indexed by an 8-bit channel value; holds linear light from 0 to 1.
    std::array<float, 256> toLinear{};
    // Indexed by linear light times 4095; holds the 8-bit channel value.
    std::array<std::uint8_t, 4096> toSrgb{};

    TGammaTables()
    {
        for (int i = 0; i < 256; ++i) {
            const double c = i / 255.0;
            // 10 takes the straight segment and gives about 0.003; 128 takes the power curve and
            // gives about 0.216.
            toLinear[i] = float(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
        }
        for (int i = 0; i < 4096; ++i) {
            const double l = i / 4095.0;
            const double c = l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1.0 / 2.4) - 0.055;
            toSrgb[i] = std::uint8_t(std::lround(std::clamp(c, 0.0, 1.0) * 255.0));
        }
    }
};

// Built on the first call and shared from then on; initialisation of a local static is
// thread-safe.
const TGammaTables& Gamma()
{
    static const TGammaTables tables;
    return tables;
}

}  // namespace

QString TSVGRenderer::ResourcePath(const QString& resourceName)
{
    // Qt resource paths are case-sensitive, so lowering the name works only while the picture
    // files have lower-case names.
    return QStringLiteral(":/images/") + resourceName.toLower() + QStringLiteral(".svg");
}

QByteArray TSVGRenderer::LoadResource(const QString& resourceName)
{
    QFile file(ResourcePath(resourceName));
    if (resourceName.isEmpty() || !file.open(QIODevice::ReadOnly))
        throw EResNotFound(Format("Resource %s not found", {resourceName}).toStdString());
    return file.readAll();
}

// Bad data throws even when the size is empty; a valid picture with an empty size gives a null
// image, which Draw takes as nothing to paint.
QImage TSVGRenderer::RenderData(const QByteArray& svg, QSize size, bool grayscale,
                                TAlignment horzAlign, TTextLayout vertAlign)
{
    QSvgRenderer renderer(svg);
    if (!renderer.isValid())
        throw EInvalidGraphic("Invalid SVG image");
    if (size.width() <= 0 || size.height() <= 0)
        return QImage();

    QImage bitmap(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, which would show around the picture.
    bitmap.fill(Qt::transparent);

    QSizeF picture = renderer.viewBoxF().size();
    if (picture.isEmpty())
        picture = renderer.defaultSize();
    // Without any size of its own the picture cannot be scaled: the divisions below need both
    // sides above zero.
    if (picture.isEmpty())
        return bitmap;
    // The smaller factor keeps the whole picture inside: 24 by 12 in 48 by 48 gives factors 2 and
    // 4, so it is drawn 48 by 24, with y at 12 when centred and 24 at the bottom.
    const double fit = std::min(size.width() / picture.width(), size.height() / picture.height());
    const double w = picture.width() * fit;
    const double h = picture.height() * fit;
    double x = 0;
    if (horzAlign == taCenter)
        x = (size.width() - w) / 2;
    else if (horzAlign == taRightJustify)
        x = size.width() - w;
    double y = 0;
    if (vertAlign == tlCenter)
        y = (size.height() - h) / 2;
    else if (vertAlign == tlBottom)
        y = size.height() - h;

    {
        // The inner block ends the painter before ToGrayscale converts and rewrites the image.
        QPainter painter(&bitmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        renderer.render(&painter, QRectF(x, y, w, h));
    }
    if (grayscale)
        ToGrayscale(bitmap);
    return bitmap;
}

QImage TSVGRenderer::Render(const QString& resourceName, QSize size, bool grayscale,
                            TAlignment horzAlign, TTextLayout vertAlign) const
{
    return RenderData(LoadResource(resourceName), size, grayscale, horzAlign, vertAlign);
}

void TSVGRenderer::Draw(QPainter& canvas, const QString& resourceName, const QRect& rect,
                        double scale, bool grayscale, TAlignment horzAlign,
                        TTextLayout vertAlign) const
{
    // A side of 15 logical pixels at scale 1.5 is 22.5 and rounds to 23 device pixels.
    const QSize size(int(std::lround(rect.width() * scale)), int(std::lround(rect.height() * scale)));
    // Rendered before the canvas is touched, so an exception leaves the painter's state as it was.
    const QImage bitmap = Render(resourceName, size, grayscale, horzAlign, vertAlign);
    if (bitmap.isNull())
        return;
    canvas.save();
    canvas.setRenderHint(QPainter::SmoothPixmapTransform);
    // The target is in logical units: the larger bitmap is fitted into rect, and the painter's own
    // device scale brings it back to about one bitmap pixel per screen pixel.
    canvas.drawImage(QRectF(rect), bitmap);
    canvas.restore();
}

void TSVGRenderer::DrawControl(QPainter& canvas, const QWidget& control, const QString& resourceName,
                               bool grayscale, TAlignment horzAlign, TTextLayout vertAlign) const
{
    // The ratio is read on each call, so a control moved to a screen with another ratio is
    // rendered to match at its next paint.
    Draw(canvas, resourceName, control.rect(), control.devicePixelRatioF(), grayscale, horzAlign,
         vertAlign);
}

namespace {
TSingleton<TSVGRenderer> g_svgRenderer;
}

// The class has no data members, so no picture or setting carries over from one call to the next.
TSVGRenderer& SVGRenderer()
{
    return g_svgRenderer.Get();
}

void FreeSVGRenderer()
{
    g_svgRenderer.Free();
}

void ToGrayscale(QImage& image)
{
    if (image.isNull())
        return;
    // Remembered so that the caller gets its own format back; RenderData passes a premultiplied
    // image.
    const QImage::Format original = image.format();
    // Work on straight (not premultiplied) alpha so that the colour values are true.
    if (original != QImage::Format_ARGB32)
        image.convertTo(QImage::Format_ARGB32);
    const TGammaTables& g = Gamma();
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = line[x];
            // The weights add up to 1, so white stays white. Pure red gives 0.2126, table index
            // 871 and grey 127.
            const float lum = 0.2126f * g.toLinear[qRed(p)] + 0.7152f * g.toLinear[qGreen(p)] +
                              0.0722f * g.toLinear[qBlue(p)];
            // The clamp keeps float rounding from indexing past the table's end.
            const int v = g.toSrgb[std::clamp(int(std::lround(lum * 4095.0f)), 0, 4095)];
            line[x] = qRgba(v, v, v, qAlpha(p));
        }
    }
    if (original != QImage::Format_ARGB32)
        image.convertTo(original);
}

}  // namespace quellix
