// One tick of the main loop as the program runs it: the main form over the program's
// own services, the registry reading ten adapters (an adapter list that moves on every
// reading stands in for the kernel's), with the logo icon and with the drawn tray
// graph; and the minute's tick, which books the ten adapters into a database file.
#include "core/adapters.h"
#include "core/db.h"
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

constexpr int kAdapters = 10;

class TBenchIfItem : public TIfItem {
public:
    using TIfItem::TIfItem;
    QString GetNetworkName() const override { return {}; }
};

class TBenchIfList : public TIfList {
public:
    explicit TBenchIfList(uint64_t tick)
    {
        for (int i = 0; i < kAdapters; ++i) {
            auto item = std::make_unique<TBenchIfItem>(QStringLiteral("eth%1").arg(i));
            item->DisplayName = QStringLiteral("Adapter %1").arg(i);
            item->InOctets = tick * 125000 * static_cast<uint64_t>(i + 1);
            item->OutOctets = tick * 12500 * static_cast<uint64_t>(i + 1);
            item->InUcastPkts = tick * 90;
            item->OutUcastPkts = tick * 40;
            TIPAddr gateway;
            IPAddrFromStr(QStringLiteral("192.168.%1.1").arg(i), gateway);
            item->Gateways.append(gateway);
            Add(std::move(item));
        }
    }
};

// The program's singletons on private folders, the fake adapters installed, and the
// main form created (its first run finds the ten adapters).
class TBenchProgram {
public:
    TBenchProgram()
    {
        qputenv("XDG_DATA_HOME", m_dir.filePath(QStringLiteral("data")).toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", m_dir.filePath(QStringLiteral("config")).toLocal8Bit());
        TIfList::SetPlatformFactory([this] { return std::unique_ptr<TIfList>(new TBenchIfList(++m_tick)); });
        for (int i = 0; i < 100 && !MultiSync().IsPrimary(); ++i)
            QThread::msleep(20);
        View = std::make_unique<TfmMainView>(CreateProgramServices());
        View->tmRead().stop();
    }
    ~TBenchProgram()
    {
        View.reset();
        FreeAdapterList();
        FreeMultiSync();
        FreeSettings();
        FreeDatabase();
        TIfList::SetPlatformFactory({});
    }

    std::unique_ptr<TfmMainView> View;

private:
    QTemporaryDir m_dir;
    uint64_t m_tick = 0;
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
    TickAt(state, 2, 0);
}
BENCHMARK(BM_MainLoopTick)->Unit(benchmark::kMicrosecond);

// The same with the drawn tray graph redrawn and handed to the tray icon.
static void BM_MainLoopTickDrawnIcon(benchmark::State& state)
{
    TickAt(state, 2, 3);
}
BENCHMARK(BM_MainLoopTickDrawnIcon)->Unit(benchmark::kMicrosecond);

// The sixtieth tick: the ten adapters' minute booked into the usage database.
static void BM_MainLoopMinuteTick(benchmark::State& state)
{
    TickAt(state, 60, 0);
}
BENCHMARK(BM_MainLoopMinuteTick)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
