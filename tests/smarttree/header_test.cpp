// The header: click-to-sort, divider bands, column dragging with the mouse, the
// height rule and group view, spreading width changes and spring columns, and a
// row press that must not press a header cell.
#include "smarttree/core.h"
#include "smarttree/header.h"

#include "input_tree.h"
#include "support/case_name.h"
#include "support/qt_print.h"

#include <QCoreApplication>
#include <QTest>
#include <gtest/gtest.h>

namespace quellix {
namespace {

// Holds a fresh 500 by 300 tree with a header and three columns of 100 pixels, so column i covers
// x = 100 * i to 100 * i + 99. The tests reach a column by x alone and choose between header and
// rows by y: 10 lies in the header, 100 in the rows. googletest builds a new fixture for each
// test, so options, widths and positions changed in one do not reach the next.
class HeaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // show() still lays the widget out and lets it take events, but no window appears on the
        // screen.
        tree.setAttribute(Qt::WA_DontShowOnScreen);
        tree.resize(500, 300);
        // The flags are added to the default options, not put in their place. Without hoVisible
        // there would be no header to click.
        tree.Header().SetOptions(tree.Header().Options() | hoVisible | hoHeaderClickAutoSort);
        for (int i = 0; i < 3; ++i) {
            TVirtualTreeColumn* c = Columns().Add();
            c->SetWidth(100);
            c->SetText(QStringLiteral("Column %1").arg(i));
        }
        tree.show();
        // Delivers the events that show() left pending, so the tests start from a settled layout.
        QCoreApplication::processEvents();
    }
    TVirtualTreeColumns& Columns() { return tree.Header().Columns(); }
    QWidget* Viewport() { return tree.viewport(); }
    // Press and release fall on the same point with no move between them, which is what sets a
    // click apart from the drags below. The events go to the viewport because header and rows
    // share it and its coordinates.
    void Click(QPoint p, Qt::MouseButton button = Qt::LeftButton)
    {
        QTest::mousePress(Viewport(), button, Qt::NoModifier, p);
        QTest::mouseRelease(Viewport(), button, Qt::NoModifier, p);
    }
    TBaseVirtualTree tree;
};

TEST_F(HeaderTest, ClickRuleSortsAndFlips)
{
    // Gives column 1 a different default from column 0, so the table shows that the first
    // direction comes from the clicked column.
    Columns()[1]->SetDefaultSortDirection(sdDescending);
    std::vector<TColumnIndex> clicks;
    tree.OnHeaderClick = [&](TBaseVirtualTree*, const TVTHeaderHitInfo& info) { clicks.push_back(info.Column); };
    // The steps build on each other: each one starts from the sort column and direction the step
    // before it left, so reordering them changes the expected values.
    const struct {
        int X;
        TColumnIndex Column;
        TSortDirection Direction;
    } steps[] = {
        {50, 0, sdAscending},    // first click: the column's default direction
        {60, 0, sdDescending},   // second click flips
        {70, 0, sdAscending},
        {150, 1, sdDescending},  // another column: its default direction
        {150, 1, sdAscending},
    };
    for (const auto& step : steps) {
        Click(QPoint(step.X, 10));
        EXPECT_EQ(tree.Header().SortColumn(), step.Column) << step.X;
        EXPECT_EQ(tree.Header().SortDirection(), step.Direction) << step.X;
    }
    EXPECT_EQ(clicks, (std::vector<TColumnIndex>{0, 0, 0, 1, 1}));
    // sdNone on the sort column becomes descending.
    tree.Header().SetSortDirection(sdNone);
    // Column 1 is still the sort column after the table, so this click takes the flipping path and
    // not the one for a new column.
    Click(QPoint(150, 10));
    EXPECT_EQ(tree.Header().SortDirection(), sdDescending);
    // The right button reports the click but does not sort.
    Click(QPoint(250, 10), Qt::RightButton);
    // The right click at x = 250 hit column 2, so the two checks differ on purpose: the sort stays
    // on column 1 while the last reported click is 2.
    EXPECT_EQ(tree.Header().SortColumn(), 1);
    EXPECT_EQ(clicks.back(), 2);
}

