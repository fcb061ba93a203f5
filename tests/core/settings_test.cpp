#include "core/settings.h"

#include <gtest/gtest.h>

#include <QLocale>
#include <QTimeZone>
#include <cmath>
#include <cstdlib>
#include <ctime>

using namespace quellix;

namespace {

// Runs a test in a fixed English locale and a zone with daylight saving; the clock
// and the settings object are reset afterwards.
class SettingsEnv : public ::testing::Test {
protected:
    void SetUp() override
    {
        oldTz_ = qgetenv("TZ");
        qputenv("TZ", "Europe/Berlin");
        tzset();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    void TearDown() override
    {
        ResetClock();
        FreeSettings();
        if (oldTz_.isEmpty())
            qunsetenv("TZ");
        else
            qputenv("TZ", oldTz_);
        tzset();
        QLocale::setDefault(QLocale::system());
    }
    static bool ZoneHasDst()
    {
        const QDateTime winter(QDate(2024, 1, 15), QTime(12, 0), Qt::LocalTime);
        const QDateTime summer(QDate(2024, 7, 15), QTime(12, 0), Qt::LocalTime);
        return winter.offsetFromUtc() != summer.offsetFromUtc();
    }

private:
    QByteArray oldTz_;
};

QDate D(TDateTime v)
{
    return ToQDate(v);
}

}  // namespace

TEST_F(SettingsEnv, PeriodExamples)
{
    struct Case {
        TPeriodKind kind;
        int weekStartsOn, monthStartsOn;
        QDate date;
        QDate lo, hi;
        const char* caption;
    } cases[] = {
        {pkWeek, 1, 1, {2024, 5, 15}, {2024, 5, 13}, {2024, 5, 19}, "May, 13 2024 - May, 19 2024"},
        {pkWeek, 7, 1, {2024, 5, 15}, {2024, 5, 12}, {2024, 5, 18}, "May, 12 2024 - May, 18 2024"},
        {pkWeek, 7, 1, {2024, 5, 19}, {2024, 5, 19}, {2024, 5, 25}, "May, 19 2024 - May, 25 2024"},
        {pkWeek, 3, 1, {2024, 1, 1}, {2023, 12, 27}, {2024, 1, 2}, "December, 27 2023 - January, 02 2024"},
        {pkMonth, 1, 1, {2024, 2, 10}, {2024, 2, 1}, {2024, 2, 29}, "February 2024"},
        {pkMonth, 1, 31, {2024, 2, 10}, {2024, 1, 31}, {2024, 2, 28}, "January 2024"},
        {pkMonth, 1, 31, {2024, 2, 29}, {2024, 2, 29}, {2024, 3, 30}, "February 2024"},
        {pkMonth, 1, 31, {2024, 3, 31}, {2024, 3, 31}, {2024, 4, 29}, "March 2024"},
        {pkMonth, 1, 15, {2024, 1, 3}, {2023, 12, 15}, {2024, 1, 14}, "December 2023"},
        {pkYear, 1, 1, {2024, 6, 1}, {2024, 1, 1}, {2024, 12, 31}, "2024"},
    };
    for (const auto& c : cases) {
        TDateTime lo = -1, hi = -1;
        const QString caption = CalcPeriod(c.kind, lo, hi, FromQDate(c.date), c.weekStartsOn, c.monthStartsOn);
        const QString where = c.date.toString(Qt::ISODate) + " kind " + QString::number(c.kind);
        EXPECT_EQ(D(lo), c.lo) << where.toStdString();
        EXPECT_EQ(D(hi), c.hi) << where.toStdString();
        EXPECT_EQ(caption, QString::fromUtf8(c.caption)) << where.toStdString();
        EXPECT_EQ(lo, DateOf(lo)) << where.toStdString();
        if (c.kind != pkYear) {
            EXPECT_EQ(hi, DateOf(hi)) << where.toStdString();
        }
    }
}

TEST_F(SettingsEnv, PeriodDayYesterdayYearAndToday)
{
    // A day of the spring change: 02:00 to 03:00 does not exist in this zone.
    ASSERT_TRUE(ZoneHasDst()) << "Europe/Berlin must observe daylight saving (tzdata installed?)";
    SetClockFixed(QDateTime(QDate(2024, 3, 31), QTime(1, 30), Qt::UTC));
    TDateTime lo = -1, hi = -1;

    CalcPeriod(pkDay, lo, hi, 0, 1, 1);
    EXPECT_EQ(D(lo), QDate(2024, 3, 31));
    EXPECT_EQ(lo, hi);

    const TDateTime withTime = EncodeDateTime(2024, 5, 15, 14, 30, 0);
    EXPECT_EQ(CalcPeriod(pkDay, lo, hi, withTime, 1, 1), QLocale().toString(QDate(2024, 5, 15), QLocale::ShortFormat));
    EXPECT_EQ(lo, withTime);  // a day keeps the time it was given
    EXPECT_EQ(hi, withTime);

    CalcPeriod(pkYesterday, lo, hi, withTime, 1, 1);  // the date argument is not used
    EXPECT_EQ(D(lo), QDate(2024, 3, 30));
    EXPECT_EQ(lo, hi);

    CalcPeriod(pkYear, lo, hi, 0, 1, 1);
    EXPECT_EQ(lo, EncodeDate(2024, 1, 1));
    EXPECT_DOUBLE_EQ(hi, EncodeDateTime(2024, 12, 31, 23, 59, 59, 999));

    EXPECT_EQ(CalcPeriod(static_cast<TPeriodKind>(9), lo, hi, withTime, 1, 1), QString());
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 0);
}

