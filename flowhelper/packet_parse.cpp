// Offsets are those of the Linux cooked headers (pcap-linktype(7): SLL 16 bytes, SLL2
// 20), RFC 791 and RFC 8200. The snap length is short (the tracker asks for 96
// bytes), so every read is checked against the captured length, not the IP lengths.
#include "flowhelper/packet_parse.h"

#include <netinet/in.h>
#include <pcap/dlt.h>
#include <sys/socket.h>

#include <cstring>

namespace quellix::flow {

namespace {

constexpr uint8_t kPacketOtherHost = 3;  // another host's, seen in promiscuous mode
constexpr uint8_t kPacketOutgoing = 4;

}  // namespace

bool ParsePacket(int linkType, const uint8_t* bytes, size_t length, TPacket& packet)
{
    packet = TPacket();
    size_t len = length;
    uint16_t protocol = 0;
    uint8_t packetType = 0;
    size_t offset = 0;
    if (linkType == DLT_LINUX_SLL2) {
        if (len < 20)
            return false;
        protocol = static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
        packet.IfIndex = static_cast<int>((static_cast<uint32_t>(bytes[4]) << 24) | (bytes[5] << 16)
                                          | (bytes[6] << 8) | bytes[7]);
        packetType = bytes[10];
        offset = 20;
    } else {
        if (len < 16)
            return false;
        packetType = bytes[1];
        protocol = static_cast<uint16_t>((bytes[14] << 8) | bytes[15]);
        offset = 16;
    }
    if (packetType == kPacketOtherHost)
        return false;
    packet.Outgoing = packetType == kPacketOutgoing;
    const uint8_t* ip = bytes + offset;
    len -= offset;
    uint8_t next = 0;
    size_t l4 = 0;
    size_t ipEnd = 0;  // the IP packet's length from its header, counted from `ip`
    if (protocol == 0x0800 && len >= 20 && (ip[0] >> 4) == 4) {
        const size_t ihl = static_cast<size_t>(ip[0] & 15) * 4;
        // Only the first fragment carries the transport header (and the datagram's
        // length). A header shorter than its 20 fixed bytes is malformed.
        if ((((ip[6] & 0x1f) << 8) | ip[7]) != 0 || ihl < 20 || len < ihl)
            return false;
        packet.Src.Family = packet.Dst.Family = AF_INET;
        memcpy(packet.Src.Addr.data(), ip + 12, 4);
        memcpy(packet.Dst.Addr.data(), ip + 16, 4);
        next = ip[9];
        l4 = ihl;
        ipEnd = static_cast<size_t>((ip[2] << 8) | ip[3]);
    } else if (protocol == 0x86dd && len >= 40 && (ip[0] >> 4) == 6) {
        packet.Src.Family = packet.Dst.Family = AF_INET6;
        memcpy(packet.Src.Addr.data(), ip + 8, 16);
        memcpy(packet.Dst.Addr.data(), ip + 24, 16);
        next = ip[6];
        l4 = 40;
        ipEnd = 40 + static_cast<size_t>((ip[4] << 8) | ip[5]);
        // Extension headers: hop-by-hop, routing, destination options, fragment.
        while ((next == 0 || next == 43 || next == 60 || next == 44) && l4 + 8 <= len) {
            if (next == 44) {
                if (((ip[l4 + 2] << 8 | ip[l4 + 3]) & 0xfff8) != 0)
                    return false;
                next = ip[l4];
                l4 += 8;
            } else {
                const size_t size = (static_cast<size_t>(ip[l4 + 1]) + 1) * 8;
                next = ip[l4];
                l4 += size;
            }
        }
    } else {
        return false;
    }
    if (l4 + 8 > len)
        return false;
    const uint8_t* t = ip + l4;
    packet.Src.Port = static_cast<uint16_t>((t[0] << 8) | t[1]);
    packet.Dst.Port = static_cast<uint16_t>((t[2] << 8) | t[3]);
    if (next == IPPROTO_UDP) {
        const unsigned udpLength = static_cast<unsigned>((t[4] << 8) | t[5]);
        if (udpLength < 8)
            return false;
        packet.Protocol = IPPROTO_UDP;
        packet.UdpPayload = udpLength - 8;
        return true;
    }
    if (next == IPPROTO_TCP && l4 + 14 <= len) {
        packet.Protocol = IPPROTO_TCP;
        packet.TcpFlags = t[13];
        packet.TcpSeq = (uint32_t{t[4]} << 24) | (uint32_t{t[5]} << 16) | (uint32_t{t[6]} << 8) | t[7];
        // A FIN riding on data takes the number after the payload: its length is what
        // the IP length leaves after both headers.
        const size_t tcpHeader = static_cast<size_t>(t[12] >> 4) * 4;
        if (tcpHeader >= 20 && ipEnd > l4 + tcpHeader)
            packet.TcpPayload = static_cast<uint32_t>(ipEnd - l4 - tcpHeader);
        return true;
    }
    return false;
}

}  // namespace quellix::flow
