// The program's memory after it has sat idle: the real executable started headless on
// private folders (an empty database), left alone for QX_IDLE_SECONDS (60 by default;
// 3 at CTest's small size), then its proportional set size (Pss of
// /proc/PID/smaps_rollup: shared libraries counted by their share), VmRSS and VmHWM
// read, and the program ended with SIGTERM. Beside it, in the same run, the anchor:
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

// Starts program with args headless on fresh private folders, waits the idle time,
// reads its memory and ends it with SIGTERM; an error text, or empty. The program
// picks the offscreen platform itself and ends cleanly on SIGTERM; the anchor is
// told the platform and dies of the signal.
QString IdleMemory(const QString& path, const QStringList& args, bool anchor, TMemory& memory)
{
    QTemporaryDir dir;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    if (anchor)
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    QProcess program;
    program.setProcessEnvironment(env);
    program.setProgram(path);
    program.setArguments(args);
    program.start();
    if (!program.waitForStarted(10000))
        return QStringLiteral("did not start");
    QThread::sleep(static_cast<unsigned long>(IdleSeconds()));
    QFile status(QStringLiteral("/proc/%1/status").arg(program.processId()));
    if (status.open(QIODevice::ReadOnly)) {
        const QByteArray text = status.readAll();
        memory.Rss = StatusKb(text, "VmRSS:");
        memory.Hwm = StatusKb(text, "VmHWM:");
    }
    QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(program.processId()));
    if (rollup.open(QIODevice::ReadOnly))
        memory.Pss = StatusKb(rollup.readAll(), "Pss:");
    program.terminate();
    if (!program.waitForFinished(20000) || (!anchor && program.exitCode() != 0))
        return QStringLiteral("did not end cleanly on SIGTERM");
    return {};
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
        TMemory memory;
        const QString error = IdleMemory(QStringLiteral(QX_APP_PATH), {}, false, memory);
        if (!error.isEmpty()) {
            state.SkipWithError(qPrintable(QStringLiteral("the program ") + error));
            return;
        }
        pss = memory.Pss;
        rss = memory.Rss;
        hwm = memory.Hwm;
        const QString anchorError = IdleMemory(QStringLiteral(QX_HELLO_PATH), {}, true, anchor);
        if (!anchorError.isEmpty()) {
            state.SkipWithError(qPrintable(QStringLiteral("the hello-world tray ") + anchorError));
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
