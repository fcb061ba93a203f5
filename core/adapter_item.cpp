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

}  // namespace

TAdapterItem::TAdapterItem() = default;

TAdapterItem::~TAdapterItem() = default;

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
        m_device.reset();
        return;
    }
    // A new device publishes from its own start; the old base would book the whole
    // inactive time as one second.
    CounterIn = {};
    CounterOut = {};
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
    // A failed poll publishes zero octets.
    return TCounterRules{m_device ? m_device->CounterBits() : 32, true, maxDelta};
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

uint64_t TAdapterItem::HoldAbove(TDirection& direction, uint64_t elapsedMs, uint64_t toTick) const
{
    if (Kind != akSnmpRouter && Kind != akUPnPRouter)
        return 0;
    while (!direction.Recent.empty() && direction.Recent.front().first + kRecentRateMs < toTick)
        direction.Recent.pop_front();
    uint64_t peak = 0;
    for (const auto& [tick, rate] : direction.Recent)
        peak = std::max(peak, rate);
    const unsigned __int128 byRate = static_cast<unsigned __int128>(peak) * kHoldRateFactor * elapsedMs / 1000;
    const uint64_t byLink = MaxLinkBytes(elapsedMs, kHoldLinkBitsPerSecond, TRemoteDevice::kPollIntervalMs);
    return byRate > byLink ? static_cast<uint64_t>(std::min<unsigned __int128>(byRate, UINT64_MAX)) : byLink;
}

uint64_t TAdapterItem::HeldWrapMax(const TCounterBase& base, const TDirection& direction, uint64_t elapsedMs,
                                   uint64_t maxDelta)
{
    if (!base.Held)
        return 0;
    const unsigned __int128 byRate = static_cast<unsigned __int128>(base.HeldDelta) * kHoldRateFactor
                                     * std::max<uint64_t>(1, elapsedMs) / std::max<uint64_t>(1, direction.HeldElapsed);
    const uint64_t most = static_cast<uint64_t>(std::min<unsigned __int128>(byRate, UINT64_MAX));
    return maxDelta != 0 ? std::min(most, maxDelta) : most;
}

namespace {

void NoteRate(std::deque<std::pair<uint64_t, uint64_t>>& recent, uint64_t tick, uint64_t bytes, uint64_t elapsedMs)
{
    if (bytes == 0)
        return;
    const unsigned __int128 rate = static_cast<unsigned __int128>(bytes) * 1000 / std::max<uint64_t>(1, elapsedMs);
    recent.emplace_back(tick, static_cast<uint64_t>(std::min<unsigned __int128>(rate, UINT64_MAX)));
}

}  // namespace

uint64_t TAdapterItem::HeldMax(const TCounterBase& base, const TDirection& direction, uint64_t toTick,
                               uint64_t linkBitsPerSecond) const
{
    if (!base.Held || (Kind != akSnmpRouter && Kind != akUPnPRouter))
        return 0;
    const uint64_t since = toTick > direction.BaseTick ? toTick - direction.BaseTick : 0;
    return CarriedLinkBytes(since + kHeldTimingMarginMs, linkBitsPerSecond);
}

void TAdapterItem::DropHeldRise(TCounterBase& base, TDirection& direction)
{
    if (!base.Held)
        return;
    DropHeld(base);
    direction.BaseTick = direction.LastTick;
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

uint64_t TAdapterItem::CountDirection(TCounterBase& base, TDirection& direction, TRateHistory& history,
                                      uint64_t octets, uint64_t pkts, const TCounterRules& rules, uint64_t elapsed,
                                      uint64_t fromTick, uint64_t toTick, uint64_t& sample,
                                      std::vector<TConfirmed>& confirmed)
{
    const TCounted counted = CountReadingHeld(base, octets, pkts, rules);
    // Each reading of a confirmed rise is shown in the second it was read and booked
    // in the hour it was read. A held rise stays out of the recent rate: were a
    // toggle's rise ever confirmed, it would raise the hold above every later one.
    const auto confirm = [&](const THeldReading& held, uint64_t bytes) {
        if (bytes == 0)
            return;
        AddToSecond(history, held.Pushes, bytes, sample);
        confirmed.push_back({bytes, held.At, held.Saves != m_saves});
    };
    confirm(direction.Held, counted.Confirmed);
    confirm(direction.On, counted.ConfirmedNext);
    if (counted.Dropped && !m_toldDropped) {
        m_toldDropped = true;
        qCWarning(lcNet).noquote() << "counters of" << RemoteSourceCaption(Kind, Name)
                                   << "rose far above their recent rate and fell back at the next reading; nothing "
                                      "of it is booked";
    }
    const THeldReading here{history.Pushes + 1, m_saves, Now()};  // its own sample is pushed next
    if (counted.Held) {
        direction.HeldElapsed = elapsed;
        direction.Held = here;
    } else if (counted.GoesOn) {
        direction.On = here;
    } else if (!counted.Waiting) {
        NoteRate(direction.Recent, toTick, counted.Delta, elapsed);
    }
    // A reading that left no hold behind is the base the next hold is judged from.
    if (!base.Held)
        direction.BaseTick = fromTick;
    if (!counted.Waiting)
        direction.LastTick = fromTick;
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
    TCounterRules rulesIn = CounterRules(elapsed, linkIn);
    TCounterRules rulesOut = CounterRules(elapsed, linkOut);
    rulesIn.HoldAbove = HoldAbove(m_in, elapsed, toTick);
    rulesOut.HoldAbove = HoldAbove(m_out, elapsed, toTick);
    rulesIn.HeldWrapMax = HeldWrapMax(CounterIn, m_in, elapsed, rulesIn.MaxDelta);
    rulesOut.HeldWrapMax = HeldWrapMax(CounterOut, m_out, elapsed, rulesOut.MaxDelta);
    rulesIn.HeldMax = HeldMax(CounterIn, m_in, toTick, linkIn);
    rulesOut.HeldMax = HeldMax(CounterOut, m_out, toTick, linkOut);
    std::vector<TConfirmed> confirmedIn;
    std::vector<TConfirmed> confirmedOut;
    const uint64_t dIn = CountDirection(CounterIn, m_in, HistoryIn, inOctets, inPkts, rulesIn, elapsed, fromTick,
                                        toTick, sampleIn, confirmedIn);
    const uint64_t dOut = CountDirection(CounterOut, m_out, HistoryOut, outOctets, outPkts, rulesOut, elapsed,
                                         fromTick, toTick, sampleOut, confirmedOut);
    if (CounterIn.Implausible + CounterOut.Implausible != implausible && !m_toldImplausible) {
        m_toldImplausible = true;
        qCWarning(lcNet).noquote() << "counters of" << RemoteSourceCaption(Kind, Name)
                                   << "jumped by more than its link carries (twice the speed it reports in a "
                                      "reading, the speed itself over a held rise, or 10 Gbit/s without one); taken "
                                      "as a reset";
    }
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
        DropHeldRise(CounterIn, m_in);
        DropHeldRise(CounterOut, m_out);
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
    m_in = {};
    m_out = {};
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
