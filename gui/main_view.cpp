// The main form's creation, start step, the timer and the shell's part of each tick,
// the quota reminder's window, tray icon image and destruction, and the program's
// own showing of things (TMainViewServices); see main_view.h. The tick's schedule
// (reading, booking, pause and resume, the last save, and the steps riding on them)
// and the start-up's loads are the engine's (core/engine.h).
//
// Invariants:
//  1. Nothing escapes a tick, a queued call or the destructor: every step runs under
//     the guard (general/guard.h), errors are logged and shown from a queued call, one
//     box at a time, never from inside the tick; a step that fails alike every tick or
//     minute is shown once until it has worked again.
//  2. Whatever the recorder counted is booked before the program ends (quit, SIGTERM,
//     session end, destruction): each of them calls SaveOnExit.
#include "gui/main_view.h"

#include "core/adapters.h"
#include "core/db.h"
#include "core/dialogs.h"
#include "core/legacy.h"
#include "core/notify.h"
#include "core/os_util.h"
#include "core/power.h"
#include "core/settings.h"
#include "core/virtual_keys.h"
#include "general/date_time.h"
#include "general/guard.h"
#include "general/lang.h"
#include "general/log.h"
#include "general/online_update.h"
#include "general/str_format.h"
#include "gui/controls/svg_renderer.h"
#include "gui/controls/tray_icon.h"
#include "gui/dark_mode.h"
#include "gui/form_translation.h"
#include "gui/graph_registry.h"
#include "gui/manual.h"
#include "gui/menu_placement.h"
#include "gui/net_stat.h"
#include "gui/pass_prompt.h"
#include "gui/program_tick.h"
#include "gui/quota.h"
#include "gui/settings_window.h"
#include "gui/speed_test_window.h"
#include "gui/start_up.h"
#include "gui/qt_translation.h"
#include "gui/taskbar.h"
#include "gui/taskbar_menu.h"
#include "gui/timed_message.h"
#include "gui/timed_message_postpone.h"
#include "gui/timed_message_shutdown.h"
#include "gui/tray_click_popup.h"
#include "gui/tray_graph.h"
#include "gui/update_found.h"
#include "gui/uptime.h"
#include "gui/usage_report.h"
#include "gui/welcome.h"
#include "gui/window_memory.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QKeySequence>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QSessionManager>

