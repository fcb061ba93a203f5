// What a window asks of an X11 window manager through raw xcb: a strut that
// reserves a screen edge for a docked window (_NET_WM_STRUT_PARTIAL and the older
// _NET_WM_STRUT), every virtual desktop, and the Motif hints that take moving and
// sizing away. Every call is
// a no-op outside an X11 session; where a window docks and when it locks is not
// decided here.
#pragma once

#include <array>
#include <cstdint>

class QWidget;

namespace quellix {

// An X11 session with a connection: struts and Motif hints can be set.
bool X11WindowHintsSupported();

// The X window that shows window now. Qt makes a top-level's native window anew when
// some of its flags change (staying on top, say), and the widget's own winId() goes
// on naming the first one, which no longer exists.
uint32_t X11WindowId(const QWidget& window);

// Writes strut (see GraphStrut) on window's native window, with kX11DockedMark;
// dockMode 0 removes all three properties instead.
void SetX11Strut(QWidget& window, int dockMode, const std::array<uint32_t, 12>& strut);

// The property (CARDINAL 1) beside every reservation this program writes (a docked
// graph's, the mini window's), in whichever process: ReadX11Struts leaves such
// windows out, so two of them never take each other for a panel and push each
// other on.
inline constexpr char kX11DockedMark[] = "_QUELLIX_DOCKED";

// Asks for the window on every virtual desktop (_NET_WM_DESKTOP 0xFFFFFFFF), as a
// panel's own applets are, or (all false) on the current one only. Written on the
// window, where the window manager finds it when it takes the window on, and, once
// the window is shown, asked of the window manager as well.
void SetX11AllDesktops(QWidget& window, bool all = true);
// Keeps the window out of the panel's task list and the pager (_NET_WM_STATE_SKIP_TASKBAR
// and _NET_WM_STATE_SKIP_PAGER), as a panel's own element; before the window is
// shown (Qt keeps states it finds on an unmapped window), or asked of the window
// manager when it is already mapped.
void SetX11SkipTaskbar(QWidget& window);

// Changes only the functions field of the window's _MOTIF_WM_HINTS (Qt writes the
// decorations), as GraphMotifFunctions answers.
void SetX11MoveLocked(QWidget& window, bool locked);

// The functions field of _MOTIF_WM_HINTS for a window whose hints are flags and
// functions: locked, moving, sizing and maximizing are taken away from what the
// window offers (every function when it states none); unlocked, moving and sizing
// come back. Answers the new flags and functions.
std::array<uint32_t, 2> GraphMotifFunctions(uint32_t flags, uint32_t functions, bool locked);

}  // namespace quellix
