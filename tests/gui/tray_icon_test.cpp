// The tray icon under the offscreen platform, which has no tray: the owner hears so
// once and the program goes on; a tray that appears later gets the icon. Icon, menu,
// tooltip and the user's clicks and hovers are checked through the entry points the
// platform calls (no pointer can click a tray that is not there).
#include "gui/controls/tray_icon.h"

#include "core/os_util.h"
#include "support/qt_print.h"
#include "support/test_env.h"
#include "support/wait_until.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QImage>
#include <QMenu>
#include <QProcess>
#include <QStandardPaths>
#include <QWidget>
#include <gtest/gtest.h>

namespace quellix {
namespace {

// A tray whose presence the test decides.
class TFakeTrayIcon : public TTrayIcon {
public:
    using TTrayIcon::TTrayIcon;
    bool available = false;
    bool IsAvailable() const override { return available; }
};

TEST(TrayIcon, OffscreenHasNoTrayAndSaysSoOnce)
{
    TTrayIcon icon(nullptr);
    EXPECT_FALSE(icon.IsAvailable());
    std::vector<bool> reports;
    icon.OnAvailabilityChanged = [&](bool available) { reports.push_back(available); };

    icon.SetVisible(true);
    EXPECT_TRUE(icon.Visible());
    EXPECT_FALSE(icon.Shown());
    icon.CheckTray();
    icon.SetVisible(false);
    icon.SetVisible(true);
    icon.CheckTray();
    EXPECT_EQ(reports, std::vector<bool>{false});
    EXPECT_FALSE(icon.Shown());
}

TEST(TrayIcon, ATrayThatAppearsLaterGetsTheIcon)
{
    TFakeTrayIcon icon(nullptr);
    std::vector<bool> reports;
    icon.OnAvailabilityChanged = [&](bool available) { reports.push_back(available); };
    icon.SetVisible(true);
    EXPECT_FALSE(icon.Shown());

    icon.available = true;
    icon.CheckTray();  // what the retry timer calls
    EXPECT_FALSE(icon.Shown());  // not as an empty slot: it waits for its picture
    QImage picture(16, 16, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::blue);
    icon.SetIcon(picture);
    EXPECT_TRUE(icon.Shown());
    EXPECT_EQ(reports, (std::vector<bool>{false, true}));

    icon.SetVisible(false);
    EXPECT_FALSE(icon.Shown());
    icon.SetVisible(true);
    EXPECT_TRUE(icon.Shown());
    EXPECT_EQ(reports.size(), 2u);
}

TEST(TrayIcon, TakesTheIconSizeOnceAndShowsTheGivenPicture)
{
    TTrayIcon standard(nullptr);
    EXPECT_EQ(standard.GetIconSize(), GetOSUtil().GetSmallIconSize());
    EXPECT_FALSE(standard.GetIconSize().isEmpty());

    TTrayIcon icon(nullptr, QSize(24, 24));
    EXPECT_EQ(icon.GetIconSize(), QSize(24, 24));
    QImage picture(24, 24, QImage::Format_ARGB32_Premultiplied);
    picture.fill(QColor(200, 30, 40));
    icon.SetIcon(picture);
    const QImage shown = icon.SystemTrayIcon().icon().pixmap(24, 24).toImage();
    ASSERT_EQ(shown.size(), QSize(24, 24));
    EXPECT_EQ(shown.pixelColor(12, 12), QColor(200, 30, 40));

    picture.fill(QColor(10, 20, 220));  // every tick hands a new picture
    icon.SetIcon(picture);
    EXPECT_EQ(icon.SystemTrayIcon().icon().pixmap(24, 24).toImage().pixelColor(3, 3), QColor(10, 20, 220));
    EXPECT_EQ(icon.Icon().pixmap(24, 24).toImage().pixelColor(3, 3), QColor(10, 20, 220));
}

TEST(TrayIcon, ClickIsTheTriggerActivationOnly)
{
    TTrayIcon icon(nullptr);
    EXPECT_TRUE(icon.SupportsClick());
    int clicks = 0;
    icon.OnClick = [&](TCustomTrayIcon* sender) {
        EXPECT_EQ(sender, &icon);
        ++clicks;
    };

    // As the platform delivers it: the QSystemTrayIcon's activated signal.
    emit icon.SystemTrayIcon().activated(QSystemTrayIcon::Trigger);
    EXPECT_EQ(clicks, 1);
    // A double click comes as Trigger then DoubleClick: one click.
    emit icon.SystemTrayIcon().activated(QSystemTrayIcon::Trigger);
    emit icon.SystemTrayIcon().activated(QSystemTrayIcon::DoubleClick);
    EXPECT_EQ(clicks, 2);
    icon.Activated(QSystemTrayIcon::Context);
    icon.Activated(QSystemTrayIcon::MiddleClick);
    icon.Activated(QSystemTrayIcon::Unknown);
    EXPECT_EQ(clicks, 2);

    icon.OnClick = [](TCustomTrayIcon*) { throw std::runtime_error("handler failed"); };
    icon.Activated(QSystemTrayIcon::Trigger);  // contained, the program goes on
    icon.OnClick = nullptr;
    icon.Activated(QSystemTrayIcon::Trigger);
}

TEST(TrayIcon, PopupMenuGoesToTheTrayAndIsNotOwned)
{
    TTrayIcon icon(nullptr);
    auto* menu = new QMenu;
    icon.SetPopupMenu(menu);
    EXPECT_EQ(icon.PopupMenu(), menu);
    EXPECT_EQ(icon.SystemTrayIcon().contextMenu(), menu);
    delete menu;
    EXPECT_EQ(icon.PopupMenu(), nullptr);
}

TEST(TrayIcon, OwnTooltipReplacesTheTitleByHoverEvents)
{
    TTrayIcon icon(nullptr);
    EXPECT_EQ(icon.SystemTrayIcon().toolTip(), QGuiApplication::applicationDisplayName());
    EXPECT_FALSE(icon.SystemTrayIcon().toolTip().isEmpty());
    std::vector<std::string> events;
    icon.OnPopupOpen = [&](TCustomTrayIcon*) { events.push_back("open"); };
    icon.OnPopupClose = [&](TCustomTrayIcon*) { events.push_back("close"); };

    icon.Hovered(true);  // the desktop's tooltip is in charge
    EXPECT_TRUE(events.empty());

    icon.SetOwnTooltip(true);
    // No tray reports the pointer over the icon here (there is no tray at all, as
    // for a StatusNotifierItem host): the tooltip stays, or nothing would show.
    EXPECT_FALSE(icon.SupportsHover());
    EXPECT_EQ(icon.SystemTrayIcon().toolTip(), QGuiApplication::applicationDisplayName());
    icon.Hovered(true);
    icon.Hovered(false);
    EXPECT_EQ(events, (std::vector<std::string>{"open", "close"}));

    // The pointer entering and leaving Qt's XEmbed tray window.
    QWidget trayWindow;
    trayWindow.setObjectName("QSystemTrayIconSys");
    QEvent enter(QEvent::Enter);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&trayWindow, &enter);
    QCoreApplication::sendEvent(&trayWindow, &leave);
    QWidget otherWindow;
    QCoreApplication::sendEvent(&otherWindow, &enter);
    EXPECT_EQ(events, (std::vector<std::string>{"open", "close", "open", "close"}));

