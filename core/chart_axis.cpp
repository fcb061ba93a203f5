#include "core/chart_axis.h"

#include "general/rounding.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quellix {

namespace {

// round(num / den) of a 128-bit numerator, clamped to 64 bits: the 64-bit product
// of a large value with 1000 or 1024 would otherwise wrap.
quint64 RoundedQuotient(unsigned __int128 num, double den)
{
    const double q = RoundEven(double(num) / den);
    if (q >= 18446744073709551615.0)
        return std::numeric_limits<quint64>::max();
    return quint64(q);
}

// How many labels of fontHeight fit into height with half a line (and at least
// minSpacing) between them.
quint64 AxisLines(qint32 height, qint32 fontHeight, qint32 minSpacing)
{
    if (height < 1 || fontHeight < 1)
        return 0;
    const qint32 spacing = AxisLabelSpacing(fontHeight, minSpacing);
    if (spacing <= 0)
        return 0;
    // The least spacing parts two labels; one alone needs only room for itself.
    const quint64 lines = quint64(height) / quint64(spacing);
    return lines == 0 && height >= AxisLabelSpacing(fontHeight, 0) ? 1 : lines;
}

// The smallest one-digit multiple (2 to 10) of a power of ten at or above raw.
double RoundUpOneDigit(double raw)
{
    const double exponent = std::ceil(std::log10(raw) - 1.0);
    const double unit = std::pow(10.0, exponent);
    return RoundEven(std::ceil(raw / unit) * unit);
}

quint64 ClampToU64(double value)
{
    return value >= 18446744073709551615.0 ? std::numeric_limits<quint64>::max() : quint64(value);
}

int Digits(quint64 value)
{
    return int(std::trunc(std::log10(double(value))));
}

}  // namespace

qint32 AxisLabelSpacing(qint32 fontHeight, qint32 minSpacing)
{
    const qint32 lineAndAHalf = fontHeight < 1 ? 0 : qint32(RoundEven(double(float(fontHeight) * 1.5f)));
    return std::max(lineAndAHalf, minSpacing);
}

void CalcAxisStep(quint64 maxValue, qint32 height, qint32 fontHeight, quint64& step, quint64& ticks,
                  qint32 minSpacing)
{
    step = 0;
    ticks = 0;
    if (maxValue == 0)
        return;
    ticks = AxisLines(height, fontHeight, minSpacing);
    if (ticks == 0)
        return;
    const double rounded = RoundUpOneDigit(double(maxValue) / double(ticks));
    if (rounded < 1.0)
        return;
    step = ClampToU64(rounded);
    ticks = maxValue / step + (maxValue % step != 0 ? 1 : 0);
}

void CalcAxisStepInBase(quint64 maxValue, qint32 height, qint32 fontHeight, quint64 base, quint64& step,
                        quint64& ticks, qint32 minSpacing)
{
    step = 0;
    ticks = 0;
    const quint64 lines = AxisLines(height, fontHeight, minSpacing);
    if (maxValue == 0 || lines == 0)
        return;
    const double raw = double(maxValue) / double(lines);
    // Below 900 units of the smallest power the step is the decimal one; 900 is the
    // largest one-digit multiple below the next power (1000 of a unit is not a round
    // text in base 1024: it reads as 0.98 of the next).
    double power = 1.0;
    while (base > 1000 && raw / power > 900.0)
        power *= double(base);
    if (power == 1.0) {
        CalcAxisStep(maxValue, height, fontHeight, step, ticks, minSpacing);
        return;
    }
    // raw / power lies above 900 / base (0.88 for 1024): the step is at least one unit.
    const double digits = std::max(1.0, RoundUpOneDigit(raw / power));
    step = ClampToU64(digits * power);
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
    if (base < 1000) {
        for (int n = Digits(value); n > 2; n -= 3)
            value = RoundedQuotient((unsigned __int128)value * 1000, double(base));
        return value;
    }
    // DecimalToBase multiplies a value of 3k + 1 to 3k + 3 digits k times by
    // base/1000, which makes 1000^k into base^k: the groups to undo are counted from
    // the powers of base, not from the digits of the binary value, whose count
    // changes earlier (1000000 from 976563 would take two groups and fall).
    int groups = 0;
    unsigned __int128 power = 1;
    while (power * base <= value) {
        power *= base;
        ++groups;
    }
    quint64 decimal = value;
    for (int i = 0; i < groups; ++i)
        decimal = RoundedQuotient((unsigned __int128)decimal * 1000, double(base));
    // Above the last value the group makes (999999 -> 1023999) and below the next
    // power of base, the value stands where the next group starts.
    unsigned __int128 next = 1000;
    for (int i = 0; i < groups; ++i)
        next *= 1000;
    return next > std::numeric_limits<quint64>::max() ? decimal : std::min<quint64>(decimal, quint64(next));
}

}  // namespace quellix
