// The shell driven with fakes of its own services and of the engine's, and an
// injected tick count: the creation's loads and first run, the saves the quit and
// the destruction ask for, errors shown outside the tick one box at a time, the
// tray icon's picture by the engine's state, the menu and the windows it opens, the
// per-tick updates of the windows that show live figures. What the engine and the
// recorder decide is tested beside them (tests/core/engine_test.cpp,
// recorder_test.cpp).
#include "gui/main_view.h"

#include "core/db.h"
#include "core/notify.h"
#include "core/os_util.h"
#include "core/power.h"
#include "core/settings.h"
#include "general/date_time.h"
#include "general/lang.h"
#include "gui/about.h"
#include "gui/controls/histogram.h"
#include "gui/controls/labeled_edit.h"
#include "gui/controls/tray_icon.h"
#include "gui/form_translation.h"
#include "gui/net_stat.h"
#include "gui/pass_prompt.h"
#include "gui/program_tick.h"
#include "gui/taskbar.h"
#include "gui/taskbar_form.h"
#include "gui/taskbar_list.h"
#include "gui/taskbar_menu.h"
#include "gui/timed_message.h"
#include "gui/timed_message_postpone.h"
#include "gui/timed_message_shutdown.h"
#include "gui/tray_click_popup.h"
#include "gui/tray_graph.h"
#include "gui/quota.h"
#include "gui/uptime.h"
#include "gui/settings_window.h"
#include "gui/hour_display.h"
#include "gui/manual.h"
#include "gui/usage_report.h"
#include "gui/update_found.h"
#include "gui/welcome.h"
#include "general/online_update.h"
#include "support/fake_engine.h"
#include "support/python_process.h"
#include "support/qt_print.h"
#include "support/wait_until.h"
#include "support/login1_bus.h"
#include "support/modal.h"
#include "support/recording_display.h"
#include "support/desktop.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QLocale>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include "support/window_shots.h"
#include <gtest/gtest.h>
#include <stdexcept>

namespace quellix {

namespace {

// What the fakes answer and what they were asked, shared with the test (the form owns
// the fakes themselves): the engine services' part, then the windows'.
struct FakeState : test::TFakeEngineState {
    bool Headless = true;
    bool GraphWindows = true;
    // The graph windows' calls, apart from Log so that its sequences stay the
    // main loop's; and the change handler the form installed.
    QStringList GraphLog;
    std::function<void()> GraphChanged;
    // The recorder's hour save and its start's forgetting of counter bases.
    QStringList EngineLog;
    QList<TGraphMenuEntry> Graphs;
    bool FailStats = false;
    TAboutStats Stats;
    int AboutReleases = 0;  // times the About window's memory was given back
    QStringList Opened;
    bool OpenFails = false;  // no browser opener (no xdg-open on PATH)
    std::function<void()> OnShowError;
    QStringList Errors;
};

// The usage report window's services: no adapters, nothing to save, no dialogs.
class FakeReportServices : public TUsageReportServices {
public:
    void SaveToDB() override {}
    void GetRunningTotals(TUsageTotals& totals) override { totals = {}; }
    std::vector<TAdapterChoice> Adapters() override { return {}; }
    bool CheckPassword() override { return true; }
    bool ChooseFile(QString&, const QString&, const QString&, bool) override { return false; }
    void ShowInfo(const QString&) override {}
    void ShowError(const QString&) override {}
    void Restart() override {}
};

// The engine's services, with the hour's save and the start's forgetting apart from
// Log, so that its sequences stay the main loop's (the clock stands still in these
// tests).
class FakeEngineServices : public test::TFakeEngineServices {
public:
    explicit FakeEngineServices(std::shared_ptr<FakeState> state) : TFakeEngineServices(*state), s(std::move(state)) {}

    void SaveToDBAt(TDateTime) override { s->EngineLog << "SaveToDBAt"; }
    void ForgetCounterBases() override { s->EngineLog << "ForgetCounterBases"; }

private:
    std::shared_ptr<FakeState> s;
};

// What the shell shows: the boxes, the graph windows and the desktop's opener.
class FakeServices : public TMainViewServices {
public:
    explicit FakeServices(std::shared_ptr<FakeState> state) : s(std::move(state)) {}

    void ShowError(const QString& text) override
    {
        s->Errors << text;
        if (s->OnShowError)
            s->OnShowError();
    }
    void ShowInfo(const QString& text) override { s->Log << "ShowInfo " + text; }
    bool HeadlessDisplay() override { return s->Headless; }
    TAboutStats ReadAboutStats() override
    {
        if (s->FailStats)
            throw std::runtime_error("database is locked");
        return s->Stats;
    }
    void ReleaseAboutMemory() override { ++s->AboutReleases; }
    bool OpenDocument(const QString& url) override
    {
        s->Opened << url;
        return !s->OpenFails;
    }
    bool GraphWindowsAvailable() override { return s->GraphWindows; }
    QList<TGraphMenuEntry> GraphEntries() override { return s->Graphs; }
    bool AnyGraphOpen() override
    {
        for (const TGraphMenuEntry& e : s->Graphs)
            if (e.GraphOpen)
                return true;
        return false;
    }
    void ToggleGraph(int index) override { s->Log << QStringLiteral("ToggleGraph %1").arg(index); }
    void ShowAllGraphs() override { s->Log << "ShowAllGraphs"; }
    void CloseAllGraphs() override { s->Log << "CloseAllGraphs"; }
    void OpenPinnedGraphs() override { s->GraphLog << "OpenPinnedGraphs"; }
    void UpdateGraphWindows() override { s->GraphLog << "UpdateGraphWindows"; }
    void SetGraphChangeHandler(std::function<void()> handler) override
    {
        s->GraphLog << (handler ? "SetGraphChangeHandler" : "SetGraphChangeHandler none");
        s->GraphChanged = std::move(handler);
    }
    std::unique_ptr<TUsageReportServices> UsageReportServices() override
    {
        return std::make_unique<FakeReportServices>();
    }

private:
    std::shared_ptr<FakeState> s;
};

// The main form over both fakes.
std::unique_ptr<TfmMainView> NewView(const std::shared_ptr<FakeState>& state)
{
    return std::make_unique<TfmMainView>(std::make_unique<FakeServices>(state),
                                         std::make_unique<FakeEngineServices>(state));
}

class MainViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        qputenv("TZ", "UTC");
        tzset();
        SetClockFixed(QDateTime(QDate(2024, 5, 6), QTime(14, 3, 4)));
        FreeSettings();
        TSettings& s = Settings();
        s.GraphIconKind = gkColorLogo;
        s.NetSelection = 0;
        s.Hidden.GraphDataPeriod = 1;
        state = std::make_shared<FakeState>();
        // Windows that save the settings themselves (the quota reminder) write here.
        ASSERT_TRUE(dataDir.isValid());
        SetDatabase(std::make_unique<TQuellixDB>(dataDir.filePath(QStringLiteral("Quellix.db3"))));
        Lang().SetLanguage(QStringLiteral("English"));
    }
    void TearDown() override
    {
        view.reset();
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isWindow() && w->isVisible())
                w->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        Lang().SetLanguage(QStringLiteral("English"));
        FreeSettings();
        FreeDatabase();
        ResetClock();
    }

    // Creates the form and stops its real timer: the test calls the ticks itself.
    void Create()
    {
        view = NewView(state);
        view->tmRead().stop();
        state->Log.clear();
    }
    // Runs the tick numbered `tick` and answers the steps it took.
    QStringList Tick(uint32_t tick)
    {
        state->Log.clear();
        view->SetTickCount(tick - 1);
        view->tmReadTimer();
        return state->Log;
    }
    static void Drain() { QCoreApplication::processEvents(); }

    // Runs the event loop until the program is asked to quit or ms pass; true when
    // it was asked to quit.
    static bool QuitsWithin(int ms)
    {
        bool timedOut = false;
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, [&] {
            timedOut = true;
            QCoreApplication::quit();
        });
        limit.start(ms);
        QCoreApplication::exec();
        return !timedOut;
    }

    QTemporaryDir dataDir;
    test::ScopedRecordingDisplay display;
    std::shared_ptr<FakeState> state;
    std::unique_ptr<TfmMainView> view;
};

QImage IconImage(const TTrayIcon& tray)
{
    return tray.Icon().pixmap(tray.GetIconSize()).toImage().convertToFormat(QImage::Format_ARGB32);
}

bool IsGrey(const QImage& image)
{
    bool coloured = false;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() > 0 && (std::abs(c.red() - c.green()) > 2 || std::abs(c.green() - c.blue()) > 2))
                coloured = true;
        }
    return !coloured;
}

