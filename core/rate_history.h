// Per-second byte counts for the live displays: TRateHistory keeps the last hour of
// one direction of a counted source (newest first), TRateWindow the running second
// and the last minute of one connection. Plain fixed-size records with value
// semantics; no lock and no allocation. The number of samples averaged comes from
// the advanced setting MeanSamples, read on every call.
#pragma once

#include <cstdint>

namespace quellix {

struct TRateHistory {
    static constexpr int kSize = 3600;

    uint64_t Values[kSize] = {};  // bytes per second; index 0 is the newest second
    int32_t Count = 0;            // how many of the newest entries hold pushed samples
    uint32_t Pushes = 0;          // pushes since the last clear, wrapping at 2^32

    void Push(uint64_t value);
    uint64_t GetValue(int index) const { return Values[index]; }
    void SetValue(int index, uint64_t value) { Values[index] = value; }
    void Clear();

    // Element-wise sum; entries beyond a history's own Count are not taken from it.
    static TRateHistory Combine(const TRateHistory& a, const TRateHistory& b);
    // The same sum added in place (Count and Pushes become the larger of the two):
    // one pass and no 28 KB temporary, for sums over many histories.
    void AddFrom(const TRateHistory& other);

    // Mean and largest of the newest MeanSamples samples (Values[0] alone when the
    // history is empty or MeanSamples is 0).
    uint64_t GetAverage() const;
    uint64_t GetPeak() const;
    // The same with an explicit sample count, for callers that hold one already.
    uint64_t GetAverage(int64_t samples) const;
    uint64_t GetPeak(int64_t samples) const;
};

struct TRateWindow {
    static constexpr int kSize = 61;

    int64_t Values[kSize] = {};  // [0] the running second, [1] the last completed one, [60] the oldest
    int32_t Count = 0;           // completed seconds recorded, capped at 61

    void Add(int64_t bytes) { Values[0] += bytes; }
    // Closes the running second and answers its bytes.
    int64_t NextSecond();
    // Mean of the newest completed seconds; the running second never takes part.
    int64_t GetAverage() const;
    int64_t GetAverage(int64_t samples) const;
};

}  // namespace quellix
