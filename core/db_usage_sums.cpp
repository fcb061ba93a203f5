// The statements of the closed days' sums; see db_usage_sums.h. The grouped hour
// read asks SQLite for one row per day: grouped per day and hour, SQLite sorts
// every row of the range in a temporary B-tree (years of history take seconds),
// while grouped per day it takes the rows in the day index's order and sorts
// nothing. The hours of a day are summed by an aggregate of this file instead.
// The worker that sums the whole history reads the table in row order without any
// index, each row handed to an aggregate that sums it into its day and hour.
#include "core/db_usage_sums.h"

#include "core/usage_filter_sql.h"
#include "general/sqlite_db.h"

#include <QDate>
#include <sqlite3.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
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

// Binds the parameters of UsageHoursFrom on the statement just prepared.
void BindUsageHours(TSQLiteStatement& statement, TSQLiteDB& db, int32_t from, int32_t to, const TUsageFilter& filter)
{
    statement.BindDateByName(QStringLiteral("DAY_LO"), from);
    statement.BindDateByName(QStringLiteral("DAY_HI"), to);
    BindUsageFilter(db, filter);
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
    BindUsageHours(statement, db, from, to, filter);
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


// --- the whole table in row order ------------------------------------------------------------

// What quellix_usage_scan(:SCAN, DAY, HOUR, ADAPTER_ID, USER_ID, DATA_IN, DATA_OUT)
// sums into, handed to it as a pointer parameter.
struct TUsageScan {
    static constexpr const char* kPointerType = "quellix_usage_scan";
    struct TDaySums {
        char Text[10];
        int32_t Day = 0;
        int WeekDay = -1;
        uint32_t Present = 0;
        int64_t In[24] = {};
        int64_t Out[24] = {};
    };
    char Lo[10];
    char Hi[10];
    std::vector<int64_t> Adapters;  // sorted: the rows' adapters that count
    std::vector<int64_t> Users;
    bool Irregular = false;
    std::vector<TDaySums> Days;
    std::map<int32_t, size_t> Index;  // day number to its entry
    // The day text of the row before and its entry (-1: outside the range).
    char LastText[10] = {};
    bool HaveLast = false;
    ptrdiff_t Last = -1;

    // The entry of a day text, made when new; -1 outside the range. Only the form
    // SQLite and the date reads both take as that one day is summed here.
    ptrdiff_t Find(const unsigned char* text)
    {
        if (HaveLast && std::memcmp(LastText, text, 10) == 0)
            return Last;
        for (int i = 0; i < 10; ++i) {
            const bool dash = i == 4 || i == 7;
            if (dash ? text[i] != '-' : (text[i] < '0' || text[i] > '9')) {
                Irregular = true;
                return -1;
            }
        }
        std::memcpy(LastText, text, 10);
        HaveLast = true;
        Last = -1;
        if (std::memcmp(text, Lo, 10) < 0 || std::memcmp(text, Hi, 10) > 0)
            return Last;
        const QString dayText = QString::fromLatin1(reinterpret_cast<const char*>(text), 10);
        const int32_t day = DayNumber(DateOf(ParseSQLiteDateTime(dayText)));
        const QDate date = QDate::fromString(dayText, QStringLiteral("yyyy-MM-dd"));
        if (day == 0 || !date.isValid()) {
            Irregular = true;
            return -1;
        }
        auto found = Index.find(day);
        if (found == Index.end()) {
            TDaySums sums;
            std::memcpy(sums.Text, text, 10);
            sums.Day = day;
            sums.WeekDay = date.dayOfWeek() % 7;  // strftime's %w: Sunday 0
            found = Index.emplace(day, Days.size()).first;
            Days.push_back(sums);
        }
        Last = ptrdiff_t(found->second);
        return Last;
    }
};

bool Counts(const std::vector<int64_t>& ids, sqlite3_value* value, bool& irregular)
{
    if (sqlite3_value_type(value) != SQLITE_INTEGER) {
        irregular = true;
        return false;
    }
    return std::binary_search(ids.begin(), ids.end(), int64_t(sqlite3_value_int64(value)));
}

void UsageScanStep(sqlite3_context* context, int, sqlite3_value** values)
{
    auto* scan = static_cast<TUsageScan*>(sqlite3_value_pointer(values[0], TUsageScan::kPointerType));
    if (!scan) {
        sqlite3_result_error(context, "quellix_usage_scan: no scan", -1);
        return;
    }
    if (scan->Irregular)
        return;
    if (sqlite3_value_type(values[1]) != SQLITE_TEXT || sqlite3_value_bytes(values[1]) != 10) {
        scan->Irregular = true;
        return;
    }
    const ptrdiff_t entry = scan->Find(sqlite3_value_text(values[1]));
    if (entry < 0)
        return;
    const bool counts = Counts(scan->Adapters, values[3], scan->Irregular)
                        && Counts(scan->Users, values[4], scan->Irregular);
    if (!counts)
        return;
    if (sqlite3_value_type(values[2]) != SQLITE_INTEGER || sqlite3_value_type(values[5]) != SQLITE_INTEGER
        || sqlite3_value_type(values[6]) != SQLITE_INTEGER) {
        scan->Irregular = true;
        return;
    }
    const sqlite3_int64 hour = sqlite3_value_int64(values[2]);
    if (hour < 0 || hour > 23) {
        scan->Irregular = true;
        return;
    }
    TUsageScan::TDaySums& day = scan->Days[size_t(entry)];
    int64_t dataIn = 0;
    int64_t dataOut = 0;
    if (__builtin_add_overflow(day.In[hour], int64_t(sqlite3_value_int64(values[5])), &dataIn)
        || __builtin_add_overflow(day.Out[hour], int64_t(sqlite3_value_int64(values[6])), &dataOut)) {
        scan->Irregular = true;
        return;
    }
    day.In[hour] = dataIn;
    day.Out[hour] = dataOut;
    day.Present |= 1u << hour;
}

void UsageScanFinal(sqlite3_context* context)
{
    sqlite3_result_null(context);
}

// The IDs of the table's rows, of the one name when it is not empty, sorted.
std::vector<int64_t> RowIds(TSQLiteDB& db, const QString& table, const QString& name)
{
    std::vector<int64_t> ids;
    TSQLiteStatement statement(db, QStringLiteral("SELECT ID FROM ") + table
                                       + (name.isEmpty() ? QString() : QStringLiteral(" WHERE NAME = :NAME")));
    if (!name.isEmpty())
        statement.BindTextByName(QStringLiteral("NAME"), name);
    while (statement.Step()) {
        if (!statement.IsNull(0))
            ids.push_back(statement.GetInt64(0));
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

bool DayText(TDateTime day, char (&text)[10])
{
    const QByteArray bytes = SQLiteDateText(day).toLatin1();
    if (bytes.size() != 10)
        return false;
    std::memcpy(text, bytes.constData(), 10);
    return true;
}

// Row IDs a statement of the whole-table read covers: a save of this or another
// copy waits for one of them at most (tens of milliseconds).
constexpr int64_t kScanChunkRows = 65536;

}  // namespace

void RegisterUsageHourSums(TSQLiteDB& db)
{
    db.Check(sqlite3_create_function_v2(db.Handle(), "quellix_hour_sums", 3, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                        nullptr, nullptr, &HourSumsStep, &HourSumsFinal, nullptr));
    db.Check(sqlite3_create_function_v2(db.Handle(), "quellix_usage_scan", 7, SQLITE_UTF8, nullptr, nullptr,
                                        &UsageScanStep, &UsageScanFinal, nullptr));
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
        BindUsageHours(statement, db, from, to, filter);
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

bool ScanUsageHours(TSQLiteDB& db, int32_t from, int32_t to, const TUsageFilter& filter,
                    const std::function<bool()>& stopped, const TUsageSums::THourFn& f)
{
    if (to < from)
        return true;
    TUsageScan scan;
    // The range as the indexed read binds it.
    if ((db.ZeroDateAsNull() && (from == 0 || to == 0)) || !DayText(from, scan.Lo) || !DayText(to, scan.Hi))
        return false;
    scan.Adapters = RowIds(db, QStringLiteral("ADAPTER"), filter.Adapter);
    scan.Users = RowIds(db, QStringLiteral("USER"), filter.User);
    int64_t lo = 0;
    int64_t hi = -1;
    {
        TSQLiteStatement statement(
            db, QStringLiteral("SELECT (SELECT MIN(ID) FROM USAGE), (SELECT MAX(ID) FROM USAGE)"));
        if (statement.Step() && !statement.IsNull(0) && !statement.IsNull(1)) {
            lo = statement.GetInt64(0);
            hi = statement.GetInt64(1);
        }
    }
    for (int64_t first = lo; first <= hi && !scan.Irregular;) {
        if (stopped && stopped())
            return true;
        // Unsigned: the IDs may span more than half the 64 bits.
        const int64_t last = uint64_t(hi) - uint64_t(first) >= uint64_t(kScanChunkRows)
                                 ? first + kScanChunkRows - 1
                                 : hi;
        {
            TSQLiteStatement statement(db, QStringLiteral("SELECT quellix_usage_scan(:SCAN, DAY, HOUR, ADAPTER_ID, "
                                                          "USER_ID, DATA_IN, DATA_OUT) FROM USAGE WHERE ID BETWEEN "
                                                          ":ID_LO AND :ID_HI"));
            sqlite3_stmt* handle = db.Statement();
            db.Check(sqlite3_bind_pointer(handle, sqlite3_bind_parameter_index(handle, ":SCAN"), &scan,
                                          TUsageScan::kPointerType, nullptr));
            statement.BindInt64ByName(QStringLiteral("ID_LO"), first);
            statement.BindInt64ByName(QStringLiteral("ID_HI"), last);
            statement.Step();
        }
        if (last >= hi)
            break;
        // The next row's ID, not the next number: IDs far apart cost a chunk each
        // at most, never one per gap.
        TSQLiteStatement next(db, QStringLiteral("SELECT MIN(ID) FROM USAGE WHERE ID > :ID"));
        next.BindInt64ByName(QStringLiteral("ID"), last);
        if (!next.Step() || next.IsNull(0))
            break;
        first = next.GetInt64(0);
    }
    if (scan.Irregular)
        return false;
    std::sort(scan.Days.begin(), scan.Days.end(),
              [](const TUsageScan::TDaySums& a, const TUsageScan::TDaySums& b) { return a.Day < b.Day; });
    TUsageSums::THourRow row;
    for (const TUsageScan::TDaySums& day : scan.Days) {
        row.Day = day.Day;
        row.WeekDay = day.WeekDay;
        for (int hour = 0; hour < 24; ++hour) {
            if ((day.Present & (1u << hour)) == 0)
                continue;
            row.Hour = hour;
            row.DataIn = day.In[hour];
            row.DataOut = day.Out[hour];
            f(row);
        }
    }
    return true;
}

}  // namespace quellix
