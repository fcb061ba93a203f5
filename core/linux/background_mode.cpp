// TBackgroundMode on Linux: the thread's CPU policy goes to SCHED_IDLE where it can
// come back from it (as root, or with an RLIMIT_NICE that allows it), else to
// SCHED_BATCH, which any thread may leave again; its I/O class goes to idle. Both
// are per thread on Linux and restored to the values read before.
#include "core/background_mode.h"

#include "core/linux/io_priority.h"
#include "general/log.h"

#include <cerrno>
#include <cstring>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace quellix {

namespace {

int GetIoPriority()
{
    return static_cast<int>(::syscall(SYS_ioprio_get, ioprio::kWhoProcess, 0));
}

bool SetIoPriority(int value)
{
    return ::syscall(SYS_ioprio_set, ioprio::kWhoProcess, 0, value) == 0;
}

// Leaving SCHED_IDLE needs the right to lower the nice value to its current level
// again (the kernel's can_nice): root, or an RLIMIT_NICE of at least 20 - nice.
bool CanLeaveIdlePolicy()
{
    if (::geteuid() == 0)
        return true;
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    if (errno != 0)
        return false;
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NICE, &limit) != 0)
        return false;
    return limit.rlim_cur == RLIM_INFINITY || static_cast<long long>(limit.rlim_cur) >= 20 - nice;
}

}  // namespace

struct TBackgroundMode::TState {
    int Policy = SCHED_OTHER;
    sched_param Param{};
    int IoPriority = -1;
    bool PolicyChanged = false;
    bool IoChanged = false;
};

TBackgroundMode::TBackgroundMode() : m_state(std::make_unique<TState>())
{
    TState& s = *m_state;
    if (pthread_getschedparam(pthread_self(), &s.Policy, &s.Param) == 0) {
        // A real-time or already idle thread is left as it is.
        if (s.Policy == SCHED_OTHER || s.Policy == SCHED_BATCH) {
            const int target = CanLeaveIdlePolicy() ? SCHED_IDLE : SCHED_BATCH;
            sched_param zero{};
            const int rc = pthread_setschedparam(pthread_self(), target, &zero);
            if (rc == 0)
                s.PolicyChanged = true;
            else
                qCWarning(lcOs) << "cannot lower the thread's CPU priority:" << std::strerror(rc);
        }
    }
    s.IoPriority = GetIoPriority();
    if (s.IoPriority >= 0) {
        if (SetIoPriority(ioprio::Value(ioprio::kClassIdle, 0)))
            s.IoChanged = true;
        else
            qCWarning(lcOs) << "cannot lower the thread's I/O priority:" << std::strerror(errno);
    }
}

TBackgroundMode::~TBackgroundMode()
{
    TState& s = *m_state;
    if (s.PolicyChanged) {
        const int rc = pthread_setschedparam(pthread_self(), s.Policy, &s.Param);
        if (rc != 0)
            qCWarning(lcOs) << "cannot restore the thread's CPU priority:" << std::strerror(rc);
    }
    if (s.IoChanged && !SetIoPriority(s.IoPriority))
        qCWarning(lcOs) << "cannot restore the thread's I/O priority:" << std::strerror(errno);
}

bool TBackgroundMode::Entered() const
{
    return m_state->PolicyChanged || m_state->IoChanged;
}

}  // namespace quellix
