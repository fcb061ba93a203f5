// The program's thin layer over the SQLite C API: one connection object holding at
// most one prepared statement, parameters bound and columns read through the
// connection itself (or through a scoped statement object that locks, prepares and
// finalizes), the date codec, backup and validated restore, the "USER" collations,
// and a lock shared by every thread. SQLite's 'now' follows the program's settable
// clock through a small VFS. It knows nothing of any schema.
#pragma once

#include "general/date_time.h"
#include "general/job_runner.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

struct sqlite3;
struct sqlite3_stmt;

namespace quellix {

// Every failure of the wrapper. The message is UTF-8 inside what().
class ESQLiteException : public std::runtime_error {
public:
    // code: SQLite's primary result code when SQLite raised it, else 0.
    explicit ESQLiteException(const QString& message, int code = 0);
    QString Message() const { return QString::fromUtf8(what()); }
    int Code() const { return m_code; }
    // Another connection holds the lock (SQLITE_BUSY or SQLITE_LOCKED): a reason to
    // wait and try again, never one to give up on the file.
    bool IsBusy() const;

private:
    int m_code = 0;
};

// A file RestoreFrom will not take: Message() is the reason alone, in the user's
// language; RestoreFrom raises it again with the file's name in front.
class ERestoreRefused : public ESQLiteException {
public:
    using ESQLiteException::ESQLiteException;
};

// How far a restore has come, in percent (never going back, 100 at the end). Answering
// false stops the restore, which is honoured until the data is being replaced. Called
// on the restoring thread, never while RestoreFrom itself holds the lock, so it may
// let the event loop run.
using TRestoreProgress = std::function<bool(int percent)>;

// The English text of a primary SQLite result code: the table's, else SQLite's own
// text, else (codes SQLite does not know, negative ones) "Unknown DB error (%d)".
QString SQLiteResultText(int code);

// Parsers of the stored date texts; anything malformed yields 0.
// "yyyy-mm-dd" or "yyyy-mm-dd hh:nn:ss" (separators not examined).
TDateTime ParseSQLiteDateTime(const QString& text);
// "hh:nn:ss" or "hh:nn:ss.zzz"; fraction of a day only.
TDateTime ParseSQLiteTime(const QString& text);
// The stored forms, hyphen and colon whatever the locale.
QString SQLiteDateText(TDateTime value);      // yyyy-mm-dd
QString SQLiteTimeText(TDateTime value);      // hh:nn:ss
QString SQLiteDateTimeText(TDateTime value);  // yyyy-mm-dd hh:nn:ss

// A name quoted as an SQL identifier ("...", inner quotes doubled) and a text as an
// SQL string literal ('...', likewise): for names read from a file's own schema.
QString SQLiteIdentifier(const QString& name);
QString SQLiteStringLiteral(const QString& text);

// Name of the VFS every connection of the wrapper opens through: the platform's
// default VFS with the current time taken from ClockNowUtcMSecs().
const char* ClockVfsName();

// Creates the file with mode 0600 when it is missing and narrows an existing one
// to 0600 (a file of someone else is left as it is). False when it cannot be made.
bool MakePrivateFile(const QString& fileName);

// How BeginTransaction starts: Deferred takes locks as statements need them;
// Immediate takes the write lock at once, waiting through the busy time-out (a
// deferred transaction that reads and then writes fails at once with "busy" when
// another connection got the write lock in between).
enum class TTransactionMode { Deferred, Immediate };

// One connection. A subclass supplies InitDatabase; because a C++ constructor
// cannot dispatch to a subclass, the most-derived constructor calls InitDatabase()
// itself as its last step (RestoreFrom calls it again after a restore).
class TSQLiteDB {
public:
    TSQLiteDB(const TSQLiteDB&) = delete;
    TSQLiteDB& operator=(const TSQLiteDB&) = delete;
    // Finalizes a leftover statement and closes; failures are logged, never raised.
    virtual ~TSQLiteDB();

