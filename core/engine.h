// The engine: the recorder (core/recorder.h) and the steps that ride on its tick,
// in one object that owns the per-second and per-minute schedule. Each tick after
// the reading: the notification rule's tick and the graph-data file; each minute
// after the save: the quota check and the automatic reports' schedule; after a
// recorded tick: the scheduled speed test; at every tick's end, once a minute: the
// automatic update check. It also runs the start-up's loads and first reading, and
// applies the settings whenever they change. It owns no timer and no window: the
// shell ticks it from its own timer and shows what it is handed through the On...
// hooks, so a test drives it under QCoreApplication with fake services and the
// settable clock.
#pragma once

#include "core/rate_history.h"
#include "core/recorder.h"
#include "general/guard.h"

#include <QDateTime>
#include <QLocale>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

namespace quellix {

class TOnlineUpdate;

// What the engine asks beyond the recorder's services: the start-up's loads, the
// registry's histories and items, the quota's status, the settings' save, the
// caches and ranges the settings feed, and the power action. The program's own are
// CreateProgramEngineServices' (core/engine_services.h).
class TEngineServices : public TRecorderServices {
public:
    TEngineServices() = default;
    ~TEngineServices() override;

    // Start-up, in the order the engine calls them.
    virtual void LoadNetSelection() = 0;
    virtual void LoadAdapters() = 0;
    virtual void LoadSettings() = 0;
    virtual void SaveSettings() = 0;
    // The registry holds a local adapter (false on the very first run).
    virtual bool HasLocalAdapter() = 0;
    // Imports the previous version's data; true when it found any.
    virtual bool ImportLegacyData() = 0;
    // Applications can be tracked on this computer.
    virtual bool ApplicationsAvailable() = 0;
    // Every registry item becomes active exactly when it is the applications total.
    virtual void ActivateApplicationsOnly() = 0;
    // The adapter registry: frees every item.
    virtual void ClearAdapters() = 0;

    // The adapter registry's per-second samples, newest first.
    virtual const TRateHistory& HistoryIn() = 0;
    virtual const TRateHistory& HistoryOut() = 0;
    // True with the percentage text when the quota's warning level is reached.
    virtual bool GetQuotaStatus(QString& text) = 0;
    virtual void ResetHourStatusCache() = 0;
    // Replaces the custom address ranges; raises on a malformed list.
    virtual void ApplyCustomRanges(const QString& text) = 0;
    // Powers off, hibernates, suspends or restarts (TSettings::NotifyShutdown's
    // values); false with the reason when refused.
    virtual bool Shutdown(uint8_t mode, QString& error) = 0;
    // Called on another thread the moment this copy becomes the recording instance;
    // empty removes it (and it is not called any more once this returns).
    virtual void SetElectedHandler(std::function<void()> handler) { (void)handler; }
};

// Invariants:
//  1. Nothing escapes a tick: the recorder guards its own steps, and the engine's
//     steps outside them run under the guard; every failure goes to OnError (a
//     step failing alike every tick only once until it has worked again).
//  2. The schedule's order within a tick is fixed: reading, notification tick,
//     graph-data file, (minute) save, quota check, automatic reports, (recorded)
//     the shell's OnRecorded, scheduled speed test, then the update check's minute
//     and the shell's OnTickEnd.
class TEngine {
public:
    // Subscribes to the settings' change signal and to this copy's election (a copy
    // elected after its first reading reads at once).
    explicit TEngine(std::unique_ptr<TEngineServices> services);
    ~TEngine();
    TEngine(const TEngine&) = delete;
    TEngine& operator=(const TEngine&) = delete;

    // What the shell shows or does at the tick's moments. Each is called inside the
    // engine's step of that moment; what one raises fails that step.
    // A failure to show; called inside the failed step, so the shell shows it later.
    std::function<void(const QString& error)> OnError;
    // The quota reminder's text; true when a reminder was put on screen (none while
    // one is open).
    std::function<bool(const QString& text)> OnQuotaReminder;
    // The recorder's moments the shell follows (core/recorder.h): the database that
    // was busy is in use (the engine has loaded from it and applied the settings
    // again), the state changed, a tick recorded, every tick's end.
    std::function<void()> OnDatabaseReady;
    std::function<void()> OnStateChanged;
    std::function<void()> OnRecorded;
    std::function<void()> OnTickEnd;

    TRecorder& Recorder() const { return *m_recorder; }
    TEngineServices& Services() const { return *m_services; }
    // The update checker; its addresses, switch and last day come with ApplySettings,
    // its messages and findings go where the shell sets them.
    TOnlineUpdate& OnlineUpdate() const { return *m_onlineUpdate; }

    // Known networks, adapters, then settings (which also select the language).
    // Raises what a load raises.
    void Load();
    // The first run (no local adapter in the registry yet): a first reading, which
    // adds the adapters found, saved with the settings. False when it is no first run.
    bool FirstRun();
    // The welcome window's answer: the tracking mode (0 adapters or router, 1
    // applications; any other leaves it), saved; in the applications mode only the
    // applications total stays active; then the previous version's data is imported.
    // After a wait for the user, the first run's reading is no base (the traffic of
    // that time would be booked as one sample).
    void WelcomeAnswered(int mode, bool waited);
    // One tick. Never throws; a tick asked for while one runs is skipped.
    void Tick();
    // The hour-status cache, the custom address ranges, the workers, the notification
    // window and the update checker's settings, then the check when a week has passed.
    // The settings' change signal runs it by itself; a failure of the ranges or the
    // check goes to OnError, the rest raises.
    void ApplySettings();
    // The current minute is booked, then the power action asked for; false with the
    // reason when refused.
    bool ShutdownSystem(uint8_t mode, QString& error);
    // The quota reminder when it is switched on, due and the warning level reached.
    void CheckQuota();
    // Appends one line to the graph-data file when one is set; a write that fails is
    // reported (once until a write succeeds again) and never raises.
    void WriteGraphData();
    // The quit has little time: the update checks' transfers and a notification
    // e-mail stop now; the speed test's and the automatic reports' workers are
    // cancelled, joined and freed.
    void StopAtQuit();
    // The exit from the menu: a running speed test and the automatic reports'
    // workers are cancelled and joined; none is created to ask.
    void ShutdownWorkers();

private:
    template <class Body>
    bool Step(const char* name, Body&& body, TRecurringError* recurring = nullptr);
    void AfterReading();
    void AfterSave();
    void AfterRecorded();
    void AfterTick();

    std::unique_ptr<TEngineServices> m_services;
    std::unique_ptr<TRecorder> m_recorder;
    // The receiver of the settings' signal and of the election's queued call; gone
    // with the engine, so neither reaches it afterwards.
    std::unique_ptr<QObject> m_context;
    std::unique_ptr<TOnlineUpdate> m_onlineUpdate;
    // Ticks since the last automatic update check's call (one call a minute).
    int m_updateCheckTicks = 0;
    // A tick of this copy has been recorded (the first one starts a due speed test).
    bool m_recordedOnce = false;
    TRecurringError m_graphDataError;
};

// The line the graph-data file gets: short date, list separator, long time (without
// a zone name), separator, bytes in, separator, bytes out, CR LF.
QString GraphDataLine(const QDateTime& now, uint64_t bytesIn, uint64_t bytesOut, const QLocale& locale);
// Sum of the newest min(period, Count) samples.
uint64_t SumNewest(const TRateHistory& history, int period);

}  // namespace quellix
