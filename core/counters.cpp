// Counter arithmetic; see counters.h.
#include "core/counters.h"

#include <algorithm>

namespace quellix {

uint64_t CounterDelta(uint64_t oldValue, uint64_t newValue, int counterBits)
{
    if (newValue > oldValue)
        return newValue - oldValue;
    if (newValue == oldValue)
        return 0;
    const int bits = std::clamp(counterBits, 2, 64);
    // The way round the top: (2^bits - old) + new, in unsigned arithmetic.
    const uint64_t wrapped = bits == 64 ? newValue - oldValue : (uint64_t{1} << bits) - oldValue + newValue;
    // Only a short way round is a wrap. A long one (3,000,000,000 -> 2,000,000,000
    // on 32 bits) is a reset, and counting it would book gigabytes that never moved.
    return wrapped < (uint64_t{1} << (bits - 1)) ? wrapped : 0;
}

uint64_t MaxLinkBytes(uint64_t elapsedMs)
{
    const uint64_t ms = std::clamp<uint64_t>(elapsedMs, 1, UINT64_MAX / kMaxLinkBytesPerSecond);
    return kMaxLinkBytesPerSecond / 1000 * ms;
}

uint64_t MaxLinkBytes(uint64_t elapsedMs, uint64_t linkBitsPerSecond, uint64_t slackMs)
{
    const uint64_t ceiling = MaxLinkBytes(elapsedMs);
    if (linkBitsPerSecond < kMinReportedLinkBitsPerSecond)
        return kUnknownLinkBytesPerSecond / 1000 * std::clamp<uint64_t>(elapsedMs, 1, UINT64_MAX / kMaxLinkBytesPerSecond);
    // Twice the speed in bytes a millisecond: bits / 8 * 2 / 1000 (at least 250).
    const uint64_t perMs = linkBitsPerSecond / 4000;
    const uint64_t ms = std::max<uint64_t>(1, elapsedMs) + std::min<uint64_t>(slackMs, UINT32_MAX);
    if (ms > ceiling / perMs)
        return ceiling;
    return std::min(ceiling, perMs * ms);
}

uint64_t CarriedLinkBytes(uint64_t elapsedMs, uint64_t linkBitsPerSecond)
{
    const uint64_t ceiling = MaxLinkBytes(elapsedMs);
    const uint64_t ms = std::clamp<uint64_t>(elapsedMs, 1, UINT64_MAX / kMaxLinkBytesPerSecond);
    if (linkBitsPerSecond < kMinReportedLinkBitsPerSecond)
        return kUnknownLinkBytesPerSecond / 1000 * ms;
    // The speed in bytes a millisecond: bits / 8 / 1000 (at least 125).
    const uint64_t perMs = linkBitsPerSecond / 8000;
    if (ms > ceiling / perMs)
        return ceiling;
    return std::min(ceiling, perMs * ms);
}

uint64_t CounterValue(uint64_t value, const TCounterRules& rules)
{
    const int bits = std::clamp(rules.CounterBits, 2, 64);
    return bits < 64 ? value & ((uint64_t{1} << bits) - 1) : value;
}

namespace {

// Whether a step of way bytes and pkts packets, half a 32-bit counter or more, is
// traffic by the pace of the step before it (TCounterPace).
bool WithinPace(uint64_t way, uint64_t pkts, const TCounterPace& pace, uint64_t maxPacketBytes)
{
    using U128 = unsigned __int128;
    if (pace.Bytes == 0 || pace.Pkts == 0 || pace.Ms == 0 || pace.StepMs == 0)
        return false;
    if (static_cast<U128>(pkts) * maxPacketBytes < way)
        return false;
    // What the step before moves and counts in this step's time, against the step
    // itself, kPaceSlack either way for the packets.
    const U128 bytes = static_cast<U128>(pace.Bytes) * pace.StepMs;
    const U128 packets = static_cast<U128>(pace.Pkts) * pace.StepMs;
    const U128 way128 = static_cast<U128>(way) * pace.Ms;
    const U128 pkts128 = static_cast<U128>(pkts) * pace.Ms;
    return way128 * kPaceSlackDen <= bytes * kPaceSlackNum && pkts128 * kPaceSlackDen <= packets * kPaceSlackNum
           && pkts128 * kPaceSlackNum >= packets * kPaceSlackDen;
}

}  // namespace

TCounterStep CounterStep(const TCounterBase& base, uint64_t octets, uint64_t pkts, const TCounterRules& rules,
                         const TCounterPace& pace)
{
    const int bits = std::clamp(rules.CounterBits, 2, 64);
    TCounterStep step;
    step.Reading = !(rules.ZeroIsNoReading && octets == 0);
    if (bits == 64 && step.Reading && base.Seen) {
        // A 64-bit counter never wraps, so a fall means it started again from zero:
        // a link deleted and made again under the same name (a VPN or USB adapter
        // reconnecting), whose new counters may already carry traffic. The kernel's
        // counters of a new link start at zero, so the whole new reading is counted.
        // A reading of exactly zero from a counter that stood higher is no reading:
        // the base stays, so a momentary zero never turns the whole counter into
        // traffic at the next reading (a new link that read zero loses nothing, as
        // its next reading still falls below the base and counts from zero).
        if (octets == 0 && base.Octets > 0) {
            step.Skip = true;
            return step;
        }
        step.Bytes = octets >= base.Octets ? octets - base.Octets : octets;
    } else if (base.Seen && step.Reading) {
        // A 32-bit octet counter that falls may have wrapped or been reset; its packet
        // counter tells.
        const uint64_t top = uint64_t{1} << bits;
        const uint64_t way = octets >= base.Octets ? octets - base.Octets : top - base.Octets + octets;
        if (bits < 64 && pkts < base.Pkts) {
            step.PacketsBack = true;
            step.Way = octets >= base.Octets ? way : CounterDelta(base.Octets, octets, bits);
        } else {
            step.Fell = octets < base.Octets;
            step.Bytes = CounterDelta(base.Octets, octets, bits);
            if (bits < 64 && rules.MaxPacketBytes != 0 && way >= top / 2) {
                // Half the range or more, rise or way round: a flip of the top bit on a
                // counter that moves less makes the same step.
                const bool told = WithinPace(way, pkts - base.Pkts, pace, rules.MaxPacketBytes);
                step.Bytes = told ? way : 0;
                step.Untold = told ? 0 : way;
            }
            const uint64_t pktRise = pkts - base.Pkts;
            if (step.Fell && bits < 64 && rules.MaxPacketBytes != 0 && pktRise != 0
                && static_cast<unsigned __int128>(pktRise) * rules.MaxPacketBytes < way) {
                // The packets went on, too few for that way round: the byte counter
                // started again (a reset while traffic went on), and booking the way
                // would book bytes that never moved. A counter whose packets stand
                // still tells nothing here.
                step.Restart = true;
                step.Way = way;
            }
        }
    }
    if (rules.MaxDelta != 0 && step.Bytes > rules.MaxDelta) {
        step.Beyond = true;
        step.Bytes = 0;
    }
    return step;
}

void TakeReading(TCounterBase& base, uint64_t octets, uint64_t pkts, bool reading)
{
    base.Octets = octets;
    base.Pkts = pkts;
    base.Seen = reading;
}

uint64_t CountReading(TCounterBase& base, uint64_t octets, uint64_t pkts, const TCounterRules& rules)
{
    octets = CounterValue(octets, rules);
    pkts = CounterValue(pkts, rules);
    const TCounterStep step = CounterStep(base, octets, pkts, rules);
    if (step.Skip)
        return 0;
    // A rise beyond the link: the reading becomes the base, as after any other reset.
    if (step.Beyond)
        ++base.Implausible;
    TakeReading(base, octets, pkts, step.Reading);
    return step.Bytes;
}

}  // namespace quellix