    icon.SetOwnTooltip(false);
    EXPECT_EQ(icon.SystemTrayIcon().toolTip(), QGuiApplication::applicationDisplayName());
    QCoreApplication::sendEvent(&trayWindow, &enter);
    EXPECT_EQ(events.size(), 4u);
}

TEST(TrayIcon, GoesWithItsOwner)
{
    auto* owner = new QObject;
    QPointer<TTrayIcon> icon = new TTrayIcon(owner);
    icon->SetOwnTooltip(true);
    delete owner;
    EXPECT_TRUE(icon.isNull());
    // The application's event filter went with it.
    QWidget trayWindow;
    trayWindow.setObjectName("QSystemTrayIconSys");
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(&trayWindow, &enter);
}

// A real X display with an XEmbed tray: an Xvfb of its own and Debian's trayer.
class XEmbedTray : public ::testing::Test {
protected:
    QProcess xvfb;
    QProcess trayer;
    QProcess program;
    QString display;

    void SetUp() override
    {
        for (const char* tool : {"Xvfb", "trayer", "xdotool"})
            if (QStandardPaths::findExecutable(tool).isEmpty())
                GTEST_SKIP() << tool << " is not installed";
        // -displayfd picks a free display and writes its number to stdout; -noreset keeps
        // the server from starting over between the tray's clients.
        xvfb.start("Xvfb", {"-displayfd", "1", "-noreset", "-screen", "0", "640x480x24", "-nolisten", "tcp"});
        ASSERT_TRUE(xvfb.waitForStarted(test::kStartBoundMs));
        const QString number = ReadLine(xvfb, test::kStartBoundMs);
        ASSERT_FALSE(number.isEmpty()) << "Xvfb gave no display";
        display = ":" + number;
    }

