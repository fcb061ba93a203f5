/*
 * Lets a test observe and arrange an X11 desktop by talking to the X server through xcb, beside
 * what Qt reports. The window manager's state is read through XProperty, whose empty list means
 * "not there", and the callers turn that into false or a fallback. The window manager acts in its
 * own time, so WaitFramed should come before XFrameRect or XClientRect is relied on. XCreateDock
 * makes a panel window that reserves screen space, and XPlaceDock later moves it.
 */
#include "support/x_probe.h"

#include "gui/x11_connection.h"
#include "gui/x11_window_hints.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <QWidget>
#include <cstdio>

namespace quellix::test {

// Handles pending events and then sleeps, so the rounds set a minimum time: 10 rounds take at
// least about 200 ms.
void Settle(int rounds)
{
    for (int i = 0; i < rounds; ++i) {
        QApplication::processEvents();
        QThread::msleep(20);
    }
}

void Say(const QString& line)
{
    std::printf("%s\n", line.toLocal8Bit().constData());
    // Output to a pipe is buffered in blocks, so without the flush a process reading it would not
    // see the line yet.
    std::fflush(stdout);
}

xcb_window_t XRoot()
{
    return xcb_setup_roots_iterator(xcb_get_setup(X11Connection())).data->root;
}

QList<uint32_t> XProperty(xcb_window_t window, const char* name, xcb_atom_t type, bool create)
{
    xcb_connection_t* c = X11Connection();
    const xcb_atom_t atom = X11Atom(c, name, create);
    QList<uint32_t> values;
    if (atom == XCB_ATOM_NONE)
        return values;
    // The length is counted in 32-bit units, so at most 1024 values are read. The reply is
    // allocated by xcb and must go back through free.
    XReply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, atom, type, 0, 1024), nullptr), &std::free);
    // A property that does not exist is answered with format 0, so it ends here as an empty list.
    if (!reply || reply->format != 32)
        return values;
    const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
    // The length is in bytes: 16 bytes give the four values of the frame extents.
    for (int i = 0; i < xcb_get_property_value_length(reply.get()) / 4; ++i)
        values << data[i];
    return values;
}

bool XStackedAbove(xcb_window_t upper, xcb_window_t lower)
{
    // _NET_CLIENT_LIST_STACKING lists the windows bottom first.
    const QList<uint32_t> order = XProperty(XRoot(), "_NET_CLIENT_LIST_STACKING", XCB_ATOM_WINDOW);
    const qsizetype u = order.indexOf(upper);
    const qsizetype l = order.indexOf(lower);
    // indexOf gives -1 for a window not in the list, so both must be found; otherwise a missing
    // lower window would count as being below.
    return u >= 0 && l >= 0 && u > l;
}

bool XActive(xcb_window_t window)
{
    const QList<uint32_t> active = XProperty(XRoot(), "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW);
    return !active.isEmpty() && active.first() == window;
}

QRect XClientRect(const QWidget& window)
{
    xcb_connection_t* c = X11Connection();
    const auto id = xcb_window_t(X11WindowId(window));
    XReply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr), &std::free);
    // A window's own position is relative to its parent, which is usually the window manager's
    // frame. Its origin is therefore translated to the root for screen coordinates.
    XReply<xcb_translate_coordinates_reply_t> t(
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, id, XRoot(), 0, 0), nullptr), &std::free);
    if (!g || !t)
        return {};
    return QRect(t->dst_x, t->dst_y, g->width, g->height);
}

bool SaveScreen(const QString& path)
{
    return QGuiApplication::primaryScreen()->grabWindow(0).save(path);
}

void Shoot(const QString& path)
{
    if (path.isEmpty())
        return;
    Settle(10);
    SaveScreen(path);
}

QList<uint32_t> XFrameExtents(const QWidget& window)
{
    return XProperty(xcb_window_t(X11WindowId(window)), "_NET_FRAME_EXTENTS", XCB_ATOM_CARDINAL);
}

