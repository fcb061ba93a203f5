// Hints of the tree: the full text of a cut-off cell shown over the cell, none for
// a text that fits, the owner's text and owner-drawn hints, the column hint over
// the header, and the hint going away when the mouse moves on or the view scrolls.
// The hint window is rendered light and dark.
#include "input_tree.h"

#include "smarttree/columns.h"
#include "smarttree/header.h"
#include "smarttree/hints.h"
#include "smarttree/string_tree.h"
#include "support/qt_print.h"
#include "support/window_shots.h"

#include <QCoreApplication>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>
#include <gtest/gtest.h>

namespace quellix {
namespace {

// Hints show only for an active window: these trees are real (offscreen) windows.
void ShowActive(QWidget& w)
{
    // The TTextTree constructor sets this attribute. It must be cleared before show(), or the
    // widget never becomes a window that can be active and the wait below runs into its timeout.
    w.setAttribute(Qt::WA_DontShowOnScreen, false);
    w.show();
    w.activateWindow();
    // The ASSERT macros need a function returning void. A failure here leaves this helper, not the
    // test that called it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
}

// Must be wider than the 200 pixel trees in their 12 pixel font, otherwise no cell is cut off and
// the tests expecting a hint fail.
const QString kLong = QStringLiteral("Microsoft Edge WebView2 runtime helper process");

// Four rows in an active tree: row 0 fits, rows 1 and 2 are cut off, and row 3 has no entry in
// Texts and so reads "Row".
class TreeHints : public ::testing::Test {
protected:
    void SetUp() override
    {
        tree.resize(200, 150);
        tree.SetRootNodeCount(4);
        tree.Texts.insert(Row(0), QStringLiteral("Short"));
        tree.Texts.insert(Row(1), kLong);
        tree.Texts.insert(Row(2), kLong + QStringLiteral(" (second)"));
        ShowActive(tree);
    }
    // Counts siblings from the first top-level node, so Row(0) is the first row. The index must
    // stay below the root node count.
    PVirtualNode Row(int i)
    {
        PVirtualNode n = tree.GetFirst();
        while (i-- > 0)
            n = tree.GetNextSibling(n);
        return n;
    }
    // Sends the tooltip event straight to the viewport, with p in viewport coordinates. No hover
    // delay is involved, and sendEvent returns after delivery, so the hint can be checked on the
    // next line.
    void AskHint(QPoint p)
    {
        QHelpEvent help(QEvent::ToolTip, p, tree.viewport()->mapToGlobal(p));
        QCoreApplication::sendEvent(tree.viewport(), &help);
    }
    TTextTree tree;
};

TEST_F(TreeHints, OnlyACutOffCellShowsItsTextOverTheCell)
{
    AskHint(RowPoint(tree, 0, 40));
    EXPECT_EQ(tree.HintWindow(), nullptr);

    AskHint(RowPoint(tree, 1, 40));
    TVirtualTreeHintWindow* hint = tree.HintWindow();
    // Fatal, because the lines below dereference the pointer.
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ(hint->CurrentHint().HintText, kLong);
    EXPECT_EQ(hint->CurrentHint().Node, Row(1));
    EXPECT_TRUE(tree.TreeStates().Contains(tsHint));
    // Over the text: it starts where the cell's text starts and is wider than the tree.
    const QRect text = tree.GetDisplayRect(Row(1), NoColumn, true, true);
    // The hint is a window of its own with geometry in screen coordinates, so the text's corner is
    // mapped to the screen before the two are compared.
    const QPoint textOnScreen = tree.viewport()->mapToGlobal(text.topLeft());
    EXPECT_LE(std::abs(hint->geometry().left() - textOnScreen.x()), 4);
    EXPECT_GT(hint->width(), tree.width());

    // Moving on to another row hides it.
    MoveMouse(tree, RowPoint(tree, 2, 40));
    // The window is asked for anew. The pointer taken before the move must not be used from here
    // on.
    EXPECT_EQ(tree.HintWindow(), nullptr);
    EXPECT_FALSE(tree.TreeStates().Contains(tsHint));
}

TEST_F(TreeHints, TheOwnersTextReplacesTheCellText)
{
    // The text arrives already filled with the cell's text. The handler puts a prefix before it,
    // and the check below expects both parts.
    tree.OnGetHint = [](TBaseVirtualTree*, PVirtualNode, TColumnIndex, TVTTooltipLineBreakStyle&, QString& text) {
        text = QStringLiteral("Hint: ") + text;
    };
    AskHint(RowPoint(tree, 1, 40));
    ASSERT_NE(tree.HintWindow(), nullptr);
    EXPECT_EQ(tree.HintWindow()->CurrentHint().HintText, QStringLiteral("Hint: ") + kLong);
    // Scrolling cancels the hint.
    tree.SetRootNodeCount(30);
    // The 30 rows make the content taller than the 150 pixel tree. With content that fits, the
    // offset would stay 0 and the scroll below would not happen.
    AskHint(RowPoint(tree, 1, 40));
    ASSERT_NE(tree.HintWindow(), nullptr);
    tree.SetOffsetY(-25);
    EXPECT_EQ(tree.HintWindow(), nullptr);
}

// Three separate reasons for no hint, tried on the same cut-off cell. The first two are undone
// before the next is set, so that a missing hint has one possible cause.
TEST_F(TreeHints, NoHintsWhenSwitchedOffOrWhileTheRubberBandRuns)
{
    tree.SetShowHint(false);
    AskHint(RowPoint(tree, 1, 40));
    EXPECT_EQ(tree.HintWindow(), nullptr);
    tree.SetShowHint(true);
    tree.DoStateChange({tsDrawSelecting});
    AskHint(RowPoint(tree, 1, 40));
    EXPECT_EQ(tree.HintWindow(), nullptr);
    // The first set holds the states to enter, the second the states to leave.
    tree.DoStateChange({}, {tsDrawSelecting});
    tree.SetHintMode(hmHint);
    AskHint(RowPoint(tree, 1, 40));
    EXPECT_EQ(tree.HintWindow(), nullptr) << "hmHint shows only the owner's node hint";
}

TEST_F(TreeHints, OwnerDrawnHintsTakeTheOwnersSizeAndPainting)
{
    tree.OnGetHintKind = [](TBaseVirtualTree*, PVirtualNode, TColumnIndex, TVTHintKind& kind) { kind = vhkOwnerDraw; };
    tree.OnGetHintSize = [](TBaseVirtualTree*, PVirtualNode, TColumnIndex, QRect& r) { r = QRect(0, 0, 90, 30); };
    // Filled by the paint handler through its reference capture, so it stays null until the hint
    // is painted.
    QRect drawnIn;
    tree.OnDrawHint = [&](TBaseVirtualTree*, QPainter& canvas, PVirtualNode, const QRect& r, TColumnIndex) {
        drawnIn = r;
        canvas.fillRect(r, QColor(0xc0, 0x20, 0x20));
    };
    AskHint(RowPoint(tree, 1, 40));
    TVirtualTreeHintWindow* hint = tree.HintWindow();
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ(hint->size(), QSize(90, 30));
    // grab() paints the window at once, which runs OnDrawHint. It must come before the check of
    // drawnIn.
    const QImage image = hint->grab().toImage();
    // The owner draws in a rectangle two pixels smaller each way than the window: 90 - 2 = 88 and
    // 30 - 2 = 28.
    EXPECT_EQ(drawnIn, QRect(0, 0, 88, 28));
    EXPECT_EQ(QColor(image.pixel(40, 15)), QColor(0xc0, 0x20, 0x20));
}

TEST_F(TreeHints, AColumnsHintShowsOverItsHeaderCell)
{
    TVTHeader& header = tree.Header();
    header.SetOptions(header.Options() | hoVisible | hoShowHint);
    TVirtualTreeColumn* c = header.Columns().Add();
    c->SetWidth(120);
    c->SetHint(QStringLiteral("Bytes received"));
    header.Columns().Add()->SetWidth(60);
    QCoreApplication::processEvents();
    // The first column covers x 0 to 119 and the second 120 to 179, so x 30 asks the first and x
    // 150 below asks the second.
    AskHint(QPoint(30, header.Height() / 2));
    ASSERT_NE(tree.HintWindow(), nullptr);
    EXPECT_EQ(tree.HintWindow()->CurrentHint().HintText, QStringLiteral("Bytes received"));
    AskHint(QPoint(150, header.Height() / 2));
    EXPECT_EQ(tree.HintWindow(), nullptr) << "the second column has no hint";
}

TEST(StringTreeHints, ACellCutOffByItsColumnShowsTheStringTreesText)
{
    TSmartStringTree tree;
    tree.setAttribute(Qt::WA_DontShowOnScreen);
    tree.resize(300, 150);
    TVTHeader& header = tree.Header();
    header.SetOptions(header.Options() | hoVisible);
    // 90 pixels cut off the long service text of column 0. Column 1 starts at x 90 and has ample
    // room for "12 KB".
    header.Columns().Add()->SetWidth(90);
    header.Columns().Add()->SetWidth(150);
    tree.OnGetText = [](TBaseVirtualTree*, PVirtualNode node, TColumnIndex column, TVSTTextType, QString& text) {
        text = column == 0 ? QStringLiteral("svchost.exe -k NetworkService %1").arg(node->Index)
                           : QStringLiteral("12 KB");
    };
    tree.SetRootNodeCount(3);
    ShowActive(tree);
    // The middle of the second row: the header, one whole row and half of the next. Its node has
    // Index 1, hence the "1" at the end of the expected text.
    const int rowY = header.Height() + tree.DefaultNodeHeight() + tree.DefaultNodeHeight() / 2;
    auto ask = [&](QPoint p) {
        QHelpEvent help(QEvent::ToolTip, p, tree.viewport()->mapToGlobal(p));
        QCoreApplication::sendEvent(tree.viewport(), &help);
    };
    ask(QPoint(40, rowY));
    ASSERT_NE(tree.HintWindow(), nullptr);
    EXPECT_EQ(tree.HintWindow()->CurrentHint().HintText, QStringLiteral("svchost.exe -k NetworkService 1"));
    EXPECT_EQ(tree.HintWindow()->CurrentHint().Column, 0);
    // The second column's short text fits: no hint.
    ask(QPoint(150, rowY));
    EXPECT_EQ(tree.HintWindow(), nullptr);
}

class TreeHintRender : public ::testing::TestWithParam<bool> {};

TEST_P(TreeHintRender, TheHintWindowInTheToolTipColours)
{
    const bool dark = GetParam();
    // The tooltip palette is shared by the whole application, so the old one is kept and put back
    // at the end for the tests that follow.
    const QPalette oldPalette = QToolTip::palette();
    QToolTip::setPalette(dark ? test::DarkPalette() : test::LightPalette());
    TTextTree tree;
    tree.setPalette(dark ? test::DarkPalette() : test::LightPalette());
    tree.resize(200, 100);
    tree.SetRootNodeCount(2);
    tree.Texts.insert(tree.GetFirst(), kLong);
    ShowActive(tree);
    const QPoint p = RowPoint(tree, 0, 40);
    QHelpEvent help(QEvent::ToolTip, p, tree.viewport()->mapToGlobal(p));
    QCoreApplication::sendEvent(tree.viewport(), &help);
    TVirtualTreeHintWindow* hint = tree.HintWindow();
    ASSERT_NE(hint, nullptr);
    const QImage image = hint->grab().toImage().convertToFormat(QImage::Format_RGB32);
    test::SaveImage(image, dark ? QStringLiteral("hint_dark") : QStringLiteral("hint_light"));
    const QPalette pal = dark ? test::DarkPalette() : test::LightPalette();
    // Near the top right corner, inside the frame and clear of the text, so the plain background
    // shows.
    EXPECT_EQ(QColor(image.pixel(image.width() - 3, 2)), pal.color(QPalette::ToolTipBase));
    EXPECT_EQ(QColor(image.pixel(0, image.height() / 2)), pal.color(QPalette::ToolTipText)) << "the frame";
    // Some text pixels in the text colour's direction.
    int textPixels = 0;
    const QColor base = pal.color(QPalette::ToolTipBase);
    // The margins of 5 columns and 4 rows keep the frame out of the count. The absolute difference
    // serves both themes: text is darker than the base in one and lighter in the other.
    for (int x = 5; x < image.width() - 5; ++x)
        for (int y = 4; y < image.height() - 4; ++y)
            if (std::abs(QColor(image.pixel(x, y)).lightness() - base.lightness()) > 60)
                ++textPixels;
    EXPECT_GT(textPixels, 50);
    QToolTip::setPalette(oldPalette);
}

INSTANTIATE_TEST_SUITE_P(LightAndDark, TreeHintRender, ::testing::Values(false, true));

}  // namespace
}  // namespace quellix
