// The connection monitor on a real database file with scripted pings: the state
// machine's outage spans on the monotonic tick whatever the wall clock does, the
// hourly UPTIME row, the one DOWNTIME row per outage, the recording-instance rule,
// switching off during an outage, database failures logged and retried, listeners
// on the main thread, and both exports through real report writers.
#include "core/uptime.h"

#include "core/db.h"
#include "general/date_time.h"
#include "general/sqlite_db.h"
#include "reporting/csv.h"
#include "reporting/txt.h"
#include "support/report_example.h"
#include "support/scripted_ping.h"
#include "support/sqlite_helpers.h"
#include "support/wait_until.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <condition_variable>
#include <mutex>

namespace quellix {
namespace {

// --- the state machine ------------------------------------------------------------------------

// An outage runs, on the monotonic tick, from the last answer before it (from the
// first silent round when there was none) to the first answer after it: a cut from
// 06:12:31 to 06:13:17 between rounds ten seconds apart is never shorter than 46 s.
TEST(UptimeTracker, OutagesRunFromTheLastAnswerBeforeToTheFirstAfter)
{
    const TDateTime t0 = EncodeDateTime(2024, 10, 27, 1, 59, 50);
    struct Round {
        bool answered;
        TDateTime wall;   // the wall clock at the round's answer (or end, when silent)
        uint64_t tick;    // the monotonic tick at that moment
        int outageSeconds;  // -1: the round closes no outage
    };
    struct Case {
        const char* name;
        std::vector<Round> rounds;
        uint8_t finalState;
    };
    const double s = 1.0 / kSecondsPerDay;
    const Case cases[] = {
        {"first round up", {{true, t0, 1000, -1}}, usUp},
        {"first round down", {{false, t0, 1000, -1}}, usDown},
        {"three down then up",
         {{true, t0, 1000, -1}, {false, t0 + 10 * s, 11000, -1}, {false, t0 + 20 * s, 21000, -1},
          {false, t0 + 30 * s, 31000, -1}, {true, t0 + 40 * s, 41000, 40}},
         usUp},
        // Answers at 06:12:30 and 06:13:20 around a 46 s cut: 50 s, within a round of it
        // at each end.
        {"a cut between two rounds",
         {{true, t0, 1000, -1}, {false, t0 + 10 * s, 11000, -1}, {false, t0 + 40 * s, 41000, -1},
          {true, t0 + 50 * s, 51000, 50}, {true, t0 + 60 * s, 61000, -1}},
         usUp},
        {"two outages, each from its own last answer",
         {{true, t0, 1000, -1}, {false, t0 + 10 * s, 11000, -1}, {true, t0 + 20 * s, 21000, 20},
          {true, t0 + 30 * s, 31000, -1}, {false, t0 + 40 * s, 41000, -1}, {true, t0 + 50 * s, 51000, 20}},
         usUp},
        // The clock is set back an hour (the end of summer time) during the outage.
        {"wall clock set back",
         {{false, t0, 1000, -1}, {false, t0 + 10 * s - 1.0 / 24, 11000, -1}, {true, t0 + 20 * s - 1.0 / 24, 21000, 20}},
         usUp},
        // ... and forward by a day: the length is still the monotonic one.
        {"wall clock jumps ahead", {{false, t0, 1000, -1}, {true, t0 + 1.0, 8500, 7}}, usUp},
        {"up stays up", {{true, t0, 1000, -1}, {true, t0 + 10 * s, 11000, -1}}, usUp},
    };
    for (const Case& c : cases) {
        TUptimeTracker tracker;
        EXPECT_EQ(tracker.State(), usUnknown);
        TDateTime downSince = kNoDate;
        TDateTime lastAnswer = kNoDate;
        for (const Round& r : c.rounds) {
            const auto outage = r.answered ? tracker.OutageEndingAt(r.tick) : std::nullopt;
            EXPECT_EQ(outage.has_value(), r.outageSeconds >= 0) << c.name;
            if (outage) {
                EXPECT_EQ(outage->Seconds, r.outageSeconds) << c.name;
                EXPECT_EQ(outage->Began, downSince) << c.name;
            }
            const uint8_t before = tracker.State();
            tracker.EndRound(r.answered, r.wall, r.tick);
            if (!r.answered && before != usDown)
                downSince = lastAnswer != kNoDate ? lastAnswer : r.wall;
            if (r.answered)
                lastAnswer = r.wall;
        }
        EXPECT_EQ(tracker.State(), c.finalState) << c.name;
    }
}

TEST(UptimeTracker, StateTimeIsTheTimeOfTheChange)
{
    TUptimeTracker tracker;
    const TDateTime t = EncodeDateTime(2024, 5, 6, 10, 0, 0);
    tracker.EndRound(false, t, 100);
    tracker.EndRound(false, t + 0.001, 200);
    EXPECT_EQ(tracker.StateTime(), t);
    EXPECT_EQ(tracker.OutageEndingAt(100999)->Seconds, 100);  // 100.899 s, truncated
}

TEST(UptimeExport, AveragesRoundHalvesToEven)
{
    struct Case {
        int64_t total, count, average;
    };
    const Case cases[] = {{50, 2, 25}, {25, 2, 12}, {27, 2, 14}, {10, 3, 3}, {11, 3, 4}, {0, 0, 0}, {7, 0, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(AveragePing(c.total, c.count), c.average) << c.total << "/" << c.count;
}

TEST(UptimeTargets, ThreeProvidersInBothFamiliesInTheSameOrder)
{
    const QList<TIPAddr> targets = DefaultUptimeTargets();
    ASSERT_EQ(targets.size(), 6);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(targets[i].AddrType, atIPv4);
        EXPECT_EQ(targets[i + 3].AddrType, atIPv6);
        EXPECT_TRUE(IsPublicAddr(targets[i]) && IsPublicAddr(targets[i + 3]));
    }
}

// --- the monitor with scripted pings -------------------------------------------------------------

// The pinger of tests/support/scripted_ping.h: each call moves the fixed tick and the
// fixed wall clock on by 5 s, so a round of two targets lasts ten seconds.

class UptimeMonitorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qputenv("TZ", "UTC");
        tzset();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        SetClockFixed(QDateTime(QDate(2024, 5, 6), QTime(14, 0, 0)));
        SetTickCountFixed(1000000);
        ASSERT_TRUE(dir.isValid());
        db = std::make_unique<TQuellixDB>(dir.filePath(QStringLiteral("uptime.db3")));
        script = std::make_shared<test::TPingScript>();
        script->StepMs = 5000;
        TPing::SetPlatformFactory([s = script] { return std::make_unique<test::TScriptedPing>(s); });
    }
    void TearDown() override
    {
        Release();
        uptime.reset();
        TPing::SetPlatformFactory({});
        db.reset();
        SetTickCountFixed(0);
        ResetClock();
    }

