/*
 * Checks the program's settings from their defaults to their stored rows, together with the period
 * arithmetic, scale numbers, password hash and mail record derived from them. One fixture pins
 * locale and time zone for date work; the other gives each test its own database file, a fixed
 * clock and English texts. The database tests plant or read CONFIG rows directly through SQL,
 * while TSettings loads and saves the same rows, so a mistake shared by load and save still shows.
 * Several tests walk the key table instead of naming fields, which brings a new key under test at
 * once. Quota, language, database, clock and locale are shared by the whole process, so the
 * fixtures reset them around each test.
 */
#include "core/settings.h"

#include "core/db.h"
#include "core/engine_services.h"
#include "core/quota_fields.h"
#include "core/settings_signal.h"
#include "core/display_services.h"
#include "core/linux/os_util.h"
#include "core/quota.h"
#include "general/email.h"
#include "general/lang.h"
#include "general/log.h"
#include "support/sqlite_helpers.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QLocale>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimeZone>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <future>
#include <map>
#include <set>

using namespace quellix;
using quellix::test::QueryText;

namespace {

// Runs a test in a fixed English locale and a zone with daylight saving; the clock
// and the settings object are reset afterwards.
class SettingsEnv : public ::testing::Test {
protected:
    // The old TZ must be read before it is overwritten, since TearDown has nothing else to restore
    // it from. The locale is fixed because the expected captions contain English month names and a
    // short date format.
    void SetUp() override
    {
        oldTz_ = qgetenv("TZ");
        qputenv("TZ", "Europe/Berlin");
        // The C library reads TZ only when told to; without this call local time could go on using
        // the zone of an earlier test.
        tzset();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    void TearDown() override
    {
        ResetClock();
        FreeSettings();
        // qgetenv gives an empty array both for an unset variable and for one set to empty text,
        // so either case ends as unset here.
        if (oldTz_.isEmpty())
            qunsetenv("TZ");
        else
            qputenv("TZ", oldTz_);
        // Needed after both branches, or the process would keep computing in Berlin time after the
        // variable is back.
        tzset();
        QLocale::setDefault(QLocale::system());
    }
    // Compares the offset from UTC in January with that in July. Berlin gives 3600 and 7200
    // seconds; where the zone data is not installed both are equal, and the tests that rely on a
    // clock change stop with a clear message.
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

// Week starts count from 1 for Monday to 7 for Sunday: with start 7, Wednesday 15 May 2024 lies in
// 12 to 18 May. A month start beyond the month's length moves to its last day: with start 31, 10
// February 2024 belongs to 31 January to 28 February, because the next period starts on the 29th.
// The caption names the month in which the period starts, so that one reads "January 2024".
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
        // Starting from -1, which no case expects, a call that left either bound unset would be
        // noticed.
        TDateTime lo = -1, hi = -1;
        const QString caption = CalcPeriod(c.kind, lo, hi, FromQDate(c.date), c.weekStartsOn, c.monthStartsOn);
        const QString where = c.date.toString(Qt::ISODate) + " kind " + QString::number(c.kind);
        EXPECT_EQ(D(lo), c.lo) << where.toStdString();
        EXPECT_EQ(D(hi), c.hi) << where.toStdString();
        EXPECT_EQ(caption, QString::fromUtf8(c.caption)) << where.toStdString();
        EXPECT_EQ(lo, DateOf(lo)) << where.toStdString();
        // A year's upper bound carries the time 23:59:59.999 and so is not a whole day; weeks and
        // months must end on one.
        if (c.kind != pkYear) {
            EXPECT_EQ(hi, DateOf(hi)) << where.toStdString();
        }
    }
}

TEST_F(SettingsEnv, PeriodDayYesterdayYearAndToday)
{
    // A day of the spring change: 02:00 to 03:00 does not exist in this zone.
    ASSERT_TRUE(ZoneHasDst()) << "Europe/Berlin must observe daylight saving (tzdata installed?)";
    // 01:30 UTC is 03:30 in Berlin on this day, half an hour after the clocks jumped from 02:00 to
    // 03:00.
    SetClockFixed(QDateTime(QDate(2024, 3, 31), QTime(1, 30), Qt::UTC));
    TDateTime lo = -1, hi = -1;

    // A date of 0 stands for the current day, taken from the clock fixed above; the year call
    // further down relies on the same rule.
    CalcPeriod(pkDay, lo, hi, 0, 1, 1);
    EXPECT_EQ(D(lo), QDate(2024, 3, 31));
    EXPECT_EQ(lo, hi);

    const TDateTime withTime = EncodeDateTime(2024, 5, 15, 14, 30, 0);
    EXPECT_EQ(CalcPeriod(pkDay, lo, hi, withTime, 1, 1), QLocale().toString(QDate(2024, 5, 15), QLocale::ShortFormat));
    EXPECT_EQ(lo, withTime);  // a day keeps the time it was given
    EXPECT_EQ(hi, withTime);

    // The day comes from the clock, 31 March, which gives 30 March although 15 May is passed in.
    CalcPeriod(pkYesterday, lo, hi, withTime, 1, 1);  // the date argument is not used
    EXPECT_EQ(D(lo), QDate(2024, 3, 30));
    EXPECT_EQ(lo, hi);

    CalcPeriod(pkYear, lo, hi, 0, 1, 1);
    EXPECT_EQ(lo, EncodeDate(2024, 1, 1));
    // The last millisecond of the year is a fraction of a day in floating point, so it is compared
    // with a tolerance of a few units in the last place, while the whole-day start above is
    // compared exactly.
    EXPECT_DOUBLE_EQ(hi, EncodeDateTime(2024, 12, 31, 23, 59, 59, 999));

    // A kind outside the enum gives an empty caption and sets both bounds to 0, so the results of
    // the previous call do not linger in them.
    EXPECT_EQ(CalcPeriod(static_cast<TPeriodKind>(9), lo, hi, withTime, 1, 1), QString());
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 0);
}