TEST_F(MainViewTest, CreationLoadsThenRunsTheStartStep)
{
    view = NewView(state);
    EXPECT_EQ(state->Log, (QStringList{"LoadNetSelection", "LoadAdapters", "LoadSettings", "ResetHourStatusCache",
                                       "ApplyCustomRanges", "Refresh"}));
    EXPECT_TRUE(view->Started());
    EXPECT_TRUE(view->tmRead().isActive());
    EXPECT_EQ(view->tmRead().interval(), 1000);
    EXPECT_TRUE(view->TrayIcon().Visible());
    EXPECT_EQ(fmMainView, view.get());
}

TEST_F(MainViewTest, FirstRunReadsSavesImportsThenStarts)
{
    struct Case {
        bool legacy;
        QStringList expected;
    };
    // Without a screen the welcome window's defaults apply at once: their save comes
    // before the import.
    const QStringList head{"LoadNetSelection", "LoadAdapters", "LoadSettings", "Refresh", "SaveToDB",
                           "SaveSettings",     "SaveSettings", "ImportLegacyData"};
    const QStringList tail{"ResetHourStatusCache", "ApplyCustomRanges", "Refresh"};
    for (const Case& c : {Case{false, head + tail}, Case{true, head + QStringList{"LoadSettings"} + tail}}) {
        state = std::make_shared<FakeState>();
        state->HasLocal = false;
        state->LegacyFound = c.legacy;
        view = NewView(state);
        EXPECT_EQ(state->Log, c.expected) << "legacy data found: " << c.legacy;
        EXPECT_TRUE(view->tmRead().isActive());
        view.reset();
    }
}

// The tray icon shows the recorder's state: grey while paused, in colour again once
// monitoring resumes.
TEST_F(MainViewTest, TheTrayIconIsGreyWhilePaused)
{
    Settings().NetSelection = 1;
    Create();
    Tick(1);
    EXPECT_FALSE(IsGrey(IconImage(view->TrayIcon())));
    state->NetworkSelected = false;
    Tick(2);
    EXPECT_TRUE(view->Paused());
    EXPECT_TRUE(IsGrey(IconImage(view->TrayIcon())));
    state->NetworkSelected = true;
    Tick(3);
    EXPECT_FALSE(view->Paused());
    EXPECT_FALSE(IsGrey(IconImage(view->TrayIcon())));
}

TEST_F(MainViewTest, BecomingTheRecordingInstanceResumesAndColoursTheIcon)
{
    state->Primary = false;
    Create();
    Tick(1);
    EXPECT_FALSE(view->LastPrimary());
    EXPECT_TRUE(IsGrey(IconImage(view->TrayIcon())));
    state->Primary = true;
    EXPECT_EQ(Tick(2), QStringList{"Refresh"});
    EXPECT_TRUE(view->LastPrimary());
    EXPECT_FALSE(IsGrey(IconImage(view->TrayIcon())));
}

// The quit's save: one last reading, so the seconds since the last tick are booked
// too, then one save with the short wait; the destruction after it saves nothing more.
const QStringList kExitSave{"Refresh", "LimitDatabaseWait 2000", "SaveToDB"};

TEST_F(MainViewTest, QuitReadsTheCountersOnceMoreAndSavesOnce)
{
    Create();
    Tick(1);
    Tick(2);
    state->Log.clear();
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();
    EXPECT_EQ(state->Log, kExitSave);
    view.reset();
    EXPECT_EQ(state->Log, kExitSave + QStringList{"ClearAdapters"});
}

TEST_F(MainViewTest, DestructionSavesTheLastPartialMinute)
{
    Create();
    Tick(61);
    state->Log.clear();
    view.reset();
    EXPECT_EQ(state->Log, kExitSave + QStringList{"ClearAdapters"});
}

TEST_F(MainViewTest, ErrorsAreShownAfterTheTickOneBoxAtATime)
{
    Create();
    state->FailRefresh = true;
    Tick(1);
    Tick(2);
    EXPECT_TRUE(state->Errors.isEmpty()) << "no box inside the tick";

    // While the box is open its event loop runs ticks; theirs are logged, not shown.
    state->OnShowError = [&] {
        state->OnShowError = nullptr;
        view->tmReadTimer();
    };
    Drain();
    EXPECT_EQ(state->Errors, QStringList{"refresh failed"});
    EXPECT_EQ(view->TickCount(), 3u);

    // The same failure at the next tick is not shown again...
    Tick(4);
    Drain();
    EXPECT_EQ(state->Errors.size(), 1);
    // ...until the step has worked once: then a failure is shown again.
    state->FailRefresh = false;
    Tick(5);
    state->FailRefresh = true;
    Tick(6);
    Drain();
    EXPECT_EQ(state->Errors, (QStringList{"refresh failed", "refresh failed"}));
}

TEST_F(MainViewTest, TrayIconShowsPauseAndDeviceError)
{
    Create();
    const QImage normal = IconImage(view->TrayIcon());
    ASSERT_FALSE(normal.isNull());
    EXPECT_FALSE(IsGrey(normal));
    // Drawn at the screen's pixel ratio (QT_SCALE_FACTOR=2: 32 device pixels), not a
    // 16 pixel picture scaled up.
    const qreal ratio = qApp->devicePixelRatio();
    const QSize iconSize = view->TrayIcon().GetIconSize();
    const QList<QSize> drawn = view->TrayIcon().Icon().availableSizes();
    ASSERT_EQ(drawn.size(), 1);
    EXPECT_EQ(drawn.first(), TrayIconPixels(iconSize, ratio));
    test::SaveImage(view->TrayIcon().Icon().pixmap(iconSize, ratio).toImage(), QStringLiteral("tray-logo"));

    state->DeviceError = true;
    Tick(1);
    EXPECT_TRUE(view->LastDeviceError());
    const QImage failed = IconImage(view->TrayIcon());
    const int w = failed.width();
    const int h = failed.height();
    // The logo turns grey; only the bottom-right quarter holds the "CLOSE" picture.
    bool quarterChanged = false;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool inQuarter = x >= w / 2 && y >= h / 2;
            const QColor c = failed.pixelColor(x, y);
            if (!inQuarter)
                EXPECT_LE(std::abs(c.red() - c.blue()), 2) << x << "," << y;
            else if (failed.pixel(x, y) != normal.pixel(x, y))
                quarterChanged = true;
        }
    EXPECT_TRUE(quarterChanged);

    // The monochrome logos keep their colours but still get the cross.
    Settings().GraphIconKind = gkDarkLogo;
    view->RefreshTrayIcon();
    EXPECT_NE(IconImage(view->TrayIcon()), failed);
}

TEST_F(MainViewTest, DrawnTrayIconFollowsTheHistories)
{
    TSettings& s = Settings();
    s.GraphIconKind = gkHistogram;
    s.BackColor = RGBColor(0, 0, 0);
    s.TextColor = RGBColor(255, 255, 255);
    s.RecvColor = RGBColor(0, 255, 0);
    s.SendColor = RGBColor(255, 0, 0);
    state->In.Push(4096);
    Create();
    Tick(1);
    const QImage icon = IconImage(view->TrayIcon());
    const int w = icon.width();
    const int h = icon.height();
    EXPECT_EQ(icon.pixelColor(0, 0), QColor(255, 255, 255));                   // frame
    EXPECT_EQ(icon.pixelColor(w - 2, h - 2), QColor(0, 255, 0));               // newest second, received
    EXPECT_EQ(icon.pixelColor(w - 3, h - 2), QColor(0, 0, 0));                 // nothing before it

    // A paused form keeps the last picture.
    s.NetSelection = 1;
    state->NetworkSelected = false;
    state->In.Push(0);
    Tick(2);
    EXPECT_EQ(IconImage(view->TrayIcon()), icon);
}


// --- menus and actions --------------------------------------------------------------

