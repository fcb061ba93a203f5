// The flow helper's answer time beside many idle TCP sockets while short connections
// come and go: whatever a poll costs per socket of the machine shows here. Namespace
// A holds the idle sockets (loopback connections of holder processes: both ends are
// sockets the helper keeps books of); 100 short connections a second, 10 KB each, go
// between namespaces A and B, made in B to a server in A (downloads: connections
// accepted here) or made in A to a server in B (connections opened here). The
// collector runs in A and is polled once a second, as the program does. Counters: the
// answers' median and longest time (ms), the bytes moved, the shares booked to the
// process in A and counted nowhere, and the start with the first answer (ms).
// The helper reads each owner at the socket's birth (helper 1), or searches /proc for
// it, as where the kernel refuses its probe (helper 2).
// Beside it, a loop in A may start `starts` short processes a second, each making one
// connection of its own to the server (a machine that builds or runs scripts): the
// helper looks for owners at every one of them, and thousands of process ids are
// handed out between the sender's start and its last connection.
// Goal: the median answer beside 30,000 idle sockets within twice that beside 1,000,
// both ways.
//   BM_AnswerBesideIdleSockets/sockets/helper/opened (0: accepted in A, 1: opened in A)/starts
#include "bench/bench_size.h"
#include "bench/flow_bench.h"
#include "core/linux/process_track.h"
#include "core/process_track.h"
#include "support/booked_bytes.h"
#include "support/netns.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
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

// --starts RATE MOVER ADDRESS PORT: starts RATE processes a second, each a mover that
// makes one connection to the server at ADDRESS PORT and ends, until standard input
// ends.
int StartLoop(int rate, const char* mover, const char* address, const char* port)
{
    if (rate <= 0)
        return 2;
    const useconds_t intervalUs = static_cast<useconds_t>(1000000 / rate);
    char mode[] = "tcp-send";
    char bytes[] = "100";
    char count[] = "1";
    char pause[] = "0";
    std::vector<char*> env;
    static char exitNow[] = "QX_MOVER_EXIT=1";
    env.push_back(exitNow);
    for (char** e = environ; *e; ++e)
        env.push_back(*e);
    env.push_back(nullptr);
    for (;;) {
        pollfd in{STDIN_FILENO, POLLIN, 0};
        if (poll(&in, 1, 0) == 1)
            break;
        char* argv[] = {const_cast<char*>(mover), mode, const_cast<char*>(address), const_cast<char*>(port),
                        bytes, count, pause, nullptr};
        pid_t pid = 0;
        posix_spawn(&pid, mover, nullptr, nullptr, argv, env.data());
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        usleep(intervalUs);
    }
    while (waitpid(-1, nullptr, 0) > 0) {
    }
    return 0;
}

// --idle COUNT: COUNT idle TCP sockets, COUNT / 2 loopback connections (both ends
// here); says "ready COUNT" and keeps them until standard input ends.
int HoldIdle(int count)
{
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = static_cast<rlim_t>(count) + 256;
    limit.rlim_max = std::max(limit.rlim_max, limit.rlim_cur);
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 1;
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener, 128) != 0
        || getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length) != 0)
        return 1;
    std::vector<int> held;
    for (int i = 0; i < count / 2; ++i) {
        const int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (c < 0 || connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            return 1;
        const int s = accept(listener, nullptr, nullptr);
        if (s < 0)
            return 1;
        held.push_back(c);
        held.push_back(s);
    }
    close(listener);
    printf("ready %d\n", count);
    fflush(stdout);
    char byte = 0;
    while (read(STDIN_FILENO, &byte, 1) > 0) {
    }
    return 0;
}

constexpr int kPerHolder = 10000;

