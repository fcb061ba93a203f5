// The registry's two hot paths beside the bare adapter-list read they build on:
// one Refresh of ten adapters (counting, one history push per direction each, the
// two summed histories rebuilt) every second, and one SaveToDB of ten adapters and
// five hundred applications into a real database file every minute.
#include "bench/bench_main.h"
#include "bench/bench_support.h"
#include "core/adapters.h"
#include "core/db.h"
#include "core/net_util.h"
#include "core/process_track.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <memory>

using namespace quellix;

namespace {

constexpr int kAdapters = bench::kBenchAdapters;
constexpr int kApplications = 500;

}  // namespace

// The floor: what the operating system's adapter list costs on this machine.
static void BM_BareAdapterListRead(benchmark::State& state)
{
    int adapters = 0;
    for (auto _ : state) {
        const auto list = TIfList::CreatePlatform();
        adapters = list->Count();
        benchmark::DoNotOptimize(adapters > 0 ? list->Items(0)->InOctets : 0);
    }
    state.counters["adapters"] = adapters;
}
BENCHMARK(BM_BareAdapterListRead)->Unit(benchmark::kMicrosecond);

// One tick of the main loop for ten active adapters, their list included.
static void BM_RefreshTenAdapters(benchmark::State& state)
{
    bench::TBenchInterfaces interfaces;
    auto list = std::make_unique<TAdapterList>();
    list->Refresh();
    for (auto _ : state) {
        list->Refresh();
        benchmark::DoNotOptimize(list->HistoryIn.Values[0]);
    }
    if (list->GetActiveCount() != kAdapters || list->HistoryIn.Values[0] == 0)
        state.SkipWithError("the ten adapters were not counted");
    state.counters["adapters"] = list->Count();
}
BENCHMARK(BM_RefreshTenAdapters)->Unit(benchmark::kMicrosecond);

// One minute's save: ten adapters and the Applications source with 500
// applications, each with traffic to book.
static void BM_SaveToDBTenAdaptersFiveHundredApplications(benchmark::State& state)
{
    QTemporaryDir dir;
    SetDatabase(std::make_unique<TQuellixDB>(dir.filePath(QStringLiteral("usage.db3"))));
    auto list = std::make_unique<TAdapterList>();
    for (int i = 0; i < kAdapters; ++i) {
        auto item = list->NewItem();
        item->Name = QStringLiteral("eth%1").arg(i);
        item->Description = QStringLiteral("Adapter %1").arg(i);
        item->SetActive(true);
        list->Add(std::move(item));
    }
    auto apps = list->NewItem();
    apps->Kind = akApplications;
    apps->Name = ApplicationsAdapterName();
    apps->SetActive(true);
    list->Add(std::move(apps));
    {
        TProcessTrackLock track(ProcessTrack());
        for (uint32_t pid = 1; pid <= kApplications; ++pid) {
            auto process = std::make_unique<TProcessItem>();
            process->PID = pid;
            process->ImagePath = QStringLiteral("/usr/lib/app%1/bin/app%1").arg(pid);
            process->Description = QStringLiteral("Application %1").arg(pid);
            process->Connections[1] = std::make_unique<TConnectionItem>(nullptr, TConnectionEndpoints{},
                                                                        TConnectionStart::csOpened);
            track.Dict().Add(std::move(process));
        }
    }
    list->SaveToDB();  // rows and applications exist from here on, as after the first minute

    uint64_t tick = 1;
    for (auto _ : state) {
        state.PauseTiming();
        ++tick;
        for (int i = 0; i < kAdapters; ++i)
            list->Items(i)->SetUnsaved(tick * 1000000, tick * 50000);
        {
            TProcessTrackLock track(ProcessTrack());
            for (const auto& [pid, process] : track.Dict())
                process->Connections.at(1)->AddTraffic(4000, 300);
        }
        state.ResumeTiming();
        list->SaveToDB();
    }
    list.reset();
    FreeProcessTrack();
    FreeDatabase();
}
BENCHMARK(BM_SaveToDBTenAdaptersFiveHundredApplications)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return quellix::bench::RunBenchmarksWith<QCoreApplication>(argc, argv);
}
