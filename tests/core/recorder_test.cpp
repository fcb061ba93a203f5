// The recorder without any window: fake services that log every call show which
// steps each tick runs, the gate's pause and resume with the booking before the
// reset, the workers, the quit's save and errors reported once; then the program's
// own services over the real registry, election and a database file.
#include "core/recorder.h"

#include "core/adapters.h"
#include "core/db.h"
#include "core/engine_services.h"
#include "core/settings.h"
#include "general/date_time.h"
#include "support/fake_engine.h"
#include "support/fake_net.h"
#include "support/qt_print.h"
#include "support/recording_env.h"

#include <gtest/gtest.h>

using namespace quellix;

namespace {

class RecorderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FreeSettings();
        Settings().NetSelection = 0;
        recorder.OnError = [this](const QString& e) { errors << e; };
        recorder.OnRead = [this] { state.Log << "(read)"; };
        recorder.OnSaved = [this] { state.Log << "(saved)"; };
        recorder.OnStateChanged = [this] { ++stateChanges; };
    }
    void TearDown() override { FreeSettings(); }

    // Runs the tick numbered `tick` and answers the steps it took.
    QStringList Tick(uint32_t tick)
    {
        state.Log.clear();
        recorder.SetTickCount(tick - 1);
        recorder.Tick();
        return state.Log;
    }

    test::TFakeEngineState state;
    test::TFakeRecorderServices fake{state};
    TRecorder recorder{fake};
    QStringList errors;
    int stateChanges = 0;
};

// A case's own services, their answers and log in the same object.
struct FakeServices : test::TFakeEngineState, test::TFakeRecorderServices {
    FakeServices() : test::TFakeRecorderServices(static_cast<test::TFakeEngineState&>(*this)) {}
};

const QStringList kExitSave{"Refresh", "LimitDatabaseWait 2000", "SaveToDB"};

TEST_F(RecorderTest, TicksRunExactlyTheirSteps)
{
    recorder.Start();
    struct Case {
        uint32_t tick;
        QStringList steps;
    };
    const Case cases[] = {
        {1, {"Refresh", "(read)"}},
        {59, {"Refresh", "(read)"}},
        {60, {"Refresh", "(read)", "SaveToDB", "(saved)"}},
        {61, {"Refresh", "(read)"}},
        {0, {"Refresh", "(read)", "SaveToDB", "(saved)"}},  // the count wrapped: 0 is a minute's
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Tick(c.tick), c.steps) << "tick " << c.tick;
        EXPECT_EQ(recorder.TickCount(), c.tick);
    }
    EXPECT_FALSE(recorder.Paused());
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(RecorderTest, ClosedGateBooksThenPausesOnceAndResumesOnce)
{
    Settings().NetSelection = 1;
    Settings().EnableUptime = true;
    Settings().EnablePeerSync = true;
    recorder.Elect();
    recorder.Start();
    recorder.ApplySettings();
    EXPECT_EQ(Tick(1), (QStringList{"Refresh", "(read)"}));

    state.NetworkSelected = false;
    // The bytes counted since the last minute save are booked before the reset.
    EXPECT_EQ(Tick(2), (QStringList{"SaveToDB", "ResetActiveItems"}));
    EXPECT_TRUE(recorder.Paused());
    EXPECT_EQ(stateChanges, 1);
    for (uint32_t t : {3u, 60u})
        EXPECT_EQ(Tick(t), QStringList{}) << "tick " << t;

    state.NetworkSelected = true;
    EXPECT_EQ(Tick(61), (QStringList{"Refresh", "(read)"}));
    EXPECT_FALSE(recorder.Paused());
    EXPECT_EQ(stateChanges, 2);
    EXPECT_EQ(state.Switches,
              (QStringList{"Uptime on", "PeerSync on", "Uptime off", "PeerSync off", "Uptime on", "PeerSync on"}));

    // Right after a minute's save a pause has nothing to book.
    EXPECT_EQ(Tick(120), (QStringList{"Refresh", "(read)", "SaveToDB", "(saved)"}));
    state.NetworkSelected = false;
    EXPECT_EQ(Tick(121), QStringList{"ResetActiveItems"});
}

TEST_F(RecorderTest, WorkersWaitForTheFirstOpenGate)
{
    Settings().EnableUptime = true;
    Settings().EnablePeerSync = true;
    state.Primary = false;
    recorder.ApplySettings();
    EXPECT_TRUE(state.Switches.isEmpty());
    state.Primary = true;
    Tick(1);
    EXPECT_EQ(state.Switches, (QStringList{"Uptime on", "PeerSync on"}));
    Tick(2);
    EXPECT_EQ(state.Switches.size(), 2);
}