    // Direct SQL. Exec runs every statement of the text.
    void Exec(const QString& sql);
    void GetTable(const QString& sql);
    // Cell Index of the last GetTable, the header row of column names first;
    // a NULL cell, no table or an index outside the table gives the empty text.
    QString GetTableValue(int index) const;
    void FreeTable();
    int Changes();
    void BeginTransaction(TTransactionMode mode = TTransactionMode::Deferred);
    void Commit();
    void Rollback();
    // Rolls back when a transaction is open (quietly nothing when SQLite already
    // ended it); logs instead of raising. For clean-up paths that already carry an
    // exception.
    void RollbackNoThrow() noexcept;
    int GetUserVersion();
    void SetUserVersion(int version);
    // How long a statement waits for another connection's lock (0: not at all).
    void SetBusyTimeout(int milliseconds);
    // What ends a wait for another connection's lock before the busy time-out is one
    // of two, for the connection's whole life: the quit's flag (the main connection,
    // SetBusyAbort) or one job's token (the job's own connection, StopWith). A
    // connection that has one refuses the other, and a second token, saying so in
    // the log, so that neither is ever unhooked by another. A refused call answers
    // false, which its caller must look at.
    //
    // While *flag is true, a statement waiting for another connection's lock gives
    // up at once with SQLITE_BUSY instead of waiting out the busy time-out (a quit
    // was asked for: what could not be written stays for the quit's own save).
    // Null removes it. Any thread; the flag must outlive its use here. False, and
    // nothing changes, on a connection that follows a job's token.
    [[nodiscard]] bool SetBusyAbort(const std::atomic<bool>* flag);
    // A background job's connection follows its token from now until it closes: once
    // the token is set, a statement waiting for a lock gives up and one running is
    // interrupted (the one place a job's statement is cut short). False when the
    // token is set already: the job has nothing to run, and its connection follows
    // the token all the same (a wait for a lock gives up at once, no quit's flag is
    // taken), but nothing is interrupted. False, and nothing changes, when the
    // connection follows the quit's flag or another token. Called while the
    // connection is open.
    [[nodiscard]] bool StopWith(const TCancelToken& token);

    // The one statement. Prepare finalizes a statement left over first.
    void Prepare(const QString& sql);
    // True when a row is ready, false after the last one. An error finalizes the
    // statement and raises: a failed read never looks like the end of the rows.
    bool Step();
    // One step (row or done both succeed), then a reset; the bindings stay.
    void Execute();
    void Reset();
    // Empties Statement and ColumnNames, then raises the finalize result (the
    // error of a failed Step).
    void Finalize();
    // Finalize for clean-up paths: logs the error instead of raising.
    void FinalizeNoThrow() noexcept;

    // Binds, 1-based. A name is looked up as ":" + name; an unknown name raises
    // "Unknown DB error (25)".
    void BindInt(int index, int32_t value);
    void BindInt64(int index, int64_t value);
    void BindDouble(int index, double value);
    void BindBool(int index, bool value);
    void BindText(int index, const QString& value);
    void BindDate(int index, TDateTime value);
    void BindTime(int index, TDateTime value);
    void BindDateTime(int index, TDateTime value);
    void BindNull(int index);
    void BindIntByName(const QString& name, int32_t value);
    void BindInt64ByName(const QString& name, int64_t value);
    void BindDoubleByName(const QString& name, double value);
    void BindBoolByName(const QString& name, bool value);
    void BindTextByName(const QString& name, const QString& value);
    void BindDateByName(const QString& name, TDateTime value);
    void BindTimeByName(const QString& name, TDateTime value);
    void BindDateTimeByName(const QString& name, TDateTime value);

    // Columns of the current row, 0-based or by result-column name (case ignored).
    // An unknown name or an index outside the row reads as NULL: 0, empty, no date.
    int32_t GetInt(int index);
    int64_t GetInt64(int index);
    double GetDouble(int index);
    bool GetBool(int index);
    QString GetText(int index);
    TDateTime GetDate(int index);      // whole days
    TDateTime GetDateTime(int index);
    TDateTime GetTime(int index);      // fraction of a day
    bool IsNull(int index);
    int32_t GetIntByName(const QString& name);
    int64_t GetInt64ByName(const QString& name);
    double GetDoubleByName(const QString& name);
    bool GetBoolByName(const QString& name);
    QString GetTextByName(const QString& name);
    TDateTime GetDateByName(const QString& name);
    TDateTime GetDateTimeByName(const QString& name);
    TDateTime GetTimeByName(const QString& name);
    bool IsNullByName(const QString& name);

