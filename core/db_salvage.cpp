// What a damaged usage database still holds, copied into the new file made in its
// place: read from a private copy of it (its header mended when that is what is
// damaged), table by table, past the parts that cannot be read. Recording goes on
// into the new file meanwhile: the rows go in a short transaction at a time, and a
// copied hour the new file holds already is added to it.
#include "core/db.h"

#include "core/config_rows.h"
#include "core/db_taken_rows.h"
#include "core/held_copy.h"
#include "core/peer_caps.h"
#include "core/usage_sums.h"
#include "general/guard.h"
#include "general/job_runner.h"
#include "general/log.h"
#include "general/sqlite_pages.h"
#include "general/str_format.h"
#include "general/threading.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <sqlite3.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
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
        // One SQLite cannot parse whole is read as far as it goes (writable_schema,
        // which defensive mode forbids; the connection is read-only all the same).
        if (SchemaReadable())
            return true;
        sqlite3_db_config(m_handle, SQLITE_DBCONFIG_DEFENSIVE, 0, &ignored);
        sqlite3_exec(m_handle, "PRAGMA writable_schema = ON", nullptr, nullptr, nullptr);
        if (SchemaReadable())
            return true;
        Close();
        return false;
    }
    bool SchemaReadable()
    {
        sqlite3_stmt* statement = nullptr;
        const bool readable = sqlite3_prepare_v2(m_handle, "SELECT COUNT(*) FROM sqlite_master", -1, &statement,
                                                 nullptr) == SQLITE_OK
            && sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_int(statement, 0) > 0;
        sqlite3_finalize(statement);
        return readable;
    }
    sqlite3* Handle() const { return m_handle; }

private:
    sqlite3* m_handle = nullptr;
};

// A private in-memory database of the copy's own.
class TMemoryConnection final : public TSQLiteDB {
public:
    TMemoryConnection() { Open(QStringLiteral(":memory:")); }

protected:
    void InitDatabase() override {}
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

// A file cut short: its header still names the pages it had, and SQLite refuses a
// file shorter than that. The private copy is made whole pages again (zeros after
// the cut) and its header names the pages there are.
void MendCutFile(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadWrite))
        return;
    const QByteArray header = file.read(kHeaderSize);
    const int pageSize = HeaderPageSize(header);
    if (pageSize == 0)
        return;
    const qint64 pages = (file.size() + pageSize - 1) / pageSize;
    if (file.size() % pageSize != 0 && !file.resize(pages * pageSize))
        return;
    const auto* h = reinterpret_cast<const unsigned char*>(header.constData());
    const qint64 named = (qint64(h[28]) << 24) | (h[29] << 16) | (h[30] << 8) | h[31];
    if (named <= pages)
        return;
    const char count[4] = {char(pages >> 24), char(pages >> 16), char(pages >> 8), char(pages)};
    if (file.seek(28))
        file.write(count, 4);
}

// Opens the private copy; when its schema cannot be read and its header is what
// looks damaged, tries it again under headers of every page size the file's length
// allows, the one its header names first.
bool OpenSalvageSource(const QString& fileName, TSalvageConnection& source)
{
    MendCutFile(fileName);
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
    // The columns that make a row's hour its own: a copied hour the new file
    // already holds (recorded since the start) gets the copied bytes added.
    std::initializer_list<const char*> HourKey;
};

