// The program's speed test and its results; see speed_test_auto.h.
#include "core/speed_test_auto.h"

#include "core/settings.h"
#include "general/date_time.h"
#include "general/log.h"

namespace quellix {

int32_t EffectiveAutoSpeedTestMinutes(int32_t stored)
{
    return stored < 1 ? kDefaultAutoSpeedTestMinutes : stored;
}

bool ScheduledSpeedTestDue(uint32_t tickCount, int32_t storedMinutes)
{
    if (tickCount == 0)
        return false;
    // The factor 60 takes a tick as a second: 60 minutes make a period of 3600, so ticks 1, 3601
    // and 7201 are due.
    const uint32_t period = static_cast<uint32_t>(EffectiveAutoSpeedTestMinutes(storedMinutes)) * 60u;
    return (tickCount - 1) % period == 0;
}

bool IsCompleteSpeedTest(const TSpeedTestItem& item)
{
    // A phase that failed arrives as 0, 0: for a transfer that makes the test incomplete, while a
    // ping of 0 passes.
    return item.Ping >= -1 && item.AvgIn > 0 && item.AvgOut > 0 && item.MaxIn > 0 && item.MaxOut > 0;
}

TAutoSpeedTest::TAutoSpeedTest(std::function<TSpeedTestConfig()> config,
                               std::function<void(const TSpeedTestItem&)> store)
    : m_config(std::move(config)), m_store(std::move(store))
{
    CreateWorker();
}

TAutoSpeedTest::~TAutoSpeedTest()
{
    // Done by hand while all members still exist: left to the implicit order, m_current and m_info
    // would be gone before the worker is joined.
    m_worker.reset();
}

void TAutoSpeedTest::CreateWorker()
{
    m_scheduledPending = false;
    m_serverInfoReady = false;
    m_serverError = false;
    m_lastError = TUserText();
    m_info = TSpeedServerInfo();
    m_worker = std::make_unique<TSpeedTest>(m_config());
    // The worker's thread already runs, but the handlers below are read only in calls it queues
    // for this thread, so setting them now is early enough.
    TSpeedTest* w = m_worker.get();
    w->OnServerInfo = [this](const TSpeedServerInfo& info) {
        // State is set before the listeners hear of it, so that one of them may call Start. That
        // clears m_scheduledPending, and the test below is then not begun a second time.
        m_info = info;
        m_serverInfoReady = true;
        ServerInfoListeners.Call();
        // A due tick came before the answer (the first one always does): its test
        // runs now instead of a period later.
        if (m_scheduledPending) {
            m_scheduledPending = false;
            Start();
        }
    };
    w->OnServerError = [this](const TUserText& error) {
        m_lastError = error;
        m_serverError = true;
        m_scheduledPending = false;
        ServerErrorListeners.Call();
    };
    w->OnPing = [this](int64_t average, int64_t) {
        if (m_current)
            m_current->Ping = static_cast<int32_t>(std::min<int64_t>(average, INT32_MAX));
    };
    w->OnUpload = [this](int64_t average, int64_t peak) {
        if (m_current) {
            m_current->AvgOut = average;
            m_current->MaxOut = peak;
        }
    };
    w->OnDownload = [this](int64_t average, int64_t peak) {
        if (m_current) {
            m_current->AvgIn = average;
            m_current->MaxIn = peak;
        }
    };
    w->OnFinished = [this] { Finished(); };
}

bool TAutoSpeedTest::Start()
{
    if (!IsReady())
        return false;
    m_scheduledPending = false;
    m_running = true;
    m_lastRunStored = false;
    m_userCancelled = false;
    // The item must exist before the worker is signalled, as the phase handlers drop results
    // without one. Start listeners are called before StartTest and already see Running() true.
    m_current = std::make_unique<TSpeedTestItem>();
    StartListeners.Call();
    m_worker->StartTest();
    return true;
}

void TAutoSpeedTest::Cancel()
{
    if (!m_running)
        return;
    // Only asks: m_running stays true until the worker's OnFinished arrives, and passes already
    // measured can still make a result that is stored.
    m_userCancelled = true;
    m_worker->Cancel();
}

void TAutoSpeedTest::Finished()
{
    m_running = false;
    // Taken out, with m_running cleared, before the finish listeners run: one of them may start
    // the next test, whose new m_current must not be touched here.
    std::unique_ptr<TSpeedTestItem> item = std::move(m_current);
    if (item && IsCompleteSpeedTest(*item)) {
        item->IpAddress = m_info.ClientIP;
        item->IspName = m_info.ClientISP;
        item->Location = m_info.ServerLocation();
        try {
            m_store(*item);
            m_lastRunStored = true;
        } catch (const std::exception& e) {
            qCWarning(lcNet, "speed test: the result was not stored: %s", e.what());
            if (OnError)
                OnError(QString::fromUtf8(e.what()));
        }
    }
    FinishListeners.Call();
}

void TAutoSpeedTest::Recreate()
{
    // Joined before CreateWorker, where assigning the new worker over the old one would let both
    // run side by side for a while.
    m_worker.reset();
    if (m_running) {
        // The test went with its worker: it ends here, unstored, as a cancelled one.
        m_running = false;
        m_userCancelled = true;
        m_current.reset();
        FinishListeners.Call();
    }
    CreateWorker();
}

void TAutoSpeedTest::ScheduledTick(uint32_t tickCount, bool enabled, int32_t storedMinutes)
{
    if (!enabled || !ScheduledSpeedTestDue(tickCount, storedMinutes))
        return;
    // A failed worker has m_serverInfoReady false as well, so its case is asked before the waiting
    // one: it will never answer, and a pending flag would wait for nothing.
    if (IsReady())
        Start();
    else if (m_serverError)
        Recreate();
    else if (!m_serverInfoReady)
        m_scheduledPending = true;
    // Otherwise a test runs: the next due tick decides again; a test missed that way
    // is not remembered.
}

void TAutoSpeedTest::Shutdown()
{
    if (!m_worker)
        return;
    if (m_running) {
        m_userCancelled = true;
        m_worker->Cancel();
    }
    // The order matters: the worker is told to end, then joined, and then its queued calls run on
    // this thread, Finished among them. It is not freed yet, because its context holds those
    // calls.
    m_worker->Terminate();
    m_worker->WaitFor();
    // The worker is gone, so nothing it queued can race these.
    m_worker->DeliverPending();
}

// --- the program's instance --------------------------------------------------------------

namespace {

// Freed by FreeAutoSpeedTest at the quit, before the database goes.
std::unique_ptr<TAutoSpeedTest>& Instance()
{
    static std::unique_ptr<TAutoSpeedTest> instance;
    return instance;
}

std::function<void(const QString&)>& ErrorHandler()
{
    static std::function<void(const QString&)> handler;
    return handler;
}

}  // namespace

TSpeedTestConfig SpeedTestConfigFromSettings()
{
    TSpeedTestConfig config;
    const TSettings& s = Settings();
    config.Root = s.SpeedTestUrl;
    // The worker appends paths such as /meta to Root, so a root ending in two slashes loses both.
    while (config.Root.endsWith(QLatin1Char('/')))
        config.Root.chop(1);
    config.PingTarget = s.SpeedTestPingTarget;
    return config;
}

TAutoSpeedTest& AutoSpeedTest()
{
    auto& instance = Instance();
    if (!instance) {
        instance = std::make_unique<TAutoSpeedTest>(&SpeedTestConfigFromSettings, [](const TSpeedTestItem& item) {
            Database().InsertSpeedTest(Now(), item);
        });
        instance->OnError = [](const QString& error) {
            if (ErrorHandler())
                ErrorHandler()(error);
        };
    }
    return *instance;
}

void SetSpeedTestErrorHandler(std::function<void(const QString& error)> handler)
{
    ErrorHandler() = std::move(handler);
}

void RunScheduledSpeedTest(uint32_t tickCount, bool primary)
{
    const TSettings& s = Settings();
    // Asked here although ScheduledTick asks again: AutoSpeedTest() would create the instance, and
    // its worker requests the server information at once.
    if (!s.EnableAutoSpeedTest || !primary || !ScheduledSpeedTestDue(tickCount, s.AutoSpeedTestMinutes))
        return;
    AutoSpeedTest().ScheduledTick(tickCount, true, s.AutoSpeedTestMinutes);
}

TAutoSpeedTest* AutoSpeedTestIfCreated()
{
    return Instance().get();
}

void FreeAutoSpeedTest()
{
    auto& instance = Instance();
    if (!instance)
        return;
    try {
        instance->Shutdown();
    } catch (const std::exception& e) {
        // The last result could not be stored; the quit goes on.
        qCWarning(lcNet, "speed test: the last result was not stored: %s", e.what());
    }
    // Reached after an exception from Shutdown too; Lifetime() expires here.
    instance.reset();
}

}  // namespace quellix
