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
    // Readings refused as more than what their source's link carries, so the owner
    // can say so once.
    uint32_t Implausible = 0;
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
    // A zero octet reading means "no reading" (a remote source that was reset, whose
    // failed polls are marked as such): nothing is counted from or up to it.
    bool ZeroIsNoReading = false;
    // A rise larger than this since the previous reading is no traffic but a source
    // that restarted or lies: a reset, the reading only the new base. 0: no limit.
    uint64_t MaxDelta = 0;
    // On a counter narrower than 64 bits, the most bytes one packet of its packet
    // counter may carry. A step of half the counter's range or more (a rise, or a way
    // round the top) is one a turn of the counter's top bit makes too: it counts only
    // by the pace of the step before it (TCounterPace), and never beyond what its
    // packets carry at this many bytes each; else it is Untold. 0: a rise counts
    // whatever its size, and a way round that long is never a wrap.
    uint64_t MaxPacketBytes = 0;
};

// The step before the one judged, where it was booked as traffic of less than half
// the counter, and the time of each (between the moments their readings were asked
// for). A turn of bit 31 adds 2^31 bytes to whatever its reading moved: a step of
// half the counter or more counts only when it stays within kPaceSlack of what that
// step's rate moves in its time and its packets within kPaceSlack either way of what
// that step's packet rate counts. A turn passes only where the step before moved
// more than 2^31 / kPaceSlack in the time of this one (6.9 Gbit/s read every two
// seconds), and then only where this one's own traffic fell by most of 2^31 bytes
// while its packet counter went on as before (a jump that makes up for the fall). A
// step of 2^31 bytes or more from a quieter line, or one right after such a step, is
// lost (Untold): booking a turn as traffic is worse than losing a rare step that
// large. A line that stops as the top bit turns makes a step the pace allows: the
// router's owner books one only once the reading after it goes on at that pace
// (core/router_direction.h).
struct TCounterPace {
    uint64_t Bytes = 0;  // what the step before moved (0: none booked)
    uint64_t Pkts = 0;
    uint64_t Ms = 0;
    uint64_t StepMs = 0;  // the time of the step judged
};
// kPaceSlack: 5/4.
inline constexpr uint64_t kPaceSlackNum = 5;
inline constexpr uint64_t kPaceSlackDen = 4;

// The most one packet of a WAN link's packet counter may carry: the longest Ethernet
// frame of a 1500-byte packet as a counter may count it, with its 14 bytes of
// header, two VLAN tags (8), the check sum (4), and the preamble and gap before the
// next frame (20). Home WAN links carry 1500-byte packets (PPPoE 1492) and no jumbo
// frames. It only says that a step is possible: small packets make almost any step
// possible, a turn of bit 31 too, so the pace of the step before decides.
inline constexpr uint64_t kMaxPacketBytes = 1546;

// A reading's octets and packets within the counter's width.
uint64_t CounterValue(uint64_t value, const TCounterRules& rules);

// What one reading (its values within the counter's width) adds to the base, the base
// left as it is. A 64-bit counter that went back started again from zero, so the whole
// reading counts; its reading of exactly 0 after a higher one is no reading (Skip: the
// base stays). A 32-bit counter whose packet counter went back counts nothing
// (PacketsBack: a restarted source, or a wrap of the packet counter). One that went
// back is counted as a wrap when the way round the top is short, or, under
// rules.MaxPacketBytes, long and within pace; else nothing. Under
// rules.MaxPacketBytes a way round the top that the packets counted meanwhile cannot
// carry, while they rose, is flagged (Restart): a router's booking counts nothing
// for it. A step more than
// rules.MaxDelta is Beyond: it counts nothing.
struct TCounterStep {
    uint64_t Bytes = 0;
    bool Reading = true;  // not a zero that rules.ZeroIsNoReading says is no reading
    bool Skip = false;    // no reading at all: the base stays as it is
    bool Beyond = false;  // more than rules.MaxDelta
    bool Fell = false;    // the octets went back: a wrap, or a reset
    // A step of half the range or more that the pace does not tell
    // (rules.MaxPacketBytes): its size, Bytes being 0. Traffic and a turn of the top
    // bit read alike.
    uint64_t Untold = 0;
    // The packet counter of a counter narrower than 64 bits went back: Bytes is 0, Way
    // what the octets moved (their rise, or a short way round the top; 0 after a
    // long fall).
    bool PacketsBack = false;
    uint64_t Way = 0;
    // A 32-bit counter under rules.MaxPacketBytes fell by a way round the top (Way)
    // that the rise of its packet counter cannot carry at that many bytes a packet:
    // no wrap but a byte counter that started again while its packets went on. The
    // fields above stay as the step reads without it; a booking that heeds it books
    // nothing (CounterDelta still calls a short way a wrap).
    bool Restart = false;
};
TCounterStep CounterStep(const TCounterBase& base, uint64_t octets, uint64_t pkts, const TCounterRules& rules,
                         const TCounterPace& pace = {});
// Makes a reading the base: the one to count the next from (none after no reading).
void TakeReading(TCounterBase& base, uint64_t octets, uint64_t pkts, bool reading);

// Counts one reading against the base and makes it the new base (CounterStep, then
// TakeReading). Nothing is counted at the first reading (no base yet). Whatever would
// count more than rules.MaxDelta counts nothing (base.Implausible grows).
uint64_t CountReading(TCounterBase& base, uint64_t octets, uint64_t pkts, const TCounterRules& rules);

}  // namespace quellix