// Parents before the rows that refer to them.
const TSalvageTable kSalvageTables[] = {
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

QStringList TableColumns(sqlite3* db, const QString& table, int* result = nullptr);

// The rows of the tables the copy can still take from the pages alone (without the
// schema, or where it no longer leads to them), by the form of their records: the
// new file's columns in its order, the ID a rowid alias (stored as NULL). Pages on
// the free-page list hold deleted rows and are never read.
class TPageRows {
public:
    TPageRows(const QString& fileName, int pageSize) : m_fileName(fileName), m_pageSize(pageSize) {}

    // Builds an in-memory source of tables holding the rows found for the given
    // tables (the new file's columns, without types or constraints); a table's rows
    // whose rowid is in `skip` are left out. Rows come in by rowid; one rowid found
    // twice (an older page's copy) is taken from neither.
    bool Build(const std::map<QString, QStringList>& targetColumns, const QStringList& tables,
               const std::map<QString, std::vector<int64_t>>& skip)
    {
        try {
            m_memory = std::make_unique<TMemoryConnection>();
        } catch (const ESQLiteException& e) {
            qCWarning(lcDb).noquote() << "no table for the rows found in the damaged file's pages:" << e.Message();
            return false;
        }
        std::map<QString, QStringList> columns;
        for (const QString& table : tables) {
            const auto known = targetColumns.find(table);
            if (known != targetColumns.end())
                columns[table] = known->second;
            // The first column (the ID) is the rowid, as in the file; the others keep
            // the types their values were stored with.
            QStringList quoted;
            for (const QString& column : columns[table])
                quoted << SQLiteIdentifier(column);
            if (quoted.isEmpty())
                return false;
            quoted[0] += QStringLiteral(" INTEGER PRIMARY KEY");
            const QString create =
                QStringLiteral("CREATE TABLE %1 (%2)").arg(SQLiteIdentifier(table), quoted.join(QStringLiteral(", ")));
            try {
                m_memory->Exec(create);
            } catch (const ESQLiteException& e) {
                qCWarning(lcDb).noquote() << "no table for the rows found in the damaged file's pages:" << e.Message();
                return false;
            }
        }
        std::set<uint32_t> free;
        for (uint32_t page : FreePages(m_fileName, m_pageSize))
            free.insert(page);
        std::map<QString, std::map<int64_t, std::vector<TPageValue>>> found;
        std::map<QString, std::set<int64_t>> twice;
        const bool read = ReadTableLeafRows(m_fileName, m_pageSize, [&](const TPageRow& row) {
            if (free.count(row.Page))
                return;
            for (const QString& table : tables) {
                if (!Matches(table, row.Values, columns[table].size()))
                    continue;
                const auto s = skip.find(table);
                if (s != skip.end() && std::binary_search(s->second.begin(), s->second.end(), row.Rowid))
                    return;
                if (!found[table].emplace(row.Rowid, row.Values).second)
                    twice[table].insert(row.Rowid);
                return;
            }
        });
        if (!read)
            return false;
        // A row counts once it is stored; one that is not (memory ran out) is told.
        int64_t lost = 0;
        QString why;
        try {
            TSQLiteTransaction transaction(*m_memory);
            for (const auto& [table, rows] : found) {
                QStringList marks;
                for (int i = 0; i < columns[table].size(); ++i)
                    marks << QStringLiteral("?");
                const QString sql = QStringLiteral("INSERT INTO %1 VALUES (%2)")
                                        .arg(SQLiteIdentifier(table), marks.join(QStringLiteral(", ")));
                std::optional<TSQLiteStatement> insert;
                for (const auto& [rowid, values] : rows) {
                    if (twice[table].count(rowid))
                        continue;
                    // A failed step has ended the statement: the next row prepares it again.
                    if (!m_memory->Statement())
                        insert.emplace(*m_memory, sql);
                    sqlite3_stmt* statement = m_memory->Statement();
                    sqlite3_bind_int64(statement, 1, rowid);
                    for (size_t i = 1; i < values.size(); ++i)
                        Bind(statement, static_cast<int>(i) + 1, values[i]);
                    try {
                        insert->Execute();
                        ++m_rows;
                    } catch (const ESQLiteException& e) {
                        ++lost;
                        if (why.isEmpty())
                            why = e.Message();
                    }
                }
            }
            // A user is known by its rows of usage alone: another table's rows of the
            // same form (the other computers') are never taken for users.
            if (tables.contains(QStringLiteral("USAGE")) && tables.contains(QStringLiteral("USER")))
                m_memory->Exec(QStringLiteral("DELETE FROM USER WHERE ID NOT IN (SELECT USER_ID FROM USAGE)"));
            transaction.Commit();
        } catch (const ESQLiteException& e) {
            qCWarning(lcDb).noquote() << "the rows found in the damaged file's pages cannot be kept:" << e.Message();
            return false;
        }
        if (lost > 0)
            qCWarning(lcDb).noquote() << Format(QStringLiteral("%d rows found in the damaged file's pages could not be "
                                                              "kept (%s)"),
                                               {qlonglong(lost), why});
        return true;
    }
    sqlite3* Handle() const { return m_memory ? m_memory->Handle() : nullptr; }
    int64_t Rows() const { return m_rows; }

private:
    using TType = TPageValue::TType;

    // The record forms of the tables the pages are searched for.
    static bool Matches(const QString& table, const std::vector<TPageValue>& v, qsizetype columns)
    {
        if (static_cast<qsizetype>(v.size()) != columns || v.empty() || v[0].Type != TType::Null)
            return false;
        if (table == QLatin1String("USAGE"))
            return v.size() == 7 && v[1].Type == TType::Integer && v[2].Type == TType::Integer
                && v[3].Type == TType::Text && v[4].Type == TType::Integer && v[5].Type == TType::Integer
                && v[6].Type == TType::Integer;
        if (table == QLatin1String("ADAPTER"))
            return v.size() >= 5 && v[1].Type == TType::Text && v[2].Type == TType::Integer
                && v[3].Type == TType::Text && v[4].Type == TType::Integer;
        if (table == QLatin1String("USER"))
            return v.size() == 2 && v[1].Type == TType::Text;
        return false;
    }

    static void Bind(sqlite3_stmt* statement, int at, const TPageValue& value)
    {
        switch (value.Type) {
        case TType::Null: sqlite3_bind_null(statement, at); break;
        case TType::Integer: sqlite3_bind_int64(statement, at, value.Integer); break;
        case TType::Real: sqlite3_bind_double(statement, at, value.Real); break;
        case TType::Text:
            sqlite3_bind_text(statement, at, value.Bytes.constData(), static_cast<int>(value.Bytes.size()),
                              SQLITE_TRANSIENT);
            break;
        case TType::Blob:
            sqlite3_bind_blob(statement, at, value.Bytes.constData(), static_cast<int>(value.Bytes.size()),
                              SQLITE_TRANSIENT);
            break;
        }
    }

    const QString m_fileName;
    const int m_pageSize;
    std::unique_ptr<TMemoryConnection> m_memory;
    int64_t m_rows = 0;
};

// Old ID to new. Mostly filled in the order of the old IDs (the tables are read by
// rowid, which their ID is), those kept in a sorted vector; a copy that goes on after
// a cut looks up the rows an earlier run took as rows to come refer to them, older
// IDs than those it copied itself, and those are kept in a hash. Adding and finding
// cost the same whatever the order.
class TIdMap {
public:
    // The first new ID added for an old one stays.
    void Add(int64_t from, int64_t to)
    {
        if (m_ascending.empty() || m_ascending.back().first < from) {
            if (!m_others.count(from))
                m_ascending.emplace_back(from, to);
        } else if (!InAscending(from)) {
            m_others.emplace(from, to);
        }
    }
    // Finds an ID an earlier run copied, when one is asked for (the table's reads
    // that went on after a cut look it up in the damaged file): Add()s it and
    // answers whether it did.
    std::function<bool(int64_t)> Resolve;

    bool Find(int64_t from, int64_t& to)
    {
        if (FindAdded(from, to))
            return true;
        return Resolve && Resolve(from) && FindAdded(from, to);
    }
    // Find among the IDs added so far, without looking for one.
    bool FindAdded(int64_t from, int64_t& to) const
    {
        if (const auto it = AscendingAt(from); it != m_ascending.end()) {
            to = it->second;
            return true;
        }
        const auto other = m_others.find(from);
        if (other == m_others.end())
            return false;
        to = other->second;
        return true;
    }

private:
    std::vector<std::pair<int64_t, int64_t>>::const_iterator AscendingAt(int64_t from) const
    {
        const auto it = std::lower_bound(m_ascending.begin(), m_ascending.end(), from,
                                         [](const auto& entry, int64_t id) { return entry.first < id; });
        return it != m_ascending.end() && it->first == from ? it : m_ascending.end();
    }
    bool InAscending(int64_t from) const { return AscendingAt(from) != m_ascending.end(); }

    std::vector<std::pair<int64_t, int64_t>> m_ascending;
    std::unordered_map<int64_t, int64_t> m_others;
};

// The table's columns in their order; result: the last step's (SQLITE_DONE when
// they were all read).
QStringList TableColumns(sqlite3* db, const QString& table, int* result)
{
    QStringList columns;
    TSalvageStatement info(db, QStringLiteral("SELECT name FROM pragma_table_info(?)"));
    const QByteArray name = table.toUtf8();
    sqlite3_bind_text(*info, 1, name.constData(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    int rc;
    while ((rc = sqlite3_step(*info)) == SQLITE_ROW)
        columns << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(*info, 0)));
    if (result)
        *result = rc;
    return columns;
}

// What an earlier run of an interrupted copy took of one read: all of it, or the
// rows below a rowid. Referred: other tables refer to its rows by ID.
struct TSalvageDone {
    bool All = false;
    int64_t Below = std::numeric_limits<int64_t>::min();
    bool Referred = false;
    bool Covers(int64_t rowid) const { return All || rowid < Below; }
};

struct TTableCount {
    int64_t Read = 0;
    int64_t Kept = 0;
};

// The copy was told to stop (the program ends, or the connection moved on).
struct ESalvageStopped {};
// Another copy of the program went on with the same copy meanwhile.
struct ESalvageTaken {};
// The new file could not be written: another connection holds its lock (Busy; the
// batch was rolled back, the copy goes on from its stored progress once the file
// is free), or anything else (a full disk, an I/O error). Never damage of the file
// the rows come from.
struct ESalvageTargetFailed {
    QString Message;
    bool Busy = false;
};
// The private copy of the damaged file could not be read for a reason other than
// damage (an I/O error, memory that ran out): the copy stops, its progress kept.
struct ESalvageSourceFailed {
    QString Message;
};

// A result of reading the private copy that says its bytes are damaged. Any other
// failure there is no damage: reading past it would drop rows that are whole.
bool IsDamageResult(int rc)
{
    rc &= 0xff;
    return rc == SQLITE_CORRUPT || rc == SQLITE_NOTADB;
}

bool IsBusyResult(int rc)
{
    rc &= 0xff;
    return rc == SQLITE_BUSY || rc == SQLITE_LOCKED;
}

QString ResultText(sqlite3* db, int rc)
{
    return SQLiteResultText(rc & 0xff) + QStringLiteral(": ") + QString::fromUtf8(sqlite3_errmsg(db));
}

// A failed step on the private copy (or the rows found in its pages): damage is the
// caller's to skip; anything else stops the copy.
void CheckSourceResult(sqlite3* source, int rc)
{
    if ((rc & 0xff) == SQLITE_INTERRUPT)
        throw ESalvageStopped();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE && !IsDamageResult(rc))
        throw ESalvageSourceFailed{ResultText(source, rc)};
}

// How long the copy waits, at one stretch, for another connection to let go of the
// new file's lock before it stops for this start (0: kCopyLockWaitMs; tests).
constexpr int kCopyLockWaitMs = 10 * 60 * 1000;
std::atomic<int> g_lockWaitMs{0};

