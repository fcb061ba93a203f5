// The main form's loop driven with fake services and an injected tick count: which
// steps each tick runs, the gate's pause and resume, the recording instance rule,
// the graph-data file, saves at pause, quit and destruction, errors outside the
// tick, and the tray icon's picture.
#include "gui/main_view.h"

#include "core/settings.h"
#include "general/date_time.h"
#include "gui/controls/tray_icon.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QLocale>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>

namespace quellix {
namespace {

// What the fake answers and what it was asked, shared with the test (the form owns
// the fake itself).
struct FakeState {
    QStringList Log;
    bool Primary = true;
    bool NetworkSelected = true;
    bool HasLocal = true;
    bool LegacyFound = false;
    bool DeviceError = false;
    bool QuotaReached = false;
    bool FailRefresh = false;
    bool FailSave = false;
    bool DatabaseWaiting = false;
    bool FailElection = false;  // as when no data folder for the election can be made
    std::function<void()> OnRefresh;
    std::function<void()> OnShowError;
    QStringList Errors;
    // The connection monitor's and the usage exchange's switching, apart from Log.
    QStringList Switches;
    bool UptimeOn = false;
    bool PeerSyncOn = false;
    bool FailUptimeSwitch = false;
    TRateHistory In;
    TRateHistory Out;
};

class FakeServices : public TMainViewServices {
public:
    explicit FakeServices(std::shared_ptr<FakeState> state) : s(std::move(state)) {}

    void LoadNetSelection() override { s->Log << "LoadNetSelection"; }
    void LoadAdapters() override { s->Log << "LoadAdapters"; }
    void LoadSettings() override { s->Log << "LoadSettings"; }
    void SaveSettings() override { s->Log << "SaveSettings"; }
    bool HasLocalAdapter() override { return s->HasLocal; }
    bool ImportLegacyData() override
    {
        s->Log << "ImportLegacyData";
        return s->LegacyFound;
    }
    bool DatabaseWaiting() override { return s->DatabaseWaiting; }
    bool IsPrimary() override
    {
        if (s->FailElection)
            throw std::runtime_error("Cannot create folder /nowhere: Permission denied");
        return s->Primary;
    }
    bool IsCurrentNetworkSelected() override { return s->NetworkSelected; }
    void Refresh() override
    {
        s->Log << "Refresh";
        if (s->OnRefresh)
            s->OnRefresh();
        if (s->FailRefresh)
            throw std::runtime_error("refresh failed");
    }
    void SaveToDB() override
    {
        s->Log << "SaveToDB";
        if (s->FailSave)
            throw std::runtime_error("disk I/O error");
    }
    void LimitDatabaseWait(int milliseconds) override
    {
        s->Log << QStringLiteral("LimitDatabaseWait %1").arg(milliseconds);
    }
    void GetUnsavedTotals(TUsageTotals& totals) override
    {
        totals = TUsageTotals{};
        totals.DataIn = 1234;
        totals.DataOut = 567;
    }
    void ResetActiveItems() override { s->Log << "ResetActiveItems"; }
    bool DeviceError() override { return s->DeviceError; }
    const TRateHistory& HistoryIn() override { return s->In; }
    const TRateHistory& HistoryOut() override { return s->Out; }
    void ClearAdapters() override { s->Log << "ClearAdapters"; }
    bool GetQuotaStatus(QString& text) override
    {
        s->Log << "GetQuotaStatus";
        text = QStringLiteral("80%");
        return s->QuotaReached;
    }
    void ResetHourStatusCache() override { s->Log << "ResetHourStatusCache"; }
    void ApplyCustomRanges(const QString&) override { s->Log << "ApplyCustomRanges"; }
    // Like the real switches, a call with the current state changes nothing.
    void SetUptimeEnabled(bool value) override
    {
        if (s->FailUptimeSwitch)
            throw std::runtime_error("cannot start the monitor");
        if (value != s->UptimeOn)
            s->Switches << (value ? "Uptime on" : "Uptime off");
        s->UptimeOn = value;
    }
    void SetPeerSyncEnabled(bool value) override
    {
        if (value != s->PeerSyncOn)
            s->Switches << (value ? "PeerSync on" : "PeerSync off");
        s->PeerSyncOn = value;
    }
    void ShowError(const QString& text) override
    {
        s->Errors << text;
        if (s->OnShowError)
            s->OnShowError();
    }

private:
    std::shared_ptr<FakeState> s;
};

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
    }
    void TearDown() override
    {
        view.reset();
        FreeSettings();
        ResetClock();
    }

