// One table of the damaged file copied into the new file; see salvage_table.h.
#include "core/salvage_table.h"

#include "core/config_rows.h"
#include "core/db.h"
#include "core/db_taken_rows.h"
#include "core/peer_caps.h"
#include "general/str_format.h"

#include <algorithm>

namespace quellix::salvage {

const TSalvageTable kSalvageTables[kSalvageTableCount] = {
    {"CONFIG", false, nullptr, {}, false, {}},
    {"ADAPTER", true, "NAME", {}, false, {}},
    {"USER", true, "NAME", {}, false, {}},
    {"PROCESS", true, "FILE_NAME", {}, false, {}},
    {"PEER", true, "NAME", {}, false, {}},
    {"USAGE", true, nullptr, {{"ADAPTER_ID", "ADAPTER"}, {"USER_ID", "USER"}}, false,
     {"ADAPTER_ID", "USER_ID", "DAY", "HOUR"}},
    {"PROCESS_USAGE", true, nullptr, {{"USAGE_ID", "USAGE"}, {"PROCESS_ID", "PROCESS"}}, false,
     {"USAGE_ID", "PROCESS_ID"}},
    // Another computer's hour is the total it sent; a newer pull of it is the same
    // hour, never more of it.
    {"PEER_USAGE", false, nullptr, {{"PEER_ID", "PEER"}}, false, {}},
    {"GATEWAY", false, nullptr, {}, false, {}},
    {"AUTOREPORT", false, nullptr, {}, false, {}},
    // The user's own peak hours over the new file's defaults.
    {"HOUR", false, nullptr, {}, true, {}},
    {"SPEEDTEST", false, nullptr, {}, false, {}},
    {"UPTIME", false, nullptr, {}, false, {}},
    {"DOWNTIME", false, nullptr, {}, false, {}},
};

namespace {

// What becomes of a CONFIG row of the damaged file. The file is this computer's
// own: a setting of it takes the place of the new file's default, unless this run
// changed that key. The program's own rows go as their list says (OwnConfigRows:
// the copy's own progress and the counter readings are left out, the rest taken
// where the new file holds none). Any other row the new file holds stays as it is.
enum class TConfigCopy { Skip, Replace, Keep };

TConfigCopy ConfigCopyOf(const QString& name, const TQuellixDB& db)
{
    if (const TOwnConfigRow* own = OwnConfigRowOf(name))
        return own->Salvage == TSalvageOfRow::Skip ? TConfigCopy::Skip : TConfigCopy::Keep;
    if (IsSettingKey(name) && !db.SettingChangedInThisRun(name))
        return TConfigCopy::Replace;
    return TConfigCopy::Keep;
}

}  // namespace

TTableSalvage::TTableSalvage(sqlite3* source, TSalvageTarget& target, const TSalvageTable& table, std::map<QString, TIdMap>& ids,
              std::map<QString, TTakenHours>& taken, std::vector<int64_t>* read, bool ownSource)
    : m_source(source), m_target(target), m_table(table), m_ids(ids),
      m_taken(taken[QString::fromLatin1(table.Name)]), m_read(read), m_ownSource(ownSource)
{
}

bool TTableSalvage::Prepare(int pass, TSalvageDone done)
{
    m_pass = pass;
    m_done = done;
    m_columns.clear();
    const QString name = QString::fromLatin1(m_table.Name);
    int read = SQLITE_DONE;
    const QStringList sourceColumns = TableColumns(m_source, name, &read);
    CheckSourceResult(m_source, read);
    if (sourceColumns.isEmpty())
        return false;  // not in the file, or its schema entry cannot be read
    if (!m_ownSource)
        RefuseForeignColumns(name);
    // The new file's columns that the old one has too; the names are the new
    // file's own, never the damaged file's.
    for (const QString& column : m_target.Columns(name)) {
        if (m_table.NewIds && column == QLatin1String("ID"))
            continue;
        if (sourceColumns.contains(column, Qt::CaseInsensitive))
            m_columns << column;
    }
    if (m_columns.isEmpty())
        return false;
    QStringList quoted;
    for (const QString& column : m_columns)
        quoted << SQLiteIdentifier(column);
    m_parents.assign(m_columns.size(), nullptr);
    for (const TParentColumn& parent : m_table.Parents) {
        const qsizetype index = m_columns.indexOf(QString::fromLatin1(parent.Column));
        if (index >= 0)
            m_parents[index] = &m_ids[QString::fromLatin1(parent.Parent)];
    }
    // NOT INDEXED: the table's own tree, in rowid order, never a damaged index.
    m_head = QStringLiteral("SELECT rowid, %1 FROM main.%2 NOT INDEXED WHERE (%3)")
                 .arg(quoted.join(QStringLiteral(", ")), SQLiteIdentifier(name), StoredValueCondition(name));
    m_select = m_head + QStringLiteral(" AND rowid >= ?1 ORDER BY rowid");
    // The probe reads as the copy does, rows left out by the checks included, so
    // that it finds the place where the copy itself can go on.
    m_probe = m_select + QStringLiteral(" LIMIT 1");
    QStringList marks;
    for (int i = 0; i < m_columns.size(); ++i)
        marks << QStringLiteral("?");
    m_insert = QStringLiteral("INSERT OR %1 INTO %2 (%3) VALUES (%4)")
                   .arg(m_table.Replace ? QStringLiteral("REPLACE") : QStringLiteral("IGNORE"),
                        SQLiteIdentifier(name), quoted.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")));
    m_replace = QStringLiteral("INSERT OR REPLACE INTO %1 (%2) VALUES (%3)")
                    .arg(SQLiteIdentifier(name), quoted.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")));
    m_configName = m_settingsOwner && name == QLatin1String("CONFIG")
        ? static_cast<int>(m_columns.indexOf(QStringLiteral("PARAM_NAME")))
        : -1;
    if (m_table.Key)
        m_find = QStringLiteral("SELECT ID FROM %1 WHERE %2 = ?").arg(SQLiteIdentifier(name),
                                                                     QString::fromLatin1(m_table.Key));
    m_keyIndex = m_table.Key ? static_cast<int>(m_columns.indexOf(QString::fromLatin1(m_table.Key))) : -1;
    PrepareAddition(name);
    m_own = m_table.NewIds ? &m_ids[name] : nullptr;
    PrepareBytes(name);
    return true;
}

TTableCount TTableSalvage::Run(int pass, TSalvageDone done)
{
    if (!Prepare(pass, done))
        return {};
    constexpr int64_t kFirst = std::numeric_limits<int64_t>::min();
    const bool mapAgain = m_addFind.isEmpty() && m_own && m_done.Referred;
    if (!(m_done.All && !mapAgain)) {
        TSalvageStatement select(m_source, m_select);
        ReadFrom(*select, mapAgain ? kFirst : std::max(kFirst, m_done.Below), true,
                 [this](sqlite3_stmt* row, int64_t rowid) {
                     if (m_done.Covers(rowid)) {
                         MapRow(row, rowid, true);
                         if (m_read)
                             m_read->push_back(rowid);
                         return true;
                     }
                     m_target.Begin();
                     // Read once it is copied (or left out by the checks): a row
                     // whose copy failed is read again.
                     const bool kept = CopyRow(row, rowid);
                     if (m_read)
                         m_read->push_back(rowid);
                     ++m_count.Read;
                     ++m_target.Total().Read;
                     if (kept) {
                         ++m_count.Kept;
                         ++m_target.Total().Kept;
                     }
                     m_target.Progress(m_pass, rowid);
                     m_target.CommitWhenDue();
                     return true;
                 });
    }
    // The pages after the read need every row it read, and whether a part could
    // not be read: those of an earlier run too, by their place alone. Read after
    // the rows still to copy.
    if (m_read && !mapAgain && HasDone()) {
        TSalvageStatement select(m_source, m_select);
        ReadFrom(*select, kFirst, true, [this](sqlite3_stmt*, int64_t rowid) {
            if (!m_done.Covers(rowid))
                return false;
            m_read->push_back(rowid);
            return true;
        });
    }
    return m_count;
}

bool TTableSalvage::LookUpDone(int64_t rowid)
{
    if (m_columns.isEmpty() || !m_own || !m_done.Covers(rowid))
        return false;
    if (!m_lookUp)
        m_lookUp = std::make_unique<TSalvageStatement>(m_source, m_head + QStringLiteral(" AND rowid = ?1"));
    sqlite3_reset(**m_lookUp);
    sqlite3_bind_int64(**m_lookUp, 1, rowid);
    bool found = false;
    const int rc = sqlite3_step(**m_lookUp);
    if (rc == SQLITE_ROW) {
        MapRow(**m_lookUp, rowid, false);
        int64_t id = 0;
        found = m_own->FindAdded(rowid, id);
    }
    sqlite3_reset(**m_lookUp);
    CheckSourceResult(m_source, rc);
    return found;
}

template <class TRow>
void TTableSalvage::ReadFrom(sqlite3_stmt* select, int64_t from, bool count, TRow&& row)
{
    for (;;) {
        sqlite3_reset(select);
        sqlite3_bind_int64(select, 1, from);
        int rc;
        while ((rc = sqlite3_step(select)) == SQLITE_ROW) {
            const int64_t rowid = sqlite3_column_int64(select, 0);
            if (!row(select, rowid) || rowid == std::numeric_limits<int64_t>::max()) {
                sqlite3_reset(select);
                return;
            }
            from = rowid + 1;
        }
        if (rc == SQLITE_DONE)
            return;
        // Damage is gone past; any other failure (an I/O error, memory that ran
        // out) stops the copy: reading past it would leave whole rows behind.
        CheckSourceResult(m_source, rc);
        // A part of the table that cannot be read: go on after it.
        if (count)
            ++m_damagedParts;
        if (!NextReadable(from))
            return;
    }
}

bool TTableSalvage::TakenBefore(sqlite3_stmt* select, int64_t id)
{
    if (!m_reads)
        return false;
    bool earlier = false;
    for (const TTableSalvage* read : *m_reads)
        earlier = earlier || read->HasDone();
    if (!earlier || !m_taken.FirstLook(id))
        return false;
    // The hour by its own columns (a day and an hour), else by all of its key.
    std::vector<std::pair<QString, sqlite3_value*>> key;
    for (int i : m_addColumns)
        if (!m_parents[i])
            key.emplace_back(m_columns[i], sqlite3_column_value(select, i + 1));
    if (key.empty())
        for (int i : m_addColumns)
            key.emplace_back(m_columns[i], sqlite3_column_value(select, i + 1));
    for (TTableSalvage* read : *m_reads)
        read->LookThroughDone(key);
    return m_taken.Has(id);
}

void TTableSalvage::LookThroughDone(const std::vector<std::pair<QString, sqlite3_value*>>& key)
{
    if (m_columns.isEmpty() || !HasDone())
        return;
    QString sql = m_head;
    std::vector<sqlite3_value*> values;
    for (const auto& [column, value] : key) {
        if (!m_columns.contains(column))
            continue;
        sql += QStringLiteral(" AND %1 IS ?%2").arg(SQLiteIdentifier(column)).arg(values.size() + 2);
        values.push_back(value);
    }
    TSalvageStatement look(m_source, sql + QStringLiteral(" AND rowid >= ?1 ORDER BY rowid"));
    for (size_t k = 0; k < values.size(); ++k)
        sqlite3_bind_value(*look, static_cast<int>(k) + 2, values[k]);
    ReadFrom(*look, std::numeric_limits<int64_t>::min(), false, [this](sqlite3_stmt* row, int64_t rowid) {
        if (!m_done.Covers(rowid))
            return false;
        MapRow(row, rowid, false);
        return true;
    });
}

void TTableSalvage::MapRow(sqlite3_stmt* select, int64_t rowid, bool commit)
{
    // An hour's row is looked up for the hours taken too, referred to or not.
    if (!m_own || (!m_done.Referred && m_addFind.isEmpty()))
        return;
    m_target.Begin();
    if (!m_addFind.isEmpty()) {
        sqlite3_stmt* find = m_target.Statement(m_addFind);
        for (size_t k = 0; k < m_addColumns.size(); ++k) {
            if (!BindColumn(select, m_addColumns[k], find, static_cast<int>(k) + 1))
                return;
        }
        const int rc = sqlite3_step(find);
        if (rc == SQLITE_ROW) {
            const int64_t id = sqlite3_column_int64(find, 0);
            m_own->Add(rowid, id);
            m_taken.Add(id);
        } else if (rc != SQLITE_DONE) {
            m_target.Fail(rc);
        }
    } else if (!m_find.isEmpty() && m_keyIndex >= 0) {
        MapToKnownParent(select, rowid);
    }
    if (commit)
        m_target.CommitWhenDue();
}

void TTableSalvage::MapToKnownParent(sqlite3_stmt* select, int64_t rowid)
{
    sqlite3_stmt* find = m_target.Statement(m_find);
    sqlite3_bind_value(find, 1, sqlite3_column_value(select, m_keyIndex + 1));
    const int rc = sqlite3_step(find);
    if (rc == SQLITE_ROW)
        m_own->Add(rowid, sqlite3_column_int64(find, 0));
    else if (rc != SQLITE_DONE)
        m_target.Fail(rc);
}

void TTableSalvage::RefuseForeignColumns(const QString& name)
{
    std::map<QString, QString> ours;
    {
        // In a transaction of the copy's: another connection's lock is waited out
        // there, never read as a table without columns.
        m_target.Begin();
        sqlite3_stmt* info = m_target.Statement(QStringLiteral("SELECT upper(name), upper(type) FROM "
                                                               "pragma_table_xinfo(?)"));
        const QByteArray table = name.toUtf8();
        sqlite3_bind_text(info, 1, table.constData(), static_cast<int>(table.size()), SQLITE_TRANSIENT);
        int rc;
        while ((rc = sqlite3_step(info)) == SQLITE_ROW)
            ours[QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(info, 0)))] =
                QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(info, 1)));
        sqlite3_reset(info);
        if (rc != SQLITE_DONE)
            m_target.Fail(rc);
    }
    TSalvageStatement info(m_source, QStringLiteral("SELECT upper(name), upper(type), hidden FROM "
                                                    "pragma_table_xinfo(?)"));
    const QByteArray table = name.toUtf8();
    sqlite3_bind_text(*info, 1, table.constData(), static_cast<int>(table.size()), SQLITE_TRANSIENT);
    int rc;
    while ((rc = sqlite3_step(*info)) == SQLITE_ROW) {
        const QString column = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(*info, 0)));
        const auto it = ours.find(column);
        if (it == ours.end())
            continue;  // not read
        if (sqlite3_column_int(*info, 2) != 0)
            throw ESQLiteException(Format(QStringLiteral("its column %s is generated"), {column}));
        if (QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(*info, 1))) != it->second)
            throw ESQLiteException(Format(QStringLiteral("its column %s is of another type"), {column}));
    }
    CheckSourceResult(m_source, rc);
}

