// SQLite C API wrapper: result test, date codec, collations, clock VFS, backup and
// restore, and the thread lock. Only primary result codes are used (extended
// codes stay disabled), so every error text comes from one table.
#include "general/sqlite_db.h"

#include "general/guard.h"
#include "general/lang.h"
#include "general/log.h"
#include "general/str_format.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTemporaryFile>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <memory>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quellix {

namespace {

// --- the clock VFS ---------------------------------------------------------------
// Every call goes to the platform's default VFS with that VFS's own object, so its
// files and private data are untouched; only the current time is ours.

constexpr sqlite3_int64 kUnixEpochJulianMSecs = 210866760000000LL;  // 2440587.5 days

sqlite3_vfs* g_baseVfs = nullptr;
sqlite3_vfs g_clockVfs{};
std::once_flag g_clockVfsOnce;

int ClockOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags)
{
    return g_baseVfs->xOpen(g_baseVfs, name, file, flags, outFlags);
}
int ClockDelete(sqlite3_vfs*, const char* name, int syncDir)
{
    return g_baseVfs->xDelete(g_baseVfs, name, syncDir);
}
int ClockAccess(sqlite3_vfs*, const char* name, int flags, int* result)
{
    return g_baseVfs->xAccess(g_baseVfs, name, flags, result);
}
int ClockFullPathname(sqlite3_vfs*, const char* name, int size, char* out)
{
    return g_baseVfs->xFullPathname(g_baseVfs, name, size, out);
}
void* ClockDlOpen(sqlite3_vfs*, const char* name)
{
    return g_baseVfs->xDlOpen(g_baseVfs, name);
}
void ClockDlError(sqlite3_vfs*, int size, char* message)
{
    g_baseVfs->xDlError(g_baseVfs, size, message);
}
using TDlSymbol = void (*)(void);
TDlSymbol ClockDlSym(sqlite3_vfs*, void* library, const char* symbol)
{
    return g_baseVfs->xDlSym(g_baseVfs, library, symbol);
}
void ClockDlClose(sqlite3_vfs*, void* library)
{
    g_baseVfs->xDlClose(g_baseVfs, library);
}
int ClockRandomness(sqlite3_vfs*, int size, char* out)
{
    return g_baseVfs->xRandomness(g_baseVfs, size, out);
}
int ClockSleep(sqlite3_vfs*, int microseconds)
{
    return g_baseVfs->xSleep(g_baseVfs, microseconds);
}
int ClockGetLastError(sqlite3_vfs*, int size, char* out)
{
    return g_baseVfs->xGetLastError ? g_baseVfs->xGetLastError(g_baseVfs, size, out) : 0;
}
int ClockCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* julianMSecs)
{
    *julianMSecs = kUnixEpochJulianMSecs + ClockNowUtcMSecs();
    return SQLITE_OK;
}
int ClockCurrentTime(sqlite3_vfs*, double* julianDays)
{
    *julianDays = static_cast<double>(kUnixEpochJulianMSecs + ClockNowUtcMSecs()) / 86400000.0;
    return SQLITE_OK;
}
int ClockSetSystemCall(sqlite3_vfs*, const char* name, sqlite3_syscall_ptr call)
{
    return g_baseVfs->xSetSystemCall(g_baseVfs, name, call);
}
sqlite3_syscall_ptr ClockGetSystemCall(sqlite3_vfs*, const char* name)
{
    return g_baseVfs->xGetSystemCall(g_baseVfs, name);
}
const char* ClockNextSystemCall(sqlite3_vfs*, const char* name)
{
    return g_baseVfs->xNextSystemCall(g_baseVfs, name);
}

void RegisterClockVfs()
{
    sqlite3_initialize();
    g_baseVfs = sqlite3_vfs_find(nullptr);
    if (!g_baseVfs)
        return;
    sqlite3_vfs& v = g_clockVfs;
    v.iVersion = g_baseVfs->iVersion >= 3 ? 3 : 2;
    v.szOsFile = g_baseVfs->szOsFile;
    v.mxPathname = g_baseVfs->mxPathname;
    v.zName = "quellix-clock";
    v.pAppData = nullptr;
    v.xOpen = ClockOpen;
    v.xDelete = ClockDelete;
    v.xAccess = ClockAccess;
    v.xFullPathname = ClockFullPathname;
    v.xDlOpen = g_baseVfs->xDlOpen ? ClockDlOpen : nullptr;
    v.xDlError = g_baseVfs->xDlError ? ClockDlError : nullptr;
    v.xDlSym = g_baseVfs->xDlSym ? ClockDlSym : nullptr;
    v.xDlClose = g_baseVfs->xDlClose ? ClockDlClose : nullptr;
    v.xRandomness = ClockRandomness;
    v.xSleep = ClockSleep;
    v.xCurrentTime = ClockCurrentTime;
    v.xGetLastError = ClockGetLastError;
    v.xCurrentTimeInt64 = ClockCurrentTimeInt64;
    if (g_baseVfs->iVersion >= 3) {
        v.xSetSystemCall = g_baseVfs->xSetSystemCall ? ClockSetSystemCall : nullptr;
        v.xGetSystemCall = g_baseVfs->xGetSystemCall ? ClockGetSystemCall : nullptr;
        v.xNextSystemCall = g_baseVfs->xNextSystemCall ? ClockNextSystemCall : nullptr;
    }
    if (sqlite3_vfs_register(&g_clockVfs, 0) != SQLITE_OK)
        qCCritical(lcDb) << "cannot register the clock VFS; SQLite's 'now' is real time";
}

