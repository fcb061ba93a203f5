// The flow helper's packet parser on byte tables: both cooked link headers, IPv4 and
// IPv6 (options, extension headers, fragments), UDP and TCP, and the packets it must
// refuse (truncated at every header, malformed, other hosts', other protocols).
#include "flowhelper/packet_parse.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pcap/dlt.h>
#include <sys/socket.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace quellix::flow {
namespace {

using TBytes = std::vector<uint8_t>;

// The left operand is taken by value and appended to, so a chain such as link + IP + transport
// lays the headers out in reading order. None of the builders patches a length field for what is
// appended after it.
TBytes operator+(TBytes a, const TBytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Lengths passed here count from the start of the given bytes. resize would also grow with zeros,
// so a length must stay below the current size to truncate.
TBytes Cut(TBytes bytes, size_t length)
{
    bytes.resize(length);
    return bytes;
}

// Linux cooked capture v2: protocol, reserved, interface index, ARPHRD, packet type,
// address length, 8 address bytes (20 bytes).
TBytes Sll2(uint16_t protocol, uint32_t ifindex, uint8_t packetType)
{
    // Multi-byte fields are split high byte first, as on the wire. ARPHRD is 1 (Ethernet), and the
    // 6-byte address is padded to 8 with two zeros.
    return {uint8_t(protocol >> 8), uint8_t(protocol), 0, 0, uint8_t(ifindex >> 24), uint8_t(ifindex >> 16),
            uint8_t(ifindex >> 8), uint8_t(ifindex), 0, 1, packetType, 6, 2, 0, 0, 0, 0, 1, 0, 0};
}

// Linux cooked capture v1: packet type, ARPHRD, address length, 8 address bytes,
// protocol (16 bytes).
TBytes Sll1(uint16_t protocol, uint8_t packetType)
{
    // This header has no interface index, so rows built on it expect ifindex 0.
    return {0, packetType, 0, 1, 0, 6, 2, 0, 0, 0, 0, 1, 0, 0, uint8_t(protocol >> 8), uint8_t(protocol)};
}

// 20 bytes, or more with `optionWords` 32-bit words of options; fragment is the
// flags-and-offset field.
TBytes Ipv4(uint8_t next, uint16_t fragment = 0, int optionWords = 0, uint8_t version = 4)
{
    // The low nibble of the first byte is the header length in 32-bit words: 3 option words give
    // 0x48, a 32-byte header. More than 10 option words would spill into the version. Total length
    // stays 0 unless WithLength sets it.
    TBytes ip = {uint8_t((version << 4) | (5 + optionWords)), 0, 0, 0, 0, 0, uint8_t(fragment >> 8),
                 uint8_t(fragment), 64, next, 0, 0, 198, 51, 100, 1, 198, 51, 100, 2};
    for (int i = 0; i < optionWords * 4; ++i)
        ip.push_back(1);  // no-operation options
    return ip;
}

// Changes only what the header claims, not how many bytes it has: 4 words claims 16 bytes while 20
// are present. Words must fit in four bits or they overwrite the version.
TBytes WithHeaderWords(TBytes ip, uint8_t words)
{
    ip[0] = static_cast<uint8_t>((ip[0] & 0xf0) | words);
    return ip;
}

// The IP header's own length field: IPv4's total length, IPv6's payload length.
TBytes WithLength(TBytes ip, uint16_t length)
{
    // The version nibble picks the field's offset. The two lengths count differently: IPv4's
    // includes its own header, IPv6's starts after the fixed 40 bytes.
    const size_t at = (ip[0] >> 4) == 4 ? 2 : 4;
    ip[at] = uint8_t(length >> 8);
    ip[at + 1] = uint8_t(length);
    return ip;
}

TBytes Ipv6(uint8_t next)
{
    // Payload length (bytes 4 and 5) is 0 and the hop limit 64; with two 16-byte addresses the
    // header is 40 bytes.
    TBytes ip = {0x60, 0, 0, 0, 0, 0, next, 64};
    const TBytes src = {0x20, 0x01, 0x0d, 0xb8, 0, 0xa, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    const TBytes dst = {0x20, 0x01, 0x0d, 0xb8, 0, 0xb, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return ip + src + dst;
}

// An extension header of `units` 8-byte units (hop-by-hop 0, routing 43, options 60).
TBytes Extension(uint8_t next, uint8_t units)
{
    // Units must be at least 1, since the first two bytes are written unconditionally. The length
    // byte leaves out the first unit: 2 units make 16 bytes with a length byte of 1.
    TBytes h(static_cast<size_t>(units) * 8, 0);
    h[0] = next;
    h[1] = static_cast<uint8_t>(units - 1);
    return h;
}

TBytes Fragment(uint8_t next, uint16_t offsetAndFlags)
{
    // The offset sits in the upper 13 bits in 8-byte units, and the lowest bit means more
    // fragments. So 1 is a first fragment with more to come, and 0x0b90 is a later one at byte
    // 2960.
    return {next, 0, uint8_t(offsetAndFlags >> 8), uint8_t(offsetAndFlags), 0, 0, 0, 7};
}

TBytes Udp(uint16_t length)
{
    // The length counts these 8 header bytes, so 108 stands for 100 bytes of payload. No payload
    // bytes are added: the expected size can come only from this field.
    return {0x9c, 0x40, 0x00, 0x35, uint8_t(length >> 8), uint8_t(length), 0, 0};  // 40000 -> 53
}

// Words goes into the data offset nibble: 8 gives a 32-byte header with 12 bytes of options. Below
// 5 nothing is trimmed, so 4 claims 16 bytes over a 20-byte header.
TBytes Tcp(uint8_t flags, uint8_t words = 5)
{
    // 50000 -> 443, sequence number 0xfedcba98 (above 2^31: read unsigned)
    TBytes tcp = {0xc3, 0x50, 0x01, 0xbb, 0xfe, 0xdc, 0xba, 0x98, 0, 0, 0, 0, uint8_t(words << 4), flags, 0xff, 0xff,
                  0, 0, 0, 0};
    while (tcp.size() < static_cast<size_t>(words) * 4)
        tcp.push_back(1);  // no-operation options
    return tcp;
}

// Packet types as Linux numbers them in cooked headers: to this host, to another host, and sent by
// this host.
constexpr uint8_t kIncoming = 0;
constexpr uint8_t kOtherHost = 3;
constexpr uint8_t kOutgoing = 4;
constexpr uint16_t kIp = 0x0800;
constexpr uint16_t kIp6 = 0x86dd;
constexpr uint8_t kSyn = 2;
// FIN (1) and ACK (16) together.
constexpr uint8_t kFinAck = 17;

// Rows fill this by position, so the field order is part of the table. The defaults let a refused
// row stop at false and a UDP row leave out the TCP fields.
struct TCase {
    const char* name;
    int linkType;
    TBytes bytes;
    bool ok;
    // Checked when ok:
    uint8_t protocol = 0;
    bool outgoing = false;
    int ifindex = 0;
    uint8_t family = 0;
    uint64_t udpPayload = 0;
    uint8_t tcpFlags = 0;
    uint32_t tcpPayload = 0;
};

std::vector<TCase> Cases()
{
    const int v2 = DLT_LINUX_SLL2;
    const int v1 = DLT_LINUX_SLL;
    // Cut lengths count from the link header: 54 is 20 + 20 + 14, which keeps the TCP flags at
    // offset 13, and 53 loses them. TCP payloads are the IP length less the headers: 92 - 20 - 20
    // = 52 for IPv4, 1028 - 8 - 20 = 1000 for IPv6 behind an extension header. In the IPv4
    // fragment field 0x2000 is more-fragments at offset 0, while 0x00b9 is offset 185 * 8 = 1480.
    return {
        // Read to the transport header.
        {"IPv4 UDP sent, SLL2", v2, Sll2(kIp, 2, kOutgoing) + Ipv4(IPPROTO_UDP) + Udp(108), true, IPPROTO_UDP, true,
         2, AF_INET, 100},
        {"IPv4 UDP received, SLL1 has no interface", v1, Sll1(kIp, kIncoming) + Ipv4(IPPROTO_UDP) + Udp(8), true,
         IPPROTO_UDP, false, 0, AF_INET, 0},
        {"IPv4 TCP SYN on loopback", v2, Sll2(kIp, 1, kIncoming) + Ipv4(IPPROTO_TCP) + Tcp(kSyn), true, IPPROTO_TCP,
         false, 1, AF_INET, 0, kSyn},
        {"IPv4 with options", v2, Sll2(kIp, 3, kOutgoing) + Ipv4(IPPROTO_TCP, 0, 3) + Tcp(kFinAck), true, IPPROTO_TCP,
         true, 3, AF_INET, 0, kFinAck},
        {"IPv4 first fragment (more fragments set)", v2, Sll2(kIp, 2, kOutgoing) + Ipv4(IPPROTO_UDP, 0x2000) + Udp(4008),
         true, IPPROTO_UDP, true, 2, AF_INET, 4000},
        {"IPv6 TCP SYN", v2, Sll2(kIp6, 2, kOutgoing) + Ipv6(IPPROTO_TCP) + Tcp(kSyn), true, IPPROTO_TCP, true, 2,
         AF_INET6, 0, kSyn},
        {"IPv6 UDP after hop-by-hop, routing and options", v2,
         Sll2(kIp6, 2, kIncoming) + Ipv6(0) + Extension(43, 1) + Extension(60, 2) + Extension(IPPROTO_UDP, 1)
             + Udp(1208),
         true, IPPROTO_UDP, false, 2, AF_INET6, 1200},
        {"IPv6 first fragment", v2, Sll2(kIp6, 2, kOutgoing) + Ipv6(44) + Fragment(IPPROTO_UDP, 1) + Udp(3008), true,
         IPPROTO_UDP, true, 2, AF_INET6, 3000},
        // A segment's payload from the IP length (the capture keeps the headers only).
        {"IPv4 FIN on 52 bytes of data", v2, Sll2(kIp, 2, kIncoming) + WithLength(Ipv4(IPPROTO_TCP), 92) + Tcp(kFinAck),
         true, IPPROTO_TCP, false, 2, AF_INET, 0, kFinAck, 52},
        {"IPv4 TCP with 12 bytes of options", v2,
         Sll2(kIp, 2, kOutgoing) + WithLength(Ipv4(IPPROTO_TCP, 0, 1), 24 + 32 + 10) + Tcp(kFinAck, 8), true,
         IPPROTO_TCP, true, 2, AF_INET, 0, kFinAck, 10},
        {"IPv6 FIN on data after an extension header", v2,
         Sll2(kIp6, 2, kIncoming) + WithLength(Ipv6(60), 8 + 20 + 1000) + Extension(IPPROTO_TCP, 1) + Tcp(kFinAck),
         true, IPPROTO_TCP, false, 2, AF_INET6, 0, kFinAck, 1000},
        {"IPv4 length shorter than the headers: no payload", v2,
         Sll2(kIp, 2, kIncoming) + WithLength(Ipv4(IPPROTO_TCP), 30) + Tcp(kFinAck), true, IPPROTO_TCP, false, 2,
         AF_INET, 0, kFinAck, 0},
        {"TCP header length under 20: no payload", v2,
         Sll2(kIp, 2, kIncoming) + WithLength(Ipv4(IPPROTO_TCP), 200) + Tcp(kFinAck, 4), true, IPPROTO_TCP, false, 2,
         AF_INET, 0, kFinAck, 0},
        {"snapped short after the TCP flags", v2, Cut(Sll2(kIp, 2, kOutgoing) + Ipv4(IPPROTO_TCP) + Tcp(kSyn), 54),
         true, IPPROTO_TCP, true, 2, AF_INET, 0, kSyn},
        // Refused.
        {"another host's, promiscuous", v2, Sll2(kIp, 2, kOtherHost) + Ipv4(IPPROTO_UDP) + Udp(108), false},
        {"SLL2 header cut", v2, Cut(Sll2(kIp, 2, kOutgoing), 19), false},
        {"SLL1 header cut", v1, Cut(Sll1(kIp, kOutgoing), 15), false},
        {"IPv4 header cut", v2, Cut(Sll2(kIp, 2, kOutgoing) + Ipv4(IPPROTO_UDP), 20 + 19), false},
        {"IPv4 options cut", v2, Cut(Sll2(kIp, 2, kOutgoing) + Ipv4(IPPROTO_UDP, 0, 4) + Udp(8), 20 + 30), false},
        {"UDP header cut", v2, Cut(Sll2(kIp, 2, kOutgoing) + Ipv4(IPPROTO_UDP) + Udp(108), 20 + 20 + 7), false},
        {"TCP cut before its flags", v2, Cut(Sll2(kIp, 2, kOutgoing) + Ipv4(IPPROTO_TCP) + Tcp(kSyn), 20 + 20 + 13),
         false},
        {"IPv6 header cut", v2, Cut(Sll2(kIp6, 2, kOutgoing) + Ipv6(IPPROTO_UDP), 20 + 39), false},
        {"IPv6 extension longer than the capture", v2,
         Sll2(kIp6, 2, kOutgoing) + Ipv6(60) + Cut(Extension(IPPROTO_UDP, 4), 16) + Udp(8), false},
        {"IPv4 header length under 20", v2, Sll2(kIp, 2, kOutgoing) + WithHeaderWords(Ipv4(IPPROTO_UDP), 4) + Udp(108),
         false},
        {"IPv4 later fragment", v2, Sll2(kIp, 2, kOutgoing) + Ipv4(IPPROTO_UDP, 0x00b9) + Udp(108), false},
        {"IPv6 later fragment", v2, Sll2(kIp6, 2, kOutgoing) + Ipv6(44) + Fragment(IPPROTO_UDP, 0x0b90) + Udp(108),
         false},
        {"IPv4 protocol with an IPv6 header", v2, Sll2(kIp, 2, kOutgoing) + Ipv6(IPPROTO_UDP) + Udp(108), false},
        {"UDP length under its header", v2, Sll2(kIp, 2, kOutgoing) + Ipv4(IPPROTO_UDP) + Udp(7), false},
        {"ICMP", v2, Sll2(kIp, 2, kOutgoing) + Ipv4(IPPROTO_ICMP) + Udp(108), false},
        {"ARP", v2, Sll2(0x0806, 2, kOutgoing) + TBytes(28, 0), false},
        {"empty", v2, TBytes{}, false},
    };
}

TEST(PacketParseTest, Table)
{
    for (const TCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        // A fresh packet for each row, so no field can pass on a value left by an earlier one.
        TPacket packet;
        // An exact-size copy: a read past the end shows up under the sanitizers.
        std::vector<uint8_t> bytes(c.bytes);
        const bool ok = ParsePacket(c.linkType, bytes.data(), bytes.size(), packet);
        // A wrong verdict ends the whole test here and later rows don't run; the field checks
        // below report and carry on.
        ASSERT_EQ(ok, c.ok);
        if (!ok)
            continue;
        EXPECT_EQ(packet.Protocol, c.protocol);
        EXPECT_EQ(packet.Outgoing, c.outgoing);
        EXPECT_EQ(packet.IfIndex, c.ifindex);
        EXPECT_EQ(packet.Src.Family, c.family);
        EXPECT_EQ(packet.Dst.Family, c.family);
        EXPECT_EQ(packet.UdpPayload, c.udpPayload);
        EXPECT_EQ(packet.TcpFlags, c.tcpFlags);
        EXPECT_EQ(packet.TcpPayload, c.tcpPayload);
        // Accepted rows are all UDP or TCP, so the else branch is TCP. Ports and sequence number
        // are fixed in Udp and Tcp, which is why the table has no columns for them.
        if (c.protocol == IPPROTO_UDP) {
            EXPECT_EQ(packet.Src.Port, 40000);
            EXPECT_EQ(packet.Dst.Port, 53);
        } else {
            EXPECT_EQ(packet.TcpSeq, 0xfedcba98u);
            EXPECT_EQ(packet.Src.Port, 50000);
            EXPECT_EQ(packet.Dst.Port, 443);
        }
    }
}

TEST(PacketParseTest, AddressesAreCopiedInNetworkOrder)
{
    struct TAddrCase {
        const char* name;
        TBytes bytes;
        std::vector<uint8_t> src;
        std::vector<uint8_t> dst;
    };
    const TAddrCase cases[] = {
        {"IPv4", Sll2(kIp, 2, kOutgoing) + Ipv4(IPPROTO_UDP) + Udp(8), {198, 51, 100, 1}, {198, 51, 100, 2}},
        {"IPv6",
         Sll2(kIp6, 2, kOutgoing) + Ipv6(IPPROTO_UDP) + Udp(8),
         {0x20, 0x01, 0x0d, 0xb8, 0, 0xa, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
         {0x20, 0x01, 0x0d, 0xb8, 0, 0xb, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
    };
    for (const TAddrCase& c : cases) {
        SCOPED_TRACE(c.name);
        TPacket packet;
        ASSERT_TRUE(ParsePacket(DLT_LINUX_SLL2, c.bytes.data(), c.bytes.size(), packet));
        // Compares as many leading bytes as the family's address has, 4 or 16; the loop below
        // covers the remainder and does nothing for IPv6.
        EXPECT_EQ(std::vector<uint8_t>(packet.Src.Addr.begin(), packet.Src.Addr.begin() + c.src.size()), c.src);
        EXPECT_EQ(std::vector<uint8_t>(packet.Dst.Addr.begin(), packet.Dst.Addr.begin() + c.dst.size()), c.dst);
        // An IPv4 address leaves the rest of the field zero: endpoints compare whole.
        for (size_t i = c.src.size(); i < 16; ++i)
            EXPECT_EQ(packet.Src.Addr[i], 0) << i;
    }
}

}  // namespace
}  // namespace quellix::flow
