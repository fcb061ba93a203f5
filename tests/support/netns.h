// Network namespaces for tests that need real interfaces: namespaces joined by veth
// pairs, built with iproute2 run as argument vectors (never a shell), deleted again
// when the lab goes out of scope. Needs root (CI runs as root); tests skip otherwise.
// It never changes the test process's own namespace: code runs inside a namespace
// either on a short-lived thread that joined it (RunIn) or as a helper program under
// `ip netns exec` (Exec, Start).
//
// Typical use:
//
//   TEST(Adapters, Something) {
//       QX_SKIP_WITHOUT_NETNS();
//       quellix::test::TNetnsLab lab;
//       const QString a = lab.AddNamespace();           // lo up, datagram ICMP allowed
//       const QString b = lab.AddNamespace();
//       const auto veth = lab.AddVeth(a, b);              // both ends up
//       ASSERT_TRUE(lab.AddAddress(a, veth.Name1, "10.77.1.1/24")) << lab.Error();
//       ASSERT_TRUE(lab.AddAddress(b, veth.Name2, "10.77.1.2/24")) << lab.Error();
//       lab.RunIn(a, [&] { /* sockets and netlink here see namespace a */ });
//   }
//
// Names are unique per process and across processes ("qx<pid>n<k>" for namespaces,
// "qx<pid>v<k>a"/"...b" for veth ends, at most 15 characters), so parallel tests and
// other suites never clash; a leftover of a crashed run with the same pid is removed
// before its name is reused.
#pragma once

#include "support/run_program.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>

namespace quellix::test {

// Why namespace tests cannot run here (not root, no `ip`), or empty when they can.
QString NetnsUnavailableReason();

// Skips the current test, with the reason, when namespaces are unavailable. Use it at
// the top of a test body or in SetUp; a test never passes silently without them.
#define QX_SKIP_WITHOUT_NETNS()                                                     \
    do {                                                                            \
        const QString qxNetnsWhy_ = ::quellix::test::NetnsUnavailableReason();      \
        if (!qxNetnsWhy_.isEmpty())                                                 \
            GTEST_SKIP() << qxNetnsWhy_.toStdString();                              \
    } while (0)

class TNetnsLab {
public:
    struct TVeth {
        QString Name1;  // the end in the first namespace
        QString Name2;  // the end in the second
    };

    // Two of this lab's namespaces joined by a veth: A holds <subnet>.1/24 on Veth.Name1,
    // B holds <subnet>.2/24 on Veth.Name2, and A's default route goes via B (a gateway
    // makes the adapter active for the registry).
    struct TLink {
        QString A;
        QString B;
        TVeth Veth;
        bool Ok() const { return !Veth.Name1.isEmpty(); }
    };

    TNetnsLab() = default;
    // Deletes every namespace it created; their veth ends go with them. Helper
    // processes started with Start must be stopped first (a namespace lives on while
    // a process is inside it).
    ~TNetnsLab();
    TNetnsLab(const TNetnsLab&) = delete;
    TNetnsLab& operator=(const TNetnsLab&) = delete;

    // Creates a namespace with lo up. allowDatagramPing sets net.ipv4.ping_group_range
    // to "0 2147483647" in it, so unprivileged ICMP datagram sockets work (v4 and v6);
    // new namespaces otherwise refuse them, leaving raw sockets only.
    // Returns the name, or empty on failure (see Error()).
    QString AddNamespace(bool allowDatagramPing = true);
    // A veth pair between two of this lab's namespaces, both ends up and operational
    // (carrier on: the kernel reports operstate UP). Empty names on failure.
    TVeth AddVeth(const QString& ns1, const QString& ns2);
    // A new link on subnet "10.78.1". quiet turns IPv6 off in both namespaces before the
    // veth exists (no router or neighbour solicitations) and fixes both neighbours (no
    // ARP), so every byte on the link is one the test sent. Not Ok() on failure.
    TLink AddLink(const QString& subnet, bool quiet);
    // "10.77.1.1/24" or "fd77::1/64"; IPv6 addresses skip duplicate detection so they
    // are usable at once.
    bool AddAddress(const QString& ns, const QString& dev, const QString& cidr);
    // Sets the administrative state only; the operational state follows shortly after
    // (the kernel's link watch may take up to a second): use WaitOperational.
    bool SetLinkUp(const QString& ns, const QString& dev, bool up);
    // Waits until the interface's operstate is UP (operational true) or anything else.
    bool WaitOperational(const QString& ns, const QString& dev, bool operational, int timeoutMs = 5000);
    // `ip -n ns <args>`, e.g. Ip(ns, {"route", "add", "default", "via", "10.77.1.2"}).
    bool Ip(const QString& ns, const QStringList& args);
    // `sysctl -w key=value` inside the namespace.
    bool SetSysctl(const QString& ns, const QString& key, const QString& value);
    // The interface's MAC address as "aa:bb:cc:dd:ee:ff", empty on failure.
    QString MacOf(const QString& ns, const QString& dev);

