// Network-namespace lab for tests: iproute2 and sysctl as argument vectors, setns()
// on a dedicated thread, clean-up in the destructor. See netns.h for the rules.
#include "support/netns.h"

#include "support/wait_until.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QThread>
#include <QStandardPaths>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quellix::test {

namespace {

// Looks in these folders and not in PATH, which may lack the sbin ones. The answer is empty when
// the tool is in none of them.
QString Tool(const QString& name)
{
    static const QStringList kDirs = {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"),
                                      QStringLiteral("/usr/bin"), QStringLiteral("/bin")};
    return QStandardPaths::findExecutable(name, kDirs);
}

// The order matters: an exit code means something only for a program that started and ended by
// itself.
QString Describe(const QString& program, const QStringList& args, const TProgramResult& r)
{
    QString text = program + u' ' + args.join(u' ');
    if (!r.Started)
        return text + QStringLiteral(": did not start");
    if (r.TimedOut)
        return text + QStringLiteral(": timed out");
    return text + QStringLiteral(": exit %1: %2").arg(r.ExitCode).arg(QString::fromLocal8Bit(r.Errors).trimmed());
}

}  // namespace

// An empty answer means that the tests can run. Only the user and the tool are checked; a kernel
// that refuses namespaces shows up later, when AddNamespace fails.
QString NetnsUnavailableReason()
{
    if (geteuid() != 0)
        return QStringLiteral("network-namespace tests need root (CI runs them as root); skipped");
    if (Tool(QStringLiteral("ip")).isEmpty())
        return QStringLiteral("network-namespace tests need iproute2's `ip`; skipped");
    return QString();
}

TNetnsLab::~TNetnsLab()
{
    // Deleting a namespace destroys the veth ends inside it, and with them their peers.
    for (const QString& ns : m_namespaces)
        RunProgram(Tool(QStringLiteral("ip")), {QStringLiteral("netns"), QStringLiteral("delete"), ns});
}

// The counter is shared by all labs of the process and by both kinds of name: with pid 4321, a
// first link gets qx4321n1, qx4321n2 and qx4321v3. Linux allows an interface name 15 characters,
// and AddVeth still adds a letter, so with a pid of 7 digits the counter has room for 4.
QString TNetnsLab::NewName(char kind)
{
    static std::atomic<int> counter{0};
    return QStringLiteral("qx%1%2%3").arg(getpid()).arg(QLatin1Char(kind)).arg(++counter);
}

// Success leaves m_error alone, so it holds the last failure and not the state of the last call.
bool TNetnsLab::RunIp(const QStringList& args)
{
    const QString ip = Tool(QStringLiteral("ip"));
    const TProgramResult r = RunProgram(ip, args);
    if (!r.Ok()) {
        m_error = Describe(ip, args, r);
        return false;
    }
    return true;
}

QString TNetnsLab::AddNamespace(bool allowDatagramPing)
{
    const QString ns = NewName('n');
    // A crashed run of an earlier process with the same pid may have left it behind.
    RunProgram(Tool(QStringLiteral("ip")), {QStringLiteral("netns"), QStringLiteral("delete"), ns});
    if (!RunIp({QStringLiteral("netns"), QStringLiteral("add"), ns}))
        return QString();
    // Noted as soon as it exists, so that the destructor deletes it even when a step below fails.
    m_namespaces.append(ns);
    // The loopback of a new namespace starts out down.
    if (!SetLinkUp(ns, QStringLiteral("lo"), true))
        return QString();
    // By default the kernel's range holds no group, which refuses ICMP datagram sockets to
    // everyone; this one covers the group ids from 0 up.
    if (allowDatagramPing && !SetSysctl(ns, QStringLiteral("net.ipv4.ping_group_range"), QStringLiteral("0 2147483647")))
        return QString();
    return ns;
}

// Both ends are set up before either is waited for, since a veth end gets its carrier only when
// its peer is up too. On failure both names are empty, and callers test Name1 for that.
TNetnsLab::TVeth TNetnsLab::AddVeth(const QString& ns1, const QString& ns2)
{
    const QString base = NewName('v');
    TVeth veth{base + u'a', base + u'b'};
    // Created directly in the two namespaces: nothing ever appears in the test
    // process's own namespace.
    if (!Ip(ns1, {QStringLiteral("link"), QStringLiteral("add"), veth.Name1, QStringLiteral("type"),
                  QStringLiteral("veth"), QStringLiteral("peer"), QStringLiteral("name"), veth.Name2,
                  QStringLiteral("netns"), ns2})
        || !SetLinkUp(ns1, veth.Name1, true) || !SetLinkUp(ns2, veth.Name2, true)
        || !WaitOperational(ns1, veth.Name1, true) || !WaitOperational(ns2, veth.Name2, true))
        return TVeth{};
    return veth;
}

