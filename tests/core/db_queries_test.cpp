// The shared usage queries on a small fixture with the clock fixed at Wednesday
// 15 May 2024, 14:20 in Berlin: hour-status filters, user and adapter names with
// quotes, both ends of a range, the last-hours window, applications grouped by
// base name and description, the information window's totals, the hour-status
// cache, and the plan of the month query.
#include "core/db.h"

#include "support/qt_print.h"
#include "support/usage_fixture.h"

#include <QLocale>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace quellix;
using namespace quellix::test;

namespace {

// A router's adapter name is its whole configuration, quotes and all.
const QString kRouter = QStringLiteral(R"({"Host":"192.0.2.1","Community":"it's; DROP TABLE USAGE;--"})");
// The single quote would end an SQL literal early if the name were pasted into a statement, so
// results for this user depend on the name being bound.
const QString kObrien = QStringLiteral("o'brien");

// A day as a date without a time of day, with the year fixed to the fixture's 2024.
TDateTime Day(int month, int day)
{
    return EncodeDate(2024, month, day);
}

// One hourly row of the fixture; out is in x 1000, so the two sums tell each other apart.
struct Row {
    char label;
    const char* adapter;  // "eth0", "router", "apps"
    const char* user;     // "alice", "obrien"
    int month;
    int day;
    int hour;
};

// Wednesday 12:00 is marked ignored; 0-8 are off-peak and 9-23 peak by default.
// 15 May 2024 is a Wednesday.
const Row kRows[] = {
    {'a', "eth0", "alice", 5, 15, 8},    // off-peak
    {'b', "eth0", "alice", 5, 15, 9},    // peak
    {'c', "eth0", "alice", 5, 15, 12},   // ignored
    {'d', "router", "obrien", 5, 15, 14},
    {'e', "eth0", "alice", 5, 15, 13},
    {'f', "eth0", "obrien", 5, 14, 15},
    {'g', "eth0", "alice", 5, 14, 14},
    {'h', "eth0", "alice", 5, 10, 3},    // off-peak, Friday
    {'i', "eth0", "alice", 4, 30, 23},
    {'j', "apps", "alice", 5, 15, 10},   // the applications' peak hour
    {'k', "apps", "obrien", 5, 15, 7},   // and their off-peak hour
};

// Gives each row its own power of two: a is 1, b is 2, d is 8 and k is 1024. No two sets of rows
// share a sum, so a wrong total tells exactly which rows were counted. For example 1 + 1024 = 1025
// can be a and k and nothing else.
int64_t InOf(char label)
{
    return int64_t(1) << (label - 'a');
}

// Builds the same small database for each test and keeps the ids of its adapters, users and rows,
// so that tests can refer to them by short names and labels.
class UsageQueries : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Makes 15 May 2024, 14:20 the present for the queries that work from the clock. "Today",
        // "this week" and the last-hours window all hang on it, as does the line between closed
        // days and the running one.
        SetLocalClock(2024, 5, 15, 14, 20);
        db_ = &env_.NewDatabase();
        adapters_ = {{"eth0", AddAdapter(*db_, QStringLiteral("eth0"))},
                     {"router", AddAdapter(*db_, kRouter, 1)},
                     {"apps", AddAdapter(*db_, QStringLiteral("Applications"), 3)}};
        users_ = {{"alice", AddUser(*db_, QStringLiteral("alice"))}, {"obrien", AddUser(*db_, kObrien)}};
        // Weekdays count from Monday as 1, so 3 is Wednesday. The mark belongs to the weekday and
        // not to a date, and it takes row c out of the filtered totals.
        SetHourStatus(*db_, 3, 12, 'I');
        for (const Row& r : kRows)
            usage_[r.label] = AddUsage(*db_, adapters_.at(r.adapter), users_.at(r.user), Day(r.month, r.day), r.hour,
                                       InOf(r.label), InOf(r.label) * 1000);
    }

    // The totals a set of fixture rows adds up to.
    static void ExpectRows(const TUsageTotals& t, const std::string& labels, const std::string& what)
    {
        // An empty label string expects zero. The second comparison would catch a query that swaps
        // the two directions or reads one column twice, since out is a thousand times in.
        int64_t in = 0;
        for (char label : labels)
            in += InOf(label);
        EXPECT_EQ(t.DataIn, in) << what << " expected rows " << labels;
        EXPECT_EQ(t.DataOut, in * 1000) << what << " expected rows " << labels;
    }

    TUsageEnv env_;
    // Points to the database that env_ hands out; the fixture does not delete it.
    TQuellixDB* db_ = nullptr;
    std::map<std::string, int64_t> adapters_;
    std::map<std::string, int64_t> users_;
    // USAGE row ids by label, for tests that attach application detail to an hour or read one hour
    // back.
    std::map<char, int64_t> usage_;
};

// Runs one query per case and checks two pairs of dates. PeriodFrom and PeriodTo repeat the range
// asked for, while DayLo and DayHi are the first and last day that had matching rows: asking for
// the router in all of May gives 15 May twice, because d is its one row.
TEST_F(UsageQueries, RangesFiltersAndNames)
{
    struct Case {
        const char* what;
        TDateTime from, to;
        THourStatus filter;
        QString user, adapter;
        std::string rows;
        TDateTime dayLo, dayHi;
    } cases[] = {
        {"today, every hour not ignored", Day(5, 15), Day(5, 15), hsIgnoreHour, {}, {}, "abdejk", Day(5, 15),
         Day(5, 15)},
        {"today, peak", Day(5, 15), Day(5, 15), hsOnPeakHour, {}, {}, "bdej", Day(5, 15), Day(5, 15)},
        {"today, off-peak", Day(5, 15), Day(5, 15), hsOffPeakHour, {}, {}, "ak", Day(5, 15), Day(5, 15)},
        {"today, alice", Day(5, 15), Day(5, 15), hsIgnoreHour, "alice", {}, "abej", Day(5, 15), Day(5, 15)},
        {"two days, quoted user", Day(5, 14), Day(5, 15), hsIgnoreHour, kObrien, {}, "dfk", Day(5, 14), Day(5, 15)},
        {"router named by its configuration", Day(5, 1), Day(5, 31), hsIgnoreHour, {}, kRouter, "d", Day(5, 15),
         Day(5, 15)},
        {"user and adapter", Day(5, 1), Day(5, 31), hsIgnoreHour, kObrien, "eth0", "f", Day(5, 14), Day(5, 14)},
        {"both ends included", Day(5, 10), Day(5, 14), hsIgnoreHour, {}, {}, "fgh", Day(5, 10), Day(5, 14)},
        {"last day of April alone", Day(4, 30), Day(4, 30), hsOnPeakHour, {}, {}, "i", Day(4, 30), Day(4, 30)},
        {"a month leaves April out", Day(5, 1), Day(5, 31), hsOffPeakHour, {}, {}, "ahk", Day(5, 10), Day(5, 15)},
        {"days without rows", Day(5, 11), Day(5, 13), hsIgnoreHour, {}, {}, "", 0, 0},
        {"an unknown user", Day(4, 1), Day(5, 31), hsIgnoreHour, "nobody", {}, "", 0, 0},
        {"a name that tries to end the literal", Day(4, 1), Day(5, 31), hsIgnoreHour, "x' OR '1'='1", {}, "", 0, 0},
        {"an adapter that tries to end the literal", Day(4, 1), Day(5, 31), hsIgnoreHour, {}, "eth0' OR ''='", "",
         0, 0},
    };
    for (const Case& c : cases) {
        TUsageTotals t;
        // A leftover value that would show up in the sum if the call added to the record instead
        // of filling it anew.
        t.DataIn = 99;  // every call starts from zero
        db_->GetUsage(t, c.from, c.to, {c.filter, c.user, c.adapter});
        ExpectRows(t, c.rows, c.what);
        EXPECT_EQ(t.DayLo, c.dayLo) << c.what;
        EXPECT_EQ(t.DayHi, c.dayHi) << c.what;
        EXPECT_EQ(t.PeriodFrom, c.from) << c.what;
        EXPECT_EQ(t.PeriodTo, c.to) << c.what;
    }
    TUsageTotals t;
    // Comes after the names with quotes and DROP TABLE in them. The whole year still adds up to
    // every row but c, which is in an ignored hour, so none of those names ran as SQL.
    db_->GetUsage(t, Day(1, 1), Day(12, 31), {hsIgnoreHour, {}, {}});
    ExpectRows(t, "abdefghijk", "the tables are still there");
}

