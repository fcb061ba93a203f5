// The usage report's period rows against a generated year (every hour of 2024 for
// two adapters and two users, and the morning of 1 January 2025, "today"): every
// day once per page, totals that add up, the drill-down from a month to its days
// and from a day to its hours, one grouped pass for a long custom range, the hour
// filter, and the General panes.
#include "gui/usage_periods.h"

#include "core/db.h"
#include "core/settings.h"
#include "general/date_time.h"
#include "support/qt_print.h"
#include "support/usage_fixture.h"

#include <QRegularExpression>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sqlite3.h>

namespace quellix {
namespace {

using test::TUsageEnv;

TDateTime Day(int year, int month, int day)
{
    return EncodeDate(year, month, day);
}

// Rows of every hour from 1 January 2024 to 1 January 2025, 09:00 (the clock's
// hour); received 1000 + hour + 100 x adapter, sent 10 x user.
void Generate(TQuellixDB& db)
{
    test::AddAdapter(db, QStringLiteral("eth0"));
    test::AddAdapter(db, QStringLiteral("wlan0"));
    test::AddUser(db, QStringLiteral("alice"));
    test::AddUser(db, QStringLiteral("bob"));
    test::ExecSql(db,
        QStringLiteral(
            "INSERT INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT)\n"
            "WITH RECURSIVE D(N, DAY) AS (SELECT 0, '2024-01-01' UNION ALL SELECT N + 1, date(DAY, '+1 day') FROM D "
            "WHERE N < 366),\n"
            "H(HOUR) AS (SELECT 0 UNION ALL SELECT HOUR + 1 FROM H WHERE HOUR < 23)\n"
            "SELECT A.ID, U.ID, D.DAY, H.HOUR, 1000 + H.HOUR + 100 * A.ID, 10 * U.ID\n"
            "FROM D CROSS JOIN H CROSS JOIN ADAPTER AS A CROSS JOIN USER AS U\n"
            "WHERE D.DAY < '2025-01-01' OR H.HOUR <= 9"));
}

class UsagePeriods : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::SetLocalClock(2025, 1, 1, 9, 30);
        db_ = &env_.NewDatabase();
        Generate(*db_);
        Settings().WeekStartsOn = 1;
        Settings().MonthStartsOn = 1;
    }

    TUsageTotals All(const TUsageFilter& filter = {})
    {
        TUsageTotals all;
        db_->GetUsage(all, 0, Date(), filter);
        return all;
    }

    // Every day of the page's rows once, and their sums equal to the history's.
    void ExpectEveryDayOnce(const std::vector<TUsageRow>& rows, const TUsageFilter& filter, const char* page)
    {
        std::map<TDateTime, int> seen;
        TUsageTotals sum;
        for (const TUsageRow& row : rows) {
            sum.AddFrom(row.Usage);
            TUsageTotals inRow;
            for (const TUsageRow& day : DayRows(*db_, row.Usage.PeriodFrom, row.Usage.PeriodTo, filter)) {
                ++seen[day.Usage.DayLo];
                inRow.AddFrom(day.Usage);
            }
            EXPECT_EQ(inRow.DataIn, row.Usage.DataIn) << page << " " << row.Name.toStdString();
            EXPECT_EQ(inRow.DataOut, row.Usage.DataOut) << page << " " << row.Name.toStdString();
        }
        const TUsageTotals all = All(filter);
        EXPECT_EQ(sum.DataIn, all.DataIn) << page;
        EXPECT_EQ(sum.DataOut, all.DataOut) << page;
        EXPECT_EQ(seen.size(), 367u) << page;  // 2024 is a leap year, and today
        for (const auto& [day, count] : seen)
            EXPECT_EQ(count, 1) << page << " day " << day;
    }

    TUsageEnv env_;
    TQuellixDB* db_ = nullptr;
};

