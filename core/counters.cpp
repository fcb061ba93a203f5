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

namespace {

// The rise of one reading against the base, which becomes the base unless the rise
// is held (base.Held set, the base unchanged).
uint64_t Rise(TCounterBase& base, uint64_t octets, uint64_t pkts, const TCounterRules& rules, int bits, bool reading)
{
    uint64_t delta = 0;
    if (bits == 64 && reading && base.Seen) {
        // A 64-bit counter never wraps, so a fall means it started again from zero:
        // a link deleted and made again under the same name (a VPN or USB adapter
        // reconnecting), whose new counters may already carry traffic. The kernel's
        // counters of a new link start at zero, so the whole new reading is counted.
        // A reading of exactly zero from a counter that stood higher is no reading:
        // the base stays, so a momentary zero never turns the whole counter into
        // traffic at the next reading (a new link that read zero loses nothing, as
        // its next reading still falls below the base and counts from zero).
        if (octets == 0 && base.Octets > 0)
            return 0;
        delta = octets >= base.Octets ? octets - base.Octets : octets;
    } else {
        // A 32-bit octet counter that falls may have wrapped or been reset; its packet
        // counter tells.
        const bool reset = bits < 64 && pkts < base.Pkts;
        if (base.Seen && reading && !reset)
            delta = CounterDelta(base.Octets, octets, bits);
    }
    if (rules.MaxDelta != 0 && delta > rules.MaxDelta) {
        // The reading becomes the base, as after any other reset.
        ++base.Implausible;
        delta = 0;
    } else if (rules.HoldAbove != 0 && delta > rules.HoldAbove) {
        base.Held = true;
        base.HeldOctets = octets;
        base.HeldPkts = pkts;
        base.HeldDelta = delta;
        base.HeldOn = false;
        base.HeldNext = 0;
        return 0;
    }
    base.Octets = octets;
    base.Pkts = pkts;
    base.Seen = reading;
    return delta;
}

}  // namespace

TCounted CountReadingHeld(TCounterBase& base, uint64_t octets, uint64_t pkts, const TCounterRules& rules)
{
    const int bits = std::clamp(rules.CounterBits, 2, 64);
    if (bits < 64) {
        const uint64_t mask = (uint64_t{1} << bits) - 1;
        octets &= mask;
        pkts &= mask;
    }
    const bool reading = !(rules.ZeroIsNoReading && octets == 0);
    TCounted counted;
    if (base.Held) {
        // Only readings that go on from the hold's newest level make the rise traffic,
        // two of them. One that falls back is the counter toggling (or a jump undone):
        // not a wrap, and the rise before it never happened. A reading at that level
        // again says neither: the rise waits on. A 32-bit counter that wrapped goes on
        // only by a rise the held one makes plausible.
        const bool packetsOn = bits == 64 || pkts >= base.HeldPkts;
        if (reading && packetsOn && octets == base.HeldOctets) {
            counted.Waiting = true;
            return counted;
        }
        uint64_t step = 0;
        if (reading && packetsOn) {
            if (octets > base.HeldOctets) {
                step = octets - base.HeldOctets;
            } else if (bits < 64) {
                const uint64_t wrap = CounterDelta(base.HeldOctets, octets, bits);
                step = wrap <= rules.HeldWrapMax ? wrap : 0;
            }
        }
        // All that the counter rose since the base, the held rise included. Once round
        // the whole counter it stands where it stood before the held rise: a toggle
        // that came back, read as a wrap or as a rise (a 32-bit counter cannot tell a
        // full turn from none). Beyond what the link carries since the base it is no
        // traffic, however the readings are spread (a flip of a high bit on counters
        // that keep rising would otherwise pass each reading's own bound).
        const uint64_t total = base.HeldDelta + base.HeldNext + step;
        const bool backRound = bits < 64 && total >= (uint64_t{1} << bits);
        const bool beyondLink = (rules.MaxDelta != 0 && step > rules.MaxDelta)
                                || (rules.HeldMax != 0 && total > rules.HeldMax);
        if (step == 0 || backRound || beyondLink) {
            if (step != 0 && !backRound)
                ++base.Implausible;
            else
                counted.Dropped = true;
            base.Held = false;
            base.HeldOn = false;
            base.HeldNext = 0;
            base.Octets = octets;
            base.Pkts = pkts;
            base.Seen = reading;
            return counted;
        }
        if (!base.HeldOn) {
            base.HeldOn = true;
            base.HeldNext = step;
            base.HeldOctets = octets;
            base.HeldPkts = pkts;
            counted.GoesOn = true;
            return counted;
        }
        counted.Confirmed = base.HeldDelta;
        counted.ConfirmedNext = base.HeldNext;
        counted.Delta = step;
        base.Held = false;
        base.HeldOn = false;
        base.HeldNext = 0;
        base.Octets = octets;
        base.Pkts = pkts;
        base.Seen = true;
        return counted;
    }
    counted.Delta = Rise(base, octets, pkts, rules, bits, reading);
    counted.Held = base.Held;
    return counted;
}

void DropHeld(TCounterBase& base)
{
    if (!base.Held)
        return;
    base.Held = false;
    base.HeldOn = false;
    base.HeldNext = 0;
    base.Octets = base.HeldOctets;
    base.Pkts = base.HeldPkts;
    base.Seen = true;
}

}  // namespace quellix
