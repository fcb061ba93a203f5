// Usage files of a given length for the benchmarks of the usage queries and the
// usage report: hourly rows for 10 adapters (the last one the Applications source)
// and 3 users, plus three applications' rows per Applications hour, ending on 30
// December 2024; 5 adapters, 2 users and 3 applications at the small size. Each file
// is built once per run, in one transaction.
#pragma once

#include "bench/bench_size.h"
#include "core/db.h"
#include "general/date_time.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <functional>
#include <map>
#include <memory>

namespace quellix::bench {

inline const int kAdapters = bench::Sized(10, 5);  // the last one is the Applications source
inline const int kUsers = bench::Sized(3, 2);
inline const int kProcesses = bench::Sized(5, 3);

// Every file ends on 30 December 2024, so June 2024 is inside each of them.
inline TDateTime LastDay()
{
    return EncodeDate(2024, 12, 30);
}

inline void Insert(TQuellixDB& db, const QString& sql, int count, const std::function<void(int)>& bind)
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
inline void Generate(TQuellixDB& db, int years)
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
inline TQuellixDB& File(int years)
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

}  // namespace quellix::bench
