#include "general/threading.h"

#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

using namespace quellix;
using Clock = std::chrono::steady_clock;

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

class ThrowingWorker : public TSignalledThread {
public:
    ThrowingWorker() { Start(); }
    ~ThrowingWorker() override { StopAndWait(); }

protected:
    void Run() override { throw std::runtime_error("boom"); }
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
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(worker.steps.load(), 0);
}

TEST(SignalledThread, WakeBeforeWaitIsKept)
{
    StepWorker worker(false);
    worker.Wake().SetEvent();  // signalled before the thread even runs
    worker.Start();
    for (int i = 0; i < 200 && worker.steps.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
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
    for (int i = 0; i < 200 && !worker->inStep.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(worker->inStep.load());
    // A wake that comes during the step is kept, but the stop wins before another step.
    worker->Wake().SetEvent();
    SlowStepWorker* raw = worker.get();
    worker->Terminate();
    worker->WaitFor();
    EXPECT_EQ(raw->stepsDone.load(), 1);
    EXPECT_FALSE(raw->inStep.load());
    worker.reset();
}

TEST(SignalledThread, ExceptionEndsWorkerQuietly)
{
    ThrowingWorker worker;
    worker.WaitFor();
    EXPECT_TRUE(worker.Finished());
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