TEST_F(RecorderTest, TheQuitSavesOnceWhenThisCopyRecordsThroughAnOpenGate)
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
        FakeServices fake;
        TRecorder rec(fake);
        rec.Start();
        fake.Primary = c.primary;
        fake.NetworkSelected = c.networkSelected;
        rec.SetTickCount(2);
        rec.Tick();
        fake.Log.clear();
        rec.SaveOnExit();
        rec.SaveOnExit();
        EXPECT_EQ(fake.Log, c.steps) << c.what;
        // The sources that still hold counts (the per-application helper's last
        // answer) are ended just before the last reading, so that the save books
        // what they hand over; a quit that books nothing ends none.
        const QStringList ended{"EndSourcesForQuit after 0 refreshes"};
        EXPECT_EQ(fake.Sources, c.steps.isEmpty() ? QStringList() : ended) << c.what;
        // A session end that was cancelled: after the next tick the quit saves again,
        // the ended sources counting again (once).
        fake.Primary = fake.NetworkSelected = true;
        rec.Tick();
        rec.Tick();
        fake.Log.clear();
        EXPECT_EQ(fake.Sources, c.steps.isEmpty() ? QStringList() : ended + QStringList{"RestartEndedSources"})
            << c.what;
        fake.Sources.clear();
        rec.SaveOnExit();
        EXPECT_EQ(fake.Log, kExitSave) << c.what;
        EXPECT_EQ(fake.Sources, ended) << c.what;
    }
}

TEST_F(RecorderTest, AFailedQuitSaveIsLoggedWithWhatIsLostAndNotShown)
{
    recorder.Start();
    Tick(5);
    state.FailSave = true;
    static QStringList* sink = nullptr;
    QStringList messages;
    sink = &messages;
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) {
        if (sink)
            sink->append(m);
    });
    state.Log.clear();
    recorder.SaveOnExit();
    qInstallMessageHandler(previous);
    sink = nullptr;
    EXPECT_EQ(state.Log, kExitSave);
    const QStringList lost = messages.filter(QStringLiteral("could not be saved"));
    ASSERT_EQ(lost.size(), 1) << messages.join('\n').toStdString();
    EXPECT_TRUE(lost[0].contains(QStringLiteral("1234 bytes received and 567 bytes sent"))) << lost[0].toStdString();
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(RecorderTest, AFailedQuitSaveKeepsWhatItCountedForTheNextStartToBook)
{
    SetClockFixed(QDateTime(QDate(2026, 3, 2), QTime(10, 59, 59)));
    recorder.Start();
    EXPECT_EQ(state.KeptBookings, 0) << "not before the first tick that records";
    Tick(5);
    Tick(6);
    EXPECT_EQ(state.KeptBookings, 1) << "once per run, at its first tick that records";
    state.FailSave = true;
    state.CanKeep = true;
    // The quit comes in the next hour: the hour that ended keeps its own bytes.
    SetClockFixed(QDateTime(QDate(2026, 3, 2), QTime(11, 0, 1)));
    static QStringList* sink = nullptr;
    QStringList messages;
    sink = &messages;
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) {
        if (sink)
            sink->append(m);
    });
    recorder.SaveOnExit();
    qInstallMessageHandler(previous);
    sink = nullptr;
    ResetClock();
    ASSERT_EQ(state.KeptAt.size(), 1);
    EXPECT_EQ(DateOf(state.KeptAt[0]), EncodeDate(2026, 3, 2));
    EXPECT_EQ(HourOf(state.KeptAt[0]), 10);
    const QStringList kept = messages.filter(QStringLiteral("could not be saved"));
    ASSERT_EQ(kept.size(), 1) << messages.join('\n').toStdString();
    EXPECT_TRUE(kept[0].contains(QStringLiteral("are kept in /data/Quellix.db3.unsaved-1"))) << kept[0].toStdString();
    EXPECT_TRUE(messages.filter(QStringLiteral("is lost")).isEmpty());
    EXPECT_FALSE(recorder.CountedSinceSave());
    EXPECT_TRUE(errors.isEmpty());
}

