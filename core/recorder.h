// The recorder: the engine's schedule. Each tick it reads every counter while this
// copy may record (the gate: the recording instance, and the selected network),
// books what was counted once a minute and whenever the hour changed since the last
// reading (into the hour that ended), books it before a pause resets the items, and
// makes the last save at the quit. It reaches the registry, the database and the
// workers only through TRecorderServices, so a test drives it with a fake or with
// the program's singletons.
// It owns no timer, window or tray icon: the shell ticks it and hears of the tick's
// moments through the On... hooks.
#pragma once

#include "core/common.h"
#include "general/date_time.h"
#include "general/guard.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

namespace quellix {

// What the recorder asks of the program; the program's own are the engine's
// services over its singletons (core/engine_services.h).
class TRecorderServices {
public:
    TRecorderServices() = default;
    virtual ~TRecorderServices();
    TRecorderServices(const TRecorderServices&) = delete;
    TRecorderServices& operator=(const TRecorderServices&) = delete;

    // The usage database was busy when it was opened and is not in use yet.
    virtual bool DatabaseWaiting() = 0;

    // The monitoring gate: this copy is the recording instance (never while the usage
    // database waits); the current network is one of the selected ones.
    virtual bool IsPrimary() = 0;
    virtual bool IsCurrentNetworkSelected() = 0;

    // The adapter registry.
    virtual void Refresh() = 0;
    virtual void SaveToDB() = 0;
    // SaveToDB booking into the hour of `countedAt`, the time of the reading that
    // counted the bytes (the save that ends an hour runs in the next one).
    virtual void SaveToDBAt(TDateTime countedAt) = 0;
    // The next reading of every item is a base (recording starts).
    virtual void ForgetCounterBases() = 0;
    // The longest wait of the following database statements for another program's
    // lock (the quit's save has only a few seconds).
    virtual void LimitDatabaseWait(int milliseconds) = 0;
    // The active items' bytes not saved yet.
    virtual void GetUnsavedTotals(TUsageTotals& totals) = 0;
    // The quit's save failed: what it would have booked into the hour of
    // `countedAt` is kept, synced, beside the database for a later start (and taken
    // from the items); answers where. Raises when it cannot be kept; the default
    // keeps nothing.
    virtual QString KeepUnsavedAt(TDateTime countedAt);
    // Books what earlier quits kept (each kept file once); a copy that records into
    // memory leaves them for one that can use the file. The default has none.
    virtual void BookKeptUsage() {}
    // The first reading of a recording run is in: from now on the saves store the
    // local adapters' counter readings with the booked usage; when `bookGaps`, what
    // readings stored by a run that ended without its last save leave unbooked is
    // booked now. The default stores nothing.
    virtual void BookCounterGaps(bool bookGaps) { (void)bookGaps; }
    // The next save is the quit's and clears the stored readings.
    virtual void EndCounterReadings() {}
    // Deletes the stored readings at once (recording pauses, or the quit has nothing
    // to save).
    virtual void ForgetCounterReadings() {}
    // The quit's last reading comes next: the sources that still hold counts (the
    // per-application collector's last answer) hand them over and count no more.
    // The default has none.
    virtual void EndSourcesForQuit() {}
    // The quit did not come (a session end that was cancelled): the sources that
    // EndSourcesForQuit ended count again. The default has none.
    virtual void RestartEndedSources() {}
    // Resets every active item: totals, counter bases and histories.
    virtual void ResetActiveItems() = 0;
    virtual bool DeviceError() = 0;

    // The connection monitor and the usage exchange with other computers; each call
    // with the state it already has changes nothing.
    virtual void SetUptimeEnabled(bool value) = 0;
    virtual void SetPeerSyncEnabled(bool value) = 0;
};

// Invariants:
//  1. No tick runs inside another (a step that spins an event loop cannot start the
//     next tick under itself).
//  2. Nothing escapes a tick or a save: every step runs under the guard; what it
//     raises is logged and handed to OnError, a step failing alike every tick or
//     minute only once until it has worked again.
//  3. Only the recording instance books usage; whatever it counted is booked before
//     the items are reset (pause) and before the program ends (SaveOnExit), or, when
//     the quit's save fails, kept beside the database and booked once later.
//  4. While it records, the counter readings its bookings end at are stored with
//     them; a run that ends without its last save leaves them, and the first reading
//     of the next run that records (a start, or a copy taking over) books the rise
//     since, once, after what a quit kept; a booking that fails is tried again at
//     every tick, and no save of the run comes before it. A pause and the quit
//     delete them.
class TRecorder {
public:
    // Ticks per booking of the counted bytes into the hourly usage rows.
    static constexpr uint32_t kSaveTicks = 60;
    // The quit's save waits at most this long for another program's lock.
    static constexpr int kExitWaitMs = 2000;

    explicit TRecorder(TRecorderServices& services);
    TRecorder(const TRecorder&) = delete;
    TRecorder& operator=(const TRecorder&) = delete;

