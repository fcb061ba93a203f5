// The program's one usage database: where the file lives, how it is opened, its
// connection settings and the schema with every upgrade step up to version 11.
// A file that cannot be opened or upgraded is left untouched and the program runs
// on an in-memory database, reporting why (the words shown to the user are the
// windows'); the program's own file, when damaged, is set aside under a new name
// and a new one started in its place, holding every row that could still be read
// from it; one whose indexes alone are damaged is copied aside and its indexes rebuilt. Also the shared usage queries, the current hour's peak status and the
// named writes of the adapter registry's minute save; when and what to save stays
// the registry's decision.
#pragma once

#include "core/common.h"
#include "core/usage_filter.h"
#include "core/usage_filter_sql.h"
#include "general/job_runner.h"
#include "general/sqlite_db.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QDir;

namespace quellix {

constexpr int kQuellixSchemaVersion = 11;

// The data folder: $XDG_DATA_HOME (when absolute, else ~/.local/share), then
// "Marvendolix" and "Quellix". Creates nothing.
QString QuellixDataFolder();
// The folder joined with "Quellix.db3".
QString QuellixDatabaseFileName();

// Runs the upgrade steps on db: for every version N below toVersion, when the user
// version read now is N, step N -> N+1 and user version N+1. Opens no transaction
// and takes no lock; the caller holds both.
void UpgradeQuellixSchema(TSQLiteDB& db, int toVersion = kQuellixSchemaVersion);

// The statement of TQuellixDB::GetUsage, parameters DAY_LO and DAY_HI (dates) plus
// the filter's.
QString UsageRangeSql(const TUsageFilter& filter);

// One day's bytes under a filter.
struct TDayUsage {
    TDateTime Day = 0;
    int64_t DataIn = 0;
    int64_t DataOut = 0;
};

// One hour's bytes of a day under a filter, every adapter and user of the filter
// summed into the one hour.
struct THourUsage {
    int Hour = 0;
    int64_t DataIn = 0;
    int64_t DataOut = 0;
};

// One other computer's bytes of the peer exchange.
struct TPeerUsage {
    QString Name;
    int64_t DataIn = 0;
    int64_t DataOut = 0;
};

class TUsageSums;

// One ADAPTER row as the registry keeps it.
struct TAdapterRecord {
    QString Name;
    QString Description;
    uint8_t Kind = 0;  // TAdapterKind
    bool Active = false;
};

// One adapter's bytes for the hour being booked.
struct TAdapterHourUsage {
    QString AdapterName;
    int64_t DataIn = 0;
    int64_t DataOut = 0;
};

// One application's bytes for the Applications row of the hour.
struct TProcessHourUsage {
    QString ImagePath;    // PROCESS.FILE_NAME
    QString Description;  // PROCESS.FILE_DESC; the file's base name when empty
    int64_t DataIn = 0;
    int64_t DataOut = 0;
};

// What opening a damaged file (SQLite finds it malformed, or its header is not a
// database's) does with it.
enum class TDamagedFile {
    // Left untouched; the connection falls back to memory.
    FallBack,
    // The program's own file: renamed beside itself to
    // "<name>.damaged-<yyyyMMdd-HHmmss>" (its journal along with it), never written
    // again, and a new file is made in its place, into which every row that can
    // still be read from the damaged one is copied. When only indexes disagree with
    // their tables, a copy of the file is kept under such a name instead and the
    // indexes are rebuilt in place (REINDEX).
    SetAside,
};

// How opening checks the file (PRAGMA integrity_check reads the whole file and
// matches every index with its table; quick_check reads and parses every page but
// matches no index; see the database benchmark for their cost on ten years).
enum class TOpenCheck {
    // The full check before the open returns.
    Now,
    // The quick check on a worker of its own, on a read-only connection, while the
    // program goes on; the first write waits for its verdict, and a damaged file is
    // then handled as one found at the open (a file that needs an upgrade is fully
    // checked before it). Once a week, and after a run that did not end cleanly,
    // the full check follows once the start has settled, on a private copy of the
    // file, a damaged index then rebuilt and a damaged file set aside as the quick
    // check's would be.
    Background,
};

class TCancelToken;
class TOpenCheckWorker;
class TFullCheckWorker;

// A local adapter's kernel byte counters at the reading that the booked usage ends
// at: what a copy that ended without its last save left unbooked is the rise since.
struct TCounterReading {
    QString AdapterName;
    uint32_t IfIndex = 0;  // the link's index: another index is another link
    uint64_t In = 0;
    uint64_t Out = 0;
};

// The readings of one boot (the kernel's boot id): counters of another boot started
// again from zero and say nothing of what went unbooked.
struct TCounterReadings {
    QString BootId;
    std::vector<TCounterReading> Adapters;
};

// What a booking does to the stored counter readings, in its own transaction.
enum class TReadingsChange {
    Keep,     // leaves them
    Replace,  // the booking ends at these readings (Readings)
    Clear,    // the booking ends a clean quit: nothing is left unbooked
};

// What the stored readings leave unbooked against the current ones: the rise of each
// adapter read under the same boot, name and index whose counters did not go back
// (in or out); nothing for anything else. Adapters with no rise are left out.
std::vector<TAdapterHourUsage> CounterGaps(const TCounterReadings& stored, const TCounterReadings& current);

// One booking of counted bytes into an hour, as the registry's minute save writes
// it in one transaction.
struct TMinuteBooking {
    TDateTime LastSeen = 0;  // the adapters' LAST_SEEN
    QString User;
    TDateTime Day = 0;
    int Hour = 0;
    std::vector<TAdapterRecord> Adapters;   // every adapter's row
    std::vector<TAdapterHourUsage> Usage;  // the bytes of each adapter that counted some
    // The Applications adapter whose row the applications' bytes go under; empty
    // when no applications are booked.
    QString ApplicationsAdapter;
    std::vector<TProcessHourUsage> Processes;
    TReadingsChange ReadingsChange = TReadingsChange::Keep;
    TCounterReadings Readings;  // with Replace
};

// The results of one speed test, as run and as stored: rates in bytes per second,
// the ping in ms (0: no echo).
struct TSpeedTestItem {
    TDateTime Timestamp = 0;
    int32_t Ping = 0;
    int64_t AvgIn = 0;
    int64_t AvgOut = 0;
    int64_t MaxIn = 0;
    int64_t MaxOut = 0;
    QString IpAddress;
    QString Location;
    QString IspName;
};

class TQuellixDB : public TSQLiteDBEx {
public:
    // The default file; its folder is created (mode 0700) when missing. A damaged
    // file is set aside; the quick check runs in the background.
    TQuellixDB();
    // A given file (tests, tools); ":memory:" opens an in-memory database.
    explicit TQuellixDB(const QString& fileName, int busyTimeoutMs = kBusyTimeoutMs,
                        TDamagedFile damaged = TDamagedFile::FallBack, TOpenCheck check = TOpenCheck::Now);
    ~TQuellixDB() override;