void TTableSalvage::PrepareAddition(const QString& name)
{
    m_addFind.clear();
    m_addColumns.clear();
    if (m_table.HourKey.size() == 0)
        return;
    const qsizetype in = m_columns.indexOf(QStringLiteral("DATA_IN"));
    const qsizetype out = m_columns.indexOf(QStringLiteral("DATA_OUT"));
    if (in < 0 || out < 0)
        return;
    QStringList where;
    for (const char* key : m_table.HourKey) {
        const qsizetype index = m_columns.indexOf(QString::fromLatin1(key));
        if (index < 0)
            return;
        where << SQLiteIdentifier(QString::fromLatin1(key)) + QStringLiteral(" = ?");
        m_addColumns.push_back(static_cast<int>(index));
    }
    m_addIn = static_cast<int>(in);
    m_addOut = static_cast<int>(out);
    m_addFind = QStringLiteral("SELECT ID FROM %1 WHERE %2").arg(SQLiteIdentifier(name), where.join(QStringLiteral(" AND ")));
    m_addBytes = QStringLiteral("UPDATE %1 SET DATA_IN = DATA_IN + ?, DATA_OUT = DATA_OUT + ? WHERE ID = ?")
                     .arg(SQLiteIdentifier(name));
}

bool TTableSalvage::AddToHour(sqlite3_stmt* select, int64_t rowid)
{
    sqlite3_stmt* find = m_target.Statement(m_addFind);
    for (size_t k = 0; k < m_addColumns.size(); ++k) {
        if (!BindColumn(select, m_addColumns[k], find, static_cast<int>(k) + 1))
            return false;
    }
    const int found = sqlite3_step(find);
    if (found != SQLITE_ROW && found != SQLITE_DONE)
        m_target.Fail(found);
    if (found != SQLITE_ROW)
        return false;
    const int64_t id = sqlite3_column_int64(find, 0);
    sqlite3_reset(find);
    if (m_taken.Has(id) || TakenBefore(select, id))
        return false;
    sqlite3_stmt* add = m_target.Statement(m_addBytes);
    if (!BindColumn(select, m_addIn, add, 1) || !BindColumn(select, m_addOut, add, 2))
        return false;
    sqlite3_bind_int64(add, 3, id);
    const int rc = sqlite3_step(add);
    if (rc != SQLITE_DONE && (rc & 0xff) != SQLITE_CONSTRAINT)
        m_target.Fail(rc);
    if (rc != SQLITE_DONE || sqlite3_changes(m_target.Handle()) != 1)
        return false;
    if (m_own)
        m_own->Add(rowid, id);
    m_taken.Add(id);
    return true;
}

