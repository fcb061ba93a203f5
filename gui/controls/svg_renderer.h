// Draws the program's SVG pictures (resources/images/<name>.svg, compiled in as
// ":/images/<name>.svg") into a rectangle of a painter: rendered at the device
// resolution, aspect kept, aligned, optionally turned grey. It keeps no cache; each
// call parses the picture again (callers draw only when their inputs change).
#pragma once

#include "general/alignment.h"

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QString>
#include <stdexcept>

class QPainter;
class QWidget;

namespace quellix {

// Vertical placement of the picture inside its box (TAlignment is the horizontal).
enum TTextLayout { tlTop, tlCenter, tlBottom };

// A picture name with no resource behind it.
class EResNotFound : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Data that is not a readable SVG document.
class EInvalidGraphic : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TSVGRenderer {
public:
    // The Qt resource path of a picture name; names match without regard to case.
    static QString ResourcePath(const QString& resourceName);
    // The SVG document of a picture; raises EResNotFound when there is none.
    static QByteArray LoadResource(const QString& resourceName);

    // Renders the picture at rect's size times scale and draws it stretched into
    // rect, with its transparency. Raises EResNotFound or EInvalidGraphic; then
    // nothing is drawn.
    void Draw(QPainter& canvas, const QString& resourceName, const QRect& rect, double scale,
              bool grayscale, TAlignment horzAlign, TTextLayout vertAlign) const;
    // Draw over the control's whole client area at the control's device pixel ratio;
    // called from the control's paint event with a painter on it.
    void DrawControl(QPainter& canvas, const QWidget& control, const QString& resourceName,
                     bool grayscale, TAlignment horzAlign, TTextLayout vertAlign) const;

    // The bitmap Draw paints: size pixels, transparent where the picture is not.
    QImage Render(const QString& resourceName, QSize size, bool grayscale, TAlignment horzAlign,
                  TTextLayout vertAlign) const;
    // The same from an SVG document in memory; raises EInvalidGraphic on bad data.
    static QImage RenderData(const QByteArray& svg, QSize size, bool grayscale,
                             TAlignment horzAlign, TTextLayout vertAlign);
};

// The program's one renderer, made on first use.
TSVGRenderer& SVGRenderer();
void FreeSVGRenderer();

// Turns an image grey in place, keeping its alpha: luminance taken on linear
// (gamma-expanded) sRGB values, so mid tones keep their brightness.
void ToGrayscale(QImage& image);

}  // namespace quellix
