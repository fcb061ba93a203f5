// Background mode lowers only the calling thread's CPU policy and I/O class and
// gives both back; run on threads of their own so the test's main thread is untouched.
#include "core/background_mode.h"
#include "core/linux/io_priority.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace quellix {
namespace {

int Policy()
{
    // Starts at -1, which matches no Linux policy, so a query that stores nothing cannot pass for
    // SCHED_OTHER, which is 0.
    int policy = -1;
    sched_param param{};
    pthread_getschedparam(pthread_self(), &policy, &param);
    return policy;
}

int IoPriority()
{
    // Id 0 selects the calling thread; glibc has no wrapper for this call. The result packs class
    // and level together.
    return static_cast<int>(::syscall(SYS_ioprio_get, ioprio::kWhoProcess, 0));
}

TEST(BackgroundModeTest, LowersTheThreadAndRestoresIt)
{
    // Taken out here because pthread_self() inside the lambda would name the worker.
    const pthread_t mainThread = pthread_self();
    std::thread([mainThread] {
        const int policy = Policy();
        const int io = IoPriority();
        ASSERT_EQ(policy, SCHED_OTHER);
        int mainPolicy = -1;
        {
            TBackgroundMode background;
            EXPECT_TRUE(background.Entered());
            EXPECT_TRUE(Policy() == SCHED_IDLE || Policy() == SCHED_BATCH) << Policy();
            if (::geteuid() == 0) {
                EXPECT_EQ(Policy(), SCHED_IDLE) << "root can always come back from SCHED_IDLE";
            }
            EXPECT_EQ(ioprio::ClassOf(IoPriority()), ioprio::kClassIdle);
            // The main thread is sampled while background is still alive; after the block a
            // restored policy would prove nothing.
            sched_param param{};
            pthread_getschedparam(mainThread, &mainPolicy, &param);
        }
        EXPECT_EQ(mainPolicy, SCHED_OTHER) << "other threads keep their scheduling";
        EXPECT_EQ(Policy(), policy);
        // Compares the whole value, so the level must come back as well as the class.
        EXPECT_EQ(IoPriority(), io);
    }).join();
}

TEST(BackgroundModeTest, BatchThreadIsRestoredToBatch)
{
    std::thread([] {
        // SCHED_BATCH accepts only static priority 0.
        sched_param zero{};
        ASSERT_EQ(pthread_setschedparam(pthread_self(), SCHED_BATCH, &zero), 0);
        { TBackgroundMode background; }
        // Restoring a fixed SCHED_OTHER instead of the policy found on entry would fail here.
        EXPECT_EQ(Policy(), SCHED_BATCH);
    }).join();
}

}  // namespace
}  // namespace quellix
