// How big a benchmark's data is. CTest runs every benchmark once and briefly, only so
// that none of them rots, and sets QX_BENCH_SMALL for that; run by hand, a benchmark
// keeps its full size, so its figures stay comparable from run to run.
#pragma once

#include <QtGlobal>

namespace quellix::bench {

inline bool SmallSizes()
{
    return qEnvironmentVariableIsSet("QX_BENCH_SMALL");
}

// The full size, or the small one under CTest.
template <typename T>
T Sized(T full, T small)
{
    return SmallSizes() ? small : full;
}

}  // namespace quellix::bench
