// A docked graph window on a desktop with a window manager and a panel (tint2),
// driven by a test; every answer is one line in the X server's pixels, whatever
// QT_SCALE_FACTOR the program runs with. The first argument picks what is done:
//   strut  a graph window docked at the top: "docked T work H" (T the top edge its
//          _NET_WM_STRUT_PARTIAL reserves, 0 when it holds none; H the height of the
//          window manager's work area), then the same after "Always on top" was
//          switched off ("off T work H") and on again ("on T work H").
//   tap    a floating graph window, tapped on its graph (press and release 1 ms apart,
//          xdotool), then the pointer moved away: "tap moved DX DY"; then pressed,
//          dragged by 120,80 with the button down and released: "drag moved DX DY".
//   fit    a graph window docked at the top ("docked T work X Y W H" once the
//          program's screen knows the work area), then every window of the program
//          opened in turn, each as the program places it: "NAME frame X Y W H inside I
//          buttons B" (I 1 when the frame lies in the work area, B 1 when every button
//          outside a scrolled area lies whole in it and is not cut off by its window).
//   keys   the settings window: "opening focus CLASS NAME", the widget it put the
//          focus on; then from that focus ("open"), from the page tabs ("tabs") and
//          from the adapter list ("list"), the first page shown, Ctrl+Tab pressed once
//          per page, answering the pages shown after each ("ctrl-tab open 1 2 3 4 5
//          0"), then the same for Ctrl+Page Down, Ctrl+Shift+Tab and Ctrl+Page Up;
//          then the adapters' "Settings..." clicked, its dialog closed with Escape and
//          Enter pressed: "enter closed C accepted A dialogs D" (D the modal dialogs
//          seen).
//   dialogs a graph window that stays on top, over the settings window off its middle:
//          the adapters' "Settings..." clicked, and once its dialog stands above the
//          graph with the focus (20 s at the most) "settings-dialog above A active B
//          offset DX DY title T" (A, B 1 when so; DX DY the dialog frame's centre less
//          the settings window's; T the height of the dialog's title bar); Escape
//          closes it: "settings-dialog back F" (F 1 when
//          the settings window has the focus again). Then the same for the usage
//          report's restore, its file dialog ("report-file ...") and then its Yes/No
//          question ("report-question ...").
//   owners the usage report, small and near the screen's top-left corner, makes a
//          backup and restores it as a user does: each file dialog is answered once it
//          has the focus, the question with Yes. Each box and the restore's progress,
//          once framed: "NAME owner O transient T offset DX DY title H" (O 1 when the
//          report is its parent, T 1 when it is transient for the report's window;
//          DX DY its frame's centre less the report's; H its title bar's height), for
//          backup-notice, restore-question, restore-progress and restore-notice; then
//          "restart" when the report starts the program anew. The restore's checks
//          run slowly for a second, so that its progress shows.
//   menu   a graph window docked at the bottom, then at the top, right-clicked (xdotool)
//          on its graph near the screen's edge: "menu EDGE pointer X Y menu X Y W H
//          screen X Y W H" (the menu as the X server has it once it stands still, and
//          the graph's screen).
//   menus  (then "top" when the panel is at the top) the main form with its tray icon
//          in the panel's tray and a graph window docked at the panel's edge; the
//          graph right-clicked near the screen's edge, then its applications list, then
//          the tray icon: "NAME EDGE pointer X Y menu X Y W H screen X Y W H" for graph,
//          applications and tray; the tray menu's Quellix entry and its Language entry
//          hovered: "language EDGE entry X Y W H parent X Y W H menu X Y W H columns C
//          screen X Y W H" (the Language entry, the Quellix submenu, the Language
//          submenu and the columns its entries stand in).
//   saves  the connections list and the speed test, each small near the screen's
//          top-left corner, saved to a folder that does not exist as a user saves
//          (each file dialog answered once it has the focus): the box that says so,
//          once framed, "NAME-box owner O transient T offset DX DY title H" as for
//          owners, for netstat and speed-test ("NAME-box none" when none came).
// "dark" after it uses the dark look; "shot PATH" saves the whole screen as PNG at the
// end (for fit: one picture per window, PATH with %1 for the window's name).
#include "core/adapters.h"
#include "core/db.h"
#include "core/dialogs.h"
#include "core/monitoring.h"
#include "core/settings.h"
#include "general/lang.h"
#include "gui/controls/tray_icon.h"
#include "gui/form_translation.h"
#include "gui/graph_window.h"
#include "gui/gui_services.h"
#include "gui/main_view.h"
#include "gui/settings_pages.h"
#include "gui/settings_window.h"
#include "gui/speed_test_window.h"
#include "gui/usage_report.h"
#include "gui/usage_report_services.h"
#include "gui/x11_window_hints.h"
#include "support/fake_engine.h"
#include "support/graph_probe.h"
#include "support/program_windows.h"
#include "support/usage_fixture.h"
#include "support/x_probe.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QScreen>
#include <QSet>
#include <QSystemTrayIcon>
#include <atomic>
#include <functional>
#include <memory>
#include <sqlite3.h>
#include <unistd.h>

