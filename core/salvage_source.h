// The damaged file, as the rescue copy reads it: never the file itself but a private
// copy of it, opened read-only as a stranger's file (no triggers, views or functions
// of its schema run), its header mended where that is what is damaged, and the rows
// of its pages read without the schema where the schema no longer leads to them
// (TPageRows). Nothing here writes the new file (core/salvage_target.h).
#pragma once

#include "core/held_copy.h"
#include "general/sqlite_db.h"
#include "general/sqlite_pages.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <sqlite3.h>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

class QFile;

namespace quellix::salvage {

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

// The private copy of the damaged file, opened as a stranger's file.
class TSalvageConnection {
public:
    ~TSalvageConnection() { Close(); }
    void Close();
    // Read-only, as a stranger's file: no triggers or views run, the schema is not
    // trusted with functions, every cell's size is checked against its page.
    bool Open(const QString& fileName);
    bool SchemaReadable();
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

// The bytes of a SQLite file's header.
constexpr int kHeaderSize = 100;

// Opens the private copy; when its schema cannot be read and its header is what
// looks damaged, tries it again under headers of every page size the file's length
// allows, the one its header names first.
bool OpenSalvageSource(const QString& fileName, TSalvageConnection& source);

// The table's columns in their order; result: the last step's (SQLITE_DONE when
// they were all read).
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
               const std::map<QString, std::vector<int64_t>>& skip);
    sqlite3* Handle() const { return m_memory ? m_memory->Handle() : nullptr; }
    int64_t Rows() const { return m_rows; }

private:
    using TType = TPageValue::TType;
    // Per table: the rows found, by rowid; the rowids found twice.
    using TFound = std::map<QString, std::map<int64_t, std::vector<TPageValue>>>;
    using TTwice = std::map<QString, std::set<int64_t>>;

    // The in-memory tables, the new file's columns of each in columns.
    bool MakeTables(const std::map<QString, QStringList>& targetColumns, const QStringList& tables,
                    std::map<QString, QStringList>& columns);
    // The rows of the tables' forms on the pages that are not free, but those in skip.
    bool Gather(const QStringList& tables, const std::map<QString, std::vector<int64_t>>& skip,
                std::map<QString, QStringList>& columns, TFound& found, TTwice& twice) const;
    // The rows found once into the in-memory tables.
    bool Store(const QStringList& tables, std::map<QString, QStringList>& columns, const TFound& found, TTwice& twice);

    // The record forms of the tables the pages are searched for.
    static bool Matches(const QString& table, const std::vector<TPageValue>& v, qsizetype columns);

    static void Bind(sqlite3_stmt* statement, int at, const TPageValue& value);

    const QString m_fileName;
    const int m_pageSize;
    std::unique_ptr<TMemoryConnection> m_memory;
    int64_t m_rows = 0;
};

// The copy was told to stop (the program ends, or the connection moved on).
struct ESalvageStopped {};

// The private copy of the damaged file could not be read for a reason other than
// damage (an I/O error, memory that ran out): the copy stops, its progress kept.
struct ESalvageSourceFailed {
    QString Message;
};

// SQLite's name of the result, and the connection's own message.
QString ResultText(sqlite3* db, int rc);

// A failed step on the private copy (or the rows found in its pages): damage is the
// caller's to skip; anything else stops the copy.
void CheckSourceResult(sqlite3* source, int rc);

// The bytes of the damaged file into the private copy. Only the parts that hold
// data are read and written: a hole (a sparse file of any length) stays a hole.
bool CopyFileBytes(const QString& from, QFile& to);

// What the file takes on the disk: a sparse file's holes take nothing.
int64_t AllocatedBytes(const QString& fileName);

// The private copy of the damaged file the copy reads, made beside the new file and
// held while the copy lasts. Source: its connection, not open where its list of
// tables cannot be read (Schema false: its rows are looked for in its pages);
// PageSize: what its pages are read with.
struct TPrivateCopy {
    THeldCopy Held;
    TSalvageConnection Source;
    bool Schema = false;
    int PageSize = 0;
    QString FileName;
};

// Makes the private copy of the damaged file and opens it, its header mended where
// needed; false (logged) when nothing of the damaged file could be copied.
bool MakePrivateCopy(const QString& damagedFile, const QString& newFile, TPrivateCopy& copy);

}  // namespace quellix::salvage