TEST_F(HeaderTest, AClickOnTheHeaderCheckBoxTogglesItAndDoesNotSort)
{
    tree.Header().SetOptions(tree.Header().Options() | hoShowImages);
    Columns()[2]->SetCheckBox(true);
    tree.repaint();  // lays the cell out, which places the check box
    // Stops the test here if the cell was not laid out, since the centre of an invalid rectangle
    // would send the click to an arbitrary place.
    ASSERT_TRUE(Columns()[2]->GlyphRectValid());
    const QPoint box = Columns()[2]->GlyphRect().center();
    TVTHeaderHitInfo hit;
    tree.OnHeaderClick = [&](TBaseVirtualTree*, const TVTHeaderHitInfo& info) { hit = info; };
    Click(box);
    EXPECT_EQ(Columns()[2]->CheckState(), csCheckedNormal);
    EXPECT_TRUE(hit.HitPosition.testFlag(hhiOnCheckbox));
    // The fixture turned on sorting by click and nothing has sorted yet, so NoColumn shows that
    // the check box consumed the click.
    EXPECT_EQ(tree.Header().SortColumn(), NoColumn);
}

TEST_F(HeaderTest, DividerBands)
{
    // Column 0's right edge lies at x = 100.
    const struct {
        // The band is uneven: it runs from 2 pixels left of the edge to 4 pixels right of it, both
        // ends included. 97 and 105 are the first misses on either side.
        int X;
        bool Hit;
    } table[] = {{96, false}, {97, false}, {98, true}, {100, true}, {104, true}, {105, false}};
    for (const auto& row : table) {
        EXPECT_EQ(tree.Header().FindDivider(QPoint(row.X, 10)), row.Hit) << row.X;
        // FindDivider is more than a query: a hit also records the column to resize and the origin
        // of the resize, which are read here right after the call that set them.
        if (row.Hit) {
            EXPECT_EQ(Columns().ResizingColumn(), 0);
            EXPECT_EQ(tree.Header().ResizeOrigin(), 0);
        }
    }
    // Clears one flag and keeps the others. The point x = 100 was a hit in the table, so the miss
    // now comes from the column option.
    Columns()[0]->SetOptions(Columns()[0]->Options() & ~TVTColumnOptions(coResizable));
    EXPECT_FALSE(tree.Header().FindDivider(QPoint(100, 10)));
}

TEST_F(HeaderTest, DraggingADividerResizesTheColumn)
{
    std::vector<TColumnIndex> tracked;
    tree.OnAfterColumnWidthTracking = [&](TBaseVirtualTree*, TColumnIndex c) { tracked.push_back(c); };
    // x = 199 is one pixel left of the edge at 200, inside the divider band of column 1. The width
    // follows the mouse position and not the distance moved: releasing at 240 gives 240 - 100 =
    // 140, where adding the 41 pixels of travel would give 141.
    QTest::mousePress(Viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(199, 10));
    QTest::mouseMove(Viewport(), QPoint(210, 10));
    QTest::mouseMove(Viewport(), QPoint(240, 12));
    QTest::mouseRelease(Viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(240, 12));
    EXPECT_EQ(Columns()[1]->Width(), 140);
    EXPECT_EQ(Columns()[2]->Left(), 240);
    // One entry for two moves: the event reports the finished tracking, not each step of it.
    EXPECT_EQ(tracked, std::vector<TColumnIndex>{1});
    EXPECT_EQ(tree.Header().SortColumn(), NoColumn);  // a divider drag is no click
}

TEST_F(HeaderTest, DraggingAColumnOntoAnotherMovesIt)
{
    // The column at position 2 covers 200 to 299 with its middle at 250. Dropping at 280 puts
    // column 0 behind it, giving the order 1, 2, 0. Dropping at 210 puts it in front, giving 1, 0,
    // 2, so column 0 ends at position 1.
    const struct {
        int DropX;
        TColumnPosition Position;
    } table[] = {
        {280, 2},  // right half of the column at position 2
        {210, 1},  // left half
    };
    for (const auto& row : table) {
        // Both rows use the same tree, so the order 0, 1, 2 is restored first. The press at x = 40
        // must find column 0, and the handler expects the old position to be 0.
        Columns()[0]->SetPosition(0);
        Columns()[1]->SetPosition(1);
        std::vector<TColumnIndex> dragged;
        tree.OnHeaderDragged = [&](TBaseVirtualTree*, TColumnIndex c, quint32 old) {
            dragged.push_back(c);
            EXPECT_EQ(old, 0u);
        };
        QTest::mousePress(Viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(40, 10));
        // This move stays inside column 0's own cell; the next one reaches the drop target.
        QTest::mouseMove(Viewport(), QPoint(80, 10));
        QTest::mouseMove(Viewport(), QPoint(row.DropX, 10));
        QTest::mouseRelease(Viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(row.DropX, 10));
        EXPECT_EQ(Columns()[0]->Position(), row.Position) << row.DropX;
        EXPECT_EQ(dragged, std::vector<TColumnIndex>{0});
        EXPECT_EQ(tree.Header().SortColumn(), NoColumn);  // a drag is no click
        EXPECT_EQ(Columns().DropTargetColumn(), NoColumn);
    }
}

