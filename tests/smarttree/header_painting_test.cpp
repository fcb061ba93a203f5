// Header painting: the cell layout by tables, and the header with a few rows
// rendered under the offscreen platform in a light and a dark palette, pixels
// sampled (the sort glyph on the sorted column, edges, caption ink). With
// QX_SAVE_IMAGES set the renders are written there as PNGs.
#include "smarttree/core.h"
#include "smarttree/header.h"
#include "smarttree/image_list.h"
#include "smarttree/rendering.h"
#include "smarttree/themes.h"

#include "support/case_name.h"
#include "support/window_shots.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPixmap>
#include <QTest>
#include <gtest/gtest.h>

namespace quellix {
namespace {

struct TLayoutCase {
    const char* Name;
    THeaderCellLayoutInput In;
    QPoint Glyph;
    QPoint Sort;
    QRect Text;
};

THeaderCellLayoutInput Input(TAlignment alignment, bool rtl, bool glyph, bool sort, int textWidth = 40,
                             TVTHeaderColumnLayout layout = blGlyphLeft)
{
    THeaderCellLayoutInput in;
    in.Width = 200;
    in.Height = 21;
    in.Margin = 4;
    in.Spacing = 3;
    in.RightToLeft = rtl;
    in.Alignment = alignment;
    in.Layout = layout;
    in.HasText = textWidth > 0;
    in.TextSize = QSize(textWidth, 15);
    in.ShowGlyph = glyph;
    in.GlyphSize = QSize(16, 16);
    in.ShowSortGlyph = sort;
    in.CheckBoxOrNotMain = false;
    return in;
}

class CellLayout : public ::testing::TestWithParam<TLayoutCase> {};

TEST_P(CellLayout, Places)
{
    const TLayoutCase& c = GetParam();
    const THeaderCellLayout out = LayoutHeaderCell(c.In);
    EXPECT_EQ(out.GlyphPosition, c.Glyph) << c.Name;
    EXPECT_EQ(out.SortGlyphPosition, c.Sort) << c.Name;
    EXPECT_EQ(out.TextRect, c.Text) << c.Name;
}

// Content 200 x 21: text y = (21 - 15) / 2 = 3, glyph y = (21 - 16) / 2 = 2 (10 without
// a glyph), sort y = 6.
INSTANTIATE_TEST_SUITE_P(
    Table, CellLayout,
    ::testing::Values(
        TLayoutCase{"left text", Input(taLeftJustify, false, false, false), {0, 10}, {0, 0}, QRect(4, 3, 40, 15)},
        TLayoutCase{"left glyph and text", Input(taLeftJustify, false, true, false), {4, 2}, {0, 0},
                    QRect(23, 3, 40, 15)},
        TLayoutCase{"left text with sort glyph", Input(taLeftJustify, false, false, true), {0, 10}, {167, 6},
                    QRect(4, 3, 40, 15)},
        TLayoutCase{"right text with sort glyph", Input(taRightJustify, false, false, true), {0, 10}, {167, 6},
                    QRect(124, 3, 40, 15)},
        TLayoutCase{"centre text", Input(taCenter, false, false, false), {0, 10}, {0, 0}, QRect(78, 3, 40, 15)},
        TLayoutCase{"right to left, left-justified, lays out as right", Input(taLeftJustify, true, false, false),
                    {0, 10}, {0, 0}, QRect(156, 3, 40, 15)},
        TLayoutCase{"right to left sort glyph at the left", Input(taRightJustify, true, false, true), {0, 10},
                    {4, 6}, QRect(36, 3, 40, 15)},
        TLayoutCase{"text cut at the sort glyph", Input(taLeftJustify, false, false, true, 190), {0, 10}, {167, 6},
                    QRect(4, 3, 160, 15)},
        TLayoutCase{"tall caption starts at most 5 above", [] {
                        THeaderCellLayoutInput in = Input(taLeftJustify, false, false, false);
                        in.TextSize = QSize(40, 40);
                        return in;
                    }(),
                    {0, 10}, {0, 0}, QRect(4, -5, 40, 40)},
        TLayoutCase{"only a sort glyph", Input(taLeftJustify, false, false, true, 0), {0, 0}, {167, 6},
                    QRect(4, 0, 0, 0)},
        TLayoutCase{"glyph on top", Input(taLeftJustify, false, true, false, 40, blGlyphTop), {92, -6}, {0, 0},
                    QRect(4, 13, 40, 15)}),
    test::TCaseName());

class HeaderRender : public ::testing::TestWithParam<bool> {};

TEST_P(HeaderRender, HeaderAndRowsWithTheSortGlyph)
{
    const bool dark = GetParam();
    TBaseVirtualTree tree;
    tree.setAttribute(Qt::WA_DontShowOnScreen);
    tree.setPalette(dark ? test::DarkPalette() : test::LightPalette());
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(12);
    tree.setFont(font);
    tree.Header().SetFont(font);
    tree.resize(420, 160);
    TVTHeader& header = tree.Header();
    header.SetOptions(header.Options() | hoVisible | hoHeaderClickAutoSort);
    const char* captions[] = {"Application", "Download", "Upload"};
    const int widths[] = {180, 110, 110};
    for (int i = 0; i < 3; ++i) {
        TVirtualTreeColumn* c = header.Columns().Add();
        c->SetText(QString::fromLatin1(captions[i]));
        c->SetWidth(widths[i]);
        if (i > 0)
            c->SetAlignment(taRightJustify);
    }
    header.SetSortColumn(1);
    header.SetSortDirection(sdDescending);
    tree.SetRootNodeCount(5);
    tree.show();
    QCoreApplication::processEvents();

    const QImage image = tree.grab().toImage().convertToFormat(QImage::Format_RGB32);
    test::SaveImage(image, dark ? QStringLiteral("header_dark") : QStringLiteral("header_light"));
    const QPoint origin = tree.viewport()->mapTo(&tree, QPoint(0, 0));
    const int h = header.Height();
    const QColor face = tree.palette().color(QPalette::Button);
    // The header face below the cells' top edge, left of any caption.
    EXPECT_EQ(image.pixelColor(origin + QPoint(2, h / 2)), face);
    // The sort glyph sits in the sorted column: its content ends 2 pixels inside
    // the cell (x = 288), the glyph box spans 288 - 29 .. 288 - 18, centred in 16 px.
    const int contentRight = 180 + 110 - 2;
    auto inked = [&](const QRect& r) {
        int count = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                if (image.pixelColor(origin + QPoint(x, y)) != face)
                    ++count;
        return count;
    };
    const int boxLeft = contentRight - 29;
    const QRect glyphArea(boxLeft - 3, h / 2 - 7, 16, 14);
    EXPECT_GT(inked(glyphArea), 4);
    // No sort glyph in the unsorted columns' matching spots.
    EXPECT_EQ(inked(QRect(180 - 2 - 29 - 3, h / 2 - 7, 16, 14).translated(0, 0)), 0);
    // Captions leave ink in their cells; the right-aligned ones near the right end.
    EXPECT_GT(inked(QRect(6, 4, 80, h - 8)), 20);
    EXPECT_GT(inked(QRect(300, 4, 96, h - 8)), 20);
    // Below the header the rows area shows the base colour.
    EXPECT_EQ(image.pixelColor(origin + QPoint(200, h + 30)), tree.palette().color(QPalette::Base));
    // The renderer picked the theme from the palette.
    EXPECT_EQ(tree.Renderer().Theme(), dark ? tmDark : tmLight);
}

INSTANTIATE_TEST_SUITE_P(Palettes, HeaderRender, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Dark" : "Light"; });

// Header images: a column's ImageIndex is drawn from the header's Images (with
// hoShowImages), at ImagesWidth when set, greyed in a disabled column, and left
// out where it would reach under the sort glyph.
class HeaderImages : public ::testing::TestWithParam<bool> {};

TEST_P(HeaderImages, ColumnsShowTheirImages)
{
    const bool dark = GetParam();
    TBaseVirtualTree tree;
    tree.setAttribute(Qt::WA_DontShowOnScreen);
    tree.setPalette(dark ? test::DarkPalette() : test::LightPalette());
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(12);
    tree.setFont(font);
    tree.Header().SetFont(font);
    tree.resize(460, 120);
    TVTImageList images(QSize(16, 16));
    for (const QColor& colour : {QColor(Qt::red), QColor(Qt::blue)}) {
        QPixmap pixmap(16, 16);
        pixmap.fill(colour);
        images.Add(QIcon(pixmap));
    }
    TVTHeader& header = tree.Header();
    header.SetOptions(header.Options() | hoVisible | hoShowImages);
    header.SetImages(&images);
    const char* captions[] = {"Application", "Download", "Narrow"};
    const int widths[] = {180, 200, 50};
    for (int i = 0; i < 3; ++i) {
        TVirtualTreeColumn* c = header.Columns().Add();
        c->SetText(QString::fromLatin1(captions[i]));
        c->SetWidth(widths[i]);
    }
    header.Columns()[0]->SetImageIndex(0);
    header.Columns()[1]->SetImageIndex(1);
    header.Columns()[2]->SetImageIndex(0);
    header.SetSortColumn(2);  // the narrow column has no room for image and sort glyph
    tree.SetRootNodeCount(2);
    tree.show();
    QCoreApplication::processEvents();

    auto grab = [&] { return tree.grab().toImage().convertToFormat(QImage::Format_RGB32); };
    const QPoint origin = tree.viewport()->mapTo(&tree, QPoint(0, 0));
    auto count = [&](const QImage& image, const QRect& r, QColor colour) {
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                if (image.pixelColor(origin + QPoint(x, y)) == colour)
                    ++n;
        return n;
    };
    const int h = header.Height();
    QImage image = grab();
    test::SaveImage(image, dark ? QStringLiteral("header_images_dark") : QStringLiteral("header_images_light"));
    EXPECT_EQ(count(image, QRect(0, 0, 180, h), Qt::red), 16 * 16);
    EXPECT_EQ(count(image, QRect(180, 0, 200, h), Qt::blue), 16 * 16);
    EXPECT_EQ(count(image, QRect(380, 0, 50, h), Qt::red), 0);
    const QRect glyph = header.Columns()[0]->GlyphRect();
    EXPECT_EQ(glyph.size(), QSize(16, 16));
    EXPECT_EQ(count(image, glyph, Qt::red), 16 * 16);

    header.SetImagesWidth(8);
    QCoreApplication::processEvents();
    image = grab();
    EXPECT_EQ(count(image, QRect(0, 0, 180, h), Qt::red), 8 * 8);
    EXPECT_EQ(header.Columns()[0]->GlyphRect().size(), QSize(8, 8));

    header.Columns()[1]->SetOptions(header.Columns()[1]->Options() & ~TVTColumnOptions(coEnabled));
    header.SetOptions(header.Options() & ~TVTHeaderOptions(hoShowImages));
    QCoreApplication::processEvents();
    image = grab();
    EXPECT_EQ(count(image, QRect(0, 0, 430, h), Qt::red), 0);
    EXPECT_EQ(count(image, QRect(0, 0, 430, h), Qt::blue), 0);

    // A disabled column greys its image.
    header.SetOptions(header.Options() | hoShowImages);
    QCoreApplication::processEvents();
    image = grab();
    EXPECT_EQ(count(image, QRect(180, 0, 200, h), Qt::blue), 0);
    EXPECT_EQ(count(image, QRect(0, 0, 180, h), Qt::red), 8 * 8);
}

INSTANTIATE_TEST_SUITE_P(Palettes, HeaderImages, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Dark" : "Light"; });

TEST(HeaderEdges, LastCellHasARightEdgeOnlyWithThickButtonsOrWithoutAutoResize)
{
    for (TVTHeaderStyle style : {hsFlatButtons, hsThickButtons}) {
        TBaseVirtualTree tree;
        tree.setAttribute(Qt::WA_DontShowOnScreen);
        tree.setPalette(test::LightPalette());
        tree.resize(300, 100);
        TVTHeader& header = tree.Header();
        header.SetStyle(style);
        header.Columns().Add()->SetWidth(100);
        header.Columns().Add();
        header.SetAutoSizeIndex(1);
        header.SetOptions(header.Options() | hoVisible | hoAutoResize);
        tree.show();
        QCoreApplication::processEvents();
        const QImage image = tree.grab().toImage();
        const QPoint origin = tree.viewport()->mapTo(&tree, QPoint(0, 0));
        const TVirtualTreeColumn* last = header.Columns()[1];
        const int right = last->Left() + last->Width() - 1;
        const QColor edge = image.pixelColor(origin + QPoint(right, header.Height() / 2));
        const QColor face = tree.palette().color(QPalette::Button);
        if (style == hsThickButtons)
            EXPECT_NE(edge, face);
        else
            EXPECT_EQ(edge, face);
        // Column 0 always has its right edge line.
        EXPECT_NE(image.pixelColor(origin + QPoint(99, header.Height() / 2)), face);
    }
}

}  // namespace
}  // namespace quellix

namespace quellix {
namespace {

// Hot, pressed, check box and drop-mark cells: the pressed cell is drawn sunken,
// the drop target gets its mark while another column is dragged over it.
TEST(HeaderStates, PressedCellAndDropMark)
{
    TBaseVirtualTree tree;
    tree.setAttribute(Qt::WA_DontShowOnScreen);
    tree.setPalette(test::LightPalette());
    tree.resize(420, 80);
    TVTHeader& header = tree.Header();
    header.SetOptions(header.Options() | hoVisible | hoShowImages);
    for (const char* caption : {"Name", "Rate", "Total"}) {
        TVirtualTreeColumn* c = header.Columns().Add();
        c->SetText(QString::fromLatin1(caption));
        c->SetWidth(130);
    }
    header.Columns()[2]->SetCheckBox(true);
    header.Columns()[2]->SetCheckState(csCheckedNormal);
    tree.show();
    QCoreApplication::processEvents();
    QWidget* viewport = tree.viewport();
    const QPoint origin = viewport->mapTo(&tree, QPoint(0, 0));

    // Pressed: the sunken edge puts the shadow colour on the cell's top line.
    QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, QPoint(60, 10));
    QImage pressed = tree.grab().toImage();
    EXPECT_EQ(pressed.pixelColor(origin + QPoint(60, 0)), tree.palette().color(QPalette::Mid));
    EXPECT_EQ(pressed.pixelColor(origin + QPoint(190, 0)), tree.palette().color(QPalette::Light));
    // Dragging column 0 over the right half of column 1 marks that side.
    QTest::mouseMove(viewport, QPoint(100, 10));
    QTest::mouseMove(viewport, QPoint(240, 10));
    EXPECT_EQ(header.Columns().DropTargetColumn(), 1);
    EXPECT_FALSE(header.Columns().DropOnLeftSide());
    QImage dragging = tree.grab().toImage();
    test::SaveImage(pressed, QStringLiteral("header_pressed"));
    test::SaveImage(dragging, QStringLiteral("header_dragging"));
    // The mark (the header drop glyph's blue) sits near the right end of column 1.
    int blue = 0;
    for (int x = 230; x < 258; ++x)
        for (int y = 2; y < header.Height() - 2; ++y) {
            const QColor c = dragging.pixelColor(origin + QPoint(x, y));
            if (c.blue() > 150 && c.red() < 100)
                ++blue;
        }
    EXPECT_GT(blue, 10);
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, QPoint(240, 10));
    EXPECT_EQ(header.Columns()[0]->Position(), 1u);
}

}  // namespace
}  // namespace quellix