// Every day of 2023-2025 lies in exactly one period of each kind and start: the
// period holds the day, and the day after a period's end starts the next one.
TEST_F(SettingsEnv, PeriodsTileEveryDay)
{
    // Without a clock change in the zone the walk would pass without testing the days that are 23
    // or 25 hours long.
    ASSERT_TRUE(ZoneHasDst()) << "Europe/Berlin must observe daylight saving (tzdata installed?)";
    const TDateTime first = EncodeDate(2023, 1, 1);
    const TDateTime last = EncodeDate(2025, 12, 31);
    struct Walk {
        TPeriodKind kind;
        int starts;
    };
    // Seven week starts, 31 month starts and one year make 39 walks, each over the 1096 days from
    // 2023 to 2025, with the leap day of 2024 among them.
    std::vector<Walk> walks;
    for (int w = 1; w <= 7; ++w)
        walks.push_back({pkWeek, w});
    for (int m = 1; m <= 31; ++m)
        walks.push_back({pkMonth, m});
    walks.push_back({pkYear, 1});

    for (const Walk& walk : walks) {
        // Only the start that belongs to the walked kind varies; the other stays at 1, so a
        // failure points to a single setting.
        const int week = walk.kind == pkWeek ? walk.starts : 1;
        const int month = walk.kind == pkMonth ? walk.starts : 1;
        TDateTime lo = 0, hi = 0;
        CalcPeriod(walk.kind, lo, hi, first, week, month);
        // Seeded with the period of the first day, so that day counts as "same". DateOf removes
        // the time that a year's end carries, which the step to the next period could not match
        // otherwise.
        TDateTime prevLo = lo, prevHi = DateOf(hi);
        // At most five failures are reported per walk, since one wrong boundary would otherwise
        // repeat for hundreds of days.
        int failures = 0;
        // A TDateTime counts days, so adding 1 to a whole day always reaches the next calendar
        // day, even across a change of the clocks.
        for (TDateTime day = first; day <= last && failures < 5; day += 1) {
            CalcPeriod(walk.kind, lo, hi, day, week, month);
            const TDateTime end = DateOf(hi);
            const bool holds = lo <= day && day <= end;
            const bool same = lo == prevLo && end == prevHi;
            // A new period may begin only on the day being looked at, directly after the last end:
            // after 12 to 18 May the next one starts on the 19th, when the walk itself reaches the
            // 19th. A gap, an overlap or a late switch fails here.
            const bool next = lo == prevHi + 1 && day == lo;
            const double length = end - lo + 1;
            bool lengthOk = true;
            // A week must also begin on the weekday asked for. A month's length varies even with a
            // fixed start: with start 31, the period from 31 January 2023 has 28 days and the one
            // from 28 February 2023 has 31.
            if (walk.kind == pkWeek)
                lengthOk = length == 7 && DayOfTheWeek(lo) == week;
            else if (walk.kind == pkMonth)
                lengthOk = length >= 28 && length <= 31;
            // The last condition demands a start without a time of day; comparing days alone would
            // hide an hour lost or gained at a clock change.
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

// The calls pass no week or month start, so the results can come only from the object's own
// fields: 12 May is a Sunday, and 31 January follows from month start 31.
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

// Units 2 and 3 count bits in steps of 1000, units 0 and 1 bytes in steps of 1024. The value 10 in
// unit 3 is 10,000,000 bits or 1,250,000 bytes; in unit 0 it is 10,240 bytes or 81,920 bits. The
// maximum follows the display unit, bits for 1 and bytes for 0, while the byte figure ignores it.
// With the fixed scale off the maximum is 0 but the bytes are still computed; an unknown unit
// gives 0 for both.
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

// Exactly one leading dash or slash is accepted, so a double dash leaves "-nowidget", which
// matches nothing. The search skips the first argument, and an empty list must simply give false.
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

// --- load and save on a real database file -----------------------------------

namespace {

// Shorthand for the table of expected values. I() marks every number as Int, whatever the key's
// real kind; ExpectValue corrects that before it compares.
TSettingValue B(bool v) { return TSettingValue::Bool(v); }
TSettingValue I(int64_t v) { return TSettingValue::Integer(TSettingKind::Int, v); }
TSettingValue T(const QString& v) { return TSettingValue::String(v); }
TSettingValue Dt(TDateTime v) { return TSettingValue::DateTime(v); }

// Dates are shown both as text and as the raw number, because two values can differ by less than
// the millisecond the text can show. The default branch serves all kinds that keep their value in
// Int: flags, numbers and choices.
std::string Show(const TSettingValue& v)
{
    switch (v.Kind) {
    case TSettingKind::DateTime:
        return ToQDateTime(v.Date).toString(Qt::ISODateWithMs).toStdString() + " (" + std::to_string(v.Date) + ")";
    case TSettingKind::Text:
        return '"' + v.Text.toStdString() + '"';
    default:
        return std::to_string(v.Int);
    }
}

// Compares a key's value with an expectation written without its kind.
void ExpectValue(const TSettingKey& key, const TSettingValue& actual, TSettingValue expected)
{
    // The key decides the kind: an expected plain number may belong to an Enum, UInt32 or
    // IntReadInt64 key, and only the value itself is in question here.
    expected.Kind = key.Kind;
    EXPECT_TRUE(actual == expected) << key.Name << ": got " << Show(actual) << ", expected " << Show(expected);
}

// What the defaults take from the desktop.
struct Desktop {
    bool dark;
    QString scheme;
    // The small window's default size grows with this: at 144 dpi the width is 180 * 144 / 96 =
    // 270 and the height 100 * 144 / 96 = 150.
    int dpi;
    int firstDay;
    // Given by the caller because it depends on the theme: the dark desktop expects a fixed grey,
    // whereas the platform case derives it from the scheme's background.
    TColor gradient;
};

// The platform's answers with the theme and the first day of the week set by the test.
class TFakeDesktopOSUtil : public TPlatformOSUtil {
public:
    // The counter belongs to the test and must outlive this object. It is kept outside because the
    // object itself is handed over to SetOSUtil.
    TFakeDesktopOSUtil(bool dark, int firstDay, int* themeQueries)
        : m_dark(dark), m_firstDay(firstDay), m_themeQueries(themeQueries) {}
    bool IsDarkTheme() override
    {
        ++*m_themeQueries;
        return m_dark;
    }
    int GetFirstDayOfWeek() override { return m_firstDay; }

private:
    bool m_dark;
    int m_firstDay;
    int* m_themeQueries;
};

// Replaces the screen's resolution with a number chosen by the test, so the scaled default sizes
// can be checked without a display.
class TFakeDisplay : public TDisplayServices {
public:
    explicit TFakeDisplay(int dpi) : m_dpi(dpi) {}
    int ScreenDpi() override { return m_dpi; }

private:
    int m_dpi;
};

// A database file per test, a fixed clock (15 May 2024 10:20:30 local time), an
// English locale and language.
class SettingsDb : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        SetClockFixed(QDateTime(QDate(2024, 5, 15), QTime(10, 20, 30), Qt::LocalTime));
        SetDatabase(std::make_unique<TQuellixDB>(dir_.filePath("Quellix.db3")));
        // Stops the test if the database did not open on its own file, since every later check is
        // about rows in that file.
        ASSERT_FALSE(Database().IsFallback()) << Database().FallbackReason().toStdString();
        // The quota lives outside TSettings and outside the database, so values left by an earlier
        // test would be taken for loaded ones.
        FreeQuota();
        Lang().SetLanguage("English");
    }
    void TearDown() override
    {
        // The database is closed here, before the fixture's members are destroyed, because the
        // temporary directory deletes its files at that point.
        FreeDatabase();
        FreeQuota();
        FreeSettings();
        ResetClock();
        Lang().SetLanguage("English");
        QLocale::setDefault(QLocale::system());
    }

    // Plants a row as if an earlier run or another program had written it, past every check that
    // TSettings makes when saving. This is how the tests bring in values a save would not produce.
    static void StoreInt(const QString& key, int64_t value)
    {
        TSQLiteLock lock(Database());
        Database().Prepare("INSERT OR REPLACE INTO CONFIG (PARAM_NAME, PARAM_VALUE) VALUES (?, ?)");
        // Declared after the lock and therefore destroyed before it, so the statement is dealt
        // with while the lock is still held, also when a bind or the execution throws.
        TSQLiteFinalizer finalizer(Database());
        Database().BindText(1, key);
        Database().BindInt64(2, value);
        Database().Execute();
        Database().Finalize();
    }
    static void StoreText(const QString& key, const QString& value)
    {
        TSQLiteLock lock(Database());
        Database().Prepare("INSERT OR REPLACE INTO CONFIG (PARAM_NAME, PARAM_VALUE) VALUES (?, ?)");
        TSQLiteFinalizer finalizer(Database());
        Database().BindText(1, key);
        Database().BindText(2, value);
        Database().Execute();
        Database().Finalize();
    }
    // SQLite's type of the stored value and its text.
    static std::pair<QString, QString> Raw(const QString& key)
    {
        TSQLiteLock lock(Database());
        Database().Prepare("SELECT typeof(PARAM_VALUE), PARAM_VALUE FROM CONFIG WHERE PARAM_NAME = ?");
        TSQLiteFinalizer finalizer(Database());
        Database().BindText(1, key);
        // This start value tells a missing row from one that holds NULL, for which typeof gives
        // "null".
        std::pair<QString, QString> result{"<no row>", ""};
        if (Database().Step())
            result = {Database().GetText(0), Database().GetText(1)};
        Database().Finalize();
        return result;
    }
    // quote() turns each value into an SQL literal, so NULL, the number 1 and the text '1' remain
    // three different strings. Two snapshots are therefore equal only if the stored types agree as
    // well.
    static std::map<QString, QString> Snapshot()
    {
        std::map<QString, QString> rows;
        TSQLiteLock lock(Database());
        Database().Prepare("SELECT PARAM_NAME, quote(PARAM_VALUE) FROM CONFIG");
        TSQLiteFinalizer finalizer(Database());
        while (Database().Step())
            rows[Database().GetText(0)] = Database().GetText(1);
        Database().Finalize();
        return rows;
    }
    static void Exec(const QString& sql)
    {
        TSQLiteLock lock(Database());
        Database().Exec(sql);
    }

    QTemporaryDir dir_;
};

}  // namespace

// Defaults come from Load and not from the constructor: MeanSamples is 0 here and 5 after loading
// an empty CONFIG, and TaskBar turns from false to true. Tests that build a TSettings without
// loading it must set the fields they need.
TEST_F(SettingsDb, FieldsAreZeroUntilLoad)
{
    TSettings s(QStringList{});
    EXPECT_FALSE(s.TaskBar);
    EXPECT_EQ(s.Hidden.MeanSamples, 0u);
    EXPECT_EQ(s.Hidden.GraphDataPeriod, 0);
    EXPECT_EQ(s.FontName, QString());
    EXPECT_EQ(s.QuotaNextNotify, 0);
}

namespace {

void ExpectEveryDefault(const Desktop& desktop);

}  // namespace

// The platform as it is (no display: 96 dpi), then a dark desktop whose week starts
// on Sunday on a 144 dpi screen.
TEST_F(SettingsDb, EmptyConfigLoadsEveryDefault)
{
    // The platform is asked the same question that Load will ask, so the expectation fits whatever
    // machine runs the test.
    const bool dark = GetOSUtil().IsDarkTheme();
    const QString scheme = dark ? "Sunset" : "Citrus";
    {
        SCOPED_TRACE("platform desktop");
        ExpectEveryDefault({dark, scheme, 96, GetOSUtil().GetFirstDayOfWeek(),
                            DeriveGradientColor(ColorSchemes().value(scheme).BackColor)});
    }

    int themeQueries = 0;
    // Installed only after the first pass, which needs the real platform. Sunday as first day and
    // 144 dpi differ from common answers, so a default that ignored the desktop would show.
    SetOSUtil(std::make_unique<TFakeDesktopOSUtil>(true, 7, &themeQueries));
    SetDisplayServices(std::make_unique<TFakeDisplay>(144));
    {
        SCOPED_TRACE("dark desktop");
        ExpectEveryDefault({true, "Sunset", 144, 7, RGBColor(64, 64, 64)});
    }
    // Dark mode, scheme, colours and gradient all depend on the theme, yet one answer has to serve
    // them all; a second query could return something else and mix two themes.
    EXPECT_EQ(themeQueries, 1) << "the theme is asked once per load";
    // The fake holds a pointer to the local counter, so it has to be replaced before this test
    // returns.
    SetOSUtil(nullptr);
    SetDisplayServices(nullptr);
    // Neither pass may leave a row behind: a stored default would look like the user's choice and
    // no longer follow a change of the desktop.
    EXPECT_EQ(Snapshot().size(), 0u) << "Load writes nothing";
}

namespace {

// Compares the key table with the list below in both directions. A key without an expected value
// is reported by name, and the count at the end finds expected names that the key table lacks.
// Adding a setting therefore means adding its default here too.
void ExpectEveryDefault(const Desktop& desktop)
{
    // Both values repeat the clock fixed by the fixture; date settings default to the day alone,
    // the next quota reminder to the full time.
    const TDateTime today = EncodeDate(2024, 5, 15);
    const TDateTime now = EncodeDateTime(2024, 5, 15, 10, 20, 30);
    const TColorScheme scheme = ColorSchemes().value(desktop.scheme);

    const std::map<QString, TSettingValue> expected = {
        {"CurrLang", T("English")},
        {"DarkMode", B(desktop.dark)},
        {"MenuBar", B(false)},
        {"UseDock", B(true)},
        {"TaskBar", B(true)},
        {"TaskMonitor", T("")},
        {"Transparent", B(true)},
        {"TaskWidth", I(180 * desktop.dpi / 96)},
        {"TaskHeight", I(100 * desktop.dpi / 96)},
        {"TaskAnchor", I(2)},
        {"TaskShowRates", B(true)},
        {"TaskShowGraph", B(true)},
        {"TaskShowLabels", B(false)},
        {"IgnoreColor", I(0xDCB4B4)},
        {"OnPeakColor", I(0x6EDCFA)},
        {"OffPeakColor", I(0x64DC96)},
        {"GraphHotkey", I(0)},
        {"UsageHotkey", I(0)},
        {"ClickThrough", B(false)},
        {"GraphOpacity", I(50)},
        {"GraphTitleBar", B(true)},
        {"EnableOpacity", B(false)},
        {"DisplayAnibars", B(false)},
        {"AlwaysOnTop", B(true)},
        {"GraphIconShow", B(false)},
        {"GraphIconKind", I(0)},
        {"DisplayOrder", I(1)},
        {"LineType", I(4)},
        {"LeftToRight", B(false)},
        {"LogScale", B(false)},
        {"MinuteTicks", B(false)},
        {"FixedScale", B(false)},
        {"FixedScaleUnit", I(3)},
        {"FixedScaleValue", I(0)},
        {"DisplayUnit", I(1)},
        {"FontName", T("default")},
        {"FontSize", I(0)},
        {"ColorScheme", T(desktop.scheme)},
        {"BackColor", I(scheme.BackColor)},
        {"RecvColor", I(scheme.RecvColor)},
        {"SendColor", I(scheme.SendColor)},
        {"TextColor", I(scheme.TextColor)},
        {"EnableGradient", B(true)},
        {"GradientColor", I(desktop.gradient)},
        {"EnableBackImage", B(false)},
        {"BackImageFileName", T("")},
        {"GraphLineStep", I(1)},
        {"WeekStartsOn", I(desktop.firstDay)},
        {"MonthStartsOn", I(1)},
        {"ShowUsageChart", B(false)},
        {"UsageChartType", I(0)},
        {"GeneralLeftPane", I(0)},
        {"GeneralRightPane", I(5)},
        {"SlidingWindowHours", I(24)},
        {"CustomDateFrom", Dt(today)},
        {"CustomDateTo", Dt(today)},
        {"TrackMode", I(0)},
        {"TrayClick", I(0)},
        {"TrayHover", I(0)},
        {"GraphToolbar", B(true)},
        {"EnableUptime", B(false)},
        {"EnablePeerSync", B(false)},
        {"NetSelection", I(0)},
        {"DisplayFormat", I(2)},
        {"VolumeUnit", I(0)},
        {"UserPass", T("")},
        {"EnableAutoSpeedTest", B(false)},
        {"AutoSpeedTestMinutes", I(60)},
        {"SpeedTestUrl", T(kDefaultSpeedTestUrl)},
        {"SpeedTestPingTarget", T(kDefaultSpeedTestPingTarget)},
        {"EnableUpdateAutoCheck", B(false)},
        {"UpdateLastAutoCheck", I(static_cast<int64_t>(today))},
        {"UpdateVersionUrl", T(kDefaultUpdateVersionUrl)},
        {"UpdateDownloadUrl", T(kDefaultUpdateDownloadUrl)},
        {"GeoDatabaseUrl", T(kDefaultGeoDatabaseUrl)},
        {"QuotaKind", I(0)},
        {"QuotaHours", I(0)},
        {"QuotaTraffic", I(0)},
        {"QuotaUnit", I(0)},
        {"QuotaOnPeakAllowance", I(0)},
        {"QuotaOffPeakAllowance", I(0)},
        {"QuotaNotifyEnabled", B(false)},
        {"QuotaNotifyThreshold", I(75)},
        {"QuotaReminderType", I(1)},
        {"QuotaNextNotify", Dt(now)},
        {"NotificationEnabled", B(false)},
        {"NotifyCondition", I(0)},
        {"NotifyComparison", I(0)},
        {"NotifySizeUnit", I(0)},
        {"NotifySizeValue", I(0)},
        {"NotifyTimeUnit", I(0)},
        {"NotifyTimeValue", I(0)},
        {"NotifyHours", I(2)},
        {"NotifyActions", I(0)},
        {"NotifyExecFile", T("")},
        {"NotifyMessage", T("")},
        {"NotifyShutdown", I(0)},
        {"SmtpHost", T("")},
        {"SmtpAddr", T("")},
        {"SmtpUser", T("")},
        {"SmtpPass", T("")},
        {"SmtpAuto", B(true)},
        {"SmtpConn", I(0)},
        {"ThousandSeparator", B(true)},
        {"NumberOfDecimals", I(0)},
        {"VolumeMult", I(0)},
        {"MeanSamples", I(5)},
        {"SmoothGraph", B(true)},
        {"OriginAxis", B(true)},
        {"GraphDataFile", T("")},
        {"GraphDataPeriod", I(1)},
        {"CustomRanges", T("")},
    };

    TSettings s(QStringList{"quellix"});
    s.Load();

    std::set<QString> seen;
    for (const TSettingKey& key : SettingKeys()) {
        // insert reports false for a name already present, so a key listed twice is caught before
        // the counts are compared.
        EXPECT_TRUE(seen.insert(key.Name).second) << "key listed twice: " << key.Name;
        auto it = expected.find(key.Name);
        if (it == expected.end()) {
            ADD_FAILURE() << "key without an expected default: " << key.Name;
            continue;
        }
        ExpectValue(key, key.Get(s), it->second);
    }
    EXPECT_EQ(seen.size(), expected.size()) << "the key table misses keys of the expected table";
}

}  // namespace

// Every key is changed through its own Get and Set, saved, and read into a second object. A value
// equal to the default would prove nothing, since a key that was never written would load the
// same.
TEST_F(SettingsDb, SaveAndLoadRoundTripEveryKey)
{
    TSettings s(QStringList{"quellix"});
    s.Load();

    // A value other than the default for every key, of every storage kind.
    std::map<QString, TSettingValue> written;
    std::set<TSettingKind> kinds;
    // Counts the keys so that neighbours alternate between two test values, which brings both
    // extremes of the integers and both forms of a date into one pass.
    int n = 0;
    for (const TSettingKey& key : SettingKeys()) {
        TSettingValue v = key.Get(s);
        ++n;
        switch (key.Kind) {
        case TSettingKind::Bool:
            v.Int = !v.Int;
            break;
        case TSettingKind::Int:
        case TSettingKind::Enum:
            // A ranged key takes its upper limit, or the lower one if it is already there, so Load
            // has no cause to clamp it: WeekStartsOn at 1 becomes 7. Unranged integers get values
            // near both ends of 32 bits.
            if (key.Range != TSettingKey::rgNone)
                v.Int = v.Int == key.Max ? key.Min : key.Max;
            else if (key.Kind == TSettingKind::Int)
                v.Int = static_cast<int32_t>(n % 2 ? 0x80000005u : 0x7FFFFFF0u);  // a system colour goes in negative
            else
                v.Int = 200;
            break;
        case TSettingKind::UInt32:
            // Above the largest signed 32-bit number, so a key stored or read as signed would come
            // back negative.
            v.Int = 0xFFFFFFF0u;
            break;
        case TSettingKind::IntReadInt64:
            v.Int = 45000;
            break;
        case TSettingKind::DateTime:
            // One form is a bare day and the other has a time; they are stored as texts of
            // different length and both must be read back.
            v.Date = n % 2 ? EncodeDate(2023, 2, 28) : EncodeDateTime(2023, 2, 28, 13, 45, 7);
            break;
        case TSettingKind::Text:
            // Some texts must pass Load's own checks: the scheme has to be a known name, addresses
            // must be web addresses, and the language stays as it is. The others carry quotes and
            // non-ASCII letters, which would expose SQL pieced together from text or a wrong
            // encoding.
            if (QLatin1String(key.Name) == QLatin1String("ColorScheme"))
                v.Text = "Ocean";
            else if (QLatin1String(key.Name).startsWith(QLatin1String("Update"))
                     || QLatin1String(key.Name).endsWith(QLatin1String("Url")))  // web addresses only
                v.Text = QString::fromUtf8("https://mirror.example/Grüße?q='quoted'&") + key.Name;
            else if (QLatin1String(key.Name) != QLatin1String("CurrLang"))
                v.Text = QString::fromUtf8("Grüße, 'quoted' \"text\" ✓ ") + key.Name;
            break;
        }
        key.Set(s, v);
        // Read back rather than taken from v, because a field may be narrower than the 64-bit
        // number handed to it; the stored value can only match what the field really held.
        written[key.Name] = key.Get(s);  // what the field holds after narrowing
        kinds.insert(key.Kind);
    }
    EXPECT_EQ(kinds.size(), 7u) << "every storage kind takes part";
    s.Save();

    // The quota keys read and write the shared quota object. Without dropping it, the second
    // object would find the values still in memory and the test would pass even if Load ignored
    // those rows.
    FreeQuota();
    TSettings t(QStringList{"quellix"});
    t.Load();
    for (const TSettingKey& key : SettingKeys())
        ExpectValue(key, key.Get(t), written[key.Name]);
    EXPECT_EQ(Quota().Amount, 0xFFFFFFF0u);
    // Which of the two values the key got depends on its place in the table, so the expectation
    // follows what was written. The negative number must return as the same unsigned colour.
    EXPECT_EQ(t.BackColor, written["BackColor"].Int == static_cast<int32_t>(0x80000005u) ? 0x80000005u : 0x7FFFFFF0u);
}

TEST_F(SettingsDb, StoredFormOfEachKind)
{
    TSettings s(QStringList{"quellix"});
    s.Load();
    s.DarkMode = true;
    s.TaskWidth = -12;
    // Colours are stored as signed 32-bit numbers: 0x80000005 is 2147483653, less 4294967296 gives
    // the -2147483643 expected below. FixedScaleValue, in contrast, keeps its unsigned value
    // 4294967280.
    s.BackColor = 0x80000005;  // a system colour
    s.FixedScaleValue = 0xFFFFFFF0;
    s.LineType = 5;
    s.UpdateLastAutoCheck = 45000;
    // A date without a time is stored as the day alone; the next one, with a time, is stored down
    // to the second.
    s.CustomDateFrom = EncodeDate(2023, 2, 28);
    s.QuotaNextNotify = EncodeDateTime(2023, 2, 28, 13, 45, 7);
    s.FontName = "DejaVu Sans";
    s.TaskMonitor = "";
    s.Save();

    struct Case {
        const char* key;
        const char* type;
        const char* text;
    } cases[] = {
        {"DarkMode", "integer", "1"},
        {"TaskShowLabels", "integer", "0"},
        {"TaskWidth", "integer", "-12"},
        {"BackColor", "integer", "-2147483643"},
        {"FixedScaleValue", "integer", "4294967280"},
        {"LineType", "integer", "5"},
        {"UpdateLastAutoCheck", "integer", "45000"},
        {"CustomDateFrom", "text", "2023-02-28"},
        {"QuotaNextNotify", "text", "2023-02-28 13:45:07"},
        {"FontName", "text", "DejaVu Sans"},
        {"TaskMonitor", "null", ""},  // empty text is stored as NULL
    };
    for (const auto& c : cases) {
        // The type is checked along with the text, because the number 5 and the text '5' read the
        // same but are different stored values.
        const auto [type, text] = Raw(c.key);
        EXPECT_EQ(type, QString::fromLatin1(c.type)) << c.key;
        EXPECT_EQ(text, QString::fromLatin1(c.text)) << c.key;
    }

    // NULL reads back as the default: an empty font name becomes "default" again.
    s.FontName.clear();
    s.Save();
    EXPECT_EQ(Raw("FontName").first, "null");
    TSettings t(QStringList{"quellix"});
    t.Load();
    EXPECT_EQ(t.FontName, "default");
    EXPECT_EQ(t.BackColor, 0x80000005u);
    EXPECT_EQ(t.TaskWidth, -12);
}

TEST_F(SettingsDb, SaveIsAllOrNothing)
{
    TSettings s(QStringList{"quellix"});
    s.Load();
    s.Save();
    // The first save gave every key a row, so this picture is complete and any row changed by the
    // failing save would differ from it.
    const auto before = Snapshot();
    ASSERT_EQ(before.size(), SettingKeys().size());

    // The key written last but a few fails: everything before it must be undone.
    Exec("CREATE TRIGGER FAIL_SMTP BEFORE INSERT ON CONFIG WHEN NEW.PARAM_NAME = 'SmtpConn' "
         "BEGIN SELECT RAISE(ABORT, 'injected failure'); END");
    s.Hidden.MeanSamples = 77;
    s.FontName = "Changed";
    s.SmtpConn = 2;
    EXPECT_THROW(s.Save(), ESQLiteException);
    EXPECT_EQ(Snapshot(), before);
    // The exception must leave neither the lock held nor the transaction open, or the next user of
    // the database would be blocked or would write into a half-finished change.
    EXPECT_EQ(Database().LockCount(), 0);
    EXPECT_FALSE(Database().InTransaction());

    Exec("DROP TRIGGER FAIL_SMTP");
    // The failed save must not count its changes as stored. A key that looks unchanged keeps the
    // row the file already has, so if 77 had been taken as saved, this second attempt would leave
    // the old value.
    s.Save();
    EXPECT_EQ(Raw("MeanSamples").second, "77");

    // Load passes database errors on and releases the lock.
    Exec("DROP TABLE CONFIG");
    EXPECT_THROW(s.Load(), ESQLiteException);
    EXPECT_EQ(Database().LockCount(), 0);
}

TEST_F(SettingsDb, UnknownColorSchemeFallsBackAndLoadGoesOn)
{
    StoreText("ColorScheme", "Neon");
    StoreInt("GraphDataPeriod", 0);  // would divide by zero in the graph-data timer
    StoreInt("MeanSamples", 9);      // a key after ColorScheme
    StoreInt("SmtpConn", 1);

    TSettings s(QStringList{"quellix"});
    s.Load();
    // The fallback follows the desktop theme, so it is asked for here instead of being written as
    // a fixed name.
    const QString fallback = DefaultColorScheme();
    const TColorScheme scheme = ColorSchemes().value(fallback);
    EXPECT_EQ(s.ColorScheme, fallback);
    EXPECT_EQ(s.BackColor, scheme.BackColor);
    EXPECT_EQ(s.RecvColor, scheme.RecvColor);
    EXPECT_EQ(s.SendColor, scheme.SendColor);
    EXPECT_EQ(s.TextColor, scheme.TextColor);
    EXPECT_EQ(s.Hidden.GraphDataPeriod, 1);
    // This key and the next have rows of their own; reading them correctly shows that the unknown
    // scheme did not end the load early.
    EXPECT_EQ(s.Hidden.MeanSamples, 9u);
    EXPECT_EQ(s.SmtpConn, 1);

    // A known scheme gives its own colours; stored colours win over the scheme's.
    StoreText("ColorScheme", "Frost");
    StoreInt("RecvColor", 0x123456);
    s.Load();
    EXPECT_EQ(s.ColorScheme, "Frost");
    // No BackColor row exists, so the colour comes from the new scheme and replaces what the first
    // load left in the same object.
    EXPECT_EQ(s.BackColor, ColorSchemes().value("Frost").BackColor);
    EXPECT_EQ(s.RecvColor, 0x123456u);
}

// Four address keys follow one rule: http or https is required, with the scheme's letter case
// ignored and the text otherwise kept as stored. Anything else, empty text included, gives each
// key its own default.
TEST_F(SettingsDb, UpdateAddressesAreWebAddressesOrTheDefault)
{
    const struct {
        const char* stored;
        const char* loaded;  // null: the default
    } cases[] = {
        {"https://mirror.example/quellix/version.txt", "https://mirror.example/quellix/version.txt"},
        {"HTTP://intranet/quellix.txt", "HTTP://intranet/quellix.txt"},
        {"file:///usr/bin/xterm", nullptr},
        {"javascript:alert(1)", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        StoreText("UpdateVersionUrl", c.stored);
        StoreText("UpdateDownloadUrl", c.stored);
        StoreText("SpeedTestUrl", c.stored);
        StoreText("GeoDatabaseUrl", c.stored);
        TSettings s(QStringList{"quellix"});
        s.Load();
        EXPECT_EQ(s.SpeedTestUrl, c.loaded ? c.loaded : kDefaultSpeedTestUrl) << c.stored;
        EXPECT_EQ(s.UpdateVersionUrl, c.loaded ? c.loaded : kDefaultUpdateVersionUrl) << c.stored;
        EXPECT_EQ(s.UpdateDownloadUrl, c.loaded ? c.loaded : kDefaultUpdateDownloadUrl) << c.stored;
        EXPECT_EQ(s.GeoDatabaseUrl, c.loaded ? c.loaded : kDefaultGeoDatabaseUrl) << c.stored;
    }
}

// Numbers move to the nearest limit, so 40 becomes 31 for a month start, while a choice from a
// list returns to its default, because the nearest entry would mean something unrelated. TrayClick
// shows the edge: 10 is the last valid choice and 11 gives 0.
TEST_F(SettingsDb, OutOfRangeValues)
{
    struct Case {
        const char* key;
        int64_t stored;
        int64_t loaded;
    } cases[] = {
        // numbers with a stated range are clamped
        {"GraphDataPeriod", 0, 1},
        {"GraphDataPeriod", -5, 1},
        {"GraphDataPeriod", 99999, 3600},
        {"GraphDataPeriod", 60, 60},
        {"MonthStartsOn", 0, 1},
        {"MonthStartsOn", 40, 31},
        {"WeekStartsOn", 9, 7},
        {"WeekStartsOn", 0, 1},
        {"GraphOpacity", 0, 10},
        {"GraphOpacity", 500, 100},
        {"FontSize", -3, 0},
        {"FontSize", 101, 100},
        {"GraphLineStep", 0, 1},
        // choices outside their list fall back to the default
        {"LineType", 9, 4},
        {"DisplayUnit", 2, 1},
        {"TaskAnchor", 300, 2},  // would narrow to 44 in a byte
        {"DisplayFormat", -1, 2},
        {"VolumeMult", 2, 0},
        {"QuotaKind", 4, 0},
        {"TrayClick", 10, 10},
        {"TrayClick", 11, 0},
    };
    for (const auto& c : cases) {
        StoreInt(c.key, c.stored);
        TSettings s(QStringList{"quellix"});
        s.Load();
        const auto& keys = SettingKeys();
        // Looking the key up by name lets one loop reach any field, whatever its type, through the
        // key's Get.
        const auto key = std::find_if(keys.begin(), keys.end(),
                                      [&](const TSettingKey& k) { return QLatin1String(k.Name) == c.key; });
        // Must stop the test here: the iterator is dereferenced next, and a misspelled key would
        // point past the end.
        ASSERT_NE(key, keys.end()) << c.key;
        EXPECT_EQ(key->Get(s).Int, c.loaded) << c.key << " stored as " << c.stored;
    }
}

// The switch wins over a stored 1 when loading, while an unrelated switch changes nothing. A save
// afterwards writes the field as it stands, so the row becomes 0 and a later start without the
// switch also finds the window off.
TEST_F(SettingsDb, NoWidgetSwitchKeepsTheMiniWindowOff)
{
    StoreInt("TaskBar", 1);
    TSettings plain(QStringList{"quellix", "/auto"});
    plain.Load();
    EXPECT_TRUE(plain.TaskBar);

    TSettings s(QStringList{"quellix", "-nowidget"});
    s.Load();
    EXPECT_FALSE(s.TaskBar);
    s.Save();
    EXPECT_EQ(Raw("TaskBar").second, "0");
}

// An unknown name leaves the language that SetUp chose in force. Save writes the language actually
// in use, so the unknown name disappears from the file.
TEST_F(SettingsDb, LanguageKey)
{
    StoreText("CurrLang", "Klingon");  // not a section of the table
    TSettings s(QStringList{"quellix"});
    s.Load();
    EXPECT_EQ(Lang().CurrentLanguage(), "English");
    s.Save();
    EXPECT_EQ(Raw("CurrLang").second, "English");
}

// Key names and quota fields do not match by name: QuotaKind fills Period, QuotaHours fills Kind
// and QuotaTraffic fills Direction. A stored 2 under QuotaKind therefore means a monthly quota.
TEST_F(SettingsDb, QuotaKeysGoToTheQuota)
{
    StoreInt("QuotaKind", 2);
    StoreInt("QuotaHours", 1);
    StoreInt("QuotaTraffic", 1);
    StoreInt("QuotaUnit", 1);
    StoreInt("QuotaOnPeakAllowance", 50);
    StoreInt("QuotaOffPeakAllowance", 20);
    TSettings s(QStringList{"quellix"});
    s.Load();
    EXPECT_EQ(Quota().Period, qpMonth);
    EXPECT_EQ(Quota().Kind, qkPeakOffPeak);
    EXPECT_EQ(Quota().Direction, qdDownloads);
    EXPECT_EQ(Quota().AmountUnit, quGB);
    EXPECT_EQ(Quota().Amount, 50u);
    EXPECT_EQ(Quota().OffPeakAmount, 20u);
    // Changed on the quota object, past TSettings; the save must fetch it from there instead of
    // writing a copy made at load time.
    Quota().Amount = 70;
    s.Save();
    EXPECT_EQ(Raw("QuotaOnPeakAllowance").second, "70");
}

// --- the program's password --------------------------------------------------

TEST(UserPassword, HashForm)
{
    const QString hash = HashUserPassword("correct horse", 1000);
    // The stored form names the method, the number of rounds, the salt and the hash. Without
    // padding, 16 bytes of salt take 22 characters and the 32 bytes of SHA-256 take 43.
    static const QRegularExpression form(R"(^\$pbkdf2-sha256\$1000\$[./A-Za-z0-9]{22}\$[./A-Za-z0-9]{43}$)");
    EXPECT_TRUE(form.match(hash).hasMatch()) << hash.toStdString();
    EXPECT_NE(HashUserPassword("correct horse", 1000), hash);  // salted
    EXPECT_TRUE(VerifyUserPassword("correct horse", hash));
    EXPECT_FALSE(VerifyUserPassword("correct horse ", hash));
    EXPECT_FALSE(VerifyUserPassword("", hash));
    EXPECT_TRUE(VerifyUserPassword("Grüße ✓", HashUserPassword("Grüße ✓", 1000)));

    // A known vector (RFC 7914's PBKDF2-HMAC-SHA256 test: "passwd", salt "salt", 1 iteration),
    // in the stored form: salt "salt" = c2FsdA, hash 55ac046e56e3089f...
    const QString known = "$pbkdf2-sha256$1$c2FsdA$VawEblbjCJ/sFpHCJUS2BflBhSFt3gRl5oudV8INrLw";
    // Rounds and salt are taken from the stored text itself, so a hash made with 1 round verifies
    // although new passwords use another number.
    EXPECT_TRUE(VerifyUserPassword("passwd", known));

    // Each text breaks one part of the form: no hash, no rounds or too many of them, rounds that
    // are no number, a shortened hash, an empty salt, a character outside the alphabet, another
    // method. All must give false rather than throw.
    const QString malformed[] = {
        "",
        "plain text",
        "$pbkdf2-sha256$1000$c2FsdA",
        "$pbkdf2-sha256$0$c2FsdA$VawEblbjCJ/sFpHCJUS2BflBhSFt3gRl5oudV8INrLw",
        "$pbkdf2-sha256$99999999$c2FsdA$VawEblbjCJ/sFpHCJUS2BflBhSFt3gRl5oudV8INrLw",
        "$pbkdf2-sha256$x$c2FsdA$VawEblbjCJ/sFpHCJUS2BflBhSFt3gRl5oudV8INrLw",
        "$pbkdf2-sha256$1$c2FsdA$VawEblbjCJ",
        "$pbkdf2-sha256$1$$VawEblbjCJ/sFpHCJUS2BflBhSFt3gRl5oudV8INrLw",
        "$pbkdf2-sha256$1$c2F*dA$VawEblbjCJ/sFpHCJUS2BflBhSFt3gRl5oudV8INrLw",
        "$pbkdf2-sha512$1$c2FsdA$VawEblbjCJ/sFpHCJUS2BflBhSFt3gRl5oudV8INrLw",
    };
    // The right password is used throughout, so a refusal cannot come from a wrong one. The
    // shortened hash is the beginning of the true one and would pass if only its own length were
    // compared.
    for (const QString& m : malformed)
        EXPECT_FALSE(VerifyUserPassword("passwd", m)) << m.toStdString();
}

TEST_F(SettingsDb, PasswordIsStoredAsHash)
{
    TSettings s(QStringList{"quellix"});
    s.Load();
    EXPECT_FALSE(s.HasUserPassword());
    EXPECT_TRUE(s.CheckUserPassword("anything"));  // no password set

    s.SetUserPassword("s3cret!");
    // Setting a password hashes it in memory at once with 600000 rounds; the clear text is gone
    // before anything is saved.
    EXPECT_TRUE(s.UserPass.startsWith("$pbkdf2-sha256$600000$")) << s.UserPass.toStdString();
    s.Save();
    EXPECT_FALSE(Raw("UserPass").second.contains("s3cret"));

    TSettings t(QStringList{"quellix"});
    t.Load();
    EXPECT_TRUE(t.HasUserPassword());
    EXPECT_TRUE(t.CheckUserPassword("s3cret!"));
    EXPECT_FALSE(t.CheckUserPassword("s3cret"));

    // Empty text removes the password instead of storing the hash of an empty one, after which
    // every entry is accepted again, as at the start of the test.
    t.SetUserPassword("");
    EXPECT_FALSE(t.HasUserPassword());
}

// CheckUserPassword does more than compare: when the stored value is still plain text and the
// guess is right, it replaces the field by a hash and saves it. Callers must therefore expect a
// write to the database.
TEST_F(SettingsDb, PlainStoredPasswordIsReplacedByItsHash)
{
    StoreText("UserPass", "older-plain");
    TSettings s(QStringList{"quellix"});
    s.Load();
    EXPECT_FALSE(s.CheckUserPassword("older-plai"));
    EXPECT_EQ(Raw("UserPass").second, "older-plain");  // nothing changes on a wrong guess

    EXPECT_TRUE(s.CheckUserPassword("older-plain"));
    EXPECT_TRUE(IsUserPasswordHash(s.UserPass));
    EXPECT_EQ(Raw("UserPass").second, s.UserPass);  // saved at once

    // From now on only the hash is known.
    TSettings t(QStringList{"quellix"});
    t.Load();
    EXPECT_TRUE(t.CheckUserPassword("older-plain"));
    EXPECT_FALSE(t.CheckUserPassword("older-plain "));
}

TEST_F(SettingsDb, SecretsAreNeverLogged)
{
    // Static because a Qt message handler is a plain function pointer: the lambda may not capture
    // anything, but it can use a static variable. It is cleared since it would otherwise keep
    // messages from an earlier run of the test in this process.
    static QStringList messages;
    messages.clear();
    // Turns on every level of the program's log categories, so that debug messages, normally
    // filtered out, are examined as well.
    QLoggingCategory::setFilterRules("quellix.*=true");
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& text) { messages << text; });

    StoreText("SmtpPass", "smtp-SECRET");
    StoreText("UserPass", "user-SECRET");
    StoreText("ColorScheme", "Neon");  // makes Load warn
    StoreInt("LineType", 77);          // and this too
    TSettings s(QStringList{"quellix"});
    s.Load();
    // A wrong guess and then the right one: the first takes the refusing path, the second the path
    // that hashes and saves, and both handle clear text.
    s.CheckUserPassword("guess-SECRET");
    s.CheckUserPassword("user-SECRET");
    s.Save();
    Exec("CREATE TRIGGER FAIL_PASS BEFORE INSERT ON CONFIG WHEN NEW.PARAM_NAME = 'SmtpPass' "
         "BEGIN SELECT RAISE(ABORT, 'injected failure'); END");
    try {
        s.Save();
        ADD_FAILURE() << "Save should fail";
    } catch (const ESQLiteException& e) {
        // The exception's text may end up in a log or a dialog, so it must not quote the value
        // whose write failed.
        EXPECT_FALSE(QString::fromUtf8(e.what()).contains("SECRET"));
    }

    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());
    EXPECT_EQ(s.SmtpPass, "smtp-SECRET");  // kept readable for the mail server
    // With an empty list the loop below would pass without checking anything; the two bad values
    // stored above make sure there is something to look at.
    EXPECT_FALSE(messages.isEmpty()) << "the warnings above were expected to be logged";
    for (const QString& m : messages)
        EXPECT_FALSE(m.contains("SECRET")) << m.toStdString();
}

