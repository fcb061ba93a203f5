// Operations of the usage records. Byte sums saturate: a total near the 64-bit
// limit (a corrupt row, a counter gone wild) must not wrap into a small or
// negative number that a quota or a chart would then believe.
#include "core/common.h"

#include <QLocale>
#include <limits>

namespace quellix {

int64_t SaturatingAdd(int64_t a, int64_t b)
{
    int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum))
        return sum;
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

int64_t TUsageTotals::Total() const
{
    return SaturatingAdd(DataIn, DataOut);
}

void TUsageTotals::Add(int64_t dataIn, int64_t dataOut)
{
    DataIn = SaturatingAdd(DataIn, dataIn);
    DataOut = SaturatingAdd(DataOut, dataOut);
}

void TUsageTotals::AddFrom(const TUsageTotals& other)
{
    Add(other.DataIn, other.DataOut);
}

QString TUsageTotals::ToString() const
{
    const QLocale locale;
    return locale.toString(ToQTime(DayLo), QLocale::ShortFormat) + QStringLiteral(" - ")
        + locale.toString(ToQTime(DayHi), QLocale::ShortFormat);
}

}  // namespace quellix
