// The engine's schedule without any window, under QCoreApplication on the settable
// clock: which steps each tick and each minute run and in what order, the quota
// reminder, the automatic reports started after the minute's save (a real database
// file and report file), the scheduled speed test's due ticks (its service refused
// on loopback), the first scheduled test under the real election (a speed test
// service on loopback), the notification rule's tick, the graph-data file and line,
// the workers switched by the settings, the settings' change signal, the election's
// immediate reading, the loads after a busy database and the weekly update check.
#include "core/engine.h"

#include "core/auto_reports.h"
#include "core/db.h"
#include "core/multi_sync.h"
#include "core/notify.h"
#include "core/settings.h"
#include "core/settings_signal.h"
#include "core/speed_test_auto.h"
#include "general/date_time.h"
#include "general/online_update.h"
#include "reporting/csv.h"
#include "support/fake_engine.h"
#include "support/python_process.h"
#include "support/qt_print.h"
#include "support/usage_fixture.h"
#include "support/wait_until.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <gtest/gtest.h>

using namespace quellix;

namespace {

// The engine's fake services; the election may be the program's own.
struct FakeState : test::TFakeEngineState {
    // The election is the program's own (MultiSync) rather than Primary.
    bool RealElection = false;
    // The handler the engine gave for this copy's election.
    std::function<void()> Elected;
};

class FakeServices : public test::TFakeEngineServices {
public:
    explicit FakeServices(FakeState& state) : TFakeEngineServices(state), s(state) {}

    bool IsPrimary() override
    {
        return s.RealElection ? MultiSync().IsPrimary() : TFakeEngineServices::IsPrimary();
    }
    void SetElectedHandler(std::function<void()> handler) override { s.Elected = std::move(handler); }

private:
    FakeState& s;
};

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::SetLocalClock(2026, 3, 2, 10, 0);
        TSettings& s = Settings();
        s.NetSelection = 0;
        s.Hidden.GraphDataPeriod = 0;
        // Nothing the engine starts may leave this machine.
        s.SpeedTestUrl = QStringLiteral("http://127.0.0.1:9");
        s.SpeedTestPingTarget = QStringLiteral("127.0.0.1");
        s.UpdateVersionUrl = QStringLiteral("http://127.0.0.1:9/version.txt");
        engine.OnError = [this](const QString& error) { errors << error; };
        engine.OnQuotaReminder = [this](const QString& text) {
            reminders << text;
            return true;
        };
        engine.OnRecorded = [this] { state.Log << "(recorded)"; };
        engine.OnTickEnd = [this] { state.Log << "(tick end)"; };
    }
    void TearDown() override
    {
        FreeAutoSpeedTest();
        FreeAutoReports();
        FreeNotifyHandler();
    }

    // Runs the tick numbered `tick` and answers the steps it took.
    QStringList Tick(uint32_t tick)
    {
        state.Log.clear();
        engine.Recorder().SetTickCount(tick - 1);
        engine.Tick();
        return state.Log;
    }

    // The database, settings and clock of the case, undone after it.
    test::TUsageEnv usage;
    FakeState state;
    TEngine engine{std::make_unique<FakeServices>(state)};
    QStringList errors;
    QStringList reminders;
};

TEST_F(EngineTest, EachTickRunsItsStepsInTheirOrder)
{
    Settings().QuotaNotifyEnabled = true;
    Settings().QuotaNextNotify = Now() - 1;
    struct Case {
        uint32_t tick;
        bool primary;
        QStringList steps;
    };
    const QStringList minute{"Refresh", "SaveToDB", "GetQuotaStatus", "(recorded)", "(tick end)"};
    const Case cases[] = {
        {1, true, {"Refresh", "(recorded)", "(tick end)"}},
        {59, true, {"Refresh", "(recorded)", "(tick end)"}},
        {60, true, minute},
        {61, true, {"Refresh", "(recorded)", "(tick end)"}},
        {120, true, minute},
        // Another copy records: the items are reset, nothing is read, booked or
        // checked; the windows tick.
        {180, false, {"ResetActiveItems", "(tick end)"}},
    };
    for (const Case& c : cases) {
        state.Primary = c.primary;
        EXPECT_EQ(Tick(c.tick), c.steps) << "tick " << c.tick;
    }
    EXPECT_TRUE(errors.isEmpty()) << errors.join(", ").toStdString();
}

