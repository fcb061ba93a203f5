// The program's one-second tick as the windows see it: the main form says here each
// time the engine has run a tick and when its timer has the next one due, and a
// window that shows something counting (the connection monitor's panel) listens while
// it is shown. No timer of its own: a window that follows the tick wakes the program
// no more often than the tick does. Also the arithmetic of counting whole seconds on
// that tick, whose moments are not the count's.
#pragma once

#include "general/listeners.h"

#include <cstdint>
#include <optional>

namespace quellix {

class TProgramTick {
public:
    // The tick has run. nextDueMs: the moment the next one is due by the timer's
    // schedule, on the program's clock (ClockNowUtcMSecs): a period after this one's
    // due moment (after one that ran a whole period late, a period after it ran).
    // Then the listeners, in the order they were added; what one raises goes to the
    // caller and the later ones are not called.
    void Ran(int64_t nextDueMs);
    // Milliseconds from now to the moment the next tick to run is due, as the timer
    // scheduled it: negative while that tick is overdue (the program is busy and runs
    // it late); none before the first tick.
    std::optional<int64_t> MsToNextTick() const;
    // Called on the main thread after each tick; Add and Remove there too.
    TListeners<>& Listeners() { return m_listeners; }

private:
    TListeners<> m_listeners;
    std::optional<int64_t> m_nextDueMs;
};

// The program's: the main form's read timer.
TProgramTick& ProgramTick();

// --- counting whole seconds on the tick ---------------------------------------------
//
// A count of whole seconds (an uptime) repainted at the tick's moments, read straight,
// shows one second twice and skips the next wherever its second turns near a tick's
// moment and the tick runs a little early, then a little late. So the count is read
// shifted, by about half a second at most, so that the tick's due moments fall in the
// middle of the count's seconds: the seconds shown are those the count has at a moment
// a little before or after now. A tick that runs up to almost half a second away from
// its due moment then shows the next second, and each second once.

// The shift to read a count with. countMs: the count now; msToTick: from now to the
// moment the next tick to run is due (TProgramTick::MsToNextTick).
//  - With no shift yet (the count starts, or starts being shown): a fresh one in
//    [-500, 500); a count that starts after that tick's due moment, or right at it,
//    gets its first second shown by that tick (the shift is then up to half a second
//    plus the tick's lateness), not by that tick and the next.
//  - With one: it is kept while the due moments stay within kTickPhaseSlackMs of
//    mid-second, so the clocks' millisecond differences never move it. Past that (the
//    schedule moved: a stalled timer started again, the wall clock slewed or stepped)
//    it moves with them and the seconds run on; kept under a second either way, so a
//    drift of a whole second shows one second twice or skips one, once.
int64_t TickAlignedShift(int64_t countMs, int64_t msToTick, std::optional<int64_t> shiftMs);
constexpr int64_t kTickPhaseSlackMs = 100;

// Whole seconds of a count read with a shift; never below zero.
int64_t ShiftedSeconds(int64_t countMs, int64_t shiftMs);

}  // namespace quellix