QRect XFrameRect(const QWidget& window)
{
    const QList<uint32_t> e = XFrameExtents(window);
    const QRect client = XClientRect(window);
    if (e.size() != 4)
        return client;
    // The extents come as left, right, top, bottom, unlike the order adjusted takes. With 1, 1,
    // 30, 1 a client at 100,100 of 800x600 gives a frame at 99,70 of 802x631.
    return client.adjusted(-int(e[0]), -int(e[2]), int(e[1]), int(e[3]));
}

// Waits first for the frame extents, then until two readings of the client rectangle in a row
// agree. Both loops share one limit of 20 seconds, and running out of it is not reported.
void WaitFramed(const QWidget& window)
{
    QElapsedTimer waited;
    waited.start();
    while (XFrameExtents(window).size() != 4 && waited.elapsed() < 20000)
        Settle(2);
    QRect last;
    while (waited.elapsed() < 20000) {
        Settle(5);
        const QRect now = XClientRect(window);
        if (now == last)
            break;
        last = now;
    }
}

QString RectText(const QRect& r)
{
    return QStringLiteral("%1 %2 %3 %4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

namespace {

xcb_atom_t Atom(const char* name)
{
    return X11Atom(X11Connection(), name, true);
}

// WM_NORMAL_HINTS with the position and size the program chose (USPosition,
// USSize, PPosition, PSize), so the window manager keeps the dock where it is put.
void SetPositionHints(xcb_window_t window, const QRect& rect)
{
    // Only the first five words are filled. The flags in the first tell which fields count, so the
    // zeros after them are ignored.
    uint32_t hints[18] = {};
    hints[0] = 1 | 2 | 4 | 8;
    hints[1] = uint32_t(rect.x());
    hints[2] = uint32_t(rect.y());
    hints[3] = uint32_t(rect.width());
    hints[4] = uint32_t(rect.height());
    xcb_change_property(X11Connection(), XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NORMAL_HINTS,
                        XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
}

}  // namespace

// Sends the new geometry, the reserved space and the hints together, so that they agree. The strut
// lists left, right, top and bottom widths, then a start and end for each side.
void XPlaceDock(xcb_window_t dock, const QRect& rect, const uint32_t (&strut)[12])
{
    xcb_connection_t* c = X11Connection();
    const uint32_t values[] = {uint32_t(rect.x()), uint32_t(rect.y()), uint32_t(rect.width()),
                               uint32_t(rect.height())};
    xcb_configure_window(c, dock,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH
                             | XCB_CONFIG_WINDOW_HEIGHT,
                         values);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, dock, Atom("_NET_WM_STRUT_PARTIAL"), XCB_ATOM_CARDINAL, 32, 12,
                        strut);
    SetPositionHints(dock, rect);
    xcb_flush(c);
}

xcb_window_t XCreateDock(const QRect& rect, const uint32_t (&strut)[12])
{
    xcb_connection_t* c = X11Connection();
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t dock = xcb_generate_id(c);
    const uint32_t background = 0x283c5a;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, dock, screen->root, int16_t(rect.x()), int16_t(rect.y()),
                      uint16_t(rect.width()), uint16_t(rect.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL, &background);
    // Type, strut and hints are set before the window is mapped, so the window manager finds them
    // when it first handles the dock.
    const xcb_atom_t dockType = Atom("_NET_WM_WINDOW_TYPE_DOCK");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, dock, Atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1,
                        &dockType);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, dock, Atom("_NET_WM_STRUT_PARTIAL"), XCB_ATOM_CARDINAL, 32, 12,
                        strut);
    SetPositionHints(dock, rect);
    xcb_map_window(c, dock);
    // xcb queues requests, so without the flush the dock might not appear until something else
    // sends them.
    xcb_flush(c);
    return dock;
}

}  // namespace quellix::test
