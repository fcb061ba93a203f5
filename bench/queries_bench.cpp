// What the usage report and the quota ask of the usage database, on generated
// files of one and five years (hourly rows for 10 adapters, one of them the
// Applications source, and 3 users, plus three applications' rows per
// Applications hour): a month, a month of one adapter, a year, a walk over a
// month's days, all-time totals, a month of applications, the last 24 hours.
// The argument is the file's length in years: a month should cost the same in both.
// At the small size only the one-year file is made, with 5 adapters, 2 users and 3
// applications.
//
// The usage report's General page asks for its two panes every two seconds, and
// its period pages walk the whole history: "...ThroughTheView" runs the plain
// range statement over USAGE_WITH_STATUS as every refresh did before the per-day
// sums were kept (the figures to compare with), "...First" the first refresh after
// the sums were dropped, and the others a refresh with the sums kept.
#include "core/db.h"

#include "bench/bench_size.h"
#include "core/settings.h"
#include "gui/usage_periods.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <functional>
#include <map>
#include <memory>

using namespace quellix;

namespace {

// The files' lengths in years.
void Years(benchmark::internal::Benchmark* b)
{
    b->Arg(1);
    if (!bench::SmallSizes())
        b->Arg(5);
}

const int kAdapters = bench::Sized(10, 5);  // the last one is the Applications source
const int kUsers = bench::Sized(3, 2);
const int kProcesses = bench::Sized(5, 3);

// Every file ends on 30 December 2024, so June 2024 is inside each of them.
TDateTime LastDay()
{
    return EncodeDate(2024, 12, 30);
}

void Insert(TQuellixDB& db, const QString& sql, int count, const std::function<void(int)>& bind)
{
    db.Prepare(sql);
    TSQLiteFinalizer finalizer(db);
    for (int i = 0; i < count; ++i) {
        bind(i);
        db.Execute();
    }
    db.Finalize();
}

// One transaction and one prepared statement per table.
void Generate(TQuellixDB& db, int years)
{
    TSQLiteLock lock(db);
    // The unique and hour indexes are filled out of order; a larger cache keeps
    // the build off the disk.
    db.Exec(QStringLiteral("PRAGMA cache_size = -16384"));
    // Every parent row exists by construction; checking would cost a look-up per row.
    db.Exec(QStringLiteral("PRAGMA foreign_keys = OFF"));
    TSQLiteTransaction transaction(db);
    Insert(db, QStringLiteral("INSERT INTO ADAPTER (ID, NAME, KIND, DESC, ACTIVE) VALUES (?, ?, ?, ?, 1)"), kAdapters,
           [&](int i) {
               db.BindInt(1, i + 1);
               db.BindText(2, i == kAdapters - 1 ? QStringLiteral("Applications")
                                                 : QStringLiteral("{4D36E972-E325-11CE-BFC1-08002BE1030%1}").arg(i));
               db.BindInt(3, i == kAdapters - 1 ? 3 : 0);
               db.BindText(4, QStringLiteral("Adapter %1").arg(i));
           });
    Insert(db, QStringLiteral("INSERT INTO USER (ID, NAME) VALUES (?, ?)"), kUsers, [&](int i) {
        db.BindInt(1, i + 1);
        db.BindText(2, QStringLiteral("user%1").arg(i));
    });
    Insert(db, QStringLiteral("INSERT INTO PROCESS (ID, FILE_NAME, FILE_BASE, FILE_DESC) VALUES (?, ?, ?, ?)"),
           kProcesses, [&](int i) {
               db.BindInt(1, i + 1);
               db.BindText(2, QStringLiteral("/usr/bin/app%1").arg(i));
               db.BindText(3, QStringLiteral("app%1").arg(i));
               db.BindText(4, QStringLiteral("Application %1").arg(i));
           });

    // The rows come from one INSERT ... SELECT each, in day, hour, adapter, user
    // order (CROSS JOIN fixes the loop order), so every index but two grows at its end.
    db.Prepare(QStringLiteral(
        "INSERT INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT)\n"
        "WITH RECURSIVE D(N, DAY) AS (SELECT 0, :FIRST_DAY UNION ALL SELECT N + 1, date(DAY, '+1 day') FROM D "
        "WHERE N + 1 < :DAYS),\n"
        "H(HOUR) AS (SELECT 0 UNION ALL SELECT HOUR + 1 FROM H WHERE HOUR < 23)\n"
        "SELECT A.ID, U.ID, D.DAY, H.HOUR, 100000 + H.HOUR * 1000 + A.ID * 10 + U.ID, 20000 + H.HOUR * 100 + A.ID\n"
        "FROM D CROSS JOIN H CROSS JOIN ADAPTER AS A CROSS JOIN USER AS U"));
    {
        TSQLiteFinalizer finalizer(db);
        db.BindDateByName(QStringLiteral("FIRST_DAY"), LastDay() - (years * 365 - 1));
        db.BindIntByName(QStringLiteral("DAYS"), years * 365);
        db.Execute();
        db.Finalize();
    }
    db.Prepare(QStringLiteral(
        "INSERT INTO PROCESS_USAGE (USAGE_ID, PROCESS_ID, DATA_IN, DATA_OUT)\n"
        "WITH K(K) AS (VALUES (0), (1), (2))\n"
        "SELECT U.ID, 1 + (U.ID + K.K) % :PROCESSES, 30000 + K.K, 6000 + K.K\n"
        "FROM USAGE AS U CROSS JOIN K WHERE U.ADAPTER_ID = :ADAPTER_ID"));
    {
        TSQLiteFinalizer finalizer(db);
        db.BindIntByName(QStringLiteral("PROCESSES"), kProcesses);
        db.BindIntByName(QStringLiteral("ADAPTER_ID"), kAdapters);
        db.Execute();
        db.Finalize();
    }
    transaction.Commit();
    db.Exec(QStringLiteral("PRAGMA foreign_keys = ON"));
    db.Exec(QStringLiteral("PRAGMA cache_size = -2000"));
}

// The files, built once per run and shared by every benchmark.
TQuellixDB& File(int years)
{
    static QTemporaryDir dir;
    static std::map<int, std::unique_ptr<TQuellixDB>> files;
    auto& db = files[years];
    if (!db) {
        db = std::make_unique<TQuellixDB>(dir.filePath(QStringLiteral("usage-%1y.db3").arg(years)));
        Generate(*db, years);
    }
    // "Today" is the files' last day, in the evening.
    SetClockFixed(QDateTime(ToQDate(LastDay()), QTime(18, 30), Qt::LocalTime));
    return *db;
}

void BM_Month(benchmark::State& state)
{
    TQuellixDB& db = File(int(state.range(0)));
    TUsageTotals t;
    for (auto _ : state) {
        db.GetUsage(t, EncodeDate(2024, 6, 1), EncodeDate(2024, 6, 30), {hsIgnoreHour, {}, {}});
        benchmark::DoNotOptimize(t.DataIn);
    }
    if (t.DayLo != EncodeDate(2024, 6, 1) || t.DayHi != EncodeDate(2024, 6, 30))
        state.SkipWithError("June is not fully present");
}
BENCHMARK(BM_Month)->Apply(Years)->Unit(benchmark::kMillisecond);

// One adapter's peak hours of one user: the report's filters.
void BM_MonthOneAdapterAndUser(benchmark::State& state)
{
    TQuellixDB& db = File(int(state.range(0)));
    const QString adapter = QStringLiteral("{4D36E972-E325-11CE-BFC1-08002BE10303}");
    TUsageTotals t;
    for (auto _ : state) {
        db.GetUsage(t, EncodeDate(2024, 6, 1), EncodeDate(2024, 6, 30),
                    {hsOnPeakHour, QStringLiteral("user1"), adapter});
        benchmark::DoNotOptimize(t.DataIn);
    }
}
BENCHMARK(BM_MonthOneAdapterAndUser)->Apply(Years)->Unit(benchmark::kMillisecond);

void BM_MonthOneAdapter(benchmark::State& state)
{
    TQuellixDB& db = File(int(state.range(0)));
    const QString adapter = QStringLiteral("{4D36E972-E325-11CE-BFC1-08002BE10303}");
    TUsageTotals t;
    for (auto _ : state) {
        db.GetUsage(t, EncodeDate(2024, 6, 1), EncodeDate(2024, 6, 30), {hsIgnoreHour, {}, adapter});
        benchmark::DoNotOptimize(t.DataIn);
    }
}
BENCHMARK(BM_MonthOneAdapter)->Apply(Years)->Unit(benchmark::kMillisecond);

void BM_Year(benchmark::State& state)
{
    TQuellixDB& db = File(int(state.range(0)));
    TUsageTotals t;
    QString caption;
    for (auto _ : state) {
        db.GetUsageThisYear(t, caption, {hsIgnoreHour, {}, {}});
        benchmark::DoNotOptimize(t.DataIn);
    }
}
BENCHMARK(BM_Year)->Apply(Years)->Unit(benchmark::kMillisecond);

// The Per Day page opened on a month: one query per day.
void BM_DayWalkOverMonth(benchmark::State& state)
{
    TQuellixDB& db = File(int(state.range(0)));
    TUsageTotals t;
    int64_t sum = 0;
    for (auto _ : state) {
        for (TDateTime day = EncodeDate(2024, 6, 1); day <= EncodeDate(2024, 6, 30); day += 1) {
            db.GetUsage(t, day, day, {hsIgnoreHour, {}, {}});
            sum += t.Total();
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * 30);
}
BENCHMARK(BM_DayWalkOverMonth)->Apply(Years)->Unit(benchmark::kMillisecond);

// "Since" in the report and the information window's totals.
void BM_AllTimeTotals(benchmark::State& state)
{
    TQuellixDB& db = File(int(state.range(0)));
    TUsageTotals t;
    QString caption;
    int64_t total = 0, in = 0, out = 0;
    int32_t days = 0;
    for (auto _ : state) {
        db.GetUsageAllTime(t, caption, {hsIgnoreHour, {}, {}});
        db.GetTotalUsage(total, in, out, days);
        benchmark::DoNotOptimize(total);
    }
    if (days != state.range(0) * 365)
        state.SkipWithError("the file does not hold the expected days");
}
BENCHMARK(BM_AllTimeTotals)->Apply(Years)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_MonthApplications(benchmark::State& state)
{
    TQuellixDB& db = File(int(state.range(0)));
    size_t items = 0;
    for (auto _ : state) {
        const TProcessUsageList list =
            db.GetProcessUsage(EncodeDate(2024, 6, 1), EncodeDate(2024, 6, 30), {hsIgnoreHour, {}, {}});
        items = list.size();
    }
    if (items != static_cast<size_t>(kProcesses))
        state.SkipWithError("not every application was listed");
}
BENCHMARK(BM_MonthApplications)->Apply(Years)->Unit(benchmark::kMillisecond);

// The quota of the last 24 hours, asked once a minute.
void BM_LastHours(benchmark::State& state)
{
    TQuellixDB& db = File(int(state.range(0)));
    TUsageTotals t;
    for (auto _ : state) {
        db.GetUsageLastHours(t, {hsIgnoreHour, {}, {}}, 24);
        benchmark::DoNotOptimize(t.DataIn);
    }
    if (t.DayLo != LastDay() - 1)
        state.SkipWithError("the window does not reach into yesterday");
}
BENCHMARK(BM_LastHours)->Apply(Years)->Unit(benchmark::kMillisecond);

// The range statement straight through the view, as the report asked before.
void ThroughTheView(TQuellixDB& db, TUsageTotals& t, TDateTime from, TDateTime to)
{
    TSQLiteLock lock(db);
    db.Prepare(UsageRangeSql({hsIgnoreHour, {}, {}}));
    TSQLiteFinalizer finalizer(db);
    db.BindDateByName(QStringLiteral("DAY_LO"), from);
    db.BindDateByName(QStringLiteral("DAY_HI"), to);
    if (db.Step())
        t.DataIn = db.GetInt64ByName(QStringLiteral("DATA_IN"));
    db.Finalize();
}

// The General page with "This Year" and "Since", the two dearest panes.
void GeneralPanes(TQuellixDB& db)
{
    const TUsageFilter filter;
    benchmark::DoNotOptimize(PaneUsage(db, Settings(), gpThisYear, filter).DataIn);
    benchmark::DoNotOptimize(PaneUsage(db, Settings(), gpSince, filter).DataIn);
}

void BM_GeneralPaneThisYearThroughTheView(benchmark::State& state)
{
    TQuellixDB& db = File(int(state.range(0)));
    TUsageTotals t;
    for (auto _ : state)
        ThroughTheView(db, t, EncodeDate(2024, 1, 1), LastDay());
    benchmark::DoNotOptimize(t.DataIn);
}
BENCHMARK(BM_GeneralPaneThisYearThroughTheView)->Apply(Years)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_GeneralPaneSinceThroughTheView(benchmark::State& state)
{
    TQuellixDB& db = File(int(state.range(0)));
    TUsageTotals t;
    for (auto _ : state)
        ThroughTheView(db, t, 0, LastDay());
    benchmark::DoNotOptimize(t.DataIn);
}
BENCHMARK(BM_GeneralPaneSinceThroughTheView)->Apply(Years)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_GeneralPanesFirst(benchmark::State& state)
{
    TQuellixDB& db = File(int(state.range(0)));
    for (auto _ : state) {
        db.DropUsageSums();
        GeneralPanes(db);
    }
}
BENCHMARK(BM_GeneralPanesFirst)->Apply(Years)->Unit(benchmark::kMillisecond)->Iterations(3);

// What every two-second refresh of the General page costs.
void BM_GeneralPanes(benchmark::State& state)
{
    TQuellixDB& db = File(int(state.range(0)));
    GeneralPanes(db);
    for (auto _ : state)
        GeneralPanes(db);
}
BENCHMARK(BM_GeneralPanes)->Apply(Years)->Unit(benchmark::kMillisecond);

// The Per Month page as it was filled before: one range statement per month.
void BM_MonthPageThroughTheView(benchmark::State& state)
{
    TQuellixDB& db = File(int(state.range(0)));
    TUsageTotals t;
    for (auto _ : state) {
        TDateTime from = 0;
        TDateTime to = 0;
        Settings().GetPeriod(pkMonth, from, to, LastDay() - (state.range(0) * 365 - 1));
        while (from <= LastDay()) {
            ThroughTheView(db, t, from, to);
            Settings().GetPeriod(pkMonth, from, to, to + 1);
        }
    }
    benchmark::DoNotOptimize(t.DataIn);
}
BENCHMARK(BM_MonthPageThroughTheView)->Apply(Years)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_PeriodPage(benchmark::State& state, TPeriodKind kind, size_t oneYear)
{
    TQuellixDB& db = File(int(state.range(0)));
    size_t rows = 0;
    PerPeriodRows(db, Settings(), kind, {});
    for (auto _ : state)
        rows = PerPeriodRows(db, Settings(), kind, {}).size();
    if (state.range(0) == 1 && rows != oneYear)
        state.SkipWithError("the page does not list every period of the year");
}
BENCHMARK_CAPTURE(BM_PeriodPage, Month, pkMonth, 12)->Apply(Years)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PeriodPage, Year, pkYear, 1)->Apply(Years)->Unit(benchmark::kMillisecond);

void BM_PerDayPage(benchmark::State& state)
{
    TQuellixDB& db = File(int(state.range(0)));
    size_t rows = 0;
    PerDayRows(db, {});
    for (auto _ : state)
        rows = PerDayRows(db, {}).size();
    if (rows != size_t(state.range(0) * 365))
        state.SkipWithError("the page does not list every day");
}
BENCHMARK(BM_PerDayPage)->Apply(Years)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
