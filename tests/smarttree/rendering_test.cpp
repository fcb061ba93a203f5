// The renderer's glyph choice and placement, drawn into images and sampled; every
// glyph and check image of both themes drawn and standing out from its background.
#include "smarttree/rendering.h"

#include "smarttree/core_check_images.h"
#include "support/window_check.h"

#include <QPainter>
#include <set>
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

// Every glyph kind at a spread of sizes and every check image, on the theme's list
// background: drawn (not empty), inside its own square, and standing out from the
// background (3:1 for controls; a disabled check box's image and a push button's
// face faint but there).
// The sheets for the eye: scripts/render-windows.sh.
TEST(TreeRenderer, GlyphsAndCheckImagesStandOutOnTheirTheme)
{
    std::set<int> disabled;
    for (TCheckType type : {ctTriStateCheckBox, ctCheckBox, ctRadioButton})
        for (int state = csUncheckedNormal; state <= csMixedPressed; ++state)
            for (bool hot : {false, true})
                disabled.insert(GetCheckImageIndex(type, TCheckState(state), false, hot));
    for (TThemeMode theme : {tmLight, tmDark}) {
        SCOPED_TRACE(ThemeName(theme).toStdString());
        const QColor background = theme == tmDark ? QColor(0x20, 0x20, 0x20) : QColor(Qt::white);
        TIconCache cache;
        for (int kind = 0; kind < gkGlyphKindCount; ++kind)
            for (int size : {9, 13, 17, 25, 33, 49}) {
                const QString what = QStringLiteral("%1 at %2").arg(GlyphKindName(TGlyphKind(kind))).arg(size);
                const QImage glyph = cache.GetCachedGlyph(TGlyphKind(kind), theme, size);
                ASSERT_FALSE(glyph.isNull()) << what.toStdString();
                const QRect drawn = OpaqueBounds(glyph);
                EXPECT_FALSE(drawn.isEmpty()) << what.toStdString();
                EXPECT_LE(std::abs(glyph.width() - glyph.height()), 1) << what.toStdString();
                QImage shown = Canvas(glyph.width(), glyph.height(), background);
                QPainter(&shown).drawImage(0, 0, glyph);
                // At 9 pixels a triangle is mostly smoothed edge (2.1 measured in the light theme).
                EXPECT_GE(test::InkContrast(shown, shown.rect()), size < 13 ? 2.0 : 3.0) << what.toStdString();
            }
        const TCheckImageList* list = GetCheckImageList(theme == tmDark ? ckDark : ckLight);
        ASSERT_NE(list, nullptr);
        for (int index = 1; index < TCheckImageList::kCount; ++index)
            for (int size : TCheckImageList::kResolutions) {
                const QImage image = list->Image(index, size);
                ASSERT_FALSE(image.isNull()) << index;
                EXPECT_EQ(image.size(), QSize(size, size)) << index;
                EXPECT_FALSE(OpaqueBounds(image).isEmpty()) << index;
                QImage shown = Canvas(size, size, background);
                QPainter(&shown).drawImage(0, 0, image);
                // The last row, a push button's faces, is a quiet outline.
                const double needed = index > 20 ? 1.2 : disabled.count(index) ? 1.4 : 3.0;
                EXPECT_GE(test::InkContrast(shown, shown.rect()), needed) << index << " at " << size;
            }
    }
}

}  // namespace
}  // namespace quellix