TNetnsLab::TLink TNetnsLab::AddLink(const QString& subnet, bool quiet)
{
    const QString a = AddNamespace();
    const QString b = AddNamespace();
    if (a.isEmpty() || b.isEmpty())
        return TLink{};
    // Done before the veth exists, because "default" is what interfaces made later take over. With
    // IPv6 on, the kernel would send neighbour and router discovery of its own as the link comes
    // up, and those bytes would be counted with the test's.
    if (quiet)
        for (const QString& ns : {a, b})
            for (const QString& key : {QStringLiteral("net.ipv6.conf.all.disable_ipv6"),
                                       QStringLiteral("net.ipv6.conf.default.disable_ipv6")})
                if (!SetSysctl(ns, key, QStringLiteral("1")))
                    return TLink{};
    const TVeth veth = AddVeth(a, b);
    if (veth.Name1.isEmpty())
        return TLink{};
    const QString addressA = subnet + QStringLiteral(".1");
    const QString addressB = subnet + QStringLiteral(".2");
    // The route comes last, as its next hop can be reached only through the address just given.
    // Only the first namespace gets a default route; the second knows just the /24 that comes with
    // its address.
    if (!AddAddress(a, veth.Name1, addressA + QStringLiteral("/24"))
        || !AddAddress(b, veth.Name2, addressB + QStringLiteral("/24"))
        || !Ip(a, {QStringLiteral("route"), QStringLiteral("add"), QStringLiteral("default"), QStringLiteral("via"),
                   addressB}))
        return TLink{};
    if (quiet) {
        const QString macA = MacOf(a, veth.Name1);
        const QString macB = MacOf(b, veth.Name2);
        if (macA.isEmpty() || macB.isEmpty()) {
            // MacOf sets no error when ip ran well but printed no MAC, so a reason is given here,
            // without overwriting one that is already there.
            if (m_error.isEmpty())
                m_error = QStringLiteral("no MAC address on %1 or %2").arg(veth.Name1, veth.Name2);
            return TLink{};
        }
        const auto neighbour = [this](const QString& ns, const QString& dev, const QString& address,
                                      const QString& mac) {
            return Ip(ns, {QStringLiteral("neigh"), QStringLiteral("replace"), address, QStringLiteral("lladdr"), mac,
                           QStringLiteral("dev"), dev, QStringLiteral("nud"), QStringLiteral("permanent")});
        };
        if (!neighbour(a, veth.Name1, addressB, macB) || !neighbour(b, veth.Name2, addressA, macA))
            return TLink{};
    }
    return TLink{a, b, veth};
}

bool TNetnsLab::AddAddress(const QString& ns, const QString& dev, const QString& cidr)
{
    // A colon means IPv6. There, nodad skips duplicate address detection, during which the address
    // is tentative and a bind to it fails.
    QStringList args = {QStringLiteral("address"), QStringLiteral("add"), cidr, QStringLiteral("dev"), dev};
    if (cidr.contains(u':'))
        args << QStringLiteral("nodad");
    return Ip(ns, args);
}

bool TNetnsLab::SetLinkUp(const QString& ns, const QString& dev, bool up)
{
    return Ip(ns, {QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("dev"), dev,
                   up ? QStringLiteral("up") : QStringLiteral("down")});
}

// Asks ip again every 20 ms until the state fits. The clock is looked at after a query, so even a
// timeout of 0 asks once, and the wait can run over by the time of one query.
bool TNetnsLab::WaitOperational(const QString& ns, const QString& dev, bool operational, int timeoutMs)
{
    const QStringList args = {QStringLiteral("-n"), ns, QStringLiteral("-o"), QStringLiteral("link"),
                              QStringLiteral("show"), QStringLiteral("dev"), dev};
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        const TProgramResult r = RunProgram(Tool(QStringLiteral("ip")), args);
        if (!r.Ok()) {
            m_error = Describe(QStringLiteral("ip"), args, r);
            return false;
        }
        // The spaces around it keep the match to the state field's whole word. With operational
        // false, any state other than UP ends the wait.
        if (r.Output.contains(" state UP ") == operational)
            return true;
        if (timer.hasExpired(timeoutMs)) {
            m_error = QStringLiteral("%1 in %2 did not become %3: %4")
                          .arg(dev, ns, operational ? QStringLiteral("operational") : QStringLiteral("inoperative"),
                               QString::fromLocal8Bit(r.Output).trimmed());
            return false;
        }
        QThread::msleep(20);
    }
}

