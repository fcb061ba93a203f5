// The program's speed test: the schedule's arithmetic, what is stored (a real SQLite
// file) and when a worker is replaced, against the loopback stand-in of the service.
#include "core/speed_test_auto.h"

#include "support/python_process.h"
#include "support/wait_until.h"

#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace quellix;
using quellix::test::kStartBoundMs;
using quellix::test::TPythonServer;

namespace {

TEST(SpeedTestSchedule, MinutesBelowOneReadAsTheDefault)
{
    const std::pair<int32_t, int32_t> cases[] = {{0, 60}, {-5, 60}, {1, 1}, {5, 5}, {1440, 1440}};
    for (const auto& [stored, effective] : cases)
        EXPECT_EQ(EffectiveAutoSpeedTestMinutes(stored), effective) << stored;
}

TEST(SpeedTestSchedule, DueOnTickOneAndEveryPeriodAfter)
{
    struct TCase {
        uint32_t Tick;
        int32_t Minutes;
        bool Due;
    };
    const TCase cases[] = {
        {0, 5, false},    {1, 5, true},     {2, 5, false},  {300, 5, false}, {301, 5, true},
        {601, 5, true},   {1, 0, true},     {301, 0, false}, {3601, 0, true}, {3601, -1, true},
        {3601, 60, true}, {7201, 60, true}, {61, 1, true},  {86401, 1440, true}, {86400, 1440, false},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(ScheduledSpeedTestDue(c.Tick, c.Minutes), c.Due) << c.Tick << " every " << c.Minutes;
}

TEST(SpeedTestSchedule, CompleteResults)
{
    struct TCase {
        int32_t Ping;
        int64_t AvgIn, AvgOut, MaxIn, MaxOut;
        bool Complete;
    };
    const TCase cases[] = {
        {10, 1, 1, 1, 1, true},  {0, 5, 5, 5, 5, true},   {-1, 5, 5, 5, 5, true}, {-2, 5, 5, 5, 5, false},
        {10, 0, 5, 5, 5, false}, {10, 5, 0, 5, 5, false}, {10, 5, 5, 0, 5, false}, {10, 5, 5, 5, 0, false},
    };
    for (const TCase& c : cases) {
        TSpeedTestItem item;
        item.Ping = c.Ping;
        item.AvgIn = c.AvgIn;
        item.AvgOut = c.AvgOut;
        item.MaxIn = c.MaxIn;
        item.MaxOut = c.MaxOut;
        EXPECT_EQ(IsCompleteSpeedTest(item), c.Complete);
    }
}

class AutoSpeedTestFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        db_ = std::make_unique<TQuellixDB>(dir_.filePath(QStringLiteral("usage.db3")));
    }

    // Passes of 128 and 256 KiB: about 4 s per transfer phase at 100 kB/s.
    std::unique_ptr<TAutoSpeedTest> Make(const QStringList& serverArgs, bool pingReplies = true)
    {
        server_ = std::make_unique<TPythonServer>(QStringLiteral("speed_server.py"), serverArgs);
        if (!server_->Started())
            return nullptr;
        const int port = server_->Port();
        auto auto_ = std::make_unique<TAutoSpeedTest>(
            [this, port, pingReplies] {
                ++configsAsked_;
                TSpeedTestConfig c;
                c.Root = QStringLiteral("http://127.0.0.1:%1").arg(port);
                c.MinPassBytes = 65536;
                c.MaxPassBytes = 262144;
                c.PassPauseMs = 50;
                c.Timeout = 2;
                c.PingAttempts = 2;
                c.Ping = [pingReplies](const QString&, uint32_t, uint32_t& rtt) {
                    rtt = 999;
                    return pingReplies;
                };
                return c;
            },
            [this](const TSpeedTestItem& item) { db_->InsertSpeedTest(Now(), item); });
        auto_->FinishListeners.Add([this] { ++finished_; });
        return auto_;
    }

