// The connection monitor: a worker pings a few public addresses every round (ten
// seconds); a round in which any of them answers is "up" and adds its best time to
// the hour's UPTIME row, and the span from the first unanswered round to the next
// answered one becomes one DOWNTIME row. Listeners hear of every write on the main
// thread, and status listeners of every round and every switch on or off. Also the
// two exports that write UPTIME and DOWNTIME rows to a report writer. Which windows
// show the rows, and when the monitor runs, is up to callers.
#pragma once

#include "core/net_util.h"
#include "general/date_time.h"
#include "general/guard.h"
#include "general/job_runner.h"
#include "general/listeners.h"
#include "general/threading.h"

#include <QList>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace quellix {

class TSQLiteDB;
class TSQLiteDBEx;
class TReportWriter;
class TUptimeMonitor;

// The monitor's state values.
enum : uint8_t { usUnknown = 0, usUp = 1, usDown = 2 };

// What a round gives when no target answered.
inline constexpr int32_t kNoPing = 2147483647;

// The public resolvers of three providers, IPv4 then IPv6, the same providers in the
// same order in both families. The one place these addresses are written.
QList<TIPAddr> DefaultUptimeTargets();

// Everything the monitor takes from outside; the defaults are the program's.
struct TUptimeConfig {
    // Pinged in list order each round (the program's: DefaultUptimeTargets()).
    QList<TIPAddr> Targets;
    int RoundMs = 10000;
    uint32_t PingTimeoutMs = 1000;
    // How long a copy that does not record waits before asking again.
    int NotPrimaryWaitMs = 1000;
    // The database written to; null: the process's Database().
    TSQLiteDBEx* Db = nullptr;
    // Whether this copy records; empty: MultiSync().IsPrimary().
    std::function<bool()> IsPrimary;

    static TUptimeConfig Program();
};

// The state machine of the rounds, apart from the pings and the writes. An outage
// runs from the last answered ping before it to the first answered ping after it, so
// its length is never shorter than the silence and longer by less than a round at
// each end; without an answer before it (a start while down) it runs from the end of
// the first silent round. Lengths come from the monotonic tick, so a clock set back or
// forward (or a daylight-saving change) during an outage does not change its length;
// the wall clock only names the day and time at which it began.
class TUptimeTracker {
public:
    struct TOutage {
        TDateTime Began = kNoDate;  // local date and time of the last answer before it
        int32_t Seconds = 0;        // whole seconds, truncated
    };

    uint8_t State() const { return m_state; }
    // Down: when the outage began (as above); up: the round that came back.
    TDateTime StateTime() const { return m_stateTime; }

    // The outage that an answered round closes, `tick` being the moment of its first
    // answer: set only when the state is down.
    std::optional<TOutage> OutageEndingAt(uint64_t tick) const;
    // Records the end of a round: for an answered round `now` and `tick` are the
    // moment of its last answer, for a silent one the round's end. The caller has
    // stored the outage (if any) first; a round whose outage could not be stored is not
    // recorded, so the next answered round tries again with the longer span.
    void EndRound(bool answered, TDateTime now, uint64_t tick);

private:
    uint8_t m_state = usUnknown;
    TDateTime m_stateTime = kNoDate;
    uint64_t m_stateTick = 0;
    bool m_answered = false;  // an answer seen since the start
    TDateTime m_lastAnswerTime = kNoDate;
    uint64_t m_lastAnswerTick = 0;
};

// The listeners of the monitor: callbacks called with the monitor on the main
// thread, in the order they were added (see general/listeners.h for a list changed
// during a call). Add and Remove on the main thread only.
using TUptimeListeners = TListeners<TUptimeMonitor*>;

// The worker. It starts at once; destroying it stops it (the current ping finishes
// first), and notifications it queued that have not run yet are dropped.
// A database error does not end it: the error is logged, Failed() turns true and the
// next round tries again; a round that writes again clears it.
// listeners hear of each write; status (may be null) of the end of each round, the
// silent ones included, whose state, ping and times a window shows.
class TUptimeMonitor final : public TSignalledThread {
public:
    TUptimeMonitor(TUptimeConfig config, TUptimeListeners* listeners, TUptimeListeners* status = nullptr);
    ~TUptimeMonitor() override;

    // Read by the main thread without a lock; a reader may see the previous round's.
    int32_t LastPing() const { return m_lastPing.load(std::memory_order_acquire); }
    uint8_t State() const { return m_state.load(std::memory_order_acquire); }
    TDateTime StateTime() const { return m_stateTime.load(std::memory_order_acquire); }
    bool Failed() const { return m_failed.load(std::memory_order_acquire); }
    // Rounds finished so far (tests wait on it).
    int Rounds() const { return m_rounds.load(std::memory_order_acquire); }

protected:
    void Run() override;

private:
    void Round();
    void WriteRound(int32_t best, TDateTime now);
    void WriteOutage(const TUptimeTracker::TOutage& outage);
    void QueueNotify(TUptimeListeners* listeners, const char* step);

