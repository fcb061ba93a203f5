// The usage database's connection: where the file lives, how it is opened and
// checked, the wait for a file another copy holds, the fall-back to memory for one
// that cannot be used, and the process's one instance. Schema steps, queries and
// the registry's writes live in db_schema, db_queries and db_registry; the words
// shown to the user about a busy or unusable file belong to the windows.
#include "core/db.h"

#include "core/config_rows.h"
#include "core/held_copy.h"
#include "core/os_util.h"
#include "core/peer_caps.h"
#include "core/usage_sums.h"
#include "general/files.h"
#include "general/guard.h"
#include "general/job_runner.h"
#include "general/log.h"
#include "general/singleton.h"
#include "general/str_format.h"
#include "general/threading.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <sqlite3.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <malloc.h>
#include <linux/magic.h>
#include <optional>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <system_error>
#include <thread>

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
QString DamagedNameBase(const QString& fileName)
{
    const QString stamp =
        QDateTime::fromMSecsSinceEpoch(ClockNowUtcMSecs(), Qt::LocalTime).toString(QStringLiteral("yyyyMMdd-HHmmss"));
    return fileName + QStringLiteral(".damaged-") + stamp;
}

QString SetDamagedFileAside(const QString& fileName)
{
    const QString base = DamagedNameBase(fileName);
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

// Makes a new, empty private file named as a damaged file set aside would be, for a
// copy of one; raises when none can be made.
QString NewDamagedCopyName(const QString& fileName)
{
    const QString base = DamagedNameBase(fileName);
    QString target = base;
    for (int n = 2;; ++n) {
        const int fd = ::open(QFile::encodeName(target).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return target;
        }
        if (errno != EEXIST || n > 100)
            throw std::system_error(errno, std::generic_category(), "Cannot create " + target.toStdString());
        target = base + QLatin1Char('-') + QString::number(n);
    }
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

QString DamagedReason(const QString& verdict)
{
    return SQLiteResultText(SQLITE_CORRUPT) + QStringLiteral(": ") + verdict;
}

// Malformed, or its header is: nothing but the program's own file belongs at its
// path, so the one there is a damaged usage database either way.
bool IsDamage(int code)
{
    return (code & 0xff) == SQLITE_CORRUPT || (code & 0xff) == SQLITE_NOTADB;
}

}  // namespace

// What SQLite's full integrity check found.
struct TIntegrityVerdict {
    bool Ok = false;
    QString Reason;  // the first problem, as DamagedReason gives it
    // Set only when every problem is an index disagreeing with its table (entries
    // missing, extra or not unique) and the tables themselves read whole: what
    // REINDEX rebuilds from the tables.
    QStringList DamagedIndexes;
};

namespace {

// Raises when the check itself cannot read the file (a page it cannot parse). The
// quick check reads every page too, but matches no index with its table.
TIntegrityVerdict IntegrityCheck(TSQLiteDB& db, const char* pragma = "integrity_check")
{
    static const QRegularExpression indexProblem(QStringLiteral(
        "^(?:row \\d+ missing from index|wrong # of entries in index|non-unique entry in index) (\\S+)$"));
    TIntegrityVerdict verdict;
    QStringList problems;
    db.GetTable(QStringLiteral("PRAGMA %1(100)").arg(QLatin1String(pragma)));
    for (int i = 1; i <= 100; ++i) {
        const QString line = db.GetTableValue(i);
        if (line.isEmpty())
            break;
        problems << line;
    }
    db.FreeTable();
    verdict.Ok = problems.size() == 1 && problems[0] == QLatin1String("ok");
    if (verdict.Ok)
        return verdict;
    verdict.Reason = DamagedReason(problems.value(0));
    QStringList indexes;
    for (const QString& line : problems) {
        const QRegularExpressionMatch match = indexProblem.match(line);
        if (!match.hasMatch())
            return verdict;
        if (!indexes.contains(match.captured(1)))
            indexes << match.captured(1);
    }
    verdict.DamagedIndexes = indexes;
    return verdict;
}

// The page cache of the check's connections, in kB: the check reads each page
// about once, so SQLite's default 2 MB would only hold pages that are not read
// again, and leave that much in the heap after the check.
constexpr int kCheckCacheKb = 256;

const QString kCheckCachePragma = QStringLiteral("PRAGMA cache_size = -%1").arg(kCheckCacheKb);

// The full check's copies: in the system's folder for temporary files, or beside
// the file.
const QString kCheckCopyPattern = QStringLiteral(".Quellix-check-XXXXXX.db3");

std::function<int64_t(const QString&)> g_checkSpaceProbe;

// The bytes a copy may take in folder: 0 when the folder is held in memory (tmpfs:
// a copy there takes the memory) or cannot be asked.
int64_t CheckCopySpace(const QString& folder)
{
    if (g_checkSpaceProbe)
        return g_checkSpaceProbe(folder);
    struct statfs fs {};
    if (::statfs(QFile::encodeName(folder).constData(), &fs) != 0 || fs.f_type == TMPFS_MAGIC
        || fs.f_type == RAMFS_MAGIC)
        return 0;
    return int64_t(fs.f_bavail) * int64_t(fs.f_bsize);
}

// Where the full check copies the file: the system's folder for temporary files
// when that has room and is not in memory, else the file's own folder when that
// has room; empty when neither has room for the copy and the file's growth
// meanwhile (an eighth of it, at least 32 MiB), so that the minute save never
// finds a disk the check filled.
QString CheckCopyFolder(const QString& fileName)
{
    const int64_t size = QFileInfo(fileName).size();
    const int64_t needed = size + std::max<int64_t>(size / 8, int64_t(32) << 20);
    const QString temp = QDir::tempPath();
    if (CheckCopySpace(temp) >= needed)
        return temp;
    const QString own = QFileInfo(fileName).absolutePath();
    if (CheckCopySpace(own) >= needed)
        return own;
    return {};
}

// A connection that only reads the file, for the check.
class TCheckConnection final : public TSQLiteDB {
public:
    explicit TCheckConnection(const QString& fileName)
    {
        OpenReadOnly(fileName);
        Exec(kCheckCachePragma);
    }

protected:
    void InitDatabase() override {}
};

}  // namespace

// What a check of the file found, and how its job hands it over: the check is a job
// its owner waits for (TAwaitedJob), which polls for the verdict or waits for it; a
// stop abandons the job (its token also interrupts the statement the check runs, so
// that it ends at once) and ends the wait without a verdict.
class TCheckWorker {
public:
    struct TResult {
        bool Ok = false;
        bool Corrupt = false;  // SQLite found the file malformed (else the check could not run)
        QString Reason;
        QStringList DamagedIndexes;  // see TIntegrityVerdict
        bool Skipped = false;  // not run: no folder had room for the check's copy
    };

    virtual ~TCheckWorker() = default;
    TCheckWorker(const TCheckWorker&) = delete;
    TCheckWorker& operator=(const TCheckWorker&) = delete;

    // The verdict when it is in; false while it is not, or when the check was stopped.
    bool Poll(TResult& result) { return m_job->Ended() && Take(result); }
    // Waits for the verdict; false when the check was stopped without one.
    bool Wait(TResult& result)
    {
        m_job->Wait();
        return Take(result);
    }
    // Abandons the check and joins its job; waiters go on without a verdict.
    void Stop() noexcept { m_job->Stop(); }

protected:
    // The verdict, written by the job before it ends; none when it was stopped.
    using TVerdict = std::optional<TResult>;

    TCheckWorker() = default;

    // Starts work as the check's job; the subclass's constructor calls it last.
    void StartJob(std::function<void(const TCancelToken&, TVerdict&)> work)
    {
        m_job = std::make_unique<TAwaitedJob>(
            [work = std::move(work), verdict = m_verdict](const TCancelToken& token) { work(token, *verdict); },
            m_token);
    }

    static TResult FromVerdict(const TIntegrityVerdict& verdict)
    {
        TResult result;
        result.Ok = verdict.Ok;
        result.Corrupt = !verdict.Ok;
        result.Reason = verdict.Reason;
        result.DamagedIndexes = verdict.DamagedIndexes;
        return result;
    }
    static TResult FromError(const std::exception& e)
    {
        TResult result;
        const auto* sqlite = dynamic_cast<const ESQLiteException*>(&e);
        result.Corrupt = sqlite && IsDamage(sqlite->Code());
        result.Reason = sqlite ? sqlite->Message() : QString::fromUtf8(e.what());
        return result;
    }

    const TCancelToken m_token;

private:
    // Read only once the job has ended.
    bool Take(TResult& result) const
    {
        if (!*m_verdict)
            return false;
        result = **m_verdict;
        return true;
    }

    const std::shared_ptr<TVerdict> m_verdict = std::make_shared<TVerdict>();
    std::unique_ptr<TAwaitedJob> m_job;  // declared last: joined before the rest goes
};

// The background check before the first write: SQLite's quick check (every page
// read and parsed; a damaged header is found by the open already). Its connection
// takes only SQLite's shared lock while it reads, as any reader does: the
// program's own reads go on meanwhile, and a write of this or another copy waits
// for it at most as for any reader.
class TOpenCheckWorker final : public TCheckWorker {
public:
    // The connection is opened by the caller, on the file the program's connection
    // has open; the job owns it from then on.
    explicit TOpenCheckWorker(std::unique_ptr<TSQLiteDB> db)
    {
        // Closed by the job as it ends, not with the job object, which its runner
        // may keep a while longer.
        auto held = std::make_shared<std::unique_ptr<TSQLiteDB>>(std::move(db));
        StartJob([held](const TCancelToken& token, TVerdict& verdict) {
            TSQLiteDB* connection = held->get();
            struct TClose {
                std::unique_ptr<TSQLiteDB>& Connection;
                ~TClose() { Connection.reset(); }
            } close{*held};
            // Stopped before it began: nothing to run.
            if (!connection->StopWith(token))
                return;
            TResult result;
            for (;;) {
                if (token.Cancelled())
                    break;
                try {
                    result = FromVerdict(IntegrityCheck(*connection, "quick_check"));
                    break;
                } catch (const std::exception& e) {
                    if (token.Cancelled())
                        break;
                    const auto* sqlite = dynamic_cast<const ESQLiteException*>(&e);
                    // Another copy is writing: its commit ends, and the check starts again.
                    if (sqlite && sqlite->IsBusy())
                        continue;
                    result = FromError(e);
                    break;
                }
            }
            if (!token.Cancelled())
                verdict = result;
        });
    }
    ~TOpenCheckWorker() override { Stop(); }
};

// The full check (every index matched with its table) at a quiet moment: on a
// private copy made through SQLite's backup interface a few pages at a time, so
// that the live file is only ever read for one short step, never across a minute
// save (its rollback journal lets no commit through while a read lasts); the
// check itself then reads the copy alone.
class TFullCheckWorker final : public TCheckWorker {
public:
    explicit TFullCheckWorker(const QString& fileName)
    {
        StartJob([fileName](const TCancelToken& token, TVerdict& verdict) { Execute(fileName, token, verdict); });
    }
    ~TFullCheckWorker() override { Stop(); }

    // Pages copied per step of the backup: a few milliseconds of reading.
    static constexpr int kStepPages = 256;

private:
    static void Execute(const QString& fileName, const TCancelToken& token, TVerdict& verdict)
    {
        TResult result;
        try {
            const QString folder = CheckCopyFolder(fileName);
            if (folder.isEmpty()) {
                result.Skipped = true;
                result.Reason = QStringLiteral("no room for a copy of the file");
                verdict = result;
                return;
            }
            QString error;
            const THeldCopy held = MakeHeldCopy(folder + QLatin1Char('/') + kCheckCopyPattern, error);
            if (!held.File)
                throw ESQLiteException(QStringLiteral("no copy for the check: ") + error);
            QTemporaryFile& copy = *held.File;
            copy.close();
            struct TJournal {
                QString Name;
                ~TJournal() { QFile::remove(Name); }
            } journal{copy.fileName() + QStringLiteral("-journal")};
            if (!CopyFile(fileName, copy.fileName(), token))
                return;  // stopped
            TCheckConnection check(copy.fileName());
            if (!check.StopWith(token))
                return;
            result = FromVerdict(IntegrityCheck(check));
        } catch (const std::exception& e) {
            if (token.Cancelled())
                return;
            result = FromError(e);
        }
        if (!token.Cancelled())
            verdict = result;
    }

    // The live file into the copy, a step at a time; a step that finds the file
    // being written waits and goes on. False when stopped.
    static bool CopyFile(const QString& fileName, const QString& copyName, const TCancelToken& token)
    {
        TCheckConnection source(fileName);
        sqlite3* target = nullptr;
        struct TClose {
            sqlite3*& Handle;
            ~TClose() { sqlite3_close_v2(Handle); }
        } close{target};
        if (sqlite3_open_v2(QFile::encodeName(copyName).constData(), &target, SQLITE_OPEN_READWRITE, nullptr)
            != SQLITE_OK)
            throw ESQLiteException(QStringLiteral("no copy for the check: ") + QString::fromUtf8(sqlite3_errmsg(target)));
        sqlite3_exec(target, kCheckCachePragma.toUtf8().constData(), nullptr, nullptr, nullptr);
        sqlite3_backup* backup = sqlite3_backup_init(target, "main", source.Handle(), "main");
        if (!backup)
            throw ESQLiteException(QString::fromUtf8(sqlite3_errmsg(target)), sqlite3_errcode(target));
        int rc = SQLITE_OK;
        while (!token.Cancelled()) {
            rc = sqlite3_backup_step(backup, kStepPages);
            if (rc == SQLITE_DONE)
                break;
            if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            else if (rc != SQLITE_OK)
                break;
        }
        sqlite3_backup_finish(backup);
        if (token.Cancelled())
            return false;
        if (rc != SQLITE_DONE)
            throw ESQLiteException(SQLiteResultText(rc & 0xff), rc);
        return true;
    }
};

void TQuellixDB::SetCheckSpaceProbe(std::function<int64_t(const QString& folder)> probe)
{
    g_checkSpaceProbe = std::move(probe);
}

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
    // Reading years of usage for the check would hold up the start by seconds.
    m_check = TOpenCheck::Background;
    OpenOrFallBack(QuellixDatabaseFileName());
}