namespace quellix {

QPointer<TfmMainView> fmMainView;
bool TfmMainView::TrayClickSupported = false;

// --- the program's showing of things -----------------------------------------------

TMainViewServices::~TMainViewServices() = default;

void TMainViewServices::ShowError(const QString& text)
{
    ShowErrorMessage(text);
}

void TMainViewServices::ShowInfo(const QString& text)
{
    ShowInfoMessage(text);
}

bool TMainViewServices::HeadlessDisplay()
{
    return IsHeadlessPlatform();
}

TAboutStats TMainViewServices::ReadAboutStats()
{
    return quellix::ReadAboutStats(Database());
}

void TMainViewServices::ReleaseAboutMemory()
{
    Database().ReleaseMemory();
}

bool TMainViewServices::OpenDocument(const QString& url)
{
    return GetOSUtil().OpenDocument(url);
}

bool TMainViewServices::GraphWindowsAvailable()
{
    return true;
}

QList<TGraphMenuEntry> TMainViewServices::GraphEntries()
{
    QList<TGraphMenuEntry> entries;
    for (int i = 0; i < AdapterList().Count(); ++i) {
        TAdapterItemEx* item = AdapterList().ItemsEx(i);
        if (item->Active())
            entries << TGraphMenuEntry{item->GetDisplayName(), item->HasGraph()};
    }
    return entries;
}

bool TMainViewServices::AnyGraphOpen()
{
    return AdapterList().AnyGraphOpen();
}

void TMainViewServices::ToggleGraph(int index)
{
    int active = 0;
    for (int i = 0; i < AdapterList().Count(); ++i) {
        TAdapterItemEx* item = AdapterList().ItemsEx(i);
        if (!item->Active())
            continue;
        if (active++ != index)
            continue;
        if (item->HasGraph())
            item->CloseGraph();
        else
            item->ShowGraph();
        return;
    }
}

void TMainViewServices::ShowAllGraphs()
{
    for (int i = 0; i < AdapterList().Count(); ++i)
        if (AdapterList().ItemsEx(i)->Active())
            AdapterList().ItemsEx(i)->ShowGraph();
}

void TMainViewServices::CloseAllGraphs()
{
    for (int i = 0; i < AdapterList().Count(); ++i)
        AdapterList().ItemsEx(i)->CloseGraph();
}

void TMainViewServices::OpenPinnedGraphs()
{
    quellix::OpenPinnedGraphs(AdapterList());
}

void TMainViewServices::UpdateGraphWindows()
{
    quellix::UpdateGraphWindows();
}

void TMainViewServices::SetGraphChangeHandler(std::function<void()> handler)
{
    // Items added later take the list's handler; those loaded already get it here.
    AdapterList().OnChange = [handler](TAdapterItemEx*) {
        if (handler)
            handler();
    };
    for (int i = 0; i < AdapterList().Count(); ++i)
        AdapterList().ItemsEx(i)->OnChange = AdapterList().OnChange;
}

std::unique_ptr<TUsageReportServices> TMainViewServices::UsageReportServices()
{
    return CreateUsageReportServices();
}

namespace {

// How long every timed message stays.
constexpr int kMessageSeconds = 60;
// TSettings::TrayClick values that run an action rather than open a popup.
enum TTrayClick : uint8_t {
    tcUsageReport = 5,
    tcToggleGraphs = 6,
    tcQuota = 7,
    tcNetstat = 8,
    tcConnectionMonitor = 9,
};

}  // namespace

// --- pure helpers -----------------------------------------------------------------

TMenuStates MenuRules(const TMenuInputs& in)
{
    TMenuStates st;
    st.UsageReport = {true, true};
    st.ClickThroughMode = {in.AnyGraphOpen, in.EnableOpacity};
    // There is no menu bar to show a rate in.
    st.DisplayMenuBar = {false, false};
    st.DisplayTaskBar = {true, true};
    const bool anchorsShown = in.TaskBarChecked && in.MiniWindowExists && in.Windows11Mode;
    st.TaskbarAnchorRight = {in.MiniWindowExists && in.HasRightArea, anchorsShown};
    st.TaskbarAnchorLeft = {in.MiniWindowExists && in.HasLeftArea, anchorsShown};
    // Line type 2 draws numbers only: no graph, so no labels either.
    const bool graphPossible = in.TaskBarChecked && in.LineType != 2;
    st.TaskShowRates = {in.TaskBarChecked, true};
    st.TaskShowGraph = {graphPossible, true};
    st.TaskShowLabels = {graphPossible && in.TaskShowGraphChecked, true};
    return st;
}

// --- creation and destruction ------------------------------------------------------

TfmMainView::TfmMainView(std::unique_ptr<TMainViewServices> services,
                         std::unique_ptr<TEngineServices> engineServices, QObject* parent)
    : QObject(parent),
      m_services(std::move(services)),
      m_engine(std::make_unique<TEngine>(std::move(engineServices))),
      m_errorBox(*this, [this](const QString& text) { m_services->ShowError(text); }, lcApp)
{
    fmMainView = this;
    m_engine->OnError = [this](const QString& error) { m_errorBox.Post(error); };
    // The engine has loaded from the database again and applied its settings.
    m_engine->OnDatabaseReady = [this] { ApplyShellSettings(); };
    m_engine->OnQuotaReminder = [](const QString& text) {
        return TfmTimedMessage::Show<TfmTimedMessagePostpone>(kMessageSeconds, text) != nullptr;
    };
    m_engine->OnRecorded = [this] { TrayGraphUpdate(); };
    m_engine->OnStateChanged = [this] { RefreshTrayIcon(); };
    m_engine->OnTickEnd = [this] { AfterTick(); };

    // 1. The tray icon, hidden until the start step, with the tray menu. The hover
    //    handlers join with the tray popups.
    m_trayIcon = new TTrayIcon(this);
    CreateActions();
    m_trayIcon->SetPopupMenu(&m_pmMain);
    // Qt opens it at the pointer on the button's press, kept within the work area,
    // which a graph docked at the panel's edge takes the menu out of: it goes to the
    // pointer within the whole screen, its submenus in one column.
    KeepMenuWithinScreen(m_pmMain);
    TrayClickSupported = m_trayIcon->SupportsClick();
    if (TrayClickSupported)
        m_trayIcon->OnClick = [this](TCustomTrayIcon*) {
            QueuedStep(m_errorBox, "the tray icon click", [this] { TrayIconClick(); });
        };
    m_trayIcon->OnPopupOpen = [this](TCustomTrayIcon*) {
        QueuedStep(m_errorBox, "opening the hover popup", [this] { TrayPopupOpen(); });
    };
    m_trayIcon->OnPopupClose = [this](TCustomTrayIcon*) { TrayPopupClose(); };
    m_trayIcon->OnAvailabilityChanged = [](bool available) {
        if (available)
            qCInfo(lcGui) << "a notification area appeared: the tray icon is shown";
        else
            qCWarning(lcGui) << "no notification area on this desktop: Quellix goes on recording without its "
                                "tray icon and shows it once a notification area appears";
    };

    // 2. The actions' states are set before the menu is first opened.
    UpdateActions();

    // 3. The first call starts the recording-instance election. Without it (no data
    //    folder) this copy records nothing; every tick asks again and reports why.
    Recorder().Elect();

    // 4. Every window is translated before it is first shown; a settings window
    //    suspends the global hotkeys while it exists.
    m_translator = new TFormTranslator(this);
    m_translator->OnFormAdded = [this](QWidget* form) { FormAdded(form); };
    m_translator->OnFormRemoved = [this](QWidget* form) { FormRemoved(form); };

    // 5. Whatever the program is asked to end by (the menu, SIGTERM, the session's
    //    end), what was counted is booked first.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &TfmMainView::SaveOnExit);
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(gui, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { SaveOnExit(); });

    // 6. The drawn tray icon.
    m_trayGraph = std::make_unique<TTrayGraph>();

    // 7. The global hotkeys; they get their shortcuts when the settings are applied.
    m_graphHotKey = CreateHotKeyGrabber();
    m_usageHotKey = CreateHotKeyGrabber();
    m_graphHotKey->OnHotKey = [this](THotKeyGrabber*) {
        QueuedStep(m_errorBox, "the graph hotkey", [this] { ToggleGraphWindows(); });
    };
    m_usageHotKey->OnHotKey = [this](THotKeyGrabber*) { acUsageReport->trigger(); };
    for (THotKeyGrabber* grabber : {m_graphHotKey.get(), m_usageHotKey.get()})
        grabber->OnInUse = [this](THotKeyGrabber* g) { HotKeyInUse(g); };

    // 8. The engine's update checker reports here. A check's result arrives from the
    //    event loop.
    OnlineUpdate().OnMessage = [this](bool error, const QString& text) {
        if (error)
            m_services->ShowError(text);
        else
            m_services->ShowInfo(text);
    };
    OnlineUpdate().OnUpdateFound = [this](const TUpdateCheckResult& result) {
        QueuedStep(m_errorBox, "showing the update found", [&] { ShowUpdateFound(result); });
    };
    // The quit has little time: the checks' transfers, a notification e-mail and a
    // speed test's transfer stop now, not at destruction (the speed test's worker is
    // joined); the tray popups go with the program.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
        for (TfmTrayClickPopup* popup : OpenTrayPopups())
            delete popup;
        m_taskbarMenu->Release();
        m_engine->StopAtQuit();
    });

    m_tmRead.setInterval(1000);
    connect(&m_tmRead, &QTimer::timeout, this, &TfmMainView::tmReadTimer);

    // 9. A graph window that opens or closes changes Click-Through Mode's state and
    //    the graph entries' check marks.
    m_services->SetGraphChangeHandler([this] {
        UpdateActions();
        // Later: the change may come from a click on one of the entries rebuilt.
        QMetaObject::invokeMethod(this, [this] { UpdateGraphMenu(); }, Qt::QueuedConnection);
    });

    // The settings window's OK and Apply reach the form through the settings' change
    // signal, after the engine, which hears it itself first (TSettingsSignal::Notify).
    connect(&Settings().Changes(), &TSettingsSignal::Changed, this, [this](TSettingsScope scope) {
        if (scope == TSettingsScope::Everything)
            QueuedStep(m_errorBox, "applying the settings", [this] { ApplyShellSettings(); });
    });

    // 10. Known networks, adapters, then settings (which also select the language). A
    //     failure leaves the defaults in force and is shown; the program runs on.
    QueuedStep(m_errorBox, "loading the settings", [this] { m_engine->Load(); });
    // 11. The look: Fusion in light and dark alike, switched with the setting and,
    //     while the user keeps the desktop's choice, with the desktop.
    m_darkMode = new TDarkMode(this);
    m_darkMode->OnDesktopChanged = [this](bool oldDark, bool newDark) {
        QueuedStep(m_errorBox, "following the desktop's look", [&] {
            TSettings& s = Settings();
            const bool dark = DarkSettingAfterDesktopChange(s.DarkMode, oldDark, newDark);
            if (dark == s.DarkMode)
                return;
            s.DarkMode = dark;
            m_darkMode->Apply(dark);
            if (m_started)
                m_engine->Services().SaveSettings();
        });
    };
    QueuedStep(m_errorBox, "applying the look", [this] {
        m_darkMode->WatchDesktop(GetOSUtil().IsDarkTheme());
        m_darkMode->Apply(Settings().DarkMode);
    });
    // 12. The previous version's taskbar band gives way to the taskbar window (no
    //     desktop here can show that band; the platform half says so).
    QueuedStep(m_errorBox, "hiding the previous version's taskbar band", [this] {
        if (TLegacyDeskBand().HideOldDeskBand()) {
            Settings().TaskBar = true;
            m_engine->Services().SaveSettings();
        }
    });

    // 14. The language menu, then the form in the language the settings chose.
    BuildLanguageMenu();
    TranslateMainForm();

    // 15. The program must not stay without its loop because one step failed.
    if (!QueuedStep(m_errorBox, "the first-run check", [this] { FirstRunCheck(); }) && !m_started)
        StartStep();
}

