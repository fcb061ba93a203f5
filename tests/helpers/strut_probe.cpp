// The graph window's screen reservation on a real X server, driven by a test: a
// QApplication on DISPLAY with one window, and the graph services' strut call.
// Prints "supported 0|1 WINDOW-ID" at start; commands on stdin: "dock MODE HEIGHT",
// "lock 0|1" (each answers "done"), "quit".
#include "gui/graph_geometry.h"
#include "gui/graph_window.h"

#include <QApplication>
#include <QScreen>
#include <QSocketNotifier>
#include <QWidget>
#include <cstdio>
#include <unistd.h>

using namespace quellix;

namespace {

class TStrutServices : public TGraphServices {
public:
    bool IsPrimary() override { return true; }
    void Refresh() override {}
    void SaveToDB() override {}
    void ResetItem(const QString&) override {}
    void ShowError(const QString&) override {}
};

void Say(const QString& line)
{
    std::printf("%s\n", line.toLocal8Bit().constData());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    TStrutServices services;
    QWidget window(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    window.resize(300, 100);
    window.show();
    QApplication::processEvents();
    Say(QStringLiteral("supported %1 %2").arg(services.DockSupported() ? 1 : 0).arg(window.winId()));

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof(buffer) - 1);
        if (n <= 0) {
            app.quit();
            return;
        }
        buffer[n] = 0;
        for (const QString& line : QString::fromLocal8Bit(buffer).split('\n', Qt::SkipEmptyParts)) {
            const QStringList words = line.split(' ');
            if (words.value(0) == "quit") {
                app.quit();
            } else if (words.value(0) == "lock") {
                services.SetMoveLocked(window, words.value(1) == "1");
                Say("done");
            } else if (words.value(0) == "dock") {
                const int mode = words.value(1).toInt();
                const QRect monitor = window.screen()->geometry();
                services.SetStrut(window, mode,
                                  GraphStrut(mode, words.value(2).toInt(), monitor, monitor.size()));
                Say("done");
            }
        }
    });
    return app.exec();
}
