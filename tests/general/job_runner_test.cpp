// The job runner: work on its own thread, done on the main thread, a late done
// dropped when the job was cancelled or its owner is gone, exceptions, joins at the
// shutdown and the reaping of finished threads; the same rule for a worker's own
// results; a token's cancel steps, and a job its owner waits for.
#include "general/job_runner.h"

#include "support/log_capture.h"
#include "support/wait_until.h"

#include <QCoreApplication>
#include <QObject>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace quellix;
using quellix::test::kStartBoundMs;
using quellix::test::LogCapture;

namespace {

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
    ASSERT_TRUE(QTest::qWaitFor([&] { return value != 0; }, kStartBoundMs)) << "the job's result did not come";
    EXPECT_EQ(value, 42);
    EXPECT_NE(workThread, QCoreApplication::instance()->thread());
    EXPECT_EQ(doneThread, QCoreApplication::instance()->thread());
    // Its thread queues the done step before it ends: it may still be ending here.
    EXPECT_TRUE(QTest::qWaitFor([&] { return runner.Running() == 0; }, kStartBoundMs))
        << "the job's thread was not reaped";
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
    ASSERT_TRUE(QTest::qWaitFor([&] { return started.load() == 5; }, kStartBoundMs)) << "not every job started";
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
        ASSERT_TRUE(QTest::qWaitFor([&] { return started.load(); }, kStartBoundMs)) << "the job did not start";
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
    ASSERT_TRUE(QTest::qWaitFor([&] { return second; }, kStartBoundMs)) << "the second job's done did not run";
    EXPECT_FALSE(first);
}

TEST(JobRunner, AnExceptionOfTheWorkIsLoggedAndDoneStillRuns)
{
    LogCapture log;
    TJobRunner runner;
    bool done = false;
    runner.Start([](const TCancelToken&) { throw std::runtime_error("the job's own failure"); },
                 [&] { done = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, kStartBoundMs)) << "done did not run after the failure";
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
    ASSERT_TRUE(QTest::qWaitFor([&] { return total == 20 * 7; }, kStartBoundMs)) << "not every job reported";
    QCoreApplication::processEvents();
    EXPECT_EQ(total, 20 * 7);
    // The threads queue their done steps before they end: some may still be ending.
    EXPECT_TRUE(QTest::qWaitFor([&] { return runner.Running() == 0; }, kStartBoundMs))
        << runner.Running() << " jobs' threads not reaped";
}