TfmMainView::~TfmMainView()
{
    // Windows destroyed with the form's children (the tray icon's own window) must not
    // be reported to a form that is half gone.
    delete m_translator;
    m_translator = nullptr;
    m_tmRead.stop();
    // No check reports into a form that is going; the window goes with the form.
    OnlineUpdate().OnMessage = nullptr;
    OnlineUpdate().OnUpdateFound = nullptr;
    m_engine->OnError = nullptr;
    delete m_updateFound.data();
    // A welcome window still open must not call back into a form that is gone.
    if (m_welcome) {
        m_welcome->OnClose = nullptr;
        delete m_welcome.data();
    }
    // The last partial minute.
    SaveOnExit();
    // The rule's actions and the popups must not reach a form that is gone.
    if (m_started) {
        TNotifyHandler& handler = NotifyHandler();
        handler.OnShowGraphs = nullptr;
        handler.OnMessage = nullptr;
        handler.OnEmailFailed = nullptr;
        handler.OnShutdown = nullptr;
        handler.OnBeep = nullptr;
        handler.OnRunFailed = nullptr;
    }
    m_taskbarMenu->Release();
    for (TfmTrayClickPopup* popup : OpenTrayPopups())
        delete popup;
    Guard(lcApp, "clearing the adapters", [this] {
        m_services->SetGraphChangeHandler({});
        m_engine->Services().ClearAdapters();
    });
    if (fmMainView == this)
        fmMainView = nullptr;
}

void TfmMainView::FirstRunCheck()
{
    if (!m_engine->FirstRun()) {
        StartStep();
        return;
    }
    // Nothing is recorded until the welcome window has been answered. Where nobody
    // can answer it, its defaults apply at once, as if it had been closed.
    if (m_services->HeadlessDisplay()) {
        WelcomeClosed(Lang().GetDefaultLanguage(), 0, false);
        return;
    }
    // After the creation has returned and the event loop runs.
    QMetaObject::invokeMethod(
        this, [this] { QueuedStep(m_errorBox, "showing the welcome window", [this] { ShowWelcome(); }); },
        Qt::QueuedConnection);
}