    // Online backup of "main" into FileName (created 0600), optionally vacuumed.
    void BackupTo(const QString& fileName, bool vacuum);
    // Replaces the database's content with FileName's. Only a regular file is read
    // (opened without blocking, so a FIFO or device never hangs it), copied into a
    // private file beside the database, and that copy is checked: read-only with
    // triggers and views off, it must pass "PRAGMA integrity_check", hold
    // RequiredTables() and pass CheckRestoreCopy; then UpgradeRestoreCopy brings it to
    // the current form, and a copy without free pages is made of it (VACUUM INTO).
    // None of that holds the lock: it is taken (LockForRestore) only to copy the
    // prepared pages in with the online backup API and run InitDatabase.
    // A refused file raises ERestoreRefused naming the file and the reason; any
    // failure leaves the current data as it was.
    void RestoreFrom(const QString& fileName, const TRestoreProgress& progress = {});

    const QString& FileName() const { return m_fileName; }
    sqlite3* Handle() const { return m_handle; }
    sqlite3_stmt* Statement() const { return m_statement; }
    const QStringList& ColumnNames() const { return m_columnNames; }
    bool InTransaction() const { return m_inTransaction; }
    bool EmptyStringAsNull() const { return m_emptyStringAsNull; }
    void SetEmptyStringAsNull(bool value) { m_emptyStringAsNull = value; }
    bool ZeroDateAsNull() const { return m_zeroDateAsNull; }
    void SetZeroDateAsNull(bool value) { m_zeroDateAsNull = value; }

    // The result test: 0, 100 and 101 pass; any other code raises with its text,
    // ": " and the connection's error message.
    void Check(int code);

protected:
    // Opens FileName (read-write, created when missing) and registers the
    // collations and functions; raises on failure (naming a path longer than SQLite
    // accepts as the cause).
    explicit TSQLiteDB(const QString& fileName);
    // No connection yet; the subclass calls Open itself.
    TSQLiteDB() = default;

    void Open(const QString& fileName);
    // Opens an existing file that is only read: never created, never written.
    void OpenReadOnly(const QString& fileName);
    // A file from elsewhere, only read: defensive, its schema untrusted, its triggers
    // and views off, every cell's size checked.
    void OpenUntrusted(const QString& fileName);
    // Finalizes, frees the table and closes; failures are logged.
    void Close() noexcept;

    virtual void CheckAccess() {}
    virtual void InitDatabase() = 0;
    // Tables a file must hold to be accepted by RestoreFrom.
    virtual QStringList RequiredTables() const { return {}; }
    // The restore's checks of its own copy (read-only, triggers and views off) after
    // the integrity check; raises ERestoreRefused with the reason.
    virtual void CheckRestoreCopy(TSQLiteDB& copy) { (void)copy; }
    // Brings the checked copy (read-write now) to the form InitDatabase expects.
    virtual void UpgradeRestoreCopy(TSQLiteDB& copy) { (void)copy; }
    // Statements run on a backup's copy before BackupTo ends (rows that must not
    // leave the file); empty for none.
    virtual QString BackupCopyCleanup() const { return {}; }
    // Held only while the restore replaces the content and runs InitDatabase.
    virtual void LockForRestore() {}
    virtual void UnlockForRestore() {}

private:
    // SQLite's busy handler: waits in steps of at most 100 ms up to the busy
    // time-out, and not at all once the abort flag is set.
    static int BusyHandler(void* connection, int count);
    int ColumnIndex(const QString& name) const;
    bool ValidColumn(int index) const;
    int ParameterIndex(const QString& name);
    void BindTextUtf8(int index, const QString& value);
    void BindDateText(int index, TDateTime value, QString (*format)(TDateTime));
    void OpenWithFlags(const QString& fileName, int flags);
    [[noreturn]] void RaiseWithMessage(int code, char* message);

    QString m_fileName;
    sqlite3* m_handle = nullptr;
    sqlite3_stmt* m_statement = nullptr;
    QStringList m_columnNames;
    char** m_table = nullptr;
    int m_tableRows = 0;
    int m_tableColumns = 0;
    bool m_inTransaction = false;
    std::atomic<int> m_busyTimeoutMs{0};
    std::mutex m_waitStopLock;  // taken by SetBusyAbort and StopWith
    std::atomic<const std::atomic<bool>*> m_busyAbort{nullptr};
    bool m_quitFlagSet = false;  // under m_waitStopLock: SetBusyAbort was given a flag
    std::unique_ptr<TCancelToken> m_stopToken;  // what m_busyAbort points into, kept alive
    std::unique_ptr<TCancelToken::TOnCancel> m_stopInterrupt;  // ended before the handle closes
    bool m_emptyStringAsNull = false;
    bool m_zeroDateAsNull = false;
};

// The connection shared by all threads: every statement, table and transaction
// operation requires that the calling thread holds the lock. The lock is
// re-entrant; LockCount counts every Lock minus every Unlock.
class TSQLiteDBEx : public TSQLiteDB {
public:
    ~TSQLiteDBEx() override;

