// The program's tick as the windows see it; see program_tick.h.
#include "gui/program_tick.h"

#include "general/date_time.h"

#include <algorithm>
#include <cstdlib>

namespace quellix {

namespace {

constexpr int64_t kSecondMs = 1000;

// a mod m in [0, m), for a of either sign.
int64_t Mod(int64_t a, int64_t m)
{
    return ((a % m) + m) % m;
}

}  // namespace

void TProgramTick::Ran(int64_t nextDueMs)
{
    m_nextDueMs = nextDueMs;
    m_listeners.Call();
}

std::optional<int64_t> TProgramTick::MsToNextTick() const
{
    if (!m_nextDueMs)
        return std::nullopt;
    return *m_nextDueMs - ClockNowUtcMSecs();
}

TProgramTick& ProgramTick()
{
    static TProgramTick tick;
    return tick;
}

int64_t TickAlignedShift(int64_t countMs, int64_t msToTick, std::optional<int64_t> shiftMs)
{
    const int64_t atTick = countMs + msToTick;  // the count when the next tick is due
    if (!shiftMs) {
        int64_t shift = Mod(-atTick, kSecondMs) - kSecondMs / 2;  // atTick + shift: mid-second
        // That tick would show the second before the count's first (shown as 0), and
        // the next tick 0 again.
        if (atTick + shift < 0)
            shift += kSecondMs;
        return shift;
    }
    // How far the due moment falls from the middle of the shifted count's second, in
    // [-500, 500).
    const int64_t off = Mod(atTick + *shiftMs, kSecondMs) - kSecondMs / 2;
    if (std::llabs(off) <= kTickPhaseSlackMs)
        return *shiftMs;
    int64_t moved = *shiftMs - off;
    if (moved >= kSecondMs)
        moved -= kSecondMs;
    else if (moved <= -kSecondMs)
        moved += kSecondMs;
    return moved;
}

int64_t ShiftedSeconds(int64_t countMs, int64_t shiftMs)
{
    return std::max<int64_t>(0, countMs + shiftMs) / kSecondMs;
}

}  // namespace quellix
