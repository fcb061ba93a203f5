// The usage frame base: the "Total" row's date a year ahead, cell texts in the
// three kinds, the amount and date orders, bar shares, a fill without usage, the
// Sent-before-Received order with the bars in their own columns (pixels sampled),
// and the recount of the "Total" row.
#include "gui/usage_frame.h"

#include "core/settings.h"
#include "general/date_time.h"
#include "support/qt_print.h"
#include "support/usage_fixture.h"

#include "gui/common_tree.h"
#include "smarttree/header.h"

#include <QCoreApplication>
#include <gtest/gtest.h>
#include <limits>

namespace quellix {
namespace {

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

TEST(UsageFrameRows, CellTextsOrdersAndShares)
{
    test::TUsageEnv env;
    const TTreeUsageItem big = Item(3 << 20, 1 << 20, EncodeDate(2024, 1, 2));
    const TTreeUsageItem small = Item(5, std::numeric_limits<int64_t>::max(), EncodeDate(2024, 1, 1));
    EXPECT_EQ(UsageCellText(big, 0, TUsageText::Display), QStringLiteral("row"));
    EXPECT_EQ(UsageCellText(big, 1, TUsageText::ExportRaw), QStringLiteral("3145728"));
    EXPECT_EQ(UsageCellText(big, 3, TUsageText::ExportRaw), QStringLiteral("4194304"));
    EXPECT_EQ(UsageCellText(big, 1, TUsageText::Display), UsageCellText(big, 1, TUsageText::ExportDisplay));
    EXPECT_NE(UsageCellText(big, 1, TUsageText::Display), QStringLiteral("3145728"));
    EXPECT_TRUE(UsageCellText(big, 4, TUsageText::Display).isEmpty());

    EXPECT_EQ(CompareUsageAmounts(big, small, 1), 1);
    EXPECT_EQ(CompareUsageAmounts(big, small, 2), -1);
    EXPECT_EQ(CompareUsageAmounts(big, small, 0), 0);
    EXPECT_EQ(CompareUsageAmounts(big, big, 3), 0);
    EXPECT_EQ(CompareUsageDates(big, small), 1);
    EXPECT_EQ(CompareUsageDates(small, big), -1);

    EXPECT_EQ(UsageBarShare(5, 0), 0);
    EXPECT_EQ(UsageBarShare(5, 10), 0.5);
    EXPECT_EQ(UsageBarShare(20, 10), 1);
}

class UsageFrame : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::SetLocalClock(2024, 5, 15, 12, 0);
        env_.NewDatabase();
        Settings().Load();
    }

    test::TUsageEnv env_;
};

TEST_F(UsageFrame, AFillWithoutUsageShowsOnlyTheZeroTotal)
{
    TfmUsageFrame frame;
    frame.InitFrame(QStringLiteral("Date"), [] { return TUsageFilter{}; });
    frame.ClearRows();
    EXPECT_TRUE(frame.Updating());
    frame.AddUsageRow(QStringLiteral("nothing"), {}, TUsageTotals{});
    frame.Refresh();
    EXPECT_FALSE(frame.Updating());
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
    usage.DataIn = 100;
    usage.DataOut = 100;
    frame.AddUsageRow(QStringLiteral("small"), {}, usage);
    frame.Refresh();
    EXPECT_EQ(frame.TotalIn(), 400u);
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
    const int y = frame.Tree()->viewport()->mapTo(frame.Tree(), recvCell.center()).y();
    const auto x = [&](const QRect& cell, double at) {
        return frame.Tree()->viewport()->mapTo(frame.Tree(), QPoint(cell.left() + int(cell.width() * at), 0)).x();
    };
    const QColor back = image.pixelColor(x(recvCell, 0.5), y);
    EXPECT_NE(image.pixelColor(x(recvCell, 0.1), y), back);
    EXPECT_NE(image.pixelColor(x(sentCell, 0.1), y), back);
    EXPECT_EQ(image.pixelColor(x(sentCell, 0.6), y), back);
    EXPECT_NE(image.pixelColor(x(recvCell, 0.1), y), image.pixelColor(x(sentCell, 0.1), y));

    // A later change to a row: the total follows.
    frame.GetItem(frame.Row(0))->Usage.DataIn = 1000;
    frame.RecalcTotalRow();
    EXPECT_EQ(frame.GetItem(frame.TotalNode())->Usage.DataIn, 1100);
    EXPECT_EQ(frame.TotalIn(), 400u);
}

}  // namespace
}  // namespace quellix