    // How long a statement waits for another connection's lock.
    static constexpr int kBusyTimeoutMs = 10000;
    // How often a busy file is tried again.
    static constexpr int kRetryOpenMs = 5000;
    static constexpr int kRetryWaitMs = 250;
    // How long after the start's quick check the full check, when due, begins.
    static constexpr int kFullCheckDelayMs = 5 * 60 * 1000;

    // True when the file could not be opened, failed SQLite's quick check or could
    // not be brought to the current schema, and the program runs on an empty
    // in-memory database, lost at exit. A file that was only busy is no reason.
    bool IsFallback() const { return m_fallback; }
    // True while the file is still busy after the busy time-out (another copy holds
    // its write lock): the connection stays open on it, but its schema may be
    // missing or old until RetryOpen answers true, so nothing is recorded before.
    bool IsWaiting() const { return m_waiting; }
    // Tries the waiting file again, at most every kRetryOpenMs and waiting at most
    // kRetryWaitMs for the lock (the main thread asks every second); true once it is
    // in use (or, when it turned out unusable, once the fallback is). True at once
    // when nothing waits.
    bool RetryOpen();
    // Answers the bytes the full check's copy may take in a folder instead of the
    // file system (0: none, or held in memory); null: the file system's (tests).
    static void SetCheckSpaceProbe(std::function<int64_t(const QString& folder)> probe);
    // Waits for the background check's verdict; a bad one sets the file aside (or
    // falls back) as the open would have, so what is written next goes to the new
    // file. Returns at once without a pending check. The minute save and the
    // settings' save call it first; any other write that comes before the verdict
    // waits for it while its statement is prepared (CommitGate, through SQLite's
    // authorizer) and is refused when the file is damaged. Called without the
    // database lock held.
    void AwaitCheck();
    // Called (on the thread that applied it) after a bad verdict of the background
    // check made the connection move to a new file or to memory; the reason is in
    // SetAsideFileName/SetAsideReason or FallbackReason then.
    std::function<void()> OnCheckFailed;
    // The file that failed, and why.
    const QString& FallbackFileName() const { return m_fallbackFileName; }
    const QString& FallbackReason() const { return m_fallbackReason; }
    // Why the waiting file is still busy (SQLite's text); meaningful while IsWaiting.
    const QString& WaitReason() const { return m_waitReason; }
    // Where this open put a damaged file it set aside, and what SQLite found wrong
    // with it; empty when it set none aside. Only a file found malformed or with a
    // damaged header is set aside: one that is busy, locked, of a newer or unknown
    // version or not writable falls back as before.
    const QString& SetAsideFileName() const { return m_setAsideFileName; }
    const QString& SetAsideReason() const { return m_setAsideReason; }
    // What was copied from the file set aside into the new one: the rows of every
    // table, and the days of usage (days with USAGE rows) the new file holds then;
    // 0 while the copy runs.
    int64_t KeptRows() const { return m_keptRows; }
    int KeptUsageDays() const { return m_keptUsageDays; }
    // True while the rows of the file set aside are being copied. Opened with
    // TOpenCheck::Background, the copy runs on a thread of its own, a short
    // transaction at a time, while usage is recorded into the new file; a copied
    // hour the new file holds already is added to it, never replacing it.
    bool CopyingRows() const { return m_copyingRows; }
    // Why the copy of this run stopped before it was finished, its progress kept for
    // the next start to go on with (another connection held the new file's lock
    // past the copy's wait, or the private copy of the damaged file could not be
    // read); empty when it finished, runs, or none ran. KeptRows then counts the
    // rows it copied in this run.
    QString CopyStoppedReason() const;
    // The damaged file the copy of this run reads; empty when none ran.
    QString CopyFileName() const;
    // A damaged file whose copy an earlier run left unfinished and that cannot be
    // read any more (gone, or not readable): found by this open, said once; empty
    // when none.
    const QString& UnfinishedCopyFileName() const { return m_unfinishedCopyFileName; }
    // The damaged file is this computer's own: the copy puts its settings over the
    // new file's defaults, all but the keys a settings save of this run changed
    // (told here by the save, under the database lock) and those that belong to the
    // run that wrote them (the copy's progress, the counter readings). Once they are
    // in, OnSettingsCopied runs on the main thread, to read them again.
    void NoteChangedSettings(const QStringList& keys);
    bool SettingChangedInThisRun(const QString& key) const;
    std::function<void()> OnSettingsCopied;
    // The copy kept of a file whose damaged indexes were rebuilt; empty when none.
    const QString& RepairedCopyFileName() const { return m_repairedCopyFileName; }

