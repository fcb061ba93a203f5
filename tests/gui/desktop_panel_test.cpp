// The program's windows on a desktop as a user has it: Xvfb with openbox and a tint2
// panel along the bottom, a graph window docked at the top (and one at the bottom,
// which sits on the panel). The docked window keeps
// its reservation of the top edge through "Always on top" switched off and on; the
// taskbar mini window stays in the panel; the settings window and every other
// window the program places fit the work area the panel and the dock leave, at 1x
// and at 2x; a tap on a graph window leaves it where it was, a drag moves it; the
// settings window's pages are walked from the keyboard, and Enter is its OK.
#include "support/child_process.h"
#include "support/desktop.h"
#include "support/test_env.h"
#include "support/window_shots.h"

#include <QDir>
#include <QRegularExpression>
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
bool StartMiniWindowProbe(Desktop& desktop, const char* scale, ChildProcess& probe)
{
    return desktop.Start(QStringLiteral("1920x1080x24"), QString::fromLatin1(scale)) && desktop.StartPanel()
           && probe.Start(HelperPath("taskbar_probe"), {"panel"}, desktop.Env());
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
            // The work area is what is left between them, and a maximised window fills it.
            const QList<int> work = Numbers(out, "work");
            ASSERT_EQ(work.size(), 4) << what << ": " << all;
            EXPECT_EQ(QRect(work[0], work[1], work[2], work[3]),
                      QRect(QPoint(0, topRect.bottom() + 1), QPoint(1919, bottomRect.top() - 1)))
                << what << ": " << all;
            const QList<int> maximised = Numbers(out, "maximised");
            ASSERT_EQ(maximised.size(), 4) << what << ": " << all;
            EXPECT_EQ(QRect(maximised[0], maximised[1], maximised[2], maximised[3]),
                      QRect(work[0], work[1], work[2], work[3]))
                << what << ": " << all;
            // The mini window sits at the right end against the inner edge of what is
            // reserved along the panel's edge: on the bottom strip, which sits on the
            // panel, not over it (where the window manager would push it out to a tenth).
            const QStringList mini = out[3].split(' ');
            ASSERT_EQ(mini.size(), 7) << what << ": " << all;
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
