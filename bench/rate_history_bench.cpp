// One second of the live displays costs a push per history plus averages over it;
// with MeanSamples at its largest useful value the average walks the whole hour.
#include "core/rate_history.h"
#include "core/settings.h"

#include <benchmark/benchmark.h>

#include <memory>

using namespace quellix;

static void BM_PushAndAverage3600(benchmark::State& state)
{
    Settings().Hidden.MeanSamples = 3600;
    auto h = std::make_unique<TRateHistory>();
    uint64_t v = 0;
    for (int i = 0; i < TRateHistory::kSize; ++i)
        h->Push(++v);
    for (auto _ : state) {
        h->Push(++v);
        benchmark::DoNotOptimize(h->GetAverage());
    }
    FreeSettings();
}
BENCHMARK(BM_PushAndAverage3600);

static void BM_Push(benchmark::State& state)
{
    auto h = std::make_unique<TRateHistory>();
    uint64_t v = 0;
    for (auto _ : state) {
        h->Push(++v);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Push);

static void BM_Combine(benchmark::State& state)
{
    auto a = std::make_unique<TRateHistory>();
    auto b = std::make_unique<TRateHistory>();
    for (int i = 0; i < TRateHistory::kSize; ++i) {
        a->Push(i);
        b->Push(2 * i);
    }
    auto sum = std::make_unique<TRateHistory>();
    for (auto _ : state) {
        *sum = TRateHistory::Combine(*a, *b);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Combine);

BENCHMARK_MAIN();
