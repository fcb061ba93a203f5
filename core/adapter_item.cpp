// The adapter item's counting, totals, histories and remote device; see adapter_item.h.
#include "core/adapter_item.h"

#include "core/db.h"
#include "core/monitoring.h"
#include "general/date_time.h"
#include "general/guard.h"
#include "general/lang.h"
#include "general/log.h"

#include <QStringList>
#include <algorithm>

namespace quellix {

namespace {

uint64_t SaturatingSub(uint64_t value, uint64_t amount)
{
    return value > amount ? value - amount : 0;
}

// A held rise whose next reading was lost: the rise, the time since the reading
// before it, and all that was held with it.
QString LostReadingWords(uint64_t rise, uint64_t ms, uint64_t held)
{
    return QStringLiteral("rose by %1 bytes in the %2 ms since the reading before, far above their recent rate, "
                          "and the reading that was to judge the rise was lost (a poll failed or was outrun); "
                          "the %3 bytes held are not booked")
        .arg(rise)
        .arg(ms)
        .arg(held);
}

// "1 poll", "3 polls".
QString Counted(uint64_t count, const char* one, const char* many)
{
    return QStringLiteral("%1 %2").arg(count).arg(QLatin1String(count == 1 ? one : many));
}

// One more failure of the kind why, kinds kept in the order they first came.
void AddFailure(std::vector<std::pair<QString, uint32_t>>& kinds, const QString& why)
{
    for (auto& [kind, count] : kinds) {
        if (kind == why) {
            ++count;
            return;
        }
    }
    kinds.emplace_back(why, 1);
}

// "HTTP status 500", or "2 HTTP status 500, 1 unreadable answer".
QString FailureKinds(const std::vector<std::pair<QString, uint32_t>>& kinds)
{
    if (kinds.size() == 1 && kinds.front().second == 1)
        return kinds.front().first;
    QStringList parts;
    for (const auto& [kind, count] : kinds)
        parts << QStringLiteral("%1 %2").arg(count).arg(kind);
    return parts.join(QStringLiteral(", "));
}

// The kinds of failure said at once in a run; any more are only summed.
constexpr qsizetype kMaxToldFailureKinds = 8;

}  // namespace

TAdapterItem::TAdapterItem() = default;

TAdapterItem::~TAdapterItem()
{
    TellHeldAtStop();
}

void TAdapterItem::Tell(TTold kind, uint64_t bytes, const QString& words)
{
    const uint32_t bit = uint32_t{1} << kind;
    if ((m_told & bit) == 0) {
        m_told |= bit;
        qCWarning(lcNet).noquote() << "counters of" << RemoteSourceCaption(Kind, Name) << words;
        return;
    }
    if (!m_hasSums) {
        m_hasSums = true;
        m_sumsTick = GetTickCount64();
    }
    m_sums[kind].Bytes += bytes;
    ++m_sums[kind].Readings;
}

void TAdapterItem::TellFailed(const QString& why)
{
    if (!m_toldFailures.contains(why) && m_toldFailures.size() < kMaxToldFailureKinds) {
        m_toldFailures << why;
        qCWarning(lcNet).noquote() << "counters of" << RemoteSourceCaption(Kind, Name)
                                   << QStringLiteral("had a poll fail (%1), which is no reading: the readings around "
                                                     "failed polls are counted across them where they can be, and "
                                                     "what cannot be is said with its bytes")
                                          .arg(why);
        return;
    }
    if (!m_hasSums) {
        m_hasSums = true;
        m_sumsTick = GetTickCount64();
    }
    AddFailure(m_failureSums, why);
}

void TAdapterItem::TellSums()
{
    if (!m_hasSums)
        return;
    // What the kinds are called in the line of sums; lost traffic first, then what
    // moved no traffic that was lost.
    static const char* const kWhy[kToldKinds] = {
        "taken as resets, beyond what the link carries",
        "that fell back",
        "held when the reading to judge them was lost",
        "that could not be told from a turn of the counter's top bit",
        "that fell round the top, a wrap or a reset",
        "whose packet counter went back",
        "paced, that the reading after them did not bear out",
        "moved across failed polls that could not be counted across",
        "counted by a source after it started again, at least",
        "of a source that was no longer the one that answered",
    };
    // What failed polls cost is said with them, below.
    const auto lost = [](uint32_t kind) {
        return kind != kToldImplausible && kind != kToldIdentity && kind != kToldGap;
    };
    const auto apart = [](uint32_t kind) { return kind == kToldImplausible || kind == kToldIdentity; };
    uint64_t lostBytes = 0;
    uint32_t lostReadings = 0;
    QStringList lostParts;
    uint64_t apartBytes = 0;
    QStringList apartParts;
    for (uint32_t kind = 0; kind < kToldKinds; ++kind) {
        const TToldSum& sum = m_sums[kind];
        if (sum.Readings == 0)
            continue;
        const QString part = QStringLiteral("%1 bytes in %2 %3")
                                 .arg(sum.Bytes)
                                 .arg(Counted(sum.Readings, "reading", "readings"))
                                 .arg(QLatin1String(kWhy[kind]));
        if (lost(kind)) {
            lostBytes += sum.Bytes;
            lostReadings += sum.Readings;
            lostParts << part;
        } else if (apart(kind)) {
            apartBytes += sum.Bytes;
            apartParts << part;
        }
    }
    if (!lostParts.isEmpty()) {
        qCWarning(lcNet).noquote() << "counters of" << RemoteSourceCaption(Kind, Name)
                                   << QStringLiteral("since the line before, %1 left traffic unbooked, "
                                                     "%2 bytes in all (%3); they are not booked")
                                          .arg(Counted(lostReadings, "more reading", "more readings"))
                                          .arg(lostBytes)
                                          .arg(lostParts.join(QStringLiteral(", ")));
    }
    if (!apartParts.isEmpty()) {
        qCWarning(lcNet).noquote() << "counters of" << RemoteSourceCaption(Kind, Name)
                                   << QStringLiteral("since the line before, besides, %1 bytes that were no lost "
                                                     "traffic (%2)")
                                          .arg(apartBytes)
                                          .arg(apartParts.join(QStringLiteral(", ")));
    }
    const TToldSum& gaps = m_sums[kToldGap];
    if (!m_failureSums.empty() || gaps.Readings != 0) {
        uint32_t polls = 0;
        for (const auto& [kind, count] : m_failureSums)
            polls += count;
        const QString failed = polls == 0 ? QString()
                                          : QStringLiteral("%1 failed (%2); ")
                                                .arg(Counted(polls, "more poll", "more polls"))
                                                .arg(FailureKinds(m_failureSums));
        const QString cost =
            gaps.Readings == 0
                ? QStringLiteral("failed polls cost 0 bytes since then besides any said of them at once")
                : QStringLiteral("failed polls cost %1 bytes since then, moved across %2 of them that could not be "
                                 "counted across; they are not booked")
                      .arg(gaps.Bytes)
                      .arg(Counted(gaps.Readings, "gap", "gaps"));
        qCWarning(lcNet).noquote() << "counters of" << RemoteSourceCaption(Kind, Name)
                                   << QStringLiteral("since the line before, ") + failed + cost;
    }
    for (TToldSum& sum : m_sums)
        sum = {};
    m_failureSums.clear();
    m_hasSums = false;
}

void TAdapterItem::TellUnconfirmed(uint64_t bytes, uint64_t ms)
{
    if (bytes == 0)
        return;
    Tell(kToldUnconfirmed, bytes,
         QStringLiteral("moved %1 bytes in the %2 ms since the reading before, half the counter or more and within "
                        "the pace of the traffic booked before it, and the reading after it did not bear it out (the "
                        "line stopped or slowed, or that poll failed or was outrun): a turn of the counter's top bit "
                        "reads alike; the %1 bytes of that step are not booked")
             .arg(bytes)
             .arg(ms));
}

void TAdapterItem::TellHeldAtStop()
{
    const uint64_t held = m_in.HeldBytes() + m_out.HeldBytes();
    if (held != 0) {
        // The next start counts nothing at its first reading: what waited is never booked.
        qCWarning(lcNet).noquote() << "counters of" << RemoteSourceCaption(Kind, Name) << "held" << held
                                   << "bytes for the readings after them when the source stopped; they are not booked";
        m_in.ForgetHeld();
        m_out.ForgetHeld();
    }
    TellSums();
}

void TAdapterItem::SetActive(bool value)
{
    if (value == m_active)
        return;
    m_active = value;
    // Bytes left from before a deactivation belong to hours long past.
    if (value)
        ClearUnsaved();
    if (Kind == akInterface)
        return;
    if (!value) {
        TellHeldAtStop();
        m_device.reset();
        return;
    }
    // A new device publishes from its own start; the old base would book the whole
    // inactive time as one second.
    ForgetBases();
    m_lastSeq = 0;
    m_hasLastPoll = false;
    m_failedPolls = 0;
    m_gapFailures.clear();
    m_identity = 0;
    m_device = CreateRemoteDevice(Kind);
    if (m_device) {
        m_device->SetConfig(Name);
        if (auto* gateway = dynamic_cast<TUPnPDevice*>(m_device.get())) {
            // Where the gateway answered before: a row that cannot be read leaves only
            // the default gateway trusted with its UDN.
            m_keptGatewayUdn = gateway->ConfigCopy().UDN;
            m_keptGatewayHost.clear();
            Guard(lcNet, "reading the address of a UPnP gateway",
                  [&] { m_keptGatewayHost = StoredUPnPGatewayHost(Database(), m_keptGatewayUdn); });
            gateway->SetKnownHost(m_keptGatewayHost);
        }
        m_device->Start();
    }
}

QString TAdapterItem::GetDisplayName() const
{
    if (Kind == akApplications)
        return Lang().Translate(QStringLiteral("Applications"));
    // A router's name is its configuration text, credentials included.
    return Description.isEmpty() ? RemoteSourceCaption(Kind, Name) : Description;
}

bool TAdapterItem::GetDeviceError() const
{
    return Kind != akInterface && m_device && m_device->PollError.load(std::memory_order_relaxed);
}

TCounterRules TAdapterItem::CounterRules(uint64_t elapsedMs, uint64_t linkBitsPerSecond) const
{
    if (Kind == akInterface)
        return TCounterRules{64, false, 0};
    // A router's counters come from another machine over the network: a jump that its
    // link cannot carry in the time the readings can lie apart (a gateway toggling its
    // values, a bad firmware) is no traffic. The applications' totals are our own.
    const uint64_t maxDelta =
        Kind == akSnmpRouter || Kind == akUPnPRouter
            ? MaxLinkBytes(elapsedMs, linkBitsPerSecond, TRemoteDevice::kPollIntervalMs)
            : 0;
    // A reset publishes zero octets (a failed poll is marked as failed, and never
    // counted). A router's step of half its 32-bit counter or more counts only as far
    // as its packets carry it.
    const bool router = Kind == akSnmpRouter || Kind == akUPnPRouter;
    return TCounterRules{m_device ? m_device->CounterBits() : 32, true, maxDelta, router ? kMaxPacketBytes : 0};
}

void TAdapterItem::Update(uint64_t inOctets, uint64_t outOctets, uint64_t inPkts, uint64_t outPkts)
{
    const uint64_t now = GetTickCount64();
    uint64_t sampleIn = 0;
    uint64_t sampleOut = 0;
    Count(inOctets, outOctets, inPkts, outPkts, now, now, sampleIn, sampleOut);
    HistoryIn.Push(sampleIn);
    HistoryOut.Push(sampleOut);
}

namespace {

// Adds bytes to the second of history that the reading pushed as its sample: this
// look's own sample when that is still to come.
void AddToSecond(TRateHistory& history, uint32_t pushes, uint64_t bytes, uint64_t& sample)
{
    if (bytes == 0)
        return;
    if (pushes == history.Pushes + 1) {
        sample += bytes;
        return;
    }
    const uint32_t since = history.Pushes - pushes;
    if (since < static_cast<uint32_t>(history.Count) && since < static_cast<uint32_t>(TRateHistory::kSize))
        history.SetValue(static_cast<int>(since), history.GetValue(static_cast<int>(since)) + bytes);
}

}  // namespace

uint64_t TAdapterItem::CountDirection(TCounterBase& base, TRouterDirection& direction, TRateHistory& history,
                                      uint64_t octets, uint64_t pkts, const TCounterRules& rules,
                                      const TRouterDirection::TReadTimes& times, uint64_t linkBitsPerSecond,
                                      uint64_t& sample, std::vector<TConfirmed>& confirmed)
{
    if (Kind != akSnmpRouter && Kind != akUPnPRouter) {
        const uint64_t delta = CountReading(base, octets, pkts, rules);
        sample += delta;
        return delta;
    }
    const TRouterDirection::TPlace here{history.Pushes + 1, m_saves, Now()};  // its own sample is pushed next
    const TRouterDirection::TCounted counted = direction.Count(
        base, octets, pkts, rules, times, {linkBitsPerSecond, TRemoteDevice::kPollIntervalMs}, here);
    // Each reading of a confirmed rise is shown in the second it was read and booked
    // in the hour it was read.
    const auto confirm = [&](const TRouterDirection::TPlace& held, uint64_t bytes) {
        if (bytes == 0)
            return;
        AddToSecond(history, held.Pushes, bytes, sample);
        confirmed.push_back({bytes, held.At, held.Saves != m_saves});
    };
    confirm(counted.ConfirmedAt, counted.Confirmed);
    confirm(counted.ConfirmedNextAt, counted.ConfirmedNext);
    // Each line names the step it is told by, with the time since the reading before
    // that step, and every byte left unbooked with it.
    // Each text takes the step's bytes (%1), its time (%2) and every byte dropped (%3).
    const auto tellStep = [&](TTold kind, const QString& words) {
        Tell(kind, counted.DroppedBytes,
             words.arg(counted.NamedBytes).arg(counted.NamedMs).arg(counted.DroppedBytes));
    };
    TellUnconfirmed(counted.Unconfirmed, counted.UnconfirmedMs);
    switch (counted.Dropped) {
    case TRouterDirection::TDrop::FellBack:
        if (counted.FellBy != 0) {
            tellStep(kToldFellBack,
                     QStringLiteral("rose by %1 bytes in the %2 ms since the reading before, far above their recent "
                                    "rate, and fell back at the next reading or the one after, by a way round the "
                                    "top too long for a wrap; the %3 bytes held and of that way are not booked"));
        } else {
            tellStep(kToldFellBack, QStringLiteral("rose by %1 bytes in the %2 ms since the reading before, far "
                                                   "above their recent rate, and fell back at the next reading or "
                                                   "the one after; the %3 bytes held are not booked"));
        }
        break;
    case TRouterDirection::TDrop::NoReading:
        Tell(kToldNoReading, counted.DroppedBytes,
             LostReadingWords(counted.NamedBytes, counted.NamedMs, counted.DroppedBytes));
        break;
    case TRouterDirection::TDrop::Untold:
        tellStep(kToldUntold,
                 QStringLiteral("moved %1 bytes in the %2 ms since the reading before (a rise, or a way round the "
                                "top), half the counter or more and beyond the pace of the traffic booked before "
                                "it: the readings could not tell traffic from a turn of the counter's top bit; the "
                                "%3 bytes of that step and the readings judged with it are not booked"));
        break;
    case TRouterDirection::TDrop::PacketsBack:
        tellStep(kToldPacketsBack,
                 QStringLiteral("moved %1 bytes (0 where they fell by half the counter or more) in the %2 ms since "
                                "the reading before while their packet counter went back (a wrap of it, or a "
                                "restarted source); the %3 bytes of that reading and any rise held before it are "
                                "not booked"));
        break;
    case TRouterDirection::TDrop::Restart:
        tellStep(kToldRestart,
                 QStringLiteral("started again: the byte counter went back by a way round the top of %1 bytes in the "
                                "%2 ms since the reading before while its packet counter went on, by fewer packets "
                                "than carry that way, so it is no wrap and nothing of it is booked; the %3 bytes "
                                "counted since it started again (at least that much moved) and any rise held "
                                "before are not booked"));
        break;
    case TRouterDirection::TDrop::None:
    case TRouterDirection::TDrop::BeyondLink:
        break;
    }
    if (counted.UntoldFall != 0) {
        // Within what the link carries in the time: a wrap as likely as a reset.
        Tell(kToldUntoldFall, counted.UntoldFall,
             QStringLiteral("fell by a way round the top of %1 bytes in the %2 ms since the reading before, half "
                            "the counter or more and beyond the pace of the traffic booked before it: the "
                            "program could not judge whether they wrapped or were reset; nothing of it is "
                            "booked")
                 .arg(counted.NamedBytes)
                 .arg(counted.NamedMs));
    }
    if (counted.ResetBytes != 0) {
        Tell(kToldImplausible, counted.ResetBytes,
             QStringLiteral("jumped by more than its link carries (twice the speed it reports in a reading, the "
                            "speed itself over a held rise, or 10 Gbit/s without one): %1 bytes in the %2 ms since "
                            "the reading before, held rises included, taken as a reset and not booked")
                 .arg(counted.ResetBytes)
                 .arg(counted.ResetMs));
    }
    sample += counted.Delta;
    return counted.Delta;
}

void TAdapterItem::BookConfirmed(const std::vector<TConfirmed>& confirmed, bool in, uint64_t& unsaved,
                                 uint64_t& running)
{
    for (const TConfirmed& part : confirmed) {
        running += part.Bytes;
        if (!m_active)
            continue;
        // A confirmed rise whose minute a save has already booked goes to that hour.
        if (part.Late)
            m_late.push_back({part.At, in ? part.Bytes : 0, in ? 0 : part.Bytes});
        else
            unsaved += part.Bytes;
    }
}

void TAdapterItem::Count(uint64_t inOctets, uint64_t outOctets, uint64_t inPkts, uint64_t outPkts, uint64_t fromTick,
                         uint64_t toTick, uint64_t& sampleIn, uint64_t& sampleOut, bool rebasedIn, bool rebasedOut)
{
    // The longest the two readings can lie apart: from the moment the previous one
    // was asked for to the moment this one had come. A device whose poll stalled
    // delivers seconds of traffic at once, however regularly it is looked at here.
    const uint64_t elapsed = m_hasReadingTick && toTick > m_lastReadingTick ? toTick - m_lastReadingTick : 0;
    m_lastReadingTick = fromTick;
    m_hasReadingTick = true;
    const uint64_t linkIn = m_device ? m_device->LinkInBitsPerSecond.load(std::memory_order_relaxed) : 0;
    const uint64_t linkOut = m_device ? m_device->LinkOutBitsPerSecond.load(std::memory_order_relaxed) : 0;
    const TRouterDirection::TReadTimes times{elapsed, fromTick, toTick};
    std::vector<TConfirmed> confirmedIn;
    std::vector<TConfirmed> confirmedOut;
    const uint64_t dIn = rebasedIn ? 0
                                   : CountDirection(CounterIn, m_in, HistoryIn, inOctets, inPkts,
                                                    CounterRules(elapsed, linkIn), times, linkIn, sampleIn, confirmedIn);
    const uint64_t dOut = rebasedOut ? 0
                                     : CountDirection(CounterOut, m_out, HistoryOut, outOctets, outPkts,
                                                      CounterRules(elapsed, linkOut), times, linkOut, sampleOut,
                                                      confirmedOut);
    if (m_active) {
        UnsavedIn += dIn;
        UnsavedOut += dOut;
    }
    RunningIn += dIn;
    RunningOut += dOut;
    BookConfirmed(confirmedIn, true, UnsavedIn, RunningIn);
    BookConfirmed(confirmedOut, false, UnsavedOut, RunningOut);
}

void TAdapterItem::JudgeGap(uint64_t inOctets, uint64_t outOctets, uint64_t inPkts, uint64_t outPkts,
                            uint64_t fromTick, uint64_t toTick, bool& rebasedIn, bool& rebasedOut)
{
    using U128 = unsigned __int128;
    // From the moment the last good reading was asked for to the moment this one came.
    const uint64_t gapMs = m_hasReadingTick && toTick > m_lastReadingTick ? toTick - m_lastReadingTick : 0;
    const TCounterRules rules = CounterRules(gapMs);
    const int bits = std::clamp(rules.CounterBits, 2, 64);
    const bool tooLong = m_failedPolls > kMaxFailedPolls || gapMs > kMaxGapMs;
    const TRouterDirection::TReadTimes times{gapMs, fromTick, toTick};
    const auto judge = [&](TCounterBase& base, TRouterDirection& direction, uint64_t octets, uint64_t pkts,
                           uint64_t linkBitsPerSecond, bool& rebased, uint64_t& lost, uint64_t& restarted,
                           bool& restart, bool& turn) {
        if (!direction.HasLevel(base))
            return;
        octets = CounterValue(octets, rules);
        pkts = CounterValue(pkts, rules);
        const uint64_t level = direction.LevelOctets(base);
        const uint64_t levelPkts = direction.LevelPkts(base);
        const uint64_t way = octets >= level ? octets - level
                             : bits < 64     ? (uint64_t{1} << bits) - level + octets
                                             : octets;
        const U128 wholeTurn = bits < 64 ? U128{1} << bits : 0;
        bool turnFits = false;
        if (bits < 64 && (pkts != 0 || levelPkts != 0) && pkts >= levelPkts) {
            // The packets counted across the gap bound what it held, at the most a
            // packet carries: a whole turn of the counter hides in it only where they
            // and the link (10 Gbit/s where it reports no speed) both carry the bytes
            // seen and a turn more. Where they do not, the gap is counted across.
            const U128 byPackets = static_cast<U128>(pkts - levelPkts) * kMaxPacketBytes;
            const U128 byLink = CarriedLinkBytes(gapMs, linkBitsPerSecond);
            turnFits = way + wholeTurn <= std::min(byPackets, byLink);
        } else if (bits < 64) {
            // Without packets: what the link carries in the gap, or without a link
            // speed what the fastest pace seen lately carries.
            const U128 carried = linkBitsPerSecond >= kMinReportedLinkBitsPerSecond
                                     ? CarriedLinkBytes(gapMs, linkBitsPerSecond)
                                     : static_cast<U128>(direction.FastestBytesPerSecond()) * gapMs / 1000;
            turnFits = carried >= wholeTurn;
        }
        if (turnFits || tooLong) {
            lost += way + direction.Rebase(base, octets, pkts, rules, times);
            turn = turn || turnFits;
            rebased = true;
            return;
        }
        // Without a packet counter nothing tells a wrap across the gap from a source
        // that restarted while its polls failed: a new base, never a wrap. What it
        // shows is what it counted since it started again.
        if (bits < 64 && octets < level && pkts == 0 && levelPkts == 0) {
            lost += direction.Rebase(base, octets, pkts, rules, times);
            restarted += octets;
            restart = true;
            rebased = true;
        }
    };
    const uint64_t linkIn = m_device ? m_device->LinkInBitsPerSecond.load(std::memory_order_relaxed) : 0;
    const uint64_t linkOut = m_device ? m_device->LinkOutBitsPerSecond.load(std::memory_order_relaxed) : 0;
    uint64_t lost = 0;
    uint64_t restarted = 0;
    bool restart = false;
    bool turn = false;
    judge(CounterIn, m_in, inOctets, inPkts, linkIn, rebasedIn, lost, restarted, restart, turn);
    judge(CounterOut, m_out, outOctets, outPkts, linkOut, rebasedOut, lost, restarted, restart, turn);
    const QString polls = m_failedPolls == 1 ? QStringLiteral("1 poll")
                                             : QStringLiteral("%1 polls in a row").arg(m_failedPolls);
    const QString kinds = FailureKinds(m_gapFailures);
    if (restart) {
        Tell(kToldRestart, restarted,
             QStringLiteral("fell across %1 that failed (%2), %3 ms between the readings around them, without a "
                            "packet counter to tell a wrap from a source that started again: taken as a restart, "
                            "the reading a new base; the %4 bytes counted since it started again (at least that "
                            "much moved) are not booked")
                 .arg(polls, kinds)
                 .arg(gapMs)
                 .arg(restarted));
    }
    if (lost != 0 || ((turn || tooLong) && (rebasedIn || rebasedOut))) {
        if (turn) {
            Tell(kToldGap, lost,
                 QStringLiteral("had %1 fail (%2), %3 ms between the readings around them, in which the packets "
                                "counted and the link (without packets, the link or the pace of its traffic) could "
                                "carry a whole turn of the counter: at least the %4 bytes the counters show moved "
                                "across them and any held before, and possibly more by whole turns of %5 bytes "
                                "the counters cannot show, are not booked; the reading after them is a new base")
                     .arg(polls, kinds)
                     .arg(gapMs)
                     .arg(lost)
                     .arg(static_cast<uint64_t>(uint64_t{1} << std::min(bits, 63))));
        } else {
            Tell(kToldGap, lost,
                 QStringLiteral("had %1 fail (%2), %3 ms between the readings around them, more than %4 polls or "
                                "%5 ms, longer than the program counts across; the %6 bytes the counters moved "
                                "across them and any held before are not booked, and the reading after them is a "
                                "new base")
                     .arg(polls, kinds)
                     .arg(gapMs)
                     .arg(kMaxFailedPolls)
                     .arg(kMaxGapMs)
                     .arg(lost));
        }
    }
}

void TAdapterItem::PollRemote()
{
    if (!m_device) {
        Update(0, 0, 0, 0);
        return;
    }
    // Every poll of the device since the last look, in turn, however late this look
    // comes: a rise held for a later reading is judged by the polls that came after
    // it, not by whichever one is newest after a toggle back and forth this look
    // never saw; and a poll already counted is never counted again.
    const std::vector<TRemoteDevice::TReading> polls = m_device->ReadingsAfter(m_lastSeq);
    if (polls.empty()) {
        const TRemoteDevice::TReading reading = m_device->Reading();
        if (reading.Seq == 0) {
            // A source that keeps its counters without numbering its polls.
            Update(reading.InOctets, reading.OutOctets, reading.InPkts, reading.OutPkts);
        } else {
            // No poll since the last look: nothing new to count or to judge by.
            HistoryIn.Push(0);
            HistoryOut.Push(0);
        }
        SyncDeviceName();
        return;
    }
    if (m_lastSeq != 0 && polls.front().Seq != m_lastSeq + 1) {
        // Polls were outrun before this look: what came right after a held rise is
        // unknown, so the rise never counts.
        const TRouterDirection& named = m_in.Holding() ? m_in : m_out;
        const uint64_t rise = named.HeldRise();
        const uint64_t ms = named.HeldRiseMs();
        const uint64_t waitingMs = std::max(m_in.WaitingMs(), m_out.WaitingMs());
        const bool held = m_in.Holding() || m_out.Holding();
        const uint64_t given = m_in.GiveUpHeld(CounterIn) + m_out.GiveUpHeld(CounterOut);
        if (given != 0 && held)
            Tell(kToldNoReading, given, LostReadingWords(rise, ms, given));
        else if (given != 0)
            TellUnconfirmed(given, waitingMs);
    }
    uint64_t sampleIn = 0;
    uint64_t sampleOut = 0;
    for (const TRemoteDevice::TReading& reading : polls) {
        if (reading.Failed) {
            // Nothing of it is a reading: the last good one stays the base, with its
            // time, and the next good one is judged against it over the whole gap. A
            // step that waited for this poll is not borne out.
            const QString why = reading.Why.isEmpty() ? QStringLiteral("no answer") : reading.Why;
            ++m_failedPolls;
            AddFailure(m_gapFailures, why);
            TellFailed(why);
            const uint64_t waitingMs = std::max(m_in.WaitingMs(), m_out.WaitingMs());
            TellUnconfirmed(m_in.PollFailed() + m_out.PollFailed(), waitingMs);
            continue;
        }
        if (reading.Identity != m_identity) {
            // Another source answers under the configuration (another gateway adopted
            // under the name, another address): its counters share nothing with the
            // readings before; the next of its own is counted from this one.
            m_identity = reading.Identity;
            if (CounterIn.Seen || CounterOut.Seen || m_in.Holding() || m_out.Holding()) {
                const uint64_t given = m_in.HeldBytes() + m_out.HeldBytes();
                Tell(kToldIdentity, given,
                     QStringLiteral("were read from another source under the same configuration (another gateway "
                                    "adopted under its name, or another address answering): its counters are a new "
                                    "base; the %1 bytes held for the readings before are not booked")
                         .arg(given));
                ForgetBases();
                m_hasLastPoll = false;
            }
            m_failedPolls = 0;
            m_gapFailures.clear();
        }
        // A poll that found the counters exactly as the last one did moved nothing and
        // says nothing: the time a later rise took runs from the first poll that
        // read them so (a router that refreshes its counters only every few seconds,
        // a poll that read the old values once more).
        const TPollCounters counters{reading.InOctets, reading.OutOctets, reading.InPkts, reading.OutPkts};
        const bool same = m_hasLastPoll && counters == m_lastPoll;
        m_lastPoll = counters;
        m_hasLastPoll = true;
        if (same)
            continue;
        const uint64_t now = GetTickCount64();
        const uint64_t fromTick = reading.ToTick != 0 ? reading.FromTick : now;
        const uint64_t toTick = reading.ToTick != 0 ? reading.ToTick : now;
        bool rebasedIn = false;
        bool rebasedOut = false;
        if (m_failedPolls != 0) {
            JudgeGap(reading.InOctets, reading.OutOctets, reading.InPkts, reading.OutPkts, fromTick, toTick,
                     rebasedIn, rebasedOut);
            m_failedPolls = 0;
            m_gapFailures.clear();
        }
        Count(reading.InOctets, reading.OutOctets, reading.InPkts, reading.OutPkts, fromTick, toTick, sampleIn,
              sampleOut, rebasedIn, rebasedOut);
    }
    if (m_hasSums && GetTickCount64() - m_sumsTick >= 60000)
        TellSums();
    m_lastSeq = polls.back().Seq;
    HistoryIn.Push(sampleIn);
    HistoryOut.Push(sampleOut);
    SyncDeviceName();
}

void TAdapterItem::SyncDeviceName()
{
    if (!m_device)
        return;
    const QString config = m_device->GetConfig();
    if (config != Name) {
        Database().RenameAdapter(Name, config);
        Name = config;
    }
    // The address a gateway answered from is where its UDN is taken from at the next
    // start, before it has answered again.
    if (auto* gateway = dynamic_cast<TUPnPDevice*>(m_device.get())) {
        const QString host = gateway->GatewayHost();
        const QString udn = gateway->ConfigCopy().UDN;
        if (!host.isEmpty() && (host != m_keptGatewayHost || udn != m_keptGatewayUdn)) {
            StoreUPnPGatewayHost(Database(), udn, host);
            m_keptGatewayUdn = udn;
            m_keptGatewayHost = host;
        }
    }
}

void TAdapterItem::ForgetBases()
{
    CounterIn = {};
    CounterOut = {};
    m_in.ForgetHeld();
    m_out.ForgetHeld();
}

void TAdapterItem::GetHistories(TRateHistory& in, TRateHistory& out) const
{
    in = HistoryIn;
    out = HistoryOut;
}

void TAdapterItem::SetUnsaved(uint64_t dataIn, uint64_t dataOut)
{
    UnsavedIn = dataIn;
    UnsavedOut = dataOut;
}

void TAdapterItem::ClearUnsaved()
{
    UnsavedIn = 0;
    UnsavedOut = 0;
    m_late.clear();
}

void TAdapterItem::TakeLate(size_t count)
{
    m_late.erase(m_late.begin(), m_late.begin() + static_cast<std::ptrdiff_t>(std::min(count, m_late.size())));
}

void TAdapterItem::TakeSaved(uint64_t dataIn, uint64_t dataOut)
{
    ++m_saves;
    UnsavedIn = SaturatingSub(UnsavedIn, dataIn);
    UnsavedOut = SaturatingSub(UnsavedOut, dataOut);
}

void TAdapterItem::Reset()
{
    UnsavedIn = UnsavedOut = 0;
    RunningIn = RunningOut = 0;
    CounterIn = {};
    CounterOut = {};
    m_in = TRouterDirection{};
    m_out = TRouterDirection{};
    m_failedPolls = 0;
    m_gapFailures.clear();
    m_late.clear();
    HistoryIn.Clear();
    HistoryOut.Clear();
    if (Kind != akInterface && m_active && m_device) {
        m_device->Reset();
        // The polls before the reset are no base for the readings after it.
        m_lastSeq = m_device->Reading().Seq;
        m_hasLastPoll = false;
    }
}

}  // namespace quellix
