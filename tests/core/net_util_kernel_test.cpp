// The Linux adapter list, connection table, ping and neighbour resolution against the
// real kernel, inside two network namespaces joined by a veth pair (tests/support/
// netns.h). Needs root; skips with a message otherwise. All traffic stays between
// the two namespaces.
#include "core/linux/net_util.h"
#include "core/linux/wireless.h"
#include "core/net_util.h"

#include "general/guard.h"
#include "general/log.h"
#include "support/log_capture.h"
#include "support/netns.h"
#include "support/test_env.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>

using namespace quellix;
using quellix::test::LogCapture;
using quellix::test::TNetnsLab;

namespace {

using Clock = std::chrono::steady_clock;

// A text that does not parse records a failure but does not stop the test, because EXPECT lets the
// function go on and return whatever `a` then holds.
TIPAddr Addr(const char* text)
{
    TIPAddr a;
    EXPECT_TRUE(IPAddrFromStr(QString::fromLatin1(text), a)) << text;
    return a;
}

// Uses the steady clock, so a change of the wall time cannot distort a measurement. The cast cuts
// off fractions: 299.9 ms counts as 299.
long long MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A socket closed with its scope.
class TSocket {
public:
    // SOCK_CLOEXEC keeps the descriptor out of helper programs the test starts. A failed socket()
    // leaves -1, which Close() skips.
    TSocket(int family, int type) : m_fd(::socket(family, type | SOCK_CLOEXEC, 0)) {}
    // Takes over a descriptor that already exists, here one from accept4(), and closes it later. A
    // failed accept4() gives -1, so callers check Fd() before going on.
    explicit TSocket(int fd) : m_fd(fd) {}
    ~TSocket() { Close(); }
    // Two copies would each close the same number, and the second close could hit an unrelated
    // descriptor that had reused it.
    TSocket(const TSocket&) = delete;
    TSocket& operator=(const TSocket&) = delete;
    int Fd() const { return m_fd; }
    // May be called before the scope ends, as the TIME_WAIT steps do. Setting -1 makes the
    // destructor's later call do nothing, instead of closing a number the process may have handed
    // out again.
    void Close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

sockaddr_storage SockAddr(const char* address, uint16_t port, socklen_t& length)
{
    sockaddr_storage ss{};
    auto* sin = reinterpret_cast<sockaddr_in*>(&ss);
    auto* sin6 = reinterpret_cast<sockaddr_in6*>(&ss);
    if (inet_pton(AF_INET, address, &sin->sin_addr) == 1) {
        sin->sin_family = AF_INET;
        sin->sin_port = htons(port);
        length = sizeof(sockaddr_in);
    } else {
        EXPECT_EQ(inet_pton(AF_INET6, address, &sin6->sin6_addr), 1) << address;
        sin6->sin6_family = AF_INET6;
        sin6->sin6_port = htons(port);
        length = sizeof(sockaddr_in6);
    }
    return ss;
}

// Binds (port 0: any) and returns the bound port, 0 on failure.
uint16_t Bind(const TSocket& s, const char* address, uint16_t port = 0)
{
    socklen_t length = 0;
    sockaddr_storage ss = SockAddr(address, port, length);
    if (::bind(s.Fd(), reinterpret_cast<sockaddr*>(&ss), length) != 0)
        return 0;
    // getsockname() reads the length as the size of the buffer before it writes the real one, so
    // it must again name the whole storage and not just the address that was bound.
    length = sizeof(ss);
    ::getsockname(s.Fd(), reinterpret_cast<sockaddr*>(&ss), &length);
    return ntohs(ss.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&ss)->sin_port
                                         : reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
}

// The sockets are blocking, so for TCP this returns once the handshake is done. The kernel
// completes it from the listen backlog, which is why one thread can connect first and accept
// afterwards.
bool Connect(const TSocket& s, const char* address, uint16_t port)
{
    socklen_t length = 0;
    sockaddr_storage ss = SockAddr(address, port, length);
    return ::connect(s.Fd(), reinterpret_cast<sockaddr*>(&ss), length) == 0;
}

// For a client that never called Bind() the kernel picks the port during connect(), so ask after
// connecting and before Close(), which gives the descriptor away.
uint16_t LocalPort(const TSocket& s)
{
    sockaddr_storage ss{};
    socklen_t length = sizeof(ss);
    ::getsockname(s.Fd(), reinterpret_cast<sockaddr*>(&ss), &length);
    return ntohs(ss.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&ss)->sin_port
                                         : reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
}

// Returns the first match or null. UDP has no state to compare, so `state` is ignored there and
// the tsNone default suits only UDP lookups; a TCP lookup has to name its state, because a
// listener and its accepted connections share one local endpoint. The pointer is borrowed from the
// table and lives no longer than the table's item.
const TNetStatItem* FindEndpoint(const TNetStat& table, uint8_t protocol, const QString& local,
                                 TNetStatTcpState state = tsNone)
{
    for (const auto& item : table)
        if (item->Protocol == protocol && item->GetLocalEndpoint() == local
            && (protocol == kProtocolUdp || item->State == state))
            return item.get();
    return nullptr;
}

// Keeps the order of the list, so a comparison of the texts also checks the order of the
// addresses.
QStringList AddrTexts(const QList<uint32_t>& values)
{
    QStringList out;
    for (uint32_t v : values)
        out << IPv4ToStr(v);
    return out;
}

// The process's descriptors capped at those open now: every socket made while the
// object lives fails with EMFILE.
class TNoNewDescriptors {
public:
    // The cap is the soft limit of the whole process, so it hits every thread while the object
    // lives. Descriptors already open go on working, but closing one of them makes room for a new
    // one. If a step fails, nothing is capped and Capped() stays false, which the test must check.
    TNoNewDescriptors()
    {
        if (::getrlimit(RLIMIT_NOFILE, &m_saved) != 0)
            return;
        // open() returns the lowest free number, and RLIMIT_NOFILE is one above the highest number
        // allowed. With 0 to 6 in use it returns 7; a limit of 7 then allows only 0 to 6, all
        // taken, so the next descriptor fails.
        const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (lowestFree < 0)
            return;
        ::close(lowestFree);
        // Only the soft limit changes. The hard limit is copied as it was, so the destructor can
        // raise the soft one again.
        rlimit capped = m_saved;
        capped.rlim_cur = static_cast<rlim_t>(lowestFree);
        m_capped = ::setrlimit(RLIMIT_NOFILE, &capped) == 0;
    }
    // Restores only a limit that was really lowered; m_saved is all zeros when getrlimit() failed,
    // and writing that back would leave the process without descriptors.
    ~TNoNewDescriptors()
    {
        if (m_capped)
            ::setrlimit(RLIMIT_NOFILE, &m_saved);
    }
    TNoNewDescriptors(const TNoNewDescriptors&) = delete;
    TNoNewDescriptors& operator=(const TNoNewDescriptors&) = delete;
    bool Capped() const { return m_capped; }

private:
    rlimit m_saved{};
    bool m_capped = false;
};

// Two namespaces joined by one veth pair:
//   ns1 (datagram ICMP allowed)  veth 10.77.1.1/24 fd77::1/64  default via ns2
//   ns2 (raw ICMP only)          veth 10.77.1.2/24 fd77::2/64  default via ns1
// Both forward; ns1 answers 10.98.0.0/16 and fd98::/64 with "unreachable", ns2 does so
// for 10.99.0.0/16 and fd99::/64, so each side can provoke an ICMP error from the other.
class NetKernel : public ::testing::Test {
protected:
    // A fatal failure here ends SetUp(), and GoogleTest then does not run the test's body, so the
    // tests can rely on both namespaces, the veth and the routes being there.
    void SetUp() override
    {
        QX_SKIP_WITHOUT_NETNS();
        lab = std::make_unique<TNetnsLab>();
        ns1 = lab->AddNamespace(true);
        ASSERT_FALSE(ns1.isEmpty()) << lab->Error().toStdString();
        ns2 = lab->AddNamespace(false);
        ASSERT_FALSE(ns2.isEmpty()) << lab->Error().toStdString();
        veth = lab->AddVeth(ns1, ns2);
        ASSERT_FALSE(veth.Name1.isEmpty()) << lab->Error().toStdString();
        struct Side { QString ns, dev; const char *v4, *v6, *gw4, *gw6, *unreach4, *unreach6; } sides[] = {
            {ns1, veth.Name1, "10.77.1.1/24", "fd77::1/64", "10.77.1.2", "fd77::2", "10.98.0.0/16", "fd98::/64"},
            {ns2, veth.Name2, "10.77.1.2/24", "fd77::2/64", "10.77.1.1", "fd77::1", "10.99.0.0/16", "fd99::/64"},
        };
        for (const Side& s : sides) {
            ASSERT_TRUE(lab->AddAddress(s.ns, s.dev, s.v4)) << lab->Error().toStdString();
            ASSERT_TRUE(lab->AddAddress(s.ns, s.dev, s.v6)) << lab->Error().toStdString();
            ASSERT_TRUE(lab->Ip(s.ns, {"route", "add", "default", "via", s.gw4})) << lab->Error().toStdString();
            ASSERT_TRUE(lab->Ip(s.ns, {"-6", "route", "add", "default", "via", s.gw6})) << lab->Error().toStdString();
            ASSERT_TRUE(lab->Ip(s.ns, {"route", "add", "unreachable", s.unreach4})) << lab->Error().toStdString();
            ASSERT_TRUE(lab->Ip(s.ns, {"-6", "route", "add", "unreachable", s.unreach6})) << lab->Error().toStdString();
            // Without forwarding the kernel drops an IPv4 packet meant for another host silently,
            // and the pings that expect an error would run into their time-out instead.
            ASSERT_TRUE(lab->SetSysctl(s.ns, "net.ipv4.ip_forward", "1")) << lab->Error().toStdString();
            ASSERT_TRUE(lab->SetSysctl(s.ns, "net.ipv6.conf.all.forwarding", "1")) << lab->Error().toStdString();
        }
    }

