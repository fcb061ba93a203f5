#include "flowhelper/flow_tracker.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <vector>

namespace quellix::flow {
namespace {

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

// A dump's entry for an open TCP socket: a listener, or a connection of these ends.
TDiagEntry Entry(uint64_t cookie, const TEndpoint& local, const TEndpoint& remote, bool listening)
{
    TDiagEntry entry;
    entry.Cookie = cookie;
    entry.Local = local;
    entry.Remote = remote;
    entry.State = listening ? TCP_STATE_LISTEN : 1;
    entry.HasInfo = true;
    entry.Info.tcpi_state = entry.State;
    return entry;
}

// Every connection the first dumps list asks for a listener on its local port (one
// there means it was accepted). The listeners are kept by port: a question reads the
// same listening sockets beside 60,000 sockets as beside a few thousand, the one on
// its port. Asked by walking every socket, the last thousand connections of the dump
// read tens of times what the first thousand did. Counted, not timed: on a loaded
// machine a thousand questions took 38 ms against 11 for the first, with nothing
// grown but the machine's load (their time is flow_tracker_bench's).
TEST(FlowTrackerLookups, AListenerIsFoundByItsPortWhateverTheSocketsBesideIt)
{
    constexpr int kChunk = 1000;
    constexpr int kChunks = 60;
    // The tracker says it is at work when its standard input is readable (a request):
    // here none comes.
    int quiet[2];
    ASSERT_EQ(pipe(quiet), 0);
    const int input = dup(STDIN_FILENO);
    dup2(quiet[0], STDIN_FILENO);
    TFlowTracker tracker;
    uint64_t cookie = 1;
    // Listeners on every address, on one address, and an IPv6 one, on a few ports.
    for (uint16_t port = 1000; port < 1008; ++port) {
        tracker.OnTcp(Entry(cookie++, V4(0, 0, 0, 0, port), TEndpoint{AF_INET, {}, 0}, true), false);
        tracker.OnTcp(Entry(cookie++, V4(10, 0, 0, 1, static_cast<uint16_t>(port + 100)), TEndpoint{AF_INET, {}, 0},
                            true),
                      false);
    }
    std::vector<uint64_t> chunkReads;
    for (int chunk = 0; chunk < kChunks; ++chunk) {
        const uint64_t before = tracker.ListenerEntriesRead();
        for (int i = 0; i < kChunk; ++i) {
            const int n = chunk * kChunk + i;
            // Half on a listener's port (accepted there), half on none.
            const uint16_t port = static_cast<uint16_t>(n % 2 == 0 ? 1000 + n % 8 : 40000 + n % 8);
            const TEndpoint remote =
                V4(192, 0, static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8), static_cast<uint16_t>(n));
            tracker.OnTcp(Entry(cookie++, V4(10, 0, 0, 1, port), remote, false), false);
        }
        chunkReads.push_back(tracker.ListenerEntriesRead() - before);
    }
    dup2(input, STDIN_FILENO);
    close(input);
    close(quiet[0]);
    close(quiet[1]);
    printf("listening sockets read for a thousand connections beside %d sockets: %llu; beside %d: %llu\n",
           2 * kChunk, static_cast<unsigned long long>(chunkReads.front()), kChunks * kChunk,
           static_cast<unsigned long long>(chunkReads.back()));
    // A connection on a listener's port reads that listener: one each, half of them.
    EXPECT_EQ(chunkReads.front(), static_cast<uint64_t>(kChunk / 2));
    for (int chunk = 1; chunk < kChunks; ++chunk)
        ASSERT_EQ(chunkReads[chunk], chunkReads.front())
            << "the questions read more the more sockets are kept (chunk " << chunk << ")";
}

}  // namespace
}  // namespace quellix::flow
