// The usage database file, its schema and its upgrades, and the shared queries
// over the usage rows, and the statements of the registry's minute save. The
// schema texts are the stored schema itself: existing files were made by them, so
// they stay word for word. Nothing here decides when usage is written.
#include "core/db.h"

#include "core/os_util.h"
#include "general/date_time.h"
#include "general/files.h"
#include "general/guard.h"
#include "general/lang.h"
#include "general/log.h"
#include "general/singleton.h"
#include "general/str_format.h"

#include <QFileInfo>
#include <QLocale>
#include <sqlite3.h>
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <utility>
#include <vector>

namespace quellix {

namespace {

// The Boolean column template.
QString BoolColumn(const char* name)
{
    const QString n = QString::fromLatin1(name);
    return n + QStringLiteral(" BOOLEAN NOT NULL CHECK (") + n + QStringLiteral(" IN (0, 1)) DEFAULT 0");
}

void ExecAll(TSQLiteDB& db, std::initializer_list<QString> statements)
{
    for (const QString& sql : statements)
        db.Exec(sql);
}

void CreateHourTable(TSQLiteDB& db)
{
    db.Exec(QStringLiteral(
        "CREATE TABLE IF NOT EXISTS HOUR (WEEK_DAY INTEGER NOT NULL CHECK (WEEK_DAY BETWEEN 0 AND 6),"
        "HOUR_DAY INTEGER NOT NULL CHECK (HOUR_DAY BETWEEN 0 AND 23), STATUS CHAR(1) NOT NULL CHECK (STATUS IN "
        "('P', 'N', 'I')),PRIMARY KEY (WEEK_DAY, HOUR_DAY))"));
    db.Prepare(QStringLiteral("INSERT OR IGNORE INTO HOUR (WEEK_DAY, HOUR_DAY, STATUS) VALUES (?, ?, ?)"));
    TSQLiteFinalizer finalizer(db);
    for (int weekDay = 0; weekDay <= 6; ++weekDay) {
        for (int hour = 0; hour <= 23; ++hour) {
            db.BindInt(1, weekDay);
            db.BindInt(2, hour);
            db.BindText(3, hour >= 9 ? QStringLiteral("P") : QStringLiteral("N"));
            db.Execute();
        }
    }
    db.Finalize();
}

void Step0(TSQLiteDB& db)
{
    ExecAll(db, {
        QStringLiteral("CREATE TABLE IF NOT EXISTS CONFIG (PARAM_NAME TEXT NOT NULL PRIMARY KEY, PARAM_VALUE VARIANT)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS ADAPTER (ID INTEGER PRIMARY KEY, NAME TEXT NOT NULL, KIND INTEGER "
                       "NOT NULL, DESC TEXT NOT NULL, ")
            + BoolColumn("ACTIVE")
            + QStringLiteral(", LAST_SEEN DATETIME, GRAPH_LEFT INTEGER, GRAPH_TOP INTEGER, GRAPH_WIDTH INTEGER, "
                             "GRAPH_HEIGHT INTEGER)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS USER (ID INTEGER PRIMARY KEY NOT NULL, NAME TEXT NOT NULL)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS USAGE(ID INTEGER PRIMARY KEY, ADAPTER_ID INTEGER NOT NULL, USER_ID "
                       "INTEGER NOT NULL, DAY DATE NOT NULL, HOUR INTEGER DEFAULT 0 NOT NULL CHECK (HOUR BETWEEN 0 AND "
                       "23), DATA_IN BIGINT NOT NULL, DATA_OUT BIGINT NOT NULL, FOREIGN KEY(ADAPTER_ID) REFERENCES "
                       "ADAPTER(ID) ON UPDATE CASCADE ON DELETE CASCADE, FOREIGN KEY(USER_ID) REFERENCES USER(ID) ON "
                       "UPDATE CASCADE ON DELETE CASCADE)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS GATEWAY (HWADDR CHAR(12) PRIMARY KEY, ") + BoolColumn("ENABLED")
            + QStringLiteral(", LAST_SEEN DATETIME NOT NULL, NAME TEXT)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS AUTOREPORT (NAME GUID NOT NULL PRIMARY KEY, OUTPUT INTEGER NOT "
                       "NULL, PERIOD INTEGER NOT NULL, FORMAT INTEGER NOT NULL, TARGET TEXT NOT NULL, LAST_RUN DATE NOT "
                       "NULL)"),
    });
    CreateHourTable(db);
    ExecAll(db, {
        QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS IDX_ADAPTER_NAME ON ADAPTER(NAME)"),
        QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS IDX_USER_NAME ON USER(NAME)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS IDX_USAGE_DAY ON USAGE(DAY)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS IDX_USAGE_HOUR ON USAGE(HOUR)"),
        QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS IDX_USAGE_UNIQUE ON USAGE(ADAPTER_ID, USER_ID, DAY, HOUR)"),
        QStringLiteral("CREATE VIEW IF NOT EXISTS USAGE_WITH_STATUS AS SELECT A.NAME AS ADAPTER_NAME, US.NAME AS "
                       "USER_NAME, U.DAY, U.HOUR, U.DATA_IN, U.DATA_OUT, H.STATUS FROM USAGE U JOIN HOUR H ON "
                       "strftime('%w', DAY) = H.WEEK_DAY AND U.HOUR = H.HOUR_DAY JOIN ADAPTER A ON A.ID = U.ADAPTER_ID "
                       "JOIN USER US ON US.ID = U.USER_ID WHERE A.ACTIVE = 1"),
        QStringLiteral("CREATE TABLE SPEEDTEST (TIMESTAMP DATETIME PRIMARY KEY NOT NULL, PING INTEGER NOT NULL, AVG_IN "
                       "INTEGER NOT NULL, AVG_OUT INTEGER NOT NULL, MAX_IN INTEGER NOT NULL, MAX_OUT INTEGER NOT NULL, "
                       "IP_ADDRESS TEXT, LOCATION TEXT, ISP_NAME TEXT)"),
    });
}

void Step2(TSQLiteDB& db)
{
    ExecAll(db, {
        QStringLiteral("CREATE TABLE PROCESS (ID INTEGER PRIMARY KEY NOT NULL, FILE_NAME TEXT NOT NULL UNIQUE, "
                       "FILE_DESC TEXT NOT NULL)"),
        QStringLiteral("CREATE TABLE PROCESS_USAGE(ID INTEGER PRIMARY KEY, USAGE_ID INTEGER NOT NULL, PROCESS_ID "
                       "INTEGER NOT NULL, DATA_IN BIGINT NOT NULL, DATA_OUT BIGINT NOT NULL, FOREIGN KEY(PROCESS_ID) "
                       "REFERENCES PROCESS(ID) ON UPDATE CASCADE ON DELETE CASCADE, FOREIGN KEY(USAGE_ID) REFERENCES "
                       "USAGE(ID) ON UPDATE CASCADE ON DELETE CASCADE, UNIQUE(USAGE_ID, PROCESS_ID))"),
        QStringLiteral("CREATE VIEW PROCESS_USAGE_WITH_STATUS AS SELECT PU.PROCESS_ID, P.FILE_NAME, P.FILE_DESC, "
                       "A.NAME AS ADAPTER_NAME, US.NAME AS USER_NAME, U.DAY, U.HOUR, PU.DATA_IN, PU.DATA_OUT, H.STATUS "
                       "FROM USAGE U JOIN HOUR H ON strftime('%w', DAY) = H.WEEK_DAY AND U.HOUR = H.HOUR_DAY JOIN "
                       "ADAPTER A ON A.ID = U.ADAPTER_ID JOIN USER US ON US.ID = U.USER_ID JOIN PROCESS_USAGE PU ON "
                       "PU.USAGE_ID = U.ID JOIN PROCESS P ON P.ID = PU.PROCESS_ID WHERE A.ACTIVE = 1 AND A.KIND = 3"),
    });
}

void Step4(TSQLiteDB& db)
{
    ExecAll(db, {
        QStringLiteral("CREATE TABLE UPTIME (DAY DATE NOT NULL, HOUR INTEGER NOT NULL, BEST_PING INTEGER NOT NULL, "
                       "PING_TOTAL INTEGER NOT NULL, PING_COUNT INTEGER NOT NULL, PRIMARY KEY (DAY, HOUR))"),
        QStringLiteral("CREATE TABLE DOWNTIME (DAY DATE NOT NULL, STARTED TIME NOT NULL, DURATION INTEGER NOT NULL, "
                       "PRIMARY KEY (DAY, STARTED))"),
    });
}

void Step5(TSQLiteDB& db)
{
    ExecAll(db, {
        QStringLiteral("CREATE TABLE PEER (ID INTEGER PRIMARY KEY NOT NULL, NAME TEXT NOT NULL)"),
        QStringLiteral("CREATE TABLE PEER_USAGE (PEER_ID INTEGER NOT NULL, DAY DATE NOT NULL, HOUR INTEGER DEFAULT 0 "
                       "NOT NULL CHECK (HOUR BETWEEN 0 AND 23), DATA_IN BIGINT NOT NULL, DATA_OUT BIGINT NOT NULL, "
                       "FOREIGN KEY(PEER_ID) REFERENCES PEER(ID) ON UPDATE CASCADE ON DELETE CASCADE)"),
        QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS IDX_PEER_NAME_UNIQUE ON PEER(NAME)"),
        QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS IDX_PEER_USAGE_UNIQUE ON PEER_USAGE(PEER_ID, DAY, HOUR)"),
        QStringLiteral("ALTER TABLE ADAPTER ADD COLUMN GRAPH_DOCK INTEGER NOT NULL DEFAULT 0"),
    });
}

void Step6(TSQLiteDB& db)
{
    ExecAll(db, {
        QStringLiteral("ALTER TABLE PROCESS ADD COLUMN ") + BoolColumn("EXCLUDED"),
        QStringLiteral("DROP VIEW PROCESS_USAGE_WITH_STATUS"),
        QStringLiteral("CREATE VIEW PROCESS_USAGE_WITH_STATUS AS SELECT PU.PROCESS_ID, P.FILE_NAME, P.FILE_DESC, "
                       "A.NAME AS ADAPTER_NAME, US.NAME AS USER_NAME, U.DAY, U.HOUR, PU.DATA_IN, PU.DATA_OUT, H.STATUS, "
                       "P.EXCLUDED FROM USAGE U JOIN HOUR H ON strftime('%w', DAY) = H.WEEK_DAY AND U.HOUR = H.HOUR_DAY "
                       "JOIN ADAPTER A ON A.ID = U.ADAPTER_ID JOIN USER US ON US.ID = U.USER_ID JOIN PROCESS_USAGE PU ON "
                       "PU.USAGE_ID = U.ID JOIN PROCESS P ON P.ID = PU.PROCESS_ID WHERE A.ACTIVE = 1 AND A.KIND = 3"),
    });
}

void Step9(TSQLiteDB& db)
{
    ExecAll(db, {
        QStringLiteral("DROP VIEW USAGE_WITH_STATUS"),
        QStringLiteral("CREATE VIEW USAGE_WITH_STATUS AS SELECT A.NAME AS ADAPTER_NAME, US.NAME AS USER_NAME, U.DAY, "
                       "U.HOUR, U.DATA_IN, U.DATA_OUT, H.STATUS FROM USAGE U JOIN HOUR H ON strftime('%w', DAY) = "
                       "H.WEEK_DAY AND U.HOUR = H.HOUR_DAY JOIN ADAPTER A ON A.ID = U.ADAPTER_ID JOIN USER US ON US.ID "
                       "= U.USER_ID"),
        QStringLiteral("DROP VIEW PROCESS_USAGE_WITH_STATUS"),
        QStringLiteral("CREATE VIEW PROCESS_USAGE_WITH_STATUS AS SELECT PU.PROCESS_ID, P.FILE_NAME, P.FILE_DESC, "
                       "A.NAME AS ADAPTER_NAME, US.NAME AS USER_NAME, U.DAY, U.HOUR, PU.DATA_IN, PU.DATA_OUT, H.STATUS, "
                       "P.EXCLUDED FROM USAGE U JOIN HOUR H ON strftime('%w', DAY) = H.WEEK_DAY AND U.HOUR = H.HOUR_DAY "
                       "JOIN ADAPTER A ON A.ID = U.ADAPTER_ID JOIN USER US ON US.ID = U.USER_ID JOIN PROCESS_USAGE PU ON "
                       "PU.USAGE_ID = U.ID JOIN PROCESS P ON P.ID = PU.PROCESS_ID WHERE A.KIND = 3"),
    });
}

void Step10(TSQLiteDB& db)
{
    db.Exec(QStringLiteral("ALTER TABLE PROCESS ADD COLUMN FILE_BASE TEXT NOT NULL DEFAULT ''"));
    // The file names are read first and written through a bound statement: a name
    // is data, never part of the SQL text.
    std::vector<std::pair<int64_t, QString>> bases;
    db.Prepare(QStringLiteral("SELECT ID, FILE_NAME FROM PROCESS"));
    {
        TSQLiteFinalizer finalizer(db);
        while (db.Step())
            bases.emplace_back(db.GetInt64(0), FileBase(db.GetText(1)));
        db.Finalize();
    }
    if (!bases.empty()) {
        // FILE_BASE is NOT NULL; a name ending in a separator has an empty base,
        // which the database's EmptyStringAsNull would bind as NULL.
        db.Prepare(QStringLiteral("UPDATE PROCESS SET FILE_BASE = COALESCE(:FILE_BASE, '') WHERE ID = :ID"));
        TSQLiteFinalizer finalizer(db);
        for (const auto& [id, base] : bases) {
            db.BindTextByName(QStringLiteral("FILE_BASE"), base);
            db.BindInt64ByName(QStringLiteral("ID"), id);
            db.Execute();
        }
        db.Finalize();
    }
    ExecAll(db, {
        QStringLiteral("DROP VIEW PROCESS_USAGE_WITH_STATUS"),
        QStringLiteral("CREATE VIEW PROCESS_USAGE_WITH_STATUS AS SELECT PU.PROCESS_ID, P.FILE_NAME, P.FILE_BASE, "
                       "P.FILE_DESC, A.NAME AS ADAPTER_NAME, US.NAME AS USER_NAME, U.DAY, U.HOUR, PU.DATA_IN, "
                       "PU.DATA_OUT, H.STATUS, P.EXCLUDED FROM USAGE U JOIN HOUR H ON strftime('%w', DAY) = H.WEEK_DAY "
                       "AND U.HOUR = H.HOUR_DAY JOIN ADAPTER A ON A.ID = U.ADAPTER_ID JOIN USER US ON US.ID = U.USER_ID "
                       "JOIN PROCESS_USAGE PU ON PU.USAGE_ID = U.ID JOIN PROCESS P ON P.ID = PU.PROCESS_ID WHERE "
                       "A.KIND = 3"),
    });
}

void RunStep(TSQLiteDB& db, int from)
{
    switch (from) {
    case 0: Step0(db); break;
    case 1: db.Exec(QStringLiteral("ALTER TABLE ADAPTER ADD COLUMN ") + BoolColumn("GRAPH_PINNED")); break;
    case 2: Step2(db); break;
    case 3: db.Exec(QStringLiteral("ALTER TABLE ADAPTER ADD COLUMN GRAPH_FONT DOUBLE NOT NULL DEFAULT 1")); break;
    case 4: Step4(db); break;
    case 5: Step5(db); break;
    case 6: Step6(db); break;
    case 7: db.Exec(QStringLiteral("ALTER TABLE ADAPTER ADD COLUMN ") + BoolColumn("GRAPH_LOCKED")); break;
    case 8: db.Exec(QStringLiteral("ALTER TABLE AUTOREPORT ADD COLUMN CONTENT NOT NULL DEFAULT 3")); break;
    case 9: Step9(db); break;
    case 10: Step10(db); break;
    default: break;
    }
}

bool IsMemoryName(const QString& fileName)
{
    return fileName.isEmpty() || fileName == QLatin1String(":memory:");
}

TSingleton<TQuellixDB> g_database;

}  // namespace

QString QuellixDataFolder()
{
    return GetOSUtil().GetDataFolder(QStringLiteral("Marvendolix"), QStringLiteral("Quellix"));
}

QString QuellixDatabaseFileName()
{
    const QString folder = QuellixDataFolder();
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/Quellix.db3");
}

void UpgradeQuellixSchema(TSQLiteDB& db, int toVersion)
{
    for (int version = 0; version < toVersion; ++version) {
        if (db.GetUserVersion() != version)
            continue;
        RunStep(db, version);
        db.SetUserVersion(version + 1);
    }
}

// --- kept sums of closed days ----------------------------------------------------------------

// Per-day sums of the usage rows of one user and adapter filter, split into peak
// and off-peak hours, for the days before today: the General page asks for the
// same year and the same history every two seconds, and the period pages walk it
// again on every change. Only the minute save writes while the program runs, and
// it writes the current hour of today, which is always read from the file. Any
// other change of a kept day (a reset, a restore, an import, an excluded
// application's hours, a peer's rows), of the peak hours or of a name drops every
// sum: temporary triggers of this connection report each changed USAGE row's day,
// a rollback drops them too (a sum may have been taken inside the transaction),
// and a commit of another connection shows in PRAGMA data_version.
class TUsageSums {
public:
    // One hour of one day, every row of the filter summed.
    struct THourRow {
        int32_t Day = 0;
        int Hour = 0;
        int WeekDay = -1;  // -1: not a date
        int64_t DataIn = 0;
        int64_t DataOut = 0;
    };