TEST(MenuRulesTest, EnabledAndVisibleByState)
{
    using S = TActionState;
    struct Case {
        const char* what;
        TMenuInputs in;
        S clickThrough, taskBar, anchorRight, anchorLeft, rates, graph, labels;
    };
    auto in = [](bool anyGraph, bool opacity, bool taskBar, bool mini, bool win11, bool right, bool left,
                 uint8_t lineType, bool graphChecked) {
        return TMenuInputs{anyGraph, opacity, taskBar, mini, win11, right, left, lineType, graphChecked};
    };
    const S on{true, true}, off{false, true}, hidden{false, false}, hiddenOn{true, false};
    const Case cases[] = {
        {"nothing", in(false, false, false, false, false, false, false, 0, false),
         hidden, on, hidden, hidden, off, off, off},
        {"opacity, no graph window", in(false, true, false, false, false, false, false, 0, false),
         off, on, hidden, hidden, off, off, off},
        {"graph window open, opacity off", in(true, false, false, false, false, false, false, 0, false),
         hiddenOn, on, hidden, hidden, off, off, off},
        {"graph window open, opacity on", in(true, true, false, false, false, false, false, 0, false),
         on, on, hidden, hidden, off, off, off},
        {"taskbar on, graph unchecked", in(false, false, true, false, false, false, false, 0, false),
         hidden, on, hidden, hidden, on, on, off},
        {"taskbar on, graph checked", in(false, false, true, false, false, false, false, 0, true),
         hidden, on, hidden, hidden, on, on, on},
        {"taskbar on, numbers only", in(false, false, true, false, false, false, false, 2, true),
         hidden, on, hidden, hidden, on, off, off},
        {"mini window, classic taskbar", in(false, false, true, true, false, true, true, 0, true),
         hidden, on, hiddenOn, hiddenOn, on, on, on},
        {"mini window, new taskbar, right free", in(false, false, true, true, true, true, false, 0, true),
         hidden, on, on, off, on, on, on},
        {"mini window, new taskbar, taskbar unchecked", in(false, false, false, true, true, true, true, 0, true),
         hidden, on, hiddenOn, hiddenOn, off, off, off},
        {"no mini window, new taskbar", in(false, false, true, false, true, true, true, 0, true),
         hidden, on, hidden, hidden, on, on, on},
    };
    for (const Case& c : cases) {
        const TMenuStates st = MenuRules(c.in);
        EXPECT_EQ(st.UsageReport, on) << c.what;
        EXPECT_EQ(st.ClickThroughMode, c.clickThrough) << c.what;
        EXPECT_EQ(st.DisplayMenuBar, hidden) << c.what;
        EXPECT_EQ(st.DisplayTaskBar, c.taskBar) << c.what;
        EXPECT_EQ(st.TaskbarAnchorRight, c.anchorRight) << c.what;
        EXPECT_EQ(st.TaskbarAnchorLeft, c.anchorLeft) << c.what;
        EXPECT_EQ(st.TaskShowRates, c.rates) << c.what;
        EXPECT_EQ(st.TaskShowGraph, c.graph) << c.what;
        EXPECT_EQ(st.TaskShowLabels, c.labels) << c.what;
    }
}

// The visible entries of a menu: text, "[x]" when checked, "(off)" when disabled.
QStringList Entries(const QMenu& menu)
{
    QStringList entries;
    for (QAction* a : menu.actions()) {
        if (a->isSeparator() || !a->isVisible())
            continue;
        QString e = a->text();
        if (a->isChecked())
            e += QStringLiteral(" [x]");
        if (!a->isEnabled())
            e += QStringLiteral(" (off)");
        entries << e;
    }
    return entries;
}

TEST_F(MainViewTest, TrayMenuHoldsTheGraphEntriesAndTheBuiltActions)
{
    struct Case {
        const char* what;
        bool graphWindows;
        QList<TGraphMenuEntry> graphs;
        QStringList top;
    };
    const Case cases[] = {
        {"two adapters, the last first", true, {{"eth0", true}, {"wlan0", false}}, {"wlan0", "eth0 [x]"}},
        {"no active adapter", true, {}, {"Not Configured (off)"}},
        {"no graph windows in this build", false, {{"eth0", false}}, {}},
    };
    for (const Case& c : cases) {
        state->GraphWindows = c.graphWindows;
        state->Graphs = c.graphs;
        Create();
        EXPECT_EQ(Entries(view->pmMain()),
                  c.top + QStringList({"Speed Test", "Usage Report", "Quota...", "Settings...",
                                       "Display Speed in Taskbar", "Connection Monitor", "Netstat", "Help", "Quellix",
                                       "Exit"}))
            << c.what;
        EXPECT_EQ(Entries(*view->pmiQuellix), (QStringList{"About Quellix", "Check for Updates", "Language"}))
            << c.what;
        view.reset();
    }
    // A graph entry opens or closes its adapter's window.
    state->GraphWindows = true;
    state->Graphs = {{"eth0", false}, {"wlan0", false}};
    Create();
    view->pmMain().actions().at(0)->trigger();  // wlan0
    EXPECT_EQ(state->Log, QStringList{"ToggleGraph 1"});
}

// The open usage report windows.
QList<TfmUsageReport*> UsageReports()
{
    QList<TfmUsageReport*> forms;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* form = qobject_cast<TfmUsageReport*>(w); form && form->isVisible())
            forms << form;
    return forms;
}

TEST_F(MainViewTest, UsageReportOpensOnceTranslatedAndComesForwardAgain)
{
    Create();
    view->SelectLanguage(QStringLiteral("German"));
    // Always on offer, between the graph entries and Help.
    emit view->pmMain().aboutToShow();
    EXPECT_TRUE(view->acUsageReport->isEnabled());
    EXPECT_TRUE(view->acUsageReport->isVisible());
    EXPECT_EQ(view->acUsageReport->text(), Lang().Translate(QStringLiteral("Usage Report")));
    EXPECT_NE(view->acUsageReport->text(), QStringLiteral("Usage Report"));

    view->acUsageReport->trigger();
    ASSERT_EQ(UsageReports().size(), 1);
    TfmUsageReport* report = UsageReports().first();
    EXPECT_EQ(TranslationMark(report), 2);  // translated before it showed
    EXPECT_EQ(report->Pages()->tabText(TfmUsageReport::tsPerDay), Lang().Translate(QStringLiteral("Per Day")));
    // A language picked while it is open: the open report follows.
    view->SelectLanguage(QStringLiteral("French"));
    EXPECT_EQ(report->Pages()->tabText(TfmUsageReport::tsPerDay),
              Lang().TLanguage::Translate(QStringLiteral("Per Day")));
    view->SelectLanguage(QStringLiteral("German"));

    // Another window in front: the action and the tray click's value 5 bring the
    // same report forward.
    Settings().TrayClick = 5;
    const std::function<void()> openers[] = {
        [&] { view->acUsageReport->trigger(); },
        [&] { view->TrayIconClick(); },
    };
    for (const auto& open : openers) {
        QWidget other;
        other.show();
        other.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
        open();
        EXPECT_EQ(UsageReports(), QList<TfmUsageReport*>{report});
        EXPECT_TRUE(QTest::qWaitForWindowActive(report));
    }

    // Closed, it is freed, and the next request opens a new one.
    QPointer<TfmUsageReport> closed = report;
    report->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(closed.isNull());
    view->acUsageReport->trigger();
    EXPECT_EQ(UsageReports().size(), 1);
}

// The quota window: one at most, from the menu entry and the tray click's value
// 7; and the usage report the form opens offers its reset.
TEST_F(MainViewTest, QuotaOpensOnceFromTheMenuAndTheTrayClick)
{
    Create();
    const auto quotas = [] {
        QList<TfmQuota*> forms;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* form = qobject_cast<TfmQuota*>(w); form && form->isVisible())
                forms << form;
        return forms;
    };
    emit view->pmMain().aboutToShow();
    EXPECT_TRUE(view->acQuota->isEnabled());
    view->acQuota->trigger();
    ASSERT_EQ(quotas().size(), 1);
    TfmQuota* quota = quotas().first();
    EXPECT_EQ(TranslationMark(quota), 2);
    Settings().TrayClick = 7;
    view->TrayIconClick();
    EXPECT_EQ(quotas(), QList<TfmQuota*>{quota});
    QPointer<TfmQuota> closed = quota;
    quota->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(closed.isNull());

    view->acUsageReport->trigger();
    ASSERT_EQ(UsageReports().size(), 1);
    EXPECT_TRUE(UsageReports().first()->ResetAction()->isEnabled());
    UsageReports().first()->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The connection monitor: one window at most, from the menu entry and the tray
// click's value 9.
TEST_F(MainViewTest, ConnectionMonitorOpensOnceFromTheMenuAndTheTrayClick)
{
    Create();
    const auto monitors = [] {
        QList<TfmUptime*> forms;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* form = qobject_cast<TfmUptime*>(w); form && form->isVisible())
                forms << form;
        return forms;
    };
    emit view->pmMain().aboutToShow();
    EXPECT_TRUE(view->acConnectionMonitor->isEnabled());
    view->acConnectionMonitor->trigger();
    ASSERT_EQ(monitors().size(), 1);
    TfmUptime* monitor = monitors().first();
    EXPECT_EQ(TranslationMark(monitor), 2);
    Settings().TrayClick = 9;
    view->TrayIconClick();
    EXPECT_EQ(monitors(), QList<TfmUptime*>{monitor});
    QPointer<TfmUptime> closed = monitor;
    monitor->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(closed.isNull());
}