    // --- usage queries. Each takes the database lock for its own duration; errors
    // raise ESQLiteException after the statement is finalized and the lock released.
    // The filter's user and adapter filter by USER.NAME and ADAPTER.NAME (empty =
    // all).

    // Forgets the cached status; the next GetCurrentHourStatus asks the HOUR table.
    void ResetHourStatusCache();
    // The status of the current local hour, cached until the hour of the day
    // changes. Main thread only.
    THourStatus GetCurrentHourStatus();

    // Bytes of the whole days From to To, both included. Days before today come
    // from per-day sums kept between calls (the minute save only ever writes today);
    // today and later are read from the file each time.
    void GetUsage(TUsageTotals& totals, TDateTime from, TDateTime to, const TUsageFilter& filter);
    // Today, this week, this month and this year as CalcPeriod makes them, with the
    // period's caption. The week and the month start where the caller's settings say
    // (WeekStartsOn, MonthStartsOn).
    void GetUsageToday(TUsageTotals& totals, QString& caption, const TUsageFilter& filter);
    void GetUsageThisWeek(TUsageTotals& totals, QString& caption, const TUsageFilter& filter, int weekStartsOn);
    void GetUsageThisMonth(TUsageTotals& totals, QString& caption, const TUsageFilter& filter, int monthStartsOn);
    void GetUsageThisYear(TUsageTotals& totals, QString& caption, const TUsageFilter& filter);
    // Everything up to today; the caption is the first day with usage in the short
    // date format, or the translated "no data" when there is none.
    void GetUsageAllTime(TUsageTotals& totals, QString& caption, const TUsageFilter& filter);
    // The hours that started at most `hours` hours ago (the running hour included;
    // the settings' SlidingWindowHours); PeriodFrom and PeriodTo stay 0.
    void GetUsageLastHours(TUsageTotals& totals, const TUsageFilter& filter, double hours);
    // Per application (file name without folder and description) in the days From
    // to To, largest total first, only applications with traffic.
    TProcessUsageList GetProcessUsage(TDateTime from, TDateTime to, const TUsageFilter& filter);
    // The days From to To that hold usage rows under the filter, oldest first, one
    // grouped pass however long the range.
    std::vector<TDayUsage> GetUsagePerDay(TDateTime from, TDateTime to, const TUsageFilter& filter);
    // The hours of one day that hold usage rows under the filter, latest first, one
    // entry per hour.
    std::vector<THourUsage> GetUsagePerHour(TDateTime day, const TUsageFilter& filter);
    // One row of the Applications page (base name and description, a blank stored
    // description counting as the base) in the days From to To, newest first, and
    // in the hours of one day, latest first, one entry per hour (every path, user
    // and adapter of the filter summed into it). Only entries with bytes.
    std::vector<TDayUsage> GetProcessUsagePerDay(TDateTime from, TDateTime to, const QString& fileBase,
                                                 const QString& fileDesc, const TUsageFilter& filter);
    std::vector<THourUsage> GetProcessUsagePerHour(TDateTime day, const QString& fileBase, const QString& fileDesc,
                                                   const TUsageFilter& filter);
    // The usage the local peer exchange brought in for the days From to To, one
    // entry per peer with bytes, largest first; a peer whose PEER row is gone has
    // an empty name.
    std::vector<TPeerUsage> GetPeerUsage(TDateTime from, TDateTime to);
    // Forgets the kept sums of closed days. Every change of USAGE, HOUR, or an
    // adapter's or user's name through this connection that is not the minute save
    // of today drops them by itself, and so does any commit of another connection
    // and any rollback; this is for callers that know better.
    void DropUsageSums();
    // Forgets the kept sums and hands the connection's unused cache pages back to
    // the heap: what the queries of a window that has closed left behind.
    void ReleaseMemory();

