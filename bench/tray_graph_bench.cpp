// One second's redraw of the drawn tray icon (each kind, at common icon sizes): the
// cost the main loop pays on every tick while a drawn icon is chosen.
#include "gui/tray_graph.h"

#include <QGuiApplication>
#include <benchmark/benchmark.h>
#include <vector>

namespace {

void BM_TrayGraphDraw(benchmark::State& state)
{
    using namespace quellix;
    const int kind = int(state.range(0));
    const int size = int(state.range(1));
    std::vector<std::uint64_t> in(3600), out(3600);
    for (size_t i = 0; i < in.size(); ++i) {
        in[i] = (i * 7919) % 5000;
        out[i] = (i * 104729) % 3000;
    }
    TTrayGraphSamples sIn{in.data(), int(in.size()), 4999, 2500};
    TTrayGraphSamples sOut{out.data(), int(out.size()), 2999, 1500};
    TTrayGraphOptions options;
    options.GraphIconKind = kind;
    TTrayGraph graph;
    graph.SetSize(QSize(size, size));
    for (auto _ : state) {
        graph.Draw(options, sIn, sOut);
        benchmark::DoNotOptimize(graph.Image().constBits());
    }
}
BENCHMARK(BM_TrayGraphDraw)->ArgsProduct({{3, 4, 5}, {16, 32}});

}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
