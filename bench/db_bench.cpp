// The usage database under its two hot paths: the once-a-minute save of ten
// adapters' usage (one transaction, the database's minute save; also timed by its
// sync setting) and reading a month back through USAGE_WITH_STATUS, as the
// statistics and the quota do; and the costs of a large file: opening it, and
// restoring it from a backup (one of five years, and one that is mostly free pages);
// and the background check of a ten-year file, and how late the first write of a
// start on one comes.
#include "core/db.h"

#include "bench/bench_size.h"
#include "bench/usage_files.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using namespace quellix;

namespace {

constexpr int kAdapters = 10;
constexpr int kHoursPerYear = 365 * 24;

const QString kUser = QStringLiteral("alice");

QString AdapterName(int i)
{
    return QStringLiteral("{4D36E972-E325-11CE-BFC1-08002BE1030%1}").arg(i);
}

const std::vector<TAdapterRecord>& Adapters()
{
    static const std::vector<TAdapterRecord> adapters = [] {
        std::vector<TAdapterRecord> list;
        for (int i = 0; i < kAdapters; ++i)
            list.push_back({AdapterName(i), QStringLiteral("Adapter %1").arg(i), 0, true});
        return list;
    }();
    return adapters;
}

void AddAdapters(TQuellixDB& db)
{
    db.UpsertAdapters(Adapters(), EncodeDate(2025, 1, 1));
}

// One save as the adapter registry makes it every minute, through the database's
// own minute save: the adapters' rows, the user, then each adapter's unsaved bytes
// added to the row of the hour, in one synced transaction.
void MinuteSave(TQuellixDB& db, TDateTime now, int64_t bytes)
{
    TMinuteBooking booking;
    booking.LastSeen = now;
    booking.User = kUser;
    booking.Day = DateOf(now);
    booking.Hour = HourOf(now);
    booking.Adapters = Adapters();
    booking.Usage.reserve(kAdapters);
    for (int i = 0; i < kAdapters; ++i)
        booking.Usage.push_back({AdapterName(i), bytes * (i + 1), bytes});
    db.SaveMinute(booking);
}

TDateTime HourStart(int hour)
{
    return EncodeDate(2025, 1, 1) + hour / 24.0 + 1e-7;  // a hair past the hour
}

// A year of saves; a week at the small size, each save being a synced transaction.
int SavedHours()
{
    return bench::Sized(kHoursPerYear, 7 * 24);
}

void FillYear(TQuellixDB& db)
{
    for (int hour = 0; hour < SavedHours(); ++hour)
        MinuteSave(db, HourStart(hour), 1000 + hour);
}

// The hours of the file the readers use: a year, or up to the end of June (the month
// they read) at the small size.
int DatabaseHours()
{
    return bench::Sized(kHoursPerYear, 181 * 24);
}

// A year of hourly rows, built once for the readers in one statement: how the rows
// came is of no concern to them, and the sanitizer build stays quick.
TQuellixDB& YearDatabase()
{
    static QTemporaryDir dir;
    static std::unique_ptr<TQuellixDB> db;
    if (!db) {
        db = std::make_unique<TQuellixDB>(dir.filePath(QStringLiteral("year.db3")));
        AddAdapters(*db);
        TSQLiteLock lock(*db);
        db->AddUser(kUser);
        db->Exec(QStringLiteral(
            "WITH RECURSIVE H(N) AS (SELECT 0 UNION ALL SELECT N + 1 FROM H WHERE N < %1) "
            "INSERT INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) "
            "SELECT A.ID, 1, date('2025-01-01', '+' || (N / 24) || ' days'), N % 24, 1000 + N, 1000 "
            "FROM H CROSS JOIN ADAPTER A")
                     .arg(DatabaseHours() - 1));
    }
    return *db;
}

// A year of saves, one per hour, each its own transaction as on disk every minute.
void BM_YearOfHourlyRows(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        auto db = std::make_unique<TQuellixDB>(dir.filePath(QStringLiteral("Quellix.db3")));
        AddAdapters(*db);
        state.ResumeTiming();
        FillYear(*db);
        state.PauseTiming();
        db.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * SavedHours());  // saves
    state.counters["rows"] = SavedHours() * kAdapters;
}
BENCHMARK(BM_YearOfHourlyRows)->Unit(benchmark::kMillisecond)->Iterations(1);

