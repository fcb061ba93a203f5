// The damaged file as the rescue copy reads it; see salvage_source.h.
#include "core/salvage_source.h"

#include "core/held_copy.h"
#include "general/log.h"
#include "general/str_format.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace quellix::salvage {

namespace {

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

// A result of reading the private copy that says its bytes are damaged. Any other
// failure there is no damage: reading past it would drop rows that are whole.
bool IsDamageResult(int rc)
{
    rc &= 0xff;
    return rc == SQLITE_CORRUPT || rc == SQLITE_NOTADB;
}

}  // namespace

void TSalvageConnection::Close()
{
    if (m_handle)
        sqlite3_close_v2(m_handle);
    m_handle = nullptr;
}

bool TSalvageConnection::Open(const QString& fileName)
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

bool TSalvageConnection::SchemaReadable()
{
    sqlite3_stmt* statement = nullptr;
    const bool readable = sqlite3_prepare_v2(m_handle, "SELECT COUNT(*) FROM sqlite_master", -1, &statement,
                                             nullptr) == SQLITE_OK
        && sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_int(statement, 0) > 0;
    sqlite3_finalize(statement);
    return readable;
}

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

bool TPageRows::Build(const std::map<QString, QStringList>& targetColumns, const QStringList& tables,
                      const std::map<QString, std::vector<int64_t>>& skip)
{
    std::map<QString, QStringList> columns;
    TFound found;
    TTwice twice;
    return MakeTables(targetColumns, tables, columns) && Gather(tables, skip, columns, found, twice)
        && Store(tables, columns, found, twice);
}

bool TPageRows::MakeTables(const std::map<QString, QStringList>& targetColumns, const QStringList& tables,
                           std::map<QString, QStringList>& columns)
{
    try {
        m_memory = std::make_unique<TMemoryConnection>();
    } catch (const ESQLiteException& e) {
        qCWarning(lcDb).noquote() << "no table for the rows found in the damaged file's pages:" << e.Message();
        return false;
    }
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
    return true;
}

bool TPageRows::Gather(const QStringList& tables, const std::map<QString, std::vector<int64_t>>& skip,
                       std::map<QString, QStringList>& columns, TFound& found, TTwice& twice) const
{
    std::set<uint32_t> free;
    for (uint32_t page : FreePages(m_fileName, m_pageSize))
        free.insert(page);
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
    return read;
}

bool TPageRows::Store(const QStringList& tables, std::map<QString, QStringList>& columns, const TFound& found,
                      TTwice& twice)
{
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

bool TPageRows::Matches(const QString& table, const std::vector<TPageValue>& v, qsizetype columns)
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

void TPageRows::Bind(sqlite3_stmt* statement, int at, const TPageValue& value)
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

QString ResultText(sqlite3* db, int rc)
{
    return SQLiteResultText(rc & 0xff) + QStringLiteral(": ") + QString::fromUtf8(sqlite3_errmsg(db));
}

void CheckSourceResult(sqlite3* source, int rc)
{
    if ((rc & 0xff) == SQLITE_INTERRUPT)
        throw ESalvageStopped();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE && !IsDamageResult(rc))
        throw ESalvageSourceFailed{ResultText(source, rc)};
}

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

int64_t AllocatedBytes(const QString& fileName)
{
    struct stat st {};
    if (::stat(QFile::encodeName(fileName).constData(), &st) != 0)
        return 0;
    return std::min<int64_t>(int64_t(st.st_blocks) * 512, st.st_size);
}

bool MakePrivateCopy(const QString& damagedFile, const QString& newFile, TPrivateCopy& copy)
{
    // The damaged file itself is never opened: a private copy, without its journal
    // (playing that back would write), is read instead, and mended there.
    // Held while the copy lasts, so that a start after a kill removes what this one
    // leaves (RemoveLeftCopies), and never while it runs.
    QString error;
    copy.Held =
        MakeHeldCopy(QFileInfo(newFile).absolutePath() + QStringLiteral("/.Quellix-salvage-XXXXXX.db3"), error);
    const THeldCopy& held = copy.Held;
    if (!held.File || !CopyFileBytes(damagedFile, *held.File)) {
        qCCritical(lcDb).noquote() << "nothing of the damaged usage database" << damagedFile
                                   << "could be copied: it cannot be read" << (held.File ? held.File->errorString() : error);
        return false;
    }
    held.File->close();
    copy.FileName = held.File->fileName();
    int pageSize = 0;
    {
        QFile original(copy.FileName);
        if (original.open(QIODevice::ReadOnly))
            pageSize = HeaderPageSize(original.read(kHeaderSize));
    }
    copy.Schema = OpenSalvageSource(copy.FileName, copy.Source);
    if (!copy.Schema)
        qCCritical(lcDb).noquote() << "the list of tables of the damaged usage database" << damagedFile
                                   << "cannot be read: its usage is looked for in its pages";
    // A header made anew names the page size that read; without any, the program's
    // files have SQLite's usual one.
    if (pageSize == 0 && copy.Schema) {
        QFile mended(copy.FileName);
        if (mended.open(QIODevice::ReadOnly))
            pageSize = HeaderPageSize(mended.read(kHeaderSize));
    }
    copy.PageSize = pageSize == 0 ? 4096 : pageSize;
    return true;
}

}  // namespace quellix::salvage
