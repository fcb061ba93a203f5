// What a damaged usage database still holds, copied into the new file made in its
// place: the database's entry points (start, go on after a cut, wait, the tests'
// bounds) and the copy's run, one pass after the other over a private copy of the
// damaged file (core/salvage_source.h), table by table (core/salvage_table.h), the
// rows written a short transaction at a time (core/salvage_target.h). Recording goes
// on into the new file meanwhile, and a copied hour the new file holds already is
// added to it.
#include "core/db.h"

#include "core/db_taken_rows.h"
#include "core/salvage_passes.h"
#include "core/salvage_source.h"
#include "core/salvage_table.h"
#include "core/salvage_target.h"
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
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace quellix {

namespace {

// The processor time the calling thread has used.
double ThreadCpuSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

std::function<void()> g_batchHook;

// The processor time each start's share of the copy may take, in seconds (0: by the
// file's size; tests).
std::atomic<double> g_cpuBound{0};

// The processor time each start's share of the copy may take: in proportion to what
// the file holds (two minutes, and two seconds per megabyte on the disk, several times
// what an honest file takes).
double CopyCpuSeconds(const QString& damagedFile)
{
    return g_cpuBound.load() > 0 ? g_cpuBound.load() : 120.0 + 2.0 * double(salvage::AllocatedBytes(damagedFile)) / 1e6;
}

// A long read of the damaged file ends as soon as the copy is told to stop, or once
// this start's share of the copy has taken its processor time (of this thread alone,
// so that a busy machine never cuts an honest copy short). What it copied by then
// stays, and the next start goes on from there.
class TCopyBound {
public:
    TCopyBound(const TCancelToken& stop, double cpuSeconds) : m_stop(stop), m_cpuSeconds(cpuSeconds) {}
    TCopyBound(const TCopyBound&) = delete;
    TCopyBound& operator=(const TCopyBound&) = delete;
    // Ends a statement of the connection once the copy is told to stop or its time is over.
    void Watch(sqlite3* handle) { sqlite3_progress_handler(handle, 10000, &Over, this); }
    // Whether the copy ended for its time, not told to stop.
    bool Expired() const { return m_expired; }

private:
    static int Over(void* data)
    {
        auto* bound = static_cast<TCopyBound*>(data);
        if (!bound->m_stop.Cancelled() && ThreadCpuSeconds() < bound->m_cpuSeconds)
            return 0;
        bound->m_expired = !bound->m_stop.Cancelled();
        return 1;
    }

    const TCancelToken& m_stop;
    const double m_cpuSeconds;
    bool m_expired = false;
};

// Whether the copy's progress stored in the new file is another than progressText
// (false when the connection moved on).
bool StoredProgressMoved(TQuellixDB& db, sqlite3* handle, const QString& progressText)
{
    bool movedOn = false;
    Guard(lcDb, "reading the progress of the copy of a damaged usage database", [&] {
        TSQLiteLock lock(db);
        if (db.Handle() != handle)
            return;
        TSQLiteStatement stored(db, QStringLiteral("SELECT PARAM_VALUE FROM CONFIG WHERE PARAM_NAME = ?"));
        stored.BindText(1, salvage::kSalvageProgressKey);
        movedOn = stored.Step() && stored.GetText(0) != progressText;
    });
    return movedOn;
}

// Drops the copy's progress, so that no start goes on with it (unless the connection
// moved on).
void ForgetCopy(TQuellixDB& db, sqlite3* handle)
{
    Guard(lcDb, "forgetting the copy of a damaged usage database", [&] {
        TSQLiteLock lock(db);
        if (db.Handle() == handle)
            db.Exec(DropSalvageProgressSql());
    });
}


// A copy that took too long: the rows copied stay, and so does the progress, and the
// next start goes on from there. Only a start that took nothing in its time gives up
// for good: a file that keeps the reader busy at one place would do so at every
// start. written: the progress this copy stored last; progressText: as it began.
void EndOverlongCopy(TQuellixDB& db, sqlite3* handle, const QString& damagedFile, const QString& written,
                     const QString& progressText, int64_t kept, int64_t read)
{
    const bool movedOn = StoredProgressMoved(db, handle, progressText) || written != progressText;
    qCCritical(lcDb).noquote()
        << Format(movedOn ? QStringLiteral("the copy of the damaged usage database %s took too long and ended after %d "
                                           "of the %d rows read; the next start goes on with it")
                          : QStringLiteral("the copy of the damaged usage database %s took too long and ended after %d "
                                           "of the %d rows read, none of them taken in its time: it is given up"),
                  {damagedFile, qlonglong(kept), qlonglong(read)});
    if (!movedOn)
        ForgetCopy(db, handle);
}

}  // namespace

void TQuellixDB::SetCopyBatchHook(std::function<void()> hook)
{
    g_batchHook = std::move(hook);
}

void TQuellixDB::SetCopyBatchRows(int rows)
{
    salvage::g_batchRows = rows;
}

void TQuellixDB::SetCopyProcessorBound(double seconds)
{
    g_cpuBound = std::max(0.0, seconds);
}

void TQuellixDB::SetCopyLockWaitBound(int milliseconds)
{
    salvage::g_lockWaitMs = std::max(0, milliseconds);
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
    using namespace salvage;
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
    using namespace salvage;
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
    using namespace salvage;
    struct TDone {
        TQuellixDB& Db;
        ~TDone() { Db.m_copyingRows = false; }
    } done{*this};
    TPrivateCopy copy;
    if (!MakePrivateCopy(damagedFile, newFile, copy))
        return;
    const bool schema = copy.Schema;
    const double started = ThreadCpuSeconds();
    TCopyBound bound(stop, started + CopyCpuSeconds(damagedFile));
    struct TCpuTime {
        TQuellixDB& Db;
        double Started;
        ~TCpuTime() { Db.m_copyCpuSeconds = ThreadCpuSeconds() - Started; }
    } cpuTime{*this, started};
    const auto stopWhenTold = [&bound](sqlite3* handle) { bound.Watch(handle); };
    if (schema)
        stopWhenTold(copy.Source.Handle());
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
            TCopyPasses passes(target, progress, schema ? copy.Source.Handle() : nullptr, copy.FileName,
                               copy.PageSize, stopWhenTold, counts);
            passes.Run(this, [this, &stop] {
                TResultPost(stop).Post([this] {
                    if (OnSettingsCopied)
                        OnSettingsCopied();
                });
            });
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
            if (bound.Expired()) {
                EndOverlongCopy(*this, handle, damagedFile, written, progressText, kept, read);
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
    if (bulk)
        EndBulkCopy(handle, stop);
}

void TQuellixDB::EndBulkCopy(sqlite3* handle, const TCancelToken& stop)
{
    // The sums set up again: another connection that holds the file is waited out as
    // the copy's transactions wait for it, the connection's lock let go between tries;
    // past the bound they are set up at the next read.
    salvage::TLockWait sumsWait;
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
