// TCP totals are the kernel's own counters (sock_diag INFO), read at each poll and
// from the close notification; UDP totals are the capture's payload lengths, from
// the helper's start. A socket is reported once its owner is known; until then its
// bytes wait, and a socket that closes without an owner adds them to the
// unattributed total (an owner is never guessed).
#include "flowhelper/flow_tracker.h"

#include "flowhelper/packet_parse.h"
#include "flowhelper/privileges.h"
#include "wire/flow_protocol.h"

#include <linux/capability.h>
#include <pcap/pcap.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

namespace quellix::flow {

namespace {

uint64_t NowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

std::string TupleKey(const TEndpoint& local, const TEndpoint& remote)
{
    std::string key;
    key.reserve(38);
    key += static_cast<char>(local.Family);
    key.append(reinterpret_cast<const char*>(local.Addr.data()), 16);
    key.append(reinterpret_cast<const char*>(&local.Port), 2);
    key.append(reinterpret_cast<const char*>(remote.Addr.data()), 16);
    key.append(reinterpret_cast<const char*>(&remote.Port), 2);
    return key;
}

// Payload totals from a socket's counters: bytes sent once (retransmissions left
// out), bytes received less the peer's FIN, which takes a sequence number too.
void Totals(const tcp_info& info, bool finReceived, uint64_t& in, uint64_t& out)
{
    out = info.tcpi_bytes_sent >= info.tcpi_bytes_retrans ? info.tcpi_bytes_sent - info.tcpi_bytes_retrans : 0;
    in = info.tcpi_bytes_received;
    if (finReceived && in > 0)
        --in;
}

bool PeerFinState(uint8_t state)
{
    return state == TCP_STATE_CLOSE_WAIT || state == TCP_STATE_LAST_ACK || state == TCP_STATE_CLOSING
           || state == TCP_STATE_TIME_WAIT;
}

}  // namespace

TFlowTracker::TFlowTracker() : m_diag(*this), m_owners(static_cast<uint32_t>(getppid())) {}

TFlowTracker::~TFlowTracker()
{
    if (m_pcap)
        pcap_close(m_pcap);
}

bool TFlowTracker::Open()
{
    if (!m_diag.Open())
        return false;
    m_capture = OpenCapture();
    // The capture is open; raw sockets are not needed any more.
    KeepOnly(kHelperCapabilities & ~(1u << CAP_NET_RAW));
    const bool procs = HasCapability(CAP_DAC_READ_SEARCH) && HasCapability(CAP_SYS_PTRACE);
    if (!m_diag.DumpTcp(AF_INET) || !m_diag.DumpTcp(AF_INET6))
        return false;
    m_diag.DumpUdp(AF_INET);
    m_diag.DumpUdp(AF_INET6);
    m_baseline = false;
    ResolveOwners();
    m_out.Ready(kProtocolVersion, m_capture && procs);
    m_out.Flush();
    return true;
}

bool TFlowTracker::OpenCapture()
{
    char error[PCAP_ERRBUF_SIZE] = {};
    m_pcap = pcap_create("any", error);
    if (!m_pcap)
        return false;
    // Headers only: the link header, IPv6 and TCP fit in 96 bytes. Immediate mode
    // with a short snap length loses nothing in a burst (a full snap length does).
    pcap_set_snaplen(m_pcap, 96);
    pcap_set_immediate_mode(m_pcap, 1);
    pcap_set_buffer_size(m_pcap, 8 << 20);
    if (pcap_activate(m_pcap) < 0) {
        pcap_close(m_pcap);
        m_pcap = nullptr;
        return false;
    }
    // SLL2 carries the interface index: loopback packets are told apart by it.
    if (pcap_set_datalink(m_pcap, DLT_LINUX_SLL2) != 0)
        pcap_set_datalink(m_pcap, DLT_LINUX_SLL);
    m_linkType = pcap_datalink(m_pcap);
    bpf_program program{};
    const char* filter = "udp or (ip and tcp and (tcp[13] & 3 != 0)) or (ip6 and ip6[6] == 6 and (ip6[53] & 3 != 0))";
    if (pcap_compile(m_pcap, &program, filter, 1, PCAP_NETMASK_UNKNOWN) != 0
        || pcap_setfilter(m_pcap, &program) != 0) {
        pcap_freecode(&program);
        pcap_close(m_pcap);
        m_pcap = nullptr;
        return false;
    }
    pcap_freecode(&program);
    pcap_setnonblock(m_pcap, 1, error);
    return true;
}

void TFlowTracker::OnTcp(const TDiagEntry& entry, bool destroyed)
{
    auto it = m_sockets.find(entry.Cookie);
    if (it == m_sockets.end()) {
        TSocket s;
        s.Proto = IPPROTO_TCP;
        s.Local = entry.Local;
        s.Remote = entry.Remote;
        s.Inode = entry.Inode;
        s.Listening = entry.State == TCP_STATE_LISTEN;
        s.Existing = m_baseline;
        if (destroyed) {
            // Born and closed between two looks: its owner is the listener's when it
            // was accepted on a known listening socket, else unknown.
            const TSocket* listener = Listener(entry.Local);
            if (!listener || !listener->HasOwner || !entry.HasInfo)
                return;
            s.HasOwner = true;
            s.Owner = listener->Owner;
        } else if (s.Inode != 0) {
            m_wanted.insert(s.Inode);
        }
        it = m_sockets.emplace(entry.Cookie, s).first;
    }
    TSocket& s = it->second;
    s.Generation = m_generation;
    if (s.Inode == 0 && entry.Inode != 0) {
        s.Inode = entry.Inode;
        if (!s.HasOwner)
            m_wanted.insert(s.Inode);
    }
    if (entry.HasInfo && !s.Listening) {
        const bool fin = PeerFinState(entry.Info.tcpi_state)
                         || (!m_finSeen.empty() && m_finSeen.count(TupleKey(entry.Local, entry.Remote)) != 0);
        uint64_t in = 0;
        uint64_t out = 0;
        Totals(entry.Info, fin, in, out);
        // Totals only grow; a late FIN correction never takes a counted byte back.
        s.In = std::max(s.In, in);
        s.Out = std::max(s.Out, out);
    }
    if (destroyed)
        s.Closed = true;
}

void TFlowTracker::OnUdp(const TDiagEntry& entry)
{
    auto it = m_sockets.find(entry.Cookie);
    if (it == m_sockets.end()) {
        TSocket s;
        s.Proto = IPPROTO_UDP;
        s.Local = entry.Local;
        s.Remote = entry.Remote;
        s.Inode = entry.Inode;
        // Its totals are the capture's, which begin with the helper: nothing to skip.
        s.Existing = false;
        if (s.Inode != 0)
            m_wanted.insert(s.Inode);
        it = m_sockets.emplace(entry.Cookie, s).first;
        m_udpByLocal[s.Local] = entry.Cookie;
    }
    it->second.Generation = m_generation;
}

TFlowTracker::TSocket* TFlowTracker::Listener(const TEndpoint& local)
{
    for (auto& [cookie, s] : m_sockets) {
        if (!s.Listening || s.Local.Port != local.Port || s.Closed)
            continue;
        const bool any = std::all_of(s.Local.Addr.begin(), s.Local.Addr.end(), [](uint8_t b) { return b == 0; });
        if (any || (s.Local.Family == local.Family && s.Local.Addr == local.Addr))
            return &s;
    }
    return nullptr;
}

void TFlowTracker::DrainDestroyed()
{
    if (m_diag.DrainDestroyed())
        m_destroyLost = true;
}

TFlowTracker::TSocket* TFlowTracker::FindUdp(const TEndpoint& local)
{
    auto find = [&](const TEndpoint& e) -> TSocket* {
        const auto it = m_udpByLocal.find(e);
        if (it == m_udpByLocal.end())
            return nullptr;
        const auto s = m_sockets.find(it->second);
        return s == m_sockets.end() || s->second.Closed ? nullptr : &s->second;
    };
    if (TSocket* s = find(local))
        return s;
    TEndpoint any = local;
    any.Addr.fill(0);
    if (TSocket* s = find(any))
        return s;
    if (local.Family == AF_INET) {
        // A dual-stack socket: the IPv4 address mapped, or the IPv6 wildcard.
        TEndpoint mapped;
        mapped.Family = AF_INET6;
        mapped.Port = local.Port;
        mapped.Addr[10] = 0xff;
        mapped.Addr[11] = 0xff;
        memcpy(&mapped.Addr[12], local.Addr.data(), 4);
        if (TSocket* s = find(mapped))
            return s;
        mapped.Addr.fill(0);
        return find(mapped);
    }
    return nullptr;
}

void TFlowTracker::OnUdpPacket(bool outgoing, bool loopback, const TEndpoint& src, const TEndpoint& dst,
                               uint64_t payload)
{
    auto book = [&](const TEndpoint& local, bool sent) {
        TSocket* s = FindUdp(local);
        if (!s && NowMs() != m_udpDumpedAt) {
            // A socket newer than the last dump: look again, at most once a millisecond.
            m_udpDumpedAt = NowMs();
            m_diag.DumpUdp(AF_INET);
            m_diag.DumpUdp(AF_INET6);
            s = FindUdp(local);
        }
        if (!s) {
            m_unattributed += payload;
            return;
        }
        (sent ? s->Out : s->In) += payload;
    };
    // On loopback both ends are ours and the capture sees each datagram once.
    if (loopback) {
        book(src, true);
        book(dst, false);
    } else {
        book(outgoing ? src : dst, outgoing);
    }
}

void TFlowTracker::OnPacket(const pcap_pkthdr* header, const uint8_t* bytes)
{
    TPacket packet;
    if (!ParsePacket(m_linkType, bytes, header->caplen, packet))
        return;
    const bool loopback = packet.IfIndex == m_loopbackIndex;
    if (packet.Protocol == IPPROTO_UDP) {
        OnUdpPacket(packet.Outgoing, loopback, packet.Src, packet.Dst, packet.UdpPayload);
        return;
    }
    const uint8_t flags = packet.TcpFlags;
    const bool syn = flags & 2;
    const bool ack = flags & 16;
    if (flags & 1) {
        // A FIN takes a sequence number that the receiver's byte count includes.
        if (loopback || !packet.Outgoing)
            m_finSeen.insert(TupleKey(packet.Dst, packet.Src));
    } else if (syn && !ack && (packet.Outgoing || loopback)) {
        // A connection being opened here: find its owner while it is still open.
        m_diag.LookUpTcp(packet.Src, packet.Dst);
    }
}

int TFlowTracker::DrainCapture()
{
    int total = 0;
    if (!m_pcap)
        return total;
    for (;;) {
        const int n = pcap_dispatch(
            m_pcap, 256,
            [](u_char* user, const pcap_pkthdr* h, const u_char* bytes) {
                reinterpret_cast<TFlowTracker*>(user)->OnPacket(h, bytes);
            },
            reinterpret_cast<u_char*>(this));
        if (n <= 0)
            break;
        total += n;
    }
    return total;
}

void TFlowTracker::ResolveOwners()
{
    if (m_wanted.empty())
        return;
    std::unordered_map<uint64_t, TOwner> found;
    m_owners.Resolve(m_wanted, found);
    for (auto& [cookie, s] : m_sockets) {
        if (s.HasOwner || s.Inode == 0)
            continue;
        const auto it = found.find(s.Inode);
        // One not found is not searched again: its owner is gone or out of sight.
        if (it != found.end()) {
            s.HasOwner = true;
            s.Owner = it->second;
        }
    }
    m_wanted.clear();
}

void TFlowTracker::DumpAll()
{
    m_diag.DumpTcp(AF_INET);
    m_diag.DumpTcp(AF_INET6);
    m_diag.DumpUdp(AF_INET);
    m_diag.DumpUdp(AF_INET6);
}

void TFlowTracker::AnswerPoll()
{
    DrainCapture();
    DrainDestroyed();
    ++m_generation;
    DumpAll();
    ResolveOwners();
    for (auto it = m_sockets.begin(); it != m_sockets.end();) {
        TSocket& s = it->second;
        // UDP sockets have closed when the dump no longer lists them. A TCP socket can
        // drop out of the dumps while its descriptor is still open (both ends sent
        // their FIN): its final counts come with its close notification, unless
        // notifications were lost.
        if (s.Generation != m_generation && (s.Proto == IPPROTO_UDP || m_destroyLost || s.Listening))
            s.Closed = true;
        const bool report = s.HasOwner && !s.Listening && !m_owners.Excluded(s.Owner)
                            && !m_owners.Path(s.Owner).empty();
        if (report) {
            if (!m_owners.Announced(s.Owner)) {
                m_out.Owner(s.Owner.Pid, s.Owner.Start, m_owners.Path(s.Owner));
                m_owners.SetAnnounced(s.Owner);
            }
            if (!s.Announced) {
                m_out.Opened(it->first, s.Proto, s.Owner.Pid, s.Owner.Start, s.Local, s.Remote, s.Existing, s.In,
                             s.Out);
                s.Announced = true;
                s.SentIn = s.In;
                s.SentOut = s.Out;
            }
            if (s.In != s.SentIn || s.Out != s.SentOut || s.Closed)
                m_out.Totals(s.Closed, it->first, s.In, s.Out);
        } else if (s.Closed && !s.HasOwner && !s.Existing) {
            m_unattributed += s.In + s.Out;
        }
        s.SentIn = s.In;
        s.SentOut = s.Out;
        if (s.Closed) {
            if (s.Proto == IPPROTO_UDP) {
                const auto u = m_udpByLocal.find(s.Local);
                if (u != m_udpByLocal.end() && u->second == it->first)
                    m_udpByLocal.erase(u);
            } else if (!m_finSeen.empty()) {
                m_finSeen.erase(TupleKey(s.Local, s.Remote));
            }
            it = m_sockets.erase(it);
        } else {
            ++it;
        }
    }
    m_destroyLost = false;
    if (m_generation % 60 == 0) {
        std::set<TOwner> live;
        for (const auto& [cookie, socket] : m_sockets)
            if (socket.HasOwner)
                live.insert(socket.Owner);
        m_owners.Retain(live);
    }
    // FINs of connections never followed would pile up.
    if (m_finSeen.size() > 65536)
        m_finSeen.clear();
    pcap_stat stats{};
    unsigned dropped = 0;
    if (m_pcap && pcap_stats(m_pcap, &stats) == 0)
        dropped = stats.ps_drop;
    m_out.End(m_unattributed, dropped);
    m_out.Flush();
}

void TFlowTracker::Run()
{
    constexpr uint64_t kCaptureBatchMs = 20;
    uint64_t lastCapture = 0;
    for (;;) {
        // Under a stream of datagrams the capture is read at most every 20 ms.
        const uint64_t now = NowMs();
        const bool captureDue = m_pcap && now - lastCapture >= kCaptureBatchMs;
        pollfd fds[3] = {{STDIN_FILENO, POLLIN, 0},
                         {m_diag.DestroyedFd(), POLLIN, 0},
                         {captureDue ? pcap_get_selectable_fd(m_pcap) : -1, POLLIN, 0}};
        const int timeout = m_pcap && !captureDue ? static_cast<int>(kCaptureBatchMs - (now - lastCapture)) : -1;
        if (poll(fds, 3, timeout) < 0 && errno != EINTR)
            return;
        if (m_pcap && ((fds[2].revents & POLLIN) || NowMs() - lastCapture >= kCaptureBatchMs)) {
            // Idle again once a read finds nothing: then the capture wakes us at once.
            lastCapture = DrainCapture() > 0 ? NowMs() : 0;
            ResolveOwners();
        }
        if (fds[1].revents & POLLIN) {
            DrainCapture();
            DrainDestroyed();
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            char request[64];
            const ssize_t n = read(STDIN_FILENO, request, sizeof request);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
                return;  // the program ended
            if (n > 0)
                AnswerPoll();
        }
    }
}

}  // namespace quellix::flow
