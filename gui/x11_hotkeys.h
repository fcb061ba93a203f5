// Global hotkeys on an X11 session: passive key grabs on the root window through
// Qt's own xcb connection, and one native event filter that hands the key presses
// to the grabbers. Elsewhere (Wayland, offscreen) X11HotKeysAvailable is false.
#pragma once

#include <memory>

namespace quellix {

class THotKeyGrabber;

// True when the application runs on xcb with a live X connection.
bool X11HotKeysAvailable();
// A grabber on that connection; call only when X11HotKeysAvailable().
std::unique_ptr<THotKeyGrabber> CreateX11HotKeyGrabber();

}  // namespace quellix
