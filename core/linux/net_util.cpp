// Linux implementations of the adapter list (rtnetlink, through the per-thread
// reader of core/linux/rtnetlink.h), the connection table
// (sock_diag and /proc), ICMP echo (datagram or raw ICMP sockets) and neighbour
// resolution (rtnetlink neighbour table). Every read uses the calling thread's
// network namespace. No state outlives a call except what each object holds and
// each thread's adapter reader.
#include "core/linux/net_util.h"

#include "core/linux/netlink.h"
#include "core/linux/rtnetlink.h"
#include "core/linux/wireless.h"
#include "core/sockets.h"
#include "general/files.h"
#include "general/guard.h"
#include "general/log.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <iterator>
#include <string>
#include <system_error>
#include <thread>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// After the C library's headers.
#include <linux/errqueue.h>
#include <linux/genetlink.h>
#include <linux/inet_diag.h>
#include <linux/neighbour.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>

namespace quellix {

namespace {

using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------
// Small helpers

// The socket address of addr and port; false for an unknown family.
bool ToSockaddr(const TIPAddr& addr, uint16_t port, sockaddr_storage& ss, socklen_t& length)
{
    std::memset(&ss, 0, sizeof(ss));
    if (addr.AddrType == atIPv4) {
        auto* sin = reinterpret_cast<sockaddr_in*>(&ss);
        sin->sin_family = AF_INET;
        sin->sin_port = htons(port);
        std::memcpy(&sin->sin_addr, &addr.V4, 4);
        length = sizeof(sockaddr_in);
        return true;
    }
    if (addr.AddrType == atIPv6) {
        auto* sin6 = reinterpret_cast<sockaddr_in6*>(&ss);
        sin6->sin6_family = AF_INET6;
        sin6->sin6_port = htons(port);
        std::memcpy(&sin6->sin6_addr, addr.V6.Bytes, 16);
        length = sizeof(sockaddr_in6);
        return true;
    }
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Adapter list

QString TPlatformIfItem::GetNetworkName() const
{
    return IsWireless ? WirelessNetworkName(IfIndex) : QString();
}

namespace {

// Each thread keeps one reader: a network namespace is a property of the thread,
// and the registry's and the network monitor's readings each follow their own.
// A reading that fails fails again the next second: each thread reports it once
// until its reading works again.
struct TThreadReading {
    std::unique_ptr<TRtnlAdapterReader> Reader;
    TRecurringError Failing;

    TRtnlAdapterReader& OpenReader()
    {
        // One that could not open its sockets (descriptors exhausted) is tried anew.
        if (!Reader || !Reader->IsOpen())
            Reader = std::make_unique<TRtnlAdapterReader>();
        return *Reader;
    }
};

TThreadReading& ThreadReading()
{
    thread_local TThreadReading reading;
    return reading;
}

}  // namespace

TPlatformIfList::TPlatformIfList()
{
    Refresh();
}

void TPlatformIfList::Refresh()
{
    TIfList::Refresh();
    TThreadReading& reading = ThreadReading();
    const bool read = Guard(
        lcNet, "reading the adapter list",
        [&] {
            TRtnlAdapterReader& reader = reading.OpenReader();
            if (!reader.Update())
                throw std::system_error(reader.LastError(), std::generic_category());
            Fill(reader);
        },
        TLogOnly{}, &reading.Failing);
    // Nothing of a reading that broke off is kept.
    if (!read)
        TIfList::Refresh();
}

void TPlatformIfList::Fill(const TRtnlAdapterReader& reader)
{
    for (const TRtnlLink& link : reader.Links()) {
        if (!link.Listed)
            continue;
        auto item = std::make_unique<TPlatformIfItem>(link.Name);
        item->DisplayName = link.Alias.isEmpty() ? link.Name : link.Alias;
        item->IfIndex = static_cast<uint32_t>(link.Index);
        item->MAC = link.MAC;
        item->IsWireless = link.Wireless;
        item->InOctets = link.Counters.InOctets;
        item->OutOctets = link.Counters.OutOctets;
        item->InUcastPkts = link.Counters.InUcastPkts;
        item->OutUcastPkts = link.Counters.OutUcastPkts;
        if (const TIfAddresses* addresses = reader.AddressesOf(link.Index)) {
            item->IPv4Addrs = addresses->IPv4Addrs;
            item->IPv4Masks = addresses->IPv4Masks;
            item->IPv6Addrs = addresses->IPv6Addrs;
        }
        if (const TIPAddrList* gateways = reader.GatewaysOf(link.Index))
            item->Gateways = *gateways;
        Add(std::move(item));
    }
}

// ---------------------------------------------------------------------------
// Connection table

TNetStatTcpState TcpStateFromLinux(uint8_t linuxState)
{
    // Index: Linux's number (include/net/tcp_states.h); never assume equal numbering.
    static constexpr TNetStatTcpState kMap[] = {
        tsNone,       // 0 (unused)
        tsEstab,      // 1 TCP_ESTABLISHED
        tsSynSent,    // 2 TCP_SYN_SENT
        tsSynRecv,    // 3 TCP_SYN_RECV
        tsFinWait1,   // 4 TCP_FIN_WAIT1
        tsFinWait2,   // 5 TCP_FIN_WAIT2
        tsTimeWait,   // 6 TCP_TIME_WAIT
        tsClosed,     // 7 TCP_CLOSE
        tsCloseWait,  // 8 TCP_CLOSE_WAIT
        tsLastAck,    // 9 TCP_LAST_ACK
        tsListen,     // 10 TCP_LISTEN
        tsClosing,    // 11 TCP_CLOSING
        tsSynRecv,    // 12 TCP_NEW_SYN_RECV: a request socket before accept
        tsClosed,     // 13 TCP_BOUND_INACTIVE: bound, neither listening nor connected
    };
    return linuxState < std::size(kMap) ? kMap[linuxState] : tsNone;
}

TSocketOwners::TSocketOwners(const QString& procRoot) : m_procRoot(procRoot) {}

void TSocketOwners::Scan()
{
    m_owners.clear();
    m_paths.clear();
    const QByteArray root = m_procRoot.toLocal8Bit();
    DIR* proc = ::opendir(root.constData());
    if (proc == nullptr)
        return;
    static constexpr char kPrefix[] = "socket:[";
    while (const dirent* entry = ::readdir(proc)) {
        const char* name = entry->d_name;
        if (*name < '1' || *name > '9' || std::strspn(name, "0123456789") != std::strlen(name))
            continue;
        const unsigned long pid = std::strtoul(name, nullptr, 10);
        const std::string fdPath = std::string(name) + "/fd";
        const int fdDir = ::openat(::dirfd(proc), fdPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fdDir < 0)
            continue;  // gone, or another user's process without the capabilities
        DIR* fds = ::fdopendir(fdDir);
        if (fds == nullptr) {
            ::close(fdDir);
            continue;
        }
        while (const dirent* fd = ::readdir(fds)) {
            if (fd->d_name[0] == '.')
                continue;
            char link[64];
            const ssize_t n = ::readlinkat(::dirfd(fds), fd->d_name, link, sizeof(link) - 1);
            if (n <= static_cast<ssize_t>(sizeof(kPrefix) - 1))
                continue;
            link[n] = '\0';
            if (std::strncmp(link, kPrefix, sizeof(kPrefix) - 1) != 0)
                continue;
            const uint64_t inode = std::strtoull(link + sizeof(kPrefix) - 1, nullptr, 10);
            m_owners.emplace(inode, static_cast<uint32_t>(pid));  // the first holder keeps it
        }
        ::closedir(fds);
    }
    ::closedir(proc);
}

uint32_t TSocketOwners::PidOf(uint64_t inode) const
{
    const auto it = m_owners.find(inode);
    return it == m_owners.end() ? 0 : it->second;
}

QString TSocketOwners::ExecutablePath(uint32_t pid)
{
    if (pid == 0)
        return QString();
    const auto cached = m_paths.constFind(pid);
    if (cached != m_paths.cend())
        return *cached;
    const QByteArray link = (m_procRoot + u'/' + QString::number(pid) + QStringLiteral("/exe")).toLocal8Bit();
    char target[PATH_MAX];
    const ssize_t n = ::readlink(link.constData(), target, sizeof(target) - 1);
    QString path;
    if (n > 0) {
        path = QString::fromLocal8Bit(target, n);
        static const QString kDeleted = QStringLiteral(" (deleted)");
        if (path.endsWith(kDeleted))
            path.chop(kDeleted.size());
    }
    m_paths.insert(pid, path);
    return path;
}

namespace {

struct TSocketRow {
    TIPAddr Local;
    TIPAddr Remote;
    uint16_t LocalPort = 0;
    uint16_t RemotePort = 0;
    uint8_t Protocol = kProtocolTcp;
    TNetStatTcpState State = tsNone;
    uint64_t Inode = 0;
};

bool DumpSockets(TNetlinkSocket& nl, uint8_t family, uint8_t protocol, std::vector<TSocketRow>& rows)
{
    TNlRequest<inet_diag_req_v2> request(SOCK_DIAG_BY_FAMILY, NLM_F_DUMP);
    request->sdiag_family = family;
    request->sdiag_protocol = protocol;
    request->idiag_states = ~0u;
    return nl.Request(request, [&](const nlmsghdr* m) {
        if (m->nlmsg_type != SOCK_DIAG_BY_FAMILY || mnl_nlmsg_get_payload_len(m) < sizeof(inet_diag_msg))
            return MNL_CB_OK;
        const auto* msg = static_cast<const inet_diag_msg*>(mnl_nlmsg_get_payload(m));
        TSocketRow row;
        if (!IPAddrFromBytes(msg->idiag_family, msg->id.idiag_src, sizeof(msg->id.idiag_src), row.Local)
            || !IPAddrFromBytes(msg->idiag_family, msg->id.idiag_dst, sizeof(msg->id.idiag_dst), row.Remote))
            return MNL_CB_OK;
        // Dual-stack sockets carry IPv4 peers as ::ffff:a.b.c.d; they are IPv4 traffic.
        row.Local = NormalizeIPAddr(row.Local);
        row.Remote = NormalizeIPAddr(row.Remote);
        row.LocalPort = ntohs(msg->id.idiag_sport);
        row.Protocol = protocol == IPPROTO_TCP ? kProtocolTcp : kProtocolUdp;
        if (row.Protocol == kProtocolTcp) {
            row.RemotePort = ntohs(msg->id.idiag_dport);
            row.State = TcpStateFromLinux(msg->idiag_state);
        } else {
            TIPAddr unspecified;
            unspecified.AddrType = row.Local.AddrType;
            row.Remote = unspecified;
        }
        row.Inode = msg->idiag_inode;
        rows.push_back(row);
        return MNL_CB_OK;
    });
}

}  // namespace

void TPlatformNetStat::Refresh()
{
    TNetlinkSocket nl(NETLINK_SOCK_DIAG);
    if (!nl.IsOpen()) {
        qCWarning(lcNet) << "sock_diag socket:" << strerror(nl.LastError());
        return;
    }
    static constexpr struct {
        uint8_t Family;
        uint8_t Protocol;
    } kTables[] = {{AF_INET, IPPROTO_TCP}, {AF_INET, IPPROTO_UDP}, {AF_INET6, IPPROTO_TCP}, {AF_INET6, IPPROTO_UDP}};
    std::vector<TSocketRow> rows;
    for (const auto& t : kTables) {
        std::vector<TSocketRow> part;
        bool ok = DumpSockets(nl, t.Family, t.Protocol, part);
        if (!ok && nl.LastError() == EINTR) {
            part.clear();
            ok = DumpSockets(nl, t.Family, t.Protocol, part);
        }
        if (!ok) {
            // A table that cannot be read contributes nothing (IPv6 may be disabled).
            qCDebug(lcNet) << "socket table" << t.Family << t.Protocol << strerror(nl.LastError());
            continue;
        }
        rows.insert(rows.end(), part.begin(), part.end());
    }
    TSocketOwners owners;
    if (std::any_of(rows.begin(), rows.end(), [](const TSocketRow& r) { return r.Inode != 0; }))
        owners.Scan();
    for (const TSocketRow& r : rows) {
        const uint32_t pid = r.Inode != 0 ? owners.PidOf(r.Inode) : 0;
        const QString path = owners.ExecutablePath(pid);
        const QString name = FileBase(path);
        Add(r.Local, r.Remote, r.LocalPort, r.RemotePort, r.Protocol, r.State, pid, name, path);
    }
}

// ---------------------------------------------------------------------------
// ICMP echo

namespace {

constexpr char kPayload[] = "abcdefghijklmnopqrstuvwabcdefghi";
constexpr size_t kPayloadSize = sizeof(kPayload) - 1;  // 32 bytes
static_assert(kPayloadSize == 32);

uint16_t InternetChecksum(const uint8_t* data, size_t length)
{
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < length; i += 2)
        sum += static_cast<uint32_t>((data[i] << 8) | data[i + 1]);
    if (length & 1)
        sum += static_cast<uint32_t>(data[length - 1] << 8);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

uint16_t ReadBE16(const uint8_t* p)
{
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

bool SameTarget(const TEcho& e, int family, const uint8_t* addr)
{
    TIPAddr a;
    return IPAddrFromBytes(family, addr, family == AF_INET ? 4 : 16, a) && IPAddrEqual(a, e.Target);
}

// An echo header we sent, as quoted back (raw: checks id too).
bool IsOurRequest(const TEcho& e, const uint8_t* icmp, size_t length)
{
    if (length < 8)
        return false;
    const uint8_t requestType = e.V6 ? ICMP6_ECHO_REQUEST : ICMP_ECHO;
    return icmp[0] == requestType && ReadBE16(icmp + 6) == e.Seq && (!e.Raw || ReadBE16(icmp + 4) == e.Id);
}

}  // namespace

TReplyKind ClassifyEchoReply(const TEcho& e, const uint8_t* data, size_t length, const TIPAddr& from, int32_t& ttl)
{
    if (!e.V6) {
        const uint8_t* icmp = data;
        if (e.Raw) {
            if (length < 20)
                return TReplyKind::None;
            const size_t ihl = static_cast<size_t>(data[0] & 0x0F) * 4;
            if (ihl < 20 || length < ihl + 8)
                return TReplyKind::None;
            ttl = data[8];
            icmp = data + ihl;
            length -= ihl;
        } else if (length < 8) {
            return TReplyKind::None;
        }
        if (icmp[0] == ICMP_ECHOREPLY) {
            const bool ours = ReadBE16(icmp + 6) == e.Seq && (!e.Raw || ReadBE16(icmp + 4) == e.Id)
                && IPAddrEqual(from, e.Target);
            return ours ? TReplyKind::Echo : TReplyKind::None;
        }
        if (e.Raw && (icmp[0] == ICMP_DEST_UNREACH || icmp[0] == ICMP_TIME_EXCEEDED
                      || icmp[0] == ICMP_PARAMETERPROB || icmp[0] == ICMP_SOURCE_QUENCH)) {
            // The error quotes our IP header and the first 8 bytes of our echo.
            const uint8_t* inner = icmp + 8;
            const size_t innerLength = length - 8;
            if (innerLength < 20)
                return TReplyKind::None;
            const size_t innerIhl = static_cast<size_t>(inner[0] & 0x0F) * 4;
            if (innerIhl < 20 || innerLength < innerIhl + 8 || inner[9] != IPPROTO_ICMP)
                return TReplyKind::None;
            return SameTarget(e, AF_INET, inner + 16) && IsOurRequest(e, inner + innerIhl, innerLength - innerIhl)
                ? TReplyKind::Failure
                : TReplyKind::None;
        }
        return TReplyKind::None;
    }
    if (length < 8)
        return TReplyKind::None;
    if (data[0] == ICMP6_ECHO_REPLY) {
        const bool ours = ReadBE16(data + 6) == e.Seq && (!e.Raw || ReadBE16(data + 4) == e.Id)
            && IPAddrEqual(from, e.Target);
        return ours ? TReplyKind::Echo : TReplyKind::None;
    }
    if (e.Raw && data[0] >= ICMP6_DST_UNREACH && data[0] <= ICMP6_PARAM_PROB) {
        // Our IPv6 header (40 bytes, no extension headers) and the start of our echo.
        if (length < 8 + 40 + 8 || data[8 + 6] != IPPROTO_ICMPV6)
            return TReplyKind::None;
        return SameTarget(e, AF_INET6, data + 8 + 24) && IsOurRequest(e, data + 48, length - 48)
            ? TReplyKind::Failure
            : TReplyKind::None;
    }
    return TReplyKind::None;
}

namespace {

// The sender of a received datagram; the unspecified IPv4 address when unknown.
TIPAddr SenderOf(const sockaddr_storage& from)
{
    TIPAddr sender;
    if (from.ss_family == AF_INET)
        IPAddrFromBytes(AF_INET, &reinterpret_cast<const sockaddr_in*>(&from)->sin_addr, 4, sender);
    else if (from.ss_family == AF_INET6)
        IPAddrFromBytes(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&from)->sin6_addr, 16, sender);
    return sender;
}

int RemainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
    if (left <= 0)
        return 0;
    return static_cast<int>(std::min<long long>((left + 999) / 1000, INT_MAX));
}

bool SetOption(int fd, int level, int name, const void* value, socklen_t length, const char* what)
{
    if (::setsockopt(fd, level, name, value, length) == 0)
        return true;
    qCWarning(lcNet) << "ICMP socket option" << what << strerror(errno);
    return false;
}

// Step 1: an ICMP socket of the echo's family, datagram when the ping group range
// allows it (both families), else raw, with the options its replies depend on.
// Sets e.Raw; false (nothing open) when no socket or option could be had.
bool OpenEchoSocket(TEcho& e, TSocket& fd)
{
    const int family = e.V6 ? AF_INET6 : AF_INET;
    const int protocol = e.V6 ? static_cast<int>(IPPROTO_ICMPV6) : static_cast<int>(IPPROTO_ICMP);
    fd = TSocket(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, protocol));
    e.Raw = fd.Fd() < 0;
    if (e.Raw)
        fd = TSocket(::socket(family, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, protocol));
    if (fd.Fd() < 0) {
        qCDebug(lcNet) << "ICMP socket:" << strerror(errno);
        return false;
    }
    const int on = 1;
    bool ok = true;
    if (!e.Raw) {
        // Errors quoting our echo arrive on the error queue; without it they would
        // look like no answer at all.
        if (e.V6) {
            ok = SetOption(fd.Fd(), IPPROTO_IPV6, IPV6_RECVERR, &on, sizeof(on), "IPV6_RECVERR");
        } else {
            ok = SetOption(fd.Fd(), IPPROTO_IP, IP_RECVERR, &on, sizeof(on), "IP_RECVERR")
                && SetOption(fd.Fd(), IPPROTO_IP, IP_RECVTTL, &on, sizeof(on), "IP_RECVTTL");
        }
    } else if (e.V6) {
        icmp6_filter filter;
        ICMP6_FILTER_SETBLOCKALL(&filter);
        ICMP6_FILTER_SETPASS(ICMP6_ECHO_REPLY, &filter);
        ICMP6_FILTER_SETPASS(ICMP6_DST_UNREACH, &filter);
        ICMP6_FILTER_SETPASS(ICMP6_PACKET_TOO_BIG, &filter);
        ICMP6_FILTER_SETPASS(ICMP6_TIME_EXCEEDED, &filter);
        ICMP6_FILTER_SETPASS(ICMP6_PARAM_PROB, &filter);
        ok = SetOption(fd.Fd(), IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof(filter), "ICMP6_FILTER");
    }
    if (!ok)
        fd.Close();
    return ok;
}

// Step 3: reads until the echo's reply, an error quoting the echo, or the deadline.
// ttl is the reply's (IPv4) or 0.
TReplyKind WaitForReply(int fd, const TEcho& e, Clock::time_point deadline, int32_t& ttl)
{
    uint8_t data[2048];
    alignas(cmsghdr) char control[512];
    for (;;) {
        const int waitMs = RemainingMs(deadline);
        if (waitMs <= 0)
            return TReplyKind::None;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, waitMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return TReplyKind::None;
        sockaddr_storage from{};
        iovec iov{data, sizeof(data)};
        msghdr msg{};
        msg.msg_name = &from;
        msg.msg_namelen = sizeof(from);
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof(control);
        if (!e.Raw && (p.revents & POLLERR)) {
            // The error queue holds the echo the error quotes, from its ICMP header on.
            const ssize_t n = ::recvmsg(fd, &msg, MSG_ERRQUEUE);
            if (n >= 0) {
                if (!IsOurRequest(e, data, static_cast<size_t>(n)))
                    continue;
                ttl = 0;  // the error's own TTL is not reported for datagram sockets
                return TReplyKind::Failure;
            }
            // Nothing queued: the plain read below reports the pending socket error.
            msg.msg_namelen = sizeof(from);
            msg.msg_controllen = sizeof(control);
        }
        const ssize_t n = ::recvmsg(fd, &msg, 0);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            return TReplyKind::None;
        }
        int32_t replyTtl = 0;
        const TReplyKind kind = ClassifyEchoReply(e, data, static_cast<size_t>(n), SenderOf(from), replyTtl);
        if (kind == TReplyKind::None)
            continue;
        if (!e.Raw && !e.V6) {
            for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c))
                if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL && c->cmsg_len >= CMSG_LEN(sizeof(int))) {
                    int value = 0;
                    std::memcpy(&value, CMSG_DATA(c), sizeof(value));
                    replyTtl = value;
                }
        }
        ttl = e.V6 ? 0 : replyTtl;  // IPv6 reports no hop limit, as callers expect
        return kind;
    }
}

}  // namespace