// Each tick tells the windows that follow the program's tick (the connection
// monitor's panel), with the moment the timer has the next one due: a period on for a
// tick run by hand, the running timer's own schedule otherwise; a tick that a failed
// step ended tells them too.
TEST_F(MainViewTest, EachTickTellsTheProgramsTickWhenTheNextIsDue)
{
    Create();
    int heard = 0;
    const int id = ProgramTick().Listeners().Add([&] { ++heard; });
    struct TRemove {
        int Id;
        ~TRemove() { ProgramTick().Listeners().Remove(Id); }
    } remove{id};
    Tick(1);
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(ProgramTick().MsToNextTick(), 1000) << "the clock stands still";
    state->FailRefresh = true;
    Tick(2);
    EXPECT_EQ(heard, 2) << "a failed tick";
    state->FailRefresh = false;
    Drain();  // its error box
    state->Errors.clear();
    // The running timer: its next tick is due about a period after the one that ran.
    view->tmRead().start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return heard == 3; }, test::kStartBoundMs))
        << "the running timer's tick not heard: " << heard;
    view->tmRead().stop();
    const std::optional<int64_t> next = ProgramTick().MsToNextTick();
    ASSERT_TRUE(next);
    EXPECT_GE(*next, 0);
    EXPECT_LE(*next, 1050) << "a coarse timer keeps within 5 % of its period";
}

// The connections list: one at most, from the menu entry and the tray click's value
// 8, translated before it shows; Escape closes and frees it.
TEST_F(MainViewTest, NetstatOpensOnceFromTheMenuAndTheTrayClick)
{
    Create();
    const auto lists = [] {
        QList<TfmNetStat*> forms;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* form = qobject_cast<TfmNetStat*>(w); form && form->isVisible())
                forms << form;
        return forms;
    };
    view->acNetstat->trigger();
    ASSERT_EQ(lists().size(), 1);
    TfmNetStat* list = lists().first();
    EXPECT_EQ(TranslationMark(list), 2);
    Settings().TrayClick = 8;
    view->TrayIconClick();
    EXPECT_EQ(lists(), QList<TfmNetStat*>{list});
    QPointer<TfmNetStat> closed = list;
    QTest::keyClick(list, Qt::Key_Escape);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(closed.isNull());
}

TEST_F(MainViewTest, GraphWindowsOpenWhenPinnedTickInBothGateStatesAndFollowTheirChanges)
{
    Settings().NetSelection = 1;
    Settings().EnableOpacity = true;
    state->Graphs = {{"eth0", false}, {"wlan0", false}};
    Create();
    // The handler before the adapters load, the pinned windows at the start.
    EXPECT_EQ(state->GraphLog, (QStringList{"SetGraphChangeHandler", "OpenPinnedGraphs"}));
    state->GraphLog.clear();
    Tick(1);
    state->NetworkSelected = false;
    Tick(2);  // paused: the windows still get their tick
    EXPECT_EQ(state->GraphLog, (QStringList{"UpdateGraphWindows", "UpdateGraphWindows"}));

    // A window opening enables Click-Through Mode and checks its entry.
    EXPECT_FALSE(view->acClickThroughMode->isEnabled());
    state->Graphs = {{"eth0", false}, {"wlan0", true}};
    ASSERT_TRUE(state->GraphChanged);
    state->GraphChanged();
    EXPECT_TRUE(view->acClickThroughMode->isEnabled());
    QCoreApplication::processEvents();
    EXPECT_EQ(Entries(view->pmMain()).mid(0, 2), (QStringList{"wlan0 [x]", "eth0"}));

    // Switching click-through mode re-applies the open windows' settings, and only
    // theirs: the form itself applies nothing again.
    state->GraphLog.clear();
    {
        QObject listener;
        QObject::connect(&Settings().Changes(), &TSettingsSignal::Changed, &listener, [this](TSettingsScope scope) {
            state->GraphLog << (scope == TSettingsScope::GraphWindows ? "graph windows" : "everything");
        });
        view->acClickThroughMode->trigger();
    }
    EXPECT_TRUE(Settings().ClickThrough);
    EXPECT_EQ(state->GraphLog, QStringList{"graph windows"});
    EXPECT_FALSE(state->Log.contains("ResetHourStatusCache"));

    // Gone, the form is no longer called.
    state->GraphLog.clear();
    view.reset();
    EXPECT_EQ(state->GraphLog, QStringList{"SetGraphChangeHandler none"});
    EXPECT_FALSE(state->GraphChanged);
}

// The settings window's OK and Apply reach the form through the settings' change
// signal: the engine applies its part (it hears the signal itself), the form its
// own, here the graph menu rebuilt from the adapters of the moment.
TEST_F(MainViewTest, TheSettingsWindowsApplyReachesTheFormThroughTheChangeSignal)
{
    Create();
    const auto graphEntry = [this] {
        for (QAction* a : view->pmMain().actions())
            if (a->text() == QLatin1String("eth9"))
                return true;
        return false;
    };
    EXPECT_FALSE(graphEntry());
    state->Graphs = {{"eth9", false}};
    TSettingsWindowServices services;
    services.ApplySettings();
    EXPECT_TRUE(state->Log.contains("ResetHourStatusCache")) << state->Log.join(", ").toStdString();
    EXPECT_TRUE(graphEntry());
    // Gone, the form and its engine hear nothing.
    view.reset();
    state->Log.clear();
    services.ApplySettings();
    EXPECT_TRUE(state->Log.isEmpty());
}

TEST_F(MainViewTest, MenuStatesAreSetBeforeItOpens)
{
    Settings().EnableOpacity = true;
    state->Graphs = {{"eth0", true}};
    Create();
    EXPECT_TRUE(view->acClickThroughMode->isVisible());
    EXPECT_TRUE(view->acClickThroughMode->isEnabled());
    // The entry sits in the tray menu after the usage report, the quota and the settings.
    const QStringList entries = Entries(view->pmMain());
    EXPECT_EQ(entries.indexOf(view->acQuota->text()), entries.indexOf(view->acUsageReport->text()) + 1);
    EXPECT_EQ(entries.indexOf(view->acSettings->text()), entries.indexOf(view->acQuota->text()) + 1);
    EXPECT_EQ(entries.indexOf(view->acClickThroughMode->text()), entries.indexOf(view->acSettings->text()) + 1);
    EXPECT_FALSE(view->acDisplayMenuBar->isVisible());
    state->Graphs = {{"eth0", false}};
    Settings().EnableOpacity = false;
    emit view->pmMain().aboutToShow();
    EXPECT_FALSE(view->acClickThroughMode->isVisible());
    EXPECT_FALSE(view->acClickThroughMode->isEnabled());
}

TEST_F(MainViewTest, LanguageMenuSwitchesTheMenuAndSavesOnceStarted)
{
    Create();
    QStringList names;
    Lang().GetLanguageNames(names);
    QStringList items;
    for (QAction* a : view->pmiLanguage->actions())
        items << a->text();
    EXPECT_EQ(items, names);
    EXPECT_EQ(Entries(*view->pmiLanguage).filter(QStringLiteral("[x]")), QStringList{"English [x]"});

    view->pmiLanguage->actions().at(names.indexOf(QStringLiteral("German")))->trigger();
    EXPECT_EQ(Lang().CurrentLanguage(), QStringLiteral("German"));
    EXPECT_EQ(view->acExit->text(), Lang().Translate(QStringLiteral("Exit")));
    EXPECT_NE(view->acExit->text(), QStringLiteral("Exit"));
    EXPECT_EQ(view->pmiLanguage->title(), Lang().Translate(QStringLiteral("Language")));
    EXPECT_EQ(Entries(*view->pmiLanguage).filter(QStringLiteral("[x]")), QStringList{"German [x]"});
    EXPECT_EQ(view->pmiQuellix->title(), QStringLiteral("Quellix"));
    EXPECT_EQ(state->Log, QStringList{"SaveSettings"});

    // Back to English: the texts return, the language names never change.
    view->SelectLanguage(QStringLiteral("English"));
    EXPECT_EQ(view->acExit->text(), QStringLiteral("Exit"));
    EXPECT_EQ(view->acAbout->text(), QStringLiteral("About Quellix"));
    EXPECT_EQ(view->pmiLanguage->actions().at(names.indexOf(QStringLiteral("German")))->text(),
              QStringLiteral("German"));
}

TEST_F(MainViewTest, FirstRunWaitsForTheWelcomeWindow)
{
    state->HasLocal = false;
    state->Headless = false;
    view = NewView(state);
    EXPECT_EQ(state->Log, (QStringList{"LoadNetSelection", "LoadAdapters", "LoadSettings", "Refresh", "SaveToDB",
                                       "SaveSettings"}));
    EXPECT_FALSE(view->Started());
    EXPECT_FALSE(view->tmRead().isActive());
    EXPECT_EQ(view->Welcome(), nullptr);  // shown once the event loop runs

    Drain();
    TfmWelcome* welcome = view->Welcome();
    ASSERT_NE(welcome, nullptr);
    EXPECT_TRUE(welcome->isVisible());
    EXPECT_EQ(TranslationMark(welcome), 2);
    EXPECT_TRUE(welcome->rbModeApplications->isEnabled());

    state->Log.clear();
    welcome->cmbLang->setCurrentIndex(welcome->cmbLang->findText(QStringLiteral("French")));
    EXPECT_EQ(welcome->btFinish->text(), Lang().Translate(QStringLiteral("Continue")));
    welcome->rbModeApplications->click();
    welcome->btFinish->click();
    // Language, mode and the applications-only registry stored, then the start.
    EXPECT_EQ(state->Log, (QStringList{"SaveSettings", "ActivateApplicationsOnly", "SaveToDB", "ImportLegacyData",
                                       "ResetHourStatusCache", "ApplyCustomRanges", "Refresh"}));
    EXPECT_EQ(Lang().CurrentLanguage(), QStringLiteral("French"));
    EXPECT_EQ(view->acExit->text(), Lang().Translate(QStringLiteral("Exit")));
    EXPECT_EQ(Settings().TrackMode, 1);
    EXPECT_EQ(Settings().TrayHover, 6);
    EXPECT_TRUE(view->Started());
    EXPECT_TRUE(view->tmRead().isActive());
}

