// Short processes started at a steady rate; see paced_starts.h.
#include "support/paced_starts.h"

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace quellix::test {

namespace {

int64_t NowNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

}  // namespace

uint64_t RunPacedStarts(int rate, char* const argv[], char* const env[])
{
    if (rate <= 0)
        return 0;
    const int64_t intervalNs = 1000000000LL / rate;
    int64_t next = NowNs();
    uint64_t started = 0;
    int live = 0;
    for (;;) {
        pollfd in{STDIN_FILENO, POLLIN, 0};
        if (poll(&in, 1, 0) == 1)
            break;
        // At most a second's starts alive at once: where they end slower than they
        // start (each connecting, on a loaded machine), the loop waits for one to end
        // rather than piling up thousands and exhausting the memory.
        while (live >= rate && waitpid(-1, nullptr, 0) > 0)
            --live;
        pid_t pid = 0;
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv, env) == 0) {
            ++started;
            ++live;
        }
        while (live > 0 && waitpid(-1, nullptr, WNOHANG) > 0)
            --live;
        next += intervalNs;
        const int64_t now = NowNs();
        if (next < now - 1000000000LL)
            next = now;
        if (next > now) {
            const timespec until{static_cast<time_t>(next / 1000000000LL), static_cast<long>(next % 1000000000LL)};
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
        }
    }
    while (waitpid(-1, nullptr, 0) > 0) {
    }
    return started;
}

}  // namespace quellix::test