TEST_F(UsageQueries, FilterLinesBindNames)
{
    // hsIgnoreHour does not select the ignored hours: it leaves them out and takes peak and
    // off-peak together. The other two filters each ask for one status letter.
    EXPECT_EQ(UsageFilterSql({hsOnPeakHour, {}, {}}), QStringLiteral("AND STATUS = 'P'\n"));
    EXPECT_EQ(UsageFilterSql({hsOffPeakHour, QStringLiteral("o'brien"), {}}),
              QStringLiteral("AND STATUS = 'N'\nAND USER_NAME = :USER_NAME\n"));
    EXPECT_EQ(UsageFilterSql({hsIgnoreHour, QStringLiteral("u"), kRouter}),
              QStringLiteral("AND STATUS <> 'I'\nAND USER_NAME = :USER_NAME\nAND ADAPTER_NAME = :ADAPTER_NAME\n"));
    // With an adapter but no user, the column gets a unary plus, which in SQLite keeps a term from
    // being used with an index. That leaves the search to the day range; with a user given as well
    // the plus is absent, and MonthQueryUsesTheDayIndex accepts the index on both ids and the day.
    EXPECT_EQ(UsageFilterSql({hsIgnoreHour, {}, kRouter}),
              QStringLiteral("AND STATUS <> 'I'\nAND +ADAPTER_NAME = :ADAPTER_NAME\n"));
    // A status outside the enumeration, with no names, adds no condition at all.
    EXPECT_EQ(UsageFilterSql({static_cast<THourStatus>(7), {}, {}}), QString());
}

TEST_F(UsageQueries, PeriodWrappers)
{
    // Matches none of the four periods in the switch below, so this case reaches the default
    // branch and the all-time query.
    constexpr auto kAllTime = static_cast<TPeriodKind>(99);
    struct Case {
        const char* what;
        TPeriodKind period;
        TDateTime from, to;
        std::string rows;
        QString caption;
    } cases[] = {
        {"today", pkDay, Day(5, 15), Day(5, 15), "abdejk", QStringLiteral("5/15/24")},
        {"this week", pkWeek, Day(5, 13), Day(5, 19), "abdefgjk",
         QStringLiteral("May, 13 2024 - May, 19 2024")},
        {"this month", pkMonth, Day(5, 1), Day(5, 31), "abdefghjk", {}},
        {"this year", pkYear, EncodeDate(2024, 1, 1), EncodeDate(2024, 12, 31) + EncodeTime(23, 59, 59, 999),
         "abdefghijk", {}},
        {"all time", kAllTime, 0, Day(5, 15), "abdefghijk", QStringLiteral("4/30/24")},
    };
    // The week runs from Monday 13 to Sunday 19 May and the month to the 31st, so a period may end
    // after today. The year's end carries the last millisecond of 31 December, whereas the other
    // ends are plain dates. All time starts at day 0, and its caption gives the day of the oldest
    // row, i on 30 April.
    for (const Case& c : cases) {
        TUsageTotals t;
        QString caption;
        switch (c.period) {
        case pkDay: db_->GetUsageToday(t, caption, {hsIgnoreHour, {}, {}}); break;
        case pkWeek: db_->GetUsageThisWeek(t, caption, {hsIgnoreHour, {}, {}}, 1); break;
        case pkMonth: db_->GetUsageThisMonth(t, caption, {hsIgnoreHour, {}, {}}, 1); break;
        case pkYear: db_->GetUsageThisYear(t, caption, {hsIgnoreHour, {}, {}}); break;
        default: db_->GetUsageAllTime(t, caption, {hsIgnoreHour, {}, {}}); break;
        }
        ExpectRows(t, c.rows, c.what);
        EXPECT_EQ(t.PeriodFrom, c.from) << c.what;
        EXPECT_EQ(t.PeriodTo, c.to) << c.what;
        // Cases without an expected caption only require that the call wrote some text.
        if (!c.caption.isEmpty())
            EXPECT_EQ(caption, c.caption) << c.what;
        else
            EXPECT_FALSE(caption.isEmpty()) << c.what;
    }
}

TEST_F(UsageQueries, AllTimeWithoutUsageSaysNoData)
{
    // A second database beside the fixture's, with no usage rows in it.
    TQuellixDB& empty = env_.NewDatabase(QStringLiteral("empty.db3"));
    TUsageTotals t;
    QString caption;
    empty.GetUsageAllTime(t, caption, {hsIgnoreHour, {}, {}});
    EXPECT_EQ(caption, QStringLiteral("no data"));  // not the date of day 0, 1899
    EXPECT_EQ(t.DayLo, 0);
    EXPECT_EQ(t.Total(), 0);
    // The period still ends today although there is nothing to sum.
    EXPECT_EQ(t.PeriodTo, Day(5, 15));
}

