// Reading the dock windows' struts from the X server; see x11_panels.h.
#include "gui/x11_panels.h"

#include "gui/x11_connection.h"
#include "gui/x11_window_hints.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QSet>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include <xcb/xcb.h>

namespace quellix {

namespace {

struct TFree {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using TReply = std::unique_ptr<T, TFree>;

// The CARDINAL or WINDOW values of a 32-bit property; empty when it is missing.
std::vector<uint32_t> Cardinals(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                                uint32_t maxValues)
{
    if (property == XCB_ATOM_NONE)
        return {};
    TReply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, maxValues), nullptr));
    if (!reply || reply->format != 32 || reply->type != type)
        return {};
    const auto* values = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
    const int count = xcb_get_property_value_length(reply.get()) / 4;
    return std::vector<uint32_t>(values, values + count);
}

}  // namespace

QList<TStrut> ReadX11Struts()
{
    QList<TStrut> struts;
    xcb_connection_t* c = X11Connection();
    if (!c)
        return struts;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (!screen)
        return struts;
    const xcb_window_t root = screen->root;
    std::vector<uint32_t> windows =
        Cardinals(c, root, X11Atom(c, "_NET_CLIENT_LIST", false), XCB_ATOM_WINDOW, 4096);
    if (windows.empty()) {
        TReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
        if (tree) {
            const xcb_window_t* children = xcb_query_tree_children(tree.get());
            windows.assign(children, children + xcb_query_tree_children_length(tree.get()));
        }
    }
    // The program's own windows are no panels: a docked graph window reserves its
    // edge for itself, and the mini window would leave the panel for it.
    QSet<uint32_t> own;
    for (const QWindow* window : QGuiApplication::allWindows())
        if (window->handle())
            own.insert(uint32_t(window->winId()));
    const xcb_atom_t partial = X11Atom(c, "_NET_WM_STRUT_PARTIAL", false);
    const xcb_atom_t plain = X11Atom(c, "_NET_WM_STRUT", false);
    // Another copy's mini window or docked graph reserves the place it stands in, as
    // ours do: taken for a panel, ours would move beyond it, and it beyond ours.
    const xcb_atom_t mark = X11Atom(c, kX11DockedMark, false);
    for (const uint32_t window : windows) {
        if (own.contains(window) || !Cardinals(c, window, mark, XCB_ATOM_CARDINAL, 1).empty())
            continue;
        // An unmapped window reserves nothing.
        TReply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
            continue;
        const std::vector<uint32_t> p = Cardinals(c, window, partial, XCB_ATOM_CARDINAL, 12);
        if (p.size() == 12) {
            std::array<uint32_t, 12> values{};
            std::copy(p.begin(), p.end(), values.begin());
            struts << TStrut::FromPartial(values);
            continue;
        }
        const std::vector<uint32_t> s = Cardinals(c, window, plain, XCB_ATOM_CARDINAL, 4);
        if (s.size() == 4)
            struts << TStrut::FromPlain({s[0], s[1], s[2], s[3]});
    }
    return struts;
}

QList<TStrut> ReadOwnX11Struts()
{
    QList<TStrut> struts;
    xcb_connection_t* c = X11Connection();
    if (!c)
        return struts;
    const xcb_atom_t partial = X11Atom(c, "_NET_WM_STRUT_PARTIAL", false);
    for (const QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible() || !window->testAttribute(Qt::WA_WState_Created)
            || window->property(kOwnStrutLeftOut).toBool())
            continue;
        const std::vector<uint32_t> p = Cardinals(c, X11WindowId(*window), partial, XCB_ATOM_CARDINAL, 12);
        if (p.size() != 12)
            continue;
        std::array<uint32_t, 12> values{};
        std::copy(p.begin(), p.end(), values.begin());
        struts << TStrut::FromPartial(values);
    }
    return struts;
}

QRect X11DeviceRect(const QRect& logical, const QScreen& screen)
{
    const QRect m = screen.geometry();
    const double ratio = screen.devicePixelRatio();
    const auto dev = [&](int v, int origin) { return origin + int(std::lround((v - origin) * ratio)); };
    return QRect(QPoint(dev(logical.left(), m.left()), dev(logical.top(), m.top())),
                 QPoint(dev(logical.right() + 1, m.left()) - 1, dev(logical.bottom() + 1, m.top()) - 1));
}

QSize X11RootSize()
{
    QRect root;
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect g = screen->geometry();
        const double ratio = screen->devicePixelRatio();
        root |= QRect(g.topLeft(), QSize(int(std::lround(g.width() * ratio)), int(std::lround(g.height() * ratio))));
    }
    return QSize(root.right() + 1, root.bottom() + 1);
}

QList<TScreenPanels> CurrentScreenPanels()
{
    // Struts are in the root window's device pixels, Qt's geometry in device-
    // independent ones (they differ under QT_SCALE_FACTOR): the panels are found in
    // device pixels and converted once, per screen. A screen's origin is the same in
    // both; its size is the logical size times its ratio.
    QList<QRect> logical;
    QList<QRect> device;
    QList<double> ratios;
    QRect root;
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect g = screen->geometry();
        const double ratio = screen->devicePixelRatio();
        const QRect d(g.topLeft(), QSize(int(std::lround(g.width() * ratio)), int(std::lround(g.height() * ratio))));
        logical << g;
        device << d;
        ratios << ratio;
        root |= d;
    }
    const QSize rootSize(root.right() + 1, root.bottom() + 1);
    const QList<TStrut> others = ReadX11Struts();
    QList<TScreenPanels> panels = PanelsFromStruts(device, rootSize, others);
    // A graph window of the program docked at an edge is no panel, but the area it
    // reserves is no more available than a panel's (a window against the panel below
    // it would cover it).
    if (const QList<TStrut> own = ReadOwnX11Struts(); !own.isEmpty()) {
        const QList<TScreenPanels> all = PanelsFromStruts(device, rootSize, others + own);
        for (qsizetype i = 0; i < panels.size() && i < all.size(); ++i)
            panels[i].Available = all[i].Available;
    }
    for (qsizetype i = 0; i < panels.size() && i < logical.size(); ++i)
        panels[i] = PanelsToLogical(panels[i], logical[i], ratios[i]);
    return panels;
}