TEST_F(MainViewTest, WelcomeWithoutApplicationTrackingKeepsTheAdapterMode)
{
    state->HasLocal = false;
    state->Headless = false;
    state->AppsAvailable = false;
    Settings().TrayHover = 1;
    view = NewView(state);
    Drain();
    ASSERT_NE(view->Welcome(), nullptr);
    EXPECT_FALSE(view->Welcome()->rbModeApplications->isEnabled());
    state->Log.clear();
    view->Welcome()->close();  // the close box does what Continue does
    EXPECT_EQ(state->Log.first(), QStringLiteral("SaveSettings"));
    EXPECT_FALSE(state->Log.contains("ActivateApplicationsOnly"));
    EXPECT_EQ(Settings().TrackMode, 0);
    EXPECT_EQ(Settings().TrayHover, 1);
    EXPECT_TRUE(view->Started());
}

TEST_F(MainViewTest, AboutWindowShowsTheSummaryOrTheError)
{
    Create();
    state->Stats.HasUsage = true;
    state->Stats.Days = 2;
    TfmAbout* about = view->acAboutExecute();
    ASSERT_NE(about, nullptr);
    EXPECT_TRUE(about->isVisible());
    EXPECT_TRUE(about->gbStats->isVisible());
    EXPECT_EQ(about->lbStats->text(), AboutStatsText(state->Stats));
    QTest::mouseClick(about->lbVersion, Qt::LeftButton);
    EXPECT_EQ(state->Opened, QStringList{QString::fromLatin1(kMakerSite)});
    // Another request makes another window.
    TfmAbout* second = view->acAboutExecute();
    EXPECT_NE(second, about);

    state->FailStats = true;
    EXPECT_EQ(view->acAboutExecute(), nullptr);
    Drain();
    EXPECT_EQ(state->Errors, QStringList{"database is locked"});

    view->acHelp->trigger();
    EXPECT_EQ(state->Opened.last(), QString::fromLatin1(kManualUrl));
}

// What the reading of the whole history and the window's painting left is given back
// once the window has gone, once per window, and not while it is open.
TEST_F(MainViewTest, AboutGivesItsMemoryBackWhenItHasClosed)
{
    Create();
    state->Stats.HasUsage = true;
    QPointer<TfmAbout> first = view->acAboutExecute();
    QPointer<TfmAbout> second = view->acAboutExecute();
    ASSERT_TRUE(first && second);
    Drain();
    EXPECT_EQ(state->AboutReleases, 0);
    first->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(first);
    EXPECT_EQ(state->AboutReleases, 1);
    second->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(state->AboutReleases, 2);
    // A window the figures never reached is never made, and nothing is given back.
    state->FailStats = true;
    EXPECT_EQ(view->acAboutExecute(), nullptr);
    Drain();
    EXPECT_EQ(state->AboutReleases, 2);
}

// Without a browser opener, Help says where the manual is; with one it says nothing.
TEST_F(MainViewTest, HelpWithoutABrowserShowsTheManualsAddress)
{
    Create();
    for (const bool fails : {false, true}) {
        state->Log.clear();
        state->OpenFails = fails;
        view->acHelp->trigger();
        Drain();
        EXPECT_EQ(state->Opened.last(), QString::fromLatin1(kManualUrl));
        const QStringList expected = fails ? QStringList{QStringLiteral(
                                                 "ShowInfo No web browser could be started. The manual is at this "
                                                 "address:\n\n")
                                                 + QString::fromLatin1(kManualUrl)}
                                           : QStringList{};
        EXPECT_EQ(state->Log.filter(QStringLiteral("ShowInfo")), expected) << fails;
    }
}

TEST_F(MainViewTest, NewWindowsComeOutInTheCurrentLanguage)
{
    Create();
    view->SelectLanguage(QStringLiteral("German"));
    TfmAbout* about = view->acAboutExecute();
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->windowTitle(), Lang().Translate(QStringLiteral("About")));
    EXPECT_NE(about->windowTitle(), QStringLiteral("About"));
    EXPECT_EQ(about->gbStats->title(), Lang().Translate(QStringLiteral("Since installation, Quellix has:")));
}

TEST_F(MainViewTest, ExitAsksThePasswordWhenOneIsSet)
{
    Create();
    view->acExit->trigger();
    EXPECT_TRUE(QuitsWithin(2000));

    Settings().UserPass = HashUserPassword(QStringLiteral("Secret"), 1000);
    struct Case {
        QString typed;
        bool ok;
        bool quits;
        QStringList messages;
    };
    const Case cases[] = {
        {"secret", true, false, {"The password is incorrect"}},
        {"Secret", false, false, {}},  // cancelled
        {"Secret", true, true, {}},
    };
    for (const Case& c : cases) {
        display.Log->Messages.clear();
        test::WhenModal<TfmPassPrompt>([c](TfmPassPrompt* d) {
            QTest::keyClicks(d->lePassword()->Edit(), c.typed);
            QTest::keyClick(d, c.ok ? Qt::Key_Return : Qt::Key_Escape);
        });
        view->acExitExecute();
        EXPECT_EQ(QuitsWithin(300), c.quits) << c.typed.toStdString() << c.ok;
        EXPECT_EQ(display.Log->Texts(), c.messages);
    }
}

