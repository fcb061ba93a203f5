// The compositing manager's selection, read through Qt's own xcb connection; see
// x11_compositing.h.
#include "gui/x11_compositing.h"

#include <QByteArray>
#include <QGuiApplication>
#include <cstdlib>
#include <memory>

#include <xcb/xcb.h>

namespace quellix {

bool X11CompositingActive()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return false;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c)
        return false;
    // The screen Qt's connection opened on: DISPLAY's ".N" after the display number.
    const QByteArray display = qgetenv("DISPLAY");
    // Without a colon lastIndexOf gives -1, so mid(0) keeps the whole string; ":0.1" leaves "0.1".
    const QByteArray afterColon = display.mid(display.lastIndexOf(':') + 1);
    const int dot = afterColon.indexOf('.');
    bool ok = false;
    const int screen = dot < 0 ? 0 : afterColon.mid(dot + 1).toInt(&ok);
    // ":0.1" asks for _NET_WM_CM_S1; ":0", an unset DISPLAY and a suffix that is no number all ask
    // for _NET_WM_CM_S0.
    const QByteArray atomName = "_NET_WM_CM_S" + QByteArray::number(ok || dot < 0 ? screen : 0);
    // The 0 has the server make a missing atom, so a null reply means the request failed, not that
    // the name is unknown. The caller owns xcb replies, hence free.
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(atomName.size()), atomName.constData()), nullptr),
        &std::free);
    if (!atom)
        return false;
    std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr), &std::free);
    // A selection nobody holds still gets a reply, with XCB_WINDOW_NONE as owner.
    return owner && owner->owner != XCB_WINDOW_NONE;
}

}  // namespace quellix
