// The program with one of its windows open and nothing else happening, for
// bench/wakeups.py, which counts how often the process wakes: the modules and the main
// form set up as the program does, then after the first second the window given as
// the argument opened through the main form's own action and left alone until
// SIGTERM. "tray" opens none; "mini" first maps a dock window reserving a strut at
// the bottom edge (the mini window needs a panel to sit against); "uptime" is the
// connection monitor window, the monitor as a first run leaves it (off);
// "uptime-down" the same window with the monitor switched on and every ping
// unanswered (a pinger that sends nothing), so that its panel counts the downtime
// second by second. Run on an X server (Xvfb) with private folders; not part of the
// test suite.
#include "bench/program_shell.h"
#include "core/display_services.h"
#include "core/net_util.h"
#include "gui/controls/svg_renderer.h"
#include "gui/gui_services.h"
#include "gui/main_view.h"
#include "gui/start_up.h"
#include "gui/uptime.h"
#include "gui/x11_connection.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <memory>

#include <xcb/xcb.h>

using namespace quellix;

namespace {

xcb_atom_t Atom(const char* name)
{
    return X11Atom(X11Connection(), name, true);
}

// A 40-pixel panel along the bottom edge, as a desktop's taskbar announces itself.
void MapBottomDock()
{
    xcb_connection_t* c = X11Connection();
    if (!c)
        return;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const int w = screen->width_in_pixels;
    const int h = screen->height_in_pixels;
    uint32_t strut[12] = {};
    strut[3] = 40;
    strut[11] = uint32_t(w - 1);
    const xcb_window_t dock = xcb_generate_id(c);
    const uint32_t background = 0x283c5a;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, dock, screen->root, 0, int16_t(h - 40), uint16_t(w), 40, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, &background);
    const xcb_atom_t dockType = Atom("_NET_WM_WINDOW_TYPE_DOCK");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, dock, Atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1,
                        &dockType);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, dock, Atom("_NET_WM_STRUT_PARTIAL"), XCB_ATOM_CARDINAL, 32, 12,
                        strut);
    uint32_t hints[18] = {};
    hints[0] = 1 | 2 | 4 | 8;
    hints[2] = uint32_t(h - 40);
    hints[3] = uint32_t(w);
    hints[4] = 40;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, dock, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18,
                        hints);
    xcb_map_window(c, dock);
    xcb_flush(c);
}

// A pinger that is never answered and sends nothing.
class TSilentPing : public TPing {
public:
    bool Ping(const TIPAddr&, uint32_t, uint32_t&, int32_t&) override { return false; }
    bool ResolveHWAddr(const TIPAddr&, THWAddr&) override { return false; }
};

}  // namespace

int main(int argc, char** argv)
{
    const QString window = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("tray");
    // As the program starts, unless told to leave the shared-memory images on.
    if (!qEnvironmentVariableIsSet("QX_BENCH_MITSHM"))
        AvoidSharedMemoryRoundTrips();
    QApplication app(argc, argv);

    QApplication::setApplicationName(QStringLiteral("Quellix"));
    QApplication::setQuitOnLastWindowClosed(false);
    InstallGuiServices();
    if (window == QLatin1String("mini"))
        MapBottomDock();
    if (window == QLatin1String("uptime-down"))
        TPing::SetPlatformFactory([] { return std::make_unique<TSilentPing>(); });
    auto view = bench::CreateMainForm();
    // After the first readings: the adapters are known then.
    QTimer::singleShot(3000, view.get(), [&] {
        if (window == QLatin1String("mini")) {
            if (!view->acDisplayTaskBar->isChecked())
                view->acDisplayTaskBar->trigger();
        } else if (window == QLatin1String("netstat")) {
            view->acNetstat->trigger();
        } else if (window == QLatin1String("graph")) {
            view->ToggleGraphWindows();
        } else if (window == QLatin1String("report")) {
            view->acUsageReportExecute();
        } else if (window == QLatin1String("uptime")) {
            view->acConnectionMonitor->trigger();
        } else if (window == QLatin1String("uptime-down")) {
            view->acConnectionMonitor->trigger();
            for (QWidget* top : QApplication::topLevelWidgets())
                if (auto* monitor = qobject_cast<TfmUptime*>(top); monitor && !monitor->EnableBox()->isChecked())
                    monitor->EnableBox()->click();
        } else if (window != QLatin1String("tray")) {
            std::fprintf(stderr, "unknown window %s\n", qPrintable(window));
            QCoreApplication::exit(2);
            return;
        }
        // After the window's own first steps.
        QTimer::singleShot(1000, view.get(), [&] {
            std::printf("opened %s\n", qPrintable(window));
            std::fflush(stdout);
        });
    });
    // Ended by SIGTERM: nothing of the private folders is kept.
    return QApplication::exec();
}
