// The usage report window over the generated usage files (bench/usage_files.h):
// its first open of a run, when no sums of closed days are kept yet (the window
// made, shown and its first pages filled, the event loop run until the kept sums
// are complete), a later open, and how often the program wakes while it is open
// on each page with no traffic. Wake-ups are the voluntary context switches of
// every thread of this process over the run, beside an event loop with only the
// one-second tick of the main form (what the tray alone costs), through the
// program's own services. The argument of
// the open is the file's length in years; the wake-up runs last QX_WAKE_SECONDS
// (20 by default, 1 at the small size) per page.
#include "bench/bench_main.h"
#include "bench/usage_files.h"

#include "core/adapters.h"
#include "core/db.h"
#include "core/settings.h"
#include "gui/usage_report.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <chrono>
#include <memory>

using namespace quellix;

namespace {

void Years(benchmark::internal::Benchmark* b)
{
    b->Arg(1);
    if (!bench::SmallSizes())
        b->Arg(5)->Arg(10);
}

class TBenchServices final : public TUsageReportServices {
public:
    void SaveToDB() override {}
    void GetRunningTotals(TUsageTotals& totals) override { totals = {}; }
    std::vector<TAdapterChoice> Adapters() override { return {}; }
    bool CheckPassword() override { return true; }
    bool ChooseFile(QString&, const QString&, const QString&, bool) override { return false; }
    void ShowInfo(const QString&) override {}
    void ShowError(const QString&) override {}
    void Restart() override {}
};

// The process's database: a connection of its own on the file of that length. The
// General page shows its two dearest panes, this year and everything since the start.
void UseFile(int years)
{
    Settings().GeneralLeftPane = gpThisYear;
    Settings().GeneralRightPane = gpSince;
    const QString name = bench::File(years).FileName();
    if (Database().FileName() != name)
        SetDatabase(std::make_unique<TQuellixDB>(name));
}

// Voluntary context switches of every thread of this process so far.
int64_t Wakeups()
{
    int64_t total = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(tasks.filePath(task) + QStringLiteral("/status"));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("voluntary_ctxt_switches:"))
                total += line.mid(24).trimmed().toLongLong();
    }
    return total;
}

// Runs the event loop for the time with the main form's one-second tick (empty
// here) and answers the wake-ups per second it cost.
double WakeupsPerSecond(double seconds)
{
    QTimer tick;
    tick.setInterval(1000);
    QObject::connect(&tick, &QTimer::timeout, [] {});
    tick.start();
    const int64_t before = Wakeups();
    QElapsedTimer clock;
    clock.start();
    QTimer end;
    end.setSingleShot(true);
    QEventLoop loop;
    QObject::connect(&end, &QTimer::timeout, &loop, &QEventLoop::quit);
    end.start(int(seconds * 1000));
    loop.exec();
    return double(Wakeups() - before) / (double(clock.elapsed()) / 1000.0);
}

double WakeSeconds()
{
    return qEnvironmentVariableIsSet("QX_WAKE_SECONDS") ? qEnvironmentVariableIntValue("QX_WAKE_SECONDS")
                                                        : bench::Sized(20.0, 1.0);
}

// Until the window has nothing left to do but wait.
void Settle()
{
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
}

// The time is the window's until it answers the user; "filled_ms" the time until
// its first page shows the figures, and "first_filled_ms" that of the process's
// first open alone (nothing read from the file by this process before it): one
// sample a process, run it several times for a median.
void BM_FirstOpen(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    UseFile(int(state.range(0)));
    double filledMs = 0;
    double firstFilledMs = -1;
    for (auto _ : state) {
        state.PauseTiming();
        Database().DropUsageSums();
        state.ResumeTiming();
        const Clock::time_point start = Clock::now();
        auto report = std::make_unique<TfmUsageReport>(std::make_unique<TBenchServices>());
        report->resize(800, 600);
        report->show();
        QApplication::processEvents();
        state.PauseTiming();
        while (report->Counting())
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        filledMs += ms;
        if (firstFilledMs < 0)
            firstFilledMs = ms;
        report.reset();
        Settle();
        state.ResumeTiming();
    }
    state.counters["filled_ms"] = benchmark::Counter(filledMs, benchmark::Counter::kAvgIterations);
    state.counters["first_filled_ms"] = firstFilledMs;
}
BENCHMARK(BM_FirstOpen)->Apply(Years)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LaterOpen(benchmark::State& state)
{
    UseFile(int(state.range(0)));
    {
        TfmUsageReport warm(std::make_unique<TBenchServices>());
        while (warm.Counting())
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        Settle();
    }
    for (auto _ : state) {
        auto report = std::make_unique<TfmUsageReport>(std::make_unique<TBenchServices>());
        report->resize(800, 600);
        report->show();
        QApplication::processEvents();
        state.PauseTiming();
        report.reset();
        Settle();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LaterOpen)->Apply(Years)->Unit(benchmark::kMillisecond)->Iterations(3);

// The program's own services: the adapter registry of this machine (run by hand
// under "unshare -n", so that no traffic is counted) saves into the file.
std::unique_ptr<TUsageReportServices> ProgramServices()
{
    AdapterList().Refresh();
    return CreateUsageReportServices();
}

void BM_WakeupsTrayOnly(benchmark::State& state)
{
    UseFile(1);
    AdapterList().Refresh();
    double perSecond = 0;
    for (auto _ : state)
        perSecond = WakeupsPerSecond(WakeSeconds());
    state.counters["wakeups_per_s"] = perSecond;
}
BENCHMARK(BM_WakeupsTrayOnly)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_WakeupsReportOpen(benchmark::State& state)
{
    UseFile(1);
    TfmUsageReport report(ProgramServices());
    report.resize(800, 600);
    report.show();
    report.SetPage(TfmUsageReport::TPage(state.range(0)));
    // Idle is what is measured: the history summed first.
    while (report.Counting())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    Settle();
    double perSecond = 0;
    for (auto _ : state)
        perSecond = WakeupsPerSecond(WakeSeconds());
    state.counters["wakeups_per_s"] = perSecond;
    const QWidget* focus = QApplication::focusWidget();
    state.SetLabel(std::string("focus: ") + (focus ? focus->metaObject()->className() : "none"));
}
BENCHMARK(BM_WakeupsReportOpen)
    ->ArgName("page")
    ->DenseRange(TfmUsageReport::tsGeneral, TfmUsageReport::tsCustom)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    return bench::RunBenchmarksWith<QApplication>(argc, argv);
}