// The copy's progress in the new file's CONFIG: the read it has come to (its place
// in the copy's order; -1 before the first), the last rowid of that read it took,
// and the damaged file's name, tab-separated.
const QString kSalvageProgressKey = OwnConfigRowName(TOwnRow::SalvageProgress);

// At most this many rows a transaction besides its time (0: no limit; tests).
std::atomic<int> g_batchRows{0};

QString SalvageProgressText(int pass, int64_t rowid, const QString& fileName)
{
    return QStringLiteral("%1\t%2\t%3").arg(pass).arg(rowid).arg(fileName);
}

struct TSalvageProgress {
    int Pass = -1;
    int64_t Rowid = 0;
    QString FileName;
};

bool ParseSalvageProgress(const QString& text, TSalvageProgress& progress)
{
    const qsizetype first = text.indexOf(QLatin1Char('\t'));
    const qsizetype second = first < 0 ? -1 : text.indexOf(QLatin1Char('\t'), first + 1);
    if (second < 0)
        return false;
    bool passOk = false;
    bool rowidOk = false;
    progress.Pass = text.left(first).toInt(&passOk);
    progress.Rowid = text.mid(first + 1, second - first - 1).toLongLong(&rowidOk);
    progress.FileName = text.mid(second + 1);
    return passOk && rowidOk && progress.Pass >= -1 && !progress.FileName.isEmpty();
}

// What the stored progress says an earlier run took of the read `pass`.
TSalvageDone DoneOf(const TSalvageProgress& progress, int pass, bool referred)
{
    TSalvageDone done;
    done.Referred = referred;
    if (pass < progress.Pass) {
        done.All = true;
    } else if (pass == progress.Pass) {
        if (progress.Rowid == std::numeric_limits<int64_t>::max())
            done.All = true;
        else
            done.Below = progress.Rowid + 1;
    }
    return done;
}

// The wait for the new file's lock, shared by the tries of one start: it runs from
// the first try the lock refused until a transaction commits again.
struct TLockWait {
    std::optional<std::chrono::steady_clock::time_point> Since;
    // Whether to try again: false once the wait is over its bound.
    bool Again()
    {
        const auto now = std::chrono::steady_clock::now();
        if (!Since)
            Since = now;
        const int bound = g_lockWaitMs.load() > 0 ? g_lockWaitMs.load() : kCopyLockWaitMs;
        return now - *Since < std::chrono::milliseconds(bound);
    }
};

// Waits a little before the next try of a busy new file; raises once told to stop,
// or (ESalvageTargetFailed) once the wait is over its bound.
void WaitForLock(const TCancelToken& stop, TLockWait& wait, const QString& reason)
{
    constexpr int kLockRetryMs = 20;
    if (stop.Cancelled())
        throw ESalvageStopped();
    if (!wait.Again())
        throw ESalvageTargetFailed{reason, true};
    std::this_thread::sleep_for(std::chrono::milliseconds(kLockRetryMs));
    if (stop.Cancelled())
        throw ESalvageStopped();
}

// The new file, written a short transaction at a time: between two, the
// connection's lock is free, so the minute save never waits for the copy longer
// than one of them. Another connection holding the file's lock (the other copy of
// the program, a backup, a user's own tool) is waited out: a transaction that
// cannot begin is tried again, one that cannot commit is rolled back whole (its
// progress with it) for the copy to go on from the progress stored last, until the
// copy is told to stop or its wait for the lock passes its bound.
class TSalvageTarget {
public:
    static constexpr int kBatchMs = 100;

    // committed: the progress this copy stored last, kept up to date here, and the
    // rows it counted by then; written: the progress as stored when this try began.
    TSalvageTarget(TSQLiteDBEx& db, sqlite3* handle, const TCancelToken& stop,
                   const std::function<void()>& batchHook, TTableCount& total, TTableCount& committedTotal,
                   TLockWait& lockWait)
        : m_db(db), m_handle(handle), m_stop(stop), m_batchHook(batchHook), m_total(total),
          m_committedTotal(committedTotal), m_lockWait(lockWait)
    {
    }
    // The rows of the whole copy, as they go.
    TTableCount& Total() { return m_total; }
    ~TSalvageTarget()
    {
        if (m_open) {
            m_statements.clear();
            m_db.RollbackNoThrow();
            m_db.Unlock();
        }
    }
    TSalvageTarget(const TSalvageTarget&) = delete;
    TSalvageTarget& operator=(const TSalvageTarget&) = delete;

    sqlite3* Handle() const { return m_handle; }