    TUptimeConfig Config()
    {
        TUptimeConfig config;
        TIPAddr v4, v6;
        IPAddrFromStr(QStringLiteral("192.0.2.1"), v4);   // documentation addresses: the
        IPAddrFromStr(QStringLiteral("2001:db8::1"), v6);  // fake never sends anything
        config.Targets = {v4, v6};
        config.RoundMs = 1;  // the fake's clocks make the rounds ten seconds long
        config.NotPrimaryWaitMs = 5;
        config.Db = db.get();
        config.IsPrimary = [this] { return primary.load(); };
        return config;
    }
    void Script(std::initializer_list<int> answers) { script->Script(answers); }
    // Starts the monitor and waits until it has finished `rounds` rounds.
    void RunRounds(int rounds)
    {
        if (!uptime) {
            uptime = std::make_unique<TUptime>(Config());
            uptime->SetEnabled(true);
        }
        WaitForRounds(rounds);
    }
    void WaitForRounds(int rounds)
    {
        ASSERT_TRUE(test::WaitUntil([&] { return uptime->Monitor()->Rounds() >= rounds; }, test::kStartBoundMs, 1))
            << "rounds run: " << uptime->Monitor()->Rounds() << " of " << rounds;
    }
    // Holds the ping numbered `call` (0-based over the whole run) and waits for it.
    void HoldAt(int call) { ASSERT_TRUE(script->Hold(call)); }
    void Release() { script->Release(); }
    QString Query(const QString& sql) { return test::QueryText(*db, sql); }
    void Exec(const QString& sql)
    {
        TSQLiteLock lock(*db);
        db->Exec(sql);
    }