// The counter readings follow the run that records: its first tick that records
// books what a run that ended unseen left (after the kept quits); a pause forgets
// them, and the next reading starts afresh; the quit's save ends them, and a tick
// after a cancelled session end stores them again without booking a gap.
TEST_F(RecorderTest, TheRecordingRunCarriesTheCounterReadings)
{
    recorder.Start();
    EXPECT_TRUE(state.Readings.isEmpty()) << "not before the first tick that records";
    Tick(1);
    EXPECT_EQ(state.Readings, (QStringList{"BookKeptUsage", "BookCounterGaps gaps"}));
    state.Readings.clear();
    Tick(2);
    Tick(60);
    EXPECT_EQ(state.Readings, QStringList{"save"});

    Tick(61);
    state.Readings.clear();
    Settings().NetSelection = 1;
    state.NetworkSelected = false;
    Tick(62);
    EXPECT_EQ(state.Readings, (QStringList{"save", "ForgetCounterReadings"}));
    state.Readings.clear();
    state.NetworkSelected = true;
    Tick(63);
    EXPECT_EQ(state.Readings, QStringList{"BookCounterGaps no gaps"}) << "what moved while paused is nobody's";

    state.Readings.clear();
    recorder.SaveOnExit();
    EXPECT_EQ(state.Readings, (QStringList{"EndCounterReadings", "save"}));
    state.Readings.clear();
    Tick(64);
    EXPECT_EQ(state.Readings, QStringList{"BookCounterGaps no gaps"});
}

// A copy that waits for the election leaves the recording copy's readings alone and
// books the gap at its first reading after it took over; when the quit's kept usage
// cannot be booked first, no gap is.
TEST_F(RecorderTest, ACopyTakingOverBooksTheGapAfterTheKeptQuits)
{
    for (const bool keptFails : {false, true}) {
        SCOPED_TRACE(keptFails);
        FakeServices e;
        e.Primary = false;
        e.FailKeptBooking = keptFails;
        TRecorder rec(e);
        rec.Start();
        for (uint32_t t = 1; t <= 3; ++t) {
            rec.SetTickCount(t - 1);
            rec.Tick();
        }
        EXPECT_TRUE(rec.Paused());
        EXPECT_TRUE(e.Readings.isEmpty()) << e.Readings.join(' ').toStdString();
        e.Primary = true;
        rec.Tick();
        EXPECT_EQ(e.Readings, (QStringList{"BookKeptUsage", keptFails ? "BookCounterGaps no gaps"
                                                                       : "BookCounterGaps gaps"}));
        e.Readings.clear();
        rec.Tick();
        EXPECT_EQ(e.Readings, keptFails ? QStringList{"BookKeptUsage"} : QStringList{});
    }
}

// A copy taking over whose booking of its first reading fails (another program keeps
// the file's lock for longer than a write waits) makes it again at every tick, from
// the same first reading, and no save of its run comes first: neither the minute's
// nor the one that ends an hour. Once it gets through, the saves follow as ever; a
// quit before that tries it once more, then saves.
TEST_F(RecorderTest, AFailedFirstBookingIsMadeAgainBeforeAnySave)
{
    for (const bool quit : {false, true}) {
        SCOPED_TRACE(quit ? "quit before it got through" : "it gets through");
        SetClockFixed(QDateTime(QDate(2026, 3, 2), QTime(10, 59, 0)));
        FakeServices e;
        e.Primary = false;
        TRecorder rec(e);
        rec.Start();
        const auto tick = [&](uint32_t t) {
            e.Readings.clear();
            rec.SetTickCount(t - 1);
            rec.Tick();
            return e.Readings;
        };
        tick(1);
        EXPECT_TRUE(rec.Paused());
        e.Primary = true;
        e.FailGapBooking = true;
        EXPECT_EQ(tick(59), (QStringList{"BookKeptUsage", "BookCounterGaps gaps"}));
        EXPECT_EQ(tick(60), QStringList{"BookCounterGaps gaps"});
        SetClockFixed(QDateTime(QDate(2026, 3, 2), QTime(11, 0, 1)));
        EXPECT_EQ(tick(61), QStringList{"BookCounterGaps gaps"});
        EXPECT_EQ(e.Log.count(QStringLiteral("Refresh")), 4);
        EXPECT_EQ(e.Log.filter(QStringLiteral("SaveToDB")), QStringList{});
        if (quit) {
            e.Readings.clear();
            rec.SaveOnExit();
            EXPECT_EQ(e.Readings, (QStringList{"BookCounterGaps gaps", "EndCounterReadings", "save"}));
        } else {
            e.FailGapBooking = false;
            EXPECT_EQ(tick(62), QStringList{"BookCounterGaps gaps"});
            EXPECT_EQ(tick(63), QStringList{});
            EXPECT_EQ(tick(120), QStringList{"save"});
        }
    }
    ResetClock();
}