    // Every row of USAGE; Days counts the days from the first to the last with
    // usage. False (all outputs 0) when nothing was used.
    bool GetTotalUsage(int64_t& total, int64_t& dataIn, int64_t& dataOut, int32_t& days);
    // What a usage reset of user (every user when empty) deletes: how many adapters
    // hold usage, the first day with usage and the number of days with any, of every
    // adapter, active or not. False (all outputs 0) when there is none.
    bool GetRecordedSpan(const QString& user, int32_t& adapters, TDateTime& firstDay, int32_t& days);
    // Applications ever recorded.
    int32_t GetProcessCount();
    // The image paths (PROCESS.FILE_NAME) of the applications the user excluded.
    QStringList GetExcludedProcesses();
    // Highest speed-test results in bytes per second; false when there are none.
    bool GetMaxSpeeds(int64_t& maxIn, int64_t& maxOut);
    // Monitored time without downtime, in percent (single precision); -1 when the
    // uptime monitor has recorded no ping.
    double GetUptimePercent();

    // --- speed test results, table SPEEDTEST. Each takes the database lock for its
    // own duration; errors raise ESQLiteException.

    // One row stamped with the local time `at` (to the second; a second row in the
    // same second replaces the first). Empty texts are stored as NULL.
    void InsertSpeedTest(TDateTime at, const TSpeedTestItem& row);
    // Every row, newest first.
    std::vector<TSpeedTestItem> GetSpeedTests();
    void ClearSpeedTests();

