// One direction of a router source (received or sent) as its readings left it: the
// rate of its last minute, when its readings were asked for, and a rise held for the
// readings after it, with the rules that judge each new reading by them. The counter
// base itself and its arithmetic are core/counters.h's; the item that owns a router
// (core/adapter_item.h) books what comes out and says why a held rise was dropped.
#pragma once

#include "core/counters.h"

#include "general/date_time.h"

#include <cstdint>
#include <deque>
#include <utility>

namespace quellix {

class TRouterDirection {
public:
    // A router's rise far above its recent rate waits for the readings after it: more
    // than kHoldRateFactor times the highest rate of its last kRecentRateMs, and more
    // than a kHoldLinkBitsPerSecond link carries in the time (MaxLinkBytes).
    static constexpr uint64_t kHoldRateFactor = 8;
    static constexpr uint64_t kRecentRateMs = 60000;
    static constexpr uint64_t kHoldLinkBitsPerSecond = 100'000'000;
    // What a held rise and the readings after it add up to may exceed what the link
    // carries between the base's reading and the newest by what it carries in this
    // time: a router's answer may give counters up to a poll interval old (many
    // refresh them once a second), so the time between two readings' counters can be
    // that much longer than the time between the readings.
    static constexpr uint64_t kHeldTimingMarginMs = 1000;

    // Where a reading belongs, as its owner places it: its second of the history and
    // its hour.
    struct TPlace {
        uint32_t Pushes = 0;  // the history's Pushes once its sample was in
        uint32_t Saves = 0;   // the owner's saves when it was read
        TDateTime At = 0;
    };

    // What a reading is judged by beside its counter rules; Limits gives them from
    // the clock, a test may set them.
    struct TLimits {
        // A rise larger than this (and within the rules' MaxDelta) counts only once two
        // later readings go on from it: a counter toggling between two values is then
        // never traffic, whatever the time between the readings. 0: every rise counts
        // at once.
        uint64_t HoldAbove = 0;
        // While a rise is held: the most that a 32-bit counter which wrapped past the
        // top since the hold's newest reading may have risen for it to go on from there
        // (a burst whose next reading wrapped). A larger rise, or a fall that is no
        // wrap, is the counter falling back. 0: no fall goes on from a held rise.
        uint64_t HeldWrapMax = 0;
        // While a rise is held: the most that the held rise and the readings that go
        // on from it may add up to since the base (what the link carries in the time
        // since the base was read). More is no traffic: the hold ends as at a reset.
        // 0: no limit.
        uint64_t HeldMax = 0;
        // The time since the newest reading the counter moved at was asked for: the
        // time of this reading's step, by which its pace is judged (TCounterPace). 0:
        // no step of half a 32-bit counter or more counts.
        uint64_t StepMs = 0;
        // The shortest time the previous reading and this one can lie apart: from the
        // moment the previous one had come to the moment this one was asked for. What
        // the step after a paced one must carry is judged by it.
        uint64_t ShortestMs = 0;
    };

    // Why a reading, or a held rise with the readings after it, was given up, nothing
    // of it counted.
    enum class TDrop : uint8_t {
        None,
        FellBack,     // a reading after it fell back, or came round to exactly where the counter stood
        NoReading,    // the reading after it is no reading (a failed poll)
        BeyondLink,   // with the readings after it, more than the link carries (base.Implausible grows)
        // A step of the hold was one a turn of the top bit makes too: two readings went
        // on from it, or the counter came back round to where it stood.
        Untold,
        PacketsBack,  // the packet counter went back, the reading held or not
        // The byte counter fell by a way round the top that the packets counted
        // meanwhile cannot carry (TCounterStep::Restart): it started again. What it
        // counted since (the reading itself, at least that much moved) and any rise
        // held before are not booked.
        Restart,
    };