// With -n, ip itself enters the namespace, so no second program has to be started inside it.
bool TNetnsLab::Ip(const QString& ns, const QStringList& args)
{
    return RunIp(QStringList{QStringLiteral("-n"), ns} + args);
}

// sysctl has no option for a namespace, so it is run inside one: net.* keys are read and written
// for the namespace of the process that asks.
bool TNetnsLab::SetSysctl(const QString& ns, const QString& key, const QString& value)
{
    const TProgramResult r = Exec(ns, Tool(QStringLiteral("sysctl")), {QStringLiteral("-q"), QStringLiteral("-w"), key + u'=' + value});
    if (!r.Ok()) {
        m_error = Describe(QStringLiteral("sysctl"), {key, value}, r);
        return false;
    }
    return true;
}

QString TNetnsLab::MacOf(const QString& ns, const QString& dev)
{
    const QStringList args = {QStringLiteral("-n"), ns, QStringLiteral("-o"), QStringLiteral("link"),
                              QStringLiteral("show"), QStringLiteral("dev"), dev};
    const TProgramResult r = RunProgram(Tool(QStringLiteral("ip")), args);
    if (!r.Ok()) {
        m_error = Describe(QStringLiteral("ip"), args, r);
        return QString();
    }
    // Six pairs of hex digits and five colons make 17 characters. A device without such an address
    // gives an empty string and leaves m_error as it was.
    static const QRegularExpression kEther(QStringLiteral("link/ether ([0-9a-f:]{17})"));
    const auto match = kEther.match(QString::fromLatin1(r.Output));
    return match.hasMatch() ? match.captured(1) : QString();
}

TProgramResult TNetnsLab::Exec(const QString& ns, const QString& program, const QStringList& args, int timeoutMs)
{
    return RunProgram(Tool(QStringLiteral("ip")),
                      QStringList{QStringLiteral("netns"), QStringLiteral("exec"), ns, program} + args, timeoutMs);
}

std::unique_ptr<QProcess> TNetnsLab::Start(const QString& ns, const QString& program, const QStringList& args)
{
    auto process = std::make_unique<QProcess>();
    process->setProgram(Tool(QStringLiteral("ip")));
    process->setArguments(QStringList{QStringLiteral("netns"), QStringLiteral("exec"), ns, program} + args);
    process->start();
    // This waits for ip, not for the program it then turns into: a program that cannot be run
    // shows only as an early exit of the returned process.
    if (!process->waitForStarted(kStartBoundMs)) {
        m_error = QStringLiteral("could not start %1 in %2").arg(program, ns);
        return nullptr;
    }
    return process;
}

