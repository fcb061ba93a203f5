// The renderer's glyph choice and placement, drawn into images and sampled. With
// QX_SAVE_IMAGES set, the glyph and check-box sheets of both themes are written
// there as PNGs for a look by eye.
#include "smarttree/rendering.h"

#include "smarttree/core_check_images.h"
#include "support/window_shots.h"

#include <QPainter>
#include <gtest/gtest.h>

namespace quellix {
namespace {

QImage Canvas(int w, int h, QColor fill = Qt::transparent)
{
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(fill);
    return image;
}

QRect OpaqueBounds(const QImage& image)
{
    QRect bounds;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 0)
                bounds |= QRect(x, y, 1, 1);
    return bounds;
}

TEST(TreeRenderer, ButtonKinds)
{
    EXPECT_EQ(TTreeRenderer::ButtonKind(bsRectangle, false, false), gkWinPlusNormal);
    EXPECT_EQ(TTreeRenderer::ButtonKind(bsRectangle, false, true), gkWinPlusHot);
    EXPECT_EQ(TTreeRenderer::ButtonKind(bsRectangle, true, false), gkWinMinusNormal);
    EXPECT_EQ(TTreeRenderer::ButtonKind(bsRectangle, true, true), gkWinMinusHot);
    EXPECT_EQ(TTreeRenderer::ButtonKind(bsTriangle, false, false), gkTriCollapsedNormal);
    EXPECT_EQ(TTreeRenderer::ButtonKind(bsTriangle, false, true), gkTriCollapsedHot);
    EXPECT_EQ(TTreeRenderer::ButtonKind(bsTriangle, true, false), gkTriExpandedNormal);
    EXPECT_EQ(TTreeRenderer::ButtonKind(bsTriangle, true, true), gkTriExpandedHot);
}

TEST(TreeRenderer, ButtonFillsItsRectangleOnly)
{
    TTreeRenderer renderer(bsRectangle, QSize(13, 13), 1.0);
    for (TThemeMode theme : {tmLight, tmDark}) {
        renderer.SetTheme(theme);
        QImage image = Canvas(40, 40);
        {
            QPainter p(&image);
            renderer.DrawButton(p, QRect(10, 10, 13, 13), false, false);
        }
        const QRect bounds = OpaqueBounds(image);
        EXPECT_TRUE(QRect(10, 10, 13, 13).contains(bounds)) << bounds.x() << "," << bounds.y();
        const QImage glyph = DrawGlyph(gkWinPlusNormal, theme, 13);
        EXPECT_EQ(image.pixel(16, 16), glyph.pixel(6, 6));  // the sign's centre
    }
}

TEST(TreeRenderer, SortGlyphIsCentredAtItsOwnSize)
{
    TTreeRenderer renderer(bsRectangle, QSize(13, 13), 1.0);
    QImage image = Canvas(60, 60);
    {
        QPainter p(&image);
        renderer.DrawSortGlyph(p, QRect(20, 20, 11, 9), true);
    }
    // 16 x 16 around an 11 x 9 box: x = 20 + (11 - 16) / 2, y = 20 + (9 - 16) / 2, truncating.
    const QRect bounds = OpaqueBounds(image);
    EXPECT_TRUE(QRect(18, 17, 16, 16).contains(bounds));
    EXPECT_FALSE(bounds.isEmpty());
    // Descending points down: the lowest drawn pixels lie in the middle.
    const int bottom = bounds.bottom();
    EXPECT_GT(qAlpha(image.pixel(25, bottom)), 0);
}

TEST(TreeRenderer, HeaderDropMarkAlwaysUsesTheLightImages)
{
    TTreeRenderer renderer(bsRectangle, QSize(13, 13), 1.0);
    renderer.SetTheme(tmDark);
    QImage image = Canvas(100, 40);
    {
        QPainter p(&image);
        renderer.DrawHeaderDropMark(p, QRect(0, 0, 100, 40), true);
        renderer.DrawHeaderDropMark(p, QRect(0, 0, 100, 40), false);
    }
    const QImage left = DrawGlyph(gkDropLeft, tmLight, 24);
    const QImage right = DrawGlyph(gkDropRight, tmLight, 24);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x) {
            ASSERT_EQ(image.pixel(2 + x, 8 + y), left.pixel(x, y));
            ASSERT_EQ(image.pixel(100 - 24 - 2 + x, 8 + y), right.pixel(x, y));
        }
}

TEST(TreeRenderer, RowDropMarkPolygons)
{
    TTreeRenderer renderer(bsRectangle, QSize(13, 13), 1.0);
    QImage image = Canvas(100, 60);
    {
        QPainter p(&image);
        renderer.DrawRowDropMark(p, QRect(0, 0, 100, 20), true, Qt::red);
        renderer.DrawRowDropMark(p, QRect(0, 30, 100, 20), false, Qt::blue);
    }
    EXPECT_EQ(image.pixelColor(50, 0), QColor(Qt::red));
    EXPECT_EQ(image.pixelColor(3, 3), QColor(Qt::red));       // the left tip
    EXPECT_EQ(qAlpha(image.pixel(50, 4)), 0);                 // only a thin bar between the tips
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
    EXPECT_EQ(image.pixelColor(50, 48), QColor(Qt::blue));
    EXPECT_EQ(qAlpha(image.pixel(50, 40)), 0);
}

// Sheets for the eye: every glyph kind at a few sizes and every check image, on
// the theme's window colour.
TEST(TreeRenderer, WritesGlyphSheetsWhenAsked)
{
    if (!test::SavingImages())
        GTEST_SKIP() << "QX_SAVE_IMAGES not set";
    for (TThemeMode theme : {tmLight, tmDark}) {
        const QColor background = theme == tmDark ? QColor(0x20, 0x20, 0x20) : QColor(Qt::white);
        const int sizes[] = {9, 13, 17, 25, 33, 49};
        QImage sheet = Canvas(12 * 56 + 8, 6 * 56 + 8, background);
        {
            QPainter p(&sheet);
            TIconCache cache;
            for (int kind = 0; kind < gkGlyphKindCount; ++kind)
                for (int s = 0; s < 6; ++s) {
                    const QImage glyph = cache.GetCachedGlyph(TGlyphKind(kind), theme, sizes[s]);
                    p.drawImage(8 + kind * 56, 8 + s * 56, glyph);
                }
        }
        ASSERT_TRUE(test::SaveImage(sheet, QStringLiteral("glyphs_%1").arg(ThemeName(theme).toLower())));
        const TCheckImageList* list = GetCheckImageList(theme == tmDark ? ckDark : ckLight);
        QImage checks = Canvas(25 * 52 + 8, 4 * 52 + 8, background);
        {
            QPainter p(&checks);
            const int checkSizes[] = {16, 24, 32, 48};
            for (int index = 0; index < TCheckImageList::kCount; ++index)
                for (int s = 0; s < 4; ++s)
                    p.drawImage(8 + index * 52, 8 + s * 52, list->Image(index, checkSizes[s]));
        }
        ASSERT_TRUE(test::SaveImage(checks, QStringLiteral("checks_%1").arg(ThemeName(theme).toLower())));
    }
}

}  // namespace
}  // namespace quellix