TEST_F(EngineTest, QuotaReminderAtTheMinuteWhenSwitchedOnDueAndReached)
{
    const QString text = QStringLiteral("Your quota has reached 80%. Choose 'Quota' from the pop-up menu for details.");
    struct Case {
        bool enabled;
        int64_t nextNotifyMinutes;  // from now
        bool reached;
        bool asked;
        bool shown;
    };
    const Case cases[] = {
        {false, -1, true, false, false},
        {true, 1, true, false, false},
        {true, -1, false, true, false},
        {true, -1, true, true, true},
    };
    for (const Case& c : cases) {
        Settings().QuotaNotifyEnabled = c.enabled;
        Settings().QuotaNextNotify = Now() + static_cast<double>(c.nextNotifyMinutes) / (24 * 60);
        state.QuotaReached = c.reached;
        reminders.clear();
        const QStringList steps = Tick(60);
        EXPECT_EQ(steps.contains("GetQuotaStatus"), c.asked) << "enabled " << c.enabled << " next "
                                                             << c.nextNotifyMinutes << " reached " << c.reached;
        EXPECT_EQ(reminders, c.shown ? QStringList{text} : QStringList{});
        // Between the minutes the quota is not looked at.
        EXPECT_FALSE(Tick(61).contains("GetQuotaStatus"));
    }

    // A reminder put off by two minutes comes at the first minute after that.
    Settings().QuotaNotifyEnabled = true;
    Settings().QuotaNextNotify = Now() + 2.0 / (24 * 60);
    state.QuotaReached = true;
    reminders.clear();
    Tick(120);
    AdvanceClock(60 * 1000);
    Tick(180);
    EXPECT_TRUE(reminders.isEmpty());
    AdvanceClock(61 * 1000);
    Tick(240);
    EXPECT_EQ(reminders, QStringList{text});
}