    // What one reading counted: its own rise, and a held rise that it confirmed with
    // the places of the readings that made it.
    struct TCounted {
        uint64_t Delta = 0;
        uint64_t Confirmed = 0;      // the held rise, which belongs to the reading that made it
        TPlace ConfirmedAt;
        uint64_t ConfirmedNext = 0;  // the rise of the first reading that went on from it
        TPlace ConfirmedNextAt;
        bool Held = false;     // this reading's rise waits for two later ones
        bool GoesOn = false;   // this reading went on from a held rise: both wait for one more
        bool Waiting = false;  // a held rise still waits: this reading stood at the hold's level
        // This reading's step, half the counter or more, is within the pace of the one
        // before it: it waits for the next reading, which books it in Confirmed (at
        // ConfirmedAt) only where it goes on at that pace.
        bool Paced = false;
        // A paced step that the reading after it did not bear out (a stop, a slower
        // line, a step of half the counter or more, a failed or outrun poll): its
        // bytes and time, not booked.
        uint64_t Unconfirmed = 0;
        uint64_t UnconfirmedMs = 0;
        TDrop Dropped = TDrop::None;
        // A fall round the top by half the counter or more that the pace does not
        // tell, within rules.MaxDelta: a wrap, or a reset; counted as nothing
        // (TCounterStep::Untold). Beyond rules.MaxDelta it is a reset (base.Implausible
        // grows).
        uint64_t UntoldFall = 0;
        // What a drop or an untold fall gave up: every reading it left unbooked (the
        // held rise, the readings after it, and this one where its own step is lost),
        // and the step it is told by (the held rise, the step that could not be told,
        // or this reading's) with the time since the reading before that step.
        uint64_t DroppedBytes = 0;
        uint64_t NamedBytes = 0;
        uint64_t NamedMs = 0;
        // What a step taken as a reset moved (beyond what the link carries: base.Implausible
        // grew), held rises given up with it included, and the time of its step.
        uint64_t ResetBytes = 0;
        uint64_t ResetMs = 0;
        // A held rise that fell back by a way round the top that is no wrap: that way
        // (in DroppedBytes too).
        uint64_t FellBy = 0;
    };

    // Judges one reading against base and the held rise by rules and limits, and makes
    // it the new base or the hold's newest reading; knows no clock. Nothing is counted
    // at the first reading (no base yet), nor beyond rules.MaxDelta (base.Implausible
    // grows). A rise above limits.HoldAbove counts nothing yet and is held until two
    // later readings have gone on from it, whatever the time between them: a counter
    // toggling between two values, or flipping a high bit while it rises, never makes
    // two in a row. So is a rise of half the counter or more that the pace does not
    // tell (rules.MaxPacketBytes; the step before it, where it counted, is the pace),
    // whatever the rate. A reading goes on when it rises from the hold's newest level,
    // or on 32 bits wraps past the top from there by no more than limits.HeldWrapMax,
    // its packets not gone back on 32 bits; and when the held rise and every rise after
    // it together stay within limits.HeldMax (more is no traffic: base.Implausible
    // grows). Where a rise of the hold is half the counter or more (no pace tells one
    // inside a hold), the counter that comes back round to exactly where it stood
    // before the held rise fell back (a toggle, read as a wrap or a rise: a 32-bit
    // counter cannot tell a full turn from none); one that comes round past it, falls
    // round the top by half the counter or more, or goes on twice is dropped all the
    // same (Untold): a turn of the top bit and traffic read alike. A reading whose
    // packets went back on 32 bits counts nothing, held or not (PacketsBack). Steps of
    // less than half are traffic however far round they go. The second reading that
    // goes on counts the held rise in Confirmed, the first one's rise in ConfirmedNext
    // and its own in Delta. A reading at exactly the hold's newest level says nothing
    // either way (a line gone quiet, or a toggle read again after the way back went
    // unseen): the rise waits on. Any other reading drops it, counts nothing (a fall
    // then is no wrap) and becomes the base. Nothing counted before is ever taken back.
    // A step of half the counter or more that the pace allows (a turn of the top bit
    // as the line stops reads alike) is the base at once but waits for the next
    // reading (Paced): booked (Confirmed) only where that reading's step counts by the
    // rules above, is less than half the counter, and carries at least half of what
    // the pace carries in limits.ShortestMs; else Unconfirmed. It sets no pace.
    TCounted Judge(TCounterBase& base, uint64_t octets, uint64_t pkts, const TCounterRules& rules,
                   const TLimits& limits);

    // When a reading was taken: asked for at FromTick, come by ToTick (GetTickCount64),
    // up to ElapsedMs after the previous one was asked for.
    struct TReadTimes {
        uint64_t ElapsedMs = 0;
        uint64_t FromTick = 0;
        uint64_t ToTick = 0;
    };
    // What the router says of itself: the speed it reports for this direction of its
    // link (0: none) and the time between its polls.
    struct TLink {
        uint64_t BitsPerSecond = 0;
        uint64_t PollIntervalMs = 1000;
    };

    // The limits for a reading taken at times on link, each reading allowed
    // rules.MaxDelta.
    TLimits Limits(const TCounterRules& rules, const TReadTimes& times, const TLink& link);

