// The usage chart base: info box texts and placement as tables, value formatting and
// the axis base, and hover tracking on a shown chart (repaint only on a change of
// the hovered point, the box drawn near the pointer and gone when the mouse leaves).
#include "gui/controls/usage_chart_base.h"

#include "core/formatter.h"
#include "core/settings.h"
#include "general/lang.h"
#include "support/chart_paint.h"
#include "support/paint_counter.h"
#include "support/qt_print.h"
#include "support/usage_chart_fixture.h"

#include <QLocale>
#include <QPainter>
#include <QtTest/QTest>
#include <gtest/gtest.h>

namespace quellix {
namespace {

using test::kChartBack;
using test::Near;
using test::Over;

// A chart of one point that covers the left half of the control and draws nothing
// but the info box.
class TOneBarChart : public TUsageChartBase {
public:
    TUsageDataPoint Point{"Only", 300, 100};
    quint64 ChartTotal = 1000;

    // The height is ignored: on the 400 pixel wide chart below, x from 0 to 199 hits point 0 and
    // 200 onwards hits nothing. Two moves inside the left half therefore keep the same hover
    // index.
    int HitTest(int x, int) override { return x < width() / 2 ? 0 : -1; }
    const TUsageDataPoint* HoverPoint() const override { return HoverIndex() == 0 ? &Point : nullptr; }
    quint64 Total() const override { return ChartTotal; }
    void AddPoint(quint64, quint64, const QString&) override {}
    void Clear() override {}
    void SetMode(uint8_t mode) { SetValueMode(mode); }

protected:
    // With the box as the only drawing, a pixel count over the chart can't pick up bars or axes.
    void DrawChart(QPainter& canvas) override { DrawInfoBox(canvas); }
};

QString Plain(quint64 v)
{
    return QString::number(v);
}

struct ChartBase : test::TUsageChartFixture {};

TEST_F(ChartBase, InfoBoxLinesByValueModeWithTheShareOfTheTotal)
{
    const TUsageDataPoint p{"Mon", 300, 100};
    // The share is received plus sent over the total: 400 of 1000 is 40.0%, 400 of 3000 is 13.3%,
    // and a total of 0 gives 0.0%. Modes 1 and 2 keep one amount and drop the total line; 7 gives
    // the same lines as 0.
    struct Case {
        uint8_t mode;
        quint64 total;
        QStringList lines;
    } cases[] = {
        {0, 1000, {"Mon", "Received: 300", "Sent: 100", "Total: 400  (40.0%)"}},
        {0, 400, {"Mon", "Received: 300", "Sent: 100", "Total: 400  (100.0%)"}},
        {0, 0, {"Mon", "Received: 300", "Sent: 100", "Total: 400  (0.0%)"}},
        {1, 1000, {"Mon", "Received: 300"}},
        {2, 1000, {"Mon", "Sent: 100"}},
        {7, 3000, {"Mon", "Received: 300", "Sent: 100", "Total: 400  (13.3%)"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(InfoBoxLines(p, c.mode, c.total, "Received", "Sent", Plain), c.lines) << int(c.mode);
    const TUsageDataPoint idle{"Tue", 0, 0};
    EXPECT_EQ(InfoBoxLines(idle, 0, 500, "Received", "Sent", Plain).last(), "Total: 0  (0.0%)");
}

TEST(ChartBaseGeometry, InfoBoxHangsBelowRightAndStaysInside)
{
    // With a margin of 10 the box starts at the pointer plus 10 on each axis, capped at image
    // minus box minus margin and never below 0. In the second row x would be 360 and is capped to
    // 400 - 120 - 10 = 270; a width of 395 makes the cap -5, so x is 0.
    struct Case {
        QPoint pointer;
        QSize box;
        QPoint at;
    } cases[] = {
        {{100, 50}, {120, 80}, {110, 60}},    // room enough
        {{350, 50}, {120, 80}, {270, 60}},    // pulled back from the right edge by the margin
        {{100, 250}, {120, 80}, {110, 210}},  // and from the bottom
        {{390, 290}, {120, 80}, {270, 210}},
        {{100, 50}, {395, 80}, {0, 60}},      // wider than the image less a margin: at 0
        {{100, 50}, {500, 400}, {0, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(InfoBoxOrigin(c.pointer, c.box, {400, 300}, 10), c.at) << c.pointer.x() << "," << c.pointer.y();
}

TEST_F(ChartBase, ValuesCaptionsAndTheAxisBase)
{
    TOneBarChart chart;
    EXPECT_EQ(chart.FormatValue(1234567), "1234567");
    // The handler gets the default text already filled in and may rewrite it: 42 arrives as "42"
    // and leaves as "<42>2".
    chart.OnFormatValue = [&](TUsageChartBase* sender, quint64 v, QString& text) {
        EXPECT_EQ(sender, &chart);
        text = "<" + text + ">" + QString::number(v % 10);
    };
    EXPECT_EQ(chart.FormatValue(42), "<42>2");

    EXPECT_EQ(chart.GetReceivedCaption(), "Received");
    EXPECT_EQ(chart.GetSentCaption(), "Sent");
    chart.SetReceivedCaption("Average ping");
    EXPECT_EQ(chart.GetReceivedCaption(), "Average ping");

    // Decimal units give 1000 with either multiplier tried; without them a VolumeMult of 1 does
    // too, while 9 ends at 1024 like 0.
    struct Case {
        bool decimal;
        int volumeMult;
        quint64 base;
    } cases[] = {{false, 0, 1024}, {false, 1, 1000}, {false, 9, 1024}, {true, 0, 1000}, {true, 1, 1000}};
    for (const Case& c : cases) {
        Settings().Hidden.VolumeMult = uint8_t(c.volumeMult);
        chart.SetDecimalUnits(c.decimal);
        EXPECT_EQ(chart.AxisBase(), c.base) << c.decimal << " " << c.volumeMult;
    }
}

TEST_F(ChartBase, RenderFillsTheBackgroundAtTheDevicePixelRatio)
{
    TOneBarChart chart;
    for (double scale : {1.0, 2.0}) {
        const QImage& image = chart.Render({200, 100}, scale);
        EXPECT_EQ(image.size(), QSize(int(200 * scale), int(100 * scale)));
        EXPECT_EQ(chart.CanvasScale(), scale);
        EXPECT_EQ(chart.ScaleValue(10), int(10 * scale));
        // At scale 2 the image is 400 by 200, so this last pixel would stay unfilled if the
        // background covered just the logical 200 by 100.
        EXPECT_EQ(image.pixelColor(image.width() - 1, image.height() - 1), kChartBack);
    }
    EXPECT_TRUE(chart.Render({0, 100}, 1).isNull());
}

struct ShownBase : ChartBase {
    TOneBarChart chart;
    void SetUp() override
    {
        ChartBase::SetUp();
        chart.resize(400, 200);
        chart.show();
        // A fatal failure here skips the test body, so no test moves the mouse over a window that
        // isn't on screen.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&chart));
    }
    // Pixels of the box's translucent black over the background.
    static int BoxPixels(const QImage& image, const QRect& area)
    {
        int n = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                n += Near(image.pixelColor(x, y), Over(Qt::black, 200, kChartBack), 2);
        return n;
    }
};

TEST_F(ShownBase, HoverRepaintsOnlyWhenThePointChangesAndLeavingClearsIt)
{
    test::TPaintCounter counter;
    chart.installEventFilter(&counter);
    // Paints left over from showing the window are delivered first, so that the count from 0
    // covers the mouse moves alone.
    QCoreApplication::processEvents();
    counter.paints = 0;

    QTest::mouseMove(&chart, QPoint(40, 30));
    QCoreApplication::processEvents();
    EXPECT_EQ(chart.HoverIndex(), 0);
    EXPECT_EQ(chart.MousePos(), QPoint(40, 30));
    EXPECT_EQ(counter.paints, 1);
    QTest::mouseMove(&chart, QPoint(60, 40));
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.paints, 1) << "the same point: no repaint";

    // The grab paints afresh, so the box hangs from the latest pointer (60, 40) plus the margin of
    // 10, with its corner at (70, 50), although the second move caused no repaint.
    const QImage image = chart.grab().toImage();
    EXPECT_GT(BoxPixels(image, QRect(70, 50, 60, 40)), 1000) << "below and right of the pointer";
    EXPECT_EQ(BoxPixels(image, QRect(0, 0, 60, 40)), 0);
    counter.paints = 0;  // the grab painted

    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&chart, &leave);
    QCoreApplication::processEvents();
    EXPECT_EQ(chart.HoverIndex(), -1);
    // Read before the next grab, which would add a paint of its own.
    EXPECT_EQ(counter.paints, 1);
    EXPECT_EQ(BoxPixels(chart.grab().toImage(), QRect(0, 0, 400, 200)), 0) << "the box is gone";
    chart.removeEventFilter(&counter);
}

TEST_F(ShownBase, NearTheBottomRightTheBoxIsPulledBackInside)
{
    chart.resize(400, 200);
    // x = 190 is still in the left half, so the point is hit; y = 190 + 10 is already the chart's
    // height, so the box has to move up.
    QTest::mouseMove(&chart, QPoint(190, 190));
    ASSERT_EQ(chart.HoverIndex(), 0);
    const QImage image = chart.grab().toImage();
    // A margin of 10 pixels stays free at the right and the bottom.
    EXPECT_EQ(BoxPixels(image, QRect(391, 0, 9, 200)), 0);
    EXPECT_EQ(BoxPixels(image, QRect(0, 191, 400, 9)), 0);
    // Without this check the two zero counts would also pass with no box drawn.
    EXPECT_GT(BoxPixels(image, QRect(0, 0, 391, 191)), 1000);
}

}  // namespace
}  // namespace quellix
