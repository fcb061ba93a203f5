// The capture's packets taken apart: the link header of the "any" device (Linux
// cooked capture, version 1 or 2), IPv4 or IPv6 with its extension headers, and the
// first bytes of UDP or TCP. A pure function over bytes: no capture, no state, no
// booking (that is flow_tracker.cpp's). Packets it cannot read to the transport
// header are refused: truncated ones, fragments after the first, other protocols.
#pragma once

#include "flowhelper/endpoint.h"

#include <cstddef>
#include <cstdint>

namespace quellix::flow {

struct TPacket {
    bool Outgoing = false;  // sent by this host
    int IfIndex = 0;  // the interface; 0 when the link header does not carry it (SLL v1)
    uint8_t Protocol = 0;  // IPPROTO_UDP or IPPROTO_TCP
    TEndpoint Src;
    TEndpoint Dst;
    uint64_t UdpPayload = 0;  // UDP: the datagram's payload length, from its header
    uint8_t TcpFlags = 0;  // TCP: the flags byte (FIN 1, SYN 2, ACK 16)
    uint32_t TcpSeq = 0;  // TCP: the sequence number
    // TCP: the segment's payload length, from the IP and TCP headers (the capture
    // keeps headers only); 0 when the lengths do not add up.
    uint32_t TcpPayload = 0;
};

// linkType is the capture's data link type (DLT_LINUX_SLL2, else taken for
// DLT_LINUX_SLL); length is the captured length. False when the packet is not a UDP
// datagram or TCP segment this host sent or received (another host's, seen in
// promiscuous mode, is refused too).
bool ParsePacket(int linkType, const uint8_t* bytes, size_t length, TPacket& packet);

}  // namespace quellix::flow
