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

#include <QFileInfo>
#include <sqlite3.h>
#include <algorithm>

namespace quellix {

namespace {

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
