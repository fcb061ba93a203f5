// The adapter item's counting, totals, histories and remote device; see adapter_item.h.
#include "core/adapter_item.h"

#include "core/db.h"
#include "core/monitoring.h"
#include "general/date_time.h"
#include "general/guard.h"
#include "general/lang.h"
#include "general/log.h"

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
    Count(inOctets, outOctets, inPkts, outPkts, now, now);
}

void TAdapterItem::Count(uint64_t inOctets, uint64_t outOctets, uint64_t inPkts, uint64_t outPkts, uint64_t fromTick,
                         uint64_t toTick)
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
    const uint64_t dIn = CountReading(CounterIn, inOctets, inPkts, CounterRules(elapsed, linkIn));
    const uint64_t dOut = CountReading(CounterOut, outOctets, outPkts, CounterRules(elapsed, linkOut));
    if (CounterIn.Implausible + CounterOut.Implausible != implausible && !m_toldImplausible) {
        m_toldImplausible = true;
        qCWarning(lcNet).noquote() << "counters of" << RemoteSourceCaption(Kind, Name)
                                   << "jumped by more than its link carries (twice the speed it reports, or "
                                      "10 Gbit/s without one); taken as a reset";
    }
    if (m_active) {
        UnsavedIn += dIn;
        UnsavedOut += dOut;
    }
    RunningIn += dIn;
    RunningOut += dOut;
    HistoryIn.Push(dIn);
    HistoryOut.Push(dOut);
}

void TAdapterItem::PollRemote()
{
    if (!m_device) {
        Update(0, 0, 0, 0);
        return;
    }
    const TRemoteDevice::TReading reading = m_device->Reading();
    if (reading.ToTick == 0)
        Update(reading.InOctets, reading.OutOctets, reading.InPkts, reading.OutPkts);
    else
        Count(reading.InOctets, reading.OutOctets, reading.InPkts, reading.OutPkts, reading.FromTick, reading.ToTick);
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
}

void TAdapterItem::TakeSaved(uint64_t dataIn, uint64_t dataOut)
{
    UnsavedIn = SaturatingSub(UnsavedIn, dataIn);
    UnsavedOut = SaturatingSub(UnsavedOut, dataOut);
}

void TAdapterItem::Reset()
{
    UnsavedIn = UnsavedOut = 0;
    RunningIn = RunningOut = 0;
    CounterIn = {};
    CounterOut = {};
    HistoryIn.Clear();
    HistoryOut.Clear();
    if (Kind != akInterface && m_active && m_device)
        m_device->Reset();
}

}  // namespace quellix