TQuellixDB::TQuellixDB(const QString& fileName, int busyTimeoutMs, TDamagedFile damaged, TOpenCheck check)
    : m_busyTimeoutMs(busyTimeoutMs), m_damaged(damaged), m_check(check),
      m_sums(std::make_unique<TUsageSums>(*this))
{
    OpenOrFallBack(fileName);
}

TQuellixDB::~TQuellixDB()
{
    EndCopyingRows(true);
    StopCheck();
    m_fullCheckWorker.reset();
    m_fullCheckAtMs = 0;
}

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
        if (m_resumeOnOpen)
            ResumeCopyingRows();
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
        // Malformed or with its header damaged, and only that: busy or locked is no
        // damage.
        if (IsDamage(e.Code()) && m_damaged == TDamagedFile::SetAside && !IsMemoryName(fileName)
            && SetAside(fileName, e.Message())) {
            ReopenAfterSetAside(fileName);
            return;
        }
        FallBack(fileName, e.Message());
    } catch (const std::exception& e) {
        FallBack(fileName, QString::fromUtf8(e.what()));
    }
}

bool TQuellixDB::SetAside(const QString& fileName, const QString& reason)
{
    TSQLiteLock lock(*this);
    EndCopyingRows(false);
    m_fullCheckWorker.reset();
    m_fullCheckAtMs = 0;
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

void TQuellixDB::ReopenAfterSetAside(const QString& fileName)
{
    // The new file is opened as any other; one found damaged in turn falls back.
    m_damaged = TDamagedFile::FallBack;
    // A copy another program started in the file it made is that program's.
    m_resumeOnOpen = false;
    OpenOrFallBack(fileName);
    m_resumeOnOpen = true;
    if (m_setAsideFileName.isEmpty())
        return;  // another copy set it aside and copies what it holds
    if (m_fallback || m_waiting) {
        qCCritical(lcDb).noquote() << "nothing of the damaged usage database" << m_setAsideFileName
                                   << "could be copied: the new file is not in use";
        return;
    }
    StartCopyingRows(m_setAsideFileName);
}

bool TQuellixDB::RepairIndexes(const QStringList& indexes, const QString& reason)
{
    const QString fileName = FileName();
    QString copy;
    if (!Guard(lcDb, "copying the usage database before its indexes are rebuilt", [&] {
            copy = NewDamagedCopyName(fileName);
            BackupTo(copy, false);
        })) {
        if (!copy.isEmpty())
            QFile::remove(copy);
        return false;
    }
    const bool repaired = Guard(lcDb, "rebuilding the usage database's indexes", [&] {
        QStringList tables;
        {
            TSQLiteTransaction transaction(*this, TTransactionMode::Immediate);
            for (const QString& index : indexes) {
                QString table;
                {
                    TSQLiteStatement find(*this, QStringLiteral("SELECT tbl_name FROM sqlite_master WHERE type = "
                                                                "'index' AND name = ?"));
                    find.BindText(1, index);
                    if (!find.Step())
                        throw ESQLiteException(DamagedReason(QStringLiteral("no index ") + index), SQLITE_CORRUPT);
                    table = find.GetText(0);
                }
                Exec(QStringLiteral("REINDEX ") + SQLiteIdentifier(index));
                if (!tables.contains(table))
                    tables << table;
            }
            transaction.Commit();
        }
        // Only the tables whose indexes were rebuilt: the rest passed already.
        for (const QString& table : tables) {
            GetTable(QStringLiteral("PRAGMA integrity_check(") + SQLiteStringLiteral(table) + QLatin1Char(')'));
            const QString verdict = GetTableValue(1);
            FreeTable();
            if (verdict != QLatin1String("ok"))
                throw ESQLiteException(DamagedReason(verdict), SQLITE_CORRUPT);
        }
    });
    if (!repaired) {
        // Its tables are as they were: the file is set aside whole, the copy is not needed.
        QFile::remove(copy);
        return false;
    }
    m_repairedCopyFileName = copy;
    qCCritical(lcDb).noquote() << Format(QStringLiteral("the indexes %s of the usage database %s were damaged (%s); "
                                                       "they were rebuilt from its tables, and the file as it was "
                                                       "is kept as %s"),
                                        {indexes.join(QStringLiteral(", ")), fileName, reason, copy});
    return true;
}

void TQuellixDB::FinishOpen()
{
    std::unique_ptr<TSQLiteDB> check;
    {
        TSQLiteLock lock(*this);
        SetBusyTimeout(m_busyTimeoutMs);
        // A damaged file is never written: every save would fail, or worse, spread
        // the damage. The whole file is read once; see the database benchmark for
        // what that costs on years of usage. An upgrade writes, so a file that needs
        // one (a new one too) is checked before it.
        if (!IsMemoryName(FileName())) {
            if (m_check == TOpenCheck::Background) {
                RemoveLeftCopies(QDir::tempPath());
                RemoveLeftCopies(QFileInfo(FileName()).absolutePath());
            }
            if (m_check == TOpenCheck::Background && GetUserVersion() == kQuellixSchemaVersion) {
                m_fullCheckDue = FullCheckDue();
                check = std::make_unique<TCheckConnection>(FileName());
                check->SetBusyTimeout(m_busyTimeoutMs);
                // Both connections opened the name: the check must read the file this
                // one has open. One another copy put in its place meanwhile is taken
                // as that copy's setting the damaged one aside, and followed.
                uint64_t device = 0;
                uint64_t inode = 0;
                if (m_openedInode == 0 || !FileIdentity(FileName(), device, inode) || device != m_openedDevice
                    || inode != m_openedInode)
                    throw ESQLiteException(DamagedReason(QStringLiteral("replaced while it was opened")),
                                           SQLITE_CORRUPT);
            } else {
                const TIntegrityVerdict verdict = IntegrityCheck(*this);
                if (!verdict.Ok
                    && (verdict.DamagedIndexes.isEmpty() || m_damaged != TDamagedFile::SetAside
                        || !RepairIndexes(verdict.DamagedIndexes, verdict.Reason)))
                    throw ESQLiteException(verdict.Reason, SQLITE_CORRUPT);
            }
        }
    }
    InitDatabase();
    if (check) {
        TSQLiteLock lock(*this);
        m_checkWorker = std::make_unique<TOpenCheckWorker>(std::move(check));
    }
}

bool TQuellixDB::CheckPending() const
{
    return m_checkWorker != nullptr;
}

void TQuellixDB::AwaitCheck()
{
    TSQLiteLock lock(*this);
    if (m_checkWorker)
        ApplyCheckVerdict(true);
}

bool TQuellixDB::ApplyCheckVerdict(bool wait)
{
    TSQLiteLock lock(*this);
    if (!m_checkWorker)
        return false;
    TOpenCheckWorker::TResult result;
    if (!(wait ? m_checkWorker->Wait(result) : m_checkWorker->Poll(result)))
        return false;
    m_checkWorker.reset();
    if (result.Ok) {
        // Once the start has settled; RetryOpen starts it then.
        if (m_fullCheckDue && !m_fullCheckWorker && !IsMemoryName(FileName()))
            m_fullCheckAtMs = GetTickCount64() + kFullCheckDelayMs;
        m_fullCheckDue = false;
        return false;
    }
    // Only indexes disagree with their tables: rebuilt in place, the file stays.
    if (!result.DamagedIndexes.isEmpty() && m_damaged == TDamagedFile::SetAside
        && RepairIndexes(result.DamagedIndexes, result.Reason))
        return false;
    const QString fileName = FileName();  // a copy: the fallback opens another
    if (result.Corrupt && m_damaged == TDamagedFile::SetAside && SetAside(fileName, result.Reason)) {
        ReopenAfterSetAside(fileName);
    } else {
        FallBack(fileName, result.Reason);
    }
    // Nothing to tell when another copy had already put a new file in its place.
    if (OnCheckFailed && (m_fallback || !m_setAsideFileName.isEmpty()))
        OnCheckFailed();
    return true;
}

namespace {

// The day of the last full check that found the file sound.
const QString kFullCheckDay = QStringLiteral("FullCheckDay");
constexpr int kFullCheckDays = 7;

}  // namespace

bool TQuellixDB::FullCheckDue()
{
    TSQLiteLock lock(*this);
    try {
        TSQLiteStatement statement(*this, QStringLiteral("SELECT (SELECT PARAM_VALUE FROM CONFIG WHERE PARAM_NAME = "
                                                         "?1) >= date('now', 'localtime', ?2), EXISTS (SELECT 1 FROM "
                                                         "CONFIG WHERE substr(PARAM_NAME, 1, length(?3)) = ?3)"));
        statement.BindText(1, kFullCheckDay);
        statement.BindText(2, QStringLiteral("-%1 days").arg(kFullCheckDays));
        statement.BindText(3, OwnConfigRowName(TOwnRow::CounterReading));
        if (!statement.Step())
            return true;
        // Readings left by the last run: it did not end cleanly.
        return statement.GetInt(0) != 1 || statement.GetInt(1) != 0;
    } catch (const ESQLiteException&) {
        return true;  // the quick check says why
    }
}

bool TQuellixDB::FullCheckPending() const
{
    return m_fullCheckWorker != nullptr || m_fullCheckAtMs != 0;
}

bool TQuellixDB::AwaitFullCheck(int timeoutMs)
{
    const uint64_t deadline = GetTickCount64() + static_cast<uint64_t>(std::max(timeoutMs, 0));
    {
        TSQLiteLock lock(*this);
        // One that waits for its time is due now.
        if (m_fullCheckAtMs != 0)
            m_fullCheckAtMs = GetTickCount64();
    }
    // Polled, not waited for under the lock: a check that never ends fails the wait
    // at its bound.
    for (;;) {
        ApplyFullCheckVerdict();
        {
            TSQLiteLock lock(*this);
            if (!m_fullCheckWorker)
                return true;
        }
        if (GetTickCount64() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool TQuellixDB::ApplyFullCheckVerdict()
{
    TSQLiteLock lock(*this);
    if (m_fullCheckAtMs != 0 && GetTickCount64() >= m_fullCheckAtMs) {
        m_fullCheckAtMs = 0;
        if (!m_fullCheckWorker && !IsMemoryName(FileName()))
            m_fullCheckWorker = std::make_unique<TFullCheckWorker>(FileName());
    }
    if (!m_fullCheckWorker)
        return false;
    TFullCheckWorker::TResult result;
    if (!m_fullCheckWorker->Poll(result))
        return false;
    m_fullCheckWorker.reset();
    m_fullCheckAtMs = 0;
    // The check's pages and copy buffers were freed on its thread, in a heap arena
    // the program rarely uses afterwards; glibc gives free pages back only above
    // a threshold that the large blocks of an earlier window may have raised.
    ::malloc_trim(0);
    if (result.Ok) {
        Guard(lcDb, "noting the full check of the usage database", [&] {
            TSQLiteStatement note(*this, QStringLiteral("INSERT OR REPLACE INTO CONFIG (PARAM_NAME, PARAM_VALUE) VALUES "
                                                        "(?, date('now', 'localtime'))"));
            note.BindText(1, kFullCheckDay);
            note.Step();
        });
        return false;
    }
    if (result.Skipped) {
        // The file stays in use, and its saves find room: tried again later.
        qCWarning(lcDb).noquote() << Format(QStringLiteral("the full check of the usage database is skipped (%s); it "
                                                          "is tried again in %d minutes"),
                                           {result.Reason, kFullCheckDelayMs / 60000});
        m_fullCheckAtMs = GetTickCount64() + kFullCheckDelayMs;
        return false;
    }
    if (!result.Corrupt) {
        // The copy could not be made or read (a full disk, say): the file itself
        // passed the quick check and stays in use; the next start checks again.
        qCWarning(lcDb).noquote() << "the full check of the usage database could not run:" << result.Reason;
        return false;
    }
    if (!result.DamagedIndexes.isEmpty() && m_damaged == TDamagedFile::SetAside
        && RepairIndexes(result.DamagedIndexes, result.Reason))
        return false;
    const QString fileName = FileName();
    if (m_damaged == TDamagedFile::SetAside && SetAside(fileName, result.Reason))
        ReopenAfterSetAside(fileName);
    else
        FallBack(fileName, result.Reason);
    if (OnCheckFailed && (m_fallback || !m_setAsideFileName.isEmpty()))
        OnCheckFailed();
    return true;
}

void TQuellixDB::StopCheck() noexcept
{
    if (!m_checkWorker)
        return;
    m_checkWorker->Stop();
    m_checkWorker.reset();
}

int TQuellixDB::CommitGate(void* self)
{
    auto* db = static_cast<TQuellixDB*>(self);
    if (!db->m_checkWorker)
        return SQLITE_OK;
    TOpenCheckWorker::TResult result;
    if (!db->m_checkWorker->Wait(result) || result.Ok)
        return SQLITE_OK;
    // Damaged indexes are rebuilt by the next RetryOpen or AwaitCheck first.
    qCCritical(lcDb).noquote() << "a write into the damaged usage database" << db->FileName() << "was refused";
    return SQLITE_DENY;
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
    TSQLiteLock lock(*this);
    EndCopyingRows(false);
    m_fullCheckWorker.reset();
    m_fullCheckAtMs = 0;
    Close();
    // Nothing is left to fall back to when even this fails: the error goes to the caller.
    Open(QStringLiteral(":memory:"));
    InitDatabase();
}

bool TQuellixDB::RetryOpen()
{
    ApplyCheckVerdict(false);
    ApplyFullCheckVerdict();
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
    ResumeCopyingRows();
    return true;
}

void TQuellixDB::InitDatabase()
{
    TSQLiteLock lock(*this);
    // After a restore the content is the checked copy's; a check still running on
    // what was there before has nothing left to say, nor has a copy of a damaged
    // file's rows anything left to add.
    StopCheck();
    EndCopyingRows(false);
    m_fullCheckWorker.reset();
    m_fullCheckAtMs = 0;
    // The gate of every write: SQLite asks while it prepares a statement, and a
    // write to the file waits here for the background check's verdict. Not at the
    // commit: from then on this connection's locks keep the check from reading. A
    // refused statement raises to its caller; the next RetryOpen or AwaitCheck
    // moves to a new file.
    Check(sqlite3_set_authorizer(
        Handle(),
        [](void* self, int action, const char*, const char*, const char* database, const char*) {
            switch (action) {
            case SQLITE_INSERT:
            case SQLITE_UPDATE:
            case SQLITE_DELETE:
            case SQLITE_CREATE_INDEX:
            case SQLITE_CREATE_TABLE:
            case SQLITE_CREATE_TRIGGER:
            case SQLITE_CREATE_VIEW:
            case SQLITE_DROP_INDEX:
            case SQLITE_DROP_TABLE:
            case SQLITE_DROP_TRIGGER:
            case SQLITE_DROP_VIEW:
            case SQLITE_ALTER_TABLE:
                return database && qstrcmp(database, "main") == 0 ? CommitGate(self) : SQLITE_OK;
            default:
                return SQLITE_OK;
            }
        },
        this));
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
    // Other computers' hours as an earlier version kept them may be larger than an
    // hour can hold; brought to the bound once (a read only, after that). A newer
    // program's file is used as it is.
    if (version <= kQuellixSchemaVersion) {
        if (const int64_t lowered = EnsurePeerUsageLimits(*this); lowered > 0)
            qCInfo(lcDb) << "other computers' usage:" << lowered << "hours above 10 Gbit/s lowered to it";
    }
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
