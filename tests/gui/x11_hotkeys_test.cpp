// Global hotkeys on a real X server: each test starts its own Xvfb and runs the
// application side (qx_hotkey_probe) on it; xdotool presses keys, and
// qx_x11_grab_key plays another program that holds a combination.
// Grabber 1 always holds Ctrl+Alt+P as a sentinel: X delivers one client's events
// in order, so once its press is reported, any earlier press would have been too.
#include "core/os_util.h"
#include "support/child_process.h"
#include "support/test_env.h"
#include "support/qt_print.h"
#include "support/wait_until.h"
#include "support/x_server.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quellix;
using quellix::test::ChildProcess;
using quellix::test::HelperPath;
using quellix::test::XServer;

namespace {

constexpr quint16 kCtrlAltG = scCtrl | scAlt | 0x47;
constexpr quint16 kCtrlAltH = scCtrl | scAlt | 0x48;
constexpr quint16 kCtrlAltJ = scCtrl | scAlt | 0x4A;
constexpr quint16 kSentinel = scCtrl | scAlt | 0x50;  // Ctrl+Alt+P
constexpr uint16_t kXControl = 4, kXMod1 = 8;          // X modifier bits of Ctrl and Alt

class X11HotKeys : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_x.Start(QStringLiteral("640x480x24"))) << "Xvfb did not start or gave no display number";
        m_env = m_x.Env();
        ASSERT_TRUE(m_probe.Start(HelperPath("hotkey_probe"), {}, m_env));
        ASSERT_EQ(m_probe.ReadLine(), "supported 1") << m_probe.Describe().toStdString();
        Set(1, kSentinel);
        ASSERT_EQ(m_probe.ReadLine(), "done 1");
    }

    void TearDown() override
    {
        m_probe.Write("quit\n");
        m_probe.Process().waitForFinished(5000);
        m_probe.Stop();
    }

    void Set(int grabber, quint16 shortCut) { m_probe.Write(QStringLiteral("set %1 %2\n").arg(grabber).arg(shortCut).toLatin1()); }

    // The probe's answer to a set: every line up to its "done".
    QStringList SetAndCollect(int grabber, quint16 shortCut)
    {
        Set(grabber, shortCut);
        QStringList lines;
        for (QString line = m_probe.ReadLine(); !line.isEmpty(); line = m_probe.ReadLine()) {
            lines << line;
            if (line.startsWith("done") || line.startsWith("error"))
                break;
        }
        return lines;
    }

    void Press(const QString& keys)
    {
        QProcess xdotool;
        xdotool.setProcessEnvironment(m_env);
        xdotool.start("xdotool", {"key", keys});
        ASSERT_TRUE(xdotool.waitForFinished(quellix::test::kStartBoundMs)) << "xdotool did not end";
        ASSERT_EQ(xdotool.exitCode(), 0) << xdotool.readAllStandardError().toStdString();
    }

    // Presses keys, then the sentinel; the lines the probe printed before the sentinel's.
    QStringList PressAndCollect(const QString& keys)
    {
        Press(keys);
        Press("ctrl+alt+p");
        QStringList lines;
        for (QString line = m_probe.ReadLine(); !line.isEmpty() && line != "hotkey 1"; line = m_probe.ReadLine())
            lines << line;
        return lines;
    }

    // Another client grabbing Ctrl+Alt+keysym; "grabbed" or "failed CODE".
    QString GrabElsewhere(ChildProcess& holder, const char* keysymHex)
    {
        if (!holder.Start(HelperPath("x11_grab_key"), {keysymHex, QString::number(kXControl | kXMod1)}, m_env))
            return "not started";
        return holder.ReadLine();
    }

    XServer m_x;
    ChildProcess m_probe;
    QProcessEnvironment m_env;
};

}  // namespace

TEST_F(X11HotKeys, RegisteredCombinationFiresInEveryLockState)
{
    EXPECT_EQ(SetAndCollect(0, kCtrlAltG), QStringList({"done 0"}));
    EXPECT_EQ(PressAndCollect("ctrl+alt+g"), QStringList({"hotkey 0"}));
    EXPECT_EQ(PressAndCollect("g"), QStringList());           // the key alone is not the hotkey
    EXPECT_EQ(PressAndCollect("ctrl+g"), QStringList());
    Press("Num_Lock");
    EXPECT_EQ(PressAndCollect("ctrl+alt+g"), QStringList({"hotkey 0"}));
    Press("Caps_Lock");
    EXPECT_EQ(PressAndCollect("ctrl+alt+g"), QStringList({"hotkey 0"}));
    Press("Caps_Lock");
    Press("Num_Lock");
}

TEST_F(X11HotKeys, CombinationHeldByAnotherClientReportsInUseOnce)
{
    ChildProcess holder;
    ASSERT_EQ(GrabElsewhere(holder, "68"), "grabbed");  // Ctrl+Alt+H
    EXPECT_EQ(SetAndCollect(0, kCtrlAltH), QStringList({"inuse 0", "done 0"}));
    EXPECT_EQ(PressAndCollect("ctrl+alt+h"), QStringList());

    // The grabber stays without a hotkey, even once the other program lets go.
    holder.Stop();
    EXPECT_EQ(PressAndCollect("ctrl+alt+h"), QStringList());

    // Registering again now succeeds.
    EXPECT_EQ(SetAndCollect(0, kCtrlAltH), QStringList({"done 0"}));
    EXPECT_EQ(PressAndCollect("ctrl+alt+h"), QStringList({"hotkey 0"}));
}

TEST_F(X11HotKeys, ShortCutZeroReleasesTheGrab)
{
    EXPECT_EQ(SetAndCollect(0, kCtrlAltJ), QStringList({"done 0"}));
    EXPECT_EQ(PressAndCollect("ctrl+alt+j"), QStringList({"hotkey 0"}));
    {
        ChildProcess holder;
        EXPECT_EQ(GrabElsewhere(holder, "6a"), "failed 10");  // still ours: BadAccess
    }
    EXPECT_EQ(SetAndCollect(0, 0), QStringList({"done 0"}));
    EXPECT_EQ(PressAndCollect("ctrl+alt+j"), QStringList());
    ChildProcess holder;
    EXPECT_EQ(GrabElsewhere(holder, "6a"), "grabbed");  // released on the server
}

TEST_F(X11HotKeys, ChangingTheShortCutMovesTheGrab)
{
    EXPECT_EQ(SetAndCollect(0, kCtrlAltG), QStringList({"done 0"}));
    EXPECT_EQ(SetAndCollect(0, kCtrlAltH), QStringList({"done 0"}));
    EXPECT_EQ(PressAndCollect("ctrl+alt+g"), QStringList());
    EXPECT_EQ(PressAndCollect("ctrl+alt+h"), QStringList({"hotkey 0"}));
}

TEST_F(X11HotKeys, MetaAloneRegistersThePlainKey)
{
    // Meta is not passed on, as the stored shortcuts have always been registered.
    EXPECT_EQ(SetAndCollect(0, quint16(scMeta | 0x4B)), QStringList({"done 0"}));
    EXPECT_EQ(PressAndCollect("k"), QStringList({"hotkey 0"}));
    EXPECT_EQ(SetAndCollect(0, 0), QStringList({"done 0"}));
    EXPECT_EQ(PressAndCollect("k"), QStringList());
}