TEST_F(UsagePeriods, EveryDayOnceOnEveryPage)
{
    const TUsageFilter all;
    const std::vector<TUsageRow> days = PerDayRows(*db_, all);
    ASSERT_EQ(days.size(), 367u);
    EXPECT_EQ(days.front().Usage.DayLo, Day(2024, 1, 1));
    EXPECT_EQ(days.back().Name, QStringLiteral("Today"));
    EXPECT_EQ(days[days.size() - 2].Name, QStringLiteral("Yesterday"));
    EXPECT_EQ(days.front().ChartLabel, QStringLiteral("01 Jan"));
    ExpectEveryDayOnce(days, all, "per day");

    const std::vector<TUsageRow> weeks = PerPeriodRows(*db_, Settings(), pkWeek, all);
    ASSERT_EQ(weeks.size(), 53u);  // Monday 1 January 2024 to the week of 1 January 2025
    EXPECT_EQ(weeks.front().Name, QStringLiteral("Jan 01, 2024 - Jan 07, 2024"));
    EXPECT_EQ(weeks.back().Usage.PeriodFrom, Day(2024, 12, 30));
    ExpectEveryDayOnce(weeks, all, "per week");

    const std::vector<TUsageRow> months = PerPeriodRows(*db_, Settings(), pkMonth, all);
    ASSERT_EQ(months.size(), 13u);
    EXPECT_EQ(months.front().Name, QStringLiteral("Jan 2024"));
    EXPECT_EQ(months[1].Usage.PeriodTo, Day(2024, 2, 29));
    EXPECT_EQ(months.back().Name, QStringLiteral("Jan 2025"));
    ExpectEveryDayOnce(months, all, "per month");

    const std::vector<TUsageRow> years = PerPeriodRows(*db_, Settings(), pkYear, all);
    ASSERT_EQ(years.size(), 2u);
    EXPECT_EQ(years.front().Name, QStringLiteral("2024"));
    EXPECT_EQ(years.front().Usage.DayHi, Day(2024, 12, 31));
    ExpectEveryDayOnce(years, all, "per year");

    // An accounting month starting on the 15th: ranges, not calendar months.
    Settings().MonthStartsOn = 15;
    const std::vector<TUsageRow> accounting = PerPeriodRows(*db_, Settings(), pkMonth, all);
    EXPECT_EQ(accounting.front().Name, QStringLiteral("Dec 15, 2023 - Jan 14, 2024"));
    ExpectEveryDayOnce(accounting, all, "accounting months");
}

TEST_F(UsagePeriods, FiltersNarrowEveryPage)
{
    const TUsageFilter wlanBob{hsOffPeakHour, QStringLiteral("bob"), QStringLiteral("wlan0")};
    const std::vector<TUsageRow> months = PerPeriodRows(*db_, Settings(), pkMonth, wlanBob);
    ExpectEveryDayOnce(months, wlanBob, "off-peak, bob on wlan0");
    // Off-peak by default: 0-8 on every day, and the whole weekend.
    const std::vector<TUsageRow> hours = HourRows(*db_, Day(2024, 6, 5), Day(2024, 6, 5), wlanBob);  // Wednesday
    ASSERT_EQ(hours.size(), 9u);
    EXPECT_EQ(hours.front().Usage.DataIn, 1000 + 8 + 200);
    EXPECT_EQ(hours.front().Usage.DataOut, 20);

    // Saturday's off-peak hours ignored: no Saturday on the off-peak Per Day page.
    for (int hour = 0; hour <= 8; ++hour)
        test::SetHourStatus(*db_, 6, hour, 'I');
    const std::vector<TUsageRow> offPeakDays = PerDayRows(*db_, {hsOffPeakHour, {}, {}});
    for (const TUsageRow& row : offPeakDays)
        EXPECT_NE(ToQDate(row.Usage.DayLo).dayOfWeek(), 6) << row.Name.toStdString();
    EXPECT_EQ(offPeakDays.size(), 366u - 52 + 1);  // 2024 without its Saturdays, and today
}

TEST_F(UsagePeriods, MonthOpensIntoDaysAndDaysIntoOneRowPerHour)
{
    const std::vector<TUsageRow> months = PerPeriodRows(*db_, Settings(), pkMonth, {});
    const TUsageRow& june = months[5];
    EXPECT_FALSE(OpensIntoHours(june.Usage));
    const std::vector<TUsageRow> days = DayRows(*db_, june.Usage.PeriodFrom, june.Usage.PeriodTo, {});
    ASSERT_EQ(days.size(), 30u);
    EXPECT_EQ(days.front().Usage.DayLo, Day(2024, 6, 30));  // newest first
    EXPECT_EQ(days.back().Usage.DayLo, Day(2024, 6, 1));
    EXPECT_TRUE(OpensIntoHours(days.front().Usage));

    const TUsageRow& day = days.back();
    const std::vector<TUsageRow> hours = HourRows(*db_, day.Usage.PeriodFrom, day.Usage.PeriodTo, {});
    ASSERT_EQ(hours.size(), 24u);  // two adapters and two users in one row each
    TUsageTotals sum;
    std::set<QString> names;
    for (size_t i = 0; i < hours.size(); ++i) {
        sum.AddFrom(hours[i].Usage);
        names.insert(hours[i].Name);
        const int hour = 23 - int(i);
        EXPECT_EQ(hours[i].Usage.DataIn, 2 * (1000 + hour + 100) + 2 * (1000 + hour + 200));
        EXPECT_EQ(hours[i].Usage.PeriodFrom, day.Usage.PeriodFrom);
    }
    EXPECT_EQ(names.size(), 24u);
    EXPECT_EQ(hours.front().Name, QStringLiteral("11:00 PM - 11:59 PM"));
    EXPECT_EQ(sum.DataIn, day.Usage.DataIn);
    EXPECT_EQ(sum.DataOut, day.Usage.DataOut);
}

