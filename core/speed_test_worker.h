// The speed test worker: on its own thread it asks the speed-test service once who
// and where we are, then sleeps until asked for a test, which runs ping, upload and
// download in that order. Transfers go through the URL client in its streaming mode:
// the upload body is made of zero bytes on demand and the download is counted and
// dropped, so no test data are held. Each test has its own cancel token and the
// worker one for its end: its loops and transfers ask those tokens; every
// result reaches the owner's thread through a TResultPost, without the worker ever
// waiting for that thread. Nothing here stores results (see speed_test_auto.h).
#pragma once

#include "general/job_runner.h"
#include "general/threading.h"
#include "general/user_text.h"

#include <QObject>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace quellix {

// One moment of a transfer: the milliseconds of the tick counter and the bytes moved
// by then.
struct TIoSample {
    uint64_t Tick = 0;
    int64_t Total = 0;
};

// The byte count of one transfer, sampled at its first byte and then whenever more
// than a second has passed since the last sample. The bytes up to the first sample
// are not part of any rate, so a pass that moves everything within its first second
// has no rate at all.
class TIoSampler {
public:
    // Counts bytes moved at nowMs. Returns the rate of the two newest samples (bytes
    // per second) when this call took a sample, else -1.
    int64_t Track(uint64_t nowMs, int64_t count);
    // The transfer's last byte arrived at nowMs: one more sample, however soon after
    // the newest. Without it the bytes counted when handed to the system (an upload)
    // would read as sent while they still wait in the socket's buffer.
    void Finish(uint64_t nowMs);
    // First to newest sample; 0 without two samples apart in time.
    int64_t AverageRate() const;
    // The fastest window of at least a second, made of consecutive steps between
    // samples (a last part under a second joins the window before it), the first
    // step left out when the rest make a window (it holds TCP's start and, for an
    // upload, the filling of the send buffer, which would read as speed); the average
    // when there is no window.
    int64_t PeakRate() const;
    int64_t Total() const { return m_total; }
    const std::vector<TIoSample>& Samples() const { return m_samples; }

private:
    std::vector<TIoSample> m_samples;
    uint64_t m_lastSampleTick = 0;
    int64_t m_total = 0;
};

// The size of the pass after one of `previous` bytes: twice as large, at least
// `minimum` and at most `cap` (so 2 MiB, 4 MiB ... 256 MiB, then the cap).
int64_t NextPassSize(int64_t previous, int64_t minimum, int64_t cap);

// Average and largest of the echo times (ms), each at least 1; false for none.
bool PingSummary(const std::vector<uint32_t>& times, int64_t& average, int64_t& largest);

// What the service said about this computer and its test server.
struct TSpeedServerInfo {
    QString ServerCode;     // airport code of the test server
    QString ServerCity;
    QString ServerCountry;  // two letters
    QString ClientIP;       // our public address as the service sees it
    QString ClientISP;      // the network owning that address
    // The city when known, else the airport code.
    QString ServerLocation() const { return ServerCity.isEmpty() ? ServerCode : ServerCity; }
};

// Reads the service's "/meta" answer; false (with the reason, a literal of the
// language table in English) unless it names both the test server's code and the
// client's address.
bool ParseServerInfo(const QByteArray& json, TSpeedServerInfo& info, QString& error);

// Where and how a worker tests; tests shrink the sizes and aim it at loopback.
struct TSpeedTestConfig {
    // The service's base address, without a trailing slash.
    QString Root;
    // IPv4 or IPv6 address the ping phase echoes.
    QString PingTarget;
    // The first pass moves twice this; each following pass twice the one before,
    // up to MaxPassBytes, which is the last pass.
    int64_t MinPassBytes = 1048576;
    int64_t MaxPassBytes = 524288000;
    // A pass taking at least this long is the phase's last.
    uint32_t LongPassMs = 10000;
    int MaxPasses = 11;
    uint32_t PassPauseMs = 1000;
    int PingAttempts = 5;
    uint32_t PingTimeoutMs = 1000;
    // Seconds for the connection and for any stretch in which no byte moves (the URL
    // client's Timeout); a whole pass gets four times as long.
    int32_t Timeout = 15;
    // Trusted authorities instead of the system's (tests).
    QString CAFile;
    // One echo; empty: the platform's ping. Must honour timeoutMs.
    std::function<bool(const QString& target, uint32_t timeoutMs, uint32_t& roundTripMs)> Ping;
};