const char* OpenVfsName()
{
    std::call_once(g_clockVfsOnce, RegisterClockVfs);
    return sqlite3_vfs_find(g_clockVfs.zName) ? g_clockVfs.zName : nullptr;
}

// --- collations and functions ---------------------------------------------------

// Called by SQLite: nothing may unwind through its C frames (a failed comparison
// reads as equal).
int CompareByCollator(void* context, int length1, const void* text1, int length2, const void* text2)
{
    int r = 0;
    Guard(lcDb, "a collation", [&] {
        const auto* collator = static_cast<const QCollator*>(context);
        r = collator->compare(QString::fromUtf8(static_cast<const char*>(text1), length1),
                              QString::fromUtf8(static_cast<const char*>(text2), length2));
    });
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

void DestroyCollator(void* context)
{
    delete static_cast<QCollator*>(context);
}

// The collator is made and used once here, so that its lazy set-up never runs
// from two threads at the same time later.
int CreateCollation(sqlite3* handle, const char* name, Qt::CaseSensitivity sensitivity)
{
    auto collator = std::make_unique<QCollator>(QLocale());
    collator->setCaseSensitivity(sensitivity);
    collator->compare(QStringLiteral("a"), QStringLiteral("B"));
    const int rc = sqlite3_create_collation_v2(handle, name, SQLITE_UTF8, collator.get(), CompareByCollator,
                                               DestroyCollator);
    if (rc == SQLITE_OK)
        collator.release();  // SQLite owns it now
    return rc;
}

// Called by SQLite: a failure becomes the statement's error, never an unwind.
void CaseMapFunction(sqlite3_context* context, int argc, sqlite3_value** argv, bool upper)
{
    const auto* text = argc > 0 ? sqlite3_value_text(argv[0]) : nullptr;
    if (!text) {
        sqlite3_result_text(context, "", 0, SQLITE_STATIC);
        return;
    }
    Guard(
        lcDb, "a case mapping",
        [&] {
            const QString value =
                QString::fromUtf8(reinterpret_cast<const char*>(text), sqlite3_value_bytes(argv[0]));
            const QByteArray mapped = (upper ? value.toUpper() : value.toLower()).toUtf8();
            sqlite3_result_text(context, mapped.constData(), static_cast<int>(mapped.size()), SQLITE_TRANSIENT);
        },
        [context](const QString& error) {
            const QByteArray message = error.toUtf8();
            sqlite3_result_error(context, message.constData(), static_cast<int>(message.size()));
        });
}

void UUpper(sqlite3_context* context, int argc, sqlite3_value** argv)
{
    CaseMapFunction(context, argc, argv, true);
}

void ULower(sqlite3_context* context, int argc, sqlite3_value** argv)
{
    CaseMapFunction(context, argc, argv, false);
}

int RegisterCollations(sqlite3* handle)
{
    int rc = CreateCollation(handle, "USER", Qt::CaseSensitive);
    if (rc == SQLITE_OK)
        rc = CreateCollation(handle, "USERNOCASE", Qt::CaseInsensitive);
    return rc;
}

int RegisterFunctions(sqlite3* handle)
{
    constexpr int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
    int rc = sqlite3_create_function_v2(handle, "uupper", 1, flags, nullptr, UUpper, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_create_function_v2(handle, "ulower", 1, flags, nullptr, ULower, nullptr, nullptr, nullptr);
    return rc;
}

// --- helpers ---------------------------------------------------------------------

QString ConnectionMessage(sqlite3* handle)
{
    return handle ? QString::fromUtf8(sqlite3_errmsg(handle)) : QString();
}

[[noreturn]] void RaiseCode(int code, const QString& message)
{
    QString text = SQLiteResultText(code);
    // SQLite's own text for a code our table does not name is often the whole message.
    if (!message.isEmpty() && message.compare(text, Qt::CaseInsensitive) != 0)
        text += QStringLiteral(": ") + message;
    throw ESQLiteException(text, code);
}

// SQLite refuses a path longer than its VFS accepts with a bare "unable to open
// database file": the cause, when that is it, or the connection's own message.
QString OpenFailureMessage(sqlite3* handle, const QString& fileName)
{
    const sqlite3_vfs* vfs = sqlite3_vfs_find(OpenVfsName());
    if (vfs && !fileName.isEmpty() && fileName != QLatin1String(":memory:")) {
        const QByteArray full = QFile::encodeName(QFileInfo(fileName).absoluteFilePath());
        if (full.size() >= vfs->mxPathname)
            return Format(QStringLiteral("the path is %d bytes long, SQLite accepts less than %d: %s"),
                          {static_cast<int>(full.size()), vfs->mxPathname, fileName});
    }
    return ConnectionMessage(handle);
}

sqlite3* OpenConnection(const QString& fileName, int flags)
{
    sqlite3* handle = nullptr;
    const int rc = sqlite3_open_v2(fileName.toUtf8().constData(), &handle, flags, OpenVfsName());
    if (rc != SQLITE_OK) {
        const QString message = OpenFailureMessage(handle, fileName);
        sqlite3_close(handle);
        RaiseCode(rc, message);
    }
    return handle;
}

void CloseQuietly(sqlite3* handle)
{
    if (handle && sqlite3_close(handle) != SQLITE_OK) {
        qCWarning(lcDb) << "closing a connection failed:" << sqlite3_errmsg(handle);
        sqlite3_close_v2(handle);
    }
}

// All pages of source's "main" into target's "main"; raises with the target's error.
void CopyDatabase(sqlite3* target, sqlite3* source)
{
    sqlite3_backup* backup = sqlite3_backup_init(target, "main", source, "main");
    if (!backup)
        RaiseCode(sqlite3_errcode(target), ConnectionMessage(target));
    const int step = sqlite3_backup_step(backup, -1);
    const int finish = sqlite3_backup_finish(backup);
    if (step != SQLITE_DONE && step != SQLITE_OK)
        RaiseCode(step, ConnectionMessage(target));
    if (finish != SQLITE_OK)
        RaiseCode(finish, ConnectionMessage(target));
}

// The copy of a file being restored, on a connection of its own. Read-only it is
// opened as a stranger's file: no triggers or views run, the schema is not trusted
// with functions, and nothing can be written even through a crafted statement.
class TRestoreCopy : public TSQLiteDB {
public:
    TRestoreCopy(const QString& fileName, bool writable)
    {
        if (writable) {
            Open(fileName);
            return;
        }
        OpenUntrusted(fileName);
    }

protected:
    void InitDatabase() override {}
};

// A file is restored only when it passes "PRAGMA integrity_check" (which also tests
// every NOT NULL, CHECK and UNIQUE constraint of its schema) and holds every
// required table.
void ValidateRestoreSource(TSQLiteDB& copy, const QStringList& required)
{
    QString verdict;
    {
        TSQLiteStatement check(copy, QStringLiteral("PRAGMA integrity_check"));
        if (check.Step())
            verdict = check.GetText(0);
    }
    if (verdict != QLatin1String("ok"))
        RaiseCode(SQLITE_CORRUPT, verdict);
    for (const QString& table : required) {
        TSQLiteStatement find(
            copy, QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ? COLLATE NOCASE"));
        find.BindText(1, table);
        if (!find.Step())
            throw ERestoreRefused(Format(Tr("the table %s is missing"), {table}));
    }
}

// The restore's private copy: beside the database (the same file system, so it
// costs no more room than the restore itself needs), mode 0600, removed with the
// journal SQLite may have left beside it, whatever happens.
class TRestoreFile {
public:
    explicit TRestoreFile(const QString& databaseName)
    {
        const bool inMemory = databaseName.isEmpty() || databaseName == QLatin1String(":memory:");
        const QString folder =
            inMemory ? QDir::tempPath() : QFileInfo(databaseName).absolutePath();
        m_file.setFileTemplate(folder + QStringLiteral("/.Quellix-restore-XXXXXX.db3"));
    }
    ~TRestoreFile()
    {
        m_file.close();
        // A copy in WAL form gets its two companions even when only read.
        if (!m_file.fileName().isEmpty()) {
            for (const char* companion : {"-journal", "-wal", "-shm"})
                QFile::remove(m_file.fileName() + QLatin1String(companion));
        }
    }
    QTemporaryFile& File() { return m_file; }

private:
    QTemporaryFile m_file;
};

// Reports the phases' share of the whole restore and stops it when asked.
class TRestoreReport {
public:
    TRestoreReport(const TRestoreProgress& progress, const QString& fileName)
        : m_progress(progress), m_fileName(fileName)
    {
    }
    // percent: 0-100; repeated values are not reported again. At 100 the data is
    // replaced already: the answer no longer counts.
    void At(int percent)
    {
        percent = std::clamp(percent, m_last, 100);
        if (!m_progress || percent == m_last)
            return;
        m_last = percent;
        if (!m_progress(percent) && percent < 100) {
            m_cancelled = true;
            throw ERestoreRefused(Format(Tr("Restoring %s was cancelled; nothing was changed."), {m_fileName}));
        }
    }
    bool Cancelled() const { return m_cancelled; }

private:
    const TRestoreProgress& m_progress;
    QString m_fileName;
    int m_last = -1;
    bool m_cancelled = false;
};

// Writes a copy of the checked file without its free pages into target (an empty
// private file); false, leaving target empty, when the file has none to drop.
bool CompactRestoreCopy(const QString& fileName, TRestoreFile& target)
{
    TRestoreCopy source(fileName, false);
    source.GetTable(QStringLiteral("PRAGMA freelist_count"));
    const bool hasFree = source.GetTableValue(1).toLongLong() > 0;
    source.FreeTable();
    if (!hasFree)
        return false;
    QTemporaryFile& file = target.File();
    if (!file.open())
        throw ERestoreRefused(Format(Tr("it cannot be copied beside the usage database: %s"), {file.errorString()}));
    file.close();
    // The name is bound, never spliced into the statement.
    TSQLiteStatement vacuum(source, QStringLiteral("VACUUM INTO ?"));
    vacuum.BindText(1, file.fileName());
    vacuum.Execute();
    return true;
}

// Shares of the restore: reading the source is the only part whose length is known.
constexpr int kCopiedPercent = 60;
constexpr int kCheckedPercent = 85;
constexpr int kUpgradedPercent = 90;
constexpr qint64 kCopyChunk = 64 * 1024;

// Copies the source's bytes into target. Only a regular file is read: it is opened
// without blocking and without becoming a controlling terminal, and what was opened
// is what is checked, so a FIFO, device, socket or directory (or a link to one) is
// refused at once and never waited on.
void CopyRegularFile(const QString& source, QFile& target, TRestoreReport& report)
{
    const int fd = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        throw ERestoreRefused(Format(Tr("it cannot be read: %s"), {QString::fromLocal8Bit(std::strerror(errno))}));
    struct TCloser {
        int Fd;
        ~TCloser() { ::close(Fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        throw ERestoreRefused(Format(Tr("it cannot be read: %s"), {QString::fromLocal8Bit(std::strerror(errno))}));
    if (!S_ISREG(info.st_mode))
        throw ERestoreRefused(Tr("it is not a regular file"));
    const qint64 size = std::max<qint64>(info.st_size, 1);
    QByteArray buffer(kCopyChunk, Qt::Uninitialized);
    qint64 copied = 0;
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), static_cast<size_t>(buffer.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw ERestoreRefused(Format(Tr("it cannot be read: %s"), {QString::fromLocal8Bit(std::strerror(errno))}));
        if (got == 0)
            break;
        if (target.write(buffer.constData(), got) != got)
            throw ERestoreRefused(Format(Tr("it cannot be copied beside the usage database: %s"), {target.errorString()}));
        copied += got;
        report.At(static_cast<int>(std::min<qint64>(copied, size) * kCopiedPercent / size));
    }
    if (!target.flush())
        throw ERestoreRefused(Format(Tr("it cannot be copied beside the usage database: %s"), {target.errorString()}));
}

// Strict unsigned decimal field of the given length at pos; false for anything else.
bool ReadNumber(const QString& text, int pos, int length, int& value)
{
    value = 0;
    for (int i = pos; i < pos + length; ++i) {
        const QChar c = text.at(i);
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
        value = value * 10 + (c.unicode() - '0');
    }
    return true;
}

bool IsSuccess(int code)
{
    return code == SQLITE_OK || code == SQLITE_ROW || code == SQLITE_DONE;
}

}  // namespace

// --- free functions ---------------------------------------------------------------

ESQLiteException::ESQLiteException(const QString& message, int code)
    : std::runtime_error(message.toUtf8().toStdString()), m_code(code)
{
}

bool ESQLiteException::IsBusy() const
{
    return m_code == SQLITE_BUSY || m_code == SQLITE_LOCKED;
}

QString SQLiteResultText(int code)
{
    static const char* const kTexts[] = {
        "Successful result",
        "SQL error or missing database",
        "An internal logic error in SQLite",
        "Access permission denied",
        "Callback routine requested an abort",
        "The database file is locked",
        "A table in the database is locked",
        "A malloc() failed",
        "Attempt to write a readonly database",
        "Operation terminated by sqlite_interrupt()",
        "Disk I/O error occurred",
        "The database disk image is malformed",
        "(Internal Only) Table or record not found",
        "Insertion failed because database is full",
        "Unable to open the database file",
        "Database lock protocol error",
        "(Internal Only) Database table is empty",
        "The database schema changed",
        "Too much data for one row of a table",
        "Abort due to constraint violation",
        "Data type mismatch",
        "Library used incorrectly",
        "Used OS features not supported on host",
        "Authorization denied",
    };
    if (code >= 0 && code < static_cast<int>(std::size(kTexts)))
        return QString::fromLatin1(kTexts[code]);
    if (code == SQLITE_ROW)
        return QStringLiteral("sqlite_step() has another row ready");
    if (code == SQLITE_DONE)
        return QStringLiteral("sqlite_step() has finished executing");
    // The codes after the table's, in SQLite's own words while it knows them.
    static const QString kUnknown = QString::fromUtf8(sqlite3_errstr(-1));
    const QString own = code > 0 ? QString::fromUtf8(sqlite3_errstr(code)) : kUnknown;
    if (own != kUnknown)
        return own;
    return Format(QStringLiteral("Unknown DB error (%d)"), {code});
}

TDateTime ParseSQLiteDateTime(const QString& text)
{
    if (text.size() != 19 && text.size() != 10)
        return 0;
    int year, month, day;
    if (!ReadNumber(text, 0, 4, year) || !ReadNumber(text, 5, 2, month) || !ReadNumber(text, 8, 2, day))
        return 0;
    if (year < 1 || !QDate::isValid(year, month, day))
        return 0;
    TDateTime result = EncodeDate(year, month, day);
    if (text.size() == 19) {
        int hour, minute, second;
        if (!ReadNumber(text, 11, 2, hour) || !ReadNumber(text, 14, 2, minute) || !ReadNumber(text, 17, 2, second))
            return 0;
        if (!QTime::isValid(hour, minute, second))
            return 0;
        result += EncodeTime(hour, minute, second);
    }
    return result;
}

TDateTime ParseSQLiteTime(const QString& text)
{
    if (text.size() != 8 && text.size() != 12)
        return 0;
    int hour, minute, second, msec = 0;
    if (!ReadNumber(text, 0, 2, hour) || !ReadNumber(text, 3, 2, minute) || !ReadNumber(text, 6, 2, second))
        return 0;
    if (text.size() == 12 && !ReadNumber(text, 9, 3, msec))
        return 0;
    if (!QTime::isValid(hour, minute, second, msec))
        return 0;
    return EncodeTime(hour, minute, second, msec);
}

QString SQLiteDateText(TDateTime value)
{
    return ToQDate(value).toString(QStringLiteral("yyyy-MM-dd"));
}

QString SQLiteTimeText(TDateTime value)
{
    return ToQTime(value).toString(QStringLiteral("hh:mm:ss"));
}

QString SQLiteDateTimeText(TDateTime value)
{
    return SQLiteDateText(value) + QLatin1Char(' ') + SQLiteTimeText(value);
}

const char* ClockVfsName()
{
    return OpenVfsName();
}

QString SQLiteIdentifier(const QString& name)
{
    QString quoted = name;
    return QLatin1Char('"') + quoted.replace(QLatin1Char('"'), QLatin1String("\"\"")) + QLatin1Char('"');
}

QString SQLiteStringLiteral(const QString& text)
{
    QString quoted = text;
    return QLatin1Char('\'') + quoted.replace(QLatin1Char('\''), QLatin1String("''")) + QLatin1Char('\'');
}

bool MakePrivateFile(const QString& fileName)
{
    const int fd = ::open(QFile::encodeName(fileName).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // Another user's file refuses the change and keeps its mode.
    const bool narrowed = ::fchmod(fd, 0600) == 0;
    ::close(fd);
    return narrowed;
}

// --- TSQLiteDB: connection ------------------------------------------------------------

TSQLiteDB::TSQLiteDB(const QString& fileName)
{
    Open(fileName);
}

TSQLiteDB::~TSQLiteDB()
{
    Close();
}

void TSQLiteDB::Open(const QString& fileName)
{
    OpenWithFlags(fileName, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
}

void TSQLiteDB::OpenReadOnly(const QString& fileName)
{
    OpenWithFlags(fileName, SQLITE_OPEN_READONLY);
}

void TSQLiteDB::OpenUntrusted(const QString& fileName)
{
    OpenReadOnly(fileName);
    int ignored = 0;
    sqlite3_db_config(m_handle, SQLITE_DBCONFIG_DEFENSIVE, 1, &ignored);
    sqlite3_db_config(m_handle, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, &ignored);
    sqlite3_db_config(m_handle, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, &ignored);
    sqlite3_db_config(m_handle, SQLITE_DBCONFIG_ENABLE_VIEW, 0, &ignored);
    Exec(QStringLiteral("PRAGMA cell_size_check = ON"));
}

void TSQLiteDB::OpenWithFlags(const QString& fileName, int flags)
{
    Close();
    m_fileName = fileName;
    m_handle = OpenConnection(fileName, flags);
    try {
        Check(RegisterCollations(m_handle));
        Check(RegisterFunctions(m_handle));
    } catch (...) {
        Close();
        throw;
    }
}

void TSQLiteDB::Close() noexcept
{
    // First: a cancel interrupting this handle is waited for, and none comes after.
    m_stopInterrupt.reset();
    if (m_statement) {
        sqlite3_finalize(m_statement);
        m_statement = nullptr;
    }
    if (m_table) {
        sqlite3_free_table(m_table);
        m_table = nullptr;
        m_tableRows = m_tableColumns = 0;
    }
    m_columnNames.clear();
    m_inTransaction = false;
    CloseQuietly(m_handle);
    m_handle = nullptr;
}

void TSQLiteDB::Check(int code)
{
    if (!IsSuccess(code))
        RaiseCode(code, ConnectionMessage(m_handle));
}

void TSQLiteDB::RaiseWithMessage(int code, char* message)
{
    const QString text = message ? QString::fromUtf8(message) : QString();
    sqlite3_free(message);
    RaiseCode(code, text);
}

// --- direct SQL -------------------------------------------------------------------------

void TSQLiteDB::Exec(const QString& sql)
{
    CheckAccess();
    char* message = nullptr;
    const int rc = sqlite3_exec(m_handle, sql.toUtf8().constData(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK)
        RaiseWithMessage(rc, message);
    sqlite3_free(message);
}

void TSQLiteDB::GetTable(const QString& sql)
{
    CheckAccess();
    FreeTable();
    char* message = nullptr;
    const int rc = sqlite3_get_table(m_handle, sql.toUtf8().constData(), &m_table, &m_tableRows, &m_tableColumns,
                                     &message);
    if (rc != SQLITE_OK) {
        m_table = nullptr;
        m_tableRows = m_tableColumns = 0;
        RaiseWithMessage(rc, message);
    }
    sqlite3_free(message);
}

QString TSQLiteDB::GetTableValue(int index) const
{
    const int cells = (m_tableRows + 1) * m_tableColumns;
    if (!m_table || index < 0 || index >= cells || !m_table[index])
        return {};
    return QString::fromUtf8(m_table[index]);
}

void TSQLiteDB::FreeTable()
{
    CheckAccess();
    if (m_table)
        sqlite3_free_table(m_table);
    m_table = nullptr;
    m_tableRows = m_tableColumns = 0;
}

int TSQLiteDB::Changes()
{
    CheckAccess();
    return sqlite3_changes(m_handle);
}

void TSQLiteDB::BeginTransaction(TTransactionMode mode)
{
    Exec(mode == TTransactionMode::Immediate ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN"));
    m_inTransaction = true;
}

void TSQLiteDB::Commit()
{
    Exec(QStringLiteral("COMMIT"));
    m_inTransaction = false;
}

void TSQLiteDB::Rollback()
{
    Exec(QStringLiteral("ROLLBACK"));
    m_inTransaction = false;
}

void TSQLiteDB::RollbackNoThrow() noexcept
{
    // SQLite may have ended the transaction itself (a full disk, an I/O error): there
    // is nothing left to roll back, and no failure to report.
    if (m_handle && sqlite3_get_autocommit(m_handle)) {
        m_inTransaction = false;
        return;
    }
    Guard(lcDb, "the rollback", [this] { Rollback(); }, [this](const QString&) {
        // SQLite may have ended the transaction itself (a full disk, an I/O error).
        if (m_handle && sqlite3_get_autocommit(m_handle))
            m_inTransaction = false;
    });
}

int TSQLiteDB::GetUserVersion()
{
    GetTable(QStringLiteral("PRAGMA user_version"));
    const int version = GetTableValue(1).toInt();
    FreeTable();
    return version;
}

void TSQLiteDB::SetUserVersion(int version)
{
    Exec(Format(QStringLiteral("PRAGMA user_version = %d"), {version}));
}

void TSQLiteDB::SetBusyTimeout(int milliseconds)
{
    m_busyTimeoutMs.store(std::max(0, milliseconds));
    Check(sqlite3_busy_handler(m_handle, milliseconds > 0 ? BusyHandler : nullptr, this));
}

bool TSQLiteDB::SetBusyAbort(const std::atomic<bool>* flag)
{
    const std::lock_guard<std::mutex> lock(m_waitStopLock);
    if (m_stopToken) {
        qCWarning(lcDb) << "a connection that follows a job's stop takes no quit flag; its job's stop stays";
        return false;
    }
    m_busyAbort.store(flag);
    m_quitFlagSet = m_quitFlagSet || flag;
    return true;
}

bool TSQLiteDB::StopWith(const TCancelToken& token)
{
    const std::lock_guard<std::mutex> lock(m_waitStopLock);
    if (m_quitFlagSet) {
        qCWarning(lcDb) << "a connection that follows the quit's flag follows no job's stop";
        return false;
    }
    if (m_stopToken) {
        qCWarning(lcDb) << "a connection that follows a job's stop follows no second one; the first stays";
        return false;
    }
    auto kept = std::make_unique<TCancelToken>(token);
    m_busyAbort.store(&kept->Flag());
    m_stopToken = std::move(kept);
    sqlite3* handle = m_handle;
    m_stopInterrupt = std::make_unique<TCancelToken::TOnCancel>(token, [handle] { sqlite3_interrupt(handle); });
    return m_stopInterrupt->Armed();
}

int TSQLiteDB::BusyHandler(void* connection, int count)
{
    // SQLite's own steps for its busy time-out, so the waits are as before.
    static constexpr int kDelays[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
    constexpr int kSteps = static_cast<int>(std::size(kDelays));
    const auto* db = static_cast<const TSQLiteDB*>(connection);
    const std::atomic<bool>* abort = db->m_busyAbort.load();
    if (abort && abort->load())
        return 0;
    int waited = 0;
    for (int i = 0; i < std::min(count, kSteps); ++i)
        waited += kDelays[i];
    if (count > kSteps)
        waited += (count - kSteps) * kDelays[kSteps - 1];
    const int timeout = db->m_busyTimeoutMs.load();
    int delay = count < kSteps ? kDelays[count] : kDelays[kSteps - 1];
    if (waited + delay > timeout)
        delay = timeout - waited;
    if (delay <= 0)
        return 0;
    sqlite3_sleep(delay);
    return 1;
}

// --- the statement ------------------------------------------------------------------------

void TSQLiteDB::Prepare(const QString& sql)
{
    CheckAccess();
    if (m_statement) {
        // A caller skipped Finalize; its statement's error (if any) belongs to it.
        qCWarning(lcDb) << "Prepare found a statement left over; finalizing it";
        sqlite3_finalize(m_statement);
        m_statement = nullptr;
    }
    m_columnNames.clear();
    const QByteArray text = sql.toUtf8();
    sqlite3_stmt* statement = nullptr;
    Check(sqlite3_prepare_v2(m_handle, text.constData(), static_cast<int>(text.size()), &statement, nullptr));
    m_statement = statement;
    const int count = m_statement ? sqlite3_column_count(m_statement) : 0;
    for (int i = 0; i < count; ++i)
        m_columnNames.append(QString::fromUtf8(sqlite3_column_name(m_statement, i)));
}

bool TSQLiteDB::Step()
{
    CheckAccess();
    if (!m_statement)
        return false;
    const int rc = sqlite3_step(m_statement);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // A read error is not the end of the rows: the statement goes and the error is
    // raised here, with the connection's message.
    const QString message = ConnectionMessage(m_handle);
    sqlite3_finalize(m_statement);
    m_statement = nullptr;
    m_columnNames.clear();
    RaiseCode(rc, message);
}

void TSQLiteDB::Execute()
{
    CheckAccess();
    if (!m_statement)
        RaiseCode(SQLITE_MISUSE, QStringLiteral("no statement is prepared"));
    Check(sqlite3_step(m_statement));
    Check(sqlite3_reset(m_statement));
}

void TSQLiteDB::Reset()
{
    CheckAccess();
    Check(sqlite3_reset(m_statement));
}

void TSQLiteDB::Finalize()
{
    CheckAccess();
    sqlite3_stmt* statement = m_statement;
    m_statement = nullptr;
    m_columnNames.clear();
    Check(sqlite3_finalize(statement));
}

void TSQLiteDB::FinalizeNoThrow() noexcept
{
    if (m_statement)
        Guard(lcDb, "finalizing a statement", [this] { Finalize(); });
}

// --- binding ---------------------------------------------------------------------------------

int TSQLiteDB::ParameterIndex(const QString& name)
{
    return sqlite3_bind_parameter_index(m_statement, (QLatin1Char(':') + name).toUtf8().constData());
}

void TSQLiteDB::BindInt(int index, int32_t value)
{
    CheckAccess();
    Check(sqlite3_bind_int(m_statement, index, value));
}

void TSQLiteDB::BindInt64(int index, int64_t value)
{
    CheckAccess();
    Check(sqlite3_bind_int64(m_statement, index, value));
}

void TSQLiteDB::BindDouble(int index, double value)
{
    CheckAccess();
    Check(sqlite3_bind_double(m_statement, index, value));
}

void TSQLiteDB::BindBool(int index, bool value)
{
    BindInt(index, value ? 1 : 0);
}

void TSQLiteDB::BindNull(int index)
{
    CheckAccess();
    Check(sqlite3_bind_null(m_statement, index));
}

void TSQLiteDB::BindText(int index, const QString& value)
{
    CheckAccess();
    BindTextUtf8(index, value);
}

void TSQLiteDB::BindTextUtf8(int index, const QString& value)
{
    if (value.isEmpty() && m_emptyStringAsNull) {
        Check(sqlite3_bind_null(m_statement, index));
        return;
    }
    const QByteArray text = value.toUtf8();
    Check(sqlite3_bind_text(m_statement, index, text.constData(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
}

void TSQLiteDB::BindDateText(int index, TDateTime value, QString (*format)(TDateTime))
{
    CheckAccess();
    if (m_zeroDateAsNull && std::abs(value) <= 1e-12)
        Check(sqlite3_bind_null(m_statement, index));
    else
        BindTextUtf8(index, format(value));
}

void TSQLiteDB::BindDate(int index, TDateTime value)
{
    BindDateText(index, value, SQLiteDateText);
}

void TSQLiteDB::BindTime(int index, TDateTime value)
{
    BindDateText(index, value, SQLiteTimeText);
}

void TSQLiteDB::BindDateTime(int index, TDateTime value)
{
    BindDateText(index, value, SQLiteDateTimeText);
}

void TSQLiteDB::BindIntByName(const QString& name, int32_t value) { BindInt(ParameterIndex(name), value); }
void TSQLiteDB::BindInt64ByName(const QString& name, int64_t value) { BindInt64(ParameterIndex(name), value); }
void TSQLiteDB::BindDoubleByName(const QString& name, double value) { BindDouble(ParameterIndex(name), value); }
void TSQLiteDB::BindBoolByName(const QString& name, bool value) { BindBool(ParameterIndex(name), value); }
void TSQLiteDB::BindTextByName(const QString& name, const QString& value) { BindText(ParameterIndex(name), value); }
void TSQLiteDB::BindDateByName(const QString& name, TDateTime value) { BindDate(ParameterIndex(name), value); }
void TSQLiteDB::BindTimeByName(const QString& name, TDateTime value) { BindTime(ParameterIndex(name), value); }
void TSQLiteDB::BindDateTimeByName(const QString& name, TDateTime value)
{
    BindDateTime(ParameterIndex(name), value);
}

// --- columns -------------------------------------------------------------------------------

int TSQLiteDB::ColumnIndex(const QString& name) const
{
    for (int i = 0; i < m_columnNames.size(); ++i) {
        if (m_columnNames.at(i).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

// SQLite leaves a read outside the row undefined; such reads answer NULL here.
bool TSQLiteDB::ValidColumn(int index) const
{
    return m_statement && index >= 0 && index < sqlite3_column_count(m_statement);
}

int32_t TSQLiteDB::GetInt(int index)
{
    CheckAccess();
    return ValidColumn(index) ? sqlite3_column_int(m_statement, index) : 0;
}

int64_t TSQLiteDB::GetInt64(int index)
{
    CheckAccess();
    return ValidColumn(index) ? sqlite3_column_int64(m_statement, index) : 0;
}

double TSQLiteDB::GetDouble(int index)
{
    CheckAccess();
    return ValidColumn(index) ? sqlite3_column_double(m_statement, index) : 0.0;
}

bool TSQLiteDB::GetBool(int index)
{
    return GetInt(index) != 0;
}

QString TSQLiteDB::GetText(int index)
{
    CheckAccess();
    if (!ValidColumn(index))
        return {};
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, index));
    if (!text)
        return {};
    return QString::fromUtf8(text, sqlite3_column_bytes(m_statement, index));
}

bool TSQLiteDB::IsNull(int index)
{
    CheckAccess();
    return !ValidColumn(index) || sqlite3_column_type(m_statement, index) == SQLITE_NULL;
}

TDateTime TSQLiteDB::GetDate(int index)
{
    return IsNull(index) ? 0 : DateOf(ParseSQLiteDateTime(GetText(index)));
}

TDateTime TSQLiteDB::GetDateTime(int index)
{
    return IsNull(index) ? 0 : ParseSQLiteDateTime(GetText(index));
}

TDateTime TSQLiteDB::GetTime(int index)
{
    return IsNull(index) ? 0 : ParseSQLiteTime(GetText(index));
}

int32_t TSQLiteDB::GetIntByName(const QString& name) { return GetInt(ColumnIndex(name)); }
int64_t TSQLiteDB::GetInt64ByName(const QString& name) { return GetInt64(ColumnIndex(name)); }
double TSQLiteDB::GetDoubleByName(const QString& name) { return GetDouble(ColumnIndex(name)); }
bool TSQLiteDB::GetBoolByName(const QString& name) { return GetBool(ColumnIndex(name)); }
QString TSQLiteDB::GetTextByName(const QString& name) { return GetText(ColumnIndex(name)); }
TDateTime TSQLiteDB::GetDateByName(const QString& name) { return GetDate(ColumnIndex(name)); }
TDateTime TSQLiteDB::GetDateTimeByName(const QString& name) { return GetDateTime(ColumnIndex(name)); }
TDateTime TSQLiteDB::GetTimeByName(const QString& name) { return GetTime(ColumnIndex(name)); }
bool TSQLiteDB::IsNullByName(const QString& name) { return IsNull(ColumnIndex(name)); }

// --- backup and restore ------------------------------------------------------------------

void TSQLiteDB::BackupTo(const QString& fileName, bool vacuum)
{
    // The copy holds the user's whole history: private from its first byte. SQLite's
    // journal files take the mode of their database file.
    MakePrivateFile(fileName);
    sqlite3* target = OpenConnection(fileName, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    try {
        const int rc = RegisterCollations(target);
        if (rc != SQLITE_OK)
            RaiseCode(rc, ConnectionMessage(target));
        CopyDatabase(target, m_handle);
        if (const QString cleanup = BackupCopyCleanup(); !cleanup.isEmpty()) {
            char* message = nullptr;
            const int cleaned = sqlite3_exec(target, cleanup.toUtf8().constData(), nullptr, nullptr, &message);
            if (cleaned != SQLITE_OK)
                RaiseWithMessage(cleaned, message);
            sqlite3_free(message);
        }
        if (vacuum) {
            char* message = nullptr;
            const int vacuumed = sqlite3_exec(target, "VACUUM", nullptr, nullptr, &message);
            if (vacuumed != SQLITE_OK)
                RaiseWithMessage(vacuumed, message);
            sqlite3_free(message);
        }
    } catch (...) {
        CloseQuietly(target);
        throw;
    }
    const int closed = sqlite3_close(target);
    if (closed != SQLITE_OK) {
        const QString message = ConnectionMessage(target);
        sqlite3_close_v2(target);
        RaiseCode(closed, message);
    }
}

void TSQLiteDB::RestoreFrom(const QString& fileName, const TRestoreProgress& progress)
{
    TRestoreReport report(progress, fileName);
    report.At(0);
    TRestoreFile copy(m_fileName);
    TRestoreFile compact(m_fileName);
    QString prepared;
    try {
        QTemporaryFile& file = copy.File();
        if (!file.open())
            throw ERestoreRefused(
                Format(Tr("it cannot be copied beside the usage database: %s"), {file.errorString()}));
        CopyRegularFile(fileName, file, report);
        file.close();
        prepared = file.fileName();
        try {
            {
                TRestoreCopy checked(file.fileName(), false);
                ValidateRestoreSource(checked, RequiredTables());
                CheckRestoreCopy(checked);
            }
            report.At(kCheckedPercent);
            {
                TRestoreCopy upgraded(file.fileName(), true);
                UpgradeRestoreCopy(upgraded);
            }
        } catch (const ERestoreRefused&) {
            throw;
        } catch (const ESQLiteException& e) {
            // What SQLite itself says of the copy: not a database, damaged, a schema
            // it cannot read.
            throw ERestoreRefused(Format(Tr("it is not a sound SQLite database: %s"), {e.Message()}), e.Code());
        }
        // Pages left free by what the file once held would be copied in under the
        // lock like any other: what is swapped in is a compact copy, made here.
        try {
            if (CompactRestoreCopy(file.fileName(), compact))
                prepared = compact.File().fileName();
        } catch (const ESQLiteException& e) {
            // No room for it, say: the checked copy itself is swapped in, as it is.
            qCWarning(lcDb).noquote() << "the restore's copy keeps its free pages:" << e.Message();
        }
        report.At(kUpgradedPercent);
    } catch (const ERestoreRefused& e) {
        if (report.Cancelled())
            throw;
        throw ERestoreRefused(Format(Tr("%s cannot be restored: %s"), {fileName, e.Message()}), e.Code());
    }

    // The only part that holds the lock: the prepared pages in, in one transaction of
    // the backup (a failure leaves the current content), and InitDatabase.
    {
        TRestoreCopy source(prepared, false);
        LockForRestore();
        struct TUnlock {
            TSQLiteDB& Db;
            ~TUnlock() { Db.UnlockForRestore(); }
        } unlock{*this};
        CopyDatabase(m_handle, source.Handle());
        InitDatabase();
    }
    report.At(100);
}

// --- TSQLiteDBEx -----------------------------------------------------------------------------

TSQLiteDBEx::~TSQLiteDBEx()
{
    // A mutex must not die locked; the owner leaving without Unlock is the only case
    // we can mend.
    if (m_owner.load() == std::this_thread::get_id()) {
        while (m_depth > 0) {
            --m_depth;
            m_mutex.unlock();
        }
    }
}

void TSQLiteDBEx::Lock()
{
    m_mutex.lock();
    if (m_depth++ == 0)
        m_owner.store(std::this_thread::get_id());
    m_lockCount.fetch_add(1);
}

bool TSQLiteDBEx::TryLock()
{
    if (!m_mutex.try_lock())
        return false;
    if (m_depth++ == 0)
        m_owner.store(std::this_thread::get_id());
    m_lockCount.fetch_add(1);
    return true;
}

void TSQLiteDBEx::Unlock()
{
    m_lockCount.fetch_sub(1);
    // Only the owner may touch m_depth; holding the lock implies m_depth > 0.
    if (m_owner.load() != std::this_thread::get_id()) {
        qCWarning(lcDb) << "Unlock without a matching Lock on this thread";
        return;
    }
    if (--m_depth == 0)
        m_owner.store(std::thread::id());
    m_mutex.unlock();
}

bool TSQLiteDBEx::HoldsLock() const
{
    return m_owner.load() == std::this_thread::get_id();
}

void TSQLiteDBEx::CheckAccess()
{
    if (m_lockCount.load() < 0)
        throw ESQLiteException(QStringLiteral("Database locking is not balanced"));
    if (!HoldsLock())
        throw ESQLiteException(QStringLiteral("Database access requires locking"));
}

}  // namespace quellix