    // Runs a program inside the namespace (`ip netns exec`) and waits for it.
    TProgramResult Exec(const QString& ns, const QString& program, const QStringList& args,
                        int timeoutMs = 30000);
    // Starts a long-running program inside the namespace; the caller owns it (the
    // QProcess destructor kills it). Null when it cannot start. The process id is the
    // program's own: `ip netns exec` replaces itself with the program.
    std::unique_ptr<QProcess> Start(const QString& ns, const QString& program, const QStringList& args);

    // Runs fn on a new thread that has joined the namespace with setns() and waits for
    // it. Sockets and netlink queries made there belong to the namespace; the calling
    // thread and the rest of the process stay where they are. Sysfs (/sys/class/net)
    // still shows the test process's own namespace on that thread. gtest EXPECT_*
    // work inside fn; ASSERT_* end fn only. False (and fn not run) when the thread
    // cannot join the namespace.
    bool RunIn(const QString& ns, const std::function<void()>& fn);
    // A UDP socket inside the namespace bound to address:port (the caller closes it),
    // or -1 when it cannot be made.
    int UdpSocketIn(const QString& ns, const char* address, uint16_t port);

    // The last failure: the command and what it printed.
    QString Error() const { return m_error; }

private:
    bool RunIp(const QStringList& args);
    QString NewName(char kind);

    QStringList m_namespaces;
    QString m_error;
};

// The kernel's 64-bit byte counters of one interface, as `ip -s -j link` prints them.
struct TKernelCounters {
    uint64_t RxBytes = 0;
    uint64_t TxBytes = 0;
    bool Ok = false;
};
TKernelCounters KernelCounters(const QString& ns, const QString& dev);

// A UDP socket bound in whichever namespace the calling thread is in; -1 on failure.
int BoundUdpSocket(const char* address, uint16_t port);
// Sends `count` datagrams of `size` bytes from fd; answers the payload bytes sent.
uint64_t SendDatagrams(int fd, const char* address, uint16_t port, int count, int size);

// A quiet link (TNetnsLab::AddLink) with one UDP socket bound at each end: A's at
// <subnet>.1:portA, B's at <subnet>.2:portB; the traffic the registry tests count.
// Closes both sockets at the end; the lab outlives it.
class TUdpLink {
public:
    TUdpLink(TNetnsLab& lab, const QString& subnet, uint16_t portA, uint16_t portB);
    ~TUdpLink();
    TUdpLink(const TUdpLink&) = delete;
    TUdpLink& operator=(const TUdpLink&) = delete;

    // The link and both sockets were made; otherwise the lab's Error() tells why.
    bool Ok() const { return Link.Ok() && m_inA >= 0 && m_inB >= 0; }
    // `count` datagrams of `size` bytes across the link; the payload bytes sent.
    uint64_t SendAToB(int count, int size);
    uint64_t SendBToA(int count, int size);

    TNetnsLab::TLink Link;
    // The end of the veth in A, the adapter the registry records.
    const QString& Veth() const { return Link.Veth.Name1; }

private:
    QByteArray m_addressA;
    QByteArray m_addressB;
    uint16_t m_portA;
    uint16_t m_portB;
    int m_inA = -1;
    int m_inB = -1;
};

}  // namespace quellix::test
