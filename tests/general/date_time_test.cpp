/*
 * Checks the conversion between calendar fields and day-count date values, a wall clock and tick
 * count that tests can fix, and the long time format with its zone removed. The fixed clock and
 * tick count are process-wide state, so the tests that set them also release them before ending.
 */
#include "general/date_time.h"

#include <QLocale>
#include <gtest/gtest.h>

using namespace quellix;

TEST(DateTime, EncodeDecodeRoundTrip)
{
    // Day 0 is 1899-12-30, so 1900-01-01 12:00 is two days and a half, 2.5.
    struct Case { int y, m, d, h, n, s; double days; } cases[] = {
        {1899, 12, 30, 0, 0, 0, 0.0},
        {1900, 1, 1, 12, 0, 0, 2.5},
        {2024, 2, 29, 6, 0, 0, 45351.25},
        {2026, 12, 14, 23, 59, 59, 46370.0 + 86399.0 / 86400.0},
    };
    for (const auto& c : cases) {
        const TDateTime v = EncodeDateTime(c.y, c.m, c.d, c.h, c.n, c.s);
        EXPECT_NEAR(v, c.days, 1e-9) << c.y << "-" << c.m << "-" << c.d;
        int y, m, d, h, n, s, ms;
        DecodeDate(v, y, m, d);
        DecodeTime(v, h, n, s, ms);
        EXPECT_EQ(y, c.y);
        EXPECT_EQ(m, c.m);
        EXPECT_EQ(d, c.d);
        EXPECT_EQ(h, c.h);
        EXPECT_EQ(n, c.n);
        EXPECT_EQ(s, c.s);
    }
}

TEST(DateTime, FixedClockDrivesNow)
{
    const QDateTime at(QDate(2025, 3, 1), QTime(14, 20), Qt::LocalTime);
    SetClockFixed(at);
    EXPECT_EQ(NowDateTime(), at);
    EXPECT_DOUBLE_EQ(Date(), EncodeDate(2025, 3, 1));
    // One hour in milliseconds moves 14:20 to 15:20, hence hour 15 below.
    AdvanceClock(3600 * 1000);
    EXPECT_EQ(HourOf(Now()), 15);
    ResetClock();
    EXPECT_NE(NowDateTime().date(), QDate(2025, 3, 1));
}

TEST(DateTime, TickCountCanBeFixed)
{
    SetTickCountFixed(1234);
    EXPECT_EQ(GetTickCount64(), 1234u);
    // Zero is no fixed value: it hands the count back to the running system.
    SetTickCountFixed(0);
    EXPECT_GT(GetTickCount64(), 0u);
}

TEST(DateTime, LongTimeFormatLosesOnlyTheZone)
{
    struct Case {
        const char* locale;
        const char* time;  // 14:03:04 in the format
    };
    for (const Case& c : {Case{"en_US", "2:03:04 PM"}, Case{"de_DE", "14:03:04"}, Case{"fr_FR", "14:03:04"}}) {
        const QLocale locale(QString::fromLatin1(c.locale));
        const QString format = LongTimeFormatWithoutZone(locale);
        EXPECT_EQ(locale.toString(QTime(14, 3, 4), format), QString::fromLatin1(c.time)) << c.locale;
        EXPECT_TRUE(locale.timeFormat(QLocale::LongFormat).contains(QLatin1Char('t'))) << c.locale;
    }
}