    // Opens a transaction unless one is open: waits for the connection's lock and
    // for the file's, and raises ESalvageStopped once told to stop.
    void Begin()
    {
        if (m_open)
            return;
        if (m_batchHook)
            m_batchHook();
        for (;;) {
            while (!m_db.TryLock()) {
                if (m_stop.Cancelled())
                    throw ESalvageStopped();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            // Told under the lock: nothing is written after the connection moved on.
            if (m_stop.Cancelled() || m_db.Handle() != m_handle) {
                m_db.Unlock();
                throw ESalvageStopped();
            }
            try {
                m_db.BeginTransaction(TTransactionMode::Immediate);
                break;
            } catch (const ESQLiteException& e) {
                m_db.Unlock();
                if (!e.IsBusy())
                    throw ESalvageTargetFailed{e.Message(), false};
                // Another connection writes: the connection's own lock is let go
                // while it does, so that this program's minute save gets its turn.
                WaitForLock(m_stop, m_lockWait, e.Message());
            }
        }
        m_open = true;
        m_rowsInBatch = 0;
        m_started = std::chrono::steady_clock::now();
    }
    // Commits once the transaction has run its time.
    void CommitWhenDue()
    {
        const int rows = g_batchRows.load();
        if (m_open
            && ((rows > 0 && m_rowsInBatch >= rows)
                || std::chrono::steady_clock::now() - m_started >= std::chrono::milliseconds(kBatchMs)))
            Commit();
    }
    void Commit()
    {
        if (!m_open)
            return;
        QString written = m_written;
        if (m_moved && !m_source.isEmpty()) {
            // Another copy of the program that went on with the same copy (its own
            // progress stored since) makes this one stop: no row is taken twice.
            {
                sqlite3_stmt* stored = Statement(QStringLiteral("SELECT PARAM_VALUE FROM CONFIG WHERE PARAM_NAME = ?1"));
                const QByteArray key = kSalvageProgressKey.toUtf8();
                sqlite3_bind_text(stored, 1, key.constData(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
                const int rc = sqlite3_step(stored);
                if (rc != SQLITE_ROW && rc != SQLITE_DONE)
                    Fail(rc);
                const QString value = rc == SQLITE_ROW
                    ? QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stored, 0)))
                    : QString();
                sqlite3_reset(stored);
                if (value != m_written) {
                    End();
                    throw ESalvageTaken();
                }
            }
            if (m_finished) {
                m_statements.clear();
                try {
                    m_db.Exec(DropSalvageProgressSql());
                } catch (const ESQLiteException& e) {
                    End();
                    throw ESalvageTargetFailed{e.Message(), e.IsBusy()};
                }
                written.clear();
            } else {
                sqlite3_stmt* note = Statement(QStringLiteral("INSERT OR REPLACE INTO CONFIG (PARAM_NAME, PARAM_VALUE) "
                                                              "VALUES (?1, ?2)"));
                const QByteArray key = kSalvageProgressKey.toUtf8();
                written = SalvageProgressText(m_pass, m_next, m_source);
                const QByteArray value = written.toUtf8();
                sqlite3_bind_text(note, 1, key.constData(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
                sqlite3_bind_text(note, 2, value.constData(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
                const int rc = sqlite3_step(note);
                if (rc != SQLITE_DONE)
                    Fail(rc);
            }
        }
        m_statements.clear();
        try {
            m_db.Commit();
        } catch (const ESQLiteException& e) {
            // A commit another connection's read held up past the busy time-out is
            // not held any longer (its pending lock keeps new readers out): the
            // batch goes whole, its progress with it.
            End();
            throw ESalvageTargetFailed{e.Message(), e.IsBusy()};
        }
        m_open = false;
        m_db.Unlock();
        // Stored: the rows so far count, and the progress is this copy's own.
        m_written = written;
        m_moved = false;
        m_lockWait.Since.reset();
        m_committedTotal = m_total;
    }
    // The read and the row the copy has come to; written with the transaction's rows.
    void Progress(int pass, int64_t rowid)
    {
        m_pass = pass;
        m_next = rowid;
        m_moved = true;
        ++m_rowsInBatch;
    }
    // The damaged file the copy reads: its progress is kept in the new file under
    // this name from the first transaction on. Finished: the last transaction drops
    // the progress instead, so the next start copies nothing again.
    // written: the progress as stored when the copy began.
    void SetSource(const QString& fileName, const QString& written)
    {
        m_source = fileName;
        m_written = written;
    }
    // The progress this copy stored last (empty once it dropped it, finished).
    const QString& Written() const { return m_written; }
    void Finished() { m_finished = true; m_moved = true; }
    // Ends the kept statements: one left on a row keeps the connection busy, and
    // SQLite then refuses to define a function on it (the sums' set-up).
    void EndStatements() { m_statements.clear(); }
    // A statement on the new file, kept until the transaction ends.
    sqlite3_stmt* Statement(const QString& sql)
    {
        auto& kept = m_statements[sql];
        if (!kept) {
            try {
                kept = std::make_unique<TSalvageStatement>(m_handle, sql);
            } catch (const ESQLiteException& e) {
                m_statements.erase(sql);
                throw ESalvageTargetFailed{e.Message(), e.IsBusy()};
            }
        }
        sqlite3_reset(**kept);
        sqlite3_clear_bindings(**kept);
        return **kept;
    }
    // A step on the new file that failed: raised as the new file's, never as damage
    // of the rows read.
    [[noreturn]] void Fail(int rc) { throw ESalvageTargetFailed{ResultText(m_handle, rc), IsBusyResult(rc)}; }
    // The new file's columns of a table, read in a transaction of the copy's.
    QStringList Columns(const QString& table)
    {
        Begin();
        int rc = SQLITE_DONE;
        QStringList columns;
        try {
            columns = TableColumns(m_handle, table, &rc);
        } catch (const ESQLiteException& e) {
            throw ESalvageTargetFailed{e.Message(), e.IsBusy()};
        }
        if (rc != SQLITE_DONE)
            Fail(rc);
        return columns;
    }

private:
    // Rolls the transaction back and lets the connection go.
    void End()
    {
        m_statements.clear();
        m_db.RollbackNoThrow();
        m_open = false;
        m_db.Unlock();
    }

    TSQLiteDBEx& m_db;
    sqlite3* const m_handle;
    const TCancelToken& m_stop;
    const std::function<void()>& m_batchHook;
    TTableCount& m_total;
    TTableCount& m_committedTotal;
    TLockWait& m_lockWait;
    bool m_open = false;
    QString m_source;
    QString m_written;  // the progress this copy stored last
    int m_pass = 0;
    int64_t m_next = 0;
    bool m_moved = false;
    bool m_finished = false;
    int m_rowsInBatch = 0;
    std::chrono::steady_clock::time_point m_started;
    std::map<QString, std::unique_ptr<TSalvageStatement>> m_statements;
};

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

// The new file's rows of a table with an hour key that took a row of the damaged
// file (copied, or a recorded hour the bytes went into): an hour takes one, and a
// second row of the damaged file for it (a file whose unique index was broken) is
// left out. Shared by the reads of one table; a copy that goes on after a cut finds
// an hour an earlier run took when a row meets it again: by the rows of that hour
// among those the earlier run read (TTableSalvage::TakenBefore). Most come in
// ascending order.
class TTakenHours {
public:
    // True the first time an hour is asked about: the rows an earlier run took are
    // looked through for it once.
    bool FirstLook(int64_t id) { return m_looked.insert(id).second; }
    void Add(int64_t id)
    {
        if (m_ascending.empty() || id > m_ascending.back())
            m_ascending.push_back(id);
        else if (!std::binary_search(m_ascending.begin(), m_ascending.end(), id))
            m_others.insert(id);
    }
    bool Has(int64_t id) const
    {
        return std::binary_search(m_ascending.begin(), m_ascending.end(), id) || m_others.count(id) > 0;
    }

private:
    std::vector<int64_t> m_ascending;
    std::set<int64_t> m_others;
    std::set<int64_t> m_looked;
};

// Reads one table of the source in rowid order and copies its rows.
class TTableSalvage {
public:
    // A source of the program's own making (rows found in the pages) has no column
    // types to check; the damaged file's own has.
    TTableSalvage(sqlite3* source, TSalvageTarget& target, const TSalvageTable& table, std::map<QString, TIdMap>& ids,
                  std::map<QString, TTakenHours>& taken, std::vector<int64_t>* read = nullptr, bool ownSource = false)
        : m_source(source), m_target(target), m_table(table), m_ids(ids),
          m_taken(taken[QString::fromLatin1(table.Name)]), m_read(read), m_ownSource(ownSource)
    {
    }
    // CONFIG's rows go by ConfigCopyOf, asking db which settings this run changed.
    void SetSettingsOwner(const TQuellixDB* db) { m_settingsOwner = db; }
    // Whether a setting of the damaged file was put over the new file's.
    bool SettingsCopied() const { return m_settingsCopied; }

    // The reads of the same table in this run, this one among them: a row that meets
    // an hour an earlier run took asks each of them about it (TakenBefore).
    void SetReadsOfTable(const std::vector<TTableSalvage*>* reads) { m_reads = reads; }

    // Sets the read up (its statements, the table's totals); false when the file has
    // no such table, or none of the new file's columns. pass and done: as for Run.
    bool Prepare(int pass = 0, TSalvageDone done = {})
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

    // Copies the rows an earlier run of the copy did not take (done: what it took,
    // TSalvageDone; pass: this read's place in the copy's order, written with every
    // transaction as the copy's progress). The rows it took are not read again: a
    // row of a parent table (adapters, users, applications, peers: a few) is looked
    // up again under the key that finds it in the new file when rows to come refer
    // to it; an hour's row only when a row to come meets its hour (TakenBefore) or
    // refers to it (TIdMap::Resolve, LookUpDone).
    TTableCount Run(int pass = 0, TSalvageDone done = {})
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

    // Finds the new ID of a row an earlier run of the copy took, read again by its
    // old one: true when it is known now (TIdMap::Resolve).
    bool LookUpDone(int64_t rowid)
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

    int DamagedParts() const { return m_damagedParts; }

private:
    bool HasDone() const { return m_done.All || m_done.Below != std::numeric_limits<int64_t>::min(); }

    // Reads the source from `from` on in rowid order with select (its first parameter
    // the rowid to start at, any others bound), past the parts that cannot be read,
    // handing each row to `row` until it answers false. count: a part that cannot be
    // read counts as a damaged part of the table.
    template <class TRow>
    void ReadFrom(sqlite3_stmt* select, int64_t from, bool count, TRow&& row)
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

    // Whether an earlier run of the copy took the new file's hour `id`, which the row
    // of select meets: the rows of that hour among those the earlier runs read (in
    // every read of the table) are looked up again, once an hour.
    bool TakenBefore(sqlite3_stmt* select, int64_t id)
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

    // Maps again the rows an earlier run took that have the given key values.
    void LookThroughDone(const std::vector<std::pair<QString, sqlite3_value*>>& key)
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

    // A row an earlier run copied: its new ID, found by the key the copy matched it
    // by (a parent's unique column, a usage row's hour), when other rows refer to it.
    // commit: the transaction may end after it (not while another row is copied).
    void MapRow(sqlite3_stmt* select, int64_t rowid, bool commit)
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
            sqlite3_stmt* find = m_target.Statement(m_find);
            sqlite3_bind_value(find, 1, sqlite3_column_value(select, m_keyIndex + 1));
            const int rc = sqlite3_step(find);
            if (rc == SQLITE_ROW)
                m_own->Add(rowid, sqlite3_column_int64(find, 0));
            else if (rc != SQLITE_DONE)
                m_target.Fail(rc);
        }
        if (commit)
            m_target.CommitWhenDue();
    }

    // A known column the file computes (generated: reading it would run the file's
    // own expression) or declares with another type than the new file's is not
    // read: the table is not read through SQLite then, raising why.
    void RefuseForeignColumns(const QString& name)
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

    // The statements that find the hour of a copied row in the new file and add the
    // row's bytes to it.
    void PrepareAddition(const QString& name)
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

    // The row's hour is one the new file held before the copy came to it (recorded
    // since the start): the copied bytes go into it, and the row's own rows under
    // it. An hour that took a row of the damaged file already (a second row for one
    // hour) keeps the first.
    bool AddToHour(sqlite3_stmt* select, int64_t rowid)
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

    // True when reading from `at` on gets to the first row the copy takes (or to the
    // table's end).
    bool Readable(int64_t at)
    {
        TSalvageStatement probe(m_source, m_probe);
        sqlite3_bind_int64(*probe, 1, at);
        const int rc = sqlite3_step(*probe);
        CheckSourceResult(m_source, rc);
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

    // The byte columns and what the new file's table holds already: the copy keeps
    // each column's total below kMaxTableBytes, as a restore must find it, and
    // another computer's hour at the most the exchange keeps (those hours are kept
    // however many there are: their sums are read in a way that cannot overflow,
    // peer_caps.h).
    void PrepareBytes(const QString& name)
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

    // The row's bytes fit the table's bounds; the totals count them when they do.
    bool BytesFit(sqlite3_stmt* select)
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

    // Binds column i of the row (its parent's new ID for a reference) as parameter
    // `at`; false when the row's parent was not kept: it has nothing to belong to.
    bool BindColumn(sqlite3_stmt* select, int i, sqlite3_stmt* to, int at)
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

    bool CopyRow(sqlite3_stmt* select, int64_t rowid)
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
        if (m_own && !m_find.isEmpty() && m_keyIndex >= 0) {
            // The new file has this parent already: its rows go under that one.
            sqlite3_stmt* find = m_target.Statement(m_find);
            sqlite3_bind_value(find, 1, sqlite3_column_value(select, m_keyIndex + 1));
            const int found = sqlite3_step(find);
            if (found == SQLITE_ROW)
                m_own->Add(rowid, sqlite3_column_int64(find, 0));
            else if (found != SQLITE_DONE)
                m_target.Fail(found);
        }
        return false;
    }

    sqlite3* m_source;
    TSalvageTarget& m_target;
    const TSalvageTable& m_table;
    std::map<QString, TIdMap>& m_ids;
    TTakenHours& m_taken;
    std::vector<int64_t>* m_read;  // in rowid order
    const bool m_ownSource;
    QStringList m_columns;
    std::vector<TIdMap*> m_parents;  // per column: the map of the parent it refers to
    TIdMap* m_own = nullptr;
    const std::vector<TTableSalvage*>* m_reads = nullptr;
    std::unique_ptr<TSalvageStatement> m_lookUp;
    QString m_head;  // the rows the read takes, without where it starts
    QString m_select;
    QString m_probe;
    QString m_insert;
    QString m_replace;
    const TQuellixDB* m_settingsOwner = nullptr;
    int m_configName = -1;  // PARAM_NAME's index in m_columns when CONFIG goes by ConfigCopyOf
    bool m_settingsCopied = false;
    QString m_find;
    int m_keyIndex = -1;
    QString m_addFind;
    QString m_addBytes;
    std::vector<int> m_addColumns;  // the hour's key columns
    int m_addIn = -1;
    int m_addOut = -1;
    int m_in = -1;  // the byte columns' indexes in m_columns
    int m_out = -1;
    int64_t m_hourCap = 0;
    double m_totalIn = 0;
    double m_totalOut = 0;
    TTableCount m_count;
    int m_damagedParts = 0;
    int m_pass = 0;
    TSalvageDone m_done;
};

// The bytes of the damaged file into the private copy. Only the parts that hold
// data are read and written: a hole (a sparse file of any length) stays a hole.
bool CopyFileBytes(const QString& from, QFile& to)
{
    const int in = ::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    struct TClose {
        int Fd;
        ~TClose() { ::close(Fd); }
    } close{in};
    struct stat st {};
    if (::fstat(in, &st) != 0)
        return false;
    const int out = to.handle();
    const off_t size = st.st_size;
    std::vector<char> buffer(1 << 20);
    off_t at = 0;
    while (at < size) {
        off_t data = ::lseek(in, at, SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO)
                break;  // a hole to the end
            data = at;  // a file system that cannot tell: everything is data
        }
        off_t hole = ::lseek(in, data, SEEK_HOLE);
        if (hole < 0 || hole > size)
            hole = size;
        for (off_t offset = data; offset < hole;) {
            const size_t want = static_cast<size_t>(std::min<off_t>(hole - offset, off_t(buffer.size())));
            const ssize_t got = ::pread(in, buffer.data(), want, offset);
            if (got <= 0)
                return false;
            if (::pwrite(out, buffer.data(), static_cast<size_t>(got), offset) != got)
                return false;
            offset += got;
        }
        at = hole;
    }
    return ::ftruncate(out, size) == 0;
}

// The processor time the calling thread has used.
double ThreadCpuSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// What the file takes on the disk: a sparse file's holes take nothing.
int64_t AllocatedBytes(const QString& fileName)
{
    struct stat st {};
    if (::stat(QFile::encodeName(fileName).constData(), &st) != 0)
        return 0;
    return std::min<int64_t>(int64_t(st.st_blocks) * 512, st.st_size);
}

std::function<void()> g_batchHook;

// The processor time each start's share of the copy may take, in seconds (0: by the
// file's size; tests).
std::atomic<double> g_cpuBound{0};

}  // namespace

