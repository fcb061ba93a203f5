// Requests as PLATFORM-NOTES measured them: INET_DIAG_INFO is longer here than
// Debian's struct tcp_info (copy the smaller); TIME_WAIT and half-open entries carry
// no counters and no owner, so dumps leave them out.
#include "flowhelper/sock_diag.h"

#include "wire/nl_request.h"

#include <libmnl/libmnl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <utility>

namespace quellix::flow {

namespace {

TEndpoint MakeEndpoint(uint8_t family, const __be32* addr, __be16 port)
{
    TEndpoint e;
    e.Family = family;
    memcpy(e.Addr.data(), addr, family == AF_INET ? 4 : 16);
    e.Port = ntohs(port);
    return e;
}

}  // namespace

TSockDiag::~TSockDiag()
{
    if (m_dump)
        mnl_socket_close(m_dump);
    if (m_destroy)
        mnl_socket_close(m_destroy);
}

bool TSockDiag::Open(bool smallBuffer)
{
    m_buffer.resize(MNL_SOCKET_BUFFER_SIZE * 4);
    m_holdBuffer.resize(MNL_SOCKET_BUFFER_SIZE * 4);
    m_dump = mnl_socket_open2(NETLINK_SOCK_DIAG, SOCK_CLOEXEC);
    if (!m_dump || mnl_socket_bind(m_dump, 0, MNL_SOCKET_AUTOPID) < 0)
        return false;
    // Bind before joining: an unbound socket accepts the membership and hears nothing.
    m_destroy = mnl_socket_open2(NETLINK_SOCK_DIAG, SOCK_CLOEXEC | SOCK_NONBLOCK);
    // UDP too: a socket that sends, hears its answer and closes between two dumps is
    // known only from its notification (its cookie names its owner at birth).
    const unsigned groups = (1u << (SKNLGRP_INET_TCP_DESTROY - 1)) | (1u << (SKNLGRP_INET6_TCP_DESTROY - 1))
                            | (1u << (SKNLGRP_INET_UDP_DESTROY - 1)) | (1u << (SKNLGRP_INET6_UDP_DESTROY - 1));
    if (!m_destroy || mnl_socket_bind(m_destroy, groups, MNL_SOCKET_AUTOPID) < 0)
        return false;
    // SO_RCVBUF is capped at net.core.rmem_max (212,992 bytes on a stock system,
    // some 200 notifications, a fifth of a second of a server's closes);
    // SO_RCVBUFFORCE passes it where cap_net_admin is held, as it still is here.
    const int fd = mnl_socket_get_fd(m_destroy);
    int size = smallBuffer ? 1 : 8 << 20;
    if (smallBuffer || setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    return true;
}

int TSockDiag::DestroyedFd() const
{
    return mnl_socket_get_fd(m_destroy);
}

bool TSockDiag::Exchange(nlmsghdr* request, bool tcp, bool dump)
{
    request->nlmsg_seq = ++m_seq;
    if (mnl_socket_sendto(m_dump, request, request->nlmsg_len) < 0)
        return false;
    const unsigned port = mnl_socket_get_portid(m_dump);
    for (;;) {
        const ssize_t n = mnl_socket_recvfrom(m_dump, m_buffer.data(), m_buffer.size());
        if (n <= 0)
            return false;
        struct TCtx {
            TSockDiag* Self;
            bool Tcp;
        } ctx{this, tcp};
        const int rc = mnl_cb_run(
            m_buffer.data(), static_cast<size_t>(n), m_seq, port,
            [](const nlmsghdr* nlh, void* data) {
                auto* c = static_cast<TCtx*>(data);
                return c->Self->OnMessage(nlh, c->Tcp, false);
            },
            &ctx);
        if (rc == MNL_CB_STOP || (rc >= 0 && !dump))
            return true;
        if (rc < 0)
            return errno == ENOENT;  // a single look-up of a socket that is gone
    }
}

bool TSockDiag::DumpTcp(int family)
{
    TNlRequest<inet_diag_req_v2> req(SOCK_DIAG_BY_FAMILY, NLM_F_DUMP);
    req->sdiag_family = static_cast<uint8_t>(family);
    req->sdiag_protocol = IPPROTO_TCP;
    // TIME_WAIT entries and half-open requests carry no counters (and no owner).
    req->idiag_states = ~0u & ~(1u << TCP_STATE_TIME_WAIT) & ~(1u << TCP_STATE_NEW_SYN_RECV);
    req->idiag_ext = 1 << (INET_DIAG_INFO - 1);
    return Exchange(req.Message(), true);
}

bool TSockDiag::DumpUdp(int family)
{
    TNlRequest<inet_diag_req_v2> req(SOCK_DIAG_BY_FAMILY, NLM_F_DUMP);
    req->sdiag_family = static_cast<uint8_t>(family);
    req->sdiag_protocol = IPPROTO_UDP;
    req->idiag_states = ~0u;
    return Exchange(req.Message(), false);
}

void TSockDiag::LookUpTcp(const TEndpoint& local, const TEndpoint& remote)
{
    TNlRequest<inet_diag_req_v2> req(SOCK_DIAG_BY_FAMILY, 0);
    req->sdiag_family = local.Family;
    req->sdiag_protocol = IPPROTO_TCP;
    req->idiag_states = ~0u;
    req->idiag_ext = 1 << (INET_DIAG_INFO - 1);
    req->id.idiag_sport = htons(local.Port);
    req->id.idiag_dport = htons(remote.Port);
    memcpy(req->id.idiag_src, local.Addr.data(), 16);
    memcpy(req->id.idiag_dst, remote.Addr.data(), 16);
    req->id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    req->id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    Exchange(req.Message(), true, false);
}

void TSockDiag::LossSeen()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    m_lossSeenUs = static_cast<uint64_t>(now.tv_sec) * 1000000 + static_cast<uint64_t>(now.tv_nsec) / 1000;
}

void TSockDiag::HoldDestroyed()
{
    if (m_draining || !m_destroy)
        return;
    for (;;) {
        const ssize_t n = recv(mnl_socket_get_fd(m_destroy), m_holdBuffer.data(), m_holdBuffer.size(), MSG_DONTWAIT);
        if (n < 0 && errno == ENOBUFS) {
            m_heldLost = true;
            LossSeen();
            continue;
        }
        if (n <= 0)
            return;
        if (m_heldBytes + static_cast<size_t>(n) > kHeldBytes) {
            // Held this long, they are lost as the kernel's buffer would lose them.
            m_heldLost = true;
            LossSeen();
            continue;
        }
        m_held.emplace_back(m_holdBuffer.data(), static_cast<size_t>(n));
        m_heldBytes += static_cast<size_t>(n);
    }
}

bool TSockDiag::DrainDestroyed()
{
    const auto run = [this](const char* bytes, size_t length) {
        mnl_cb_run(
            bytes, length, 0, 0,
            [](const nlmsghdr* nlh, void* data) { return static_cast<TSockDiag*>(data)->OnMessage(nlh, true, true); },
            this);
    };
    // The sink's work may ask to hold the notifications that come meanwhile: they
    // are read here in turn.
    m_draining = true;
    bool lost = m_heldLost;
    m_heldLost = false;
    while (!m_held.empty()) {
        const std::string datagram = std::move(m_held.front());
        m_held.pop_front();
        m_heldBytes -= datagram.size();
        run(datagram.data(), datagram.size());
    }
    for (;;) {
        const ssize_t n = recv(mnl_socket_get_fd(m_destroy), m_buffer.data(), m_buffer.size(), MSG_DONTWAIT);
        if (n <= 0) {
            // ENOBUFS: notifications were lost; the caller takes what its next dump
            // no longer lists for closed.
            if (n < 0 && errno == ENOBUFS) {
                lost = true;
                LossSeen();
                continue;
            }
            m_draining = false;
            return lost;
        }
        run(m_buffer.data(), static_cast<size_t>(n));
    }
}

int TSockDiag::OnMessage(const nlmsghdr* nlh, bool tcp, bool destroyed)
{
    if (nlh->nlmsg_type != SOCK_DIAG_BY_FAMILY || mnl_nlmsg_get_payload_len(nlh) < sizeof(inet_diag_msg))
        return MNL_CB_OK;
    const auto* msg = static_cast<const inet_diag_msg*>(mnl_nlmsg_get_payload(nlh));
    TDiagEntry entry;
    entry.Cookie = msg->id.idiag_cookie[0] | (static_cast<uint64_t>(msg->id.idiag_cookie[1]) << 32);
    entry.Local = MakeEndpoint(msg->idiag_family, msg->id.idiag_src, msg->id.idiag_sport);
    entry.Remote = MakeEndpoint(msg->idiag_family, msg->id.idiag_dst, msg->id.idiag_dport);
    entry.Inode = msg->idiag_inode;
    entry.State = msg->idiag_state;
    if (!tcp) {
        m_sink.OnUdp(entry, false);
        return MNL_CB_OK;
    }
    if (msg->idiag_family != AF_INET && msg->idiag_family != AF_INET6)
        return MNL_CB_OK;
    const auto* attrs = static_cast<const char*>(mnl_nlmsg_get_payload_offset(nlh, sizeof(inet_diag_msg)));
    const char* tail = static_cast<const char*>(mnl_nlmsg_get_payload_tail(nlh));
    // Close notifications of every protocol come through one socket; each names its
    // protocol in an attribute that comes before the INFO.
    for (auto* attr = reinterpret_cast<const nlattr*>(attrs);
         mnl_attr_ok(attr, static_cast<int>(tail - reinterpret_cast<const char*>(attr)));
         attr = mnl_attr_next(attr)) {
        if (mnl_attr_get_type(attr) == INET_DIAG_PROTOCOL && mnl_attr_get_payload_len(attr) >= 1) {
            const uint8_t protocol = mnl_attr_get_u8(attr);
            if (protocol == IPPROTO_UDP && destroyed) {
                m_sink.OnUdp(entry, true);
                return MNL_CB_OK;
            }
            if (protocol != IPPROTO_TCP)
                return MNL_CB_OK;
        }
        if (mnl_attr_get_type(attr) == INET_DIAG_INFO) {
            const size_t length = mnl_attr_get_payload_len(attr);
            memcpy(&entry.Info, mnl_attr_get_payload(attr), std::min(length, sizeof entry.Info));
            // A kernel too old to count payload (before 4.1) gives nothing to book.
            entry.HasInfo = length >= offsetof(tcp_info, tcpi_bytes_received) + sizeof entry.Info.tcpi_bytes_received;
            entry.HasSegs = length >= offsetof(tcp_info, tcpi_data_segs_in) + sizeof entry.Info.tcpi_data_segs_in;
            entry.HasSent = length >= offsetof(tcp_info, tcpi_bytes_retrans) + sizeof entry.Info.tcpi_bytes_retrans;
        }
    }
    m_sink.OnTcp(entry, destroyed);
    return MNL_CB_OK;
}

}  // namespace quellix::flow
