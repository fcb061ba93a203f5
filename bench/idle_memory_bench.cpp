// The program's resident memory after it has sat idle: the real executable started
// headless on private folders, left alone for QX_IDLE_SECONDS (60 by default; 3 at
// CTest's small size), then VmRSS and VmHWM read from /proc/PID/status and
// the program ended with SIGTERM. Memory, not time, is the figure of interest.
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

}  // namespace

static void BM_IdleResidentMemory(benchmark::State& state)
{
    const int seconds = qEnvironmentVariableIsSet("QX_IDLE_SECONDS") ? qEnvironmentVariableIntValue("QX_IDLE_SECONDS")
                                                                     : quellix::bench::Sized(60, 3);
    double rss = -1;
    double hwm = -1;
    for (auto _ : state) {
        QTemporaryDir dir;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        QProcess program;
        program.setProcessEnvironment(env);
        program.setProgram(QStringLiteral(QX_APP_PATH));
        program.start();
        if (!program.waitForStarted(10000)) {
            state.SkipWithError("the program did not start");
            return;
        }
        QThread::sleep(static_cast<unsigned long>(seconds));
        QFile status(QStringLiteral("/proc/%1/status").arg(program.processId()));
        if (status.open(QIODevice::ReadOnly)) {
            const QByteArray text = status.readAll();
            rss = StatusKb(text, "VmRSS:");
            hwm = StatusKb(text, "VmHWM:");
        }
        program.terminate();
        if (!program.waitForFinished(20000) || program.exitCode() != 0)
            state.SkipWithError("the program did not end cleanly on SIGTERM");
    }
    state.counters["idle_s"] = seconds;
    state.counters["VmRSS_kB"] = rss;
    state.counters["VmHWM_kB"] = hwm;
}
BENCHMARK(BM_IdleResidentMemory)->Iterations(1)->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
