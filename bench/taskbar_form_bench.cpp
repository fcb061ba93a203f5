// One tick of the taskbar mini window with traffic: a new sample per direction, the
// rates and the graph drawn into the window's picture and compared with the last one,
// opaque and with per-pixel alpha, at its usual size and at a wide one along a panel.
// What the mini window costs the main loop each second while its figures change.
#include "bench/bench_main.h"
#include "gui/taskbar_form.h"

#include "core/settings.h"
#include "gui/taskbar_list.h"

#include <QApplication>
#include <benchmark/benchmark.h>
#include <cmath>
#include <memory>

namespace {

using namespace quellix;

class TBenchTaskbarServices : public TTaskbarServices {
public:
    TBenchTaskbarServices() : Values(QStringList{})
    {
        Values.LineType = 4;
        Values.TaskShowRates = true;
        Values.TaskShowGraph = true;
        Values.TaskShowLabels = true;
        Values.TaskAnchor = 2;
        Values.FontName = QStringLiteral("default");
        for (int i = 0; i < TRateHistory::kSize; ++i)
            Push(i);
    }
    void Push(int64_t i)
    {
        In.Push(uint64_t(300000 + 250000 * std::sin(double(i) / 40.0)));
        Out.Push(uint64_t(60000 + 50000 * std::sin(double(i) / 17.0)));
    }

    TSettings& Settings() override { return Values; }
    void SaveSettings() override {}
    const TRateHistory& HistoryIn() override { return In; }
    const TRateHistory& HistoryOut() override { return Out; }
    QString FormatRate(uint64_t bytesPerSecond, const QString& prefix) override
    {
        return prefix + QLatin1Char(' ') + QString::number(double(bytesPerSecond) / 1000.0, 'f', 1)
               + QStringLiteral(" kB/s");
    }
    bool Compositing() override { return false; }
    QPoint Cursor() override { return {-1000, -1000}; }
    TMultimonTray& Taskbars() override { return Tray; }
    void Click() override {}
    void ContextMenu(QPoint) override {}
    void HoverOpen() override {}
    void HoverClose() override {}

    TSettings Values;
    TRateHistory In;
    TRateHistory Out;
    TMultimonTray Tray{[] { return QList<TTaskbarScreen>{}; }};
};

void BM_TaskbarTick(benchmark::State& state)
{
    const bool translucent = state.range(0) != 0;
    const QSize size = state.range(1) == 0 ? QSize(212, 44) : QSize(600, 44);
    auto services = std::make_shared<TBenchTaskbarServices>();
    services->Values.Transparent = translucent;
    TfmTaskbar form(false, translucent, services);
    form.resize(size);
    form.UpdateTaskbar();
    form.UpdateTaskbar();  // the first picture found the graph's room
    int64_t i = TRateHistory::kSize;
    for (auto _ : state) {
        services->Push(++i);
        form.UpdateTaskbar();
    }
}
// Arguments: per-pixel alpha, width (0: 212, the window's first size; 1: 600).
BENCHMARK(BM_TaskbarTick)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"alpha", "wide"})->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    return quellix::bench::RunBenchmarksWith<QApplication>(argc, argv);
}
