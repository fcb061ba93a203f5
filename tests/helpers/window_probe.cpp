// Windows on a real X server with a window manager, driven by a test; every answer
// is one line in the X server's pixels, whatever QT_SCALE_FACTOR the program runs
// with. The first argument picks what is opened:
//   cascade  two graph windows of adapters that were never placed, opened one after
//            the other: "first FX FY CX CY", then "second FX FY CX CY" (the frame's
//            and the client's top-left corners), then "extents L R T B" (the frame the
//            window manager drew round the second).
//   together the same, but the two are opened in one go after a graph window was
//            open and closed, as the position reset reopens them.
//   settings two graph windows opened one after the other, their places kept in
//            memory as the database keeps them, then the settings applied twice, as
//            the settings window's OK does: "eth0-opened FX FY CX CY" and the same
//            for eth1, then "eth0-ok1 ...", "eth1-ok1 ...", "eth0-ok2 ...", "eth1-ok2 ...";
//            then, the first window locked, "Always on top" switched off ("...-ok3")
//            and on again ("...-ok4"), each with "eth0-okN-moves M" (M 1 when the
//            window manager is let move the first window).
//   message  a graph window that stays on top, a window over it (as the usage report
//   file     would be) and, opened from that window, the program's Yes/No question or
//            its file dialog: "dialog above A active B", A 1 when the question sits
//            above the graph window in the window manager's stacking order, B 1 when
//            it has the focus (waits up to 20 s for both, then answers what it found).
//   welcome  the welcome window: "screen W H", "frame X Y W H" and "continue X Y W H
//            whole N" (N 1 when no part of the button is cut off).
//   menu     a menu that gives back its window when it hides, shown twice at the same
//            place: "shown R exposed E drawn D" (E 1 when the X server exposed it, D 1
//            when its entries are on the screen), the second with "same S" (S 1 when
//            the screen shows it as it showed the first); Escape (xdotool) closes the
//            first, Down Down Return chooses in the second; "released R G" after each
//            (G 1 once it holds no window), then "chose NAMES".
// "dark" as the second argument uses the dark look; "shot PATH" after it saves the
// whole screen as PNG before the program ends.
#include "core/settings.h"
#include "gui/graph_window.h"
#include "gui/gui_services.h"
#include "gui/welcome.h"
#include "gui/window_memory.h"
#include "gui/x11_window_hints.h"
#include "support/graph_probe.h"
#include "support/x_probe.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <memory>

using namespace quellix;
using test::Say;
using test::Settle;

namespace {

QString Corners(QWidget& window)
{
    const QRect f = test::XFrameRect(window);
    const QRect c = test::XClientRect(window);
    return QStringLiteral("%1 %2 %3 %4").arg(f.x()).arg(f.y()).arg(c.x()).arg(c.y());
}

// A graph window's services that offer no docking. With keepRows its ADAPTER row is
// kept in memory (the "settings" run); without, every adapter is new.
class TUndockedGraphServices : public test::TProbeGraphServices {
public:
    using TProbeGraphServices::TProbeGraphServices;
    bool DockSupported() override { return false; }
};

std::unique_ptr<TfmGraph> OpenGraph(TSettings& settings, const char* name, bool keepRows = false)
{
    return test::OpenGraph(QString::fromLatin1(name), std::make_unique<TUndockedGraphServices>(settings, keepRows));
}

}  // namespace