    // Creates the form and stops its real timer: the test calls the ticks itself.
    void Create()
    {
        view = std::make_unique<TfmMainView>(std::make_unique<FakeServices>(state));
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

int LineCount(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    return static_cast<int>(f.readAll().count('\n'));
}

TEST_F(MainViewTest, CreationLoadsThenRunsTheStartStep)
{
    view = std::make_unique<TfmMainView>(std::make_unique<FakeServices>(state));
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
    const QStringList head{"LoadNetSelection", "LoadAdapters", "LoadSettings", "Refresh",
                           "SaveToDB",         "SaveSettings", "ImportLegacyData"};
    const QStringList tail{"ResetHourStatusCache", "ApplyCustomRanges", "Refresh"};
    for (const Case& c : {Case{false, head + tail}, Case{true, head + QStringList{"LoadSettings"} + tail}}) {
        state = std::make_shared<FakeState>();
        state->HasLocal = false;
        state->LegacyFound = c.legacy;
        view = std::make_unique<TfmMainView>(std::make_unique<FakeServices>(state));
        EXPECT_EQ(state->Log, c.expected) << "legacy data found: " << c.legacy;
        EXPECT_TRUE(view->tmRead().isActive());
        view.reset();
    }
}

TEST_F(MainViewTest, TicksRunExactlyTheirSteps)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("graph.csv"));
    Settings().Hidden.GraphDataFile = file;
    Settings().Hidden.GraphDataPeriod = 60;
    Settings().QuotaNotifyEnabled = true;
    Create();

    struct Case {
        uint32_t tick;
        QStringList steps;
        int graphLines;  // lines the graph-data file holds afterwards
    };
    const Case cases[] = {
        {1, {"Refresh"}, 0},
        {59, {"Refresh"}, 0},
        {60, {"Refresh", "SaveToDB", "GetQuotaStatus"}, 1},
        {61, {"Refresh"}, 1},
        {120, {"Refresh", "SaveToDB", "GetQuotaStatus"}, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Tick(c.tick), c.steps) << "tick " << c.tick;
        EXPECT_EQ(view->TickCount(), c.tick);
        EXPECT_EQ(LineCount(file), c.graphLines) << "tick " << c.tick;
    }
    EXPECT_FALSE(view->Paused());
    Drain();
    EXPECT_TRUE(state->Errors.isEmpty());
}

TEST_F(MainViewTest, TickCountWrapsWithoutSkippingTheMinute)
{
    Create();
    view->SetTickCount(UINT32_MAX);
    view->tmReadTimer();
    EXPECT_EQ(view->TickCount(), 0u);
    EXPECT_EQ(state->Log, (QStringList{"Refresh", "SaveToDB"}));  // 0 is a multiple of 60
}

