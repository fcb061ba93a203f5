// Netlink request/reply exchanges over libmnl, shared by the Linux network views,
// and the non-blocking read of joined multicast groups. Blocking with a receive
// time-out; one outstanding request per socket.
#include "core/linux/netlink.h"

#include <QString>

#include <cerrno>
#include <cstring>
#include <exception>
#include <sys/socket.h>
#include <sys/time.h>

#include <linux/netlink.h>

namespace quellix {

TNetlinkSocket::TNetlinkSocket(int bus, unsigned groups)
{
    m_nl = mnl_socket_open2(bus, SOCK_CLOEXEC);
    if (m_nl == nullptr) {
        m_error = errno;
        return;
    }
    // Without the time-out a lost reply would block the caller (the one-second tick)
    // for good: a socket that cannot have it is not used.
    const timeval tv{2, 0};
    if (mnl_socket_bind(m_nl, groups, MNL_SOCKET_AUTOPID) < 0
        || setsockopt(mnl_socket_get_fd(m_nl), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) != 0) {
        m_error = errno;
        mnl_socket_close(m_nl);
        m_nl = nullptr;
        return;
    }
    m_portId = mnl_socket_get_portid(m_nl);
    m_buffer.reset(new char[kBufferSize]);
}

TNetlinkSocket::~TNetlinkSocket()
{
    if (m_nl != nullptr)
        mnl_socket_close(m_nl);
}

bool TNetlinkSocket::EnableStrictChecking()
{
    if (m_nl == nullptr)
        return false;
    int on = 1;
    return mnl_socket_setsockopt(m_nl, NETLINK_GET_STRICT_CHK, &on, sizeof(on)) == 0;
}

namespace {

// The caller's callback sees each message until it stops, fails or throws; the rest
// of the reply is still read, so that the next request on the socket starts clean.
struct TContext {
    const TNetlinkSocket::TOnMessage* OnMessage = nullptr;
    bool Stopped = false;
    bool Failed = false;
    std::exception_ptr Thrown;
};

// Runs inside mnl_cb_run, C code built without unwind tables: nothing may leave it
// by an exception. What the callback throws is kept and rethrown by Request.
int Trampoline(const nlmsghdr* nlh, void* data) noexcept
{
    auto* context = static_cast<TContext*>(data);
    if (context->Stopped)
        return MNL_CB_OK;
    int rc = MNL_CB_ERROR;
    try {
        rc = (*context->OnMessage)(nlh);
    } catch (...) {
        context->Thrown = std::current_exception();
    }
    if (rc == MNL_CB_STOP) {
        context->Stopped = true;
    } else if (rc < MNL_CB_STOP) {
        context->Stopped = true;
        context->Failed = true;
    }
    return MNL_CB_OK;
}

}  // namespace

bool TNetlinkSocket::Request(nlmsghdr* request, const TOnMessage& onMessage)
{
    if (m_nl == nullptr) {
        m_error = EBADF;
        return false;
    }
    request->nlmsg_seq = ++m_seq;
    request->nlmsg_pid = 0;
    if (mnl_socket_sendto(m_nl, request, request->nlmsg_len) < 0) {
        m_error = errno;
        return false;
    }
    TContext context;
    context.OnMessage = &onMessage;
    for (;;) {
        const ssize_t n = mnl_socket_recvfrom(m_nl, m_buffer.get(), kBufferSize);
        if (n < 0) {
            m_error = errno;
            if (context.Thrown)
                std::rethrow_exception(context.Thrown);
            return false;
        }
        errno = 0;
        const int rc = mnl_cb_run(m_buffer.get(), static_cast<size_t>(n), m_seq, m_portId, &Trampoline, &context);
        if (rc == MNL_CB_STOP) {
            m_error = context.Failed ? EPROTO : 0;
            if (context.Thrown)
                std::rethrow_exception(context.Thrown);
            return !context.Failed;
        }
        if (rc < 0) {
            // The kernel's own error (errno), or EINTR: the dump was interrupted by a
            // concurrent change (NLM_F_DUMP_INTR) and may be incomplete; the caller
            // retries or gives up. What is left of the reply is discarded.
            m_error = errno != 0 ? errno : EPROTO;
            Drain();
            if (context.Thrown)
                std::rethrow_exception(context.Thrown);
            return false;
        }
    }
}

bool TNetlinkSocket::ReadAnnouncements(const std::function<void(const nlmsghdr*)>& onMessage)
{
    if (m_nl == nullptr) {
        m_error = EBADF;
        return false;
    }
    const int fd = mnl_socket_get_fd(m_nl);
    bool complete = true;
    m_error = 0;
    for (;;) {
        sockaddr_nl from{};
        socklen_t fromLength = sizeof(from);
        const ssize_t n = ::recvfrom(fd, m_buffer.get(), kBufferSize, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
                                     &fromLength);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return complete;
            if (errno == EINTR)
                continue;
            // ENOBUFS: the queue overflowed and announcements were lost. Reading on
            // empties what is still queued; the caller starts again from a dump.
            m_error = errno;
            complete = false;
            if (errno != ENOBUFS)
                return false;
            continue;
        }
        // Only the kernel (port 0) announces; a datagram from another socket is none.
        if (fromLength < sizeof(from) || from.nl_pid != 0)
            continue;
        int left = static_cast<int>(n);
        for (const auto* nlh = reinterpret_cast<const nlmsghdr*>(m_buffer.get()); mnl_nlmsg_ok(nlh, left);
             nlh = mnl_nlmsg_next(nlh, &left)) {
            if (nlh->nlmsg_type >= NLMSG_MIN_TYPE)
                onMessage(nlh);
        }
    }
}

void TNetlinkSocket::Drain()
{
    const int fd = mnl_socket_get_fd(m_nl);
    for (;;) {
        // Each read lets the kernel queue the next part of a dump, so a non-blocking
        // read finds every remaining part; nothing queued means nothing remains.
        const ssize_t n = ::recv(fd, m_buffer.get(), kBufferSize, MSG_DONTWAIT);
        if (n <= 0)
            return;
        int left = static_cast<int>(n);
        for (const nlmsghdr* nlh = reinterpret_cast<const nlmsghdr*>(m_buffer.get()); mnl_nlmsg_ok(nlh, left);
             nlh = mnl_nlmsg_next(nlh, &left)) {
            if (nlh->nlmsg_type == NLMSG_DONE || nlh->nlmsg_type == NLMSG_ERROR)
                return;
        }
    }
}

bool NlAttrU8(const nlattr* attr, uint8_t& value)
{
    if (attr == nullptr || mnl_attr_validate(attr, MNL_TYPE_U8) < 0)
        return false;
    value = mnl_attr_get_u8(attr);
    return true;
}

bool NlAttrU16(const nlattr* attr, uint16_t& value)
{
    if (attr == nullptr || mnl_attr_validate(attr, MNL_TYPE_U16) < 0)
        return false;
    value = mnl_attr_get_u16(attr);
    return true;
}

bool NlAttrU32(const nlattr* attr, uint32_t& value)
{
    if (attr == nullptr || mnl_attr_validate(attr, MNL_TYPE_U32) < 0)
        return false;
    value = mnl_attr_get_u32(attr);
    return true;
}

QString NlAttrString(const nlattr* attr)
{
    if (attr == nullptr || mnl_attr_validate(attr, MNL_TYPE_NUL_STRING) < 0)
        return QString();
    return QString::fromUtf8(mnl_attr_get_str(attr));
}

}  // namespace quellix
