#pragma once

#include <cmath>
#include <cstdlib>

namespace quellix {

// Halves to even, as the FPU's default rounding mode does: the stored colour
// defaults and the graph's spacings were computed that way.
inline double RoundEven(double v)
{
    return std::nearbyint(v);
}

// a * b / c rounded, halves away from zero, without overflow in between, as the
// platform's MulDiv; a divisor of 0 gives 0.
inline int MulDiv(int a, int b, int c)
{
    if (c == 0)
        return 0;
    long long p = static_cast<long long>(a) * b;
    long long d = c;
    if (d < 0) {
        p = -p;
        d = -d;
    }
    const long long q = (std::llabs(p) * 2 + d) / (2 * d);
    return int(p < 0 ? -q : q);
}

}  // namespace quellix
