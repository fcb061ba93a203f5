// What a restore takes from a backup besides the usage history: only the settings that
// change how that history looks and how it is counted. A backup may come from someone
// else; every other setting (what runs, sends, shuts down, schedules network work,
// binds a peer or guards access) keeps this computer's value, and so does any key
// added later that is not named here. This computer's rows are written over the
// backup's in the restore's private copy, before the swap, so the restored database
// never holds the backup's values, not even for a moment. Router sources come with
// their history but switched off: a backup's router is asked nothing until the user
// switches it on.
#include "core/db.h"

#include "core/adapter_kind.h"
#include "core/source_caption.h"

#include <sqlite3.h>
#include <map>
#include <set>
#include <memory>
#include <vector>

namespace quellix {

namespace {

// The keys a backup brings, as the settings write them (a spelling in another case is
// not read, so it is not taken either). Peak hours and networks come in their own
// tables (HOUR, GATEWAY), router sources with their history in ADAPTER.
const std::set<QString>& CarriedKeys()
{
    static const std::set<QString> keys = [] {
        const char* const names[] = {
            // Units: how volumes and rates are written, and whether a kilobyte is 1000 or 1024 bytes.
            "DisplayFormat", "VolumeUnit", "DisplayUnit", "ThousandSeparator", "NumberOfDecimals", "VolumeMult",
            // Colours of the hour kinds and of the graph.
            "IgnoreColor", "OnPeakColor", "OffPeakColor", "ColorScheme", "BackColor", "RecvColor", "SendColor",
            "TextColor", "EnableGradient", "GradientColor",
            // The graph's drawing, and the tray icon drawn from it.
            "DisplayOrder", "LineType", "LeftToRight", "LogScale", "MinuteTicks", "FixedScale", "FixedScaleUnit",
            "FixedScaleValue", "FontName", "FontSize", "GraphLineStep", "GraphOpacity", "EnableOpacity",
            "GraphTitleBar", "DisplayAnibars", "MeanSamples", "SmoothGraph", "OriginAxis", "GraphIconShow",
            "GraphIconKind",
            // The periods the history is summed over, and the usage report's view of it.
            "WeekStartsOn", "MonthStartsOn", "ShowUsageChart", "UsageChartType", "GeneralLeftPane",
            "GeneralRightPane", "SlidingWindowHours", "CustomDateFrom", "CustomDateTo",
            // Which networks' usage is counted (the networks themselves are GATEWAY rows).
            "NetSelection",
            // The quota the history is measured against (its warning is a rule: kept).
            "QuotaKind", "QuotaHours", "QuotaTraffic", "QuotaUnit", "QuotaOnPeakAllowance", "QuotaOffPeakAllowance",
        };
        std::set<QString> set;
        for (const char* name : names)
            set.insert(QString::fromLatin1(name));
        return set;
    }();
    return keys;
}

// What the message after a restore names when this computer's value stood against a
// different one in the backup; the labels are keys of the language table. Every other
// key is kept as well, without a word.
struct TKeptGroup {
    const char* Label;
    std::vector<const char*> Keys;
};

const std::vector<TKeptGroup>& KeptGroups()
{
    static const std::vector<TKeptGroup> groups = {
        {"the password", {"UserPass"}},
        {"the notification rule and its actions",
         {"NotificationEnabled", "NotifyCondition", "NotifyComparison", "NotifySizeUnit", "NotifySizeValue",
          "NotifyTimeUnit", "NotifyTimeValue", "NotifyHours", "NotifyActions", "NotifyMessage", "NotifyShutdown"}},
        {"the notification's program or sound file", {"NotifyExecFile"}},
        {"the graph data file", {"GraphDataFile"}},
        {"the e-mail server and recipients", {"SmtpHost", "SmtpAddr", "SmtpUser", "SmtpPass", "SmtpAuto", "SmtpConn"}},
        {"the peer exchange", {"EnablePeerSync"}},
        {"the automatic speed test and update check",
         {"EnableAutoSpeedTest", "AutoSpeedTestMinutes", "EnableUpdateAutoCheck"}},
        {"the update addresses", {"UpdateVersionUrl", "UpdateDownloadUrl"}},
        {"the speed test server and ping target", {"SpeedTestUrl", "SpeedTestPingTarget"}},
        {"the IP location database address", {"GeoDatabaseUrl"}},
    };
    return groups;
}

constexpr const char* kAutoReportsLabel = "the automatic reports";

struct TValueFree {
    void operator()(sqlite3_value* value) const { sqlite3_value_free(value); }
};
using TValue = std::unique_ptr<sqlite3_value, TValueFree>;

// A statement on a raw connection, finalized when the scope ends; every result code
// is checked through the owning wrapper.
class TRawStatement {
public:
    TRawStatement(TSQLiteDB& db, const char* sql) : m_db(db)
    {
        m_db.Check(sqlite3_prepare_v2(m_db.Handle(), sql, -1, &m_statement, nullptr));
    }
    ~TRawStatement() { sqlite3_finalize(m_statement); }
    TRawStatement(const TRawStatement&) = delete;
    TRawStatement& operator=(const TRawStatement&) = delete;

