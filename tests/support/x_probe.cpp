#include "support/x_probe.h"

#include "gui/x11_connection.h"
#include "gui/x11_window_hints.h"

#include <QApplication>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <QWidget>
#include <cstdio>

namespace quellix::test {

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
    XReply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, atom, type, 0, 1024), nullptr), &std::free);
    if (!reply || reply->format != 32)
        return values;
    const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
    for (int i = 0; i < xcb_get_property_value_length(reply.get()) / 4; ++i)
        values << data[i];
    return values;
}

QRect XClientRect(const QWidget& window)
{
    xcb_connection_t* c = X11Connection();
    const auto id = xcb_window_t(X11WindowId(window));
    XReply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr), &std::free);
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

}  // namespace quellix::test
