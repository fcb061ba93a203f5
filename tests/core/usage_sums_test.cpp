// The closed days' sums on a connection of their own (no shared lock, no
// TQuellixDB): what they answer per hour status, that today is always read from
// the file, what drops them, and a file without the usage tables.
#include "core/usage_sums.h"

#include "core/db.h"
#include "core/db_usage_sums.h"
#include "support/log_capture.h"
#include "support/qt_print.h"
#include "support/sqlite_helpers.h"
#include "support/usage_fixture.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <tuple>
#include <vector>

using namespace quellix;
using quellix::test::LogCapture;
using quellix::test::SetLocalClock;
using quellix::test::TPlainDB;
using quellix::test::TUsageEnv;

namespace {

using TDays = std::vector<std::tuple<int32_t, int64_t, int64_t>>;

// Tuesday 14 May 2024 is yesterday, Monday 13 May the day before; 0-8 are off-peak
// and 9-23 peak by default.
int32_t Day(int day)
{
    return int32_t(EncodeDate(2024, 5, day));
}

class UsageSumsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetLocalClock(2024, 5, 15, 15, 0);
        UpgradeQuellixSchema(db);
        db.Exec(QStringLiteral(
            "INSERT INTO ADAPTER (NAME, DESC, KIND, ACTIVE) VALUES ('eth0', 'eth0', 0, 1), ('wlan0', 'wlan0', 0, 1);"
            "INSERT INTO USER (NAME) VALUES ('alice'), ('bob');"
            "INSERT INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) VALUES "
            "(1, 1, '2024-05-13', 9, 1, 10), (1, 1, '2024-05-14', 3, 2, 20), (1, 1, '2024-05-14', 10, 4, 40), "
            "(2, 2, '2024-05-14', 11, 8, 80), (1, 1, '2024-05-15', 14, 16, 160)"));
    }

    TDays Days(const TUsageFilter& filter, TDateTime from = EncodeDate(2024, 5, 1),
               TDateTime to = EncodeDate(2024, 5, 31))
    {
        TDays days;
        sums.ForEachDay(from, to, filter,
                        [&](int32_t day, int64_t in, int64_t out) { days.emplace_back(day, in, out); });
        return days;
    }

    TUsageEnv env;
    TPlainDB db{env.Path(QStringLiteral("sums.db3"))};
    TUsageSums sums{db};
};