    void Lock();
    // Lock when no other thread holds it; false (nothing taken) when one does.
    bool TryLock();
    void Unlock();
    int LockCount() const { return m_lockCount.load(std::memory_order_acquire); }
    // True when the calling thread holds the lock.
    bool HoldsLock() const;

protected:
    explicit TSQLiteDBEx(const QString& fileName) : TSQLiteDB(fileName) {}
    TSQLiteDBEx() = default;

    // "Database locking is not balanced" after more Unlocks than Locks;
    // "Database access requires locking" when the calling thread holds no lock.
    void CheckAccess() override;
    void LockForRestore() override { Lock(); }
    void UnlockForRestore() override { Unlock(); }

private:
    std::recursive_mutex m_mutex;
    std::atomic<std::thread::id> m_owner{};
    int m_depth = 0;  // the owner's nesting; only the owner touches it
    std::atomic<int> m_lockCount{0};
};

// Lock ... Unlock around a scope.
class TSQLiteLock {
public:
    explicit TSQLiteLock(TSQLiteDBEx& db) : m_db(db) { m_db.Lock(); }
    ~TSQLiteLock() { m_db.Unlock(); }
    TSQLiteLock(const TSQLiteLock&) = delete;
    TSQLiteLock& operator=(const TSQLiteLock&) = delete;

private:
    TSQLiteDBEx& m_db;
};

// The clean-up half of Prepare ... Finalize: finalizes quietly when the scope is
// left by an exception. The normal path still calls Finalize(), which reports a
// failed Step.
class TSQLiteFinalizer {
public:
    explicit TSQLiteFinalizer(TSQLiteDB& db) : m_db(db) {}
    ~TSQLiteFinalizer() { m_db.FinalizeNoThrow(); }
    TSQLiteFinalizer(const TSQLiteFinalizer&) = delete;
    TSQLiteFinalizer& operator=(const TSQLiteFinalizer&) = delete;

private:
    TSQLiteDB& m_db;
};

// One statement from its Prepare to its Finalize: on the shared connection it takes
// the lock first (held until the scope ends), prepares, and finalizes when the
// scope ends, quietly (logged) on every path. A failed Step or Execute has raised
// already and Step has ended the statement itself, so the end of the scope has no
// error of its own left to report; Finalize() stays for a caller that wants one
// raised at a given point. Binds, steps and reads go through it. A connection holds
// one statement at a time: two of these on one connection must not overlap.
class TSQLiteStatement {
public:
    // The shared connection: locks, then prepares (unlocked again when Prepare fails).
    TSQLiteStatement(TSQLiteDBEx& db, const QString& sql) : m_hold(&db), m_db(db) { Begin(sql); }
    // A connection of the caller's own, or one whose lock the caller already holds
    // (access is still checked on every call).
    TSQLiteStatement(TSQLiteDB& db, const QString& sql) : m_hold(nullptr), m_db(db) { Begin(sql); }
    ~TSQLiteStatement()
    {
        // Only its own statement: a later one left on the connection is not ours.
        if (m_statement && m_db.Statement() == m_statement)
            m_db.FinalizeNoThrow();
    }
    TSQLiteStatement(const TSQLiteStatement&) = delete;
    TSQLiteStatement& operator=(const TSQLiteStatement&) = delete;

    bool Step() { return m_db.Step(); }
    void Execute() { m_db.Execute(); }
    void Reset() { m_db.Reset(); }
    // Finalizes now and raises its error; the end of the scope then does nothing.
    void Finalize()
    {
        m_statement = nullptr;
        m_db.Finalize();
    }

