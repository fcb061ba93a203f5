// The usage frame base: the "Total" row's date a year ahead, cell texts in the
// three kinds, the amount and date orders, bar shares, a fill without usage, the
// Sent-before-Received order with the bars in their own columns (pixels sampled),
// the recount of the "Total" row, and the row icons (rendered light and dark).
#include "gui/usage_frame.h"

#include "core/settings.h"
#include "general/date_time.h"
#include "support/qt_print.h"
#include "support/usage_fixture.h"
#include "support/window_shots.h"

#include "gui/common_tree.h"
#include "smarttree/header.h"
#include "smarttree/image_list.h"

#include <QCoreApplication>
#include <gtest/gtest.h>
#include <limits>

namespace quellix {
namespace {

// The item is built without a frame, so the text, order and icon functions can be tested on values
// alone. It owns its table data, whose "row" is the text of column 0.
TTreeUsageItem Item(int64_t in, int64_t out, TDateTime dayLo = 0, bool total = false)
{
    TUsageTotals usage;
    usage.DayLo = dayLo;
    usage.DataIn = in;
    usage.DataOut = out;
    return TTreeUsageItem(usage, std::make_unique<TTableData>(QStringLiteral("row")), total);
}

TEST(UsageFrameRows, TotalRowIsDatedAYearAhead)
{
    // 29 February has no match in 2025, so the date falls back to the 28th instead of running on
    // into March.
    struct Case {
        TDateTime today, expected;
    } cases[] = {
        {EncodeDate(2024, 5, 15), EncodeDate(2025, 5, 15)},
        {EncodeDate(2024, 2, 29), EncodeDate(2025, 2, 28)},
        {EncodeDate(2023, 12, 31), EncodeDate(2024, 12, 31)},
    };
    for (const Case& c : cases) {
        const TUsageTotals t = TotalRowUsage(7, 8, c.today);
        EXPECT_EQ(t.DayLo, c.expected);
        EXPECT_EQ(t.DayHi, c.expected);
        EXPECT_EQ(t.PeriodFrom, 0);
        EXPECT_EQ(t.DataIn, 7);
        EXPECT_EQ(t.DataOut, 8);
    }
}

TEST(UsageFrameRows, CellTextsAndOrders)
{
    test::TUsageEnv env;
    const TTreeUsageItem big = Item(3 << 20, 1 << 20, EncodeDate(2024, 1, 2));
    // Less received but more sent than big, so columns 1 and 2 order the pair in opposite ways.
    // The maximum also catches a difference cut to 32 bits: 1048576 minus the maximum leaves
    // 1048577 there, positive, where -1 is expected.
    const TTreeUsageItem small = Item(5, std::numeric_limits<int64_t>::max(), EncodeDate(2024, 1, 1));
    EXPECT_EQ(UsageCellText(big, 0, TUsageText::Display), QStringLiteral("row"));
    EXPECT_EQ(UsageCellText(big, 1, TUsageText::ExportRaw), QStringLiteral("3145728"));
    EXPECT_EQ(UsageCellText(big, 3, TUsageText::ExportRaw), QStringLiteral("4194304"));
    EXPECT_EQ(UsageCellText(big, 1, TUsageText::Display), UsageCellText(big, 1, TUsageText::ExportDisplay));
    // The raw export is the plain byte count; the display text just has to differ from it, which
    // leaves its units open.
    EXPECT_NE(UsageCellText(big, 1, TUsageText::Display), QStringLiteral("3145728"));
    EXPECT_TRUE(UsageCellText(big, 4, TUsageText::Display).isEmpty());

    EXPECT_EQ(CompareUsageAmounts(big, small, 1), 1);
    EXPECT_EQ(CompareUsageAmounts(big, small, 2), -1);
    EXPECT_EQ(CompareUsageAmounts(big, small, 0), 0);
    EXPECT_EQ(CompareUsageAmounts(big, big, 3), 0);
    EXPECT_EQ(CompareUsageDates(big, small), 1);
    EXPECT_EQ(CompareUsageDates(small, big), -1);
}

class UsageFrame : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::SetLocalClock(2024, 5, 15, 12, 0);
        env_.NewDatabase();
        // Settings() is shared by the tests and one below changes DisplayOrder, so they are loaded
        // again for each test.
        Settings().Load();
    }

