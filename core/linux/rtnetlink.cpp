// Links, addresses and default routes from rtnetlink: the parsers of one message
// each, and the reader that dumps once and then follows the announcements. The
// parsers keep no state; the reader keeps the last dump of each kind.
#include "core/linux/rtnetlink.h"

#include "core/linux/wireless.h"
#include "general/log.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/socket.h>

// After the C library's headers: <linux/if.h> rather than <net/if.h>, which clashes
// with <linux/if_link.h>.
#include <linux/if.h>
#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/rtnetlink.h>

namespace quellix {

namespace {

// Gives false for any state but UP and UNKNOWN, so a DORMANT or LOWERLAYERDOWN link is down even
// with IFF_RUNNING set.
bool IsUpOperState(uint8_t operState, unsigned flags)
{
    if (!(flags & IFF_UP))
        return false;
    // UNKNOWN is what drivers without operstate support report; they count as up while running.
    return operState == IF_OPER_UP || (operState == IF_OPER_UNKNOWN && (flags & IFF_RUNNING));
}

// An empty range also gives true; ParseLink still tests the length first.
bool AllZero(const uint8_t* data, size_t length)
{
    return std::all_of(data, data + length, [](uint8_t b) { return b == 0; });
}

// RTA_VIA: a next hop of another family (an IPv4 route through an IPv6 neighbour).
bool ViaAddr(const nlattr* via, TIPAddr& out)
{
    // The length test guards the subtraction below: for an IPv6 next hop the payload is 18 bytes,
    // 2 for the family and 16 for the address, so 16 are passed on.
    if (via == nullptr || mnl_attr_get_payload_len(via) < sizeof(rtvia))
        return false;
    const auto* v = static_cast<const rtvia*>(mnl_attr_get_payload(via));
    return IPAddrFromBytes(v->rtvia_family, v->rtvia_addr, mnl_attr_get_payload_len(via) - sizeof(rtvia), out);
}

// False means that the route has no next hop, as on a point-to-point link, and callers then add no
// gateway for it.
bool GatewayOf(int family, const nlattr* gateway, const nlattr* via, TIPAddr& out)
{
    return IPAddrFromAttr(family, gateway, out) || ViaAddr(via, out);
}

// These groups have to match the cases in ReadAnnouncements: a kind of change left out here would
// never mark its dump stale.
constexpr unsigned kGroups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE
    | RTMGRP_IPV6_ROUTE;

}  // namespace

// ---------------------------------------------------------------------------
// Messages as values

bool IPAddrFromBytes(int family, const void* data, size_t length, TIPAddr& address)
{
    // Bytes beyond the address are ignored, and too few leave `address` untouched. The copy keeps
    // network byte order.
    if (family == AF_INET && length >= 4) {
        uint32_t v4 = 0;
        std::memcpy(&v4, data, 4);
        address = IPAddrFromIPv4(v4);
        return true;
    }
    if (family == AF_INET6 && length >= 16) {
        TIn6_addr v6;
        std::memcpy(v6.Bytes, data, 16);
        address = IPAddrFromIn6(v6);
        return true;
    }
    return false;
}

bool IPAddrFromAttr(int family, const nlattr* attr, TIPAddr& address)
{
    return attr != nullptr
        && IPAddrFromBytes(family, mnl_attr_get_payload(attr), mnl_attr_get_payload_len(attr), address);
}

TRtnlCounters CountersFromStats64(const void* payload, size_t length)
{
    // Zeroed first and copied up to the shorter length, so a kernel with a smaller structure
    // leaves the later fields at 0 and one with a larger structure is cut. The copy also avoids
    // reading 64-bit fields in place, as netlink attributes are aligned to 4 bytes only.
    rtnl_link_stats64 s{};
    std::memcpy(&s, payload, std::min(length, sizeof(s)));
    TRtnlCounters c;
    c.InOctets = s.rx_bytes;
    c.OutOctets = s.tx_bytes;
    // rx_packets includes multicast, so 100 received with 30 multicast gives 70. Should multicast
    // be the larger, the result is 0 instead of a wrapped unsigned value. The structure has no
    // such count for sending, so OutUcastPkts holds every packet sent.
    c.InUcastPkts = s.rx_packets >= s.multicast ? s.rx_packets - s.multicast : 0;
    c.OutUcastPkts = s.tx_packets;
    return c;
}

// True means that `link` holds a link, not that it is to be shown: only Listed says that.
// Loopback, down and address-less links must be returned too, because DumpCounters compares the
// number of counter messages with the number of links kept.
bool ParseLink(const nlmsghdr* message, TRtnlLink& link)
{
    if (message->nlmsg_type != RTM_NEWLINK || mnl_nlmsg_get_payload_len(message) < sizeof(ifinfomsg))
        return false;
    const auto* info = static_cast<const ifinfomsg*>(mnl_nlmsg_get_payload(message));
    link = TRtnlLink();
    link.Index = info->ifi_index;
    TNlAttrTable<IFLA_MAX> tb;
    // Even with unreadable attributes the link is kept by its index, without name or counters and
    // not listed.
    if (!tb.Parse(message, sizeof(ifinfomsg)))
        return true;
    link.Name = NlAttrString(tb[IFLA_IFNAME]);
    link.Alias = NlAttrString(tb[IFLA_IFALIAS]);
    if (const nlattr* stats = tb[IFLA_STATS64])
        link.Counters = CountersFromStats64(mnl_attr_get_payload(stats), mnl_attr_get_payload_len(stats));
    uint8_t operState = IF_OPER_UNKNOWN;
    NlAttrU8(tb[IFLA_OPERSTATE], operState);
    const nlattr* address = tb[IFLA_ADDRESS];
    // lo has six zero bytes too, but is told apart by its flag (tunnels have none).
    if ((info->ifi_flags & IFF_LOOPBACK) || !IsUpOperState(operState, info->ifi_flags) || address == nullptr)
        return true;
    const auto* hw = static_cast<const uint8_t*>(mnl_attr_get_payload(address));
    const size_t hwLength = mnl_attr_get_payload_len(address);
    // Tunnels and other pseudo-interfaces carry no or an all-zero hardware address.
    if (hwLength == 0 || AllZero(hw, hwLength))
        return true;
    // An address longer than MAC is cut to its size.
    std::memcpy(link.MAC.Bytes.data(), hw, std::min<size_t>(hwLength, link.MAC.Bytes.size()));
    link.Listed = !link.Name.isEmpty();
    return true;
}

// On false, `index` and `counters` are untouched and DumpCounters skips the message without
// counting it as seen.
bool ParseLinkCounters(const nlmsghdr* message, int& index, TRtnlCounters& counters)
{
    if (message->nlmsg_type != RTM_NEWSTATS || mnl_nlmsg_get_payload_len(message) < sizeof(if_stats_msg))
        return false;
    const auto* info = static_cast<const if_stats_msg*>(mnl_nlmsg_get_payload(message));
    TNlAttrTable<IFLA_STATS_MAX> tb;
    if (!tb.Parse(message, sizeof(if_stats_msg)) || tb[IFLA_STATS_LINK_64] == nullptr)
        return false;
    const nlattr* stats = tb[IFLA_STATS_LINK_64];
    index = static_cast<int>(info->ifindex);
    counters = CountersFromStats64(mnl_attr_get_payload(stats), mnl_attr_get_payload_len(stats));
    return true;
}

bool ParseAddress(const nlmsghdr* message, TRtnlAddress& address)
{
    if ((message->nlmsg_type != RTM_NEWADDR && message->nlmsg_type != RTM_DELADDR)
        || mnl_nlmsg_get_payload_len(message) < sizeof(ifaddrmsg))
        return false;
    const auto* a = static_cast<const ifaddrmsg*>(mnl_nlmsg_get_payload(message));
    TNlAttrTable<IFA_MAX> tb;
    if (!tb.Parse(message, sizeof(ifaddrmsg)))
        return false;
    // On a point-to-point IPv4 link IFA_ADDRESS is the peer and IFA_LOCAL our own end, so
    // IFA_LOCAL goes first. IPv6 addresses usually come with IFA_ADDRESS alone.
    const nlattr* attr = tb[IFA_LOCAL] != nullptr ? tb[IFA_LOCAL] : tb[IFA_ADDRESS];
    TIPAddr addr;
    if (!IPAddrFromAttr(a->ifa_family, attr, addr))
        return false;
    address.Index = static_cast<int>(a->ifa_index);
    address.Addr = addr;
    address.PrefixLength = a->ifa_prefixlen;
    return true;
}

// Sorts one address into the lists of its interface. False means an impossible prefix length or an
// unknown address type, and then nothing was appended.
bool ClassifyAddress(const TRtnlAddress& address, TIfAddresses& addresses)
{
    if (address.Addr.AddrType == atIPv4) {
        uint32_t mask = 0;
        // The mask is worked out before either append, because IPv4Addrs and IPv4Masks are
        // parallel lists: entry i of one belongs to entry i of the other.
        if (!IPv4MaskFromPrefix(address.PrefixLength, mask))
            return false;
        addresses.IPv4Addrs.append(address.Addr.V4);
        addresses.IPv4Masks.append(mask);
        return true;
    }
    TIn6_addr mask;
    // The IPv6 mask is computed only to check the prefix length; it is not kept.
    if (address.Addr.AddrType != atIPv6 || !IPv6MaskFromPrefix(address.PrefixLength, mask))
        return false;
    addresses.IPv6Addrs.append(address.Addr.V6);
    return true;
}

// True with an empty `gateways` is a valid result: a default route of the main table that has no
// next hop address. ReadAnnouncements needs only the return value, DumpRoutes the list.
bool ParseDefaultRoute(const nlmsghdr* message, std::vector<TRtnlGateway>& gateways)
{
    gateways.clear();
    if ((message->nlmsg_type != RTM_NEWROUTE && message->nlmsg_type != RTM_DELROUTE)
        || mnl_nlmsg_get_payload_len(message) < sizeof(rtmsg))
        return false;
    const auto* r = static_cast<const rtmsg*>(mnl_nlmsg_get_payload(message));
    // A destination length of 0 is what makes a route the default one. The type test drops
    // blackhole, unreachable and similar defaults, which lead nowhere.
    if (r->rtm_dst_len != 0 || r->rtm_type != RTN_UNICAST || (r->rtm_family != AF_INET && r->rtm_family != AF_INET6))
        return false;
    TNlAttrTable<RTA_MAX> tb;
    if (!tb.Parse(message, sizeof(rtmsg)))
        return false;
    // Tables above 255 are named only by RTA_TABLE (rtm_table is then RT_TABLE_COMPAT).
    uint32_t table = r->rtm_table;
    NlAttrU32(tb[RTA_TABLE], table);
    if (table != RT_TABLE_MAIN)
        return false;
    uint32_t oif = 0;
    TIPAddr gateway;
    // A route with one next hop carries it in its own attributes; one with several carries them in
    // RTA_MULTIPATH, read below.
    if (NlAttrU32(tb[RTA_OIF], oif) && GatewayOf(r->rtm_family, tb[RTA_GATEWAY], tb[RTA_VIA], gateway))
        gateways.push_back({static_cast<int>(oif), gateway});
    if (const nlattr* multipath = tb[RTA_MULTIPATH]) {
        // A list of rtnexthop records, each followed by its own attributes.
        const auto* p = static_cast<const char*>(mnl_attr_get_payload(multipath));
        size_t left = mnl_attr_get_payload_len(multipath);
        // For two IPv4 hops of 16 bytes each (8 of header, 8 of gateway attribute) `left` starts
        // at 32, is 16 for the second hop, and the loop ends there as the step equals what is
        // left.
        while (left >= sizeof(rtnexthop)) {
            const auto* nh = reinterpret_cast<const rtnexthop*>(p);
            // A length below the header's would make the subtraction below wrap, and 0 would never
            // advance; one above `left` would read past the attribute. The hops found so far are
            // kept.
            if (nh->rtnh_len < sizeof(rtnexthop) || nh->rtnh_len > left)
                break;
            TNlAttrTable<RTA_MAX> hop;
            TIPAddr hopGateway;
            if (hop.ParsePayload(p + RTNH_LENGTH(0), nh->rtnh_len - RTNH_LENGTH(0))
                && GatewayOf(r->rtm_family, hop[RTA_GATEWAY], hop[RTA_VIA], hopGateway))
                gateways.push_back({nh->rtnh_ifindex, hopGateway});
            const size_t step = RTNH_ALIGN(nh->rtnh_len);
            // The aligned step may exceed what is left when the last record is unpadded: 14 bytes
            // left give a step of 16. Leaving here keeps `left` from wrapping.
            if (step >= left)
                break;
            p += step;
            left -= step;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// The reader

TRtnlAdapterReader::TRtnlAdapterReader()
    // The groups are joined before the first dump, so no change falls between them.
    : m_announcements(NETLINK_ROUTE, kGroups), m_dump(NETLINK_ROUTE)
{
    // A failure to open does not raise: the error is kept and Update reports it.
    if (!m_announcements.IsOpen())
        m_error = m_announcements.LastError();
    else if (!m_dump.IsOpen())
        m_error = m_dump.LastError();
    else
        m_strict = m_dump.EnableStrictChecking();
}

// Null when the last dump had no address for the interface. The pointer goes into the map that
// DumpAddresses replaces, so it must not be kept across an Update.
const TIfAddresses* TRtnlAdapterReader::AddressesOf(int index) const
{
    const auto it = m_addresses.find(index);
    return it == m_addresses.end() ? nullptr : &it->second;
}

// Null when no default route with a gateway leaves through this interface. As with AddressesOf,
// the pointer does not outlive the next route dump.
const TIPAddrList* TRtnlAdapterReader::GatewaysOf(int index) const
{
    const auto it = m_gateways.find(index);
    return it == m_gateways.end() ? nullptr : &it->second;
}

void TRtnlAdapterReader::MarkAllStale()
{
    m_linksStale = true;
    m_addressesStale = true;
    m_routesStale = true;
}

bool TRtnlAdapterReader::Update()
{
    if (!IsOpen()) {
        m_error = m_error != 0 ? m_error : EBADF;
        return false;
    }
    // Read before dumping: a change that arrives during the dumps stays queued on its own socket
    // and marks its kind stale at the next Update.
    ReadAnnouncements();
    // A retry does not start over: addresses that were read completely have their flag cleared and
    // are not asked for again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (DumpWhatIsStale())
            return true;
        // A dump interrupted by a concurrent change (an adapter coming up) is taken again.
        if (m_dump.LastError() != EINTR)
            break;
    }
    m_error = m_dump.LastError();
    // After a failure nothing kept is relied on, so the next Update dumps everything.
    MarkAllStale();
    return false;
}

void TRtnlAdapterReader::ReadAnnouncements()
{
    std::vector<TRtnlGateway> gateways;
    // The messages only set flags; no value is taken from them. The data comes from the dumps
    // alone, so the order or repetition of announcements does not matter.
    const bool complete = m_announcements.ReadAnnouncements([&](const nlmsghdr* m) {
        switch (m->nlmsg_type) {
        case RTM_NEWLINK:
        case RTM_DELLINK:
            // A link that went down lost its IPv4 routes unannounced; one that came
            // back may have its IPv6 addresses again.
            MarkAllStale();
            break;
        case RTM_DELADDR:
            // Removing an address can take routes with it, so the routes are read again too; a new
            // address removes none.
            m_routesStale = true;
            m_addressesStale = true;
            break;
        case RTM_NEWADDR:
            m_addressesStale = true;
            break;
        case RTM_NEWROUTE:
        case RTM_DELROUTE:
            // Only default routes of the main table matter here, so a machine whose other routes
            // change constantly causes no route dumps.
            if (ParseDefaultRoute(m, gateways))
                m_routesStale = true;
            break;
        default:
            break;
        }
    });
    if (!complete) {
        qCDebug(lcNet) << "rtnetlink announcements lost:" << strerror(m_announcements.LastError());
        // Which messages were lost cannot be known, so any kind may have changed.
        MarkAllStale();
    }
}

// Each flag is cleared only once its dump succeeded, so after false the failed kind is still stale
// for the next attempt.
bool TRtnlAdapterReader::DumpWhatIsStale()
{
    // While the set of links is unchanged only their counters are read, which is much less data
    // than a link dump. Any other outcome falls through to the link dump in the same call.
    if (!m_linksStale) {
        switch (DumpCounters()) {
        case TCounters::Read:
            break;
        case TCounters::LinksChanged:
            m_linksStale = true;
            break;
        case TCounters::Failed:
            if (m_dump.LastError() == EINTR)
                return false;
            // EOPNOTSUPP or EINVAL: a kernel before 4.7; the link dump has the counters too.
            if (m_dump.LastError() == EOPNOTSUPP || m_dump.LastError() == EINVAL)
                m_countersDumpable = false;
            // Other errors also lead to a link dump this time, but leave m_countersDumpable as it
            // is, so counters are tried again at the next Update.
            m_linksStale = true;
            break;
        }
    }
    if (m_linksStale) {
        if (!DumpLinks())
            return false;
        // Without counter dumps the links stay stale on purpose: the link dump is then the only
        // source of counters and has to run at every Update.
        m_linksStale = !m_countersDumpable;
    }
    if (m_addressesStale) {
        if (!DumpAddresses())
            return false;
        m_addressesStale = false;
    }
    if (m_routesStale) {
        if (!DumpRoutes())
            return false;
        m_routesStale = false;
    }
    return true;
}

TRtnlAdapterReader::TCounters TRtnlAdapterReader::DumpCounters()
{
    TNlRequest<if_stats_msg> request(RTM_GETSTATS, NLM_F_DUMP);
    request->filter_mask = IFLA_STATS_FILTER_BIT(IFLA_STATS_LINK_64);
    size_t seen = 0;
    bool unknown = false;
    ++m_dumps.Counters;
    // Written in place: whatever does not end in Read is followed by a link dump,
    // which replaces every link, or by a failed Update, whose list stays empty.
    const bool ok = m_dump.Request(request, [&](const nlmsghdr* m) {
        int index = 0;
        TRtnlCounters counters;
        if (!ParseLinkCounters(m, index, counters))
            return MNL_CB_OK;
        const auto it = m_linkPositions.find(index);
        if (it == m_linkPositions.end()) {
            // m_linkPositions has no place for it, so the rest of the answer is of no use and a
            // link dump must follow.
            unknown = true;  // a link whose announcement is still on its way
            return MNL_CB_STOP;
        }
        m_links[it->second].Counters = counters;
        ++seen;
        return MNL_CB_OK;
    });
    if (!ok)
        return TCounters::Failed;
    // A link gone without its announcement read yet is missing here.
    return unknown || seen != m_links.size() ? TCounters::LinksChanged : TCounters::Read;
}

bool TRtnlAdapterReader::DumpLinks()
{
    TNlRequest<ifinfomsg> request(RTM_GETLINK, NLM_F_DUMP);
    request->ifi_family = AF_UNSPEC;
    // Collected aside and swapped in only when complete, so an interrupted dump leaves m_links and
    // m_linkPositions matching each other. Both must be replaced together, as DumpCounters writes
    // through the positions.
    std::vector<TRtnlLink> links;
    ++m_dumps.Links;
    if (!m_dump.Request(request, [&](const nlmsghdr* m) {
            TRtnlLink link;
            if (ParseLink(m, link))
                links.push_back(std::move(link));
            return MNL_CB_OK;
        }))
        return false;
    std::unordered_map<int, size_t> positions;
    for (size_t i = 0; i < links.size(); ++i) {
        positions[links[i].Index] = i;
        // Sysfs, once per link dump rather than every second.
        if (links[i].Listed)
            links[i].Wireless = IsWirelessInterface(links[i].Name);
    }
    m_links.swap(links);
    m_linkPositions.swap(positions);
    return true;
}

bool TRtnlAdapterReader::DumpAddresses()
{
    TNlRequest<ifaddrmsg> request(RTM_GETADDR, NLM_F_DUMP);
    request->ifa_family = AF_UNSPEC;
    std::unordered_map<int, TIfAddresses> addresses;
    ++m_dumps.Addresses;
    if (!m_dump.Request(request, [&](const nlmsghdr* m) {
            TRtnlAddress address;
            // The map entry is made before the address is judged, so an interface whose only
            // address is refused has an entry with empty lists and AddressesOf does not return
            // null for it.
            if (ParseAddress(m, address) && !ClassifyAddress(address, addresses[address.Index]))
                qCWarning(lcNet) << "ignoring" << IPAddrToStr(address.Addr) << "with prefix length"
                                 << address.PrefixLength;
            return MNL_CB_OK;
        }))
        return false;
    m_addresses.swap(addresses);
    return true;
}

bool TRtnlAdapterReader::DumpRoutes()
{
    TNlRequest<rtmsg> request(RTM_GETROUTE, NLM_F_DUMP);
    request->rtm_family = AF_UNSPEC;
    // Without strict checking the kernel may ignore this filter and send every table;
    // ParseDefaultRoute drops the others itself, so the result is the same.
    if (m_strict)
        request->rtm_table = RT_TABLE_MAIN;  // the kernel then skips the local and other tables
    std::unordered_map<int, TIPAddrList> gateways;
    std::vector<TRtnlGateway> found;
    ++m_dumps.Routes;
    if (!m_dump.Request(request, [&](const nlmsghdr* m) {
            if (ParseDefaultRoute(m, found)) {
                for (const TRtnlGateway& g : found) {
                    TIPAddrList& list = gateways[g.Index];
                    // Several default routes can share a gateway, for example with metrics 100 and
                    // 600; it is listed once. Metrics are not compared, so the list keeps the
                    // order of the dump.
                    if (!list.contains(g.Gateway))
                        list.append(g.Gateway);
                }
            }
            return MNL_CB_OK;
        }))
        return false;
    m_gateways.swap(gateways);
    return true;
}

}  // namespace quellix