    void TearDown() override
    {
        if (program.state() != QProcess::NotRunning) {
            program.closeWriteChannel();
            if (!program.waitForFinished(5000))
                program.kill();
        }
        for (QProcess* p : {&trayer, &xvfb}) {
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                if (!p->waitForFinished(5000))
                    p->kill();
            }
            p->waitForFinished(1000);
        }
    }

    QProcessEnvironment Env() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", display);
        env.insert("QT_QPA_PLATFORM", "xcb");
        // No session bus: Qt takes the XEmbed tray and starts no bus daemon of its own.
        env.insert("DBUS_SESSION_BUS_ADDRESS", "disabled:");
        return env;
    }

    static QString ReadLine(QProcess& p, int timeoutMs)
    {
        const QDeadlineTimer deadline(timeoutMs);
        while (!p.canReadLine()) {
            if (deadline.hasExpired() || p.state() == QProcess::NotRunning)
                return QString();
            p.waitForReadyRead(int(std::max<qint64>(deadline.remainingTime(), 1)));
        }
        return QString::fromUtf8(p.readLine()).trimmed();
    }

    // Reads the program's lines until one starts with `what`; empty when the program ends
    // or the bound passes first.
    QString Expect(const QString& what, int timeoutMs = test::kStartBoundMs)
    {
        const QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired()) {
            const QString line = ReadLine(program, int(std::max<qint64>(deadline.remainingTime(), 1)));
            if (line.startsWith(what))
                return line;
            if (line.isEmpty() && program.state() == QProcess::NotRunning && !program.canReadLine())
                return QString();
        }
        return QString();
    }

    void XDoTool(const QStringList& args)
    {
        QProcess tool;
        tool.setProcessEnvironment(Env());
        tool.start("xdotool", args);
        ASSERT_TRUE(tool.waitForFinished(test::kStartBoundMs)) << "xdotool did not end";
        ASSERT_EQ(tool.exitCode(), 0) << args.join(' ').toStdString();
    }

    void StartTrayer()
    {
        trayer.setProcessEnvironment(Env());
        trayer.start("trayer", {"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24",
                                "--SetDockType", "true", "--transparent", "false"});
        ASSERT_TRUE(trayer.waitForStarted(test::kStartBoundMs));
    }
};

TEST_F(XEmbedTray, IconWaitsForALateTrayThenTakesClicksAndHovers)
{
    program.setProcessEnvironment(Env());
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(test::HelperPath("tray_xembed"), {});
    ASSERT_TRUE(program.waitForStarted(test::kStartBoundMs));
    ASSERT_FALSE(Expect("unavailable").isEmpty()) << "no tray yet: reported once";

    // The tray starts after the program, as at login: the retry puts the icon in.
    StartTrayer();
    ASSERT_FALSE(Expect("available", TTrayIcon::kRetryIntervalMs + test::kStartBoundMs).isEmpty())
        << "the icon did not find the tray";
    const QString shown = Expect("shown");
    ASSERT_FALSE(shown.isEmpty()) << "the icon was not shown";
    const QStringList g = shown.split(' ');
    ASSERT_EQ(g.size(), 5);
    // An XEmbed tray reports hovering: the program's popup replaces the tooltip.
    EXPECT_EQ(Expect("hover"), "hover 1 tooltip none");
    const int x = g[1].toInt() + g[3].toInt() / 2;
    const int y = g[2].toInt() + g[4].toInt() / 2;

    XDoTool({"mousemove", QString::number(x), QString::number(y)});
    EXPECT_FALSE(Expect("popup-open").isEmpty()) << "no popup on hover";
    XDoTool({"click", "1"});
    EXPECT_FALSE(Expect("click").isEmpty()) << "the click not heard";
    XDoTool({"mousemove", "20", "400"});
    EXPECT_FALSE(Expect("popup-close").isEmpty()) << "the popup did not close";

    program.closeWriteChannel();
    ASSERT_TRUE(program.waitForFinished(test::kStartBoundMs)) << "the program did not end";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
}

}  // namespace
}  // namespace quellix
