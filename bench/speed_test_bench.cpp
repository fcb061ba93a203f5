// Accuracy of the speed test: a veth pair between two network namespaces, each
// direction rate-shaped with tc's token bucket (tbf), the loopback stand-in of the
// service (tests/support/py/speed_server.py) in one namespace and the worker in the
// other; the measured download and upload rates beside the goodput a plain TCP
// transfer reaches on the same link in the same run. Its speed: the download on an
// unshaped veth beside curl's, against the same fast stand-in (bench/speed_server.c),
// in interleaved rounds, each with its rate and its CPU time per GB. Both need root
// and run only by hand (about a minute each); under CTest's small sizes only the
// sampler's cost per counted chunk is measured.
#include "bench/bench_main.h"
#include "bench/bench_size.h"
#include "core/speed_test_worker.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>
#include <algorithm>
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace quellix;

namespace {

void SamplerTrack(benchmark::State& state)
{
    uint64_t now = 0;
    TIoSampler sampler;
    for (auto _ : state) {
        now += 1;  // a 16 KiB chunk every millisecond: 16 MB/s
        benchmark::DoNotOptimize(sampler.Track(now, 16384));
    }
    state.counters["samples"] = static_cast<double>(sampler.Samples().size());
}
BENCHMARK(SamplerTrack);

bool Run(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral("ip"), args);
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The two namespaces and their veth, removed again at the end.
struct TLink {
    QString Server = QStringLiteral("qxst%1s").arg(getpid());
    QString Client = QStringLiteral("qxst%1c").arg(getpid());
    QString VethS = QStringLiteral("qxst%1a").arg(getpid());
    QString VethC = QStringLiteral("qxst%1b").arg(getpid());
    ~TLink()
    {
        Run({"netns", "del", Server});
        Run({"netns", "del", Client});
    }
    // Empty rates leave the link unshaped.
    bool Up(const QString& downRate, const QString& upRate)
    {
        const QString s = Server, c = Client;
        const bool up = Run({"netns", "add", s}) && Run({"netns", "add", c})
               && Run({"link", "add", VethS, "netns", s, "type", "veth", "peer", "name", VethC, "netns", c})
               && Run({"-n", s, "addr", "add", "10.199.1.1/24", "dev", VethS})
               && Run({"-n", c, "addr", "add", "10.199.1.2/24", "dev", VethC})
               && Run({"-n", s, "link", "set", VethS, "up"}) && Run({"-n", c, "link", "set", VethC, "up"})
               && Run({"-n", s, "link", "set", "lo", "up"}) && Run({"-n", c, "link", "set", "lo", "up"});
        if (!up || downRate.isEmpty())
            return up;
        // No netem on this kernel: the shaping is the token bucket alone.
        return Run({"netns", "exec", s, "tc", "qdisc", "add", "dev", VethS, "root", "tbf", "rate", downRate,
                    "burst", "64kb", "latency", "50ms"})
               && Run({"netns", "exec", c, "tc", "qdisc", "add", "dev", VethC, "root", "tbf", "rate", upRate,
                       "burst", "64kb", "latency", "50ms"});
    }
};

// This thread (and the threads and processes it starts) in the client's namespace,
// back in its own at the end.
class TJoinedNamespace {
public:
    explicit TJoinedNamespace(const QString& name)
    {
        m_own = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        const int ns = open(("/run/netns/" + name.toStdString()).c_str(), O_RDONLY | O_CLOEXEC);
        m_joined = m_own >= 0 && ns >= 0 && setns(ns, CLONE_NEWNET) == 0;
        if (ns >= 0)
            close(ns);
    }
    ~TJoinedNamespace()
    {
        if (m_joined)
            (void)!setns(m_own, CLONE_NEWNET);
        if (m_own >= 0)
            close(m_own);
    }
    TJoinedNamespace(const TJoinedNamespace&) = delete;
    TJoinedNamespace& operator=(const TJoinedNamespace&) = delete;
    bool Joined() const { return m_joined; }

private:
    int m_own = -1;
    bool m_joined = false;
};

// Bytes per second of a plain TCP transfer of `bytes` to or from the raw port, from
// the first to the last byte.
double PlainGoodput(int port, bool download, int64_t bytes)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "10.199.1.1", &addr.sin_addr);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (fd >= 0)
            close(fd);
        return 0;
    }
    const QByteArray request = (download ? "D " : "U ") + QByteArray::number(static_cast<qint64>(bytes)) + "\n";
    (void)!::send(fd, request.constData(), static_cast<size_t>(request.size()), 0);
    std::vector<char> buffer(65536);
    QElapsedTimer clock;
    int64_t moved = 0;
    if (download) {
        ssize_t n = 0;
        while ((n = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0) {
            if (!clock.isValid())
                clock.start();
            moved += n;
        }
    } else {
        clock.start();
        while (moved < bytes) {
            const ssize_t n = ::send(fd, buffer.data(), static_cast<size_t>(std::min<int64_t>(65536, bytes - moved)), 0);
            if (n <= 0)
                break;
            moved += n;
        }
        // The answer comes once the last byte arrived.
        char reply[32];
        (void)!::recv(fd, reply, sizeof reply, 0);
    }
    const double seconds = clock.isValid() ? clock.nsecsElapsed() / 1e9 : 0;
    close(fd);
    return seconds > 0 ? moved / seconds : 0;
}