    test::TUsageEnv env_;
};

TEST_F(UsageFrame, AFillWithoutUsageShowsOnlyTheZeroTotal)
{
    TfmUsageFrame frame;
    frame.InitFrame(QStringLiteral("Date"), [] { return TUsageFilter{}; });
    // ClearRows opens the fill and Refresh closes it; rows are added between the two, while
    // Updating() is true.
    frame.ClearRows();
    EXPECT_TRUE(frame.Updating());
    frame.AddUsageRow(QStringLiteral("nothing"), {}, TUsageTotals{});
    frame.Refresh();
    EXPECT_FALSE(frame.Updating());
    // The empty usage got no row of its own; the one row counted is "Total".
    ASSERT_EQ(frame.RowCount(), 1);
    const TTreeUsageItem* total = frame.GetItem(frame.TotalNode());
    ASSERT_NE(total, nullptr);
    EXPECT_EQ(total->Usage.Total(), 0);
    EXPECT_EQ(frame.Tree()->Header().Columns()[0]->Text(), QStringLiteral("Date"));
}

TEST_F(UsageFrame, SentFirstWithBarsInTheirOwnColumns)
{
    Settings().DisplayOrder = 1;
    TfmUsageFrame frame;
    frame.InitFrame(QStringLiteral("Month"), [] { return TUsageFilter{}; });
    frame.ShowChart(false);
    frame.resize(600, 300);
    frame.ClearRows();
    TUsageTotals usage;
    usage.DataIn = 300;
    usage.DataOut = 100;
    frame.AddUsageRow(QStringLiteral("big"), {}, usage);
    // With this row the sums are 400 received and 200 sent, so it holds 100/400, a quarter, and
    // 100/200, a half: the bar lengths sampled below.
    usage.DataIn = 100;
    usage.DataOut = 100;
    frame.AddUsageRow(QStringLiteral("small"), {}, usage);
    frame.Refresh();
    EXPECT_EQ(frame.TotalIn(), 400u);
    // The index names the column whatever the order on screen: 1 is received and 2 is sent, here
    // and in GetDisplayRect below. Position() is what tells the place on screen.
    TVirtualTreeColumns& columns = frame.Tree()->Header().Columns();
    EXPECT_EQ(columns[2]->Position(), 1u);  // Sent
    EXPECT_EQ(columns[1]->Position(), 2u);  // Received
    columns[1]->SetWidth(300);
    columns[2]->SetWidth(300);
    frame.resize(900, 300);
    frame.show();
    QCoreApplication::processEvents();
    const QImage image = frame.Tree()->grab().toImage();
    // The second row's received bar fills a quarter of its cell, its sent bar half
    // of its own; beyond them the row's background.
    PVirtualNode small = frame.Row(1);
    const QRect recvCell = frame.Tree()->GetDisplayRect(small, 1, false);
    const QRect sentCell = frame.Tree()->GetDisplayRect(small, 2, false);
    // The cell rectangles are relative to the viewport but the grab covers the whole tree, header
    // included, so points are mapped before sampling.
    const int y = frame.Tree()->viewport()->mapTo(frame.Tree(), recvCell.center()).y();
    const auto x = [&](const QRect& cell, double at) {
        return frame.Tree()->viewport()->mapTo(frame.Tree(), QPoint(cell.left() + int(cell.width() * at), 0)).x();
    };
    // Halfway across the received cell is past its quarter-long bar, so this is bare row
    // background. The samples at 0.1 lie inside both bars, and 0.6 is past the half-long sent bar.
    const QColor back = image.pixelColor(x(recvCell, 0.5), y);
    EXPECT_NE(image.pixelColor(x(recvCell, 0.1), y), back);
    EXPECT_NE(image.pixelColor(x(sentCell, 0.1), y), back);
    EXPECT_EQ(image.pixelColor(x(sentCell, 0.6), y), back);
    EXPECT_NE(image.pixelColor(x(recvCell, 0.1), y), image.pixelColor(x(sentCell, 0.1), y));

    // A later change to a row: the total follows.
    frame.GetItem(frame.Row(0))->Usage.DataIn = 1000;
    // The total is summed again from the rows, 1000 + 100 = 1100, while TotalIn() keeps the 400 of
    // the last fill.
    frame.RecalcTotalRow();
    EXPECT_EQ(frame.GetItem(frame.TotalNode())->Usage.DataIn, 1100);
    EXPECT_EQ(frame.TotalIn(), 400u);
}