bool TTableSalvage::Readable(int64_t at)
{
    TSalvageStatement probe(m_source, m_probe);
    sqlite3_bind_int64(*probe, 1, at);
    const int rc = sqlite3_step(*probe);
    CheckSourceResult(m_source, rc);
    return rc == SQLITE_ROW || rc == SQLITE_DONE;
}

bool TTableSalvage::NextReadable(int64_t& from)
{
    const int64_t max = std::numeric_limits<int64_t>::max();
    // Reading from here fails. The program's rows all have positive IDs: a
    // failure before them goes on from the first one.
    int64_t bad = std::max<int64_t>(from, 0);
    int64_t good = 0;
    for (int64_t step = 1;; step *= 2) {
        if (bad > max - step)
            return false;
        if (Readable(bad + step)) {
            good = bad + step;
            bad = bad + step / 2;
            break;
        }
        if (step > max / 2)
            return false;
    }
    while (good - bad > 1) {
        const int64_t middle = bad + (good - bad) / 2;
        if (Readable(middle))
            good = middle;
        else
            bad = middle;
    }
    from = good;
    return true;
}

void TTableSalvage::PrepareBytes(const QString& name)
{
    m_in = static_cast<int>(m_columns.indexOf(QStringLiteral("DATA_IN")));
    m_out = static_cast<int>(m_columns.indexOf(QStringLiteral("DATA_OUT")));
    m_hourCap = name == QLatin1String("PEER_USAGE") ? kMaxPeerBytesPerHour : std::numeric_limits<int64_t>::max();
    // A read an earlier run finished copies nothing.
    if (m_in < 0 || m_out < 0 || m_done.All)
        return;
    m_target.Begin();
    sqlite3_stmt* totals =
        m_target.Statement(QStringLiteral("SELECT TOTAL(DATA_IN), TOTAL(DATA_OUT) FROM %1").arg(SQLiteIdentifier(name)));
    const int rc = sqlite3_step(totals);
    if (rc != SQLITE_ROW)
        m_target.Fail(rc);
    m_totalIn = sqlite3_column_double(totals, 0);
    m_totalOut = sqlite3_column_double(totals, 1);
    sqlite3_reset(totals);
}

