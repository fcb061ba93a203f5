// rtnetlink messages read into values, from bytes (messages the kernel sent, kept
// verbatim, and messages built attribute by attribute for the edge cases): no
// kernel, no privilege. Then the adapter reader in a network namespace: a change
// made after its first reading is seen with only the dumps it touched, and every
// reading equals what a fresh reader's full dumps give.
#include "core/linux/rtnetlink.h"

#include "support/netns.h"
#include "support/qt_print.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include <arpa/inet.h>
#include <unistd.h>
#include <linux/if.h>
#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/rtnetlink.h>

using namespace quellix;
using quellix::test::TNetnsLab;

namespace {

// Feeds rtnetlink messages to the parsers and compares the values that come out, mostly as text,
// so that a failure prints readable addresses. Input is either a captured byte vector viewed in
// place or a message assembled in a fixed buffer, where the family header has to go in before the
// attributes. The parser tests are tables of cases, most of them one departure from a normal
// message. The reader test instead keeps a single reader alive across a chain of changes to a
// namespace: its dump counters only grow and each step starts from the state the last one left, so
// the steps cannot be reordered or run alone.
QStringList Texts(const TIPAddrList& list)
{
    QStringList out;
    for (const TIPAddr& a : list)
        out << IPAddrToStr(a);
    return out;
}

// Kept apart from Texts because IPv4 addresses and masks are held as plain uint32_t values, not as
// TIPAddr; masks go through the same conversion and come out as dotted text.
QStringList V4Texts(const QList<uint32_t>& list)
{
    QStringList out;
    for (uint32_t a : list)
        out << IPv4ToStr(a);
    return out;
}

// A view, not a copy: the pointer is good only while the vector lives and is not resized. The
// vector's size is not passed on, so a parser has just the length in the message's own header to
// go by.
const nlmsghdr* AsMessage(const std::vector<uint8_t>& bytes)
{
    return reinterpret_cast<const nlmsghdr*>(bytes.data());
}

// A message built the way the kernel lays it out: header, family header, attributes.
// Copies are whole messages (the header is the buffer's start).
class TMessage {
public:
    // The type is written after mnl_nlmsg_put_header because that call zeroes the header. The
    // family header goes in next: libmnl appends at the current message length, so an attribute
    // put before it would sit where the parser expects the family header.
    template <typename THeader>
    TMessage(uint16_t type, const THeader& header)
    {
        nlmsghdr* nlh = mnl_nlmsg_put_header(m_buffer);
        nlh->nlmsg_type = type;
        std::memcpy(mnl_nlmsg_put_extra_header(nlh, sizeof(THeader)), &header, sizeof(THeader));
    }
    // Appends at the end of the message, pads to four bytes and grows the length in the header.
    // Attributes therefore stand in the order of the calls, and the returned reference lets the
    // calls be chained.
    TMessage& Bytes(uint16_t type, const void* data, size_t length)
    {
        mnl_attr_put(Get(), type, length, data);
        return *this;
    }
    TMessage& U8(uint16_t type, uint8_t value) { return Bytes(type, &value, sizeof(value)); }
    TMessage& U32(uint16_t type, uint32_t value) { return Bytes(type, &value, sizeof(value)); }
    // The length counts the terminating zero, as the kernel's own string attributes do.
    TMessage& Str(uint16_t type, const char* text) { return Bytes(type, text, std::strlen(text) + 1); }
    TMessage& Address(uint16_t type, const char* text)
    {
        uint8_t bytes[16];
        if (inet_pton(AF_INET, text, bytes) == 1)
            return Bytes(type, bytes, 4);
        EXPECT_EQ(inet_pton(AF_INET6, text, bytes), 1) << text;
        return Bytes(type, bytes, 16);
    }
    const nlmsghdr* Get() const { return reinterpret_cast<const nlmsghdr*>(m_buffer); }
    nlmsghdr* Get() { return reinterpret_cast<nlmsghdr*>(m_buffer); }

private:
    // Aligned because Get casts it to nlmsghdr. The zero fill matters too: the multipath case sets
    // only two fields of each rtnexthop and leaves the others at zero. libmnl's put calls used
    // here check no bounds, so a whole message has to fit in these 512 bytes.
    alignas(nlmsghdr) char m_buffer[512] = {};
};

// --- messages of a namespace with 10.77.1.1/24 on link 2 and its default route
//     via 10.77.1.2, as the kernel sent them in a dump

const std::vector<uint8_t> kKernelAddress = {
    0x50, 0x00, 0x00, 0x00, 0x14, 0x00, 0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0x56, 0x30, 0x00, 0x00,
    0x02, 0x18, 0x80, 0x00, 0x02, 0x00, 0x00, 0x00, 0x08, 0x00, 0x01, 0x00, 0x0a, 0x4d, 0x01, 0x01,
    0x08, 0x00, 0x02, 0x00, 0x0a, 0x4d, 0x01, 0x01, 0x0b, 0x00, 0x03, 0x00, 0x71, 0x78, 0x63, 0x61,
    0x70, 0x61, 0x00, 0x00, 0x08, 0x00, 0x08, 0x00, 0x80, 0x00, 0x00, 0x00, 0x14, 0x00, 0x06, 0x00,
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x42, 0x96, 0x01, 0x00, 0x42, 0x96, 0x01, 0x00,
};
// Used twice: as a default route that must give a gateway, and as a message that ParseAddress must
// refuse.
const std::vector<uint8_t> kKernelDefaultRoute = {
    0x34, 0x00, 0x00, 0x00, 0x18, 0x00, 0x02, 0x00, 0x02, 0x00, 0x00, 0x00, 0x56, 0x30, 0x00, 0x00,
    0x02, 0x00, 0x00, 0x00, 0xfe, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x0f, 0x00,
    0xfe, 0x00, 0x00, 0x00, 0x08, 0x00, 0x05, 0x00, 0x0a, 0x4d, 0x01, 0x02, 0x08, 0x00, 0x04, 0x00,
    0x02, 0x00, 0x00, 0x00,
};
// A counterexample for ParseDefaultRoute: it has a destination prefix, so it must not pass for a
// default route although it leaves through the same link.
const std::vector<uint8_t> kKernelPrefixRoute = {  // 10.77.1.0/24 dev link 2
    0x3c, 0x00, 0x00, 0x00, 0x18, 0x00, 0x02, 0x00, 0x02, 0x00, 0x00, 0x00, 0x56, 0x30, 0x00, 0x00,
    0x02, 0x18, 0x00, 0x00, 0xfe, 0x02, 0xfd, 0x01, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x0f, 0x00,
    0xfe, 0x00, 0x00, 0x00, 0x08, 0x00, 0x01, 0x00, 0x0a, 0x4d, 0x01, 0x00, 0x08, 0x00, 0x07, 0x00,
    0x0a, 0x4d, 0x01, 0x01, 0x08, 0x00, 0x04, 0x00, 0x02, 0x00, 0x00, 0x00,
};
// The second counterexample: a route of another table to a single address, which must yield no
// gateway.
const std::vector<uint8_t> kKernelLocalRoute = {  // local 10.77.1.1, table local
    0x3c, 0x00, 0x00, 0x00, 0x18, 0x00, 0x02, 0x00, 0x02, 0x00, 0x00, 0x00, 0x56, 0x30, 0x00, 0x00,
    0x02, 0x20, 0x00, 0x00, 0xff, 0x02, 0xfe, 0x02, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x0f, 0x00,
    0xff, 0x00, 0x00, 0x00, 0x08, 0x00, 0x01, 0x00, 0x0a, 0x4d, 0x01, 0x01, 0x08, 0x00, 0x07, 0x00,
    0x0a, 0x4d, 0x01, 0x01, 0x08, 0x00, 0x04, 0x00, 0x02, 0x00, 0x00, 0x00,
};
const std::vector<uint8_t> kKernelIPv6DefaultRoute = {  // default via fd77::2 on link 2
    0x74, 0x00, 0x00, 0x00, 0x18, 0x00, 0x02, 0x00, 0x03, 0x00, 0x00, 0x00, 0x56, 0x30, 0x00, 0x00,
    0x0a, 0x00, 0x00, 0x00, 0xfe, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x0f, 0x00,
    0xfe, 0x00, 0x00, 0x00, 0x08, 0x00, 0x06, 0x00, 0x00, 0x04, 0x00, 0x00, 0x14, 0x00, 0x05, 0x00,
    0xfd, 0x77, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02,
    0x08, 0x00, 0x04, 0x00, 0x02, 0x00, 0x00, 0x00, 0x24, 0x00, 0x0c, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0x14, 0x00,
    0x00, 0x00, 0x00, 0x00,
};

}  // namespace

