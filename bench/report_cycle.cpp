// The program with its usage report opened once and closed again, for
// idle_memory_bench: the modules and the main form set up as the program does, then
// driven line by line from standard input. "open" opens the report through the main
// form's own action and answers "opened" once its pages are filled; "close" closes
// it and answers "closed" once it is gone and the events of its going have run;
// "heap" answers "heap INUSE FREE", the heap's bytes in use and free. "ready" is
// printed once the first readings are in. Headless (the offscreen platform), on the
// private folders the caller gives; not part of the test suite.
#include "bench/program_shell.h"
#include "gui/usage_report.h"

#include <QApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <malloc.h>
#include <memory>
#include <unistd.h>

using namespace quellix;

namespace {

void Answer(const char* text)
{
    std::printf("%s\n", text);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    // The heap's fixed mapping threshold and its one arena, as the program's main()
    // sets them.
    ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    ::mallopt(M_ARENA_MAX, 1);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quellix"));
    QApplication::setQuitOnLastWindowClosed(false);
    auto view = bench::CreateMainForm();
    QTimer::singleShot(3000, view.get(), [] { Answer("ready"); });

    QPointer<TfmUsageReport> report;
    QTimer filled;
    filled.setInterval(100);
    filled.callOnTimeout([&] {
        if (report && report->Counting())
            return;
        filled.stop();
        QTimer::singleShot(1000, [] { Answer("opened"); });
    });
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char line[64] = {};
        const ssize_t got = ::read(STDIN_FILENO, line, sizeof(line) - 1);
        if (got <= 0) {
            input.setEnabled(false);
            return;
        }
        const QByteArray command = QByteArray(line, got).trimmed();
        if (command == "open") {
            report = view->acUsageReportExecute();
            filled.start();
        } else if (command == "heap") {
            // The heap's bytes in use and free (every arena), once what is queued ran.
            QTimer::singleShot(200, [] {
                const struct mallinfo2 heap = ::mallinfo2();
                std::printf("heap %zu %zu\n", heap.uordblks, heap.fordblks);
                std::fflush(stdout);
            });
        } else if (command == "close") {
            if (report)
                report->close();
            // The window is deleted by a queued event, and what follows its going
            // is queued behind that.
            QTimer::singleShot(1000, [] { Answer("closed"); });
        }
    });
    // Ended by SIGTERM: nothing of the private folders is kept.
    return QApplication::exec();
}