    // --- the weekly peak-hours schedule, table HOUR: one row per hour of the week,
    // WEEK_DAY 0 = Sunday .. 6 = Saturday, HOUR_DAY 0..23, STATUS one letter ("P"
    // peak, "N" off-peak, "I" unmetered). Errors raise ESQLiteException.

    struct THourRow {
        int WeekDay = 0;
        int Hour = 0;
        THourStatus Status = hsOnPeakHour;
    };
    // Every row; a letter other than "N" or "I" reads as peak.
    std::vector<THourRow> ReadHourStatuses();
    // Writes the rows whose stored status differs, in one transaction under the
    // lock (rolled back on an error); the number of rows changed.
    int WriteHourStatuses(const std::vector<THourRow>& rows);

    // --- the adapter registry's rows. Each takes the database lock for its own
    // duration; the minute save calls them inside its one transaction. Errors raise
    // ESQLiteException.

    // The minute save: the adapters' rows, the user, each adapter's bytes added to
    // its row of the hour and the applications' under the Applications row, in one
    // transaction; when it returns, the booking is on the disk. Raises after the
    // rollback; nothing of it is booked then.
    void SaveMinute(const TMinuteBooking& booking);
    // Several bookings (each of its own hour) in one transaction, in their order.
    void SaveMinutes(const std::vector<TMinuteBooking>& bookings);
    // The bookings a quit could not write (another program held the lock) kept
    // beside the file, each set in a small file of its own (see KeepBookings): every
    // such file whose checksum holds is booked into the hours it was counted in and
    // then removed. Its id is written into CONFIG in the booking's transaction, so a
    // file left over by a crash between the commit and the removal is only removed
    // at the next call, never booked twice. A file that cannot be read is left
    // where it is and logged. Answers how many files were booked. Raises what the
    // booking raises (the file then stays for the next try).
    int BookKeptUsage();
    // The counter readings the booked usage ends at (CONFIG rows of their own, one
    // per adapter); rows that do not parse are left out. Empty when none are stored.
    TCounterReadings ReadCounterReadings();
    // A copy's first reading: what the stored readings leave unbooked against
    // booking.Readings (CounterGaps) becomes booking.Usage, and the booking is written
    // with the rows of the adapters that have a gap, the stored readings replaced by
    // booking.Readings, in one transaction. Answers what was booked for the gaps.
    // Raises after the rollback.
    std::vector<TAdapterHourUsage> BookCounterGaps(TMinuteBooking booking);
    // Every ADAPTER row in ID order.
    std::vector<TAdapterRecord> ReadAdapters();
    // A remote source's configuration changed: its row follows the new name.
    void RenameAdapter(const QString& oldName, const QString& newName);
    // Description, ACTIVE and LAST_SEEN of every adapter whose row exists; a row for
    // each active one that has none yet (an inactive one is found again by the next
    // start's first reading).
    void UpsertAdapters(const std::vector<TAdapterRecord>& adapters, TDateTime lastSeen);
    // Deletes the ADAPTER row of the name; its USAGE and PROCESS_USAGE rows go
    // with it through the foreign keys. True when a row was there.
    bool DeleteAdapter(const QString& name);
    // Every USER name in name order.
    QStringList GetUserNames();
    // The USER row of the name, when missing.
    void AddUser(const QString& name);
    // Adds each adapter's bytes to its row of the user, day and hour, creating it.
    void AddHourUsage(const QString& user, TDateTime day, int hour, const std::vector<TAdapterHourUsage>& usage);
    // Books the applications' bytes of the hour into PROCESS_USAGE under the row of
    // the Applications adapter (created with zeros when missing), adding PROCESS
    // rows for new images; that row becomes the sum of its applications that are
    // not excluded.
    void BookApplicationsHour(const QString& applicationsAdapter, const QString& user, TDateTime day, int hour,
                              const std::vector<TProcessHourUsage>& processes);

    // --- edits of the recorded usage by the user (the usage report's reset and
    // exclusion). Each is one transaction under the lock, rolled back on an
    // error, and drops the kept sums of closed days afterwards.