TEST_F(EngineTest, AutomaticReportsStartAfterTheMinutesSave)
{
    TQuellixDB& db = usage.NewDatabase();
    (void)db;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto report = std::make_unique<TAutoReport>();
    report->Name = QUuid::createUuid();
    report->Output = roFile;
    report->Format = rfCSV;
    report->SetContent(rcUsage);
    report->Target = dir.filePath(QStringLiteral("net-%yyyy%-%mm%-%dd%.csv"));
    AutoReports().Add(std::move(report));
    AutoReports().SaveAll();
    FreeAutoReports();  // the engine reads the table itself, as at a start

    for (uint32_t tick : {1u, 59u}) {
        Tick(tick);
        EXPECT_EQ(AutoReportsIfCreated() ? AutoReportsIfCreated()->RunningCount() : 0, 0) << "tick " << tick;
    }
    EXPECT_EQ(Tick(60), (QStringList{"Refresh", "SaveToDB", "(recorded)", "(tick end)"}));
    ASSERT_NE(AutoReportsIfCreated(), nullptr);
    const QString file = dir.filePath(QStringLiteral("net-2026-03-02.csv"));
    QElapsedTimer timer;
    timer.start();
    while (!(QFile::exists(file) && AutoReports().RunningCount() == 0) && timer.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(QFile::exists(file));
    ASSERT_EQ(AutoReports().Count(), 1);
    EXPECT_TRUE(AutoReports().At(0)->LastError.isEmpty()) << AutoReports().At(0)->LastError.toStdString();
    // Done for the day: the next minute starts nothing.
    Tick(120);
    EXPECT_EQ(AutoReports().RunningCount(), 0);
    EXPECT_TRUE(errors.isEmpty()) << errors.join(", ").toStdString();
}

TEST_F(EngineTest, ScheduledSpeedTestStartsOnlyOnItsDueTicksInTheRecordingInstance)
{
    struct Case {
        bool enabled;
        bool primary;
        int32_t minutes;
        uint32_t tick;
        bool started;
    };
    const Case cases[] = {
        {false, true, 5, 1, false},
        {true, false, 5, 1, false},
        {true, true, 5, 2, false},
        {true, true, 5, 300, false},
        {true, true, 5, 1, true},
        {true, true, 5, 301, true},
        {true, true, 0, 3601, true},
    };
    for (const Case& c : cases) {
        Settings().EnableAutoSpeedTest = c.enabled;
        Settings().AutoSpeedTestMinutes = c.minutes;
        state.Primary = c.primary;
        Tick(c.tick);
        EXPECT_EQ(AutoSpeedTestIfCreated() != nullptr, c.started)
            << "enabled " << c.enabled << " primary " << c.primary << " every " << c.minutes << " tick " << c.tick;
        FreeAutoSpeedTest();
    }
}

// The real election in a data folder of the case's own, where another copy (a second
// election in this process: the lock belongs to each open file) records at first,
// and a speed test service on loopback. The engine's election begins as the main
// form's creation begins it, while the other copy records.
class EngineElectionTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        ASSERT_TRUE(data.isValid());
        oldData = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
        FreeMultiSync();
        usage.NewDatabase();
        server = std::make_unique<test::TPythonServer>(QStringLiteral("speed_server.py"), QStringList{});
        ASSERT_TRUE(server->Started()) << server->Error().toStdString();
        TSettings& s = Settings();
        s.SpeedTestUrl = QStringLiteral("http://127.0.0.1:%1").arg(server->Port());
        s.EnableAutoSpeedTest = true;
        s.AutoSpeedTestMinutes = 5;
        otherCopy = std::make_unique<TMultiSync>(TMultiSync::DefaultFolder());
        ASSERT_TRUE(test::WaitUntil([this] { return otherCopy->IsPrimary(); })) << "the other copy was not elected";
        state.RealElection = true;
        engine.Recorder().Elect();
        ASSERT_FALSE(engine.Recorder().LastPrimary());
    }
    void TearDown() override
    {
        EngineTest::TearDown();
        otherCopy.reset();
        FreeMultiSync();
        if (oldData.isEmpty())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", oldData);
    }

    // The other copy ends, and this one wins the election.
    void OtherCopyEnds()
    {
        otherCopy.reset();
        ASSERT_TRUE(test::WaitUntil([] { return MultiSync().IsPrimary(); })) << "this copy was not elected";
    }
    // A scheduled test runs (it starts once the service has answered).
    static bool TestRuns()
    {
        return QTest::qWaitFor([] {
            const TAutoSpeedTest* test = AutoSpeedTestIfCreated();
            return test && test->Running();
        }, test::kStartBoundMs);
    }

    QTemporaryDir data;
    QByteArray oldData;
    std::unique_ptr<test::TPythonServer> server;
    std::unique_ptr<TMultiSync> otherCopy;
};

// The usual start: the election ends after the creation, before the first tick.
TEST_F(EngineElectionTest, TheFirstScheduledTestStartsOnTheFirstTick)
{
    OtherCopyEnds();
    EXPECT_EQ(Tick(1), (QStringList{"Refresh", "(recorded)", "(tick end)"}));
    ASSERT_NE(AutoSpeedTestIfCreated(), nullptr) << "no test on the first tick";
    EXPECT_TRUE(TestRuns()) << "no scheduled test runs";
    EXPECT_TRUE(engine.Recorder().LastPrimary());
    EXPECT_TRUE(errors.isEmpty()) << errors.join(", ").toStdString();
}

// The other copy records through the first ticks: the test due on the first tick
// starts on the first tick this copy records, and the later ones keep to the period.
TEST_F(EngineElectionTest, AfterALateElectionTheDueTestStartsOnTheFirstRecordedTick)
{
    for (uint32_t tick = 1; tick <= 3; ++tick) {
        EXPECT_FALSE(Tick(tick).contains(QStringLiteral("(recorded)"))) << "tick " << tick;
        EXPECT_EQ(AutoSpeedTestIfCreated(), nullptr) << "tick " << tick;
    }
    OtherCopyEnds();
    EXPECT_TRUE(Tick(4).contains(QStringLiteral("(recorded)")));
    ASSERT_NE(AutoSpeedTestIfCreated(), nullptr) << "no test on the first recorded tick";
    EXPECT_TRUE(TestRuns()) << "no scheduled test runs";
    FreeAutoSpeedTest();
    for (uint32_t tick : {5u, 61u, 300u}) {
        Tick(tick);
        EXPECT_EQ(AutoSpeedTestIfCreated(), nullptr) << "tick " << tick;
    }
    Tick(301);
    EXPECT_NE(AutoSpeedTestIfCreated(), nullptr) << "tick 301";
    EXPECT_TRUE(errors.isEmpty()) << errors.join(", ").toStdString();
}