enum TSpeedTestPhase : uint8_t { spIdle = 0, spPing = 1, spUpload = 2, spDownload = 3 };

class TSpeedTest : public TSignalledThread {
public:
    // Results are queued to a context object living on the calling thread; the worker
    // starts (and asks for the server information) at once. A cancelled test's
    // results are still delivered (a phase ended early reports what it measured);
    // only the worker's end drops them.
    explicit TSpeedTest(const TSpeedTestConfig& config);
    // Aborts the request in flight and joins the thread; results not yet delivered
    // are dropped unless DeliverPending ran first.
    ~TSpeedTest() override;

    // The owner's hooks, always called on the owner's thread. Phase results carry
    // (average, largest) round-trip ms or (average, peak) bytes per second; a phase
    // that failed reports 0 and 0, one skipped (cancelled) reports nothing.
    std::function<void(const TSpeedServerInfo&)> OnServerInfo;
    std::function<void(const TUserText& error)> OnServerError;
    std::function<void(int64_t, int64_t)> OnPing;
    std::function<void(int64_t, int64_t)> OnUpload;
    std::function<void(int64_t, int64_t)> OnDownload;
    std::function<void()> OnFinished;

    // Asks for a test; a test running ends its transfer phase at the next pass.
    void StartTest();
    // The running test stops at its next check (within a second inside a transfer);
    // the phases not begun are skipped. A test asked for but not yet begun is not
    // touched.
    void Cancel();
    bool Cancelled() const;

    uint8_t Phase() const { return m_phase.load(); }
    int64_t CurrentRate() const { return m_currentRate.load(); }
    int64_t PhaseSeconds() const;
    // The server information request ended in failure: this worker never tests.
    bool Dead() const { return Finished(); }
    // Runs the results already queued now (for a quit that must not lose a result).
    void DeliverPending();

protected:
    void Run() override;
    // The end of the worker cancels the running test too.
    void TerminatedSet() override;

private:
    bool ServerInfo(TSpeedServerInfo& info, TUserText& error);
    bool PingPhase(int64_t& value1, int64_t& value2);
    bool TransferPhase(bool upload, int64_t& value1, int64_t& value2);
    // On the worker: a fresh token for the test it begins, already set when the
    // worker is ending.
    TCancelToken BeginTest();
    // The server information request stops with the worker; a test with its own token.
    bool Ending() const { return m_end.Cancelled(); }
    bool Stopping() const { return m_test.Cancelled(); }
    void RunPhase(uint8_t phase, const std::function<void(int64_t, int64_t)>& handler);
    void Queue(std::function<void()> fn);

    TSpeedTestConfig m_config;
    std::unique_ptr<QObject> m_context;
    TResultPost m_results;  // to m_context, so they go with the worker
    std::atomic<bool> m_startRequested{false};
    const TCancelToken m_end;  // set when the worker is told to end
    mutable std::mutex m_testLock;
    TCancelToken m_cancelTest;  // the running (or last) test's, for Cancel; under m_testLock
    TCancelToken m_test;        // the same test's, read by the worker alone
    std::atomic<uint8_t> m_phase{spIdle};
    std::atomic<uint64_t> m_phaseStart{0};
    std::atomic<int64_t> m_currentRate{0};
};

// The system's monotonic tick counter in milliseconds.
uint64_t SpeedTestTickMs();

}  // namespace quellix