// The row icons: the "Total" row shows icon 1, every other row icon 0, only in
// the first column and for the normal and selected kinds.
class UsageFrameIcons : public UsageFrame, public ::testing::WithParamInterface<bool> {};

TEST_P(UsageFrameIcons, TheTotalRowHasItsOwnIcon)
{
    const bool dark = GetParam();
    // The look is set before the frame is built and lasts until the test ends, so the icons and
    // the shot share it.
    test::ScopedLook look(dark);
    EXPECT_EQ(UsageRowImageIndex(Item(1, 2)), 0);
    EXPECT_EQ(UsageRowImageIndex(Item(1, 2, 0, true)), 1);

    TfmUsageFrame frame;
    frame.InitFrame(QStringLiteral("Month"), [] { return TUsageFilter{}; });
    frame.ShowChart(false);
    frame.resize(700, 200);
    frame.ClearRows();
    TUsageTotals usage;
    usage.DataIn = 3000;
    usage.DataOut = 1000;
    frame.AddUsageRow(QStringLiteral("May 2024"), {}, usage);
    frame.Refresh();
    ASSERT_EQ(frame.RowCount(), 2);
    ASSERT_NE(frame.RowImages(), nullptr);
    EXPECT_EQ(frame.RowImages()->Count(), 2);
    EXPECT_EQ(frame.Tree()->Images(), frame.RowImages());

    struct TCase {
        int Row;
        TVTImageKind Kind;
        TColumnIndex Column;
        int Expected;
    };
    const PVirtualNode total = frame.TotalNode();
    // Takes whichever of the two rows isn't the total, so the test doesn't depend on their order.
    // In the cases below, Row 0 means this one and 1 means "Total".
    const PVirtualNode month = frame.Row(0) == total ? frame.Row(1) : frame.Row(0);
    const TCase cases[] = {
        {0, ikNormal, 0, 0}, {0, ikSelected, 0, 0}, {1, ikNormal, 0, 1}, {1, ikSelected, 0, 1},
        {1, ikState, 0, -1}, {1, ikOverlay, 0, -1}, {0, ikNormal, 1, -1}, {1, ikNormal, 3, -1},
    };
    for (const TCase& c : cases) {
        bool ghosted = false;
        // -1 goes in, so a handler that leaves the index alone reads as no icon, as expected for
        // the state and overlay kinds and for columns other than 0.
        int index = -1;
        frame.Tree()->OnGetImageIndex(frame.Tree(), c.Row == 1 ? total : month, c.Kind, c.Column, ghosted, index);
        EXPECT_EQ(index, c.Expected) << c.Row << " " << int(c.Kind) << " " << c.Column;
    }

    frame.show();
    QCoreApplication::processEvents();
    const QImage image = test::Shot(frame, dark ? QStringLiteral("usage_frame_icons_dark")
                                                : QStringLiteral("usage_frame_icons_light"));
    // Each row's icon leaves its own ink left of the row's text: the orange of the
    // totals icon only in the "Total" row.
    TCommonTree* tree = frame.Tree();
    auto orange = [&](PVirtualNode node) {
        const QRect cell = frame.Tree()->GetDisplayRect(node, 0, false);
        // The shot is of the whole frame, so the corner is mapped to the frame and not to the
        // tree. The strip takes in the first 40 pixels of the cell, where the icon is drawn.
        const QRect r(tree->viewport()->mapTo(&frame, cell.topLeft()), QSize(40, cell.height()));
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // One range serves both looks: strong red, middling green and little blue.
                if (c.red() > 200 && c.green() > 110 && c.green() < 160 && c.blue() < 90)
                    ++n;
            }
        return n;
    };
    EXPECT_GT(orange(total), 40);
    EXPECT_EQ(orange(month), 0);
}

// The parameter's name ends the test's name, so a failure shows its look as /Light or /Dark.
INSTANTIATE_TEST_SUITE_P(Palettes, UsageFrameIcons, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Dark" : "Light"; });

}  // namespace
}  // namespace quellix
