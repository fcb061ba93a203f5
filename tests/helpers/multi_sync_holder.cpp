// Takes part in the recording-instance election of $XDG_DATA_HOME's data folder:
// prints "waiting" once it contends, "primary" once it holds the lock, then waits
// for a line (or end of input) on stdin, frees the election and prints "released".
// With the argument "exec" it replaces itself by a fresh "hold" copy once primary,
// without releasing anything, as a restart by exec does.
#include "core/multi_sync.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <thread>
#include <unistd.h>

int main(int argc, char** argv)
{
    const bool execWhenPrimary = argc > 1 && std::strcmp(argv[1], "exec") == 0;
    try {
        quellix::TMultiSync& sync = quellix::MultiSync();
        std::printf("waiting\n");
        std::fflush(stdout);
        while (!sync.IsPrimary())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::printf("primary\n");
        std::fflush(stdout);
        if (execWhenPrimary) {
            char hold[] = "hold";
            char* const args[] = {argv[0], hold, nullptr};
            ::execv("/proc/self/exe", args);
            std::perror("execv");
            return 2;
        }
        char line[64];
        (void)std::fgets(line, sizeof line, stdin);
        quellix::FreeMultiSync();
        std::printf("released\n");
        std::fflush(stdout);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