using namespace quellix;
using test::Say;
using test::Settle;

namespace {

QRect WorkArea()
{
    const QList<uint32_t> area = test::XProperty(test::XRoot(), "_NET_WORKAREA", XCB_ATOM_CARDINAL);
    return area.size() >= 4 ? QRect(int(area[0]), int(area[1]), int(area[2]), int(area[3])) : QRect();
}

// The top edge the window's strut reserves; 0 when it holds none.
uint32_t StrutTop(QWidget& window)
{
    const QList<uint32_t> strut =
        test::XProperty(xcb_window_t(X11WindowId(window)), "_NET_WM_STRUT_PARTIAL", XCB_ATOM_CARDINAL);
    return strut.size() == 12 ? strut[2] : 0;
}

// Waits until the window manager's work area is what the window's strut asks for.
void WaitWorkArea(QWidget& window, int screenHeight)
{
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 20000) {
        Settle(5);
        const QRect work = WorkArea();
        if (int(StrutTop(window)) == work.top() || (StrutTop(window) == 0 && work.top() == 0
                                                    && work.bottom() < screenHeight - 1))
            break;
    }
}

// A graph window whose place is kept in memory, with the X11 services of the
// program: docking reserves the screen's edge.
std::unique_ptr<TfmGraph> OpenGraph(TSettings& settings)
{
    return test::OpenGraph(QStringLiteral("eth0"), std::make_unique<test::TProbeGraphServices>(settings, true));
}

void Xdotool(const QStringList& args)
{
    QProcess::execute(QStringLiteral("xdotool"), args);
}

// The program's engine on a new database of env's, in English, with the database's
// adapters listed and no remote devices. CloseEngine lets them go.
TQuellixDB& OpenEngine(test::TUsageEnv& env)
{
    TQuellixDB& db = env.NewDatabase();
    Lang().SetLanguage(QStringLiteral("English"));
    Settings().Load();
    SetRemoteDeviceFactory([](TAdapterKind) { return std::unique_ptr<TRemoteDevice>(); });
    FreeAdapterList();
    AdapterList().LoadFromDB();
    return db;
}

void CloseEngine()
{
    FreeAdapterList();
    SetRemoteDeviceFactory({});
}

// Every button outside a scrolled area: shown whole by its window and inside the area.
bool ButtonsReachable(QWidget& window, const QRect& client, const QRect& area, qreal ratio)
{
    for (QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
        if (!button->isVisibleTo(&window) || button->window() != &window)
            continue;
        bool scrolled = false;
        for (QWidget* up = button->parentWidget(); up && up != &window; up = up->parentWidget())
            scrolled = scrolled || qobject_cast<QAbstractScrollArea*>(up);
        if (scrolled)
            continue;
        const QRect local(button->mapTo(&window, QPoint(0, 0)), button->size());
        const QRect onScreen(client.topLeft() + local.topLeft() * ratio, local.size() * ratio);
        const bool whole = button->visibleRegion() == QRegion(button->rect());
        if (!whole || !area.contains(onScreen)) {
            Say(QStringLiteral("cut %1 %2 whole %3 at %4")
                    .arg(window.objectName(), button->text())
                    .arg(int(whole))
                    .arg(test::RectText(onScreen)));
            return false;
        }
    }
    return true;
}

// Until this time (ms since the epoch) every SQLite connection of the probe runs
// slowly, a millisecond per step of its statements.
std::atomic<qint64> g_slowUntil{0};

int SlowStep(void*)
{
    if (QDateTime::currentMSecsSinceEpoch() < g_slowUntil.load())
        usleep(1000);
    return 0;
}

int SlowConnection(sqlite3* db, char**, const sqlite3_api_routines*)
{
    sqlite3_progress_handler(db, 1, SlowStep, nullptr);
    return SQLITE_OK;
}

// The report's services with the program's boxes, file dialogs and restore; a
// restart is only told.
class TProbeReportServices : public TUsageReportServices {
public:
    void SaveToDB() override {}
    void GetRunningTotals(TUsageTotals& totals) override { totals = {}; }
    std::vector<TAdapterChoice> Adapters() override { return {}; }
    bool CheckPassword() override { return true; }
    bool ChooseFile(QString& fileName, const QString& filter, const QString& defaultExt, bool save) override
    {
        return ExecuteFileDialog(fileName, filter, defaultExt, {}, {}, save);
    }
    void Restart() override { Say(QStringLiteral("restart")); }
};

// The main form's services in a probe: no graph windows, errors said, nobody to
// answer the welcome window.
class TProbeMainViewServices : public TMainViewServices {
public:
    void ShowError(const QString& text) override { Say(QStringLiteral("error ") + text); }
    void ShowInfo(const QString&) override {}
    bool HeadlessDisplay() override { return true; }
    bool GraphWindowsAvailable() override { return false; }
    void OpenPinnedGraphs() override {}
    void UpdateGraphWindows() override {}
    void SetGraphChangeHandler(std::function<void()>) override {}
};

}  // namespace