    // Deletes the USER row of the name, or every USER row when name is empty: the
    // hourly usage and its per-application detail go with them through the
    // foreign keys. Then writes initial (when it books anything) as a minute
    // save would, in the same transaction. The caller saves the unsaved minute
    // first: this never takes bytes from the registry.
    void ResetUsage(const QString& user, const TMinuteBooking& initial);
    // Sets EXCLUDED on every PROCESS row of the base name and description (an
    // application that ran from several paths is one row of the usage report),
    // then recomputes every hour of the Applications source that holds one of
    // them as the sum of its applications that are not excluded. A blank stored
    // description counts as the base name, as GetProcessUsage shows it. Answers
    // how many PROCESS rows changed.
    int SetApplicationExcluded(const QString& fileBase, const QString& fileDesc, bool excluded);

    // The previous version's hourly usage from its file: the users of its USAGE
    // rows are added, and every row (USER_NAME, DAY as a day number, HOUR, DATA_IN,
    // DATA_OUT) goes to the first active adapter, replacing an hour already there.
    // A missing column raises before anything is written.
    void ImportOldUsage(TSQLiteDB& old);

    // What the last restore kept of this computer's settings against the backup's
    // own values: English labels (keys of the language table), empty when the backup
    // held the same.
    const QStringList& KeptOnRestore() const { return m_keptOnRestore; }
    // The router sources the last restore brought switched off (their names as the
    // lists show them): a backup's router is never asked for its counters until the
    // user switches it on here.
    const QStringList& RoutersOffOnRestore() const { return m_routersOffOnRestore; }
    // The newest day ("yyyy-MM-dd") of a backup's usage, read before the restore is
    // asked for; empty when it holds none or is no usage database (the restore's own
    // checks tell why). unreadable: SQLite's text when the file could not be read at
    // this moment (another connection holds its lock, an I/O error), else empty.
    static QString NewestUsageDayIn(const QString& fileName, QString* unreadable = nullptr);

