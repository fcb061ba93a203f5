// How many processes the machine has started: the helper's measure of how busy the
// process ids are, and the benchmarks' of how busy they made them. Header only, so
// that the programs that read it build it without the helper's parts.
#pragma once

#include <cstdint>
#include <cstdio>

namespace quellix::flow {

// The processes and threads the machine has started since it booted (/proc/stat),
// 0 when it cannot be read.
inline uint64_t Forks()
{
    FILE* stat = fopen("/proc/stat", "re");
    if (!stat)
        return 0;
    char line[256];
    unsigned long long count = 0;
    while (fgets(line, sizeof line, stat))
        if (sscanf(line, "processes %llu", &count) == 1)
            break;
    fclose(stat);
    return count;
}

}  // namespace quellix::flow