    QTemporaryDir dir_;
    std::unique_ptr<TQuellixDB> db_;
    std::unique_ptr<TPythonServer> server_;
    int configsAsked_ = 0;
    int finished_ = 0;
};

TEST_F(AutoSpeedTestFixture, CompleteTestIsStoredWithTheServerInformation)
{
    auto t = Make({"--rate", "100000"}, false);
    ASSERT_TRUE(t);
    ASSERT_TRUE(QTest::qWaitFor([&] { return t->IsReady(); }, kStartBoundMs)) << "no server information";
    int started = 0;
    t->StartListeners.Add([&] { ++started; });
    ASSERT_TRUE(t->Start());
    EXPECT_EQ(started, 1);
    EXPECT_TRUE(t->Running());
    EXPECT_FALSE(t->IsReady());
    EXPECT_FALSE(t->Start());  // one test at a time
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished_ == 1; }, kStartBoundMs)) << "the test did not finish";
    EXPECT_FALSE(t->Running());
    EXPECT_TRUE(t->LastRunStored());
    const auto rows = db_->GetSpeedTests();
    ASSERT_EQ(rows.size(), 1u);
    // Lost echoes still give a stored test, with ping 0.
    EXPECT_EQ(rows[0].Ping, 0);
    // How near the rates come to the stand-in's pace depends on how busy the machine
    // is (a piece the stand-in or the worker sends or reads late moves an average or a
    // peak either way); the worker's own tests hold them to the pace. Here: each of the
    // four is stored.
    for (const int64_t rate : {rows[0].AvgIn, rows[0].MaxIn, rows[0].AvgOut, rows[0].MaxOut})
        EXPECT_GT(rate, 0);
    EXPECT_EQ(rows[0].IpAddress, QStringLiteral("192.0.2.10"));
    EXPECT_EQ(rows[0].IspName, QStringLiteral("Example Net"));
    EXPECT_EQ(rows[0].Location, QStringLiteral("Zurich"));
}

TEST_F(AutoSpeedTestFixture, IncompleteResultsStoreNothing)
{
    struct TCase {
        const char* Name;
        QStringList Args;
        bool CancelInUpload;
    };
    const TCase cases[] = {
        {"upload refused", {"--up-status", "500"}, false},
        {"download stalled", {"--stall", "down"}, false},
        {"cancelled during the upload", {"--rate", "60000"}, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        finished_ = 0;
        auto t = Make(c.Args);
        ASSERT_TRUE(t);
        ASSERT_TRUE(QTest::qWaitFor([&] { return t->IsReady(); }, kStartBoundMs)) << "no server information";
        ASSERT_TRUE(t->Start());
        if (c.CancelInUpload) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return t->Phase() == spUpload; }, kStartBoundMs))
                << "the upload did not begin";
            t->Cancel();
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return finished_ == 1; }, kStartBoundMs)) << "the test did not finish";
        EXPECT_FALSE(t->LastRunStored());
        EXPECT_EQ(t->UserCancelled(), c.CancelInUpload);
        EXPECT_TRUE(db_->GetSpeedTests().empty());
    }
}