    explicit TUsageSums(TQuellixDB& db) : m_db(db) {}

    // Registers the report function and the rollback hook and (re)creates the
    // triggers on the connection now open; caller holds the lock. Until it has run
    // nothing is kept.
    void Install()
    {
        Drop();
        m_installed = false;
        sqlite3* handle = m_db.Handle();
        m_db.Check(sqlite3_create_function_v2(handle, "quellix_usage_changed", 1, SQLITE_UTF8, this, &Changed,
                                              nullptr, nullptr, nullptr));
        sqlite3_rollback_hook(handle, &RolledBack, this);
        RemoveTriggers();
        // A newer program's file may lack a table: then nothing is kept.
        try {
            ExecAll(m_db, {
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
            });
        } catch (const ESQLiteException& e) {
            qCWarning(lcDb).noquote() << "usage sums are not kept:" << e.Message();
            RemoveTriggers();
            return;
        }
        m_installed = true;
    }

    // Before the schema may change (an upgrade may rebuild a table).
    void Uninstall()
    {
        Drop();
        m_installed = false;
        if (m_db.Handle())
            RemoveTriggers();
    }

    int Kept() const { return int(m_entries.size()); }

    void Drop()
    {
        m_entries.clear();
        m_statusLoaded = false;
        m_maxCovered = std::numeric_limits<int32_t>::min();
    }

