// The statements of the closed days' sums; see db_usage_sums.h. The grouped hour
// read asks SQLite for one row per day: grouped per day and hour, SQLite sorts
// every row of the range in a temporary B-tree (years of history take seconds),
// while grouped per day it takes the rows in the day index's order and sorts
// nothing. The hours of a day are summed by an aggregate of this file instead.
#include "core/db_usage_sums.h"

#include "core/usage_filter_sql.h"
#include "general/sqlite_db.h"

#include <sqlite3.h>
#include <cmath>
#include <cstring>
#include <vector>

namespace quellix {

namespace {

// One day's rows summed per hour by quellix_hour_sums(HOUR, DATA_IN, DATA_OUT).
struct THourSums {
    uint32_t Present;    // bit per hour: a row was found
    uint32_t Irregular;  // a row SUM would not take as a plain integer
    int64_t In[24];
    int64_t Out[24];
};

// Only whole numbers within the range and hours of the day are summed here: any
// other value, or a sum beyond 64 bits, makes the day irregular, and the range is
// read again with SQL's own SUM, which is what the sums must equal.
void HourSumsStep(sqlite3_context* context, int, sqlite3_value** values)
{
    auto* sums = static_cast<THourSums*>(sqlite3_aggregate_context(context, sizeof(THourSums)));
    if (!sums) {
        sqlite3_result_error_nomem(context);
        return;
    }
    if (sums->Irregular)
        return;
    if (sqlite3_value_type(values[0]) != SQLITE_INTEGER || sqlite3_value_type(values[1]) != SQLITE_INTEGER
        || sqlite3_value_type(values[2]) != SQLITE_INTEGER) {
        sums->Irregular = 1;
        return;
    }
    const sqlite3_int64 hour = sqlite3_value_int64(values[0]);
    if (hour < 0 || hour > 23) {
        sums->Irregular = 1;
        return;
    }
    int64_t dataIn = 0;
    int64_t dataOut = 0;
    if (__builtin_add_overflow(sums->In[hour], int64_t(sqlite3_value_int64(values[1])), &dataIn)
        || __builtin_add_overflow(sums->Out[hour], int64_t(sqlite3_value_int64(values[2])), &dataOut)) {
        sums->Irregular = 1;
        return;
    }
    sums->In[hour] = dataIn;
    sums->Out[hour] = dataOut;
    sums->Present |= 1u << hour;
}

void HourSumsFinal(sqlite3_context* context)
{
    auto* sums = static_cast<THourSums*>(sqlite3_aggregate_context(context, 0));
    if (!sums || sums->Irregular) {
        sqlite3_result_null(context);
        return;
    }
    sqlite3_result_blob(context, sums, int(sizeof(THourSums)), SQLITE_TRANSIENT);
}

int32_t DayNumber(TDateTime value)
{
    return int32_t(std::floor(value));
}

// FROM and WHERE of both grouped reads, parameters DAY_LO, DAY_HI and the filter's.
QString UsageHoursFrom(const TUsageFilter& filter)
{
    QString sql = QStringLiteral(
        "FROM USAGE AS U\n"
        "JOIN ADAPTER AS A ON A.ID = U.ADAPTER_ID\n"
        "JOIN USER AS US ON US.ID = U.USER_ID\n"
        "WHERE U.DAY BETWEEN :DAY_LO AND :DAY_HI\n");
    if (!filter.User.isEmpty())
        sql += QStringLiteral("AND US.NAME = :USER_NAME\n");
    if (!filter.Adapter.isEmpty())
        sql += QStringLiteral("AND A.NAME = :ADAPTER_NAME\n");
    return sql;
}

// Grouped per day and hour by SQLite itself: the reading of a range holding a value
// the per-day aggregate does not sum.
void ReadUsageHoursBySql(TSQLiteDB& db, int32_t from, int32_t to, const TUsageFilter& filter,
                         const TUsageSums::THourFn& f)
{
    const QString sql = QStringLiteral(
                            "SELECT U.DAY AS DAY, U.HOUR AS HOUR, CAST(strftime('%w', U.DAY) AS INTEGER) AS WEEK_DAY,\n"
                            "SUM(U.DATA_IN) AS DATA_IN, SUM(U.DATA_OUT) AS DATA_OUT\n")
                        + UsageHoursFrom(filter) + QStringLiteral("GROUP BY U.DAY, U.HOUR\nORDER BY U.DAY, U.HOUR\n");
    TSQLiteStatement statement(db, sql);
    statement.BindDateByName(QStringLiteral("DAY_LO"), from);
    statement.BindDateByName(QStringLiteral("DAY_HI"), to);
    BindUsageFilter(db, filter);
    TUsageSums::THourRow row;
    while (statement.Step()) {
        row.Day = DayNumber(statement.GetDateByName(QStringLiteral("DAY")));
        row.Hour = statement.GetIntByName(QStringLiteral("HOUR"));
        const bool noDate = statement.IsNullByName(QStringLiteral("WEEK_DAY"));
        row.WeekDay = noDate ? -1 : statement.GetIntByName(QStringLiteral("WEEK_DAY"));
        row.DataIn = statement.GetInt64ByName(QStringLiteral("DATA_IN"));
        row.DataOut = statement.GetInt64ByName(QStringLiteral("DATA_OUT"));
        f(row);
    }
}

}  // namespace

void RegisterUsageHourSums(TSQLiteDB& db)
{
    db.Check(sqlite3_create_function_v2(db.Handle(), "quellix_hour_sums", 3, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                        nullptr, nullptr, &HourSumsStep, &HourSumsFinal, nullptr));
}

void CreateUsageSumsTriggers(TSQLiteDB& db)
{
    for (const QString& sql : {
             QStringLiteral("CREATE TEMP TRIGGER QX_SUMS_USAGE_INSERT AFTER INSERT ON main.USAGE BEGIN SELECT "
                            "quellix_usage_changed(NEW.DAY); END"),
             QStringLiteral("CREATE TEMP TRIGGER QX_SUMS_USAGE_UPDATE AFTER UPDATE ON main.USAGE BEGIN SELECT "
                            "quellix_usage_changed(OLD.DAY); SELECT quellix_usage_changed(NEW.DAY); END"),
             QStringLiteral("CREATE TEMP TRIGGER QX_SUMS_USAGE_DELETE AFTER DELETE ON main.USAGE BEGIN SELECT "
                            "quellix_usage_changed(OLD.DAY); END"),
             QStringLiteral("CREATE TEMP TRIGGER QX_SUMS_HOUR_INSERT AFTER INSERT ON main.HOUR BEGIN SELECT "
                            "quellix_usage_changed(NULL); END"),
             QStringLiteral("CREATE TEMP TRIGGER QX_SUMS_HOUR_UPDATE AFTER UPDATE ON main.HOUR BEGIN SELECT "
                            "quellix_usage_changed(NULL); END"),
             QStringLiteral("CREATE TEMP TRIGGER QX_SUMS_HOUR_DELETE AFTER DELETE ON main.HOUR BEGIN SELECT "
                            "quellix_usage_changed(NULL); END"),
             QStringLiteral("CREATE TEMP TRIGGER QX_SUMS_ADAPTER_NAME AFTER UPDATE OF NAME ON main.ADAPTER BEGIN "
                            "SELECT quellix_usage_changed(NULL); END"),
             QStringLiteral("CREATE TEMP TRIGGER QX_SUMS_ADAPTER_DELETE AFTER DELETE ON main.ADAPTER BEGIN SELECT "
                            "quellix_usage_changed(NULL); END"),
             QStringLiteral("CREATE TEMP TRIGGER QX_SUMS_USER_NAME AFTER UPDATE OF NAME ON main.USER BEGIN SELECT "
                            "quellix_usage_changed(NULL); END"),
             QStringLiteral("CREATE TEMP TRIGGER QX_SUMS_USER_DELETE AFTER DELETE ON main.USER BEGIN SELECT "
                            "quellix_usage_changed(NULL); END"),
         })
        db.Exec(sql);
}

void DropUsageSumsTriggers(TSQLiteDB& db)
{
    for (const char* name : {"USAGE_INSERT", "USAGE_UPDATE", "USAGE_DELETE", "HOUR_INSERT", "HOUR_UPDATE",
                             "HOUR_DELETE", "ADAPTER_NAME", "ADAPTER_DELETE", "USER_NAME", "USER_DELETE"})
        db.Exec(QStringLiteral("DROP TRIGGER IF EXISTS temp.QX_SUMS_") + QString::fromLatin1(name));
}

int64_t ReadDataVersion(TSQLiteDB& db)
{
    TSQLiteStatement statement(db, QStringLiteral("PRAGMA data_version"));
    return statement.Step() ? statement.GetInt64ByName(QStringLiteral("data_version")) : -1;
}

void ReadHourStatusRows(TSQLiteDB& db, const std::function<void(int weekDay, int hour, const QString& status)>& f)
{
    TSQLiteStatement statement(db, QStringLiteral("SELECT WEEK_DAY, HOUR_DAY, STATUS FROM HOUR"));
    while (statement.Step())
        f(statement.GetIntByName(QStringLiteral("WEEK_DAY")), statement.GetIntByName(QStringLiteral("HOUR_DAY")),
          statement.GetTextByName(QStringLiteral("STATUS")));
}

bool ReadFirstUsageDay(TSQLiteDB& db, int32_t& day)
{
    TSQLiteStatement statement(db, QStringLiteral("SELECT MIN(DAY) FROM USAGE"));
    if (!statement.Step() || statement.IsNull(0))
        return false;
    day = DayNumber(statement.GetDate(0));
    return true;
}

int64_t ReadUsageRowsAtMost(TSQLiteDB& db)
{
    // Two subqueries: SQLite reads a lone MIN or MAX from the index's end, but both
    // in one SELECT from every row.
    TSQLiteStatement statement(
        db, QStringLiteral("SELECT (SELECT MAX(ID) FROM USAGE) - (SELECT MIN(ID) FROM USAGE) + 1"));
    return statement.Step() && !statement.IsNull(0) ? statement.GetInt64(0) : 0;
}

void ReadUsageHours(TSQLiteDB& db, int32_t from, int32_t to, const TUsageFilter& filter,
                    const TUsageSums::THourFn& f)
{
    // Kept until the statement is done: a day that must be read by SQL's SUM
    // restarts the range, and nothing of it may have reached f by then.
    std::vector<TUsageSums::THourRow> rows;
    bool irregular = false;
    {
        const QString sql = QStringLiteral(
                                "SELECT U.DAY AS DAY, CAST(strftime('%w', U.DAY) AS INTEGER) AS WEEK_DAY,\n"
                                "quellix_hour_sums(U.HOUR, U.DATA_IN, U.DATA_OUT) AS HOURS\n")
                            + UsageHoursFrom(filter) + QStringLiteral("GROUP BY U.DAY\nORDER BY U.DAY\n");
        TSQLiteStatement statement(db, sql);
        statement.BindDateByName(QStringLiteral("DAY_LO"), from);
        statement.BindDateByName(QStringLiteral("DAY_HI"), to);
        BindUsageFilter(db, filter);
        THourSums sums;
        while (statement.Step()) {
            sqlite3_stmt* handle = db.Statement();
            const void* blob = sqlite3_column_blob(handle, 2);
            if (!blob || sqlite3_column_bytes(handle, 2) != int(sizeof(THourSums))) {
                irregular = true;
                break;
            }
            std::memcpy(&sums, blob, sizeof(sums));
            TUsageSums::THourRow row;
            row.Day = DayNumber(statement.GetDate(0));
            row.WeekDay = statement.IsNull(1) ? -1 : statement.GetInt(1);
            for (int hour = 0; hour < 24; ++hour) {
                if ((sums.Present & (1u << hour)) == 0)
                    continue;
                row.Hour = hour;
                row.DataIn = sums.In[hour];
                row.DataOut = sums.Out[hour];
                rows.push_back(row);
            }
        }
    }
    if (irregular) {
        ReadUsageHoursBySql(db, from, to, filter, f);
        return;
    }
    for (const TUsageSums::THourRow& row : rows)
        f(row);
}

}  // namespace quellix