void TfmMainView::ShowWelcome()
{
    auto* welcome = new TfmWelcome(m_engine->Services().ApplicationsAvailable());
    m_welcome = welcome;
    welcome->OnTranslate = [](QWidget* form) { TFormTranslator::TranslateForm(form); };
    welcome->OnClose = [this](TfmWelcome* form) {
        const QString language = form->SelectedLanguage();
        const int mode = form->ModeIndex();
        QueuedStep(m_errorBox, "starting after the welcome window", [&] { WelcomeClosed(language, mode, true); });
        if (!m_started)
            StartStep();
    };
    welcome->show();
}

TfmWelcome* TfmMainView::Welcome() const
{
    return m_welcome.data();
}

void TfmMainView::WelcomeClosed(const QString& language, int mode, bool waited)
{
    SelectLanguage(language);
    m_engine->WelcomeAnswered(mode, waited);
    StartStep();
}

void TfmMainView::StartStep()
{
    if (m_started)
        return;
    m_trayIcon->SetVisible(true);
    QueuedStep(m_errorBox, "applying the settings", [this] { ApplySettings(); });
    QueuedStep(m_errorBox, "opening the pinned graph windows", [this] { m_services->OpenPinnedGraphs(); });
    QueuedStep(m_errorBox, "the first reading", [this] {
        Recorder().Start();
        RefreshTrayIcon();
    });
    HookNotifyHandler();
    // The applications mode stored where its collector is missing counts adapters.
    if (Settings().TrackMode == 1)
        QueuedStep(m_errorBox, "checking the application collector",
                   [this] { CheckTrackModeAtStart(m_engine->Services().ApplicationsAvailable()); });
    m_tmRead.start();
    m_started = true;
}

// --- settings and the tray icon ------------------------------------------------------

void TfmMainView::ApplySettings()
{
    m_engine->ApplySettings();
    ApplyShellSettings();
}

void TfmMainView::ApplyShellSettings()
{
    const TSettings& s = Settings();
    QueuedStep(m_errorBox, "registering the hotkeys", [this] { ApplyHotKeys(); });
    UpdateGraphMenu();
    m_taskbarMenu->ApplySettings();
    m_trayIcon->SetOwnTooltip(s.TrayHover != 0);
    m_darkMode->Apply(s.DarkMode);
    UpdateActions();
    RefreshTrayIcon();
}

void TfmMainView::RefreshTrayIcon()
{
    static const char* const kLogos[] = {"MAIN_ICON", "MAIN_ICON_MONO_DARK", "MAIN_ICON_MONO_LIGHT"};
    const uint8_t kind = Settings().GraphIconKind;
    if (!IsLogoIconKind(kind))
        return;  // drawn every open-gate tick
    const QSize size = m_trayIcon->GetIconSize();
    const bool grey = kind == gkColorLogo && (Paused() || LastDeviceError() || !LastPrimary());
    // Drawn at the screen's pixel ratio, so a 2x desktop gets a sharp picture, not a
    // 1x one scaled up; the painter below still works in the icon's own size.
    const qreal ratio = TrayIconPixelRatio();
    QImage image = SVGRenderer().Render(QString::fromLatin1(kLogos[kind]), TrayIconPixels(size, ratio), grey,
                                        taLeftJustify, tlTop);
    image.setDevicePixelRatio(ratio);
    if (LastDeviceError() && !image.isNull()) {
        QPainter painter(&image);
        const int w = size.width();
        const int h = size.height();
        SVGRenderer().Draw(painter, QStringLiteral("CLOSE"), QRect(w / 2, h / 2, w / 2, h / 2), 1.0, false,
                           taLeftJustify, tlTop);
    }
    m_trayIcon->SetIcon(image);
}

void TfmMainView::TrayGraphUpdate()
{
    if (!IsDrawnIconKind(Settings().GraphIconKind))
        return;
    m_trayGraph->SetSize(m_trayIcon->GetIconSize(), TrayIconPixelRatio());
    m_trayGraph->Draw(m_engine->Services().HistoryIn(), m_engine->Services().HistoryOut());
    m_trayIcon->SetIcon(m_trayGraph->Image());
}

// --- the loop ---------------------------------------------------------------------

bool TfmMainView::IsMonitoringAllowed()
{
    return Recorder().IsMonitoringAllowed();
}

void TfmMainView::tmReadTimer()
{
    // Where the timer's schedule stands, read before the tick's own work delays the
    // reading: the timer has the next tick due a period after this one was due (after
    // this one ran a whole period late, a period from now). A tick run by hand (the
    // timer stopped) takes its own moment for the schedule.
    const int remaining = m_tmRead.isActive() ? m_tmRead.remainingTime() : -1;
    const int64_t nextDue = ClockNowUtcMSecs() + (remaining >= 0 ? remaining : m_tmRead.interval());
    m_engine->Tick();
    // After every tick, one that a failed step ended too: what counts on the tick
    // runs on.
    QueuedStep(m_errorBox, "telling the windows of the tick", [nextDue] { ProgramTick().Ran(nextDue); });
}

