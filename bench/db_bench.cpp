// The usage database under its two hot paths: the once-a-minute save of ten
// adapters' usage (one transaction, the registry's statements) and reading a month
// back through USAGE_WITH_STATUS, as the statistics and the quota do.
#include "core/db.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <memory>

using namespace quellix;

namespace {

constexpr int kAdapters = 10;
constexpr int kHoursPerYear = 365 * 24;

const QString kUser = QStringLiteral("alice");

QString AdapterName(int i)
{
    return QStringLiteral("{4D36E972-E325-11CE-BFC1-08002BE1030%1}").arg(i);
}

void AddAdapters(TQuellixDB& db)
{
    TSQLiteLock lock(db);
    db.Prepare(QStringLiteral("INSERT INTO ADAPTER (NAME, DESC, KIND, ACTIVE, LAST_SEEN) VALUES (:NAME, :DESC, "
                              ":KIND, :ACTIVE, :LAST_SEEN)"));
    TSQLiteFinalizer finalizer(db);
    db.BindDateTimeByName(QStringLiteral("LAST_SEEN"), EncodeDate(2025, 1, 1));
    for (int i = 0; i < kAdapters; ++i) {
        db.BindTextByName(QStringLiteral("NAME"), AdapterName(i));
        db.BindTextByName(QStringLiteral("DESC"), QStringLiteral("Adapter %1").arg(i));
        db.BindIntByName(QStringLiteral("KIND"), 0);
        db.BindBoolByName(QStringLiteral("ACTIVE"), true);
        db.Execute();
    }
    db.Finalize();
}

// One save as the adapter registry makes it every minute: the adapters' rows, the
// user, then each adapter's unsaved bytes added to the row of the hour.
void MinuteSave(TQuellixDB& db, TDateTime now, int64_t bytes)
{
    TSQLiteLock lock(db);
    TSQLiteTransaction transaction(db);
    {
        db.Prepare(QStringLiteral(
            "UPDATE ADAPTER SET DESC = :DESC, ACTIVE = :ACTIVE, LAST_SEEN = :LAST_SEEN WHERE NAME = :NAME"));
        TSQLiteFinalizer finalizer(db);
        db.BindDateTimeByName(QStringLiteral("LAST_SEEN"), now);
        for (int i = 0; i < kAdapters; ++i) {
            db.BindTextByName(QStringLiteral("NAME"), AdapterName(i));
            db.BindTextByName(QStringLiteral("DESC"), QStringLiteral("Adapter %1").arg(i));
            db.BindBoolByName(QStringLiteral("ACTIVE"), true);
            db.Execute();
            benchmark::DoNotOptimize(db.Changes());
        }
        db.Finalize();
    }
    {
        db.Prepare(QStringLiteral("INSERT OR IGNORE INTO USER (NAME) VALUES (:NAME)"));
        TSQLiteFinalizer finalizer(db);
        db.BindTextByName(QStringLiteral("NAME"), kUser);
        db.Execute();
        db.Finalize();
    }
    {
        db.Prepare(QStringLiteral(
            "INSERT INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) VALUES ((SELECT ID FROM ADAPTER "
            "WHERE ADAPTER.NAME = :ADAPTER_NAME),(SELECT ID FROM USER WHERE USER.NAME = :USER_NAME),:DAY, :HOUR, "
            ":DATA_IN, :DATA_OUT) ON CONFLICT(ADAPTER_ID, USER_ID, DAY, HOUR) DO UPDATE SET DATA_IN = DATA_IN + "
            "excluded.DATA_IN, DATA_OUT = DATA_OUT + excluded.DATA_OUT"));
        TSQLiteFinalizer finalizer(db);
        db.BindDateByName(QStringLiteral("DAY"), now);
        db.BindIntByName(QStringLiteral("HOUR"), HourOf(now));
        db.BindTextByName(QStringLiteral("USER_NAME"), kUser);
        for (int i = 0; i < kAdapters; ++i) {
            db.BindInt64ByName(QStringLiteral("DATA_IN"), bytes * (i + 1));
            db.BindInt64ByName(QStringLiteral("DATA_OUT"), bytes);
            db.BindTextByName(QStringLiteral("ADAPTER_NAME"), AdapterName(i));
            db.Execute();
        }
        db.Finalize();
    }
    transaction.Commit();
}

TDateTime HourStart(int hour)
{
    return EncodeDate(2025, 1, 1) + hour / 24.0 + 1e-7;  // a hair past the hour
}

void FillYear(TQuellixDB& db)
{
    for (int hour = 0; hour < kHoursPerYear; ++hour)
        MinuteSave(db, HourStart(hour), 1000 + hour);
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
        db->Exec(QStringLiteral("INSERT INTO USER (NAME) VALUES ('alice')"));
        db->Exec(QStringLiteral(
            "WITH RECURSIVE H(N) AS (SELECT 0 UNION ALL SELECT N + 1 FROM H WHERE N < %1) "
            "INSERT INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) "
            "SELECT A.ID, 1, date('2025-01-01', '+' || (N / 24) || ' days'), N % 24, 1000 + N, 1000 "
            "FROM H CROSS JOIN ADAPTER A")
                     .arg(kHoursPerYear - 1));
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
    state.SetItemsProcessed(state.iterations() * kHoursPerYear);  // saves
    state.counters["rows"] = kHoursPerYear * kAdapters;
}
BENCHMARK(BM_YearOfHourlyRows)->Unit(benchmark::kMillisecond)->Iterations(1);

// The common case: a save into an hour whose rows exist, on a file holding a year.
void BM_MinuteSaveIntoAYear(benchmark::State& state)
{
    TQuellixDB& db = YearDatabase();
    const TDateTime lastHour = HourStart(kHoursPerYear - 1);
    for (auto _ : state)
        MinuteSave(db, lastHour, 1500);
}
BENCHMARK(BM_MinuteSaveIntoAYear)->Unit(benchmark::kMicrosecond);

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

}  // namespace

BENCHMARK_MAIN();
