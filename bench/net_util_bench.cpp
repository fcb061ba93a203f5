// The once-a-second adapter read: a full adapter-list refresh (links with 64-bit
// counters, addresses and default routes over rtnetlink, plus the sysfs wireless
// check) beside a bare read and parse of /proc/net/dev on the same machine, which is
// the least any counter reader can do. The refresh must stay within a few tens of µs.
#include "core/linux/net_util.h"
#include "core/net_util.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

using namespace quellix;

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