TEST_F(MainViewTest, ClosedGatePausesOnceAndResumesOnce)
{
    Settings().NetSelection = 1;
    Create();
    EXPECT_EQ(Tick(1), QStringList{"Refresh"});
    EXPECT_EQ(Tick(2), QStringList{"Refresh"});

    state->NetworkSelected = false;
    // The bytes counted since the last minute save are booked before the reset.
    EXPECT_EQ(Tick(3), (QStringList{"SaveToDB", "ResetActiveItems"}));
    EXPECT_TRUE(view->Paused());
    EXPECT_TRUE(IsGrey(IconImage(view->TrayIcon())));
    for (uint32_t t : {4u, 5u, 60u})
        EXPECT_EQ(Tick(t), QStringList{}) << "tick " << t;

    state->NetworkSelected = true;
    EXPECT_EQ(Tick(61), QStringList{"Refresh"});
    EXPECT_FALSE(view->Paused());
    EXPECT_FALSE(IsGrey(IconImage(view->TrayIcon())));
    EXPECT_EQ(Tick(62), QStringList{"Refresh"});
    EXPECT_EQ(state->Log.count("ResetActiveItems"), 0);
}

TEST_F(MainViewTest, SettingsSwitchTheMonitorAndTheExchangeWhileTheGateIsOpen)
{
    struct Case {
        bool uptime;
        bool peerSync;
        bool primary;
        bool uptimeOn;
        bool peerSyncOn;
    };
    const Case cases[] = {
        {true, true, true, true, true},
        {true, false, true, true, false},
        {false, true, true, false, true},
        {true, true, false, false, false},  // not the recording instance
    };
    for (const Case& c : cases) {
        Settings().EnableUptime = c.uptime;
        Settings().EnablePeerSync = c.peerSync;
        state = std::make_shared<FakeState>();
        state->Primary = c.primary;
        Create();
        EXPECT_EQ(state->UptimeOn, c.uptimeOn) << c.uptime << c.peerSync << c.primary;
        EXPECT_EQ(state->PeerSyncOn, c.peerSyncOn) << c.uptime << c.peerSync << c.primary;
        view.reset();
    }

    // Settings applied later switch the running workers.
    Settings().EnableUptime = true;
    Settings().EnablePeerSync = true;
    state = std::make_shared<FakeState>();
    Create();
    state->Switches.clear();
    Settings().EnableUptime = false;
    view->ApplySettings();
    EXPECT_EQ(state->Switches, QStringList{"Uptime off"});
    Settings().EnableUptime = true;
    Settings().EnablePeerSync = false;
    view->ApplySettings();
    EXPECT_EQ(state->Switches, (QStringList{"Uptime off", "Uptime on", "PeerSync off"}));
}

TEST_F(MainViewTest, PauseStopsTheMonitorAndTheExchangeAndResumeRestartsThem)
{
    Settings().NetSelection = 1;
    Settings().EnableUptime = true;
    Settings().EnablePeerSync = true;
    Create();
    EXPECT_TRUE(state->UptimeOn && state->PeerSyncOn);
    state->Switches.clear();
    Tick(1);
    EXPECT_TRUE(state->Switches.isEmpty());

    state->NetworkSelected = false;
    Tick(2);
    EXPECT_EQ(state->Switches, (QStringList{"Uptime off", "PeerSync off"}));
    Tick(3);
    EXPECT_EQ(state->Switches.size(), 2);

    state->NetworkSelected = true;
    Tick(4);
    EXPECT_EQ(state->Switches, (QStringList{"Uptime off", "PeerSync off", "Uptime on", "PeerSync on"}));
    // Settings applied while paused keep both off.
    state->NetworkSelected = false;
    Tick(5);
    state->Switches.clear();
    view->ApplySettings();
    EXPECT_TRUE(state->Switches.isEmpty());
    EXPECT_FALSE(state->UptimeOn || state->PeerSyncOn);
}

TEST_F(MainViewTest, WorkersStartOnceThisCopyBecomesTheRecordingInstance)
{
    // At start-up the election is not won yet: settings are applied with the gate shut.
    Settings().EnableUptime = true;
    Settings().EnablePeerSync = true;
    state->Primary = false;
    Create();
    EXPECT_FALSE(state->UptimeOn || state->PeerSyncOn);
    state->Primary = true;
    Tick(1);
    EXPECT_TRUE(state->UptimeOn && state->PeerSyncOn);
    EXPECT_EQ(state->Switches, (QStringList{"Uptime on", "PeerSync on"}));
    Tick(2);
    EXPECT_EQ(state->Switches.size(), 2);
}

