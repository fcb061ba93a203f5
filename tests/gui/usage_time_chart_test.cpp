// The usage time chart: bars or areas by slot width, labels only where they fit, hit
// testing, grid lines in the formatter's base, each style rendered at device pixel
// ratios 1 and 2 with pixels sampled, and the style icon's menu.
#include "gui/controls/usage_time_chart.h"

#include "core/formatter.h"
#include "core/settings.h"
#include "general/lang.h"
#include "support/chart_paint.h"
#include "support/qt_print.h"
#include "support/usage_chart_fixture.h"

#include <QAction>
#include <QLocale>
#include <QMenu>
#include <QRegularExpression>
#include <QtTest/QTest>
#include <gtest/gtest.h>

namespace quellix {
namespace {

using test::kChartBack;
using test::kChartRecv;
using test::kChartSend;
using test::kChartText;
using test::Near;
using test::Over;

QRect Edges(int left, int top, int right, int bottom)
{
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

struct TimeChart : test::TUsageChartFixture {};

TEST(TimeChartGeometry, BarsWhenTheSlotIsWideEnoughElseAreas)
{
    struct Case {
        int count, plotWidth;
        double scale;
        bool areas;
    } cases[] = {
        {30, 300, 1, true},    // slot 10 < 14
        {10, 300, 1, false},   // slot 30
        {21, 300, 1, false},   // 14.3
        {22, 300, 1, true},    // 13.6
        {1, 5, 1, false},      // one point is always a bar
        {0, 300, 1, false},
        {10, 300, 2, false},   // 30 against 28
        {11, 300, 2, true},    // 27.3 against 28
    };
    for (const Case& c : cases)
        EXPECT_EQ(TimeChartLineMode(c.count, c.plotWidth, c.scale), c.areas)
            << c.count << " points in " << c.plotWidth << " at " << c.scale;
}

TEST(TimeChartGeometry, SlotsBarsAndLabelsThatFit)
{
    struct Case {
        int plotWidth, count, labelHeight;
        int slot, bar;
        bool labels;
    } cases[] = {
        {300, 10, 12, 30, 21, false},  // 30 < 36: no labels
        {300, 8, 12, 37, 26, true},    // 37 >= 36
        {300, 5, 12, 60, 42, true},
        {300, 3, 12, 100, 70, true},   // bars 70 % of the slot
        {5, 10, 12, 1, 1, false},      // never below one pixel
    };
    for (const Case& c : cases) {
        const TTimeChartSlots s = TimeChartSlots(c.plotWidth, c.count, c.labelHeight);
        EXPECT_EQ(s.Slot, c.slot) << c.plotWidth << "/" << c.count;
        EXPECT_EQ(s.BarWidth, c.bar) << c.plotWidth << "/" << c.count;
        EXPECT_EQ(s.ShowLabels, c.labels) << c.plotWidth << "/" << c.count;
        if (s.ShowLabels) {
            EXPECT_EQ(s.LabelEvery, 1) << "a slot wide enough for a label holds it";
        }
    }
}

TEST(TimeChartGeometry, PlotAreaAndGridLines)
{
    // 10 + label width + 6 from the left, 10 from the top and right, 22 from the bottom.
    EXPECT_EQ(TimeChartPlotRect({400, 200}, 40, 1), Edges(56, 10, 390, 178));
    EXPECT_EQ(TimeChartPlotRect({800, 400}, 80, 2), Edges(112, 20, 780, 356));
    EXPECT_TRUE(TimeChartPlotRect({60, 200}, 40, 1).isEmpty());
    EXPECT_TRUE(TimeChartPlotRect({400, 32}, 40, 1).isEmpty());

    const QRect plot = Edges(56, 10, 390, 178);  // 168 high, middle 94, half 84
    struct Case {
        quint64 count, i;
        bool mirrored, up;
        int y;
    } cases[] = {
        {4, 1, false, true, 136}, {4, 4, false, true, 10}, {3, 1, false, true, 122},
        {4, 1, true, true, 73},   {4, 1, true, false, 115}, {4, 4, true, true, 10}, {4, 4, true, false, 178},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TimeChartGridY(plot, c.count, c.i, c.mirrored, c.up), c.y) << c.count << " " << c.i;
}

TEST(TimeChartGeometry, HitTestFindsTheSlotOrTheNearestVertex)
{
    const QRect plot = Edges(50, 10, 350, 170);  // 300 wide
    const TTimeChartSlots s = TimeChartSlots(300, 10, 12);  // slot 30, bar 21, inset 4
    QVector<QRect> bars;
    for (int i = 0; i < 10; ++i)
        bars << TimeChartSlotRect(plot, s, i);
    EXPECT_EQ(bars[1], Edges(80, 10, 110, 170));
    struct Case {
        QPoint p;
        bool lineMode;
        int index;
    } cases[] = {
        {{50, 100}, false, 0},   {{78, 100}, false, 0},   {{80, 100}, false, 1},  {{108, 100}, false, 1},
        {{79, 100}, false, 0},   {{109, 100}, false, 1},   // slots meet without a gap
        {{349, 169}, false, 9},  {{350, 100}, false, -1},  {{100, 9}, false, -1}, {{100, 170}, false, -1},
        {{50, 100}, true, 0},    {{95, 100}, true, 1},     {{349, 100}, true, 9}, {{20, 100}, true, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TimeChartHitTest(c.p, plot, c.lineMode, 10, bars), c.index) << c.p.x() << "," << c.p.y();
    // Vertices stand in the middle of their slots; on a tie the lower index wins.
    EXPECT_EQ(TimeChartVertexX(plot, 10, 0), 65);
    EXPECT_EQ(TimeChartVertexX(plot, 10, 1), 95);
    EXPECT_EQ(TimeChartHitTest({80, 100}, plot, true, 10, bars), 0);
    EXPECT_EQ(TimeChartHitTest({81, 100}, plot, true, 10, bars), 1);
    EXPECT_EQ(TimeChartHitTest({100, 100}, plot, true, 0, bars), -1);
}

TEST(TimeChartGeometry, AxisCoversTheLargestValueInTheLabelBase)
{
    constexpr quint64 MB = 1024 * 1024;
    TTimeChartAxis axis;
    // 300 pixels of plot (332 - 10 - 22), labels 20 high: ten lines.
    ASSERT_TRUE(TimeChartAxis(1000000000, 332, 20, false, 1024, 1, axis));
    EXPECT_EQ(axis.Step, 100 * MB);
    EXPECT_EQ(axis.StepCount, 10u);
    EXPECT_EQ(axis.MaxValue, 1000 * MB);
    EXPECT_EQ(axis.Available, 300);
    ASSERT_TRUE(TimeChartAxis(1000000000, 332, 20, false, 1000, 1, axis));
    EXPECT_EQ(axis.Step, 100000000u);
    // Mirrored: each half spans the largest value.
    ASSERT_TRUE(TimeChartAxis(1000000000, 332, 20, true, 1024, 1, axis));
    EXPECT_EQ(axis.Available, 150);
    EXPECT_EQ(axis.Step, 200 * MB);
    EXPECT_EQ(axis.StepCount, 5u);
    EXPECT_EQ(TimeChartHeight(600 * MB, axis), 90);
    EXPECT_FALSE(TimeChartAxis(0, 332, 20, false, 1024, 1, axis));
    EXPECT_FALSE(TimeChartAxis(5, 32, 20, false, 1024, 1, axis));
    // No step fits (a value of 3 on ten lines): the largest value tops the axis.
    ASSERT_TRUE(TimeChartAxis(3, 332, 20, false, 1024, 1, axis));
    EXPECT_EQ(axis.Step, 0u);
    EXPECT_EQ(axis.MaxValue, 3u);
}

// Grid lines name the value they stand for, in the base the formatter writes, for
// both kilo bases: the text read back differs from the line's value by less than
// half its last digit, and the first line (the step) reads as a whole number. Lines
// chosen in base 1000 but written in base 1024 read "200 MB" at 190.7 MB.
TEST_F(TimeChart, GridLineTextsAreTheValuesOfTheirLinesInTheFormattersBase)
{
    const QRegularExpression number(QStringLiteral("^([0-9]+)(\\.([0-9]+))? (KB|MB|GB)$"));
    for (int mult : {0, 1}) {
        Settings().Hidden.VolumeMult = uint8_t(mult);
        const double base = mult == 0 ? 1024 : 1000;
        for (quint64 largest : {1000000000ull, 3000000000ull, 5000000ull, 750000ull, 48000ull}) {
            TUsageTimeChart chart;
            chart.OnFormatValue = [](TUsageChartBase*, quint64 v, QString& text) { text = Formatter().FormatVolume(v); };
            chart.AddPoint(largest, 0, "a");
            chart.AddPoint(largest / 3, largest / 5, "b");
            chart.Render({400, 300}, 1);
            ASSERT_GE(chart.GridLines().size(), 2) << largest;
            for (const auto& line : chart.GridLines()) {
                const auto m = number.match(line.Text);
                ASSERT_TRUE(m.hasMatch()) << line.Text.toStdString();
                const int decimals = int(m.captured(3).size());
                const QString unitName = m.captured(4);
                const double unit = unitName == "KB" ? base : unitName == "MB" ? base * base : base * base * base;
                const double shown = m.captured(0).section(' ', 0, 0).toDouble() * unit;
                EXPECT_LE(std::abs(shown - double(line.Value)), 0.5 * unit * std::pow(10.0, -decimals))
                    << line.Text.toStdString() << " on a line at " << line.Value << ", VolumeMult " << mult;
            }
            const double step = chart.GridLines().front().Text.section(' ', 0, 0).toDouble();
            EXPECT_EQ(step, std::floor(step)) << chart.GridLines().front().Text.toStdString() << " is not a whole step";
            EXPECT_GE(chart.GridLines().back().Value, largest) << "the top line covers the largest bar";
        }
    }
}

TEST_F(TimeChart, DecimalUnitsLabelDecimalSteps)
{
    Settings().Hidden.VolumeMult = 0;
    TUsageTimeChart chart;
    chart.SetDecimalUnits(true);
    EXPECT_EQ(chart.AxisBase(), 1000u);
    chart.AddPoint(950000, 0, "a");
    chart.Render({400, 300}, 1);
    ASSERT_FALSE(chart.GridLines().isEmpty());
    const quint64 step = chart.GridLines().front().Value;
    EXPECT_EQ(QString::number(step).count(QLatin1Char('0')), QString::number(step).size() - 1)
        << step << " is a digit and zeros";
    EXPECT_EQ(chart.GridLines().front().Text, QString::number(step));
}

// A point whose value is a grid line's reaches exactly that line: its cap lies on the
// line, background above, its fill below.
TEST_F(TimeChart, StackedBarsStandOnTheAxisScaleAtBothPixelRatios)
{
    for (double scale : {1.0, 2.0}) {
        TUsageTimeChart probe;
        probe.AddPoint(1000, 0, "max");
        probe.Render({400, 200}, scale);
        ASSERT_GE(probe.GridLines().size(), 2);
        const auto line1 = probe.GridLines()[0];
        const auto line2 = probe.GridLines()[1];

        TUsageTimeChart chart;
        chart.AddPoint(1000, 0, "max");
        chart.AddPoint(line1.Value, line2.Value - line1.Value, "stack");
        chart.AddPoint(line1.Value, 0, "one");
        const QImage& image = chart.Render({400, 200}, scale);
        ASSERT_EQ(image.size(), QSize(int(400 * scale), int(200 * scale)));
        ASSERT_FALSE(chart.LineMode());
        ASSERT_EQ(chart.BarRects().size(), 3);
        const int bottom = chart.PlotRect().y() + chart.PlotRect().height();
        const int pen = scale > 1 ? 2 : 1;

        const int x2 = chart.BarRects()[2].center().x();
        EXPECT_TRUE(Near(image.pixelColor(x2, bottom - 3), Over(kChartRecv, 50, kChartBack)));
        EXPECT_TRUE(Near(image.pixelColor(x2, line1.Y - pen - 1), kChartBack)) << scale;
        EXPECT_TRUE(Near(image.pixelColor(x2, line1.Y + pen + 1), Over(kChartRecv, 50, kChartBack))) << scale;
        // Sent stacked on received, reaching the second line.
        const int x1 = chart.BarRects()[1].center().x();
        EXPECT_TRUE(Near(image.pixelColor(x1, (line1.Y + line2.Y) / 2), Over(kChartSend, 50, kChartBack)));
        // Its cap covers the fill's top row (and, now and then, a dot of the grid line);
        // the two parts are rounded each, so the top may miss the line by a pixel.
        const QColor cap = Over(kChartSend, 200, Over(kChartSend, 50, kChartBack));
        EXPECT_TRUE(Near(image.pixelColor(x1, line2.Y), cap, 14) || Near(image.pixelColor(x1, line2.Y - 1), cap, 14) ||
                    Near(image.pixelColor(x1, line2.Y + 1), cap, 14))
            << scale;
        EXPECT_TRUE(Near(image.pixelColor(x1, line2.Y - pen - 1), kChartBack)) << scale;
        // Beside a bar, inside its slot column: background.
        EXPECT_TRUE(Near(image.pixelColor(chart.BarRects()[2].x(), bottom - 3), kChartBack));
    }
}

TEST_F(TimeChart, MirroredBarsRiseAndHangFromTheMiddle)
{
    for (int order : {0, 1}) {
        test::UseChartColors(order);
        for (double scale : {1.0, 2.0}) {
            TUsageTimeChart chart;
            chart.SetChartStyle(tcsMirrored);
            chart.AddPoint(1000, 600, "a");
            chart.AddPoint(10, 10, "b");
            const QImage& image = chart.Render({300, 240}, scale);
            const QRect plot = chart.PlotRect();
            const int mid = (plot.y() + plot.y() + plot.height()) / 2;
            const int x = chart.BarRects()[0].center().x();
            const QColor up = order == 0 ? kChartRecv : kChartSend;
            const QColor down = order == 0 ? kChartSend : kChartRecv;
            EXPECT_TRUE(Near(image.pixelColor(x, mid - 4), Over(up, 50, kChartBack))) << order << " " << scale;
            EXPECT_TRUE(Near(image.pixelColor(x, mid + 4), Over(down, 50, kChartBack))) << order << " " << scale;
            // Grid lines come in pairs around the middle.
            const auto& lines = chart.GridLines();
            ASSERT_EQ(lines.size() % 2, 0);
            for (int i = 0; i + 1 < lines.size(); i += 2) {
                EXPECT_EQ(lines[i].Text, lines[i + 1].Text);
                EXPECT_NEAR(mid - lines[i].Y, lines[i + 1].Y - mid, 1);
            }
        }
    }
}

TEST_F(TimeChart, NarrowSlotsDrawAreasAndHitTheNearestPoint)
{
    for (double scale : {1.0, 2.0}) {
        TUsageTimeChart chart;
        // A plateau of received traffic in the middle, sent traffic low throughout.
        for (int i = 0; i < 60; ++i)
            chart.AddPoint(i >= 20 && i < 40 ? 900 : 100, 50, QString::number(i));
        chart.SetChartStyle(tcsReceived);
        const QImage& image = chart.Render({400, 200}, scale);
        ASSERT_TRUE(chart.LineMode());
        ASSERT_EQ(chart.LinePoints().size(), 60);
        const QPointF peak = chart.LinePoints()[30];
        const int x = int(peak.x());
        const int s = int(scale);
        const int bottom = chart.PlotRect().y() + chart.PlotRect().height();
        // Under the plateau its fill, above it background.
        EXPECT_TRUE(Near(image.pixelColor(x, int(peak.y()) + 6 * s), Over(kChartRecv, 50, kChartBack))) << scale;
        EXPECT_TRUE(Near(image.pixelColor(x, int(peak.y()) - 3 * s), kChartBack)) << scale;
        EXPECT_TRUE(Near(image.pixelColor(x, 3), kChartBack)) << scale;
        // Control coordinates: the device ones divided by the ratio.
        EXPECT_EQ(chart.HitTest(int(std::lround(peak.x() / scale)), int((bottom - 10) / scale)), 30) << scale;
        EXPECT_EQ(chart.HitTest(int(peak.x() / scale), 1), -1) << "above the plot";

        // Stacked: both areas stand on the baseline and overlap there.
        chart.SetChartStyle(tcsStacked);
        const QImage& stacked = chart.Render({400, 200}, scale);
        EXPECT_TRUE(Near(stacked.pixelColor(x, bottom - 2 * s), Over(kChartSend, 50, Over(kChartRecv, 50, kChartBack))))
            << scale;
    }
}

TEST_F(TimeChart, PointLabelsOnlyWhereASlotHoldsThem)
{
    auto labelStripInked = [](int count) {
        TUsageTimeChart chart;
        for (int i = 0; i < count; ++i)
            chart.AddPoint(1000 + i, 0, QStringLiteral("Wed"));
        const QImage& image = chart.Render({600, 200}, 1);
        EXPECT_FALSE(chart.LineMode());
        const int top = chart.PlotRect().y() + chart.PlotRect().height() + 4;
        const QRect slot0 = chart.BarRects()[0];
        for (int y = top; y < image.height(); ++y)
            for (int x = slot0.x(); x <= slot0.right(); ++x)
                if (!Near(image.pixelColor(x, y), kChartBack, 10))
                    return true;
        return false;
    };
    EXPECT_TRUE(labelStripInked(4));    // slots of ~130 pixels
    EXPECT_FALSE(labelStripInked(15));  // slots of ~35: bars, but no labels
}

// Points whose plotted values are all 0 (a day of pings under a millisecond) are
// data: an axis of one unit, the zero line and the point labels, no bars above it.
// Without points only the background is left.
TEST_F(TimeChart, AllZeroValuesDrawTheAxisAndTheZeroLineNoPointsNothing)
{
    TUsageTimeChart chart;
    chart.SetChartStyle(tcsReceived);
    chart.SetDecimalUnits(true);
    chart.OnFormatValue = [](TUsageChartBase*, quint64 v, QString& text) { text = QString::number(v) + " ms"; };
    chart.AddPoint(0, 500, "09:00");
    chart.AddPoint(0, 700, "10:00");
    for (double scale : {1.0, 2.0}) {
        const QImage& image = chart.Render({300, 150}, scale);
        const QRect plot = chart.PlotRect();
        ASSERT_FALSE(plot.isEmpty()) << scale;
        ASSERT_EQ(chart.GridLines().size(), 1) << scale;
        EXPECT_EQ(chart.GridLines()[0].Text, QStringLiteral("1 ms"));
        // The zero line along the plot's bottom (the base line, the bars' caps of 0 on
        // it), nothing above it.
        int onZero = 0;
        for (int x = plot.left(); x <= plot.right(); ++x) {
            const QColor c = image.pixelColor(x, plot.bottom() + 1);
            onZero += test::Near(c, kChartText, 60) || test::Near(c, kChartRecv, 60) ? 1 : 0;
        }
        EXPECT_GT(onZero, plot.width() * 9 / 10) << scale;
        int above = 0;
        for (int x = plot.left(); x <= plot.right(); ++x)
            above += test::Near(image.pixelColor(x, plot.bottom() - 3 * int(scale)), kChartRecv, 60) ? 1 : 0;
        EXPECT_EQ(above, 0) << scale;
    }
    chart.Clear();
    EXPECT_TRUE(chart.Points().empty());
    const QImage& image = chart.Render({300, 150}, 1);
    bool plain = true;
    for (int y = 0; y < image.height() && plain; ++y)
        for (int x = 0; x < image.width() && plain; ++x)
            plain = image.pixelColor(x, y) == kChartBack;
    EXPECT_TRUE(plain);
    EXPECT_TRUE(chart.StyleIconRect().isEmpty());
    EXPECT_EQ(chart.HitTest(150, 75), -1);
}

TEST_F(TimeChart, StylesChooseValuesTotalsAndTheInfoBoxMode)
{
    TUsageTimeChart chart;
    chart.AddPoint(100, 30, "a");
    chart.AddPoint(20, 70, "b");
    int changes = 0;
    chart.OnStyleChange = [&](TUsageTimeChart* sender) {
        EXPECT_EQ(sender, &chart);
        ++changes;
    };
    struct Case {
        TTimeChartStyle style;
        quint64 max, total;
        int valueMode;
    } cases[] = {
        {tcsMirrored, 100, 220, 0}, {tcsReceived, 100, 120, 1}, {tcsSent, 70, 100, 2}, {tcsStacked, 130, 220, 0},
    };
    for (const Case& c : cases) {
        chart.SetChartStyle(c.style);
        EXPECT_EQ(chart.GetMaxValue(), c.max) << int(c.style);
        EXPECT_EQ(chart.Total(), c.total) << int(c.style);
        EXPECT_EQ(chart.ValueMode(), c.valueMode) << int(c.style);
    }
    EXPECT_EQ(changes, 4);
    chart.SetChartStyle(tcsStacked);
    EXPECT_EQ(changes, 4) << "the same style again is no change";
    chart.Reverse();
    EXPECT_EQ(chart.Points().front().Label, "b");
}

struct ShownChart : TimeChart {
    TUsageTimeChart chart;
    void SetUp() override
    {
        TimeChart::SetUp();
        chart.AddPoint(800, 200, "Mon");
        chart.AddPoint(400, 100, "Tue");
        chart.AddPoint(100, 900, "Wed");
        chart.resize(420, 220);
        chart.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&chart));
        chart.repaint();
    }
    void TearDown() override
    {
        chart.StylePopup()->hide();
        TimeChart::TearDown();
    }
    QImage Icon()
    {
        chart.repaint();
        return chart.grab().toImage().copy(chart.StyleIconRect());
    }
};

TEST_F(ShownChart, TheStyleIconOpensTheMenuWithTheStyleChecked)
{
    ASSERT_FALSE(chart.StyleIconRect().isEmpty());
    const QImage stacked = Icon();
    int clicks = 0;
    chart.OnClick = [&](TUsageChartBase*) { ++clicks; };
    QTest::mouseClick(&chart, Qt::LeftButton, {}, chart.StyleIconRect().center());
    ASSERT_TRUE(chart.StylePopup()->isVisible());
    EXPECT_EQ(clicks, 0) << "the icon's click is the chart's own";
    QAction* sent = nullptr;
    for (QAction* a : chart.StylePopup()->actions()) {
        EXPECT_EQ(a->isChecked(), a->data().toInt() == tcsStacked) << a->text().toStdString();
        if (a->text() == "Sent")
            sent = a;
    }
    ASSERT_NE(sent, nullptr);
    sent->trigger();
    EXPECT_EQ(chart.Style(), tcsSent);
    EXPECT_EQ(chart.ValueMode(), 2);
    EXPECT_NE(Icon(), stacked) << "the one-direction icon replaces the two-direction one";
}

TEST_F(ShownChart, WithoutTheStyleSwitchClicksGoToTheClickEvent)
{
    chart.SetShowStyleSwitch(false);
    chart.repaint();
    EXPECT_TRUE(chart.StyleIconRect().isEmpty());
    int clicks = 0;
    chart.OnClick = [&](TUsageChartBase* sender) {
        EXPECT_EQ(sender, &chart);
        ++clicks;
    };
    QTest::mouseClick(&chart, Qt::LeftButton, {}, QPoint(405, 12));
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(chart.StylePopup()->isVisible());
}

TEST_F(ShownChart, HoveringABarShowsItsInfoBoxUntilTheMouseLeaves)
{
    const QRect bar = chart.BarRects()[1];
    const QPoint at(bar.center().x(), bar.bottom() - 20);
    QTest::mouseMove(&chart, at);
    EXPECT_EQ(chart.HoverIndex(), 1);
    ASSERT_NE(chart.HoverPoint(), nullptr);
    EXPECT_EQ(chart.HoverPoint()->Label, "Tue");
    chart.repaint();
    // The box hangs below and right of the pointer, or is pulled back inside.
    const QImage image = chart.grab().toImage();
    int dark = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            dark += Near(image.pixelColor(x, y), Over(Qt::black, 200, kChartBack), 2);
    EXPECT_GT(dark, 2000) << "the translucent black box";

    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&chart, &leave);
    EXPECT_EQ(chart.HoverIndex(), -1);
    EXPECT_EQ(chart.HoverPoint(), nullptr);
}

}  // namespace
}  // namespace quellix