TEST_F(EngineTest, NotificationRuleGetsTheNewestSamplesOfEachRecordedTick)
{
    test::ArmHeavyDownloadRule();
    QStringList messages;
    NotifyHandler().OnMessage = [&](TNotifyHandler* sender) { messages << sender->GetText(); };
    engine.ApplySettings();

    state.In.Push(1000);
    Tick(1);
    EXPECT_EQ(NotifyHandler().Window().BytesIn, 1000u);
    EXPECT_TRUE(messages.isEmpty());
    // While another copy records, the rule hears nothing.
    state.Primary = false;
    state.In.Push(5000);
    Tick(2);
    EXPECT_EQ(NotifyHandler().Window().BytesIn, 1000u);
    state.Primary = true;
    state.In.Push(100);
    Tick(3);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages.first().startsWith(QStringLiteral("Heavy download"))) << messages.first().toStdString();
    EXPECT_EQ(NotifyHandler().Window().BytesIn, 0u);  // rearmed
    NotifyHandler().OnMessage = nullptr;
}

TEST_F(EngineTest, GraphDataFileGetsALineEveryPeriodAfterTheReading)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("graph.csv"));
    Settings().Hidden.GraphDataFile = file;
    Settings().Hidden.GraphDataPeriod = 3;
    for (uint64_t v : {1000u, 100u, 10u, 1u}) {  // pushed oldest first: newest is 1
        state.In.Push(v);
        state.Out.Push(2 * v);
    }
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    Tick(2);
    EXPECT_FALSE(QFile::exists(file));
    Tick(3);
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("3/2/26,10:00:00 AM,111,222\r\n"));
    QLocale::setDefault(QLocale::c());
}

TEST_F(EngineTest, SettingsSwitchTheMonitorAndTheExchangeWhileTheGateIsOpen)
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
        FakeState st;
        st.Primary = c.primary;
        TEngine e{std::make_unique<FakeServices>(st)};
        e.Recorder().Elect();
        e.ApplySettings();
        EXPECT_EQ(st.UptimeOn, c.uptimeOn) << c.uptime << c.peerSync << c.primary;
        EXPECT_EQ(st.PeerSyncOn, c.peerSyncOn) << c.uptime << c.peerSync << c.primary;
    }

    // Settings applied later switch the running workers.
    Settings().EnableUptime = true;
    Settings().EnablePeerSync = true;
    engine.Recorder().Elect();
    engine.ApplySettings();
    state.Switches.clear();
    Settings().EnableUptime = false;
    engine.ApplySettings();
    EXPECT_EQ(state.Switches, QStringList{"Uptime off"});
    Settings().EnableUptime = true;
    Settings().EnablePeerSync = false;
    engine.ApplySettings();
    EXPECT_EQ(state.Switches, (QStringList{"Uptime off", "Uptime on", "PeerSync off"}));
    EXPECT_TRUE(errors.isEmpty()) << errors.join(", ").toStdString();
}

TEST_F(EngineTest, SettingsAppliedWhilePausedKeepTheMonitorAndTheExchangeOff)
{
    Settings().NetSelection = 1;
    Settings().EnableUptime = true;
    Settings().EnablePeerSync = true;
    engine.Recorder().Elect();
    engine.ApplySettings();
    EXPECT_TRUE(state.UptimeOn && state.PeerSyncOn);
    state.NetworkSelected = false;
    Tick(1);
    EXPECT_FALSE(state.UptimeOn || state.PeerSyncOn);
    state.Switches.clear();
    engine.ApplySettings();
    EXPECT_TRUE(state.Switches.isEmpty());
    EXPECT_FALSE(state.UptimeOn || state.PeerSyncOn);
}

TEST_F(EngineTest, AMonitorThatCannotStartIsReportedAndTheExchangeStillStarts)
{
    Settings().EnableUptime = true;
    Settings().EnablePeerSync = true;
    state.FailUptimeSwitch = true;
    engine.Recorder().Elect();
    engine.ApplySettings();
    EXPECT_TRUE(state.PeerSyncOn);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains(QStringLiteral("cannot start the monitor"))) << errors[0].toStdString();
}

