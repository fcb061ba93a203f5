// What the settings work out for their readers: a period's first and last day by the
// week's and month's first days, and the graph's fixed scale in the unit rates are
// shown in and in bytes per second.
#include "core/settings.h"

namespace quellix {

QString TSettings::GetPeriod(TPeriodKind kind, TDateTime& dayLo, TDateTime& dayHi, TDateTime date) const
{
    return CalcPeriod(kind, dayLo, dayHi, date, WeekStartsOn, MonthStartsOn);
}

uint64_t TSettings::GetFixedScaleMax() const
{
    if (!FixedScale)
        return 0;
    static constexpr uint64_t kMult[] = {1024, 1048576, 1000, 1000000};
    uint64_t v = FixedScaleUnit < 4 ? uint64_t(FixedScaleValue) * kMult[FixedScaleUnit] : 0;
    const bool byteUnit = FixedScaleUnit == 0 || FixedScaleUnit == 1;
    const bool bitUnit = FixedScaleUnit == 2 || FixedScaleUnit == 3;
    if (byteUnit && DisplayUnit == 1)
        v *= 8;
    else if (bitUnit && DisplayUnit == 0)
        v /= 8;
    return v;
}

uint64_t TSettings::GetFixedScaleBytes() const
{
    static constexpr uint64_t kMult[] = {1024, 1048576, 125, 125000};
    return FixedScaleUnit < 4 ? uint64_t(FixedScaleValue) * kMult[FixedScaleUnit] : 0;
}

}  // namespace quellix