TEST_F(MainViewTest, AMonitorThatCannotStartIsReportedAndTheExchangeStillStarts)
{
    Settings().EnableUptime = true;
    Settings().EnablePeerSync = true;
    state->FailUptimeSwitch = true;
    Create();
    Drain();
    EXPECT_TRUE(state->PeerSyncOn);
    ASSERT_EQ(state->Errors.size(), 1);
    EXPECT_TRUE(state->Errors[0].contains(QStringLiteral("cannot start the monitor")))
        << state->Errors[0].toStdString();
}

TEST_F(MainViewTest, PauseRightAfterASaveHasNothingToBook)
{
    Settings().NetSelection = 1;
    Create();
    EXPECT_EQ(Tick(60), (QStringList{"Refresh", "SaveToDB"}));
    state->NetworkSelected = false;
    EXPECT_EQ(Tick(61), QStringList{"ResetActiveItems"});
}

TEST_F(MainViewTest, AllNetworksIgnoreTheSelection)
{
    Settings().NetSelection = 0;
    state->NetworkSelected = false;
    Create();
    EXPECT_EQ(Tick(1), QStringList{"Refresh"});
    EXPECT_FALSE(view->Paused());
}

TEST_F(MainViewTest, NonRecordingInstanceNeverSaves)
{
    state->Primary = false;
    Create();
    EXPECT_EQ(Tick(1), QStringList{"ResetActiveItems"});
    EXPECT_TRUE(view->Paused());
    for (uint32_t t : {2u, 59u, 60u, 61u, 120u})
        EXPECT_EQ(Tick(t), QStringList{}) << "tick " << t;
    EXPECT_TRUE(IsGrey(IconImage(view->TrayIcon())));

    state->Log.clear();
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();
    view.reset();
    EXPECT_EQ(state->Log, QStringList{"ClearAdapters"});
}

TEST_F(MainViewTest, BecomingTheRecordingInstanceResumesAndColoursTheIcon)
{
    state->Primary = false;
    Create();
    Tick(1);
    EXPECT_FALSE(view->LastPrimary());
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

TEST_F(MainViewTest, ExitSaveNeedsTheRecordingInstanceAndAnOpenGate)
{
    struct Case {
        const char* what;
        bool primary;
        bool networkSelected;
        QStringList steps;
    } cases[] = {
        {"recording", true, true, kExitSave},
        {"another copy records", false, true, {}},
        // The gate closed at the last tick: nothing counted since, nothing to book.
        {"network not selected", true, false, {}},
    };
    for (const Case& c : cases) {
        Settings().NetSelection = 1;
        state = std::make_shared<FakeState>();
        Create();
        state->Primary = c.primary;
        state->NetworkSelected = c.networkSelected;
        Tick(3);
        state->Log.clear();
        view->SaveOnExit();
        EXPECT_EQ(state->Log, c.steps) << c.what;
        view.reset();
    }
}

TEST_F(MainViewTest, AFailedExitSaveIsLoggedOnceWithWhatIsLost)
{
    Create();
    Tick(5);
    state->FailSave = true;
    QStringList messages;
    static QStringList* sink = nullptr;
    sink = &messages;
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) {
            if (sink)
                sink->append(m);
        });
    state->Log.clear();
    view->SaveOnExit();
    view.reset();  // the destruction does not try a second time
    qInstallMessageHandler(previous);
    sink = nullptr;
    EXPECT_EQ(state->Log, kExitSave + QStringList{"ClearAdapters"});
    const QStringList lost = messages.filter(QStringLiteral("could not be saved"));
    ASSERT_EQ(lost.size(), 1) << messages.join('\n').toStdString();
    EXPECT_TRUE(lost[0].contains(QStringLiteral("1234 bytes received and 567 bytes sent"))) << lost[0].toStdString();
    EXPECT_TRUE(state->Errors.isEmpty()) << "no box on the way out";
}