TEST_F(MainViewTest, ShutdownWarningBooksTheMinuteThenAsksForTheMode)
{
    struct Case {
        const char* what;
        uint8_t mode;
        int how;  // 0 Cancel Shutdown, 1 close box, 2 countdown
        bool accepted;
        QStringList log;
        bool quits;
        QStringList errors;
    };
    const Case cases[] = {
        {"cancelled", 0, 0, true, {}, false, {}},
        {"sleep by the close box", 2, 1, true, {"SaveToDB", "Shutdown 2"}, false, {}},
        {"power off at the countdown's end", 0, 2, true, {"SaveToDB", "Shutdown 0"}, true, {}},
        {"restart", 3, 1, true, {"SaveToDB", "Shutdown 3"}, true, {}},
        {"hibernate", 1, 2, true, {"SaveToDB", "Shutdown 1"}, false, {}},
        {"refused", 0, 1, false, {"SaveToDB", "Shutdown 0"}, false,
         {"The system could not be shut down: Access denied"}},
    };
    for (const Case& c : cases) {
        state = std::make_shared<FakeState>();
        state->ShutdownAccepted = c.accepted;
        Settings().NotifyShutdown = c.mode;
        Create();
        Tick(5);  // something counted in the running minute
        state->Log.clear();
        view->ShowShutdownWarning();
        auto* warning = FindForm<TfmTimedMessageShutdown>();
        ASSERT_NE(warning, nullptr) << c.what;
        EXPECT_EQ(warning->lbInfo->text(),
                  QStringLiteral("Warning: Your system will shut down shortly according to the configured settings."));
        if (c.how == 0)
            warning->btCancel->click();
        else if (c.how == 1)
            warning->close();
        else
            while (warning->isVisible())
                warning->CountdownStep();
        EXPECT_EQ(state->Log, c.log) << c.what;
        EXPECT_EQ(QuitsWithin(300), c.quits) << c.what;
        EXPECT_EQ(state->Errors, c.errors) << c.what;
        view.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(MainViewTest, SleepReachesLogindAfterTheUsageIsBooked)
{
    test::Login1Bus bus;
    ASSERT_TRUE(bus.Start(QStringLiteral("accept"))) << bus.Error().toStdString();
    state->RealPower = true;
    Settings().NotifyShutdown = 2;
    Create();
    Tick(7);
    state->Log.clear();
    view->RunShutdown(Settings().NotifyShutdown);
    EXPECT_EQ(state->Log, (QStringList{"SaveToDB", "Shutdown 2"}));
    EXPECT_EQ(bus.Requests(), QStringList{"Suspend false"});
    EXPECT_FALSE(QuitsWithin(200));  // the program goes on after waking
    Drain();
    EXPECT_TRUE(state->Errors.isEmpty());
}

TEST_F(MainViewTest, HotkeysRegisterReportConflictsAndPauseForTheSettingsWindow)
{
    display.Log->HotKeys = true;
    const quint16 graph = scCtrl | scAlt | 'G';
    const quint16 usage = scCtrl | scAlt | 'U';
    display.Log->TakenShortCut = usage;
    Settings().GraphHotkey = graph;
    Settings().UsageHotkey = usage;
    Create();
    EXPECT_EQ(display.Log->Registered, (QList<quint16>{graph, usage}));
    auto* message = FindForm<TfmTimedMessage>();
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->lbInfo->text(), QStringLiteral("This hotkey is already in use: Ctrl+Alt+U"));

    // Both released while a settings window exists, both back when it goes.
    display.Log->Registered.clear();
    // The window over the program's registry and settings, without the database's
    // hours and the desktop's autostart entry.
    struct TQuietServices : TSettingsWindowServices {
        void LoadHours(THourDisplay&) override {}
        bool AutoStartEnabled() override { return false; }
        QStringList FontNames() override { return {}; }
    };
    auto* settings = new TfmSettings(std::make_unique<TQuietServices>());
    settings->show();
    EXPECT_EQ(display.Log->Registered, (QList<quint16>{0, 0}));
    delete settings;
    EXPECT_EQ(display.Log->Registered, (QList<quint16>{0, 0, graph, usage}));

    // The graph hotkey opens every graph window when none is open, else closes them.
    ASSERT_EQ(display.Log->Grabbers.size(), 2u);
    THotKeyGrabber* graphGrabber = display.Log->Grabbers[0];
    state->Log.clear();
    graphGrabber->OnHotKey(graphGrabber);
    state->Graphs = {{"eth0", true}};
    graphGrabber->OnHotKey(graphGrabber);
    EXPECT_EQ(state->Log, (QStringList{"ShowAllGraphs", "CloseAllGraphs"}));
}

TEST_F(MainViewTest, TrayClickRunsItsAction)
{
    Create();
    struct Case {
        uint8_t click;
        bool graphOpen;
        QStringList log;
    };
    const Case cases[] = {
        {6, false, {"ShowAllGraphs"}}, {6, true, {"CloseAllGraphs"}},
        {10, false, {}},  // the applications popup: nothing while it does not exist
        {0, false, {}},   {11, false, {}},
    };
    for (const Case& c : cases) {
        Settings().TrayClick = c.click;
        state->Graphs = {{"eth0", c.graphOpen}};
        state->Log.clear();
        view->TrayIconClick();
        EXPECT_EQ(state->Log, c.log) << int(c.click);
    }
}

// Popups with fixed figures: the click's popup, a second click closing it, the
// hover's kinds and its end, the loop's tick reaching an open popup.
class FixedPopupServices : public TTrayPopupServices {
public:
    TPopupFigures Figures(int) override { return {}; }
    QString Title(int kind, bool hover) override { return QStringLiteral("%1 %2").arg(kind).arg(hover); }
    TPopupLook Look() override { return {}; }
    uint8_t DisplayOrder() override { return 0; }
    QList<TScreenPanels> Panels() override { return {}; }
    std::optional<QRect> IconGeometry() override { return std::nullopt; }
    QPoint Cursor() override { return QPoint(10, 10); }
};

TEST_F(MainViewTest, TrayPopupsOpenOnClickAndHoverAndFollowTheTick)
{
    Create();
    view->PopupServices = std::make_shared<FixedPopupServices>();
    Settings().TrayClick = 1;
    view->TrayIconClick();
    ASSERT_EQ(OpenTrayPopups().size(), 1);
    EXPECT_EQ(OpenTrayPopups().first()->PopupInfo()->Title, QStringLiteral("1 0"));
    EXPECT_EQ(OpenTrayPopups().first()->PopupInfo()->Lines.size(), 4u);
    Tick(1);
    EXPECT_EQ(OpenTrayPopups().first()->Ticks(), 1);
    view->TrayIconClick();  // a click while it is open closes it
    EXPECT_TRUE(OpenTrayPopups().isEmpty());

    struct Case {
        uint8_t hover;
        uint8_t track;
        QString title;  // empty: nothing opens
    };
    const Case cases[] = {{0, 0, {}}, {1, 0, "0 1"}, {4, 0, "3 1"}, {6, 0, {}}, {6, 1, "5 1"}, {7, 1, {}}};
    for (const Case& c : cases) {
        Settings().TrayHover = c.hover;
        Settings().TrackMode = c.track;
        view->TrayPopupOpen();
        const QList<TfmTrayClickPopup*> open = OpenTrayPopups();
        ASSERT_EQ(open.size(), c.title.isEmpty() ? 0 : 1) << int(c.hover);
        if (!open.isEmpty()) {
            EXPECT_EQ(open.first()->PopupInfo()->Title, c.title);
        }
        view->TrayPopupClose();
        EXPECT_TRUE(OpenTrayPopups().isEmpty());
    }
    Settings().TrackMode = 0;
}

// With a hover popup chosen the pointer on the icon has opened it before any click:
// one click shows the click's popup (the hover popup goes), a second closes it, and
// the pointer leaving the icon leaves a click's popup alone.
TEST_F(MainViewTest, OneClickOverTheHoverPopupShowsTheClickPopup)
{
    Create();
    view->PopupServices = std::make_shared<FixedPopupServices>();
    Settings().TrayClick = 1;
    Settings().TrayHover = 4;
    Settings().TrackMode = 0;
    view->TrayPopupOpen();  // the pointer comes to rest on the icon
    ASSERT_EQ(OpenTrayPopups().size(), 1);
    EXPECT_TRUE(OpenTrayPopups().first()->Hover());
    view->TrayIconClick();
    ASSERT_EQ(OpenTrayPopups().size(), 1);
    EXPECT_FALSE(OpenTrayPopups().first()->Hover());
    EXPECT_EQ(OpenTrayPopups().first()->PopupInfo()->Title, QStringLiteral("1 0"));
    view->TrayPopupOpen();  // hovering again adds nothing over it
    EXPECT_EQ(OpenTrayPopups().size(), 1);
    view->TrayPopupClose();  // the pointer leaves
    ASSERT_EQ(OpenTrayPopups().size(), 1);
    EXPECT_FALSE(OpenTrayPopups().first()->Hover());
    view->TrayIconClick();
    EXPECT_TRUE(OpenTrayPopups().isEmpty());
    // A click that runs an action closes the hover popup and runs it.
    view->TrayPopupOpen();
    ASSERT_EQ(OpenTrayPopups().size(), 1);
    Settings().TrayClick = 6;  // the graph windows
    view->TrayIconClick();
    EXPECT_TRUE(OpenTrayPopups().isEmpty());
}

// The notification rule hooked by the start step: its message, once the loop's
// samples reach its size, comes up as a timed message.
TEST_F(MainViewTest, NotificationRuleMessageIsATimedWindow)
{
    test::ArmHeavyDownloadRule();
    Create();
    state->In.Push(1000);
    Tick(1);
    EXPECT_EQ(FindForm<TfmTimedMessage>(), nullptr);
    state->In.Push(100);
    Tick(2);
    TfmTimedMessage* message = FindForm<TfmTimedMessage>();
    ASSERT_NE(message, nullptr);
    EXPECT_TRUE(message->lbInfo->text().startsWith(QStringLiteral("Heavy download"))) << message->lbInfo->text().toStdString();
    Settings().NotificationEnabled = false;
}

TEST_F(MainViewTest, WindowsGoingWithTheFormAreNotReportedToIt)
{
    Create();
    // As the tray icon's own window goes with the tray icon, a child of the form.
    auto* window = new QWidget;
    window->show();
    QObject::connect(&view->TrayIcon(), &QObject::destroyed, [window] { delete window; });
    view.reset();  // the sanitizers catch a report to the half-destroyed form
    EXPECT_EQ(FindForm<QWidget>(), nullptr);
}

TEST_F(MainViewTest, QuotaReminderIsATimedWindowShownOnceAtATime)
{
    Settings().QuotaNotifyEnabled = true;
    Settings().QuotaNextNotify = Now() - 1;
    Settings().QuotaNotifyThreshold = 75;
    state->QuotaReached = true;
    Create();
    // The minute's check, twice: a second reminder waits until the first is closed.
    Tick(60);
    Tick(120);
    int open = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (dynamic_cast<TfmTimedMessagePostpone*>(w) && w->isVisible())
            ++open;
    EXPECT_EQ(open, 1);
    auto* reminder = FindForm<TfmTimedMessagePostpone>();
    ASSERT_NE(reminder, nullptr);
    EXPECT_EQ(reminder->lbInfo->text(),
              QStringLiteral("Your quota has reached 80%. Choose 'Quota' from the pop-up menu for details."));
}


TEST_F(MainViewTest, TrayMenuRendersLightAndDark)
{
    state->Graphs = {{"eth0", true}, {"wlan0", false}};
    Create();
    for (bool dark : {false, true}) {
        test::ScopedLook look(dark);
        QMenu& menu = view->pmMain();
        menu.popup(QPoint(10, 10));
        QCoreApplication::processEvents();
        const QString suffix = dark ? QStringLiteral("_dark") : QStringLiteral("_light");
        const QImage shot = test::Shot(menu, QStringLiteral("tray_menu") + suffix);
        const QColor window = menu.palette().color(QPalette::Window);
        // Every visible entry has a row with text in it.
        for (QAction* a : menu.actions()) {
            if (!a->isVisible() || a->isSeparator())
                continue;
            const QRect row = menu.actionGeometry(a);
            ASSERT_FALSE(row.isEmpty()) << a->text().toStdString();
            EXPECT_GT(test::PixelsUnlike(shot, row, window), 20) << a->text().toStdString() << " dark " << dark;
        }
        menu.close();
        // The sub-menus too.
        view->pmiQuellix->popup(QPoint(10, 10));
        QCoreApplication::processEvents();
        test::Shot(*view->pmiQuellix, QStringLiteral("tray_quellix") + suffix);
        view->pmiQuellix->close();
        view->pmiLanguage->popup(QPoint(10, 10));
        QCoreApplication::processEvents();
        test::Shot(*view->pmiLanguage, QStringLiteral("tray_language") + suffix);
        view->pmiLanguage->close();
    }
}

// The tray menu and its submenus give back their windows, and with them the pictures
// Qt keeps of them, once they have hidden; at their next showing they are drawn whole
// again and the keys choose an entry as before.
TEST_F(MainViewTest, TrayMenusGiveBackTheirWindowsWhenHiddenAndWorkAtTheNextShowing)
{
    state->GraphWindows = true;
    state->Graphs = {{"eth0", false}, {"wlan0", false}};
    Create();
    const std::pair<const char*, QMenu*> menus[] = {
        {"tray menu", &view->pmMain()}, {"Quellix", view->pmiQuellix}, {"Language", view->pmiLanguage}};
    for (const auto& [what, menu] : menus) {
        for (int showing = 1; showing <= 2; ++showing) {
            menu->popup(QPoint(10, 10));
            ASSERT_TRUE(QTest::qWaitForWindowExposed(menu, 60000)) << what << " showing " << showing;
            ASSERT_NE(menu->windowHandle(), nullptr);
            const QImage shot = menu->grab().toImage();
            const QColor window = menu->palette().color(QPalette::Window);
            for (QAction* a : menu->actions())
                if (a->isVisible() && !a->isSeparator())
                    EXPECT_GT(test::PixelsUnlike(shot, menu->actionGeometry(a), window), 20)
                        << what << ": " << a->text().toStdString() << ", showing " << showing;
            menu->hide();
            EXPECT_TRUE(QTest::qWaitFor([menu = menu] { return menu->windowHandle() == nullptr; }, 60000))
                << what << " still holds its window after showing " << showing;
            EXPECT_FALSE(menu->testAttribute(Qt::WA_WState_Created)) << what;
        }
    }
    // A submenu that closes while the menu it opened from stays open keeps its window
    // until that one has closed too; then both go.
    QMenu& main = view->pmMain();
    main.popup(QPoint(10, 10));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main, 60000));
    view->pmiQuellix->popup(QPoint(200, 10));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view->pmiQuellix, 60000));
    view->pmiQuellix->hide();
    Drain();
    EXPECT_NE(view->pmiQuellix->windowHandle(), nullptr) << "released while the tray menu is open";
    main.hide();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !main.windowHandle() && !view->pmiQuellix->windowHandle(); }, 60000))
        << "the tray menu " << (main.windowHandle() ? "holds" : "gave back") << " its window, the Quellix menu "
        << (view->pmiQuellix->windowHandle() ? "holds" : "gave back") << " its own";
    // Shown again, Down and Return choose the first entry: wlan0's graph window.
    QMenu& menu = view->pmMain();
    menu.popup(QPoint(10, 10));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu, 60000));
    QTest::keyClick(&menu, Qt::Key_Down);
    QTest::keyClick(&menu, Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return menu.windowHandle() == nullptr; }, 60000)) << "released after a choice";
    Drain();
    EXPECT_EQ(state->Log, QStringList{"ToggleGraph 1"});
    // A menu shown again before its release came keeps its window.
    menu.popup(QPoint(10, 10));
    menu.hide();
    menu.popup(QPoint(10, 10));
    Drain();
    EXPECT_TRUE(menu.isVisible());
    EXPECT_NE(menu.windowHandle(), nullptr);
    menu.hide();
}

