// A thin layer over POSIX sockets for the engine's own protocols: an owning socket
// handle, a waker (eventfd) that ends any wait of the thread that uses the socket,
// and waits, sends, receives and connects bounded by a time-out, all through poll().
// A thread blocked here is woken by its waker or by shutdown(), never by another
// thread closing the descriptor under it (the number could be reused at once).
// Only IPv4 is handled: the peer exchange is IPv4 broadcast by nature.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quellix {

// An owned file descriptor; closed when it goes. Move-only.
class TSocket {
public:
    TSocket() = default;
    explicit TSocket(int fd) : m_fd(fd) {}
    ~TSocket() { Close(); }
    TSocket(TSocket&& other) noexcept : m_fd(other.Release()) {}
    TSocket& operator=(TSocket&& other) noexcept;
    TSocket(const TSocket&) = delete;
    TSocket& operator=(const TSocket&) = delete;

    // A non-blocking, close-on-exec socket of the given type (SOCK_DGRAM,
    // SOCK_STREAM); invalid when the system refuses (errno tells why).
    static TSocket Create(int type);

    int Fd() const { return m_fd; }
    bool Valid() const { return m_fd >= 0; }
    int Release();
    void Close();

private:
    int m_fd = -1;
};

// An eventfd that stays signalled once set: every wait of the owning thread ends at
// once after Set(). Set is safe from any thread and async-signal-safe.
class TSocketWaker {
public:
    TSocketWaker();
    ~TSocketWaker();
    TSocketWaker(const TSocketWaker&) = delete;
    TSocketWaker& operator=(const TSocketWaker&) = delete;

    void Set();
    bool IsSet() const;
    int Fd() const { return m_fd; }

private:
    int m_fd = -1;
};

enum class TWaitResult : uint8_t { Ready, TimedOut, Woken, Failed };

// Waits until fd is readable (events POLLIN) or writable (POLLOUT), the waker is
// set, or timeoutMs passes (negative: no limit). A hang-up or error on fd counts as
// Ready: the next call on it tells what happened. EINTR is retried.
TWaitResult WaitSocket(int fd, short events, const TSocketWaker& waker, int timeoutMs);

// Sends all `length` bytes within timeoutMs (the whole send, not per piece); false
// on time-out, wake, error or a peer that went away. MSG_NOSIGNAL: never SIGPIPE.
bool SendAll(int fd, const void* data, size_t length, const TSocketWaker& waker, int timeoutMs);
// Receives exactly `length` bytes within timeoutMs; false on time-out, wake, error
// or an orderly close before the last byte.
bool ReceiveExact(int fd, void* data, size_t length, const TSocketWaker& waker, int timeoutMs);

// A TCP connection to IPv4 address v4 (network order) and port, made within
// timeoutMs; invalid on refusal, time-out, wake or error.
TSocket ConnectTcp(uint32_t v4, uint16_t port, const TSocketWaker& waker, int timeoutMs);

// Binds to 0.0.0.0:port; reuseAddress sets SO_REUSEADDR first (for a TCP listener,
// so a restarted copy need not wait for old connections' TIME_WAIT; never for UDP,
// where it would let a second socket share the port). False with errno set.
bool BindAnyIPv4(int fd, uint16_t port, bool reuseAddress);

// The text of errno for log lines.
const char* SocketErrorText(int error);

}  // namespace quellix
