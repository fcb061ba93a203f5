// The job runner: work on its own thread, done on the main thread, a late done
// dropped when the job was cancelled or its owner is gone, exceptions, joins at the
// shutdown and the reaping of finished threads; the same rule for a worker's own
// results.
#include "general/job_runner.h"

#include "support/log_capture.h"

#include <QCoreApplication>
#include <QObject>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace quellix;
using quellix::test::LogCapture;

namespace {

constexpr int kGenerousMs = 30000;

// Work that waits for its token (or a release) without spinning the CPU hard.
void WaitForCancel(const TCancelToken& token, const std::atomic<bool>* release = nullptr)
{
    while (!token.Cancelled() && !(release && release->load()))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

TEST(JobRunner, WorkRunsOnAThreadOfItsOwnAndDoneOnTheMainThread)
{
    TJobRunner runner;
    QThread* workThread = nullptr;
    QThread* doneThread = nullptr;
    int value = 0;
    ASSERT_TRUE(runner.Run<int>(
        [&](const TCancelToken&) {
            workThread = QThread::currentThread();
            return 42;
        },
        [&](const int& result) {
            doneThread = QThread::currentThread();
            value = result;
        }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return value != 0; }, kGenerousMs));
    EXPECT_EQ(value, 42);
    EXPECT_NE(workThread, QCoreApplication::instance()->thread());
    EXPECT_EQ(doneThread, QCoreApplication::instance()->thread());
    EXPECT_EQ(runner.Running(), 0);
}

TEST(JobRunner, ALateResultIsDroppedWhenCancelledOrTheOwnerIsGone)
{
    struct Case {
        const char* name;
        bool cancel;
        bool dropOwner;
        bool delivered;
    };
    const Case cases[] = {
        {"kept", false, false, true},
        {"cancelled", true, false, false},
        {"owner gone", false, true, false},
        {"both", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TJobRunner runner;
        auto owner = std::make_unique<QObject>();
        TCancelToken token;
        std::atomic<bool> release{false};
        std::atomic<bool> workEnded{false};
        bool done = false;
        ASSERT_TRUE(runner.Start(
            [&](const TCancelToken& t) {
                WaitForCancel(t, &release);
                workEnded = true;
            },
            [&] { done = true; }, owner.get(), token));
        if (c.cancel)
            token.Cancel();
        if (c.dropOwner)
            owner.reset();
        release = true;
        runner.WaitAll();
        EXPECT_TRUE(workEnded.load());
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        EXPECT_EQ(done, c.delivered);
    }
}

TEST(JobRunner, ShutdownCancelsJoinsAndRefusesNewJobs)
{
    TJobRunner runner;
    std::atomic<int> started{0};
    std::atomic<int> cancelled{0};
    int done = 0;
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(runner.Start(
            [&](const TCancelToken& token) {
                ++started;
                WaitForCancel(token);
                ++cancelled;
            },
            [&] { ++done; }));
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return started.load() == 5; }, kGenerousMs));
    EXPECT_EQ(runner.Running(), 5);
    runner.Shutdown();
    // Every job has been told and joined by the time Shutdown returns.
    EXPECT_EQ(cancelled.load(), 5);
    EXPECT_EQ(runner.Running(), 0);
    EXPECT_FALSE(runner.Start([](const TCancelToken&) {}, [&] { ++done; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(done, 0);
}

TEST(JobRunner, DestroyingTheRunnerJoinsItsJobs)
{
    std::atomic<bool> ended{false};
    bool done = false;
    {
        TJobRunner runner;
        std::atomic<bool> started{false};
        runner.Start(
            [&](const TCancelToken& token) {
                started = true;
                WaitForCancel(token);
                ended = true;
            },
            [&] { done = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return started.load(); }, kGenerousMs));
    }
    EXPECT_TRUE(ended.load());
    QCoreApplication::processEvents();
    EXPECT_FALSE(done);
}

TEST(JobRunner, CancelAllDropsResultsAndTheRunnerGoesOn)
{
    TJobRunner runner;
    bool first = false;
    runner.Start([](const TCancelToken& token) { WaitForCancel(token); }, [&] { first = true; });
    runner.CancelAll();
    EXPECT_EQ(runner.Running(), 0);
    bool second = false;
    ASSERT_TRUE(runner.Start([](const TCancelToken&) {}, [&] { second = true; }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return second; }, kGenerousMs));
    EXPECT_FALSE(first);
}

TEST(JobRunner, AnExceptionOfTheWorkIsLoggedAndDoneStillRuns)
{
    LogCapture log;
    TJobRunner runner;
    bool done = false;
    runner.Start([](const TCancelToken&) { throw std::runtime_error("the job's own failure"); },
                 [&] { done = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, kGenerousMs));
    bool logged = false;
    for (const LogCapture::Line& line : log.Lines())
        logged = logged || line.Text.contains(QStringLiteral("the job's own failure"));
    EXPECT_TRUE(logged);
}

// A job object keeps its own state from Execute to Done.
class CountingJob final : public TJob {
public:
    explicit CountingJob(int* total) : m_total(total) {}
    void Execute(const TCancelToken&) override { m_value = 7; }
    void Done() override { *m_total += m_value; }

private:
    int* m_total;
    int m_value = 0;
};

TEST(JobRunner, ManyJobsSideBySideEachReportOnce)
{
    TJobRunner runner;
    int total = 0;
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(runner.Start(std::make_shared<CountingJob>(&total)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return total == 20 * 7; }, kGenerousMs));
    QCoreApplication::processEvents();
    EXPECT_EQ(total, 20 * 7);
    EXPECT_EQ(runner.Running(), 0);
}

TEST(JobRunner, ReapingAFinishedJobKeepsItsQueuedDone)
{
    TJobRunner runner;
    bool done = false;
    runner.Start([](const TCancelToken&) {}, [&] { done = true; });
    // The thread ends and is reaped before the event loop runs its done step.
    ASSERT_TRUE(QTest::qWaitFor([&] { return runner.Running() == 0; }, kGenerousMs));
    QCoreApplication::processEvents();
    EXPECT_TRUE(done);
}

// A long-lived worker posts its results itself, to an object of its own: they run
// there in the order posted, can be run at once (a quit that must not lose one), and
// go with that object; the token and owner rule is the job runner's.
TEST(ResultPost, ResultsToAQueueObjectRunInOrderEarlyOnAskAndGoWithIt)
{
    enum TEnd { Kept, Cancelled, QueueGone };
    for (const TEnd end : {Kept, Cancelled, QueueGone}) {
        SCOPED_TRACE(end);
        const bool delivered = end == Kept;
        auto queue = std::make_unique<QObject>();
        const TResultPost post(TCancelToken(), queue.get(), queue.get());
        std::vector<int> ran;
        std::thread poster([&] {
            for (int i = 1; i <= 3; ++i)
                post.Post([&ran, i] { ran.push_back(i); });
        });
        poster.join();
        if (end == Cancelled)
            post.Token().Cancel();
        if (end == QueueGone)
            queue.reset();
        else
            QCoreApplication::sendPostedEvents(queue.get());
        // Run early: nothing is left for the event loop.
        EXPECT_EQ(ran, delivered ? (std::vector<int>{1, 2, 3}) : std::vector<int>{});
        QCoreApplication::processEvents();
        EXPECT_EQ(ran.size(), delivered ? 3u : 0u);
    }
}

}  // namespace