    // Counts one reading taken at times, placed at here: judged by Limits, its rate
    // kept for the next. A held rise stays out of the recent rate: were a toggle's
    // rise ever confirmed, it would raise the hold above every later one.
    TCounted Count(TCounterBase& base, uint64_t octets, uint64_t pkts, const TCounterRules& rules,
                   const TReadTimes& times, const TLink& link, const TPlace& here);

    // A rise waits for later readings.
    bool Holding() const { return m_held; }
    // What waits: the held rise and the rise of the reading that went on from it, or
    // a paced step.
    uint64_t HeldBytes() const { return (m_held ? m_heldDelta + m_heldNext : 0) + (m_waiting ? m_waitBytes : 0); }
    // A paced step waits for the next reading: its bytes and time.
    uint64_t WaitingBytes() const { return m_waiting ? m_waitBytes : 0; }
    uint64_t WaitingMs() const { return m_waiting ? m_waitMs : 0; }
    // A poll failed: a paced step that waits is not borne out (answers its bytes, not
    // booked); the base, its time, the pace and a held rise stay for the next reading,
    // judged over the whole gap.
    uint64_t PollFailed();
    // The newest level the next reading goes on from (the hold's, or the base's), and
    // whether there is one.
    bool HasLevel(const TCounterBase& base) const { return m_held || base.Seen; }
    uint64_t LevelOctets(const TCounterBase& base) const { return m_held ? m_heldOctets : base.Octets; }
    uint64_t LevelPkts(const TCounterBase& base) const { return m_held ? m_heldPkts : base.Pkts; }
    // The fastest this direction was seen to move lately, bytes a second: the pace, the
    // recent rate, a held rise or a paced step.
    uint64_t FastestBytesPerSecond() const;
    // Makes a reading the base, whatever it moved: nothing waits or is held any more,
    // no pace judges the next step. Answers the bytes held or waiting that are given up.
    uint64_t Rebase(TCounterBase& base, uint64_t octets, uint64_t pkts, const TCounterRules& rules,
                    const TReadTimes& times);
    // The held rise alone, and the time since the reading before it.
    uint64_t HeldRise() const { return m_held ? m_heldDelta : 0; }
    uint64_t HeldRiseMs() const { return m_held ? m_heldMs : 0; }
    // Gives up a held rise that no reading can judge any more (the reading after it was
    // lost): the hold's newest reading becomes the base, nothing of the hold is counted.
    // Answers the bytes given up.
    uint64_t GiveUpHeld(TCounterBase& base);
    // Forgets a held rise together with the base (the next reading is a base).
    void ForgetHeld();

private:
    void EndHold();

    std::deque<std::pair<uint64_t, uint64_t>> m_recent;  // (tick, bytes a second) of the last minute
    uint64_t m_baseTick = 0;     // when the reading that is the base was asked for
    uint64_t m_lastTick = 0;     // when the newest reading in the counter base was asked for
    uint64_t m_lastToTick = 0;   // and when it had come
    uint64_t m_heldElapsed = 0;  // the time the held rise took
    TPlace m_heldAt;             // the reading that made the held rise
    TPlace m_onAt;               // the first reading that went on from it
    // The held rise: the base stays the reading before it; m_heldOctets and
    // m_heldPkts are the newest reading of the hold, the level the next one must go on
    // from.
    bool m_held = false;
    uint64_t m_heldOctets = 0;
    uint64_t m_heldPkts = 0;
    uint64_t m_heldDelta = 0;  // the held rise itself
    // A step of the hold is one that a turn of the counter's top bit makes too: the
    // hold is never confirmed.
    bool m_heldUntold = false;
    // A first reading went on from the held rise; its own rise waits with it.
    bool m_heldOn = false;
    uint64_t m_heldNext = 0;
    uint64_t m_heldMs = 0;  // the time of the held rise (TLimits::StepMs)
    // The first step of the hold that could not be told, and its time.
    uint64_t m_untoldBytes = 0;
    uint64_t m_untoldMs = 0;
    // The step that made the base reading, where it counted as traffic of less than
    // half the counter: what judges a step of half the counter or more from it.
    TCounterPace m_pace;
    // A step of half the counter or more that the pace allowed: it waits for the next
    // reading (the base is already its reading), with the pace that allowed it.
    bool m_waiting = false;
    uint64_t m_waitBytes = 0;
    uint64_t m_waitMs = 0;
    TCounterPace m_waitPace;
    TPlace m_waitAt;
};

}  // namespace quellix
