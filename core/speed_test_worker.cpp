// The speed test worker; see speed_test_worker.h.
#include "core/speed_test_worker.h"

#include "core/net_util.h"
#include "general/log.h"
#include "general/url_client.h"

#include <QCoreApplication>
#include <nlohmann/json.hpp>
#include <algorithm>
#include <chrono>
#include <cstring>

namespace quellix {

uint64_t SpeedTestTickMs()
{
    // The settable program clock stays still in tests; rates need real time.
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// --- sampling --------------------------------------------------------------------------

int64_t TIoSampler::Track(uint64_t nowMs, int64_t count)
{
    m_total += count;
    if (m_samples.empty()) {
        m_samples.push_back({nowMs, m_total});
        m_lastSampleTick = nowMs;
        return -1;
    }
    if (nowMs - m_lastSampleTick <= 1000)
        return -1;
    m_samples.push_back({nowMs, m_total});
    m_lastSampleTick = nowMs;
    const TIoSample& prev = m_samples[m_samples.size() - 2];
    const TIoSample& last = m_samples.back();
    if (last.Tick <= prev.Tick)
        return -1;
    return (last.Total - prev.Total) * 1000 / static_cast<int64_t>(last.Tick - prev.Tick);
}

int64_t TIoSampler::AverageRate() const
{
    if (m_samples.size() < 2 || m_samples.back().Tick <= m_samples.front().Tick)
        return 0;
    return (m_samples.back().Total - m_samples.front().Total) * 1000
           / static_cast<int64_t>(m_samples.back().Tick - m_samples.front().Tick);
}

void TIoSampler::Finish(uint64_t nowMs)
{
    if (m_samples.empty() || nowMs <= m_samples.back().Tick)
        return;
    m_samples.push_back({nowMs, m_total});
    m_lastSampleTick = nowMs;
}

int64_t TIoSampler::PeakRate() const
{
    // The steps from sample `first` on, joined into windows of at least a second: a
    // window closes once it spans one, and a last one shorter joins the window before
    // it. Steps taken alone, those under a second left out, lost the bytes of a burst
    // after a stall (samples come only as bytes do, so the stall is one long slow
    // step and the burst a short one before the end): every step left was slow, and
    // the peak read below the average.
    auto fastestWindow = [this](size_t first) {
        int64_t peak = -1;
        size_t from = first;
        size_t lastFrom = first;  // the window closed last
        auto rate = [this](size_t a, size_t b) {
            return (m_samples[b].Total - m_samples[a].Total) * 1000
                   / static_cast<int64_t>(m_samples[b].Tick - m_samples[a].Tick);
        };
        for (size_t i = first + 1; i < m_samples.size(); ++i) {
            if (m_samples[i].Tick - m_samples[from].Tick < 1000)
                continue;
            peak = std::max(peak, rate(from, i));
            lastFrom = from;
            from = i;
        }
        // A window closed (`from` moved on), and a part under a second is left after it.
        if (from != first && from + 1 < m_samples.size())
            peak = std::max(peak, rate(lastFrom, m_samples.size() - 1));
        return peak;
    };
    int64_t peak = m_samples.size() >= 3 ? fastestWindow(1) : -1;
    if (peak < 0 && m_samples.size() >= 2)
        peak = fastestWindow(0);
    return peak < 0 ? AverageRate() : peak;
}

int64_t NextPassSize(int64_t previous, int64_t minimum, int64_t cap)
{
    // The cap may be below a doubled size that never reaches it exactly (500 MiB after
    // 256 MiB, not 512 MiB).
    const int64_t doubled = previous > cap / 2 ? cap : previous * 2;
    if (doubled <= minimum)
        return std::min(minimum, cap);
    return std::min(doubled, cap);
}

bool PingSummary(const std::vector<uint32_t>& times, int64_t& average, int64_t& largest)
{
    average = 0;
    largest = 0;
    if (times.empty())
        return false;
    int64_t sum = 0;
    for (uint32_t t : times) {
        sum += t;
        largest = std::max<int64_t>(largest, t);
    }
    // A reply within the same millisecond still counts as a (short) time.
    average = std::max<int64_t>(1, sum / static_cast<int64_t>(times.size()));
    largest = std::max<int64_t>(1, largest);
    return true;
}

bool ParseServerInfo(const QByteArray& json, TSpeedServerInfo& info, QString& error)
{
    info = TSpeedServerInfo();
    const auto doc = nlohmann::json::parse(json.constData(), json.constData() + json.size(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        error = QStringLiteral("The server information is not a JSON object");
        return false;
    }
    auto text = [](const nlohmann::json& obj, const char* key) {
        const auto it = obj.find(key);
        return it != obj.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
    };
    const auto colo = doc.find("colo");
    if (colo == doc.end() || !colo->is_object()) {
        error = QStringLiteral("The server information names no test server");
        return false;
    }
    info.ClientIP = text(doc, "clientIp");
    info.ClientISP = text(doc, "asOrganization");
    info.ServerCode = text(*colo, "iata");
    info.ServerCity = text(*colo, "city");
    info.ServerCountry = text(*colo, "cca2");
    if (info.ServerCode.isEmpty() || info.ClientIP.isEmpty()) {
        error = QStringLiteral("The server information is incomplete");
        return false;
    }
    return true;
}

// --- the worker ------------------------------------------------------------------------

TSpeedTest::TSpeedTest(const TSpeedTestConfig& config)
    : m_config(config), m_context(std::make_unique<QObject>()),
      m_results(TCancelToken(), m_context.get(), m_context.get())
{
    Start();
}

TSpeedTest::~TSpeedTest()
{
    // Ending the worker cancels the test, whose transfers poll the token, so a request
    // in flight ends within a second.
    StopAndWait();
}

void TSpeedTest::Queue(std::function<void()> fn)
{
    m_results.Post(std::move(fn));
}

void TSpeedTest::Cancel()
{
    std::lock_guard<std::mutex> guard(m_testLock);
    m_cancelTest.Cancel();
}

bool TSpeedTest::Cancelled() const
{
    std::lock_guard<std::mutex> guard(m_testLock);
    return m_cancelTest.Cancelled();
}

void TSpeedTest::TerminatedSet()
{
    m_end.Cancel();
    Cancel();
    TSignalledThread::TerminatedSet();
}

TCancelToken TSpeedTest::BeginTest()
{
    std::lock_guard<std::mutex> guard(m_testLock);
    m_cancelTest = TCancelToken();
    // The end token is set before TerminatedSet takes the lock: one of the two sees
    // the other.
    if (Ending())
        m_cancelTest.Cancel();
    return m_cancelTest;
}

void TSpeedTest::DeliverPending()
{
    QCoreApplication::sendPostedEvents(m_context.get());
}

void TSpeedTest::StartTest()
{
    m_startRequested.store(true);
    Wake().SetEvent();
}

int64_t TSpeedTest::PhaseSeconds() const
{
    return static_cast<int64_t>((SpeedTestTickMs() - m_phaseStart.load()) / 1000);
}

bool TSpeedTest::ServerInfo(TSpeedServerInfo& info, TUserText& error)
{
    TUrlClient client;
    client.Timeout = m_config.Timeout;
    client.CAFile = m_config.CAFile;
    client.Referer = m_config.Root;
    client.Cancelled = m_end.Check();
    QByteArray body;
    if (!client.Get(m_config.Root + QStringLiteral("/meta"), body)) {
        error = client.UserError();
        if (client.Unreachable())
            qCInfo(lcNet, "speed test: %s", qUtf8Printable(client.ErrorText()));
        return false;
    }
    if (client.StatusCode() != 200) {
        error = TUserText::Of("The server answered with HTTP status %d", {client.StatusCode()});
        return false;
    }
    QString wrong;
    if (ParseServerInfo(body, info, wrong))
        return true;
    error = TUserText::Of(wrong.toUtf8().constData());
    return false;
}

void TSpeedTest::Run()
{
    TSpeedServerInfo info;
    TUserText error;
    if (!ServerInfo(info, error)) {
        qCInfo(lcNet, "speed test: no server information: %s", qUtf8Printable(error.Text()));
        Queue([this, error] {
            if (OnServerError)
                OnServerError(error);
        });
        return;
    }
    Queue([this, info] {
        if (OnServerInfo)
            OnServerInfo(info);
    });

    while (!Ending()) {
        if (!Wake().WaitFor(-1) || Ending() || !m_startRequested.exchange(false))
            continue;
        m_test = BeginTest();
        RunPhase(spPing, OnPing);
        RunPhase(spUpload, OnUpload);
        RunPhase(spDownload, OnDownload);
        m_phase.store(spIdle);
        Queue([this] {
            if (OnFinished)
                OnFinished();
        });
    }
}

void TSpeedTest::RunPhase(uint8_t phase, const std::function<void(int64_t, int64_t)>& handler)
{
    m_currentRate.store(0);
    m_phaseStart.store(SpeedTestTickMs());
    m_phase.store(phase);
    if (Stopping())
        return;
    int64_t v1 = 0;
    int64_t v2 = 0;
    const bool ok = phase == spPing ? PingPhase(v1, v2) : TransferPhase(phase == spUpload, v1, v2);
    if (!ok)
        v1 = v2 = 0;
    // The handler member is read on the owner's thread only.
    const auto* member = &handler;
    Queue([member, v1, v2] {
        if (*member)
            (*member)(v1, v2);
    });
}

bool TSpeedTest::PingPhase(int64_t& value1, int64_t& value2)
{
    std::vector<uint32_t> times;
    for (int i = 0; i < m_config.PingAttempts && !Stopping(); ++i) {
        uint32_t rtt = 0;
        bool replied = false;
        if (m_config.Ping) {
            replied = m_config.Ping(m_config.PingTarget, m_config.PingTimeoutMs, rtt);
        } else {
            TIPAddr addr;
            replied = IPAddrFromStr(m_config.PingTarget, addr) && PingAddr(addr, m_config.PingTimeoutMs, rtt);
        }
        if (!replied)
            continue;
        times.push_back(rtt);
        // About one echo a second.
        if (rtt < 1000 && i + 1 < m_config.PingAttempts && Wake().WaitFor(static_cast<int>(1000 - rtt)))
            Wake().SetEvent();  // a start request or the end: the loop must see it too
    }
    return PingSummary(times, value1, value2);
}

bool TSpeedTest::TransferPhase(bool upload, int64_t& value1, int64_t& value2)
{
    value1 = value2 = 0;
    bool success = false;
    int64_t passSize = m_config.MinPassBytes;
    for (int pass = 0; pass < m_config.MaxPasses; ++pass) {
        const uint64_t passStart = SpeedTestTickMs();
        passSize = NextPassSize(passSize, m_config.MinPassBytes, m_config.MaxPassBytes);

        TIoSampler sampler;
        int64_t position = 0;
        auto track = [&](size_t n) {
            const int64_t rate = sampler.Track(SpeedTestTickMs(), static_cast<int64_t>(n));
            if (rate >= 0)
                m_currentRate.store(rate);
        };
        TUrlClient client;
        client.Timeout = m_config.Timeout;
        client.CAFile = m_config.CAFile;
        client.Referer = m_config.Root;
        client.Cancelled = m_test.Check();
        TUrlClient::TStream stream;
        QString url;
        const QString measId = QString::number(SpeedTestTickMs());
        if (upload) {
            url = m_config.Root + QStringLiteral("/__up?measId=") + measId;
            stream.UploadSize = passSize;
            stream.Read = [&](char* buffer, size_t size) -> size_t {
                if (Stopping())
                    return 0;
                const size_t n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(size), passSize - position));
                std::memset(buffer, 0, n);
                position += static_cast<int64_t>(n);
                track(n);
                return n;
            };
            // The answer's body is not looked at.
            stream.Write = [this](const char*, size_t) { return !Stopping(); };
        } else {
            url = m_config.Root + QStringLiteral("/__down?measId=") + measId + QStringLiteral("&bytes=")
                  + QString::number(passSize);
            stream.Write = [&](const char*, size_t size) {
                if (Stopping())
                    return false;
                position += static_cast<int64_t>(size);
                track(size);
                return true;
            };
        }
        const bool answered = client.Stream(upload ? QStringLiteral("POST") : QStringLiteral("GET"), url, stream);
        // A transfer that broke, or a refusal (an upload answered 4xx/5xx measured
        // nothing but the way to the refusal), ends the phase with the passes before.
        if (!answered || client.StatusCode() < 200 || client.StatusCode() > 299
            || (!upload && client.StatusCode() != 200)) {
            qCDebug(lcNet, "speed test pass ended: %s (status %d)", qUtf8Printable(client.ErrorText()),
                    client.StatusCode());
            break;
        }
        sampler.Finish(SpeedTestTickMs());
        value1 = sampler.AverageRate();
        value2 = sampler.PeakRate();
        success = value1 > 0 && value2 > 0;
        const uint64_t took = SpeedTestTickMs() - passStart;
        if (took >= m_config.LongPassMs || Stopping() || passSize >= m_config.MaxPassBytes || position != passSize)
            break;
        // A new start request or the end of the worker ends the phase here.
        if (Wake().WaitFor(static_cast<int>(m_config.PassPauseMs))) {
            // The event was meant for the loop too: keep it for the next wait.
            Wake().SetEvent();
            break;
        }
    }
    return success;
}

}  // namespace quellix
