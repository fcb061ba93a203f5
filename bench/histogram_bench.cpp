// One tick of a graph window's histogram holding two full hour-long histories: one new
// sample per direction, then the repaint, per graph kind; at 400 x 200 (device pixel
// ratios 1 and 2) and at 1920 x 1080, a graph docked along a wide screen. What every
// open graph window costs the main loop each second.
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
    const QSize size = state.range(2) == 0 ? QSize(400, 200) : QSize(1920, 1080);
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
    graph->resize(size);
    graph->ApplyGraphSettings(s);
    graph->SetSamples(*in, *out);
    QImage target(size * dpr, QImage::Format_ARGB32_Premultiplied);
    target.setDevicePixelRatio(dpr);
    QPainter painter(&target);
    uint64_t i = 0;
    for (auto _ : state) {
        ++i;
        in->Push(uint64_t(300000 + 250000 * std::sin(double(i) / 40.0)));
        out->Push(uint64_t(60000 + 50000 * std::sin(double(i) / 17.0)));
        graph->SetSamples(*in, *out);
        graph->PaintTo(painter, QRect(QPoint(0, 0), size), dpr);
        benchmark::DoNotOptimize(target.constBits());
    }
    painter.end();
    graph.reset();
    FreeSettings();
}
// Arguments: graph kind, device pixel ratio, size (0: 400 x 200, 1: 1920 x 1080).
BENCHMARK(BM_HistogramRepaint)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {1, 2}, {0}})
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {1}, {1}})
    ->ArgNames({"kind", "dpr", "wide"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    return quellix::bench::RunBenchmarksWith<QApplication>(argc, argv);
}