// A year's custom range is one grouped statement over USAGE (and today's), not
// one per day.
TEST_F(UsagePeriods, LongCustomRangeIsOneGroupedPass)
{
    int usageStatements = 0;
    sqlite3_trace_v2(
        db_->Handle(), SQLITE_TRACE_STMT,
        [](unsigned, void* context, void* statement, void*) {
            const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
            if (sql && QString::fromUtf8(sql).contains(QRegularExpression(QStringLiteral("FROM USAGE\\b"))))
                ++*static_cast<int*>(context);
            return 0;
        },
        &usageStatements);
    db_->DropUsageSums();
    const std::vector<TUsageRow> rows = CustomRows(*db_, Day(2024, 1, 1), Day(2025, 1, 1), {});
    sqlite3_trace_v2(db_->Handle(), 0, nullptr, nullptr);
    EXPECT_EQ(rows.size(), 367u);
    EXPECT_LE(usageStatements, 2);  // the closed days, and today

    EXPECT_TRUE(CustomRows(*db_, Day(2024, 5, 2), Day(2024, 5, 1), {}).empty());
    const std::vector<TUsageRow> beyond = CustomRows(*db_, Day(2024, 12, 30), Day(2025, 3, 1), {});
    ASSERT_EQ(beyond.size(), 3u);
    EXPECT_EQ(beyond.back().Usage.DataOut, 10 * 2 * (1 + 2) * 10);  // today's ten hours
}

TEST_F(UsagePeriods, GeneralPanes)
{
    Settings().SlidingWindowHours = 3;
    EXPECT_EQ(PaneCaption(gpLastHours, Settings()), QStringLiteral("Last 3 hours"));
    EXPECT_EQ(PaneCaption(gpSince, Settings()), QStringLiteral("Since"));
    EXPECT_TRUE(PaneCaption(9, Settings()).isEmpty());

    const TPaneUsage today = PaneUsage(*db_, Settings(), gpToday, {});
    EXPECT_EQ(today.DataOut, 10 * 2 * (1 + 2) * 10);
    const TPaneUsage since = PaneUsage(*db_, Settings(), gpSince, {});
    EXPECT_EQ(since.SubCaption, QStringLiteral("1/1/24"));
    EXPECT_EQ(since.DataIn, All().DataIn);
    const TPaneUsage year = PaneUsage(*db_, Settings(), gpThisYear, {});
    EXPECT_EQ(year.DataIn, today.DataIn);  // the year began today
    const TPaneUsage hours = PaneUsage(*db_, Settings(), gpLastHours, {});
    EXPECT_TRUE(hours.SubCaption.isEmpty());
    EXPECT_EQ(hours.DataOut, 3 * 60);  // 07:00, 08:00 and 09:00; 06:00 began more than 3 hours ago
    const TPaneUsage session = PaneUsage(*db_, Settings(), gpSession, {});
    EXPECT_EQ(session.DataIn, 0);
}

TEST(UsagePeriodsEmpty, NoRowsWithoutUsage)
{
    TUsageEnv env;
    test::SetLocalClock(2025, 1, 1, 9, 30);
    TQuellixDB& db = env.NewDatabase();
    EXPECT_TRUE(PerDayRows(db, {}).empty());
    EXPECT_TRUE(PerPeriodRows(db, Settings(), pkMonth, {}).empty());
    EXPECT_TRUE(CustomRows(db, Day(2024, 1, 1), Day(2024, 12, 31), {}).empty());
    EXPECT_TRUE(HourRows(db, Day(2024, 1, 1), Day(2024, 1, 1), {}).empty());
}

}  // namespace
}  // namespace quellix