// Nothing counted since the last save at the quit: the readings are deleted all the
// same, so the next start books nothing of the time no copy ran.
TEST_F(RecorderTest, AQuitWithNothingToSaveStillEndsTheReadings)
{
    Tick(60);
    state.Readings.clear();
    recorder.SaveOnExit();  // no start: no last reading
    EXPECT_EQ(state.Readings, QStringList{"ForgetCounterReadings"});
}

TEST_F(RecorderTest, NoTickRunsInsideAnother)
{
    int nested = 0;
    state.OnRefresh = [&] {
        if (nested++ == 0) {
            EXPECT_FALSE(recorder.Tick());  // what a step spinning the event loop would cause
        }
    };
    EXPECT_EQ(Tick(1), (QStringList{"Refresh", "(read)"}));
    EXPECT_EQ(recorder.TickCount(), 1u);
}

TEST_F(RecorderTest, StepsFailingEveryTickAreReportedOnceUntilTheyWork)
{
    struct Case {
        const char* what;
        bool FakeServices::*fail;
        uint32_t firstTick;  // each case ticks a minute's ticks
        QString error;
    };
    const Case cases[] = {
        {"reading", &FakeServices::FailRefresh, 1, QStringLiteral("refresh failed")},
        {"minute save", &FakeServices::FailSave, 60, QStringLiteral("disk I/O error")},
    };
    for (const Case& c : cases) {
        FakeServices fake;
        TRecorder rec(fake);
        QStringList shown;
        rec.OnError = [&](const QString& e) { shown << e; };
        fake.*c.fail = true;
        for (uint32_t t = c.firstTick; t < c.firstTick + 4 * 60; t += 60) {
            rec.SetTickCount(t - 1);
            rec.Tick();
        }
        EXPECT_EQ(shown, QStringList{c.error}) << c.what;
        fake.*c.fail = false;
        rec.SetTickCount(c.firstTick - 1);
        rec.Tick();
        fake.*c.fail = true;
        rec.SetTickCount(c.firstTick - 1);
        rec.Tick();
        EXPECT_EQ(shown, (QStringList{c.error, c.error})) << c.what;
    }
}

TEST_F(RecorderTest, AllNetworksIgnoreTheSelection)
{
    Settings().NetSelection = 0;
    state.NetworkSelected = false;
    recorder.Start();
    EXPECT_EQ(Tick(1), (QStringList{"Refresh", "(read)"}));
    EXPECT_FALSE(recorder.Paused());
}

// Another copy records: this one resets its items once and then neither reads nor
// books, at the minute or at the quit.
TEST_F(RecorderTest, ACopyThatDoesNotRecordNeverReadsNorBooks)
{
    state.Primary = false;
    recorder.Elect();
    recorder.Start();
    EXPECT_EQ(Tick(1), QStringList{"ResetActiveItems"});
    EXPECT_TRUE(recorder.Paused());
    EXPECT_FALSE(recorder.LastPrimary());
    for (uint32_t t : {2u, 59u, 60u, 61u, 120u})
        EXPECT_EQ(Tick(t), QStringList{}) << "tick " << t;
    state.Log.clear();
    recorder.SaveOnExit();
    EXPECT_EQ(state.Log, QStringList{});
    EXPECT_TRUE(errors.isEmpty());
}

// No data folder for the election: nothing is recorded, and the failure is reported
// once until the election has worked again.
TEST_F(RecorderTest, AnElectionFailingEveryTickIsReportedOnceUntilItWorks)
{
    state.FailElection = true;
    recorder.Elect();  // the creation's own try is the first failure
    for (uint32_t t = 1; t <= 5; ++t)
        EXPECT_EQ(Tick(t), QStringList{}) << "tick " << t;
    EXPECT_EQ(errors, QStringList{"Cannot create folder /nowhere: Permission denied"});

    state.FailElection = false;
    EXPECT_EQ(Tick(6), (QStringList{"Refresh", "(read)"}));
    state.FailElection = true;
    Tick(7);
    EXPECT_EQ(errors.size(), 2);
}

TEST_F(RecorderTest, ADatabaseThatWasBusyAtTheStartIsAnnouncedOnceInUse)
{
    int ready = 0;
    recorder.OnDatabaseReady = [&] { ++ready; };
    state.DatabaseWaiting = true;
    state.Primary = false;
    recorder.SetDatabaseWaiting(true);
    EXPECT_EQ(Tick(1), QStringList{"ResetActiveItems"});
    EXPECT_EQ(ready, 0);
    state.DatabaseWaiting = false;
    state.Primary = true;
    EXPECT_EQ(Tick(2), (QStringList{"Refresh", "(read)"}));
    Tick(3);
    EXPECT_EQ(ready, 1);
}