std::array<uint8_t, kEchoRequestSize> BuildEchoRequest(bool v6, uint16_t id, uint16_t seq)
{
    std::array<uint8_t, kEchoRequestSize> packet{};
    packet[0] = v6 ? ICMP6_ECHO_REQUEST : ICMP_ECHO;
    packet[4] = static_cast<uint8_t>(id >> 8);
    packet[5] = static_cast<uint8_t>(id & 0xFF);
    packet[6] = static_cast<uint8_t>(seq >> 8);
    packet[7] = static_cast<uint8_t>(seq & 0xFF);
    std::memcpy(packet.data() + 8, kPayload, kPayloadSize);
    if (!v6) {
        // ICMPv6 checksums cover a pseudo header; the kernel fills them in.
        const uint16_t sum = InternetChecksum(packet.data(), packet.size());
        packet[2] = static_cast<uint8_t>(sum >> 8);
        packet[3] = static_cast<uint8_t>(sum & 0xFF);
    }
    return packet;
}

namespace {

// One echo: socket, request, reply. raw tells which kind of socket was used.
bool SendEcho(const TIPAddr& addr, uint32_t timeoutMs, uint32_t& roundTripMs, int32_t& ttl, bool& raw)
{
    sockaddr_storage dest{};
    socklen_t destLength = 0;
    if (!ToSockaddr(addr, 0, dest, destLength))
        return false;
    TEcho e;
    e.V6 = addr.AddrType == atIPv6;
    e.Target = addr;
    TSocket fd;
    const bool open = OpenEchoSocket(e, fd);
    raw = e.Raw;
    if (!open)
        return false;

    // Step 2: the request. The id only matters to raw sockets: the kernel sets
    // its own on datagram ones.
    const quint32 random = QRandomGenerator::global()->generate();
    e.Id = static_cast<uint16_t>(random >> 16);
    e.Seq = static_cast<uint16_t>(random & 0xFFFF);
    const auto packet = BuildEchoRequest(e.V6, e.Id, e.Seq);

    const auto start = Clock::now();
    if (::sendto(fd.Fd(), packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&dest), destLength) < 0) {
        qCDebug(lcNet) << "ICMP send to" << IPAddrToStr(addr) << strerror(errno);
        return false;
    }
    int32_t replyTtl = 0;
    const TReplyKind kind = WaitForReply(fd.Fd(), e, start + std::chrono::milliseconds(timeoutMs), replyTtl);
    if (kind == TReplyKind::None)
        return false;
    roundTripMs = static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    ttl = replyTtl;
    return kind == TReplyKind::Echo;
}

}  // namespace

