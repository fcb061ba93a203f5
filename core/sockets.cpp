/*
 * Puts a time limit and a way to interrupt on socket calls, while the descriptors themselves never
 * block. A transfer tries send or recv first and turns to WaitSocket only when the socket is not
 * ready; a connect is started and then waited for in the same way. WaitSocket polls the socket
 * together with the waker's eventfd, so a Set from another thread ends the wait. Deadlines are
 * computed once on entry, so a retry does not lengthen them.
 */
#include "core/sockets.h"

#include "general/date_time.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quellix {

// --- TSocket ---------------------------------------------------------------------------

TSocket& TSocket::operator=(TSocket&& other) noexcept
{
    // Without this test a self-move would close the very descriptor it is to keep. Release leaves
    // other at -1, so one object alone closes it.
    if (this != &other) {
        Close();
        m_fd = other.Release();
    }
    return *this;
}

TSocket TSocket::Create(int type)
{
    return TSocket(::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
}

int TSocket::Release()
{
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

void TSocket::Close()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

// --- TSocketWaker ------------------------------------------------------------------------

TSocketWaker::TSocketWaker() : m_fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

TSocketWaker::~TSocketWaker()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void TSocketWaker::Set()
{
    // Never read back: the counter stays above zero, so every later poll sees it.
    const uint64_t one = 1;
    // Without an eventfd this does nothing, IsSet stays false and WaitSocket watches the socket
    // alone. A write fails with EAGAIN only when the counter is full, and then it is readable
    // anyway.
    if (m_fd >= 0) {
        [[maybe_unused]] const ssize_t n = ::write(m_fd, &one, sizeof one);
    }
}

bool TSocketWaker::IsSet() const
{
    if (m_fd < 0)
        return false;
    pollfd p{m_fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

// --- waits and transfers ---------------------------------------------------------------------

namespace {

// Milliseconds left of a deadline on the monotonic tick; -1 stands for no limit.
int Remaining(uint64_t deadline, bool unlimited)
{
    if (unlimited)
        return -1;
    const uint64_t now = GetTickCount64();
    // With a deadline of 5000, a tick of 4800 leaves 200; at 5100 the test gives 0 where the
    // unsigned difference would wrap.
    return now >= deadline ? 0 : static_cast<int>(deadline - now);
}

}  // namespace

TWaitResult WaitSocket(int fd, short events, const TSocketWaker& waker, int timeoutMs)
{
    const bool unlimited = timeoutMs < 0;
    const uint64_t deadline = GetTickCount64() + (unlimited ? 0 : static_cast<uint64_t>(timeoutMs));
    for (;;) {
        pollfd p[2] = {{fd, events, 0}, {waker.Fd(), POLLIN, 0}};
        const int n = ::poll(p, waker.Fd() >= 0 ? 2 : 1, Remaining(deadline, unlimited));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return TWaitResult::Failed;
        }
        // Looked at before the socket, so a wake wins when both are ready. With one entry polled,
        // this revents keeps its initial 0.
        if (p[1].revents != 0)
            return TWaitResult::Woken;
        if (n == 0)
            return TWaitResult::TimedOut;
        if (p[0].revents & POLLNVAL)
            return TWaitResult::Failed;
        return TWaitResult::Ready;
    }
}

namespace {

// The loop of SendAll and ReceiveExact: `transfer(done)` moves bytes from offset done
// on (send or recv); when the socket is not ready it waits for `events` within what is
// left of the time-out. A transfer of 0 bytes (for a receive, an orderly close) or an
// error ends it with false.
template <typename TTransfer>
bool TransferAll(int fd, short events, size_t length, const TSocketWaker& waker, int timeoutMs, TTransfer transfer)
{
    const bool unlimited = timeoutMs < 0;
    const uint64_t deadline = GetTickCount64() + (unlimited ? 0 : static_cast<uint64_t>(timeoutMs));
    size_t done = 0;
    while (done < length) {
        // Asked before each piece, since a transfer that never has to wait would not otherwise
        // notice the waker.
        if (waker.IsSet())
            return false;
        const ssize_t n = transfer(done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n == 0)
            return false;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            const int left = Remaining(deadline, unlimited);
            if (left == 0 || WaitSocket(fd, events, waker, left) != TWaitResult::Ready)
                return false;
            continue;
        }
        return false;
    }
    return true;
}

}  // namespace

bool SendAll(int fd, const void* data, size_t length, const TSocketWaker& waker, int timeoutMs)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    // If send takes 4000 of 10000 bytes, the next call starts at bytes + 4000 with 6000 to go.
    return TransferAll(fd, POLLOUT, length, waker, timeoutMs,
                       [&](size_t done) { return ::send(fd, bytes + done, length - done, MSG_NOSIGNAL); });
}

bool ReceiveExact(int fd, void* data, size_t length, const TSocketWaker& waker, int timeoutMs)
{
    auto* bytes = static_cast<uint8_t*>(data);
    // On false, the bytes that did arrive stay in data, and their number is not reported.
    return TransferAll(fd, POLLIN, length, waker, timeoutMs,
                       [&](size_t done) { return ::recv(fd, bytes + done, length - done, 0); });
}

TSocket ConnectTcp(uint32_t v4, uint16_t port, const TSocketWaker& waker, int timeoutMs)
{
    TSocket socket = TSocket::Create(SOCK_STREAM);
    if (!socket.Valid())
        return socket;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = v4;
    if (::connect(socket.Fd(), reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0)
        return socket;
    // Both mean that the attempt goes on in the system, so it is waited for rather than repeated.
    if (errno != EINPROGRESS && errno != EINTR)
        return TSocket();
    if (WaitSocket(socket.Fd(), POLLOUT, waker, timeoutMs) != TWaitResult::Ready)
        return TSocket();
    int error = 0;
    socklen_t size = sizeof error;
    // A failed attempt makes the socket writable too; SO_ERROR tells the two apart, 0 being a
    // connection.
    if (::getsockopt(socket.Fd(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0)
        return TSocket();
    return socket;
}

bool BindAnyIPv4(int fd, uint16_t port, bool reuseAddress)
{
    const int on = 1;
    // Has to come before bind, which is where the option counts.
    if (reuseAddress && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
        return false;
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(INADDR_ANY);
    return ::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0;
}

const char* SocketErrorText(int error)
{
    return std::strerror(error);
}

}  // namespace quellix
