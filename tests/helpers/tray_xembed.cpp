// Puts a TTrayIcon into whatever tray the X display offers and reports on stdout, one
// line each: "unavailable", "available", "shown X Y W H" (the icon's settled place on
// the screen, once), "hover N tooltip T" (whether the tray reports hovering, and the
// tooltip: "none" while the program's own popup stands in), "click", "popup-open",
// "popup-close". Quits when stdin closes.
#include "gui/controls/tray_icon.h"
#include "gui/gui_services.h"

#include <QApplication>
#include <QImage>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <unistd.h>

namespace {

void Say(const QString& line)
{
    std::fputs(qPrintable(line + '\n'), stdout);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    quellix::InstallGuiServices();  // the icon size comes from the desktop, as in the program
    quellix::TTrayIcon icon(nullptr);
    icon.OnAvailabilityChanged = [](bool available) { Say(available ? "available" : "unavailable"); };
    icon.OnClick = [](quellix::TCustomTrayIcon*) { Say("click"); };
    icon.OnPopupOpen = [](quellix::TCustomTrayIcon*) { Say("popup-open"); };
    icon.OnPopupClose = [](quellix::TCustomTrayIcon*) { Say("popup-close"); };
    icon.SetOwnTooltip(true);

    QImage picture(icon.GetIconSize(), QImage::Format_ARGB32_Premultiplied);
    picture.fill(QColor(30, 120, 220));
    icon.SetVisible(true);
    icon.SetIcon(picture);

    // The window is mapped at the origin first and moved into the tray a moment later:
    // the place counts once it has held for half a second.
    bool placed = false;
    QRect last;
    int steady = 0;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const QRect r = icon.SystemTrayIcon().geometry();
        steady = r == last ? steady + 1 : 0;
        last = r;
        if (!placed && steady >= 5 && icon.Shown() && r.width() > 0 && r.height() > 0) {
            placed = true;
            Say(QStringLiteral("shown %1 %2 %3 %4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()));
            const QString tip = icon.SystemTrayIcon().toolTip();
            Say(QStringLiteral("hover %1 tooltip %2").arg(int(icon.SupportsHover())).arg(tip.isEmpty() ? "none" : tip));
        }
    });
    watch.start(100);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[64];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            app.quit();
    });
    return app.exec();
}
