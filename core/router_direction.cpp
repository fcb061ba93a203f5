// A router direction's held rise and the rules that judge its readings; see
// router_direction.h.
#include "core/router_direction.h"

#include <algorithm>

namespace quellix {

namespace {

uint64_t Clamped(unsigned __int128 value)
{
    return static_cast<uint64_t>(std::min<unsigned __int128>(value, UINT64_MAX));
}

}  // namespace

void TRouterDirection::EndHold()
{
    m_held = false;
    m_heldUntold = false;
    m_heldOn = false;
    m_heldNext = 0;
    m_untoldBytes = 0;
    m_untoldMs = 0;
}

TRouterDirection::TCounted TRouterDirection::Judge(TCounterBase& base, uint64_t octets, uint64_t pkts,
                                                   const TCounterRules& rules, const TLimits& limits)
{
    const int bits = std::clamp(rules.CounterBits, 2, 64);
    const uint64_t half = bits < 64 ? uint64_t{1} << (bits - 1) : UINT64_MAX;
    octets = CounterValue(octets, rules);
    pkts = CounterValue(pkts, rules);
    const bool reading = !(rules.ZeroIsNoReading && octets == 0);
    TCounted counted;
    if (!m_held) {
        TCounterPace pace = m_pace;
        pace.StepMs = limits.StepMs;
        const TCounterStep step = CounterStep(base, octets, pkts, rules, pace);
        if (step.Skip)
            return counted;
        // A paced step that waited: this reading bears it out only as an ordinary step
        // of less than half the counter that carries at least half of what that pace
        // moves in the shortest time the two readings can lie apart. Anything else
        // leaves it unbooked; this reading is judged from it all the same.
        const bool wasWaiting = m_waiting;
        const uint64_t waited = m_waitBytes;
        const TCounterPace waitPace = m_waitPace;
        if (wasWaiting) {
            m_waiting = false;
            counted.Unconfirmed = waited;
            counted.UnconfirmedMs = m_waitMs;
        }
        const uint64_t stepPkts = pkts >= base.Pkts ? pkts - base.Pkts : 0;
        if (step.Restart) {
            // Nothing of the way round is traffic; what the counter shows since it
            // started again is lost with it.
            counted.Dropped = TDrop::Restart;
            counted.DroppedBytes = octets;
            counted.NamedBytes = step.Way;
            counted.NamedMs = limits.StepMs;
            m_pace = {};
            TakeReading(base, octets, pkts, step.Reading);
            return counted;
        }
        if (step.Beyond) {
            // The reading becomes the base, as after any other reset.
            ++base.Implausible;
            counted.ResetBytes = octets >= base.Octets ? octets - base.Octets : CounterDelta(base.Octets, octets, bits);
            counted.ResetMs = limits.StepMs;
        } else if (step.PacketsBack) {
            // A restarted source, or a wrap of the packet counter: nothing counts, and
            // the owner says what the octets moved.
            counted.Dropped = TDrop::PacketsBack;
            counted.DroppedBytes = counted.NamedBytes = step.Way;
            counted.NamedMs = limits.StepMs;
        } else if ((limits.HoldAbove != 0 && step.Bytes > limits.HoldAbove) || (step.Untold != 0 && !step.Fell)) {
            // A rise of half the counter or more that the pace does not tell waits too,
            // however high the rate: should the counter come back round, it was a
            // toggle, and the base stays where it stood before it.
            m_held = true;
            m_heldOctets = octets;
            m_heldPkts = pkts;
            m_heldDelta = step.Bytes != 0 ? step.Bytes : step.Untold;
            m_heldMs = limits.StepMs;
            m_heldUntold = step.Untold != 0;
            m_untoldBytes = step.Untold;
            m_untoldMs = step.Untold != 0 ? limits.StepMs : 0;
            m_heldOn = false;
            m_heldNext = 0;
            counted.Held = true;
            return counted;
        }
        if (step.Untold != 0 && rules.MaxDelta != 0 && step.Untold > rules.MaxDelta) {
            // A way round beyond what the link carries in the time is no wrap: a reset.
            ++base.Implausible;
            counted.ResetBytes = step.Untold;
            counted.ResetMs = limits.StepMs;
        } else if (step.Untold != 0) {
            counted.UntoldFall = counted.DroppedBytes = counted.NamedBytes = step.Untold;
            counted.NamedMs = limits.StepMs;
        }
        // Only a step of less than half the counter, counted, sets the pace: a step
        // of more that the pace told never tells the next.
        const bool paces = !step.Beyond && !step.PacketsBack && step.Untold == 0 && step.Reading && step.Bytes < half;
        if (wasWaiting && paces) {
            using U128 = unsigned __int128;
            // Half of what the waiting step's pace carries in the shortest time.
            const bool carries = waitPace.Ms != 0
                                 && static_cast<U128>(step.Bytes) * 2 * waitPace.Ms
                                        >= static_cast<U128>(waitPace.Bytes) * limits.ShortestMs;
            if (carries) {
                counted.Confirmed = waited;
                counted.Unconfirmed = counted.UnconfirmedMs = 0;
            }
        }
        m_pace = paces ? TCounterPace{step.Bytes, stepPkts, limits.StepMs, 0} : TCounterPace{};
        TakeReading(base, octets, pkts, step.Reading);
        if (bits < 64 && rules.MaxPacketBytes != 0 && step.Bytes >= half) {
            // A step the pace allowed: traffic, or a turn of the top bit while the line
            // stopped; the next reading tells. It sets no pace.
            m_waiting = true;
            m_waitBytes = step.Bytes;
            m_waitMs = limits.StepMs;
            m_waitPace = pace;
            counted.Paced = true;
            return counted;
        }
        counted.Delta = step.Bytes;
        return counted;
    }
    // Only readings that go on from the hold's newest level make the rise traffic, two
    // of them. One that falls back is the counter toggling (or a jump undone): not a
    // wrap, and the rise before it never happened. A reading at that level again says
    // neither: the rise waits on. A 32-bit counter that wrapped goes on only by a rise
    // the held one makes plausible.
    const bool packetsOn = bits == 64 || pkts >= m_heldPkts;
    if (reading && packetsOn && octets == m_heldOctets) {
        counted.Waiting = true;
        return counted;
    }
    uint64_t step = 0;
    bool untold = false;
    uint64_t longFall = 0;  // a way round the top of half the counter or more: no wrap here
    bool wrapped = false;   // a short way round the top, within limits.HeldWrapMax
    uint64_t refusedWrap = 0;  // a short way round the top beyond it: no wrap here
    if (reading && bits < 64) {
        // What one reading may rise is judged below with the hold's total. No pace
        // tells a step inside a hold: the one before it is not booked. A fall goes on
        // only by a short wrap the held rise makes plausible.
        TCounterRules unbounded = rules;
        unbounded.MaxDelta = 0;
        const TCounterStep from = CounterStep({m_heldOctets, m_heldPkts, true}, octets, pkts, unbounded);
        if (from.PacketsBack) {
            step = from.Way;
        } else if (from.Fell) {
            step = from.Bytes <= limits.HeldWrapMax ? from.Bytes : 0;
            wrapped = step != 0;
            refusedWrap = wrapped ? 0 : from.Bytes;
            longFall = from.Untold;
        } else {
            step = from.Untold != 0 ? from.Untold : from.Bytes;
            untold = from.Untold != 0;
        }
    } else if (reading) {
        step = octets > m_heldOctets ? octets - m_heldOctets : 0;
    }
    if (untold && m_untoldBytes == 0) {
        m_untoldBytes = step;
        m_untoldMs = limits.StepMs;
    }
    // All that the counter rose since the base, the held rise included. Once round the
    // whole counter by a step of half the counter or more that could not be told, it
    // stands where it stood before the held rise: a toggle that came back, read as a
    // wrap or as a rise (a 32-bit counter cannot tell a full turn from none), or
    // traffic; the readings cannot say which. Steps of less are traffic however far
    // they go: a turn of the top bit always makes one of half the range. Beyond what
    // the link carries since the base it is no traffic, however the readings are
    // spread (a flip of a high bit on counters that keep rising would otherwise pass
    // each reading's own bound).
    const uint64_t total = m_heldDelta + m_heldNext + step;
    const bool anyUntold = m_heldUntold || untold;
    const bool backRound = anyUntold && bits < 64 && total >= (uint64_t{1} << bits);
    const bool beyondLink =
        (!wrapped && rules.MaxDelta != 0 && step > rules.MaxDelta) || (limits.HeldMax != 0 && total > limits.HeldMax);
    // The second reading that goes on would confirm the hold: not where one of its
    // steps cannot be told from a turn of the top bit.
    const bool cannotTell = m_heldOn && anyUntold;
    if (!reading || !packetsOn || step == 0 || backRound || beyondLink || cannotTell) {
        counted.NamedBytes = m_heldDelta;
        counted.NamedMs = m_heldMs;
        counted.DroppedBytes = m_heldDelta + m_heldNext;
        if (!reading) {
            counted.Dropped = TDrop::NoReading;
        } else if (!packetsOn) {
            counted.Dropped = TDrop::PacketsBack;
            counted.NamedBytes = step;
            counted.NamedMs = limits.StepMs;
            counted.DroppedBytes += step;
        } else if ((backRound || step == 0) && octets == base.Octets) {
            // Exactly where the counter stood before the held rise: a toggle.
            counted.Dropped = TDrop::FellBack;
        } else if (backRound || (step == 0 && longFall != 0 && m_heldUntold)
                   || (cannotTell && step != 0 && !beyondLink)) {
            // A step of the hold could not be told from a turn of the top bit: the
            // readings after it, round the top or on, say no more.
            counted.Dropped = TDrop::Untold;
            counted.NamedBytes = m_untoldBytes;
            counted.NamedMs = m_untoldMs;
            counted.DroppedBytes += step + longFall + refusedWrap;
        } else if (step == 0) {
            // A short way round the top from the hold's level, more than the held rise
            // makes plausible: what the counter moved (traffic, or a toggle) goes with
            // the hold; so does a long way round at the held rise's own pace (within
            // kPaceSlack of what it carries in the time: a line that went on as fast).
            // A longer one is no traffic: a counter that fell back.
            using U128 = unsigned __int128;
            const bool atHeldPace = static_cast<U128>(longFall) * m_heldMs * kPaceSlackDen
                                    <= static_cast<U128>(m_heldDelta) * limits.StepMs * kPaceSlackNum;
            counted.Dropped = TDrop::FellBack;
            counted.FellBy = refusedWrap + (atHeldPace ? longFall : 0);
            counted.DroppedBytes += counted.FellBy;
        } else {
            counted.Dropped = TDrop::BeyondLink;
        }
        if (counted.Dropped == TDrop::BeyondLink) {
            ++base.Implausible;
            counted.DroppedBytes += step;
            counted.ResetBytes = counted.DroppedBytes;
            counted.ResetMs = limits.StepMs;
        }
        EndHold();
        m_pace = {};
        TakeReading(base, octets, pkts, reading);
        return counted;
    }
    if (!m_heldOn) {
        m_heldOn = true;
        m_heldNext = step;
        m_heldUntold = anyUntold;
        m_heldOctets = octets;
        m_heldPkts = pkts;
        counted.GoesOn = true;
        return counted;
    }
    counted.Confirmed = m_heldDelta;
    counted.ConfirmedNext = m_heldNext;
    counted.Delta = step;
    m_pace = step < half ? TCounterPace{step, pkts - m_heldPkts, limits.StepMs, 0} : TCounterPace{};
    EndHold();
    TakeReading(base, octets, pkts, true);
    return counted;
}

TRouterDirection::TLimits TRouterDirection::Limits(const TCounterRules& rules, const TReadTimes& times,
                                                   const TLink& link)
{
    TLimits limits;
    // The hold: kHoldRateFactor times the recent peak rate, at least what a
    // kHoldLinkBitsPerSecond link carries.
    while (!m_recent.empty() && m_recent.front().first + kRecentRateMs < times.ToTick)
        m_recent.pop_front();
    uint64_t peak = 0;
    for (const auto& [tick, rate] : m_recent)
        peak = std::max(peak, rate);
    const unsigned __int128 byRate = static_cast<unsigned __int128>(peak) * kHoldRateFactor * times.ElapsedMs / 1000;
    const uint64_t byLink = MaxLinkBytes(times.ElapsedMs, kHoldLinkBitsPerSecond, link.PollIntervalMs);
    limits.HoldAbove = byRate > byLink ? Clamped(byRate) : byLink;
    limits.StepMs = times.FromTick > m_lastTick ? times.FromTick - m_lastTick : 0;
    limits.ShortestMs = times.FromTick > m_lastToTick ? times.FromTick - m_lastToTick : 0;
    if (!m_held)
        return limits;
    // A wrap going on from the held rise: what the held rise's own rate carries in the
    // time, kHoldRateFactor times over, within what the link carries in it. A router
    // may answer with counters up to a poll interval old, so the reading before the
    // wrap may have shown less than its time carried and the wrap more: a reported
    // link's bound (rules.MaxDelta) has a poll interval to spare for it; the 10 Gbit/s
    // taken for a link that reports no speed is given one here, for the wrap only (a
    // reading's own step keeps none, so that a toggle of the top bit a second later
    // stays beyond it), the reading after the wrap still to go on from it.
    const uint64_t wrapMost = Clamped(static_cast<unsigned __int128>(m_heldDelta) * kHoldRateFactor
                                      * std::max<uint64_t>(1, times.ElapsedMs) / std::max<uint64_t>(1, m_heldElapsed));
    const uint64_t wrapLink = rules.MaxDelta == 0 || link.BitsPerSecond >= kMinReportedLinkBitsPerSecond
                                  ? rules.MaxDelta
                                  : MaxLinkBytes(times.ElapsedMs + link.PollIntervalMs, 0, 0);
    limits.HeldWrapMax = wrapLink != 0 ? std::min(wrapMost, wrapLink) : wrapMost;
    // What the link carries since the base was read, with kHeldTimingMarginMs to spare.
    const uint64_t since = times.ToTick > m_baseTick ? times.ToTick - m_baseTick : 0;
    limits.HeldMax = CarriedLinkBytes(since + kHeldTimingMarginMs, link.BitsPerSecond);
    return limits;
}

TRouterDirection::TCounted TRouterDirection::Count(TCounterBase& base, uint64_t octets, uint64_t pkts,
                                                   const TCounterRules& rules, const TReadTimes& times,
                                                   const TLink& link, const TPlace& here)
{
    const TLimits limits = Limits(rules, times, link);
    const bool wasWaiting = m_waiting;
    TCounted counted = Judge(base, octets, pkts, rules, limits);
    if (wasWaiting && counted.Confirmed != 0) {
        counted.ConfirmedAt = m_waitAt;
    } else if (counted.Confirmed != 0 || counted.ConfirmedNext != 0) {
        counted.ConfirmedAt = m_heldAt;
        counted.ConfirmedNextAt = m_onAt;
    }
    if (counted.Paced)
        m_waitAt = here;
    if (counted.Held) {
        m_heldElapsed = times.ElapsedMs;
        m_heldAt = here;
    } else if (counted.GoesOn) {
        m_onAt = here;
    } else if (!counted.Waiting && counted.Delta != 0) {
        const unsigned __int128 rate =
            static_cast<unsigned __int128>(counted.Delta) * 1000 / std::max<uint64_t>(1, times.ElapsedMs);
        m_recent.emplace_back(times.ToTick, Clamped(rate));
    }
    // A reading that left no hold behind is the base the next hold is judged from.
    if (!m_held)
        m_baseTick = times.FromTick;
    if (!counted.Waiting) {
        m_lastTick = times.FromTick;
        m_lastToTick = times.ToTick;
    }
    return counted;
}

uint64_t TRouterDirection::PollFailed()
{
    if (!m_waiting)
        return 0;
    m_waiting = false;
    return m_waitBytes;
}

uint64_t TRouterDirection::FastestBytesPerSecond() const
{
    using U128 = unsigned __int128;
    U128 fastest = 0;
    for (const auto& [tick, rate] : m_recent)
        fastest = std::max<U128>(fastest, rate);
    const auto rate = [](uint64_t bytes, uint64_t ms) {
        return ms == 0 ? U128{0} : static_cast<U128>(bytes) * 1000 / ms;
    };
    fastest = std::max(fastest, rate(m_pace.Bytes, m_pace.Ms));
    if (m_held)
        fastest = std::max(fastest, rate(m_heldDelta, m_heldMs));
    if (m_waiting)
        fastest = std::max(fastest, rate(m_waitBytes, m_waitMs));
    return Clamped(fastest);
}

uint64_t TRouterDirection::Rebase(TCounterBase& base, uint64_t octets, uint64_t pkts, const TCounterRules& rules,
                                  const TReadTimes& times)
{
    const uint64_t given = HeldBytes();
    EndHold();
    m_waiting = false;
    m_pace = {};
    TakeReading(base, CounterValue(octets, rules), CounterValue(pkts, rules), true);
    m_baseTick = m_lastTick = times.FromTick;
    m_lastToTick = times.ToTick;
    return given;
}

uint64_t TRouterDirection::GiveUpHeld(TCounterBase& base)
{
    if (!m_held) {
        // A paced step whose next reading was outrun is not borne out.
        return PollFailed();
    }
    const uint64_t held = HeldBytes();
    EndHold();
    m_pace = {};
    TakeReading(base, m_heldOctets, m_heldPkts, true);
    m_baseTick = m_lastTick;
    return held;
}

void TRouterDirection::ForgetHeld()
{
    EndHold();
    m_waiting = false;
    m_pace = {};
}

}  // namespace quellix
