// The graph window's arithmetic as pure functions: where it opens, the zoom steps,
// which edges a press grabs and the screen space a docked window reserves. Takes
// rectangles and numbers, answers numbers: no screen, window, database or X
// connection is asked here, so every case is tested by a table.
#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <array>
#include <cstdint>

namespace quellix {

struct TGraphRow;

// The zoom's range (1 = the histogram's own text size).
constexpr double kGraphZoomMin = 0.4;
constexpr double kGraphZoomMax = 5.4;
// How far from a frameless window's edge a press still sizes it, in pixels.
constexpr int kGraphEdgeGrip = 10;

// Where a graph window opens: the stored bounds when all four exist, the size is at
// least 1 x 1 and fits the virtual desktop enlarged by 50 pixels on every side, and
// the whole rectangle lies inside it; otherwise half the primary screen wide and a
// quarter high, centred on it. 64-bit sums: stored values may be anything.
QRect GraphWindowBounds(const TGraphRow& row, const QRect& virtualDesktop, const QRect& primaryScreen);

// How far each cascaded graph window sits right of and below the one it would hide
// when no title bar's height is known.
constexpr int kGraphCascadeStep = 30;

// Where a graph window being opened goes when another open one already has its
// top-left corner at the same place (each adapter's default is the same centred
// rectangle): a step right and down until the corner is free; a window that would
// leave area (the screen's available part) that way starts again at its top-left.
QPoint CascadeGraphWindow(const QRect& bounds, const QList<QPoint>& taken, const QRect& area,
                          int step = kGraphCascadeStep);

// The zoom after a step (+0.2, -0.2), kept within 0.4 .. 5.4 and on a tenth.
double StepGraphZoom(double zoom, double step);

// The edges a press at pos grabs in a window of size without a frame: within 10
// pixels of a corner both edges, then of one edge that edge; none inside.
Qt::Edges GraphResizeEdges(const QPoint& pos, const QSize& size);

// The twelve values of _NET_WM_STRUT_PARTIAL (left, right, top, bottom, then the
// start and end of each edge's span) for a window of height pixels docked at the top
// (dockMode 1) or bottom (2) of monitor, in root-window pixels.
std::array<uint32_t, 12> GraphStrut(int dockMode, int height, const QRect& monitor, const QSize& root);

}  // namespace quellix
