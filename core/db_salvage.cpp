// What a damaged usage database still holds, copied into the new file made in its
// place: read from a private copy of it (its header mended when that is what is
// damaged), table by table, past the parts that cannot be read.
#include "core/db.h"

#include "core/usage_sums.h"
#include "general/guard.h"
#include "general/log.h"
#include "general/str_format.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <sqlite3.h>
#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <vector>

namespace quellix {

namespace {

// One raw statement; the salvage keeps several open on one connection at once.
class TSalvageStatement {
public:
    TSalvageStatement(sqlite3* db, const QString& sql)
    {
        const QByteArray text = sql.toUtf8();
        const int rc = sqlite3_prepare_v2(db, text.constData(), static_cast<int>(text.size()), &m_statement, nullptr);
        if (rc != SQLITE_OK)
            throw ESQLiteException(SQLiteResultText(rc & 0xff) + QStringLiteral(": ")
                                       + QString::fromUtf8(sqlite3_errmsg(db)),
                                   rc);
    }
    ~TSalvageStatement() { sqlite3_finalize(m_statement); }
    TSalvageStatement(const TSalvageStatement&) = delete;
    TSalvageStatement& operator=(const TSalvageStatement&) = delete;
    sqlite3_stmt* operator*() const { return m_statement; }

private:
    sqlite3_stmt* m_statement = nullptr;
};

class TSalvageConnection {
public:
    ~TSalvageConnection() { Close(); }
    void Close()
    {
        if (m_handle)
            sqlite3_close_v2(m_handle);
        m_handle = nullptr;
    }
    // Read-only, as a stranger's file: no triggers or views run, the schema is not
    // trusted with functions, every cell's size is checked against its page.
    bool Open(const QString& fileName)
    {
        Close();
        if (sqlite3_open_v2(QFile::encodeName(fileName).constData(), &m_handle, SQLITE_OPEN_READONLY, ClockVfsName())
            != SQLITE_OK) {
            Close();
            return false;
        }
        int ignored = 0;
        sqlite3_db_config(m_handle, SQLITE_DBCONFIG_DEFENSIVE, 1, &ignored);
        sqlite3_db_config(m_handle, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, &ignored);
        sqlite3_db_config(m_handle, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, &ignored);
        sqlite3_db_config(m_handle, SQLITE_DBCONFIG_ENABLE_VIEW, 0, &ignored);
        sqlite3_exec(m_handle, "PRAGMA cell_size_check = ON", nullptr, nullptr, nullptr);
        // The schema is where every table starts: without it nothing can be found.
        sqlite3_stmt* statement = nullptr;
        const bool readable = sqlite3_prepare_v2(m_handle, "SELECT COUNT(*) FROM sqlite_master", -1, &statement,
                                                 nullptr) == SQLITE_OK
            && sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_int(statement, 0) > 0;
        sqlite3_finalize(statement);
        if (!readable)
            Close();
        return readable;
    }
    sqlite3* Handle() const { return m_handle; }

private:
    sqlite3* m_handle = nullptr;
};

constexpr int kHeaderSize = 100;
const char kHeaderMagic[] = "SQLite format 3";  // with its terminating zero: 16 bytes

// A header for a file whose own is gone, as this program's files have it (UTF-8,
// no reserved bytes, no free-page list); the page count left to the file's size.
QByteArray MadeHeader(int pageSize)
{
    QByteArray header(kHeaderSize, '\0');
    auto* bytes = reinterpret_cast<unsigned char*>(header.data());
    std::memcpy(bytes, kHeaderMagic, sizeof kHeaderMagic);
    const int stored = pageSize == 65536 ? 1 : pageSize;
    bytes[16] = static_cast<unsigned char>(stored >> 8);
    bytes[17] = static_cast<unsigned char>(stored & 0xff);
    bytes[18] = 1;  // rollback journal
    bytes[19] = 1;
    bytes[21] = 64;  // the payload fractions every file has
    bytes[22] = 32;
    bytes[23] = 32;
    bytes[43] = 1;  // schema cookie
    bytes[47] = 4;  // schema format
    bytes[59] = 1;  // UTF-8
    const int version = SQLITE_VERSION_NUMBER;
    for (int i = 0; i < 4; ++i)
        bytes[96 + i] = static_cast<unsigned char>(version >> (8 * (3 - i)));
    return header;
}

bool WriteMadeHeader(const QString& fileName, const QByteArray& header)
{
    QFile file(fileName);
    return file.open(QIODevice::ReadWrite) && file.write(header) == header.size();
}

// Opens the private copy; when its schema cannot be read and its header is what
// looks damaged, tries it again under headers of every page size the file's length
// allows, the one its header names first.
bool OpenSalvageSource(const QString& fileName, TSalvageConnection& source)
{
    if (source.Open(fileName))
        return true;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray original = file.read(kHeaderSize);
    const qint64 size = file.size();
    file.close();
    if (original.size() < kHeaderSize)
        return false;
    std::vector<int> sizes;
    const int named = (static_cast<unsigned char>(original[16]) << 8) | static_cast<unsigned char>(original[17]);
    const int namedSize = named == 1 ? 65536 : named;
    if (namedSize >= 512 && namedSize <= 65536 && (namedSize & (namedSize - 1)) == 0)
        sizes.push_back(namedSize);
    for (int pageSize : {4096, 1024, 2048, 8192, 16384, 32768, 65536, 512})
        if (std::find(sizes.begin(), sizes.end(), pageSize) == sizes.end())
            sizes.push_back(pageSize);
    for (int pageSize : sizes) {
        if (size % pageSize != 0)
            continue;
        if (!WriteMadeHeader(fileName, MadeHeader(pageSize)))
            return false;
        if (source.Open(fileName)) {
            qCWarning(lcDb).noquote() << "the damaged usage database's header was mended with page size" << pageSize
                                      << "to read it";
            return true;
        }
    }
    return false;
}

// How a table is copied: its own ID given anew (and remembered, old to new, for the
// tables that refer to it) or kept; parents referred to by ID; a row the new file
// already holds (the same key) kept or replaced by the old one.
struct TParentColumn {
    const char* Column;
    const char* Parent;
};

struct TSalvageTable {
    const char* Name;
    bool NewIds;
    // A parent found by this unique column in the new file when the row is there
    // already (adapters, users, applications, peers).
    const char* Key;
    std::initializer_list<TParentColumn> Parents;
    bool Replace;
};

// Parents before the rows that refer to them.
const TSalvageTable kSalvageTables[] = {
    {"CONFIG", false, nullptr, {}, false},
    {"ADAPTER", true, "NAME", {}, false},
    {"USER", true, "NAME", {}, false},
    {"PROCESS", true, "FILE_NAME", {}, false},
    {"PEER", true, "NAME", {}, false},
    {"USAGE", true, nullptr, {{"ADAPTER_ID", "ADAPTER"}, {"USER_ID", "USER"}}, false},
    {"PROCESS_USAGE", true, nullptr, {{"USAGE_ID", "USAGE"}, {"PROCESS_ID", "PROCESS"}}, false},
    {"PEER_USAGE", false, nullptr, {{"PEER_ID", "PEER"}}, false},
    {"GATEWAY", false, nullptr, {}, false},
    {"AUTOREPORT", false, nullptr, {}, false},
    // The user's own peak hours over the new file's defaults.
    {"HOUR", false, nullptr, {}, true},
    {"SPEEDTEST", false, nullptr, {}, false},
    {"UPTIME", false, nullptr, {}, false},
    {"DOWNTIME", false, nullptr, {}, false},
};

// Old ID to new, filled in the order of the old IDs (the tables are read by rowid,
// which their ID is), so it stays sorted.
class TIdMap {
public:
    void Add(int64_t from, int64_t to) { m_ids.emplace_back(from, to); }
    bool Find(int64_t from, int64_t& to) const
    {
        const auto it = std::lower_bound(m_ids.begin(), m_ids.end(), std::make_pair(from, std::numeric_limits<int64_t>::min()));
        if (it == m_ids.end() || it->first != from)
            return false;
        to = it->second;
        return true;
    }

private:
    std::vector<std::pair<int64_t, int64_t>> m_ids;
};

QStringList TableColumns(sqlite3* db, const QString& table)
{
    QStringList columns;
    TSalvageStatement info(db, QStringLiteral("SELECT name FROM pragma_table_info(?)"));
    const QByteArray name = table.toUtf8();
    sqlite3_bind_text(*info, 1, name.constData(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    while (sqlite3_step(*info) == SQLITE_ROW)
        columns << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(*info, 0)));
    return columns;
}

struct TTableCount {
    int64_t Read = 0;
    int64_t Kept = 0;
};

// Reads one table of the source in rowid order from `from` on and copies its rows.
class TTableSalvage {
public:
    TTableSalvage(sqlite3* source, sqlite3* target, const TSalvageTable& table, std::map<QString, TIdMap>& ids)
        : m_source(source), m_target(target), m_table(table), m_ids(ids)
    {
    }

