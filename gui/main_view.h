// The program's hidden main form, the shell: it creates the engine (core/engine.h:
// the start-up's loads, the recorder's reading, booking, pause and resume and last
// save, with the notification tick, graph-data file, quota check, automatic
// reports, scheduled speed test and update check), ticks it from its one-second
// timer and shows what the engine's hooks hand it (errors, the quota reminder, the
// tray icon's state, the windows' per-tick updates). It owns the tray icon with its
// menu, opens the windows its actions and the tray icon's click and hover ask for
// (the tray popups, the welcome window, the usage report and the other tool
// windows), and is never shown itself. What it shows goes through
// TMainViewServices and what the core does through the engine's services, so a
// test drives it with fakes of both.
#pragma once

#include "core/common.h"
#include "core/engine.h"
#include "core/recorder.h"
#include "core/rate_history.h"
#include "general/guard.h"
#include "gui/about.h"
#include "gui/queued_step.h"
#include "gui/window_memory.h"

#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>

class QAction;
class QActionGroup;

namespace quellix {

class TTrayIcon;
class TTrayGraph;
class THotKeyGrabber;
class TFormTranslator;
class TfmWelcome;
class TfmTimedMessage;
class TfmUsageReport;
class TUsageReportServices;
class TOnlineUpdate;
class TfmUpdateFound;
class TDarkMode;
class TTrayPopupServices;
class TTaskbarMenu;
struct TUpdateCheckResult;

// One entry of the graph menu: an active adapter and whether its graph window is open.
struct TGraphMenuEntry {
    QString DisplayName;
    bool GraphOpen = false;
};

// What only the shell does: show things (message boxes, the graph windows, the
// usage report) and ask the desktop. Each is the program's own unless a test's fake
// overrides it; what the core does goes through the engine (core/engine.h).
class TMainViewServices {
public:
    TMainViewServices() = default;
    virtual ~TMainViewServices();
    TMainViewServices(const TMainViewServices&) = delete;
    TMainViewServices& operator=(const TMainViewServices&) = delete;

    // A modal error or information box captioned with the product name.
    virtual void ShowError(const QString& text);
    virtual void ShowInfo(const QString& text);

    // No screen anyone looks at (Qt's offscreen platform): windows that wait for an
    // answer take their defaults at once.
    virtual bool HeadlessDisplay();
    // The About window's figures; raises on a database error.
    virtual TAboutStats ReadAboutStats();
    // The About window has gone: what its reading of the whole history left, the
    // database's kept sums and cached pages, is given back.
    virtual void ReleaseAboutMemory();
    // Opens a URL or document as the desktop would.
    virtual bool OpenDocument(const QString& url);

    // The graph windows, one per adapter. Where they cannot exist GraphWindowsAvailable
    // answers false and the menu shows no graph entries.
    virtual bool GraphWindowsAvailable();
    // The active adapters in registry order.
    virtual QList<TGraphMenuEntry> GraphEntries();
    virtual bool AnyGraphOpen();
    // Opens or closes the graph window of the active adapter at that index.
    virtual void ToggleGraph(int index);
    // Opens the graph window of every active adapter, or closes every open one.
    virtual void ShowAllGraphs();
    virtual void CloseAllGraphs();
    // At the start: the windows of the adapters pinned to open at start-up.
    virtual void OpenPinnedGraphs();
    // Every tick: each open graph window's update.
    virtual void UpdateGraphWindows();
    // Called whenever a graph window opened or closed.
    virtual void SetGraphChangeHandler(std::function<void()> handler);

    // What a new usage report window works with (the registry, dialogs, restart).
    virtual std::unique_ptr<TUsageReportServices> UsageReportServices();
};

// What the enabled and visible rules of the tray menu's actions look at.
struct TMenuInputs {
    bool AnyGraphOpen = false;
    bool EnableOpacity = false;
    bool TaskBarChecked = false;
    bool MiniWindowExists = false;
    bool Windows11Mode = false;
    bool HasRightArea = false;
    bool HasLeftArea = false;
    uint8_t LineType = 0;
    bool TaskShowGraphChecked = false;
};

struct TActionState {
    bool Enabled = true;
    bool Visible = true;
    friend bool operator==(const TActionState&, const TActionState&) = default;
};

// The rules' answer for the actions of the menu; those not listed are always
// enabled and visible.
struct TMenuStates {
    TActionState UsageReport;
    TActionState ClickThroughMode;
    TActionState DisplayMenuBar;
    TActionState DisplayTaskBar;
    TActionState TaskbarAnchorRight;
    TActionState TaskbarAnchorLeft;
    TActionState TaskShowRates;
    TActionState TaskShowGraph;
    TActionState TaskShowLabels;
};

TMenuStates MenuRules(const TMenuInputs& in);

class TfmMainView : public QObject {
    Q_OBJECT
public:
    // Creates the engine over engineServices (the program's are
    // CreateProgramEngineServices', core/engine_services.h) and runs the whole
    // creation: loads, first-run check and (unless it is the first run waiting for the
    // user) the start step, which enables the timer.
    TfmMainView(std::unique_ptr<TMainViewServices> services, std::unique_ptr<TEngineServices> engineServices,
                QObject* parent = nullptr);
    // The last save, then the registry is cleared.
    ~TfmMainView() override;
    TfmMainView(const TfmMainView&) = delete;
    TfmMainView& operator=(const TfmMainView&) = delete;