// On a real X server with a window manager: a menu that gave back its window is
// drawn by the X server again as it was at its first showing, and the keyboard
// reaches it (Qt grabs it anew for the new window).
TEST(TrayMenuX11, AMenuThatGaveBackItsWindowIsDrawnAndChoosesAgain)
{
    test::Desktop desktop;
    ASSERT_TRUE(desktop.Start());
    QStringList args{QStringLiteral("menu")};
    if (test::SavingImages())
        args << QStringLiteral("shot") << qEnvironmentVariable("QX_SAVE_IMAGES") + QStringLiteral("/xvfb_menu_%1.png");
    EXPECT_EQ(desktop.Run(QStringLiteral("window_probe"), args),
              QStringList({"shown 1 exposed 1 drawn 1", "released 1 1", "shown 2 exposed 1 drawn 1 same 1",
                           "released 2 1", "chose Beta"}));
}

}  // namespace
}  // namespace quellix



namespace quellix {
namespace {

// The update check as the form wires it: the settings' addresses, the automatic check
// at start, the menu's manual check, the window and the language, the quit.
class MainViewUpdateTest : public MainViewTest {
protected:
    void SetUp() override
    {
        MainViewTest::SetUp();
        ASSERT_TRUE(server.Started()) << server.Error().toStdString();
        QCoreApplication::setApplicationVersion(QStringLiteral("1.0"));
        today = static_cast<int32_t>(Date());
    }
    void TearDown() override
    {
        MainViewTest::TearDown();
        QCoreApplication::setApplicationVersion(QString());
    }
    QString Url(const char* path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(server.Port()).arg(path); }
    bool WaitIdle()
    {
        return QTest::qWaitFor([this] { return view->OnlineUpdate().RunningChecks() == 0; }, test::kStartBoundMs);
    }

    test::TPythonServer server{"url_server.py", {}};
    int32_t today = 0;
};

TEST_F(MainViewUpdateTest, AutomaticCheckAtStartShowsTheWindow)
{
    TSettings& s = Settings();
    s.EnableUpdateAutoCheck = true;
    s.UpdateLastAutoCheck = today - 8;
    s.UpdateVersionUrl = Url("/body/1.1%0A");
    s.UpdateDownloadUrl = QStringLiteral("https://download.example/quellix");
    Create();
    EXPECT_EQ(view->OnlineUpdate().VersionUrl, s.UpdateVersionUrl);
    ASSERT_EQ(view->OnlineUpdate().RunningChecks(), 1);
    ASSERT_TRUE(WaitIdle());
    TfmUpdateFound* form = view->UpdateFoundWindow();
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->DownloadUrl(), "https://download.example/quellix");
    EXPECT_EQ(form->lbNewVersion->text(), "New version: 1.1");
    EXPECT_EQ(form->lbYourVersion->text(), "Your version: 1.0");

    // The language menu retranslates the open window through the checker's own table.
    view->SelectLanguage(QStringLiteral("German"));
    EXPECT_EQ(view->OnlineUpdate().Language, "German");
    EXPECT_EQ(form->windowTitle(), "Update gefunden");
    EXPECT_EQ(form->btDownload->text(), "Jetzt herunterladen");

