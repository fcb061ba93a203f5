// The adapter item's counting, totals, histories and remote device; see adapter_item.h.
#include "core/adapter_item.h"

#include "core/db.h"
#include "core/monitoring.h"
#include "general/date_time.h"
#include "general/guard.h"
#include "general/lang.h"
#include "general/log.h"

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

}  // namespace

TAdapterItem::TAdapterItem() = default;

TAdapterItem::~TAdapterItem()
{
    TellHeldAtStop();
}

void TAdapterItem::TellOnce(uint32_t reason, const QString& words)
{
    if ((m_told & reason) != 0)
        return;
    m_told |= reason;
    qCWarning(lcNet).noquote() << "counters of" << RemoteSourceCaption(Kind, Name) << words;
}

void TAdapterItem::TellHeldAtStop()
{
    const uint64_t held = m_in.HeldBytes() + m_out.HeldBytes();
    if (held == 0)
        return;
    // The next start counts nothing at its first reading: what waited is never booked.
    qCWarning(lcNet).noquote() << "counters of" << RemoteSourceCaption(Kind, Name) << "held" << held
                               << "bytes for the readings after them when the source stopped; they are not booked";
    m_in.ForgetHeld();
    m_out.ForgetHeld();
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
    // A failed poll publishes zero octets. A router's step of half its 32-bit counter
    // or more counts only as far as its packets carry it.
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
    // A rise dropped beyond the link is told with every other reading beyond it (Count).
    // Each line names the step it is told by, with the time since the reading before
    // that step, and every byte left unbooked with it.
    // Each text takes the step's bytes (%1), its time (%2) and every byte dropped (%3).
    const auto tellStep = [&](uint32_t reason, const QString& words) {
        TellOnce(reason, words.arg(counted.NamedBytes).arg(counted.NamedMs).arg(counted.DroppedBytes));
    };
    switch (counted.Dropped) {
    case TRouterDirection::TDrop::FellBack:
        tellStep(kToldFellBack, QStringLiteral("rose by %1 bytes in the %2 ms since the reading before, far above "
                                               "their recent rate, and fell back at the next reading or the one "
                                               "after; the %3 bytes held are not booked"));
        break;
    case TRouterDirection::TDrop::NoReading:
        TellOnce(kToldNoReading, LostReadingWords(counted.NamedBytes, counted.NamedMs, counted.DroppedBytes));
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
    case TRouterDirection::TDrop::None:
    case TRouterDirection::TDrop::BeyondLink:
        break;
    }
    if (counted.UntoldFall != 0) {
        // Within what the link carries in the time: a wrap as likely as a reset.
        TellOnce(kToldUntoldFall,
                 QStringLiteral("fell by a way round the top of %1 bytes in the %2 ms since the reading before, half "
                                "the counter or more and beyond the pace of the traffic booked before it: the "
                                "program could not judge whether they wrapped or were reset; nothing of it is "
                                "booked")
                     .arg(counted.NamedBytes)
                     .arg(counted.NamedMs));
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
                         uint64_t toTick, uint64_t& sampleIn, uint64_t& sampleOut)
{
    // The longest the two readings can lie apart: from the moment the previous one
    // was asked for to the moment this one had come. A device whose poll stalled
    // delivers seconds of traffic at once, however regularly it is looked at here.
    const uint64_t elapsed = m_hasReadingTick && toTick > m_lastReadingTick ? toTick - m_lastReadingTick : 0;
    m_lastReadingTick = fromTick;
    m_hasReadingTick = true;
    const uint64_t linkIn = m_device ? m_device->LinkInBitsPerSecond.load(std::memory_order_relaxed) : 0;
    const uint64_t linkOut = m_device ? m_device->LinkOutBitsPerSecond.load(std::memory_order_relaxed) : 0;
    const uint32_t implausible = CounterIn.Implausible + CounterOut.Implausible;
    const TRouterDirection::TReadTimes times{elapsed, fromTick, toTick};
    std::vector<TConfirmed> confirmedIn;
    std::vector<TConfirmed> confirmedOut;
    const uint64_t dIn = CountDirection(CounterIn, m_in, HistoryIn, inOctets, inPkts, CounterRules(elapsed, linkIn),
                                        times, linkIn, sampleIn, confirmedIn);
    const uint64_t dOut = CountDirection(CounterOut, m_out, HistoryOut, outOctets, outPkts,
                                         CounterRules(elapsed, linkOut), times, linkOut, sampleOut, confirmedOut);
    if (CounterIn.Implausible + CounterOut.Implausible != implausible)
        TellOnce(kToldImplausible, QStringLiteral("jumped by more than its link carries (twice the speed it reports "
                                                  "in a reading, the speed itself over a held rise, or 10 Gbit/s "
                                                  "without one); taken as a reset"));
    if (m_active) {
        UnsavedIn += dIn;
        UnsavedOut += dOut;
    }
    RunningIn += dIn;
    RunningOut += dOut;
    BookConfirmed(confirmedIn, true, UnsavedIn, RunningIn);
    BookConfirmed(confirmedOut, false, UnsavedOut, RunningOut);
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
        const uint64_t given = m_in.GiveUpHeld(CounterIn) + m_out.GiveUpHeld(CounterOut);
        if (given != 0)
            TellOnce(kToldNoReading, LostReadingWords(rise, ms, given));
    }
    uint64_t sampleIn = 0;
    uint64_t sampleOut = 0;
    for (const TRemoteDevice::TReading& reading : polls) {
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
        Count(reading.InOctets, reading.OutOctets, reading.InPkts, reading.OutPkts,
              reading.ToTick != 0 ? reading.FromTick : now, reading.ToTick != 0 ? reading.ToTick : now, sampleIn,
              sampleOut);
    }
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
