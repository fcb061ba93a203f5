// The statements of the connection monitor's tables UPTIME and DOWNTIME: the
// monitor's writes and the exports' statement (db_uptime.h), the windows' reads
// and the clearing (core/uptime.h). Each takes the database lock for its own
// duration.
#include "core/db_uptime.h"

#include "core/uptime.h"
#include "general/sqlite_db.h"

#include <algorithm>

namespace quellix {

// --- the monitor's writes ------------------------------------------------------------------------

void InsertUptimeRound(TSQLiteDBEx& db, int32_t best, TDateTime now)
{
    // Day and hour from one reading of the clock: a round ending at midnight must not
    // book yesterday's hour 23 on today's date.
    TSQLiteStatement statement(db, QStringLiteral(
        "INSERT INTO UPTIME (DAY, HOUR, BEST_PING, PING_TOTAL, PING_COUNT) VALUES (:DAY, :HOUR, :BEST_PING, "
        ":PING_TOTAL, 1) ON CONFLICT(DAY, HOUR) DO UPDATE SET BEST_PING = MIN(BEST_PING, excluded.BEST_PING), "
        "PING_TOTAL = PING_TOTAL + excluded.PING_TOTAL, PING_COUNT = PING_COUNT + 1"));
    statement.BindDateByName(QStringLiteral("DAY"), DateOf(now));
    statement.BindIntByName(QStringLiteral("HOUR"), HourOf(now));
    statement.BindIntByName(QStringLiteral("BEST_PING"), best);
    statement.BindIntByName(QStringLiteral("PING_TOTAL"), best);
    statement.Execute();
}

void InsertUptimeOutage(TSQLiteDBEx& db, TDateTime began, int32_t seconds)
{
    TSQLiteStatement statement(db, QStringLiteral(
        "INSERT OR IGNORE INTO DOWNTIME (DAY, STARTED, DURATION) VALUES (:DAY, :STARTED, :DURATION)"));
    statement.BindDateByName(QStringLiteral("DAY"), DateOf(began));
    statement.BindTimeByName(QStringLiteral("STARTED"), TimeOf(began));
    statement.BindIntByName(QStringLiteral("DURATION"), seconds);
    statement.Execute();
}

// --- the windows' reads ------------------------------------------------------------------------

std::vector<TUptimeDay> LoadUptimeDays(TSQLiteDBEx& db)
{
    std::vector<TUptimeDay> days;
    TSQLiteStatement statement(db, QStringLiteral(
        "SELECT DAY, MIN(BEST_PING) AS BEST_PING, SUM(PING_TOTAL) AS PING_TOTAL, "
        "SUM(PING_COUNT) AS PING_COUNT, (SELECT SUM(DURATION) FROM DOWNTIME D WHERE D.DAY = U.DAY) AS DOWNTIME "
        "FROM UPTIME U WHERE PING_COUNT > 0 GROUP BY DAY ORDER BY DAY DESC"));
    while (statement.Step()) {
        TUptimeDay day;
        day.Day = statement.GetDateByName(QStringLiteral("DAY"));
        day.BestPing = statement.GetIntByName(QStringLiteral("BEST_PING"));
        day.MeanPing = static_cast<int32_t>(std::clamp<int64_t>(
            AveragePing(statement.GetInt64ByName(QStringLiteral("PING_TOTAL")),
                        statement.GetInt64ByName(QStringLiteral("PING_COUNT"))),
            0, INT32_MAX));
        // Outages beyond 68 years cannot be; the sum stays in range all the same.
        day.Downtime = static_cast<int32_t>(
            std::clamp<int64_t>(statement.GetInt64ByName(QStringLiteral("DOWNTIME")), 0, INT32_MAX));
        days.push_back(day);
    }
    return days;
}

std::vector<TUptimeHour> LoadUptimeHours(TSQLiteDBEx& db, TDateTime day)
{
    std::vector<TUptimeHour> hours;
    TSQLiteStatement statement(db, QStringLiteral("SELECT * FROM UPTIME WHERE DAY = :DAY ORDER BY HOUR"));
    statement.BindDateByName(QStringLiteral("DAY"), day);
    while (statement.Step()) {
        // The monitor makes rows with one round; a row without one (written by
        // something else) has no average to plot, so its hour stays empty.
        const int64_t count = statement.GetInt64ByName(QStringLiteral("PING_COUNT"));
        if (count <= 0)
            continue;
        TUptimeHour hour;
        hour.Hour = std::clamp(statement.GetIntByName(QStringLiteral("HOUR")), 0, 23);
        hour.Average = AveragePing(statement.GetInt64ByName(QStringLiteral("PING_TOTAL")), count);
        hours.push_back(hour);
    }
    return hours;
}

std::vector<TUptimeOutage> LoadUptimeOutages(TSQLiteDBEx& db, TDateTime day)
{
    std::vector<TUptimeOutage> outages;
    TSQLiteStatement statement(db, QStringLiteral("SELECT * FROM DOWNTIME WHERE DAY = :DAY ORDER BY STARTED"));
    statement.BindDateByName(QStringLiteral("DAY"), day);
    while (statement.Step())
        outages.push_back({statement.GetTimeByName(QStringLiteral("STARTED")),
                           statement.GetIntByName(QStringLiteral("DURATION"))});
    return outages;
}

void ClearUptimeLog(TSQLiteDBEx& db)
{
    TSQLiteLock lock(db);
    TSQLiteTransaction transaction(db, TTransactionMode::Immediate);
    db.Exec(QStringLiteral("DELETE FROM UPTIME"));
    db.Exec(QStringLiteral("DELETE FROM DOWNTIME"));
    transaction.Commit();
}

void ReadUptimeExportRows(TSQLiteDBEx& db, TUptimeExportKind kind, const std::function<void()>& read)
{
    const bool pings = kind == TUptimeExportKind::Pings;
    TSQLiteStatement statement(db, pings ? QStringLiteral("SELECT * FROM UPTIME ORDER BY DAY, HOUR")
                                         : QStringLiteral("SELECT * FROM DOWNTIME ORDER BY DAY, STARTED"));
    read();
}

}  // namespace quellix
