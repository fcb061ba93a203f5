// The desktop's panels (taskbars, docks) per screen, found from the struts their
// dock windows reserve (_NET_WM_STRUT_PARTIAL, in root-window coordinates), and the
// placement of a small window against a panel's inner edge. Portable arithmetic
// only: gui/x11_panels.h reads the struts from the X server. Qt's available
// geometry is not used: it comes from one desktop-wide work area and invents panels
// on every screen when there are several.
#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <array>
#include <cstdint>
#include <optional>

namespace quellix {

enum TPanelEdge : uint8_t { peLeft, peTop, peRight, peBottom };

// One dock window's reservation: the twelve cardinals of _NET_WM_STRUT_PARTIAL
// (left, right, top, bottom widths, then the start and end of each along its edge).
// A window with only the older _NET_WM_STRUT has its four widths spanning the edge.
struct TStrut {
    std::array<uint32_t, 12> Values{};
    static TStrut FromPartial(const std::array<uint32_t, 12>& values);
    static TStrut FromPlain(const std::array<uint32_t, 4>& values);
};

// A panel as one screen sees it: the part of the reservation on that screen.
struct TPanel {
    TPanelEdge Edge = peBottom;
    QRect Rect;
    friend bool operator==(const TPanel&, const TPanel&) = default;
};

struct TScreenPanels {
    QRect Geometry;
    // The screen less its own panels.
    QRect Available;
    QList<TPanel> Panels;
};

// The panels of each screen (in the order of `screens`). A reservation counts on a
// screen when it touches that screen's edge on its side of the root window; its
// part on the screen is its rectangle cut to the screen.
QList<TScreenPanels> PanelsFromStruts(const QList<QRect>& screens, const QSize& rootSize,
                                      const QList<TStrut>& struts);

// The reservation (_NET_WM_STRUT_PARTIAL's twelve values) of a window at rect that
// lies against the root window's edge (all in device pixels): from that edge of the
// root window to rect's far side, along rect's extent only.
std::array<uint32_t, 12> EdgeStrut(TPanelEdge edge, const QRect& rect, const QSize& rootSize);

// One screen's panels found in device pixels (the X server's, the struts' units) in
// Qt's device-independent pixels, once: a point keeps its distance from the screen's
// origin divided by ratio (the screen's device pixel ratio; the origin is the same
// in both). Panels are rounded outwards and the available area inwards, so a window
// placed against a panel never overlaps it.
TScreenPanels PanelsToLogical(const TScreenPanels& device, const QRect& logicalGeometry, double ratio);

// The index of the screen holding `point`, else of the nearest one; -1 for none.
int ScreenAt(const QList<TScreenPanels>& screens, QPoint point);

// Where a popup of `size` goes (its top-left corner): against the inner edge of the
// panel that holds the anchor (the tray icon's centre when its geometry is known,
// else the cursor) or, when the anchor is on no panel, of the screen's first panel,
// centred on the anchor along the panel and kept within its ends; without a panel
// the corner is at the anchor. Always kept within the screen's available area.
QPoint PlaceAgainstPanel(const QSize& size, const TScreenPanels& screen, const std::optional<QRect>& iconGeometry,
                         QPoint cursor);

}  // namespace quellix