    // Calls f(day, dataIn, dataOut) for every day From to To with rows under the
    // filter, oldest first. Caller holds the lock.
    template <class F>
    void ForEachDay(TDateTime from, TDateTime to, THourStatus filter, const QString& user, const QString& adapter,
                    F&& f)
    {
        const int32_t lo = DayNumber(from);
        const int32_t hi = DayNumber(to);
        if (hi < lo)
            return;
        Refresh();
        const uint8_t mask = FilterMask(filter);
        const int32_t cutoff = DayNumber(Date()) - 1;
        const int32_t closedTo = m_installed ? std::min(hi, cutoff) : lo - 1;
        if (lo <= closedTo) {
            const TEntry& entry = Cover(user, adapter, lo, cutoff);
            auto it = std::lower_bound(entry.Days.begin(), entry.Days.end(), lo,
                                       [](const TDay& d, int32_t day) { return d.Day < day; });
            for (; it != entry.Days.end() && it->Day <= closedTo; ++it)
                Emit(*it, mask, f);
        }
        std::vector<TDay> live;
        Collect(std::max(lo, closedTo + 1), hi, user, adapter, live);
        for (const TDay& day : live)
            Emit(day, mask, f);
    }

    // Reads the grouped hours of the days From to To (day numbers), oldest first,
    // passing each to f. Caller holds the lock.
    template <class F>
    void ReadHours(int32_t from, int32_t to, const QString& user, const QString& adapter, F&& f)
    {
        Refresh();
        QString sql = QStringLiteral(
            "SELECT U.DAY AS DAY, U.HOUR AS HOUR, CAST(strftime('%w', U.DAY) AS INTEGER) AS WEEK_DAY,\n"
            "SUM(U.DATA_IN) AS DATA_IN, SUM(U.DATA_OUT) AS DATA_OUT\n"
            "FROM USAGE AS U\n"
            "JOIN ADAPTER AS A ON A.ID = U.ADAPTER_ID\n"
            "JOIN USER AS US ON US.ID = U.USER_ID\n"
            "WHERE U.DAY BETWEEN :DAY_LO AND :DAY_HI\n");
        if (!user.isEmpty())
            sql += QStringLiteral("AND US.NAME = :USER_NAME\n");
        if (!adapter.isEmpty())
            sql += QStringLiteral("AND A.NAME = :ADAPTER_NAME\n");
        sql += QStringLiteral("GROUP BY U.DAY, U.HOUR\nORDER BY U.DAY, U.HOUR\n");
        m_db.Prepare(sql);
        TSQLiteFinalizer finalizer(m_db);
        m_db.BindDateByName(QStringLiteral("DAY_LO"), from);
        m_db.BindDateByName(QStringLiteral("DAY_HI"), to);
        BindUsageFilter(m_db, user, adapter);
        THourRow row;
        while (m_db.Step()) {
            row.Day = DayNumber(m_db.GetDateByName(QStringLiteral("DAY")));
            row.Hour = m_db.GetIntByName(QStringLiteral("HOUR"));
            const bool noDate = m_db.IsNullByName(QStringLiteral("WEEK_DAY"));
            row.WeekDay = noDate ? -1 : m_db.GetIntByName(QStringLiteral("WEEK_DAY"));
            row.DataIn = m_db.GetInt64ByName(QStringLiteral("DATA_IN"));
            row.DataOut = m_db.GetInt64ByName(QStringLiteral("DATA_OUT"));
            f(row);
        }
        m_db.Finalize();
    }

    // Whether the hour counts under the filter (the view's join on HOUR: an hour
    // without a status row never counts).
    bool Passes(const THourRow& row, THourStatus filter) const
    {
        const int bin = Bin(row);
        return bin >= 0 && (FilterMask(filter) & (1u << bin)) != 0;
    }

private:
    // Bins of a day: 0 peak hours, 1 off-peak hours; ignored hours are not kept.
    struct TDay {
        int32_t Day = 0;
        uint8_t Present = 0;  // bit per bin: a row was found
        int64_t In[2] = {0, 0};
        int64_t Out[2] = {0, 0};
    };
    // The days From to To (day numbers) of one filter, as far as they hold rows.
    struct TEntry {
        int32_t From = 0;
        int32_t To = -1;
        std::vector<TDay> Days;
        bool Empty() const { return To < From; }
    };
    // More filters than a window's adapter and user choices need; beyond, start over.
    static constexpr size_t kMaxFilters = 4;

    static int32_t DayNumber(TDateTime value) { return int32_t(std::floor(value)); }

    static uint8_t FilterMask(THourStatus filter)
    {
        switch (filter) {
        case hsOnPeakHour: return 1;
        case hsOffPeakHour: return 2;
        case hsIgnoreHour: return 3;
        }
        return 3;
    }

    int Bin(const THourRow& row) const
    {
        if (row.WeekDay < 0 || row.WeekDay > 6 || row.Hour < 0 || row.Hour > 23)
            return -1;
        return m_status[size_t(row.WeekDay * 24 + row.Hour)];
    }

    template <class F>
    static void Emit(const TDay& day, uint8_t mask, F& f)
    {
        if ((day.Present & mask) == 0)
            return;
        int64_t dataIn = 0;
        int64_t dataOut = 0;
        for (int bin = 0; bin < 2; ++bin) {
            if (mask & (1u << bin)) {
                dataIn = SaturatingAdd(dataIn, day.In[bin]);
                dataOut = SaturatingAdd(dataOut, day.Out[bin]);
            }
        }
        f(day.Day, dataIn, dataOut);
    }