    QTemporaryDir dir;
    std::unique_ptr<TQuellixDB> db;
    std::shared_ptr<test::TPingScript> script;
    std::unique_ptr<TUptime> uptime;
    std::atomic<bool> primary{true};
};

TEST_F(UptimeMonitorTest, AnsweredRoundsOfOneHourShareOneRow)
{
    // Round 1: bests 25 and 20, so 20; round 2: 30 and no answer, so 30.
    Script({25, 20, 30, -1});
    int calls = 0;
    RunRounds(2);
    uptime->Listeners().Add([&](TUptimeMonitor* sender) {
        EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
        EXPECT_EQ(sender, uptime->Monitor());
        ++calls;
    });
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 2);  // one per UPTIME write
    uptime->SetEnabled(false);

    EXPECT_EQ(Query(QStringLiteral("SELECT COUNT(*) FROM UPTIME")), "1");
    EXPECT_EQ(Query(QStringLiteral("SELECT DAY || ' ' || HOUR || ' ' || BEST_PING || ' ' || PING_TOTAL || ' ' || "
                                   "PING_COUNT FROM UPTIME")),
              "2024-05-06 14 20 50 2");
    EXPECT_EQ(Query(QStringLiteral("SELECT COUNT(*) FROM DOWNTIME")), "0");
}

TEST_F(UptimeMonitorTest, NotificationsNotRunBeforeSwitchingOffAreDropped)
{
    Script({10, 10});
    int calls = 0;
    RunRounds(1);
    uptime->Listeners().Add([&](TUptimeMonitor*) { ++calls; });
    uptime->SetEnabled(false);  // the round's notification is still queued
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(Query(QStringLiteral("SELECT COUNT(*) FROM UPTIME")), "1");
}

TEST_F(UptimeMonitorTest, AnOutageIsOneRowFromTheLastAnswerBeforeToTheFirstAfter)
{
    // up, down, down, down, up: rounds end at 10, 20, 30, 40 and 50 s; each ping takes
    // 5 s, so the last answer before is at 5 s and the first after at 45 s.
    Script({12, -1, -1, -1, -1, -1, -1, -1, 15, 16});
    // Summer time ends during the outage: the wall clock goes back an hour.
    script->OnCall = [](int call) {
        if (call == 6)
            AdvanceClock(-3600 * 1000);
    };
    RunRounds(0);
    HoldAt(4);  // before round 3
    EXPECT_EQ(uptime->Monitor()->State(), usDown);
    EXPECT_EQ(uptime->Monitor()->LastPing(), kNoPing);
    EXPECT_EQ(uptime->Monitor()->StateTime(), EncodeDateTime(2024, 5, 6, 14, 0, 5));
    Release();
    HoldAt(10);  // before round 6
    EXPECT_EQ(uptime->Monitor()->State(), usUp);
    EXPECT_EQ(uptime->Monitor()->LastPing(), 15);
    Release();
    uptime->SetEnabled(false);

    EXPECT_EQ(Query(QStringLiteral("SELECT COUNT(*) FROM DOWNTIME")), "1");
    EXPECT_EQ(Query(QStringLiteral("SELECT DAY || ' ' || STARTED || ' ' || DURATION FROM DOWNTIME")),
              "2024-05-06 14:00:05 40");
    EXPECT_EQ(Query(QStringLiteral("SELECT SUM(PING_COUNT) FROM UPTIME")), "2");
}

