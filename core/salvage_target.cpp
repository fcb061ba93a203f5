// The new file as the rescue copy writes it; see salvage_target.h.
#include "core/salvage_target.h"

#include "core/config_rows.h"
#include "core/db_taken_rows.h"
#include "general/job_runner.h"

#include <thread>

namespace quellix::salvage {

std::atomic<int> g_lockWaitMs{0};
const QString kSalvageProgressKey = OwnConfigRowName(TOwnRow::SalvageProgress);
std::atomic<int> g_batchRows{0};

namespace {

constexpr int kCopyLockWaitMs = 10 * 60 * 1000;

bool IsBusyResult(int rc)
{
    rc &= 0xff;
    return rc == SQLITE_BUSY || rc == SQLITE_LOCKED;
}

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

}  // namespace

QString SalvageProgressText(int pass, int64_t rowid, const QString& fileName)
{
    return QStringLiteral("%1\t%2\t%3").arg(pass).arg(rowid).arg(fileName);
}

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

// Whether to try again: false once the wait is over its bound.
bool TLockWait::Again()
{
    const auto now = std::chrono::steady_clock::now();
    if (!Since)
        Since = now;
    const int bound = g_lockWaitMs.load() > 0 ? g_lockWaitMs.load() : kCopyLockWaitMs;
    return now - *Since < std::chrono::milliseconds(bound);
}

TSalvageTarget::TSalvageTarget(TSQLiteDBEx& db, sqlite3* handle, const TCancelToken& stop,
               const std::function<void()>& batchHook, TTableCount& total, TTableCount& committedTotal,
               TLockWait& lockWait)
    : m_db(db), m_handle(handle), m_stop(stop), m_batchHook(batchHook), m_total(total),
      m_committedTotal(committedTotal), m_lockWait(lockWait)
{
}

TSalvageTarget::~TSalvageTarget()
{
    if (m_open) {
        m_statements.clear();
        m_db.RollbackNoThrow();
        m_db.Unlock();
    }
}

void TSalvageTarget::Begin()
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

void TSalvageTarget::CommitWhenDue()
{
    const int rows = g_batchRows.load();
    if (m_open
        && ((rows > 0 && m_rowsInBatch >= rows)
            || std::chrono::steady_clock::now() - m_started >= std::chrono::milliseconds(kBatchMs)))
        Commit();
}

void TSalvageTarget::Commit()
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

void TSalvageTarget::Progress(int pass, int64_t rowid)
{
    m_pass = pass;
    m_next = rowid;
    m_moved = true;
    ++m_rowsInBatch;
}

void TSalvageTarget::SetSource(const QString& fileName, const QString& written)
{
    m_source = fileName;
    m_written = written;
}

sqlite3_stmt* TSalvageTarget::Statement(const QString& sql)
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

void TSalvageTarget::Fail(int rc)
{
    throw ESalvageTargetFailed{ResultText(m_handle, rc), IsBusyResult(rc)};
}

QStringList TSalvageTarget::Columns(const QString& table)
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

void TSalvageTarget::End()
{
    m_statements.clear();
    m_db.RollbackNoThrow();
    m_open = false;
    m_db.Unlock();
}

}  // namespace quellix::salvage
