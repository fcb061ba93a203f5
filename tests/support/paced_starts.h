// A machine that builds, runs scripts or a test suite, as the per-application lab and
// its benchmark make one: short processes started at a steady rate.
#pragma once

#include <cstdint>

namespace quellix::test {

// Starts argv[0] with argv and env `rate` times a second (each runs on its own and is
// reaped once ended) until standard input can be read (a line, or its end). The starts
// keep to their times: one that comes late does not delay the next, and after a stall
// of more than a second the loop goes on from where it is rather than catching up at
// once. Answers how many it started, all of them ended by then; 0 for a rate below 1.
uint64_t RunPacedStarts(int rate, char* const argv[], char* const env[]);

}  // namespace quellix::test