// The settings window's OK and Apply reach the engine through the settings' one
// change signal; a change for the graph windows only, or an engine that is gone,
// hears nothing.
TEST_F(EngineTest, TheSettingsChangeSignalAppliesTheSettings)
{
    state.Log.clear();
    Settings().Changes().Notify(TSettingsScope::GraphWindows);
    EXPECT_TRUE(state.Log.isEmpty()) << state.Log.join(", ").toStdString();
    Settings().Changes().Notify(TSettingsScope::Everything);
    EXPECT_EQ(state.Log, (QStringList{"ResetHourStatusCache", "ApplyCustomRanges"}));

    FakeState st;
    {
        TEngine gone{std::make_unique<FakeServices>(st)};
    }
    Settings().Changes().Notify(TSettingsScope::Everything);
    EXPECT_TRUE(st.Log.isEmpty());
}

// The engine applies a change before the shell and the windows hear of it, even
// when they subscribed before the engine was made.
TEST_F(EngineTest, TheEngineAppliesAChangeBeforeTheWindowsHearIt)
{
    FakeState late;
    QStringList seenByWindow;
    QObject window;
    QObject::connect(&Settings().Changes(), &TSettingsSignal::Changed, &window,
                     [&](TSettingsScope) { seenByWindow = late.Log; });
    TEngine engineMadeLater{std::make_unique<FakeServices>(late)};
    late.Log.clear();
    Settings().Changes().Notify(TSettingsScope::Everything);
    EXPECT_EQ(seenByWindow, (QStringList{"ResetHourStatusCache", "ApplyCustomRanges"}));
}

// A copy that takes over from one that ended reads at once, from the event loop;
// before recording has started, and once the engine is gone, the election reads
// nothing.
TEST_F(EngineTest, BecomingTheRecordingInstanceReadsAtOnceOnceRecordingHasStarted)
{
    ASSERT_TRUE(state.Elected);
    state.Log.clear();
    state.Elected();
    QCoreApplication::processEvents();
    EXPECT_TRUE(state.Log.isEmpty()) << "not before the first reading";
    engine.Recorder().Start();
    state.Log.clear();
    state.Elected();
    EXPECT_TRUE(state.Log.isEmpty()) << "not on the election's own thread";
    QCoreApplication::processEvents();
    EXPECT_EQ(state.Log, (QStringList{"Refresh", "(recorded)", "(tick end)"}));

    FakeState st;
    {
        TEngine gone{std::make_unique<FakeServices>(st)};
        EXPECT_TRUE(st.Elected);
        gone.Recorder().Start();
        // Elected on the election's thread just before the engine goes: the word
        // still queued then reaches nothing.
        const std::function<void()> elected = st.Elected;
        elected();
    }
    EXPECT_FALSE(st.Elected) << "the handler is removed with the engine";
    st.Log.clear();
    QCoreApplication::processEvents();
    EXPECT_TRUE(st.Log.isEmpty()) << st.Log.join(", ").toStdString();
}

// The usage database was busy at the start: once it is in use, the engine loads
// from it again and applies the settings before the tick's reading, then tells the
// shell.
TEST_F(EngineTest, ADatabaseThatWasBusyAtTheStartIsLoadedAgainOnceInUse)
{
    FakeState st;
    st.DatabaseWaiting = true;
    // While the file waits, the election answers "not recording".
    st.Primary = false;
    TEngine e{std::make_unique<FakeServices>(st)};
    int ready = 0;
    e.OnDatabaseReady = [&] { ++ready; };
    e.Recorder().Elect();
    const auto tick = [&](uint32_t n) {
        st.Log.clear();
        e.Recorder().SetTickCount(n - 1);
        e.Tick();
        return st.Log;
    };
    EXPECT_EQ(tick(1), QStringList{"ResetActiveItems"});
    EXPECT_EQ(tick(2), QStringList{});
    st.DatabaseWaiting = false;
    st.Primary = true;
    EXPECT_EQ(tick(3), (QStringList{"LoadNetSelection", "LoadAdapters", "LoadSettings", "ResetHourStatusCache",
                                    "ApplyCustomRanges", "Refresh"}));
    EXPECT_EQ(ready, 1);
    EXPECT_EQ(tick(4), QStringList{"Refresh"});
    EXPECT_EQ(ready, 1);
}