void TfmMainView::AfterTick()
{
    QueuedStep(m_errorBox, "updating the graph windows", [this] { m_services->UpdateGraphWindows(); },
               &m_graphWindowsError);
    QueuedStep(m_errorBox, "updating the taskbar mini window", [this] { m_taskbarMenu->Tick(); });
    for (TfmTrayClickPopup* popup : OpenTrayPopups())
        QueuedStep(m_errorBox, "updating the tray popup", [popup] { popup->Tick(); });
}

void TfmMainView::SaveOnExit()
{
    Recorder().SaveOnExit();
}

// --- actions and menus ----------------------------------------------------------------

void TfmMainView::CreateActions()
{
    // The actions are the form's ("alMain"); texts stay English here and are
    // translated with the form.
    auto make = [this](const char* name, const char* caption, bool checkable = false) {
        auto* action = new QAction(QString::fromLatin1(caption), this);
        action->setObjectName(QString::fromLatin1(name));
        action->setCheckable(checkable);
        return action;
    };
    acSpeedTest = make("acSpeedTest", "Speed Test");
    acUsageReport = make("acUsageReport", "Usage Report");
    acQuota = make("acQuota", "Quota...");
    acSettings = make("acSettings", "Settings...");
    acClickThroughMode = make("acClickThroughMode", "Click-Through Mode", true);
    acDisplayMenuBar = make("acDisplayMenuBar", "Display Speed in Menu Bar", true);
    acDisplayTaskBar = make("acDisplayTaskBar", "Display Speed in Taskbar", true);
    acTaskbarAnchorRight = make("acTaskbarAnchorRight", "Show on Right", true);
    acTaskbarAnchorLeft = make("acTaskbarAnchorLeft", "Show on Left", true);
    auto* anchors = new QActionGroup(this);
    anchors->addAction(acTaskbarAnchorRight);
    anchors->addAction(acTaskbarAnchorLeft);
    acTaskShowRates = make("acTaskShowRates", "Display Upload/Download Rates", true);
    acTaskShowGraph = make("acTaskShowGraph", "Display the Graph", true);
    acTaskShowLabels = make("acTaskShowLabels", "Display the Graph Labels", true);
    acConnectionMonitor = make("acConnectionMonitor", "Connection Monitor");
    acNetstat = make("acNetstat", "Netstat");
    acHelp = make("acHelp", "Help");
    acAbout = make("acAbout", "About Quellix");
    acCheckUpdates = make("acCheckUpdates", "Check for Updates");
    acExit = make("acExit", "Exit");

    // The windows the menu opens, each at most once: an open one comes to the front.
    connect(acUsageReport, &QAction::triggered, this, [this] { acUsageReportExecute(); });
    connect(acQuota, &QAction::triggered, this, [this] {
        QueuedStep(m_errorBox, "opening the quota window", [] { ShowFormOfClass<TfmQuota>(false); });
    });
    connect(acSettings, &QAction::triggered, this, [this] {
        QueuedStep(m_errorBox, "opening the settings", [] { TfmSettings::Open(); });
    });
    connect(acSpeedTest, &QAction::triggered, this, [this] {
        QueuedStep(m_errorBox, "opening the speed test", [] { ShowFormOfClass<TfmSpeedTest>(false); });
    });
    connect(acConnectionMonitor, &QAction::triggered, this, [this] {
        QueuedStep(m_errorBox, "opening the connection monitor", [this] {
            // The window switches the monitor on only where this copy may run it.
            QPointer<TfmMainView> view(this);
            ShowFormOfClass<TfmUptime>(false, std::make_unique<TUptimeServices>(
                                                  [view] { return view && view->IsMonitoringAllowed(); }));
        });
    });
    connect(acNetstat, &QAction::triggered, this, [this] {
        QueuedStep(m_errorBox, "opening the connections list", [] { ShowFormOfClass<TfmNetStat>(false); });
    });
    connect(acClickThroughMode, &QAction::triggered, this, [this](bool checked) {
        QueuedStep(m_errorBox, "switching click-through mode", [&] {
            Settings().ClickThrough = checked;
            m_engine->Services().SaveSettings();
            Settings().Changes().Notify(TSettingsScope::GraphWindows);
        });
    });
    connect(acHelp, &QAction::triggered, this, [this] {
        QueuedStep(m_errorBox, "opening the manual",
                   [this] {
                       OpenManual([this](const QString& url) { return m_services->OpenDocument(url); },
                                  [this](const QString& text) { m_services->ShowInfo(text); });
                   });
    });
    connect(acAbout, &QAction::triggered, this, [this] { acAboutExecute(); });
    connect(acCheckUpdates, &QAction::triggered, this, [this] { acCheckUpdatesExecute(); });
    connect(acExit, &QAction::triggered, this, [this] { acExitExecute(); });

    // The menu from top to bottom; consecutive separators collapse, so a section
    // whose entries are all hidden (no menu bar to show a rate in, click-through
    // without opacity) leaves no gap.
    m_pmMain.setObjectName(QStringLiteral("pmMain"));
    m_pmMain.setSeparatorsCollapsible(true);
    pmiGraphSeparator = m_pmMain.addSeparator();
    m_pmMain.addAction(acSpeedTest);
    // pmiQuota and pmiSettings after the usage report.
    m_pmMain.addAction(acUsageReport);
    m_pmMain.addAction(acQuota);
    m_pmMain.addAction(acSettings);
    pmiSeparator2 = m_pmMain.addSeparator();
    m_pmMain.addAction(acClickThroughMode);
    m_pmMain.addAction(acDisplayMenuBar);
    pmiSeparator4 = m_pmMain.addSeparator();
    // pmiDisplayTaskbar and pmiTaskbarWidgetSettings: the mini window's own.
    m_taskbarMenu = new TTaskbarMenu(
        m_pmMain, pmiSeparator4,
        {acDisplayTaskBar, acTaskbarAnchorRight, acTaskbarAnchorLeft, acTaskShowRates, acTaskShowGraph,
         acTaskShowLabels},
        CreateTaskbarServices(
            {[this] { m_engine->Services().SaveSettings(); },
             [this]() -> const TRateHistory& { return m_engine->Services().HistoryIn(); },
             [this]() -> const TRateHistory& { return m_engine->Services().HistoryOut(); },
             [this] { QueuedStep(m_errorBox, "the taskbar mini window's click", [this] { TrayIconClick(); }); },
             [this](QPoint at) { PopupMenuAt(m_pmMain, at); },
             [this] { QueuedStep(m_errorBox, "opening the hover popup", [this] { TrayPopupOpen(); }); },
             [this] { TrayPopupClose(); }}),
        m_errorBox, this);
    m_taskbarMenu->OnChanged = [this] { UpdateActions(); };
    m_taskbarMenu->OnApplyMainSettings = [this] { ApplySettings(); };
    m_pmMain.addAction(acConnectionMonitor);
    m_pmMain.addAction(acNetstat);
    pmiSeparator = m_pmMain.addSeparator();
    m_pmMain.addAction(acHelp);
    // The submenus give back their windows when they hide, as the menu does.
    pmiQuellix = new TReleasingMenu(QStringLiteral("Quellix"), &m_pmMain);
    m_pmMain.addMenu(pmiQuellix);
    pmiQuellix->setObjectName(QStringLiteral("pmiQuellix"));
    // The product name reads the same in every language.
    pmiQuellix->menuAction()->setProperty(kNoTranslate, true);
    pmiQuellix->addAction(acAbout);
    pmiQuellix->addAction(acCheckUpdates);
    pmiSeparator3 = pmiQuellix->addSeparator();
    pmiLanguage = new TReleasingMenu(QStringLiteral("Language"), pmiQuellix);
    pmiQuellix->addMenu(pmiLanguage);
    pmiLanguage->setObjectName(QStringLiteral("pmiLanguage"));
    m_pmMain.addAction(acExit);
    // The states follow the settings and windows of the moment.
    connect(&m_pmMain, &QMenu::aboutToShow, this,
            [this] { QueuedStep(m_errorBox, "updating the menu", [this] { UpdateActions(); }); });
}