    void BindInt(int index, int32_t value) { m_db.BindInt(index, value); }
    void BindInt64(int index, int64_t value) { m_db.BindInt64(index, value); }
    void BindDouble(int index, double value) { m_db.BindDouble(index, value); }
    void BindBool(int index, bool value) { m_db.BindBool(index, value); }
    void BindText(int index, const QString& value) { m_db.BindText(index, value); }
    void BindDate(int index, TDateTime value) { m_db.BindDate(index, value); }
    void BindTime(int index, TDateTime value) { m_db.BindTime(index, value); }
    void BindDateTime(int index, TDateTime value) { m_db.BindDateTime(index, value); }
    void BindNull(int index) { m_db.BindNull(index); }
    void BindIntByName(const QString& name, int32_t value) { m_db.BindIntByName(name, value); }
    void BindInt64ByName(const QString& name, int64_t value) { m_db.BindInt64ByName(name, value); }
    void BindDoubleByName(const QString& name, double value) { m_db.BindDoubleByName(name, value); }
    void BindBoolByName(const QString& name, bool value) { m_db.BindBoolByName(name, value); }
    void BindTextByName(const QString& name, const QString& value) { m_db.BindTextByName(name, value); }
    void BindDateByName(const QString& name, TDateTime value) { m_db.BindDateByName(name, value); }
    void BindTimeByName(const QString& name, TDateTime value) { m_db.BindTimeByName(name, value); }
    void BindDateTimeByName(const QString& name, TDateTime value) { m_db.BindDateTimeByName(name, value); }

    int32_t GetInt(int index) { return m_db.GetInt(index); }
    int64_t GetInt64(int index) { return m_db.GetInt64(index); }
    double GetDouble(int index) { return m_db.GetDouble(index); }
    bool GetBool(int index) { return m_db.GetBool(index); }
    QString GetText(int index) { return m_db.GetText(index); }
    TDateTime GetDate(int index) { return m_db.GetDate(index); }
    TDateTime GetDateTime(int index) { return m_db.GetDateTime(index); }
    TDateTime GetTime(int index) { return m_db.GetTime(index); }
    bool IsNull(int index) { return m_db.IsNull(index); }
    int32_t GetIntByName(const QString& name) { return m_db.GetIntByName(name); }
    int64_t GetInt64ByName(const QString& name) { return m_db.GetInt64ByName(name); }
    double GetDoubleByName(const QString& name) { return m_db.GetDoubleByName(name); }
    bool GetBoolByName(const QString& name) { return m_db.GetBoolByName(name); }
    QString GetTextByName(const QString& name) { return m_db.GetTextByName(name); }
    TDateTime GetDateByName(const QString& name) { return m_db.GetDateByName(name); }
    TDateTime GetDateTimeByName(const QString& name) { return m_db.GetDateTimeByName(name); }
    TDateTime GetTimeByName(const QString& name) { return m_db.GetTimeByName(name); }
    bool IsNullByName(const QString& name) { return m_db.IsNullByName(name); }
    const QStringList& ColumnNames() const { return m_db.ColumnNames(); }

    // The connection, for helpers that bind through it while this statement lives.
    TSQLiteDB& DB() { return m_db; }

private:
    // Declared first: the lock is taken before Prepare and released after the
    // statement is finalized, also when Prepare raises.
    struct THold {
        explicit THold(TSQLiteDBEx* db) : Db(db)
        {
            if (Db)
                Db->Lock();
        }
        ~THold()
        {
            if (Db)
                Db->Unlock();
        }
        TSQLiteDBEx* Db;
    };

    void Begin(const QString& sql)
    {
        m_db.Prepare(sql);
        m_statement = m_db.Statement();
    }

    THold m_hold;
    TSQLiteDB& m_db;
    sqlite3_stmt* m_statement = nullptr;
};

// BeginTransaction ... Commit; leaving the scope without Commit rolls back.
class TSQLiteTransaction {
public:
    explicit TSQLiteTransaction(TSQLiteDB& db, TTransactionMode mode = TTransactionMode::Deferred) : m_db(db)
    {
        m_db.BeginTransaction(mode);
    }
    ~TSQLiteTransaction() { if (m_db.InTransaction()) m_db.RollbackNoThrow(); }
    void Commit() { m_db.Commit(); }
    TSQLiteTransaction(const TSQLiteTransaction&) = delete;
    TSQLiteTransaction& operator=(const TSQLiteTransaction&) = delete;

private:
    TSQLiteDB& m_db;
};

}  // namespace quellix