// Runs the captured messages through the parsers, so that the layout TMessage produces is not the
// only one they are tried on.
TEST(RtnlMessages, KernelAddressAndRoutesAsValues)
{
    TRtnlAddress address;
    ASSERT_TRUE(ParseAddress(AsMessage(kKernelAddress), address));
    EXPECT_EQ(address.Index, 2);
    EXPECT_EQ(IPAddrToStr(address.Addr), "10.77.1.1");
    EXPECT_EQ(address.PrefixLength, 24);
    TIfAddresses addresses;
    ASSERT_TRUE(ClassifyAddress(address, addresses));
    EXPECT_EQ(V4Texts(addresses.IPv4Addrs), QStringList{"10.77.1.1"});
    EXPECT_EQ(V4Texts(addresses.IPv4Masks), QStringList{"255.255.255.0"});
    EXPECT_TRUE(addresses.IPv6Addrs.isEmpty());

    struct Case {
        const char* name;
        const std::vector<uint8_t>* bytes;
        // The expected return value of ParseDefaultRoute, separate from the gateway because a
        // route can be a default one and still name no gateway.
        bool isDefault;
        const char* gateway;  // on link 2
    } cases[] = {
        {"IPv4 default", &kKernelDefaultRoute, true, "10.77.1.2"},
        {"IPv6 default", &kKernelIPv6DefaultRoute, true, "fd77::2"},
        {"prefix route", &kKernelPrefixRoute, false, nullptr},
        {"local table", &kKernelLocalRoute, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The list starts with a made-up entry for link 9. The parser has to replace what it
        // finds, so the entry must be gone both when a route is accepted and when it is refused; a
        // parser that merely appended would fail here.
        std::vector<TRtnlGateway> gateways{{9, TIPAddr()}};
        EXPECT_EQ(ParseDefaultRoute(AsMessage(*c.bytes), gateways), c.isDefault);
        if (c.gateway == nullptr) {
            EXPECT_TRUE(gateways.empty());
            continue;
        }
        // An ASSERT, since the lines below read element 0.
        ASSERT_EQ(gateways.size(), 1u);
        EXPECT_EQ(gateways[0].Index, 2);
        EXPECT_EQ(IPAddrToStr(gateways[0].Gateway), c.gateway);
    }
    // The parsers of other kinds refuse what is not theirs.
    TRtnlLink link;
    EXPECT_FALSE(ParseLink(AsMessage(kKernelAddress), link));
    EXPECT_FALSE(ParseAddress(AsMessage(kKernelDefaultRoute), address));
}

// Each row changes one or two properties of a link that would be listed. A known operational state
// decides over the flags; when it is unknown or absent, IFF_RUNNING decides. Loopback is left out
// even with a real hardware address.
TEST(RtnlMessages, LinkIsListedOnlyWhenUpNamedAndWithAHardwareAddress)
{
    // The carrier-lost and peer-down rows keep all these flags, IFF_RUNNING included, so only the
    // operational state can keep those links off the list.
    constexpr unsigned kUp = IFF_UP | IFF_RUNNING | IFF_BROADCAST | IFF_MULTICAST | IFF_LOWER_UP;
    const uint8_t mac[6] = {0x02, 0xfc, 0x00, 0x00, 0x00, 0x01};
    // Serves both the six-byte address of loopback and, cut to four bytes, that of a tunnel.
    const uint8_t zero[6] = {};
    struct Case {
        const char* name;
        unsigned flags;
        // The marker is negative because 0 is already taken: it is IF_OPER_UNKNOWN, a state the
        // kernel really reports and which has rows of its own.
        int operState;  // -1: no IFLA_OPERSTATE
        const uint8_t* hw;
        size_t hwLength;
        const char* ifName;
        bool listed;
    } cases[] = {
        {"ethernet, up", kUp, IF_OPER_UP, mac, 6, "eth0", true},
        {"administratively down", kUp & ~IFF_UP, IF_OPER_DOWN, mac, 6, "eth0", false},
        {"up, carrier lost", kUp, IF_OPER_DOWN, mac, 6, "eth0", false},
        {"peer down", kUp, IF_OPER_LOWERLAYERDOWN, mac, 6, "veth0", false},
        {"no operstate support, running", kUp, IF_OPER_UNKNOWN, mac, 6, "eth1", true},
        {"no operstate support, not running", kUp & ~IFF_RUNNING, IF_OPER_UNKNOWN, mac, 6, "eth1", false},
        {"no operstate attribute, running", kUp, -1, mac, 6, "eth2", true},
        {"loopback", IFF_UP | IFF_LOOPBACK | IFF_RUNNING | IFF_LOWER_UP, IF_OPER_UNKNOWN, zero, 6, "lo", false},
        {"loopback with an address", IFF_UP | IFF_LOOPBACK | IFF_RUNNING, IF_OPER_UNKNOWN, mac, 6, "lo", false},
        {"tunnel, zero address", kUp, IF_OPER_UNKNOWN, zero, 4, "tun0", false},
        {"tunnel, empty address", kUp, IF_OPER_UNKNOWN, mac, 0, "tun1", false},
        {"no address", kUp, IF_OPER_UP, nullptr, 0, "wg0", false},
        {"no name", kUp, IF_OPER_UP, mac, 6, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ifinfomsg info{};
        info.ifi_family = AF_UNSPEC;
        info.ifi_index = 7;
        info.ifi_flags = c.flags;
        TMessage m(RTM_NEWLINK, info);
        if (c.ifName != nullptr)
            m.Str(IFLA_IFNAME, c.ifName);
        if (c.operState >= 0)
            m.U8(IFLA_OPERSTATE, static_cast<uint8_t>(c.operState));
        // A null pointer leaves the attribute out, while a pointer with length 0 adds an empty
        // one. The rows "no address" and "tunnel, empty address" need that difference.
        if (c.hw != nullptr)
            m.Bytes(IFLA_ADDRESS, c.hw, c.hwLength);
        TRtnlLink link;
        // Reading and listing are separate answers: a link that is down or has no name still
        // parses and keeps its index, with Listed false.
        ASSERT_TRUE(ParseLink(m.Get(), link)) << "every whole link message is read";
        EXPECT_EQ(link.Index, 7);
        EXPECT_EQ(link.Listed, c.listed);
        if (c.listed) {
            EXPECT_EQ(HWAddrToStr(link.MAC, u':'), "02:FC:00:00:00:01");
        }
    }
}

TEST(RtnlMessages, LinkNamesAliasAndCounters)
{
    ifinfomsg info{};
    info.ifi_index = 3;
    info.ifi_flags = IFF_UP | IFF_RUNNING;
    const uint8_t mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    rtnl_link_stats64 stats{};
    // In 32 bits this would come out as 705032704, so the check below catches a counter narrowed
    // on the way.
    stats.rx_bytes = 5000000000ull;  // past 32 bits
    stats.tx_bytes = 123456;
    // Received unicast packets are derived, not sent as such: 900 received less the 40 multicast
    // ones below gives the 860 expected further down. Sent packets have nothing taken off and stay
    // 700.
    stats.rx_packets = 900;
    stats.multicast = 40;
    stats.tx_packets = 700;
    TMessage m(RTM_NEWLINK, info);
    m.Str(IFLA_IFNAME, "enp3s0").Str(IFLA_IFALIAS, "Büro").U8(IFLA_OPERSTATE, IF_OPER_UP).Bytes(IFLA_ADDRESS, mac, 6)
        .Bytes(IFLA_STATS64, &stats, sizeof(stats));
    TRtnlLink link;
    ASSERT_TRUE(ParseLink(m.Get(), link));
    EXPECT_TRUE(link.Listed);
    EXPECT_EQ(link.Name, "enp3s0");
    EXPECT_EQ(link.Alias, QStringLiteral("Büro"));
    EXPECT_EQ(link.Counters.InOctets, 5000000000ull);
    EXPECT_EQ(link.Counters.OutOctets, 123456u);
    EXPECT_EQ(link.Counters.InUcastPkts, 860u) << "received less multicast";
    EXPECT_EQ(link.Counters.OutUcastPkts, 700u);

    // The statistics dump carries the same structure under its own attribute.
    if_stats_msg header{};
    header.ifindex = 3;
    // The mask names the attribute that follows, as a statistics message announces its contents.
    header.filter_mask = IFLA_STATS_FILTER_BIT(IFLA_STATS_LINK_64);
    TMessage s(RTM_NEWSTATS, header);
    s.Bytes(IFLA_STATS_LINK_64, &stats, sizeof(stats));
    int index = 0;
    TRtnlCounters counters;
    // Same structure, other message: the index now comes from if_stats_msg and the numbers must
    // equal those read from the link message, because a reader may take either source for the same
    // link.
    ASSERT_TRUE(ParseLinkCounters(s.Get(), index, counters));
    EXPECT_EQ(index, 3);
    EXPECT_EQ(counters.InOctets, link.Counters.InOctets);
    EXPECT_EQ(counters.InUcastPkts, link.Counters.InUcastPkts);
    // The temporary message lives until the end of the full expression, so the pointer from Get
    // stays valid during the call.
    EXPECT_FALSE(ParseLinkCounters(TMessage(RTM_NEWSTATS, header).Get(), index, counters)) << "no counters in it";
    EXPECT_FALSE(ParseLinkCounters(m.Get(), index, counters)) << "a link message";
}

// The kernel's structure grows at its end, so its length tells which counters are there. Fields
// past the given length count as 0 and extra ones at the end are ignored.
TEST(RtnlMessages, CountersOfOlderAndNewerKernels)
{
    struct Case {
        const char* name;
        size_t length;  // bytes of the kernel's structure
    } cases[] = {
        {"older kernel: 23 counters", 23 * 8},
        {"this kernel's header", sizeof(rtnl_link_stats64)},
        {"newer kernel: eight more", sizeof(rtnl_link_stats64) + 64},
        {"too short for the packet counters", 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // At least nine slots, so that raw[8] can be written even when the stated length is 16. In
        // that case slots 2, 3 and 8 hold real values beyond the length, and a parser reading too
        // far would show them.
        std::vector<uint64_t> raw(std::max<size_t>(c.length / 8, 9), 0);
        raw[0] = 10;   // rx_packets
        raw[1] = 20;   // tx_packets
        raw[2] = 3000; // rx_bytes
        raw[3] = 4000; // tx_bytes
        raw[8] = 4;    // multicast
        const TRtnlCounters counters = CountersFromStats64(raw.data(), c.length);
        EXPECT_EQ(counters.OutUcastPkts, 20u);
        // rx_bytes is the third 64-bit field and takes bytes 16 to 23, so it counts from a length
        // of 24 on; with 16 the result is 0, not 3000.
        EXPECT_EQ(counters.InOctets, c.length >= 24 ? 3000u : 0u);
        // multicast is the ninth field and ends at byte 72. When it is covered, 10 - 4 = 6; with a
        // length of 16 nothing is subtracted and the 10 packets stand.
        EXPECT_EQ(counters.InUcastPkts, c.length >= 72 ? 6u : 10u);
    }
    // More multicast than packets (a driver's bookkeeping): none rather than a wrap.
    uint64_t odd[9] = {5, 0, 0, 0, 0, 0, 0, 0, 9};
    // Unsigned, 5 - 9 would be 18446744073709551612; the result is held at 0 instead.
    EXPECT_EQ(CountersFromStats64(odd, sizeof(odd)).InUcastPkts, 0u);
}

// Two stages with separate answers: ParseAddress takes the address out of the message,
// ClassifyAddress sorts it by family and checks the prefix length. A prefix of 33 on an IPv4
// address passes the first and fails the second.
TEST(RtnlMessages, AddressesAreReadAndClassified)
{
    struct Case {
        const char* name;
        uint16_t type;
        uint8_t family;
        uint8_t prefix;
        const char* local;    // IFA_LOCAL or null
        const char* address;  // IFA_ADDRESS or null
        bool parsed;
        const char* expected;
        bool classified;
        // Also chooses the branch of checks below: a classified case without a mask is taken for
        // IPv6. The mask for prefix 0 is an edge of its own, since shifting a 32-bit value by 32
        // is undefined in C++.
        const char* mask;  // IPv4 only
    } cases[] = {
        {"IPv4", RTM_NEWADDR, AF_INET, 24, "192.168.1.20", "192.168.1.20", true, "192.168.1.20", true, "255.255.255.0"},
        {"point-to-point: our end, not the peer", RTM_NEWADDR, AF_INET, 32, "10.64.0.2", "10.64.0.1", true,
         "10.64.0.2", true, "255.255.255.255"},
        {"IPv6 has no IFA_LOCAL", RTM_NEWADDR, AF_INET6, 64, nullptr, "fd00::20", true, "fd00::20", true, nullptr},
        {"IPv4 prefix 0", RTM_NEWADDR, AF_INET, 0, "10.1.1.1", nullptr, true, "10.1.1.1", true, "0.0.0.0"},
        {"IPv4 prefix 33", RTM_NEWADDR, AF_INET, 33, "10.1.1.1", nullptr, true, "10.1.1.1", false, nullptr},
        {"IPv6 prefix 128", RTM_NEWADDR, AF_INET6, 128, nullptr, "fd00::1", true, "fd00::1", true, nullptr},
        {"IPv6 prefix 129", RTM_NEWADDR, AF_INET6, 129, nullptr, "fd00::1", true, "fd00::1", false, nullptr},
        {"removal announced", RTM_DELADDR, AF_INET, 24, "192.168.1.20", nullptr, true, "192.168.1.20", true,
         "255.255.255.0"},
        {"no address", RTM_NEWADDR, AF_INET, 24, nullptr, nullptr, false, nullptr, false, nullptr},
        {"IPv4 bytes under an IPv6 header", RTM_NEWADDR, AF_INET6, 64, nullptr, "10.0.0.1", false, nullptr, false,
         nullptr},
        {"another family", RTM_NEWADDR, AF_PACKET, 24, nullptr, "10.0.0.1", false, nullptr, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ifaddrmsg header{};
        header.ifa_family = c.family;
        header.ifa_prefixlen = c.prefix;
        header.ifa_index = 4;
        TMessage m(c.type, header);
        // IFA_ADDRESS goes in first, so an IFA_LOCAL that follows has to win by its type and not
        // by being met first.
        if (c.address != nullptr)
            m.Address(IFA_ADDRESS, c.address);
        if (c.local != nullptr)
            m.Address(IFA_LOCAL, c.local);
        TRtnlAddress address;
        ASSERT_EQ(ParseAddress(m.Get(), address), c.parsed);
        if (!c.parsed)
            continue;
        EXPECT_EQ(address.Index, 4);
        EXPECT_EQ(IPAddrToStr(address.Addr), c.expected);
        TIfAddresses addresses;
        EXPECT_EQ(ClassifyAddress(address, addresses), c.classified);
        if (!c.classified) {
            // A refused address must leave no trace in any list. Addresses and masks are parallel
            // lists, so a lone entry in one would shift every later pair.
            EXPECT_TRUE(addresses.IPv4Addrs.isEmpty() && addresses.IPv4Masks.isEmpty()
                        && addresses.IPv6Addrs.isEmpty());
        } else if (c.mask != nullptr) {
            EXPECT_EQ(V4Texts(addresses.IPv4Addrs), QStringList{c.expected});
            EXPECT_EQ(V4Texts(addresses.IPv4Masks), QStringList{c.mask});
            EXPECT_TRUE(addresses.IPv6Addrs.isEmpty());
        } else {
            ASSERT_EQ(addresses.IPv6Addrs.size(), 1);
            EXPECT_EQ(IPv6ToStr(addresses.IPv6Addrs[0]), c.expected);
            EXPECT_TRUE(addresses.IPv4Addrs.isEmpty());
        }
    }
}

// A default route here is a unicast route with destination length 0 in the main table. Announced
// removals are read like additions, so the return value says what kind of route the message is
// about, not whether it now exists.
TEST(RtnlMessages, DefaultRoutesOfTheMainTableGiveTheirGateways)
{
    // The table number has only eight bits here, so a table such as 1000 cannot be given; those
    // cases put RT_TABLE_COMPAT in this field and the real number in RTA_TABLE.
    auto route = [](uint8_t family, uint8_t dstLength, uint8_t table, uint8_t type) {
        rtmsg r{};
        r.rtm_family = family;
        r.rtm_dst_len = dstLength;
        r.rtm_table = table;
        r.rtm_type = type;
        r.rtm_protocol = RTPROT_BOOT;
        return r;
    };
    struct Case {
        const char* name;
        // Held by value, so growing the vector copies the whole buffer. The attributes are added
        // through cases.back() right after each push_back, and no pointer into a message is kept
        // across the next one.
        TMessage message;
        bool isDefault;
        QStringList gateways;  // "index gateway"
    };
    std::vector<Case> cases;
    cases.push_back({"via a gateway", TMessage(RTM_NEWROUTE, route(AF_INET, 0, RT_TABLE_MAIN, RTN_UNICAST)), true,
                     {"2 192.168.1.1"}});
    cases.back().message.U32(RTA_OIF, 2).Address(RTA_GATEWAY, "192.168.1.1");
    cases.push_back({"removal announced", TMessage(RTM_DELROUTE, route(AF_INET, 0, RT_TABLE_MAIN, RTN_UNICAST)), true,
                     {"2 192.168.1.1"}});
    cases.back().message.U32(RTA_OIF, 2).Address(RTA_GATEWAY, "192.168.1.1");
    cases.push_back({"through a device only", TMessage(RTM_NEWROUTE, route(AF_INET, 0, RT_TABLE_MAIN, RTN_UNICAST)),
                     true, {}});
    // No gateway attribute: still a default route, answered with true and an empty list.
    cases.back().message.U32(RTA_OIF, 5);
    cases.push_back({"table number only in RTA_TABLE",
                     TMessage(RTM_NEWROUTE, route(AF_INET, 0, RT_TABLE_COMPAT, RTN_UNICAST)), true, {"3 10.0.0.1"}});
    // RTA_TABLE overrides the header's field: the same header is accepted here with the main
    // table's number and refused in the next case with 1000.
    cases.back().message.U32(RTA_TABLE, RT_TABLE_MAIN).U32(RTA_OIF, 3).Address(RTA_GATEWAY, "10.0.0.1");
    cases.push_back({"another table", TMessage(RTM_NEWROUTE, route(AF_INET, 0, RT_TABLE_COMPAT, RTN_UNICAST)), false,
                     {}});
    cases.back().message.U32(RTA_TABLE, 1000).U32(RTA_OIF, 3).Address(RTA_GATEWAY, "10.0.0.1");
    cases.push_back({"a prefix", TMessage(RTM_NEWROUTE, route(AF_INET, 24, RT_TABLE_MAIN, RTN_UNICAST)), false, {}});
    cases.back().message.Address(RTA_DST, "10.9.9.0").U32(RTA_OIF, 3).Address(RTA_GATEWAY, "10.0.0.1");
    // Unicast is required: this one has destination length 0 and the main table, but leads
    // nowhere.
    cases.push_back({"unreachable default", TMessage(RTM_NEWROUTE, route(AF_INET6, 0, RT_TABLE_MAIN, RTN_UNREACHABLE)),
                     false, {}});
    cases.push_back({"IPv4 through an IPv6 neighbour", TMessage(RTM_NEWROUTE, route(AF_INET, 0, RT_TABLE_MAIN,
                                                                                     RTN_UNICAST)),
                     true, {"4 fe80::1"}});
    {
        // RTA_VIA holds a two-byte address family followed by the address, here 2 + 16 bytes. An
        // IPv4 route needs it for an IPv6 next hop because the family can no longer be taken from
        // the route's header.
        uint8_t via[2 + 16] = {};
        const uint16_t family = AF_INET6;
        std::memcpy(via, &family, 2);
        inet_pton(AF_INET6, "fe80::1", via + 2);
        cases.back().message.U32(RTA_OIF, 4).Bytes(RTA_VIA, via, sizeof(via));
    }
    cases.push_back({"multipath", TMessage(RTM_NEWROUTE, route(AF_INET6, 0, RT_TABLE_MAIN, RTN_UNICAST)), true,
                     {"2 fd00::1", "3 fd00::2"}});
    {
        nlmsghdr* nlh = cases.back().message.Get();
        // The nest's length is unknown until its contents are written; mnl_attr_nest_end fills it
        // in. With two hops of 28 bytes and the four-byte attribute header it comes to 60.
        nlattr* nest = mnl_attr_nest_start(nlh, RTA_MULTIPATH);
        for (const auto& [index, gateway] : {std::pair{2, "fd00::1"}, std::pair{3, "fd00::2"}}) {
            auto* hop = static_cast<rtnexthop*>(mnl_nlmsg_get_payload_tail(nlh));
            // libmnl has no call for a rtnexthop, so the message length is advanced by hand.
            // Without it mnl_attr_put would write the gateway over the hop's own header.
            nlh->nlmsg_len += MNL_ALIGN(sizeof(rtnexthop));
            hop->rtnh_ifindex = index;
            uint8_t bytes[16];
            inet_pton(AF_INET6, gateway, bytes);
            mnl_attr_put(nlh, RTA_GATEWAY, 16, bytes);
            // Set last, because the length covers the hop's header and its attributes: 8 + 4 + 16
            // = 28 bytes. A parser steps from hop to hop by it, so a wrong value would lose the
            // second gateway.
            hop->rtnh_len = static_cast<unsigned short>(reinterpret_cast<char*>(mnl_nlmsg_get_payload_tail(nlh))
                                                        - reinterpret_cast<char*>(hop));
        }
        mnl_attr_nest_end(nlh, nest);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TRtnlGateway> gateways;
        EXPECT_EQ(ParseDefaultRoute(c.message.Get(), gateways), c.isDefault);
        // Compared as an ordered list, so the hops must come out in the order of the message, and
        // refused routes must give none.
        QStringList found;
        for (const TRtnlGateway& g : gateways)
            found << QStringLiteral("%1 %2").arg(g.Index).arg(IPAddrToStr(g.Gateway));
        EXPECT_EQ(found, c.gateways);
    }
}

// --- the reader against the kernel

namespace {

// What the adapter list is made of, compared as text.
QString Snapshot(const TRtnlAdapterReader& reader)
{
    QStringList out;
    for (const TRtnlLink& link : reader.Links()) {
        // Links also returns the links that are not listed, so they have to be skipped here.
        if (!link.Listed)
            continue;
        QString line = link.Name + u' ' + HWAddrToStr(link.MAC, u':');
        // A null result means nothing is known for that link, and its part of the text is left
        // out; the same goes for the gateways below, which is why a missing "via" shows that there
        // is none.
        if (const TIfAddresses* a = reader.AddressesOf(link.Index))
            line += u' ' + V4Texts(a->IPv4Addrs).join(u',') + u'/' + V4Texts(a->IPv4Masks).join(u',');
        if (const TIPAddrList* g = reader.GatewaysOf(link.Index))
            line += QStringLiteral(" via ") + Texts(*g).join(u',');
        out << line;
    }
    return out.join(u'|');
}

}  // namespace

// Two checks go together at each step: the dump counts show that the reader did no more than
// needed, and the comparison with a new reader shows that it did not do too little.
TEST(RtnlReader, ChangesAfterTheFirstReadingNeedOnlyTheDumpsTheyTouch)
{
    QX_SKIP_WITHOUT_NETNS();
    TNetnsLab lab;
    // Quiet: no IPv6, so no announcement comes but those of this test's changes.
    const auto link = lab.AddLink(QStringLiteral("10.81.1"), /*quiet=*/true);
    ASSERT_TRUE(link.Ok()) << lab.Error().toStdString();
    const QString& ns = link.A;
    const QString& dev = link.Veth.Name1;

    // The reader's sockets stay in the namespace it was made in, whichever thread reads.
    std::unique_ptr<TRtnlAdapterReader> reader;
    ASSERT_TRUE(lab.RunIn(ns, [&] { reader = std::make_unique<TRtnlAdapterReader>(); }));
    ASSERT_TRUE(reader->IsOpen()) << reader->LastError();
    // The reference reading: a reader made on the spot has no earlier state, so its first Update
    // has to dump everything. It runs inside the namespace because its sockets are opened there.
    auto fresh = [&] {
        QString snapshot;
        EXPECT_TRUE(lab.RunIn(ns, [&] {
            TRtnlAdapterReader full;
            EXPECT_TRUE(full.Update()) << full.LastError();
            snapshot = Snapshot(full);
        }));
        return snapshot;
    };
    // The counts are totals since the reader was made, not per Update, so an expected text states
    // the sum of all readings so far.
    auto dumps = [&] {
        const TRtnlDumps d = reader->Dumps();
        return QStringLiteral("links %1 counters %2 addresses %3 routes %4")
            .arg(d.Links)
            .arg(d.Counters)
            .arg(d.Addresses)
            .arg(d.Routes);
    };

    ASSERT_TRUE(reader->Update()) << reader->LastError();
    // The link dump already carries the counters, so the first reading asks for no statistics
    // dump.
    EXPECT_EQ(dumps(), "links 1 counters 0 addresses 1 routes 1");
    EXPECT_TRUE(Snapshot(*reader).contains(" 10.81.1.1/255.255.255.0 via 10.81.1.2"))
        << Snapshot(*reader).toStdString();
    EXPECT_EQ(Snapshot(*reader), fresh());

    // Between link dumps the counters come from the statistics dump: the same
    // numbers as a link dump's, traffic included.
    auto countersOf = [&](const TRtnlAdapterReader& r) {
        // Looks the link up by name and returns received bytes, sent bytes, received packets and
        // sent packets, in that order. A missing link is reported with ADD_FAILURE because an
        // ASSERT cannot be used in a function that returns a value.
        for (const TRtnlLink& l : r.Links())
            if (l.Name == dev)
                return std::array<uint64_t, 4>{l.Counters.InOctets, l.Counters.OutOctets, l.Counters.InUcastPkts,
                                               l.Counters.OutUcastPkts};
        ADD_FAILURE() << "no " << dev.toStdString();
        return std::array<uint64_t, 4>{};
    };
    const int receiver = lab.UdpSocketIn(link.B, "10.81.1.2", 9311);  // so no error comes back
    const int sender = lab.UdpSocketIn(ns, "10.81.1.1", 9312);
    ASSERT_GE(receiver, 0) << lab.Error().toStdString();
    ASSERT_GE(sender, 0) << lab.Error().toStdString();
    // Taken from the first reading, before any datagram is sent, so the differences below are this
    // traffic's.
    const auto before = countersOf(*reader);
    const uint64_t sent = quellix::test::SendDatagrams(sender, "10.81.1.2", 9311, 20, 1000);
    ::close(sender);
    ASSERT_TRUE(reader->Update());
    // Nothing was announced in between, so only the statistics are asked for again.
    EXPECT_EQ(dumps(), "links 1 counters 1 addresses 1 routes 1");
    const auto after = countersOf(*reader);
    // At least, not exactly: a link's byte counter includes the packet headers as well as the
    // payload.
    EXPECT_GE(after[1] - before[1], sent);
    // Exactly 20 packets, which holds only while nothing else is sent on the link; another reason
    // for the quiet namespace.
    EXPECT_EQ(after[3] - before[3], 20u);
    std::array<uint64_t, 4> full{};
    ASSERT_TRUE(lab.RunIn(ns, [&] {
        TRtnlAdapterReader fresh;
        ASSERT_TRUE(fresh.Update());
        full = countersOf(fresh);
    }));
    // Compares all four numbers: the statistics dump of the running reader against the link dump
    // of a new one. No traffic may fall between the two readings.
    EXPECT_EQ(after, full);
    ::close(receiver);

    struct Step {
        const char* name;
        // Arguments for the ip command run in the namespace; an empty list changes nothing and
        // only reads again.
        QStringList ip;
        // Totals after the step, so a new step shifts all later ones. An added address costs one
        // address dump, a removed one a route dump as well, since routes may vanish with it
        // silently. A route that is no default one costs no route dump. A link change dumps links,
        // addresses and routes, and the counters' total stays at 6 because the link dump brings
        // them.
        const char* dumpsAfter;
        const char* expected;  // in the snapshot ("-": no gateway at all)
    } steps[] = {
        {"nothing changed", {}, "links 1 counters 2 addresses 1 routes 1", "via 10.81.1.2"},
        {"address added", {"addr", "add", "10.81.9.1/16", "dev", dev}, "links 1 counters 3 addresses 2 routes 1",
         " 10.81.1.1,10.81.9.1/255.255.255.0,255.255.0.0 "},
        {"default route replaced", {"route", "replace", "default", "via", "10.81.1.3"},
         "links 1 counters 4 addresses 2 routes 2", "via 10.81.1.3"},
        {"another route added", {"route", "add", "10.99.0.0/16", "via", "10.81.1.2"},
         "links 1 counters 5 addresses 2 routes 2", "via 10.81.1.3"},
        {"address removed", {"addr", "del", "10.81.9.1/16", "dev", dev}, "links 1 counters 6 addresses 3 routes 3",
         " 10.81.1.1/255.255.255.0 via 10.81.1.3"},
        {"alias set", {"link", "set", "dev", dev, "alias", "Lab"}, "links 2 counters 6 addresses 4 routes 4",
         "via 10.81.1.3"},
        // The kernel drops the default route through the gateway with the subnet
        // without announcing it.
        {"the gateway's subnet removed", {"addr", "del", "10.81.1.1/24", "dev", dev},
         "links 2 counters 7 addresses 5 routes 5", "-"},
        {"an address again", {"addr", "add", "10.81.1.1/24", "dev", dev}, "links 2 counters 8 addresses 6 routes 5",
         " 10.81.1.1/255.255.255.0"},
        {"a default route again", {"route", "add", "default", "via", "10.81.1.2"},
         "links 2 counters 9 addresses 6 routes 6", "via 10.81.1.2"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        if (!s.ip.isEmpty()) {
            ASSERT_TRUE(lab.Ip(ns, s.ip)) << lab.Error().toStdString();
        }
        ASSERT_TRUE(reader->Update()) << reader->LastError();
        EXPECT_EQ(dumps(), QString::fromLatin1(s.dumpsAfter));
        // The marker stands for an absence, which a contains check cannot express.
        if (QLatin1String(s.expected) == QLatin1String("-")) {
            EXPECT_FALSE(Snapshot(*reader).contains("via")) << Snapshot(*reader).toStdString();
        } else {
            EXPECT_TRUE(Snapshot(*reader).contains(QLatin1String(s.expected))) << Snapshot(*reader).toStdString();
        }
        // Catches a change the reader missed or a stale entry it kept, even in parts of the text
        // the step's own expectation does not mention.
        EXPECT_EQ(Snapshot(*reader), fresh()) << "the same as whole dumps";
    }

    EXPECT_FALSE(Snapshot(*reader).contains("10.81.1.3"));


    // Down and up again: the kernel drops the IPv4 default route on the way without
    // announcing it; the link announcements make the reader dump everything.
    ASSERT_TRUE(lab.SetLinkUp(ns, dev, false));
    // The change of state can come after the command has returned, so the test waits for it before
    // reading; otherwise the reader might still see the old state.
    ASSERT_TRUE(lab.WaitOperational(ns, dev, false)) << lab.Error().toStdString();
    ASSERT_TRUE(reader->Update());
    // The whole text is empty, so this also shows that no other link of the namespace is listed,
    // loopback included.
    EXPECT_EQ(Snapshot(*reader), QString()) << "not listed while down";
    ASSERT_TRUE(lab.SetLinkUp(ns, dev, true));
    ASSERT_TRUE(lab.WaitOperational(ns, dev, true)) << lab.Error().toStdString();
    ASSERT_TRUE(reader->Update());
    // Bringing the link up does not bring the default route back, so a gateway still shown here
    // would be one remembered from before.
    EXPECT_FALSE(Snapshot(*reader).contains("via")) << Snapshot(*reader).toStdString();
    EXPECT_EQ(Snapshot(*reader), fresh());
}