    // One tick of the main loop, then the program's tick (ProgramTick) tells the
    // windows that follow it. Never throws; a tick asked for while one runs (an event
    // loop spun inside a step) is skipped, and the windows are told of it still.
    void tmReadTimer();

    // Applies the settings: the engine's part, then the shell's. The settings' change
    // signal reaches both by itself.
    void ApplySettings();
    // Rebuilds the tray icon image of the logo kinds (IsLogoIconKind).
    void RefreshTrayIcon();
    // Open when this copy records and the network condition holds.
    bool IsMonitoringAllowed();
    // The quit's one save (also at the session's end): when this copy records, one
    // last reading of the counters (so the booking ends at the quit itself), then
    // what was counted since the last save, waiting at most kExitWaitMs for another
    // program's lock. A failure is logged with the bytes it loses, never raised.
    // Runs once; a later call does nothing until a tick ran again (a session end
    // that was cancelled).
    void SaveOnExit();
    static constexpr int kExitWaitMs = TRecorder::kExitWaitMs;

    // State, for the shell's other parts and for tests.
    uint32_t TickCount() const { return Recorder().TickCount(); }
    void SetTickCount(uint32_t value) { Recorder().SetTickCount(value); }
    bool Paused() const { return Recorder().Paused(); }
    bool Started() const { return m_started; }
    bool LastPrimary() const { return Recorder().LastPrimary(); }
    bool LastDeviceError() const { return Recorder().LastDeviceError(); }
    TRecorder& Recorder() const { return m_engine->Recorder(); }
    QTimer& tmRead() { return m_tmRead; }
    TTrayIcon& TrayIcon() const { return *m_trayIcon; }
    QMenu& pmMain() { return m_pmMain; }

    // The actions of the tray menu, all of them in it; the rules (MenuRules) hide and
    // disable those that do not apply at the moment.
    QAction* acSpeedTest = nullptr;
    QAction* acUsageReport = nullptr;
    QAction* acQuota = nullptr;
    QAction* acSettings = nullptr;
    QAction* acClickThroughMode = nullptr;
    QAction* acDisplayMenuBar = nullptr;
    QAction* acDisplayTaskBar = nullptr;
    QAction* acTaskbarAnchorRight = nullptr;
    QAction* acTaskbarAnchorLeft = nullptr;
    QAction* acTaskShowRates = nullptr;
    QAction* acTaskShowGraph = nullptr;
    QAction* acTaskShowLabels = nullptr;
    QAction* acConnectionMonitor = nullptr;
    QAction* acNetstat = nullptr;
    QAction* acHelp = nullptr;
    QAction* acAbout = nullptr;
    QAction* acCheckUpdates = nullptr;
    QAction* acExit = nullptr;
    // Separators of the menu between its sections.
    QAction* pmiGraphSeparator = nullptr;
    QAction* pmiSeparator2 = nullptr;
    QAction* pmiSeparator4 = nullptr;
    QAction* pmiSeparator = nullptr;
    QAction* pmiSeparator3 = nullptr;
    QMenu* pmiQuellix = nullptr;
    QMenu* pmiLanguage = nullptr;

