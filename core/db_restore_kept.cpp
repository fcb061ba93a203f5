// What a restore never takes from a backup: the settings of this computer that start
// a program, write a file or send data elsewhere, and its automatic reports. A backup
// may come from someone else; with these it could run its author's program as this
// user, replace this user's files or send the usage elsewhere. This computer's own
// rows are written over the backup's in the restore's private copy, before the swap,
// so the restored database never holds the backup's values, not even for a moment.
#include "core/db.h"

#include <sqlite3.h>
#include <map>
#include <memory>
#include <vector>

namespace quellix {

namespace {

// One group per line of the message that tells what was kept; the labels are keys of
// the language table.
struct TKeptGroup {
    const char* Label;
    std::vector<const char*> Keys;
};

const std::vector<TKeptGroup>& KeptGroups()
{
    static const std::vector<TKeptGroup> groups = {
        {"the notification's program or sound file", {"NotifyExecFile"}},
        {"the graph data file", {"GraphDataFile"}},
        {"the e-mail server and recipients", {"SmtpHost", "SmtpAddr", "SmtpUser", "SmtpPass", "SmtpAuto", "SmtpConn"}},
        {"the peer exchange", {"EnablePeerSync"}},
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
    void BindText(int index, const char* text)
    {
        m_db.Check(sqlite3_bind_text(m_statement, index, text, -1, SQLITE_STATIC));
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
    TValue Value;
    QString Quoted;
};

std::map<QString, TConfigRow> KeptConfigRows(TSQLiteDB& db)
{
    std::map<QString, TConfigRow> rows;
    TRawStatement select(db, "SELECT PARAM_VALUE, quote(PARAM_VALUE) FROM CONFIG WHERE PARAM_NAME = ?");
    for (const TKeptGroup& group : KeptGroups()) {
        for (const char* key : group.Keys) {
            select.BindText(1, key);
            if (select.Step())
                rows[QString::fromLatin1(key)] = {select.Value(0), select.Text(1)};
            db.Check(sqlite3_reset(select.Get()));
        }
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

    // Names are compared without regard to case when the backup's rows go, so a
    // spelling the settings would not read today is not left for a later reader.
    TRawStatement forget(copy, "DELETE FROM CONFIG WHERE PARAM_NAME = ? COLLATE NOCASE");
    TRawStatement keep(copy, "INSERT INTO CONFIG (PARAM_NAME, PARAM_VALUE) VALUES (?, ?)");
    for (const TKeptGroup& group : KeptGroups()) {
        bool differs = false;
        for (const char* key : group.Keys) {
            const QString name = QString::fromLatin1(key);
            const auto mine = local.find(name);
            const auto theirs = found.find(name);
            // Only a value the backup brings and this computer does not hold counts
            // as kept against it; a row the backup lacks changes nothing to tell.
            if (theirs != found.end() && (mine == local.end() || mine->second.Quoted != theirs->second.Quoted))
                differs = true;
            forget.BindText(1, key);
            forget.Run();
            if (mine != local.end()) {
                keep.BindText(1, key);
                keep.BindValue(2, mine->second.Value.get());
                keep.Run();
            }
        }
        if (differs)
            m_keptOnRestore << QString::fromLatin1(group.Label);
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

}  // namespace quellix
