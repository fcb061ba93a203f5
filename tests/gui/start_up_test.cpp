// The entry's switches and the choice of the headless platform, as tables of cases.
#include "gui/start_up.h"

#include "core/display_services.h"
#include "core/install.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace quellix {
namespace {

class RecordingServices : public TDisplayServices {
public:
    explicit RecordingServices(QStringList* boxes) : m_boxes(boxes) {}
    bool MessageBox(TMessageKind kind, const QString& text) override
    {
        *m_boxes << QStringLiteral("%1:%2").arg(kind == mkError ? "error" : "other", text);
        return false;
    }

private:
    QStringList* m_boxes;
};

// The switches' parsing, with no helper to install: "install" fails with ENOENT (EPERM
// when not run as root), "uninstall" has nothing to take away (EPERM when not root).
// The installation itself is tested in tests/core/install_test.cpp and tests/app.
TEST(StartUpTest, InstallSwitches)
{
    struct Case {
        QStringList args;
        bool normalRun;
        QString box;
    };
    const bool root = geteuid() == 0;
    const QString install = QStringLiteral("error:Install driver error: %1").arg(root ? 2 : 1);
    const QString uninstall = root ? QString() : QStringLiteral("error:Uninstall driver error: 1");
    const Case cases[] = {
        {{"quellix"}, true, {}},
        {{"quellix", "-install"}, false, install},
        {{"quellix", "/install"}, false, install},
        {{"quellix", "other", "-auto", "/install"}, false, install},
        {{"quellix", "-Install"}, true, {}},
        {{"quellix", "install"}, true, {}},
        {{"quellix", "--install"}, true, {}},
        {{"quellix", "-uninstall"}, false, uninstall},
        {{"quellix", "/uninstall", "-install"}, false, install},
        {{"quellix", "/restart"}, true, {}},
        {{"quellix", "-auto", "-nowidget"}, true, {}},
        {{"-install"}, true, {}},  // the program's own name is no switch
    };
    for (const Case& c : cases) {
        QStringList boxes;
        SetDisplayServices(std::make_unique<RecordingServices>(&boxes));
        TInstallTarget nothing;
        nothing.Group = QStringLiteral("qx-no-such-group");
        EXPECT_EQ(CheckInstallSwitches(c.args, nothing), c.normalRun) << c.args.join(' ').toStdString();
        EXPECT_EQ(boxes, c.box.isEmpty() ? QStringList() : QStringList{c.box}) << c.args.join(' ').toStdString();
    }
    SetDisplayServices(nullptr);
}

TEST(StartUpTest, OffscreenOnlyWithoutAnyDisplayOrChosenPlatform)
{
    struct Case {
        const char* platform;
        const char* display;
        const char* wayland;
        bool offscreen;
    };
    const Case cases[] = {
        {nullptr, nullptr, nullptr, true},
        {"", "", "", true},
        {nullptr, ":0", nullptr, false},
        {nullptr, nullptr, "wayland-0", false},
        {"xcb", nullptr, nullptr, false},
        {"offscreen", ":0", nullptr, false},
    };
    for (const Case& c : cases) {
        QProcessEnvironment env;
        if (c.platform)
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QString::fromLatin1(c.platform));
        if (c.display)
            env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(c.display));
        if (c.wayland)
            env.insert(QStringLiteral("WAYLAND_DISPLAY"), QString::fromLatin1(c.wayland));
        EXPECT_EQ(NeedsOffscreenPlatform(env), c.offscreen)
            << (c.platform ? c.platform : "-") << " " << (c.display ? c.display : "-") << " "
            << (c.wayland ? c.wayland : "-");
    }
}

TEST(StartUpTest, TestsRunHeadless)
{
    EXPECT_TRUE(IsHeadlessPlatform());
}

}  // namespace
}  // namespace quellix