// An hour counts when its start lies inside the window, so an hour that began just before the edge
// is left out whole. There is no calendar period here, and the call leaves PeriodFrom and PeriodTo
// at 0.
TEST_F(UsageQueries, LastHoursWindow)
{
    struct Case {
        const char* what;
        int hours;
        THourStatus filter;
        QString user, adapter;
        std::string rows;
    } cases[] = {
        // At 14:20 the 13:00 hour started 80 minutes ago.
        {"one hour: only the running hour", 1, hsIgnoreHour, {}, {}, "d"},
        // Yesterday 14:00 started 24 h 20 min ago; 15:00 is the first to count.
        {"24 hours", 24, hsIgnoreHour, {}, {}, "abdefjk"},
        {"24 hours, peak, alice", 24, hsOnPeakHour, "alice", {}, "bej"},
        {"24 hours, off-peak", 24, hsOffPeakHour, {}, {}, "ak"},
        {"24 hours, the router", 24, hsIgnoreHour, {}, kRouter, "d"},
        {"a month of hours reaches back to April", 30 * 24, hsIgnoreHour, {}, {}, "abdefghijk"},
    };
    for (const Case& c : cases) {
        TUsageTotals t;
        db_->GetUsageLastHours(t, {c.filter, c.user, c.adapter}, c.hours);
        ExpectRows(t, c.rows, c.what);
        EXPECT_EQ(t.PeriodFrom, 0) << c.what;
        EXPECT_EQ(t.PeriodTo, 0) << c.what;
    }
    TUsageTotals t;
    db_->GetUsageLastHours(t, {hsIgnoreHour, {}, {}}, 24);
    // The window opens at 14:20 on the 14th, and row f at 15:00 that day is the oldest hour in it.
    // Row g at 14:00 is out, but it would not change DayLo.
    EXPECT_EQ(t.DayLo, Day(5, 14));
    EXPECT_EQ(t.DayHi, Day(5, 15));

    // Just after midnight the window still reaches into yesterday.
    SetLocalClock(2024, 5, 16, 0, 5);
    // Eleven hours before 00:05 is 13:05 on the 15th. Row e began at 13:00 and misses the window
    // by five minutes; d at 14:00 is in. The day limit and the hour limit have to be applied
    // together, as the window spans two dates.
    db_->GetUsageLastHours(t, {hsIgnoreHour, {}, {}}, 11);  // back to 13:05 yesterday
    ExpectRows(t, "d", "eleven hours after midnight");
}

TEST_F(UsageQueries, ApplicationsGroupedByBaseNameAndDescription)
{
    // The two foo paths share base name and description and will be listed as one application. The
    // two bar programs share the base name alone and stay apart.
    const int64_t fooC = AddProcess(*db_, "C:\\Program Files\\Foo\\foo.exe", "foo.exe", "Foo Browser");
    const int64_t fooD = AddProcess(*db_, "D:\\Apps\\Foo\\foo.exe", "foo.exe", "Foo Browser", true);
    const int64_t bar = AddProcess(*db_, "/usr/bin/bar", "bar", "Bar");
    const int64_t barTool = AddProcess(*db_, "/opt/bar/bar", "bar", "Bar Tool");
    // This description holds only blanks and a control character, so the list must show the base
    // name in its place.
    const int64_t baz = AddProcess(*db_, "/usr/bin/baz", "baz", " \t\x01");
    // Gets a usage row with zero bytes below: it is missing from the lists but still counted as a
    // known process.
    const int64_t quiet = AddProcess(*db_, "/usr/bin/quiet", "quiet", "Quiet");
    // The application detail hangs on two hours of today: j is alice's 10:00 in peak time and k is
    // obrien's 07:00 in off-peak time. Filters on status and user therefore pick one of the two.
    const int64_t peak = usage_.at('j');
    const int64_t offPeak = usage_.at('k');
    AddProcessUsage(*db_, peak, fooC, 100, 10);
    AddProcessUsage(*db_, peak, fooD, 50, 5);
    AddProcessUsage(*db_, peak, bar, 30, 3);
    AddProcessUsage(*db_, peak, barTool, 1000, 1);
    AddProcessUsage(*db_, peak, quiet, 0, 0);
    AddProcessUsage(*db_, offPeak, baz, 7, 0);
    AddProcessUsage(*db_, offPeak, fooC, 1, 1);

    struct Item {
        const char* name;
        const char* base;
        const char* desc;
        int64_t in, out;
        bool excluded;
    };
    // One folder or two: one entry, with the newest record's path and flag.
    const Item foo{"D:\\Apps\\Foo\\foo.exe", "foo.exe", "Foo Browser", 151, 16, true};
    // Without the off-peak hour foo loses the single byte each way that k holds: 100 + 50 = 150 in
    // and 10 + 5 = 15 out, against 151 and 16 for the whole day.
    const Item fooPeak{"D:\\Apps\\Foo\\foo.exe", "foo.exe", "Foo Browser", 150, 15, true};
    const Item barItem{"/usr/bin/bar", "bar", "Bar", 30, 3, false};
    const Item barToolItem{"/opt/bar/bar", "bar", "Bar Tool", 1000, 1, false};
    const Item bazItem{"/usr/bin/baz", "baz", "baz", 7, 0, false};  // a blank description shows the base name
    // The traffic of this hour belongs to the C: path, yet the entry shows the D: path and its
    // excluded flag. Path and flag come from the newest record of the group, even when that record
    // has no traffic in the range.
    const Item fooObrien{"D:\\Apps\\Foo\\foo.exe", "foo.exe", "Foo Browser", 1, 1, true};
    struct Case {
        const char* what;
        TDateTime from, to;
        THourStatus filter;
        QString user, adapter;
        std::vector<Item> items;
    } cases[] = {
        {"today, largest first", Day(5, 15), Day(5, 15), hsIgnoreHour, {}, {}, {barToolItem, foo, barItem, bazItem}},
        {"peak hours", Day(5, 15), Day(5, 15), hsOnPeakHour, {}, {}, {barToolItem, fooPeak, barItem}},
        {"one user", Day(5, 1), Day(5, 31), hsIgnoreHour, kObrien, {}, {bazItem, fooObrien}},
        {"the applications adapter by name", Day(5, 15), Day(5, 15), hsOffPeakHour, {}, "Applications",
         {bazItem, fooObrien}},
        {"another adapter", Day(5, 15), Day(5, 15), hsIgnoreHour, {}, "eth0", {}},
        {"a day without traffic", Day(5, 14), Day(5, 14), hsIgnoreHour, {}, {}, {}},
    };
    for (const Case& c : cases) {
        const TProcessUsageList list = db_->GetProcessUsage(c.from, c.to, {c.filter, c.user, c.adapter});
        // Must stop the test on a mismatch, because the loop below indexes the expected items with
        // the positions of the result.
        ASSERT_EQ(list.size(), c.items.size()) << c.what;
        for (size_t i = 0; i < list.size(); ++i) {
            const Item& e = c.items[i];
            EXPECT_EQ(list[i].FileName, QString::fromUtf8(e.name)) << c.what << " #" << i;
            EXPECT_EQ(list[i].FileBase, QString::fromUtf8(e.base)) << c.what << " #" << i;
            EXPECT_EQ(list[i].FileDesc, QString::fromUtf8(e.desc)) << c.what << " #" << i;
            EXPECT_EQ(list[i].DataIn, e.in) << c.what << " #" << i;
            EXPECT_EQ(list[i].DataOut, e.out) << c.what << " #" << i;
            EXPECT_EQ(list[i].Excluded, e.excluded) << c.what << " #" << i;
        }
    }
    // Counts process records, not groups: both foo paths and the one without traffic are among the
    // six.
    EXPECT_EQ(db_->GetProcessCount(), 6);
}

