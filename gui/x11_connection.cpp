/*
 * Hands out the xcb connection that Qt opened and still owns, and resolves atom names by a
 * blocking round trip to the server.
 */
#include "gui/x11_connection.h"

#include <QGuiApplication>
#include <cstdlib>
#include <cstring>

namespace quellix {

xcb_connection_t* X11Connection()
{
    if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t X11Atom(xcb_connection_t* c, const char* name, bool create)
{
    // The flag means only-if-exists, hence the inverse of create.
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, create ? 0 : 1, uint16_t(std::strlen(name)), name), nullptr);
    // A failed request gives XCB_ATOM_NONE too, even with create true.
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

}  // namespace quellix
