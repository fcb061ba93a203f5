// Block moves keep index 0 the newest second, as the displays read the arrays
// directly; one push moves 28 KB, which costs well under a microsecond.
#include "core/rate_history.h"

#include "core/settings.h"

#include <algorithm>
#include <cstring>

namespace quellix {

namespace {

int64_t MeanSamples()
{
    return static_cast<int64_t>(Settings().Hidden.MeanSamples);
}

}  // namespace

void TRateHistory::Push(uint64_t value)
{
    // The ranges overlap, so memmove is needed rather than memcpy; the oldest entry, at kSize - 1,
    // drops out.
    std::memmove(&Values[1], &Values[0], sizeof(Values[0]) * (kSize - 1));
    Values[0] = value;
    if (Count < kSize)
        ++Count;
    ++Pushes;  // unsigned: wraps at 2^32 by definition
}

void TRateHistory::Clear()
{
    *this = TRateHistory();
}

TRateHistory TRateHistory::Combine(const TRateHistory& a, const TRateHistory& b)
{
    TRateHistory result;
    // The result starts all zero, so this first addition amounts to a copy of a.
    result.AddFrom(a);
    result.AddFrom(b);
    return result;
}

void TRateHistory::AddFrom(const TRateHistory& other)
{
    // Count is a public field; the clamp keeps the loop inside both arrays whatever it holds.
    const int n = std::clamp(other.Count, 0, kSize);
    for (int i = 0; i < n; ++i)
        Values[i] += other.Values[i];
    // With counts 10 and 3 the sum has 10 entries, and entries 3 to 9 come from the longer history
    // alone.
    Count = std::max(Count, other.Count);
    Pushes = std::max(Pushes, other.Pushes);
}

uint64_t TRateHistory::GetAverage() const
{
    return GetAverage(MeanSamples());
}

uint64_t TRateHistory::GetPeak() const
{
    return GetPeak(MeanSamples());
}

uint64_t TRateHistory::GetAverage(int64_t samples) const
{
    if (Count <= 0 || samples <= 0)
        return Values[0];
    // The minimum is taken in 64 bits before narrowing: 5000 samples asked with Count 120 give n =
    // 120.
    const int n = static_cast<int>(std::min<int64_t>({samples, Count, kSize}));
    // 128 bits: the mean of any 64-bit samples fits, their sum need not.
    unsigned __int128 sum = 0;
    for (int i = 0; i < n; ++i)
        sum += Values[i];
    return static_cast<uint64_t>(sum / static_cast<unsigned>(n));
}

uint64_t TRateHistory::GetPeak(int64_t samples) const
{
    if (Count <= 0 || samples <= 0)
        return Values[0];
    const int n = static_cast<int>(std::min<int64_t>({samples, Count, kSize}));
    return *std::max_element(Values, Values + n);
}

int64_t TRateWindow::NextSecond()
{
    // Read before the shift, because slot 0 is zeroed below for the new running second.
    const int64_t closed = Values[0];
    std::memmove(&Values[1], &Values[0], sizeof(Values[0]) * (kSize - 1));
    Values[0] = 0;
    if (Count < kSize)
        ++Count;
    return closed;
}

int64_t TRateWindow::GetAverage() const
{
    return GetAverage(MeanSamples());
}

int64_t TRateWindow::GetAverage(int64_t samples) const
{
    if (Count <= 0 || samples <= 0)
        return Values[1];
    // Completed seconds sit at 1 to 60, yet Count can reach 61; without the - 1 the loop would
    // read Values[61], past the end.
    const int n = static_cast<int>(std::min<int64_t>({samples, Count, kSize - 1}));
    __int128 sum = 0;
    for (int i = 1; i <= n; ++i)
        sum += Values[i];
    return static_cast<int64_t>(sum / n);
}

}  // namespace quellix