void TfmMainView::UpdateActions()
{
    const TSettings& s = Settings();
    TMenuInputs in;
    in.AnyGraphOpen = m_services->GraphWindowsAvailable() && m_services->AnyGraphOpen();
    in.EnableOpacity = s.EnableOpacity;
    in.TaskBarChecked = acDisplayTaskBar->isChecked();
    if (const TTaskbarElement* element = m_taskbarMenu->Element()) {
        in.MiniWindowExists = element->Form() != nullptr;
        in.Windows11Mode = element->IsWindows11Mode();
        in.HasRightArea = element->HasRightArea();
        in.HasLeftArea = element->HasLeftArea();
    }
    in.LineType = s.LineType;
    in.TaskShowGraphChecked = acTaskShowGraph->isChecked();
    const TMenuStates st = MenuRules(in);
    const std::pair<QAction*, TActionState> states[] = {
        {acUsageReport, st.UsageReport},
        {acClickThroughMode, st.ClickThroughMode}, {acDisplayMenuBar, st.DisplayMenuBar},
        {acDisplayTaskBar, st.DisplayTaskBar},     {acTaskbarAnchorRight, st.TaskbarAnchorRight},
        {acTaskbarAnchorLeft, st.TaskbarAnchorLeft}, {acTaskShowRates, st.TaskShowRates},
        {acTaskShowGraph, st.TaskShowGraph},       {acTaskShowLabels, st.TaskShowLabels},
    };
    for (const auto& [action, state] : states) {
        action->setEnabled(state.Enabled);
        action->setVisible(state.Visible);
    }
}

void TfmMainView::UpdateGraphMenu()
{
    for (QAction* item : m_graphItems)
        delete item;
    m_graphItems.clear();
    if (!m_services->GraphWindowsAvailable())
        return;
    const QList<TGraphMenuEntry> entries = m_services->GraphEntries();
    QAction* top = m_pmMain.actions().value(0, pmiGraphSeparator);
    const QIcon graphIcon(QPixmap::fromImage(
        SVGRenderer().Render(QStringLiteral("MAIN_ICON"), QSize(16, 16), false, taCenter, tlCenter)));
    if (entries.isEmpty()) {
        auto* item = new QAction(Lang().Translate(QStringLiteral("Not Configured")), &m_pmMain);
        item->setIcon(graphIcon);
        item->setEnabled(false);
        m_pmMain.insertAction(top, item);
        m_graphItems << item;
        return;
    }
    // Each entry goes to the top, so the last adapter comes first.
    for (int i = 0; i < entries.size(); ++i) {
        auto* item = new QAction(entries.at(i).DisplayName, &m_pmMain);
        item->setProperty(kNoTranslate, true);  // adapter names are data
        item->setIcon(graphIcon);
        item->setCheckable(true);
        item->setChecked(entries.at(i).GraphOpen);
        connect(item, &QAction::triggered, this, [this, i] {
            QueuedStep(m_errorBox, "opening or closing a graph window", [&] { m_services->ToggleGraph(i); });
        });
        m_pmMain.insertAction(top, item);
        top = item;
        m_graphItems << item;
    }
}

