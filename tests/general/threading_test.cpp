#include "general/threading.h"

#include "support/log_capture.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>
#include <functional>
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

using namespace quellix;
using Clock = std::chrono::steady_clock;
using quellix::test::LogCapture;

namespace {

// Counts steps; sleeps on Wake with a long time-out so only a wake or a stop moves it.
class StepWorker : public TSignalledThread {
public:
    std::atomic<int> steps{0};
    explicit StepWorker(bool start) { if (start) Start(); }
    ~StepWorker() override { StopAndWait(); }

protected:
    void Run() override
    {
        while (!Terminated()) {
            Wake().WaitFor(60000);
            if (Terminated())
                break;
            ++steps;
        }
    }
};

// Raises what it is given from Run.
class ThrowingWorker : public TSignalledThread {
public:
    explicit ThrowingWorker(std::function<void()> raise) : m_raise(std::move(raise)) { Start(); }
    ~ThrowingWorker() override { StopAndWait(); }

protected:
    void Run() override { m_raise(); }

private:
    std::function<void()> m_raise;
};

// Takes one slow step per wake, so a stop can arrive in the middle of a step.
class SlowStepWorker : public TSignalledThread {
public:
    std::atomic<bool> inStep{false};
    std::atomic<int> stepsDone{0};
    SlowStepWorker() { Start(); }
    ~SlowStepWorker() override { StopAndWait(); }

protected:
    void Run() override
    {
        while (!Terminated()) {
            Wake().WaitFor(60000);
            if (Terminated())
                break;
            inStep = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            ++stepsDone;
            inStep = false;
        }
    }
};

}  // namespace

TEST(SignalledThread, TerminateWakesAtOnce)
{
    StepWorker worker(true);
    const auto start = Clock::now();
    worker.Terminate();
    worker.WaitFor();
    // Woken by the stop, not by its wait's own minute (how soon is a figure for a
    // benchmark).
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(quellix::test::kStartBoundMs));
    EXPECT_EQ(worker.steps.load(), 0);
}

TEST(SignalledThread, WakeBeforeWaitIsKept)
{
    StepWorker worker(false);
    worker.Wake().SetEvent();  // signalled before the thread even runs
    worker.Start();
    EXPECT_TRUE(quellix::test::WaitUntil([&] { return worker.steps.load() > 0; })) << "the early wake was lost";
    EXPECT_EQ(worker.steps.load(), 1);
}

TEST(SignalledThread, TerminateBeforeFirstWaitEndsWithoutStep)
{
    StepWorker worker(false);
    worker.Terminate();
    worker.Start();
    worker.WaitFor();
    EXPECT_EQ(worker.steps.load(), 0);
}

TEST(SignalledThread, DestroyWaitsForTheStepInProgress)
{
    auto worker = std::make_unique<SlowStepWorker>();
    worker->Wake().SetEvent();
    ASSERT_TRUE(quellix::test::WaitUntil([&] { return worker->inStep.load(); }, quellix::test::kStartBoundMs, 5))
        << "the step did not begin";
    // A wake that comes during the step is kept, but the stop wins before another step.
    worker->Wake().SetEvent();
    SlowStepWorker* raw = worker.get();
    worker->Terminate();
    worker->WaitFor();
    EXPECT_EQ(raw->stepsDone.load(), 1);
    EXPECT_FALSE(raw->inStep.load());
    worker.reset();
}

TEST(SignalledThread, AnExceptionEndsTheWorkerAndIsLogged)
{
    struct Case {
        const char* what;
        std::function<void()> raise;
        const char* logged;
    };
    const Case cases[] = {
        {"std::exception", [] { throw std::runtime_error("boom"); }, "a worker's Run failed: boom"},
        {"an int", [] { throw 7; }, "a worker's Run failed: Unknown error"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        {
            ThrowingWorker worker(c.raise);
            worker.WaitFor();
            EXPECT_TRUE(worker.Finished()) << c.what;
        }
        EXPECT_EQ(log.Count(QtWarningMsg, QString::fromLatin1(c.logged)), 1) << c.what;
    }
}

TEST(Event, AutoResetAndTimeout)
{
    TEvent ev;
    EXPECT_FALSE(ev.WaitFor(10));
    ev.SetEvent();
    EXPECT_TRUE(ev.WaitFor(0));
    EXPECT_FALSE(ev.WaitFor(0));  // auto-reset cleared it
    TEvent manual(true, true);
    EXPECT_TRUE(manual.WaitFor(0));
    EXPECT_TRUE(manual.WaitFor(0));
}