TEST_F(HeaderTest, APressOnTheRowsPressesNoHeaderCell)
{
    tree.SetRootNodeCount(20);
    // Same x as the header press below, only y differs. A header that looked at x alone would mark
    // column 1 here.
    QTest::mousePress(Viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(150, 100));
    EXPECT_EQ(Columns().PressedColumn(), NoColumn);
    QTest::mouseRelease(Viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(150, 100));
    EXPECT_EQ(tree.Header().SortColumn(), NoColumn);
    // A header press marks the cell until the release.
    QTest::mousePress(Viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(150, 10));
    EXPECT_EQ(Columns().PressedColumn(), 1);
    QTest::mouseRelease(Viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(150, 10));
    EXPECT_EQ(Columns().PressedColumn(), NoColumn);
}

TEST_F(HeaderTest, GroupViewDoublesAndHalvesTheHeight)
{
    TVTHeader& header = tree.Header();
    ASSERT_EQ(header.Height(), tree.ScaledPixels(25));
    header.SetOptions(header.Options() | hoGroupView);
    EXPECT_EQ(header.Height(), 2 * tree.ScaledPixels(25));
    header.SetOptions(header.Options() & ~TVTHeaderOptions(hoGroupView));
    EXPECT_EQ(header.Height(), tree.ScaledPixels(25));
    EXPECT_FALSE(header.InGroupView());
    // The option is off again at this point, so the group text of a single column is enough to
    // switch group view on.
    Columns()[1]->SetGroupText(QStringLiteral("Traffic"));
    EXPECT_TRUE(header.InGroupView());
    // In group view the upper half holds no column.
    EXPECT_EQ(Columns().ColumnAtPoint(QPoint(150, 2), false), InvalidColumn);
    // One pixel below the middle, computed from the current height so that it holds at any
    // scaling.
    EXPECT_EQ(Columns().ColumnAtPoint(QPoint(150, header.Height() / 2 + 1), false), 1);
}

TEST_F(HeaderTest, HeightRuleAndBottomEdge)
{
    TVTHeader& header = tree.Header();
    // Heights outside the limits are clamped, not refused: 3 rises to the minimum, and 100 drops
    // to the maximum of 40 set below.
    header.SetHeight(3);
    EXPECT_EQ(header.Height(), header.MinHeight());
    header.SetMaxHeight(40);
    header.SetHeight(100);
    EXPECT_EQ(header.Height(), 40);
    header.SetHeight(30);
    // With the edge at y = 30 the band reaches 2 pixels to each side, 28 to 32 inclusive. Unlike
    // the column divider band it is symmetric.
    EXPECT_TRUE(header.PointOnBottomEdge(QPoint(10, 28)));
    EXPECT_TRUE(header.PointOnBottomEdge(QPoint(10, 32)));
    EXPECT_FALSE(header.PointOnBottomEdge(QPoint(10, 27)));
    EXPECT_FALSE(header.PointOnBottomEdge(QPoint(10, 33)));
    header.SetOptions(header.Options() & ~TVTHeaderOptions(hoVisible));
    EXPECT_FALSE(header.PointOnBottomEdge(QPoint(10, 30)));
    // A maximum percentage of the client area limits the height.
    header.SetOptions(header.Options() | hoVisible);
    // Lifts the limit of 40 set earlier, which could otherwise cap the height before the
    // percentage does.
    header.SetMaxHeight(10000);
    // ClientHeight leaves the header out, so it is added back to get the full height that the
    // percentage refers to. The division truncates: a full height of 295 would allow 295 * 10 /
    // 100 = 29.
    const int whole = tree.ClientHeight() + header.Height();
    header.FixedAreaConstraints().SetMaxHeightPercent(10);
    header.SetHeight(500);
    EXPECT_EQ(header.Height(), whole * 10 / 100);
}