bool X11CompositorRunning()
{
    xcb_connection_t* c = X11Connection();
    if (!c)
        return false;
    // The screen number is the part of DISPLAY after the dot (":0.1"); none means 0.
    int screen = 0;
    const QByteArray display = qgetenv("DISPLAY");
    const int colon = display.lastIndexOf(':');
    const int dot = display.indexOf('.', colon + 1);
    if (colon >= 0 && dot > colon)
        screen = display.mid(dot + 1).toInt();
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screen);
    const xcb_atom_t atom = X11Atom(c, name.constData(), false);
    if (atom == XCB_ATOM_NONE)
        return false;
    TReply<xcb_get_selection_owner_reply_t> reply(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom), nullptr));
    return reply && reply->owner != XCB_WINDOW_NONE;
}

namespace {

// The live watchers, for TellOwnChanged; and the client windows whose property changes
// the program's connection asks for already (a selection stays with the window).
QList<TX11PanelWatcher*>& Watchers()
{
    static QList<TX11PanelWatcher*> watchers;
    return watchers;
}

QSet<uint32_t>& WatchedClients()
{
    static QSet<uint32_t> clients;
    return clients;
}

bool OwnWindow(uint32_t window)
{
    for (const QWindow* own : QGuiApplication::allWindows())
        if (own->handle() && uint32_t(own->winId()) == window)
            return true;
    return false;
}

}  // namespace

TX11PanelWatcher::TX11PanelWatcher(QObject* parent) : QObject(parent)
{
    Watchers() << this;
    xcb_connection_t* c = X11Connection();
    if (!c || !QCoreApplication::instance())
        return;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (!screen)
        return;
    m_root = screen->root;
    // Made if missing: a window manager that starts later uses the same atoms.
    m_clientList = X11Atom(c, "_NET_CLIENT_LIST", true);
    m_workArea = X11Atom(c, "_NET_WORKAREA", true);
    m_strutPartial = X11Atom(c, "_NET_WM_STRUT_PARTIAL", true);
    m_strut = X11Atom(c, "_NET_WM_STRUT", true);
    m_mark = X11Atom(c, kX11DockedMark, true);
    // Qt watches the root window's properties already; the mask is added to, never
    // replaced, so its own events keep coming.
    TReply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, m_root), nullptr));
    const uint32_t mask = (attributes ? attributes->your_event_mask : 0) | XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(c, m_root, XCB_CW_EVENT_MASK, &mask);
    WatchClients();
    xcb_flush(c);
    QCoreApplication::instance()->installNativeEventFilter(this);
    m_installed = true;
}

TX11PanelWatcher::~TX11PanelWatcher()
{
    Watchers().removeAll(this);
    if (m_installed && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

void TX11PanelWatcher::TellOwnChanged()
{
    for (TX11PanelWatcher* watcher : Watchers()) {
        QPointer<TX11PanelWatcher> alive(watcher);
        QMetaObject::invokeMethod(
            watcher, [alive] {
                if (alive)
                    emit alive->OwnChanged();
            },
            Qt::QueuedConnection);
    }
}

void TX11PanelWatcher::WatchClients()
{
    xcb_connection_t* c = X11Connection();
    if (!c || m_root == 0)
        return;
    const std::vector<uint32_t> clients = Cardinals(c, m_root, m_clientList, XCB_ATOM_WINDOW, 4096);
    QSet<uint32_t>& watched = WatchedClients();
    QSet<uint32_t> now;
    for (const uint32_t window : clients) {
        now.insert(window);
        if (watched.contains(window) || OwnWindow(window))
            continue;
        // Added to what the connection asks of that window already (Qt's tray icon
        // follows the tray's window, say).
        TReply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
        if (!attributes)
            continue;  // gone meanwhile
        if (!(attributes->your_event_mask & XCB_EVENT_MASK_PROPERTY_CHANGE)) {
            const uint32_t mask = attributes->your_event_mask | XCB_EVENT_MASK_PROPERTY_CHANGE;
            xcb_change_window_attributes(c, window, XCB_CW_EVENT_MASK, &mask);
        }
        watched.insert(window);
    }
    // Windows that left the list are forgotten (an id may come back for a new window).
    watched.intersect(now);
}

bool TX11PanelWatcher::IsTrigger(uint32_t window) const
{
    if (OwnWindow(window))
        return false;
    xcb_connection_t* c = X11Connection();
    return !c || Cardinals(c, window, m_mark, XCB_ATOM_CARDINAL, 1).empty();
}

bool TX11PanelWatcher::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
        return false;
    const auto* property = reinterpret_cast<const xcb_property_notify_event_t*>(event);
    if (property->window == m_root) {
        if (property->atom == m_clientList) {
            WatchClients();
            emit Changed();
        } else if (property->atom == m_workArea) {
            emit Changed();
        }
    } else if ((property->atom == m_strutPartial || property->atom == m_strut) && IsTrigger(property->window)) {
        emit Changed();
    }
    // Qt reads the work area too.
    return false;
}

}  // namespace quellix