    bool Step()
    {
        const int rc = sqlite3_step(m_statement);
        if (rc == SQLITE_ROW)
            return true;
        m_db.Check(rc);
        return false;
    }
    void Run()
    {
        Step();
        m_db.Check(sqlite3_reset(m_statement));
        sqlite3_clear_bindings(m_statement);
    }
    void BindValue(int index, const sqlite3_value* value) { m_db.Check(sqlite3_bind_value(m_statement, index, value)); }
    sqlite3_stmt* Get() const { return m_statement; }
    TValue Value(int column) { return TValue(sqlite3_value_dup(sqlite3_column_value(m_statement, column))); }
    QString Text(int column)
    {
        return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column)),
                                 sqlite3_column_bytes(m_statement, column));
    }

private:
    TSQLiteDB& m_db;
    sqlite3_stmt* m_statement = nullptr;
};

// A CONFIG row: the value, and its quoted text to compare (1 and '1' differ).
struct TConfigRow {
    TValue Name;  // as stored, byte for byte
    TValue Value;
    QString Quoted;
};

// Every CONFIG row but those a backup brings, by name: this computer's own rows of
// the program too, kept whatever the list's TRestoreOfRow says (the DropBoth ones are
// dropped after, UpgradeRestoreCopy).
std::map<QString, TConfigRow> KeptConfigRows(TSQLiteDB& db)
{
    std::map<QString, TConfigRow> rows;
    TRawStatement select(db, "SELECT PARAM_NAME, PARAM_VALUE, quote(PARAM_VALUE) FROM CONFIG");
    while (select.Step()) {
        QString name = select.Text(0);
        if (!CarriedKeys().count(name))
            rows[std::move(name)] = {select.Value(0), select.Value(1), select.Text(2)};
    }
    return rows;
}

struct TReportRows {
    QStringList Columns;
    std::vector<std::vector<TValue>> Rows;
    QStringList Quoted;  // each row's values quoted, for the comparison
};

TReportRows AutoReportRows(TSQLiteDB& db)
{
    TReportRows rows;
    TRawStatement select(db, "SELECT * FROM AUTOREPORT ORDER BY NAME");
    const int count = sqlite3_column_count(select.Get());
    for (int i = 0; i < count; ++i)
        rows.Columns << QString::fromUtf8(sqlite3_column_name(select.Get(), i));
    while (select.Step()) {
        std::vector<TValue> values;
        QStringList quoted;
        for (int i = 0; i < count; ++i) {
            values.push_back(select.Value(i));
            const int type = sqlite3_column_type(select.Get(), i);
            quoted << QString::number(type) + QLatin1Char(':') + select.Text(i);
        }
        rows.Rows.push_back(std::move(values));
        rows.Quoted << quoted.join(QLatin1Char('|'));
    }
    return rows;
}

// A connection of its own on the live file, only read: the restore prepares its copy
// without the shared connection's lock, so recording goes on meanwhile.
class TLiveSettingsReader : public TSQLiteDB {
public:
    TLiveSettingsReader(const QString& fileName, int busyTimeoutMs)
    {
        OpenReadOnly(fileName);
        SetBusyTimeout(busyTimeoutMs);
    }

protected:
    void InitDatabase() override {}
};

}  // namespace