TEST_F(HeaderTest, RowsStartBelowTheHeader)
{
    tree.SetRootNodeCount(3);
    const QRect r = tree.GetDisplayRect(tree.GetFirst(), NoColumn, false);
    // Row rectangles are in viewport coordinates, so the first row starts at the header height and
    // not at 0.
    EXPECT_EQ(r.top(), tree.Header().Height());
    EXPECT_EQ(tree.ClientHeight(), tree.viewport()->height() - tree.Header().Height());
    const QRect cell = tree.GetDisplayRect(tree.GetFirst(), 1, false);
    EXPECT_EQ(cell.left(), 100);
    EXPECT_EQ(cell.right(), 198);  // the column's right bound minus one, as a last pixel
}

// One row of the table. The three width lists are indexed by column and must be equally long,
// because the test reads the limits at each index of Widths without a check.
struct TSpreadCase {
    const char* Name;
    std::vector<int> Widths;
    std::vector<int> MinWidths;
    std::vector<int> MaxWidths;
    int ChangeBy;
    std::vector<int> Expected;
};

class Spread : public ::testing::TestWithParam<TSpreadCase> {};

TEST_P(Spread, WidthChangesAreSharedWithinLimits)
{
    const TSpreadCase& c = GetParam();
    TBaseVirtualTree tree;
    for (size_t i = 0; i < c.Widths.size(); ++i) {
        TVirtualTreeColumn* column = tree.Header().Columns().Add();
        column->SetMinWidth(c.MinWidths[i]);
        column->SetMaxWidth(c.MaxWidths[i]);
        column->SetWidth(c.Widths[i]);
    }
    // The position range covers all columns of the case, so each of them can take a share.
    tree.Header().SpreadWidthChange(c.ChangeBy, 0, TColumnPosition(c.Widths.size() - 1), TVTColumnOptions(coVisible));
    std::vector<int> widths;
    for (int i = 0; i < tree.Header().Columns().Count(); ++i)
        widths.push_back(tree.Header().Columns()[i]->Width());
    EXPECT_EQ(widths, c.Expected) << c.Name;
}

// In the growing case 32 / 3 gives 10 each and the 2 left over go to the first two columns. In the
// full column case column 0 can take only 5 of its 10, so 25 remain for the other two: 12 each and
// the odd pixel to the left one, giving 63 and 62. At -40 each column can give up only 5, and the
// remaining 30 are dropped.
INSTANTIATE_TEST_SUITE_P(
    Table, Spread,
    ::testing::Values(
        TSpreadCase{"even share", {50, 50, 50}, {10, 10, 10}, {1000, 1000, 1000}, 30, {60, 60, 60}},
        TSpreadCase{"odd pixels go left first when growing", {50, 50, 50}, {10, 10, 10}, {1000, 1000, 1000}, 32,
                    {61, 61, 60}},
        TSpreadCase{"odd pixels go right first when shrinking", {50, 50, 50}, {10, 10, 10}, {1000, 1000, 1000},
                    -32, {40, 39, 39}},
        TSpreadCase{"a full column passes its share on", {50, 50, 50}, {10, 10, 10}, {55, 1000, 1000}, 30,
                    {55, 63, 62}},
        TSpreadCase{"nothing beyond the limits", {50, 50}, {45, 45}, {1000, 1000}, -40, {45, 45}},
        TSpreadCase{"nothing to spread", {50, 50}, {10, 10}, {1000, 1000}, 0, {50, 50}}),
    test::TCaseName());