// One row of the Applications page is every path of its base name and
// description: excluding it takes all of them out of every hour of the
// Applications source, the kept sums of closed days included; re-including
// puts them all back.
TEST_F(UsageQueries, ExcludingAnApplicationUnderTwoPaths)
{
    // The first two are one application under two paths. foo-tool has the same base name but
    // another description, so excluding Foo Browser must leave it alone.
    const int64_t fooC = AddProcess(*db_, "/opt/foo/foo", "foo", "Foo Browser");
    const int64_t fooD = AddProcess(*db_, "/usr/bin/foo", "foo", "Foo Browser");
    const int64_t fooTool = AddProcess(*db_, "/usr/bin/foo-tool/foo", "foo", "Foo Tool");
    const int64_t bar = AddProcess(*db_, "/usr/bin/bar", "bar", "Bar");
    const int64_t blank = AddProcess(*db_, "/usr/bin/baz", "baz", " ");
    const int64_t apps = adapters_.at("apps");
    const int64_t alice = users_.at("alice");
    // A closed day and today, each hour the sum of its applications.
    const int64_t older = AddUsage(*db_, apps, alice, Day(5, 14), 9, 111, 11);
    // Reuses row j, alice's Applications hour of today at 10:00.
    const int64_t today = usage_.at('j');
    ExecSql(*db_, QStringLiteral("UPDATE USAGE SET DATA_IN = 0, DATA_OUT = 0 WHERE ID = %1").arg(today));
    AddProcessUsage(*db_, older, fooC, 100, 10);
    AddProcessUsage(*db_, older, bar, 11, 1);
    AddProcessUsage(*db_, today, fooD, 50, 5);
    AddProcessUsage(*db_, today, fooTool, 7, 0);
    AddProcessUsage(*db_, today, blank, 3, 0);
    // Replaces the fixture's large numbers with the exact sum of the three applications: 50 + 7 +
    // 3 = 60 in and 5 out. The steps below depend on this, as an exclusion subtracts an
    // application's share from the hour.
    ExecSql(*db_, QStringLiteral("UPDATE USAGE SET DATA_IN = 60, DATA_OUT = 5 WHERE ID = %1").arg(today));
    // Reads the stored sums of one USAGE row as "in,out", past any kept sums. A missing row gives
    // an empty text, which matches none of the expected values.
    const auto hour = [&](int64_t id) {
        TSQLiteStatement s(*db_, QStringLiteral("SELECT DATA_IN || ',' || DATA_OUT FROM USAGE WHERE ID = :ID"));
        s.BindInt64ByName(QStringLiteral("ID"), id);
        return s.Step() ? s.GetText(0) : QString();
    };
    // Totals the Applications adapter over a closed day and today, so the answer joins a kept sum
    // with the running day. Comparing it with hour() shows whether a kept sum was left stale.
    const auto week = [&] {
        TUsageTotals totals;
        db_->GetUsage(totals, Day(5, 13), Day(5, 15), {hsIgnoreHour, {}, QStringLiteral("Applications")});
        return totals.Total();
    };
    // Row k is obrien's Applications hour of today, without application detail.
    const int64_t k = InOf('k') * 1001;
    // 122 is the closed day's 111 + 11 and 65 is today's 60 + 5. The call also matters for what it
    // leaves behind: without a kept sum, the first exclusion would have nothing to invalidate.
    ASSERT_EQ(week(), k + 122 + 65);  // and the closed day's sum is kept now
    struct Step {
        const char* what;
        const char* base;
        const char* desc;
        bool excluded;
        int changed;
        const char* older;
        const char* today;
        int64_t week;
        QStringList excludedPaths;
    } steps[] = {
        {"Foo Browser out, both paths", "foo", "Foo Browser", true, 2, "11,1", "10,0", 11 + 1 + 10,
         {QStringLiteral("/opt/foo/foo"), QStringLiteral("/usr/bin/foo")}},
        {"again: nothing changes", "foo", "Foo Browser", true, 0, "11,1", "10,0", 22,
         {QStringLiteral("/opt/foo/foo"), QStringLiteral("/usr/bin/foo")}},
        {"a blank description is its base name", "baz", "baz", true, 1, "11,1", "7,0", 19,
         {QStringLiteral("/opt/foo/foo"), QStringLiteral("/usr/bin/baz"), QStringLiteral("/usr/bin/foo")}},
        {"Foo Browser back, both paths", "foo", "Foo Browser", false, 2, "111,11", "57,5", 122 + 62,
         {QStringLiteral("/usr/bin/baz")}},
        {"baz back: as before", "baz", "baz", false, 1, "111,11", "60,5", 122 + 65, {}},
    };
    // The steps build on one another. Excluding Foo Browser takes 100 and 10 from the older hour
    // and 50 and 5 from today's, leaving "11,1" and "10,0". Repeating it changes no record and
    // must not subtract twice. Foo Browser comes back while baz is still out, hence 57 and not 60
    // for today.
    for (const Step& step : steps) {
        EXPECT_EQ(db_->SetApplicationExcluded(QString::fromUtf8(step.base), QString::fromUtf8(step.desc),
                                              step.excluded),
                  step.changed)
            << step.what;
        EXPECT_EQ(hour(older), QString::fromUtf8(step.older)) << step.what;
        EXPECT_EQ(hour(today), QString::fromUtf8(step.today)) << step.what;
        EXPECT_EQ(week(), k + step.week) << step.what;
        QStringList paths = db_->GetExcludedProcesses();
        // Sorted so that the comparison does not depend on the order in which the paths are
        // returned.
        paths.sort();
        EXPECT_EQ(paths, step.excludedPaths) << step.what;
        // The page's rows show the flag of the row, whichever path is newest.
        for (const TProcessUsageItem& item : db_->GetProcessUsage(Day(5, 13), Day(5, 15), {})) {
            // Matches on the description as shown, so the blank one is found under its base name
            // "baz".
            if (item.FileBase == QString::fromUtf8(step.base) && item.FileDesc == QString::fromUtf8(step.desc)) {
                EXPECT_EQ(item.Excluded, step.excluded) << step.what;
            }
        }
    }
    // Other adapters' hours are not touched.
    EXPECT_EQ(hour(usage_.at('a')), QStringLiteral("1,1000"));
}

