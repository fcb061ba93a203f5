// The X side of the probe programs that tests start on a real X server: letting the
// program's events run, answering the test a line at a time, and reading what the X
// server holds of a window (its place, its properties) and of the whole screen. Every
// place is in the X server's pixels, whatever QT_SCALE_FACTOR the program runs with.
#pragma once

#include <QList>
#include <QRect>
#include <QString>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include <xcb/xcb.h>

class QWidget;

namespace quellix::test {

// An xcb reply, freed as xcb asks.
template <class T>
using XReply = std::unique_ptr<T, decltype(&std::free)>;

// Runs the program's events `rounds` times, 20 ms apart.
void Settle(int rounds = 10);
// One answer line on standard output, flushed at once.
void Say(const QString& line);

// The root window of the first screen.
xcb_window_t XRoot();
// The 32-bit values of a window's property (empty when it has none, or when no
// client has made an atom of that name and create is false).
QList<uint32_t> XProperty(xcb_window_t window, const char* name, xcb_atom_t type, bool create = false);
// Whether upper stands above lower in the window manager's stacking order.
bool XStackedAbove(xcb_window_t upper, xcb_window_t lower);
// Whether the window manager holds the window as the active one.
bool XActive(xcb_window_t window);
// The window's client area as the X server has it (the window manager's decision):
// its top-left corner on the root window and its size; empty when it has none.
QRect XClientRect(const QWidget& window);
// The whole screen saved as PNG at path; false when it was not saved.
bool SaveScreen(const QString& path);
// The whole screen saved as PNG at path once the program's events ran; nothing when
// path is empty (the test asked for no picture).
void Shoot(const QString& path);

// The frame round the window's client (left, right, top, bottom), once the window
// manager has drawn it; empty before.
QList<uint32_t> XFrameExtents(const QWidget& window);
// The window's frame on the root window: its client area with the frame round it
// (the client area alone while it has no frame).
QRect XFrameRect(const QWidget& window);
// Waits until the window manager framed the window and its client stands still, 20 s
// at the most.
void WaitFramed(const QWidget& window);
// "X Y W H", a place as the probes answer it.
QString RectText(const QRect& r);

// A panel of another program, as a dock window made on Qt's connection but unknown to
// Qt: of type _NET_WM_WINDOW_TYPE_DOCK, at rect (the X server's pixels), reserving
// strut (_NET_WM_STRUT_PARTIAL), mapped. XPlaceDock moves it and its reservation.
xcb_window_t XCreateDock(const QRect& rect, const uint32_t (&strut)[12]);
void XPlaceDock(xcb_window_t dock, const QRect& rect, const uint32_t (&strut)[12]);

}  // namespace quellix::test