void TQuellixDB::NoteChangedSettings(const QStringList& keys)
{
    const std::lock_guard<std::mutex> lock(m_changedSettingsLock);
    for (const QString& key : keys)
        m_changedSettings.insert(key);
}

bool TQuellixDB::SettingChangedInThisRun(const QString& key) const
{
    const std::lock_guard<std::mutex> lock(m_changedSettingsLock);
    return m_changedSettings.contains(key);
}

void TQuellixDB::SetCopyBatchHook(std::function<void()> hook)
{
    g_batchHook = std::move(hook);
}

void TQuellixDB::SetCopyBatchRows(int rows)
{
    g_batchRows = rows;
}

void TQuellixDB::SetCopyProcessorBound(double seconds)
{
    g_cpuBound = std::max(0.0, seconds);
}

void TQuellixDB::SetCopyLockWaitBound(int milliseconds)
{
    g_lockWaitMs = std::max(0, milliseconds);
}

QString TQuellixDB::CopyStoppedReason() const
{
    const std::lock_guard<std::mutex> lock(m_copyStateLock);
    return m_copyStoppedReason;
}

QString TQuellixDB::CopyFileName() const
{
    const std::lock_guard<std::mutex> lock(m_copyStateLock);
    return m_copyFileName;
}

void TQuellixDB::StartCopyingRows(const QString& damagedFile, const QString& progressText)
{
    EndCopyingRows(true);
    m_keptRows = 0;
    m_keptUsageDays = 0;
    {
        const std::lock_guard<std::mutex> lock(m_copyStateLock);
        m_copyStoppedReason.clear();
        m_copyFileName = damagedFile;
    }
    const QString newFile = FileName();
    QString progress = progressText;
    if (progress.isEmpty()) {
        // Kept in the new file before anything is copied: a copy cut off by a quit or
        // a crash goes on from there at the next start.
        progress = SalvageProgressText(-1, 0, damagedFile);
        const bool noted = Guard(lcDb, "noting the copy of the damaged usage database", [&] {
            TSQLiteLock lock(*this);
            TSQLiteTransaction transaction(*this, TTransactionMode::Immediate);
            {
                TSQLiteStatement note(*this, QStringLiteral("INSERT OR REPLACE INTO CONFIG (PARAM_NAME, PARAM_VALUE) "
                                                            "VALUES (?, ?)"));
                note.BindText(1, kSalvageProgressKey);
                note.BindText(2, progress);
                note.Execute();
            }
            transaction.Commit();
        });
        if (!noted)
            return;
    }
    m_copyingRows = true;
    // Its token is set when the copy is abandoned or the connection goes: a word of
    // the copy still on its way to the main thread is dropped then.
    m_copyStop = TCancelToken();
    if (m_check == TOpenCheck::Now) {
        CopyReadableRows(damagedFile, newFile, progress, m_copyStop);
        return;
    }
    qCCritical(lcDb).noquote() << Format(QStringLiteral("usage is recorded into the new file %s from now on, while the "
                                                       "usage the damaged file %s still holds is brought back into it"),
                                        {newFile, damagedFile});
    m_salvageJob = std::make_unique<TAwaitedJob>(
        [this, damagedFile, newFile, progress](const TCancelToken& stop) {
            CopyReadableRows(damagedFile, newFile, progress, stop);
        },
        m_copyStop);
}