    // Runs fn in a namespace and fails the test when the thread cannot join it.
    void In(const QString& ns, const std::function<void()>& fn)
    {
        // This ASSERT leaves only In(), and one inside `fn` leaves only `fn`. In both cases the
        // calling test goes on with its next statement, so results captured by reference need a
        // sensible starting value.
        ASSERT_TRUE(lab->RunIn(ns, fn)) << lab->Error().toStdString();
    }

    std::unique_ptr<TNetnsLab> lab;
    QString ns1;
    QString ns2;
    TNetnsLab::TVeth veth;
};

}  // namespace

TEST_F(NetKernel, AdapterListShowsTheVethWithAddressesMasksAndGateways)
{
    ASSERT_TRUE(lab->AddAddress(ns1, veth.Name1, "10.78.0.1/16"));
    ASSERT_TRUE(lab->Ip(ns1, {"link", "set", "dev", veth.Name1, "alias", "Test adapter"}));
    const QString mac = lab->MacOf(ns1, veth.Name1);
    ASSERT_FALSE(mac.isEmpty()) << lab->Error().toStdString();
    In(ns1, [&] {
        const auto list = TIfList::CreatePlatform();
        EXPECT_EQ(list->Count(), 1) << "only the veth: lo never appears";
        EXPECT_EQ(list->Find("lo"), nullptr);
        const TIfItem* item = list->Find(veth.Name1);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(HWAddrToStr(item->MAC, u':').toLower(), mac);
        EXPECT_GT(item->IfIndex, 0u);
        EXPECT_EQ(item->DisplayName, "Test adapter");
        EXPECT_EQ(item->ToString(), "Test adapter");
        EXPECT_FALSE(item->IsWireless);
        EXPECT_EQ(item->GetNetworkName(), QString());
        EXPECT_EQ(AddrTexts(item->IPv4Addrs), QStringList({"10.77.1.1", "10.78.0.1"}));
        EXPECT_EQ(AddrTexts(item->IPv4Masks), QStringList({"255.255.255.0", "255.255.0.0"}));
        QStringList v6;
        for (const TIn6_addr& a : item->IPv6Addrs)
            v6 << IPv6ToStr(a);
        // Asks only whether the address is contained, as the kernel normally gives an interface a
        // link-local fe80:: address of its own as well.
        EXPECT_TRUE(v6.contains("fd77::1")) << v6.join(' ').toStdString();
        QStringList gateways;
        for (const TIPAddr& g : item->Gateways)
            gateways << IPAddrToStr(g);
        // The exact comparison also fixes the order, the IPv4 gateway before the IPv6 one.
        EXPECT_EQ(gateways, QStringList({"10.77.1.2", "fd77::2"}));
    });
}

TEST_F(NetKernel, AFailingReadingIsReportedOnceUntilItWorksAgain)
{
    // The sanitizers' first type check of a call on a polymorphic object needs a pipe
    // of its own: the calls of the failing path are made once here, before the
    // descriptors run out (on this thread, with a reader of its own).
    TPlatformIfList warmUp;
    Guard(lcNet, "warming up", [] { throw std::system_error(EMFILE, std::generic_category()); });
    // Started after the warm-up, so the error thrown there is not among the messages counted
    // below.
    LogCapture log;
    const QString step = QStringLiteral("reading the adapter list");
    // One thread, one reader: as the registry's tick makes a list each second.
    In(ns1, [&] {
        {
            // The reader cannot open its sockets: every tick fails the same way.
            TNoNewDescriptors cap;
            ASSERT_TRUE(cap.Capped()) << strerror(errno);
            // Every tick builds a new TPlatformIfList, yet only the first failure may warn. What
            // remembers the failure therefore has to outlive the single list.
            for (int tick = 0; tick < 3; ++tick)
                EXPECT_EQ(TPlatformIfList().Count(), 0) << "tick " << tick;
        }
        // Three failing ticks make one warning with the reason and two debug lines.
        EXPECT_EQ(log.Count(QtWarningMsg, step + QStringLiteral(" failed: ") + QString::fromUtf8(strerror(EMFILE))), 1);
        EXPECT_EQ(log.Count(QtDebugMsg, step + QStringLiteral(" failed again")), 2);
        EXPECT_EQ(log.Count(QtInfoMsg, step + QStringLiteral(" works again")), 0);

        // Descriptors again: the next tick reads the adapters and says so once.
        for (int tick = 0; tick < 2; ++tick)
            EXPECT_NE(TPlatformIfList().Find(veth.Name1), nullptr) << "tick " << tick;
        EXPECT_EQ(log.Count(QtInfoMsg, step + QStringLiteral(" works again")), 1);
        // Matches on the step's name alone, so a warning with any other reason would be counted
        // too; the recovery must not have added one.
        EXPECT_EQ(log.Count(QtWarningMsg, step), 1);
    });
}

TEST_F(NetKernel, AVethIsListedOnlyWhileItIsOperational)
{
    // Takes a fresh reading in ns1 each time. If the namespace cannot be entered, `found` stays
    // false, but In() has already failed the test, so a "not listed" check cannot pass unnoticed.
    auto listed = [&] {
        bool found = false;
        In(ns1, [&] { found = TIfList::CreatePlatform()->Find(veth.Name1) != nullptr; });
        return found;
    };
    EXPECT_TRUE(listed());
    ASSERT_TRUE(lab->SetLinkUp(ns1, veth.Name1, false));
    // The kernel updates the operational state some time after the link command returns. A reading
    // taken without this wait could still see the old state.
    ASSERT_TRUE(lab->WaitOperational(ns1, veth.Name1, false)) << lab->Error().toStdString();
    EXPECT_FALSE(listed()) << "down";
    ASSERT_TRUE(lab->SetLinkUp(ns1, veth.Name1, true));
    ASSERT_TRUE(lab->WaitOperational(ns1, veth.Name1, true)) << lab->Error().toStdString();
    EXPECT_TRUE(listed()) << "up again";
    // Only the far end goes down here; ns1's end stays administratively up but loses its carrier,
    // so the wait watches ns1's side.
    ASSERT_TRUE(lab->SetLinkUp(ns2, veth.Name2, false));
    ASSERT_TRUE(lab->WaitOperational(ns1, veth.Name1, false)) << lab->Error().toStdString();
    EXPECT_FALSE(listed()) << "up, but its peer is down (operstate LOWERLAYERDOWN)";
}

TEST_F(NetKernel, CountersGrowByAtLeastTheBytesSent)
{
    constexpr int kCount = 50;
    constexpr int kPayload = 1000;
    // Ethernet, IPv4 and UDP headers come on top of every payload.
    constexpr uint64_t kMinBytes = uint64_t(kCount) * (kPayload + 14 + 20 + 8);
    // The order is received bytes, sent bytes, received packets, sent packets, and the checks
    // below index by it: [1] and [3] for the sender, [0] and [2] for the receiver.
    auto counters = [&](const QString& ns, const QString& dev) {
        std::array<uint64_t, 4> c{};
        In(ns, [&] {
            const auto list = TIfList::CreatePlatform();
            const TIfItem* item = list->Find(dev);
            ASSERT_NE(item, nullptr);
            c = {item->InOctets, item->OutOctets, item->InUcastPkts, item->OutUcastPkts};
        });
        return c;
    };
    const auto sentBefore = counters(ns1, veth.Name1);
    const auto receivedBefore = counters(ns2, veth.Name2);
    In(ns1, [&] {
        // Unconnected, so the peer's "port unreachable" answers fail no later send.
        TSocket s(AF_INET, SOCK_DGRAM);
        socklen_t length = 0;
        const sockaddr_storage to = SockAddr("10.77.1.2", 9, length);
        const std::string payload(kPayload, 'x');
        for (int i = 0; i < kCount; ++i)
            ASSERT_EQ(::sendto(s.Fd(), payload.data(), payload.size(), 0, reinterpret_cast<const sockaddr*>(&to), length),
                      kPayload);
    });
    const auto sentAfter = counters(ns1, veth.Name1);
    const auto receivedAfter = counters(ns2, veth.Name2);
    // At least 50 * (1000 + 14 + 20 + 8) = 52100 bytes. Only a lower bound holds, because the
    // kernel adds traffic of its own, such as ARP and neighbour discovery.
    EXPECT_GE(sentAfter[1] - sentBefore[1], kMinBytes);
    EXPECT_GE(sentAfter[3] - sentBefore[3], uint64_t(kCount));
    EXPECT_GE(receivedAfter[0] - receivedBefore[0], kMinBytes);
    EXPECT_GE(receivedAfter[2] - receivedBefore[2], uint64_t(kCount));
}

TEST_F(NetKernel, ConnectionTableShowsOurSocketsWithOurProcess)
{
    const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    In(ns1, [&] {
        // A socket belongs to the network namespace of the thread that creates it, so all of them
        // are made inside In().
        TSocket listener(AF_INET, SOCK_STREAM);
        const uint16_t port = Bind(listener, "10.77.1.1");
        ASSERT_NE(port, 0);
        ASSERT_EQ(::listen(listener.Fd(), 8), 0);
        TSocket client(AF_INET, SOCK_STREAM);
        ASSERT_TRUE(Connect(client, "10.77.1.1", port));
        TSocket accepted(::accept4(listener.Fd(), nullptr, nullptr, SOCK_CLOEXEC));
        ASSERT_GE(accepted.Fd(), 0);

        // Dual stack: an IPv4 client of an IPv6 listener shows up as ::ffff:10.77.1.1.
        TSocket dual(AF_INET6, SOCK_STREAM);
        const int off = 0;
        // Set explicitly, since the system's default may be IPv6 only, and before Bind(), after
        // which the kernel refuses the change.
        ASSERT_EQ(::setsockopt(dual.Fd(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off)), 0);
        const uint16_t dualPort = Bind(dual, "::");
        ASSERT_EQ(::listen(dual.Fd(), 8), 0);
        TSocket dualClient(AF_INET, SOCK_STREAM);
        ASSERT_TRUE(Connect(dualClient, "10.77.1.1", dualPort));
        TSocket dualAccepted(::accept4(dual.Fd(), nullptr, nullptr, SOCK_CLOEXEC));
        ASSERT_GE(dualAccepted.Fd(), 0);

        TSocket loopback(AF_INET, SOCK_STREAM);
        const uint16_t loopbackPort = Bind(loopback, "127.0.0.1");
        ASSERT_EQ(::listen(loopback.Fd(), 1), 0);
        TSocket loopback2(AF_INET, SOCK_STREAM);
        const uint16_t loopback2Port = Bind(loopback2, "127.0.0.2");
        ASSERT_EQ(::listen(loopback2.Fd(), 1), 0);
        TSocket udp(AF_INET, SOCK_DGRAM);
        const uint16_t udpPort = Bind(udp, "10.77.1.1");

        // TIME_WAIT: the side that closes first keeps it.
        TSocket closer(AF_INET, SOCK_STREAM);
        ASSERT_TRUE(Connect(closer, "10.77.1.1", port));
        // Has to be read before the close; the closed socket can no longer be asked, and the
        // TIME_WAIT entry is found by this port.
        const uint16_t closerPort = LocalPort(closer);
        TSocket closerPeer(::accept4(listener.Fd(), nullptr, nullptr, SOCK_CLOEXEC));
        closer.Close();
        // Its end reached the other side first: the other side closes second.
        pollfd ended{closerPeer.Fd(), POLLIN, 0};
        ASSERT_EQ(::poll(&ended, 1, quellix::test::kStartBoundMs), 1) << "the closer's end did not arrive";
        closerPeer.Close();

        const auto table = TNetStat::CreatePlatform();
        const QString at = QStringLiteral("10.77.1.1:%1");
        const TNetStatItem* timeWait = nullptr;
        const auto deadline = Clock::now() + std::chrono::milliseconds(quellix::test::kStartBoundMs);
        // The last steps of the TCP close finish on the kernel's own time, so the table is read
        // again every 20 ms until the entry shows or the deadline passes. The other entries below
        // come from that same last Update().
        while (timeWait == nullptr && Clock::now() < deadline) {
            table->Update();
            timeWait = FindEndpoint(*table, kProtocolTcp, at.arg(closerPort), tsTimeWait);
            if (timeWait == nullptr)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_NE(timeWait, nullptr) << "TIME_WAIT maps to its own state, not Linux's number 6";
        EXPECT_EQ(timeWait->PID, 0u);  // the kernel holds it, no process does
        EXPECT_EQ(timeWait->GetRemoteEndpoint(), at.arg(port));

        const TNetStatItem* listen = FindEndpoint(*table, kProtocolTcp, at.arg(port), tsListen);
        ASSERT_NE(listen, nullptr);
        EXPECT_EQ(listen->PID, uint32_t(getpid()));
        EXPECT_EQ(listen->ModulePath, exe);
        EXPECT_EQ(listen->ModuleName, QFileInfo(exe).fileName());
        // A TCP listener shows a zero address and port as its remote side, while a UDP socket
        // further down shows "*:*".
        EXPECT_EQ(listen->GetRemoteEndpoint(), "0.0.0.0:0");

        const TNetStatItem* est = FindEndpoint(*table, kProtocolTcp, at.arg(LocalPort(client)), tsEstab);
        ASSERT_NE(est, nullptr);
        EXPECT_EQ(est->GetRemoteEndpoint(), at.arg(port));
        EXPECT_EQ(est->PID, uint32_t(getpid()));
        EXPECT_NE(FindEndpoint(*table, kProtocolTcp, at.arg(port), tsEstab), nullptr) << "the accepted side";

        const TNetStatItem* mapped = FindEndpoint(*table, kProtocolTcp, at.arg(dualPort), tsEstab);
        ASSERT_NE(mapped, nullptr) << "the dual-stack connection is reported as IPv4";
        EXPECT_EQ(mapped->LocalAddr.AddrType, atIPv4);
        EXPECT_EQ(mapped->RemoteAddr.AddrType, atIPv4);
        EXPECT_FALSE(IsPublicAddr(mapped->RemoteAddr));
        // Only the connection is turned into IPv4; the listener it came from keeps its IPv6
        // endpoint.
        EXPECT_NE(FindEndpoint(*table, kProtocolTcp, QStringLiteral("[::]:%1").arg(dualPort), tsListen), nullptr);

        EXPECT_EQ(FindEndpoint(*table, kProtocolTcp, QStringLiteral("127.0.0.1:%1").arg(loopbackPort), tsListen), nullptr);
        EXPECT_NE(FindEndpoint(*table, kProtocolTcp, QStringLiteral("127.0.0.2:%1").arg(loopback2Port), tsListen), nullptr);

        const TNetStatItem* u = FindEndpoint(*table, kProtocolUdp, at.arg(udpPort));
        ASSERT_NE(u, nullptr);
        EXPECT_EQ(u->GetRemoteEndpoint(), "*:*");
        EXPECT_EQ(u->GetStateText(), QString());
        EXPECT_EQ(u->PID, uint32_t(getpid()));

        // The connections window's filters: listening and established TCP, every UDP.
        table->HideUnowned = true;
        table->SortBy = 1;
        table->StateFilter = TcpStateBit(tsListen) | TcpStateBit(tsEstab);
        table->Update();
        // Linux keeps TIME_WAIT for about a minute, so the entry is gone because of the settings
        // above and not because it ran out. Entries are looked up anew here, as the pointers found
        // earlier belong to the reading before this Update().
        EXPECT_EQ(FindEndpoint(*table, kProtocolTcp, at.arg(closerPort), tsTimeWait), nullptr);
        EXPECT_NE(FindEndpoint(*table, kProtocolTcp, at.arg(port), tsListen), nullptr);
        EXPECT_NE(FindEndpoint(*table, kProtocolUdp, at.arg(udpPort)), nullptr);
        for (const auto& item : *table)
            EXPECT_TRUE(item->State == tsListen || item->State == tsEstab || item->Protocol == kProtocolUdp);
    });
}

TEST_F(NetKernel, ConnectionTableNamesAnotherProcessAndItsExecutable)
{
    // Port 0 lets the helper take any free port; it reports the number in its first line of
    // output, which also shows that it is listening.
    auto peer = lab->Start(ns1, quellix::test::HelperPath("net_peer"), {"tcp-listen", "10.77.1.1", "0"});
    ASSERT_NE(peer, nullptr) << lab->Error().toStdString();
    ASSERT_TRUE(peer->waitForReadyRead(quellix::test::kStartBoundMs)) << peer->readAllStandardError().toStdString();
    const QString line = QString::fromLatin1(peer->readLine()).trimmed();
    ASSERT_TRUE(line.startsWith("ready ")) << line.toStdString();
    // Skips the six characters of "ready ", so "ready 40123" gives "40123".
    const QString port = line.mid(6);
    In(ns1, [&] {
        const auto table = TNetStat::CreatePlatform();
        table->Update();
        const TNetStatItem* listen = FindEndpoint(*table, kProtocolTcp, "10.77.1.1:" + port, tsListen);
        ASSERT_NE(listen, nullptr);
        EXPECT_EQ(listen->PID, uint32_t(peer->processId()));
        // The kernel reports the executable's real path, so symbolic links in the expected one are
        // resolved before comparing.
        EXPECT_EQ(listen->ModulePath, QFileInfo(quellix::test::HelperPath("net_peer")).canonicalFilePath());
        EXPECT_EQ(listen->ModuleName, "qx_net_peer");
    });
    // The end of its input tells the helper to finish.
    peer->closeWriteChannel();
    EXPECT_TRUE(peer->waitForFinished(quellix::test::kStartBoundMs)) << "the peer did not end";
}

TEST_F(NetKernel, PingAnswersFailsAndTimesOut)
{
    enum Outcome { Reply, FailureReply, TimeOut };
    struct Case {
        bool fromNs1;  // ns1 uses datagram ICMP sockets, ns2 raw ones
        const char* target;
        Outcome outcome;
        // For a Reply this is the exact value expected, and it is 0 for IPv6. For a FailureReply 0
        // means "not checked", and for a TimeOut it is not used.
        int32_t ttl;
    } cases[] = {
        {true, "10.77.1.2", Reply, 64},
        {true, "fd77::2", Reply, 0},
        {true, "127.0.0.1", Reply, 64},
        {true, "10.99.1.1", FailureReply, 0},   // ns2 answers "unreachable"
        {true, "fd99::1", FailureReply, 0},
        {true, "10.77.1.99", TimeOut, 0},       // nobody has it
        {true, "fd77::99", TimeOut, 0},
        {false, "10.77.1.1", Reply, 64},
        {false, "fd77::1", Reply, 0},
        {false, "127.0.0.1", Reply, 64},        // a raw socket on lo also sees its own request
        {false, "10.98.1.1", FailureReply, 64},  // raw sockets see the error's own TTL
        {false, "fd98::1", FailureReply, 0},
        {false, "10.77.1.99", TimeOut, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fromNs1 ? "ns1 " : "ns2 ") + c.target);
        In(c.fromNs1 ? ns1 : ns2, [&] {
            TPlatformPing ping;
            const TIPAddr target = Addr(c.target);
            // The 300 ms are really waited for, so they are short; the check below accepts 290 to
            // leave room for rounding. The other outcomes get 2000 ms, and finishing sooner shows
            // that an answer ended the ping.
            const uint32_t timeoutMs = c.outcome == TimeOut ? 300 : 2000;
            // 0xDEAD is 57005, far above any round trip within the 2000 ms limit, so finding it
            // afterwards proves that Ping() wrote nothing.
            uint32_t rtt = 0xDEAD;
            int32_t ttl = -1;
            bool ok = false;
            long long elapsed = 0;
            // The first ICMPv6 echo after a veth comes up may go unanswered.
            for (int attempt = 0; attempt < 3; ++attempt) {
                rtt = 0xDEAD;
                const auto start = Clock::now();
                ok = ping.Ping(target, timeoutMs, rtt, ttl);
                elapsed = MsSince(start);
                // Only a case that expects a reply is tried again, up to three times. Failures and
                // time-outs are judged on their first attempt, which also keeps a time-out case at
                // 300 ms instead of 900.
                if (ok || c.outcome != Reply)
                    break;
            }
            EXPECT_EQ(ping.LastPingUsedRawSocket(), !c.fromNs1);
            EXPECT_EQ(ok, c.outcome == Reply);
            switch (c.outcome) {
            case Reply:
                EXPECT_LE(rtt, 2000u);
                EXPECT_EQ(ttl, c.ttl);
                break;
            case FailureReply:
                EXPECT_NE(rtt, 0xDEADu) << "a failure reply writes its round-trip time";
                EXPECT_LT(elapsed, 2000);
                if (c.ttl != 0) {
                    EXPECT_EQ(ttl, c.ttl);
                }
                break;
            case TimeOut:
                EXPECT_EQ(rtt, 0xDEADu) << "no reply: nothing written";
                // The whole time-out is waited for. Its end has no upper bound here: a
                // loaded machine may wake the test late, and a ping that never gave up
                // would hold the test until CTest's own time-out fails it.
                EXPECT_GE(elapsed, 290);
                break;
            }
        });
    }
}

TEST_F(NetKernel, ResolvesThePeersMacAndFailsForOthers)
{
    const QString peerMac = lab->MacOf(ns2, veth.Name2);
    ASSERT_FALSE(peerMac.isEmpty()) << lab->Error().toStdString();
    In(ns1, [&] {
        TPlatformPing ping;
        for (const char* peer : {"10.77.1.2", "fd77::2"}) {
            THWAddr mac;
            EXPECT_TRUE(ping.ResolveHWAddr(Addr(peer), mac)) << peer;
            EXPECT_EQ(HWAddrToStr(mac, u':').toLower(), peerMac) << peer;
            // Asks the free function for an address the kernel has just resolved, so the answer
            // can come from the neighbour table.
            EXPECT_TRUE(ResolveHWAddr(Addr(peer), mac)) << peer << " (known now)";
        }
        // The 500 ms limits lie well below the time ARP takes to give up, so those two addresses
        // must be refused without waiting for an answer from the link.
        struct Case { const char* addr; long long maxMs; } failures[] = {
            {"10.77.1.99", 6000},  // on the link, nobody answers: ARP gives up after ~3 s
            {"10.77.1.1", 500},    // our own address has no neighbour entry
            {"10.99.1.1", 500},    // routed through the gateway: not a neighbour
        };
        for (const Case& c : failures) {
            // Starts as a valid address that is not zero, so the last check shows that a failed
            // call clears the result instead of leaving the old value.
            THWAddr mac = HWAddrFromStr("02:02:02:02:02:02");
            const auto start = Clock::now();
            EXPECT_FALSE(ping.ResolveHWAddr(Addr(c.addr), mac)) << c.addr;
            EXPECT_LT(MsSince(start), c.maxMs) << c.addr;
            EXPECT_TRUE(HWAddrEqual(mac, ZeroHWAddr)) << c.addr;
        }
    });
}

TEST_F(NetKernel, VethIsNotWireless)
{
    In(ns1, [&] {
        const auto list = TIfList::CreatePlatform();
        const TIfItem* item = list->Find(veth.Name1);
        ASSERT_NE(item, nullptr);
        // nl80211 is asked directly (on this machine it may not exist at all): no name.
        EXPECT_EQ(WirelessNetworkName(item->IfIndex), QString());
    });
    EXPECT_FALSE(IsWirelessInterface(veth.Name1));
    // No Linux adapter can have a name with slashes or an empty one; both must give a plain false,
    // as an ordinary wired name does.
    EXPECT_FALSE(IsWirelessInterface("../../../etc"));
    EXPECT_FALSE(IsWirelessInterface(""));
}