TEST_F(UsageQueries, InformationWindowTotals)
{
    // Starts from -1 so that a value the call fails to write cannot pass for a result.
    int64_t total = -1, in = -1, out = -1;
    int32_t days = -1;
    ASSERT_TRUE(db_->GetTotalUsage(total, in, out, days));
    int64_t expected = 0;
    for (const Row& r : kRows)
        expected += InOf(r.label);
    EXPECT_EQ(in, expected);  // the ignored hour too: the table itself
    EXPECT_EQ(out, expected * 1000);
    EXPECT_EQ(total, in + out);
    // Both end days count, and so do the days between them that have no rows: one day in April
    // plus fifteen in May.
    EXPECT_EQ(days, 16);  // 30 April to 15 May

    TQuellixDB& empty = env_.NewDatabase(QStringLiteral("empty.db3"));
    // With no usage the call returns false and also resets all four outputs, which still hold the
    // other database's numbers at this point.
    EXPECT_FALSE(empty.GetTotalUsage(total, in, out, days));
    EXPECT_EQ(total, 0);
    EXPECT_EQ(in, 0);
    EXPECT_EQ(out, 0);
    EXPECT_EQ(days, 0);
    EXPECT_EQ(empty.GetProcessCount(), 0);
    int64_t maxIn = -1, maxOut = -1;
    EXPECT_FALSE(empty.GetMaxSpeeds(maxIn, maxOut));
    EXPECT_EQ(maxIn, 0);
    EXPECT_EQ(maxOut, 0);
    // -1 stands for "nothing measured", to be told apart from a real 0 %.
    EXPECT_EQ(empty.GetUptimePercent(), -1);

    // Rows on two days three days apart.
    const int64_t a = AddAdapter(empty, QStringLiteral("eth0"));
    const int64_t u = AddUser(empty, QStringLiteral("alice"));
    AddUsage(empty, a, u, Day(5, 10), 5, 10, 20);
    AddUsage(empty, a, u, Day(5, 13), 6, 1, 2);
    ASSERT_TRUE(empty.GetTotalUsage(total, in, out, days));
    // 10 to 13 May is four days, although only two of them have rows.
    EXPECT_EQ(days, 4);
    EXPECT_EQ(total, 33);

    ExecSql(empty, QStringLiteral("INSERT INTO SPEEDTEST (TIMESTAMP, PING, AVG_IN, AVG_OUT, MAX_IN, MAX_OUT) VALUES "
                                  "('2024-05-01 10:00:00', 12, 100, 10, 12500000, 0), "
                                  "('2024-05-02 10:00:00', 15, 100, 10, 9000000, 2500000)"));
    // Each direction has its own maximum, taken from different tests: the first row has the faster
    // download and the second the faster upload.
    ASSERT_TRUE(empty.GetMaxSpeeds(maxIn, maxOut));
    EXPECT_EQ(maxIn, 12500000);
    EXPECT_EQ(maxOut, 2500000);
}

