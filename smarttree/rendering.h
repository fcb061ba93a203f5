// TTreeRenderer picks and draws one tree's glyphs: expand buttons in the tree's
// button style, the header's sort glyph and column drop marks, and the row drop
// mark. The tree sets Scale (its paint scale) and Theme before each paint.
#pragma once

#include "smarttree/core_types.h"
#include "smarttree/icons.h"

#include <QColor>
#include <QRect>
#include <QSize>
#include <memory>

class QPainter;

namespace quellix {

class TTreeRenderer {
public:
    TTreeRenderer(TVTButtonStyle buttonStyle, QSize buttonSize, double scale);
    ~TTreeRenderer();
    TTreeRenderer(const TTreeRenderer&) = delete;
    TTreeRenderer& operator=(const TTreeRenderer&) = delete;

    TVTButtonStyle ButtonStyle() const { return m_buttonStyle; }
    void SetButtonStyle(TVTButtonStyle value) { m_buttonStyle = value; }
    QSize ButtonSize() const { return m_buttonSize; }
    double Scale() const { return m_scale; }
    void SetScale(double value) { m_scale = value < 1.0 ? 1.0 : value; }
    TThemeMode Theme() const { return m_theme; }
    void SetTheme(TThemeMode value) { m_theme = value; }
    TIconCache& IconCache() { return *m_iconCache; }

    // The glyph for the rectangle's width at the current scale, stretched into it.
    void DrawButton(QPainter& canvas, const QRect& rect, bool expanded, bool hot);
    // Drawn at its own (snapped) size, centred in the rectangle.
    void DrawSortGlyph(QPainter& canvas, const QRect& rect, bool descending);
    // Always the light images: the mark sits on the header's own face.
    void DrawHeaderDropMark(QPainter& canvas, const QRect& rect, bool leftSide);
    void DrawRowDropMark(QPainter& canvas, const QRect& rect, bool above, const QColor& color);

    // The glyph kind DrawButton picks.
    static TGlyphKind ButtonKind(TVTButtonStyle style, bool expanded, bool hot);

private:
    TVTButtonStyle m_buttonStyle;
    QSize m_buttonSize;
    double m_scale;
    TThemeMode m_theme = tmLight;
    std::unique_ptr<TIconCache> m_iconCache;
};

}  // namespace quellix
