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
// Beside it, a loop in A may start `starts` short processes a second (a machine that
// builds, runs scripts or a test suite): thousands of process ids are handed out
// between the sender's start and its last connection. With `connecting` 0 they hold
// no socket (/bin/true), as most such processes; with 1 each makes one connection of
// its own to the server, and the helper looks for an owner at every one of them.
// Counters of the loop: the starts a second it made (loop_starts_per_s) and the
// machine's while the sender ran (machine_starts_per_s, /proc/stat). The helper's
// processor time from the first answer to the last, as a share of one processor
// (helper_cpu_pct): it must stay light beside the machine's other work.
// With `late` above 0 the sender makes its first connection that many milliseconds
// after it started (a program's start-up and name lookups): the loop's ids pile up
// behind it meanwhile, with no socket wanted, and are all new at its first SYN.
// Goal: the median answer beside 30,000 idle sockets within twice that beside 1,000,
// both ways.
//   BM_AnswerBesideIdleSockets/sockets/helper/opened (0: accepted in A, 1: opened in A)/starts/connecting/late
#include "bench/bench_size.h"
#include "bench/flow_bench.h"
#include "core/linux/process_track.h"
#include "core/process_track.h"
#include "flowhelper/process_starts.h"
#include "support/booked_bytes.h"
#include "support/netns.h"
#include "support/paced_starts.h"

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
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

extern char** environ;

namespace {

using namespace quellix;

// --starts RATE PROGRAM ARGS...: starts PROGRAM ARGS RATE times a second (each runs on
// its own and is reaped once ended) until standard input ends, then says "started N MS"
// (N processes in MS milliseconds). The starts keep to their times: one that comes late
// does not delay the next, and after a stall of more than a second the loop goes on
// from where it is rather than catching up at once.
int StartLoop(int rate, char** argv)
{
    if (rate <= 0)
        return 2;
    // A mover ends as soon as it has moved its bytes.
    std::vector<char*> env;
    static char exitNow[] = "QX_MOVER_EXIT=1";
    env.push_back(exitNow);
    for (char** e = environ; *e; ++e)
        env.push_back(*e);
    env.push_back(nullptr);
    QElapsedTimer timer;
    timer.start();
    const uint64_t started = test::RunPacedStarts(rate, argv, env.data());
    printf("started %llu %lld\n", static_cast<unsigned long long>(started), static_cast<long long>(timer.elapsed()));
    fflush(stdout);
    return 0;
}

// The processor time a process has used (user and system), in milliseconds.
double CpuMs(int pid)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/stat", pid);
    FILE* stat = fopen(path, "re");
    if (!stat)
        return 0;
    char text[1024] = {};
    const size_t n = fread(text, 1, sizeof text - 1, stat);
    fclose(stat);
    text[n] = 0;
    // Fields 14 and 15, counted after the command name, which may hold blanks.
    const char* p = strrchr(text, ')');
    unsigned long long user = 0;
    unsigned long long system = 0;
    if (!p || sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &user, &system) != 2)
        return 0;
    return 1000.0 * static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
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

// A sender started waiting (QX_MOVER_WAIT=1) is let go lateMs after its start, once it
// has said it waits; everySecond runs once a second meanwhile (the program's poll).
// False when it did not say so within a minute.
bool ReleaseLate(QProcess& sender, qint64 lateMs, const std::function<void()>& everySecond)
{
    QElapsedTimer started;
    started.start();
    QElapsedTimer polled;
    polled.start();
    QByteArray said;
    const auto pass = [&] {
        sender.waitForReadyRead(20);
        if (polled.elapsed() >= 1000) {
            polled.restart();
            everySecond();
        }
    };
    while (!said.contains("waiting\n") && sender.state() != QProcess::NotRunning && started.elapsed() < 60000) {
        pass();
        said += sender.readLine();
    }
    if (!said.contains("waiting\n"))
        return false;
    while (started.elapsed() < lateMs)
        pass();
    return sender.write("\n") == 1 && sender.waitForBytesWritten(10000);
}