int main(int argc, char** argv)
{
    test::TWindowProbe probe(argc, argv);
    TSettings& settings = probe.Settings;

    if (probe.What == QLatin1String("cascade") || probe.What == QLatin1String("together")) {
        std::unique_ptr<TfmGraph> first;
        std::unique_ptr<TfmGraph> second;
        if (probe.What == QLatin1String("together")) {
            // Open, closed, and opened again in one go, as the position reset does:
            // neither has its frame when the second is placed.
            OpenGraph(settings, "eth0")->close();
            first = std::make_unique<TfmGraph>(QStringLiteral("eth0"),
                                               std::make_unique<TUndockedGraphServices>(settings, false));
            second = std::make_unique<TfmGraph>(QStringLiteral("eth1"),
                                                std::make_unique<TUndockedGraphServices>(settings, false));
            for (TfmGraph* graph : {first.get(), second.get()}) {
                graph->setAttribute(Qt::WA_DeleteOnClose, false);
                graph->OnGetHistories = [](TRateHistory&, TRateHistory&) {};
                graph->show();
            }
            test::WaitFramed(*first);
            test::WaitFramed(*second);
        } else {
            first = OpenGraph(settings, "eth0");
            second = OpenGraph(settings, "eth1");
        }
        Say(QStringLiteral("first ") + Corners(*first));
        Say(QStringLiteral("second ") + Corners(*second));
        const QList<uint32_t> e = test::XFrameExtents(*second);
        if (e.size() == 4)
            Say(QStringLiteral("extents %1 %2 %3 %4").arg(e[0]).arg(e[1]).arg(e[2]).arg(e[3]));
        else
            Say(QStringLiteral("extents none"));
        test::Shoot(probe.Shot);
        return 0;
    }

    if (probe.What == QLatin1String("settings")) {
        // Rows kept in memory: what a window writes is there at its next read.
        std::unique_ptr<TfmGraph> first = OpenGraph(settings, "eth0", true);
        std::unique_ptr<TfmGraph> second = OpenGraph(settings, "eth1", true);
        const auto report = [&](const QString& when) {
            for (TfmGraph* g : {first.get(), second.get()}) {
                test::WaitFramed(*g);
                Say(QStringLiteral("%1-%2 %3").arg(g->AdapterName(), when, Corners(*g)));
            }
        };
        report(QStringLiteral("opened"));
        // OK in the settings window twice: a unit changed, then nothing the graph
        // windows show (the password set).
        settings.DisplayUnit = settings.DisplayUnit == 0 ? 1 : 0;
        settings.Changes().Notify(TSettingsScope::Everything);
        report(QStringLiteral("ok1"));
        settings.Changes().Notify(TSettingsScope::Everything);
        report(QStringLiteral("ok2"));
        // "Always on top" off and on again, each of which makes the native windows
        // anew, with the first window's position locked: the window that shows it
        // offers no move ("eth0-ok3-moves 0").
        first->acLockMode->trigger();
        const auto moves = [&](const QString& when) {
            const QList<uint32_t> hints = test::XProperty(xcb_window_t(X11WindowId(*first)), "_MOTIF_WM_HINTS", 0);
            const bool offered = hints.size() < 2 || !(hints[0] & 1) || (hints[1] & 4);
            Say(QStringLiteral("eth0-%1-moves %2").arg(when).arg(offered ? 1 : 0));
        };
        moves(QStringLiteral("ok2"));
        settings.AlwaysOnTop = false;
        settings.Changes().Notify(TSettingsScope::Everything);
        report(QStringLiteral("ok3"));
        moves(QStringLiteral("ok3"));
        settings.AlwaysOnTop = true;
        settings.Changes().Notify(TSettingsScope::Everything);
        report(QStringLiteral("ok4"));
        moves(QStringLiteral("ok4"));
        test::Shoot(probe.Shot);
        return 0;
    }

    if (probe.What == QLatin1String("message") || probe.What == QLatin1String("file")) {
        auto graph = OpenGraph(settings, "eth0");
        // A window of our own over the graph's place, as the usage report opens.
        QWidget owner;
        owner.setWindowTitle(QStringLiteral("Usage report"));
        auto* layout = new QVBoxLayout(&owner);
        layout->addWidget(new QLabel(QStringLiteral("Backup and restore"), &owner));
        const QRect g = graph->geometry();
        owner.resize(g.width(), g.height() * 3);
        owner.move(g.center() - QPoint(owner.width() / 2, owner.height() / 2));
        owner.show();
        test::WaitFramed(owner);
        owner.activateWindow();
        Settle(10);

        QString answer = QStringLiteral("dialog none");
        QTimer poll;
        QElapsedTimer waited;
        const auto graphId = xcb_window_t(X11WindowId(*graph));
        QObject::connect(&poll, &QTimer::timeout, [&] {
            QWidget* dialog = QApplication::activeModalWidget();
            if (!dialog || !dialog->isVisible())
                return;
            if (!waited.isValid())
                waited.start();
            const auto id = xcb_window_t(X11WindowId(*dialog));
            const bool above = test::XStackedAbove(id, graphId);
            const bool active = test::XActive(id);
            if ((above && active) || waited.elapsed() > 20000) {
                poll.stop();
                Settle(10);
                answer = QStringLiteral("dialog above %1 active %2").arg(int(above)).arg(int(active));
                test::Shoot(probe.Shot);
                dialog->close();
            }
        });
        poll.start(50);
        if (probe.What == QLatin1String("message")) {
            TGuiServices().MessageBox(mkNoYes, QStringLiteral("Restore the usage data from this file?"));
        } else {
            QString name;
            TGuiServices().FileDialog(name, QStringLiteral("Backup|*.qxb"), QStringLiteral("qxb"),
                                      QStringLiteral("Restore"), QDir::tempPath(), false);
        }
        Say(answer);
        return 0;
    }

    if (probe.What == QLatin1String("welcome")) {
        TfmWelcome welcome(true);
        welcome.setAttribute(Qt::WA_DeleteOnClose, false);
        welcome.show();
        test::WaitFramed(welcome);
        const QScreen* screen = welcome.screen();
        const QRect device(QPoint(0, 0), screen->geometry().size() * probe.Ratio);
        Say(QStringLiteral("screen %1 %2").arg(device.width()).arg(device.height()));
        Say(QStringLiteral("frame ") + test::RectText(test::XFrameRect(welcome)));
        // The button where the X server shows it, and whether all of it is drawn.
        const QRect client = test::XClientRect(welcome);
        const QRect local(welcome.btFinish->mapTo(&welcome, QPoint(0, 0)), welcome.btFinish->size());
        const QRect button(client.topLeft() + local.topLeft() * probe.Ratio, local.size() * probe.Ratio);
        const bool whole = welcome.btFinish->visibleRegion() == QRegion(welcome.btFinish->rect());
        Say(QStringLiteral("continue %1 whole %2").arg(test::RectText(button)).arg(int(whole)));
        test::Shoot(probe.Shot);
        return 0;
    }

    if (probe.What == QLatin1String("menu")) {
        TReleasingMenu menu;
        QStringList chosen;
        for (const char* name : {"Alpha", "Beta", "Gamma"})
            QObject::connect(menu.addAction(QString::fromLatin1(name)), &QAction::triggered,
                             [&chosen, name] { chosen << QString::fromLatin1(name); });
        const QStringList keys[] = {{QStringLiteral("Escape")},
                                    {QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Return")}};
        QImage first;
        for (int round = 1; round <= 2; ++round) {
            menu.popup(QPoint(200, 150));
            const bool exposed = QTest::qWaitForWindowExposed(&menu, 60000);
            // Until the X server shows what the menu drew (its entries on the window's
            // background).
            const QColor back = menu.palette().color(QPalette::Window);
            QImage shown;
            int drawn = 0;
            QElapsedTimer waited;
            waited.start();
            while (drawn <= 100 && waited.elapsed() < 60000) {
                Settle(2);
                const QRect r = test::XClientRect(menu);
                shown = QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height()).toImage();
                drawn = 0;
                for (int y = 0; y < shown.height(); ++y)
                    for (int x = 0; x < shown.width(); ++x)
                        drawn += QColor(shown.pixel(x, y)) != back;
            }
            QString line = QStringLiteral("shown %1 exposed %2 drawn %3").arg(round).arg(int(exposed)).arg(int(drawn > 100));
            if (round == 1)
                first = shown;
            else
                line += QStringLiteral(" same %1").arg(int(shown == first));
            Say(line);
            test::Shoot(probe.Shot.isEmpty() ? probe.Shot : probe.Shot.arg(round));
            QProcess::execute(QStringLiteral("xdotool"), QStringList{QStringLiteral("key"), QStringLiteral("--delay"),
                                                                     QStringLiteral("100")}
                                                             + keys[round - 1]);
            waited.restart();
            while ((menu.isVisible() || menu.windowHandle()) && waited.elapsed() < 60000)
                Settle(2);
            Say(QStringLiteral("released %1 %2").arg(round).arg(int(!menu.isVisible() && !menu.windowHandle())));
        }
        Say(QStringLiteral("chose ") + chosen.join(QLatin1Char(',')));
        return 0;
    }

    Say(QStringLiteral("unknown ") + probe.What);
    return 2;
}