    // Another connection's commit, and the peak hours once after every drop.
    void Refresh()
    {
        m_db.Prepare(QStringLiteral("PRAGMA data_version"));
        {
            TSQLiteFinalizer finalizer(m_db);
            const int64_t version = m_db.Step() ? m_db.GetInt64ByName(QStringLiteral("data_version")) : -1;
            m_db.Finalize();
            if (version != m_dataVersion) {
                Drop();
                m_dataVersion = version;
            }
        }
        // Without the triggers a change of the peak hours would go unseen.
        if (m_statusLoaded && m_installed)
            return;
        m_status.fill(-1);
        m_db.Prepare(QStringLiteral("SELECT WEEK_DAY, HOUR_DAY, STATUS FROM HOUR"));
        TSQLiteFinalizer finalizer(m_db);
        while (m_db.Step()) {
            const int weekDay = m_db.GetIntByName(QStringLiteral("WEEK_DAY"));
            const int hour = m_db.GetIntByName(QStringLiteral("HOUR_DAY"));
            const QString status = m_db.GetTextByName(QStringLiteral("STATUS"));
            if (weekDay < 0 || weekDay > 6 || hour < 0 || hour > 23)
                continue;
            m_status[size_t(weekDay * 24 + hour)] = status == QLatin1String("P")   ? 0
                                                    : status == QLatin1String("N") ? 1
                                                                                   : -1;
        }
        m_db.Finalize();
        m_statusLoaded = true;
    }

    // Appends the days From to To (day numbers) to days, folded into their bins.
    void Collect(int32_t from, int32_t to, const QString& user, const QString& adapter, std::vector<TDay>& days)
    {
        if (to < from)
            return;
        ReadHours(from, to, user, adapter, [&](const THourRow& row) {
            const int bin = Bin(row);
            if (bin < 0 || row.Day == 0)
                return;
            if (days.empty() || days.back().Day != row.Day)
                days.push_back(TDay{row.Day});
            TDay& day = days.back();
            day.Present |= uint8_t(1u << bin);
            day.In[bin] = SaturatingAdd(day.In[bin], row.DataIn);
            day.Out[bin] = SaturatingAdd(day.Out[bin], row.DataOut);
        });
    }

    // The filter's sums, reaching from at least From to the cutoff.
    const TEntry& Cover(const QString& user, const QString& adapter, int32_t from, int32_t cutoff)
    {
        const auto key = std::make_pair(user, adapter);
        auto found = m_entries.find(key);
        if (found == m_entries.end()) {
            if (m_entries.size() >= kMaxFilters)
                m_entries.clear();
            found = m_entries.emplace(key, TEntry{}).first;
        }
        TEntry& entry = found->second;
        if (entry.Empty()) {
            Collect(from, cutoff, user, adapter, entry.Days);
            entry.From = from;
            entry.To = cutoff;
        } else {
            if (from < entry.From) {
                std::vector<TDay> earlier;
                Collect(from, entry.From - 1, user, adapter, earlier);
                entry.Days.insert(entry.Days.begin(), earlier.begin(), earlier.end());
                entry.From = from;
            }
            if (cutoff > entry.To) {
                Collect(entry.To + 1, cutoff, user, adapter, entry.Days);
                entry.To = cutoff;
            }
        }
        m_maxCovered = std::max(m_maxCovered, entry.To);
        return entry;
    }

    void RemoveTriggers()
    {
        for (const char* name : {"USAGE_INSERT", "USAGE_UPDATE", "USAGE_DELETE", "HOUR_INSERT", "HOUR_UPDATE",
                                 "HOUR_DELETE", "ADAPTER_NAME", "ADAPTER_DELETE", "USER_NAME", "USER_DELETE"})
            m_db.Exec(QStringLiteral("DROP TRIGGER IF EXISTS temp.QX_SUMS_") + QString::fromLatin1(name));
    }

    // quellix_usage_changed(day): a row of that day changed; NULL: something every
    // sum depends on changed.
    static void Changed(sqlite3_context* context, int, sqlite3_value** values)
    {
        auto* self = static_cast<TUsageSums*>(sqlite3_user_data(context));
        sqlite3_result_null(context);
        if (self->m_entries.empty())
            return;
        sqlite3_value* value = values[0];
        if (sqlite3_value_type(value) == SQLITE_TEXT) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
            const int32_t day = DayNumber(
                ParseSQLiteDateTime(QString::fromUtf8(text, sqlite3_value_bytes(value))));
            if (day != 0 && day > self->m_maxCovered)
                return;  // today's minute save
        }
        self->Drop();
    }

    static void RolledBack(void* self) { static_cast<TUsageSums*>(self)->Drop(); }

    TQuellixDB& m_db;
    bool m_installed = false;
    std::map<std::pair<QString, QString>, TEntry> m_entries;
    int32_t m_maxCovered = std::numeric_limits<int32_t>::min();
    int64_t m_dataVersion = -1;
    bool m_statusLoaded = false;
    std::array<int8_t, 7 * 24> m_status{};
};

// --- TQuellixDB --------------------------------------------------------------------------

TQuellixDB::TQuellixDB() : m_sums(std::make_unique<TUsageSums>(*this))
{
    const QString folder = QuellixDataFolder();
    // A folder that cannot be made is logged here; the open below then fails too and
    // falls back to memory.
    if (!folder.isEmpty())
        Guard(lcDb, "creating the data folder", [&] { MakePrivateFolder(folder); });
    OpenOrFallBack(QuellixDatabaseFileName());
}

TQuellixDB::TQuellixDB(const QString& fileName, int busyTimeoutMs)
    : m_busyTimeoutMs(busyTimeoutMs), m_sums(std::make_unique<TUsageSums>(*this))
{
    OpenOrFallBack(fileName);
}

TQuellixDB::~TQuellixDB() = default;

void TQuellixDB::OpenOrFallBack(const QString& fileName)
{
    try {
        if (fileName.isEmpty())  // no home folder to keep it in
            throw ESQLiteException(QStringLiteral("No data folder for the usage database"));
        // Only a missing file is created, private from its first byte (through a
        // dangling link too, which SQLite would follow with the umask's mode); an
        // existing one is never rewritten here.
        if (!IsMemoryName(fileName) && !QFileInfo::exists(fileName))
            MakePrivateFile(fileName);
        Open(fileName);
        // SQLite quietly opens a file it may not write read-only; every save would fail.
        if (sqlite3_db_readonly(Handle(), "main") == 1)
            throw ESQLiteException(SQLiteResultText(SQLITE_READONLY) + QStringLiteral(": ") + fileName);
        FinishOpen();
        return;
    } catch (const ESQLiteException& e) {
        // Another copy holds the file: it is usable, only not yet.
        if (e.IsBusy() && Handle()) {
            m_waiting = true;
            m_waitReason = e.Message();
            m_lastTryMs = GetTickCount64();
            qCWarning(lcDb).noquote() << Format(QStringLiteral("the usage database %s is busy (%s); recording waits "
                                                              "and tries again every %d s"),
                                               {fileName, m_waitReason, kRetryOpenMs / 1000});
            return;
        }
        FallBack(fileName, e.Message());
    } catch (const std::exception& e) {
        FallBack(fileName, QString::fromUtf8(e.what()));
    }
}

void TQuellixDB::FinishOpen()
{
    {
        TSQLiteLock lock(*this);
        SetBusyTimeout(m_busyTimeoutMs);
        // A damaged file is never written: every save would fail, or worse, spread
        // the damage. The whole file is read once; see the database benchmark for
        // what that costs on years of usage.
        if (!IsMemoryName(FileName())) {
            const QString verdict = QuickCheck();
            if (verdict != QLatin1String("ok"))
                throw ESQLiteException(SQLiteResultText(SQLITE_CORRUPT) + QStringLiteral(": ") + verdict,
                                       SQLITE_CORRUPT);
        }
    }
    InitDatabase();
}

void TQuellixDB::FallBack(const QString& fileName, const QString& reason)
{
    m_waiting = false;
    m_fallback = true;
    m_fallbackFileName = fileName;
    m_fallbackReason = reason;
    qCCritical(lcDb).noquote() << Format(QStringLiteral("cannot use the usage database %s (%s); usage is "
                                                       "recorded in memory only and lost at exit"),
                                        {fileName, m_fallbackReason});
    Close();
    // Nothing is left to fall back to when even this fails: the error goes to the caller.
    Open(QStringLiteral(":memory:"));
    InitDatabase();
}

