// One second's redraw of the drawn tray icon (each kind, at common icon sizes), the
// copies of both hour-long histories included: what the main loop pays on every
// tick while a drawn icon is chosen.
#include "bench/bench_main.h"
#include "gui/tray_graph.h"

#include "core/settings.h"

#include <QGuiApplication>
#include <benchmark/benchmark.h>
#include <memory>

namespace {

void BM_TrayGraphDraw(benchmark::State& state)
{
    using namespace quellix;
    Settings().GraphIconKind = uint8_t(state.range(0));
    Settings().Hidden.MeanSamples = 5;
    const int size = int(state.range(1));
    auto in = std::make_unique<TRateHistory>();
    auto out = std::make_unique<TRateHistory>();
    for (int i = 0; i < TRateHistory::kSize; ++i) {
        in->Push(uint64_t(i) * 7919 % 5000);
        out->Push(uint64_t(i) * 104729 % 3000);
    }
    auto graph = std::make_unique<TTrayGraph>();
    graph->SetSize(QSize(size, size));
    for (auto _ : state) {
        graph->Draw(*in, *out);
        benchmark::DoNotOptimize(graph->Image().constBits());
    }
    FreeSettings();
}
BENCHMARK(BM_TrayGraphDraw)->ArgsProduct({{quellix::gkHistogram, quellix::gkThickBars, quellix::gkThinBars}, {16, 32}});

}  // namespace

int main(int argc, char** argv)
{
    return quellix::bench::RunBenchmarksWith<QGuiApplication>(argc, argv);
}