    // --- The tests' view: what the program itself never calls ---
    // What the tests' waits below take at most: many times a copy or a check of
    // their files on a busy machine.
    static constexpr int kAwaitBoundMs = 5 * 60 * 1000;
    // Waits for the copy of a damaged file's rows to end, at most timeoutMs: false
    // when it still runs then. Called without the database lock.
    bool AwaitCopiedRows(int timeoutMs = kAwaitBoundMs);
    // Called by the copy before each of its transactions, without the lock.
    static void SetCopyBatchHook(std::function<void()> hook);
    // Ends each of the copy's transactions after at most this many rows too (0: by
    // their time alone).
    static void SetCopyBatchRows(int rows);
    // The processor time each start's share of the copy may take, in seconds (0: its
    // own bound, from the damaged file's size).
    static void SetCopyProcessorBound(double seconds);
    // How long the copy waits, at one stretch, for another connection to let go of
    // the new file's lock before it stops for this start (0: its own bound).
    static void SetCopyLockWaitBound(int milliseconds);
    // The processor time this open's share of the copy took, once it has ended.
    double CopyProcessorSeconds() const { return m_copyCpuSeconds; }
    // True while the background quick check of the open file has not given its
    // verdict.
    bool CheckPending() const;
    // True while the full check of a file opened with TOpenCheck::Background waits
    // to start (kFullCheckDelayMs after the quick check's verdict) or runs; and
    // starting it now when it waits, waits for its verdict (at most timeoutMs: false
    // when it is not in then), applying it. RetryOpen starts it when its time comes
    // and applies its verdict once it is in.
    bool FullCheckPending() const;
    bool AwaitFullCheck(int timeoutMs = kAwaitBoundMs);
    // How many filters' sums are kept now.
    int KeptUsageSums();
    // True while a worker sums closed days for a query asked under TUsageSumsNoWait
    // (core/usage_sums.h) that was told to ask again.
    bool BuildingUsageSums();
    // See TUsageSums::SetInPlaceLimits.
    void SetUsageSumsInPlaceLimits(int32_t days, int64_t rows);

protected:
    // The writes of one booking, inside the caller's transaction.
    void WriteBooking(const TMinuteBooking& booking);
    // The stored counter readings changed as the booking says, inside its transaction.
    void WriteCounterReadings(TReadingsChange change, const TCounterReadings& readings);
    // Forgets the marks of kept files that were booked and are gone.
    void ForgetBookedMarks(const QDir& folder, const QString& prefix);
    // Connection settings and the upgrade, in one transaction under the lock.
    void InitDatabase() override;
    // Tables present from schema version 1 on: a backup without them is refused.
    QStringList RequiredTables() const override;
    // A backup is taken only at a schema version this program made, holding exactly
    // the objects the program's own steps make at that version (no trigger, view,
    // table, index or column of its own, none missing or changed), with every count
    // of bytes, day and kind in the range the program itself can write.
    void CheckRestoreCopy(TSQLiteDB& copy) override;
    // Runs the upgrade steps on the checked copy, so the swap itself only copies pages.
    void UpgradeRestoreCopy(TSQLiteDB& copy) override;
    // In the restore's copy, this computer's own values of the settings that start a
    // program, write a file or send data elsewhere (the notification's file, the graph
    // data file, e-mail, peer exchange, update, speed test and IP database addresses)
    // and its own AUTOREPORT rows replace the backup's; KeptOnRestore names those
    // whose values differed.
    void KeepLocalSettings(TSQLiteDB& copy);
    // In the restore's copy, every router source the backup has switched on is
    // switched off, but for one that this computer monitors under the same name;
    // RoutersOffOnRestore names them.
    void SwitchOffRestoredRouters(TSQLiteDB& copy);
    // The stored counter readings stay out of a backup.
    QString BackupCopyCleanup() const override;

private:
    void OpenOrFallBack(const QString& fileName);
    // Creates a missing file, opens it for writing and finishes the open; raises.
    void OpenFile(const QString& fileName);
    // Closes the connection and renames the damaged file (and its journal) aside;
    // false (logged) when that fails, and the caller falls back. True too when
    // another copy already replaced the file.
    bool SetAside(const QString& fileName, const QString& reason);
    // Opens the new file in place of the one set aside and copies into it what can
    // still be read from that one.
    void ReopenAfterSetAside(const QString& fileName);
    // Keeps a copy of the open file, then rebuilds the indexes and checks their
    // tables again; false (the copy removed again, logged) when that fails, and the
    // file is to be set aside. Under the lock, outside any transaction.
    bool RepairIndexes(const QStringList& indexes, const QString& reason);
    // Copies every row that can still be read from the damaged file (a private copy
    // of it, its header mended when that is what is damaged) into this connection's
    // new file, newFile: table by table, the rows of a damaged part skipped, parents
    // matched by name and every ID given anew, each row passing the restore's value
    // checks. Sets KeptRows and KeptUsageDays; logs and keeps what it had on any
    // failure, and ends early once stop is set.
    // After a copy that stopped in the middle: the page cache as it was, the usage
    // sums set up again.
    void EndBulkCopy(sqlite3* handle, const TCancelToken& stop);
    void CopyReadableRows(const QString& damagedFile, const QString& newFile, const QString& progressText,
                          const TCancelToken& stop);
    // Runs it: before returning when the open checks now, else on a worker. Without
    // progressText, a new copy: its progress is noted in the new file first.
    void StartCopyingRows(const QString& damagedFile, const QString& progressText = {});
    // Goes on with a copy an earlier run left unfinished (its progress in CONFIG),
    // or says once that it never can.
    void ResumeCopyingRows();
    // Tells a running copy to stop (it writes nothing more once this connection's
    // lock is taken), waiting for its end when asked (never under the lock).
    void EndCopyingRows(bool wait) noexcept;
    // The quick check (or its start in the background) and InitDatabase on the
    // open file.
    void FinishOpen();
    // Ends a running background check without a verdict; waiters go on.
    void StopCheck() noexcept;
    // Moves off the file after a bad verdict of the background check (waiting for
    // it, or only when it is in); false when there is none, or it is not in or good.
    bool ApplyCheckVerdict(bool wait);
    // Whether the full check is due: none noted in the last week, or the last run
    // left counter readings (it did not end cleanly).
    bool FullCheckDue();
    // Starts the full check when its time has come, and applies its verdict once it
    // is in; true when that moved off the file.
    bool ApplyFullCheckVerdict();
    static int CommitGate(void* self);
    void FallBack(const QString& fileName, const QString& reason);
    void GetUsageOfPeriod(TPeriodKind kind, int weekStartsOn, int monthStartsOn, TUsageTotals& totals,
                          QString& caption, const TUsageFilter& filter);

