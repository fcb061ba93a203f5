// The usage database's connection: where the file lives, how it is opened and
// checked, the wait for a file another copy holds, the fall-back to memory for one
// that cannot be used, and the process's one instance. Schema steps, queries and
// the registry's writes live in db_schema, db_queries and db_registry; the words
// shown to the user about a busy or unusable file belong to the windows.
#include "core/db.h"

#include "core/os_util.h"
#include "core/usage_sums.h"
#include "general/files.h"
#include "general/guard.h"
#include "general/log.h"
#include "general/singleton.h"
#include "general/str_format.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <sqlite3.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>

namespace quellix {

namespace {

bool IsMemoryName(const QString& fileName)
{
    return fileName.isEmpty() || fileName == QLatin1String(":memory:");
}

TSingleton<TQuellixDB> g_database;

// Renames without replacing anything that exists: false with errno EEXIST when the
// target is taken.
bool RenameNoReplace(const QString& from, const QString& to)
{
    return ::renameat2(AT_FDCWD, QFile::encodeName(from).constData(), AT_FDCWD, QFile::encodeName(to).constData(),
                       RENAME_NOREPLACE) == 0;
}

// Renames a damaged file to "<name>.damaged-<yyyyMMdd-HHmmss>" (a counter added
// when that is taken) and answers the new name; its journal follows it, so that
// the new file made in its place never plays back the old file's journal. The
// folder is synced, so a power cut cannot bring the damaged file back.
QString SetDamagedFileAside(const QString& fileName)
{
    const QString stamp =
        QDateTime::fromMSecsSinceEpoch(ClockNowUtcMSecs(), Qt::LocalTime).toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString base = fileName + QStringLiteral(".damaged-") + stamp;
    QString target = base;
    for (int n = 2;; ++n) {
        if (RenameNoReplace(fileName, target))
            break;
        if (errno != EEXIST || n > 100)
            throw std::system_error(errno, std::generic_category(),
                                    "Cannot rename " + fileName.toStdString() + " to " + target.toStdString());
        target = base + QLatin1Char('-') + QString::number(n);
    }
    const QString journal = fileName + QStringLiteral("-journal");
    if (QFileInfo::exists(journal) && !RenameNoReplace(journal, target + QStringLiteral("-journal")))
        throw std::system_error(errno, std::generic_category(), "Cannot rename " + journal.toStdString());
    SyncFolder(QFileInfo(fileName).absolutePath());
    return target;
}

bool FileIdentity(const QString& fileName, uint64_t& device, uint64_t& inode)
{
    struct stat st {};
    if (::stat(QFile::encodeName(fileName).constData(), &st) != 0)
        return false;
    device = st.st_dev;
    inode = st.st_ino;
    return true;
}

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

// --- TQuellixDB --------------------------------------------------------------------------

TQuellixDB::TQuellixDB() : m_sums(std::make_unique<TUsageSums>(*this))
{
    const QString folder = QuellixDataFolder();
    // A folder that cannot be made is logged here; the open below then fails too and
    // falls back to memory.
    if (!folder.isEmpty())
        Guard(lcDb, "creating the data folder", [&] { MakePrivateFolder(folder); });
    m_damaged = TDamagedFile::SetAside;
    OpenOrFallBack(QuellixDatabaseFileName());
}

TQuellixDB::TQuellixDB(const QString& fileName, int busyTimeoutMs, TDamagedFile damaged)
    : m_busyTimeoutMs(busyTimeoutMs), m_damaged(damaged), m_sums(std::make_unique<TUsageSums>(*this))
{
    OpenOrFallBack(fileName);
}

TQuellixDB::~TQuellixDB() = default;

void TQuellixDB::OpenFile(const QString& fileName)
{
    if (fileName.isEmpty())  // no home folder to keep it in
        throw ESQLiteException(QStringLiteral("No data folder for the usage database"));
    // Only a missing file is created, private from its first byte (through a
    // dangling link too, which SQLite would follow with the umask's mode); an
    // existing one is never rewritten here.
    if (!IsMemoryName(fileName) && !QFileInfo::exists(fileName) && MakePrivateFile(fileName)) {
        // The new file's entry in its folder survives a power cut only once the
        // folder is synced; a failure leaves it to the next save's luck.
        Guard(lcDb, "syncing the data folder", [&] { SyncFolder(QFileInfo(fileName).absolutePath()); });
    }
    Open(fileName);
    if (!IsMemoryName(fileName) && !FileIdentity(fileName, m_openedDevice, m_openedInode))
        m_openedDevice = m_openedInode = 0;
    // SQLite quietly opens a file it may not write read-only; every save would fail.
    if (sqlite3_db_readonly(Handle(), "main") == 1)
        throw ESQLiteException(SQLiteResultText(SQLITE_READONLY) + QStringLiteral(": ") + fileName);
    FinishOpen();
}

void TQuellixDB::OpenOrFallBack(const QString& fileName)
{
    try {
        OpenFile(fileName);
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
        // Malformed, and only that: a file that is not a database at all may be
        // another program's, and busy or locked is no damage.
        if ((e.Code() & 0xff) == SQLITE_CORRUPT && m_damaged == TDamagedFile::SetAside && !IsMemoryName(fileName)
            && SetAside(fileName, e.Message())) {
            // The new file is opened as any other; one found damaged in turn falls back.
            m_damaged = TDamagedFile::FallBack;
            OpenOrFallBack(fileName);
            return;
        }
        FallBack(fileName, e.Message());
    } catch (const std::exception& e) {
        FallBack(fileName, QString::fromUtf8(e.what()));
    }
}

bool TQuellixDB::SetAside(const QString& fileName, const QString& reason)
{
    Close();
    uint64_t device = 0;
    uint64_t inode = 0;
    if (m_openedInode == 0 || !FileIdentity(fileName, device, inode) || device != m_openedDevice
        || inode != m_openedInode) {
        // Another copy set it aside first and made the new file; that one is used.
        qCWarning(lcDb).noquote() << "the damaged usage database" << fileName << "was replaced meanwhile";
        return true;
    }
    QString aside;
    if (!Guard(lcDb, "setting the damaged usage database aside", [&] { aside = SetDamagedFileAside(fileName); }))
        return false;
    m_setAsideFileName = aside;
    m_setAsideReason = reason;
    qCCritical(lcDb).noquote() << Format(QStringLiteral("the usage database %s is damaged (%s); it is kept as %s "
                                                       "and usage is recorded into a new file"),
                                        {fileName, reason, aside});
    return true;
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

void TQuellixDB::InitDatabase()
{
    TSQLiteLock lock(*this);
    SetEmptyStringAsNull(true);
    SetBusyTimeout(m_busyTimeoutMs);
    Exec(QStringLiteral("PRAGMA temp_store = 2"));
    Exec(QStringLiteral("PRAGMA foreign_keys = ON"));
    // EXTRA: a save that has returned is on the disk. NORMAL and FULL both leave
    // the journal's removal unsynced, and a power cut then brings the whole journal
    // back, which the next open plays back over the save; NORMAL also lets the
    // journal's header reach the disk before its pages. EXTRA syncs the folder
    // after the removal (one sync more than FULL per save).
    Exec(QStringLiteral("PRAGMA synchronous = EXTRA"));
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