    const TUptimeConfig m_config;
    TSQLiteDBEx& m_db;
    TUptimeListeners* m_listeners;
    TUptimeListeners* m_status;
    std::unique_ptr<TPing> m_ping;
    TUptimeTracker m_tracker;  // monitor thread only
    TRecurringError m_roundError;   // monitor thread only
    TRecurringError m_outageError;  // monitor thread only
    std::atomic<int32_t> m_lastPing{kNoPing};
    std::atomic<uint8_t> m_state{usUnknown};
    std::atomic<TDateTime> m_stateTime{kNoDate};
    std::atomic<bool> m_failed{false};
    std::atomic<int> m_rounds{0};
    // To the main thread, where the listeners live; its token is set when the monitor
    // goes, so the notifications still queued then are dropped.
    const TResultPost m_news;
};

// Owns the listeners and switches the monitor. Main thread only.
class TUptime {
public:
    explicit TUptime(TUptimeConfig config = TUptimeConfig::Program());
    ~TUptime();
    TUptime(const TUptime&) = delete;
    TUptime& operator=(const TUptime&) = delete;

    bool Enabled() const { return m_monitor != nullptr; }
    // No effect when unchanged; on creates and starts a monitor (state unknown), off
    // stops and frees it, dropping an outage still running. A change calls the status
    // listeners at once, with the new monitor or null.
    void SetEnabled(bool value);
    // Told of every row the monitor writes.
    TUptimeListeners& Listeners() { return m_listeners; }
    // Told when what the monitor shows may have changed: at the end of each round and
    // at each switch. Those who paint the state repaint here instead of on a clock.
    TUptimeListeners& StatusListeners() { return m_status; }
    // The running monitor, null while disabled.
    TUptimeMonitor* Monitor() const { return m_monitor.get(); }

private:
    TUptimeConfig m_config;
    TUptimeListeners m_listeners;
    TUptimeListeners m_status;
    std::unique_ptr<TUptimeMonitor> m_monitor;
};

// The process's monitor switch, made on the first call (main thread).
TUptime& Uptime();
// The switch when it was made (and not freed yet), else null; never makes one.
TUptime* UptimeIfCreated();
// Stops the monitor and frees the object; harmless when never made.
void FreeUptime();

// Writes the rows of the database's current statement to a report writer: the
// caller holds the lock, has begun the table and prepared and bound a query of
// whole UPTIME (or DOWNTIME) rows; WriteTable writes the header and steps the
// statement to its end. Database and writer errors go to the caller.
class TBaseStatusExport {
public:
    explicit TBaseStatusExport(TSQLiteDB& db) : m_db(db) {}
    virtual ~TBaseStatusExport() = default;
    TBaseStatusExport(const TBaseStatusExport&) = delete;
    TBaseStatusExport& operator=(const TBaseStatusExport&) = delete;

    virtual void WriteTable(TReportWriter& writer) = 0;

protected:
    TSQLiteDB& m_db;
};

// Date, hour, best ping and the hour's average ping (ms).
class TUptimeDataExport final : public TBaseStatusExport {
public:
    using TBaseStatusExport::TBaseStatusExport;
    void WriteTable(TReportWriter& writer) override;
};

// Date, start time and length (s) of each outage.
class TDowntimeDataExport final : public TBaseStatusExport {
public:
    using TBaseStatusExport::TBaseStatusExport;
    void WriteTable(TReportWriter& writer) override;
};

// total / count rounded to the nearest integer, halves to even; 0 for no count.
int64_t AveragePing(int64_t total, int64_t count);

// --- what the connection monitor's windows read ------------------------------------------------
// Reads and deletes only; the monitor is the one writer of rows. Each function takes
// the database lock for its statement.

// One listed day: the best ping of its hours, its mean ping over all its rounds
// (ms) and the sum of its outages (s). Days appear only when they have an UPTIME row.
struct TUptimeDay {
    TDateTime Day = kNoDate;
    int32_t BestPing = 0;
    int32_t MeanPing = 0;
    int32_t Downtime = 0;
};
// Newest day first. The mean is the day's ping total over its ping count, so a busy
// hour weighs as much as its rounds (an average of hourly averages would let one
// round at night count like a whole evening's); rows without a count add nothing.
std::vector<TUptimeDay> LoadUptimeDays(TSQLiteDBEx& db);

// The average ping of each hour of a day that has a row with at least one round,
// hours ascending.
struct TUptimeHour {
    int Hour = 0;
    int64_t Average = 0;
};
std::vector<TUptimeHour> LoadUptimeHours(TSQLiteDBEx& db, TDateTime day);

// The outages of a day by start time: the start as a time of day, the length in s.
struct TUptimeOutage {
    TDateTime Started = kNoDate;
    int32_t Duration = 0;
};
std::vector<TUptimeOutage> LoadUptimeOutages(TSQLiteDBEx& db, TDateTime day);

// Empties both tables in one transaction: a failure leaves both as they were.
void ClearUptimeLog(TSQLiteDBEx& db);

// Writes every UPTIME (pings) or DOWNTIME row, oldest first, as one table "export"
// with the caption; the writer is finished by the caller.
enum class TUptimeExportKind { Pings, Downtime };
void ExportUptimeData(TSQLiteDBEx& db, TUptimeExportKind kind, TReportWriter& writer, const QString& caption);

// The stars (1 to 5) of a day: the smaller of its ping class and its downtime class.
int UptimeRating(int32_t meanPing, int32_t downtime);

}  // namespace quellix
