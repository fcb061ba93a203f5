// Accuracy of the speed test: a veth pair between two network namespaces, each
// direction rate-shaped with tc's token bucket (tbf), the loopback stand-in of the
// service (tests/support/py/speed_server.py) in one namespace and the worker in the
// other; the measured download and upload rates beside the goodput a plain TCP
// transfer reaches on the same link in the same run. That part needs root and runs
// only by hand (it takes about a minute); under CTest's small sizes only the
// sampler's cost per counted chunk is measured.
#include "bench/bench_main.h"
#include "bench/bench_size.h"
#include "core/speed_test.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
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
    bool Up(const QString& downRate, const QString& upRate)
    {
        const QString s = Server, c = Client;
        return Run({"netns", "add", s}) && Run({"netns", "add", c})
               && Run({"link", "add", VethS, "netns", s, "type", "veth", "peer", "name", VethC, "netns", c})
               && Run({"-n", s, "addr", "add", "10.199.1.1/24", "dev", VethS})
               && Run({"-n", c, "addr", "add", "10.199.1.2/24", "dev", VethC})
               && Run({"-n", s, "link", "set", VethS, "up"}) && Run({"-n", c, "link", "set", VethC, "up"})
               && Run({"-n", s, "link", "set", "lo", "up"}) && Run({"-n", c, "link", "set", "lo", "up"})
               // No netem on this kernel: the shaping is the token bucket alone.
               && Run({"netns", "exec", s, "tc", "qdisc", "add", "dev", VethS, "root", "tbf", "rate", downRate,
                       "burst", "64kb", "latency", "50ms"})
               && Run({"netns", "exec", c, "tc", "qdisc", "add", "dev", VethC, "root", "tbf", "rate", upRate,
                       "burst", "64kb", "latency", "50ms"});
    }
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
    const int ns = open(("/run/netns/" + link.Client.toStdString()).c_str(), O_RDONLY | O_CLOEXEC);
    if (ns < 0 || setns(ns, CLONE_NEWNET) != 0) {
        state.SkipWithError("cannot join the client namespace");
        return;
    }
    close(ns);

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
        worker.OnServerError = [&](const QString&) { done = true; };
        worker.OnUpload = [&](int64_t average, int64_t) { up = static_cast<double>(average); };
        worker.OnDownload = [&](int64_t average, int64_t) { down = static_cast<double>(average); };
        worker.OnFinished = [&] { done = true; };
        while (!info && !done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
        worker.StartTest();
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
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

}  // namespace

int main(int argc, char** argv)
{
    return quellix::bench::RunBenchmarksWith<QCoreApplication>(argc, argv);
}
