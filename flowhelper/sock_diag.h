// The kernel's socket tables through NETLINK_SOCK_DIAG: full TCP and UDP dumps, the
// exact look-up of one TCP socket by its four ends, and the TCP and UDP close
// notifications (which need a socket of their own, bound before joining). Each answer is handed to
// a sink as one decoded entry; what the entries mean for the books is the tracker's.
#pragma once

#include "flowhelper/endpoint.h"

#include <linux/tcp.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

struct mnl_socket;
struct nlmsghdr;

namespace quellix::flow {

// The kernel's TCP states (include/net/tcp_states.h).
enum : uint8_t {
    TCP_STATE_SYN_SENT = 2,
    TCP_STATE_FIN_WAIT1 = 4,
    TCP_STATE_FIN_WAIT2 = 5,
    TCP_STATE_TIME_WAIT = 6,
    TCP_STATE_CLOSE_WAIT = 8,
    TCP_STATE_LAST_ACK = 9,
    TCP_STATE_LISTEN = 10,
    TCP_STATE_CLOSING = 11,
    TCP_STATE_NEW_SYN_RECV = 12,
};

struct TDiagEntry {
    uint64_t Cookie = 0;  // stable per socket, the same in its close notification
    TEndpoint Local;
    TEndpoint Remote;
    uint64_t Inode = 0;  // 0 in close notifications and TIME_WAIT entries
    uint8_t State = 0;
    // TCP only, and only when the kernel's INFO reaches the payload counters
    // (tcpi_bytes_acked, tcpi_bytes_received); TIME_WAIT entries carry none.
    bool HasInfo = false;
    // The INFO reaches tcpi_data_segs_in (4.6) and tcpi_bytes_sent with
    // tcpi_bytes_retrans (4.19): what the socket received in segments with payload,
    // and the payload it put on the wire.
    bool HasSegs = false;
    bool HasSent = false;
    tcp_info Info{};  // the kernel's may be longer: the part Debian's header knows
};

class TSockDiagSink {
public:
    // A TCP socket from a dump or a look-up (destroyed false) or from a close
    // notification (destroyed true).
    virtual void OnTcp(const TDiagEntry& entry, bool destroyed) = 0;
    // A UDP socket from a dump (destroyed false) or from a close notification.
    virtual void OnUdp(const TDiagEntry& entry, bool destroyed) = 0;

protected:
    ~TSockDiagSink() = default;
};

class TSockDiag {
public:
    explicit TSockDiag(TSockDiagSink& sink) : m_sink(sink) {}
    ~TSockDiag();
    TSockDiag(const TSockDiag&) = delete;
    TSockDiag& operator=(const TSockDiag&) = delete;

    // Both sockets: the one for requests and the one for close notifications.
    // smallBuffer: the notifications' receive buffer is left as small as the kernel
    // allows, so that a burst of closes overflows it (for tests).
    bool Open(bool smallBuffer = false);
    bool DumpTcp(int family);
    bool DumpUdp(int family);
    // The socket with these ends, whatever its state, to the sink when it exists.
    void LookUpTcp(const TEndpoint& local, const TEndpoint& remote);
    // Hands every close notification held or queued to the sink. True when some
    // were lost (the receive buffer overflowed, or too many were held).
    bool DrainDestroyed();
    // Takes the queued close notifications out of the kernel's receive buffer and
    // holds them, unread, for the next DrainDestroyed: called during long work, so
    // that a burst of closes meanwhile does not overflow the buffer.
    void HoldDestroyed();
    // When close notifications were last found lost (CLOCK_REALTIME, µs, the clock of
    // the capture's time stamps); 0: never. Those lost were sent before then.
    uint64_t LossSeenUs() const { return m_lossSeenUs; }
    // The close notifications' descriptor, for poll().
    int DestroyedFd() const;

private:
    bool Exchange(nlmsghdr* request, bool tcp, bool dump = true);
    int OnMessage(const nlmsghdr* nlh, bool tcp, bool destroyed);

    TSockDiagSink& m_sink;
    mnl_socket* m_dump = nullptr;
    mnl_socket* m_destroy = nullptr;
    unsigned m_seq = 1;
    std::vector<char> m_buffer;
    std::vector<char> m_holdBuffer;
    std::deque<std::string> m_held;  // whole datagrams, as received
    size_t m_heldBytes = 0;
    bool m_heldLost = false;
    uint64_t m_lossSeenUs = 0;
    void LossSeen();
    bool m_draining = false;
    static constexpr size_t kHeldBytes = 64u << 20;
};

}  // namespace quellix::flow