TEST_F(MainViewTest, SessionEndSavesAndACancelledOneSavesAgainAtTheQuit)
{
    Create();
    view->SaveOnExit();
    view->SaveOnExit();
    EXPECT_EQ(state->Log, kExitSave);
    // The session end was cancelled: the program ticks on, and its quit saves again.
    Tick(5);
    state->Log.clear();
    view->SaveOnExit();
    EXPECT_EQ(state->Log, kExitSave);
}

TEST_F(MainViewTest, ADatabaseThatWasBusyAtTheStartIsLoadedAgainOnceInUse)
{
    // While the file waits, the election answers "not recording".
    state->DatabaseWaiting = true;
    state->Primary = false;
    Create();
    EXPECT_EQ(Tick(1), QStringList{"ResetActiveItems"});
    EXPECT_EQ(Tick(2), QStringList{});
    state->DatabaseWaiting = false;
    state->Primary = true;
    EXPECT_EQ(Tick(3), (QStringList{"LoadNetSelection", "LoadAdapters", "LoadSettings", "ResetHourStatusCache",
                                     "ApplyCustomRanges", "Refresh"}));
    EXPECT_EQ(Tick(4), QStringList{"Refresh"});
}

TEST_F(MainViewTest, NoTickRunsInsideAnother)
{
    Create();
    int nested = 0;
    state->OnRefresh = [&] {
        if (nested++ == 0)
            view->tmReadTimer();  // what a step spinning the event loop would cause
    };
    EXPECT_EQ(Tick(1), QStringList{"Refresh"});
    EXPECT_EQ(view->TickCount(), 1u);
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

TEST_F(MainViewTest, ElectionThatFailsEveryTickIsShownOnceUntilItWorks)
{
    state->FailElection = true;
    Create();  // the creation's own try is the first failure
    for (uint32_t t = 1; t <= 5; ++t) {
        EXPECT_EQ(Tick(t), QStringList{}) << "tick " << t;  // nothing recorded without the election
        Drain();  // every dismissed box gives the next tick its chance to open another
    }
    EXPECT_EQ(state->Errors, QStringList{"Cannot create folder /nowhere: Permission denied"});

    state->FailElection = false;
    EXPECT_EQ(Tick(6), QStringList{"Refresh"});
    state->FailElection = true;
    Tick(7);
    Drain();
    EXPECT_EQ(state->Errors.size(), 2);
}

TEST_F(MainViewTest, MinuteSaveFailingEveryMinuteIsShownOnce)
{
    Create();
    state->FailSave = true;
    for (uint32_t t : {60u, 61u, 120u, 180u}) {
        Tick(t);
        Drain();
    }
    EXPECT_EQ(state->Errors, QStringList{"disk I/O error"});
}

TEST_F(MainViewTest, FailingMinuteSaveIsRetriedNextMinute)
{
    Create();
    state->FailSave = true;
    EXPECT_EQ(Tick(60), (QStringList{"Refresh", "SaveToDB"}));
    Drain();
    EXPECT_EQ(state->Errors.size(), 1);
    state->FailSave = false;
    EXPECT_EQ(Tick(120), (QStringList{"Refresh", "SaveToDB"}));
}

TEST_F(MainViewTest, UnwritableGraphDataFileIsReportedOnceAndRecordingGoesOn)
{
    QTemporaryDir dir;
    Settings().Hidden.GraphDataFile = dir.filePath(QStringLiteral("missing/folder/graph.csv"));
    Settings().Hidden.GraphDataPeriod = 1;
    Create();
    for (uint32_t t = 58; t <= 61; ++t) {
        const QStringList steps = Tick(t);
        EXPECT_TRUE(steps.contains("Refresh")) << "tick " << t;
        EXPECT_EQ(steps.contains("SaveToDB"), t == 60) << "tick " << t;
        Drain();
    }
    ASSERT_EQ(state->Errors.size(), 1);
    EXPECT_TRUE(state->Errors.first().contains(QStringLiteral("graph.csv")));

    // Written again once the folder exists, and a later failure is reported anew.
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("missing/folder")));
    Tick(62);
    EXPECT_EQ(LineCount(Settings().Hidden.GraphDataFile), 1);
    ASSERT_TRUE(QDir(dir.filePath(QStringLiteral("missing"))).removeRecursively());
    Tick(63);
    Drain();
    EXPECT_EQ(state->Errors.size(), 2);
}

