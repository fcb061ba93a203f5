// Qt's own connection to the X server and the atoms the X11 code asks for, shared by
// the struts, window hints and their test probes.
#pragma once

#include <xcb/xcb.h>

namespace quellix {

// Qt's xcb connection; null outside an X11 session (under the offscreen platform the
// native interface may exist with no connection behind it).
xcb_connection_t* X11Connection();

// The atom called name. With create false, XCB_ATOM_NONE when no client has made it
// yet (no window can hold a property by that name then); with create true it is made.
xcb_atom_t X11Atom(xcb_connection_t* c, const char* name, bool create);

}  // namespace quellix
