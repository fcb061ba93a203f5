// The struts of the X server's dock windows, read through Qt's own xcb connection,
// and the screens' panels made of them (gui/panels.h). Outside an X11 session (or
// under the offscreen platform) there are no struts and every screen is without a
// panel.
#pragma once

#include "gui/panels.h"

namespace quellix {

// Every reservation a top-level window holds (_NET_WM_STRUT_PARTIAL, else
// _NET_WM_STRUT): the window manager's client list when it keeps one, else the root
// window's children.
QList<TStrut> ReadX11Struts();

// The panels of Qt's screens from the struts read now.
QList<TScreenPanels> CurrentScreenPanels();

// Whether a compositing manager runs: the _NET_WM_CM_S<screen> selection of the
// default screen has an owner. False outside an X11 session, where nothing is known.
bool X11CompositorRunning();

}  // namespace quellix
