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
#include "bench/usage_files.h"
#include "core/settings.h"
#include "core/usage_sums.h"
#include "gui/usage_periods.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <algorithm>
#include <chrono>
#include <thread>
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

// The lengths the usage report's fills are measured on as well.
void YearsUpToTen(benchmark::internal::Benchmark* b)
{
    Years(b);
    if (!bench::SmallSizes())
        b->Arg(10);
}

using bench::File;
using bench::kProcesses;
using bench::LastDay;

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
BENCHMARK(BM_GeneralPanesFirst)->Apply(YearsUpToTen)->Unit(benchmark::kMillisecond)->Iterations(3);

// What every two-second refresh of the General page costs.
void BM_GeneralPanes(benchmark::State& state)
{
    TQuellixDB& db = File(int(state.range(0)));
    GeneralPanes(db);
    for (auto _ : state)
        GeneralPanes(db);
}
BENCHMARK(BM_GeneralPanes)->Apply(YearsUpToTen)->Unit(benchmark::kMillisecond);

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
BENCHMARK_CAPTURE(BM_PeriodPage, Month, pkMonth, 12)->Apply(YearsUpToTen)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PeriodPage, Year, pkYear, 1)->Apply(YearsUpToTen)->Unit(benchmark::kMillisecond);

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
BENCHMARK(BM_PerDayPage)->Apply(YearsUpToTen)->Unit(benchmark::kMillisecond);

// The first General refresh after the sums were dropped, asked as the usage report
// asks it (never waiting for the history: core/usage_sums.h): every refresh until
// a worker has summed the history, a quarter of a second apart as the report asks
// again. The figures are the dearest of those refreshes and the time until the
// panes were filled.
void BM_GeneralPanesFirstWithoutWaiting(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    TQuellixDB& db = File(int(state.range(0)));
    double dearestMs = 0;
    double filledMs = 0;
    int refreshes = 0;
    for (auto _ : state) {
        db.DropUsageSums();
        const Clock::time_point start = Clock::now();
        for (bool filled = false; !filled;) {
            const Clock::time_point refresh = Clock::now();
            try {
                TUsageSumsNoWait noWait;
                GeneralPanes(db);
                filled = true;
            } catch (const EUsageSumsPending&) {
            }
            dearestMs = std::max(dearestMs, ms(Clock::now() - refresh));
            ++refreshes;
            if (!filled)
                std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        filledMs += ms(Clock::now() - start);
    }
    state.counters["dearest_refresh_ms"] = dearestMs;
    state.counters["filled_ms"] = benchmark::Counter(filledMs, benchmark::Counter::kAvgIterations);
    state.counters["refreshes"] = benchmark::Counter(refreshes, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_GeneralPanesFirstWithoutWaiting)
    ->Apply(YearsUpToTen)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
