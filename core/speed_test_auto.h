// The program's one speed test: it owns the worker (speed_test_worker.h), collects a test's
// phase results, stores a complete result as a SPEEDTEST row and tells its listeners
// (the speed test window) about start, end and the server information. It also
// decides when a scheduled test is due. Main thread only; the worker's results arrive
// here as queued calls.
#pragma once

#include "core/db.h"
#include "core/speed_test_worker.h"
#include "general/listeners.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

namespace quellix {

// The minutes between scheduled tests; a stored value below 1 (never meant, and a
// division by zero on every tick) reads as the default.
inline constexpr int32_t kDefaultAutoSpeedTestMinutes = 60;
int32_t EffectiveAutoSpeedTestMinutes(int32_t stored);
// A scheduled test is due on tick 1 and every `minutes` minutes after it.
bool ScheduledSpeedTestDue(uint32_t tickCount, int32_t storedMinutes);

// Complete: every rate above 0 (a test whose ping failed is still stored, with 0).
bool IsCompleteSpeedTest(const TSpeedTestItem& item);

// A list of listeners on the main thread; Add returns the id Remove takes.
using TSpeedTestListeners = TListeners<>;

class TAutoSpeedTest {
public:
    // config is asked for each new worker; store writes a complete result (raising on
    // a database error). The first worker starts at once.
    TAutoSpeedTest(std::function<TSpeedTestConfig()> config,
                   std::function<void(const TSpeedTestItem&)> store);
    // Aborts a transfer in flight and joins the worker (about a second at most).
    ~TAutoSpeedTest();
    TAutoSpeedTest(const TAutoSpeedTest&) = delete;
    TAutoSpeedTest& operator=(const TAutoSpeedTest&) = delete;

    // A result that could not be stored (the database's message); the finish
    // listeners are called all the same.
    std::function<void(const QString& error)> OnError;

    // Listeners survive a new worker (Recreate), so an open window keeps hearing.
    TSpeedTestListeners FinishListeners;
    TSpeedTestListeners StartListeners;
    TSpeedTestListeners ServerErrorListeners;
    TSpeedTestListeners ServerInfoListeners;

    // From Start until the end-of-test handler ran.
    bool Running() const { return m_running; }
    bool ServerInfoReady() const { return m_serverInfoReady; }
    bool LastRunStored() const { return m_lastRunStored; }
    // The last test was cancelled by Cancel.
    bool UserCancelled() const { return m_userCancelled; }
    bool IsReady() const { return m_serverInfoReady && !m_running; }
    // Expires when this instance is freed (a window that outlives it stops asking).
    std::weak_ptr<void> Lifetime() const { return m_lifetime; }
    // The worker's server information request failed: it will never test.
    bool WorkerDead() const { return m_serverError; }
    const TSpeedServerInfo& Info() const { return m_info; }
    // In the language selected now.
    QString LastError() const { return m_lastError.Text(); }
    // The worker's live state, for the gauge.
    uint8_t Phase() const { return m_worker ? m_worker->Phase() : static_cast<uint8_t>(spIdle); }
    int64_t CurrentRate() const { return m_worker ? m_worker->CurrentRate() : 0; }
    int64_t PhaseSeconds() const { return m_worker ? m_worker->PhaseSeconds() : 0; }

    // Begins a test when the server information is there and no test runs; false
    // otherwise.
    bool Start();
    void Cancel();
    // A new worker in place of the current one (which is aborted and joined first),
    // asking for the server information again; a running test ends unreported.
    void Recreate();
    // The scheduled test of one main-loop tick: starts a due test when ready,
    // replaces a worker whose server information request failed, and leaves a
    // worker alone whose request is still running: its due test starts as soon as
    // the server information arrives.
    void ScheduledTick(uint32_t tickCount, bool enabled, int32_t storedMinutes);
    // The quit: a running test is cancelled, the worker joined (its transfer aborts
    // within a second), and the results it had queued are handled, so a cancelled
    // download that had a complete pass is still stored. Nothing waits for the event
    // loop.
    void Shutdown();

private:
    void CreateWorker();
    void Finished();

    std::shared_ptr<int> m_lifetime = std::make_shared<int>(0);
    std::function<TSpeedTestConfig()> m_config;
    std::function<void(const TSpeedTestItem&)> m_store;
    std::unique_ptr<TSpeedTest> m_worker;
    std::unique_ptr<TSpeedTestItem> m_current;
    TSpeedServerInfo m_info;
    TUserText m_lastError;
    bool m_running = false;
    bool m_serverInfoReady = false;
    bool m_serverError = false;
    bool m_lastRunStored = false;
    bool m_userCancelled = false;
    bool m_scheduledPending = false;  // a due tick found no server information yet
};

// The program's instance over the settings and the usage database, created on the
// first call. Main thread only.
TAutoSpeedTest& AutoSpeedTest();
// The instance when one exists, else null (the quit asks without creating one).
TAutoSpeedTest* AutoSpeedTestIfCreated();
// Shuts the instance down and frees it; at the program's end.
void FreeAutoSpeedTest();
// The main loop's step on each open-gate tick: the scheduled test of the recording
// instance, by the settings. The program's instance is created only on a due tick.
void RunScheduledSpeedTest(uint32_t tickCount, bool primary);
// Where the program's instance reports a result it could not store (an error box);
// applies to an instance made later too.
void SetSpeedTestErrorHandler(std::function<void(const QString& error)> handler);
// A worker's configuration from the settings (addresses) and defaults.
TSpeedTestConfig SpeedTestConfigFromSettings();

}  // namespace quellix