void TQuellixDB::ResumeCopyingRows()
{
    QString progressText;
    const bool read = Guard(lcDb, "reading the progress of the copy of a damaged usage database", [&] {
        TSQLiteStatement stored(*this, QStringLiteral("SELECT PARAM_VALUE FROM CONFIG WHERE PARAM_NAME = ?"));
        stored.BindText(1, kSalvageProgressKey);
        if (stored.Step())
            progressText = stored.GetText(0);
    });
    if (!read || progressText.isEmpty())
        return;
    TSalvageProgress progress;
    const bool parsed = ParseSalvageProgress(progressText, progress);
    if (parsed && QFileInfo(progress.FileName).isFile() && QFileInfo(progress.FileName).isReadable()) {
        qCWarning(lcDb).noquote() << Format(QStringLiteral("the copy of the damaged usage database %s into %s was cut "
                                                          "off; it goes on where it stopped"),
                                           {progress.FileName, FileName()});
        StartCopyingRows(progress.FileName, progressText);
        return;
    }
    // Said once: the progress goes, and the next start has nothing to say.
    m_unfinishedCopyFileName = parsed ? progress.FileName : progressText;
    qCCritical(lcDb).noquote() << Format(QStringLiteral("the copy of the damaged usage database %s into %s cannot be "
                                                       "finished: the file is gone or cannot be read"),
                                        {m_unfinishedCopyFileName, FileName()});
    Guard(lcDb, "forgetting the copy of a damaged usage database", [&] {
        TSQLiteLock lock(*this);
        Exec(DropSalvageProgressSql());
    });
}

void TQuellixDB::EndCopyingRows(bool wait) noexcept
{
    m_copyStop.Cancel();
    if (wait)
        m_salvageJob.reset();
}

