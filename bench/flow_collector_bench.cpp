// One per-application poll with 1,000 open TCP sockets, beside the bare sock_diag
// dumps of the same sockets in the same run. The sockets belong to a second process
// (this program started again with --hold), so the helper reports them: the poll is
// the helper's IPv4 and IPv6 dumps, the records over the pipe, and their booking into
// the table. Goal: a poll within twice the bare dumps.
//   BM_BareDumps         the two dumps with INFO, as the helper asks for them
//   BM_PollIdle          a poll in which no socket moved (no records)
//   BM_PollAllMoved      a poll after every socket moved a byte (1,000 records booked)
//
// Short outgoing TCP connections from one living process in a network namespace,
// 100 KB each to a server in another namespace, polled once a second as the program
// does; the bare transfer (no helper) beside them. Counters: bytes moved, booked to
// the sending process, counted by the helper as unattributed, and the booked share.
// The helper reads each owner at the socket's birth (helper 1), or, as where the
// kernel refuses its probe, searches /proc for it (helper 2), side by side.
// Goal: at least 99.5 % booked at birth, for 500 connections back to back and for
// 100 spaced 200 ms apart, also with as many `stress-ng --cpu` workers as the
// machine has cores running beside it; booked plus unattributed is always all of it
// (but for a FIN byte here and there).
//   BM_ShortConnections/think/pause/count/helper
//
// The Applications source made on the main thread beside 21,000 idle sockets: the
// main thread's longest pause while its helper starts (seconds, beside that many
// sockets). Goal: under 200 ms.
//   BM_SourceStartBesideManySockets
#include "bench/bench_size.h"
#include "bench/flow_bench.h"
#include "core/db.h"
#include "core/linux/process_track.h"
#include "core/monitoring.h"
#include "core/process_track.h"
#ifdef QX_BENCH_NETNS
#include "support/booked_bytes.h"
#include "support/netns.h"
#include "support/own_request.h"
#endif

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <libmnl/libmnl.h>
#include <linux/inet_diag.h>
#include <linux/sock_diag.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

extern char** environ;

namespace {

using namespace quellix;

constexpr int kPairs = 500;  // 1,000 connected sockets

// --hold: 500 loopback connections; a 't' on standard input makes every client send
// one byte (answered with "ok"); the end of standard input ends it.
int Hold()
{
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener, kPairs) != 0
        || getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length) != 0)
        return 1;
    std::vector<int> clients;
    std::vector<int> servers;
    for (int i = 0; i < kPairs; ++i) {
        const int c = socket(AF_INET, SOCK_STREAM, 0);
        if (connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            return 1;
        clients.push_back(c);
        servers.push_back(accept(listener, nullptr, nullptr));
    }
    close(listener);
    printf("ok\n");
    fflush(stdout);
    char command = 0;
    while (read(STDIN_FILENO, &command, 1) == 1) {
        if (command != 't')
            continue;
        for (int c : clients)
            send(c, "x", 1, 0);
        char byte = 0;
        for (int s : servers)
            recv(s, &byte, 1, 0);
        printf("ok\n");
        fflush(stdout);
    }
    return 0;
}