int main(int argc, char** argv)
{
    test::TWindowProbe probe(argc, argv);
    TSettings& settings = probe.Settings;
    const int screenHeight = int(QGuiApplication::primaryScreen()->geometry().height() * probe.Ratio);

    if (probe.What == QLatin1String("strut")) {
        std::unique_ptr<TfmGraph> graph = OpenGraph(settings);
        graph->SetDockMode(1);
        const auto report = [&](const char* when) {
            test::WaitFramed(*graph);
            WaitWorkArea(*graph, screenHeight);
            Say(QStringLiteral("%1 %2 work %3").arg(QLatin1String(when)).arg(StrutTop(*graph)).arg(WorkArea().height()));
        };
        report("docked");
        settings.AlwaysOnTop = false;
        settings.Changes().Notify(TSettingsScope::Everything);
        report("off");
        settings.AlwaysOnTop = true;
        settings.Changes().Notify(TSettingsScope::Everything);
        report("on");
        test::Shoot(probe.Shot);
        return 0;
    }

    if (probe.What == QLatin1String("tap")) {
        std::unique_ptr<TfmGraph> graph = OpenGraph(settings);
        const auto centre = [&] {
            const QRect c = test::XClientRect(*graph);
            return c.center();
        };
        const auto moved = [&](const char* what, const QRect& before) {
            Settle(25);
            test::WaitFramed(*graph);
            const QRect after = test::XClientRect(*graph);
            Say(QStringLiteral("%1 moved %2 %3")
                    .arg(QLatin1String(what))
                    .arg(after.x() - before.x())
                    .arg(after.y() - before.y()));
        };
        QRect before = test::XClientRect(*graph);
        QPoint at = centre();
        // A touchpad's tap: the release follows the press at once.
        Xdotool({"mousemove", QString::number(at.x()), QString::number(at.y())});
        Settle(10);
        Xdotool({"mousedown", "1", "sleep", "0.001", "mouseup", "1"});
        Settle(25);
        // A window glued to the pointer would follow it now.
        Xdotool({"mousemove", QString::number(at.x() + 150), QString::number(at.y() + 100)});
        Settle(10);
        Xdotool({"mousemove", QString::number(at.x() + 200), QString::number(at.y() + 140)});
        moved("tap", before);
        // A click ends what a glued window would still be doing.
        Xdotool({"click", "1"});
        Settle(25);
        test::WaitFramed(*graph);
        before = test::XClientRect(*graph);
        at = centre();
        Xdotool({"mousemove", QString::number(at.x()), QString::number(at.y())});
        Settle(10);
        Xdotool({"mousedown", "1"});
        Settle(10);
        for (int step = 1; step <= 8; ++step) {
            Xdotool({"mousemove", QString::number(at.x() + 15 * step), QString::number(at.y() + 10 * step)});
            Settle(5);
        }
        Xdotool({"mouseup", "1"});
        moved("drag", before);
        test::Shoot(probe.Shot);
        return 0;
    }

    if (probe.What == QLatin1String("fit")) {
        test::TUsageEnv env;
        TQuellixDB& db = OpenEngine(env);
        std::unique_ptr<TfmGraph> graph = OpenGraph(settings);
        graph->SetDockMode(1);
        test::WaitFramed(*graph);
        WaitWorkArea(*graph, screenHeight);
        // Until the program's screen has the work area too.
        const QRect work = WorkArea();
        QElapsedTimer waited;
        waited.start();
        while (QGuiApplication::primaryScreen()->availableGeometry().height() * probe.Ratio > work.height() + 1
               && waited.elapsed() < 20000)
            Settle(5);
        Say(QStringLiteral("docked %1 work %2").arg(StrutTop(*graph)).arg(test::RectText(work)));
        {
            test::TProgramWindowParts parts(db);
            for (const test::TProgramWindow& entry : test::ProgramWindows()) {
                if (entry.Name == QLatin1String("graph"))
                    continue;  // placed by its own row, docked here
                std::unique_ptr<QWidget> window = entry.Make(parts);
                window->setAttribute(Qt::WA_DeleteOnClose, false);
                window->show();
                TFormTranslator::TranslateForm(window.get());
                test::WaitFramed(*window);
                const QRect frame = test::XFrameRect(*window);
                const QRect client = test::XClientRect(*window);
                Say(QStringLiteral("%1 frame %2 inside %3 buttons %4")
                        .arg(entry.Name, test::RectText(frame))
                        .arg(int(work.contains(frame)))
                        .arg(int(ButtonsReachable(*window, client, work, probe.Ratio))));
                test::Shoot(probe.Shot.isEmpty() ? probe.Shot : probe.Shot.arg(entry.Name));
                window->hide();
                Settle(2);
            }
        }
        graph.reset();
        CloseEngine();
        return 0;
    }

    if (probe.What == QLatin1String("keys")) {
        test::TUsageEnv env;
        TQuellixDB& db = OpenEngine(env);
        {
            test::TProgramWindowParts parts(db);
            std::unique_ptr<QWidget> made;
            for (const test::TProgramWindow& entry : test::ProgramWindows())
                if (entry.Name == QLatin1String("settings"))
                    made = entry.Make(parts);
            auto* settingsWindow = qobject_cast<TfmSettings*>(made.get());
            if (!settingsWindow) {
                Say(QStringLiteral("no settings window"));
                return 1;
            }
            TfmSettings& form = *settingsWindow;
            form.setAttribute(Qt::WA_DeleteOnClose, false);
            form.show();
            TFormTranslator::TranslateForm(&form);
            test::WaitFramed(form);
            form.activateWindow();
            QElapsedTimer waited;
            waited.start();
            while (!form.isActiveWindow() && waited.elapsed() < 20000)
                Settle(2);
            // The focus the window opened with, the page tabs and the adapter list:
            // from each, each walk round every page and back to the first.
            QPointer<QWidget> opening = QApplication::focusWidget();
            Say(QStringLiteral("opening focus %1 %2")
                    .arg(QLatin1String(opening ? opening->metaObject()->className() : "none"),
                         opening ? opening->objectName() : QString()));
            const struct {
                const char* Name;
                const char* Key;
            } walks[] = {{"ctrl-tab", "ctrl+Tab"},
                         {"ctrl-pgdn", "ctrl+Next"},
                         {"ctrl-shift-tab", "ctrl+shift+Tab"},
                         {"ctrl-pgup", "ctrl+Prior"}};
            const struct {
                const char* Name;
                QWidget* Focus;
            } starts[] = {{"open", opening.data()}, {"tabs", form.pcMain->tabBar()}, {"list", form.tsMain->lbMonIfs}};
            for (const auto& start : starts) {
                for (const auto& walk : walks) {
                    form.pcMain->setCurrentIndex(0);
                    if (start.Focus)
                        start.Focus->setFocus();
                    Settle(5);
                    QStringList pages;
                    for (int i = 0; i < form.pcMain->count(); ++i) {
                        const int before = form.pcMain->currentIndex();
                        Xdotool({"key", QString::fromLatin1(walk.Key)});
                        // Until the page changed, or long enough to say it did not.
                        waited.restart();
                        while (form.pcMain->currentIndex() == before && waited.elapsed() < 5000)
                            Settle(1);
                        pages << QString::number(form.pcMain->currentIndex());
                    }
                    Say(QStringLiteral("%1 %2 %3")
                            .arg(QLatin1String(walk.Name), QLatin1String(start.Name), pages.join(QLatin1Char(' '))));
                }
            }
            // The adapters' "Settings..." clicked, its dialog closed with Escape, then
            // Enter: the settings window's OK, not the adapters dialog again.
            form.pcMain->setCurrentIndex(0);
            Settle(5);
            QPushButton* button = form.tsMain->btManageAdapters;
            const QRect client = test::XClientRect(form);
            const QPoint centre =
                client.topLeft() + button->mapTo(&form, button->rect().center()) * probe.Ratio;
            // The dialog runs its own loop inside the click's handler: it is closed
            // from a timer, with Escape once it has the focus.
            int dialogs = 0;
            QTimer poll;
            QWidget* lastDialog = nullptr;
            QObject::connect(&poll, &QTimer::timeout, [&] {
                QWidget* modal = QApplication::activeModalWidget();
                if (!modal || modal == lastDialog || !modal->isVisible() || !modal->isActiveWindow())
                    return;
                lastDialog = modal;
                ++dialogs;
                Xdotool({"key", "Escape"});
            });
            poll.start(20);
            Xdotool({"mousemove", QString::number(centre.x()), QString::number(centre.y())});
            Settle(5);
            Xdotool({"click", "1"});
            waited.restart();
            while (dialogs == 0 && waited.elapsed() < 20000)
                Settle(2);
            waited.restart();
            while ((QApplication::activeModalWidget() || !form.isActiveWindow()) && waited.elapsed() < 20000)
                Settle(2);
            Xdotool({"key", "Return"});
            waited.restart();
            while (form.isVisible() && waited.elapsed() < 5000)
                Settle(2);
            Settle(10);
            Say(QStringLiteral("enter closed %1 accepted %2 dialogs %3")
                    .arg(int(!form.isVisible()))
                    .arg(int(form.result() == QDialog::Accepted))
                    .arg(dialogs));
            if (QWidget* modal = QApplication::activeModalWidget())
                modal->close();
        }
        CloseEngine();
        return 0;
    }

    if (probe.What == QLatin1String("dialogs")) {
        test::TUsageEnv env;
        TQuellixDB& db = OpenEngine(env);
        settings.AlwaysOnTop = true;
        std::unique_ptr<TfmGraph> graph = OpenGraph(settings);
        const auto graphId = xcb_window_t(X11WindowId(*graph));
        {
            test::TProgramWindowParts parts(db);
            const auto make = [&](const char* name) {
                std::unique_ptr<QWidget> made;
                for (const test::TProgramWindow& entry : test::ProgramWindows())
                    if (entry.Name == QLatin1String(name))
                        made = entry.Make(parts);
                made->setAttribute(Qt::WA_DeleteOnClose, false);
                made->show();
                TFormTranslator::TranslateForm(made.get());
                test::WaitFramed(*made);
                made->activateWindow();
                QElapsedTimer waited;
                waited.start();
                while (!made->isActiveWindow() && waited.elapsed() < 20000)
                    Settle(2);
                // The graph over the window, off its middle but under where a dialog
                // centred on the window opens: one centred on the graph stands apart.
                const QRect frame = made->frameGeometry();
                const QPoint over = frame.topLeft() + QPoint(frame.width() * 2 / 5, frame.height() * 3 / 5);
                graph->move(over - QPoint(graph->width() / 2, graph->height() / 2));
                Settle(10);
                return made;
            };
            // The dialog of the window `owner` opens, once it stands above the graph
            // with the focus (20 s at the most): "NAME above A active B offset DX DY",
            // its frame's centre less the owner's; Escape then closes it, and "NAME
            // back F" tells whether the owner has the focus again (F 1).
            const auto watch = [&](const char* name, QWidget& owner, const std::function<void()>& open) {
                QString answer = QStringLiteral("%1 none").arg(QLatin1String(name));
                QPointer<QWidget> seen;
                QElapsedTimer waited;
                QTimer poll;
                QObject::connect(&poll, &QTimer::timeout, [&] {
                    QWidget* dialog = QApplication::activeModalWidget();
                    if (!dialog || !dialog->isVisible() || dialog == seen)
                        return;
                    if (!waited.isValid())
                        waited.start();
                    const auto id = xcb_window_t(X11WindowId(*dialog));
                    const bool above = test::XStackedAbove(id, graphId);
                    const bool active = test::XActive(id);
                    if (!(above && active) && waited.elapsed() < 20000)
                        return;
                    seen = dialog;
                    test::WaitFramed(*dialog);
                    const QPoint offset = test::XFrameRect(*dialog).center() - test::XFrameRect(owner).center();
                    const int title = test::XClientRect(*dialog).top() - test::XFrameRect(*dialog).top();
                    answer = QStringLiteral("%1 above %2 active %3 offset %4 %5 title %6")
                                 .arg(QLatin1String(name))
                                 .arg(int(above))
                                 .arg(int(active))
                                 .arg(offset.x())
                                 .arg(offset.y())
                                 .arg(title);
                    test::Shoot(probe.Shot.isEmpty() ? probe.Shot : probe.Shot.arg(QLatin1String(name)));
                    Xdotool({"key", "Escape"});
                });
                poll.start(50);
                open();
                poll.stop();
                Say(answer);
                // Once the window manager gave the focus away from the closed dialog.
                const auto ownerId = xcb_window_t(X11WindowId(owner));
                QElapsedTimer back;
                back.start();
                while (!(test::XActive(ownerId) && owner.isActiveWindow()) && back.elapsed() < 5000)
                    Settle(2);
                Say(QStringLiteral("%1 back %2").arg(QLatin1String(name)).arg(int(test::XActive(ownerId) && owner.isActiveWindow())));
            };
            std::unique_ptr<QWidget> settingsMade = make("settings");
            auto* form = qobject_cast<TfmSettings*>(settingsMade.get());
            if (!form) {
                Say(QStringLiteral("no settings window"));
                return 1;
            }
            // The adapters' "Settings..." opens its dialog from the settings window.
            watch("settings-dialog", *form, [&] { form->tsMain->btManageAdapters->click(); });
            settingsMade->hide();
            // The report's restore: its file dialog, then its question.
            std::unique_ptr<QWidget> report = make("report");
            watch("report-file", *report, [&] {
                QString file;
                TGuiServices().FileDialog(file, QStringLiteral("DB3|*.DB3"), QStringLiteral(".DB3"),
                                          QStringLiteral("Restore"), QDir::tempPath(), false);
            });
            watch("report-question", *report, [&] {
                TGuiServices().MessageBox(mkNoYes, QStringLiteral("Replace the usage history with the backup?"));
            });
            report->hide();
        }
        graph.reset();
        CloseEngine();
        return 0;
    }

    if (probe.What == QLatin1String("menu")) {
        std::unique_ptr<TfmGraph> graph = OpenGraph(settings);
        const QScreen* screen = graph->screen();
        const QRect screenRect(screen->geometry().topLeft(), screen->geometry().size() * probe.Ratio);
        for (const int mode : {2, 1}) {
            graph->SetDockMode(mode);
            // Until the graph stands at its edge and the work area leaves it out.
            const auto docked = [&] {
                const QRect g = test::XClientRect(*graph);
                const QRect work = WorkArea();
                return mode == 2 ? g.bottom() < screenRect.bottom() && work.bottom() < g.top()
                                 : g.top() == screenRect.top() && work.top() > g.bottom();
            };
            QElapsedTimer waited;
            waited.start();
            while (!docked() && waited.elapsed() < 20000)
                Settle(5);
            Settle(10);
            const QRect g = test::XClientRect(*graph);
            // On the graph itself (below the tool bar), near the screen's edge.
            const QPoint at(g.left() + g.width() / 5, mode == 2 ? g.bottom() - 8 : g.top() + g.height() * 3 / 5);
            Xdotool({"mousemove", QString::number(at.x()), QString::number(at.y())});
            Xdotool({"click", "3"});
            QWidget* menu = nullptr;
            QRect place;
            waited.restart();
            while (waited.elapsed() < 20000) {
                Settle(5);
                menu = QApplication::activePopupWidget();
                if (!menu || !menu->isVisible())
                    continue;
                // Once the menu stands still.
                const QRect now = test::XClientRect(*menu);
                if (now == place && !now.isEmpty())
                    break;
                place = now;
            }
            Say(QStringLiteral("menu %1 pointer %2 %3 menu %4 screen %5")
                    .arg(QLatin1String(mode == 2 ? "bottom" : "top"))
                    .arg(at.x())
                    .arg(at.y())
                    .arg(menu ? test::RectText(place) : QStringLiteral("none"))
                    .arg(test::RectText(screenRect)));
            test::Shoot(probe.Shot.isEmpty() ? probe.Shot : probe.Shot.arg(QLatin1String(mode == 2 ? "bottom" : "top")));
            if (menu)
                menu->close();
            Settle(10);
        }
        return 0;
    }

    if (probe.What == QLatin1String("menus")) {
        const bool top = QCoreApplication::arguments().contains(QStringLiteral("top"));
        const int mode = top ? 1 : 2;
        const char* edge = top ? "top" : "bottom";
        test::TUsageEnv env;
        OpenEngine(env);
        test::TFakeEngineState engineState;
        auto view = std::make_unique<TfmMainView>(std::make_unique<TProbeMainViewServices>(),
                                                  std::make_unique<test::TFakeEngineServices>(engineState));
        view->tmRead().stop();
        settings.TrackMode = 1;  // the graph's applications list
        std::unique_ptr<TfmGraph> graph = OpenGraph(settings);
        const QRect screenRect(QPoint(0, 0), QGuiApplication::primaryScreen()->geometry().size() * probe.Ratio);
        graph->SetDockMode(mode);
        // Until the graph stands at the panel's edge, the work area leaves it out and
        // the tray icon has settled in the panel.
        QRect icon;
        int steady = 0;
        const auto ready = [&] {
            const QRect g = test::XClientRect(*graph);
            const QRect work = WorkArea();
            const QRect now = view->TrayIcon().SystemTrayIcon().geometry();
            steady = now == icon && !now.isEmpty() ? steady + 1 : 0;
            icon = now;
            return steady >= 5
                   && (mode == 2 ? g.bottom() < screenRect.bottom() && work.bottom() < g.top()
                                 : g.top() > screenRect.top() && work.top() > g.bottom());
        };
        QElapsedTimer waited;
        waited.start();
        while (!ready() && waited.elapsed() < 30000)
            Settle(5);
        Settle(10);
        // The popup (the one expected, when given) once it stands still (20 s at the
        // most), in the X server's pixels.
        const auto shownMenu = [&](QRect& place, QWidget* expected = nullptr) {
            QWidget* menu = nullptr;
            place = QRect();
            QElapsedTimer shown;
            shown.start();
            while (shown.elapsed() < 20000) {
                Settle(5);
                menu = QApplication::activePopupWidget();
                if (!menu || !menu->isVisible() || (expected && menu != expected))
                    continue;
                const QRect now = test::XClientRect(*menu);
                if (now == place && !now.isEmpty())
                    break;
                place = now;
            }
            return menu;
        };
        const auto closeMenus = [&] {
            while (QWidget* open = QApplication::activePopupWidget())
                open->close();
            Settle(10);
        };
        // Right-clicked at a point: "NAME EDGE pointer X Y menu X Y W H screen X Y W H".
        const auto rightClick = [&](const QString& name, const QPoint& at) {
            Xdotool({"mousemove", QString::number(at.x()), QString::number(at.y())});
            Settle(5);
            Xdotool({"click", "3"});
            QRect place;
            QWidget* menu = shownMenu(place);
            Say(QStringLiteral("%1 %2 pointer %3 %4 menu %5 screen %6")
                    .arg(name, QLatin1String(edge))
                    .arg(at.x())
                    .arg(at.y())
                    .arg(menu ? test::RectText(place) : QStringLiteral("none"), test::RectText(screenRect)));
            test::Shoot(probe.Shot.isEmpty() ? probe.Shot : probe.Shot.arg(name));
            return menu;
        };
        // On the graph itself (below the tool bar), near the screen's edge.
        const QRect g = test::XClientRect(*graph);
        const QPoint inGraph(g.left() + g.width() / 5, mode == 2 ? g.bottom() - 8 : g.top() + g.height() * 3 / 5);
        rightClick(QStringLiteral("graph"), inGraph);
        closeMenus();
        graph->acModeProcess->trigger();
        Settle(10);
        rightClick(QStringLiteral("applications"), inGraph);
        closeMenus();

        // The tray icon, then Quellix and its Language submenu opened from it by the
        // pointer: "language EDGE entry X Y W H parent X Y W H menu X Y W H columns C
        // screen X Y W H" (C the columns its entries stand in).
        const QRect iconRect = QRect(icon.topLeft() * probe.Ratio, icon.size() * probe.Ratio);
        auto* tray = qobject_cast<QMenu*>(rightClick(QStringLiteral("tray"), iconRect.center()));
        QMenu* quellixMenu = tray ? tray->findChild<QMenu*>(QStringLiteral("pmiQuellix")) : nullptr;
        const auto hoverEntry = [&](QMenu& menu, QMenu& sub) {
            QRect entry = menu.actionGeometry(sub.menuAction());
            entry = QRect(menu.mapToGlobal(entry.topLeft()) * probe.Ratio, entry.size() * probe.Ratio);
            Xdotool({"mousemove", QString::number(entry.center().x()), QString::number(entry.center().y())});
            return entry;
        };
        if (tray && quellixMenu) {
            hoverEntry(*tray, *quellixMenu);
            QRect quellixPlace;
            shownMenu(quellixPlace, quellixMenu);
            QMenu* language = quellixMenu->findChild<QMenu*>(QStringLiteral("pmiLanguage"));
            if (language) {
                const QRect entry = hoverEntry(*quellixMenu, *language);
                QRect place;
                shownMenu(place, language);
                QSet<int> columns;
                for (QAction* action : language->actions())
                    if (action->isVisible() && !action->isSeparator())
                        columns.insert(language->actionGeometry(action).left());
                Say(QStringLiteral("language %1 entry %2 parent %3 menu %4 columns %5 screen %6")
                        .arg(QLatin1String(edge), test::RectText(entry), test::RectText(test::XClientRect(*quellixMenu)),
                             test::RectText(place))
                        .arg(columns.size())
                        .arg(test::RectText(screenRect)));
                test::Shoot(probe.Shot.isEmpty() ? probe.Shot : probe.Shot.arg(QStringLiteral("language")));
            }
        }
        closeMenus();
        graph.reset();
        view.reset();
        CloseEngine();
        return 0;
    }

    if (probe.What == QLatin1String("saves")) {
        test::TUsageEnv env;
        TQuellixDB& db = OpenEngine(env);
        TSpeedTestItem result;
        result.Ping = 20;
        result.AvgIn = result.MaxIn = 1000000;
        result.AvgOut = result.MaxOut = 200000;
        db.InsertSpeedTest(Now(), result);
        test::TProgramWindowParts parts(db);
        parts.ProgramBoxes = true;
        // A folder that does not exist: the save fails after its file dialog.
        const QString target = env.Path(QStringLiteral("missing/list.txt"));
        for (const char* name : {"netstat", "speed-test"}) {
            std::unique_ptr<QWidget> window;
            for (const test::TProgramWindow& entry : test::ProgramWindows())
                if (entry.Name == QLatin1String(name))
                    window = entry.Make(parts);
            window->setAttribute(Qt::WA_DeleteOnClose, false);
            // Small and near the top-left corner: a box centred on the screen stands apart.
            const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
            window->resize(std::max(window->minimumWidth(), available.width() / 2),
                           std::max(window->minimumHeight(), available.height() / 2));
            window->move(available.topLeft() + QPoint(20, 40));
            window->show();
            TFormTranslator::TranslateForm(window.get());
            test::WaitFramed(*window);
            window->activateWindow();
            QElapsedTimer waited;
            waited.start();
            while (!window->isActiveWindow() && waited.elapsed() < 20000)
                Settle(2);
            const auto windowId = xcb_window_t(X11WindowId(*window));
            // The file dialog answered with the target once it has the focus; the box
            // measured once framed, then closed: "NAME-box owner O transient T offset DX
            // DY title H", as for the report's boxes.
            bool boxSeen = false;
            QPointer<QWidget> files;
            QElapsedTimer filesWaited;
            bool busy = false;
            QTimer poll;
            QObject::connect(&poll, &QTimer::timeout, [&] {
                if (busy)
                    return;
                busy = true;
                for (QWidget* top : QApplication::topLevelWidgets()) {
                    if (!top->isVisible())
                        continue;
                    if (auto* dialog = qobject_cast<QFileDialog*>(top)) {
                        if (files != top) {
                            files = top;
                            filesWaited.start();
                        }
                        if (!dialog->isActiveWindow() && filesWaited.elapsed() < 20000)
                            continue;
                        if (auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                            edit->setText(target);
                        static_cast<QDialog*>(dialog)->accept();
                    } else if (auto* box = qobject_cast<QMessageBox*>(top); box && !boxSeen) {
                        boxSeen = true;
                        test::WaitFramed(*box);
                        const QList<uint32_t> transient =
                            test::XProperty(xcb_window_t(X11WindowId(*box)), "WM_TRANSIENT_FOR", XCB_ATOM_WINDOW);
                        const QPoint offset = test::XFrameRect(*box).center() - test::XFrameRect(*window).center();
                        Say(QStringLiteral("%1-box owner %2 transient %3 offset %4 %5 title %6")
                                .arg(QLatin1String(name))
                                .arg(int(box->parentWidget() && box->parentWidget()->window() == window.get()))
                                .arg(int(transient.size() == 1 && transient.first() == windowId))
                                .arg(offset.x())
                                .arg(offset.y())
                                .arg(test::XClientRect(*box).top() - test::XFrameRect(*box).top()));
                        test::Shoot(probe.Shot.isEmpty() ? probe.Shot : probe.Shot.arg(QLatin1String(name)));
                        box->button(QMessageBox::Ok)->click();
                    }
                }
                busy = false;
            });
            poll.start(50);
            if (auto* speed = qobject_cast<TfmSpeedTest*>(window.get())) {
                speed->acSave->trigger();
            } else {
                for (QAction* action : window->findChildren<QAction*>())
                    if (action->text() == QLatin1String("Save to File")) {
                        action->trigger();
                        break;
                    }
            }
            waited.restart();
            while (!boxSeen && waited.elapsed() < 30000)
                Settle(2);
            Settle(10);
            poll.stop();
            if (!boxSeen)
                Say(QStringLiteral("%1-box none").arg(QLatin1String(name)));
            window->close();
            window.reset();
            Settle(5);
        }
        CloseEngine();
        return 0;
    }

    if (probe.What == QLatin1String("owners")) {
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(SlowConnection));
        test::TUsageEnv env;
        TQuellixDB& db = OpenEngine(env);
        test::AddAdapter(db, QStringLiteral("eth0"));
        const QString backup = env.Path(QStringLiteral("backup.DB3"));
        auto report = std::make_unique<TfmUsageReport>(std::make_unique<TProbeReportServices>());
        report->setAttribute(Qt::WA_DeleteOnClose, false);
        // Small and near the top-left corner: a box centred on the screen stands apart.
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        report->resize(std::max(report->minimumWidth(), available.width() * 2 / 3),
                       std::max(report->minimumHeight(), available.height() * 2 / 3));
        report->move(available.topLeft() + QPoint(10, 10));
        report->show();
        TFormTranslator::TranslateForm(report.get());
        test::WaitFramed(*report);
        report->activateWindow();
        QElapsedTimer waited;
        waited.start();
        while (!report->isActiveWindow() && waited.elapsed() < 20000)
            Settle(2);
        const auto reportId = xcb_window_t(X11WindowId(*report));
        // Every dialog once: file dialogs answered with the backup's name once they
        // have the focus, boxes and the progress measured once framed.
        QList<QPointer<QWidget>> seen;
        QPointer<QWidget> files;  // a file dialog waiting for the focus, 20 s at the most
        QElapsedTimer filesWaited;
        bool busy = false;
        const auto measure = [&](const QString& name, QWidget& dialog) {
            test::WaitFramed(dialog);
            const QList<uint32_t> transient =
                test::XProperty(xcb_window_t(X11WindowId(dialog)), "WM_TRANSIENT_FOR", XCB_ATOM_WINDOW);
            const QPoint offset = test::XFrameRect(dialog).center() - test::XFrameRect(*report).center();
            Say(QStringLiteral("%1 owner %2 transient %3 offset %4 %5 title %6")
                    .arg(name)
                    .arg(int(dialog.parentWidget() && dialog.parentWidget()->window() == report.get()))
                    .arg(int(transient.size() == 1 && transient.first() == reportId))
                    .arg(offset.x())
                    .arg(offset.y())
                    .arg(test::XClientRect(dialog).top() - test::XFrameRect(dialog).top()));
            test::Shoot(probe.Shot.isEmpty() ? probe.Shot : probe.Shot.arg(name));
        };
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (busy)
                return;
            busy = true;
            for (QWidget* window : QApplication::topLevelWidgets()) {
                if (!window->isVisible() || seen.contains(window))
                    continue;
                if (auto* dialog = qobject_cast<QFileDialog*>(window)) {
                    if (files != window) {
                        files = window;
                        filesWaited.start();
                    }
                    if (!dialog->isActiveWindow() && filesWaited.elapsed() < 20000)
                        continue;
                    seen << window;
                    // The backup's path typed as a user types it.
                    if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                        name->setText(backup);
                    static_cast<QDialog*>(dialog)->accept();
                } else if (auto* box = qobject_cast<QMessageBox*>(window)) {
                    seen << window;
                    const QString text = box->text();
                    const bool question = text.startsWith(QLatin1String("Replace"));
                    measure(question ? QStringLiteral("restore-question")
                            : text.startsWith(QLatin1String("The backup was written")) ? QStringLiteral("backup-notice")
                                                                                     : QStringLiteral("restore-notice"),
                            *box);
                    if (question)
                        g_slowUntil = QDateTime::currentMSecsSinceEpoch() + 1500;
                    box->button(question ? QMessageBox::Yes : QMessageBox::Ok)->click();
                } else if (auto* progress = qobject_cast<QProgressDialog*>(window)) {
                    seen << window;
                    measure(QStringLiteral("restore-progress"), *progress);
                }
            }
            busy = false;
        });
        poll.start(50);
        report->Backup();
        report->Restore();
        poll.stop();
        report.reset();
        CloseEngine();
        return 0;
    }

    Say(QStringLiteral("unknown ") + probe.What);
    return 2;
}