bool TQuellixDB::AwaitCopiedRows(int timeoutMs)
{
    if (!m_salvageJob)
        return true;
    const uint64_t deadline = GetTickCount64() + static_cast<uint64_t>(std::max(timeoutMs, 0));
    while (!m_salvageJob->Ended()) {
        if (GetTickCount64() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    m_salvageJob->Wait();
    return true;
}

void TQuellixDB::CopyReadableRows(const QString& damagedFile, const QString& newFile, const QString& progressText,
                                  const TCancelToken& stop)
{
    struct TDone {
        TQuellixDB& Db;
        ~TDone() { Db.m_copyingRows = false; }
    } done{*this};
    // The damaged file itself is never opened: a private copy, without its journal
    // (playing that back would write), is read instead, and mended there.
    // Held while the copy lasts, so that a start after a kill removes what this one
    // leaves (RemoveLeftCopies), and never while it runs.
    QString error;
    const THeldCopy held =
        MakeHeldCopy(QFileInfo(newFile).absolutePath() + QStringLiteral("/.Quellix-salvage-XXXXXX.db3"), error);
    if (!held.File || !CopyFileBytes(damagedFile, *held.File)) {
        qCCritical(lcDb).noquote() << "nothing of the damaged usage database" << damagedFile
                                   << "could be copied: it cannot be read" << (held.File ? held.File->errorString() : error);
        return;
    }
    QTemporaryFile& copy = *held.File;
    copy.close();
    int pageSize = 0;
    {
        QFile original(copy.fileName());
        if (original.open(QIODevice::ReadOnly))
            pageSize = HeaderPageSize(original.read(kHeaderSize));
    }
    TSalvageConnection source;
    const bool schema = OpenSalvageSource(copy.fileName(), source);
    if (!schema)
        qCCritical(lcDb).noquote() << "the list of tables of the damaged usage database" << damagedFile
                                   << "cannot be read: its usage is looked for in its pages";
    // A header made anew names the page size that read; without any, the program's
    // files have SQLite's usual one.
    if (pageSize == 0 && schema) {
        QFile mended(copy.fileName());
        if (mended.open(QIODevice::ReadOnly))
            pageSize = HeaderPageSize(mended.read(kHeaderSize));
    }
    if (pageSize == 0)
        pageSize = 4096;
    // A long read of the damaged file ends as soon as the copy is told to stop, and
    // each start's share of the copy gets processor time in proportion to what the
    // file holds (two minutes, and two seconds per megabyte on the disk, several
    // times what an honest file takes; the processor time of this thread alone, so
    // that a busy machine never cuts an honest copy short). What it copied by then
    // stays, and the next start goes on from there.
    const double started = ThreadCpuSeconds();
    const double allowed = g_cpuBound.load() > 0 ? g_cpuBound.load()
                                                 : 120.0 + 2.0 * double(AllocatedBytes(damagedFile)) / 1e6;
    struct TBound {
        const TCancelToken& Stop;
        double CpuSeconds;
        bool Expired = false;
    } bound{stop, started + allowed};
    struct TCpuTime {
        TQuellixDB& Db;
        double Started;
        ~TCpuTime() { Db.m_copyCpuSeconds = ThreadCpuSeconds() - Started; }
    } cpuTime{*this, started};
    const auto stopWhenTold = [&bound](sqlite3* handle) {
        sqlite3_progress_handler(
            handle, 10000,
            [](void* data) {
                auto* b = static_cast<TBound*>(data);
                if (!b->Stop.Cancelled() && ThreadCpuSeconds() < b->CpuSeconds)
                    return 0;
                b->Expired = !b->Stop.Cancelled();
                return 1;
            },
            &bound);
    };
    if (schema)
        stopWhenTold(source.Handle());
    sqlite3* handle = nullptr;
    {
        TSQLiteLock lock(*this);
        handle = Handle();
    }
    QStringList counts;
    // Counted as the rows go, so that a copy that stops says how far it came; and as
    // the new file holds them (a batch rolled back is read again).
    TTableCount total;
    TTableCount committed;
    int64_t read = 0;
    int64_t kept = 0;
    bool bulk = false;
    TLockWait lockWait;
    // The progress this copy stored last: a try the new file's lock rolled back goes
    // on from there, as the next start would.
    QString written = progressText;
    // Why the copy stopped before it was finished, when it did for a reason the next
    // start may not have (the new file's lock, the private copy unreadable, anything
    // else that failed).
    QString stoppedShort;
    // Stops the copy for this start, its progress kept: the rows the new file holds
    // count, and the log and the status say why and that the next start goes on.
    const auto stopShort = [&](const QString& why, const QString& message) {
        read = committed.Read;
        kept = committed.Kept;
        stoppedShort = message;
        qCCritical(lcDb).noquote() << Format(QStringLiteral("the copy of the damaged usage database %s stopped after %d "
                                                           "of the %d rows read: %s (%s); the next start goes on with "
                                                           "it"),
                                            {damagedFile, qlonglong(kept), qlonglong(read), why, message});
    };
    for (;;) {
        TSalvageProgress progress;
        if (!ParseSalvageProgress(written, progress))
            progress = {};
        total = committed;
        try {
            TSalvageTarget target(*this, handle, stop, g_batchHook, total, committed, lockWait);
            target.SetSource(damagedFile, written);
            struct TWritten {
                QString& Out;
                const TSalvageTarget& Target;
                ~TWritten() { Out = Target.Written(); }
            } keepWritten{written, target};
            // Years of rows: the kept sums' triggers would run for each of them (the new
            // file has no sums worth keeping yet), and the indexes grow at many places
            // at once, more than the usual page cache holds.
            target.Begin();
            m_sums->Uninstall();
            bulk = true;
            Exec(QStringLiteral("PRAGMA cache_size = -65536"));
            std::map<QString, TIdMap> ids;
            std::map<QString, TTakenHours> taken;
            // Every read of the run, kept until the copy ends: rows to come ask them about
            // rows an earlier run took (TTableSalvage::LookUpDone, TakenBefore). Declared
            // after the sources of the pages they read, so that they end first.
            std::vector<std::unique_ptr<TPageRows>> pageSources;
            std::vector<std::unique_ptr<TTableSalvage>> reads;
            std::map<QString, std::vector<TTableSalvage*>> readsOf;
            const auto newRead = [&](sqlite3* from, const TSalvageTable& table, std::vector<int64_t>* rowids,
                                     bool ownSource) -> TTableSalvage& {
                const QString name = QString::fromLatin1(table.Name);
                reads.push_back(std::make_unique<TTableSalvage>(from, target, table, ids, taken, rowids, ownSource));
                readsOf[name].push_back(reads.back().get());
                reads.back()->SetReadsOfTable(&readsOf[name]);
                return *reads.back();
            };
            // Each read has its place in the copy's order (pass): table i of the list is
            // read 2i, the pages after a damaged usage table 2i + 1. Rows an earlier run
            // took are not read again (TTableSalvage::Run).
            const auto indexOf = [](const char* name) {
                for (size_t i = 0; i < std::size(kSalvageTables); ++i)
                    if (qstrcmp(kSalvageTables[i].Name, name) == 0)
                        return static_cast<int>(i);
                return -1;
            };
            // A table's rows are referred to up to the last read of a table that refers to
            // them, or to one of its own referred rows: a row an earlier run took is looked
            // up again by its parents' IDs.
            const std::function<int(const char*)> lastReferring = [&](const char* name) {
                int last = -1;
                for (size_t i = 0; i < std::size(kSalvageTables); ++i)
                    for (const TParentColumn& parent : kSalvageTables[i].Parents)
                        if (qstrcmp(parent.Parent, name) == 0)
                            last = std::max({last, 2 * static_cast<int>(i) + 1, lastReferring(kSalvageTables[i].Name)});
                return last;
            };
            const auto doneOf = [&](int pass, const char* name) {
                const int lastChild = lastReferring(name);
                return DoneOf(progress, pass, lastChild >= 0 && progress.Pass <= lastChild);
            };
            // What the list of tables no longer leads to, from the pages: every usage row
            // not read through it, and without it the adapters and users too.
            const auto fromPages = [&](const QStringList& tables, const std::map<QString, std::vector<int64_t>>& skip,
                                       int pagePass, bool run) {
                bool needed = false;
                for (const QString& table : tables) {
                    const QByteArray name = table.toLatin1();
                    const int pass = pagePass >= 0 ? pagePass : 2 * indexOf(name.constData());
                    const TSalvageDone done = doneOf(pass, name.constData());
                    needed = needed || !done.All || done.Referred;
                }
                if (!needed)
                    return;
                std::map<QString, QStringList> targetColumns;
                for (const QString& table : tables)
                    targetColumns[table] = target.Columns(table);
                // Not held while the pages are read, so that the minute save goes on
                // meanwhile; but never in the middle of a row's copy (a row that looks
                // for its parent in the pages), whose statements the commit would end.
                if (run)
                    target.Commit();
                auto pages = std::make_unique<TPageRows>(copy.fileName(), pageSize);
                if (!pages->Build(targetColumns, tables, skip))
                    return;
                stopWhenTold(pages->Handle());
                sqlite3* rows = pages->Handle();
                pageSources.push_back(std::move(pages));
                for (const TSalvageTable& table : kSalvageTables) {
                    if (!tables.contains(QString::fromLatin1(table.Name)))
                        continue;
                    const int pass = pagePass >= 0 ? pagePass : 2 * indexOf(table.Name);
                    const TSalvageDone done = doneOf(pass, table.Name);
                    TTableSalvage& salvage = newRead(rows, table, nullptr, true);
                    TTableCount count;
                    try {
                        if (!run) {
                            salvage.Prepare(pass, done);
                            continue;
                        }
                        count = salvage.Run(pass, done);
                    } catch (const ESQLiteException& e) {
                        counts << Format(QStringLiteral("%s not found in its pages (%s)"),
                                         {QString::fromLatin1(table.Name), e.Message()});
                        continue;
                    }
                    if (count.Read > 0)
                        counts << Format(QStringLiteral("%s %d of %d found in its pages"),
                                         {QString::fromLatin1(table.Name), qlonglong(count.Kept), qlonglong(count.Read)});
                }
            };
            // A row that refers to one an earlier run took finds its new ID by reading that
            // one again, where the reads of its table find it; one of a usage table whose
            // pages were read finds it there, those pages read again once for it.
            for (const TSalvageTable& table : kSalvageTables) {
                if (!table.NewIds)
                    continue;
                const QString name = QString::fromLatin1(table.Name);
                const bool usage = name == QLatin1String("USAGE");
                const int pagePass = 2 * indexOf(table.Name) + 1;
                ids[name].Resolve = [&, name, usage, pagePass, lookedInPages = false](int64_t rowid) mutable {
                    for (TTableSalvage* read : readsOf[name])
                        if (read->LookUpDone(rowid))
                            return true;
                    if (!usage || lookedInPages || !schema || progress.Pass <= pagePass)
                        return false;
                    lookedInPages = true;
                    const size_t before = readsOf[name].size();
                    fromPages({name}, {}, pagePass, false);
                    for (size_t i = before; i < readsOf[name].size(); ++i)
                        if (readsOf[name][i]->LookUpDone(rowid))
                            return true;
                    return false;
                };
            }
            if (!schema)
                fromPages({QStringLiteral("ADAPTER"), QStringLiteral("USER"), QStringLiteral("USAGE")}, {}, -1, true);
            std::vector<int64_t> usageRead;
            for (const TSalvageTable& table : kSalvageTables) {
                if (!schema)
                    break;
                const int pass = 2 * indexOf(table.Name);
                const bool usage = qstrcmp(table.Name, "USAGE") == 0;
                const TSalvageDone done = doneOf(pass, table.Name);
                // The usage rows read through the list are needed for the pages after it.
                const bool pagesToCome = usage && !doneOf(pass + 1, table.Name).All;
                // A table an earlier run took whole is read only as far as rows to come
                // refer to its rows.
                const bool referred = table.NewIds && done.Referred;
                if (done.All && !referred && !pagesToCome)
                    continue;
                TTableSalvage& salvage = newRead(source.Handle(), table, pagesToCome ? &usageRead : nullptr, false);
                salvage.SetSettingsOwner(this);
                TTableCount count;
                bool whole = true;
                try {
                    count = salvage.Run(pass, done);
                    whole = salvage.DamagedParts() == 0;
                    if (salvage.SettingsCopied()) {
                        // In the file before the program reads them again.
                        target.Commit();
                        TResultPost(stop).Post([this] {
                            if (OnSettingsCopied)
                                OnSettingsCopied();
                        });
                    }
                } catch (const ESQLiteException& e) {
                    // A table whose schema entry is damaged: the others are read all the same.
                    counts << Format(QStringLiteral("%s not read (%s)"), {QString::fromLatin1(table.Name), e.Message()});
                    whole = false;
                }
                if (count.Read > 0 || salvage.DamagedParts() > 0)
                    counts << Format(QStringLiteral("%s %d of %d read (%d damaged parts skipped)"),
                                     {QString::fromLatin1(table.Name), qlonglong(count.Kept), qlonglong(count.Read),
                                      salvage.DamagedParts()});
                if (usage && pagesToCome && !whole) {
                    std::sort(usageRead.begin(), usageRead.end());
                    fromPages({QStringLiteral("USAGE")}, {{QStringLiteral("USAGE"), std::move(usageRead)}}, pass + 1, true);
                }
            }
            read = total.Read;
            kept = total.Kept;
            target.Begin();
            const int64_t lowered = LimitTakenRows(*this);
            if (lowered > 0)
                counts << Format(QStringLiteral("%d hours of other computers lowered to their bound"), {qlonglong(lowered)});
            GetTable(QStringLiteral("SELECT COUNT(DISTINCT DAY) FROM USAGE"));
            const int days = GetTableValue(1).toInt();
            FreeTable();
            bulk = false;
            Exec(QStringLiteral("PRAGMA cache_size = -2000"));
            target.EndStatements();
            m_sums->Install();
            target.Finished();
            target.Commit();
            m_keptRows = kept;
            m_keptUsageDays = days;
            qCCritical(lcDb).noquote() << Format(QStringLiteral("%d of the %d rows read (%d days of usage) of the damaged "
                                                               "usage database %s were copied into the new file: %s"),
                                                {qlonglong(kept), qlonglong(read), days, damagedFile,
                                                 counts.join(QStringLiteral("; "))});
            return;
        } catch (const ESalvageTaken&) {
            qCWarning(lcDb).noquote() << "the copy of the damaged usage database" << damagedFile
                                      << "goes on in another copy of the program";
        } catch (const ESalvageStopped&) {
            read = committed.Read;
            kept = committed.Kept;
            if (bound.Expired) {
                // The rows copied stay, and so does the progress: the next start goes on
                // from there. Only a start that took nothing in its time gives up for
                // good: a file that keeps the reader busy at one place would do so at
                // every start.
                bool movedOn = false;
                Guard(lcDb, "reading the progress of the copy of a damaged usage database", [&] {
                    TSQLiteLock lock(*this);
                    if (Handle() != handle)
                        return;
                    TSQLiteStatement stored(*this, QStringLiteral("SELECT PARAM_VALUE FROM CONFIG WHERE PARAM_NAME = ?"));
                    stored.BindText(1, kSalvageProgressKey);
                    movedOn = stored.Step() && stored.GetText(0) != progressText;
                });
                movedOn = movedOn || written != progressText;
                qCCritical(lcDb).noquote()
                    << Format(movedOn ? QStringLiteral("the copy of the damaged usage database %s took too long and ended "
                                                       "after %d of the %d rows read; the next start goes on with it")
                                      : QStringLiteral("the copy of the damaged usage database %s took too long and ended "
                                                       "after %d of the %d rows read, none of them taken in its time: it "
                                                       "is given up"),
                              {damagedFile, qlonglong(kept), qlonglong(read)});
                if (!movedOn)
                    Guard(lcDb, "forgetting the copy of a damaged usage database", [&] {
                        TSQLiteLock lock(*this);
                        if (Handle() == handle)
                            Exec(DropSalvageProgressSql());
                    });
            } else {
                // The connection moved on (its sums set up again) or the program ends.
                qCCritical(lcDb).noquote() << Format(QStringLiteral("the copy of the damaged usage database %s stopped "
                                                                   "after %d of the %d rows read"),
                                                    {damagedFile, qlonglong(kept), qlonglong(read)});
                return;
            }
        } catch (const ESalvageTargetFailed& e) {
            // Another connection's lock: the try rolled back what it had not stored, and
            // the next goes on from its stored progress while the wait lasts.
            if (e.Busy && !stop.Cancelled() && lockWait.Again()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            stopShort(Format(QStringLiteral("the new file %s cannot be written now"), {newFile}), e.Message);
        } catch (const ESalvageSourceFailed& e) {
            stopShort(QStringLiteral("its private copy cannot be read"), e.Message);
        } catch (const std::exception& e) {
            // Anything else (memory that ran out, a statement of the new file's that
            // failed outside a row's copy): the progress stored last stays as well.
            const QString what = QString::fromUtf8(e.what());
            stopShort(QStringLiteral("it failed"), what.isEmpty() ? QStringLiteral("unknown error") : what);
        }
        break;
    }
    if (!stoppedShort.isEmpty()) {
        m_keptRows = kept;
        const std::lock_guard<std::mutex> lock(m_copyStateLock);
        m_copyStoppedReason = stoppedShort;
    }
    if (!bulk)
        return;
    // The sums set up again: another connection that holds the file is waited out as
    // the copy's transactions wait for it, the connection's lock let go between tries;
    // past the bound they are set up at the next read.
    TLockWait sumsWait;
    for (;;) {
        QString busy;
        Guard(lcDb, "ending the copy of a damaged file's rows", [&] {
            TSQLiteLock lock(*this);
            if (Handle() != handle || stop.Cancelled())
                return;
            Exec(QStringLiteral("PRAGMA cache_size = -2000"));
            if (!m_sums->Install())
                busy = m_sums->PendingReason();
        });
        if (busy.isEmpty())
            return;
        if (stop.Cancelled() || !sumsWait.Again()) {
            qCWarning(lcDb).noquote()
                << QStringLiteral("usage sums are set up at the next read: the usage database is busy (%1)").arg(busy);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace quellix
