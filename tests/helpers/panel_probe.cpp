// The panel model and the tray popup on a real X server, driven by a test: a dock
// window reserving a strut at the edge given as the argument (bottom, right or
// top), then the panels read back from the server ("panel EDGE X Y W H available X
// Y W H" for the first screen) and a popup opened with the cursor on that panel
// ("popup left L top T right R bottom B", right and bottom exclusive). Then on
// stdin: "shot PATH" saves the whole screen as PNG (answers "done"), "quit".
#include "gui/tray_click_popup.h"
#include "gui/x11_panels.h"
#include "gui/x11_window_hints.h"
#include "support/x_probe.h"

#include <QApplication>
#include <QPixmap>
#include <QScreen>
#include <QSocketNotifier>
#include <QThread>
#include <QWidget>
#include <cstdio>
#include <unistd.h>

using namespace quellix;

namespace {

// Lets the server and Qt catch up (maps, moves, property changes).
void Settle()
{
    for (int i = 0; i < 10; ++i) {
        QApplication::processEvents();
        QThread::msleep(20);
    }
}

void Say(const QString& line)
{
    std::printf("%s\n", line.toLocal8Bit().constData());
    std::fflush(stdout);
}

class TProbeServices : public TTrayPopupServices {
public:
    explicit TProbeServices(QPoint cursor) : m_cursor(cursor) {}
    TPopupFigures Figures(int) override
    {
        TPopupFigures f;
        f.RateIn = 1234567;
        f.RateOut = 23456;
        return f;
    }
    QString Title(int, bool) override { return QStringLiteral("Current transfer rate"); }
    TPopupLook Look() override
    {
        TPopupLook look;
        look.Back = QColor(0xff, 0xff, 0xe1);
        look.Text = Qt::black;
        look.FontPixels = 13;
        return look;
    }
    uint8_t DisplayOrder() override { return 0; }
    QList<TScreenPanels> Panels() override { return CurrentScreenPanels(); }
    std::optional<QRect> IconGeometry() override { return std::nullopt; }
    QPoint Cursor() override { return m_cursor; }

private:
    QPoint m_cursor;
};

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString edge = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("bottom");
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const int w = screen.width();
    const int h = screen.height();
    uint32_t strut[12] = {};
    QRect dock;
    QPoint cursor;
    if (edge == QLatin1String("right")) {
        dock = QRect(w - 60, 0, 60, h);
        strut[1] = 60;
        strut[6] = 0;
        strut[7] = uint32_t(h - 1);
        cursor = QPoint(w - 24, h / 2);
    } else if (edge == QLatin1String("top")) {
        dock = QRect(0, 0, w, 30);
        strut[2] = 30;
        strut[8] = 0;
        strut[9] = uint32_t(w - 1);
        cursor = QPoint(w / 2, 10);
    } else {
        dock = QRect(0, h - 40, w, 40);
        strut[3] = 40;
        strut[10] = 0;
        strut[11] = uint32_t(w - 1);
        cursor = QPoint(w - 4, h - 20);
    }
    // Another program's panel: the program's own windows are no panels.
    test::XCreateDock(dock, strut);
    Settle();

    const QList<TScreenPanels> panels = CurrentScreenPanels();
    if (panels.isEmpty() || panels.first().Panels.isEmpty()) {
        Say(QStringLiteral("no panel"));
    } else {
        const TPanel& p = panels.first().Panels.first();
        const QRect& a = panels.first().Available;
        Say(QStringLiteral("panel %1 %2 %3 %4 %5 available %6 %7 %8 %9")
                .arg(int(p.Edge))
                .arg(p.Rect.x())
                .arg(p.Rect.y())
                .arg(p.Rect.width())
                .arg(p.Rect.height())
                .arg(a.x())
                .arg(a.y())
                .arg(a.width())
                .arg(a.height()));
    }
    auto* popup = new TfmTrayClickPopup(pkRates, false, std::make_shared<TProbeServices>(cursor));
    popup->show();
    Settle();
    const QRect g = popup->geometry();
    Say(QStringLiteral("popup left %1 top %2 right %3 bottom %4")
            .arg(g.left())
            .arg(g.top())
            .arg(g.left() + g.width())
            .arg(g.top() + g.height()));

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[1024];
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof(buffer) - 1);
        if (n <= 0) {
            app.quit();
            return;
        }
        for (const QString& line : QString::fromLocal8Bit(buffer, int(n)).split('\n', Qt::SkipEmptyParts)) {
            if (line == QLatin1String("quit")) {
                app.quit();
            } else if (line.startsWith(QLatin1String("shot "))) {
                const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
                Say(screen.save(line.mid(5)) ? QStringLiteral("done") : QStringLiteral("failed"));
            }
        }
    });
    const int code = app.exec();
    delete popup;
    return code;
}
