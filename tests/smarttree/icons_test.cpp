// Glyph names, the size rules of the glyph cache and a few pixels of our drawings.
#include "smarttree/icons.h"

#include "support/qt_print.h"

#include <gtest/gtest.h>

namespace quellix {
namespace {

TEST(Icons, SnapGlyphSizeTable)
{
    const struct {
        int Size;
        double Scale;
        int Expected;
    } table[] = {
        {11, 1.0, 16}, {11, 2.0, 24}, {11, 2.5, 24}, {11, 3.0, 32}, {11, 4.0, 48},
        {20, 1.0, 16}, {21, 1.0, 24}, {28, 1.0, 24}, {29, 1.0, 32}, {40, 1.0, 32}, {41, 1.0, 48},
        {24, 1.0, 24}, {24, 1.25, 32}, {24, 2.0, 48},
    };
    for (const auto& row : table)
        EXPECT_EQ(SnapGlyphSize(row.Size, row.Scale), row.Expected) << row.Size << " x " << row.Scale;
}

TEST(Icons, CachedGlyphSizes)
{
    TIconCache cache;
    const struct {
        TGlyphKind Kind;
        int Asked;
        int Loaded;
    } table[] = {
        {gkWinPlusNormal, 8, 9},   {gkWinPlusNormal, 50, 49}, {gkWinPlusNormal, 20, 19},
        {gkTriExpandedHot, 13, 13}, {gkSortAsc, 11, 16},      {gkSortDesc, 30, 32},
        {gkDropLeft, 24, 24},      {gkDropRight, 100, 48},
    };
    for (const auto& row : table) {
        const QImage glyph = cache.GetCachedGlyph(row.Kind, tmLight, row.Asked);
        ASSERT_FALSE(glyph.isNull());
        EXPECT_EQ(glyph.width(), row.Loaded) << GlyphKindName(row.Kind).toStdString() << " " << row.Asked;
        EXPECT_EQ(glyph.text(QStringLiteral("name")), GlyphResourceName(row.Kind, tmLight, row.Loaded));
    }
    // Decoded once: the same picture comes back.
    EXPECT_EQ(cache.GetCachedGlyph(gkWinPlusNormal, tmDark, 17).constBits(),
              cache.GetCachedGlyph(gkWinPlusNormal, tmDark, 18).constBits());
}

TEST(Icons, ResourceNames)
{
    EXPECT_EQ(GlyphResourceName(gkWinPlusHot, tmDark, 17), QStringLiteral("ST_WINPLUS_HOT_DARK_17"));
    EXPECT_EQ(GlyphResourceName(gkSortAsc, tmLight, 16), QStringLiteral("ST_SORT_ASC_LIGHT_16"));
    EXPECT_EQ(GlyphResourceName(gkTriCollapsedNormal, tmLight, 9), QStringLiteral("ST_TRI_COLLAPSED_NORMAL_LIGHT_9"));
    EXPECT_EQ(CheckImageResourceName(5, true, 24), QStringLiteral("ST_CHECK_05_DARK_24"));
    EXPECT_EQ(CheckImageResourceName(21, false, 48), QStringLiteral("ST_CHECK_21_LIGHT_48"));
    EXPECT_TRUE(TIconCache::LoadCheckImage(0, false, 16).isNull());
    EXPECT_EQ(TIconCache::LoadCheckImage(13, false, 32).size(), QSize(32, 32));
}

TEST(Icons, PlusAndMinusDifferInTheVerticalArm)
{
    for (TThemeMode theme : {tmLight, tmDark}) {
        const QImage plus = DrawGlyph(gkWinPlusNormal, theme, 17);
        const QImage minus = DrawGlyph(gkWinMinusNormal, theme, 17);
        const QColor centrePlus = plus.pixelColor(8, 8);
        const QColor armPlus = plus.pixelColor(8, 5);
        const QColor armMinus = minus.pixelColor(8, 5);
        EXPECT_EQ(centrePlus, minus.pixelColor(8, 8));
        EXPECT_EQ(armPlus, centrePlus);  // the vertical arm is drawn in the sign's colour
        EXPECT_NE(armMinus, centrePlus);  // the minus has box fill there
        EXPECT_LT(plus.pixelColor(0, 0).alpha(), 100);  // the rounded corner stays (nearly) clear
        // Light theme: a dark sign on a light face; dark theme the other way round.
        if (theme == tmLight)
            EXPECT_LT(centrePlus.lightness(), armMinus.lightness());
        else
            EXPECT_GT(centrePlus.lightness(), armMinus.lightness());
    }
}

TEST(Icons, CheckedBoxesAreFilledUncheckedAreNot)
{
    for (bool dark : {false, true}) {
        const QImage unchecked = DrawCheckImage(9, dark, 16);
        const QImage checked = DrawCheckImage(13, dark, 16);
        const QImage disabled = DrawCheckImage(16, dark, 16);
        // A point inside the box, off the check mark.
        const QColor face = unchecked.pixelColor(4, 11);
        const QColor accent = checked.pixelColor(4, 11);
        EXPECT_NE(face, accent);
        EXPECT_GT(accent.saturation(), 100);
        EXPECT_LT(disabled.pixelColor(4, 11).saturation(), 30);
    }
}

}  // namespace
}  // namespace quellix