bool TQuellixDB::RetryOpen()
{
    if (!m_waiting)
        return true;
    const uint64_t now = GetTickCount64();
    if (now - m_lastTryMs < static_cast<uint64_t>(kRetryOpenMs))
        return false;
    m_lastTryMs = now;
    const QString fileName = FileName();  // a copy: the fallback opens another
    // A short wait for the lock this time; the usual one again afterwards.
    struct TWaitGuard {
        TQuellixDB& Db;
        int Usual;
        ~TWaitGuard()
        {
            Db.m_busyTimeoutMs = Usual;
            try {
                Db.SetBusyTimeout(Usual);
            } catch (const std::exception& e) {
                qCWarning(lcDb) << "cannot set the busy time-out:" << e.what();
            }
        }
    } guard{*this, m_busyTimeoutMs};
    m_busyTimeoutMs = std::min(m_busyTimeoutMs, kRetryWaitMs);
    try {
        FinishOpen();
    } catch (const ESQLiteException& e) {
        if (e.IsBusy()) {
            m_waitReason = e.Message();
            return false;
        }
        FallBack(fileName, e.Message());
        return true;
    } catch (const std::exception& e) {
        FallBack(fileName, QString::fromUtf8(e.what()));
        return true;
    }
    m_waiting = false;
    qCInfo(lcDb).noquote() << "the usage database" << FileName() << "is free again";
    return true;
}

QString TQuellixDB::StatusText() const
{
    if (m_waiting)
        return Format(Lang().Translate(QStringLiteral(
                          "The usage database %s is in use by another program (%s). Recording waits until it is "
                          "free.")),
                      {FileName(), m_waitReason});
    if (!m_fallback)
        return {};
    return Format(Lang().Translate(QStringLiteral(
                      "The usage database %s cannot be used (%s). Usage is kept in memory and lost when the "
                      "program ends.")),
                  {m_fallbackFileName, m_fallbackReason});
}

void TQuellixDB::InitDatabase()
{
    TSQLiteLock lock(*this);
    SetEmptyStringAsNull(true);
    SetBusyTimeout(m_busyTimeoutMs);
    Exec(QStringLiteral("PRAGMA temp_store = 2"));
    Exec(QStringLiteral("PRAGMA foreign_keys = ON"));
    Exec(QStringLiteral("PRAGMA synchronous = NORMAL"));
    Exec(QStringLiteral("PRAGMA journal_mode = DELETE"));
    // The write lock from the start: a deferred transaction that reads the version
    // and then writes the schema fails at once, without the busy wait, when another
    // copy started at the same moment took the write lock in between.
    TSQLiteTransaction transaction(*this, TTransactionMode::Immediate);
    const int version = GetUserVersion();
    if (version < 0)
        throw ESQLiteException(Format(QStringLiteral("unknown schema version %d"), {version}));
    // Opened, reopened in memory or restored: nothing kept is true any more.
    m_sums->Uninstall();
    UpgradeQuellixSchema(*this);
    m_sums->Install();
    transaction.Commit();
}

QStringList TQuellixDB::RequiredTables() const
{
    return {QStringLiteral("CONFIG"),     QStringLiteral("ADAPTER"),    QStringLiteral("USER"),
            QStringLiteral("USAGE"),      QStringLiteral("GATEWAY"),    QStringLiteral("AUTOREPORT"),
            QStringLiteral("HOUR"),       QStringLiteral("SPEEDTEST")};
}

// --- usage queries -----------------------------------------------------------------------

namespace {

const QString kUserParam = QStringLiteral("USER_NAME");
const QString kAdapterParam = QStringLiteral("ADAPTER_NAME");

// The head shared by the range and the last-hours statements.
const QString kUsageSelect = QStringLiteral(
    "SELECT\n"
    "COALESCE(SUM(DATA_IN), 0) AS DATA_IN,\n"
    "COALESCE(SUM(DATA_OUT), 0) AS DATA_OUT,\n"
    "COALESCE(MIN(DAY), 0) AS DAY_LO,\n"
    "COALESCE(MAX(DAY), 0) AS DAY_HI\n"
    "FROM USAGE_WITH_STATUS\n");

// Reads the one row of a usage statement; a range without usage leaves zeros
// (the 0 of COALESCE reads as no date).
void ReadUsageRow(TSQLiteDB& db, TUsageTotals& totals)
{
    if (!db.Step())
        return;
    totals.DayLo = db.GetDateByName(QStringLiteral("DAY_LO"));
    totals.DayHi = db.GetDateByName(QStringLiteral("DAY_HI"));
    totals.DataIn = db.GetInt64ByName(QStringLiteral("DATA_IN"));
    totals.DataOut = db.GetInt64ByName(QStringLiteral("DATA_OUT"));
}

// Blanks and control characters (everything up to the space) off both ends.
QString TrimControls(const QString& text)
{
    qsizetype lo = 0;
    qsizetype hi = text.size();
    while (lo < hi && text.at(lo).unicode() <= 0x20)
        ++lo;
    while (hi > lo && text.at(hi - 1).unicode() <= 0x20)
        --hi;
    return text.mid(lo, hi - lo);
}

int64_t SelectInt64(TSQLiteDBEx& db, const QString& sql, const QString& column)
{
    db.Prepare(sql);
    TSQLiteFinalizer finalizer(db);
    const int64_t value = db.Step() ? db.GetInt64ByName(column) : 0;
    db.Finalize();
    return value;
}

}  // namespace

QString UsageFilterSql(THourStatus filter, const QString& user, const QString& adapter)
{
    QString sql;
    switch (filter) {
    case hsOnPeakHour: sql += QStringLiteral("AND STATUS = 'P'\n"); break;
    case hsOffPeakHour: sql += QStringLiteral("AND STATUS = 'N'\n"); break;
    case hsIgnoreHour: sql += QStringLiteral("AND STATUS <> 'I'\n"); break;
    }
    if (!user.isEmpty())
        sql += QStringLiteral("AND USER_NAME = :USER_NAME\n");
    // With an adapter but no user, SQLite would walk the adapter's rows of every
    // year through IDX_USAGE_UNIQUE (ADAPTER_ID first, USER_ID before DAY) instead
    // of the range's days; the unary + keeps the name off its index so the day
    // index leads. With a user too, the unique index is searched on both ids and
    // the day range, which is better still.
    if (!adapter.isEmpty())
        sql += user.isEmpty() ? QStringLiteral("AND +ADAPTER_NAME = :ADAPTER_NAME\n")
                              : QStringLiteral("AND ADAPTER_NAME = :ADAPTER_NAME\n");
    return sql;
}

void BindUsageFilter(TSQLiteDB& db, const QString& user, const QString& adapter)
{
    if (!user.isEmpty())
        db.BindTextByName(kUserParam, user);
    if (!adapter.isEmpty())
        db.BindTextByName(kAdapterParam, adapter);
}

QString UsageRangeSql(THourStatus filter, const QString& user, const QString& adapter)
{
    return kUsageSelect + QStringLiteral("WHERE DAY BETWEEN :DAY_LO AND :DAY_HI\n")
        + UsageFilterSql(filter, user, adapter);
}

void TQuellixDB::ResetHourStatusCache()
{
    m_cachedHour = -1;
    m_cachedStatus = hsIgnoreHour;
}

THourStatus TQuellixDB::GetCurrentHourStatus()
{
    const int hour = HourOf(Now());
    if (hour == m_cachedHour)
        return m_cachedStatus;
    m_cachedHour = hour;
    TSQLiteLock lock(*this);
    QString status;
    try {
        // SQLite's 'now' reads the program's clock through the clock VFS.
        GetTable(QStringLiteral("SELECT STATUS FROM HOUR WHERE\n"
                                "WEEK_DAY = strftime('%w', 'now', 'localtime') AND\n"
                                "HOUR_DAY = strftime('%H', 'now', 'localtime')\n"));
        status = GetTableValue(1);  // the header row comes first
    } catch (...) {
        FreeTable();
        // A failed look-up must not stay cached for the rest of the hour.
        m_cachedHour = -1;
        throw;
    }
    FreeTable();
    if (status.startsWith(QLatin1Char('N')))
        m_cachedStatus = hsOffPeakHour;
    else if (status.startsWith(QLatin1Char('P')))
        m_cachedStatus = hsOnPeakHour;
    else
        m_cachedStatus = hsIgnoreHour;
    return m_cachedStatus;
}

