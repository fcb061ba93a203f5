// The once-a-second adapter read beside the least a counter reader can do on the same
// machine in the same run: a bare rtnetlink link dump (counted, not parsed) and a
// read and parse of /proc/net/dev. The registry's read (a new list each second, the
// thread's reader dumping only the counters plus what the kernel announced) must
// stay within 1.5 times the bare link dump; the first read of a thread, which dumps
// links, addresses and routes, is shown for comparison.
#include "core/linux/net_util.h"
#include "core/linux/netlink.h"
#include "core/linux/rtnetlink.h"
#include "core/net_util.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <linux/rtnetlink.h>

using namespace quellix;

// The floor: one RTM_GETLINK dump of every interface on an open socket, messages
// counted, nothing parsed.
static void BM_BareLinkDump(benchmark::State& state)
{
    TNetlinkSocket nl(NETLINK_ROUTE);
    if (!nl.IsOpen()) {
        state.SkipWithError("no rtnetlink socket");
        return;
    }
    int links = 0;
    for (auto _ : state) {
        TNlRequest<ifinfomsg> request(RTM_GETLINK, NLM_F_DUMP);
        request->ifi_family = AF_UNSPEC;
        links = 0;
        if (!nl.Request(request, [&](const nlmsghdr*) {
                ++links;
                return MNL_CB_OK;
            })) {
            state.SkipWithError("link dump failed");
            return;
        }
        benchmark::DoNotOptimize(links);
    }
    state.counters["links"] = links;
}
BENCHMARK(BM_BareLinkDump);

// What the registry does every second: a new list, filled on creation.
static void BM_AdapterListCreate(benchmark::State& state)
{
    size_t adapters = 0;
    for (auto _ : state) {
        const auto list = TIfList::CreatePlatform();
        adapters = static_cast<size_t>(list->Count());
        benchmark::DoNotOptimize(list->Count() > 0 ? list->Items(0)->InOctets : 0);
    }
    state.counters["adapters"] = static_cast<double>(adapters);
}
BENCHMARK(BM_AdapterListCreate);

static void BM_AdapterListRefresh(benchmark::State& state)
{
    TPlatformIfList list;
    for (auto _ : state) {
        list.Refresh();
        benchmark::DoNotOptimize(list.Count());
    }
    state.counters["adapters"] = list.Count();
}
BENCHMARK(BM_AdapterListRefresh);

// A reader's first reading: sockets opened, links, addresses and routes dumped.
static void BM_AdapterReaderFirstUpdate(benchmark::State& state)
{
    for (auto _ : state) {
        TRtnlAdapterReader reader;
        if (!reader.Update()) {
            state.SkipWithError("adapter reader failed");
            return;
        }
        benchmark::DoNotOptimize(reader.Links().size());
    }
}
BENCHMARK(BM_AdapterReaderFirstUpdate);

// Reads /proc/net/dev and parses every interface's 16 counters.
static void BM_ProcNetDevRead(benchmark::State& state)
{
    char buffer[16384];
    size_t interfaces = 0;
    for (auto _ : state) {
        const int fd = ::open("/proc/net/dev", O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            state.SkipWithError("cannot open /proc/net/dev");
            return;
        }
        size_t used = 0;
        for (ssize_t n; used < sizeof(buffer) - 1 && (n = ::read(fd, buffer + used, sizeof(buffer) - 1 - used)) > 0;)
            used += static_cast<size_t>(n);
        ::close(fd);
        buffer[used] = '\0';
        uint64_t sum = 0;
        interfaces = 0;
        // Two header lines, then "name: c1 c2 ... c16" per interface.
        char* line = std::strchr(buffer, '\n');
        line = line ? std::strchr(line + 1, '\n') : nullptr;
        while (line != nullptr && *++line != '\0') {
            char* colon = std::strchr(line, ':');
            if (colon == nullptr)
                break;
            char* p = colon + 1;
            for (int i = 0; i < 16; ++i)
                sum += std::strtoull(p, &p, 10);
            ++interfaces;
            line = std::strchr(p, '\n');
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["interfaces"] = static_cast<double>(interfaces);
}
BENCHMARK(BM_ProcNetDevRead);

BENCHMARK_MAIN();
