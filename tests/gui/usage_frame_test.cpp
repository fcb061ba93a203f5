// The usage frame base: the "Total" row's date a year ahead, cell texts in the
// three kinds, the amount and date orders, bar shares, a fill without usage, the
// Sent-before-Received order with the bars in their own columns (pixels sampled),
// and the recount of the "Total" row.
#include "gui/usage_frame.h"

#include "core/settings.h"
#include "general/date_time.h"
#include "gui/qt_colors.h"
#include "support/qt_print.h"
#include "support/usage_fixture.h"

#include <QHeaderView>
#include <QTreeWidget>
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
    ASSERT_EQ(frame.Tree()->topLevelItemCount(), 1);
    const TTreeUsageItem* total = TfmUsageFrame::GetItem(frame.TotalNode());
    ASSERT_NE(total, nullptr);
    EXPECT_EQ(total->Usage.Total(), 0);
    EXPECT_EQ(frame.Tree()->headerItem()->text(0), QStringLiteral("Date"));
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
    QHeaderView* header = frame.Tree()->header();
    EXPECT_EQ(header->visualIndex(2), 1);  // Sent
    EXPECT_EQ(header->visualIndex(1), 2);  // Received
    header->resizeSection(1, 300);
    header->resizeSection(2, 300);
    frame.resize(900, 300);
    frame.show();
    const QImage image = frame.grab().toImage();
    // The second row's received bar fills a quarter of its cell, in the received
    // colour, and its sent bar half of its own.
    const QRect received = frame.Tree()->visualItemRect(frame.Tree()->topLevelItem(1));
    const int y = frame.Tree()->viewport()->mapTo(&frame, QPoint(0, received.center().y())).y();
    const auto cellX = [&](int column, double at) {
        const int left = header->sectionViewportPosition(column);
        const int x = left + int(header->sectionSize(column) * at);
        return frame.Tree()->viewport()->mapTo(&frame, QPoint(x, 0)).x();
    };
    const QColor recv = ToQColor(Settings().RecvColor);
    const QColor sent = ToQColor(Settings().SendColor);
    // The bar is the colour at 110/255 over the row's background (no bar there).
    const QColor back = image.pixelColor(cellX(1, 0.5), y);
    const auto tinted = [&](QColor pixel, QColor color) {
        const auto mix = [](int c, int b) { return (c * 110 + b * 145) / 255; };
        return std::abs(pixel.red() - mix(color.red(), back.red())) < 8
            && std::abs(pixel.green() - mix(color.green(), back.green())) < 8
            && std::abs(pixel.blue() - mix(color.blue(), back.blue())) < 8;
    };
    EXPECT_TRUE(tinted(image.pixelColor(cellX(1, 0.1), y), recv))
        << image.pixelColor(cellX(1, 0.1), y).name().toStdString();
    EXPECT_FALSE(tinted(image.pixelColor(cellX(1, 0.5), y), recv))
        << image.pixelColor(cellX(1, 0.5), y).name().toStdString();
    EXPECT_TRUE(tinted(image.pixelColor(cellX(2, 0.1), y), sent))
        << image.pixelColor(cellX(2, 0.1), y).name().toStdString();

    // A later change to a row: the total follows.
    TfmUsageFrame::GetItem(frame.Tree()->topLevelItem(0))->Usage.DataIn = 1000;
    frame.RecalcTotalRow();
    EXPECT_EQ(TfmUsageFrame::GetItem(frame.TotalNode())->Usage.DataIn, 1100);
    EXPECT_EQ(frame.TotalIn(), 400u);
}

}  // namespace
}  // namespace quellix