TEST_F(HeaderTest, SpringColumnsShareASizeChange)
{
    TVTHeader& header = tree.Header();
    header.SetOptions(header.Options() | hoAutoSpring);
    Columns()[0]->SetOptions(Columns()[0]->Options() | coAutoSpring);
    Columns()[2]->SetOptions(Columns()[2]->Options() | coAutoSpring);
    header.ResizeColumns();  // remembers the width
    const int before = tree.viewport()->width();
    tree.resize(tree.width() + 41, tree.height());
    QCoreApplication::processEvents();
    const int d = tree.viewport()->width() - before;
    // The shares below are worked out from exactly 41 pixels, so a viewport that grew by another
    // amount must stop the test.
    ASSERT_EQ(d, 41);
    // 41 / 2 = 20.5 each: 20 pixels now, the halves wait in the remainder.
    EXPECT_EQ(Columns()[0]->Width(), 120);
    EXPECT_EQ(Columns()[1]->Width(), 100);
    EXPECT_EQ(Columns()[2]->Width(), 120);
    EXPECT_FLOAT_EQ(float(Columns()[0]->SpringRemainder()), 0.5f);
    tree.resize(tree.width() + 1, tree.height());
    QCoreApplication::processEvents();
    EXPECT_EQ(Columns()[0]->Width(), 121);  // 0.5 + 0.5
    // The columns now add up to 121 + 100 + 121 = 342, the original 300 plus both changes of 41
    // and 1, so carrying the remainder loses no pixel.
    EXPECT_EQ(Columns()[2]->Width(), 121);
}

}  // namespace
}  // namespace quellix

