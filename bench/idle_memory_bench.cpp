// The program's memory after it has sat idle: the real executable started headless on
// private folders (an empty database), left alone for QX_IDLE_SECONDS (60 by default;
// 3 at CTest's small size), then its proportional set size (Pss of
// /proc/PID/smaps_rollup: shared libraries counted by their share), VmRSS and VmHWM
// read, and the program ended with SIGTERM. Beside it, at the same time, the anchor:
// the smallest Qt tray program (bench/hello_tray), started and read alike. Memory, not time, is the figure of interest.
//
// The second case opens the usage report and closes it (bench/report_cycle, the
// program's modules and main form on a file of QX_REPORT_YEARS years of history, 2 by
// default): its anonymous memory and its heap's bytes in use read after a minute,
// then the report opened, filled and closed as many times as the argument says, then,
// after the idle time, both read once more beside the anchor's. What the closed
// window held should be gone: the anonymous memory back where it was, the private
// memory (Private_Clean + Private_Dirty) within twice the anchor's; ten openings
// should cost what one does (within 500 kB). Its form with argument 0 is the same
// run with the report never opened, the growth to compare with: the program's own
// steps meanwhile (the full check of the file five minutes after the start, the
// minute saves) are in all.
#include "bench/bench_size.h"
#include "bench/usage_files.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <benchmark/benchmark.h>

namespace {

// A "VmRSS:   12345 kB" line of /proc/PID/status, in kB; -1 when absent.
double StatusKb(const QByteArray& status, const char* key)
{
    for (const QByteArray& line : status.split('\n'))
        if (line.startsWith(key))
            return line.mid(static_cast<qsizetype>(qstrlen(key))).trimmed().split(' ').first().toDouble();
    return -1;
}

int IdleSeconds()
{
    return qEnvironmentVariableIsSet("QX_IDLE_SECONDS") ? qEnvironmentVariableIntValue("QX_IDLE_SECONDS")
                                                        : quellix::bench::Sized(60, 3);
}

struct TMemory {
    double Pss = -1;
    double Rss = -1;
    double Hwm = -1;
    double Anonymous = -1;
    double Private = -1;
};

// One program started headless on fresh private folders. The program picks the
// offscreen platform itself and ends cleanly on SIGTERM; the anchor is told the
// platform and dies of the signal.
struct TIdleRun {
    QTemporaryDir Dir;
    QProcess Program;
    bool Anchor = false;

    bool Start(const QString& path, bool anchor)
    {
        Anchor = anchor;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        if (anchor)
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), Dir.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), Dir.filePath(QStringLiteral("config")));
        Program.setProcessEnvironment(env);
        Program.setProgram(path);
        Program.start();
        return Program.waitForStarted(10000);
    }

    void Read(TMemory& memory) const
    {
        QFile status(QStringLiteral("/proc/%1/status").arg(Program.processId()));
        if (status.open(QIODevice::ReadOnly)) {
            const QByteArray text = status.readAll();
            memory.Rss = StatusKb(text, "VmRSS:");
            memory.Hwm = StatusKb(text, "VmHWM:");
        }
        QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(Program.processId()));
        if (rollup.open(QIODevice::ReadOnly)) {
            const QByteArray text = rollup.readAll();
            memory.Pss = StatusKb(text, "Pss:");
            memory.Anonymous = StatusKb(text, "Anonymous:");
            memory.Private = StatusKb(text, "Private_Clean:") + StatusKb(text, "Private_Dirty:");
        }
    }

    // Sends a command line and waits for the answer line; false when none came.
    bool Ask(const QByteArray& command, const QByteArray& answer, int seconds)
    {
        if (!command.isEmpty())
            Program.write(command + '\n');
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < seconds * 1000) {
            if (Program.canReadLine()) {
                if (Program.readLine().trimmed() == answer)
                    return true;
                continue;
            }
            Program.waitForReadyRead(200);
        }
        return false;
    }

    // Sends a command line and answers the numbers of the answer line that starts
    // with word (empty when none came).
    QList<double> AskNumbers(const QByteArray& command, const QByteArray& word, int seconds)
    {
        Program.write(command + '\n');
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < seconds * 1000) {
            if (Program.canReadLine()) {
                QList<QByteArray> parts = Program.readLine().trimmed().split(' ');
                if (parts.size() < 2 || parts.takeFirst() != word)
                    continue;
                QList<double> numbers;
                for (const QByteArray& part : parts)
                    numbers << part.toDouble();
                return numbers;
            }
            Program.waitForReadyRead(200);
        }
        return {};
    }

    // Ends it with SIGTERM; false when the program did not end cleanly.
    bool End()
    {
        Program.terminate();
        return Program.waitForFinished(20000) && (Anchor || Program.exitCode() == 0);
    }
};

// Starts the program (or a helper told its platform, as the anchor is) and the
// anchor beside it; false, with the benchmark's error set and nothing left running,
// when either did not start.
bool StartBoth(benchmark::State& state, TIdleRun& program, const QString& path, bool helper, TIdleRun& hello)
{
    if (!program.Start(path, helper)) {
        state.SkipWithError("the program did not start");
        return false;
    }
    if (!hello.Start(QStringLiteral(QX_HELLO_PATH), true)) {
        program.End();
        state.SkipWithError("the hello-world tray did not start");
        return false;
    }
    return true;
}

}  // namespace