TEST_F(RecorderTest, RecordingStartsWithOneReading)
{
    recorder.Start();
    EXPECT_EQ(state.Log, QStringList{"Refresh"});
    EXPECT_TRUE(recorder.Started());
}

TEST_F(RecorderTest, TheFirstTickOfAnHourBooksTheEndedHourBeforeItReads)
{
    SetClockFixed(QDateTime(QDate(2026, 3, 10), QTime(13, 59, 35)));
    recorder.Start();
    SetClockFixed(QDateTime(QDate(2026, 3, 10), QTime(13, 59, 47)));
    EXPECT_EQ(Tick(5), (QStringList{"Refresh", "(read)"}));
    SetClockFixed(QDateTime(QDate(2026, 3, 10), QTime(14, 0, 0)));
    EXPECT_EQ(Tick(6), (QStringList{"SaveToDBAt 2026-03-10 13:59:47", "(saved)", "Refresh", "(read)"}));
    EXPECT_EQ(Tick(7), (QStringList{"Refresh", "(read)"}));

    // An hour change with nothing counted since the last save books nothing more.
    EXPECT_EQ(Tick(60), (QStringList{"Refresh", "(read)", "SaveToDB", "(saved)"}));
    SetClockFixed(QDateTime(QDate(2026, 3, 10), QTime(15, 0, 0)));
    EXPECT_EQ(Tick(61), (QStringList{"Refresh", "(read)"}));

    // A failed save of the ended hour is reported like the minute's; the tick reads on.
    state.FailSave = true;
    SetClockFixed(QDateTime(QDate(2026, 3, 10), QTime(16, 0, 1)));
    EXPECT_EQ(Tick(62), (QStringList{"SaveToDBAt 2026-03-10 15:00:00", "Refresh", "(read)"}));
    EXPECT_EQ(errors, QStringList{"disk I/O error"});
    state.FailSave = false;

    // The quit and the pause keep the ended hour apart too.
    SetClockFixed(QDateTime(QDate(2026, 3, 10), QTime(17, 0, 0)));
    state.Log.clear();
    recorder.SaveOnExit();
    EXPECT_EQ(state.Log,
              (QStringList{"LimitDatabaseWait 2000", "SaveToDBAt 2026-03-10 16:00:01", "Refresh", "SaveToDB"}));
    Tick(63);
    Settings().NetSelection = 1;
    state.NetworkSelected = false;
    SetClockFixed(QDateTime(QDate(2026, 3, 11), QTime(0, 0, 0)));
    EXPECT_EQ(Tick(64), (QStringList{"SaveToDBAt 2026-03-10 17:00:00", "ResetActiveItems"}));
    ResetClock();
}

// The program's services: the real registry over a stand-in adapter list, the real
// election in a private data folder and a real database file.
class RecorderProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(env.Valid());
        SetClockFixed(QDateTime(QDate(2026, 3, 10), QTime(14, 20)));
        ASSERT_TRUE(env.OpenElected());
    }
    static int64_t BookedIn(const QString& adapter)
    {
        TUsageTotals booked;
        Database().GetUsage(booked, EncodeDate(2026, 3, 10), EncodeDate(2026, 3, 10), {hsIgnoreHour, {}, adapter});
        return booked.DataIn;
    }

    test::TRecordingEnv env;
};

TEST_F(RecorderProgramTest, TheMinuteAndTheQuitBookWhatTheRegistryCounted)
{
    test::TFakeInterfaces interfaces({{QStringLiteral("eth0"), QStringLiteral("LAN"), 1000, 100, 1, 1, {}, {}, {},
                                       {test::FakeAddr("192.168.1.1")}}});
    const std::unique_ptr<TEngineServices> services = CreateProgramEngineServices();
    TRecorder recorder(*services);
    QStringList errors;
    recorder.OnError = [&](const QString& e) { errors << e; };
    recorder.Elect();
    EXPECT_TRUE(recorder.LastPrimary());
    recorder.Start();  // the base
    interfaces.AddTraffic(QStringLiteral("eth0"), 5000, 700);
    recorder.SetTickCount(59);
    recorder.Tick();
    EXPECT_EQ(BookedIn(QStringLiteral("eth0")), 5000);
    interfaces.AddTraffic(QStringLiteral("eth0"), 300, 0);
    recorder.SaveOnExit();
    EXPECT_EQ(BookedIn(QStringLiteral("eth0")), 5300);
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

}  // namespace