// The common case: a save into an hour whose rows exist, on a file holding a year.
void BM_MinuteSaveIntoAYear(benchmark::State& state)
{
    TQuellixDB& db = YearDatabase();
    const TDateTime lastHour = HourStart(DatabaseHours() - 1);
    for (auto _ : state)
        MinuteSave(db, lastHour, 1500);
}
BENCHMARK(BM_MinuteSaveIntoAYear)->Unit(benchmark::kMicrosecond);

// What one minute save costs on the disk by its sync setting, NORMAL against the
// program's EXTRA (a folder sync after the journal's removal, and FULL's second
// journal sync): single saves into a file holding a year (a half at the small
// size), timed one by one, with their median and 90th percentile. The file lives
// on the build's disk, not in memory, so every sync reaches the device.
void BM_MinuteSaveBySyncSetting(benchmark::State& state)
{
    const QString mode = state.range(0) == 0 ? QStringLiteral("NORMAL") : QStringLiteral("EXTRA");
    QTemporaryDir dir(QDir::currentPath() + QStringLiteral("/qx-bench-sync-XXXXXX"));
    TQuellixDB db(dir.filePath(QStringLiteral("Quellix.db3")));
    AddAdapters(db);
    {
        TSQLiteLock lock(db);
        db.AddUser(kUser);
        db.Exec(QStringLiteral(
            "WITH RECURSIVE H(N) AS (SELECT 0 UNION ALL SELECT N + 1 FROM H WHERE N < %1) "
            "INSERT INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) "
            "SELECT A.ID, 1, date('2025-01-01', '+' || (N / 24) || ' days'), N % 24, 1000 + N, 1000 "
            "FROM H CROSS JOIN ADAPTER A")
                    .arg(DatabaseHours() - 1));
        db.Exec(QStringLiteral("PRAGMA synchronous = ") + mode);
    }
    const TDateTime lastHour = HourStart(DatabaseHours() - 1);
    std::vector<double> ms;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        MinuteSave(db, lastHour, 1500);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    if (!ms.empty()) {
        state.counters["median_ms"] = ms[ms.size() / 2];
        state.counters["p90_ms"] = ms[std::min(ms.size() - 1, ms.size() * 9 / 10)];
        state.counters["max_ms"] = ms.back();
    }
    state.SetLabel(mode.toStdString());
}
BENCHMARK(BM_MinuteSaveBySyncSetting)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(bench::Sized(400, 10))
    ->Unit(benchmark::kMillisecond);

// A month's peak-hour totals, the query behind the tray texts and the quota.
void BM_MonthTotalsThroughView(benchmark::State& state)
{
    TQuellixDB& db = YearDatabase();
    int64_t total = 0;
    for (auto _ : state) {
        TSQLiteLock lock(db);
        db.Prepare(QStringLiteral(
            "SELECT\nCOALESCE(SUM(DATA_IN), 0) AS DATA_IN,\nCOALESCE(SUM(DATA_OUT), 0) AS DATA_OUT,\n"
            "COALESCE(MIN(DAY), 0) AS DAY_LO,\nCOALESCE(MAX(DAY), 0) AS DAY_HI\nFROM USAGE_WITH_STATUS\n"
            "WHERE DAY BETWEEN :DAY_LO AND :DAY_HI\nAND STATUS = 'P'\n"));
        TSQLiteFinalizer finalizer(db);
        db.BindDateByName(QStringLiteral("DAY_LO"), EncodeDate(2025, 6, 1));
        db.BindDateByName(QStringLiteral("DAY_HI"), EncodeDate(2025, 6, 30));
        if (db.Step())
            total = db.GetInt64ByName(QStringLiteral("DATA_IN")) + db.GetInt64ByName(QStringLiteral("DATA_OUT"));
        db.Finalize();
    }
    benchmark::DoNotOptimize(total);
    state.counters["rows"] = 30 * 24 * kAdapters;
}
BENCHMARK(BM_MonthTotalsThroughView)->Unit(benchmark::kMicrosecond);

