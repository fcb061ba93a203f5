/*
 * Paints the tree's expand buttons, sort arrows and drop marks onto a caller's QPainter. All but
 * the row drop mark are images from the icon cache, requested in device pixels for the current
 * scale and drawn into logical rectangles; a null image draws nothing. The row drop mark is a
 * filled polygon and needs neither cache nor scale.
 */
#include "smarttree/rendering.h"

#include <QPainter>
#include <QPolygon>
#include <cmath>

namespace quellix {

// Scales below 1, zero included, are raised to 1.0, which keeps the later divisions by m_scale
// valid.
TTreeRenderer::TTreeRenderer(TVTButtonStyle buttonStyle, QSize buttonSize, double scale)
    : m_buttonStyle(buttonStyle), m_buttonSize(buttonSize), m_scale(scale < 1.0 ? 1.0 : scale),
      m_iconCache(std::make_unique<TIconCache>())
{
}

TTreeRenderer::~TTreeRenderer() = default;

// Relies on each hot glyph directly following its normal one in TGlyphKind. Styles other than
// bsTriangle get the plus and minus glyphs.
TGlyphKind TTreeRenderer::ButtonKind(TVTButtonStyle style, bool expanded, bool hot)
{
    int kind = style == bsTriangle ? (expanded ? gkTriExpandedNormal : gkTriCollapsedNormal)
                                   : (expanded ? gkWinMinusNormal : gkWinPlusNormal);
    if (hot)
        ++kind;
    return TGlyphKind(kind);
}

void TTreeRenderer::DrawButton(QPainter& canvas, const QRect& rect, bool expanded, bool hot)
{
    // nearbyint rounds halves to even by default: width 11 at scale 1.5 is 16.5 and asks for 16
    // pixels. The height plays no part; drawImage fits the glyph to rect.
    const int size = int(std::nearbyint(rect.width() * m_scale));
    const QImage glyph = m_iconCache->GetCachedGlyph(ButtonKind(m_buttonStyle, expanded, hot), m_theme, size);
    if (glyph.isNull())
        return;
    canvas.save();
    canvas.setRenderHint(QPainter::SmoothPixmapTransform);
    canvas.drawImage(rect, glyph);
    canvas.restore();
}

void TTreeRenderer::DrawSortGlyph(QPainter& canvas, const QRect& rect, bool descending)
{
    const int size = SnapGlyphSize(11, m_scale);
    const QImage glyph = m_iconCache->GetCachedGlyph(descending ? gkSortDesc : gkSortAsc, m_theme, size);
    if (glyph.isNull())
        return;
    // The glyph's pixels are device pixels: its logical size shrinks with the scale.
    const int w = int(std::lround(glyph.width() / m_scale));
    // At scale 2 a glyph 22 pixels high takes up 11 logical units.
    const int h = int(std::lround(glyph.height() / m_scale));
    const int x = rect.left() + (rect.width() - w) / 2;
    const int y = rect.top() + (rect.height() - h) / 2;
    canvas.drawImage(QRect(x, y, w, h), glyph);
}

void TTreeRenderer::DrawHeaderDropMark(QPainter& canvas, const QRect& rect, bool leftSide)
{
    const int size = SnapGlyphSize(24, m_scale);
    // Uses the light glyphs whatever m_theme holds.
    const QImage glyph = m_iconCache->GetCachedGlyph(leftSide ? gkDropLeft : gkDropRight, tmLight, size);
    if (glyph.isNull())
        return;
    const int w = int(std::lround(glyph.width() / m_scale));
    const int h = int(std::lround(glyph.height() / m_scale));
    // Keeps 2 units from the outer edge: for left 100, width 80 and w 24, x is 154 and the glyph
    // ends at 178.
    const int x = leftSide ? rect.left() + 2 : rect.left() + rect.width() - w - 2;
    const int y = rect.top() + (rect.height() - h) / 2;
    canvas.drawImage(QRect(x, y, w, h), glyph);
}

void TTreeRenderer::DrawRowDropMark(QPainter& canvas, const QRect& rect, bool above, const QColor& color)
{
    // Edges as the platform counts them: right and bottom lie outside the rectangle.
    const int l = rect.left(), t = rect.top(), r = rect.left() + rect.width(), b = rect.top() + rect.height();
    // Both shapes are a bar with a leg at each end pointing into the row. For a rectangle at (0,
    // 0) sized 100 by 20, the lower mark spans x 2 to 98, with its bar between y 17 and 19 and its
    // legs reaching up to 12.
    QPolygon points;
    if (above)
        points << QPoint(l + 2, t) << QPoint(r - 2, t) << QPoint(r - 2, t + 6) << QPoint(r - 6, t + 2)
               << QPoint(l + 6, t + 2) << QPoint(l + 2, t + 6);
    else
        points << QPoint(l + 2, b - 1) << QPoint(r - 2, b - 1) << QPoint(r - 2, b - 8) << QPoint(r - 7, b - 3)
               << QPoint(l + 7, b - 3) << QPoint(l + 2, b - 8);
    canvas.save();
    // Without this the painter's current pen would also stroke the outline and thicken the mark.
    canvas.setPen(Qt::NoPen);
    canvas.setBrush(color);
    canvas.drawPolygon(points);
    canvas.restore();
}

}  // namespace quellix