TEST_F(UsageSumsTest, ClosedDaysComeFromTheSumsAndTodayFromTheFile)
{
    sums.Install();
    struct Case {
        const char* what;
        TUsageFilter filter;
        TDays days;
    } cases[] = {
        {"every hour", {}, {{Day(13), 1, 10}, {Day(14), 14, 140}, {Day(15), 16, 160}}},
        {"peak", {hsOnPeakHour, {}, {}}, {{Day(13), 1, 10}, {Day(14), 12, 120}, {Day(15), 16, 160}}},
        {"off-peak", {hsOffPeakHour, {}, {}}, {{Day(14), 2, 20}}},
        {"one user", {hsIgnoreHour, QStringLiteral("bob"), {}}, {{Day(14), 8, 80}}},
        {"one adapter",
         {hsIgnoreHour, {}, QStringLiteral("eth0")},
         {{Day(13), 1, 10}, {Day(14), 6, 60}, {Day(15), 16, 160}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Days(c.filter), c.days) << c.what;
    EXPECT_EQ(sums.Kept(), 3) << "one entry per user and adapter; the status only picks bins";

    // Today's minute save keeps them and is read at once.
    db.Exec(QStringLiteral("UPDATE USAGE SET DATA_IN = DATA_IN + 1 WHERE DAY = '2024-05-15'"));
    EXPECT_EQ(sums.Kept(), 3);
    EXPECT_EQ(Days({}, EncodeDate(2024, 5, 15), EncodeDate(2024, 5, 15)), (TDays{{Day(15), 17, 160}}));

    // A closed day changed drops every sum; the next answer has the change.
    db.Exec(QStringLiteral("DELETE FROM USAGE WHERE DAY = '2024-05-13'"));
    EXPECT_EQ(sums.Kept(), 0);
    EXPECT_EQ(Days({}), (TDays{{Day(14), 14, 140}, {Day(15), 17, 160}}));
}

TEST_F(UsageSumsTest, ARollbackAndAnotherConnectionsCommitDropTheSums)
{
    sums.Install();
    const TDays before = Days({});
    ASSERT_EQ(sums.Kept(), 1);
    db.Exec(QStringLiteral("BEGIN; UPDATE USAGE SET DATA_IN = 0 WHERE DAY = '2024-05-15'"));
    EXPECT_EQ(sums.Kept(), 1) << "today's row";
    db.Exec(QStringLiteral("ROLLBACK"));
    EXPECT_EQ(sums.Kept(), 0);

    EXPECT_EQ(Days({}), before);
    ASSERT_EQ(sums.Kept(), 1);
    {
        TPlainDB other(db.FileName());
        other.Exec(QStringLiteral("UPDATE USAGE SET DATA_IN = 100 WHERE DAY = '2024-05-13'"));
    }
    EXPECT_EQ(Days({}).front(), std::make_tuple(Day(13), int64_t(100), int64_t(10)));
}

TEST_F(UsageSumsTest, ALongHistoryAskedWithoutWaitingIsSummedOnAWorker)
{
    sums.Install();
    sums.SetInPlaceLimits(92, 100);
    db.SetBusyTimeout(10000);  // the worker's reads hold the shared lock for a moment
    // A row at noon on each of the 400 days before the fixture's.
    db.Exec(QStringLiteral(
        "WITH RECURSIVE D(N) AS (SELECT 1 UNION ALL SELECT N + 1 FROM D WHERE N < 400) "
        "INSERT INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) "
        "SELECT 1 + N % 2, 1, date('2024-05-12', '-' || (N - 1) || ' days'), 12, N, 1 FROM D"));
    const TUsageFilter filter;
    const TDateTime from = 0;  // "since": long before the first row
    const TDateTime to = EncodeDate(2024, 5, 31);
    TDays summed;
    // Asked again until the worker is done; a wait, not a timing.
    auto askUntilSummed = [&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(test::kStartBoundMs);
        while (std::chrono::steady_clock::now() < end) {
            try {
                return Days(filter, from, to);
            } catch (const EUsageSumsPending&) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        ADD_FAILURE() << "the worker never finished";
        return TDays{};
    };
    {
        TUsageSumsNoWait noWait;
        // A short range is read in place as always.
        EXPECT_EQ(Days(filter).size(), 15u);
        sums.Drop();
        EXPECT_THROW(Days(filter, from, to), EUsageSumsPending);
        EXPECT_TRUE(sums.Building());
        // A closed day changed while the worker reads: what it read before is not kept.
        db.Exec(QStringLiteral("UPDATE USAGE SET DATA_OUT = 7 WHERE DAY = '2023-06-01'"));
        summed = askUntilSummed();
        EXPECT_FALSE(sums.Building());
        EXPECT_EQ(sums.Kept(), 1);
        ASSERT_EQ(summed.size(), 403u);
        EXPECT_EQ(summed.back(), std::make_tuple(Day(15), int64_t(16), int64_t(160))) << "today from the file";
        // Kept now: asked again without waiting, nothing is pending.
        EXPECT_EQ(Days(filter, from, to), summed);
        // The same answer as a query that reads everything itself.
        sums.Drop();
        EXPECT_THROW(Days(filter, from, to), EUsageSumsPending);
        EXPECT_EQ(askUntilSummed(), summed);
        sums.Drop();
    }
    const TDays inPlace = Days(filter, from, to);
    EXPECT_FALSE(sums.Building());
    EXPECT_EQ(inPlace, summed);
    const auto changed = std::find_if(inPlace.begin(), inPlace.end(),
                                      [](const auto& d) { return std::get<0>(d) == int32_t(EncodeDate(2023, 6, 1)); });
    ASSERT_NE(changed, inPlace.end());
    EXPECT_EQ(std::get<2>(*changed), 7);
}

// What the hours were read as before they were summed per day by the aggregate:
// SQLite's own grouping per day and hour, the reference every read must equal.
using THours = std::vector<std::tuple<int32_t, int, int, int64_t, int64_t>>;

THours HoursBySql(TSQLiteDB& db, int32_t from, int32_t to, const TUsageFilter& filter)
{
    QString sql = QStringLiteral(
        "SELECT U.DAY, U.HOUR, CAST(strftime('%w', U.DAY) AS INTEGER), SUM(U.DATA_IN), SUM(U.DATA_OUT) "
        "FROM USAGE AS U JOIN ADAPTER AS A ON A.ID = U.ADAPTER_ID JOIN USER AS US ON US.ID = U.USER_ID "
        "WHERE U.DAY BETWEEN :DAY_LO AND :DAY_HI ");
    if (!filter.User.isEmpty())
        sql += QStringLiteral("AND US.NAME = :USER_NAME ");
    if (!filter.Adapter.isEmpty())
        sql += QStringLiteral("AND A.NAME = :ADAPTER_NAME ");
    sql += QStringLiteral("GROUP BY U.DAY, U.HOUR ORDER BY U.DAY, U.HOUR");
    TSQLiteStatement statement(db, sql);
    statement.BindDateByName(QStringLiteral("DAY_LO"), from);
    statement.BindDateByName(QStringLiteral("DAY_HI"), to);
    if (!filter.User.isEmpty())
        statement.BindTextByName(QStringLiteral("USER_NAME"), filter.User);
    if (!filter.Adapter.isEmpty())
        statement.BindTextByName(QStringLiteral("ADAPTER_NAME"), filter.Adapter);
    THours hours;
    while (statement.Step())
        hours.emplace_back(int32_t(std::floor(statement.GetDate(0))), statement.GetInt(1),
                           statement.IsNull(2) ? -1 : statement.GetInt(2), statement.GetInt64(3),
                           statement.GetInt64(4));
    return hours;
}

THours HoursRead(TUsageSums& sums, int32_t from, int32_t to, const TUsageFilter& filter)
{
    THours hours;
    sums.ReadHours(from, to, filter, [&](const TUsageSums::THourRow& row) {
        hours.emplace_back(row.Day, row.Hour, row.WeekDay, row.DataIn, row.DataOut);
    });
    return hours;
}

// The whole-table pass the worker reads the history with; "irregular" when it
// declines.
THours HoursScanned(TSQLiteDB& db, int32_t from, int32_t to, const TUsageFilter& filter)
{
    THours hours;
    const bool read = ScanUsageHours(db, from, to, filter, {}, [&](const TUsageSums::THourRow& row) {
        hours.emplace_back(row.Day, row.Hour, row.WeekDay, row.DataIn, row.DataOut);
    });
    if (!read)
        hours.emplace_back(-1, -1, -1, -1, -1);
    return hours;
}

TEST_F(UsageSumsTest, TheHoursReadEqualSqlsGroupingPerDayAndHour)
{
    sums.Install();
    // Three adapters (one the Applications source with its applications' rows), three
    // users, rows at the first and last hour of each day from the last of April to
    // the 16th of May, unevenly in every hour, plus a row of an adapter and one of a
    // user whose rows are gone (a file written without foreign keys), rows in no
    // order of days.
    db.Exec(QStringLiteral(
        "PRAGMA foreign_keys = OFF;"
        "INSERT INTO ADAPTER (NAME, DESC, KIND, ACTIVE) VALUES ('Applications', 'Applications', 3, 1);"
        "INSERT INTO USER (NAME) VALUES ('carol');"
        "INSERT INTO PROCESS (FILE_NAME, FILE_BASE, FILE_DESC) VALUES ('/usr/bin/a', 'a', 'A'), "
        "('/usr/bin/b', 'b', 'B');"
        "WITH RECURSIVE D(N) AS (SELECT 0 UNION ALL SELECT N + 1 FROM D WHERE N < 16), "
        "H(H) AS (SELECT 0 UNION ALL SELECT H + 1 FROM H WHERE H < 23) "
        "INSERT OR IGNORE INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) "
        "SELECT A.ID, U.ID, date('2024-04-30', '+' || D.N || ' days'), H.H, D.N * 1000 + H.H * 10 + A.ID, "
        "U.ID * 7 + H.H FROM D, H, ADAPTER AS A, USER AS U "
        "WHERE (D.N + H.H + A.ID + U.ID) % 3 <> 0 OR H.H IN (0, 23);"
        "INSERT INTO PROCESS_USAGE (USAGE_ID, PROCESS_ID, DATA_IN, DATA_OUT) "
        "SELECT ID, 1 + ID % 2, DATA_IN, DATA_OUT FROM USAGE WHERE ADAPTER_ID = 3;"
        "INSERT INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) VALUES "
        "(9, 1, '2024-05-02', 5, 1000000, 1), (1, 9, '2024-05-02', 6, 2000000, 2);"
        // IDs far apart, as a file written elsewhere may hold: the whole-table
        // pass reads them without walking the numbers between.
        "INSERT INTO USAGE (ID, ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) VALUES "
        "(-5, 1, 3, '2024-05-03', 5, 30000, 3), (4611686018427387904, 2, 1, '2024-05-03', 6, 40000, 4);"));
    const int32_t first = int32_t(EncodeDate(2024, 4, 30));
    const int32_t last = int32_t(EncodeDate(2024, 5, 16));
    const struct {
        int32_t From;
        int32_t To;
    } ranges[] = {
        {first - 10, last + 10}, {first, last}, {first + 1, last - 1}, {Day(2), Day(2)}, {Day(14), Day(15)},
        {last + 1, last + 5},
    };
    const TUsageFilter filters[] = {
        {},
        {hsIgnoreHour, QStringLiteral("bob"), {}},
        {hsIgnoreHour, {}, QStringLiteral("Applications")},
        {hsIgnoreHour, QStringLiteral("carol"), QStringLiteral("wlan0")},
        {hsIgnoreHour, QStringLiteral("nobody"), {}},
    };
    for (const auto& range : ranges) {
        for (const TUsageFilter& filter : filters) {
            const THours expected = HoursBySql(db, range.From, range.To, filter);
            const std::string what = std::to_string(range.From) + ".." + std::to_string(range.To) + " "
                                     + filter.User.toStdString() + "/" + filter.Adapter.toStdString();
            EXPECT_EQ(HoursRead(sums, range.From, range.To, filter), expected) << what;
            EXPECT_EQ(HoursScanned(db, range.From, range.To, filter), expected) << what;
        }
    }
    EXPECT_EQ(HoursBySql(db, first, last, {}).size(), size_t(17 * 24)) << "the fixture holds every hour";
}

TEST_F(UsageSumsTest, ValuesTheHourSumsDoNotTakeAreReadAsSqlSumsThem)
{
    sums.Install();
    // Values only another program could have written: a fraction of an hour and of a
    // byte, a count written as text, and sums beyond 64 bits.
    const struct {
        const char* what;
        const char* rows;
    } cases[] = {
        {"a fraction of a byte", "(2, 1, '2024-05-13', 9, 2.5, 1), (2, 2, '2024-05-13', 9, 2.5, 1)"},
        {"a fraction of an hour", "(2, 1, '2024-05-13', 9.5, 3, 3)"},
        {"text", "(2, 2, '2024-05-14', 3, 'many', 'few')"},
        {"a day written otherwise", "(2, 1, '2024-5-13', 9, 3, 3), (2, 2, '2024-05-13 ', 9, 3, 3)"},
    };
    for (const auto& c : cases) {
        db.Exec(QStringLiteral("INSERT INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) VALUES ")
                + QString::fromLatin1(c.rows));
        EXPECT_EQ(HoursRead(sums, Day(1), Day(20), {}), HoursBySql(db, Day(1), Day(20), {})) << c.what;
        EXPECT_EQ(HoursScanned(db, Day(1), Day(20), {}).back(), std::make_tuple(-1, -1, -1, int64_t(-1), int64_t(-1)))
            << c.what << ": the worker reads such a file through SQL's sums";
        db.Exec(QStringLiteral("DELETE FROM USAGE WHERE ID > 5"));
    }
    db.Exec(QStringLiteral("INSERT INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) VALUES "
                           "(2, 1, '2024-05-13', 9, 9223372036854775807, 0)"));
    EXPECT_THROW(HoursBySql(db, Day(1), Day(20), {}), ESQLiteException);
    EXPECT_THROW(HoursRead(sums, Day(1), Day(20), {}), ESQLiteException) << "SUM's integer overflow, as before";
    EXPECT_EQ(HoursScanned(db, Day(1), Day(20), {}).size(), 1u);
}

TEST_F(UsageSumsTest, UninstalledOrWithoutTheTablesNothingIsKept)
{
    sums.Install();
    sums.Uninstall();
    EXPECT_EQ(Days({}).size(), 3u);
    EXPECT_EQ(sums.Kept(), 0) << "without its triggers a sum could go stale unseen";

    TPlainDB empty(env.Path(QStringLiteral("empty.db3")));
    TUsageSums none(empty);
    EXPECT_NO_THROW(none.Install());
    EXPECT_EQ(none.Kept(), 0);
}


TEST_F(UsageSumsTest, AFileAnotherConnectionHoldsIsNoMissingTableTheSumsAreSetUpAtTheNextRead)
{
    // A connection that has not read the schema yet needs the file's shared lock to
    // make the triggers, and another connection holds the file past the busy wait.
    const QString file = env.Path(QStringLiteral("sums.db3"));
    TPlainDB held(file);
    held.SetBusyTimeout(50);
    TUsageSums late(held);
    LogCapture log;
    {
        TPlainDB other(file);
        other.Exec(QStringLiteral("BEGIN EXCLUSIVE"));
        EXPECT_FALSE(late.Install());
        EXPECT_TRUE(late.Pending());
        EXPECT_TRUE(late.PendingReason().contains(QStringLiteral("database is locked")))
            << late.PendingReason().toStdString();
        other.Exec(QStringLiteral("ROLLBACK"));
    }
    EXPECT_EQ(log.Count(QtWarningMsg, QStringLiteral("not kept")), 0);
    // The next read makes them, and the closed days are kept from then on.
    TDays days;
    late.ForEachDay(EncodeDate(2024, 5, 1), EncodeDate(2024, 5, 31), {},
                    [&](int32_t day, int64_t in, int64_t out) { days.emplace_back(day, in, out); });
    EXPECT_EQ(days, (TDays{{Day(13), 1, 10}, {Day(14), 14, 140}, {Day(15), 16, 160}}));
    EXPECT_FALSE(late.Pending());
    EXPECT_EQ(late.Kept(), 1);
    // A file that lacks a table still keeps nothing, busy or not.
    TPlainDB empty(env.Path(QStringLiteral("empty.db3")));
    TUsageSums none(empty);
    EXPECT_TRUE(none.Install());
    EXPECT_FALSE(none.Pending());
    EXPECT_EQ(log.Count(QtWarningMsg, QStringLiteral("not kept")), 1);
}

}  // namespace
