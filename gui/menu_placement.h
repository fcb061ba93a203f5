// Where the program's menus open: a menu with a corner at the pointer (or at the point
// it was asked for), a submenu beside its item, both kept within the whole screen
// they are on, and a submenu laid out in one column where the screen's height holds
// it. Qt keeps a menu within its screen's work area instead (without a desktop theme
// that asks for the whole screen), which a docked graph's reservation shrinks: a menu
// opened in a graph docked at the bottom, or at the tray with a graph docked at the
// panel's edge, stood far from the pointer, and a long submenu split into columns.
// Menus the program does not hand here keep Qt's placing.
#pragma once

class QMenu;
class QPoint;
class QRect;
class QSize;
class QWidget;

namespace quellix {

// Where a menu of size opened at pointer goes (its top-left corner): its corner at the
// pointer, opening right and down (left and down when rightToLeft), flipped to the
// other side where it would leave screen, and kept within screen (a menu larger than
// it keeps its top-left corner in).
QPoint MenuPlace(const QPoint& pointer, const QSize& size, const QRect& screen, bool rightToLeft);

// Where a submenu of size opened from item (its parent's entry, and parent the whole
// parent menu, both in screen coordinates) goes: beside the parent menu, its top at
// the item's top, opening right (left when leftwards: right to left, or where the
// chain of menus goes left), on the other side where it would leave screen; moved up
// as far as it must to end within screen, and kept within it.
QPoint SubmenuPlace(const QRect& item, const QRect& parent, const QSize& size, const QRect& screen,
                    bool leftwards);

// Places menu, each time it shows, as above: at the point PopupMenuAt asked for, or
// (shown by Qt itself, as the tray icon's menu on the button's press) at the pointer;
// and every submenu shown from it beside its item. Once per menu; the menu keeps it.
void KeepMenuWithinScreen(QMenu& menu);

// Pops menu up with a corner at at (screen coordinates), within the whole screen.
void PopupMenuAt(QMenu& menu, const QPoint& at);

// For the program's style (gui/dark_mode.h): the frame Qt keeps between a menu and the
// edge of its screen's work area (PM_MenuDesktopFrameWidth), which for a menu placed
// here is negative by half what the work area leaves of its screen's height: Qt then
// lays the menu's columns out against the whole screen's height. Answers false for
// other widgets, whose frame stays the style's.
bool WholeScreenMenuFrame(const QWidget* widget, int& frame);

}  // namespace quellix
