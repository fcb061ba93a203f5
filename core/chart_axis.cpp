#include "core/chart_axis.h"

#include <cmath>
#include <limits>

namespace quellix {

namespace {

// Halves to even, as the FPU's default rounding mode does.
double RoundEven(double v)
{
    return std::nearbyint(v);
}

// round(num / den) of a 128-bit numerator, clamped to 64 bits: the 64-bit product
// of a large value with 1000 or 1024 would otherwise wrap.
quint64 RoundedQuotient(unsigned __int128 num, double den)
{
    const double q = RoundEven(double(num) / den);
    if (q >= 18446744073709551615.0)
        return std::numeric_limits<quint64>::max();
    return quint64(q);
}

int Digits(quint64 value)
{
    return int(std::trunc(std::log10(double(value))));
}

}  // namespace

void CalcAxisStep(quint64 maxValue, qint32 height, qint32 fontHeight, quint64& step, quint64& ticks)
{
    step = 0;
    ticks = 0;
    if (maxValue == 0 || height < 1 || fontHeight < 1)
        return;
    const quint64 spacing = quint64(RoundEven(double(float(fontHeight) * 1.5f)));
    if (spacing == 0)
        return;
    ticks = quint64(height) / spacing;
    if (ticks == 0)
        return;
    const double raw = double(maxValue) / double(ticks);
    const double exponent = std::ceil(std::log10(raw) - 1.0);
    const double unit = std::pow(10.0, exponent);
    const double rounded = RoundEven(std::ceil(raw / unit) * unit);
    if (rounded < 1.0)
        return;
    step = rounded >= 18446744073709551615.0 ? std::numeric_limits<quint64>::max() : quint64(rounded);
    ticks = maxValue / step + (maxValue % step != 0 ? 1 : 0);
}

quint64 DecimalToBase(quint64 value, quint64 base)
{
    if (base == 1000 || value == 0)
        return value;
    for (int n = Digits(value); n > 2; n -= 3)
        value = RoundedQuotient((unsigned __int128)base * value, 1000.0);
    return value;
}

quint64 BaseToDecimal(quint64 value, quint64 base)
{
    if (base == 1000 || value == 0 || base == 0)
        return value;
    for (int n = Digits(value); n > 2; n -= 3)
        value = RoundedQuotient((unsigned __int128)value * 1000, double(base));
    return value;
}

}  // namespace quellix
