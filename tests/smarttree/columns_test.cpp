// Columns: defaults, width limits, display order and moves, renumbering when a
// column goes, the auto-size column and hit tests along x.
#include "smarttree/columns.h"
#include "smarttree/core.h"
#include "smarttree/header.h"

#include "support/case_name.h"
#include "support/qt_print.h"

#include <QCoreApplication>
#include <gtest/gtest.h>
#include <random>

namespace quellix {
namespace {

class ColumnsTest : public ::testing::Test {
protected:
    // The tree is shown without appearing on the screen, and pending events are processed, so that
    // the client size is settled before a test reads it.
    void SetUp() override
    {
        tree.setAttribute(Qt::WA_DontShowOnScreen);
        tree.resize(400, 200);
        tree.show();
        QCoreApplication::processEvents();
    }
    TVirtualTreeColumns& Columns() { return tree.Header().Columns(); }
    // Each column gets the text C0, C1 and so on, counted from 0 in each call. A test can
    // therefore tell by the text whether an index still means the same column.
    void AddColumns(int count, int width = 100)
    {
        for (int i = 0; i < count; ++i) {
            TVirtualTreeColumn* c = Columns().Add();
            c->SetWidth(width);
            c->SetText(QStringLiteral("C%1").arg(i));
        }
    }
    ::testing::AssertionResult OrderIsConsistent()
    {
        // Checks that the display order and the columns agree: the order holds each index once,
        // each column knows its own position, and each left edge is the sum of the visible widths
        // before it.
        const std::vector<TColumnIndex>& order = Columns().DisplayOrder();
        if (int(order.size()) != Columns().Count())
            return ::testing::AssertionFailure() << "display order size " << order.size();
        std::vector<bool> seen(order.size());
        int left = 0;
        for (size_t p = 0; p < order.size(); ++p) {
            // The range test must come first, because the index is used to look into seen. Equal
            // sizes, no index out of range and no repeats together prove a permutation.
            if (order[p] < 0 || order[p] >= Columns().Count() || seen[size_t(order[p])])
                return ::testing::AssertionFailure() << "not a permutation";
            seen[size_t(order[p])] = true;
            const TVirtualTreeColumn* c = Columns()[order[p]];
            if (c->Position() != p)
                return ::testing::AssertionFailure() << "column " << order[p] << " at position " << c->Position();
            if (c->Left() != left)
                return ::testing::AssertionFailure() << "column " << order[p] << " left " << c->Left();
            // A hidden column has a left edge too, but takes no room: the next column starts at
            // the same x.
            if (c->Visible())
                left += c->Width();
        }
        return ::testing::AssertionSuccess();
    }
    TBaseVirtualTree tree;
};

TEST_F(ColumnsTest, NewColumnDefaults)
{
    AddColumns(1);
    TVirtualTreeColumn* c = Columns().Add();
    EXPECT_EQ(c->Width(), tree.ScaledPixels(50));
    EXPECT_EQ(c->Options().toInt(), 0x48FFu);
    EXPECT_TRUE(c->Visible());
    EXPECT_EQ(c->Position(), 1u);
    EXPECT_EQ(c->Margin(), tree.ScaledPixels(4));
    EXPECT_EQ(c->Spacing(), tree.ScaledPixels(3));
    EXPECT_EQ(c->MinWidth(), 10);
    EXPECT_EQ(c->MaxWidth(), 10000);
    // This column has no text, so its display name is built from its index, 1.
    EXPECT_EQ(c->GetDisplayName(), QStringLiteral("Column 1"));
    EXPECT_EQ(Columns()[0]->GetDisplayName(), QStringLiteral("C0"));
    EXPECT_EQ(tree.Header().MainColumn(), 0);
}

// The limit set first wins. With a minimum of 100, a maximum of 50 is raised to 100; with a
// maximum of 50, a minimum of 100 is lowered to 50.
TEST_F(ColumnsTest, MinimumAndMaximumWidthOrder)
{
    AddColumns(2);
    TVirtualTreeColumn* a = Columns()[0];
    a->SetMinWidth(100);
    a->SetMaxWidth(50);
    EXPECT_EQ(a->MinWidth(), 100);
    EXPECT_EQ(a->MaxWidth(), 100);
    TVirtualTreeColumn* b = Columns()[1];
    b->SetMaxWidth(50);
    b->SetMinWidth(100);
    EXPECT_EQ(b->MaxWidth(), 50);
    EXPECT_EQ(b->MinWidth(), 50);
    EXPECT_EQ(b->Width(), 50);  // re-limited
    // 10 is limited to 50, which is the current width, so nothing changes and the previous width
    // stays 100.
    b->SetWidth(10);
    EXPECT_EQ(b->Width(), 50);
    EXPECT_EQ(b->PreviousWidth(), 100);
    b->RestorePreviousWidth();
    EXPECT_EQ(b->Width(), 50);  // still clamped
}

TEST_F(ColumnsTest, MovesChangePositionsNotIndexes)
{
    // The moves build on each other: each row starts from the order the row before it left.
    const struct {
        TColumnIndex Column;
        TColumnPosition To;
        std::vector<TColumnIndex> Order;
    } moves[] = {
        {0, 2, {1, 2, 0}},
        {0, 0, {0, 1, 2}},
        {2, 1, {0, 2, 1}},
        {1, 9, {0, 2, 1}},  // past the end means the last position
        {1, 0, {1, 0, 2}},
    };
    AddColumns(3);
    for (const auto& move : moves) {
        Columns()[move.Column]->SetPosition(move.To);
        EXPECT_EQ(Columns().DisplayOrder(), move.Order) << "move " << move.Column << " to " << move.To;
        EXPECT_TRUE(OrderIsConsistent());
        EXPECT_EQ(Columns()[0]->Text(), QStringLiteral("C0"));
    }
    EXPECT_EQ(Columns().ColumnAtPosition(0), 1);
    // Three columns have positions 0 to 2, so 3 is past the end.
    EXPECT_EQ(Columns().ColumnAtPosition(3), NoColumn);
}

TEST_F(ColumnsTest, AMovedColumnTakesItsNeighboursFixedState)
{
    AddColumns(3);
    Columns()[0]->SetFixed(true);
    // The order is now 2, 0, 1.
    Columns()[2]->SetPosition(0);  // next to the fixed column 0
    EXPECT_TRUE(Columns()[2]->Fixed());
    Columns()[2]->SetPosition(2);  // after column 1, which is not fixed
    EXPECT_FALSE(Columns()[2]->Fixed());
}

// One removal: the sort, focused and main column before it, and what each should be afterwards. -1
// stands for no column.
struct TRemoveCase {
    const char* Name;
    int Count;
    TColumnIndex Removed;
    TColumnIndex Sort, Focused, Main;
    TColumnIndex ExpectedSort, ExpectedFocused, ExpectedMain;
};

class ColumnRemoval : public ColumnsTest, public ::testing::WithParamInterface<TRemoveCase> {};

// Indexes above the removed one drop by one, so deleting 0 turns 2 into 1. If the removed column
// was the sort or focused column, that setting becomes -1. The main column falls back to 0
// instead, and becomes -1 only when no column is left.
TEST_P(ColumnRemoval, RenumbersSortFocusedAndMainColumn)
{
    const TRemoveCase& c = GetParam();
    AddColumns(c.Count);
    tree.Header().SetSortColumn(c.Sort);
    tree.SetFocusedColumn(c.Focused);
    tree.TreeOptions().SetSelectionOptions(tree.TreeOptions().SelectionOptions() | toExtendedFocus);
    tree.Header().SetMainColumn(c.Main);
    Columns().Delete(c.Removed);
    EXPECT_EQ(tree.Header().SortColumn(), c.ExpectedSort) << c.Name;
    EXPECT_EQ(tree.FocusedColumn(), c.ExpectedFocused) << c.Name;
    EXPECT_EQ(tree.Header().MainColumn(), c.ExpectedMain) << c.Name;
    EXPECT_TRUE(OrderIsConsistent());
}

INSTANTIATE_TEST_SUITE_P(
    Table, ColumnRemoval,
    ::testing::Values(TRemoveCase{"the sort column goes", 3, 1, 1, 0, 0, -1, 0, 0},
                      TRemoveCase{"a column left of them goes", 3, 0, 2, 2, 2, 1, 1, 1},
                      TRemoveCase{"the focused column goes", 3, 1, 0, 1, 0, 0, -1, 0},
                      TRemoveCase{"the main column goes", 3, 0, -1, -1, 0, -1, -1, 0},
                      TRemoveCase{"a column right of them goes", 3, 2, 0, 1, 1, 0, 1, 1},
                      TRemoveCase{"the only column goes", 1, 0, 0, 0, 0, -1, -1, -1}),
    test::TCaseName());

TEST_F(ColumnsTest, RandomMovesAndRemovalsKeepTheOrderConsistent)
{
    // A fixed seed and plain remainders give the same steps on every platform; the standard
    // distributions would not guarantee that.
    std::mt19937 random(3);
    AddColumns(8, 40);
    for (int step = 0; step < 300; ++step) {
        // Refilling here keeps the count at three or more, so the remainder below never divides by
        // zero.
        if (Columns().Count() < 3)
            AddColumns(3, 30);
        const TColumnIndex column = TColumnIndex(random() % unsigned(Columns().Count()));
        switch (random() % 4) {
        // Positions up to 9 can lie past the end, which also exercises the limit to the last
        // position.
        case 0: Columns()[column]->SetPosition(TColumnPosition(random() % 10)); break;
        case 1: Columns()[column]->SetVisible(random() % 2 == 0); break;
        // Widths from 0 to 199 include some below the default minimum of 10.
        case 2: Columns()[column]->SetWidth(int(random() % 200)); break;
        case 3:
            // Deleting in only one of three such steps lets the column count stay up for longer
            // stretches.
            if (random() % 3 == 0)
                Columns().Delete(column);
            break;
        }
        ASSERT_TRUE(OrderIsConsistent()) << "step " << step;
    }
}

TEST_F(ColumnsTest, AutoSizeColumnTakesTheRest)
{
    AddColumns(3);
    tree.Header().SetAutoSizeIndex(1);
    tree.Header().SetOptions(tree.Header().Options() | hoAutoResize);
    // Read from the tree instead of assuming 400, since a frame can take part of the width.
    const int client = tree.ClientWidth();
    // The two other columns take 100 each.
    EXPECT_EQ(Columns()[1]->Width(), client - 200);
    Columns()[1]->SetWidth(30);  // set directly: ignored
    EXPECT_EQ(Columns()[1]->Width(), client - 200);
    Columns()[0]->SetWidth(150);  // the others decide it
    EXPECT_EQ(Columns()[1]->Width(), client - 250);
    Columns()[1]->SetMaxWidth(60);
    // Changing another column triggers a new distribution. The maximum of 60 now holds, even
    // though more room is left.
    Columns()[0]->SetWidth(100);
    EXPECT_EQ(Columns()[1]->Width(), 60);
}

TEST_F(ColumnsTest, HitTestsAlongX)
{
    AddColumns(3);  // 0..99, 100..199, 200..299
    const struct {
        int X;
        TColumnIndex Expected;
    } table[] = {{0, 0}, {99, 0}, {100, 1}, {299, 2}, {300, InvalidColumn}, {-1, InvalidColumn}};
    // The left edge belongs to a column and the right edge does not: 99 is still column 0 and 100
    // is already column 1.
    for (const auto& row : table)
        EXPECT_EQ(Columns().ColumnAtPoint(QPoint(row.X, 5), false), row.Expected) << row.X;
    // Column 2 moves left to 100..199, so nothing lies at 250 any more.
    Columns()[1]->SetVisible(false);
    EXPECT_EQ(Columns().ColumnAtPoint(QPoint(150, 5), false), 2);  // the hidden column's former place
    EXPECT_EQ(Columns().ColumnAtPoint(QPoint(250, 5), false), InvalidColumn);
    int left = 0, right = 0;
    EXPECT_EQ(Columns().ColumnAndEdgesAtPoint(QPoint(150, 5), left, right, false), 2);
    EXPECT_EQ(left, 100);
    // The right edge is the first x after the column, not its last pixel.
    EXPECT_EQ(right, 200);
    // Both neighbour searches step over the hidden column 1.
    EXPECT_EQ(Columns().ShownColumnRightOf(0), 2);
    EXPECT_EQ(Columns().ShownColumnLeftOf(2), 0);
    EXPECT_EQ(Columns().LastShownColumn(), 2);
    EXPECT_EQ(Columns().ColumnsRightEdge(), 200);
}

TEST_F(ColumnsTest, FixedAreaAndAverageWidth)
{
    AddColumns(3);
    Columns()[1]->SetWidth(61);
    Columns()[2]->SetWidth(60);
    // (61 + 60) / 2 = 60.5, rounded half to even.
    Columns()[0]->SetFixed(true);
    EXPECT_EQ(Columns().FixedAreaWidth(), 100);
    // The fixed column's 100 stays out of the average; with it the result would be about 74.
    EXPECT_EQ(Columns().AverageShownWidth(), 60);
    Columns()[1]->SetFixed(true);
    Columns()[2]->SetFixed(true);
    // With every column fixed there is nothing to average, and the tree's indent is used instead.
    EXPECT_EQ(Columns().AverageShownWidth(), tree.Indent());
}

}  // namespace
}  // namespace quellix