TEST_F(UptimeMonitorTest, SwitchingOffDuringAnOutageStoresNothingAndStartsAfresh)
{
    Script({10, 10, -1, -1});
    RunRounds(2);
    EXPECT_EQ(uptime->Monitor()->State(), usDown);
    uptime->SetEnabled(false);
    EXPECT_EQ(uptime->Monitor(), nullptr);

    primary = false;  // holds the new monitor before its first round
    Script({10, 10});
    uptime->SetEnabled(true);
    EXPECT_EQ(uptime->Monitor()->State(), usUnknown);
    primary = true;
    WaitForRounds(1);
    uptime->SetEnabled(false);
    EXPECT_EQ(Query(QStringLiteral("SELECT COUNT(*) FROM DOWNTIME")), "0");
    EXPECT_EQ(Query(QStringLiteral("SELECT SUM(PING_COUNT) FROM UPTIME")), "2");
}

// A stop in the middle of a round ends it early; what it found is still written
// when a target had answered (the best of those), nothing when none had.
TEST_F(UptimeMonitorTest, AnAnsweredRoundCutShortByAStopIsStillWritten)
{
    Script({12});
    const auto holdFrom = [&](int call) {
        std::lock_guard<std::mutex> guard(script->Lock);
        script->HoldAt = call;  // before the monitor runs, so it cannot pass it first
    };
    holdFrom(1);
    RunRounds(0);
    HoldAt(1);  // the round's second target, after the first answered in 12 ms
    uptime->Monitor()->Terminate();
    Release();
    uptime->SetEnabled(false);
    EXPECT_EQ(Query(QStringLiteral("SELECT DAY || ' ' || HOUR || ' ' || BEST_PING || ' ' || PING_TOTAL || ' ' || "
                                   "PING_COUNT FROM UPTIME")),
              "2024-05-06 14 12 12 1");

    // Cut short before any answer: nothing.
    holdFrom(2);
    uptime->SetEnabled(true);
    HoldAt(2);  // the second monitor's first ping
    uptime->Monitor()->Terminate();
    Release();
    uptime->SetEnabled(false);
    EXPECT_EQ(Query(QStringLiteral("SELECT SUM(PING_COUNT) FROM UPTIME")), "1");
    EXPECT_EQ(Query(QStringLiteral("SELECT COUNT(*) FROM DOWNTIME")), "0");
}

TEST_F(UptimeMonitorTest, ACopyThatDoesNotRecordNeitherPingsNorWrites)
{
    primary = false;
    Script({10, 10});
    uptime = std::make_unique<TUptime>(Config());
    uptime->SetEnabled(true);
    QThread::msleep(50);
    EXPECT_EQ(uptime->Monitor()->Rounds(), 0);
    EXPECT_EQ(uptime->Monitor()->State(), usUnknown);
    {
        std::lock_guard<std::mutex> guard(script->Lock);
        EXPECT_EQ(script->Calls, 0);
    }
    uptime->SetEnabled(false);
    EXPECT_EQ(Query(QStringLiteral("SELECT COUNT(*) FROM UPTIME")), "0");
}

TEST_F(UptimeMonitorTest, AFailingWriteIsMarkedAndRetriedNextRound)
{
    // Round 1 answers into a missing UPTIME table; the table is back for round 2.
    Exec(QStringLiteral("ALTER TABLE UPTIME RENAME TO UPTIME_AWAY"));
    Script({10, 10, 11, 11});
    RunRounds(0);
    HoldAt(2);
    EXPECT_TRUE(uptime->Monitor()->Failed());
    EXPECT_EQ(uptime->Monitor()->State(), usUp);  // the connection works all the same
    Exec(QStringLiteral("ALTER TABLE UPTIME_AWAY RENAME TO UPTIME"));
    Release();
    HoldAt(4);
    EXPECT_FALSE(uptime->Monitor()->Failed());
    EXPECT_FALSE(uptime->Monitor()->Finished());  // the thread went on
    Release();
    uptime->SetEnabled(false);
    EXPECT_EQ(Query(QStringLiteral("SELECT BEST_PING || ' ' || PING_COUNT FROM UPTIME")), "11 1");
}