// --- mail settings -----------------------------------------------------------

TEST(Settings, EmailSettings)
{
    // The port is what follows the colon; 0 means none was given or it was not a number. The host
    // is cut at the colon in either case, so "mail.example.org:abc" still gives a usable name.
    struct Case {
        const char* host;
        const char* expectedHost;
        int32_t port;
    } cases[] = {
        {"mail.example.org", "mail.example.org", 0},
        {"mail.example.org:2525", "mail.example.org", 2525},
        {"mail.example.org:abc", "mail.example.org", 0},
        {"", "", 0},
    };
    TSettings s(QStringList{});
    s.SmtpAuto = false;
    s.SmtpConn = 1;
    s.SmtpUser = "me";
    s.SmtpPass = "pw";
    s.SmtpAddr = "to@example.org";
    for (const auto& c : cases) {
        s.SmtpHost = c.host;
        TEmailSettings mail;
        // These two leftovers must vanish: GetEmailSettings starts from a fresh record, so the
        // port becomes 0 for a host without one and the CA file becomes empty.
        mail.Port = 99;  // left over from an earlier use: the record starts empty
        mail.CAFile = "/tmp/ca.pem";
        s.GetEmailSettings(mail);
        EXPECT_EQ(mail.Host, QString::fromLatin1(c.expectedHost)) << c.host;
        EXPECT_EQ(mail.Port, c.port) << c.host;
        EXPECT_FALSE(mail.UseAutomatic);
        EXPECT_EQ(mail.Connection, 1);
        EXPECT_EQ(mail.User, "me");
        EXPECT_EQ(mail.Password, "pw");
        EXPECT_TRUE(mail.CAFile.isEmpty());
        // Compared with a newly built record, so the test holds whatever the default address is.
        EXPECT_EQ(mail.RelayUrl, TEmailSettings().RelayUrl);
    }
    s.SmtpAuto = true;
    TEmailSettings mail;
    s.GetEmailSettings(mail);
    EXPECT_TRUE(mail.UseAutomatic);
}