TEST_F(AutoSpeedTestFixture, ScheduledTicksStartReplaceOrLeaveAlone)
{
    // A worker whose server information request is still running is left alone.
    auto pending = Make({"--meta", "hang"});
    ASSERT_TRUE(pending);
    ASSERT_FALSE(server_->WaitRequest(QStringLiteral("/meta")).isEmpty()) << "no /meta request";
    pending->ScheduledTick(1, true, 0);
    EXPECT_EQ(configsAsked_, 1);
    EXPECT_TRUE(server_->WaitRequest(QStringLiteral("/meta"), 500).isEmpty());
    pending.reset();

    // A dead worker is replaced on a due tick only.
    configsAsked_ = 0;
    auto dead = Make({"--meta", "status"});
    ASSERT_TRUE(dead);
    int errors = 0;
    dead->ServerErrorListeners.Add([&] { ++errors; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return dead->WorkerDead(); }, kStartBoundMs))
        << "the worker did not end after the error";
    dead->ScheduledTick(2, true, 5);
    EXPECT_EQ(configsAsked_, 1);
    dead->ScheduledTick(301, false, 5);
    EXPECT_EQ(configsAsked_, 1);
    dead->ScheduledTick(301, true, 5);
    EXPECT_EQ(configsAsked_, 2);
    // The listeners stay with the instance across the new worker.
    ASSERT_TRUE(QTest::qWaitFor([&] { return errors == 2; }, kStartBoundMs)) << "the new worker's error did not come";
    dead.reset();

    // A ready one starts on a due tick; a running one is not disturbed.
    configsAsked_ = 0;
    auto ready = Make({});
    ASSERT_TRUE(ready);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ready->IsReady(); }, kStartBoundMs)) << "no server information";
    ready->ScheduledTick(3, true, 1);
    EXPECT_FALSE(ready->Running());
    ready->ScheduledTick(61, true, 1);
    EXPECT_TRUE(ready->Running());
    ready->ScheduledTick(121, true, 1);
    EXPECT_TRUE(ready->Running());
    EXPECT_EQ(configsAsked_, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished_ == 1; }, kStartBoundMs)) << "the test did not finish";
}

// The first due tick comes with the worker that asks for the server information, so
// the answer cannot be there yet (it is delivered on this thread): the test runs as
// soon as it comes, not a period later; later ticks keep to the period.
TEST_F(AutoSpeedTestFixture, TheFirstScheduledTestRunsOnTheFirstTick)
{
    auto t = Make({});
    ASSERT_TRUE(t);
    int started = 0;
    t->StartListeners.Add([&] { ++started; });
    t->ScheduledTick(1, true, 1);
    EXPECT_FALSE(t->ServerInfoReady());
    EXPECT_FALSE(t->Running());
    ASSERT_TRUE(QTest::qWaitFor([&] { return started == 1; }, kStartBoundMs)) << "the scheduled test did not start";
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished_ == 1; }, kStartBoundMs)) << "the test did not finish";
    EXPECT_EQ(configsAsked_, 1);
    // Ticks that are not due start nothing, and nothing is left pending.
    for (uint32_t tick = 2; tick <= 60; ++tick)
        t->ScheduledTick(tick, true, 1);
    QTest::qWait(200);
    EXPECT_EQ(started, 1);
    t->ScheduledTick(61, true, 1);
    EXPECT_EQ(started, 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished_ == 2; }, kStartBoundMs)) << "the second test did not finish";
}

TEST_F(AutoSpeedTestFixture, ShutdownCancelsJoinsAndKeepsACompleteDownload)
{
    // The download's first pass completes after 1.3 s, its second would take 2.6 s.
    auto t = Make({"--rate", "100000"});
    ASSERT_TRUE(t);
    ASSERT_TRUE(QTest::qWaitFor([&] { return t->IsReady(); }, kStartBoundMs)) << "no server information";
    ASSERT_TRUE(t->Start());
    ASSERT_TRUE(QTest::qWaitFor([&] { return t->Phase() == spDownload; }, kStartBoundMs))
        << "the download did not begin";
    ASSERT_FALSE(server_->WaitRequest(QStringLiteral("/__down")).isEmpty()) << "no download request";
    ASSERT_FALSE(server_->WaitRequest(QStringLiteral("/__down")).isEmpty()) << "no download request";
    // How soon the worker is joined is the worker's tests' matter (a busy machine
    // delays any thread); here it must be joined and its last results delivered.
    t->Shutdown();
    EXPECT_FALSE(t->Running());
    EXPECT_EQ(finished_, 1);
    EXPECT_TRUE(t->UserCancelled());
    EXPECT_TRUE(t->LastRunStored());
    EXPECT_EQ(db_->GetSpeedTests().size(), 1u);
}

}  // namespace
