// The arithmetic that turns readings of a cumulative byte counter into bytes moved:
// wraps of 32-bit counters, restarts of 64-bit ones, readings that are no readings.
// Pure functions over a base the caller keeps; nothing here knows a source or a clock.
#pragma once

#include <cstdint>

namespace quellix {

// Bytes between two readings of a cumulative counter `counterBits` wide (32 or 64),
// both within that width. A rise is the difference; a fall is a wrap past 2^bits
// when the way round the top is shorter than half the range; any other fall (a
// reset of the source) and no change give 0.
uint64_t CounterDelta(uint64_t oldValue, uint64_t newValue, int counterBits);

// One direction of a source as the previous reading left it.
struct TCounterBase {
    uint64_t Octets = 0;
    uint64_t Pkts = 0;
    bool Seen = false;  // a reading to count from exists
    // Readings refused as more than MaxDelta or HeldMax, so the owner can say so once.
    uint32_t Implausible = 0;
    // A rise above TCounterRules::HoldAbove waiting for two later readings that go on
    // from it. Octets and Pkts stay the reading before it (the base); HeldOctets and
    // HeldPkts are the newest reading of the hold, the level the next one must go on
    // from.
    bool Held = false;
    uint64_t HeldOctets = 0;
    uint64_t HeldPkts = 0;
    uint64_t HeldDelta = 0;  // the held rise itself
    // A first reading went on from the held rise; its own rise waits with it.
    bool HeldOn = false;
    uint64_t HeldNext = 0;
};

// The most a link carries: 100 Gbit/s, 12.5e9 bytes a second (45e12 an hour).
inline constexpr uint64_t kMaxLinkBytesPerSecond = 12'500'000'000ull;
// What kMaxLinkBytesPerSecond moves in elapsedMs (at least one millisecond, so two
// readings stamped alike still allow a little).
uint64_t MaxLinkBytes(uint64_t elapsedMs);
// What a router that reports no usable speed is taken to carry at most: 10 Gbit/s,
// 1.25e9 bytes a second. No home router's WAN link is faster, and a counter that
// toggles between 1 and 2^31 from one reading to the next a second later stays
// beyond it (100 Gbit/s let each rise through).
inline constexpr uint64_t kUnknownLinkBytesPerSecond = 1'250'000'000ull;
// Link speeds a source reports below this say nothing of its link (PPP links report 0
// or a few kbit/s); the 10 Gbit/s limit holds then.
inline constexpr uint64_t kMinReportedLinkBitsPerSecond = 1'000'000;
// What a link reported at linkBitsPerSecond carries in elapsedMs + slackMs, taken
// twice over (a reported speed is a nominal one, and readings are not taken at
// exact intervals), never more than MaxLinkBytes(elapsedMs). For a speed that says
// nothing: what kUnknownLinkBytesPerSecond moves in elapsedMs alone (at least one
// millisecond), elapsedMs then being the whole time the readings can lie apart.
uint64_t MaxLinkBytes(uint64_t elapsedMs, uint64_t linkBitsPerSecond, uint64_t slackMs);

// What a link reported at linkBitsPerSecond carries in elapsedMs, once over (what
// a whole held rise may add up to), never more than MaxLinkBytes(elapsedMs); for a
// speed that says nothing, what kUnknownLinkBytesPerSecond carries.
uint64_t CarriedLinkBytes(uint64_t elapsedMs, uint64_t linkBitsPerSecond);

// How a source's readings are to be taken.
struct TCounterRules {
    int CounterBits = 64;
    // A zero octet reading means "no reading" (a remote source whose poll failed):
    // nothing is counted from or up to it.
    bool ZeroIsNoReading = false;
    // A rise larger than this since the previous reading is no traffic but a source
    // that restarted or lies: a reset, the reading only the new base. 0: no limit.
    uint64_t MaxDelta = 0;
    // A rise larger than this (and within MaxDelta) counts only once a later reading
    // goes on from it: a counter toggling between two values is then never traffic,
    // whatever the time between the readings. 0: every rise counts at once.
    uint64_t HoldAbove = 0;
    // While a rise is held: the most that a 32-bit counter which wrapped past the top
    // since the hold's newest reading may have risen for it to go on from there (a
    // burst whose next reading wrapped). A larger rise, or a fall that is no wrap, is
    // the counter falling back. 0: no fall goes on from a held rise.
    uint64_t HeldWrapMax = 0;
    // While a rise is held: the most that the held rise and the readings that go on
    // from it may add up to since the base (what the link carries in the time since
    // the base was read). More is no traffic: the hold ends as at a reset. 0: no limit.
    uint64_t HeldMax = 0;
};

// What one reading counted: its own rise, and a held rise that it confirmed.
struct TCounted {
    uint64_t Delta = 0;
    uint64_t Confirmed = 0;      // the held rise, which belongs to the reading that made it
    uint64_t ConfirmedNext = 0;  // the rise of the first reading that went on from it
    bool Held = false;     // this reading's rise waits for two later ones
    bool GoesOn = false;   // this reading went on from a held rise: both wait for one more
    bool Waiting = false;  // a held rise still waits: this reading stood at the hold's level
    bool Dropped = false;  // the reading fell back: the held rise was never traffic
};

// Counts one reading against the base and makes it the new base. Nothing is
// counted at the first reading (no base yet). A 64-bit counter that went back
// started again from zero, so the whole reading counts; its reading of exactly 0
// after a higher one is no reading (the base stays). A 32-bit counter that went
// back is counted as a wrap when its packet counter did not go back and the way
// round the top is short, else the lower value becomes the base. Whatever would
// count more than rules.MaxDelta counts nothing (base.Implausible grows).
// A rise above rules.HoldAbove counts nothing yet and is held until two later
// readings have gone on from it, whatever the time between them: a counter toggling
// between two values, or flipping a high bit while it rises, never makes two in a
// row. A reading goes on when it rises from the hold's newest level, or on 32 bits
// wraps past the top from there by no more than rules.HeldWrapMax, its packets not
// gone back on 32 bits; and when the held rise and every rise after it together
// stay within rules.HeldMax (more is no traffic: base.Implausible grows) and short
// of once round the counter (which would bring it back to where it stood before the
// held rise). The second such reading counts the held rise in Confirmed, the first
// one's rise in ConfirmedNext and its own in Delta. A reading at exactly the hold's
// newest level says nothing either way (a line gone quiet, or a toggle read again
// after the way back went unseen): the rise waits on. Any other reading drops it,
// counts nothing (a fall then is no wrap) and becomes the base. Nothing counted
// before is ever taken back.
TCounted CountReadingHeld(TCounterBase& base, uint64_t octets, uint64_t pkts, const TCounterRules& rules);
// Gives up a held rise that no reading can judge any more (the reading after it was
// lost): the hold's newest reading becomes the base, nothing of the hold is counted.
void DropHeld(TCounterBase& base);

}  // namespace quellix
