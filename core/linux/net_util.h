// Linux half of the network views: the adapter list from rtnetlink, the connection
// table from sock_diag with owners from /proc, ICMP echo and neighbour resolution.
// Portable code reaches these only through the factories of core/net_util.h; tests
// and other Linux code may use the pieces below directly. Everything reads the
// network namespace of the calling thread (sysfs excepted: see IsWirelessInterface in
// core/linux/wireless.h).
#pragma once

#include "core/net_util.h"

#include <QHash>
#include <QString>
#include <array>
#include <cstddef>
#include <cstdint>
#include <unordered_map>

namespace quellix {

class TRtnlAdapterReader;

class TPlatformIfItem : public TIfItem {
public:
    using TIfItem::TIfItem;
    QString GetNetworkName() const override;
};

// Links (with 64-bit counters), addresses and default routes of the main table, from
// the calling thread's adapter reader (core/linux/rtnetlink.h): the first list a
// thread makes dumps all three, later ones only the counters and what the kernel
// announced as changed, with the same result. A link is listed when it is up
// (operstate UP, or UNKNOWN while running, as drivers without operstate report), is
// not loopback and has a non-zero hardware address. DisplayName is the interface
// alias, else the name. Linux keeps no unicast packet counts: InUcastPkts is
// received packets less multicast ones, OutUcastPkts all sent packets.
// A thread keeps reading the namespace it was in when it first read the list: a
// thread that joins another namespace with setns() reads lists on a new thread.
// A reading that fails leaves the list empty; it is logged once per thread until
// a reading works again.
class TPlatformIfList : public TIfList {
public:
    TPlatformIfList();  // filled on creation
    void Refresh() override;

private:
    void Fill(const TRtnlAdapterReader& reader);
};

// TCP and UDP over IPv4 and IPv6 from sock_diag, in that table order. Dual-stack
// sockets' IPv4-mapped addresses are reported as IPv4. The owner is the first
// process (by /proc order) holding the socket; sockets of processes this user
// cannot inspect get PID 0 and no names.
class TPlatformNetStat : public TNetStat {
public:
    void Refresh() override;
};

// ICMP echo through a datagram ICMP socket when net.ipv4.ping_group_range allows it,
// else a raw socket (root or cap_net_raw). Neighbour resolution reads the kernel's
// neighbour table and, when the entry is missing or stale-failed, sends one empty
// UDP datagram to the discard port to make the kernel resolve it, then waits for
// the entry for at most ResolveTimeoutMs.
class TPlatformPing : public TPing {
public:
    bool Ping(const TIPAddr& addr, uint32_t timeoutMs, uint32_t& roundTripMs, int32_t& ttl) override;
    bool ResolveHWAddr(const TIPAddr& addr, THWAddr& mac) override;

    // ARP and neighbour discovery give up after about 3 s (three probes, 1 s apart).
    uint32_t ResolveTimeoutMs = 5000;
    // Which kind of socket the last Ping used (tests).
    bool LastPingUsedRawSocket() const { return m_lastRaw; }

private:
    bool m_lastRaw = false;
};

// The steps of one echo that are pure, for tests: the request's bytes and what a
// received datagram is to the echo.
inline constexpr size_t kEchoRequestSize = 8 + 32;  // ICMP header and payload

// What tells our echo's answers from other traffic on the socket.
struct TEcho {
    bool V6 = false;
    bool Raw = false;  // a raw socket: sees every ICMP message, with the IPv4 header
    uint16_t Id = 0;   // meaningful for raw sockets; the kernel sets it for datagram ones
    uint16_t Seq = 0;
    TIPAddr Target;
};

enum class TReplyKind { None, Echo, Failure };

// An echo request with the checksum filled in for IPv4 (the kernel computes
// ICMPv6's, which covers a pseudo header).
std::array<uint8_t, kEchoRequestSize> BuildEchoRequest(bool v6, uint16_t id, uint16_t seq);

// A received datagram from `from` (datagram socket: the ICMP message; raw IPv4: with
// the IP header; raw IPv6: the ICMPv6 message): our echo's reply, an error quoting
// our echo (raw sockets; datagram sockets get those on the error queue), or
// neither. ttl is written for raw IPv4 datagrams.
TReplyKind ClassifyEchoReply(const TEcho& e, const uint8_t* data, size_t length, const TIPAddr& from, int32_t& ttl);

// The program's TCP state for a Linux TCP state number (include/net/tcp_states.h).
// Linux numbers them differently (ESTABLISHED is 1, LISTEN 10), so never by value.
TNetStatTcpState TcpStateFromLinux(uint8_t linuxState);

// Which process owns each socket inode, from one walk over /proc/PID/fd, and each
// owner's executable from /proc/PID/exe. Other users' processes need
// cap_dac_read_search and cap_sys_ptrace; without them their sockets stay unowned.
class TSocketOwners {
public:
    explicit TSocketOwners(const QString& procRoot = QStringLiteral("/proc"));
    void Scan();
    uint32_t PidOf(uint64_t inode) const;  // 0 when unknown
    QString ExecutablePath(uint32_t pid);  // cached; empty when unreadable
    int Count() const { return static_cast<int>(m_owners.size()); }

private:
    QString m_procRoot;
    std::unordered_map<uint64_t, uint32_t> m_owners;
    QHash<uint32_t, QString> m_paths;
};

}  // namespace quellix
