// Whether a compositing manager runs on the X server's default screen: it owns the
// selection _NET_WM_CM_S<screen> (EWMH). Only then does a window painted with
// per-pixel alpha show what lies under it. Outside an X11 session the answer is no.
#pragma once

namespace quellix {

bool X11CompositingActive();

}  // namespace quellix