TEST_F(UptimeMonitorTest, AnOutageThatCannotBeStoredIsStoredByTheNextAnswer)
{
    // down (ends at 10 s), up at 20 s with DOWNTIME missing, up at 30 s with it back.
    Script({-1, -1, 10, 10, 10, 10});
    script->OnCall = [this](int call) {
        if (call == 2)
            Exec(QStringLiteral("ALTER TABLE DOWNTIME RENAME TO DOWNTIME_AWAY"));
        if (call == 4)
            Exec(QStringLiteral("ALTER TABLE DOWNTIME_AWAY RENAME TO DOWNTIME"));
    };
    RunRounds(3);
    uptime->SetEnabled(false);
    // From the silent round's end (no answer before it) to the first answer at 25 s.
    EXPECT_EQ(Query(QStringLiteral("SELECT STARTED || ' ' || DURATION FROM DOWNTIME")), "14:00:10 15");
    EXPECT_EQ(Query(QStringLiteral("SELECT COUNT(*) FROM DOWNTIME")), "1");
}

// --- exports -------------------------------------------------------------------------------------------

class UptimeExportTest : public UptimeMonitorTest {
protected:
    void SetUp() override
    {
        UptimeMonitorTest::SetUp();
        Exec(QStringLiteral("INSERT INTO UPTIME VALUES ('2024-05-06', 9, 20, 50, 2), ('2024-05-06', 10, 12, 25, 2), "
                            "('2024-05-07', 0, 13, 27, 2), ('2024-06-01', 0, 1, 1, 1)"));
        Exec(QStringLiteral("INSERT INTO DOWNTIME VALUES ('2024-05-06', '09:15:20', 95), ('2024-05-07', '23:59:59', "
                            "4000), ('2024-06-01', '00:00:00', 1)"));
    }
    // The automatic reports' use: the lock, the table begun, the query bound.
    QByteArray Export(bool uptimeRows, bool locale)
    {
        const auto fill = [&](TReportWriter& writer) {
            TSQLiteLock lock(*db);
            db->Prepare(uptimeRows ? QStringLiteral("SELECT * FROM UPTIME WHERE DAY BETWEEN :DATE_FROM AND :DATE_TO "
                                                    "ORDER BY DAY, HOUR")
                                   : QStringLiteral("SELECT * FROM DOWNTIME WHERE DAY BETWEEN :DATE_FROM AND "
                                                    ":DATE_TO ORDER BY DAY, STARTED"));
            TSQLiteFinalizer finalizer(*db);
            db->BindDateByName(QStringLiteral("DATE_FROM"), EncodeDate(2024, 5, 1));
            db->BindDateByName(QStringLiteral("DATE_TO"), EncodeDate(2024, 5, 31));
            writer.BeginTable(uptimeRows ? "uptime" : "downtime", uptimeRows ? "Uptime Data" : "Downtime Data");
            if (uptimeRows)
                TUptimeDataExport(*db).WriteTable(writer);
            else
                TDowntimeDataExport(*db).WriteTable(writer);
            writer.EndTable();
            db->Finalize();
        };
        if (locale)
            return test::WriteToMemory<TTextReportWriter>(true, fill);
        return test::WriteToMemory<TCSVReportWriter>(true, fill, TTextEncoding::teUtf8, QLatin1Char(','));
    }
};

TEST_F(UptimeExportTest, MachineFormatRowsAndNames)
{
    // Only May is asked for; hours as times, averages rounded halves to even.
    EXPECT_EQ(QString::fromUtf8(Export(true, false)).remove(QChar(0xFEFF)),
              QStringLiteral("Uptime Data\r\n"
                             "\"date\",\"time\",\"ping-best\",\"ping-average\"\r\n"
                             "2024-05-06,09:00:00,20,25\r\n"
                             "2024-05-06,10:00:00,12,12\r\n"
                             "2024-05-07,00:00:00,13,14\r\n\r\n"));
    EXPECT_EQ(QString::fromUtf8(Export(false, false)).remove(QChar(0xFEFF)),
              QStringLiteral("Downtime Data\r\n"
                             "\"date\",\"time\",\"duration\"\r\n"
                             "2024-05-06,09:15:20,95\r\n"
                             "2024-05-07,23:59:59,4000\r\n\r\n"));
}

