#include "general/date_time.h"

#include <benchmark/benchmark.h>

// Now() runs several times a tick; it must stay cheap.
static void BM_Now(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(quellix::Now());
}
BENCHMARK(BM_Now);

BENCHMARK_MAIN();