void AccuracyOnShapedLink(benchmark::State& state)
{
    if (bench::SmallSizes()) {
        state.SkipWithError("the shaped link runs by hand only (root, about a minute)");
        return;
    }
    if (geteuid() != 0) {
        state.SkipWithError("needs root for the namespaces");
        return;
    }
    TLink link;
    if (!link.Up(QStringLiteral("40mbit"), QStringLiteral("20mbit"))) {
        state.SkipWithError("the namespaces could not be set up");
        return;
    }
    QProcess server;
    server.start(QStringLiteral("ip"), {"netns", "exec", link.Server, "python3",
                                        QStringLiteral(QX_SOURCE_DIR "/tests/support/py/speed_server.py"), "--bind",
                                        "10.199.1.1", "--raw"});
    int port = 0;
    int rawPort = 0;
    QElapsedTimer wait;
    wait.start();
    while (port == 0 && wait.elapsed() < 10000) {
        server.waitForReadyRead(500);
        while (server.canReadLine()) {
            const QJsonObject e = QJsonDocument::fromJson(server.readLine()).object();
            if (e.value(QLatin1String("event")).toString() == QLatin1String("raw"))
                rawPort = e.value(QLatin1String("port")).toInt();
            if (e.value(QLatin1String("event")).toString() == QLatin1String("ready"))
                port = e.value(QLatin1String("port")).toInt();
        }
    }
    if (port == 0 || rawPort == 0) {
        state.SkipWithError("the stand-in did not start");
        return;
    }
    // This thread, and the worker it starts, join the client's namespace.
    const TJoinedNamespace joined(link.Client);
    if (!joined.Joined()) {
        state.SkipWithError("cannot join the client namespace");
        return;
    }

    double down = 0, up = 0, tcpDown = 0, tcpUp = 0;
    for (auto _ : state) {
        TSpeedTestConfig config;
        config.Root = QStringLiteral("http://10.199.1.1:%1").arg(port);
        config.Ping = [](const QString&, uint32_t, uint32_t& rtt) {
            rtt = 1;
            return true;
        };
        config.PingAttempts = 1;
        TSpeedTest worker(config);
        bool info = false, done = false;
        worker.OnServerInfo = [&](const TSpeedServerInfo&) { info = true; };
        worker.OnServerError = [&](const TUserText&) { done = true; };
        worker.OnUpload = [&](int64_t average, int64_t) { up = static_cast<double>(average); };
        worker.OnDownload = [&](int64_t average, int64_t) { down = static_cast<double>(average); };
        worker.OnFinished = [&] { done = true; };
        while (!info && !done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        worker.StartTest();
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        // The same link right after: ten seconds' worth of bytes each way.
        tcpDown = PlainGoodput(rawPort, true, 50'000'000);
        tcpUp = PlainGoodput(rawPort, false, 25'000'000);
    }
    state.counters["down_measured_Bps"] = down;
    state.counters["down_tcp_Bps"] = tcpDown;
    state.counters["down_ratio"] = tcpDown > 0 ? down / tcpDown : 0;
    state.counters["up_measured_Bps"] = up;
    state.counters["up_tcp_Bps"] = tcpUp;
    state.counters["up_ratio"] = tcpUp > 0 ? up / tcpUp : 0;
    server.closeWriteChannel();
    server.waitForFinished(3000);
}
BENCHMARK(AccuracyOnShapedLink)->Iterations(1)->Unit(benchmark::kSecond);

// CPU seconds (user and system) of this process, or of its waited-for children.
double CpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// The bytes of the downloads the stand-in finished since the last call.
int64_t DownloadedBytes(QProcess& server)
{
    int64_t bytes = 0;
    // The stand-in writes its line once the last byte is handed to the system, before
    // the client has read it; a short wait collects the last one.
    while (server.canReadLine() || server.waitForReadyRead(300)) {
        while (server.canReadLine()) {
            const QJsonObject e = QJsonDocument::fromJson(server.readLine()).object();
            if (e.value(QLatin1String("event")).toString() == QLatin1String("done"))
                bytes += e.value(QLatin1String("bytes")).toInteger();
        }
    }
    return bytes;
}

struct TRound {
    double Bps = 0;
    double CpuPerGB = 0;
};

// curl (the command-line tool) fetching the size of the test's last pass, its rate
// from the first to the last byte as the test's sampler counts it.
TRound CurlRound(int port, int64_t bytes)
{
    QProcess curl;
    const double cpuBefore = CpuSeconds(RUSAGE_CHILDREN);
    curl.start(QStringLiteral("curl"),
               {"-s", "-o", "/dev/null", "-w", "%{size_download} %{time_starttransfer} %{time_total}",
                QStringLiteral("http://10.199.1.1:%1/__down?measId=1&bytes=%2").arg(port).arg(bytes)});
    if (!curl.waitForFinished(120000) || curl.exitCode() != 0)
        return {};
    const double cpu = CpuSeconds(RUSAGE_CHILDREN) - cpuBefore;
    const QList<QByteArray> fields = curl.readAllStandardOutput().split(' ');
    if (fields.size() != 3)
        return {};
    const double size = fields[0].toDouble();
    const double seconds = fields[2].toDouble() - fields[1].toDouble();
    return {seconds > 0 ? size / seconds : 0, size > 0 ? cpu / (size / 1e9) : 0};
}

// The program's whole download phase (every pass, at the worker's own sizes); its
// rate is the one the test reports, the CPU time that of this process.
TRound OwnRound(int port, QProcess& server)
{
    TSpeedTestConfig config;
    config.Root = QStringLiteral("http://10.199.1.1:%1").arg(port);
    config.Ping = [](const QString&, uint32_t, uint32_t& rtt) {
        rtt = 1;
        return true;
    };
    config.PingAttempts = 1;
    TSpeedTest worker(config);
    bool info = false, done = false;
    double down = 0;
    worker.OnServerInfo = [&](const TSpeedServerInfo&) { info = true; };
    worker.OnServerError = [&](const TUserText&) { done = true; };
    worker.OnDownload = [&](int64_t average, int64_t) { down = static_cast<double>(average); };
    worker.OnFinished = [&] { done = true; };
    // Each result is a posted event: the waits sleep until one comes (a wait with a
    // time limit would spin and be counted).
    while (!info && !done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    DownloadedBytes(server);
    const double cpuBefore = CpuSeconds(RUSAGE_SELF);
    worker.StartTest();
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double cpu = CpuSeconds(RUSAGE_SELF) - cpuBefore;
    const int64_t bytes = DownloadedBytes(server);
    return {down, bytes > 0 ? cpu / (static_cast<double>(bytes) / 1e9) : 0};
}

// The download beside curl on an unshaped veth; the stand-in refuses uploads at once,
// so a round is the download phase alone (ten passes, a second's pause between).
void DownloadBesideCurl(benchmark::State& state)
{
    if (bench::SmallSizes()) {
        state.SkipWithError("the veth runs by hand only (root, about a minute)");
        return;
    }
    if (geteuid() != 0) {
        state.SkipWithError("needs root for the namespaces");
        return;
    }
    QProcess probe;
    probe.start(QStringLiteral("curl"), {"--version"});
    if (!probe.waitForFinished(10000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0) {
        state.SkipWithError("curl (the command-line tool) is not installed");
        return;
    }
    TLink link;
    if (!link.Up(QString(), QString())) {
        state.SkipWithError("the namespaces could not be set up");
        return;
    }
    QProcess server;
    server.start(QStringLiteral("ip"),
                 {"netns", "exec", link.Server, QStringLiteral(QX_SPEED_SERVER_PATH), "--bind", "10.199.1.1",
                  "--up-status", "503"});
    int port = 0;
    QElapsedTimer wait;
    wait.start();
    while (port == 0 && wait.elapsed() < 10000) {
        server.waitForReadyRead(500);
        while (server.canReadLine()) {
            const QJsonObject e = QJsonDocument::fromJson(server.readLine()).object();
            if (e.value(QLatin1String("event")).toString() == QLatin1String("ready"))
                port = e.value(QLatin1String("port")).toInt();
        }
    }
    if (port == 0) {
        state.SkipWithError("the stand-in did not start");
        return;
    }
    const TJoinedNamespace joined(link.Client);
    if (!joined.Joined()) {
        state.SkipWithError("cannot join the client namespace");
        return;
    }

    // The size of the worker's last pass.
    const int64_t lastPass = TSpeedTestConfig().MaxPassBytes;
    const int rounds = static_cast<int>(state.range(0));
    std::vector<double> curlRate, ownRate, curlCpu, ownCpu, ratio;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            // Alternate who goes first, so neither always meets a warmer machine.
            TRound curl, own;
            if (round % 2 == 0) {
                curl = CurlRound(port, lastPass);
                DownloadedBytes(server);
                own = OwnRound(port, server);
            } else {
                own = OwnRound(port, server);
                curl = CurlRound(port, lastPass);
                DownloadedBytes(server);
            }
            if (curl.Bps <= 0 || own.Bps <= 0) {
                state.SkipWithError("a download failed");
                return;
            }
            std::fprintf(stderr, "round %d: curl %.0f MB/s %.3f s/GB, own %.0f MB/s %.3f s/GB, %.3fx\n", round,
                         curl.Bps / 1e6, curl.CpuPerGB, own.Bps / 1e6, own.CpuPerGB, own.Bps / curl.Bps);
            curlRate.push_back(curl.Bps);
            ownRate.push_back(own.Bps);
            curlCpu.push_back(curl.CpuPerGB);
            ownCpu.push_back(own.CpuPerGB);
            ratio.push_back(own.Bps / curl.Bps);
        }
    }
    state.counters["curl_Bps"] = Median(curlRate);
    state.counters["own_Bps"] = Median(ownRate);
    state.counters["own_to_curl"] = Median(ratio);
    state.counters["own_to_curl_min"] = *std::min_element(ratio.begin(), ratio.end());
    state.counters["curl_cpu_s_per_GB"] = Median(curlCpu);
    state.counters["own_cpu_s_per_GB"] = Median(ownCpu);
    server.closeWriteChannel();
    server.waitForFinished(3000);
}
BENCHMARK(DownloadBesideCurl)->Arg(5)->ArgName("rounds")->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv)
{
    return quellix::bench::RunBenchmarksWith<QCoreApplication>(argc, argv);
}