// Every day of 2023-2025 lies in exactly one period of each kind and start: the
// period holds the day, and the day after a period's end starts the next one.
TEST_F(SettingsEnv, PeriodsTileEveryDay)
{
    ASSERT_TRUE(ZoneHasDst()) << "Europe/Berlin must observe daylight saving (tzdata installed?)";
    const TDateTime first = EncodeDate(2023, 1, 1);
    const TDateTime last = EncodeDate(2025, 12, 31);
    struct Walk {
        TPeriodKind kind;
        int starts;
    };
    std::vector<Walk> walks;
    for (int w = 1; w <= 7; ++w)
        walks.push_back({pkWeek, w});
    for (int m = 1; m <= 31; ++m)
        walks.push_back({pkMonth, m});
    walks.push_back({pkYear, 1});

    for (const Walk& walk : walks) {
        const int week = walk.kind == pkWeek ? walk.starts : 1;
        const int month = walk.kind == pkMonth ? walk.starts : 1;
        TDateTime lo = 0, hi = 0;
        CalcPeriod(walk.kind, lo, hi, first, week, month);
        TDateTime prevLo = lo, prevHi = DateOf(hi);
        int failures = 0;
        for (TDateTime day = first; day <= last && failures < 5; day += 1) {
            CalcPeriod(walk.kind, lo, hi, day, week, month);
            const TDateTime end = DateOf(hi);
            const bool holds = lo <= day && day <= end;
            const bool same = lo == prevLo && end == prevHi;
            const bool next = lo == prevHi + 1 && day == lo;
            const double length = end - lo + 1;
            bool lengthOk = true;
            if (walk.kind == pkWeek)
                lengthOk = length == 7 && DayOfTheWeek(lo) == week;
            else if (walk.kind == pkMonth)
                lengthOk = length >= 28 && length <= 31;
            if (!holds || !(same || next) || !lengthOk || lo != DateOf(lo)) {
                ++failures;
                ADD_FAILURE() << "kind " << int(walk.kind) << " start " << walk.starts << " day "
                              << D(day).toString(Qt::ISODate).toStdString() << ": "
                              << D(lo).toString(Qt::ISODate).toStdString() << " .. "
                              << D(end).toString(Qt::ISODate).toStdString();
            }
            prevLo = lo;
            prevHi = end;
        }
    }
}

TEST_F(SettingsEnv, SettingsPeriodUsesItsStarts)
{
    TSettings s(QStringList{});
    s.WeekStartsOn = 7;
    s.MonthStartsOn = 31;
    TDateTime lo = 0, hi = 0;
    s.GetPeriod(pkWeek, lo, hi, EncodeDate(2024, 5, 15));
    EXPECT_EQ(D(lo), QDate(2024, 5, 12));
    s.GetPeriod(pkMonth, lo, hi, EncodeDate(2024, 2, 10));
    EXPECT_EQ(D(lo), QDate(2024, 1, 31));
}

TEST(Settings, FixedScale)
{
    struct Case {
        bool fixed;
        uint32_t value;
        uint8_t unit, displayUnit;
        uint64_t max, bytes;
    } cases[] = {
        {true, 10, 3, 1, 10000000, 1250000},
        {true, 10, 3, 0, 1250000, 1250000},
        {true, 10, 2, 0, 1250, 1250},
        {true, 10, 0, 1, 81920, 10240},
        {true, 10, 1, 0, 10485760, 10485760},
        {true, 10, 1, 1, 83886080, 10485760},
        {false, 10, 3, 1, 0, 1250000},
        {true, 10, 7, 1, 0, 0},
    };
    TSettings s(QStringList{});
    for (const auto& c : cases) {
        s.FixedScale = c.fixed;
        s.FixedScaleValue = c.value;
        s.FixedScaleUnit = c.unit;
        s.DisplayUnit = c.displayUnit;
        EXPECT_EQ(s.GetFixedScaleMax(), c.max) << int(c.unit) << "/" << int(c.displayUnit);
        EXPECT_EQ(s.GetFixedScaleBytes(), c.bytes) << int(c.unit);
    }
}

TEST(Settings, CommandLineSwitch)
{
    struct Case {
        QStringList args;
        bool found;
    } cases[] = {
        {{"quellix", "/nowidget"}, true},
        {{"quellix", "-nowidget"}, true},
        {{"quellix", "/auto", "-nowidget"}, true},
        {{"quellix", "/NoWidget"}, false},  // case-sensitive
        {{"quellix", "nowidget"}, false},   // needs its dash or slash
        {{"quellix", "--nowidget"}, false},
        {{"/nowidget"}, false},             // the program's own name is not a switch
        {{}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindCmdLineSwitch(c.args, "nowidget"), c.found) << c.args.join(' ').toStdString();
}

TEST(Settings, ColorSchemes)
{
    const auto& schemes = ColorSchemes();
    ASSERT_EQ(schemes.size(), 7);
    const TColorScheme& citrus = schemes.value("Citrus");
    EXPECT_EQ(citrus.RecvColor, 0x00A5FFu);
    EXPECT_EQ(citrus.SendColor, 0x32CD9Au);
    EXPECT_EQ(citrus.BackColor, 0x808080u);
    EXPECT_EQ(citrus.TextColor, 0xFFFFFFu);
    EXPECT_EQ(schemes.value("Ocean").BackColor, 0x6C403Fu);
    EXPECT_EQ(schemes.value("Sunset").SendColor, 0x00F6FFu);
    EXPECT_FALSE(schemes.contains("citrus"));  // names are case-sensitive
}
