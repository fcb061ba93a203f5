// The quota gauge: budget states, amounts, ring geometry and arc angles as tables;
// rings rendered at device pixel ratios 1 and 2 in both palettes with the progress,
// track, time marker, badge and border pixels sampled; every text the gauge reports
// compared with its expected string written at that place, and its font and box with
// the ones the gauge's sizing rules give it; the control's setters.
#include "gui/controls/quota_gauge.h"

#include "general/lang.h"
#include "support/chart_paint.h"
#include "support/gauge_texts.h"
#include "support/paint_counter.h"
#include "support/qt_print.h"
#include "support/window_shots.h"

#include <QFontMetrics>
#include <QLocale>
#include <QPainter>
#include <QtTest/QTest>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <numbers>
#include <vector>

namespace quellix {
namespace {

using test::Near;
using test::Over;

constexpr double kPi = std::numbers::pi;

QColor Rgb(TColor c)
{
    const TRGBBytes b = ColorToRGBBytes(c);
    return QColor(b.R, b.G, b.B);
}

TEST(QuotaGaugeRules, BudgetStateFollowsThePaceOfTheperiod)
{
    struct Case {
        quint64 used, allowance;
        double time;
        TBudgetState state;
    } cases[] = {
        {500, 0, 0.5, bsUnderBudget},      // no allowance
        {0, 100, 0.001, bsOnBudget},       // the period has hardly begun
        {100, 100, 0.0, bsOnBudget},
        {99, 100, 0.0011, bsOverBudget},
        {84, 100, 1.0, bsUnderBudget},
        {85, 100, 1.0, bsOnBudget},        // pace exactly 0.85
        {105, 100, 1.0, bsOnBudget},       // pace exactly 1.05
        {106, 100, 1.0, bsOverBudget},
        {30, 100, 0.5, bsUnderBudget},     // pace 0.6
        {50, 100, 0.5, bsOnBudget},
        {60, 100, 0.5, bsOverBudget},      // pace 1.2
        {250, 100, 1.0, bsOverBudget},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetBudgetState(c.used, c.allowance, c.time), c.state)
            << c.used << "/" << c.allowance << " at " << c.time;
    EXPECT_DOUBLE_EQ(GetUsageFraction(50, 100), 0.5);
    EXPECT_DOUBLE_EQ(GetUsageFraction(150, 100), 1.5);
    EXPECT_DOUBLE_EQ(GetUsageFraction(5, 0), 0.0);
}

TEST(QuotaGaugeRules, AllowanceFormatFromTheTranslationOfTwoAmounts)
{
    struct Case {
        const char* translation;
        const char* format;
    } cases[] = {
        {"%s of %s", "of %s"},
        {"%s   von %s", "von %s"},
        {"%s/%s", "/%s"},
        {"of all", "of %s"},  // no placeholder: the English default
        {"", "of %s"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AllowanceFormatFrom(QString::fromUtf8(c.translation)), QString::fromUtf8(c.format)) << c.translation;
}

TEST(QuotaGaugeRules, AmountsInPowersOf1024WithTheLocalesSeparator)
{
    Lang().SetLanguage("English");
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    struct Case {
        quint64 value;
        const char* text;
    } cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1 KB"},
        {10 * 1024 + 100, "10 KB"},
        {1048575, "1024 KB"},
        {1048576, "1.0 MB"},
        {1073741823, "1024.0 MB"},
        {1073741824, "1.0 GB"},
        {36ull << 30, "36.0 GB"},
        {1ull << 40, "1.00 TB"},
        {(5ull << 40) + (1ull << 39), "5.50 TB"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatAmount(c.value), QString::fromLatin1(c.text)) << c.value;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(FormatAmount(1048576), "1,0 MB");
    EXPECT_EQ(FormatAmount(1ull << 40), "1,00 TB");
    QLocale::setDefault(QLocale::system());
}

TEST(QuotaGaugeRules, RingGeometryArcsAndStateColours)
{
    struct Case {
        QRectF rect;
        double scale;
        double r, t, cx, cy;
    } cases[] = {
        {{0, 0, 400, 300}, 1, 95.7983, 15.3277, 200, 112.528},    // limited by the height
        {{0, 0, 800, 600}, 2, 191.5966, 30.6555, 400, 225.056},   // the same at ratio 2
        {{10, 20, 200, 600}, 1, 84, 13.44, 110, 119.408},          // limited by the width
        {{0, 0, 50, 50}, 1, 40, 6.4, 25, 50.48},                   // never below 40
        {{0, 0, 30, 30}, 2, 80, 12.8, 15, 100.96},
    };
    for (const Case& c : cases) {
        const TGaugeRing ring = GaugeRingGeometry(c.rect, c.scale);
        EXPECT_NEAR(ring.Radius, c.r, 1e-3) << c.rect.width() << "x" << c.rect.height();
        EXPECT_NEAR(ring.Thickness, c.t, 1e-3);
        EXPECT_NEAR(ring.CenterX, c.cx, 1e-3);
        EXPECT_NEAR(ring.CenterY, c.cy, 1e-3);
    }
    struct Arc {
        double fraction, sweep;
    } arcs[] = {{0, 0}, {0.001, 0}, {0.002, 2 * kPi * 0.002}, {0.5, kPi}, {1, 2 * kPi}, {1.7, 2 * kPi}};
    for (const Arc& a : arcs)
        EXPECT_NEAR(GaugeProgressSweep(a.fraction), a.sweep, 1e-12) << a.fraction;
    struct Marker {
        double time, angle;
    } markers[] = {{0, -kPi / 2}, {0.25, 0}, {0.5, kPi / 2}, {1, 1.5 * kPi}};
    for (const Marker& m : markers)
        EXPECT_NEAR(GaugeMarkerAngle(m.time), m.angle, 1e-12) << m.time;

    TGaugePalette light, dark;
    LightGaugePalette(light);
    DarkGaugePalette(dark);
    EXPECT_EQ(GaugeStateColor(light, bsUnderBudget), RGBColor(0x10, 0xB9, 0x81));
    EXPECT_EQ(GaugeStateColor(light, bsOnBudget), RGBColor(0xF5, 0x9E, 0x0B));
    EXPECT_EQ(GaugeStateColor(light, bsOverBudget), RGBColor(0xEF, 0x44, 0x44));
    EXPECT_EQ(GaugeStateColor(dark, bsUnderBudget), RGBColor(0x34, 0xD3, 0x99));
    EXPECT_EQ(GaugeStateColor(dark, bsOnBudget), RGBColor(0xFB, 0xBF, 0x24));
    EXPECT_EQ(GaugeStateColor(dark, bsOverBudget), RGBColor(0xF8, 0x71, 0x71));
    EXPECT_EQ(light.BadgeAlpha, 38);
    EXPECT_EQ(dark.BadgeAlpha, 60);
}

// The picture of a combined gauge and where its one ring lies.
struct Rendered {
    QImage image;
    TGaugeRing ring;
};

Rendered RenderCombined(const TGaugeData& data, QSize logical, double s)
{
    Rendered r;
    r.image = QImage(QSize(int(logical.width() * s), int(logical.height() * s)), QImage::Format_ARGB32_Premultiplied);
    r.image.fill(Qt::magenta);
    TQuotaGauge::Render(r.image, data, s);
    r.ring = GaugeRingGeometry(test::GaugeRingRects(gmCombined, r.image.size(), s).front(), s);
    return r;
}

// The pixel on the ring's centre line at a share of the full turn (0 = the top).
QColor OnRing(const Rendered& r, double share)
{
    const double a = GaugeMarkerAngle(share);
    return r.image.pixelColor(int(std::lround(r.ring.CenterX + r.ring.Radius * std::cos(a))),
                              int(std::lround(r.ring.CenterY + r.ring.Radius * std::sin(a))));
}

// Whether a pixel of color appears in the band below the ring (title and badge).
bool BelowRing(const Rendered& r, const QColor& color)
{
    const int top = int(r.ring.CenterY + r.ring.Radius + r.ring.Thickness);
    for (int y = top; y < r.image.height(); ++y)
        for (int x = int(r.ring.CenterX - r.ring.Radius); x < int(r.ring.CenterX + r.ring.Radius); ++x)
            if (Near(r.image.pixelColor(x, y), color, 2))
                return true;
    return false;
}

TEST(QuotaGaugeRender, RingProgressMarkerBadgeAndBorderAtBothRatiosInBothPalettes)
{
    Lang().SetLanguage("English");
    struct Case {
        quint64 used, allowance;
        TBudgetState state;
    } cases[] = {
        {20, 100, bsUnderBudget},  // pace 0.4 at half time
        {50, 100, bsOnBudget},
        {70, 100, bsOverBudget},
    };
    for (bool darkPalette : {false, true}) {
        for (double s : {1.0, 2.0}) {
            for (const Case& c : cases) {
                TGaugeData data = DefaultGaugeData();
                if (darkPalette)
                    DarkGaugePalette(data.Palette);
                const TGaugePalette& p = data.Palette;
                data.PeakUsage = c.used << 30;
                data.PeakAllowance = c.allowance << 30;
                data.TimeFraction = 0.5;
                data.PeriodCaption = "Per Month";
                const Rendered r = RenderCombined(data, {460, 280}, s);
                const QColor state = Rgb(GaugeStateColor(p, c.state));
                const std::string where = std::string(darkPalette ? "dark " : "light ") + std::to_string(s) + " " +
                                          std::to_string(c.used);
                EXPECT_EQ(r.image.pixelColor(r.image.width() / 2, int(3 * s)), Rgb(p.Background)) << where;
                // The outline: round(s) pixels on every edge.
                EXPECT_EQ(r.image.pixelColor(0, r.image.height() / 2), Rgb(p.Border)) << where;
                EXPECT_EQ(r.image.pixelColor(int(s) - 1, 5), Rgb(p.Border)) << where;
                EXPECT_EQ(r.image.pixelColor(int(s), r.image.height() / 2), Rgb(p.Background)) << where;
                EXPECT_EQ(r.image.pixelColor(r.image.width() - 1, r.image.height() - 1), Rgb(p.Border)) << where;
                // Filled clockwise from the top by the used share, in the state's colour.
                EXPECT_TRUE(Near(OnRing(r, 0.05), state)) << where;
                EXPECT_TRUE(Near(OnRing(r, c.used / 100.0 - 0.05), state)) << where;
                EXPECT_TRUE(Near(OnRing(r, c.used / 100.0 + 0.08), Rgb(p.Track))) << where;
                // The time marker at half the period: the bottom of the ring.
                EXPECT_TRUE(Near(OnRing(r, 0.5), Rgb(p.Text))) << where;
                // The badge's fill: the state colour at the palette's opacity.
                EXPECT_TRUE(BelowRing(r, Over(state, p.BadgeAlpha, Rgb(p.Background)))) << where;
                // Nothing is left of the caller's image.
                EXPECT_FALSE(BelowRing(r, Qt::magenta)) << where;
            }
        }
    }
}

TEST(QuotaGaugeRender, NoAllowanceDrawsNoArcAndOverUseTheFullRing)
{
    Lang().SetLanguage("English");
    TGaugeData data = DefaultGaugeData();
    data.TimeFraction = 0.25;
    data.PeakUsage = 5ull << 30;
    data.PeakAllowance = 0;
    Rendered r = RenderCombined(data, {460, 280}, 1);
    const TGaugePalette& p = data.Palette;
    for (double share : {0.05, 0.5, 0.9})
        EXPECT_TRUE(Near(OnRing(r, share), Rgb(p.Track))) << share;
    EXPECT_TRUE(BelowRing(r, Over(Rgb(p.UnderColor), p.BadgeAlpha, Rgb(p.Background)))) << "under budget";

    data.PeakAllowance = 4ull << 30;
    data.TimeFraction = 1;
    r = RenderCombined(data, {460, 280}, 1);
    for (double share : {0.05, 0.5, 0.9})
        EXPECT_TRUE(Near(OnRing(r, share), Rgb(p.OverColor))) << share;
    EXPECT_TRUE(Near(OnRing(r, 0.0), Rgb(p.Text))) << "the marker at the top for a whole period";
}

// The control for the sizes: the first ring's used figure painted anew at a third of
// its size, centred where it stood, as a gauge with that fault would paint it. Its
// ink is the right string in the font reported, so only the sizes can find it: they
// find it and nothing else.
void ExpectAThirdSizeFigureFound(const QImage& image, const TGaugeTexts& painted, const TGaugeData& data,
                                 const QStringList& expected, double s, const std::string& where)
{
    ASSERT_EQ(painted.front().Kind, TGaugeTextKind::UsedAmount);
    QImage small = image;
    TGaugeTexts smallTexts = painted;
    TGaugeText& used = smallTexts.front();
    {
        QPainter p(&small);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setRenderHint(QPainter::TextAntialiasing, true);
        p.fillRect(used.Rect, Rgb(data.Palette.Background));
        QFont font = used.Font;
        font.setPixelSize(std::max(1, int(std::lround(font.pixelSize() / 3.0))));
        p.setFont(font);
        p.setPen(used.Color);
        const int width = QFontMetrics(font).horizontalAdvance(used.Text);
        static_cast<TDrawnText&>(used) =
            DrawTextLine(p, QPoint(used.Rect.center().x() - width / 2, qRound(used.Origin.y())), used.Text);
    }
    EXPECT_EQ(test::WrongGaugeTexts(small, smallTexts, expected), QStringList()) << where;
    const QStringList wrong = test::WrongGaugeSizes(smallTexts, data, small.size(), s);
    EXPECT_FALSE(wrong.isEmpty()) << where;
    for (const QString& w : wrong)
        EXPECT_TRUE(w.startsWith(QLatin1String("used amount of ring 0"))) << where << ": " << w.toStdString();
}

// Each text the gauge reports is the expected string, in its font and colour at the
// place reported, at the size and place the gauge's rules give it, in both palettes, at both ratios, with one ring and two, with and
// without a quota. The control cases must fail on exactly the texts they spoil: one
// colour's texts painted in the background's colour, a wrong used figure, a used
// figure cut to its first character.
TEST(QuotaGaugeRender, EveryTextIsTheExpectedStringWhereTheGaugeWroteIt)
{
    Lang().SetLanguage("English");
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    enum TSpoil { sNone, sText, sSubText, sStates, sWrongFigure, sCutFigure };
    struct Spoil {
        TSpoil how;
        std::vector<TGaugeTextKind> wrong;  // the kinds of text that must be found wrong, every ring's
        bool firstRingOnly;
    } spoils[] = {
        {sNone, {}, false},
        {sText, {TGaugeTextKind::UsedAmount}, false},
        {sSubText, {TGaugeTextKind::Allowance, TGaugeTextKind::Title, TGaugeTextKind::Caption}, false},
        {sStates, {TGaugeTextKind::Badge}, false},
        {sWrongFigure, {TGaugeTextKind::UsedAmount}, true},
        {sCutFigure, {TGaugeTextKind::UsedAmount}, true},
    };
    for (bool darkPalette : {false, true})
        for (double s : {1.0, 2.0})
            for (TGaugeMode mode : {gmCombined, gmSeparate})
                for (bool noQuota : {false, true}) {
                    TGaugeData data = DefaultGaugeData();
                    if (darkPalette)
                        DarkGaugePalette(data.Palette);
                    data.Mode = mode;
                    data.PeakUsage = 42ull << 30;
                    data.PeakAllowance = noQuota ? 0 : 100ull << 30;
                    data.OffPeakUsage = 9ull << 30;
                    data.OffPeakAllowance = noQuota ? 0 : 10ull << 30;
                    data.TimeFraction = 0.5;  // the marker at the bottom, over the title's column
                    data.PeriodCaption = "May 01 - May 31 (16 days left)";
                    if (noQuota)
                        data.NoQuotaText = "No quota set";
                    const QSize logical = mode == gmSeparate ? QSize(720, 400) : QSize(460, 280);
                    const QSize pixels(int(logical.width() * s), int(logical.height() * s));
                    const QStringList expected = test::ExpectedGaugeTexts(data);
                    const int rings = mode == gmSeparate ? 2 : 1;
                    ASSERT_EQ(expected.size(), rings * (noQuota ? 3 : 4) + 1);
                    EXPECT_EQ(expected[0], "42.0 GB");
                    EXPECT_EQ(expected[1], noQuota ? "No quota set" : "of 100.0 GB");
                    for (const Spoil& spoil : spoils) {
                        TGaugeData shown = data;
                        TGaugePalette& p = shown.Palette;
                        switch (spoil.how) {
                        case sNone: break;
                        case sText: p.Text = p.Background; break;
                        case sSubText: p.SubText = p.Background; break;
                        case sStates: p.UnderColor = p.OnColor = p.OverColor = p.Background; break;
                        case sWrongFigure: shown.PeakUsageText = "7.7 TB"; break;
                        case sCutFigure: shown.PeakUsageText = "4"; break;
                        }
                        QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
                        TGaugeTexts painted;
                        TQuotaGauge::Render(image, shown, s, &painted);
                        const std::string where = std::string(darkPalette ? "dark " : "light ") + std::to_string(s) +
                                                  (mode == gmSeparate ? " two rings" : " one ring") +
                                                  (noQuota ? " no quota" : "") + " spoilt " + std::to_string(spoil.how);
                        if (spoil.how == sNone && !noQuota)
                            test::SaveImage(image, QStringLiteral("gauge_texts_%1_%2_%3")
                                                       .arg(darkPalette ? "dark" : "light")
                                                       .arg(int(s))
                                                       .arg(rings));
                        ASSERT_EQ(painted.size(), expected.size()) << where;
                        // Exactly the spoilt texts differ from what is expected.
                        int spoilt = 0;
                        for (qsizetype i = 0; i < painted.size(); ++i) {
                            const TGaugeText& t = painted[i];
                            const bool wrong =
                                std::find(spoil.wrong.begin(), spoil.wrong.end(), t.Kind) != spoil.wrong.end() &&
                                (!spoil.firstRingOnly || t.Ring == 0);
                            spoilt += wrong;
                            const test::TTextComparison c = test::CompareText(image, t, expected[i]);
                            EXPECT_EQ(c.Same(), !wrong) << where << ": " << test::GaugeTextName(t.Kind).toStdString()
                                                        << " of ring " << t.Ring << " \"" << expected[i].toStdString()
                                                        << "\" painted as \"" << t.Text.toStdString() << "\", "
                                                        << c.Differing << " of " << c.ExpectedInk << " differ";
                        }
                        EXPECT_EQ(test::WrongGaugeTexts(image, painted, expected).size(), spoilt) << where;
                        // However the texts are spoilt, each has the size and place
                        // the gauge's rules give it.
                        EXPECT_EQ(test::WrongGaugeSizes(painted, shown, pixels, s), QStringList()) << where;
                        if (spoil.how == sNone)
                            ExpectAThirdSizeFigureFound(image, painted, shown, expected, s, where);
                        if (spoil.how == sText) {
                            EXPECT_EQ(spoilt, rings) << "the used amount of every ring is wrong, " << where;
                        } else if (spoil.how == sWrongFigure || spoil.how == sCutFigure) {
                            EXPECT_EQ(spoilt, 1) << where;
                        }
                    }
                }
    QLocale::setDefault(QLocale::system());
}

// The places reported are the gauge's own: the used amount centred in its ring
// above the allowance, the title and the badge below the ring, the caption at the
// bottom, each inside the picture.
TEST(QuotaGaugeRender, TheReportedPlacesFollowTheLayout)
{
    Lang().SetLanguage("English");
    TGaugeData data = DefaultGaugeData();
    data.PeakUsage = 42ull << 30;
    data.PeakAllowance = 100ull << 30;
    data.TimeFraction = 0.5;
    data.PeriodCaption = "Per Month";
    for (double s : {1.0, 2.0}) {
        const Rendered r = RenderCombined(data, {460, 280}, s);
        TGaugeTexts painted;
        QImage image = r.image;
        TQuotaGauge::Render(image, data, s, &painted);
        ASSERT_EQ(painted.size(), 5);
        const TGaugeText &used = painted[0], &allowance = painted[1], &title = painted[2], &badge = painted[3],
                         &caption = painted[4];
        EXPECT_EQ(used.Kind, TGaugeTextKind::UsedAmount);
        EXPECT_EQ(caption.Kind, TGaugeTextKind::Caption);
        EXPECT_EQ(caption.Ring, -1);
        for (const TGaugeText& t : painted) {
            EXPECT_TRUE(image.rect().contains(t.Rect)) << test::GaugeTextName(t.Kind).toStdString();
            EXPECT_EQ(t.Rect.left(), t.Origin.x());
        }
        EXPECT_NEAR(used.Rect.center().x(), r.ring.CenterX, 1.5);
        EXPECT_LT(used.Rect.bottom(), allowance.Rect.top() + 2);
        EXPECT_LT(used.Rect.top(), r.ring.CenterY);
        EXPECT_GT(title.Rect.top(), r.ring.CenterY + r.ring.Radius);
        EXPECT_GT(badge.Rect.top(), title.Rect.bottom());
        EXPECT_GT(caption.Rect.top(), badge.Rect.bottom());
    }
}

// The figures inside a ring never run over it: a usage many times the allowance in
// a small window or a long unit text is set smaller, down to a readable size.
TEST(QuotaGaugeRules, TextsInsideTheRingFitItsInside)
{
    TGaugeData data = DefaultGaugeData();
    for (double s : {1.0, 2.0})
        for (QSize size : {QSize(300, 200), QSize(460, 280), QSize(750, 420)})
            for (const char* text : {"42.60 GB", "1,155,528.55 MB", "426,000,000 bytes", "9.9 KB"}) {
                const QRectF rect(0, 0, size.width() * s, size.height() * s);
                const TGaugeRing ring = GaugeRingGeometry(rect, s);
                const double inside = GaugeInnerTextWidth(ring.Radius, ring.Thickness);
                EXPECT_LT(inside, 2 * (ring.Radius - ring.Thickness / 2));
                const QFont font = GaugeFittedFont(data.Palette, int(std::lround(0.3 * ring.Radius)), true,
                                                   QString::fromLatin1(text), inside, s);
                const int width = QFontMetrics(font).horizontalAdvance(QString::fromLatin1(text));
                if (font.pixelSize() > int(std::lround(9 * s))) {
                    EXPECT_LE(width, inside) << text << " at " << size.width() << "x" << size.height() << " x" << s;
                }
                EXPECT_LE(font.pixelSize(), int(std::lround(0.3 * ring.Radius)));
            }
}

// No quota at all: the allowance line says so and no budget badge is drawn.
TEST(QuotaGaugeRender, NoQuotaDrawsItsTextAndNoBadge)
{
    Lang().SetLanguage("English");
    TGaugeData data = DefaultGaugeData();
    data.TimeFraction = 0.25;
    data.PeakUsage = 5ull << 30;
    data.NoQuotaText = QStringLiteral("No quota set");
    const Rendered r = RenderCombined(data, {460, 280}, 1);
    const TGaugePalette& p = data.Palette;
    EXPECT_FALSE(BelowRing(r, Over(Rgb(p.UnderColor), p.BadgeAlpha, Rgb(p.Background)))) << "no badge";
}

TEST(QuotaGaugeRender, SeparateModeDrawsPeakLeftAndOffPeakRight)
{
    Lang().SetLanguage("English");
    for (double s : {1.0, 2.0}) {
        TGaugeData data = DefaultGaugeData();
        data.Mode = gmSeparate;
        data.PeakUsage = 10;
        data.PeakAllowance = 100;
        data.OffPeakUsage = 90;
        data.OffPeakAllowance = 100;
        data.TimeFraction = 0.5;
        QImage image(QSize(int(720 * s), int(400 * s)), QImage::Format_ARGB32_Premultiplied);
        TQuotaGauge::Render(image, data, s);
        const QList<QRectF> rects = test::GaugeRingRects(gmSeparate, image.size(), s);
        ASSERT_EQ(rects.size(), 2);
        const TGaugeRing left = GaugeRingGeometry(rects[0], s);
        const TGaugeRing right = GaugeRingGeometry(rects[1], s);
        EXPECT_LT(left.CenterX, image.width() / 2.0);
        EXPECT_GT(right.CenterX, image.width() / 2.0);
        // Just right of each ring's top: the left one under budget, the right one over.
        auto at = [&](const TGaugeRing& g) {
            const double a = GaugeMarkerAngle(0.04);
            return image.pixelColor(int(g.CenterX + g.Radius * std::cos(a)), int(g.CenterY + g.Radius * std::sin(a)));
        };
        EXPECT_TRUE(Near(at(left), Rgb(data.Palette.UnderColor))) << s;
        EXPECT_TRUE(Near(at(right), Rgb(data.Palette.OverColor))) << s;
    }
}

TEST(QuotaGaugeRender, ALongCaptionShrinksButStaysReadable)
{
    Lang().SetLanguage("English");
    TGaugeData data = DefaultGaugeData();
    data.PeriodCaption = QString(200, QLatin1Char('W'));
    QImage image(QSize(300, 200), QImage::Format_ARGB32_Premultiplied);
    TQuotaGauge::Render(image, data, 1);
    // Even at its smallest (9 pixels) it is wider than the picture: centred, it runs
    // over the left margin, where its letters are still several pixel rows high.
    int rows = 0;
    for (int y = 150; y < 199; ++y) {
        bool inked = false;
        for (int x = 1; x < 90 && !inked; ++x)
            inked = !Near(image.pixelColor(x, y), Rgb(data.Palette.Background), 40);
        rows += inked;
    }
    EXPECT_GE(rows, 5);
    EXPECT_LE(rows, 12);
}

TEST(QuotaGaugeControl, SettersRepaintOnlyOnChangeAndHoldTheTimeFraction)
{
    Lang().SetLanguage("English");
    TQuotaGauge gauge;
    EXPECT_EQ(gauge.size(), QSize(460, 280));
    EXPECT_EQ(gauge.Mode(), gmCombined);
    EXPECT_EQ(gauge.Data().UsedTitle, "Used");
    EXPECT_EQ(gauge.Data().AllowanceFormat, "of %s");
    gauge.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&gauge));
    test::TPaintCounter counter;
    gauge.installEventFilter(&counter);
    QCoreApplication::processEvents();
    counter.paints = 0;