bool TTableSalvage::BytesFit(sqlite3_stmt* select)
{
    if (m_in < 0 || m_out < 0 || m_hourCap != std::numeric_limits<int64_t>::max())
        return true;
    const double in = static_cast<double>(std::min<int64_t>(sqlite3_column_int64(select, m_in + 1), m_hourCap));
    const double out = static_cast<double>(std::min<int64_t>(sqlite3_column_int64(select, m_out + 1), m_hourCap));
    if (m_totalIn + in >= kMaxTableBytes || m_totalOut + out >= kMaxTableBytes)
        return false;
    m_totalIn += in;
    m_totalOut += out;
    return true;
}

bool TTableSalvage::BindColumn(sqlite3_stmt* select, int i, sqlite3_stmt* to, int at)
{
    if ((i == m_in || i == m_out) && m_hourCap != std::numeric_limits<int64_t>::max()) {
        sqlite3_bind_int64(to, at, std::min<int64_t>(sqlite3_column_int64(select, i + 1), m_hourCap));
        return true;
    }
    if (TIdMap* parent = m_parents[i]) {
        int64_t id = 0;
        if (sqlite3_column_type(select, i + 1) != SQLITE_INTEGER
            || !parent->Find(sqlite3_column_int64(select, i + 1), id))
            return false;
        sqlite3_bind_int64(to, at, id);
    } else {
        sqlite3_bind_value(to, at, sqlite3_column_value(select, i + 1));
    }
    return true;
}

