// Hotkeys as the application uses them, driven over stdin by a test: a
// QApplication on the display in DISPLAY with the GUI services installed and two
// grabbers. Commands: "set N SHORTCUT" (decimal), "quit". Reports on stdout:
// "supported 0|1" at start, "hotkey N", "inuse N", "done N" after each set,
// "error N TEXT" when Register raised.
#include "core/os_util.h"
#include "gui/gui_services.h"

#include <QApplication>
#include <QSocketNotifier>
#include <cstdio>
#include <memory>
#include <unistd.h>
#include <vector>

using namespace quellix;

namespace {

void Say(const QString& line)
{
    std::printf("%s\n", line.toLocal8Bit().constData());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    InstallGuiServices();
    Say(QStringLiteral("supported %1").arg(HotKeysSupported() ? 1 : 0));

    std::vector<std::unique_ptr<THotKeyGrabber>> grabbers;
    for (int i = 0; i < 2; ++i) {
        grabbers.push_back(CreateHotKeyGrabber());
        grabbers.back()->OnHotKey = [i](THotKeyGrabber*) { Say(QStringLiteral("hotkey %1").arg(i)); };
        grabbers.back()->OnInUse = [i](THotKeyGrabber*) { Say(QStringLiteral("inuse %1").arg(i)); };
    }

    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buf[256];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) {
            app.quit();
            return;
        }
        pending.append(buf, n);
        qsizetype eol;
        while ((eol = pending.indexOf('\n')) >= 0) {
            const QList<QByteArray> words = pending.left(eol).trimmed().split(' ');
            pending.remove(0, eol + 1);
            if (words.value(0) == "quit") {
                app.quit();
            } else if (words.value(0) == "set" && words.size() == 3) {
                const int index = words[1].toInt();
                if (index < 0 || index >= int(grabbers.size()))
                    continue;
                try {
                    grabbers[index]->SetShortCut(quint16(words[2].toUInt()));
                    Say(QStringLiteral("done %1").arg(index));
                } catch (const std::exception& e) {
                    Say(QStringLiteral("error %1 %2").arg(index).arg(QString::fromLocal8Bit(e.what())));
                }
            }
        }
    });
    const int rc = app.exec();
    grabbers.clear();
    return rc;
}