TEST(JobRunner, ReapingAFinishedJobKeepsItsQueuedDone)
{
    TJobRunner runner;
    bool done = false;
    runner.Start([](const TCancelToken&) {}, [&] { done = true; });
    // The thread ends and is reaped before the event loop runs its done step.
    ASSERT_TRUE(QTest::qWaitFor([&] { return runner.Running() == 0; }, kStartBoundMs))
        << "the finished job was not reaped";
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

namespace {

// A gate one thread opens and another waits at, with no bound on time: the test's
// own hang guard (ctest's time-out) catches a gate never opened.
class TGate {
public:
    void Open()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_open = true;
        m_cond.notify_all();
    }
    void Pass()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_cond.wait(lock, [this] { return m_open; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cond;
    bool m_open = false;
};

}  // namespace

TEST(CancelToken, ACancelRunsTheArmedStepsOnceAndNeverAfterTheirGuardHasGone)
{
    TCancelToken token;
    int first = 0;
    int second = 0;
    auto guard = std::make_unique<TCancelToken::TOnCancel>(token, [&] { ++first; });
    {
        const TCancelToken copy = token;  // copies share the steps
        TCancelToken::TOnCancel gone(copy, [&] { ++second; });
        EXPECT_TRUE(gone.Armed());
    }
    EXPECT_TRUE(guard->Armed());
    token.Cancel();
    token.Cancel();
    EXPECT_EQ(first, 1) << "the first cancel runs a step, a second does not";
    EXPECT_EQ(second, 0) << "a step whose guard went is never run";

    // Set before: nothing is armed and nothing runs.
    int late = 0;
    TCancelToken::TOnCancel after(token, [&] { ++late; });
    EXPECT_FALSE(after.Armed());
    token.Cancel();
    EXPECT_EQ(late, 0);
}

TEST(CancelToken, AGuardsEndWaitsForTheStepItsCancelIsRunning)
{
    // The step stands for an interrupt of a connection that the guard's owner closes
    // right after the guard: the close must never overlap the step.
    TCancelToken token;
    TGate stepEntered;
    TGate stepMayEnd;
    std::atomic<bool> stepRunning{false};
    std::atomic<bool> overlapped{false};
    auto guard = std::make_unique<TCancelToken::TOnCancel>(token, [&] {
        stepRunning = true;
        stepEntered.Open();
        stepMayEnd.Pass();
        stepRunning = false;
    });
    std::thread canceller([&] { token.Cancel(); });
    stepEntered.Pass();
    TGate guardGone;
    TGate ownerStarted;
    std::thread owner([&] {
        ownerStarted.Open();
        guard.reset();
        overlapped = stepRunning.load();
        guardGone.Open();
    });
    // The owner is on its way into the guard's end; the step ends.
    ownerStarted.Pass();
    stepMayEnd.Open();
    guardGone.Pass();
    canceller.join();
    owner.join();
    EXPECT_FALSE(overlapped.load()) << "the guard went while its step still ran";
}

TEST(AwaitedJob, TheOwnerSeesTheEndAndTheResultWrittenBeforeIt)
{
    TGate release;
    auto result = std::make_shared<int>(0);
    TAwaitedJob job([&release, result](const TCancelToken&) {
        release.Pass();
        *result = 42;
    });
    EXPECT_FALSE(job.Ended()) << "the work is held at its gate";
    release.Open();
    job.Wait();
    EXPECT_TRUE(job.Ended());
    EXPECT_EQ(*result, 42);
    job.Wait();  // a second wait returns at once
}

TEST(AwaitedJob, AStopEndsTheWaitsOfWorkThatWaitsForItsToken)
{
    struct Case {
        const char* name;
        bool cancelOnly;  // Cancel from another thread, not Stop
        bool throws;      // the work raises as it goes
    };
    const Case cases[] = {
        {"stopped", false, false},
        {"cancelled by another thread while the owner waits", true, false},
        {"the work raises when stopped", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        TGate started;
        TAwaitedJob job([&started, throws = c.throws](const TCancelToken& token) {
            started.Open();
            WaitForCancel(token);
            if (throws)
                throw std::runtime_error("stopped in the middle");
        });
        started.Pass();
        EXPECT_FALSE(job.Ended());
        std::thread other([&] {
            if (c.cancelOnly)
                job.Cancel();
        });
        if (!c.cancelOnly)
            job.Stop();
        job.Wait();
        other.join();
        EXPECT_TRUE(job.Ended());
        EXPECT_TRUE(job.Token().Cancelled());
    }
}

TEST(AwaitedJob, AJobStoppedBeforeItsWorkRanStillEnds)
{
    // Stopped from its own constructor's thread at once: whether or not the work got
    // to run, the owner's wait returns.
    for (int i = 0; i < 50; ++i) {
        std::atomic<bool> ran{false};
        TAwaitedJob job([&ran](const TCancelToken&) { ran = true; });
        job.Stop();
        job.Wait();
        EXPECT_TRUE(job.Ended());
    }
}

TEST(AwaitedJob, AJobAWorkerOfItsOwnRunsEndsWhenItRanOrWentUnrun)
{
    struct Case {
        const char* name;
        bool refused;  // the queue takes no step
        bool dropped;  // the worker lets the step go unrun
    };
    const Case cases[] = {
        {"run by the worker", false, false},
        {"refused by the queue", true, false},
        {"dropped by a worker that closes", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::function<void()> queued;
        auto result = std::make_shared<int>(0);
        TAwaitedJob job([result](const TCancelToken&) { *result = 42; },
                        [&](std::function<void()> step) {
                            if (!c.refused)
                                queued = std::move(step);
                        });
        EXPECT_EQ(job.Ended(), c.refused);
        std::thread worker([&] {
            if (c.dropped)
                queued = nullptr;
            else if (queued)
                std::exchange(queued, nullptr)();
        });
        worker.join();
        // Bound against a hang: a step that went unrun and never said so.
        ASSERT_TRUE(quellix::test::WaitUntil([&] { return job.Ended(); })) << "the job never ended";
        job.Wait();
        EXPECT_EQ(*result, c.refused || c.dropped ? 0 : 42);
    }
}