TEST_F(EngineTest, UnwritableGraphDataFileIsReportedOnceAndRecordingGoesOn)
{
    QTemporaryDir dir;
    Settings().Hidden.GraphDataFile = dir.filePath(QStringLiteral("missing/folder/graph.csv"));
    Settings().Hidden.GraphDataPeriod = 1;
    for (uint32_t t = 58; t <= 61; ++t) {
        const QStringList steps = Tick(t);
        EXPECT_TRUE(steps.contains("Refresh")) << "tick " << t;
        EXPECT_EQ(steps.contains("SaveToDB"), t == 60) << "tick " << t;
        EXPECT_TRUE(steps.contains("(recorded)")) << "tick " << t;
    }
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors.first().contains(QStringLiteral("graph.csv")));

    // Written again once the folder exists, and a later failure is reported anew.
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("missing/folder")));
    Tick(62);
    QFile f(Settings().Hidden.GraphDataFile);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll().count('\n'), 1);
    f.close();
    ASSERT_TRUE(QDir(dir.filePath(QStringLiteral("missing"))).removeRecursively());
    Tick(63);
    EXPECT_EQ(errors.size(), 2);
}

TEST_F(EngineTest, GraphDataPeriodBelowOneNeverWrites)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("graph.csv"));
    Settings().Hidden.GraphDataFile = file;
    for (int period : {0, -5}) {
        Settings().Hidden.GraphDataPeriod = period;
        EXPECT_EQ(Tick(60), (QStringList{"Refresh", "SaveToDB", "(recorded)", "(tick end)"})) << "period " << period;
        engine.WriteGraphData();
    }
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_TRUE(errors.isEmpty());
}

// The automatic update check runs once a minute from the tick, recording or not,
// so a program whose settings are never applied again still checks weekly.
TEST_F(EngineTest, TheMinuteStepChecksForUpdatesAfterAWeekWithoutApplyingSettings)
{
    test::TPythonServer server{"url_server.py", {}};
    ASSERT_TRUE(server.Started()) << server.Error().toStdString();
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0"));
    TSettings& s = Settings();
    s.EnableUpdateAutoCheck = true;
    s.UpdateLastAutoCheck = static_cast<int32_t>(Date());
    s.UpdateVersionUrl = QStringLiteral("http://127.0.0.1:%1/body/1.0").arg(server.Port());
    engine.ApplySettings();
    EXPECT_EQ(engine.OnlineUpdate().RunningChecks(), 0);
    AdvanceClock(8LL * 24 * 3600 * 1000);
    for (uint32_t tick = 1; tick <= 59; ++tick)
        Tick(tick);
    EXPECT_EQ(engine.OnlineUpdate().RunningChecks(), 0);
    state.Primary = false;  // not the recording instance: the check is due all the same
    Tick(60);
    EXPECT_EQ(engine.OnlineUpdate().RunningChecks(), 1) << "once a minute";
    EXPECT_TRUE(QTest::qWaitFor([this] { return engine.OnlineUpdate().RunningChecks() == 0; }, test::kStartBoundMs))
        << "the update check did not finish";
    EXPECT_EQ(s.UpdateLastAutoCheck, static_cast<int32_t>(Date()));
    EXPECT_TRUE(state.Log.contains("SaveSettings")) << state.Log.join(", ").toStdString();
    EXPECT_TRUE(errors.isEmpty()) << errors.join(", ").toStdString();
    QCoreApplication::setApplicationVersion(QString());
}

TEST(EngineStartTest, MakingTheEngineMakesTheReportListSoCsvFilesAreUtf8)
{
    test::TUsageEnv usage;
    FakeState state;
    FreeAutoReports();
    SetCSVEncoding(TTextEncoding::teSystem);
    {
        TEngine engine{std::make_unique<FakeServices>(state)};
        EXPECT_EQ(CSVEncoding(), TTextEncoding::teUtf8);
    }
    FreeAutoReports();
    SetCSVEncoding(TTextEncoding::teSystem);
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

}  // namespace
