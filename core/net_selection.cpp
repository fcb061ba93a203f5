// The known networks, the per-second "is this a selected network" question, and
// the watcher that keeps the current gateways' MACs. Their rows in GATEWAY are read
// and written by core/db_net_selection.cpp.
#include "core/net_selection.h"

#include "core/db.h"
#include "general/guard.h"
#include "general/log.h"
#include "general/singleton.h"

namespace quellix {

namespace {

TSingleton<TNetSelectionDict> g_netSelection;
TSingleton<TNetConfigMonitor> g_netConfigMonitor;

}  // namespace

// --- known networks ------------------------------------------------------------------------

bool TNetSelectionDict::IsCurrentNetworkSelected()
{
    return IsCurrentNetworkSelected(NetConfigMonitor().GetGateways());
}

bool TNetSelectionDict::IsCurrentNetworkSelected(const QList<THWAddr>& gateways)
{
    const TDateTime today = Date();
    for (const THWAddr& mac : gateways) {
        if (TNetSelectionItem* item = Find(mac)) {
            if (DateOf(item->LastSeen) != today) {
                item->LastSeen = today;
                Save();
            }
            if (item->Enabled)
                return true;
            continue;
        }
        auto item = std::make_unique<TNetSelectionItem>();
        item->HWAddr = mac;
        item->LastSeen = today;
        Add(std::move(item));
        Save();
    }
    return false;
}

QList<TNetSelectionItem*> TNetSelectionDict::GetValues() const
{
    QList<TNetSelectionItem*> values;
    values.reserve(static_cast<qsizetype>(m_items.size()));
    for (const auto& [key, item] : m_items)
        values.append(item.get());
    return values;
}

TNetSelectionItem* TNetSelectionDict::Find(const THWAddr& mac) const
{
    const auto it = m_items.find(HWAddrToInt(mac));
    return it == m_items.end() ? nullptr : it->second.get();
}

TNetSelectionItem* TNetSelectionDict::Add(std::unique_ptr<TNetSelectionItem> item)
{
    TNetSelectionItem* raw = item.get();
    m_items[HWAddrToInt(raw->HWAddr)] = std::move(item);
    return raw;
}

TNetSelectionDict& NetSelection()
{
    return g_netSelection.Get();
}

void FreeNetSelection()
{
    g_netSelection.Free();
}

// --- the watcher ---------------------------------------------------------------------------

uint32_t AddressChecksum(const TIfList& interfaces)
{
    uint32_t crc = 0;
    for (const auto& ifc : interfaces) {
        // The 32-bit values are in network order already: their bytes are the address's.
        for (const uint32_t addr : ifc->IPv4Addrs)
            crc = CRC32(crc, &addr, sizeof addr);
        for (const uint32_t mask : ifc->IPv4Masks)
            crc = CRC32(crc, &mask, sizeof mask);
        for (const TIn6_addr& addr : ifc->IPv6Addrs)
            crc = CRC32(crc, addr.Bytes, sizeof addr.Bytes);
        for (const TIPAddr& gateway : ifc->Gateways) {
            if (gateway.AddrType == atIPv4)
                crc = CRC32(crc, &gateway.V4, sizeof gateway.V4);
            else
                crc = CRC32(crc, gateway.V6.Bytes, sizeof gateway.V6.Bytes);
        }
    }
    return crc;
}

namespace {

// Every adapter's gateways, adapter by adapter.
TIPAddrList AllGateways(const TIfList& interfaces)
{
    TIPAddrList gateways;
    for (const auto& ifc : interfaces)
        gateways.append(ifc->Gateways);
    return gateways;
}

QList<THWAddr> ResolveMacs(const TIPAddrList& gateways)
{
    QList<THWAddr> macs;
    for (const TIPAddr& gateway : gateways) {
        THWAddr mac;
        if (ResolveHWAddr(gateway, mac))
            macs.append(mac);
    }
    return macs;
}

}  // namespace

TNetConfigMonitor::TNetConfigMonitor(int intervalMs) : m_intervalMs(intervalMs)
{
    Start();
}

TNetConfigMonitor::~TNetConfigMonitor()
{
    m_news.Token().Cancel();
    StopAndWait();
}

TNetConfigMonitor::TReading TNetConfigMonitor::ReadingOf(const TIfList& interfaces)
{
    TReading reading;
    reading.Checksum = AddressChecksum(interfaces);
    reading.Gateways = AllGateways(interfaces);
    return reading;
}

void TNetConfigMonitor::Offer(const TIfList& interfaces)
{
    TReading reading = ReadingOf(interfaces);
    {
        std::lock_guard<std::mutex> lock(m_offerLock);
        m_offer = std::move(reading);
    }
    Wake().SetEvent();
}

QList<THWAddr> TNetConfigMonitor::GetGateways() const
{
    std::lock_guard<std::mutex> lock(m_gatewayLock);
    return m_gateways;
}

void TNetConfigMonitor::Run()
{
    // A pass that fails (adapters or neighbours unreadable) most likely fails again
    // the next second: reported once until a pass works, and the monitor goes on.
    TRecurringError failing;
    // The first pass at once, not a second late: until it ran no network counts as
    // selected, and the main loop would pause the first tick for nothing.
    while (!Terminated()) {
        bool offered = false;
        Guard(lcNet, "watching the network configuration", [&] { offered = Pass(); }, TLogOnly{}, &failing);
        m_passes.fetch_add(1, std::memory_order_acq_rel);
        // While readings are offered the next one is awaited, with an interval's
        // slack for a late tick; an offer wakes the monitor at once. Without offers
        // (the main loop pauses counting on an unselected network) it reads the
        // adapters itself every interval.
        Wake().WaitFor(offered ? 2 * m_intervalMs : m_intervalMs);
    }
}

bool TNetConfigMonitor::Pass()
{
    std::optional<TReading> reading;
    {
        std::lock_guard<std::mutex> lock(m_offerLock);
        reading.swap(m_offer);
    }
    const bool offered = reading.has_value();
    if (!offered) {
        if (const std::unique_ptr<TIfList> interfaces = TIfList::CreatePlatform())
            reading = ReadingOf(*interfaces);
    }
    if (reading && reading->Checksum != m_checksum) {
        // Resolved outside the lock, then swapped: a reader never sees half a list.
        QList<THWAddr> macs = ResolveMacs(reading->Gateways);
        {
            std::lock_guard<std::mutex> lock(m_gatewayLock);
            m_gateways.swap(macs);
        }
        m_news.Post([this] {
            if (OnChange)
                OnChange(this);
        });
        m_checksum = reading->Checksum;
    }
    return offered;
}

TNetConfigMonitor& NetConfigMonitor()
{
    return g_netConfigMonitor.Get();
}

void FreeNetConfigMonitor()
{
    g_netConfigMonitor.Free();
}

void OfferToNetConfigMonitor(const TIfList& interfaces)
{
    // Never starts the monitor: without network selection nobody asks for it.
    if (TNetConfigMonitor* monitor = g_netConfigMonitor.Find())
        monitor->Offer(interfaces);
}

}  // namespace quellix