static void BM_IdleResidentMemory(benchmark::State& state)
{
    const int seconds = IdleSeconds();
    double rss = -1;
    double hwm = -1;
    double pss = -1;
    TMemory anchor;
    for (auto _ : state) {
        // Both run side by side and are read at the same moment: a shared library's
        // Pss is divided among all the processes mapping it, and what else the machine
        // runs changes that from one minute to the next.
        TIdleRun program;
        TIdleRun hello;
        // QX_APP names another build's program, to compare.
        const QString path = qEnvironmentVariableIsSet("QX_APP") ? qEnvironmentVariable("QX_APP")
                                                                 : QStringLiteral(QX_APP_PATH);
        if (!StartBoth(state, program, path, false, hello))
            return;
        QThread::sleep(static_cast<unsigned long>(seconds));
        TMemory memory;
        program.Read(memory);
        hello.Read(anchor);
        pss = memory.Pss;
        rss = memory.Rss;
        hwm = memory.Hwm;
        const bool helloEnded = hello.End();
        if (!program.End()) {
            state.SkipWithError("the program did not end cleanly on SIGTERM");
            return;
        }
        if (!helloEnded) {
            state.SkipWithError("the hello-world tray did not end on SIGTERM");
            return;
        }
    }
    state.counters["idle_s"] = seconds;
    state.counters["VmRSS_kB"] = rss;
    state.counters["VmHWM_kB"] = hwm;
    state.counters["Pss_kB"] = pss;
    state.counters["hello_Pss_kB"] = anchor.Pss;
    state.counters["hello_VmRSS_kB"] = anchor.Rss;
    state.counters["Pss_ratio"] = anchor.Pss > 0 ? pss / anchor.Pss : -1;
}
BENCHMARK(BM_IdleResidentMemory)->Iterations(1)->Unit(benchmark::kSecond);

static void BM_ReportClosedMemory(benchmark::State& state)
{
    const int seconds = IdleSeconds();
    const int years = qEnvironmentVariableIsSet("QX_REPORT_YEARS") ? qEnvironmentVariableIntValue("QX_REPORT_YEARS")
                                                                   : quellix::bench::Sized(2, 1);
    const int openings = static_cast<int>(state.range(0));
    TMemory before;
    TMemory after;
    TMemory anchor;
    QList<double> heapBefore;
    QList<double> heapAfter;
    for (auto _ : state) {
        TIdleRun program;
        TIdleRun hello;
        // The history the report sums, where the program looks for its file.
        {
            const QString folder = program.Dir.filePath(QStringLiteral("data/Marvendolix/Quellix"));
            QDir().mkpath(folder);
            quellix::TQuellixDB db(folder + QStringLiteral("/Quellix.db3"));
            quellix::bench::Generate(db, years);
        }
        // The helper is not the program: it is told its platform. QX_REPORT_CYCLE
        // names another build's, to compare.
        const QString helper = qEnvironmentVariableIsSet("QX_REPORT_CYCLE") ? qEnvironmentVariable("QX_REPORT_CYCLE")
                                                                             : QStringLiteral(QX_REPORT_CYCLE_PATH);
        if (!StartBoth(state, program, helper, true, hello))
            return;
        if (!program.Ask({}, "ready", 60)) {
            state.SkipWithError("the report helper did not come up");
            return;
        }
        QThread::sleep(static_cast<unsigned long>(quellix::bench::Sized(60, 3)));
        program.Read(before);
        heapBefore = program.AskNumbers("heap", "heap", 30);
        for (int i = 0; i < openings; ++i) {
            if (!program.Ask("open", "opened", 300) || !program.Ask("close", "closed", 60)) {
                state.SkipWithError("the report did not open and close");
                return;
            }
        }
        QThread::sleep(static_cast<unsigned long>(seconds));
        program.Read(after);
        heapAfter = program.AskNumbers("heap", "heap", 30);
        hello.Read(anchor);
        hello.End();
        program.End();
    }
    state.counters["idle_s"] = seconds;
    state.counters["years"] = years;
    state.counters["opened"] = openings;
    state.counters["Anon_before_kB"] = before.Anonymous;
    state.counters["Anon_after_kB"] = after.Anonymous;
    state.counters["Anon_growth_kB"] = after.Anonymous - before.Anonymous;
    if (heapBefore.size() == 2 && heapAfter.size() == 2) {
        state.counters["Heap_used_growth_kB"] = (heapAfter[0] - heapBefore[0]) / 1024;
        state.counters["Heap_free_growth_kB"] = (heapAfter[1] - heapBefore[1]) / 1024;
    }
    state.counters["VmRSS_after_kB"] = after.Rss;
    state.counters["Private_kB"] = after.Private;
    state.counters["hello_Private_kB"] = anchor.Private;
    state.counters["Private_ratio"] = anchor.Private > 0 ? after.Private / anchor.Private : -1;
}
// Opened once, ten times, and never (the growth of the program's own steps meanwhile,
// to compare): ten openings should cost what one does.
BENCHMARK(BM_ReportClosedMemory)->Arg(1)->Arg(10)->Arg(0)->Iterations(1)->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