// Arguments: idle sockets; helper reading owners at birth (1) or searching /proc (2);
// connections accepted in A (0) or opened there (1); processes started a second beside;
// whether each of them makes a connection (1) or none (0); the sender's first
// connection this many milliseconds after its start.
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
    const bool connecting = state.range(4) == 1;
    const qint64 lateMs = state.range(5);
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
        // Connecting, from A to the server as the sender goes (accepted in A, the
        // server would be booked their bytes too: such a loop goes beside senders that
        // open in A only).
        QStringList loop{"--starts", QString::number(starts)};
        if (connecting)
            loop << bench::MoverPath() << "tcp-send" << serverAddress << port << "100" << "1" << "0";
        else
            loop << QStringLiteral("/bin/true");
        starter = lab.Start(a, QCoreApplication::applicationFilePath(), loop);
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
    const double helperCpuBefore = CpuMs(collector->HelperPid());
    QElapsedTimer running;
    running.start();
    std::vector<double> answers;
    uint64_t moved = 0;
    uint64_t booked = 0;
    uint64_t unattributed = 0;
    uint64_t machineStarts = 0;
    QElapsedTimer sendTime;
    qint64 sendingMs = 0;
    for (auto _ : state) {
        const uint64_t machineStartsBefore = flow::Forks();
        sendTime.start();
        const uint64_t unattributedBefore = collector->Book().Stats.Unattributed;
        if (lateMs > 0)
            qputenv("QX_MOVER_WAIT", "1");
        std::unique_ptr<QProcess> sender = lab.Start(
            sending, bench::MoverPath(), {"tcp-send", serverAddress, port, "100", QString::number(connections), "10"});
        qunsetenv("QX_MOVER_WAIT");
        if (!sender) {
            state.SkipWithError("the sender did not start");
            break;
        }
        const qint64 booker = opened ? sender->processId() : server->processId();
        const auto answerPoll = [&] {
            QElapsedTimer answer;
            answer.start();
            collector->Poll();
            answers.push_back(static_cast<double>(answer.nsecsElapsed()) / 1e6);
        };
        if (lateMs > 0 && !ReleaseLate(*sender, lateMs, answerPoll)) {
            state.SkipWithError("the sender did not wait");
            break;
        }
        const test::TMoverDone done = bench::AwaitSender(*sender, answerPoll);
        if (!done.Ok) {
            state.SkipWithError("the sender failed");
            break;
        }
        sendingMs += sendTime.elapsed();
        machineStarts += flow::Forks() - machineStartsBefore;
        bench::EndSender(*sender);
        collector->Poll();
        booked += test::UnsavedBooked(static_cast<uint32_t>(booker));
        unattributed += collector->Book().Stats.Unattributed - unattributedBefore;
        moved += done.Sent + done.Received;
    }
    std::sort(answers.begin(), answers.end());
    state.counters["sockets"] = idle;
    state.counters["starts"] = starts;
    state.counters["connecting"] = connecting ? 1 : 0;
    state.counters["late_ms"] = static_cast<double>(lateMs);
    state.counters["machine_starts_per_s"] =
        sendingMs > 0 ? 1000.0 * static_cast<double>(machineStarts) / static_cast<double>(sendingMs) : 0;
    state.counters["helper_cpu_pct"] = 100.0 * (CpuMs(collector->HelperPid()) - helperCpuBefore)
                                       / static_cast<double>(std::max<qint64>(running.elapsed(), 1));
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
    if (starter) {
        starter->closeWriteChannel();
        starter->waitForFinished(60000);
        unsigned long long loopStarted = 0;
        long long loopMs = 0;
        if (sscanf(starter->readAllStandardOutput().constData(), "started %llu %lld", &loopStarted, &loopMs) == 2
            && loopMs > 0)
            state.counters["loop_starts_per_s"] =
                1000.0 * static_cast<double>(loopStarted) / static_cast<double>(loopMs);
    }
    holders.push_back(std::move(server));
    for (auto& process : holders) {
        process->closeWriteChannel();
        process->waitForFinished(60000);
    }
}
// Every case builds its own namespaces and sockets: at the small size one case each way.
void AnswerCases(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"sockets", "helper", "opened", "starts", "connecting", "late"});
    if (quellix::bench::SmallSizes()) {
        b->Args({200, 2, 0, 0, 0, 0})->Args({200, 1, 1, 0, 0, 0})->Args({200, 2, 1, 400, 0, 500});
        return;
    }
    for (const int opened : {0, 1})
        for (const int helper : {2, 1})
            for (const int sockets : {1000, 10000, 30000})
                b->Args({sockets, helper, opened, 0, 0, 0});
    // Searched, opened in A by a new program beside a machine starting 400 processes
    // a second: processes without a socket, as a build or a test suite starts them,
    // and processes each with a connection of its own, where the search is at work
    // all the time. And a program whose first connection comes 2 s after its start,
    // with the loop and without, and 35 s after it beside the loop (a long-lived agent
    // that polls with fresh short connections).
    b->Args({30000, 2, 1, 400, 0, 0})->Args({30000, 2, 1, 400, 1, 0});
    b->Args({30000, 2, 1, 0, 0, 2000})->Args({30000, 2, 1, 400, 0, 2000});
    b->Args({30000, 2, 1, 400, 0, 35000});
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
    if (argc >= 4 && strcmp(argv[1], "--starts") == 0)
        return StartLoop(atoi(argv[2]), argv + 3);
    // The runs start their programs through QProcess.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