void TfmMainView::BuildLanguageMenu()
{
    m_languageGroup = new QActionGroup(this);
    m_languageGroup->setExclusive(true);
    QStringList names;
    Lang().GetLanguageNames(names);
    const QString current = Lang().CurrentLanguage();
    for (const QString& name : names) {
        QAction* item = pmiLanguage->addAction(name);
        item->setCheckable(true);
        item->setChecked(name == current);
        // Language names are shown as the table names them.
        item->setProperty(kNoTranslate, true);
        m_languageGroup->addAction(item);
        connect(item, &QAction::triggered, this, [this, name] { SelectLanguage(name); });
    }
}

void TfmMainView::SelectLanguage(const QString& name)
{
    Lang().SetLanguage(name);
    const QString selected = Lang().CurrentLanguage();
    for (QAction* item : m_languageGroup->actions())
        item->setChecked(item->text() == selected);
    TranslateMainForm();
    // Windows already open follow the switch too, not only those opened later.
    TranslateOpenForms();
    if (m_started)
        QueuedStep(m_errorBox, "saving the language", [this] { m_engine->Services().SaveSettings(); });
}

void TfmMainView::TranslateMainForm()
{
    // Qt's own texts (message boxes' and dialogs' buttons, the file dialog) first, so
    // that windows translated next find them in the new language.
    InstallQtTranslation(Lang().CurrentLanguage());
    TranslateControls(this);
    TranslateControls(&m_pmMain);
    // The graph entries name the sources as the language does ("Applications").
    UpdateGraphMenu();
    m_taskbarMenu->Retranslate();
    // The update check's texts follow the interface language through its own table.
    OnlineUpdate().Language = Lang().CurrentLanguage();
    if (m_updateFound)
        m_updateFound->Retranslate();
}

void TfmMainView::TrayIconClick()
{
    // A click closes the click's own popup. The hover popup is up whenever the
    // pointer rests on the icon, so a click must not spend itself closing that one:
    // it closes it and goes on to what the click shows.
    bool closedClickPopup = false;
    for (TfmTrayClickPopup* popup : OpenTrayPopups()) {
        closedClickPopup = closedClickPopup || !popup->Hover();
        popup->close();
    }
    if (closedClickPopup)
        return;
    const int kind = PopupKindOfClick(Settings().TrayClick);
    if (kind >= 0) {
        ShowTrayPopup(kind, false);
        return;
    }
    switch (Settings().TrayClick) {
    case tcUsageReport: acUsageReport->trigger(); break;
    case tcToggleGraphs: ToggleGraphWindows(); break;
    case tcQuota: acQuota->trigger(); break;
    case tcNetstat: acNetstat->trigger(); break;
    case tcConnectionMonitor: acConnectionMonitor->trigger(); break;
    default: break;
    }
}

void TfmMainView::ShowTrayPopup(int kind, bool hover)
{
    if (!PopupServices) {
        QPointer<TTrayIcon> icon(m_trayIcon);
        PopupServices = CreateTrayPopupServices([icon]() -> std::optional<QRect> {
            if (!icon)
                return std::nullopt;
            const QRect r = icon->SystemTrayIcon().geometry();
            return r.isValid() && !r.isEmpty() ? std::optional<QRect>(r) : std::nullopt;
        });
    }
    auto* popup = new TfmTrayClickPopup(kind, hover, PopupServices);
    popup->show();
}

void TfmMainView::TrayPopupOpen()
{
    // Over a popup the click opened, hovering adds none.
    if (!OpenTrayPopups().isEmpty())
        return;
    const TSettings& s = Settings();
    const int kind = PopupKindOfHover(s.TrayHover, s.TrackMode);
    if (kind >= 0)
        ShowTrayPopup(kind, true);
}

void TfmMainView::TrayPopupClose()
{
    // The pointer leaving the icon ends the hover popup only; a click's popup stays
    // its ten seconds.
    for (TfmTrayClickPopup* popup : OpenTrayPopups())
        if (popup->Hover())
            popup->close();
}

void TfmMainView::HookNotifyHandler()
{
    TNotifyHandler& handler = NotifyHandler();
    handler.OnShowGraphs = [this](TNotifyHandler*) { m_services->ShowAllGraphs(); };
    handler.OnMessage = [](TNotifyHandler* sender) {
        TfmTimedMessage::Show<TfmTimedMessage>(kMessageSeconds, sender->GetText());
    };
    handler.OnEmailFailed = [](TNotifyHandler*, const QString& error) {
        TfmTimedMessage::Show<TfmTimedMessage>(
            kMessageSeconds, Lang().Translate(QStringLiteral("Email sending failed")) + QStringLiteral("\r\n\r\n") + error);
    };
    handler.OnShutdown = [this](TNotifyHandler*) { ShowShutdownWarning(); };
    handler.OnBeep = [](TNotifyHandler*) { QApplication::beep(); };
    handler.OnRunFailed = [](TNotifyHandler*, const QString& error) {
        TfmTimedMessage::Show<TfmTimedMessage>(kMessageSeconds, error);
    };
}

void TfmMainView::ToggleGraphWindows()
{
    if (!m_services->GraphWindowsAvailable())
        return;
    if (m_services->AnyGraphOpen())
        m_services->CloseAllGraphs();
    else
        m_services->ShowAllGraphs();
}