void TQuellixDB::GetUsage(TUsageTotals& totals, TDateTime from, TDateTime to, THourStatus filter,
                          const QString& user, const QString& adapter)
{
    totals = TUsageTotals{};
    totals.PeriodFrom = from;
    totals.PeriodTo = to;
    TSQLiteLock lock(*this);
    m_sums->ForEachDay(from, to, filter, user, adapter, [&](int32_t day, int64_t dataIn, int64_t dataOut) {
        if (totals.DayLo == 0)
            totals.DayLo = day;
        totals.DayHi = day;
        totals.Add(dataIn, dataOut);
    });
}

std::vector<TDayUsage> TQuellixDB::GetUsagePerDay(TDateTime from, TDateTime to, THourStatus filter,
                                                  const QString& user, const QString& adapter)
{
    std::vector<TDayUsage> days;
    TSQLiteLock lock(*this);
    m_sums->ForEachDay(from, to, filter, user, adapter, [&](int32_t day, int64_t dataIn, int64_t dataOut) {
        days.push_back({TDateTime(day), dataIn, dataOut});
    });
    return days;
}

std::vector<THourUsage> TQuellixDB::GetUsagePerHour(TDateTime day, THourStatus filter, const QString& user,
                                                    const QString& adapter)
{
    std::vector<THourUsage> hours;
    TSQLiteLock lock(*this);
    const auto d = int32_t(std::floor(day));
    m_sums->ReadHours(d, d, user, adapter, [&](const TUsageSums::THourRow& row) {
        if (m_sums->Passes(row, filter))
            hours.push_back({row.Hour, row.DataIn, row.DataOut});
    });
    std::reverse(hours.begin(), hours.end());
    return hours;
}

QStringList TQuellixDB::GetUserNames()
{
    QStringList names;
    TSQLiteLock lock(*this);
    Prepare(QStringLiteral("SELECT NAME FROM USER ORDER BY NAME"));
    TSQLiteFinalizer finalizer(*this);
    while (Step())
        names << GetTextByName(QStringLiteral("NAME"));
    Finalize();
    return names;
}

void TQuellixDB::DropUsageSums()
{
    TSQLiteLock lock(*this);
    m_sums->Drop();
}

int TQuellixDB::KeptUsageSums()
{
    TSQLiteLock lock(*this);
    return m_sums->Kept();
}

void TQuellixDB::GetUsageOfPeriod(TPeriodKind kind, int weekStartsOn, int monthStartsOn, TUsageTotals& totals,
                                  QString& caption, THourStatus filter, const QString& user, const QString& adapter)
{
    TDateTime from = 0;
    TDateTime to = 0;
    caption = CalcPeriod(kind, from, to, 0, weekStartsOn, monthStartsOn);
    GetUsage(totals, from, to, filter, user, adapter);
}

// Today and the year do not depend on where weeks and months start.
void TQuellixDB::GetUsageToday(TUsageTotals& totals, QString& caption, THourStatus filter, const QString& user,
                               const QString& adapter)
{
    GetUsageOfPeriod(pkDay, 1, 1, totals, caption, filter, user, adapter);
}

void TQuellixDB::GetUsageThisWeek(TUsageTotals& totals, QString& caption, THourStatus filter, const QString& user,
                                  const QString& adapter, int weekStartsOn)
{
    GetUsageOfPeriod(pkWeek, weekStartsOn, 1, totals, caption, filter, user, adapter);
}

void TQuellixDB::GetUsageThisMonth(TUsageTotals& totals, QString& caption, THourStatus filter,
                                   const QString& user, const QString& adapter, int monthStartsOn)
{
    GetUsageOfPeriod(pkMonth, 1, monthStartsOn, totals, caption, filter, user, adapter);
}

void TQuellixDB::GetUsageThisYear(TUsageTotals& totals, QString& caption, THourStatus filter, const QString& user,
                                  const QString& adapter)
{
    GetUsageOfPeriod(pkYear, 1, 1, totals, caption, filter, user, adapter);
}

void TQuellixDB::GetUsageAllTime(TUsageTotals& totals, QString& caption, THourStatus filter, const QString& user,
                                 const QString& adapter)
{
    GetUsage(totals, 0, Date(), filter, user, adapter);
    // Day 0 of the date scale is 1899; showing it as "since" would be a lie.
    if (totals.DayLo == 0)
        caption = Lang().Translate(QStringLiteral("no data"));
    else
        caption = QLocale().toString(ToQDate(totals.DayLo), QLocale::ShortFormat);
}

void TQuellixDB::GetUsageLastHours(TUsageTotals& totals, THourStatus filter, const QString& user,
                                   const QString& adapter, double hours)
{
    totals = TUsageTotals{};
    // The hour condition cannot use an index. The day range around it holds every
    // row the condition can accept (a day of slack at each end covers a clock that
    // moves on between here and the statement), so the day index does the walking
    // and the condition alone still decides.
    const TDateTime now = Now();
    const TDateTime firstDay = std::max(1.0, std::floor(now - std::max(0.0, hours) / 24.0) - 1);
    const TDateTime lastDay = std::floor(now) + 1;
    TSQLiteLock lock(*this);
    Prepare(kUsageSelect
            + QStringLiteral("WHERE\n"
                             "(\n"
                             "julianday('now', 'localtime')\n"
                             " - \n"
                             "julianday(datetime(day, '+' || hour || ' hour'))\n"
                             ") * 24 BETWEEN 0 AND :HOURS\n"
                             "AND DAY BETWEEN :DAY_FROM AND :DAY_TO\n")
            + UsageFilterSql(filter, user, adapter));
    TSQLiteFinalizer finalizer(*this);
    BindDoubleByName(QStringLiteral("HOURS"), hours);
    BindDateByName(QStringLiteral("DAY_FROM"), firstDay);
    BindDateByName(QStringLiteral("DAY_TO"), lastDay);
    BindUsageFilter(*this, user, adapter);
    ReadUsageRow(*this, totals);
    Finalize();
}

TProcessUsageList TQuellixDB::GetProcessUsage(TDateTime from, TDateTime to, THourStatus filter,
                                              const QString& user, const QString& adapter)
{
    TProcessUsageList list;
    TSQLiteLock lock(*this);
    Prepare(QStringLiteral("WITH\n"
                           "LATEST_PROCESS AS (SELECT FILE_BASE, FILE_DESC, MAX(ID) AS MAX_ID\n"
                           "FROM PROCESS GROUP BY FILE_BASE, FILE_DESC),\n"
                           "USAGE_SUMMARY AS (SELECT PU.FILE_BASE, PU.FILE_DESC,\n"
                           "COALESCE(SUM(DATA_IN), 0) AS DATA_IN,\n"
                           "COALESCE(SUM(DATA_OUT), 0) AS DATA_OUT,\n"
                           "COALESCE(SUM(DATA_IN + DATA_OUT), 0) AS DATA_BOTH,\n"
                           "COALESCE(MIN(DAY), 0) AS DAY_LO,\n"
                           "COALESCE(MAX(DAY), 0) AS DAY_HI\n"
                           "FROM PROCESS_USAGE_WITH_STATUS AS PU\n"
                           "WHERE DAY BETWEEN :DAY_LO AND :DAY_HI\n")
            + UsageFilterSql(filter, user, adapter)
            + QStringLiteral("GROUP BY FILE_BASE, FILE_DESC\n"
                             "HAVING DATA_BOTH > 0)\n"
                             "SELECT P.FILE_NAME, US.FILE_BASE, US.FILE_DESC, P.EXCLUDED,\n"
                             "US.DATA_IN, US.DATA_OUT, US.DATA_BOTH, US.DAY_LO, US.DAY_HI\n"
                             "FROM USAGE_SUMMARY AS US JOIN LATEST_PROCESS AS LP\n"
                             "ON LP.FILE_BASE = US.FILE_BASE AND LP.FILE_DESC = US.FILE_DESC\n"
                             "JOIN PROCESS AS P ON P.ID = LP.MAX_ID\n"
                             "ORDER BY US.DATA_BOTH DESC\n"));
    TSQLiteFinalizer finalizer(*this);
    BindDateByName(QStringLiteral("DAY_LO"), from);
    BindDateByName(QStringLiteral("DAY_HI"), to);
    BindUsageFilter(*this, user, adapter);
    while (Step()) {
        TProcessUsageItem item;
        item.FileName = GetTextByName(QStringLiteral("FILE_NAME"));
        item.FileBase = GetTextByName(QStringLiteral("FILE_BASE"));
        item.FileDesc = GetTextByName(QStringLiteral("FILE_DESC"));
        item.DataIn = GetInt64ByName(QStringLiteral("DATA_IN"));
        item.DataOut = GetInt64ByName(QStringLiteral("DATA_OUT"));
        item.Excluded = GetIntByName(QStringLiteral("EXCLUDED")) != 0;
        if (TrimControls(item.FileDesc).isEmpty())
            item.FileDesc = item.FileBase;
        list.push_back(std::move(item));
    }
    Finalize();
    return list;
}