bool TTableSalvage::CopyRow(sqlite3_stmt* select, int64_t rowid)
{
    if (!BytesFit(select))
        return false;
    sqlite3* target = m_target.Handle();
    TConfigCopy config = TConfigCopy::Keep;
    if (m_configName >= 0) {
        const unsigned char* text = sqlite3_column_text(select, m_configName + 1);
        config = text ? ConfigCopyOf(QString::fromUtf8(reinterpret_cast<const char*>(text)), *m_settingsOwner)
                      : TConfigCopy::Skip;
        if (config == TConfigCopy::Skip)
            return false;
    }
    sqlite3_stmt* insert = m_target.Statement(config == TConfigCopy::Replace ? m_replace : m_insert);
    for (int i = 0; i < m_columns.size(); ++i) {
        if (!BindColumn(select, i, insert, i + 1))
            return false;
    }
    const int rc = sqlite3_step(insert);
    // A row the new file's constraints refuse is left out like one not read.
    if (rc == SQLITE_DONE && sqlite3_changes(target) > 0) {
        if (config == TConfigCopy::Replace)
            m_settingsCopied = true;
        const int64_t id = sqlite3_last_insert_rowid(target);
        if (m_own)
            m_own->Add(rowid, id);
        if (!m_addFind.isEmpty())
            m_taken.Add(id);
        return true;
    }
    // Anything else (a full disk, an I/O error, the lock) ends the copy's try, to
    // go on from its stored progress.
    if ((rc & 0xff) != SQLITE_CONSTRAINT && rc != SQLITE_DONE)
        m_target.Fail(rc);
    if (rc != SQLITE_DONE)
        return false;
    if (!m_addFind.isEmpty())
        return AddToHour(select, rowid);
    // The new file has this parent already: its rows go under that one.
    if (m_own && !m_find.isEmpty() && m_keyIndex >= 0)
        MapToKnownParent(select, rowid);
    return false;
}

}  // namespace quellix::salvage