namespace quellix {
namespace {

TEST_F(HeaderTest, ColumnsScrollIntoViewAndCellsFollowTheScroll)
{
    for (int i = 0; i < 3; ++i)
        Columns()[i]->SetWidth(300);  // 900 wide in a narrower view
    tree.SetRootNodeCount(3);
    QCoreApplication::processEvents();
    const int client = tree.ClientWidth();
    ASSERT_EQ(tree.RangeX(), 900);
    ASSERT_TRUE(tree.ScrollIntoView(2, false));
    // The offset is zero or negative. With a client width of 500 it would be -400, which puts the
    // right end of column 2, at 900, on the right edge of the view and its left end at 200.
    EXPECT_EQ(tree.OffsetX(), client - 900);
    EXPECT_EQ(tree.GetDisplayRect(tree.GetFirst(), 2, false).left(), 600 + tree.OffsetX());
    // A fixed first column stays put; a column under it scrolls out from behind it.
    Columns()[0]->SetFixed(true);
    EXPECT_EQ(tree.GetDisplayRect(tree.GetFirst(), 0, false).left(), 0);
    ASSERT_TRUE(tree.ScrollIntoView(1, false));
    // Column 1 has to start where the fixed area ends, not at x = 0, or the fixed column would
    // cover it.
    EXPECT_EQ(tree.OffsetX() + Columns()[1]->Left(), Columns().FixedAreaWidth());
    // There are only three columns, so index 5 is reported as a failure.
    EXPECT_FALSE(tree.ScrollIntoView(5, false));
}

// Auto-fit: the fit type picks the rows measured (visible rows, or all), a column
// handler may change it for its column, and the events come in their order.
struct TFitCase {
    const char* Name;
    TSmartAutoFitType Type;
    bool SmartColumn;   // column 0 has coSmartResize
    int ChangedType;    // -1: the column handler keeps the type
    bool VisibleOnly;   // expected: only the visible rows were measured
};

class AutoFit : public ::testing::TestWithParam<TFitCase> {};

TEST_P(AutoFit, TheFitTypeChoosesTheRowsMeasured)
{
    const TFitCase& c = GetParam();
    TTextTree tree;
    tree.resize(400, 200);
    tree.Header().SetOptions(tree.Header().Options() | hoVisible);
    for (int i = 0; i < 2; ++i)
        tree.Header().Columns().Add()->SetWidth(60);
    if (c.SmartColumn)
        tree.Header().Columns()[0]->SetOptions(tree.Header().Columns()[0]->Options() | coSmartResize);
    tree.SetRootNodeCount(40);
    // The one long text sits in the last of 40 rows, so measuring the visible rows and measuring
    // all rows give different widths.
    tree.Texts.insert(tree.GetLast(), QString(60, QLatin1Char('W')));  // far below the visible rows
    tree.show();
    QCoreApplication::processEvents();
    // Both widths are taken before the handlers are set, so they contain neither the extra 7
    // pixels nor add entries to the log.
    const int narrow = tree.GetMaxColumnWidth(0, true);
    const int wide = tree.GetMaxColumnWidth(0, false);
    // If the two were equal, the width check could not tell which rows were measured.
    ASSERT_LT(narrow, wide);

    QStringList log;
    tree.OnBeforeAutoFitColumns = [&](TBaseVirtualTree*, TSmartAutoFitType& type) {
        log << QStringLiteral("BeforeAutoFitColumns %1").arg(int(type));
    };
    tree.OnBeforeAutoFitColumn = [&](TBaseVirtualTree*, TColumnIndex column, TSmartAutoFitType& type, bool&) {
        log << QStringLiteral("BeforeAutoFitColumn %1").arg(column);
        if (c.ChangedType >= 0)
            type = TSmartAutoFitType(c.ChangedType);
    };
    tree.OnBeforeGetMaxColumnWidth = [&](TBaseVirtualTree*, TColumnIndex column, bool& smart) {
        log << QStringLiteral("BeforeGetMaxColumnWidth %1 %2").arg(column).arg(smart);
    };
    tree.OnAfterGetMaxColumnWidth = [&](TBaseVirtualTree*, TColumnIndex column, int& width) {
        log << QStringLiteral("AfterGetMaxColumnWidth %1").arg(column);
        // The added 7 must appear in the final column width, which proves that the value the
        // handler leaves is the one applied.
        width += 7;
    };
    tree.OnAfterAutoFitColumn = [&](TBaseVirtualTree*, TColumnIndex column) {
        log << QStringLiteral("AfterAutoFitColumn %1").arg(column);
    };
    tree.OnAfterAutoFitColumns = [&](TBaseVirtualTree*) { log << QStringLiteral("AfterAutoFitColumns"); };
    // The range 0 to 0 limits the fit to column 0, so column 1 has to keep its 60 pixels.
    tree.Header().FitColumnsToContent(c.Type, 0, 0);
    EXPECT_EQ(tree.Header().Columns()[0]->Width(), (c.VisibleOnly ? narrow : wide) + 7) << c.Name;
    EXPECT_EQ(tree.Header().Columns()[1]->Width(), 60) << c.Name;
    // The first entry carries the type passed in, even when the column handler changes it
    // afterwards. The smart flag in the third entry follows the changed type, since it must equal
    // VisibleOnly.
    const QStringList expected = {QStringLiteral("BeforeAutoFitColumns %1").arg(int(c.Type)),
                                  "BeforeAutoFitColumn 0",
                                  QStringLiteral("BeforeGetMaxColumnWidth 0 %1").arg(c.VisibleOnly),
                                  "AfterGetMaxColumnWidth 0",
                                  "AfterAutoFitColumn 0",
                                  "AfterAutoFitColumns"};
    EXPECT_EQ(log, expected) << c.Name;
}

// smaNoColumn is paired with a column that has coSmartResize, to show that the option counts only
// under smaUseColumnOption. The last row starts from smaNoColumn, so its visible-only result can
// come only from the handler.
INSTANTIATE_TEST_SUITE_P(
    Table, AutoFit,
    ::testing::Values(TFitCase{"all columns fit to the visible rows", smaAllColumns, false, -1, true},
                      TFitCase{"no column fits to the visible rows", smaNoColumn, true, -1, false},
                      TFitCase{"the column option without smart resize", smaUseColumnOption, false, -1, false},
                      TFitCase{"the column option with smart resize", smaUseColumnOption, true, -1, true},
                      TFitCase{"the column handler changes the type", smaNoColumn, false, smaAllColumns, true}),
    test::TCaseName());

// A refused column keeps its width; the bracketing events still come.
TEST_F(HeaderTest, ARefusedColumnIsNotFitted)
{
    tree.SetRootNodeCount(3);
    QStringList log;
    tree.OnBeforeAutoFitColumn = [&](TBaseVirtualTree*, TColumnIndex column, TSmartAutoFitType&, bool& allowed) {
        allowed = column != 1;
    };
    tree.OnAfterAutoFitColumn = [&](TBaseVirtualTree*, TColumnIndex column) {
        log << QStringLiteral("AfterAutoFitColumn %1").arg(column);
    };
    tree.OnAfterAutoFitColumns = [&](TBaseVirtualTree*) { log << QStringLiteral("AfterAutoFitColumns"); };
    // The range reaches past both ends of the three columns. The log shows that only existing
    // columns are handled, and that column 1, which was refused, gets no closing event of its own.
    tree.Header().FitColumnsToContent(smaUseColumnOption, -5, 99);
    EXPECT_EQ(Columns()[1]->Width(), 100);
    EXPECT_EQ(log, (QStringList{"AfterAutoFitColumn 0", "AfterAutoFitColumn 2", "AfterAutoFitColumns"}));
}

}  // namespace
}  // namespace quellix
