// The socket layer on loopback: a blocked wait ended by the waker from another
// thread (never by closing the descriptor), receives and sends that stop at a close
// or a time-out, and a connect bounded by its time-out against a listener whose
// queue is full.
#include "core/sockets.h"

#include "general/date_time.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <atomic>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quellix {
namespace {

const uint32_t kLoopback = htonl(INADDR_LOOPBACK);

// A loopback listener on a free port with the given backlog.
struct Listener {
    explicit Listener(int backlog = 8)
    {
        socket = TSocket::Create(SOCK_STREAM);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = kLoopback;
        EXPECT_EQ(::bind(socket.Fd(), reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
        EXPECT_EQ(::listen(socket.Fd(), backlog), 0);
        socklen_t size = sizeof at;
        ::getsockname(socket.Fd(), reinterpret_cast<sockaddr*>(&at), &size);
        port = ntohs(at.sin_port);
    }
    TSocket Accept()
    {
        pollfd p{socket.Fd(), POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0)
            return TSocket();
        return TSocket(::accept4(socket.Fd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    }
    TSocket socket;
    uint16_t port = 0;
};

TEST(Sockets, TheWakerEndsABlockedReceiveFromAnotherThread)
{
    Listener listener;
    TSocketWaker waker;
    TSocket client = ConnectTcp(kLoopback, listener.port, waker, 5000);
    ASSERT_TRUE(client.Valid());
    TSocket server = listener.Accept();
    ASSERT_TRUE(server.Valid());

    std::atomic<bool> returned{false};
    bool result = true;
    std::thread reader([&] {
        char buffer[4];
        result = ReceiveExact(client.Fd(), buffer, sizeof buffer, waker, -1);  // no time limit
        returned = true;
    });
    ASSERT_EQ(::send(server.Fd(), "ab", 2, MSG_NOSIGNAL), 2);  // half of what it waits for
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(returned);
    waker.Set();
    reader.join();
    EXPECT_FALSE(result);
    EXPECT_TRUE(waker.IsSet());
    // The descriptor is still ours and open: the waker never touched it.
    EXPECT_GE(::fcntl(client.Fd(), F_GETFD), 0);
    EXPECT_EQ(WaitSocket(client.Fd(), POLLIN, waker, 1000), TWaitResult::Woken);
}

TEST(Sockets, TransfersStopAtACloseOrTheTimeOut)
{
    Listener listener;
    TSocketWaker waker;
    TSocket client = ConnectTcp(kLoopback, listener.port, waker, 5000);
    TSocket server = listener.Accept();
    ASSERT_TRUE(client.Valid() && server.Valid());

    char buffer[8];
    EXPECT_EQ(WaitSocket(client.Fd(), POLLIN, waker, 20), TWaitResult::TimedOut);
    EXPECT_FALSE(ReceiveExact(client.Fd(), buffer, sizeof buffer, waker, 20));

    EXPECT_TRUE(SendAll(server.Fd(), "12345678", 8, waker, 1000));
    EXPECT_TRUE(ReceiveExact(client.Fd(), buffer, 8, waker, 1000));
    EXPECT_EQ(std::string(buffer, 8), "12345678");

    // Closed after three of eight bytes: not a whole answer.
    EXPECT_TRUE(SendAll(server.Fd(), "abc", 3, waker, 1000));
    server.Close();
    EXPECT_FALSE(ReceiveExact(client.Fd(), buffer, 8, waker, 1000));
    // Sending to a closed peer fails instead of raising SIGPIPE.
    std::vector<char> big(1 << 20, 'x');
    EXPECT_FALSE(SendAll(client.Fd(), big.data(), big.size(), waker, 2000));
}

TEST(Sockets, ASendToAReaderThatStopsEndsWithItsTimeOut)
{
    Listener listener;
    TSocketWaker waker;
    TSocket client = ConnectTcp(kLoopback, listener.port, waker, 5000);
    TSocket server = listener.Accept();
    ASSERT_TRUE(client.Valid() && server.Valid());
    std::vector<char> big(64 << 20, 'x');  // more than any socket buffer takes
    const uint64_t start = GetTickCount64();
    EXPECT_FALSE(SendAll(server.Fd(), big.data(), big.size(), waker, 300));
    EXPECT_GE(GetTickCount64() - start, 300u);
}

// Fills a never-accepting listener's queue; answers the port, with the queued
// connections kept in `queued`.
void FillQueue(Listener& listener, std::vector<TSocket>& queued)
{
    TSocketWaker waker;
    for (int i = 0; i < 8; ++i) {
        TSocket s = ConnectTcp(kLoopback, listener.port, waker, 300);
        if (!s.Valid())
            return;
        queued.push_back(std::move(s));
    }
}

TEST(Sockets, ConnectGivesUpAfterItsTimeOut)
{
    // A listener that never accepts, its queue filled: further handshakes go unanswered.
    Listener listener(0);
    std::vector<TSocket> queued;
    FillQueue(listener, queued);
    ASSERT_LT(queued.size(), 8u) << "every connect was taken into the queue";
    TSocketWaker waker;
    const uint64_t start = GetTickCount64();
    EXPECT_FALSE(ConnectTcp(kLoopback, listener.port, waker, 300).Valid());
    EXPECT_GE(GetTickCount64() - start, 300u);
}

TEST(Sockets, AConnectRefusedOrWokenReturnsAtOnce)
{
    uint16_t closedPort = 0;
    {
        Listener gone;
        closedPort = gone.port;
    }
    TSocketWaker waker;
    EXPECT_FALSE(ConnectTcp(kLoopback, closedPort, waker, 5000).Valid());

    Listener listener(0);
    std::vector<TSocket> queued;
    FillQueue(listener, queued);
    waker.Set();
    // A set waker ends the attempt long before its minute.
    const uint64_t start = GetTickCount64();
    EXPECT_FALSE(ConnectTcp(kLoopback, listener.port, waker, 60000).Valid());
    EXPECT_LT(GetTickCount64() - start, 30000u);
}

}  // namespace
}  // namespace quellix