// Every row of a month, read by column name, as the charts and reports walk them.
void BM_MonthRowsThroughView(benchmark::State& state)
{
    TQuellixDB& db = YearDatabase();
    int64_t rows = 0;
    for (auto _ : state) {
        TSQLiteLock lock(db);
        db.Prepare(QStringLiteral("SELECT ADAPTER_NAME, DAY, HOUR, DATA_IN, DATA_OUT, STATUS FROM USAGE_WITH_STATUS "
                                  "WHERE DAY BETWEEN :DAY_LO AND :DAY_HI"));
        TSQLiteFinalizer finalizer(db);
        db.BindDateByName(QStringLiteral("DAY_LO"), EncodeDate(2025, 6, 1));
        db.BindDateByName(QStringLiteral("DAY_HI"), EncodeDate(2025, 6, 30));
        int64_t sum = 0;
        int64_t read = 0;
        while (db.Step()) {
            sum += db.GetInt64ByName(QStringLiteral("DATA_IN")) + db.GetIntByName(QStringLiteral("HOUR"));
            benchmark::DoNotOptimize(db.GetDateByName(QStringLiteral("DAY")));
            ++read;
        }
        db.Finalize();
        benchmark::DoNotOptimize(sum);
        if (read != 30 * 24 * kAdapters) {
            state.SkipWithError("the month does not hold one row per adapter and hour");
            break;
        }
        rows += read;
    }
    state.SetItemsProcessed(rows);
}
BENCHMARK(BM_MonthRowsThroughView)->Unit(benchmark::kMicrosecond);

// What the quick check at open costs: a file of five years of hourly rows for ten
// adapters (with the applications of every hour it would be larger still), opened
// the way the program opens it, check included, and the check alone. Half a year at
// the small size.
int BigFileHours()
{
    return bench::Sized(5 * kHoursPerYear, 181 * 24);
}

const QString& FiveYearFile()
{
    static QTemporaryDir dir;
    static const QString file = [] {
        const QString name = dir.filePath(QStringLiteral("five-years.db3"));
        TQuellixDB db(name);
        AddAdapters(db);
        TSQLiteLock lock(db);
        db.AddUser(kUser);
        db.Exec(QStringLiteral(
            "WITH RECURSIVE H(N) AS (SELECT 0 UNION ALL SELECT N + 1 FROM H WHERE N < %1) "
            "INSERT INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) "
            "SELECT A.ID, 1, date('2020-01-01', '+' || (N / 24) || ' days'), N % 24, 1000 + N, 1000 "
            "FROM H CROSS JOIN ADAPTER A")
                    .arg(BigFileHours() - 1));
        return name;
    }();
    return file;
}

void BM_OpenFiveYearFile(benchmark::State& state)
{
    const QString& file = FiveYearFile();
    for (auto _ : state) {
        TQuellixDB db(file);
        if (db.IsFallback()) {
            state.SkipWithError("the file was not usable");
            break;
        }
    }
    state.counters["MB"] = static_cast<double>(QFileInfo(file).size()) / 1e6;
}
BENCHMARK(BM_OpenFiveYearFile)->Unit(benchmark::kMillisecond);

void BM_QuickCheckFiveYearFile(benchmark::State& state)
{
    TQuellixDB db(FiveYearFile());
    TSQLiteLock lock(db);
    for (auto _ : state) {
        // The statement of the database's quick check.
        db.GetTable(QStringLiteral("PRAGMA quick_check(1)"));
        benchmark::DoNotOptimize(db.GetTableValue(1));
        db.FreeTable();
    }
    state.counters["rows"] = BigFileHours() * kAdapters;
}
BENCHMARK(BM_QuickCheckFiveYearFile)->Unit(benchmark::kMillisecond);

// One restore of file over db; answers the milliseconds of its part that holds the
// database lock (the swap after the last report, when the copy has been read,
// checked and upgraded without it).
double RestoreLockedMs(TQuellixDB& db, const QString& file)
{
    std::chrono::steady_clock::time_point swapStarts;
    db.RestoreFrom(file, [&](int percent) {
        if (percent >= 90 && percent < 100)
            swapStarts = std::chrono::steady_clock::now();
        return true;
    });
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - swapStarts).count();
}