// What a reset deletes: every adapter's rows (inactive ones too) of the user or of
// everyone, from the first day with usage, counted in days that have any; a name
// is bound, never part of the text.
TEST_F(UsageQueries, RecordedSpanOfAUserOrOfEveryone)
{
    TQuellixDB& db = env_.NewDatabase(QStringLiteral("span.db3"));
    int32_t adapters = -1, days = -1;
    TDateTime first = -1;
    // Returns false and still sets all three outputs, replacing the -1 they start with.
    EXPECT_FALSE(db.GetRecordedSpan({}, adapters, first, days));
    EXPECT_EQ(adapters, 0);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(days, 0);
    const int64_t eth = AddAdapter(db, QStringLiteral("eth0"));
    // The last argument makes this adapter inactive; its rows must count all the same.
    const int64_t wlan = AddAdapter(db, QStringLiteral("wlan0"), 0, false);
    const int64_t alice = AddUser(db, QStringLiteral("alice"));
    const int64_t bob = AddUser(db, QStringLiteral("o'brien"));
    AddUsage(db, eth, alice, Day(5, 10), 5, 10, 20);
    AddUsage(db, eth, alice, Day(5, 10), 6, 10, 20);
    AddUsage(db, wlan, alice, Day(5, 13), 6, 1, 2);
    AddUsage(db, eth, bob, Day(5, 2), 1, 1, 1);
    // An empty user means everyone: days 2, 10 and 13 make three. Alice has two rows on the 10th
    // that count as one day, and with the 13th that makes two. Unlike GetTotalUsage, the days in
    // between without rows are not counted.
    const struct {
        const char* User;
        bool Found;
        int32_t Adapters;
        TDateTime First;
        int32_t Days;
    } cases[] = {
        {"", true, 2, Day(5, 2), 3},
        {"alice", true, 2, Day(5, 10), 2},
        {"o'brien", true, 1, Day(5, 2), 1},
        {"nobody' OR '1'='1", false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(db.GetRecordedSpan(QString::fromUtf8(c.User), adapters, first, days), c.Found) << c.User;
        EXPECT_EQ(adapters, c.Adapters) << c.User;
        EXPECT_EQ(first, c.First) << c.User;
        EXPECT_EQ(days, c.Days) << c.User;
    }
}

TEST_F(UsageQueries, SpeedTestRowsNewestFirstOnePerSecond)
{
    // Derives the other speeds from one number, so a mixed-up column shows: for 3000 the average
    // out is 300, the maximum in 6000 and the maximum out 600.
    auto row = [](int32_t ping, int64_t in, const char* ip) {
        TSpeedTestItem r;
        r.Ping = ping;
        r.AvgIn = in;
        r.AvgOut = in / 10;
        r.MaxIn = in * 2;
        r.MaxOut = in / 5;
        r.IpAddress = QString::fromLatin1(ip);
        r.Location = QStringLiteral("Zurich");
        return r;
    };
    const TDateTime t1 = EncodeDateTime(2024, 5, 15, 10, 0, 0, 0);
    const TDateTime t2 = EncodeDateTime(2024, 5, 15, 11, 30, 5, 0);
    db_->InsertSpeedTest(t1, row(12, 1000, "192.0.2.1"));
    db_->InsertSpeedTest(t2, row(0, 2000, ""));
    // The same second again replaces that row.
    db_->InsertSpeedTest(t2 + 300.0 / 86400000.0, row(7, 3000, "192.0.2.3"));
    const std::vector<TSpeedTestItem> rows = db_->GetSpeedTests();
    // Three inserts leave two rows. The third came 300 ms after the second, and as times are
    // stored to the whole second, both fall on 11:30:05.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].Ping, 7);
    EXPECT_EQ(rows[0].AvgIn, 3000);
    EXPECT_EQ(rows[0].MaxOut, 600);
    EXPECT_EQ(SQLiteDateTimeText(rows[0].Timestamp), QStringLiteral("2024-05-15 11:30:05"));
    EXPECT_EQ(rows[1].IpAddress, QStringLiteral("192.0.2.1"));
    EXPECT_EQ(rows[1].Location, QStringLiteral("Zurich"));
    // An empty text is stored as NULL.
    db_->InsertSpeedTest(t1 + 1, row(5, 10, ""));
    TSQLiteStatement nulls(*db_, QStringLiteral("SELECT COUNT(*) FROM SPEEDTEST WHERE IP_ADDRESS IS NULL AND ISP_NAME IS NULL"));
    // Only the row just added matches: the earlier one with an empty address was replaced, and the
    // others have an address.
    ASSERT_TRUE(nulls.Step());
    EXPECT_EQ(nulls.GetInt64(0), 1);
    // Ends the open read before the table is cleared on the same connection.
    nulls.Finalize();
    db_->ClearSpeedTests();
    EXPECT_TRUE(db_->GetSpeedTests().empty());
}

// The expected values fit ten seconds of monitoring per ping: 200 + 160 pings make 3600 s, and 120
// s of downtime is 3.33 % of that. When the downtime exceeds the monitored time, as with 100 s
// against one ping's 10 s, the result stops at 0 instead of going negative.
TEST_F(UsageQueries, UptimePercent)
{
    struct Case {
        const char* what;
        const char* uptime;    // VALUES rows of UPTIME, or empty
        const char* downtime;  // VALUES rows of DOWNTIME, or empty
        double expected;
    } cases[] = {
        {"no pings", "", "('2024-05-15', '10:00:00', 50)", -1},
        {"360 pings, 120 s down", "('2024-05-15', 9, 20, 4000, 200), ('2024-05-15', 10, 20, 3200, 160)",
         "('2024-05-15', '09:10:00', 100), ('2024-05-15', '10:20:00', 20)", 96.6666641},
        {"never down", "('2024-05-15', 9, 20, 4000, 360)", "", 100},
        {"more downtime than monitored", "('2024-05-15', 9, 20, 4000, 1)", "('2024-05-15', '09:10:00', 100)", 0},
    };
    for (const Case& c : cases) {
        // The cases share one database, so each clears what the one before it inserted.
        ExecSql(*db_, QStringLiteral("DELETE FROM UPTIME; DELETE FROM DOWNTIME"));
        // An INSERT with nothing after VALUES would be a syntax error, so an empty list is
        // skipped.
        if (*c.uptime)
            ExecSql(*db_, QStringLiteral("INSERT INTO UPTIME (DAY, HOUR, BEST_PING, PING_TOTAL, PING_COUNT) VALUES ")
                              + QString::fromUtf8(c.uptime));
        if (*c.downtime)
            ExecSql(*db_, QStringLiteral("INSERT INTO DOWNTIME (DAY, STARTED, DURATION) VALUES ")
                              + QString::fromUtf8(c.downtime));
        const double percent = db_->GetUptimePercent();
        EXPECT_NEAR(percent, c.expected, 1e-6) << c.what;
        // Converting to float and back must change nothing, which holds only if the value was
        // already rounded to single precision. This is why 96.6666641 is expected above and not
        // 96.6666667, which the tolerance of 1e-6 would reject.
        EXPECT_EQ(percent, static_cast<double>(static_cast<float>(percent))) << c.what << ": single precision";
    }
}

// The status is looked up once per clock hour and then kept. A change in the table shows when the
// hour changes or after ResetHourStatusCache, and not before.
TEST(UsageHourStatus, CurrentHourFromTheHourTableAndItsCache)
{
    TUsageEnv env;
    TQuellixDB& db = env.NewDatabase();
    struct Step {
        const char* what;
        int hour, minute;
        int markHour;  // -1: leave the table alone; else mark that Wednesday hour ignored first
        bool reset;
        THourStatus expected;
    } steps[] = {
        {"08:30 on a fresh database", 8, 30, -1, false, hsOffPeakHour},
        {"09:00", 9, 0, -1, false, hsOnPeakHour},
        {"09:30, the hour now marked ignored, cached", 9, 30, 9, false, hsOnPeakHour},
        {"09:40 after the reset", 9, 40, -1, true, hsIgnoreHour},
        {"10:00 asks again", 10, 0, -1, false, hsOnPeakHour},
        {"10:10 with 10:00 marked ignored, cached", 10, 10, 10, false, hsOnPeakHour},
        {"11:00 asks again", 11, 0, -1, false, hsOnPeakHour},
    };
    // The steps share one database and run in order: mark the table, reset if asked, set the
    // clock, then query. At 09:30 the hour is already marked ignored but the answer from 09:00
    // still holds; the reset at 09:40 brings the mark to light.
    for (const Step& s : steps) {
        if (s.markHour >= 0)
            SetHourStatus(db, 3, s.markHour, 'I');
        if (s.reset)
            db.ResetHourStatusCache();
        SetLocalClock(2024, 5, 15, s.hour, s.minute);
        EXPECT_EQ(db.GetCurrentHourStatus(), s.expected) << s.what;
    }
}

TEST(UsageTotalsRecord, SumsAndText)
{
    TUsageEnv env;
    TUsageTotals t;
    t.Add(5, 7);
    TUsageTotals other;
    other.DataIn = 10;
    other.DataOut = 20;
    t.AddFrom(other);
    EXPECT_EQ(t.DataIn, 15);
    EXPECT_EQ(t.DataOut, 27);
    EXPECT_EQ(t.Total(), 42);
    // The sum with DataOut's 27 would pass the largest int64_t. Total and Add both stop at the
    // maximum; a signed overflow would be undefined behaviour in C++.
    t.DataIn = std::numeric_limits<int64_t>::max() - 1;
    EXPECT_EQ(t.Total(), std::numeric_limits<int64_t>::max());
    t.Add(100, 0);
    EXPECT_EQ(t.DataIn, std::numeric_limits<int64_t>::max());

    // Two times within one day are written as a span of times without the date.
    t.DayLo = Day(5, 15) + EncodeTime(14, 0, 0);
    t.DayHi = Day(5, 15) + EncodeTime(14, 59, 0);
    EXPECT_EQ(t.ToString(), QStringLiteral("2:00 PM - 2:59 PM"));
    // The text follows the default locale at the moment of the call, so the same record now reads
    // in 24-hour form.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(t.ToString(), QStringLiteral("14:00 - 14:59"));
}

// The month query must walk the day index whatever the filters, so a month costs
// the same in a year's file as in five years'.
TEST_F(UsageQueries, MonthQueryUsesTheDayIndex)
{
    // Tries all twelve combinations, since each adds other conditions to the statement and could
    // lead SQLite to another index.
    for (THourStatus filter : {hsOnPeakHour, hsOffPeakHour, hsIgnoreHour}) {
        for (const QString& user : {QString(), QStringLiteral("alice")}) {
            for (const QString& adapter : {QString(), QStringLiteral("eth0")}) {
                TSQLiteLock lock(*db_);
                // With this prefix SQLite returns the steps of its plan as rows instead of running
                // the query. The text comes from UsageRangeSql, so the plan checked is that of the
                // statement FromTheView runs.
                db_->Prepare(QStringLiteral("EXPLAIN QUERY PLAN\n") + UsageRangeSql({filter, user, adapter}));
                // Finalizes the statement if the block is left early. It is declared after the
                // lock and so destroyed before it, while the connection is still held.
                TSQLiteFinalizer finalizer(*db_);
                db_->BindDateByName(QStringLiteral("DAY_LO"), Day(5, 1));
                db_->BindDateByName(QStringLiteral("DAY_HI"), Day(5, 31));
                // Must get the same filter that built the text, because the name parameters exist
                // only when a user or adapter is given.
                BindUsageFilter(*db_, {filter, user, adapter});
                QStringList plan;
                while (db_->Step())
                    plan << db_->GetTextByName(QStringLiteral("detail"));
                db_->Finalize();
                // USAGE (alias U) is searched by its day index, or by the unique
                // index on both ids and the day range; never by ids alone or by scan.
                const QStringList usage = plan.filter(QRegularExpression(QStringLiteral("^(SCAN|SEARCH) U\\b")));
                // Exactly one plan step may touch the table, and the wording in brackets must show
                // a range on DAY. An index used by its ids alone would read all of a user's
                // history to find one month.
                const bool byDay = usage.size() == 1
                    && (usage[0].contains(QStringLiteral("INDEX IDX_USAGE_DAY (DAY>? AND DAY<?)"))
                        || usage[0].contains(QStringLiteral(
                            "INDEX IDX_USAGE_UNIQUE (ADAPTER_ID=? AND USER_ID=? AND DAY>? AND DAY<?)")));
                EXPECT_TRUE(byDay)
                    << "filter " << int(filter) << " user '" << user.toStdString() << "' adapter '"
                    << adapter.toStdString() << "':\n"
                    << plan.join(QLatin1Char('\n')).toStdString();
            }
        }
    }
}

// The range statement itself, straight through the view: what the kept sums must
// always agree with.
TUsageTotals FromTheView(TQuellixDB& db, TDateTime from, TDateTime to, THourStatus filter, const QString& user,
                         const QString& adapter)
{
    // Starts at zero, which is the answer if the statement yields no row.
    TUsageTotals t;
    TSQLiteLock lock(db);
    db.Prepare(UsageRangeSql({filter, user, adapter}));
    TSQLiteFinalizer finalizer(db);
    db.BindDateByName(QStringLiteral("DAY_LO"), from);
    db.BindDateByName(QStringLiteral("DAY_HI"), to);
    BindUsageFilter(db, {filter, user, adapter});
    if (db.Step()) {
        t.DayLo = db.GetDateByName(QStringLiteral("DAY_LO"));
        t.DayHi = db.GetDateByName(QStringLiteral("DAY_HI"));
        t.DataIn = db.GetInt64ByName(QStringLiteral("DATA_IN"));
        t.DataOut = db.GetInt64ByName(QStringLiteral("DATA_OUT"));
    }
    db.Finalize();
    return t;
}

// Every range, filter, user and adapter the fixture can tell apart, against the view.
void ExpectSameAsTheView(TQuellixDB& db, const std::string& what)
{
    // The ranges lie differently around today, the 15th: all time, a closed month, a month that
    // runs past today, one closed day, today alone, a span across today, days still to come, and
    // one whose end lies before its start.
    const std::pair<TDateTime, TDateTime> ranges[] = {
        {0, Day(5, 15)},          {Day(4, 1), Day(4, 30)},  {Day(5, 1), Day(5, 31)},  {Day(5, 14), Day(5, 14)},
        {Day(5, 15), Day(5, 15)}, {Day(5, 10), Day(5, 20)}, {Day(5, 16), Day(5, 20)}, {Day(5, 20), Day(5, 1)},
    };
    for (const auto& [from, to] : ranges) {
        for (THourStatus filter : {hsOnPeakHour, hsOffPeakHour, hsIgnoreHour}) {
            for (const QString& user : {QString(), QStringLiteral("alice"), kObrien}) {
                for (const QString& adapter : {QString(), QStringLiteral("eth0"), kRouter}) {
                    // Asks for both answers one right after the other on the same data, so a
                    // difference can only come from how GetUsage puts its sums together.
                    const TUsageTotals view = FromTheView(db, from, to, filter, user, adapter);
                    TUsageTotals kept;
                    db.GetUsage(kept, from, to, {filter, user, adapter});
                    // Names the combination in a failure message; the adapter is cut to eight
                    // characters because the router's name is a whole configuration text.
                    const std::string c = what + ": " + QString::number(from).toStdString() + ".."
                        + QString::number(to).toStdString() + " filter " + std::to_string(int(filter)) + " user '"
                        + user.toStdString() + "' adapter '" + adapter.left(8).toStdString() + "'";
                    EXPECT_EQ(kept.DataIn, view.DataIn) << c;
                    EXPECT_EQ(kept.DataOut, view.DataOut) << c;
                    EXPECT_EQ(kept.DayLo, view.DayLo) << c;
                    EXPECT_EQ(kept.DayHi, view.DayHi) << c;
                }
            }
        }
    }
}

// What a closed window's queries left is handed back: the kept sums and the
// connection's cached pages go, and the next query is answered as before.
TEST_F(UsageQueries, ReleasedMemoryLeavesTheAnswersAsTheyWere)
{
    // Fills the kept sums and the page cache, so that there is something to release.
    ExpectSameAsTheView(*db_, "first pass");
    EXPECT_GT(db_->KeptUsageSums(), 0);
    const auto cacheUsed = [&] {
        int used = 0;
        int highwater = 0;
        TSQLiteLock lock(*db_);
        // Reads the bytes of page cache this connection uses; the final 0 asks SQLite not to reset
        // the high-water mark.
        sqlite3_db_status(db_->Handle(), SQLITE_DBSTATUS_CACHE_USED, &used, &highwater, 0);
        return used;
    };
    // Taken before the release, while the pages read by the first pass are still in memory.
    const int cached = cacheUsed();
    db_->ReleaseMemory();
    EXPECT_EQ(db_->KeptUsageSums(), 0);
    EXPECT_LT(cacheUsed(), cached);
    ExpectSameAsTheView(*db_, "after the release");
    // The second pass had to build the sums again, so the release does not switch the keeping off.
    EXPECT_GT(db_->KeptUsageSums(), 0);
}

// The days before today are summed once and kept; every change that is not
// today's minute save must drop them, whoever makes it.
TEST_F(UsageQueries, KeptSumsFollowEveryChangeOfTheRows)
{
    ExpectSameAsTheView(*db_, "first pass");
    EXPECT_GT(db_->KeptUsageSums(), 0);
    // Runs on the sums left by the first pass, so it tests reading them back, where the first pass
    // tested building them.
    ExpectSameAsTheView(*db_, "kept");

    // Today's minute save leaves them.
    {
        TSQLiteLock lock(*db_);
        TSQLiteTransaction transaction(*db_);
        // Adds to today's 14:00 hour, which is not part of the closed days. Dropping the sums here
        // would mean summing the whole history again after each save.
        db_->AddHourUsage(QStringLiteral("alice"), Day(5, 15), 14, {{QStringLiteral("eth0"), 5, 6}});
        transaction.Commit();
    }
    EXPECT_GT(db_->KeptUsageSums(), 0);
    ExpectSameAsTheView(*db_, "after the minute save");

    // The changes are plain SQL statements that do not pass through a method such as AddHourUsage.
    // They cover deleted, updated, inserted and moved rows, and also the tables the view takes
    // status and names from.
    struct Change {
        const char* what;
        QString sql;
    } changes[] = {
        {"a reset of the older days", QStringLiteral("DELETE FROM USAGE WHERE DAY < '2024-05-12'")},
        {"an excluded application's hour taken off",
         QStringLiteral("UPDATE USAGE SET DATA_IN = DATA_IN - 1 WHERE DAY = '2024-05-14' AND HOUR = 15")},
        {"a peer's or an import's older hour",
         QStringLiteral("INSERT INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) "
                        "SELECT ID, (SELECT ID FROM USER WHERE NAME = 'alice'), '2024-05-13', 10, 77, 88 FROM ADAPTER "
                        "WHERE NAME = 'eth0'")},
        {"a row moved to another day",
         QStringLiteral("UPDATE USAGE SET DAY = '2024-05-11' WHERE DAY = '2024-05-14' AND HOUR = 14")},
        {"the peak hours", QStringLiteral("UPDATE HOUR SET STATUS = 'N' WHERE WEEK_DAY = 2 AND HOUR_DAY = 15")},
        {"an adapter renamed", QStringLiteral("UPDATE ADAPTER SET NAME = 'eth1' WHERE NAME = 'eth0'")},
        {"a user renamed", QStringLiteral("UPDATE USER SET NAME = 'alicia' WHERE NAME = 'alice'")},
    };
    // The changes add up, each working on what the ones before it left. The pass before a change
    // fills the sums again; without it there might be nothing stale for the pass afterwards to
    // find. Once eth0 and alice are renamed, their old names must give zero on both sides.
    for (const Change& change : changes) {
        ExpectSameAsTheView(*db_, std::string("before ") + change.what);
        ExecSql(*db_, change.sql);
        ExpectSameAsTheView(*db_, change.what);
    }
}

TEST_F(UsageQueries, KeptSumsFollowAnotherConnectionARollbackAndARestore)
{
    ExpectSameAsTheView(*db_, "first pass");
    {
        // Another copy of the program on the same file.
        TQuellixDB other(db_->FileName());
        ExecSql(other, QStringLiteral("DELETE FROM USAGE WHERE DAY = '2024-05-14'"));
    }
    // db_ itself ran no statement that could have dropped its sums, so it has to notice that the
    // file was changed from outside.
    ExpectSameAsTheView(*db_, "another connection's delete");

    // Sums taken inside a transaction that is then rolled back.
    {
        TSQLiteLock lock(*db_);
        // Never committed, so its destructor rolls the delete back at the end of the block. Being
        // declared after the lock, it does so while the lock is still held.
        TSQLiteTransaction transaction(*db_);
        db_->Exec(QStringLiteral("DELETE FROM USAGE WHERE DAY = '2024-04-30'"));
        TUsageTotals inside;
        db_->GetUsage(inside, 0, Day(5, 15), {hsIgnoreHour, {}, {}});
        // Inside the transaction the delete is already visible: row i of 30 April is gone, and h
        // on 10 May is the oldest row left.
        EXPECT_EQ(inside.DayLo, Day(5, 10));
    }
    ExpectSameAsTheView(*db_, "after the rollback");
    TUsageTotals all;
    db_->GetUsage(all, 0, Day(5, 15), {hsIgnoreHour, {}, {}});
    // Sums taken during the transaction must not outlive it, or all time would still begin on 10
    // May.
    EXPECT_EQ(all.DayLo, Day(4, 30));

    // A backup, a change, and the backup restored: the old rows count again.
    db_->BackupTo(env_.Path(QStringLiteral("backup.db3")), false);
    ExecSql(*db_, QStringLiteral("DELETE FROM USAGE"));
    // Asks while the table is empty, so that a zero answer could be kept; the restore below must
    // not let it survive.
    db_->GetUsage(all, 0, Day(5, 15), {hsIgnoreHour, {}, {}});
    EXPECT_EQ(all.Total(), 0);
    db_->RestoreFrom(env_.Path(QStringLiteral("backup.db3")));
    ExpectSameAsTheView(*db_, "after the restore");
    db_->GetUsage(all, 0, Day(5, 15), {hsIgnoreHour, {}, {}});
    EXPECT_EQ(all.DayLo, Day(4, 30));
}

// One row per hour, latest first, every adapter and user of the filter in it; and
// the days of a range oldest first.
TEST_F(UsageQueries, HoursAndDaysGrouped)
{
    const std::vector<THourUsage> hours = db_->GetUsagePerHour(Day(5, 15), {hsIgnoreHour, {}, {}});
    std::vector<int> order;
    for (const THourUsage& h : hours)
        order.push_back(h.Hour);
    // The rows are d, e, j, b, a and k. Adapters and users are mixed, since the filter names
    // neither.
    EXPECT_EQ(order, (std::vector<int>{14, 13, 10, 9, 8, 7}));  // 12:00 is ignored
    // Stops the test before front() is called on an empty list, which would be undefined.
    ASSERT_FALSE(hours.empty());
    EXPECT_EQ(hours.front().DataIn, InOf('d'));

    // Two adapters in one hour: one row with both.
    ExecSql(*db_, QStringLiteral("INSERT INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) "
                                 "VALUES (%1, %2, '2024-05-15', 14, 1000000, 0)")
                      .arg(adapters_.at("eth0"))
                      .arg(users_.at("alice")));
    // The peak filter keeps 14:00 in, so the new eth0 row must join the router's row d there.
    const std::vector<THourUsage> merged = db_->GetUsagePerHour(Day(5, 15), {hsOnPeakHour, {}, {}});
    ASSERT_FALSE(merged.empty());
    EXPECT_EQ(merged.front().Hour, 14);
    EXPECT_EQ(merged.front().DataIn, InOf('d') + 1000000);
    // A query grouped by adapter as well would list 14:00 twice, and the check of the first entry
    // alone could miss that.
    EXPECT_EQ(std::count_if(merged.begin(), merged.end(), [](const THourUsage& h) { return h.Hour == 14; }), 1);

    const std::vector<TDayUsage> days = db_->GetUsagePerDay(Day(4, 1), Day(5, 31), {hsOffPeakHour, {}, {}});
    // Days without a matching hour get no entry: April's one row is at 23:00, in peak time, and 14
    // May has peak rows only.
    ASSERT_EQ(days.size(), 2u);
    EXPECT_EQ(days[0].Day, Day(5, 10));
    EXPECT_EQ(days[0].DataIn, InOf('h'));
    EXPECT_EQ(days[1].Day, Day(5, 15));
    // Rows a and k are different hours, users and adapters of the same day, joined into 1 + 1024 =
    // 1025.
    EXPECT_EQ(days[1].DataIn, InOf('a') + InOf('k'));
}

}  // namespace