    // A second finding updates the open window rather than stacking another.
    view->acCheckUpdates->trigger();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(view->UpdateFoundWindow(), form);
    int windows = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        windows += qobject_cast<TfmUpdateFound*>(w) && w->isVisible() ? 1 : 0;
    EXPECT_EQ(windows, 1);
}

TEST_F(MainViewUpdateTest, ManualChecksReportEveryOutcome)
{
    Settings().UpdateVersionUrl = Url("/body/1.0");
    Create();
    EXPECT_EQ(view->OnlineUpdate().RunningChecks(), 0) << "automatic checks are off";
    view->acCheckUpdates->trigger();
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(state->Log.contains(
        "ShowInfo No new version is available at this time. You are using the latest version."))
        << state->Log.join(", ").toStdString();
    EXPECT_EQ(view->UpdateFoundWindow(), nullptr);

    Settings().UpdateVersionUrl = Url("/status/404");
    view->ApplySettings();
    view->acCheckUpdates->trigger();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(state->Errors, QStringList{"Unable to read remote version information"});
    EXPECT_FALSE(state->Log.contains("SaveSettings")) << "the day is stored only while automatic checks are on";
}

TEST_F(MainViewUpdateTest, TheQuitCancelsARunningCheck)
{
    Settings().UpdateVersionUrl = Url("/hang");
    Create();
    view->acCheckUpdates->trigger();
    ASSERT_EQ(view->OnlineUpdate().RunningChecks(), 1);
    ASSERT_FALSE(server.WaitRequest("/hang").isEmpty()) << "the check's request did not come";
    QElapsedTimer timer;
    timer.start();
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();
    EXPECT_EQ(view->OnlineUpdate().RunningChecks(), 0);
    // Ended by the quit, not by the request's own 15 s time-out (how soon is a figure
    // for a benchmark).
    EXPECT_LT(timer.elapsed(), 15000) << "the quit waited for the request's time-out";
    QTest::qWait(100);
    EXPECT_TRUE(state->Errors.isEmpty());
}


// --- the taskbar mini window ------------------------------------------------------------------

TTaskbarScreen PanelScreen(const char* name, bool primary, QRect geometry)
{
    TTaskbarScreen s;
    s.Name = QString::fromLatin1(name);
    s.Primary = primary;
    s.Panels.Geometry = geometry;
    s.Panels.Available = geometry.adjusted(0, 0, 0, -40);
    s.Panels.Panels << TPanel{peBottom, QRect(geometry.left(), geometry.bottom() - 39, geometry.width(), 40)};
    return s;
}

void DrainTimes(int n)
{
    for (int i = 0; i < n; ++i)
        QCoreApplication::processEvents();
}

// The panel often starts after the program (autostart at log-in), and a first run
// may have no display at all: the user's choice stays stored, and the window
// appears when a panel does.
TEST_F(MainViewTest, MiniWindowWithoutAPanelKeepsTheSettingAndAppearsWithAPanel)
{
    MultimonTray().SetSource([] { return QList<TTaskbarScreen>{}; });
    Settings().TaskBar = true;
    Settings().TaskWidth = 180;
    Settings().TaskAnchor = 2;
    Create();
    DrainTimes(5);
    EXPECT_TRUE(Settings().TaskBar);
    EXPECT_TRUE(view->acDisplayTaskBar->isChecked());
    EXPECT_EQ(state->Log.count("SaveSettings"), 0) << "nothing to save: the choice is kept";
    TTaskbarMenu* menu = view->TaskbarMenu();
    ASSERT_NE(menu->Element(), nullptr) << "waiting for a panel";
    EXPECT_EQ(menu->Element()->Form(), nullptr);
    EXPECT_FALSE(menu->pmiTaskbarWidgetSettings()->menuAction()->isVisible());
    EXPECT_TRUE(view->pmMain().actions().contains(view->acDisplayTaskBar));
    EXPECT_TRUE(state->Errors.isEmpty()) << "no message";

    MultimonTray().SetSource([] { return QList<TTaskbarScreen>{PanelScreen("DP-1", true, QRect(0, 0, 1024, 768))}; });
    menu->Element()->PanelsChanged();
    DrainTimes(3);
    ASSERT_NE(menu->Element(), nullptr);
    ASSERT_NE(menu->Element()->Form(), nullptr);
    EXPECT_EQ(menu->Element()->Form()->geometry(), QRect(844, 688, 180, 40));
    EXPECT_TRUE(menu->pmiTaskbarWidgetSettings()->menuAction()->isVisible());
    EXPECT_TRUE(Settings().TaskBar);
    EXPECT_EQ(state->Log.count("SaveSettings"), 0);
    FreeMultimonTray();
}

TEST_F(MainViewTest, MiniWindowOnAPanelFollowsTheSwitchTheTickAndTheDisplayMenu)
{
    MultimonTray().SetSource([] {
        return QList<TTaskbarScreen>{PanelScreen("DP-2", false, QRect(1024, 0, 800, 600)),
                                     PanelScreen("DP-1", true, QRect(0, 0, 1024, 768))};
    });
    Settings().TaskBar = true;
    Settings().TaskWidth = 180;
    Settings().TaskAnchor = 2;
    Settings().TaskShowRates = true;
    Settings().TaskShowGraph = true;
    // The stored look of a first run (the class itself starts all black).
    Settings().BackColor = RGBColor(0, 0, 0);
    Settings().TextColor = RGBColor(255, 255, 255);
    Settings().RecvColor = RGBColor(0, 255, 0);
    Settings().SendColor = RGBColor(255, 0, 0);
    Create();
    DrainTimes(5);
    TTaskbarMenu* menu = view->TaskbarMenu();
    ASSERT_NE(menu->Element(), nullptr);
    TfmTaskbar* form = menu->Element()->Form();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->geometry(), QRect(844, 688, 180, 40)) << "the primary screen's panel";
    EXPECT_TRUE(view->acDisplayTaskBar->isChecked());
    EXPECT_TRUE(menu->pmiTaskbarWidgetSettings()->menuAction()->isVisible());
    EXPECT_TRUE(view->acTaskShowRates->isEnabled());
    EXPECT_TRUE(view->acTaskShowGraph->isChecked());
    EXPECT_FALSE(view->acTaskbarAnchorRight->isVisible()) << "the anchors need a centred taskbar";

    // The loop's ticks hand the window's graph the engine's newest rates.
    ASSERT_NE(form->Histogram(), nullptr);
    uint32_t tick = 0;
    for (uint64_t v : {20000u, 350000u, 1200000u}) {
        state->In.Push(v);
        state->Out.Push(v / 10);
        Tick(++tick);
        EXPECT_EQ(form->Histogram()->Received().Values[0], v) << "tick " << tick;
        EXPECT_EQ(form->Histogram()->Sent().Values[0], v / 10) << "tick " << tick;
    }
    // As it shows over a dark panel.
    QImage shown(form->size(), QImage::Format_ARGB32);
    shown.fill(QColor(0x30, 0x30, 0x30));
    QPainter(&shown).drawImage(0, 0, form->Render());
    test::SaveImage(shown, QStringLiteral("taskbar_live"));

    // One entry per display, sorted by name, the primary checked; they follow the language.
    const QList<QAction*> displays = menu->DisplayItems();
    ASSERT_EQ(displays.size(), 2);
    EXPECT_EQ(displays[0]->text(), "Display 1");
    EXPECT_TRUE(displays[0]->isChecked());
    EXPECT_FALSE(displays[1]->isChecked());
    view->SelectLanguage(QStringLiteral("German"));
    EXPECT_EQ(displays[1]->text(), "Bildschirm 2");
    // Qt's own buttons follow the language menu too (Qt's catalogue).
    {
        QDialogButtonBox box(QDialogButtonBox::Cancel);
        EXPECT_EQ(box.button(QDialogButtonBox::Cancel)->text(), "Abbrechen");
    }
    view->SelectLanguage(QStringLiteral("English"));
    {
        QDialogButtonBox box(QDialogButtonBox::Cancel);
        EXPECT_EQ(box.button(QDialogButtonBox::Cancel)->text(), "Cancel");
    }

    // Choosing the second display moves the window there and saves.
    state->Log.clear();
    displays[1]->trigger();
    DrainTimes(3);
    EXPECT_EQ(Settings().TaskMonitor, "DP-2");
    EXPECT_TRUE(state->Log.contains("SaveSettings"));
    ASSERT_NE(menu->Element()->Form(), nullptr);
    EXPECT_EQ(menu->Element()->Form()->geometry(), QRect(1644, 520, 180, 40));

    // An option of the sub-menu reaches the window and the settings.
    state->Log.clear();
    view->acTaskShowGraph->trigger();
    EXPECT_FALSE(Settings().TaskShowGraph);
    EXPECT_EQ(state->Log.count("SaveSettings"), 1);
    EXPECT_FALSE(view->acTaskShowLabels->isEnabled());

    // Switched off from the menu: the window goes.
    QPointer<TfmTaskbar> last = menu->Element()->Form();
    view->acDisplayTaskBar->trigger();
    DrainTimes(3);
    EXPECT_FALSE(Settings().TaskBar);
    EXPECT_EQ(menu->Element(), nullptr);
    EXPECT_TRUE(last.isNull());
    EXPECT_FALSE(menu->pmiTaskbarWidgetSettings()->menuAction()->isVisible());
    FreeMultimonTray();
}

TEST_F(MainViewTest, MiniWindowIsFreedWithTheMainForm)
{
    MultimonTray().SetSource([] { return QList<TTaskbarScreen>{PanelScreen("DP-1", true, QRect(0, 0, 1024, 768))}; });
    Settings().TaskBar = true;
    Create();
    DrainTimes(5);
    ASSERT_NE(view->TaskbarMenu()->Element(), nullptr);
    QPointer<TfmTaskbar> form = view->TaskbarMenu()->Element()->Form();
    ASSERT_FALSE(form.isNull());
    Tick(1);  // the tick's update reaches the window without error
    EXPECT_TRUE(state->Errors.isEmpty());
    view.reset();
    EXPECT_TRUE(form.isNull());
    FreeMultimonTray();
}

}  // namespace
}  // namespace quellix