// Arguments: idle sockets; helper reading owners at birth (1) or searching /proc (2);
// connections accepted in A (0) or opened there (1); processes started a second beside.
void BM_AnswerBesideIdleSockets(benchmark::State& state)
{
    const QString why = test::NetnsUnavailableReason();
    if (!why.isEmpty()) {
        state.SkipWithError(why.toStdString().c_str());
        return;
    }
    const int idle = static_cast<int>(state.range(0));
    const bool search = state.range(1) == 2;
    const bool opened = state.range(2) == 1;
    const int starts = static_cast<int>(state.range(3));
    // Ten seconds of connections, two at the small size.
    const int connections = quellix::bench::Sized(1000, 200);
    test::TNetnsLab lab;
    const test::TNetnsLab::TLink link = bench::AddMoverLink(lab);
    if (!link.Ok()) {
        state.SkipWithError("the namespaces could not be set up");
        return;
    }
    const QString& a = link.A;
    const QString& b = link.B;
    const QString serving = opened ? b : a;  // the server's namespace
    const QString sending = opened ? a : b;
    const QString serverAddress = opened ? QStringLiteral("198.51.100.2") : QStringLiteral("198.51.100.1");
    // A holder keeps 10,000 at most: a process's descriptors are bounded (20,000
    // here, without cap_sys_resource to raise it).
    std::vector<std::unique_ptr<QProcess>> holders;
    for (int left = idle; left > 0; left -= kPerHolder) {
        const QByteArray count = QByteArray::number(std::min(left, kPerHolder));
        holders.push_back(lab.Start(a, QCoreApplication::applicationFilePath(), {"--idle", QString::fromLatin1(count)}));
        QProcess* holder = holders.back().get();
        // Generous bounds: the runs that matter most are those beside a busy machine.
        for (int waited = 0; holder && !holder->canReadLine() && waited < 120000; waited += 100)
            holder->waitForReadyRead(100);
        if (!holder || !holder->canReadLine() || holder->readLine().trimmed() != "ready " + count) {
            state.SkipWithError("the idle sockets' holders did not start");
            return;
        }
    }
    std::unique_ptr<QProcess> server;
    const QString port = bench::StartMoverServer(lab, serving, {"tcp-serve", serverAddress, "0", "10000", "0"}, server);
    if (port.isEmpty()) {
        state.SkipWithError("the server did not start");
        return;
    }
    std::unique_ptr<QProcess> starter;
    if (starts > 0) {
        // From A to the server, as the sender goes (accepted in A, the server would be
        // booked their bytes too: the loop goes beside senders that open in A only).
        starter = lab.Start(a, QCoreApplication::applicationFilePath(),
                            {"--starts", QString::number(starts), bench::MoverPath(), serverAddress, port});
        if (!starter) {
            state.SkipWithError("the loop starting processes did not start");
            return;
        }
    }
    UserRanges().Parse(QString(), false);
    TPlatformProcessCollector::TOptions options;
    options.HelperPath = QStringLiteral(QX_FLOWHELPER_PATH);
    options.OnStopped = [] {};
    options.SearchOwners = search;
    std::unique_ptr<TPlatformProcessCollector> collector;
    QElapsedTimer starting;
    starting.start();
    lab.RunIn(a, [&] { collector = std::make_unique<TPlatformProcessCollector>(options); });
    if (!collector) {
        state.SkipWithError("the helper did not start");
        return;
    }
    // The first answer lists every idle socket: not what is measured, but the start
    // with it, which finds the owners of every idle socket, is said.
    collector->Poll();
    state.counters["start_ms"] = static_cast<double>(starting.elapsed());
    std::vector<double> answers;
    uint64_t moved = 0;
    uint64_t booked = 0;
    uint64_t unattributed = 0;
    for (auto _ : state) {
        const uint64_t unattributedBefore = collector->Book().Stats.Unattributed;
        std::unique_ptr<QProcess> sender = lab.Start(
            sending, bench::MoverPath(), {"tcp-send", serverAddress, port, "100", QString::number(connections), "10"});
        if (!sender) {
            state.SkipWithError("the sender did not start");
            break;
        }
        const qint64 booker = opened ? sender->processId() : server->processId();
        const test::TMoverDone done = bench::AwaitSender(*sender, [&] {
            QElapsedTimer answer;
            answer.start();
            collector->Poll();
            answers.push_back(static_cast<double>(answer.nsecsElapsed()) / 1e6);
        });
        if (!done.Ok) {
            state.SkipWithError("the sender failed");
            break;
        }
        bench::EndSender(*sender);
        collector->Poll();
        booked += test::UnsavedBooked(static_cast<uint32_t>(booker));
        unattributed += collector->Book().Stats.Unattributed - unattributedBefore;
        moved += done.Sent + done.Received;
    }
    std::sort(answers.begin(), answers.end());
    state.counters["sockets"] = idle;
    state.counters["starts"] = starts;
    const TFlowBook::TStats& found = collector->Book().Stats;
    state.counters["new_asked"] = static_cast<double>(found.NewAsked);
    state.counters["new_passed"] = static_cast<double>(found.NewPassed);
    state.counters["searches"] = static_cast<double>(found.Searches);
    state.counters["search_ms"] = static_cast<double>(found.SearchMs);
    state.counters["answers"] = static_cast<double>(answers.size());
    state.counters["answer_ms_median"] = answers.empty() ? 0 : answers[answers.size() / 2];
    state.counters["answer_ms_max"] = answers.empty() ? 0 : answers.back();
    state.counters["moved"] = static_cast<double>(moved);
    state.counters["booked_pct"] = moved ? 100.0 * static_cast<double>(booked) / static_cast<double>(moved) : 0;
    state.counters["lost_pct"] =
        moved ? 100.0 * (static_cast<double>(moved) - static_cast<double>(booked + unattributed))
                    / static_cast<double>(moved)
              : 0;
    collector.reset();
    if (starter)
        holders.push_back(std::move(starter));
    holders.push_back(std::move(server));
    for (auto& process : holders) {
        process->closeWriteChannel();
        process->waitForFinished(60000);
    }
}
// Every case builds its own namespaces and sockets: at the small size one case each way.
void AnswerCases(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"sockets", "helper", "opened", "starts"});
    if (quellix::bench::SmallSizes()) {
        b->Args({200, 2, 0, 0})->Args({200, 1, 1, 0})->Args({200, 2, 1, 100});
        return;
    }
    for (const int opened : {0, 1})
        for (const int helper : {2, 1})
            for (const int sockets : {1000, 10000, 30000})
                b->Args({sockets, helper, opened, 0});
    // Searched, opened in A by a new program beside a machine starting 400 processes
    // a second.
    b->Args({30000, 2, 1, 400});
}
BENCHMARK(BM_AnswerBesideIdleSockets)
    ->Apply(AnswerCases)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && strcmp(argv[1], "--idle") == 0)
        return HoldIdle(atoi(argv[2]));
    if (argc == 6 && strcmp(argv[1], "--starts") == 0)
        return StartLoop(atoi(argv[2]), argv[3], argv[4], argv[5]);
    // The runs start their programs through QProcess.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