    // Sets every action's enabled, visible and checked state from the rules.
    void UpdateActions();
    // Rebuilds the per-adapter entries above the graph separator.
    void UpdateGraphMenu();
    // Selects a language as a click on its menu item does: the main form and the menu
    // come out in it, and the settings store it once the program has started.
    void SelectLanguage(const QString& name);
    // The main form's own translation (actions and menus).
    void TranslateMainForm();
    // The tray icon's click, by TSettings::TrayClick. Over the click's own popup it only
    // closes that popup; a hover popup closes and the click goes on.
    void TrayIconClick();
    // The tray popup of a kind (gui/tray_click_popup.h), opened by a click or a hover.
    void ShowTrayPopup(int kind, bool hover);
    // The hover's popup by TSettings::TrayHover (none while a popup is open), and its
    // end when the pointer leaves: hover popups close, a click's popup keeps its time.
    void TrayPopupOpen();
    void TrayPopupClose();
    // What the popups read; the program's own unless a test set others first.
    std::shared_ptr<TTrayPopupServices> PopupServices;
    // The light or dark look, applied with the settings.
    TDarkMode& DarkMode() const { return *m_darkMode; }
    // Opens the graph window of every active adapter when none is open, else closes all.
    void ToggleGraphWindows();
    // The usage report window: the open one brought to the front, else a new one.
    TfmUsageReport* acUsageReportExecute();
    // The About window, new on each call; errors reading its figures are shown instead.
    TfmAbout* acAboutExecute();
    // A check for a newer version whose every outcome is reported.
    void acCheckUpdatesExecute();
    // The engine's update checker (its settings are copied in ApplySettings).
    TOnlineUpdate& OnlineUpdate() const { return m_engine->OnlineUpdate(); }
    // The "Update Found" window while it is open, else null.
    TfmUpdateFound* UpdateFoundWindow() const;
    // Asks for the password when one is set, then ends the program.
    void acExitExecute();
    // The notification rule's shutdown: a warning with a countdown; unless cancelled
    // there, the current minute is booked and the system goes down.
    void ShowShutdownWarning();
    // Books the usage and asks for the power action; ends the program after power off
    // and restart. Failures are reported.
    void RunShutdown(uint8_t mode);
    // The welcome window while the first run waits for it, else null.
    TfmWelcome* Welcome() const;
    // What closing the welcome window runs: language, then the engine's part (tracking
    // mode, save, import of the previous version's data; `waited`: the user was asked),
    // then the start step.
    void WelcomeClosed(const QString& language, int mode, bool waited);
    // The taskbar mini window's switch, sub-menu and element (gui/taskbar_menu.h).
    TTaskbarMenu* TaskbarMenu() const { return m_taskbarMenu; }

    // True when the tray icon reports clicks (the settings window enables its click
    // options from it).
    static bool TrayClickSupported;

private:
    void CreateActions();
    void BuildLanguageMenu();
    void ShowWelcome();
    void HotKeyInUse(THotKeyGrabber* grabber);
    // Gives both grabbers the settings' shortcuts, or none while a settings window exists.
    void ApplyHotKeys();
    void FormAdded(QWidget* form);
    void FormRemoved(QWidget* form);
    void FirstRunCheck();
    void StartStep();
    // The engine's hook at the end of every tick: the graph windows, the taskbar mini
    // window and the tray popups.
    void AfterTick();
    // What the shell applies of the settings: hotkeys, graph menu, taskbar mini
    // window, tray tooltip, look, menu states and tray icon.
    void ApplyShellSettings();
    void TrayGraphUpdate();
    // The update checker's report of a newer version: the open window shows it, else
    // a new one, centred on the screen.
    void ShowUpdateFound(const TUpdateCheckResult& result);

    std::unique_ptr<TMainViewServices> m_services;
    std::unique_ptr<TEngine> m_engine;
    bool m_started = false;
    TTrayIcon* m_trayIcon = nullptr;  // owned as a child
    std::unique_ptr<TTrayGraph> m_trayGraph;
    QPointer<TfmUpdateFound> m_updateFound;

    QTimer m_tmRead;
    // Its window and picture go when it hides (a tray menu is open for seconds a day).
    TReleasingMenu m_pmMain;
    QActionGroup* m_languageGroup = nullptr;
    QList<QAction*> m_graphItems;
    std::unique_ptr<THotKeyGrabber> m_graphHotKey;
    std::unique_ptr<THotKeyGrabber> m_usageHotKey;
    TFormTranslator* m_translator = nullptr;  // owned as a child
    TDarkMode* m_darkMode = nullptr;          // owned as a child
    TTaskbarMenu* m_taskbarMenu = nullptr;    // owned as a child
    // Hooks the notification rule's actions to the form's windows.
    void HookNotifyHandler();
    QPointer<TfmWelcome> m_welcome;
    QList<QWidget*> m_settingsWindows;

    // Every step's failure, and the recorder's, shown from a queued call, one box at
    // a time: errors arriving while one is queued or open are only logged.
    TErrorBox m_errorBox;
    // The shell's step that can fail alike at every tick: its failure is shown once
    // until it has worked again (the engine keeps its own).
    TRecurringError m_graphWindowsError;
};

// The one main form, set while it exists (other windows reach its operations).
extern QPointer<TfmMainView> fmMainView;

}  // namespace quellix