TfmUsageReport* TfmMainView::acUsageReportExecute()
{
    TfmUsageReport* form = nullptr;
    QueuedStep(m_errorBox, "opening the usage report",
         [&] {
             form = ShowFormOfClass<TfmUsageReport>(false, m_services->UsageReportServices());
             if (form) {
                 form->OnReset = [](TfmUsageReport& report) { report.Reset(); };
                 form->UpdateToolbar();
             }
         });
    return form;
}

TfmAbout* TfmMainView::acAboutExecute()
{
    TAboutStats stats;
    // A database error is shown instead of the window.
    if (!QueuedStep(m_errorBox, "reading the About window's figures", [&] { stats = m_services->ReadAboutStats(); }))
        return nullptr;
    auto* about = new TfmAbout();
    about->SetStats(stats);
    about->OnVersionClick = [this] {
        QueuedStep(m_errorBox, "opening the web site",
                   [this] { m_services->OpenDocument(QString::fromLatin1(kMakerSite)); });
    };
    about->OnCheckUpdates = [this] { acCheckUpdates->trigger(); };
    // What the reading and the painting left, as the usage report gives it back.
    connect(about, &QObject::destroyed, this, [this] {
        m_services->ReleaseAboutMemory();
        ReleaseClosedWindowMemory();
    });
    about->show();
    return about;
}

void TfmMainView::acCheckUpdatesExecute()
{
    QueuedStep(m_errorBox, "checking for updates", [this] { OnlineUpdate().Check(false); });
}

TfmUpdateFound* TfmMainView::UpdateFoundWindow() const
{
    return m_updateFound.data();
}

void TfmMainView::ShowUpdateFound(const TUpdateCheckResult& result)
{
    if (!m_updateFound) {
        QPointer<TfmMainView> self(this);
        auto* form = new TfmUpdateFound(
            [self](const QString& text) { return self ? self->OnlineUpdate().Text(text) : text; },
            OnlineUpdate().DownloadUrl);
        form->setAttribute(Qt::WA_DeleteOnClose);
        form->OnDownload = [](const QString& url) {
            if (!OpenWebPage(url))
                qCWarning(lcGui) << "the desktop did not open the download page" << url;
        };
        m_updateFound = form;
        form->SetVersions(result.RemoteVersion, result.LocalVersion);
        CenterOnScreen(form);
        form->show();
    } else {
        m_updateFound->SetVersions(result.RemoteVersion, result.LocalVersion);
    }
    BringToFront(m_updateFound);
}

void TfmMainView::acExitExecute()
{
    if (!TfmPassPrompt::CheckPassword())
        return;
    // A running speed test is cancelled and its worker joined; none is created to ask.
    m_engine->ShutdownWorkers();
    QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

// --- hotkeys and windows coming and going ---------------------------------------------------

void TfmMainView::ApplyHotKeys()
{
    if (!HotKeysSupported())
        return;
    const TSettings& s = Settings();
    const bool suspended = !m_settingsWindows.isEmpty();
    m_graphHotKey->SetShortCut(suspended ? 0 : s.GraphHotkey);
    m_usageHotKey->SetShortCut(suspended ? 0 : s.UsageHotkey);
}

void TfmMainView::HotKeyInUse(THotKeyGrabber* grabber)
{
    const QString keys =
        QKeySequence(ShortCutToKeyCombination(grabber->ShortCut())).toString(QKeySequence::NativeText);
    TfmTimedMessage::Show<TfmTimedMessage>(
        kMessageSeconds, Format(Lang().Translate(QStringLiteral("This hotkey is already in use: %s")), {keys}));
}

void TfmMainView::FormAdded(QWidget* form)
{
    // The hotkey edits of the settings window must receive the keys themselves.
    if (!form->inherits("quellix::TfmSettings"))
        return;
    m_settingsWindows << form;
    QueuedStep(m_errorBox, "releasing the hotkeys", [this] { ApplyHotKeys(); });
}

void TfmMainView::FormRemoved(QWidget* form)
{
    if (!m_settingsWindows.removeOne(form) || !m_settingsWindows.isEmpty())
        return;
    QueuedStep(m_errorBox, "registering the hotkeys", [this] { ApplyHotKeys(); });
}

// --- shutdown ---------------------------------------------------------------------------

void TfmMainView::ShowShutdownWarning()
{
    TfmTimedMessage::Show<TfmTimedMessageShutdown>(
        kMessageSeconds,
        Lang().Translate(
            QStringLiteral("Warning: Your system will shut down shortly according to the configured settings.")),
        [this](TfmTimedMessage* sender) {
            // Only the window's Cancel Shutdown button stops it; the close box does not.
            if (static_cast<TfmTimedMessageShutdown*>(sender)->Cancelled)
                return;
            RunShutdown(Settings().NotifyShutdown);
        });
}

void TfmMainView::RunShutdown(uint8_t mode)
{
    // The minute in progress is booked before the system goes down.
    QString error;
    bool accepted = false;
    QueuedStep(m_errorBox, "shutting down", [&] { accepted = m_engine->ShutdownSystem(mode, error); });
    if (!accepted) {
        if (!error.isEmpty())
            m_errorBox.Post(Format(Lang().Translate(QStringLiteral("The system could not be shut down: %s")), {error}));
        return;
    }
    // After sleep or hibernation the program goes on where it was.
    if (ShutdownEndsProgram(mode))
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

}  // namespace quellix
