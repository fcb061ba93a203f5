// The flow helper's questions about the sockets it keeps, beside few and many of
// them: whether a connection the dumps list was accepted on a listener of its port.
// The tracker is fed dump entries directly (no kernel tables), so that what is
// measured is the books alone. Its test counts the listening sockets a question
// reads; this keeps the time.
#include "bench/bench_size.h"
#include "flowhelper/flow_tracker.h"

#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

namespace {

using quellix::flow::TDiagEntry;
using quellix::flow::TEndpoint;
using quellix::flow::TFlowTracker;

TEndpoint V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port)
{
    TEndpoint e;
    e.Family = AF_INET;
    e.Addr[0] = a;
    e.Addr[1] = b;
    e.Addr[2] = c;
    e.Addr[3] = d;
    e.Port = port;
    return e;
}

TDiagEntry Entry(uint64_t cookie, const TEndpoint& local, const TEndpoint& remote, bool listening)
{
    TDiagEntry entry;
    entry.Cookie = cookie;
    entry.Local = local;
    entry.Remote = remote;
    entry.State = listening ? quellix::flow::TCP_STATE_LISTEN : 1;
    entry.HasInfo = true;
    entry.Info.tcpi_state = entry.State;
    return entry;
}

// The tracker says it is at work when its standard input is readable (a request):
// while it is measured none comes.
class TQuietInput {
public:
    TQuietInput()
    {
        if (pipe(m_pipe) != 0)
            return;
        m_saved = dup(STDIN_FILENO);
        dup2(m_pipe[0], STDIN_FILENO);
    }
    ~TQuietInput()
    {
        if (m_saved >= 0) {
            dup2(m_saved, STDIN_FILENO);
            close(m_saved);
        }
        close(m_pipe[0]);
        close(m_pipe[1]);
    }

private:
    int m_pipe[2] = {-1, -1};
    int m_saved = -1;
};

// A thousand connections of the first dumps, half of them on a listener's port,
// beside state.range(0) sockets kept already (a fresh tracker for each).
void BM_AThousandListenerQuestions(benchmark::State& state)
{
    TQuietInput quiet;
    uint64_t read = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto tracker = std::make_unique<TFlowTracker>();
        uint64_t cookie = 1;
        for (uint16_t port = 1000; port < 1008; ++port)
            tracker->OnTcp(Entry(cookie++, V4(0, 0, 0, 0, port), TEndpoint{AF_INET, {}, 0}, true), false);
        int n = 0;
        const auto connection = [&] {
            const uint16_t port = static_cast<uint16_t>(n % 2 == 0 ? 1000 + n % 8 : 40000 + n % 8);
            const TEndpoint remote = V4(192, static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                                        static_cast<uint8_t>(n >> 8), static_cast<uint16_t>(n));
            tracker->OnTcp(Entry(cookie++, V4(10, 0, 0, 1, port), remote, false), false);
            ++n;
        };
        while (n < state.range(0))
            connection();
        const uint64_t before = tracker->ListenerEntriesRead();
        state.ResumeTiming();
        for (int i = 0; i < 1000; ++i)
            connection();
        state.PauseTiming();
        read += tracker->ListenerEntriesRead() - before;
        tracker.reset();
        state.ResumeTiming();
    }
    state.counters["listeners_read"] =
        benchmark::Counter(static_cast<double>(read), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_AThousandListenerQuestions)
    ->Arg(2000)
    ->Arg(quellix::bench::Sized(60000, 4000))
    ->Iterations(quellix::bench::Sized(20, 2))
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
