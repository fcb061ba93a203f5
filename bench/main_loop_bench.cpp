// One tick of the main loop as the program runs it: the main form over the program's
// own services, the registry reading ten adapters (an adapter list that moves on every
// reading stands in for the kernel's), with the logo icon and with the drawn tray
// graph; and the minute's tick, which books the ten adapters into a database file.
#include "bench/bench_main.h"
#include "bench/bench_support.h"
#include "core/adapters.h"
#include "core/db.h"
#include "core/engine_services.h"
#include "core/multi_sync.h"
#include "core/net_util.h"
#include "core/settings.h"
#include "gui/main_view.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QThread>
#include <benchmark/benchmark.h>

#include <memory>

using namespace quellix;

namespace {

// The program's singletons on private folders, the fake adapters installed, and the
// main form created (its first run finds the ten adapters).
class TBenchProgram {
public:
    TBenchProgram()
    {
        qputenv("XDG_DATA_HOME", m_dir.filePath(QStringLiteral("data")).toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", m_dir.filePath(QStringLiteral("config")).toLocal8Bit());
        for (int i = 0; i < 100 && !MultiSync().IsPrimary(); ++i)
            QThread::msleep(20);
        View = std::make_unique<TfmMainView>(std::make_unique<TMainViewServices>(), CreateProgramEngineServices());
        View->tmRead().stop();
    }
    ~TBenchProgram()
    {
        View.reset();
        FreeAdapterList();
        FreeMultiSync();
        FreeSettings();
        FreeDatabase();
    }

    std::unique_ptr<TfmMainView> View;

private:
    QTemporaryDir m_dir;
    // Removed only after the destructor has freed the singletons that read it.
    bench::TBenchInterfaces m_interfaces;
};

void TickAt(benchmark::State& state, uint32_t tick, uint8_t iconKind)
{
    TBenchProgram program;
    Settings().GraphIconKind = iconKind;
    if (!MultiSync().IsPrimary())
        state.SkipWithError("the election did not make this copy the recording instance");
    for (auto _ : state) {
        program.View->SetTickCount(tick - 1);
        program.View->tmReadTimer();
    }
    state.counters["adapters"] = AdapterList().GetActiveCount();
}

}  // namespace

// A second that is not a minute's: ten adapters read, the logo icon left alone.
static void BM_MainLoopTick(benchmark::State& state)
{
    TickAt(state, 2, gkColorLogo);
}
BENCHMARK(BM_MainLoopTick)->Unit(benchmark::kMicrosecond);

// The same with the drawn tray graph redrawn and handed to the tray icon.
static void BM_MainLoopTickDrawnIcon(benchmark::State& state)
{
    TickAt(state, 2, gkHistogram);
}
BENCHMARK(BM_MainLoopTickDrawnIcon)->Unit(benchmark::kMicrosecond);

// The sixtieth tick: the ten adapters' minute booked into the usage database.
static void BM_MainLoopMinuteTick(benchmark::State& state)
{
    TickAt(state, 60, gkColorLogo);
}
BENCHMARK(BM_MainLoopMinuteTick)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    return quellix::bench::RunBenchmarksWith<QApplication>(argc, argv);
}
