// Linux half of the network views: the adapter list from rtnetlink, the connection
// table from sock_diag with owners from /proc, ICMP echo and neighbour resolution.
// Portable code reaches these only through the factories of core/net_util.h; tests
// and other Linux code may use the pieces below directly. Everything reads the
// network namespace of the calling thread (sysfs excepted: see IsWirelessInterface).
#pragma once

#include "core/net_util.h"

#include <QHash>
#include <QString>
#include <cstdint>
#include <unordered_map>

namespace quellix {

class TNetlinkSocket;

class TPlatformIfItem : public TIfItem {
public:
    using TIfItem::TIfItem;
    QString GetNetworkName() const override;
};

// Links (with 64-bit IFLA_STATS64 counters), addresses and default routes of the main
// table, one dump each. A link is listed when it is up (operstate UP, or UNKNOWN
// while running, as drivers without operstate report), is not loopback and has a
// non-zero hardware address. DisplayName is the interface alias, else the name.
// Linux keeps no unicast packet counts: InUcastPkts is received packets less
// multicast ones, OutUcastPkts all sent packets.
class TPlatformIfList : public TIfList {
public:
    TPlatformIfList();  // filled on creation
    void Refresh() override;

private:
    bool Fill(TNetlinkSocket& nl);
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

// The program's TCP state for a Linux TCP state number (include/net/tcp_states.h).
// Linux numbers them differently (ESTABLISHED is 1, LISTEN 10), so never by value.
TNetStatTcpState TcpStateFromLinux(uint8_t linuxState);

// True when sysfs marks the interface as wireless. Sysfs shows the interfaces of the
// namespace it was mounted in, so a thread that moved into another network
// namespace with setns() reads the mounting namespace's view.
bool IsWirelessInterface(const QString& name);

// The SSID of the network a wireless interface is joined to, from nl80211; empty
// when the interface is not joined, not wireless, or nl80211 is not available.
QString WirelessNetworkName(uint32_t ifIndex);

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
