// The animated bars: the interpolation of the mover as sequences of targets and steps,
// the level and segment shading as tables, the drawn segments sampled pixel by pixel,
// and the panel's timer carrying the rates to its bars.
#include "gui/controls/anibars.h"

#include "core/settings.h"
#include "gui/controls/qt_colors.h"

#include <QImage>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace quellix {
namespace {

TEST(TProgressBarMover, GlidesInFiveStepsFromThePreviousTarget)
{
    // 'T' sets a target, 'S' makes one step; values are what the steps report.
    struct Op {
        char kind;
        int64_t value;
    };
    struct Case {
        const char* what;
        std::vector<Op> ops;
        std::vector<int64_t> reported;
    } cases[] = {
        {"a whole animation", {{'T', 1000}, {'S', 0}, {'S', 0}, {'S', 0}, {'S', 0}, {'S', 0}, {'S', 0}},
         {200, 400, 600, 800, 1000}},
        {"downwards", {{'T', 1000}, {'S', 0}, {'S', 0}, {'S', 0}, {'S', 0}, {'S', 0}, {'T', 500}, {'S', 0}, {'S', 0}},
         {200, 400, 600, 800, 1000, 900, 800}},
        {"a new target restarts from the old target, in the old phase",
         {{'T', 1000}, {'S', 0}, {'S', 0}, {'T', 2000}, {'S', 0}, {'S', 0}, {'S', 0}, {'S', 0}},
         {200, 400, 1600, 1800, 2000}},
        {"a constant rate reports nothing once reached",
         {{'T', 300}, {'S', 0}, {'S', 0}, {'S', 0}, {'S', 0}, {'S', 0}, {'T', 300}, {'S', 0}, {'S', 0}},
         {60, 120, 180, 240, 300}},
        {"rounded to whole values", {{'T', 12}, {'S', 0}, {'S', 0}, {'S', 0}}, {2, 5, 7}},
    };
    for (const Case& c : cases) {
        TProgressBarMover mover;
        std::vector<int64_t> reported;
        mover.OnValue = [&](TProgressBarMover* sender, int64_t v) {
            EXPECT_EQ(sender, &mover);
            reported.push_back(v);
        };
        for (const Op& op : c.ops) {
            if (op.kind == 'T')
                mover.SetTarget(op.value);
            else
                mover.Step();
        }
        EXPECT_EQ(reported, c.reported) << c.what;
    }

    TProgressBarMover silent;
    silent.SetTarget(100);
    silent.Step();
    EXPECT_EQ(silent.Counter, 0);  // no listener: no step
}

TEST(AnimatedBarLevel, ClampedLevelWholeSegmentsAndPartialTop)
{
    struct Case {
        int height;
        uint64_t value, max;
        int level, segments, partial;
    } cases[] = {
        {80, 0, 100, 0, 0, 0},
        {80, 100, 0, 0, 0, 0},      // no maximum: nothing
        {80, 50, 100, 35, 5, 0},
        {80, 200, 100, 70, 10, 0},  // above the maximum: full
        {80, 16, 70, 16, 2, 0},     // 2 pixels past a segment: no partial one
        {80, 17, 70, 17, 2, 1},     // 3 pixels: a 1-pixel partial segment
        {80, 20, 70, 20, 2, 4},
        {80, 3, 70, 3, 0, 1},
        {9, 100, 100, 0, 0, 0},     // too short for any level
    };
    for (const Case& c : cases) {
        const TAnimatedBarLevel l = AnimatedBarLevel(c.height, c.value, c.max);
        EXPECT_EQ(l.Level, c.level) << c.value << " / " << c.max << " in " << c.height;
        EXPECT_EQ(l.Segments, c.segments) << c.value << " / " << c.max << " in " << c.height;
        EXPECT_EQ(l.Partial, c.partial) << c.value << " / " << c.max << " in " << c.height;
    }
}

TEST(AnimatedBarFactor, DarkerUpwardsOnLightBrighterUpwardsOnDark)
{
    struct Case {
        int i, n;
        bool light;
        double factor;
    } cases[] = {
        {0, 1, true, 1}, {0, 1, false, 1}, {0, 5, true, 1}, {2, 5, true, 0.75}, {4, 5, true, 0.5},
        {0, 5, false, 0.5}, {2, 5, false, 0.75}, {4, 5, false, 1},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(AnimatedBarFactor(c.i, c.n, c.light), c.factor) << c.i << " of " << c.n;

    EXPECT_TRUE(IsLightColor(Qt::white));
    EXPECT_FALSE(IsLightColor(Qt::black));
    EXPECT_TRUE(IsLightColor(QColor(128, 128, 128)));
    EXPECT_FALSE(IsLightColor(QColor(127, 127, 127)));
    EXPECT_EQ(ShadeColor(QColor(200, 101, 40), 0.5), QColor(100, 50, 20));  // 50.5 halves to even
    EXPECT_EQ(ShadeColor(QColor(200, 100, 40), 2.0), QColor(255, 200, 80));
}

const QColor kBar(200, 100, 40);

struct AnimatedBar : ::testing::Test {
    void TearDown() override { FreeSettings(); }

    // The bar (13 x 80) drawn over magenta.
    static QImage Draw(uint64_t value, uint64_t max, TColor background)
    {
        TAnimatedBar bar;
        bar.resize(13, 80);
        bar.SetColor(kBar);
        bar.SetBackColor(ToQColor(background));
        bar.SetMax(max);
        bar.SetValue(value);
        QImage image(13, 80, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::magenta);
        bar.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    }
};

TEST_F(AnimatedBar, SegmentsShadeFromTheBottomUp)
{
    // Full: 10 segments, the bottom one at rows 70 .. 74, the top one at rows 7 .. 11.
    const QImage light = Draw(100, 100, RGBColor(255, 255, 255));
    const QImage dark = Draw(100, 100, RGBColor(0, 0, 0));
    for (int y : {70, 74}) {
        EXPECT_EQ(light.pixelColor(1, y), kBar) << y;
        EXPECT_EQ(light.pixelColor(11, y), kBar) << y;
        EXPECT_EQ(dark.pixelColor(6, y), QColor(100, 50, 20)) << y;
    }
    for (int y : {7, 11}) {
        EXPECT_EQ(light.pixelColor(6, y), QColor(100, 50, 20)) << y;
        EXPECT_EQ(dark.pixelColor(6, y), kBar) << y;
    }
    // Gaps, margins and the columns at either side stay clear.
    for (const QPoint& p : {QPoint(6, 75), QPoint(6, 79), QPoint(6, 69), QPoint(6, 68), QPoint(6, 6), QPoint(0, 72),
                            QPoint(12, 72)})
        EXPECT_EQ(light.pixelColor(p), QColor(Qt::magenta)) << p.x() << "," << p.y();
}

TEST_F(AnimatedBar, PartialTopSegmentFromThreePixelsOn)
{
    const TColor white = RGBColor(255, 255, 255);
    // Level 17: two segments and one row of the third at row 80 - 5 - 14 - 1 = 60.
    const QImage partial = Draw(17, 70, white);
    EXPECT_EQ(partial.pixelColor(6, 60), QColor(100, 50, 20));  // half intensity on light
    EXPECT_EQ(partial.pixelColor(6, 59), QColor(Qt::magenta));
    // Level 16: nothing above the two segments.
    const QImage none = Draw(16, 70, white);
    EXPECT_EQ(none.pixelColor(6, 60), QColor(Qt::magenta));
    EXPECT_EQ(none.pixelColor(6, 63), QColor(100, 50, 20));  // the upper of two segments: half intensity
    // No maximum: nothing at all.
    const QImage empty = Draw(50, 0, white);
    for (int y = 0; y < 80; y += 3)
        EXPECT_EQ(empty.pixelColor(6, y), QColor(Qt::magenta)) << y;
}

struct BarPanel : ::testing::Test {
    void TearDown() override { FreeSettings(); }
};

TEST_F(BarPanel, BarsSitAtBothEdgesAndFollowTheRatesWhileVisible)
{
    auto panel = std::make_unique<TBarPanel>();
    panel->resize(30, 100);
    panel->CreateBars();
    ASSERT_NE(panel->InBar(), nullptr);
    EXPECT_EQ(panel->InBar()->geometry(), QRect(0, 0, 13, 100));
    EXPECT_EQ(panel->OutBar()->geometry(), QRect(17, 0, 13, 100));
    EXPECT_TRUE(panel->Animating());

    panel->SetMaxIn(1000);
    panel->SetMaxOut(2000);
    EXPECT_EQ(panel->InBar()->Max(), 1000u);
    EXPECT_EQ(panel->OutBar()->Max(), 2000u);

    // Hidden: the animation runs but the bars are left alone.
    panel->SetRateIn(500);
    for (int i = 0; i < 5; ++i)
        panel->StepMovers();
    EXPECT_EQ(panel->InMover().Current, 500);
    EXPECT_EQ(panel->InBar()->Value(), 0u);

    panel->show();
    panel->SetRateIn(1000);
    panel->SetRateOut(400);
    panel->StepMovers();
    EXPECT_EQ(panel->InBar()->Value(), 600u);  // a fifth of the way from 500
    EXPECT_EQ(panel->OutBar()->Value(), 80u);
    // The panel's own timer finishes the animation.
    QTRY_COMPARE_WITH_TIMEOUT(panel->InBar()->Value(), 1000u, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(panel->OutBar()->Value(), 400u, 5000);
}

TEST_F(BarPanel, HandsItsBackgroundToTheBarsWhicheverComesFirst)
{
    // The owner's colour, not the stored settings', decides the shading.
    Settings().BackColor = RGBColor(0, 0, 0);
    TBarPanel early;
    early.resize(30, 100);
    early.SetBackColor(Qt::white);
    early.CreateBars();
    TBarPanel late;
    late.resize(30, 100);
    late.CreateBars();
    late.SetBackColor(Qt::white);
    for (TBarPanel* panel : {&early, &late}) {
        EXPECT_EQ(panel->InBar()->BackColor(), QColor(Qt::white));
        EXPECT_EQ(panel->OutBar()->BackColor(), QColor(Qt::white));
        // Full on white, 12 segments: the bottom one (rows 90 .. 94) in the bar's
        // colour, the top one (rows 13 .. 17) at half its intensity.
        panel->InBar()->SetColor(kBar);
        panel->InBar()->SetMax(100);
        panel->InBar()->SetValue(100);
        QImage image(30, 100, QImage::Format_ARGB32_Premultiplied);
        panel->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        EXPECT_EQ(image.pixelColor(6, 92), kBar);
        EXPECT_EQ(image.pixelColor(6, 15), QColor(100, 50, 20));
    }
}

TEST_F(BarPanel, PaintsTheGraphBackgroundOrItsGradient)
{
    TBarPanel panel;
    panel.resize(30, 100);
    panel.SetBackColor(QColor(250, 250, 250));
    panel.SetGradientColor(QColor(0, 0, 200));
    QImage plain(30, 100, QImage::Format_ARGB32_Premultiplied);
    panel.render(&plain, QPoint(), QRegion(), QWidget::DrawChildren);
    EXPECT_EQ(plain.pixelColor(15, 0), QColor(250, 250, 250));
    EXPECT_EQ(plain.pixelColor(15, 99), QColor(250, 250, 250));
    panel.SetGradient(true);
    QImage gradient(30, 100, QImage::Format_ARGB32_Premultiplied);
    panel.render(&gradient, QPoint(), QRegion(), QWidget::DrawChildren);
    EXPECT_LE(gradient.pixelColor(15, 0).red(), 10);
    EXPECT_GE(gradient.pixelColor(15, 0).blue(), 190);
    EXPECT_GE(gradient.pixelColor(15, 99).red(), 240);
}

}  // namespace
}  // namespace quellix
