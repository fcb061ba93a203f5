// Where the program's menus open, case by case: a menu with a corner at the pointer
// and a submenu beside its entry, each flipped and kept within the whole screen.
#include "gui/menu_placement.h"

#include <QPoint>
#include <QRect>
#include <QSize>
#include <gtest/gtest.h>

using namespace quellix;

namespace {

// A menu of 200 x 300 on the right-hand screen of two (1920 wide each): its corner at
// the pointer, flipped where the screen ends (not where the work area ends: a graph
// docked at the bottom is outside it), kept on the screen when neither side has room.
TEST(MenuPlace, CornerAtThePointerWithinTheWholeScreen)
{
    const QRect screen(1920, 0, 1920, 1080);
    const QSize size(200, 300);
    const struct {
        QPoint Pointer;
        bool RightToLeft;
        QPoint Place;
    } cases[] = {
        {{2000, 100}, false, {2000, 100}},   // right and down
        {{2000, 900}, false, {2000, 600}},   // up: the bottom at the pointer
        {{2000, 780}, false, {2000, 780}},   // just room below: down
        {{2000, 781}, false, {2000, 481}},
        {{3800, 100}, false, {3600, 100}},   // left: the right edge at the pointer
        {{3800, 1079}, false, {3600, 779}},  // the bottom-right corner at the pointer
        {{2500, 100}, true, {2300, 100}},    // right to left: leftwards...
        {{2000, 100}, true, {2000, 100}},    // ...unless the screen ends first
    };
    for (const auto& c : cases)
        EXPECT_EQ(MenuPlace(c.Pointer, size, screen, c.RightToLeft), c.Place)
            << c.Pointer.x() << "," << c.Pointer.y() << (c.RightToLeft ? " rtl" : "");
    // Taller than the screen: the top-left corner stays in.
    EXPECT_EQ(MenuPlace(QPoint(2000, 500), QSize(200, 1200), screen, false), QPoint(2000, 0));
}

// A submenu of 150 x 400 from an entry 20 high of a parent menu standing at x 2000 to
// 2199 on the right-hand screen of two: right of the parent, its top at the entry's,
// left of the parent where the screen ends on the right (or first, where the chain goes
// left), moved up only as far as the screen's bottom asks (not the work area's: a long
// submenu keeps one column).
TEST(SubmenuPlace, BesideItsEntryWithinTheWholeScreen)
{
    const QRect screen(1920, 0, 1920, 1080);
    const QSize size(150, 400);
    const struct {
        QRect Parent;
        int EntryTop;
        bool Leftwards;
        QPoint Place;
    } cases[] = {
        {{2000, 100, 200, 300}, 150, false, {2200, 150}},   // right, level with the entry
        {{2000, 700, 200, 300}, 900, false, {2200, 680}},   // up until it ends at the bottom
        {{2000, 600, 200, 300}, 680, false, {2200, 680}},   // just room below
        {{3650, 100, 200, 300}, 150, false, {3500, 150}},   // no room right: left
        {{2200, 100, 200, 300}, 150, true, {2050, 150}},    // leftwards: left...
        {{1950, 100, 200, 300}, 150, true, {2150, 150}},    // ...unless the screen ends first
    };
    for (const auto& c : cases) {
        const QRect entry(c.Parent.left(), c.EntryTop, c.Parent.width(), 20);
        EXPECT_EQ(SubmenuPlace(entry, c.Parent, size, screen, c.Leftwards), c.Place)
            << c.Parent.x() << "," << c.EntryTop << (c.Leftwards ? " leftwards" : "");
    }
    // Taller than the screen: its top stays in.
    EXPECT_EQ(SubmenuPlace(QRect(2000, 500, 200, 20), QRect(2000, 400, 200, 300), QSize(150, 1300), screen, false),
              QPoint(2200, 0));
}

}  // namespace
