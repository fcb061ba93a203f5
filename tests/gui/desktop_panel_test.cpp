// The program's windows on a desktop as a user has it: Xvfb with openbox and a tint2
// panel along the bottom, a graph window docked at the top (and one at the bottom,
// which sits on the panel). The docked window keeps
// its reservation of the top edge through "Always on top" switched off and on; the
// taskbar mini window stays in the panel; the settings window and every other
// window the program places fit the work area the panel and the dock leave, at 1x
// and at 2x; a tap on a graph window leaves it where it was, a drag moves it; the
// settings window's pages are walked from the keyboard, and Enter is its OK. Menus
// open at the pointer beside a graph docked at the panel's edge; the boxes after the
// lists' saves stand on their windows.
#include "support/child_process.h"
#include "support/desktop.h"
#include "support/test_env.h"
#include "support/window_shots.h"

#include <QDir>
#include <QRegularExpression>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <gtest/gtest.h>

namespace quellix {
namespace {

using test::ChildProcess;
using test::Desktop;
using test::HelperPath;

QString Shot(const QString& name)
{
    if (!test::SavingImages())
        return {};
    QDir().mkpath(qEnvironmentVariable("QX_SAVE_IMAGES"));
    return qEnvironmentVariable("QX_SAVE_IMAGES") + QStringLiteral("/xvfb_desk_") + name + QStringLiteral(".png");
}

QStringList WithShot(QStringList args, const QString& name)
{
    const QString path = Shot(name);
    if (!path.isEmpty())
        args << QStringLiteral("shot") << path;
    return args;
}

// The numbers after a line's first word, for the line that starts with word.
QList<int> Numbers(const QStringList& lines, const QString& word)
{
    for (const QString& line : lines) {
        QStringList parts = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (parts.isEmpty() || parts.takeFirst() != word)
            continue;
        QList<int> values;
        for (const QString& p : parts) {
            bool ok = false;
            const int v = p.toInt(&ok);
            if (ok)
                values << v;
        }
        return values;
    }
    return {};
}

// A desktop of 1920 x 1080 at scale ("" for 1x) with its panel, and the taskbar probe
// on it with the mini window against that panel; false when one did not come up.
bool StartMiniWindowProbe(Desktop& desktop, const char* scale, ChildProcess& probe, bool panelAtTop = false)
{
    return desktop.Start(QStringLiteral("1920x1080x24"), QString::fromLatin1(scale))
           && desktop.StartPanel(panelAtTop) && probe.Start(HelperPath("taskbar_probe"), {"panel"}, desktop.Env());
}

// The rectangle of the first four numbers after a line's first word (and its number,
// for "graph N ..."); empty when there are fewer.
QRect RectAfter(const QString& line, int skip = 0)
{
    const QList<int> n = Numbers({line}, line.section(' ', 0, 0));
    return n.size() >= skip + 4 ? QRect(n[skip], n[skip + 1], n[skip + 2], n[skip + 3]) : QRect();
}

// A window made anew by "Always on top" is a new X window: the reservation goes with
// it, and the work area keeps leaving the docked window out.
TEST(DesktopPanel, ADockedGraphKeepsItsReservationThroughAlwaysOnTop)
{
    Desktop desktop;
    ASSERT_TRUE(desktop.Start(QStringLiteral("1920x1080x24")));
    ASSERT_TRUE(desktop.StartPanel());
    const QStringList out = desktop.Run(QStringLiteral("desk_probe"), WithShot({QStringLiteral("strut")}, "strut"));
    const std::string all = out.join('|').toStdString();
    // "docked T work H": a quarter of the screen's height reserved at the top.
    const QList<int> docked = Numbers(out, "docked");
    ASSERT_EQ(docked.size(), 2) << all;
    EXPECT_EQ(docked[0], 270) << all;
    EXPECT_EQ(docked[1], 1080 - Desktop::kPanelHeight - 270) << all;
    for (const char* when : {"off", "on"})
        EXPECT_EQ(Numbers(out, when), docked) << when << ": " << all;
}

// The mini window sits flush against the tint2 panel; a graph window docked at the
// top is the program's own and no panel: the mini window stays where it was. A dock
// of another program that starts along the top afterwards (a panel that comes up
// after the program at log-in) moves the graph below it, the work area below both.
TEST(DesktopPanel, TheMiniWindowStaysInThePanelWithAGraphDockedAtTheTopThatMakesRoomForALaterDock)
{
    for (const char* scale : {"", "2"}) {
        Desktop desktop;
        ChildProcess probe;
        ASSERT_TRUE(StartMiniWindowProbe(desktop, scale, probe));
        const QString before = probe.ReadLine();
        const QStringList parts = before.split(QLatin1Char(' '));
        ASSERT_EQ(parts.size(), 6) << scale << ": " << before.toStdString();
        EXPECT_EQ(parts[0], "form");
        // Flush against the panel's top edge, at the right end of the screen.
        EXPECT_EQ(parts[2].toInt() + parts[4].toInt(), 1080 - Desktop::kPanelHeight) << scale << ": "
                                                                                     << before.toStdString();
        EXPECT_EQ(parts[1].toInt() + parts[3].toInt(), 1920) << scale << ": " << before.toStdString();
        EXPECT_EQ(parts[5], "visible");
        probe.Write("graph\n");
        EXPECT_EQ(probe.ReadLine(), "docked " + before) << scale;
        const QString shot = Shot(QStringLiteral("mini_window_%1x").arg(*scale ? scale : "1"));
        if (!shot.isEmpty()) {
            probe.Write(("shot " + shot + "\n").toLocal8Bit());
            EXPECT_EQ(probe.ReadLine(), "done");
        }
        probe.Write("topdock\n");
        ASSERT_EQ(probe.ReadLine(), "done") << scale;
        probe.Write("graph place\n");
        const QString place = probe.ReadLine();
        // "graph X Y W H work X Y W H"
        const QList<int> numbers = Numbers({place}, "graph");
        ASSERT_EQ(numbers.size(), 8) << scale << ": " << place.toStdString();
        EXPECT_EQ(numbers[1], 30) << scale << ": " << place.toStdString();
        EXPECT_EQ(numbers[2], 1920) << scale << ": " << place.toStdString();
        EXPECT_EQ(numbers[5], 30 + numbers[3]) << scale << ": " << place.toStdString();
        const QString laterShot = Shot(QStringLiteral("graph_below_later_dock_%1x").arg(*scale ? scale : "1"));
        if (!laterShot.isEmpty()) {
            probe.Write(("shot " + laterShot + "\n").toLocal8Bit());
            EXPECT_EQ(probe.ReadLine(), "done");
        }
        probe.Write("quit\n");
    }
}

// A graph window docked at the bottom sits on the tint2 panel, not over it, and one
// docked at the top sits below a dock of another program there (when there is one):
// each reserves its own strip, from the panel's or the dock's edge, the two strips
// do not meet, and a window maximised meanwhile fills what is left between them; the
// mini window moves onto the bottom strip. At 1x and 2x, with and without the top
// dock.
TEST(DesktopPanel, GraphsDockedAtTheBottomAndTopLeaveThePanelsUncovered)
{
    for (const char* scale : {"", "2"})
        for (const bool topDock : {false, true}) {
            Desktop desktop;
            ChildProcess probe;
            ASSERT_TRUE(StartMiniWindowProbe(desktop, scale, probe));
            const QString before = probe.ReadLine();
            const std::string what = std::string(*scale ? "2x" : "1x") + (topDock ? " top dock" : "");
            ASSERT_TRUE(before.startsWith("form ")) << what << ": " << before.toStdString();
            const int top = topDock ? 30 : 0;
            if (topDock) {
                probe.Write("topdock\n");
                ASSERT_EQ(probe.ReadLine(), "done") << what;
            }
            probe.Write("graphs\n");
            QStringList out;
            for (int i = 0; i < 5; ++i)
                out << probe.ReadLine();
            const std::string all = out.join('|').toStdString();
            // "graph EDGE X Y W H strut T B", the bottom one first.
            ASSERT_EQ(out[0].section(' ', 0, 1), "graph bottom") << what << ": " << all;
            ASSERT_EQ(out[1].section(' ', 0, 1), "graph top") << what << ": " << all;
            const QList<int> below = Numbers({out[0].section(' ', 1)}, "bottom");
            const QList<int> above = Numbers({out[1].section(' ', 1)}, "top");
            ASSERT_EQ(below.size(), 6) << what << ": " << all;
            ASSERT_EQ(above.size(), 6) << what << ": " << all;
            const QRect bottomRect(below[0], below[1], below[2], below[3]);
            const QRect topRect(above[0], above[1], above[2], above[3]);
            const int panelTop = 1080 - Desktop::kPanelHeight;
            // The bottom strip ends where the panel begins and reserves the two.
            EXPECT_EQ(bottomRect.bottom() + 1, panelTop) << what << ": " << all;
            EXPECT_EQ(bottomRect.left(), 0) << what << ": " << all;
            EXPECT_EQ(bottomRect.width(), 1920) << what << ": " << all;
            EXPECT_GE(bottomRect.height(), 200) << what << ": " << all;
            EXPECT_EQ(below[4], 0) << what << ": " << all;
            EXPECT_EQ(below[5], Desktop::kPanelHeight + bottomRect.height()) << what << ": " << all;
            // The top strip begins below the top dock and reserves the two.
            EXPECT_EQ(topRect.top(), top) << what << ": " << all;
            EXPECT_EQ(topRect.width(), 1920) << what << ": " << all;
            EXPECT_EQ(above[4], top + topRect.height()) << what << ": " << all;
            EXPECT_EQ(above[5], 0) << what << ": " << all;
            EXPECT_LT(topRect.bottom(), bottomRect.top()) << what << ": " << all;
            // The work area is what is left between them and the mini window on the
            // bottom strip, which reserves its place too; a maximised window fills it.
            const QList<int> work = Numbers(out, "work");
            ASSERT_EQ(work.size(), 4) << what << ": " << all;
            const QStringList mini = out[3].split(' ');
            ASSERT_EQ(mini.size(), 7) << what << ": " << all;
            EXPECT_EQ(QRect(work[0], work[1], work[2], work[3]),
                      QRect(QPoint(0, topRect.bottom() + 1), QPoint(1919, mini[3].toInt() - 1)))
                << what << ": " << all;
            const QList<int> maximised = Numbers(out, "maximised");
            ASSERT_EQ(maximised.size(), 4) << what << ": " << all;
            EXPECT_EQ(QRect(maximised[0], maximised[1], maximised[2], maximised[3]),
                      QRect(work[0], work[1], work[2], work[3]))
                << what << ": " << all;
            // The mini window sits at the right end against the inner edge of what is
            // reserved along the panel's edge: on the bottom strip, which sits on the
            // panel, not over it (where the window manager would push it out to a tenth).
            EXPECT_EQ(mini[2].toInt() + mini[4].toInt(), 1920) << what << ": " << all;
            EXPECT_EQ(mini[3].toInt() + mini[5].toInt(), bottomRect.top()) << what << ": " << all;
            EXPECT_EQ(mini[6], "visible") << what << ": " << all;
            const QString shot = Shot(QStringLiteral("docked_%1x%2").arg(*scale ? scale : "1",
                                                                         topDock ? "_top_dock" : ""));
            if (!shot.isEmpty()) {
                probe.Write(("shot " + shot + "\n").toLocal8Bit());
                EXPECT_EQ(probe.ReadLine(), "done");
            }
            probe.Write("quit\n");
        }
}

// With the panel at the bottom and at the top, at 1x and 2x: the mini window beside
// the panel reserves its place along the panel's edge, so the work area and a window
// maximised meanwhile leave it free. Two graphs docked at one edge stack in docking
// order, each the full width, the later one further from the edge, each reserving from
// the edge to its far side; the mini window moves beyond them when they are at the
// panel's edge. Nothing moves afterwards (a docked graph does not push the one docked
// before it, nor the mini window a graph); the first undocked, the second takes its
// place at the edge. The mini window switched off, its reservation is gone.
TEST(DesktopPanel, TheMiniWindowReservesItsPlaceAndGraphsDockedAtOneEdgeStack)
{
    for (const bool panelAtTop : {false, true})
        for (const char* scale : {"", "2"}) {
            const std::string what = std::string(*scale ? "2x" : "1x") + (panelAtTop ? " panel at the top" : "");
            Desktop desktop;
            ChildProcess probe;
            ASSERT_TRUE(StartMiniWindowProbe(desktop, scale, probe, panelAtTop)) << what;
            const QString first = probe.ReadLine();
            ASSERT_TRUE(first.startsWith("form ")) << what << ": " << first.toStdString();
            const int panel = Desktop::kPanelHeight;
            const QRect full(0, 0, 1920, 1080);

            // The reservation: from the panel's edge to the mini window's far side,
            // along the mini window only.
            probe.Write("reserve\n");
            const QString reserve = probe.ReadLine();
            const std::string r = what + ": " + reserve.toStdString();
            const QList<int> n = Numbers({reserve.section(' ', 1)}, "mini");
            ASSERT_EQ(n.size(), 4 + 12 + 4 + 4) << r;
            const QRect mini(n[0], n[1], n[2], n[3]);
            const QList<int> strut = n.mid(4, 12);
            const QRect work(n[16], n[17], n[18], n[19]);
            const QRect maximised(n[20], n[21], n[22], n[23]);
            EXPECT_EQ(mini.right(), 1919) << r;
            EXPECT_EQ(panelAtTop ? mini.top() : mini.bottom() + 1, panelAtTop ? panel : 1080 - panel) << r;
            QList<int> expected(12, 0);
            expected[panelAtTop ? 2 : 3] = panelAtTop ? mini.bottom() + 1 : 1080 - mini.top();
            expected[panelAtTop ? 8 : 10] = mini.left();
            expected[panelAtTop ? 9 : 11] = mini.right();
            EXPECT_EQ(strut, expected) << r;
            EXPECT_FALSE(work.intersects(mini)) << r;
            EXPECT_EQ(panelAtTop ? work.top() : work.bottom() + 1, panelAtTop ? mini.bottom() + 1 : mini.top()) << r;
            EXPECT_FALSE(maximised.intersects(mini)) << r;
            EXPECT_TRUE(work.contains(maximised)) << r;
            const QString reserveShot = Shot(QStringLiteral("mini_reserved_%1x_%2").arg(*scale ? scale : "1",
                                                                                        panelAtTop ? "top" : "bottom"));
            if (!reserveShot.isEmpty()) {
                probe.Write(("shot " + reserveShot + "\n").toLocal8Bit());
                EXPECT_EQ(probe.ReadLine(), "done");
            }

            // Two graphs at each edge, the panel's first.
            for (const bool top : {panelAtTop, !panelAtTop}) {
                const std::string where = what + (top ? ", graphs at the top" : ", graphs at the bottom");
                probe.Write(top ? "stack top\n" : "stack bottom\n");
                QStringList out;
                for (int i = 0; i < 5; ++i)
                    out << probe.ReadLine();
                const std::string all = where + ": " + out.join('|').toStdString();
                const QList<int> g1 = Numbers({out[0]}, "graph");
                const QList<int> g2 = Numbers({out[1]}, "graph");
                ASSERT_EQ(g1.size(), 7) << all;
                ASSERT_EQ(g2.size(), 7) << all;
                const QRect firstRect(g1[1], g1[2], g1[3], g1[4]);
                const QRect secondRect(g2[1], g2[2], g2[3], g2[4]);
                const bool atPanel = top == panelAtTop;
                const int edge = top ? (atPanel ? panel : 0) : (atPanel ? 1080 - panel : 1080);
                // Each the full width, the first at the edge, the second beyond it.
                for (const QRect& g : {firstRect, secondRect}) {
                    EXPECT_EQ(g.left(), 0) << all;
                    EXPECT_EQ(g.width(), 1920) << all;
                    EXPECT_GT(g.height(), 50) << all;
                }
                EXPECT_EQ(top ? firstRect.top() : firstRect.bottom() + 1, edge) << all;
                EXPECT_EQ(top ? secondRect.top() : secondRect.bottom() + 1,
                          top ? firstRect.bottom() + 1 : firstRect.top())
                    << all;
                // The struts add up: each from the screen's edge to its far side.
                const int strutAt = top ? 5 : 6;
                EXPECT_EQ(g1[strutAt], top ? firstRect.bottom() + 1 : 1080 - firstRect.top()) << all;
                EXPECT_EQ(g2[strutAt], top ? secondRect.bottom() + 1 : 1080 - secondRect.top()) << all;
                EXPECT_EQ(g2[strutAt], g1[strutAt] + secondRect.height()) << all;
                const QRect stackWork = RectAfter(out[2]);
                const QRect stackMaximised = RectAfter(out[3]);
                for (const QRect& g : {firstRect, secondRect}) {
                    EXPECT_FALSE(stackWork.intersects(g)) << all;
                    EXPECT_FALSE(stackMaximised.intersects(g)) << all;
                }
                EXPECT_TRUE(stackWork.contains(stackMaximised)) << all;
                // The mini window beyond the stack at the panel's edge, else where it was.
                const QRect form = RectAfter(out[4]);
                EXPECT_EQ(form.right(), 1919) << all;
                if (atPanel)
                    EXPECT_EQ(top ? form.top() : form.bottom() + 1, top ? secondRect.bottom() + 1 : secondRect.top())
                        << all;
                else
                    EXPECT_EQ(form, mini) << all;
                EXPECT_FALSE(stackWork.intersects(form)) << all;
                if (atPanel) {
                    probe.Write("still\n");
                    EXPECT_EQ(probe.ReadLine(), "still samples 30 changes 0 moves 0") << all;
                }
                const QString stackShot =
                    Shot(QStringLiteral("stacked_%1x_panel_%2_graphs_%3")
                             .arg(*scale ? scale : "1", panelAtTop ? "top" : "bottom", top ? "top" : "bottom"));
                if (!stackShot.isEmpty()) {
                    probe.Write(("shot " + stackShot + "\n").toLocal8Bit());
                    EXPECT_EQ(probe.ReadLine(), "done");
                }
                probe.Write("undock\n");
                const QString back = probe.ReadLine();
                const QString backWork = probe.ReadLine();
                const QList<int> g2back = Numbers({back}, "graph");
                ASSERT_EQ(g2back.size(), 7) << where << ": " << back.toStdString();
                EXPECT_EQ(QRect(g2back[1], g2back[2], g2back[3], g2back[4]).topLeft(),
                          top ? firstRect.topLeft() : QPoint(0, firstRect.bottom() + 1 - g2back[4]))
                    << where << ": " << back.toStdString();
                EXPECT_EQ(g2back[strutAt], top ? g2back[2] + g2back[4] : 1080 - g2back[2])
                    << where << ": " << back.toStdString();
                EXPECT_FALSE(RectAfter(backWork).intersects(QRect(g2back[1], g2back[2], g2back[3], g2back[4])))
                    << where << ": " << backWork.toStdString();
            }

            // Switched off: the reservation goes, the work area and the maximised
            // window take the mini window's place in again.
            probe.Write("off\n");
            const QString off = probe.ReadLine();
            const std::string o = what + ": " + off.toStdString();
            EXPECT_TRUE(off.contains(" strut none ")) << o;
            const QList<int> m = Numbers({off.section(' ', 1)}, "mini");
            ASSERT_EQ(m.size(), 4 + 4 + 4) << o;
            EXPECT_EQ(QRect(m[4], m[5], m[6], m[7]), full.adjusted(0, panelAtTop ? panel : 0, 0, panelAtTop ? 0 : -panel))
                << o;
            EXPECT_TRUE(QRect(m[8], m[9], m[10], m[11]).intersects(mini)) << o;
            probe.Write("quit\n");
        }
}

// With a graph window that stays on top shown over the middle of the window that
// opens a dialog, at 1x and 2x: the adapters' dialog opened from the settings window
// and the usage report's restore (its file dialog, then its Yes/No question) each
// stand above the graph with the focus,
// centred on the window that opened them (Qt's own centring leaves the frame up to a
// title bar above the middle), and once closed with Escape that window has the focus
// again.
TEST(DesktopPanel, ADialogStandsAboveAGraphCentredOnItsOwnerAndGivesTheFocusBack)
{
    for (const char* scale : {"", "2"}) {
        Desktop desktop;
        ASSERT_TRUE(desktop.Start(QStringLiteral("1920x1080x24"), QString::fromLatin1(scale)));
        ASSERT_TRUE(desktop.StartPanel());
        QStringList args{QStringLiteral("dialogs")};
        const QString shot = Shot(QStringLiteral("%1_%2x").arg(QStringLiteral("%1"), *scale ? scale : "1"));
        if (!shot.isEmpty())
            args << QStringLiteral("shot") << shot;
        const QStringList out = desktop.Run(QStringLiteral("desk_probe"), args, 180000);
        const std::string all = std::string(*scale ? "2x: " : "1x: ") + out.join('|').toStdString();
        for (const char* name : {"settings-dialog", "report-file", "report-question"}) {
            const QString word = QString::fromLatin1(name);
            const QString line = out.filter(QRegularExpression("^" + word + " above ")).value(0);
            EXPECT_TRUE(line.startsWith(word + " above 1 active 1 offset ")) << name << " " << all;
            const QList<int> offset = Numbers({line}, word);
            ASSERT_EQ(offset.size(), 5) << name << " " << all;
            // Qt centres the dialog's frame up to one title bar high of the middle.
            EXPECT_LE(std::abs(offset[2]), 2) << name << " not centred on its owner: " << all;
            EXPECT_LE(std::abs(offset[3]), offset[4] + 4) << name << " not centred on its owner: " << all;
            EXPECT_TRUE(out.contains(word + " back 1")) << name << " " << all;
        }
    }
}

// Right after a file dialog closes no window is active: the usage report's backup
// notice, its restore question, the restore's progress and the notice after it each
// belong to the report (transient for its window, so the panel gives them no entry of
// their own) and stand centred on it, the report being two thirds of the screen and
// at its top-left corner, where a box centred on the screen stands apart. At 1x and 2x.
TEST(DesktopPanel, TheBoxesAfterTheReportsFileDialogsBelongToItAndStandOnIt)
{
    const struct {
        const char* Screen;
        const char* Scale;
    } cases[] = {{"1920x1080x24", ""}, {"2560x1600x24", "2"}};
    for (const auto& c : cases) {
        Desktop desktop;
        ASSERT_TRUE(desktop.Start(QString::fromLatin1(c.Screen), QString::fromLatin1(c.Scale)));
        ASSERT_TRUE(desktop.StartPanel());
        const QStringList out = desktop.Run(
            QStringLiteral("desk_probe"),
            WithShot({QStringLiteral("owners")},
                     QStringLiteral("owners_%1_%2x").arg(QStringLiteral("%1"), *c.Scale ? c.Scale : "1")),
            180000);
        const std::string all = std::string(*c.Scale ? "2x: " : "1x: ") + out.join('|').toStdString();
        for (const char* name : {"backup-notice", "restore-question", "restore-progress", "restore-notice"}) {
            const QString word = QString::fromLatin1(name);
            const QString line = out.filter(QRegularExpression("^" + word + " ")).value(0);
            EXPECT_TRUE(line.startsWith(word + " owner 1 transient 1 offset ")) << name << " " << all;
            const QList<int> offset = Numbers({line}, word);
            ASSERT_EQ(offset.size(), 5) << name << " " << all;
            // Qt centres a dialog's frame up to one title bar high of its owner's middle.
            EXPECT_LE(std::abs(offset[2]), 2) << name << " not centred on the report: " << all;
            EXPECT_LE(std::abs(offset[3]), offset[4] + 4) << name << " not centred on the report: " << all;
        }
        EXPECT_TRUE(out.contains("restart")) << all;
    }
}

// A right click on a graph docked at the bottom, and at the top, opens its menu with a
// corner at the pointer (within 2 pixels), the whole menu on the graph's screen: the
// work area, which the graph's own reservation leaves it out of, does not push the
// menu away. At 1x and 2x.
TEST(DesktopPanel, ADockedGraphsMenuOpensAtThePointer)
{
    for (const char* scale : {"", "2"}) {
        Desktop desktop;
        ASSERT_TRUE(desktop.Start(QStringLiteral("1920x1080x24"), QString::fromLatin1(scale)));
        ASSERT_TRUE(desktop.StartPanel());
        const QStringList out = desktop.Run(
            QStringLiteral("desk_probe"),
            WithShot({QStringLiteral("menu")}, QStringLiteral("menu_%1_%2x").arg(QStringLiteral("%1"), *scale ? scale : "1")));
        const std::string all = std::string(*scale ? "2x: " : "1x: ") + out.join('|').toStdString();
        for (const char* edge : {"bottom", "top"}) {
            const QString line = out.filter(QRegularExpression(QStringLiteral("^menu %1 ").arg(QLatin1String(edge)))).value(0);
            // "menu EDGE pointer X Y menu X Y W H screen X Y W H"
            const QStringList parts = line.split(QLatin1Char(' '));
            ASSERT_EQ(parts.size(), 15) << edge << " " << all;
            const QPoint pointer(parts[3].toInt(), parts[4].toInt());
            const QRect menu(parts[6].toInt(), parts[7].toInt(), parts[8].toInt(), parts[9].toInt());
            const QRect screen(parts[11].toInt(), parts[12].toInt(), parts[13].toInt(), parts[14].toInt());
            ASSERT_FALSE(menu.isEmpty()) << edge << " " << all;
            bool corner = false;
            for (const int x : {menu.left(), menu.right() + 1})
                for (const int y : {menu.top(), menu.bottom() + 1})
                    corner = corner || (std::abs(x - pointer.x()) <= 2 && std::abs(y - pointer.y()) <= 2);
            EXPECT_TRUE(corner) << edge << ": the menu away from the pointer: " << all;
            EXPECT_TRUE(screen.contains(menu)) << edge << ": the menu off the graph's screen: " << all;
        }
    }
}

// With a graph docked at the panel's edge (the panel at the bottom, then at the top,
// with its tray), each menu opens with a corner within 4 of the program's pixels of
// the pointer, whole on the screen: the graph's own, its applications list's and the
// tray icon's (the pointer on the icon); the work area, which the graph's reservation
// shrinks, pushes none away. The tray menu's Language submenu opens beside its entry,
// on the screen, in one column. At 1x (1920 x 1080) and 2x (2560 x 1600).
TEST(DesktopPanel, MenusOpenAtThePointerWithAGraphDockedAtThePanelsEdge)
{
    const struct {
        const char* Screen;
        const char* Scale;
        int Ratio;
    } scales[] = {{"1920x1080x24", "", 1}, {"2560x1600x24", "2", 2}};
    for (const auto& c : scales) {
        for (const bool top : {false, true}) {
            const char* edge = top ? "top" : "bottom";
            Desktop desktop;
            ASSERT_TRUE(desktop.Start(QString::fromLatin1(c.Screen), QString::fromLatin1(c.Scale)));
            ASSERT_TRUE(desktop.StartPanel(top, true));
            QStringList args{QStringLiteral("menus")};
            if (top)
                args << QStringLiteral("top");
            const QStringList out = desktop.Run(
                QStringLiteral("desk_probe"),
                WithShot(args, QStringLiteral("menus_%1_%2_%3x").arg(QStringLiteral("%1"), QLatin1String(edge),
                                                                    *c.Scale ? c.Scale : "1")),
                180000);
            const std::string all = std::string(*c.Scale ? "2x " : "1x ") + edge + ": " + out.join('|').toStdString();
            for (const char* name : {"graph", "applications", "tray"}) {
                const QString line =
                    out.filter(QRegularExpression(QStringLiteral("^%1 %2 ").arg(QLatin1String(name), QLatin1String(edge))))
                        .value(0);
                // "NAME EDGE pointer X Y menu X Y W H screen X Y W H"
                const QStringList parts = line.split(QLatin1Char(' '));
                ASSERT_EQ(parts.size(), 15) << name << " " << all;
                const QPoint pointer(parts[3].toInt(), parts[4].toInt());
                const QRect menu(parts[6].toInt(), parts[7].toInt(), parts[8].toInt(), parts[9].toInt());
                const QRect screen(parts[11].toInt(), parts[12].toInt(), parts[13].toInt(), parts[14].toInt());
                ASSERT_FALSE(menu.isEmpty()) << name << " " << all;
                int nearest = INT_MAX;
                for (const int x : {menu.left(), menu.right() + 1})
                    for (const int y : {menu.top(), menu.bottom() + 1})
                        nearest = std::min(nearest, std::max(std::abs(x - pointer.x()), std::abs(y - pointer.y())));
                EXPECT_LE(nearest, 4 * c.Ratio) << name << ": the menu away from the pointer: " << all;
                EXPECT_TRUE(screen.contains(menu)) << name << ": the menu off the screen: " << all;
            }
            // "language EDGE entry X Y W H parent X Y W H menu X Y W H columns C screen X Y W H"
            const QString language =
                out.filter(QRegularExpression(QStringLiteral("^language %1 ").arg(QLatin1String(edge)))).value(0);
            const QList<int> n = Numbers({language}, QStringLiteral("language"));
            ASSERT_EQ(n.size(), 17) << all;
            const QRect entry(n[0], n[1], n[2], n[3]);
            const QRect parent(n[4], n[5], n[6], n[7]);
            const QRect menu(n[8], n[9], n[10], n[11]);
            const QRect screen(n[13], n[14], n[15], n[16]);
            EXPECT_EQ(n[12], 1) << "the Language submenu in columns: " << all;
            EXPECT_TRUE(screen.contains(menu)) << "the Language submenu off the screen: " << all;
            // Beside the Quellix submenu, level with its entry where the screen's
            // bottom leaves room, else ending at the screen's bottom.
            EXPECT_TRUE(std::abs(menu.left() - (parent.right() + 1)) <= 4 * c.Ratio
                        || std::abs(menu.right() + 1 - parent.left()) <= 4 * c.Ratio)
                << "the Language submenu not beside its parent: " << all;
            EXPECT_TRUE(std::abs(menu.top() - entry.top()) <= 8 * c.Ratio || menu.bottom() == screen.bottom())
                << "the Language submenu away from its entry: " << all;
        }
    }
}

// The boxes after the connections list's "Save to File" and the speed test's "Save"
// belong to the window that opened the file dialog, stand on it (each window small
// near the screen's top-left corner) and are transient for it. At 1x and 2x.
TEST(DesktopPanel, TheBoxesAfterTheListsSavesBelongToTheirWindowAndStandOnIt)
{
    const struct {
        const char* Screen;
        const char* Scale;
    } cases[] = {{"1920x1080x24", ""}, {"2560x1600x24", "2"}};
    for (const auto& c : cases) {
        Desktop desktop;
        ASSERT_TRUE(desktop.Start(QString::fromLatin1(c.Screen), QString::fromLatin1(c.Scale)));
        ASSERT_TRUE(desktop.StartPanel());
        const QStringList out = desktop.Run(
            QStringLiteral("desk_probe"),
            WithShot({QStringLiteral("saves")},
                     QStringLiteral("saves_%1_%2x").arg(QStringLiteral("%1"), *c.Scale ? c.Scale : "1")),
            300000);
        const std::string all = std::string(*c.Scale ? "2x: " : "1x: ") + out.join('|').toStdString();
        for (const char* name : {"netstat-box", "speed-test-box"}) {
            const QString word = QString::fromLatin1(name);
            const QString line = out.filter(QRegularExpression("^" + word + " ")).value(0);
            EXPECT_TRUE(line.startsWith(word + " owner 1 transient 1 offset ")) << name << " " << all;
            const QList<int> offset = Numbers({line}, word);
            ASSERT_EQ(offset.size(), 5) << name << " " << all;
            // Qt centres a dialog's frame up to one title bar high of its owner's middle.
            EXPECT_LE(std::abs(offset[2]), 2) << name << " not centred on its window: " << all;
            EXPECT_LE(std::abs(offset[3]), offset[4] + 4) << name << " not centred on its window: " << all;
        }
    }
}

// A touchpad's tap (press and release 1 ms apart) leaves the window where it was, and
// the pointer moved afterwards does not take it along; a drag with the button down
// moves it with the pointer, from where the pointer had gone the drag distance (the
// first of eight steps of 15,10).
TEST(DesktopPanel, ATapLeavesAGraphWhereItWasADragMovesIt)
{
    Desktop desktop;
    ASSERT_TRUE(desktop.Start(QStringLiteral("1920x1080x24")));
    ASSERT_TRUE(desktop.StartPanel());
    const QStringList out = desktop.Run(QStringLiteral("desk_probe"), WithShot({QStringLiteral("tap")}, "tap"));
    const std::string all = out.join('|').toStdString();
    EXPECT_TRUE(out.contains("tap moved 0 0")) << all;
    const QList<int> drag = Numbers(out, "drag");
    ASSERT_EQ(drag.size(), 2) << all;
    EXPECT_GE(drag[0], 105) << all;
    EXPECT_LE(drag[0], 120) << all;
    EXPECT_GE(drag[1], 70) << all;
    EXPECT_LE(drag[1], 80) << all;
}

// With a graph window docked at the top and the panel at the bottom, the settings
// window (850 x 660 by design) and every other window the program places open inside
// the work area, their buttons whole, at 1x and at 2x (where the design size is
// larger than the room left); on a screen of 1920 x 1080 at 2x the settings pages
// and the speed test window need more room than is left, and scroll.
TEST(DesktopPanel, EveryWindowFitsTheWorkAreaWithAGraphDockedAtTheTop)
{
    const struct {
        const char* Screen;
        const char* Scale;
    } cases[] = {{"1920x1080x24", ""}, {"2560x1600x24", "2"}, {"1920x1080x24", "2"}};
    for (const auto& c : cases) {
        Desktop desktop;
        ASSERT_TRUE(desktop.Start(QString::fromLatin1(c.Screen), QString::fromLatin1(c.Scale)));
        ASSERT_TRUE(desktop.StartPanel());
        QStringList args{QStringLiteral("fit")};
        const QString shot = Shot(QStringLiteral("fit_%1_%2x").arg(QStringLiteral("%1"), *c.Scale ? c.Scale : "1"));
        if (!shot.isEmpty())
            args << QStringLiteral("shot") << shot;
        const QStringList out = desktop.Run(QStringLiteral("desk_probe"), args, 300000);
        const std::string all = out.join('|').toStdString();
        const QList<int> docked = Numbers(out, "docked");
        ASSERT_EQ(docked.size(), 5) << c.Scale << ": " << all;
        EXPECT_GT(docked[0], 0) << all;
        EXPECT_EQ(docked[2], docked[0]) << "the work area begins below the dock: " << all;
        int windows = 0;
        bool settings = false;
        static const QRegularExpression line(QStringLiteral("^(\\S+) frame (-?\\d+) (-?\\d+) (\\d+) (\\d+) inside (\\d) "
                                                            "buttons (\\d)$"));
        for (const QString& text : out) {
            const QRegularExpressionMatch m = line.match(text);
            if (!m.hasMatch())
                continue;
            ++windows;
            settings = settings || m.captured(1) == QLatin1String("settings");
            EXPECT_EQ(m.captured(6), "1") << c.Scale << " frame outside the work area: " << text.toStdString();
            EXPECT_EQ(m.captured(7), "1") << c.Scale << " a button out of reach: " << text.toStdString() << " | "
                                          << all;
        }
        EXPECT_TRUE(settings) << all;
        EXPECT_GE(windows, 15) << all;
    }
}

// From the focus the window opens with, from the page tabs and from the adapter
// list, Ctrl+Tab and Ctrl+Page Down walk every page and come round to the first;
// Ctrl+Shift+Tab (ISO_Left_Tab with Ctrl and Shift, as a keyboard sends it) and
// Ctrl+Page Up the other way. After the adapters' "Settings..." was used (its dialog
// closed with Escape), Enter is the window's OK.
TEST(DesktopPanel, TheSettingsPagesAreWalkedFromTheKeyboardAndEnterIsOK)
{
    Desktop desktop;
    ASSERT_TRUE(desktop.Start(QStringLiteral("1920x1080x24")));
    ASSERT_TRUE(desktop.StartPanel());
    const QStringList out = desktop.Run(QStringLiteral("desk_probe"), {QStringLiteral("keys")}, 300000);
    const std::string all = out.join('|').toStdString();
    for (const char* from : {"open", "tabs", "list"}) {
        const QString start = QString::fromLatin1(from);
        EXPECT_TRUE(out.contains("ctrl-tab " + start + " 1 2 3 4 5 0")) << from << ": " << all;
        EXPECT_TRUE(out.contains("ctrl-pgdn " + start + " 1 2 3 4 5 0")) << from << ": " << all;
        EXPECT_TRUE(out.contains("ctrl-shift-tab " + start + " 5 4 3 2 1 0")) << from << ": " << all;
        EXPECT_TRUE(out.contains("ctrl-pgup " + start + " 5 4 3 2 1 0")) << from << ": " << all;
    }
    EXPECT_TRUE(out.contains("enter closed 1 accepted 1 dialogs 1")) << all;
}

}  // namespace
}  // namespace quellix
