// The taskbar mini window on a desktop as a user has it (Xvfb, openbox, a tint2
// panel at the bottom or at the top, 1x and 2x) when what it sat beyond goes away: a
// graph window docked at the panel's edge undocked or closed, the panel ended and
// started again. Each time the mini window stands against the panel again (or, while
// no panel is there, is gone with its reservation), and the work area and a window
// maximised stop at it within 2 s; a second copy of the program beside the first, and
// neither moves in the 30 s after. A graph docked on the first virtual desktop is on
// every desktop, as the panel is, and the mini window stands beyond it on each until
// it is undocked or closed. Reservations the program, or another copy of it, writes
// again tell the panels' watch nothing.
#include "support/child_process.h"
#include "support/desktop.h"
#include "support/test_env.h"
#include "support/window_shots.h"

#include <QDir>
#include <gtest/gtest.h>

namespace quellix {
namespace {

using test::ChildProcess;
using test::Desktop;
using test::HelperPath;

// The numbers of a line after its first word.
QList<int> Numbers(const QString& line)
{
    QList<int> values;
    for (const QString& part : line.split(QLatin1Char(' '), Qt::SkipEmptyParts).mid(1)) {
        bool ok = false;
        const int v = part.toInt(&ok);
        if (ok)
            values << v;
    }
    return values;
}

QString Shot(const QString& name)
{
    if (!test::SavingImages())
        return {};
    QDir().mkpath(qEnvironmentVariable("QX_SAVE_IMAGES"));
    return qEnvironmentVariable("QX_SAVE_IMAGES") + QStringLiteral("/xvfb_mini_") + name + QStringLiteral(".png");
}

void TakeShot(ChildProcess& probe, const QString& name)
{
    const QString path = Shot(name);
    if (path.isEmpty())
        return;
    probe.Write(("shot " + path + "\n").toLocal8Bit());
    EXPECT_EQ(probe.ReadLine(), "done");
}

// The answer to float, close, gone or back: "WORD ms T form X Y W H visible strut V1
// .. V12 work X Y W H maximised X Y W H", or with "no form" and "strut none".
struct TAfter {
    int Ms = -1;
    QRect Form;
    QList<int> Strut;
    QRect Work;
    QRect Maximised;
};

TAfter ReadAfter(const QString& line)
{
    TAfter after;
    const QList<int> n = Numbers(line);
    if (n.isEmpty())
        return after;
    after.Ms = n[0];
    const bool form = !line.contains(QLatin1String(" no form "));
    const QList<int> rest = n.mid(form ? 5 + 12 : 1);
    if (form) {
        after.Form = QRect(n[1], n[2], n[3], n[4]);
        after.Strut = n.mid(5, 12);
    }
    if (rest.size() == 8) {
        after.Work = QRect(rest[0], rest[1], rest[2], rest[3]);
        after.Maximised = QRect(rest[4], rest[5], rest[6], rest[7]);
    }
    return after;
}

// The mini window against the panel at the screen's right end, reserving from the
// screen's edge to its far side along itself only; the work area and the maximised
// window stop at it; all within 2 s of the change.
void ExpectAgainstThePanel(const QString& line, bool panelAtTop, const std::string& what)
{
    const TAfter after = ReadAfter(line);
    const std::string all = what + ": " + line.toStdString();
    EXPECT_GE(after.Ms, 0) << all;
    EXPECT_LE(after.Ms, 2000) << all;
    ASSERT_FALSE(after.Form.isEmpty()) << all;
    const int panel = Desktop::kPanelHeight;
    EXPECT_EQ(after.Form.right(), 1919) << all;
    EXPECT_EQ(panelAtTop ? after.Form.top() : after.Form.bottom() + 1, panelAtTop ? panel : 1080 - panel) << all;
    QList<int> strut(12, 0);
    strut[panelAtTop ? 2 : 3] = panelAtTop ? after.Form.bottom() + 1 : 1080 - after.Form.top();
    strut[panelAtTop ? 8 : 10] = after.Form.left();
    strut[panelAtTop ? 9 : 11] = after.Form.right();
    EXPECT_EQ(after.Strut, strut) << all;
    const QRect work = panelAtTop ? QRect(QPoint(0, after.Form.bottom() + 1), QPoint(1919, 1079))
                                  : QRect(QPoint(0, 0), QPoint(1919, after.Form.top() - 1));
    EXPECT_EQ(after.Work, work) << all;
    EXPECT_EQ(after.Maximised, work) << all;
}

void RunCase(bool panelAtTop, const char* scale)
{
    const std::string what = std::string(*scale ? "2x" : "1x") + (panelAtTop ? ", panel at the top" : ", panel at the bottom");
    const QString tag = QStringLiteral("%1x_%2").arg(*scale ? scale : "1", panelAtTop ? "top" : "bottom");
    Desktop desktop;
    ASSERT_TRUE(desktop.Start(QStringLiteral("1920x1080x24"), QString::fromLatin1(scale))) << what;
    ASSERT_TRUE(desktop.StartPanel(panelAtTop)) << what;
    const QStringList args = panelAtTop ? QStringList{"panel", "top"} : QStringList{"panel"};
    ChildProcess first;
    ChildProcess second;
    ASSERT_TRUE(first.Start(HelperPath("taskbar_probe"), args, desktop.Env())) << what;
    ASSERT_TRUE(first.ReadLine().startsWith("form ")) << what << " " << first.Describe().toStdString();
    ASSERT_TRUE(second.Start(HelperPath("taskbar_probe"), args, desktop.Env())) << what;
    ASSERT_TRUE(second.ReadLine().startsWith("form ")) << what << " " << second.Describe().toStdString();

    // The graph docked at the panel's edge, the mini window beyond it; then the graph
    // undocked, docked again and closed.
    for (const char* away : {"float", "close"}) {
        first.Write("beyond\n");
        const QString beyond = first.ReadLine();
        const QList<int> n = Numbers(beyond);
        ASSERT_EQ(n.size(), 12) << what << ": " << beyond.toStdString();
        const QRect graph(n[0], n[1], n[2], n[3]);
        const QRect form(n[4], n[5], n[6], n[7]);
        EXPECT_EQ(panelAtTop ? form.top() : form.bottom() + 1, panelAtTop ? graph.bottom() + 1 : graph.top())
            << what << ": " << beyond.toStdString();
        TakeShot(first, QStringLiteral("beyond_%1_%2").arg(tag, QLatin1String(away)));
        first.Write(QByteArray(away) + "\n");
        ExpectAgainstThePanel(first.ReadLine(), panelAtTop, what + ", " + away);
        TakeShot(first, QStringLiteral("after_%1_%2").arg(tag, QLatin1String(away)));
    }

    // The panel ended: no mini window and no reservation, the work area the whole
    // screen; started again: the mini window back against it.
    desktop.StopPanel();
    first.Write("gone\n");
    const QString gone = first.ReadLine();
    const TAfter none = ReadAfter(gone);
    EXPECT_TRUE(gone.contains(" no form strut none ")) << what << ": " << gone.toStdString();
    EXPECT_GE(none.Ms, 0) << what << ": " << gone.toStdString();
    EXPECT_LE(none.Ms, 2000) << what << ": " << gone.toStdString();
    EXPECT_EQ(none.Work, QRect(0, 0, 1920, 1080)) << what << ": " << gone.toStdString();
    EXPECT_EQ(none.Maximised, QRect(0, 0, 1920, 1080)) << what << ": " << gone.toStdString();
    TakeShot(first, QStringLiteral("gone_%1").arg(tag));
    ASSERT_TRUE(desktop.StartPanel(panelAtTop)) << what;
    first.Write("back\n");
    ExpectAgainstThePanel(first.ReadLine(), panelAtTop, what + ", panel back");
    TakeShot(first, QStringLiteral("back_%1").arg(tag));

    // The two copies side by side: nothing moves for 30 s.
    first.Write("still 300\n");
    second.Write("still 300\n");
    EXPECT_EQ(first.ReadLine(60000), "still samples 300 changes 0 moves 0") << what;
    EXPECT_EQ(second.ReadLine(60000), "still samples 300 changes 0 moves 0") << what;
    first.Write("quit\n");
    second.Write("quit\n");
}

// "switch N ms T graph X Y W H desktop D viewable V form X Y W H visible strut ...
// work X Y W H maximised X Y W H first X Y W H": the graph docked at the panel's
// edge shown on the desktop switched to, on every desktop, the mini window beyond it
// reserving to its far side, and that desktop's work area, the first desktop's and a
// window maximised there stopping at the mini window. Nothing of the program has to
// move for it, so no time is bound but the probe's (T includes opening the maximised
// window on a desktop the first time).
void ExpectBeyondTheGraph(const QString& line, bool panelAtTop, const std::string& what)
{
    const std::string all = what + ": " + line.toStdString();
    const QList<int> n = Numbers(line);
    ASSERT_EQ(n.size(), 2 + 4 + 2 + 4 + 12 + 4 + 4 + 4) << all;
    EXPECT_GE(n[1], 0) << all;
    EXPECT_LT(n[1], 10000) << all;
    const QRect graph(n[2], n[3], n[4], n[5]);
    EXPECT_EQ(n[6], -1) << "the docked graph is not on every desktop: " << all;
    EXPECT_EQ(n[7], 1) << "the docked graph is not shown: " << all;
    const QRect form(n[8], n[9], n[10], n[11]);
    EXPECT_EQ(form.right(), 1919) << all;
    EXPECT_EQ(panelAtTop ? form.top() : form.bottom() + 1, panelAtTop ? graph.bottom() + 1 : graph.top()) << all;
    QList<int> strut(12, 0);
    strut[panelAtTop ? 2 : 3] = panelAtTop ? form.bottom() + 1 : 1080 - form.top();
    strut[panelAtTop ? 8 : 10] = form.left();
    strut[panelAtTop ? 9 : 11] = form.right();
    EXPECT_EQ(n.mid(12, 12), strut) << all;
    const QRect work = panelAtTop ? QRect(QPoint(0, form.bottom() + 1), QPoint(1919, 1079))
                                  : QRect(QPoint(0, 0), QPoint(1919, form.top() - 1));
    EXPECT_EQ(QRect(n[24], n[25], n[26], n[27]), work) << "the desktop's work area: " << all;
    EXPECT_EQ(QRect(n[28], n[29], n[30], n[31]), work) << "a window maximised on the desktop: " << all;
    EXPECT_EQ(QRect(n[32], n[33], n[34], n[35]), work) << "the first desktop's work area: " << all;
}

// A graph docked at the panel's edge on the first virtual desktop, then the second
// one shown: the graph is there too, as the panel is, and the mini window (on every
// desktop) stands beyond it with the work area and a maximised window stopping at it,
// as on the first; shown the first again, the same. Undocked on the second desktop
// the graph stays there, and the mini window goes back against the panel on every
// desktop; docked again and closed, the same.
void RunDesktopCase(bool panelAtTop, const char* scale)
{
    const std::string what = std::string(*scale ? "2x" : "1x") + (panelAtTop ? ", panel at the top" : ", panel at the bottom");
    const QString tag = QStringLiteral("%1x_%2").arg(*scale ? scale : "1", panelAtTop ? "top" : "bottom");
    Desktop desktop;
    ASSERT_TRUE(desktop.Start(QStringLiteral("1920x1080x24"), QString::fromLatin1(scale))) << what;
    ASSERT_TRUE(desktop.StartPanel(panelAtTop)) << what;
    ChildProcess probe;
    ASSERT_TRUE(probe.Start(HelperPath("taskbar_probe"), panelAtTop ? QStringList{"panel", "top"} : QStringList{"panel"},
                            desktop.Env()))
        << what;
    ASSERT_TRUE(probe.ReadLine().startsWith("form ")) << what << " " << probe.Describe().toStdString();

    probe.Write("beyond\n");
    ASSERT_TRUE(probe.ReadLine().startsWith("beyond graph ")) << what;
    probe.Write("switch 1\n");
    ExpectBeyondTheGraph(probe.ReadLine(), panelAtTop, what + ", second desktop");
    TakeShot(probe, QStringLiteral("desktop2_beyond_%1").arg(tag));
    probe.Write("switch 0\n");
    ExpectBeyondTheGraph(probe.ReadLine(), panelAtTop, what + ", first desktop again");
    probe.Write("switch 1\n");
    ExpectBeyondTheGraph(probe.ReadLine(), panelAtTop, what + ", second desktop again");

    // Undocked where it is shown: it stays on that desktop alone.
    probe.Write("float\n");
    ExpectAgainstThePanel(probe.ReadLine(), panelAtTop, what + ", undocked on the second desktop");
    TakeShot(probe, QStringLiteral("desktop2_float_%1").arg(tag));
    probe.Write("graph desktop\n");
    EXPECT_EQ(probe.ReadLine(), "graph desktop 1 viewable 1") << what;
    probe.Write("switch 0\n");
    const QString first = probe.ReadLine();
    const QList<int> n = Numbers(first);
    ASSERT_EQ(n.size(), 2 + 4 + 2 + 4 + 12 + 4 + 4 + 4) << what << ": " << first.toStdString();
    EXPECT_EQ(n[7], 0) << "the undocked graph shown on the first desktop: " << what << ": " << first.toStdString();
    const QRect form(n[8], n[9], n[10], n[11]);
    EXPECT_EQ(panelAtTop ? form.top() : form.bottom() + 1, panelAtTop ? Desktop::kPanelHeight : 1080 - Desktop::kPanelHeight)
        << what << ": " << first.toStdString();

    // Docked again on the second desktop and closed there.
    probe.Write("switch 1\n");
    probe.ReadLine();
    probe.Write("close\n");  // the undocked one
    probe.ReadLine();
    probe.Write("beyond\n");
    ASSERT_TRUE(probe.ReadLine().startsWith("beyond graph ")) << what;
    probe.Write("switch 0\n");
    ExpectBeyondTheGraph(probe.ReadLine(), panelAtTop, what + ", docked on the second desktop, first shown");
    probe.Write("switch 1\n");
    ExpectBeyondTheGraph(probe.ReadLine(), panelAtTop, what + ", docked on the second desktop");
    probe.Write("close\n");
    ExpectAgainstThePanel(probe.ReadLine(), panelAtTop, what + ", closed on the second desktop");
    TakeShot(probe, QStringLiteral("desktop2_close_%1").arg(tag));
    probe.Write("switch 0\n");
    const QString back = probe.ReadLine();
    const QList<int> b = Numbers(back);
    ASSERT_EQ(b.size(), 2 + 4 + 12 + 4 + 4 + 4) << what << ": " << back.toStdString();
    EXPECT_LT(b[1], 10000) << what << ": " << back.toStdString();
    EXPECT_EQ(panelAtTop ? b[3] : b[3] + b[5], panelAtTop ? Desktop::kPanelHeight : 1080 - Desktop::kPanelHeight)
        << what << ": " << back.toStdString();
    probe.Write("quit\n");
}

TEST(DesktopMiniWindow, StandsBeyondADockedGraphOnEveryDesktopPanelAtTheBottom1x)
{
    RunDesktopCase(false, "");
}

TEST(DesktopMiniWindow, StandsBeyondADockedGraphOnEveryDesktopPanelAtTheBottom2x)
{
    RunDesktopCase(false, "2");
}

TEST(DesktopMiniWindow, StandsBeyondADockedGraphOnEveryDesktopPanelAtTheTop1x)
{
    RunDesktopCase(true, "");
}

TEST(DesktopMiniWindow, StandsBeyondADockedGraphOnEveryDesktopPanelAtTheTop2x)
{
    RunDesktopCase(true, "2");
}

// A reservation written again as it stands by the program's own docked graph, or by a
// dock of another copy of the program (marked as the program marks its own), tells
// the panels' watch nothing: two copies never answer each other's placing, each of
// which writes its reservations again. Another program's dock does tell it.
TEST(DesktopMiniWindow, ReservationsWrittenAgainByTheProgramOrAnotherCopyTellNothing)
{
    Desktop desktop;
    ASSERT_TRUE(desktop.Start(QStringLiteral("1920x1080x24")));
    ASSERT_TRUE(desktop.StartPanel());
    ChildProcess probe;
    ASSERT_TRUE(probe.Start(HelperPath("taskbar_probe"), {"panel"}, desktop.Env()));
    ASSERT_TRUE(probe.ReadLine().startsWith("form ")) << probe.Describe().toStdString();
    probe.Write("beyond\n");
    ASSERT_TRUE(probe.ReadLine().startsWith("beyond graph "));
    probe.Write("rewrites\n");
    const QString line = probe.ReadLine(60000);
    const QList<int> n = Numbers(line);
    ASSERT_EQ(n.size(), 3) << line.toStdString();
    EXPECT_EQ(n[0], 0) << "the program's own graph: " << line.toStdString();
    EXPECT_EQ(n[1], 0) << "another copy's dock: " << line.toStdString();
    EXPECT_GE(n[2], 1) << "another program's dock: " << line.toStdString();
    probe.Write("quit\n");
}

TEST(DesktopMiniWindow, ComesBackToThePanelWhenWhatItSatBeyondGoesPanelAtTheBottom1x)
{
    RunCase(false, "");
}

TEST(DesktopMiniWindow, ComesBackToThePanelWhenWhatItSatBeyondGoesPanelAtTheBottom2x)
{
    RunCase(false, "2");
}

TEST(DesktopMiniWindow, ComesBackToThePanelWhenWhatItSatBeyondGoesPanelAtTheTop1x)
{
    RunCase(true, "");
}

TEST(DesktopMiniWindow, ComesBackToThePanelWhenWhatItSatBeyondGoesPanelAtTheTop2x)
{
    RunCase(true, "2");
}

}  // namespace
}  // namespace quellix