    int m_busyTimeoutMs = kBusyTimeoutMs;
    QStringList m_keptOnRestore;
    QStringList m_routersOffOnRestore;
    TDamagedFile m_damaged = TDamagedFile::FallBack;
    TOpenCheck m_check = TOpenCheck::Now;
    std::unique_ptr<TOpenCheckWorker> m_checkWorker;
    std::unique_ptr<TFullCheckWorker> m_fullCheckWorker;
    bool m_fullCheckDue = false;
    uint64_t m_fullCheckAtMs = 0;  // when the due full check starts (GetTickCount64); 0: none waits
    QString m_setAsideFileName;
    QString m_setAsideReason;
    std::atomic<int64_t> m_keptRows{0};
    std::atomic<int> m_keptUsageDays{0};
    std::atomic<bool> m_copyingRows{false};
    std::atomic<double> m_copyCpuSeconds{0};
    TCancelToken m_copyStop;  // the copy of a damaged file's rows, see StartCopyingRows
    std::unique_ptr<TAwaitedJob> m_salvageJob;
    QString m_repairedCopyFileName;
    QString m_unfinishedCopyFileName;
    mutable std::mutex m_copyStateLock;  // the two below: written by the copy's thread
    QString m_copyStoppedReason;
    QString m_copyFileName;
    mutable std::mutex m_changedSettingsLock;
    QSet<QString> m_changedSettings;
    bool m_resumeOnOpen = true;
    // The file the connection opened (st_dev, st_ino): only that one is ever set
    // aside, never one another copy made in its place meanwhile.
    uint64_t m_openedDevice = 0;
    uint64_t m_openedInode = 0;
    bool m_waiting = false;
    QString m_waitReason;
    uint64_t m_lastTryMs = 0;
    bool m_fallback = false;
    QString m_fallbackFileName;
    QString m_fallbackReason;
    // The hour-status cache: hour of the day (-1 = nothing cached) and its status.
    int32_t m_cachedHour = -1;
    THourStatus m_cachedStatus = hsIgnoreHour;
    // Sums of closed days, kept between the usage queries.
    std::unique_ptr<TUsageSums> m_sums;
};

// Every SUM the program runs over a bytes table adds DATA_IN and DATA_OUT too: with
// both columns' totals below this (2^62), no sum of them can overflow 64 bits. A
// restore refuses a backup beyond it; the copy of a damaged file's rows stops
// taking a table's rows short of it.
inline constexpr double kMaxTableBytes = 4611686018427387904.0;

// The bound on each stored hour of another computer beyond the stored values'
// conditions (StoredValueCondition, core/db_taken_rows.h), applied to the PEER_USAGE
// rows of db: a direction above kMaxPeerBytesPerHour (what an earlier version, or a
// file's damage, left) is lowered to it. The restore applies it to its copy after the
// checks, the open to the file (EnsurePeerUsageLimits); a copy of rows from elsewhere
// applies both (LimitTakenRows). Answers the rows lowered.
int64_t BoundPeerUsage(TSQLiteDB& db);

// Keeps bookings that could not be written beside the database file, in a new
// file "<file>.unsaved-<id>" (mode 0600, synced with its folder before this
// returns): a versioned record of each booking (adapters, user, day and hour,
// bytes per adapter and per application) with a SHA-256 over it. Answers the
// file's name; raises std::runtime_error when it cannot be written completely.
QString KeepBookings(const QString& databaseFileName, const std::vector<TMinuteBooking>& bookings);

// The statement that deletes the stored counter readings, and the deletion on a
// connection: they describe the recording of one file on one boot and would book
// a guess anywhere else (a backup, a restored file).
QString DropCounterReadingsSql();
void DropCounterReadings(TSQLiteDB& db);

// The process's one database, opened on the default file at the first call (on the
// main thread during start-up; the call itself takes no lock).
TQuellixDB& Database();
// Installs db as the process's database (tests, start-up), freeing any previous one.
void SetDatabase(std::unique_ptr<TQuellixDB> db);
// Closes and frees the database; the next Database() opens it again.
void FreeDatabase();

}  // namespace quellix
