// The tree's glyph pictures: expand buttons (plus/minus boxes and triangles, normal
// and hot), sort glyphs, header drop marks and the 24 check-box images, each in a
// light and a dark variant and at several pixel sizes. They are our own drawings,
// painted once per (kind, theme, size) on first use and kept by TIconCache; every
// picture carries its name ("ST_WINPLUS_HOT_DARK_17", "ST_CHECK_05_LIGHT_24") as
// the image text "name".
#pragma once

#include "smarttree/themes.h"

#include <QImage>
#include <QString>
#include <array>

namespace quellix {

enum TGlyphKind {
    gkWinPlusNormal = 0,
    gkWinPlusHot,
    gkWinMinusNormal,
    gkWinMinusHot,
    gkTriCollapsedNormal,
    gkTriCollapsedHot,
    gkTriExpandedNormal,
    gkTriExpandedHot,
    gkSortAsc,
    gkSortDesc,
    gkDropLeft,
    gkDropRight,
    gkGlyphKindCount
};

QString GlyphKindName(TGlyphKind kind);
QString ThemeName(TThemeMode theme);
QString GlyphResourceName(TGlyphKind kind, TThemeMode theme, int size);
QString CheckImageResourceName(int index, bool dark, int size);

// 16, 24, 32 or 48 for round(size * scale) (halves to even): <= 20, <= 28, <= 40, above.
int SnapGlyphSize(int size, double scale);
// The size a glyph of this kind is drawn at: sort glyphs and drop marks snapped,
// expand buttons clamped to 9..49 and made odd.
int GlyphSizeFor(TGlyphKind kind, int size);

// Our drawings; a null image for an unknown kind or check index 0.
QImage DrawGlyph(TGlyphKind kind, TThemeMode theme, int size);
QImage DrawCheckImage(int index, bool dark, int size);

class TIconCache {
public:
    TIconCache() = default;
    TIconCache(const TIconCache&) = delete;
    TIconCache& operator=(const TIconCache&) = delete;

    QImage GetCachedGlyph(TGlyphKind kind, TThemeMode theme, int size);
    static QImage LoadCheckImage(int index, bool dark, int size);

private:
    static constexpr int kSizes = 41;  // 9..49
    std::array<QImage, gkGlyphKindCount * 2 * kSizes> m_slots;
};

}  // namespace quellix