    TTableCount Run()
    {
        const QString name = QString::fromLatin1(m_table.Name);
        const QStringList sourceColumns = TableColumns(m_source, name);
        if (sourceColumns.isEmpty())
            return {};  // not in the file, or its schema entry cannot be read
        // The new file's columns that the old one has too; the names are the new
        // file's own, never the damaged file's.
        QStringList columns;
        for (const QString& column : TableColumns(m_target, name)) {
            if (m_table.NewIds && column == QLatin1String("ID"))
                continue;
            if (sourceColumns.contains(column, Qt::CaseInsensitive))
                columns << column;
        }
        if (columns.isEmpty())
            return {};
        QStringList quoted;
        for (const QString& column : columns)
            quoted << SQLiteIdentifier(column);
        m_parents.assign(columns.size(), nullptr);
        for (const TParentColumn& parent : m_table.Parents) {
            const qsizetype index = columns.indexOf(QString::fromLatin1(parent.Column));
            if (index >= 0)
                m_parents[index] = &m_ids[QString::fromLatin1(parent.Parent)];
        }
        // NOT INDEXED: the table's own tree, in rowid order, never a damaged index.
        m_select = QStringLiteral("SELECT rowid, %1 FROM main.%2 NOT INDEXED WHERE rowid >= ?1 AND (%3) ORDER BY rowid")
                       .arg(quoted.join(QStringLiteral(", ")), SQLiteIdentifier(name), StoredValueCondition(name));
        // The probe reads as the copy does, rows left out by the checks included, so
        // that it finds the place where the copy itself can go on.
        m_probe = m_select + QStringLiteral(" LIMIT 1");
        QStringList marks;
        for (int i = 0; i < columns.size(); ++i)
            marks << QStringLiteral("?");
        TSalvageStatement insert(m_target, QStringLiteral("INSERT OR %1 INTO %2 (%3) VALUES (%4)")
                                               .arg(m_table.Replace ? QStringLiteral("REPLACE") : QStringLiteral("IGNORE"),
                                                    SQLiteIdentifier(name), quoted.join(QStringLiteral(", ")),
                                                    marks.join(QStringLiteral(", "))));
        std::unique_ptr<TSalvageStatement> find;
        if (m_table.Key)
            find = std::make_unique<TSalvageStatement>(
                m_target, QStringLiteral("SELECT ID FROM %1 WHERE %2 = ?").arg(SQLiteIdentifier(name),
                                                                             QString::fromLatin1(m_table.Key)));
        const int keyIndex = m_table.Key ? static_cast<int>(columns.indexOf(QString::fromLatin1(m_table.Key))) : -1;
        TIdMap* own = m_table.NewIds ? &m_ids[name] : nullptr;

        TSalvageStatement select(m_source, m_select);
        int64_t from = std::numeric_limits<int64_t>::min();
        for (;;) {
            sqlite3_reset(*select);
            sqlite3_bind_int64(*select, 1, from);
            int rc;
            while ((rc = sqlite3_step(*select)) == SQLITE_ROW) {
                const int64_t rowid = sqlite3_column_int64(*select, 0);
                ++m_count.Read;
                if (CopyRow(*select, *insert, columns.size())) {
                    ++m_count.Kept;
                    if (own)
                        own->Add(rowid, sqlite3_last_insert_rowid(m_target));
                } else if (own && find && keyIndex >= 0) {
                    // The new file has this parent already: its rows go under that one.
                    sqlite3_reset(**find);
                    sqlite3_bind_value(**find, 1, sqlite3_column_value(*select, keyIndex + 1));
                    if (sqlite3_step(**find) == SQLITE_ROW)
                        own->Add(rowid, sqlite3_column_int64(**find, 0));
                    sqlite3_reset(**find);
                }
                if (rowid == std::numeric_limits<int64_t>::max())
                    return m_count;
                from = rowid + 1;
            }
            if (rc == SQLITE_DONE)
                return m_count;
            // A part of the table that cannot be read: go on after it.
            ++m_damagedParts;
            if (!NextReadable(from))
                return m_count;
        }
    }

