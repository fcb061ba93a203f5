// The entry's switches and the choice of the headless platform, as tables of cases.
#include "gui/start_up.h"

#include "core/display_services.h"
#include "core/install.h"
#include "core/process_track.h"
#include "general/log.h"
#include "support/qt_print.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QThread>
#include <cstdio>
#include <thread>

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
        EXPECT_EQ(HasInstallSwitch(c.args), !c.normalRun) << c.args.join(' ').toStdString();
        EXPECT_EQ(CheckInstallSwitches(c.args, nothing), c.normalRun) << c.args.join(' ').toStdString();
        EXPECT_EQ(boxes, c.box.isEmpty() ? QStringList() : QStringList{c.box}) << c.args.join(' ').toStdString();
    }
    SetDisplayServices(nullptr);
}

// A registration run passes on only the program's own lines (and Qt's fatal ones,
// which end the run and cannot be shown here).
TEST(StartUpTest, RegistrationRunKeepsOnlyItsOwnMessages)
{
    static QStringList seen;
    seen.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext& context, const QString& text) {
            seen << QStringLiteral("%1|%2").arg(QString::fromLatin1(context.category ? context.category : ""), text);
        });
    KeepOwnMessagesOnly();
    KeepOwnMessagesOnly();  // twice: still one line per message
    qWarning("QStandardPaths: XDG_RUNTIME_DIR not set, defaulting to '/tmp/runtime-root'");
    qCWarning(lcApp) << "own warning";
    qCInfo(lcApp) << "own note";
    qCWarning(lcGui) << "gui warning";
    qInfo("startup note");
    qCritical("QStandardPaths: error creating runtime directory '/tmp/runtime-nobody'");
    QLoggingCategory qtPlugin("qt.qpa.xcb");
    qCWarning(qtPlugin) << "plugin noise";
    qInstallMessageHandler(previous);
    EXPECT_EQ(seen, (QStringList{"quellix.app|own warning", "quellix.app|own note", "quellix.gui|gui warning"}));
}

TEST(StartUpTest, TerminalMessagesArePlainLines)
{
    FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    TTerminalServices terminal(out);
    EXPECT_FALSE(terminal.MessageBox(mkError, QStringLiteral("Install driver error: 1")));
    EXPECT_FALSE(terminal.MessageBox(mkInfo, QString::fromUtf8("Gruppe »quellix« ergänzt")));
    std::rewind(out);
    char buffer[256] = {};
    const size_t n = std::fread(buffer, 1, sizeof buffer - 1, out);
    std::fclose(out);
    EXPECT_EQ(QString::fromLocal8Bit(buffer, qsizetype(n)),
              QString::fromUtf8("Install driver error: 1\nGruppe »quellix« ergänzt\n"));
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

// The collector tells of its trouble on its own thread; the box comes up on the main
// thread once it runs its events, and the telling thread never waits for it.
TEST(StartUpTest, CollectorAlertsReachTheMainThread)
{
    QStringList boxes;
    QThread* boxThread = nullptr;
    class TThreadRecorder : public RecordingServices {
    public:
        TThreadRecorder(QStringList* boxes, QThread** thread) : RecordingServices(boxes), m_thread(thread) {}
        bool MessageBox(TMessageKind kind, const QString& text) override
        {
            *m_thread = QThread::currentThread();
            return RecordingServices::MessageBox(kind, text);
        }

    private:
        QThread** m_thread;
    };
    SetDisplayServices(std::make_unique<TThreadRecorder>(&boxes, &boxThread));
    InstallCollectorAlerts();
    std::thread collector([] {
        CollectorAlerts().Stopped();
        CollectorAlerts().NoPrivileges();
    });
    collector.join();  // told and gone before the main thread has run anything
    EXPECT_TRUE(boxes.isEmpty());
    QCoreApplication::processEvents();
    ASSERT_EQ(boxes.size(), 2);
    EXPECT_EQ(boxes[0], QStringLiteral("error:Per-application counting stopped: its helper program ended."));
    EXPECT_TRUE(boxes[1].startsWith(QStringLiteral("error:Per-application traffic cannot be counted")))
        << boxes[1].toStdString();
    EXPECT_TRUE(boxes[1].contains(QCoreApplication::applicationFilePath() + QStringLiteral(" -install")));
    EXPECT_EQ(boxThread, QCoreApplication::instance()->thread());
    SetCollectorAlerts({});
    SetDisplayServices(nullptr);
}

TEST(StartUpTest, TestsRunHeadless)
{
    EXPECT_TRUE(IsHeadlessPlatform());
}

}  // namespace
}  // namespace quellix
