// The panel watcher on a real X server without a window manager, driven by a test;
// the probe plays the window manager's part and lists the windows in
// _NET_CLIENT_LIST itself. Three windows reserve a strut at the bottom: a dock of
// another program, one that carries the program's mark (another copy's) and one of
// the program's own. After each one's strut is written anew, the other program's dock
// (whose change always tells) is written too, and once the watcher told that, the line
// "NAME changes N" gives the signals counted since NAME's write: 1 when NAME's told
// nothing ("dock" writes only the dock). "late": a dock listed after the watcher was
// made, its strut written: "late changes N" (1 when told; 0 after 10 s without).
// Then "told N", the OwnChanged signals after TellOwnChanged. No input.
#include "gui/x11_connection.h"
#include "gui/x11_panels.h"
#include "gui/x11_window_hints.h"
#include "support/x_probe.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScreen>
#include <QWidget>
#include <functional>
#include <vector>

#include <xcb/xcb.h>

using namespace quellix;
using test::Say;
using test::Settle;

namespace {

void SetClientList(const std::vector<uint32_t>& windows)
{
    xcb_connection_t* c = X11Connection();
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, test::XRoot(), X11Atom(c, "_NET_CLIENT_LIST", true),
                        XCB_ATOM_WINDOW, 32, uint32_t(windows.size()), windows.data());
    xcb_flush(c);
}

void WriteStrut(uint32_t window, uint32_t height)
{
    xcb_connection_t* c = X11Connection();
    const uint32_t strut[12] = {0, 0, 0, height, 0, 0, 0, 0, 0, 0, 0, 1023};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, X11Atom(c, "_NET_WM_STRUT_PARTIAL", true),
                        XCB_ATOM_CARDINAL, 32, 12, strut);
    xcb_flush(c);
}

// Waits (10 s at the most) until count reaches at least 1.
void AwaitOne(const int& count)
{
    QElapsedTimer waited;
    waited.start();
    while (count < 1 && waited.elapsed() < 10000)
        Settle(1);
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    xcb_connection_t* c = X11Connection();
    if (!c) {
        Say(QStringLiteral("no X11"));
        return 1;
    }
    const QRect bottom(0, 728, 1024, 40);
    const uint32_t strut[12] = {0, 0, 0, 40, 0, 0, 0, 0, 0, 0, 0, 1023};
    const xcb_window_t dock = test::XCreateDock(bottom, strut);
    const xcb_window_t copy = test::XCreateDock(bottom, strut);
    const uint32_t marked = 1;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, copy, X11Atom(c, kX11DockedMark, true), XCB_ATOM_CARDINAL, 32,
                        1, &marked);
    QWidget own;
    own.setGeometry(0, 600, 1024, 40);
    own.show();
    Settle(5);
    const uint32_t ownId = X11WindowId(own);
    WriteStrut(ownId, 40);
    SetClientList({dock, copy, ownId});
    Settle(5);

    TX11PanelWatcher watcher;
    int changes = 0;
    int told = 0;
    QObject::connect(&watcher, &TX11PanelWatcher::Changed, [&] { ++changes; });
    QObject::connect(&watcher, &TX11PanelWatcher::OwnChanged, [&] { ++told; });
    Settle(5);

    uint32_t height = 40;
    const auto round = [&](const char* name, const std::function<void()>& write) {
        changes = 0;
        if (write)
            write();
        WriteStrut(dock, ++height);
        AwaitOne(changes);
        Settle(2);
        Say(QStringLiteral("%1 changes %2").arg(QLatin1String(name)).arg(changes));
    };
    round("dock", nullptr);
    round("copy", [&] { WriteStrut(copy, ++height); });
    round("own", [&] { WriteStrut(ownId, ++height); });

    // A dock that starts later is watched from its listing on.
    const xcb_window_t late = test::XCreateDock(bottom, strut);
    changes = 0;
    SetClientList({dock, copy, ownId, late});
    AwaitOne(changes);
    Settle(2);
    changes = 0;
    WriteStrut(late, 30);
    AwaitOne(changes);
    Settle(2);
    Say(QStringLiteral("late changes %1").arg(changes));

    TX11PanelWatcher::TellOwnChanged();
    AwaitOne(told);
    Say(QStringLiteral("told %1").arg(told));
    return 0;
}
