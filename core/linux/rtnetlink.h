// rtnetlink's messages about links, addresses and routes read into plain values
// (pure functions over one message, the same for a dump and for an announcement),
// and the adapter reader built on them: it dumps links, addresses and default
// routes once, then follows the kernel's change announcements, so that a further
// reading dumps only the links' counters plus what was announced as changed.
// Linux only; the portable code sees the result as TPlatformIfList.
#pragma once

#include "core/linux/netlink.h"
#include "core/net_util.h"

#include <QList>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

struct nlmsghdr;

namespace quellix {

// ---------------------------------------------------------------------------
// Messages as values

// An address from a family (AF_INET, AF_INET6) and its bytes in network order;
// false for another family or too few bytes.
bool IPAddrFromBytes(int family, const void* data, size_t length, TIPAddr& address);
// The same from an attribute's payload; false when the attribute is absent.
bool IPAddrFromAttr(int family, const nlattr* attr, TIPAddr& address);

// A link's counters as the adapter list reports them. Linux keeps no unicast packet
// counts: InUcastPkts is received packets less multicast ones, OutUcastPkts all
// sent packets.
struct TRtnlCounters {
    uint64_t InOctets = 0;
    uint64_t OutOctets = 0;
    uint64_t InUcastPkts = 0;
    uint64_t OutUcastPkts = 0;
};

// The counters of a struct rtnl_link_stats64 payload; the structure grows with the
// kernel, so a shorter or longer payload gives what both sides know (zero beyond).
TRtnlCounters CountersFromStats64(const void* payload, size_t length);

// One link of a link dump (RTM_NEWLINK).
struct TRtnlLink {
    int Index = 0;
    // Up (operstate UP, or UNKNOWN while running, as drivers without operstate
    // report), not loopback, named, with a non-zero hardware address: an adapter.
    bool Listed = false;
    QString Name;
    QString Alias;
    THWAddr MAC;
    TRtnlCounters Counters;  // zero without IFLA_STATS64
    bool Wireless = false;   // not in the message: the reader asks sysfs
};

// False when the message is no RTM_NEWLINK with a whole link header. A link whose
// attributes are malformed is read, but not listed.
bool ParseLink(const nlmsghdr* message, TRtnlLink& link);

// One link's counters from a statistics dump (RTM_NEWSTATS with
// IFLA_STATS_LINK_64); false for any other message.
bool ParseLinkCounters(const nlmsghdr* message, int& index, TRtnlCounters& counters);

// One address of an address dump or announcement (RTM_NEWADDR, RTM_DELADDR).
struct TRtnlAddress {
    int Index = 0;
    TIPAddr Addr;
    int PrefixLength = 0;
};

// IFA_LOCAL is the address of the link's own end (on point-to-point links IFA_ADDRESS
// is the peer's), IFA_ADDRESS otherwise. False for another message, a family other
// than IPv4 and IPv6, or no address.
bool ParseAddress(const nlmsghdr* message, TRtnlAddress& address);

// The addresses of one adapter, in the kernel's order.
struct TIfAddresses {
    QList<uint32_t> IPv4Addrs;  // network order
    QList<uint32_t> IPv4Masks;  // entry i is the mask of IPv4Addrs entry i
    QList<TIn6_addr> IPv6Addrs;
};

// Files an address under its family: an IPv4 address with the mask of its prefix,
// an IPv6 address alone. False, and nothing filed, for a prefix length outside the
// family's range.
bool ClassifyAddress(const TRtnlAddress& address, TIfAddresses& addresses);

// A gateway and the link it is reached through.
struct TRtnlGateway {
    int Index = 0;
    TIPAddr Gateway;
};

// The gateways of a default unicast route of the main table (RTM_NEWROUTE or
// RTM_DELROUTE): RTA_GATEWAY, or RTA_VIA for an IPv4 route through an IPv6 next
// hop, with RTA_OIF; a multipath route gives each hop's. True for every default
// route of the main table, even one through no gateway (gateways then empty);
// false for every other route (other tables, prefixes, local, unreachable).
bool ParseDefaultRoute(const nlmsghdr* message, std::vector<TRtnlGateway>& gateways);

// ---------------------------------------------------------------------------
// The reader

// How many dumps of each kind a reader has made.
struct TRtnlDumps {
    int Links = 0;      // whole links, counters included
    int Counters = 0;   // counters only
    int Addresses = 0;
    int Routes = 0;
};

// Links, addresses and default routes of one network namespace, kept current. It
// joins the multicast groups of links, IPv4 and IPv6 addresses and routes before
// its first dumps; each Update then reads the announcements queued since the last
// one and dumps again only what they touched, and the counters. Any link
// announcement means everything is dumped again; an address removed means the
// routes too, because the kernel drops the IPv4 routes that depended on it without
// announcing them; routes other than default routes of the main table are ignored.
// A lost announcement (the queue overflowed) also means everything. So the values
// are always those of a whole fresh dump, in the kernel's order.
// The sockets belong to the namespace of the thread that made the reader; the
// reader may move between threads, but is used by one at a time.
class TRtnlAdapterReader {
public:
    TRtnlAdapterReader();
    TRtnlAdapterReader(const TRtnlAdapterReader&) = delete;
    TRtnlAdapterReader& operator=(const TRtnlAdapterReader&) = delete;

    bool IsOpen() const { return m_dump.IsOpen() && m_announcements.IsOpen(); }
    // errno of the last failure.
    int LastError() const { return m_error; }

    // Reads the counters and whatever changed. A dump interrupted by a concurrent
    // change is taken again (three attempts). False when the kernel could not be
    // read: the values are then not to be used, and the next Update dumps everything.
    bool Update();

    // Every link of the namespace, in the kernel's order, listed or not.
    const std::vector<TRtnlLink>& Links() const { return m_links; }
    // Null when the link has no address or no gateway.
    const TIfAddresses* AddressesOf(int index) const;
    const TIPAddrList* GatewaysOf(int index) const;

    const TRtnlDumps& Dumps() const { return m_dumps; }

private:
    enum class TCounters { Read, LinksChanged, Failed };

    void ReadAnnouncements();
    bool DumpWhatIsStale();
    TCounters DumpCounters();
    bool DumpLinks();
    bool DumpAddresses();
    bool DumpRoutes();
    void MarkAllStale();

    TNetlinkSocket m_announcements;
    TNetlinkSocket m_dump;
    bool m_strict = false;            // the kernel filters route dumps by table
    bool m_countersDumpable = true;   // false on kernels without RTM_GETSTATS
    bool m_linksStale = true;
    bool m_addressesStale = true;
    bool m_routesStale = true;
    int m_error = 0;
    std::vector<TRtnlLink> m_links;
    std::unordered_map<int, size_t> m_linkPositions;  // index -> position in m_links
    std::unordered_map<int, TIfAddresses> m_addresses;
    std::unordered_map<int, TIPAddrList> m_gateways;
    TRtnlDumps m_dumps;
};

}  // namespace quellix