    int DamagedParts() const { return m_damagedParts; }

private:
    // True when reading from `at` on gets to the first row the copy takes (or to the
    // table's end).
    bool Readable(int64_t at)
    {
        TSalvageStatement probe(m_source, m_probe);
        sqlite3_bind_int64(*probe, 1, at);
        const int rc = sqlite3_step(*probe);
        return rc == SQLITE_ROW || rc == SQLITE_DONE;
    }

    // Moves `from` (where reading failed) to the first rowid from which reading goes
    // on: steps that double until one reads, then halving back to the first that
    // does. False when nothing after it can be read.
    bool NextReadable(int64_t& from)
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

    bool CopyRow(sqlite3_stmt* select, sqlite3_stmt* insert, qsizetype columns)
    {
        sqlite3_reset(insert);
        for (int i = 0; i < columns; ++i) {
            if (const TIdMap* parent = m_parents[i]) {
                // A row whose parent was not kept has nothing to belong to.
                int64_t to = 0;
                if (sqlite3_column_type(select, i + 1) != SQLITE_INTEGER
                    || !parent->Find(sqlite3_column_int64(select, i + 1), to))
                    return false;
                sqlite3_bind_int64(insert, i + 1, to);
            } else {
                sqlite3_bind_value(insert, i + 1, sqlite3_column_value(select, i + 1));
            }
        }
        const int rc = sqlite3_step(insert);
        sqlite3_reset(insert);
        // A row the new file's constraints refuse is left out like one not read.
        return rc == SQLITE_DONE && sqlite3_changes(m_target) > 0;
    }