// The sender's limit and name are set by the module's start, not by loading settings. Both are
// undone in the reverse order, so later tests do not meet a sender configured here.
TEST(Settings, ModuleStartSetsTheMailSender)
{
    InitSettingsModule();
    EXPECT_EQ(EmailSender().MaxPerHour(), 12u);
    EXPECT_EQ(EmailSender().DefaultFromName(), "Quellix");
    FreeEmailSender();
    FinalizeSettingsModule();
}

TEST_F(SettingsEnv, ADamagedFilesSettingsComeBackIntoTheRunningProgramButAKeyTheUserChangedStays)
{
    // The program's start on a file whose header is damaged: the copy of its rows is
    // held before its first transaction while the settings are loaded (the new file's
    // defaults) and the user changes the volume unit. Once the copy has brought the
    // old settings, a save that comes before they are read again (memory still holds
    // the defaults) leaves them, and the reload gives them to the program.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("Quellix.db3"));
    {
        // The block closes the old database before its header is damaged; an open connection could
        // still write to the file.
        TQuellixDB old(file);
        TSQLiteLock lock(old);
        old.Exec(QStringLiteral(
            "INSERT INTO ADAPTER (NAME, DESC, KIND, ACTIVE) VALUES ('eth0', 'eth0', 0, 1);"
            "INSERT INTO USER (NAME) VALUES ('alice');"
            "INSERT INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) VALUES (1, 1, '2024-05-01', 3, 10, 20);"
            "INSERT OR REPLACE INTO CONFIG (PARAM_NAME, PARAM_VALUE) VALUES ('FontSize', 14), ('WeekStartsOn', 3), "
            "('QuotaKind', 2), ('QuotaOnPeakAllowance', 50), ('NotificationEnabled', 1), ('NotifyCondition', 2), "
            "('NotifySizeValue', 500), ('NotifyMessage', 'Too much'), ('VolumeUnit', 3), "
            "('CounterReading:eth0', 'boot 1 100 200'), ('SalvageCopy', '4\t7\t/nowhere.db3')"));
    }
    {
        ASSERT_TRUE(quellix::test::DamageHeader(file));
    }
    std::promise<void> changed;
    // A shared future because the hook must be copyable and may be called for more than one batch;
    // once the promise is set, every later wait returns at once.
    std::shared_future<void> changedFuture = changed.get_future().share();
    // Holds the copying back until the test lets it go, which makes the order certain: defaults
    // loaded and the user's change saved first, old rows arriving second.
    TQuellixDB::SetCopyBatchHook([changedFuture] { changedFuture.wait(); });
    struct TGuard {
        ~TGuard()
        {
            // The hook is shared by all databases of the process, so it must not stay behind for
            // later tests. It is removed before the database is freed.
            TQuellixDB::SetCopyBatchHook({});
            FreeDatabase();
        }
    } guard;
    SetDatabase(std::make_unique<TQuellixDB>(file, TQuellixDB::kBusyTimeoutMs, TDamagedFile::SetAside,
                                             TOpenCheck::Background));
    ASSERT_FALSE(Database().SetAsideFileName().isEmpty());
    // The whole scenario depends on the copy still being under way at this point.
    ASSERT_TRUE(Database().CopyingRows());

    TProgramEngineServices services;
    services.LoadSettings();
    // The old file holds 14 and 3 for these two keys; seeing 0 proves that the held copy has not
    // yet reached the new file.
    EXPECT_EQ(Settings().FontSize, 0);
    EXPECT_EQ(Settings().VolumeUnit, 0);
    // The start's save writes the defaults; the user's change follows.
    services.SaveSettings();
    // Only this key differs from what was loaded, so only it counts as the user's choice and must
    // withstand the old file's 3.
    Settings().VolumeUnit = 1;
    services.SaveSettings();

    QString heldBeforeReload;
    // The program's own handler must already be installed. It is kept so that the replacement
    // below can act first and then pass the call on.
    const std::function<void()> reload = Database().OnSettingsCopied;
    ASSERT_TRUE(reload);
    bool reloaded = false;
    Database().OnSettingsCopied = [&] {
        // Memory still has FontSize 0 here while the file has just received 14. Because the field
        // is unchanged since it was read, the save must leave the row alone; writing all fields
        // would undo the recovery.
        services.SaveSettings();
        heldBeforeReload = QueryText(Database(), QStringLiteral("SELECT PARAM_VALUE FROM CONFIG WHERE PARAM_NAME = "
                                                                "'FontSize'"));
        reload();
        reloaded = true;
    };
    // Counts only the signal that covers all settings, so listeners are told exactly once that
    // everything may have changed.
    int heard = 0;
    QObject listener;
    QObject::connect(&Settings().Changes(), &TSettingsSignal::Changed, &listener, [&](TSettingsScope scope) {
        if (scope == TSettingsScope::Everything)
            ++heard;
    });
    // Lets the waiting copy go on. It must come after the handler and listener are in place, or
    // their calls could be missed.
    changed.set_value();
    EXPECT_TRUE(Database().AwaitCopiedRows());
    // processEvents returns at once when nothing is queued: the bound is a deadline.
    const QDeadlineTimer deadline(test::kStartBoundMs);
    while (!reloaded && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(reloaded) << "the settings were not read again";
    EXPECT_EQ(heldBeforeReload, QStringLiteral("14"));
    EXPECT_EQ(heard, 1);

    // In memory.
    EXPECT_EQ(Settings().FontSize, 14);
    EXPECT_EQ(Settings().WeekStartsOn, 3);
    EXPECT_EQ(QuotaFields().Period, qpMonth);
    EXPECT_EQ(QuotaFields().Amount, 50u);
    EXPECT_TRUE(Settings().NotificationEnabled);
    EXPECT_EQ(Settings().NotifyCondition, 2);
    EXPECT_EQ(Settings().NotifySizeValue, 500u);
    EXPECT_EQ(Settings().NotifyMessage, QStringLiteral("Too much"));
    // The old file said 3 and the default is 0, so 1 can only be the user's change made while the
    // copy was held.
    EXPECT_EQ(Settings().VolumeUnit, 1);
    // In the new file, after one more save; the old run's readings and progress stayed out.
    services.SaveSettings();
    // The inner query sorts the rows so the joined text has a fixed order and nine keys can be
    // compared at once.
    EXPECT_EQ(QueryText(Database(),
                        QStringLiteral("SELECT group_concat(PARAM_NAME || '=' || PARAM_VALUE, ' ') FROM (SELECT * FROM "
                                       "CONFIG WHERE PARAM_NAME IN ('FontSize', 'WeekStartsOn', 'QuotaKind', "
                                       "'QuotaOnPeakAllowance', 'NotificationEnabled', 'NotifyCondition', "
                                       "'NotifySizeValue', 'NotifyMessage', 'VolumeUnit') ORDER BY PARAM_NAME)")),
              QStringLiteral("FontSize=14 NotificationEnabled=1 NotifyCondition=2 NotifyMessage=Too much "
                             "NotifySizeValue=500 QuotaKind=2 QuotaOnPeakAllowance=50 VolumeUnit=1 WeekStartsOn=3"));
    EXPECT_EQ(QueryText(Database(), QStringLiteral("SELECT COUNT(*) FROM CONFIG WHERE PARAM_NAME LIKE "
                                                   "'CounterReading:%' OR PARAM_NAME = 'SalvageCopy'")),
              QStringLiteral("0"));
    // A new start reads the same.
    Settings().FontSize = 0;
    // Memory was set to 0 just before, so 14 can come only from the file.
    services.LoadSettings();
    EXPECT_EQ(Settings().FontSize, 14);
    EXPECT_EQ(Settings().VolumeUnit, 1);
}

TEST_F(SettingsEnv, ASaveWritesAKeyLeftAsReadOnlyWhereTheFileHasNoRowForIt)
{
    // Another writer's value (here, put in by hand after the load) survives a save
    // that did not touch the key; a changed key and a missing row are written.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TQuellixDB db(dir.filePath(QStringLiteral("Quellix.db3")));
    TSettings settings(QStringList{});
    settings.Load(db);
    // Gives every key a row and makes the present values the known state against which the next
    // save finds its changes.
    settings.Save(db);
    {
        TSQLiteLock lock(db);
        db.Exec(QStringLiteral("UPDATE CONFIG SET PARAM_VALUE = 12 WHERE PARAM_NAME = 'FontSize';"
                               "DELETE FROM CONFIG WHERE PARAM_NAME = 'MonthStartsOn'"));
    }
    settings.WeekStartsOn = 5;
    settings.Save(db);
    // FontSize stays 12 although memory still holds the value loaded before; MonthStartsOn was not
    // changed either but is written because its row is gone.
    EXPECT_EQ(QueryText(db, QStringLiteral("SELECT group_concat(PARAM_NAME || '=' || PARAM_VALUE, ' ') FROM (SELECT * "
                                           "FROM CONFIG WHERE PARAM_NAME IN ('FontSize', 'WeekStartsOn', "
                                           "'MonthStartsOn') ORDER BY PARAM_NAME)")),
              QStringLiteral("FontSize=12 MonthStartsOn=%1 WeekStartsOn=5").arg(settings.MonthStartsOn));
    // The database remembers which keys were changed in this run. FontSize must not be among them,
    // since its new value came from another writer.
    EXPECT_TRUE(db.SettingChangedInThisRun(QStringLiteral("WeekStartsOn")));
    EXPECT_FALSE(db.SettingChangedInThisRun(QStringLiteral("FontSize")));
    // Read again, the hand's value comes in; a key changed and not saved stays.
    settings.VolumeUnit = 2;
    // Reload differs from a fresh load in keeping unsaved changes: FontSize takes the file's 12,
    // while VolumeUnit keeps the 2 that is not in the file yet.
    settings.Reload(db);
    EXPECT_EQ(settings.FontSize, 12);
    EXPECT_EQ(settings.VolumeUnit, 2);
}
