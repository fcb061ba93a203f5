// One repaint of a 400 x 200 graph window's histogram holding two full hour-long
// histories, per graph kind and at device pixel ratios 1 and 2: what every open graph
// window costs the main loop each second.
#include "bench/bench_main.h"
#include "gui/controls/histogram.h"

#include "core/settings.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>
#include <cmath>
#include <memory>

namespace {

void BM_HistogramRepaint(benchmark::State& state)
{
    using namespace quellix;
    const int kind = int(state.range(0));
    const double dpr = double(state.range(1));
    TSettings& s = Settings();
    s.LineType = uint8_t(kind);
    s.GraphLineStep = 1;
    s.MinuteTicks = true;
    s.EnableGradient = true;
    s.BackColor = RGBColor(0x80, 0x80, 0x80);
    s.GradientColor = DeriveGradientColor(s.BackColor);
    s.RecvColor = RGBColor(0xFF, 0xA5, 0x00);
    s.SendColor = RGBColor(0x9A, 0xCD, 0x32);
    s.TextColor = RGBColor(0xFF, 0xFF, 0xFF);
    s.FontName = QStringLiteral("default");
    s.Hidden.MeanSamples = 5;
    s.Hidden.SmoothGraph = true;
    s.Hidden.OriginAxis = true;

    auto in = std::make_unique<TRateHistory>();
    auto out = std::make_unique<TRateHistory>();
    for (int i = 0; i < TRateHistory::kSize; ++i) {
        in->Push(uint64_t(300000 + 250000 * std::sin(i / 40.0)) + uint64_t(i) * 7919 % 100000);
        out->Push(uint64_t(60000 + 50000 * std::sin(i / 17.0)) + uint64_t(i) * 104729 % 30000);
    }
    auto graph = std::make_unique<THistogram>();
    graph->resize(400, 200);
    graph->ApplyGraphSettings(s);
    graph->SetSamples(*in, *out);
    QImage target(QSize(400, 200) * dpr, QImage::Format_ARGB32_Premultiplied);
    target.setDevicePixelRatio(dpr);
    QPainter painter(&target);
    for (auto _ : state) {
        graph->PaintTo(painter, QRect(0, 0, 400, 200), dpr);
        benchmark::DoNotOptimize(target.constBits());
    }
    painter.end();
    graph.reset();
    FreeSettings();
}
BENCHMARK(BM_HistogramRepaint)->ArgsProduct({{0, 1, 2, 3, 4, 5}, {1, 2}})->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    return quellix::bench::RunBenchmarksWith<QApplication>(argc, argv);
}
