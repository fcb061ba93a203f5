// The struts of the X server's dock windows, read through Qt's own xcb connection,
// and the screens' panels made of them (gui/panels.h). Outside an X11 session (or
// under the offscreen platform) there are no struts and every screen is without a
// panel.
#pragma once

#include "gui/panels.h"

#include <QAbstractNativeEventFilter>
#include <QSize>
#include <QObject>
#include <cstdint>

class QScreen;

namespace quellix {

// Every reservation a top-level window of another program holds
// (_NET_WM_STRUT_PARTIAL, else _NET_WM_STRUT): the window manager's client list when
// it keeps one, else the root window's children. This program's own windows (a
// docked graph window) are left out, and so are the windows of another copy that
// carry kX11DockedMark: its mini window and docked graphs are no panels either.
QList<TStrut> ReadX11Struts();

// The reservations of the program's own shown windows (a docked graph window's),
// but for those of windows marked with kOwnStrutLeftOut.
QList<TStrut> ReadOwnX11Struts();

// The property (true) of a top-level widget whose reservation the program's own
// available areas leave out: the taskbar mini window reserves the place it stands
// in, and counting it would push the window off that place, and on.
inline constexpr char kOwnStrutLeftOut[] = "qxOwnStrutLeftOut";

// A rectangle in Qt's pixels on screen, in the X server's pixels (a screen keeps its
// origin; its size is its device-independent size times its ratio), and the root
// window's size in those pixels.
QRect X11DeviceRect(const QRect& logical, const QScreen& screen);
QSize X11RootSize();

// The panels of Qt's screens from the struts read now: the other programs' panels,
// each screen's available area less the program's own reservations too.
QList<TScreenPanels> CurrentScreenPanels();

// Whether a compositing manager runs: the _NET_WM_CM_S<screen> selection of the
// default screen has an owner. False outside an X11 session, where nothing is known.
bool X11CompositorRunning();

// Tells when the panels may have changed: the window manager's client list or the
// work area on the root window changed (a panel started or ended), or another
// program's window reserved its strut anew (a panel or dock that moved or changed its
// size; inside an outer reservation that leaves the work area as it was). A panel that
// starts after the program is found this way. The program's own windows and those of
// another copy (kX11DockedMark) are no trigger: two copies never answer each other's
// moves. Outside an X11 session it never tells anything.
class TX11PanelWatcher : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    explicit TX11PanelWatcher(QObject* parent = nullptr);
    ~TX11PanelWatcher() override;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

    // The program's own reservations changed (a graph window docked, moved, undocked,
    // closed): every watcher tells OwnChanged, from the event loop. Their X events are
    // no trigger, as another copy's are not, but what sits beyond them must follow.
    static void TellOwnChanged();

signals:
    void Changed();
    void OwnChanged();

private:
    // Asks the X server for the property changes of every client window not yet
    // watched (another program's strut is a property of its own window).
    void WatchClients();
    bool IsTrigger(uint32_t window) const;

    uint32_t m_root = 0;
    uint32_t m_clientList = 0;
    uint32_t m_workArea = 0;
    uint32_t m_strutPartial = 0;
    uint32_t m_strut = 0;
    uint32_t m_mark = 0;
    bool m_installed = false;
};

}  // namespace quellix