// A restore of the five-year file over a database in use: the whole of it, and the
// part that holds the database lock (the swap after the last report, when the copy
// has been read, checked and upgraded without it).
void BM_RestoreFiveYearFile(benchmark::State& state)
{
    const QString& file = FiveYearFile();
    QTemporaryDir dir;
    TQuellixDB db(dir.filePath(QStringLiteral("Quellix.db3")));
    double lockedMs = 0;
    for (auto _ : state)
        lockedMs += RestoreLockedMs(db, file);
    state.counters["MB"] = static_cast<double>(QFileInfo(file).size()) / 1e6;
    state.counters["locked_ms"] = benchmark::Counter(lockedMs, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_RestoreFiveYearFile)->Unit(benchmark::kMillisecond);

// A file that held many years and now holds only the last one: the rows of the
// years before were deleted, and their pages stay in the file as free pages.
const QString& MostlyFreeFile()
{
    static QTemporaryDir dir;
    static const QString file = [] {
        const QString name = dir.filePath(QStringLiteral("mostly-free.db3"));
        const int hours = bench::Sized(20 * kHoursPerYear, 365 * 24);
        TQuellixDB db(name);
        AddAdapters(db);
        TSQLiteLock lock(db);
        db.AddUser(kUser);
        db.Exec(QStringLiteral(
            "WITH RECURSIVE H(N) AS (SELECT 0 UNION ALL SELECT N + 1 FROM H WHERE N < %1) "
            "INSERT INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) "
            "SELECT A.ID, 1, date('2000-01-01', '+' || (N / 24) || ' days'), N % 24, 1000 + N, 1000 "
            "FROM H CROSS JOIN ADAPTER A")
                    .arg(hours - 1));
        db.Exec(QStringLiteral("DELETE FROM USAGE WHERE DAY < date('2000-01-01', '+%1 days')")
                    .arg(hours / 24 - bench::Sized(365, 30)));
        return name;
    }();
    return file;
}

// The restore of a file that is mostly free pages: locked_ms is the part that holds
// the database lock (the swap and InitDatabase), free_MB what the file had free.
void BM_RestoreMostlyFreeFile(benchmark::State& state)
{
    const QString& file = MostlyFreeFile();
    QTemporaryDir dir;
    TQuellixDB db(dir.filePath(QStringLiteral("Quellix.db3")));
    double lockedMs = 0;
    for (auto _ : state)
        lockedMs += RestoreLockedMs(db, file);
    {
        TQuellixDB source(file);
        TSQLiteLock lock(source);
        source.GetTable(QStringLiteral("SELECT F.freelist_count * P.page_size FROM pragma_freelist_count AS F, "
                                       "pragma_page_size AS P"));
        state.counters["free_MB"] = source.GetTableValue(1).toDouble() / 1e6;
        source.FreeTable();
    }
    state.counters["MB"] = static_cast<double>(QFileInfo(file).size()) / 1e6;
    state.counters["restored_MB"] = static_cast<double>(QFileInfo(db.FileName()).size()) / 1e6;
    state.counters["locked_ms"] = benchmark::Counter(lockedMs, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_RestoreMostlyFreeFile)->Unit(benchmark::kMillisecond)->Iterations(bench::Sized(3, 1));

// What the swap copied when it took every page of the file, free ones too: the
// online backup of the whole file in one step, as a restore held the lock for it.
void BM_CopyEveryPageOfMostlyFreeFile(benchmark::State& state)
{
    const QString& file = MostlyFreeFile();
    QTemporaryDir dir;
    TQuellixDB source(file);
    for (auto _ : state) {
        const QString target = dir.filePath(QStringLiteral("copy.db3"));
        QFile::remove(target);
        TSQLiteLock lock(source);
        source.BackupTo(target, false);
    }
    state.counters["MB"] = static_cast<double>(QFileInfo(file).size()) / 1e6;
}
BENCHMARK(BM_CopyEveryPageOfMostlyFreeFile)->Unit(benchmark::kMillisecond)->Iterations(bench::Sized(3, 1));

// The check the program runs in the background on every start, on ten years of the
// query benchmarks' file (ten adapters, three users, applications): the quick check
// against the full integrity check, which also matches every index with its table.
void BM_CheckTenYearFile(benchmark::State& state)
{
    TQuellixDB& db = bench::File(bench::Sized(10, 1));
    const bool full = state.range(0) != 0;
    TSQLiteLock lock(db);
    for (auto _ : state) {
        db.GetTable(full ? QStringLiteral("PRAGMA integrity_check(1)") : QStringLiteral("PRAGMA quick_check(1)"));
        benchmark::DoNotOptimize(db.GetTableValue(1));
        db.FreeTable();
    }
    state.SetLabel(full ? "integrity_check" : "quick_check");
    state.counters["MB"] = static_cast<double>(QFileInfo(db.FileName()).size()) / 1e6;
}
BENCHMARK(BM_CheckTenYearFile)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(bench::Sized(3, 1));

// The ten-year file with its header damaged, opened as the program's own file: set
// aside, a new file made, and every row that can be read copied into it (the start
// waits for this once).
void BM_SetAsideTenYearFile(benchmark::State& state)
{
    const QString original = bench::File(bench::Sized(10, 1)).FileName();
    QTemporaryDir dir;
    int64_t rows = 0;
    int days = 0;
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QString file = dir.filePath(QStringLiteral("%1/Quellix.db3").arg(n++));
        QDir().mkpath(QFileInfo(file).path());
        QFile::copy(original, file);
        {
            QFile damage(file);
            if (!damage.open(QIODevice::ReadWrite) || damage.write(QByteArray(100, '\xa5')) != 100) {
                state.SkipWithError("the file could not be damaged");
                break;
            }
        }
        state.ResumeTiming();
        TQuellixDB db(file, TQuellixDB::kBusyTimeoutMs, TDamagedFile::SetAside);
        rows = db.KeptRows();
        days = db.KeptUsageDays();
    }
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["days"] = days;
    state.counters["MB"] = static_cast<double>(QFileInfo(original).size()) / 1e6;
}
BENCHMARK(BM_SetAsideTenYearFile)->Unit(benchmark::kMillisecond)->Iterations(1);

// The program's start on a file, to its first write of usage: the recorder's first
// save comes a minute (its save ticks) after the start, and the quick check runs
// before it in the background. What is timed is how late that write ends after its
// minute, on an empty file and on ten years of usage; the full check, due at the
// first start, follows it on a copy. Under CTest the minute shrinks to two seconds:
// the run only has to keep working, and two idle minutes were an eighth of a
// two-core machine's whole suite.
void BM_FirstUsageWriteAfterStart(benchmark::State& state)
{
    const bool tenYears = state.range(0) != 0;
    const QString original = tenYears ? bench::File(bench::Sized(10, 1)).FileName() : QString();
    QTemporaryDir dir;
    const auto kFirstSave = std::chrono::seconds(bench::Sized(60, 2));
    int n = 0;
    for (auto _ : state) {
        const QString file = dir.filePath(QStringLiteral("%1/Quellix.db3").arg(n++));
        QDir().mkpath(QFileInfo(file).path());
        if (tenYears)
            QFile::copy(original, file);
        const auto start = std::chrono::steady_clock::now();
        TQuellixDB db(file, TQuellixDB::kBusyTimeoutMs, TDamagedFile::SetAside, TOpenCheck::Background);
        std::this_thread::sleep_until(start + kFirstSave);
        MinuteSave(db, Now(), 1000);
        const auto late = std::chrono::steady_clock::now() - (start + kFirstSave);
        state.SetIterationTime(std::chrono::duration<double>(late).count());
        if (db.IsFallback() || !db.SetAsideFileName().isEmpty())
            state.SkipWithError("the file was not used as it is");
    }
    state.SetLabel(tenYears ? "ten years" : "empty");
    state.counters["MB"] = tenYears ? static_cast<double>(QFileInfo(original).size()) / 1e6 : 0;
}
BENCHMARK(BM_FirstUsageWriteAfterStart)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
