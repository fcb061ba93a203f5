// The new file, as the rescue copy writes it: short transactions that let the
// minute save in between, another connection's lock waited out within a bound, and
// the copy's progress stored with each of them, so that a copy cut off or stopped
// goes on at the next start where it stopped. Nothing here reads the damaged file
// (core/salvage_source.h).
#pragma once

#include "core/salvage_source.h"

#include <QString>
#include <sqlite3.h>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>

namespace quellix {
class TCancelToken;
}

namespace quellix::salvage {

// Rows read of the damaged file, and kept of them in the new file.
struct TTableCount {
    int64_t Read = 0;
    int64_t Kept = 0;
};

// What an earlier run of an interrupted copy took of one read: all of it, or the
// rows below a rowid. Referred: other tables refer to its rows by ID.
struct TSalvageDone {
    bool All = false;
    int64_t Below = std::numeric_limits<int64_t>::min();
    bool Referred = false;
    bool Covers(int64_t rowid) const { return All || rowid < Below; }
};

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

// How long the copy waits, at one stretch, for another connection to let go of the
// new file's lock before it stops for this start (0: its own bound, ten minutes;
// tests).
extern std::atomic<int> g_lockWaitMs;

// The copy's progress in the new file's CONFIG: the read it has come to (its place
// in the copy's order; -1 before the first), the last rowid of that read it took,
// and the damaged file's name, tab-separated.
extern const QString kSalvageProgressKey;

// At most this many rows a transaction besides its time (0: no limit; tests).
extern std::atomic<int> g_batchRows;

// The progress as kSalvageProgressKey stores it, and read back (false: not such a
// text).
QString SalvageProgressText(int pass, int64_t rowid, const QString& fileName);

struct TSalvageProgress {
    int Pass = -1;
    int64_t Rowid = 0;
    QString FileName;
};

bool ParseSalvageProgress(const QString& text, TSalvageProgress& progress);

// What the stored progress says an earlier run took of the read `pass`.
TSalvageDone DoneOf(const TSalvageProgress& progress, int pass, bool referred);

// The wait for the new file's lock, shared by the tries of one start: it runs from
// the first try the lock refused until a transaction commits again.
struct TLockWait {
    std::optional<std::chrono::steady_clock::time_point> Since;
    // Whether to try again: false once the wait is over its bound.
    bool Again();
};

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
                   TLockWait& lockWait);
    // The rows of the whole copy, as they go.
    TTableCount& Total() { return m_total; }
    ~TSalvageTarget();
    TSalvageTarget(const TSalvageTarget&) = delete;
    TSalvageTarget& operator=(const TSalvageTarget&) = delete;

    sqlite3* Handle() const { return m_handle; }

    // Opens a transaction unless one is open: waits for the connection's lock and
    // for the file's, and raises ESalvageStopped once told to stop.
    void Begin();
    // Commits once the transaction has run its time.
    void CommitWhenDue();
    void Commit();
    // The read and the row the copy has come to; written with the transaction's rows.
    void Progress(int pass, int64_t rowid);
    // The damaged file the copy reads: its progress is kept in the new file under
    // this name from the first transaction on. Finished: the last transaction drops
    // the progress instead, so the next start copies nothing again.
    // written: the progress as stored when the copy began.
    void SetSource(const QString& fileName, const QString& written);
    // The progress this copy stored last (empty once it dropped it, finished).
    const QString& Written() const { return m_written; }
    void Finished() { m_finished = true; m_moved = true; }
    // Ends the kept statements: one left on a row keeps the connection busy, and
    // SQLite then refuses to define a function on it (the sums' set-up).
    void EndStatements() { m_statements.clear(); }
    // A statement on the new file, kept until the transaction ends.
    sqlite3_stmt* Statement(const QString& sql);
    // A step on the new file that failed: raised as the new file's, never as damage
    // of the rows read.
    [[noreturn]] void Fail(int rc);
    // The new file's columns of a table, read in a transaction of the copy's.
    QStringList Columns(const QString& table);

private:
    // Rolls the transaction back and lets the connection go.
    void End();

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

}  // namespace quellix::salvage
