// Fake adapter list and neighbour table behind the net_util factories.
#include "support/fake_net.h"

#include <memory>
#include <stdexcept>

namespace quellix::test {

namespace {

// One adapter as a reading sees it: the values are copied at construction, so traffic added to the
// fake afterwards shows only in the next list, as with real counters.
class TFakeIfItem : public TIfItem {
public:
    explicit TFakeIfItem(const TFakeAdapter& a) : TIfItem(a.Name)
    {
        DisplayName = a.DisplayName;
        InOctets = a.InOctets;
        OutOctets = a.OutOctets;
        InUcastPkts = a.InPkts;
        OutUcastPkts = a.OutPkts;
        IPv4Addrs = a.IPv4Addrs;
        IPv4Masks = a.IPv4Masks;
        IPv6Addrs = a.IPv6Addrs;
        Gateways = a.Gateways;
        IfIndex = a.IfIndex;
    }
    QString GetNetworkName() const override { return {}; }
};

class TFakeIfList : public TIfList {
public:
    explicit TFakeIfList(const std::vector<TFakeAdapter>& adapters)
    {
        for (const TFakeAdapter& a : adapters)
            Add(std::make_unique<TFakeIfItem>(a));
    }
};

// Answers from the table it was made by and holds only a reference to it, so the TFakeNeighbours
// must outlive each ping object.
class TFakePing : public TPing {
public:
    explicit TFakePing(const TFakeNeighbours& table) : m_table(table) {}
    // No host ever answers an echo request here, and the output arguments are left untouched; only
    // address resolution has data behind it.
    bool Ping(const TIPAddr&, uint32_t, uint32_t&, int32_t&) override { return false; }
    bool ResolveHWAddr(const TIPAddr& addr, THWAddr& mac) override { return m_table.Resolve(addr, mac); }

private:
    const TFakeNeighbours& m_table;
};

}  // namespace

TIPAddr FakeAddr(const char* text)
{
    TIPAddr addr;
    IPAddrFromStr(QString::fromLatin1(text), addr);
    return addr;
}

uint32_t FakeIPv4(const char* text)
{
    uint32_t v4 = 0;
    IPv4FromStr(QString::fromLatin1(text), v4);
    return v4;
}

TFakeInterfaces::TFakeInterfaces(std::vector<TFakeAdapter> adapters) : m_adapters(std::move(adapters))
{
    // The factory captures this object, so each platform list created while it is installed is
    // built from the adapters held at that moment. The lock keeps a list from being built halfway
    // through a change made on another thread.
    TIfList::SetPlatformFactory([this] {
        std::lock_guard<std::mutex> lock(m_lock);
        // Counted before the failure is raised, so Reads includes the failed attempts.
        ++m_reads;
        if (m_fail)
            throw std::runtime_error("adapters unreadable");
        return std::unique_ptr<TIfList>(new TFakeIfList(m_adapters));
    });
}

TFakeInterfaces::~TFakeInterfaces()
{
    // Takes the factory away before the members it uses are gone; a list created later would
    // otherwise call into a destroyed object.
    TIfList::SetPlatformFactory({});
}

void TFakeInterfaces::Set(std::vector<TFakeAdapter> adapters)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_adapters = std::move(adapters);
}

// Edits the adapters in place as one step that no reading can split. The function runs with the
// lock held, so it must not call back into this object, which would deadlock.
void TFakeInterfaces::Change(const std::function<void(std::vector<TFakeAdapter>&)>& fn)
{
    std::lock_guard<std::mutex> lock(m_lock);
    fn(m_adapters);
}

void TFakeInterfaces::AddTraffic(const QString& name, uint64_t in, uint64_t out)
{
    std::lock_guard<std::mutex> lock(m_lock);
    for (TFakeAdapter& a : m_adapters) {
        if (a.Name != name)
            continue;
        a.InOctets += in;
        a.OutOctets += out;
        // Each call counts as one packet per direction that carried bytes: 1500 in and 0 out adds
        // 1500 octets and one packet received, and leaves the sent counters alone.
        a.InPkts += in ? 1 : 0;
        a.OutPkts += out ? 1 : 0;
    }
}

void TFakeInterfaces::FailReads(bool fail)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_fail = fail;
}

int TFakeInterfaces::Reads() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_reads;
}

TFakeNeighbours::TFakeNeighbours()
{
    TPing::SetPlatformFactory([this] { return std::unique_ptr<TPing>(new TFakePing(*this)); });
}

TFakeNeighbours::~TFakeNeighbours()
{
    TPing::SetPlatformFactory({});
}

// The address is stored as given, while Resolve looks up the text IPAddrToStr makes; it has to be
// spelled the same way to be found.
void TFakeNeighbours::Set(const QString& address, const THWAddr& mac)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_table.insert(address, mac);
}

bool TFakeNeighbours::Resolve(const TIPAddr& address, THWAddr& mac) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    const auto it = m_table.find(IPAddrToStr(address));
    if (it == m_table.end()) {
        // An unknown address also clears the result, so a caller that reuses its variable does not
        // keep the previous host's value.
        mac = ZeroHWAddr;
        return false;
    }
    mac = it.value();
    return true;
}

}  // namespace quellix::test