TEST_F(UptimeExportTest, LocaleFormatTranslatedHeaderWithUnits)
{
    const QString up = QString::fromUtf8(Export(true, true));
    EXPECT_TRUE(up.contains(QStringLiteral("Best ping, ms"))) << up.toStdString();
    EXPECT_TRUE(up.contains(QStringLiteral("Average ping, ms"))) << up.toStdString();
    EXPECT_TRUE(up.contains(QStringLiteral("5/6/24"))) << up.toStdString();
    const QString down = QString::fromUtf8(Export(false, true));
    EXPECT_TRUE(down.contains(QStringLiteral("Duration, s"))) << down.toStdString();
    EXPECT_TRUE(down.contains(QStringLiteral("4000"))) << down.toStdString();
    EXPECT_FALSE(down.contains(QStringLiteral("6/1/24"))) << down.toStdString();
}

// --- what the windows read ----------------------------------------------------------------------

TEST(UptimeRating, SmallerOfThePingAndDowntimeClassesAtTheirBoundaries)
{
    struct Case {
        int32_t ping, downtime;
        int stars;
    };
    const Case cases[] = {
        {0, 0, 5},     {19, 29, 5},   {20, 0, 4},   {49, 0, 4},    {50, 0, 3},   {99, 0, 3},
        {100, 0, 2},   {150, 0, 2},   {151, 0, 1},  {-1, 0, 1},    {0, 30, 4},   {0, 119, 4},
        {0, 120, 3},   {0, 299, 3},   {0, 300, 2},  {0, 599, 2},   {0, 600, 1},  {0, -1, 1},
        {10, 600, 1},  {150, 30, 2},  {20, 299, 3}, {5, 29, 5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UptimeRating(c.ping, c.downtime), c.stars) << c.ping << " ms, " << c.downtime << " s";
}

class UptimeLogTest : public UptimeMonitorTest {
protected:
    void SetUp() override
    {
        UptimeMonitorTest::SetUp();
        // 5 May: a quiet hour of 1 round at 300 ms and a busy one of 10 rounds at 10 ms;
        // 6 May: 101 / 2 and a row that never had a round; 7 May: outages only.
        Exec(QStringLiteral("INSERT INTO UPTIME VALUES ('2024-05-05', 3, 300, 300, 1), ('2024-05-05', 20, 8, 100, 10), "
                            "('2024-05-06', 9, 40, 101, 2), ('2024-05-06', 11, 5, 0, 0), ('2024-05-06', 14, 12, 36, 3)"));
        Exec(QStringLiteral("INSERT INTO DOWNTIME VALUES ('2024-05-06', '14:30:00', 3725), ('2024-05-06', '09:15:20', "
                            "95), ('2024-05-07', '01:00:00', 60)"));
    }
};

TEST_F(UptimeLogTest, DaysNewestFirstWithTheMeanOverAllRoundsAndTheirDowntime)
{
    const std::vector<TUptimeDay> days = LoadUptimeDays(*db);
    // 7 May has outages but no pings: not listed.
    ASSERT_EQ(days.size(), 2u);
    EXPECT_EQ(days[0].Day, EncodeDate(2024, 5, 6));
    // Sum over sum: 137 / 5 = 27.4; the round-less row neither divides nor lowers
    // the best ping.
    EXPECT_EQ(days[0].MeanPing, 27);
    EXPECT_EQ(days[0].BestPing, 12);
    EXPECT_EQ(days[0].Downtime, 3820);
    EXPECT_EQ(days[1].Day, EncodeDate(2024, 5, 5));
    // 400 / 11 = 36.4: the average of the two hourly averages would say 155.
    EXPECT_EQ(days[1].MeanPing, 36);
    EXPECT_EQ(days[1].BestPing, 8);
    EXPECT_EQ(days[1].Downtime, 0);  // no outage: NULL reads 0
}

TEST_F(UptimeLogTest, HoursOfADayAndItsOutagesInOrder)
{
    const std::vector<TUptimeHour> hours = LoadUptimeHours(*db, EncodeDate(2024, 5, 6));
    ASSERT_EQ(hours.size(), 2u);  // the hour without a round has no average
    EXPECT_EQ(hours[0].Hour, 9);
    EXPECT_EQ(hours[0].Average, 50);  // 101 / 2
    EXPECT_EQ(hours[1].Hour, 14);
    EXPECT_EQ(hours[1].Average, 12);
    EXPECT_TRUE(LoadUptimeHours(*db, EncodeDate(2024, 5, 7)).empty());

    const std::vector<TUptimeOutage> outages = LoadUptimeOutages(*db, EncodeDate(2024, 5, 6));
    ASSERT_EQ(outages.size(), 2u);
    EXPECT_EQ(outages[0].Started, EncodeTime(9, 15, 20));
    EXPECT_EQ(outages[0].Duration, 95);
    EXPECT_EQ(outages[1].Started, EncodeTime(14, 30, 0));
    EXPECT_EQ(outages[1].Duration, 3725);
    EXPECT_TRUE(LoadUptimeOutages(*db, EncodeDate(2024, 5, 5)).empty());
}

TEST_F(UptimeLogTest, ClearingIsOneTransaction)
{
    // The second delete fails: the first is undone with it.
    Exec(QStringLiteral("CREATE TRIGGER KEEP_DOWNTIME BEFORE DELETE ON DOWNTIME BEGIN SELECT RAISE(ABORT, 'kept'); END"));
    EXPECT_THROW(ClearUptimeLog(*db), ESQLiteException);
    EXPECT_EQ(Query(QStringLiteral("SELECT COUNT(*) FROM UPTIME")), "5");
    EXPECT_EQ(Query(QStringLiteral("SELECT COUNT(*) FROM DOWNTIME")), "3");
    EXPECT_EQ(db->LockCount(), 0);
    EXPECT_FALSE(db->InTransaction());

    Exec(QStringLiteral("DROP TRIGGER KEEP_DOWNTIME"));
    ClearUptimeLog(*db);
    EXPECT_EQ(Query(QStringLiteral("SELECT COUNT(*) FROM UPTIME")), "0");
    EXPECT_EQ(Query(QStringLiteral("SELECT COUNT(*) FROM DOWNTIME")), "0");
    EXPECT_TRUE(LoadUptimeDays(*db).empty());
}

TEST_F(UptimeLogTest, ExportWritesEveryRowOldestFirst)
{
    const auto exportOf = [&](TUptimeExportKind kind) {
        return QString::fromUtf8(test::WriteToMemory<TCSVReportWriter>(
                                     true,
                                     [&](TReportWriter& writer) {
                                         ExportUptimeData(*db, kind, writer, QStringLiteral("Connection Monitor"));
                                     },
                                     TTextEncoding::teUtf8, QLatin1Char(',')))
            .remove(QChar(0xFEFF));
    };
    EXPECT_EQ(exportOf(TUptimeExportKind::Pings),
              QStringLiteral("Connection Monitor\r\n"
                             "\"date\",\"time\",\"ping-best\",\"ping-average\"\r\n"
                             "2024-05-05,03:00:00,300,300\r\n"
                             "2024-05-05,20:00:00,8,10\r\n"
                             "2024-05-06,09:00:00,40,50\r\n"
                             "2024-05-06,11:00:00,5,0\r\n"
                             "2024-05-06,14:00:00,12,12\r\n\r\n"));
    EXPECT_EQ(exportOf(TUptimeExportKind::Downtime),
              QStringLiteral("Connection Monitor\r\n"
                             "\"date\",\"time\",\"duration\"\r\n"
                             "2024-05-06,09:15:20,95\r\n"
                             "2024-05-06,14:30:00,3725\r\n"
                             "2024-05-07,01:00:00,60\r\n\r\n"));
    EXPECT_EQ(db->LockCount(), 0);
}

}  // namespace
}  // namespace quellix