bool TPlatformPing::Ping(const TIPAddr& addr, uint32_t timeoutMs, uint32_t& roundTripMs, int32_t& ttl)
{
    bool echo = false;
    Guard(lcNet, "pinging an address", [&] { echo = SendEcho(addr, timeoutMs, roundTripMs, ttl, m_lastRaw); });
    return echo;
}

// ---------------------------------------------------------------------------
// Neighbour resolution

namespace {

enum class TNeighbour { Absent, Usable, Pending, Failed };

TNeighbour LookUpNeighbour(TNetlinkSocket& nl, const TIPAddr& addr, THWAddr& mac)
{
    const int family = addr.AddrType == atIPv4 ? AF_INET : AF_INET6;
    TNlRequest<ndmsg> request(RTM_GETNEIGH, NLM_F_DUMP);
    request->ndm_family = static_cast<uint8_t>(family);
    TNeighbour best = TNeighbour::Absent;
    const bool ok = nl.Request(request, [&](const nlmsghdr* m) {
        if (m->nlmsg_type != RTM_NEWNEIGH || mnl_nlmsg_get_payload_len(m) < sizeof(ndmsg))
            return MNL_CB_OK;
        const auto* n = static_cast<const ndmsg*>(mnl_nlmsg_get_payload(m));
        if (n->ndm_family != family)
            return MNL_CB_OK;
        TNlAttrTable<NDA_MAX> tb;
        TIPAddr dst;
        if (!tb.Parse(m, sizeof(ndmsg)) || !IPAddrFromAttr(family, tb[NDA_DST], dst) || !IPAddrEqual(dst, addr))
            return MNL_CB_OK;
        const nlattr* ll = tb[NDA_LLADDR];
        constexpr uint16_t kUsable = NUD_REACHABLE | NUD_STALE | NUD_DELAY | NUD_PROBE | NUD_PERMANENT | NUD_NOARP;
        if ((n->ndm_state & kUsable) && ll != nullptr && mnl_attr_get_payload_len(ll) > 0) {
            mac = ZeroHWAddr;
            std::memcpy(mac.Bytes.data(), mnl_attr_get_payload(ll), std::min<size_t>(mnl_attr_get_payload_len(ll), 6));
            best = TNeighbour::Usable;
            return MNL_CB_STOP;  // the rest of the dump is read and dropped
        }
        const TNeighbour state = (n->ndm_state & NUD_FAILED) ? TNeighbour::Failed : TNeighbour::Pending;
        if (best == TNeighbour::Absent || state == TNeighbour::Pending)
            best = state;
        return MNL_CB_OK;
    });
    return ok ? best : TNeighbour::Failed;
}

// The neighbour's MAC into mac, making the kernel resolve it when needed; mac is
// written only on success.
bool ResolveNeighbour(const TIPAddr& addr, uint32_t timeoutMs, THWAddr& mac)
{
    if (addr.AddrType != atIPv4 && addr.AddrType != atIPv6)
        return false;
    TNetlinkSocket nl(NETLINK_ROUTE);
    if (!nl.IsOpen())
        return false;
    THWAddr found;
    if (LookUpNeighbour(nl, addr, found) == TNeighbour::Usable) {
        mac = found;
        return true;
    }
    // Make the kernel resolve it: any datagram towards the address starts ARP or
    // neighbour discovery. The discard port is meant for exactly such traffic.
    sockaddr_storage dest{};
    socklen_t destLength = 0;
    ToSockaddr(addr, 9, dest, destLength);
    TSocket fd(::socket(dest.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (fd.Fd() < 0 || ::connect(fd.Fd(), reinterpret_cast<sockaddr*>(&dest), destLength) < 0
        || ::send(fd.Fd(), "", 0, 0) < 0)
        return false;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        switch (LookUpNeighbour(nl, addr, found)) {
        case TNeighbour::Usable:
            mac = found;
            return true;
        case TNeighbour::Absent:  // not on a link of ours (routed, or our own address)
        case TNeighbour::Failed:
            return false;
        case TNeighbour::Pending:
            break;
        }
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

bool TPlatformPing::ResolveHWAddr(const TIPAddr& addr, THWAddr& mac)
{
    THWAddr found;
    bool resolved = false;
    Guard(lcNet, "resolving a neighbour's address",
          [&] { resolved = ResolveNeighbour(addr, ResolveTimeoutMs, found); });
    mac = resolved ? found : ZeroHWAddr;
    return resolved;
}

// ---------------------------------------------------------------------------
// Factories

std::unique_ptr<TIfList> CreatePlatformIfList()
{
    return std::make_unique<TPlatformIfList>();
}

std::unique_ptr<TNetStat> CreatePlatformNetStat()
{
    return std::make_unique<TPlatformNetStat>();
}

std::unique_ptr<TPing> CreatePlatformPing()
{
    return std::make_unique<TPlatformPing>();
}

}  // namespace quellix