class THolder {
public:
    THolder()
    {
        int in[2];
        int out[2];
        if (pipe(in) != 0 || pipe(out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        char self[] = "/proc/self/exe";
        char hold[] = "--hold";
        char* argv[] = {self, hold, nullptr};
        if (posix_spawn(&m_pid, self, &actions, nullptr, argv, environ) != 0)
            m_pid = 0;
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        m_in = in[1];
        m_out = fdopen(out[0], "r");
        m_ready = WaitOk();
    }
    ~THolder()
    {
        close(m_in);
        if (m_pid > 0)
            waitpid(m_pid, nullptr, 0);
        if (m_out)
            fclose(m_out);
    }
    bool Ready() const { return m_ready; }
    bool MoveAll() { return write(m_in, "t", 1) == 1 && WaitOk(); }

private:
    bool WaitOk()
    {
        char line[16];
        return m_out && fgets(line, sizeof line, m_out) && strncmp(line, "ok", 2) == 0;
    }
    pid_t m_pid = 0;
    int m_in = -1;
    FILE* m_out = nullptr;
    bool m_ready = false;
};

THolder& Holder()
{
    static THolder holder;
    return holder;
}

TPlatformProcessCollector& Collector()
{
    static std::unique_ptr<TPlatformProcessCollector> collector = [] {
        // Loopback connections count once custom ranges exist and leave them out.
        UserRanges().Parse(QStringLiteral("192.0.2.0/24"), false);
        TPlatformProcessCollector::TOptions options;
        options.HelperPath = QStringLiteral(QX_FLOWHELPER_PATH);
        options.OnStopped = [] {};
        auto c = std::make_unique<TPlatformProcessCollector>(options);
        c->Poll();  // the first answer lists every socket
        return c;
    }();
    return *collector;
}

bool DumpFamily(mnl_socket* nl, int family, std::vector<char>& buffer, unsigned& seq)
{
    char request[MNL_SOCKET_BUFFER_SIZE];
    nlmsghdr* nlh = mnl_nlmsg_put_header(request);
    nlh->nlmsg_type = SOCK_DIAG_BY_FAMILY;
    nlh->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    nlh->nlmsg_seq = ++seq;
    auto* req = static_cast<inet_diag_req_v2*>(mnl_nlmsg_put_extra_header(nlh, sizeof(inet_diag_req_v2)));
    req->sdiag_family = static_cast<uint8_t>(family);
    req->sdiag_protocol = IPPROTO_TCP;
    req->idiag_states = ~0u & ~(1u << 6) & ~(1u << 12);
    req->idiag_ext = 1 << (INET_DIAG_INFO - 1);
    if (mnl_socket_sendto(nl, nlh, nlh->nlmsg_len) < 0)
        return false;
    for (;;) {
        const ssize_t n = mnl_socket_recvfrom(nl, buffer.data(), buffer.size());
        if (n <= 0)
            return false;
        const int rc = mnl_cb_run(buffer.data(), static_cast<size_t>(n), seq, mnl_socket_get_portid(nl),
                                  [](const nlmsghdr*, void*) { return MNL_CB_OK; }, nullptr);
        if (rc <= MNL_CB_STOP)
            return rc == MNL_CB_STOP;
    }
}

void BM_BareDumps(benchmark::State& state)
{
    if (!Holder().Ready()) {
        state.SkipWithError("the socket holder did not start");
        return;
    }
    mnl_socket* nl = mnl_socket_open(NETLINK_SOCK_DIAG);
    mnl_socket_bind(nl, 0, MNL_SOCKET_AUTOPID);
    std::vector<char> buffer(MNL_SOCKET_BUFFER_SIZE * 4);
    unsigned seq = 0;
    for (auto _ : state) {
        if (!DumpFamily(nl, AF_INET, buffer, seq) || !DumpFamily(nl, AF_INET6, buffer, seq))
            state.SkipWithError("sock_diag dump failed");
    }
    mnl_socket_close(nl);
}
BENCHMARK(BM_BareDumps)->Unit(benchmark::kMicrosecond);

void BM_PollIdle(benchmark::State& state)
{
    if (!Holder().Ready()) {
        state.SkipWithError("the socket holder did not start");
        return;
    }
    TPlatformProcessCollector& collector = Collector();
    for (auto _ : state)
        collector.Poll();
    state.counters["sockets"] = collector.Book().SocketCount();
}
BENCHMARK(BM_PollIdle)->Unit(benchmark::kMicrosecond);

void BM_PollAllMoved(benchmark::State& state)
{
    if (!Holder().Ready()) {
        state.SkipWithError("the socket holder did not start");
        return;
    }
    TPlatformProcessCollector& collector = Collector();
    for (auto _ : state) {
        state.PauseTiming();
        Holder().MoveAll();
        state.ResumeTiming();
        collector.Poll();
    }
    state.counters["sockets"] = collector.Book().SocketCount();
}
BENCHMARK(BM_PollAllMoved)->Unit(benchmark::kMicrosecond);

#ifdef QX_BENCH_NETNS

// Arguments: server think time (ms), pause between connections (ms), connections,
// helper reading owners at birth (1) or searching /proc (2), or the bare transfer (0).
void BM_ShortConnections(benchmark::State& state)
{
    const QString why = test::NetnsUnavailableReason();
    if (!why.isEmpty()) {
        state.SkipWithError(why.toStdString().c_str());
        return;
    }
    const int thinkMs = static_cast<int>(state.range(0));
    const int pauseMs = static_cast<int>(state.range(1));
    // A twenty-fifth of the connections at the small size.
    const int count = quellix::bench::Sized(static_cast<int>(state.range(2)), std::max(1, static_cast<int>(state.range(2)) / 25));
    const bool helper = state.range(3) != 0;
    test::TNetnsLab lab;
    const test::TNetnsLab::TLink link = bench::AddMoverLink(lab);
    if (!link.Ok()) {
        state.SkipWithError("the namespaces could not be set up");
        return;
    }
    const QString& a = link.A;
    std::unique_ptr<QProcess> server;
    const QString port = bench::StartMoverServer(
        lab, link.B, {"tcp-serve", "198.51.100.2", "0", "1000", QString::number(thinkMs)}, server);
    if (port.isEmpty()) {
        state.SkipWithError("the server did not start");
        return;
    }
    UserRanges().Parse(QString(), false);
    std::unique_ptr<TPlatformProcessCollector> collector;
    if (helper) {
        TPlatformProcessCollector::TOptions options;
        options.HelperPath = QStringLiteral(QX_FLOWHELPER_PATH);
        options.OnStopped = [] {};
        options.ReplyTimeoutMs = 60000;
        options.SearchOwners = state.range(3) == 2;
        lab.RunIn(a, [&] { collector = std::make_unique<TPlatformProcessCollector>(options); });
        if (!collector) {
            state.SkipWithError("the helper did not start");
            return;
        }
        collector->Poll();
    }
    uint64_t moved = 0;
    uint64_t booked = 0;
    uint64_t unattributed = 0;
    for (auto _ : state) {
        const uint64_t unattributedBefore = collector ? collector->Book().Stats.Unattributed : 0;
        std::unique_ptr<QProcess> sender = lab.Start(
            a, bench::MoverPath(),
            {"tcp-send", "198.51.100.2", port, "100000", QString::number(count), QString::number(pauseMs)});
        if (!sender) {
            state.SkipWithError("the sender did not start");
            break;
        }
        const qint64 pid = sender->processId();
        const test::TMoverDone done = bench::AwaitSender(*sender, [&] {
            if (collector)
                collector->Poll();
        });
        state.PauseTiming();
        if (!done.Ok) {
            state.SkipWithError("the sender failed");
            break;
        }
        // The sender lived through all its connections.
        bench::EndSender(*sender);
        if (collector) {
            collector->Poll();
            booked += test::UnsavedBooked(static_cast<uint32_t>(pid));
            unattributed += collector->Book().Stats.Unattributed - unattributedBefore;
            ProcessTrack().Clear();
        }
        moved += done.Sent + done.Received;
        state.ResumeTiming();
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["moved"] = static_cast<double>(moved) / runs;
    if (helper) {
        state.counters["booked"] = static_cast<double>(booked) / runs;
        state.counters["unattributed"] = static_cast<double>(unattributed) / runs;
        state.counters["booked_pct"] = moved ? 100.0 * static_cast<double>(booked) / static_cast<double>(moved) : 0;
        state.counters["lost_pct"] =
            moved ? 100.0 * (static_cast<double>(moved) - static_cast<double>(booked + unattributed))
                        / static_cast<double>(moved)
                  : 0;
    }
    collector.reset();
    server->closeWriteChannel();
    server->waitForFinished(5000);
}
// Every case builds its own namespaces: at the small size only the first with the
// helper runs.
void ShortConnectionCases(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"think", "pause", "count", "helper"});
    if (quellix::bench::SmallSizes()) {
        b->Args({0, 0, 500, 1});
        return;
    }
    b->Args({0, 0, 500, 0})->Args({0, 0, 500, 1})->Args({0, 0, 500, 2});
    b->Args({20, 0, 500, 0})->Args({20, 0, 500, 1})->Args({20, 0, 500, 2});
    b->Args({0, 200, 100, 1})->Args({0, 200, 100, 2});
}
BENCHMARK(BM_ShortConnections)
    ->Apply(ShortConnectionCases)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The Applications source made on the main thread beside many idle sockets (two
// holders in namespace A, 10,500 each), as at the program's start or when the user
// switches the source on, while a 10 ms timer ticks on the main thread. Counters:
// the longest gap between two ticks from just before the source is made until its
// helper is attached (the tray, the graphs and the one-second tick wait as long),
// and how long the helper took to be attached. Goal: a longest gap under 200 ms,
// however long the start takes.
void BM_SourceStartBesideManySockets(benchmark::State& state)
{
    const QString why = test::NetnsUnavailableReason();
    if (!why.isEmpty()) {
        state.SkipWithError(why.toStdString().c_str());
        return;
    }
    const QString mover = bench::MoverPath();
    test::TNetnsLab lab;
    const QString a = lab.AddNamespace();
    if (a.isEmpty()) {
        state.SkipWithError("the namespace could not be set up");
        return;
    }
    const int perHolder = quellix::bench::Sized(10500, 500);
    std::vector<std::unique_ptr<QProcess>> holders;
    for (int i = 0; i < 2; ++i) {
        holders.push_back(lab.Start(a, mover, {"hold", QString::number(perHolder)}));
        QByteArray ready;
        for (int waited = 0; holders.back() && !holders.back()->canReadLine() && waited < 120000; waited += 100)
            holders.back()->waitForReadyRead(100);
        if (holders.back() && holders.back()->canReadLine())
            ready = holders.back()->readLine().trimmed();
        if (ready != "ready " + QByteArray::number(perHolder)) {
            state.SkipWithError("the socket holders did not start");
            return;
        }
    }
    QTemporaryDir dir;
    SetDatabase(std::make_unique<TQuellixDB>(dir.filePath(QStringLiteral("usage.db3"))));
    TProcessCollector::SetPlatformFactory([&]() -> std::unique_ptr<TProcessCollector> {
        TPlatformProcessCollector::TOptions options;
        options.HelperPath = QStringLiteral(QX_FLOWHELPER_PATH);
        options.OnStopped = [] {};
        std::unique_ptr<TProcessCollector> collector;
        lab.RunIn(a, [&] {
            try {
                collector = std::make_unique<TPlatformProcessCollector>(options);
            } catch (...) {
            }
        });
        return collector;
    });
    double longestGap = 0;
    double startMs = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        qint64 lastTick = 0;
        qint64 longest = 0;
        qint64 madeAt = 0;
        qint64 attachedAt = -1;
        std::unique_ptr<TProcessDevice> device;
        QEventLoop loop;
        QTimer tick;
        tick.setInterval(10);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const qint64 now = clock.elapsed();
            longest = std::max(longest, now - lastTick);
            lastTick = now;
            if (!device) {
                madeAt = now;
                device = std::make_unique<TProcessDevice>([] { return true; });
                device->Start();
            } else if (!test::OwnRequestWouldWait() || now - madeAt > 120000) {
                attachedAt = now;
                loop.quit();
            }
        });
        tick.start();
        loop.exec();
        longestGap = std::max(longestGap, static_cast<double>(longest));
        startMs = static_cast<double>(attachedAt - madeAt);
        if (!device || !device->HasCollector())
            state.SkipWithError("the helper did not start");
        device.reset();
    }
    state.counters["sockets"] = 2.0 * perHolder;
    state.counters["longest_gap_ms"] = longestGap;
    state.counters["start_ms"] = startMs;
    TProcessCollector::SetPlatformFactory({});
    FreeDatabase();
    for (auto& holder : holders) {
        holder->closeWriteChannel();
        holder->waitForFinished(60000);
    }
}
BENCHMARK(BM_SourceStartBesideManySockets)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

#endif  // QX_BENCH_NETNS

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && strcmp(argv[1], "--hold") == 0)
        return Hold();
    // The short-connection runs start their programs through QProcess.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
