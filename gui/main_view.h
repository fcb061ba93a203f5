// The program's hidden main form: it owns the tray icon with its menu and the
// one-second timer that ticks the engine (core/engine.h: the recorder's reading,
// booking, pause and resume and last save, with the notification tick, graph-data
// file, quota check, automatic reports, scheduled speed test and update check) and
// adds the shell's part of each tick (redraw a drawn tray icon, the windows' ticks,
// the quota reminder's window); it runs the program's own start-up. It is never
// shown. What it asks of the engine and the core goes through
// TMainViewServices, so a test drives the loop with fakes. Windows of other modules
// are not opened from here.
#pragma once

#include "core/common.h"
#include "core/engine.h"
#include "core/recorder.h"
#include "core/rate_history.h"
#include "general/guard.h"
#include "gui/about.h"
#include "gui/queued_step.h"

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

// The engine and core services the main form calls, one operation per call of its
// steps; the program's own come from CreateProgramServices. What the engine asks
// (the gate, the readings, the saves, the workers, the histories, the quota's status,
// the settings' save) is TEngineServices'.
class TMainViewServices : public TEngineServices {
public:
    TMainViewServices() = default;
    ~TMainViewServices() override;

    // Start-up, in the order the form calls them.
    virtual void LoadNetSelection() = 0;
    virtual void LoadAdapters() = 0;
    virtual void LoadSettings() = 0;
    // The registry holds a local adapter (false on the very first run).
    virtual bool HasLocalAdapter() = 0;
    // Imports the previous version's data; true when it found any.
    virtual bool ImportLegacyData() = 0;

    // The adapter registry: frees every item.
    virtual void ClearAdapters() = 0;

    virtual void ResetHourStatusCache() = 0;
    // Replaces the custom address ranges; raises on a malformed list.
    virtual void ApplyCustomRanges(const QString& text) = 0;

    // A modal error box captioned with the product name.
    virtual void ShowError(const QString& text) = 0;
    // A modal information box captioned with the product name (the program's
    // message box unless a fake overrides it).
    virtual void ShowInfo(const QString& text);

    // No screen anyone looks at (Qt's offscreen platform): windows that wait for an
    // answer take their defaults at once.
    virtual bool HeadlessDisplay() = 0;
    // Applications can be tracked on this computer.
    virtual bool ApplicationsAvailable() = 0;
    // Every registry item becomes active exactly when it is the applications total.
    virtual void ActivateApplicationsOnly() = 0;
    // The About window's figures; raises on a database error.
    virtual TAboutStats ReadAboutStats() = 0;
    // Opens a URL or document as the desktop would.
    virtual bool OpenDocument(const QString& url) = 0;
    // Powers off, hibernates, suspends or restarts (TSettings::NotifyShutdown's
    // values); false with the reason when refused.
    virtual bool Shutdown(uint8_t mode, QString& error) = 0;

    // The graph windows, one per adapter. Where they cannot exist GraphWindowsAvailable
    // answers false and the menu shows no graph entries.
    virtual bool GraphWindowsAvailable() = 0;
    // The active adapters in registry order.
    virtual QList<TGraphMenuEntry> GraphEntries() = 0;
    virtual bool AnyGraphOpen() = 0;
    // Opens or closes the graph window of the active adapter at that index.
    virtual void ToggleGraph(int index) = 0;
    // Opens the graph window of every active adapter, or closes every open one.
    virtual void ShowAllGraphs() = 0;
    virtual void CloseAllGraphs() = 0;
    // At the start: the windows of the adapters pinned to open at start-up.
    virtual void OpenPinnedGraphs() = 0;
    // Every tick: each open graph window's update.
    virtual void UpdateGraphWindows() = 0;
    // Called whenever a graph window opened or closed.
    virtual void SetGraphChangeHandler(std::function<void()> handler) = 0;
    // Called on another thread the moment this copy becomes the recording instance;
    // empty removes it (and it is not called any more once this returns).
    virtual void SetElectedHandler(std::function<void()> handler) { (void)handler; }

    // What a new usage report window works with (the registry, dialogs, restart).
    virtual std::unique_ptr<TUsageReportServices> UsageReportServices() = 0;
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

// The services over the program's singletons (registry, election, network selection,
// settings, quota, database).
std::unique_ptr<TMainViewServices> CreateProgramServices();

class TfmMainView : public QObject {
    Q_OBJECT
public:
    // Runs the whole creation: loads, first-run check and (unless it is the first run
    // waiting for the user) the start step, which enables the timer.
    explicit TfmMainView(std::unique_ptr<TMainViewServices> services, QObject* parent = nullptr);
    // The last save, then the registry is cleared.
    ~TfmMainView() override;
    TfmMainView(const TfmMainView&) = delete;
    TfmMainView& operator=(const TfmMainView&) = delete;

    // One tick of the main loop. Never throws; a tick asked for while one runs (an
    // event loop spun inside a step) is skipped.
    void tmReadTimer();

    // Re-applies what the main form is responsible for.
    void ApplySettings();
    // Rebuilds the tray icon image of the logo kinds (IsLogoIconKind).
    void RefreshTrayIcon();
    // The engine's quota check and graph-data line, asked for at once.
    void CheckQuota() { m_engine->CheckQuota(); }
    void WriteGraphData() { m_engine->WriteGraphData(); }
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

    // The actions of the tray menu. Those whose windows do not exist in this build are
    // kept out of the menu; their rules and handlers are in place.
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
    // Separators of the menu, where entries of later windows go.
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
    // The tray icon's click, by TSettings::TrayClick; closes an open popup instead.
    void TrayIconClick();
    // The tray popup of a kind (gui/tray_click_popup.h), opened by a click or a hover.
    void ShowTrayPopup(int kind, bool hover);
    // The hover's popup by TSettings::TrayHover, and its end (the oldest popup closes).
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
    // What closing the welcome window runs: language, tracking mode, save, import of
    // the previous version's data, then the start step.
    void WelcomeClosed(const QString& language, int mode);
    THotKeyGrabber* GraphHotKey() const { return m_graphHotKey.get(); }
    THotKeyGrabber* UsageHotKey() const { return m_usageHotKey.get(); }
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
    // The loads of the creation again, once a database that was busy is in use.
    void LoadAgainAfterTheWait();
    void TrayGraphUpdate();
    // The update checker's report of a newer version: the open window shows it, else
    // a new one, centred on the screen.
    void ShowUpdateFound(const TUpdateCheckResult& result);

    std::unique_ptr<TMainViewServices> m_services;
    // The schedule of reading, booking and the steps riding on them, over m_services.
    std::unique_ptr<TEngine> m_engine;
    bool m_started = false;
    TTrayIcon* m_trayIcon = nullptr;  // owned as a child
    std::unique_ptr<TTrayGraph> m_trayGraph;
    QPointer<TfmUpdateFound> m_updateFound;

    QTimer m_tmRead;
    QMenu m_pmMain;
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