void TQuellixDB::KeepLocalSettings(TSQLiteDB& copy)
{
    m_keptOnRestore.clear();
    std::map<QString, TConfigRow> local;
    TReportRows localReports;
    // Usage kept in memory has no file to read beside it: this computer then keeps
    // nothing of its own, and the backup's values go all the same. A value changed
    // in the seconds between this read and the swap is not seen.
    const QString live = FileName();
    if (!live.isEmpty() && live != QLatin1String(":memory:")) {
        TLiveSettingsReader reader(live, m_busyTimeoutMs);
        TSQLiteTransaction snapshot(reader);
        local = KeptConfigRows(reader);
        localReports = AutoReportRows(reader);
    }
    const std::map<QString, TConfigRow> found = KeptConfigRows(copy);
    const TReportRows foundReports = AutoReportRows(copy);

    for (const TKeptGroup& group : KeptGroups()) {
        for (const char* key : group.Keys) {
            const auto mine = local.find(QString::fromLatin1(key));
            const auto theirs = found.find(QString::fromLatin1(key));
            // Only a value the backup brings and this computer does not hold counts
            // as kept against it; a row the backup lacks changes nothing to tell.
            if (theirs != found.end() && (mine == local.end() || mine->second.Quoted != theirs->second.Quoted)) {
                m_keptOnRestore << QString::fromLatin1(group.Label);
                break;
            }
        }
    }
    // Every row of the backup but the carried ones goes, whatever its name or type.
    QStringList carried;
    for (const QString& name : CarriedKeys())
        carried << QLatin1Char('\'') + name + QLatin1Char('\'');
    copy.Exec(QStringLiteral("DELETE FROM CONFIG WHERE PARAM_NAME NOT IN (%1)").arg(carried.join(QStringLiteral(", "))));
    TRawStatement keep(copy, "INSERT INTO CONFIG (PARAM_NAME, PARAM_VALUE) VALUES (?, ?)");
    for (const auto& [name, row] : local) {
        keep.BindValue(1, row.Name.get());
        keep.BindValue(2, row.Value.get());
        keep.Run();
    }

    if (foundReports.Rows.empty() && localReports.Rows.empty())
        return;
    for (const QString& row : foundReports.Quoted) {
        if (localReports.Columns != foundReports.Columns || !localReports.Quoted.contains(row)) {
            m_keptOnRestore << QString::fromLatin1(kAutoReportsLabel);
            break;
        }
    }
    copy.Exec(QStringLiteral("DELETE FROM AUTOREPORT"));
    if (localReports.Rows.empty())
        return;
    // Both files are at the program's own schema here, so this computer's columns
    // are the copy's.
    QStringList marks;
    for (qsizetype i = 0; i < localReports.Columns.size(); ++i)
        marks << QStringLiteral("?");
    const QByteArray sql = QStringLiteral("INSERT INTO AUTOREPORT (\"%1\") VALUES (%2)")
                               .arg(localReports.Columns.join(QStringLiteral("\", \"")),
                                    marks.join(QStringLiteral(", ")))
                               .toUtf8();
    TRawStatement insert(copy, sql.constData());
    for (const std::vector<TValue>& row : localReports.Rows) {
        for (size_t i = 0; i < row.size(); ++i)
            insert.BindValue(int(i) + 1, row[i].get());
        insert.Run();
    }
}

void TQuellixDB::SwitchOffRestoredRouters(TSQLiteDB& copy)
{
    m_routersOffOnRestore.clear();
    // The routers this computer monitors now, by kind and name (the name is the
    // source's whole configuration): the same source in the backup stays on.
    std::set<std::pair<int, QString>> mine;
    const QString live = FileName();
    if (!live.isEmpty() && live != QLatin1String(":memory:")) {
        TLiveSettingsReader reader(live, m_busyTimeoutMs);
        TRawStatement select(reader, "SELECT KIND, NAME FROM ADAPTER WHERE ACTIVE <> 0 AND KIND IN (?, ?)");
        sqlite3_bind_int(select.Get(), 1, akSnmpRouter);
        sqlite3_bind_int(select.Get(), 2, akUPnPRouter);
        while (select.Step())
            mine.insert({sqlite3_column_int(select.Get(), 0), select.Text(1)});
    }
    std::vector<std::pair<int64_t, QString>> off;
    {
        TRawStatement select(copy, "SELECT ID, KIND, NAME, DESC FROM ADAPTER WHERE ACTIVE <> 0 AND KIND IN (?, ?) "
                                   "ORDER BY ID");
        sqlite3_bind_int(select.Get(), 1, akSnmpRouter);
        sqlite3_bind_int(select.Get(), 2, akUPnPRouter);
        while (select.Step()) {
            const int kind = sqlite3_column_int(select.Get(), 1);
            const QString name = select.Text(2);
            if (mine.count({kind, name}))
                continue;
            const QString description = select.Text(3);
            off.push_back({sqlite3_column_int64(select.Get(), 0),
                           description.isEmpty() ? RemoteSourceCaption(static_cast<TAdapterKind>(kind), name)
                                                 : description});
        }
    }
    TRawStatement update(copy, "UPDATE ADAPTER SET ACTIVE = 0 WHERE ID = ?");
    for (const auto& [id, caption] : off) {
        sqlite3_bind_int64(update.Get(), 1, id);
        update.Run();
        m_routersOffOnRestore << caption;
    }
}

}  // namespace quellix
