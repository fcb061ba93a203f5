// The program's memory after it has sat idle: the real executable started headless on
// private folders (an empty database), left alone for QX_IDLE_SECONDS (60 by default;
// 3 at CTest's small size), then its proportional set size (Pss of
// /proc/PID/smaps_rollup: shared libraries counted by their share), VmRSS and VmHWM
// read, and the program ended with SIGTERM. Beside it, at the same time, the anchor:
// the smallest Qt tray program (bench/hello_tray), started and read alike. Memory, not time, is the figure of interest.
#include "bench/bench_size.h"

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
        if (rollup.open(QIODevice::ReadOnly))
            memory.Pss = StatusKb(rollup.readAll(), "Pss:");
    }

    // Ends it with SIGTERM; false when the program did not end cleanly.
    bool End()
    {
        Program.terminate();
        return Program.waitForFinished(20000) && (Anchor || Program.exitCode() == 0);
    }
};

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
        if (!program.Start(QStringLiteral(QX_APP_PATH), false)) {
            state.SkipWithError("the program did not start");
            return;
        }
        if (!hello.Start(QStringLiteral(QX_HELLO_PATH), true)) {
            program.End();
            state.SkipWithError("the hello-world tray did not start");
            return;
        }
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

BENCHMARK_MAIN();