bool TQuellixDB::GetTotalUsage(int64_t& total, int64_t& dataIn, int64_t& dataOut, int32_t& days)
{
    total = dataIn = dataOut = 0;
    days = 0;
    bool result = false;
    TSQLiteLock lock(*this);
    Prepare(QStringLiteral("SELECT COALESCE(SUM(DATA_IN), 0) AS DATA_IN, COALESCE(SUM(DATA_OUT), 0) AS DATA_OUT, "
                           "COALESCE(MIN(DAY), 0) AS DAY_LO, COALESCE(MAX(DAY), 0) AS DAY_HI FROM USAGE"));
    TSQLiteFinalizer finalizer(*this);
    if (Step()) {
        dataIn = GetInt64ByName(QStringLiteral("DATA_IN"));
        dataOut = GetInt64ByName(QStringLiteral("DATA_OUT"));
        total = SaturatingAdd(dataIn, dataOut);
        if (total > 0) {
            const TDateTime lo = GetDateByName(QStringLiteral("DAY_LO"));
            const TDateTime hi = GetDateByName(QStringLiteral("DAY_HI"));
            days = static_cast<int32_t>(std::lround(hi - lo)) + 1;
            result = true;
        }
    }
    Finalize();
    return result;
}

int32_t TQuellixDB::GetProcessCount()
{
    TSQLiteLock lock(*this);
    return static_cast<int32_t>(SelectInt64(*this, QStringLiteral("SELECT COUNT(*) AS CNT FROM PROCESS"),
                                            QStringLiteral("CNT")));
}

QStringList TQuellixDB::GetExcludedProcesses()
{
    QStringList paths;
    TSQLiteLock lock(*this);
    Prepare(QStringLiteral("SELECT FILE_NAME FROM PROCESS WHERE EXCLUDED <> 0"));
    TSQLiteFinalizer finalizer(*this);
    while (Step())
        paths << GetText(0);
    Finalize();
    return paths;
}

bool TQuellixDB::GetMaxSpeeds(int64_t& maxIn, int64_t& maxOut)
{
    maxIn = maxOut = 0;
    TSQLiteLock lock(*this);
    Prepare(QStringLiteral("SELECT COALESCE(MAX(MAX_IN), 0) AS MAX_IN, COALESCE(MAX(MAX_OUT), 0) AS MAX_OUT FROM "
                           "SPEEDTEST"));
    TSQLiteFinalizer finalizer(*this);
    if (Step()) {
        maxIn = GetInt64ByName(QStringLiteral("MAX_IN"));
        maxOut = GetInt64ByName(QStringLiteral("MAX_OUT"));
    }
    Finalize();
    return maxIn > 0 || maxOut > 0;
}

double TQuellixDB::GetUptimePercent()
{
    TSQLiteLock lock(*this);
    const int64_t pings = SelectInt64(*this, QStringLiteral("SELECT COALESCE(SUM(PING_COUNT), 0) AS TOTAL FROM UPTIME"),
                                      QStringLiteral("TOTAL"));
    if (pings <= 0)
        return -1;
    const int64_t down = SelectInt64(*this, QStringLiteral("SELECT COALESCE(SUM(DURATION), 0) AS TOTAL FROM DOWNTIME"),
                                     QStringLiteral("TOTAL"));
    // One ping every 10 seconds: the pings give the monitored time in seconds.
    const float monitored = static_cast<float>(pings) * 10.0f;
    const float percent = (1.0f - static_cast<float>(down) / monitored) * 100.0f;
    return percent < 0 ? 0.0 : static_cast<double>(percent);
}

// --- the registry's rows -----------------------------------------------------------------

std::vector<TAdapterRecord> TQuellixDB::ReadAdapters()
{
    std::vector<TAdapterRecord> adapters;
    TSQLiteLock lock(*this);
    Prepare(QStringLiteral("SELECT NAME, DESC, KIND, ACTIVE FROM ADAPTER ORDER BY ID"));
    TSQLiteFinalizer finalizer(*this);
    while (Step()) {
        TAdapterRecord record;
        record.Name = GetText(0);
        record.Description = GetText(1);
        record.Kind = static_cast<uint8_t>(GetInt(2));
        record.Active = GetInt(3) != 0;
        adapters.push_back(std::move(record));
    }
    Finalize();
    return adapters;
}

void TQuellixDB::RenameAdapter(const QString& oldName, const QString& newName)
{
    TSQLiteLock lock(*this);
    Prepare(QStringLiteral("UPDATE ADAPTER SET NAME = :NEW WHERE NAME = :OLD"));
    TSQLiteFinalizer finalizer(*this);
    BindTextByName(QStringLiteral("OLD"), oldName);
    BindTextByName(QStringLiteral("NEW"), newName);
    Execute();
    Finalize();
}

void TQuellixDB::UpsertAdapters(const std::vector<TAdapterRecord>& adapters, TDateTime lastSeen)
{
    TSQLiteLock lock(*this);
    std::vector<const TAdapterRecord*> missing;
    {
        Prepare(QStringLiteral(
            "UPDATE ADAPTER SET DESC = :DESC, ACTIVE = :ACTIVE, LAST_SEEN = :LAST_SEEN WHERE NAME = :NAME"));
        TSQLiteFinalizer finalizer(*this);
        BindDateTimeByName(QStringLiteral("LAST_SEEN"), lastSeen);
        for (const TAdapterRecord& adapter : adapters) {
            BindTextByName(QStringLiteral("NAME"), adapter.Name);
            BindTextByName(QStringLiteral("DESC"), adapter.Description);
            BindBoolByName(QStringLiteral("ACTIVE"), adapter.Active);
            Execute();
            if (Changes() == 0 && adapter.Active)
                missing.push_back(&adapter);
        }
        Finalize();
    }
    if (missing.empty())
        return;
    Prepare(QStringLiteral("INSERT INTO ADAPTER (NAME, DESC, KIND, ACTIVE, LAST_SEEN) VALUES (:NAME, :DESC, "
                           ":KIND, :ACTIVE, :LAST_SEEN)"));
    TSQLiteFinalizer finalizer(*this);
    BindDateTimeByName(QStringLiteral("LAST_SEEN"), lastSeen);
    for (const TAdapterRecord* adapter : missing) {
        BindTextByName(QStringLiteral("NAME"), adapter->Name);
        BindTextByName(QStringLiteral("DESC"), adapter->Description);
        BindIntByName(QStringLiteral("KIND"), adapter->Kind);
        BindBoolByName(QStringLiteral("ACTIVE"), adapter->Active);
        Execute();
    }
    Finalize();
}

void TQuellixDB::AddUser(const QString& name)
{
    TSQLiteLock lock(*this);
    Prepare(QStringLiteral("INSERT OR IGNORE INTO USER (NAME) VALUES (:NAME)"));
    TSQLiteFinalizer finalizer(*this);
    BindTextByName(QStringLiteral("NAME"), name);
    Execute();
    Finalize();
}