    // The shell's hooks, each run inside the recorder's step at that moment; what
    // one raises fails that step (and ends the tick, like any failed step).
    // An error to show; called inside the failed step, so the shell shows it later.
    std::function<void(const QString& error)> OnError;
    // The database that was busy at the start is in use now: load from it again.
    std::function<void()> OnDatabaseReady;
    // After each reading of an open-gate tick, before its save.
    std::function<void()> OnRead;
    // After each save of a tick (the quota check); a failure is reported apart.
    std::function<void()> OnSaved;
    // At the end of an open-gate tick that read and booked without a failure.
    std::function<void()> OnRecorded;
    // Paused, the recording instance or the device error changed.
    std::function<void()> OnStateChanged;
    // At the end of every tick that got through its steps.
    std::function<void()> OnTickEnd;

    // The first election, at the creation: its failure is reported like a tick's.
    void Elect();
    void SetDatabaseWaiting(bool value) { m_databaseWaiting = value; }
    // Recording starts: the first reading. Raises what the reading raises.
    void Start();
    // One tick. Never throws; a tick asked for while one runs is skipped (false).
    bool Tick();
    // Open when this copy records and the network condition holds. Raises what the
    // election raises.
    bool IsMonitoringAllowed();
    // The gate closed: what was counted is booked, the workers stop, the active items
    // are reset. Once until Resume.
    void Pause();
    void Resume();
    // Switches the workers by the settings and the gate of this moment.
    void ApplySettings();
    // Books what was counted (the shutdown's save), under the save's error state.
    void SaveCounted(const char* step);
    // The quit's one save: when this copy records, one last reading of the counters
    // (so the booking ends at the quit itself), then what was counted since the last
    // save, waiting at most kExitWaitMs for another program's lock. What a failed
    // save could not book is kept beside the database (KeepUnsavedAt) and booked by
    // the next start that records; only when even that fails is it logged as lost.
    // Never raised or shown. Runs once; a later call does nothing until a tick ran
    // again (a session end that was cancelled).
    void SaveOnExit();

    uint32_t TickCount() const { return m_tickCount; }
    void SetTickCount(uint32_t value) { m_tickCount = value; }
    bool Paused() const { return m_paused; }
    bool Started() const { return m_started; }
    bool LastPrimary() const { return m_lastPrimary; }
    bool LastDeviceError() const { return m_lastDeviceError; }

    // --- The tests' view: what the program itself never calls ---
    bool CountedSinceSave() const { return m_countedSinceSave; }

private:
    template <class Body>
    bool Step(const char* name, Body&& body, TRecurringError* recurring = nullptr);
    void TickBody();
    // Switches the monitor and the exchange, each on only when its setting is on and
    // `allowed`; a failure of one is reported and does not keep the other from its turn.
    void SwitchWorkers(bool allowed);
    void LogRecordingChange(bool primary);
    void StateChanged();
    // One reading of every counter, remembering when.
    void Read();
    // The hour has changed since the reading that counted the unsaved bytes.
    bool HourChanged() const;
    // Books the unsaved bytes into the hour of the reading that counted them.
    void SaveToDB();
    // The local time of the reading that counted the unsaved bytes (now when none).
    TDateTime CountedAt() const;
    // After the first reading of a tick that records, in a run that had none yet
    // (invariant 4). The counting may have begun a reading earlier, at Start. False
    // when the booking failed: it stays due, and the tick ends before any save.
    bool BookFirstReading();
    // This run records and its first reading is not booked yet.
    bool FirstReadingPending() const;

    // What the next reading that records starts: a run after an end nobody saw
    // (Recover: gaps are booked), this copy's own run again after its pause or quit
    // (Restart: what moved meanwhile is nobody's), or nothing (None: it records).
    enum class TFirstReading { None, Recover, Restart };

    TRecorderServices& m_services;
    uint32_t m_tickCount = 0;
    bool m_paused = false;
    bool m_started = false;
    bool m_lastPrimary = false;
    bool m_lastDeviceError = false;
    // The log has said that this copy does not record (since it last did).
    bool m_toldNotRecording = false;
    bool m_inTick = false;
    bool m_countedSinceSave = false;
    bool m_exitSaved = false;
    bool m_sourcesEnded = false;  // by the last SaveOnExit, for a tick to start again
    // What earlier quits kept is booked at the first tick that records.
    bool m_keptBooked = false;
    TFirstReading m_firstReading = TFirstReading::Recover;
    // The saves store the counter readings (since the first reading of this run).
    bool m_recording = false;
    // The last reading in milliseconds since the epoch (0 = none yet), and the local
    // hour it fell in as [start, end) on the same scale: an hour's end is then found
    // without a local-time conversion at every tick.
    int64_t m_readAt = 0;
    int64_t m_hourStart = 0;
    int64_t m_hourEnd = 0;
    bool m_databaseWaiting = false;
    // The workers wait for the first open-gate tick (settings applied with the gate shut).
    bool m_workersPending = false;
    TRecurringError m_electionError;
    TRecurringError m_refreshError;
    TRecurringError m_saveError;
    TRecurringError m_quotaError;
    TRecurringError m_keptError;
    TRecurringError m_readingsError;
    TRecurringError m_tickError;  // any other step of the tick
};

}  // namespace quellix
