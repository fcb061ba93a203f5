// The X11 hints of a window: the Motif functions a lock takes away and gives back
// (a table), and on a real X server (Xvfb) the strut written on docking and removed
// on undocking and the Motif hints' functions field, read back with xprop.
#include "gui/x11_window_hints.h"

#include "support/child_process.h"
#include "support/qt_print.h"
#include "support/test_env.h"
#include "support/wait_until.h"
#include "support/x_server.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quellix;

namespace {

TEST(GraphMotifFunctions, LockTakesMovingAndSizingAwayAndUnlockGivesThemBack)
{
    const struct {
        uint32_t Flags;
        uint32_t Functions;
        bool Locked;
        std::array<uint32_t, 2> Expected;
    } cases[] = {
        {0, 0, true, {1, 8 | 32}},              // no functions stated: all but move, size, maximize
        {2, 0, true, {3, 8 | 32}},              // decorations only: keeps that flag
        {1, 1 | 8, true, {1, 32}},              // "all but minimize"
        {1, 2 | 4 | 32, true, {1, 32}},         // an explicit list
        {1, 32, false, {1, 2 | 4 | 32}},        // unlocked: move and size come back
        {2, 0, false, {2, 0}},                  // no functions stated: left alone
        {1, 1, false, {1, 2 | 4 | 8 | 16 | 32}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GraphMotifFunctions(c.Flags, c.Functions, c.Locked), c.Expected)
            << c.Flags << " " << c.Functions << " " << c.Locked;
}

// --- the reservation on a real X server --------------------------------------------------------

using quellix::test::ChildProcess;
using quellix::test::HelperPath;
using quellix::test::XServer;

QString ReadProperty(const QProcessEnvironment& env, const QString& window, const char* property)
{
    QProcess xprop;
    xprop.setProcessEnvironment(env);
    xprop.start("xprop", {"-id", window, property});
    if (!xprop.waitForFinished(quellix::test::kStartBoundMs))
        return "timeout";
    return QString::fromLocal8Bit(xprop.readAllStandardOutput()).trimmed();
}

TEST(GraphStrutX11, DockingWritesAndUndockingRemovesTheReservation)
{
    XServer x;
    ASSERT_TRUE(x.Start());
    QProcessEnvironment env = x.Env();
    ChildProcess probe;
    ASSERT_TRUE(probe.Start(HelperPath("strut_probe"), {}, env));
    const QStringList hello = probe.ReadLine().split(' ');
    ASSERT_EQ(hello.value(0), "supported");
    ASSERT_EQ(hello.value(1), "1");
    const QString window = hello.value(2);

    probe.Write("dock 2 120\n");
    ASSERT_EQ(probe.ReadLine(), "done");
    EXPECT_EQ(ReadProperty(env, window, "_NET_WM_STRUT_PARTIAL"),
              "_NET_WM_STRUT_PARTIAL(CARDINAL) = 0, 0, 0, 120, 0, 0, 0, 0, 0, 0, 0, 1023");
    EXPECT_EQ(ReadProperty(env, window, "_NET_WM_STRUT"), "_NET_WM_STRUT(CARDINAL) = 0, 0, 0, 120");
    probe.Write("dock 1 90\n");
    ASSERT_EQ(probe.ReadLine(), "done");
    EXPECT_EQ(ReadProperty(env, window, "_NET_WM_STRUT_PARTIAL"),
              "_NET_WM_STRUT_PARTIAL(CARDINAL) = 0, 0, 90, 0, 0, 0, 0, 0, 0, 1023, 0, 0");
    probe.Write("dock 0 0\n");
    ASSERT_EQ(probe.ReadLine(), "done");
    EXPECT_TRUE(ReadProperty(env, window, "_NET_WM_STRUT_PARTIAL").contains("not found"));

    // The lock: Qt's hints for a frameless tool window keep their decorations; the
    // window manager is offered no moving or sizing, then both again.
    const QString before = ReadProperty(env, window, "_MOTIF_WM_HINTS");
    probe.Write("lock 1\n");
    ASSERT_EQ(probe.ReadLine(), "done");
    const QStringList locked = ReadProperty(env, window, "_MOTIF_WM_HINTS").section('=', 1).split(',');
    ASSERT_EQ(locked.size(), 5) << before.toStdString();
    EXPECT_EQ(locked[0].trimmed().toUInt(nullptr, 0) & 1, 1u);
    EXPECT_EQ(locked[1].trimmed().toUInt(nullptr, 0) & (1 | 2 | 4), 0u);  // neither "all" nor sizing nor moving
    EXPECT_EQ(locked[2].trimmed(), before.section('=', 1).split(',').value(2).trimmed());
    probe.Write("lock 0\n");
    ASSERT_EQ(probe.ReadLine(), "done");
    const QStringList unlocked = ReadProperty(env, window, "_MOTIF_WM_HINTS").section('=', 1).split(',');
    ASSERT_EQ(unlocked.size(), 5);
    EXPECT_EQ(unlocked[1].trimmed().toUInt(nullptr, 0) & (2 | 4), 2u | 4u);
    probe.Write("quit\n");
    probe.Process().waitForFinished(5000);
}

}  // namespace