void TQuellixDB::AddHourUsage(const QString& user, TDateTime day, int hour,
                              const std::vector<TAdapterHourUsage>& usage)
{
    if (usage.empty())
        return;
    TSQLiteLock lock(*this);
    Prepare(QStringLiteral(
        "INSERT INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) VALUES ((SELECT ID FROM ADAPTER "
        "WHERE ADAPTER.NAME = :ADAPTER_NAME),(SELECT ID FROM USER WHERE USER.NAME = :USER_NAME),:DAY, :HOUR, "
        ":DATA_IN, :DATA_OUT) ON CONFLICT(ADAPTER_ID, USER_ID, DAY, HOUR) DO UPDATE SET DATA_IN = DATA_IN + "
        "excluded.DATA_IN, DATA_OUT = DATA_OUT + excluded.DATA_OUT"));
    TSQLiteFinalizer finalizer(*this);
    BindDateByName(QStringLiteral("DAY"), day);
    BindIntByName(QStringLiteral("HOUR"), hour);
    BindTextByName(QStringLiteral("USER_NAME"), user);
    for (const TAdapterHourUsage& row : usage) {
        BindInt64ByName(QStringLiteral("DATA_IN"), row.DataIn);
        BindInt64ByName(QStringLiteral("DATA_OUT"), row.DataOut);
        BindTextByName(QStringLiteral("ADAPTER_NAME"), row.AdapterName);
        Execute();
    }
    Finalize();
}

void TQuellixDB::BookApplicationsHour(const QString& applicationsAdapter, const QString& user, TDateTime day,
                                      int hour, const std::vector<TProcessHourUsage>& processes)
{
    TSQLiteLock lock(*this);
    auto bindRow = [&] {
        BindDateByName(QStringLiteral("DAY"), day);
        BindIntByName(QStringLiteral("HOUR"), hour);
        BindTextByName(QStringLiteral("USER_NAME"), user);
        BindTextByName(QStringLiteral("ADAPTER_NAME"), applicationsAdapter);
    };
    {
        Prepare(QStringLiteral(
            "INSERT OR IGNORE INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) VALUES ((SELECT ID "
            "FROM ADAPTER WHERE ADAPTER.NAME = :ADAPTER_NAME),(SELECT ID FROM USER WHERE USER.NAME = "
            ":USER_NAME),:DAY, :HOUR, 0, 0)"));
        TSQLiteFinalizer finalizer(*this);
        bindRow();
        Execute();
        Finalize();
    }
    int64_t usageId = 0;
    {
        Prepare(QStringLiteral(
            "SELECT ID FROM USAGE WHERE ADAPTER_ID = (SELECT ID FROM ADAPTER WHERE ADAPTER.NAME = :ADAPTER_NAME) "
            "AND USER_ID = (SELECT ID FROM USER WHERE USER.NAME = :USER_NAME) AND DAY = :DAY AND HOUR = :HOUR"));
        TSQLiteFinalizer finalizer(*this);
        bindRow();
        if (!Step() || IsNull(0))
            throw ESQLiteException(QStringLiteral("Failed to get USAGE.ID"));
        usageId = GetInt64(0);
        Finalize();
    }
    if (!processes.empty()) {
        {
            Prepare(QStringLiteral("INSERT OR IGNORE INTO PROCESS (FILE_NAME, FILE_BASE, FILE_DESC) VALUES "
                                   "(:FILE_NAME, :FILE_BASE, :FILE_DESC)"));
            TSQLiteFinalizer finalizer(*this);
            for (const TProcessHourUsage& process : processes) {
                // Both columns are NOT NULL and empty texts bind as NULL: a path
                // ending in a separator, or a missing description, must not fail
                // every save.
                QString base = FileBase(process.ImagePath);
                if (base.isEmpty())
                    base = process.ImagePath;
                BindTextByName(QStringLiteral("FILE_NAME"), process.ImagePath);
                BindTextByName(QStringLiteral("FILE_BASE"), base);
                BindTextByName(QStringLiteral("FILE_DESC"), process.Description.isEmpty() ? base : process.Description);
                Execute();
            }
            Finalize();
        }
        Prepare(QStringLiteral(
            "INSERT INTO PROCESS_USAGE (USAGE_ID, PROCESS_ID, DATA_IN, DATA_OUT) VALUES (:USAGE_ID, (SELECT ID "
            "FROM PROCESS WHERE FILE_NAME = :FILE_NAME), :DATA_IN, :DATA_OUT) ON CONFLICT(USAGE_ID, PROCESS_ID) "
            "DO UPDATE SET DATA_IN = DATA_IN + excluded.DATA_IN, DATA_OUT = DATA_OUT + excluded.DATA_OUT"));
        TSQLiteFinalizer finalizer(*this);
        BindInt64ByName(QStringLiteral("USAGE_ID"), usageId);
        for (const TProcessHourUsage& process : processes) {
            BindInt64ByName(QStringLiteral("DATA_IN"), process.DataIn);
            BindInt64ByName(QStringLiteral("DATA_OUT"), process.DataOut);
            BindTextByName(QStringLiteral("FILE_NAME"), process.ImagePath);
            Execute();
        }
        Finalize();
    }
    // The Applications row of the hour is always the sum of its applications that
    // are not excluded.
    Prepare(QStringLiteral(
        "UPDATE USAGE SET DATA_IN = (SELECT IFNULL(SUM(DATA_IN), 0) FROM PROCESS_USAGE JOIN PROCESS ON "
        "PROCESS_USAGE.PROCESS_ID = PROCESS.ID WHERE USAGE_ID = USAGE.ID AND EXCLUDED = 0), DATA_OUT = (SELECT "
        "IFNULL(SUM(DATA_OUT), 0) FROM PROCESS_USAGE JOIN PROCESS ON PROCESS_USAGE.PROCESS_ID = PROCESS.ID WHERE "
        "USAGE_ID = USAGE.ID AND EXCLUDED = 0) WHERE ID = :ID"));
    TSQLiteFinalizer finalizer(*this);
    BindInt64ByName(QStringLiteral("ID"), usageId);
    Execute();
    Finalize();
}

void TQuellixDB::ImportOldUsage(TSQLiteDB& old)
{
    static const QStringList kOldUsageColumns = {QStringLiteral("USER_NAME"), QStringLiteral("DAY"),
                                                 QStringLiteral("HOUR"), QStringLiteral("DATA_IN"),
                                                 QStringLiteral("DATA_OUT")};
    TSQLiteLock lock(*this);
    QStringList users;
    {
        old.Prepare(QStringLiteral("SELECT DISTINCT USER_NAME FROM USAGE"));
        TSQLiteFinalizer finalizer(old);
        while (old.Step())
            users.append(old.GetText(0));
        old.Finalize();
    }
    for (const QString& user : users)
        AddUser(user);

    Prepare(QStringLiteral(
        "INSERT OR REPLACE INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) VALUES ((SELECT ID "
        "FROM ADAPTER WHERE ACTIVE = 1 LIMIT 1), (SELECT ID FROM USER WHERE NAME = ?), ?, ?, ?, ?)"));
    TSQLiteFinalizer target(*this);
    old.Prepare(QStringLiteral("SELECT * FROM USAGE"));
    TSQLiteFinalizer source(old);
    // A missing column would read as 0 and book every hour to day 0.
    for (const QString& column : kOldUsageColumns)
        if (!old.ColumnNames().contains(column, Qt::CaseInsensitive))
            throw ESQLiteException(QStringLiteral("no such column: ") + column);
    while (old.Step()) {
        BindText(1, old.GetTextByName(QStringLiteral("USER_NAME")));
        // A NULL stays NULL, which the NOT NULL columns refuse.
        if (old.IsNullByName(QStringLiteral("DAY")))
            BindNull(2);
        else
            BindDate(2, static_cast<TDateTime>(old.GetInt64ByName(QStringLiteral("DAY"))));
        BindInt(3, old.GetIntByName(QStringLiteral("HOUR")));
        BindInt64(4, old.GetInt64ByName(QStringLiteral("DATA_IN")));
        BindInt64(5, old.GetInt64ByName(QStringLiteral("DATA_OUT")));
        Execute();
    }
    old.Finalize();
    Finalize();
}

// --- the singleton ------------------------------------------------------------------------

TQuellixDB& Database()
{
    return g_database.Get();
}

void SetDatabase(std::unique_ptr<TQuellixDB> db)
{
    g_database.Set(std::move(db));
}

void FreeDatabase()
{
    g_database.Free();
}

}  // namespace quellix