    sqlite3* m_source;
    sqlite3* m_target;
    const TSalvageTable& m_table;
    std::map<QString, TIdMap>& m_ids;
    std::vector<const TIdMap*> m_parents;  // per column: the map of the parent it refers to
    QString m_select;
    QString m_probe;
    TTableCount m_count;
    int m_damagedParts = 0;
};

// The bytes of the damaged file into the private copy.
bool CopyFileBytes(const QString& from, QFile& to)
{
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly))
        return false;
    QByteArray chunk;
    while (!(chunk = source.read(1 << 20)).isEmpty()) {
        if (to.write(chunk) != chunk.size())
            return false;
    }
    return source.error() == QFileDevice::NoError && to.flush();
}

}  // namespace

void TQuellixDB::CopyReadableRows(const QString& damagedFile)
{
    m_keptRows = 0;
    m_keptUsageDays = 0;
    // The damaged file itself is never opened: a private copy, without its journal
    // (playing that back would write), is read instead, and mended there.
    QTemporaryFile copy(QFileInfo(FileName()).absolutePath() + QStringLiteral("/.Quellix-salvage-XXXXXX.db3"));
    if (!copy.open() || !CopyFileBytes(damagedFile, copy)) {
        qCCritical(lcDb).noquote() << "nothing of the damaged usage database" << damagedFile
                                   << "could be copied: it cannot be read" << copy.errorString();
        return;
    }
    copy.close();
    TSalvageConnection source;
    if (!OpenSalvageSource(copy.fileName(), source)) {
        qCCritical(lcDb).noquote() << "nothing of the damaged usage database" << damagedFile
                                   << "could be copied: its list of tables cannot be read";
        return;
    }
    TSQLiteLock lock(*this);
    QStringList counts;
    // Years of rows in one go: the kept sums' triggers would run for each of them
    // (the new file has no sums to keep yet), and the indexes grow at many places at
    // once, more than the usual page cache holds.
    struct TBulk {
        TQuellixDB& Db;
        TUsageSums& Sums;
        TBulk(TQuellixDB& db, TUsageSums& sums) : Db(db), Sums(sums)
        {
            Sums.Uninstall();
            Db.Exec(QStringLiteral("PRAGMA cache_size = -65536"));
        }
        ~TBulk()
        {
            Guard(lcDb, "ending the copy of a damaged file's rows", [&] {
                Db.Exec(QStringLiteral("PRAGMA cache_size = -2000"));
                Sums.Install();
            });
        }
    };
    try {
        TBulk bulk(*this, *m_sums);
        TSQLiteTransaction transaction(*this, TTransactionMode::Immediate);
        std::map<QString, TIdMap> ids;
        int64_t read = 0;
        int64_t kept = 0;
        for (const TSalvageTable& table : kSalvageTables) {
            TTableSalvage salvage(source.Handle(), Handle(), table, ids);
            TTableCount count;
            try {
                count = salvage.Run();
            } catch (const ESQLiteException& e) {
                // A table whose schema entry is damaged: the others are read all the same.
                counts << Format(QStringLiteral("%s not read (%s)"), {QString::fromLatin1(table.Name), e.Message()});
                continue;
            }
            read += count.Read;
            kept += count.Kept;
            if (count.Read > 0 || salvage.DamagedParts() > 0)
                counts << Format(QStringLiteral("%s %d of %d read (%d damaged parts skipped)"),
                                 {QString::fromLatin1(table.Name), qlonglong(count.Kept), qlonglong(count.Read),
                                  salvage.DamagedParts()});
        }
        GetTable(QStringLiteral("SELECT COUNT(DISTINCT DAY) FROM USAGE"));
        const int days = GetTableValue(1).toInt();
        FreeTable();
        transaction.Commit();
        m_keptRows = kept;
        m_keptUsageDays = days;
        qCCritical(lcDb).noquote() << Format(QStringLiteral("%d of the %d rows read (%d days of usage) of the damaged "
                                                           "usage database %s were copied into the new file: %s"),
                                            {qlonglong(kept), qlonglong(read), days, damagedFile,
                                             counts.join(QStringLiteral("; "))});
    } catch (const std::exception& e) {
        qCCritical(lcDb).noquote() << "copying the rows of the damaged usage database" << damagedFile
                                   << "failed:" << e.what();
    }
}

}  // namespace quellix