TEST_F(MainViewTest, GraphDataPeriodBelowOneNeverWrites)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("graph.csv"));
    Settings().Hidden.GraphDataFile = file;
    Create();
    for (int period : {0, -5}) {
        Settings().Hidden.GraphDataPeriod = period;
        EXPECT_EQ(Tick(60), (QStringList{"Refresh", "SaveToDB"})) << "period " << period;
        view->WriteGraphData();
    }
    EXPECT_FALSE(QFile::exists(file));
    Drain();
    EXPECT_TRUE(state->Errors.isEmpty());
}

TEST_F(MainViewTest, GraphDataLineSumsTheNewestSamplesOfThePeriod)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("graph.csv"));
    Settings().Hidden.GraphDataFile = file;
    Settings().Hidden.GraphDataPeriod = 3;
    for (uint64_t v : {1000u, 100u, 10u, 1u}) {  // pushed oldest first: newest is 1
        state->In.Push(v);
        state->Out.Push(2 * v);
    }
    Create();
    Tick(3);
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("5/6/24,2:03:04 PM,111,222\r\n"));
}

TEST(GraphDataTest, LineFormatsPerLocale)
{
    const QDateTime at(QDate(2024, 5, 6), QTime(14, 3, 4));
    struct Case {
        QLocale locale;
        const char* line;
    };
    const Case cases[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates), "5/6/24,2:03:04 PM,123,4567890123\r\n"},
        {QLocale(QLocale::German, QLocale::Germany), "06.05.24;14:03:04;123;4567890123\r\n"},
        {QLocale(QLocale::French, QLocale::France), "06/05/2024;14:03:04;123;4567890123\r\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GraphDataLine(at, 123, 4567890123ull, c.locale), QString::fromLatin1(c.line))
            << c.locale.name().toStdString();
}

TEST(GraphDataTest, SumNewestTakesAtMostCount)
{
    TRateHistory h;
    for (uint64_t v : {5u, 4u, 3u})
        h.Push(v);
    struct Case {
        int period;
        uint64_t sum;
    };
    for (const Case& c : {Case{1, 3}, Case{2, 7}, Case{3, 12}, Case{60, 12}, Case{0, 0}, Case{-1, 0}})
        EXPECT_EQ(SumNewest(h, c.period), c.sum) << "period " << c.period;
}

TEST_F(MainViewTest, QuotaReminderOnlyWhenEnabledAndDue)
{
    Create();
    struct Case {
        bool enabled;
        int nextNotifyDays;  // relative to now
        bool asked;
    };
    for (const Case& c : {Case{false, -1, false}, Case{true, 1, false}, Case{true, -1, true}}) {
        Settings().QuotaNotifyEnabled = c.enabled;
        Settings().QuotaNextNotify = Now() + c.nextNotifyDays;
        state->Log.clear();
        view->CheckQuota();
        EXPECT_EQ(state->Log.contains("GetQuotaStatus"), c.asked)
            << "enabled " << c.enabled << " next " << c.nextNotifyDays;
    }
}

TEST_F(MainViewTest, TrayIconShowsPauseAndDeviceError)
{
    Create();
    const QImage normal = IconImage(view->TrayIcon());
    ASSERT_FALSE(normal.isNull());
    EXPECT_FALSE(IsGrey(normal));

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

}  // namespace
}  // namespace quellix