// Blocks until fn has run on the other thread. False means that fn was not called. An exception
// must not leave fn, since one that escapes a std::thread ends the process.
bool TNetnsLab::RunIn(const QString& ns, const std::function<void()>& fn)
{
    // The folder in which ip netns add keeps a handle for each named namespace.
    const QByteArray path = "/run/netns/" + ns.toLocal8Bit();
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        m_error = QStringLiteral("open %1: %2").arg(QString::fromLocal8Bit(path), QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    // A network namespace is a per-thread property: only this new thread moves, and it
    // ends when fn returns, so no thread of the process is left in the namespace.
    bool joined = false;
    // errno is kept per thread, so the worker has to copy it out for the message.
    int joinError = 0;
    std::thread worker([&] {
        if (::setns(fd, CLONE_NEWNET) != 0) {
            joinError = errno;
            return;
        }
        joined = true;
        fn();
    });
    // The join also orders memory: joined and joinError are plain variables, and can be read here
    // only because the worker has ended. The descriptor must stay open until then as well.
    worker.join();
    ::close(fd);
    if (!joined)
        m_error = QStringLiteral("setns %1: %2").arg(ns, QString::fromLocal8Bit(strerror(joinError)));
    return joined;
}

// A socket belongs for life to the namespace it was made in, so the descriptor works from any
// thread after the worker has gone. The caller closes it; -1 means failure, with the reason in
// m_error.
int TNetnsLab::UdpSocketIn(const QString& ns, const char* address, uint16_t port)
{
    int fd = -1;
    int error = 0;  // errno belongs to the thread that made the socket
    if (!RunIn(ns, [&] {
            fd = BoundUdpSocket(address, port);
            error = errno;
        }))
        return -1;
    if (fd < 0)
        m_error = QStringLiteral("bind %1:%2 in %3: %4")
                      .arg(QString::fromLatin1(address))
                      .arg(port)
                      .arg(ns, QString::fromLocal8Bit(strerror(error)));
    return fd;
}

// Ok stays false unless both byte counts were found, so a failed query cannot pass for a link with
// no traffic. Received and sent are as the device in ns sees them: what its peer sends counts as
// received.
TKernelCounters KernelCounters(const QString& ns, const QString& dev)
{
    TKernelCounters counters;
    const auto result = RunProgram(Tool(QStringLiteral("ip")),
                                   {QStringLiteral("-n"), ns, QStringLiteral("-s"), QStringLiteral("-j"),
                                    QStringLiteral("link"), QStringLiteral("show"), QStringLiteral("dev"), dev});
    if (!result.Ok())
        return counters;
    // ip prints an array with one object per device. Output that does not parse falls through this
    // chain as empty values and is caught by the check for "bytes" below.
    const QJsonObject stats =
        QJsonDocument::fromJson(result.Output).array().at(0).toObject().value(QStringLiteral("stats64")).toObject();
    const QJsonObject rx = stats.value(QStringLiteral("rx")).toObject();
    const QJsonObject tx = stats.value(QStringLiteral("tx")).toObject();
    if (!rx.contains(QStringLiteral("bytes")) || !tx.contains(QStringLiteral("bytes")))
        return counters;
    // Read as a 64-bit integer: a double would lose single bytes above 2^53.
    counters.RxBytes = static_cast<uint64_t>(rx.value(QStringLiteral("bytes")).toInteger());
    counters.TxBytes = static_cast<uint64_t>(tx.value(QStringLiteral("bytes")).toInteger());
    counters.Ok = true;
    return counters;
}

int BoundUdpSocket(const char* address, uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &sa.sin_addr);
    // A failed socket call skips the bind, and its -1 is returned as it is.
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Adds up payload bytes only, without UDP, IP or Ethernet headers, so the kernel's counters grow
// by more. A send that fails adds nothing and the loop goes on: three datagrams of 1000 bytes with
// one failure give 2000.
uint64_t SendDatagrams(int fd, const char* address, uint16_t port, int count, int size)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &to.sin_addr);
    const std::vector<char> payload(static_cast<size_t>(size), 'q');
    uint64_t sent = 0;
    for (int i = 0; i < count; ++i) {
        const ssize_t n = ::sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        if (n > 0)
            sent += static_cast<uint64_t>(n);
    }
    return sent;
}

// The .1 and .2 built here must stay the same as those AddLink gives the two ends, or the binds
// below fail.
TUdpLink::TUdpLink(TNetnsLab& lab, const QString& subnet, uint16_t portA, uint16_t portB)
    : Link(lab.AddLink(subnet, /*quiet=*/true)),
      m_addressA((subnet + QStringLiteral(".1")).toLatin1()),
      m_addressB((subnet + QStringLiteral(".2")).toLatin1()),
      m_portA(portA),
      m_portB(portB)
{
    if (!Link.Ok())
        return;
    // Both ends get a bound socket even if only one sends: a datagram to a port without a socket
    // makes the kernel answer with an ICMP error, which would add bytes to the link.
    m_inA = lab.UdpSocketIn(Link.A, m_addressA.constData(), portA);
    m_inB = lab.UdpSocketIn(Link.B, m_addressB.constData(), portB);
}

TUdpLink::~TUdpLink()
{
    // Either socket may be lacking, as each bind can fail separately.
    if (m_inA >= 0)
        ::close(m_inA);
    if (m_inB >= 0)
        ::close(m_inB);
}

// Sent from the bound socket, so the source is the first end's own address and port. The sum tells
// what was handed to the kernel, not what arrived.
uint64_t TUdpLink::SendAToB(int count, int size)
{
    return SendDatagrams(m_inA, m_addressB.constData(), m_portB, count, size);
}

uint64_t TUdpLink::SendBToA(int count, int size)
{
    return SendDatagrams(m_inB, m_addressA.constData(), m_portA, count, size);
}

}  // namespace quellix::test