    gauge.SetTimeFraction(1.7);
    EXPECT_EQ(gauge.TimeFraction(), 1.0);
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.paints, 1);
    gauge.SetTimeFraction(1.0);
    gauge.SetTimeFraction(-3);
    EXPECT_EQ(gauge.TimeFraction(), 0.0);
    gauge.SetTimeFraction(0);
    gauge.SetPeakUsage(0);
    gauge.SetMode(gmCombined);
    gauge.SetPeriodCaption("");
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.paints, 2) << "only the change to 0 repainted";

    gauge.SetPeakAllowance(100ll << 30);
    gauge.SetPeakUsage(60ll << 30);
    gauge.SetTimeFraction(0.5);
    gauge.SetMode(gmSeparate);
    gauge.SetOffPeakAllowance(10);
    gauge.SetOffPeakUsage(1);
    QCoreApplication::processEvents();
    EXPECT_EQ(gauge.Data().PeakAllowance, 100ull << 30);
    EXPECT_EQ(gauge.Data().Mode, gmSeparate);
    // Painted at the device ratio, in the light palette, over the whole control.
    const QImage image = gauge.grab().toImage();
    EXPECT_EQ(image.pixelColor(0, 100), Rgb(gauge.Data().Palette.Border));
    // Its texts where its last paint says it wrote them.
    EXPECT_EQ(gauge.PaintedTexts().size(), 2 * 4);
    EXPECT_EQ(test::WrongGaugeTexts(image, gauge.PaintedTexts(), test::ExpectedGaugeTexts(gauge.Data())),
              QStringList());
    EXPECT_EQ(test::WrongGaugeSizes(gauge.PaintedTexts(), gauge.Data(), image.size(), image.devicePixelRatio()),
              QStringList());
    EXPECT_EQ(image.pixelColor(5, 5), Rgb(gauge.Data().Palette.Background));
    gauge.removeEventFilter(&counter);
}

}  // namespace
}  // namespace quellix
