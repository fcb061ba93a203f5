// The usage exchange between network namespaces joined by a veth pair. Two real
// copies, each with its own database file, exchange their usage both ways and pull
// the newest day again when it grows. Against one real copy, a scripted peer made of
// plain sockets sends malformed announcements, requests and replies, stalls, and
// reads slowly: nothing it sends is stored unless valid, the copy contacts only
// port 8703 inside its own subnets, one transfer per peer at a time, the database
// lock is free while a peer reads slowly, a taken port is retried, and switching off
// wakes blocked transfers at once.
#include "core/peer_sync.h"

#include "core/db.h"
#include "general/date_time.h"
#include "general/sqlite_db.h"
#include "support/log_capture.h"
#include "support/netns.h"
#include "support/sqlite_helpers.h"
#include "support/usage_fixture.h"
#include "support/wait_until.h"

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QThread>
#include <QtEndian>
#include <arpa/inet.h>
#include <cmath>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quellix {
namespace {

using test::ExecSql;

bool WaitUntil(const std::function<bool()>& ready, int timeoutMs = test::kStartBoundMs)
{
    const uint64_t end = GetTickCount64() + static_cast<uint64_t>(timeoutMs);
    while (!ready()) {
        if (GetTickCount64() > end)
            return false;
        QThread::msleep(10);
    }
    return true;
}

// --- plain sockets of the scripted peer (made inside its namespace) ---------------------------

sockaddr_in Address(const char* address, uint16_t port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &sa.sin_addr);
    return sa;
}

int TcpListener(uint16_t port, const char* address = "0.0.0.0")
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in sa = Address(address, port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int TcpConnect(const char* address, uint16_t port, int receiveBuffer = 0)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    const sockaddr_in sa = Address(address, port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool Readable(int fd, int timeoutMs)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) > 0;
}

// A connection accepted within timeoutMs, or -1.
int AcceptWithin(int listener, int timeoutMs, uint32_t* fromV4 = nullptr)
{
    if (!Readable(listener, timeoutMs))
        return -1;
    sockaddr_in from{};
    socklen_t size = sizeof from;
    const int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&from), &size, SOCK_CLOEXEC);
    if (fromV4)
        *fromV4 = from.sin_addr.s_addr;
    return fd;
}

// Exactly n bytes within timeoutMs.
QByteArray ReadExactly(int fd, int n, int timeoutMs = 10000)
{
    QByteArray bytes;
    const uint64_t end = GetTickCount64() + static_cast<uint64_t>(timeoutMs);
    while (bytes.size() < n && GetTickCount64() < end) {
        if (!Readable(fd, 100))
            continue;
        char buffer[4096];
        const size_t want = std::min<size_t>(sizeof buffer, static_cast<size_t>(n - bytes.size()));
        const ssize_t got = ::recv(fd, buffer, want, 0);
        if (got <= 0)
            break;
        bytes.append(buffer, got);
    }
    return bytes;
}

// True when the other side closes within timeoutMs; `received` gets what came before.
bool ClosedByPeer(int fd, int timeoutMs, QByteArray* received = nullptr)
{
    const uint64_t end = GetTickCount64() + static_cast<uint64_t>(timeoutMs);
    while (GetTickCount64() < end) {
        if (!Readable(fd, 100))
            continue;
        char buffer[4096];
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            return true;
        if (received)
            received->append(buffer, got);
    }
    return false;
}

void SendAllBytes(int fd, const QByteArray& bytes)
{
    ASSERT_EQ(::send(fd, bytes.constData(), static_cast<size_t>(bytes.size()), MSG_NOSIGNAL), bytes.size());
}

void SendTo(int fd, const char* address, const QByteArray& datagram)
{
    const sockaddr_in to = Address(address, kPeerPort);
    ASSERT_EQ(::sendto(fd, datagram.constData(), static_cast<size_t>(datagram.size()), 0,
                       reinterpret_cast<const sockaddr*>(&to), sizeof to),
              datagram.size());
}

double Day(int y, int m, int d)
{
    return EncodeDate(y, m, d);
}

// --- the fixture -----------------------------------------------------------------------------

// Namespace A (10.78.51.1) runs the copy under test; B (10.78.51.2) is the other
// computer: a second copy or the scripted peer.
class PeerSyncKernel : public ::testing::Test {
protected:
    void SetUp() override
    {
        QX_SKIP_WITHOUT_NETNS();
        qputenv("TZ", "UTC");
        tzset();
        link = lab.AddLink(QStringLiteral("10.78.51"), true);
        ASSERT_TRUE(link.Ok()) << lab.Error().toStdString();
        ASSERT_TRUE(dir.isValid());
        dbA = std::make_unique<TQuellixDB>(dir.filePath(QStringLiteral("a.db3")));
        dbB = std::make_unique<TQuellixDB>(dir.filePath(QStringLiteral("b.db3")));
    }
    void TearDown() override
    {
        syncA.reset();
        syncB.reset();
        for (int fd : fds)
            ::close(fd);
    }

    TPeerSyncConfig Config(TQuellixDB& db, const char* name)
    {
        TPeerSyncConfig config;
        config.Db = &db;
        config.ComputerName = QString::fromLatin1(name);
        config.PassMs = 100;
        config.AnnounceEveryPasses = 5;
        config.BindRetryPasses = 3;
        config.ConnectTimeoutMs = 2000;
        config.TransferTimeoutMs = 3000;
        return config;
    }
    // The exchange is switched on inside the namespace: its threads and sockets live there.
    std::unique_ptr<TPeerSync> StartIn(const QString& ns, TPeerSyncConfig config, bool waitBound = true)
    {
        auto sync = std::make_unique<TPeerSync>(std::move(config));
        EXPECT_TRUE(lab.RunIn(ns, [&] { sync->SetEnabled(true); }));
        // Datagrams or connections sent before the ports are bound would be lost.
        if (waitBound) {
            EXPECT_TRUE(WaitUntil([&] { return sync->Locator()->Bound() && sync->Listener()->Bound(); }));
        }
        return sync;
    }
    // A socket of the scripted peer, made in B and closed by the fixture.
    int InB(const std::function<int()>& make)
    {
        int fd = -1;
        EXPECT_TRUE(lab.RunIn(link.B, [&] { fd = make(); }));
        if (fd >= 0)
            fds.push_back(fd);
        return fd;
    }
    // One hour of one adapter, the adapter and the user made when new.
    static void AddUsage(TQuellixDB& db, double day, int hour, int64_t in, int64_t out, const char* adapter = "eth0")
    {
        TSQLiteLock lock(db);
        db.Prepare(QStringLiteral("INSERT OR IGNORE INTO ADAPTER (NAME, KIND, DESC, ACTIVE) VALUES (:NAME, 0, '', 1)"));
        db.BindTextByName(QStringLiteral("NAME"), QString::fromLatin1(adapter));
        db.Execute();
        db.Finalize();
        db.Prepare(QStringLiteral("INSERT OR IGNORE INTO USER (NAME) VALUES ('user')"));
        db.Execute();
        db.Finalize();
        db.Prepare(QStringLiteral("INSERT INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) SELECT A.ID, "
                                  "U.ID, :DAY, :HOUR, :IN, :OUT FROM ADAPTER A, USER U WHERE A.NAME = :NAME AND "
                                  "U.NAME = 'user'"));
        db.BindTextByName(QStringLiteral("NAME"), QString::fromLatin1(adapter));
        db.BindDateByName(QStringLiteral("DAY"), day);
        db.BindIntByName(QStringLiteral("HOUR"), hour);
        db.BindInt64ByName(QStringLiteral("IN"), in);
        db.BindInt64ByName(QStringLiteral("OUT"), out);
        db.Execute();
        db.Finalize();
    }
    static QString Rows(TQuellixDB& db, const char* peer)
    {
        return test::QueryText(db, QStringLiteral("SELECT COALESCE(GROUP_CONCAT(R, ' '), '') FROM (SELECT DAY || '/' "
                                                  "|| HOUR || '/' || DATA_IN || '/' || DATA_OUT AS R FROM PEER_USAGE "
                                                  "JOIN PEER ON PEER_ID = ID WHERE NAME = '%1' ORDER BY DAY, HOUR)")
                                       .arg(QString::fromLatin1(peer)));
    }
    static int Count(TQuellixDB& db, const char* sql) { return test::QueryText(db, QString::fromLatin1(sql)).toInt(); }

    test::TNetnsLab lab;
    test::TNetnsLab::TLink link;
    QTemporaryDir dir;
    std::unique_ptr<TQuellixDB> dbA;
    std::unique_ptr<TQuellixDB> dbB;
    std::unique_ptr<TPeerSync> syncA;
    std::unique_ptr<TPeerSync> syncB;
    std::vector<int> fds;
};

// --- two real copies ---------------------------------------------------------------------------

TEST_F(PeerSyncKernel, TwoCopiesExchangeTheirUsageBothWays)
{
    // A's hour 9 comes from two adapters; the peer gets the sum.
    AddUsage(*dbA, Day(2024, 5, 1), 9, 100, 10, "eth0");
    AddUsage(*dbA, Day(2024, 5, 1), 9, 50, 5, "wlan0");
    AddUsage(*dbA, Day(2024, 5, 2), 23, 7, 8);
    AddUsage(*dbB, Day(2024, 4, 30), 0, 1000, 2000);

    syncA = StartIn(link.A, Config(*dbA, "alpha"));
    syncB = StartIn(link.B, Config(*dbB, "beta"));
    ASSERT_TRUE(WaitUntil([&] { return !Rows(*dbB, "alpha").isEmpty() && !Rows(*dbA, "beta").isEmpty(); }));
    ASSERT_TRUE(WaitUntil([&] { return syncA->ActiveTransfers() == 0 && syncB->ActiveTransfers() == 0; }));
    EXPECT_EQ(Rows(*dbB, "alpha"), "2024-05-01/9/150/15 2024-05-02/23/7/8");
    EXPECT_EQ(Rows(*dbA, "beta"), "2024-04-30/0/1000/2000");
    // Neither copy pulled from itself.
    EXPECT_EQ(Count(*dbA, "SELECT COUNT(*) FROM PEER WHERE NAME = 'alpha'"), 0);
    EXPECT_EQ(Count(*dbB, "SELECT COUNT(*) FROM PEER WHERE NAME = 'beta'"), 0);

    // A's newest day grows: the next announcement brings the day again, replaced.
    ExecSql(*dbA, QStringLiteral("UPDATE USAGE SET DATA_IN = 70 WHERE DAY = '2024-05-02'"));
    AddUsage(*dbA, Day(2024, 5, 3), 1, 3, 4);
    ASSERT_TRUE(WaitUntil([&] { return Rows(*dbB, "alpha").endsWith(QStringLiteral("2024-05-03/1/3/4")); }))
        << Rows(*dbB, "alpha").toStdString();
    EXPECT_EQ(Rows(*dbB, "alpha"), "2024-05-01/9/150/15 2024-05-02/23/70/8 2024-05-03/1/3/4");
    EXPECT_FALSE(syncA->Failed() || syncB->Failed());

    syncA->SetEnabled(false);
    syncB->SetEnabled(false);
    EXPECT_FALSE(syncA->Enabled());
    // A transfer under way when the exchange went off finishes by itself.
    EXPECT_TRUE(WaitUntil([&] { return syncA->ActiveTransfers() == 0; }));
}

// --- the scripted peer against one copy ----------------------------------------------------------

TEST_F(PeerSyncKernel, OnlyWellFormedAnnouncementsFromOurSubnetsAndPort8703AreAnswered)
{
    ASSERT_TRUE(lab.AddAddress(link.B, link.Veth.Name2, QStringLiteral("10.99.0.2/24")));
    const int listener = InB([] { return TcpListener(kPeerPort); });
    const int udp = InB([] { return test::BoundUdpSocket("10.78.51.2", kPeerPort); });
    const int otherPort = InB([] { return test::BoundUdpSocket("10.78.51.2", 9999); });
    const int otherSubnet = InB([] { return test::BoundUdpSocket("10.99.0.2", kPeerPort); });
    ASSERT_TRUE(listener >= 0 && udp >= 0 && otherPort >= 0 && otherSubnet >= 0);
    syncA = StartIn(link.A, Config(*dbA, "alpha"));

    const TPeerInstanceId id = NewPeerInstanceId();
    const QByteArray good = BuildAnnouncement(id, Day(2024, 5, 1), QStringLiteral("fake"));
    QByteArray nanDay = good;
    const double nan = std::nan("");
    uint64_t bits = 0;
    std::memcpy(&bits, &nan, sizeof bits);
    qToLittleEndian(bits, nanDay.data() + 16);
    SendTo(udp, "10.78.51.1", good.left(279));
    SendTo(udp, "10.78.51.1", good + '\0');
    SendTo(udp, "10.78.51.1", BuildAnnouncement(id, Day(2024, 5, 1), QString()));
    SendTo(udp, "10.78.51.1", nanDay);
    SendTo(otherPort, "10.78.51.1", good);
    SendTo(otherSubnet, "10.78.51.1", good);
    // Handled in order: the one connection that follows is the good announcement's.
    SendTo(udp, "10.78.51.1", good);
    uint32_t from = 0;
    const int connection = AcceptWithin(listener, 10000, &from);
    ASSERT_GE(connection, 0);
    fds.push_back(connection);
    EXPECT_EQ(IPv4ToStr(from), QStringLiteral("10.78.51.1"));
    // Never heard of: its whole history.
    EXPECT_EQ(DecodePeerSince(ReadExactly(connection, 8)), 0.0);
    SendAllBytes(connection, EncodePeerReply({}));
    ::close(connection);
    fds.pop_back();
    EXPECT_LT(AcceptWithin(listener, 500), 0);
    // A reply of no records stores nothing, not even the name.
    ASSERT_TRUE(WaitUntil([&] { return syncA->ActiveTransfers() == 0; }));
    EXPECT_EQ(Count(*dbA, "SELECT COUNT(*) FROM PEER"), 0);
}

TEST_F(PeerSyncKernel, MalformedRepliesStoreNothingAndABadRecordIsSkippedAndLogged)
{
    const int listener = InB([] { return TcpListener(kPeerPort); });
    const int udp = InB([] { return test::BoundUdpSocket("10.78.51.2", kPeerPort); });
    ASSERT_TRUE(listener >= 0 && udp >= 0);
    syncA = StartIn(link.A, Config(*dbA, "alpha"));
    const TPeerInstanceId id = NewPeerInstanceId();
    const double may1 = Day(2024, 5, 1);

    const auto countBytes = [](uint32_t n) {
        QByteArray b(4, '\0');
        qToLittleEndian(n, b.data());
        return b;
    };
    const QByteArray good = EncodePeerReply({{may1, 9, 11, 22}});
    const QByteArray badHour = EncodePeerReply({{may1, 9, 11, 22}, {may1, 24, 1, 1}});
    struct Case {
        const char* what;
        QByteArray reply;
        bool stored;
    };
    const Case cases[] = {
        {"a count beyond any history", countBytes(0xFFFFFFFFu), false},
        {"fewer records than the count", countBytes(2) + good.mid(4), false},
        {"hour 24 in the second record", badHour, true},
        {"a short count", QByteArray(2, '\0'), false},
        {"one valid record", good, true},
    };
    test::LogCapture log;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            TSQLiteLock lock(*dbA);
            dbA->Exec(QStringLiteral("DELETE FROM PEER"));
        }
        SendTo(udp, "10.78.51.1", BuildAnnouncement(id, may1, QStringLiteral("fake")));
        const int connection = AcceptWithin(listener, 10000);
        ASSERT_GE(connection, 0);
        EXPECT_EQ(ReadExactly(connection, 8).size(), 8);
        ::send(connection, c.reply.constData(), static_cast<size_t>(c.reply.size()), MSG_NOSIGNAL);
        ::close(connection);
        ASSERT_TRUE(WaitUntil([&] { return syncA->ActiveTransfers() == 0; }));
        EXPECT_EQ(Rows(*dbA, "fake"), c.stored ? "2024-05-01/9/11/22" : "");
    }
    // The skipped record is counted in the log.
    EXPECT_EQ(log.Count(QtWarningMsg, QStringLiteral("1 of 2 hours from fake (10.78.51.2) left out: 1 malformed")),
              1);

    // An announcement older than what we hold is not followed; the same day is, from that day.
    SendTo(udp, "10.78.51.1", BuildAnnouncement(id, may1 - 1, QStringLiteral("fake")));
    EXPECT_LT(AcceptWithin(listener, 1000), 0);
    SendTo(udp, "10.78.51.1", BuildAnnouncement(id, may1, QStringLiteral("fake")));
    const int connection = AcceptWithin(listener, 10000);
    ASSERT_GE(connection, 0);
    fds.push_back(connection);
    EXPECT_EQ(DecodePeerSince(ReadExactly(connection, 8)), may1);
    SendAllBytes(connection, EncodePeerReply({{may1, 9, 33, 44}, {may1, 10, 1, 2}}));
    ASSERT_TRUE(WaitUntil([&] { return Rows(*dbA, "fake") == "2024-05-01/9/33/44 2024-05-01/10/1/2"; }))
        << Rows(*dbA, "fake").toStdString();
}

TEST_F(PeerSyncKernel, OnePullPerPeerAtATimeSwitchingOffLetsItFinishAndTheEndWakesIt)
{
    const int listener = InB([] { return TcpListener(kPeerPort); });
    const int udp = InB([] { return test::BoundUdpSocket("10.78.51.2", kPeerPort); });
    ASSERT_TRUE(listener >= 0 && udp >= 0);
    TPeerSyncConfig config = Config(*dbA, "alpha");
    config.TransferTimeoutMs = 60000;
    syncA = StartIn(link.A, config);
    // A peer with usage of today.
    const QByteArray announcement = BuildAnnouncement(NewPeerInstanceId(), Date(), QStringLiteral("fake"));

    SendTo(udp, "10.78.51.1", announcement);
    const int stalled = AcceptWithin(listener, 10000);
    ASSERT_GE(stalled, 0);
    fds.push_back(stalled);
    EXPECT_EQ(ReadExactly(stalled, 8).size(), 8);
    // The peer never answers; its further announcements start no second pull, nor do
    // announcements of other names from the same address.
    for (int i = 0; i < 3; ++i)
        SendTo(udp, "10.78.51.1", announcement);
    SendTo(udp, "10.78.51.1", BuildAnnouncement(NewPeerInstanceId(), Date(), QStringLiteral("other")));
    EXPECT_LT(AcceptWithin(listener, 1000), 0);
    EXPECT_EQ(syncA->ActiveTransfers(), 1);

    // Switching off stops listening and announcing at once, but the pull that waits
    // for its reply goes on: the reply that comes is stored.
    const uint64_t before = GetTickCount64();
    syncA->SetEnabled(false);
    EXPECT_LT(GetTickCount64() - before, 30000u);
    EXPECT_EQ(syncA->ActiveTransfers(), 1);
    const double today = Date();
    SendAllBytes(stalled, EncodePeerReply({{today, 3, 30, 40}}));
    ASSERT_TRUE(WaitUntil([&] { return syncA->ActiveTransfers() == 0; }));
    EXPECT_EQ(Rows(*dbA, "fake"), QString::fromLatin1("%1/3/30/40").arg(QDate::currentDate().toString(Qt::ISODate)));
    // While off, nothing new starts.
    SendTo(udp, "10.78.51.1", announcement);
    EXPECT_LT(AcceptWithin(listener, 1000), 0);

    // Freeing the exchange (the program's end) wakes a pull that waits (a minute away).
    EXPECT_TRUE(lab.RunIn(link.A, [&] { syncA->SetEnabled(true); }));
    ASSERT_TRUE(WaitUntil([&] { return syncA->Locator()->Bound() && syncA->Listener()->Bound(); }));
    SendTo(udp, "10.78.51.1", announcement);
    const int stalledAgain = AcceptWithin(listener, 10000);
    ASSERT_GE(stalledAgain, 0);
    fds.push_back(stalledAgain);
    EXPECT_EQ(ReadExactly(stalledAgain, 8).size(), 8);
    const uint64_t end = GetTickCount64();
    syncA.reset();
    EXPECT_LT(GetTickCount64() - end, 30000u);
    EXPECT_TRUE(ClosedByPeer(stalledAgain, 5000));
}

// A peer that answers with hours no copy can have measured (back to 1899, years
// ahead, more bytes than a 10 Gbit/s link carries, 2^63-1): only its measurable
// hours are stored, every SUM over them works, and what was refused is said once.
TEST_F(PeerSyncKernel, AHostilePeerStoresOnlyWhatItCanHaveMeasured)
{
    const int listener = InB([] { return TcpListener(kPeerPort); });
    const int udp = InB([] { return test::BoundUdpSocket("10.78.51.2", kPeerPort); });
    ASSERT_TRUE(listener >= 0 && udp >= 0);
    test::LogCapture log;
    syncA = StartIn(link.A, Config(*dbA, "alpha"));
    const double today = Date();
    std::vector<TPeerRecord> hostile;
    for (int day = 1; day <= 400; ++day)  // 1899-12-31 onwards: 9,600 ancient hours
        for (int hour = 0; hour < 24; ++hour)
            hostile.push_back({static_cast<double>(day), hour, 1, 1});
    hostile.push_back({today - 1, 22, 1000, 2000});
    hostile.push_back({today, 5, 1'000'000'000'000'000, 1});  // 10^15 bytes in an hour
    hostile.push_back({today, 6, INT64_MAX, INT64_MAX});
    hostile.push_back({today, 7, INT64_MAX, INT64_MAX});
    hostile.push_back({today + 400, 0, 1, 1});
    hostile.push_back({today, 8, 4'500'000'000'000, 3});   // 10 Gbit/s for the hour: the most
    hostile.push_back({today, 9, 45'000'000'000'000, 3});  // 100 Gbit/s, which earlier versions took

    for (int pull = 0; pull < 2; ++pull) {
        SendTo(udp, "10.78.51.1", BuildAnnouncement(NewPeerInstanceId(), today + 400, QStringLiteral("evil")));
        const int connection = AcceptWithin(listener, 10000);
        ASSERT_GE(connection, 0);
        fds.push_back(connection);
        EXPECT_EQ(ReadExactly(connection, 8).size(), 8);
        // Sent in pieces the size of a pull, since a pull takes a year of hours at most.
        std::vector<TPeerRecord> part(hostile.end() - std::min<size_t>(hostile.size(), kMaxPeerRecordsPerPull),
                                      hostile.end());
        SendAllBytes(connection, EncodePeerReply(part));
        ASSERT_TRUE(WaitUntil([&] { return syncA->ActiveTransfers() == 0; }));
    }
    const QString yesterday = QDate::currentDate().addDays(-1).toString(Qt::ISODate);
    const QString now = QDate::currentDate().toString(Qt::ISODate);
    EXPECT_EQ(Rows(*dbA, "evil"), QStringLiteral("%1/22/1000/2000 %2/8/4500000000000/3").arg(yesterday, now));
    EXPECT_EQ(test::QueryText(*dbA, QStringLiteral("SELECT SUM(DATA_IN) || '/' || SUM(DATA_OUT) FROM PEER_USAGE")),
              QStringLiteral("4500000001000/2003"));
    // Each pull says how much it left out.
    EXPECT_EQ(log.Count(QtWarningMsg, QStringLiteral("hours from evil (10.78.51.2) left out")), 2);
}

// One pull takes at most MaxRecords hours (the rest comes with the next pull), and
// no more than MaxPeers computers are kept: a further name is refused, said once, and
// not pulled at all; once refused it is not pulled for an hour even when a computer
// has gone meanwhile.
TEST_F(PeerSyncKernel, PullsAndPeersAreBounded)
{
    SetClockFixed(QDateTime::currentDateTimeUtc());
    const int listener = InB([] { return TcpListener(kPeerPort); });
    const int udp = InB([] { return test::BoundUdpSocket("10.78.51.2", kPeerPort); });
    ASSERT_TRUE(listener >= 0 && udp >= 0);
    test::LogCapture log;
    TPeerSyncConfig config = Config(*dbA, "alpha");
    config.MaxRecords = 30;
    config.MaxPeers = 2;
    syncA = StartIn(link.A, config);
    const double today = Date();
    std::vector<TPeerRecord> hours;
    for (int i = 0; i < 100; ++i)
        hours.push_back({today - 10 + i / 24, i % 24, i, i});

    for (const char* name : {"p1", "p2", "p3", "p3"}) {
        SCOPED_TRACE(name);
        SendTo(udp, "10.78.51.1", BuildAnnouncement(NewPeerInstanceId(), today, QString::fromLatin1(name)));
        if (qstrcmp(name, "p3") == 0) {
            EXPECT_LT(AcceptWithin(listener, 3000), 0);
            continue;
        }
        const int connection = AcceptWithin(listener, 10000);
        ASSERT_GE(connection, 0);
        fds.push_back(connection);
        EXPECT_EQ(ReadExactly(connection, 8).size(), 8);
        ::send(connection, EncodePeerReply(hours).constData(), 4 + 100 * kPeerRecordSize, MSG_NOSIGNAL);
        ASSERT_TRUE(WaitUntil([&] { return syncA->ActiveTransfers() == 0; }));
    }
    EXPECT_EQ(Count(*dbA, "SELECT COUNT(*) FROM PEER_USAGE JOIN PEER ON PEER_ID = ID WHERE NAME = 'p1'"), 30);
    EXPECT_EQ(Count(*dbA, "SELECT MAX(DATA_IN) FROM PEER_USAGE JOIN PEER ON PEER_ID = ID WHERE NAME = 'p1'"), 29);
    EXPECT_EQ(Count(*dbA, "SELECT COUNT(*) FROM PEER_USAGE JOIN PEER ON PEER_ID = ID WHERE NAME = 'p2'"), 30);
    EXPECT_EQ(Count(*dbA, "SELECT COUNT(*) FROM PEER"), 2);
    EXPECT_EQ(Count(*dbA, "SELECT COUNT(*) FROM PEER WHERE NAME = 'p3'"), 0);
    EXPECT_EQ(log.Count(QtWarningMsg, QStringLiteral("usage of p3 (10.78.51.2) refused")), 1);

    // The next pull of a known peer goes on from its last stored day.
    SendTo(udp, "10.78.51.1", BuildAnnouncement(NewPeerInstanceId(), today, QStringLiteral("p1")));
    const int connection = AcceptWithin(listener, 10000);
    ASSERT_GE(connection, 0);
    fds.push_back(connection);
    EXPECT_EQ(DecodePeerSince(ReadExactly(connection, 8)), today - 10 + 1);
    ::close(connection);
    fds.pop_back();
    ASSERT_TRUE(WaitUntil([&] { return syncA->ActiveTransfers() == 0; }));

    // Room again, but p3 was refused less than an hour ago.
    {
        TSQLiteLock lock(*dbA);
        dbA->Exec(QStringLiteral("DELETE FROM PEER WHERE NAME = 'p2'"));
    }
    AdvanceClock(kPeerCapRefusalMs - 60'000);
    SendTo(udp, "10.78.51.1", BuildAnnouncement(NewPeerInstanceId(), Date(), QStringLiteral("p3")));
    EXPECT_LT(AcceptWithin(listener, 3000), 0);
    AdvanceClock(60'000);
    SendTo(udp, "10.78.51.1", BuildAnnouncement(NewPeerInstanceId(), Date(), QStringLiteral("p3")));
    EXPECT_GE(AcceptWithin(listener, 10000), 0);
    ResetClock();
}

// Answers one pull on a connection with `hours`; the address it was asked on, empty
// when no connection came within waitMs.
QString ServePull(int listener, std::vector<int>& fds, const std::vector<TPeerRecord>& hours, int waitMs = 10000)
{
    const int connection = AcceptWithin(listener, waitMs);
    if (connection < 0)
        return QString();
    fds.push_back(connection);
    sockaddr_in local{};
    socklen_t size = sizeof local;
    ::getsockname(connection, reinterpret_cast<sockaddr*>(&local), &size);
    if (ReadExactly(connection, 8).size() != 8)
        return QStringLiteral("no request");
    SendAllBytes(connection, EncodePeerReply(hours));
    return IPv4ToStr(local.sin_addr.s_addr);
}

std::vector<TPeerRecord> HoursOf(double day, int from, int to, int64_t bytes)
{
    std::vector<TPeerRecord> hours;
    for (int hour = from; hour <= to; ++hour)
        hours.push_back({day, hour, bytes, bytes});
    return hours;
}

// A host on the LAN announcing the name of a computer whose hours came from another
// address is ignored (said once) while that address still announces, and also once
// it has been quiet for two announcements while the exchange's port there still
// answers: the old address is probed, nothing is pulled. Its own address goes on
// being pulled. The address is kept beside the computer, in CONFIG.
TEST_F(PeerSyncKernel, AKnownNameFromAnotherAddressIsIgnoredWhileTheOldOneAnnouncesOrAnswers)
{
    ASSERT_TRUE(lab.AddAddress(link.B, link.Veth.Name2, QStringLiteral("10.78.51.3/24"))) << lab.Error().toStdString();
    const int listener = InB([] { return TcpListener(kPeerPort); });
    const int genuine = InB([] { return test::BoundUdpSocket("10.78.51.2", kPeerPort); });
    const int impostor = InB([] { return test::BoundUdpSocket("10.78.51.3", kPeerPort); });
    ASSERT_TRUE(listener >= 0 && genuine >= 0 && impostor >= 0);
    SetClockFixed(QDateTime::currentDateTimeUtc());
    test::LogCapture log;
    const TPeerSyncConfig config = Config(*dbA, "alpha");
    syncA = StartIn(link.A, config);
    const auto announce = [&](int fd) {
        SendTo(fd, "10.78.51.1", BuildAnnouncement(NewPeerInstanceId(), Date(), QStringLiteral("alice")));
    };
    const auto sum = [&] {
        return test::QueryText(*dbA, QStringLiteral("SELECT COUNT(*) || '/' || SUM(DATA_IN) FROM PEER_USAGE"));
    };
    const auto idle = [&] { return WaitUntil([&] { return syncA->ActiveTransfers() == 0; }); };

    announce(genuine);
    EXPECT_EQ(ServePull(listener, fds, HoursOf(Date(), 0, 23, 1000)), QStringLiteral("10.78.51.2"));
    ASSERT_TRUE(idle());
    EXPECT_EQ(sum(), QStringLiteral("24/24000"));
    EXPECT_EQ(test::QueryText(*dbA, QStringLiteral("SELECT PARAM_VALUE FROM CONFIG WHERE PARAM_NAME = "
                                                   "'PeerAddress:alice'")),
              QStringLiteral("10.78.51.2"));
    EXPECT_EQ(test::QueryText(*dbA, QStringLiteral("SELECT PARAM_VALUE FROM CONFIG WHERE PARAM_NAME = "
                                                   "'PeerHeard:alice'")),
              QString::number(ClockNowUtcMSecs()));

    // The impostor, twice, while alice has just announced from her address.
    for (int i = 0; i < 2; ++i) {
        announce(impostor);
        EXPECT_TRUE(ServePull(listener, fds, HoursOf(Date(), 0, 23, 4'000'000'000'000), 1500).isEmpty());
    }
    EXPECT_EQ(sum(), QStringLiteral("24/24000"));
    EXPECT_EQ(log.Count(QtWarningMsg, QStringLiteral("10.78.51.3 announces alice")), 1);
    // Kept for the Computers page, not only said in the log.
    const std::vector<TPeerConflict> conflicts = PeerConflicts(*dbA, 0);
    ASSERT_EQ(conflicts.size(), 1u);
    EXPECT_EQ(conflicts[0].Name, QStringLiteral("alice"));
    EXPECT_EQ(IPv4ToStr(conflicts[0].OtherV4), QStringLiteral("10.78.51.3"));
    EXPECT_EQ(conflicts[0].HeardMs, ClockNowUtcMSecs());

    // Two announcements missed, but alice's port still answers: probed, not pulled.
    AdvanceClock(config.AddressSilenceMs());
    for (int i = 0; i < 2; ++i) {
        announce(impostor);
        uint32_t probed = 0;
        const int probe = AcceptWithin(listener, 10000);
        ASSERT_GE(probe, 0);
        fds.push_back(probe);
        sockaddr_in local{};
        socklen_t size = sizeof local;
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&local), &size);
        probed = local.sin_addr.s_addr;
        EXPECT_EQ(IPv4ToStr(probed), QStringLiteral("10.78.51.2"));
        QByteArray sent;
        EXPECT_TRUE(ClosedByPeer(probe, 10000, &sent));
        EXPECT_TRUE(sent.isEmpty());
        ASSERT_TRUE(idle());
        EXPECT_LT(AcceptWithin(listener, 500), 0);
    }
    EXPECT_EQ(sum(), QStringLiteral("24/24000"));
    EXPECT_EQ(log.Count(QtWarningMsg, QStringLiteral("where its usage comes from still answers")), 1);

    // Alice herself is pulled as ever.
    announce(genuine);
    EXPECT_EQ(ServePull(listener, fds, HoursOf(Date(), 0, 23, 2000)), QStringLiteral("10.78.51.2"));
    ASSERT_TRUE(idle());
    EXPECT_EQ(sum(), QStringLiteral("24/48000"));
    ResetClock();
}

// A laptop that moved (a new DHCP lease, Wi-Fi for Ethernet) while this copy was off:
// when it was last heard is kept in CONFIG, so after the restart its new address is
// taken as soon as the old one has been quiet for two announcements and its port there
// refuses, or says nothing at all (the address is gone). The new address adds only
// the hours after the last one stored, and becomes the computer's address.
TEST_F(PeerSyncKernel, AMovedComputerIsTakenAfterARestartWithinTwoAnnouncementsAndAddsOnlyNewerHours)
{
    ASSERT_TRUE(lab.AddAddress(link.B, link.Veth.Name2, QStringLiteral("10.78.51.3/24"))) << lab.Error().toStdString();
    ASSERT_TRUE(lab.AddAddress(link.B, link.Veth.Name2, QStringLiteral("10.78.51.4/24"))) << lab.Error().toStdString();
    const int oldListener = InB([] { return TcpListener(kPeerPort, "10.78.51.2"); });
    const int wired = InB([] { return test::BoundUdpSocket("10.78.51.2", kPeerPort); });
    const int wireless = InB([] { return test::BoundUdpSocket("10.78.51.3", kPeerPort); });
    const int docked = InB([] { return test::BoundUdpSocket("10.78.51.4", kPeerPort); });
    ASSERT_TRUE(oldListener >= 0 && wired >= 0 && wireless >= 0 && docked >= 0);
    SetClockFixed(QDateTime::currentDateTimeUtc());
    const TPeerSyncConfig config = Config(*dbA, "alpha");
    const double today = Date();
    const auto announce = [&](int fd) {
        SendTo(fd, "10.78.51.1", BuildAnnouncement(NewPeerInstanceId(), today, QStringLiteral("laptop")));
    };
    const auto idle = [&] { return WaitUntil([&] { return syncA->ActiveTransfers() == 0; }); };
    const auto address = [&] {
        return test::QueryText(*dbA, QStringLiteral("SELECT PARAM_VALUE FROM CONFIG WHERE PARAM_NAME = "
                                                    "'PeerAddress:laptop'"));
    };

    syncA = StartIn(link.A, config);
    announce(wired);
    std::vector<TPeerRecord> first = HoursOf(today - 1, 0, 23, 1000);
    const std::vector<TPeerRecord> morning = HoursOf(today, 0, 9, 1000);
    first.insert(first.end(), morning.begin(), morning.end());
    EXPECT_EQ(ServePull(oldListener, fds, first), QStringLiteral("10.78.51.2"));
    ASSERT_TRUE(idle());
    const QString before = Rows(*dbA, "laptop");
    ASSERT_EQ(before.count(QLatin1Char(' ')), 33);

    // Off for exactly two announcements, the file closed; the laptop comes back on
    // another address, and nothing listens at its old one any more.
    syncA.reset();
    dbA = std::make_unique<TQuellixDB>(dir.filePath(QStringLiteral("a.db3")));
    ::close(oldListener);
    const int listener = InB([] { return TcpListener(kPeerPort, "10.78.51.3"); });
    ASSERT_GE(listener, 0);
    AdvanceClock(config.AddressSilenceMs());
    syncA = StartIn(link.A, Config(*dbA, "alpha"));
    announce(wireless);
    // The whole of today again, with other figures: only hours 10 to 12 are new.
    EXPECT_EQ(ServePull(listener, fds, HoursOf(today, 0, 12, 2000)), QStringLiteral("10.78.51.3"));
    ASSERT_TRUE(idle());
    const QString d = SQLiteDateText(today);
    EXPECT_EQ(Rows(*dbA, "laptop"),
              before + QStringLiteral(" %1/10/2000/2000 %1/11/2000/2000 %1/12/2000/2000").arg(d));
    EXPECT_EQ(address(), QStringLiteral("10.78.51.3"));
    // The old address is not the laptop's any more.
    announce(wired);
    EXPECT_TRUE(ServePull(listener, fds, HoursOf(today, 0, 23, 9), 1500).isEmpty());

    // Moved once more, while this copy runs: the address it left is gone from the
    // network (nothing answers there at all), so after two announcements the probe
    // waits out its time and the new address is taken.
    ::close(listener);
    const int dockListener = InB([] { return TcpListener(kPeerPort, "10.78.51.4"); });
    ASSERT_GE(dockListener, 0);
    ASSERT_TRUE(lab.Ip(link.B, {QStringLiteral("addr"), QStringLiteral("del"), QStringLiteral("10.78.51.3/24"),
                                QStringLiteral("dev"), link.Veth.Name2}))
        << lab.Error().toStdString();
    announce(docked);
    EXPECT_TRUE(ServePull(dockListener, fds, HoursOf(today, 0, 13, 3000), 1500).isEmpty());
    AdvanceClock(config.AddressSilenceMs());
    announce(docked);
    EXPECT_EQ(ServePull(dockListener, fds, HoursOf(today, 0, 13, 3000), 20000), QStringLiteral("10.78.51.4"));
    ASSERT_TRUE(idle());
    EXPECT_TRUE(Rows(*dbA, "laptop").endsWith(QStringLiteral("%1/12/2000/2000 %1/13/3000/3000").arg(d)))
        << Rows(*dbA, "laptop").toStdString();
    EXPECT_EQ(address(), QStringLiteral("10.78.51.4"));
    // The Computers page names no other computer: the one heard at the new address
    // before the move was taken was the laptop itself.
    const std::vector<TPeerConflict> conflicts = PeerConflicts(*dbA, ClockNowUtcMSecs() - kPeerConflictShownMs);
    EXPECT_TRUE(conflicts.empty()) << IPv4ToStr(conflicts.empty() ? 0 : conflicts[0].OtherV4).toStdString();
    ResetClock();
}

// A host that announces a known name from a new address once the real computer has
// been quiet for two announcements with its port silent is taken (the exchange cannot
// tell it from a moved laptop), but neither its first pull nor any later one changes
// an hour stored before it was taken. The real computer, back at its old address, is
// then the second announcer: ignored while the other announces, and kept for the
// Computers page.
TEST_F(PeerSyncKernel, AnAddressThatTookANameNeverRewritesItsStoredHours)
{
    ASSERT_TRUE(lab.AddAddress(link.B, link.Veth.Name2, QStringLiteral("10.78.51.3/24"))) << lab.Error().toStdString();
    int genuineListener = InB([] { return TcpListener(kPeerPort, "10.78.51.2"); });
    const int genuine = InB([] { return test::BoundUdpSocket("10.78.51.2", kPeerPort); });
    const int impostor = InB([] { return test::BoundUdpSocket("10.78.51.3", kPeerPort); });
    ASSERT_TRUE(genuineListener >= 0 && genuine >= 0 && impostor >= 0);
    SetClockFixed(QDateTime::currentDateTimeUtc());
    const TPeerSyncConfig config = Config(*dbA, "alpha");
    const double today = Date();
    const auto announce = [&](int fd) {
        SendTo(fd, "10.78.51.1", BuildAnnouncement(NewPeerInstanceId(), today, QStringLiteral("alice")));
    };
    const auto idle = [&] { return WaitUntil([&] { return syncA->ActiveTransfers() == 0; }); };
    const QString d = SQLiteDateText(today);

    syncA = StartIn(link.A, config);
    announce(genuine);
    EXPECT_EQ(ServePull(genuineListener, fds, HoursOf(today, 0, 9, 100)), QStringLiteral("10.78.51.2"));
    ASSERT_TRUE(idle());
    const QString stored = Rows(*dbA, "alice");
    ASSERT_TRUE(stored.endsWith(QStringLiteral("%1/9/100/100").arg(d))) << stored.toStdString();

    // Quiet for two announcements, its port closed: the impostor is taken, and only
    // the hours after 9 come in, at this pull and at the next one.
    ::close(genuineListener);
    const int impostorListener = InB([] { return TcpListener(kPeerPort, "10.78.51.3"); });
    ASSERT_GE(impostorListener, 0);
    AdvanceClock(config.AddressSilenceMs());
    constexpr int64_t kHuge = 1'000'000'000'000;
    announce(impostor);
    EXPECT_EQ(ServePull(impostorListener, fds, HoursOf(today, 0, 11, kHuge)), QStringLiteral("10.78.51.3"));
    ASSERT_TRUE(idle());
    announce(impostor);
    EXPECT_EQ(ServePull(impostorListener, fds, HoursOf(today, 0, 12, kHuge + 1)), QStringLiteral("10.78.51.3"));
    ASSERT_TRUE(idle());
    const QString huge = QString::number(kHuge + 1);
    EXPECT_EQ(Rows(*dbA, "alice"), stored + QStringLiteral(" %1/10/%2/%2 %1/11/%2/%2 %1/12/%2/%2").arg(d, huge));

    // The real one is back at its address: the name stays with the address that holds
    // it, and the Computers page hears of the other.
    genuineListener = InB([] { return TcpListener(kPeerPort, "10.78.51.2"); });
    ASSERT_GE(genuineListener, 0);
    announce(genuine);
    EXPECT_TRUE(ServePull(genuineListener, fds, HoursOf(today, 0, 23, 7), 1500).isEmpty());
    const std::vector<TPeerConflict> conflicts = PeerConflicts(*dbA, ClockNowUtcMSecs() - kPeerConflictShownMs);
    ASSERT_EQ(conflicts.size(), 1u);
    EXPECT_EQ(IPv4ToStr(conflicts[0].OtherV4), QStringLiteral("10.78.51.2"));
    EXPECT_EQ(Rows(*dbA, "alice"), stored + QStringLiteral(" %1/10/%2/%2 %1/11/%2/%2 %1/12/%2/%2").arg(d, huge));
    ResetClock();
}

// A computer with a century of hours, the oldest before 1990 (which is never stored):
// the first pull gets only years before 1990, says once how much it left out, and the
// next one goes on from 1990, so everything from 1990 to today arrives without a pull
// for each of the years before it. (One hour a day, its hour changing, keeps the
// test's own work small.)
TEST_F(PeerSyncKernel, ACenturyOfHoursArrivesAndWhatCannotBeStoredIsCounted)
{
    const double today = Date();
    const double first = today - 36524;  // a hundred years of days
    AddUsage(*dbB, first, 0, 1000, 2000);
    {
        TSQLiteLock lock(*dbB);
        dbB->Exec(QStringLiteral(
                      "WITH RECURSIVE H(N) AS (SELECT 1 UNION ALL SELECT N + 1 FROM H WHERE N < 36524) INSERT INTO "
                      "USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) SELECT (SELECT ID FROM ADAPTER), "
                      "(SELECT ID FROM USER), DATE('1899-12-30', '+' || (%1 + N) || ' days'), N % 24, 1000, 2000 "
                      "FROM H")
                      .arg(static_cast<qint64>(first)));
    }
    ASSERT_EQ(Count(*dbB, "SELECT COUNT(*) FROM USAGE"), 36525);
    test::LogCapture log;
    TPeerSyncConfig configA = Config(*dbA, "alpha");
    configA.MaxRecords = 366 * 10;  // ten years a pull: the first ones all before 1990
    TPeerSyncConfig configB = Config(*dbB, "beta");
    configB.MaxServedRecords = 366 * 20;
    syncA = StartIn(link.A, configA);
    syncB = StartIn(link.B, configB);

    const int expected = static_cast<int>(today - kFirstStoredDay) + 1;
    ASSERT_TRUE(WaitUntil(
        [&] { return Count(*dbA, "SELECT COUNT(*) FROM PEER_USAGE JOIN PEER ON PEER_ID = ID WHERE NAME = 'beta'") ==
                     expected; },
        180000))
        << Count(*dbA, "SELECT COUNT(*) FROM PEER_USAGE");
    EXPECT_EQ(test::QueryText(*dbA, QStringLiteral("SELECT MIN(DAY) || ' ' || MAX(DAY) || ' ' || SUM(DATA_IN) || ' ' || "
                                                   "SUM(DATA_OUT) FROM PEER_USAGE")),
              QStringLiteral("1990-01-01 %1 %2 %3")
                  .arg(SQLiteDateText(today))
                  .arg(qint64(expected) * 1000)
                  .arg(qint64(expected) * 2000));
    // One pull's years before 1990 were received, counted and left out, and the rest
    // before 1990 skipped with them: said once.
    QStringList said;
    const QRegularExpression leftOut(QStringLiteral("^peer exchange: (\\d+) of (\\d+) hours from beta "));
    for (const auto& line : log.Lines())
        if (leftOut.match(line.Text).hasMatch())
            said << line.Text;
    ASSERT_EQ(said.size(), 1) << said.join(QLatin1Char('\n')).toStdString();
    const QRegularExpressionMatch m = leftOut.match(said[0]);
    EXPECT_EQ(m.captured(1).toInt(), static_cast<int>(configA.MaxRecords));
    EXPECT_EQ(m.captured(2).toInt(), static_cast<int>(configA.MaxRecords));
    EXPECT_TRUE(said[0].endsWith(QStringLiteral("; its hours before 1990 are not asked for again")))
        << said[0].toStdString();
}

TEST_F(PeerSyncKernel, RequestsAreCheckedAndASlowReaderNeverHoldsTheDatabase)
{
    // Enough hours that the reply fills the socket buffers of a reader that stops.
    AddUsage(*dbA, Day(2019, 1, 1), 0, 0, 0);
    ExecSql(*dbA, QStringLiteral("WITH RECURSIVE N(I) AS (SELECT 0 UNION ALL SELECT I + 1 FROM N WHERE I < 19999) "
                                 "INSERT INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) SELECT 1, 1, "
                                 "date('2020-01-01', '+' || (I / 24) || ' days'), I % 24, I, 2 * I FROM N"));
    ASSERT_TRUE(lab.SetSysctl(link.A, QStringLiteral("net.ipv4.tcp_wmem"), QStringLiteral("4096 8192 16384")));
    TPeerSyncConfig config = Config(*dbA, "alpha");
    config.TransferTimeoutMs = 1500;
    syncA = StartIn(link.A, config);

    // A short request ends with the time-out, a request that is not a day at once;
    // neither gets a byte.
    struct Case {
        const char* what;
        QByteArray request;
    };
    const Case cases[] = {
        {"7 bytes", QByteArray(7, '\0')},
        {"NaN", EncodePeerSince(std::nan(""))},
        {"negative day", EncodePeerSince(-5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int fd = InB([] { return TcpConnect("10.78.51.1", kPeerPort); });
        ASSERT_GE(fd, 0);
        SendAllBytes(fd, c.request);
        QByteArray received;
        EXPECT_TRUE(ClosedByPeer(fd, 10000, &received));
        EXPECT_TRUE(received.isEmpty());
        ASSERT_TRUE(WaitUntil([&] { return syncA->ActiveTransfers() == 0; }));
    }

    // A request for the last day gets that day's hours.
    {
        const int fd = InB([] { return TcpConnect("10.78.51.1", kPeerPort); });
        ASSERT_GE(fd, 0);
        const double last = Day(2020, 1, 1) + 19999 / 24;
        SendAllBytes(fd, EncodePeerSince(last));
        QByteArray reply;
        EXPECT_TRUE(ClosedByPeer(fd, 10000, &reply));
        ASSERT_GE(reply.size(), 4);
        const uint32_t n = qFromLittleEndian<uint32_t>(reply.constData());
        EXPECT_EQ(n, 20000u % 24u);  // the last day is a partial one
        std::vector<TPeerRecord> records;
        ASSERT_TRUE(DecodePeerRecords(reply.mid(4), n, records));
        EXPECT_EQ(records.front().Day, last);
        EXPECT_EQ(records.back().DataOut, 2 * 19999);
    }

    // The requests above are over on both sides (one request per address at a time).
    ASSERT_TRUE(WaitUntil([&] { return syncA->ActiveTransfers() == 0; }));

    // A reader that stops: the reply is sent outside the database lock, a second
    // request from the same address is turned away meanwhile, and the send gives up
    // after its time-out.
    const int slow = InB([] { return TcpConnect("10.78.51.1", kPeerPort, 4096); });
    ASSERT_GE(slow, 0);
    SendAllBytes(slow, EncodePeerSince(0));
    const QByteArray count = ReadExactly(slow, 4);
    ASSERT_EQ(count.size(), 4);
    EXPECT_EQ(qFromLittleEndian<uint32_t>(count.constData()), 20001u);
    EXPECT_EQ(syncA->ActiveTransfers(), 1);
    // Another of the program's threads may hold the lock for a moment; the stalled
    // send must not (it would hold it until its 1.5 s time-out).
    EXPECT_TRUE(WaitUntil([&] { return dbA->LockCount() == 0; }, 500));
    AddUsage(*dbA, Day(2030, 1, 1), 0, 1, 1);  // the program's own writes go on

    const int second = InB([] { return TcpConnect("10.78.51.1", kPeerPort); });
    ASSERT_GE(second, 0);
    SendAllBytes(second, EncodePeerSince(0));
    QByteArray turnedAway;
    EXPECT_TRUE(ClosedByPeer(second, 10000, &turnedAway));
    EXPECT_TRUE(turnedAway.isEmpty());

    ASSERT_TRUE(WaitUntil([&] { return syncA->ActiveTransfers() == 0; }));
}

TEST_F(PeerSyncKernel, ATakenPortIsReportedAndTriedAgain)
{
    // Something else holds both ports in A when the exchange starts.
    int udpHolder = -1;
    int tcpHolder = -1;
    ASSERT_TRUE(lab.RunIn(link.A, [&] {
        udpHolder = test::BoundUdpSocket("0.0.0.0", kPeerPort);
        tcpHolder = TcpListener(kPeerPort);
    }));
    ASSERT_TRUE(udpHolder >= 0 && tcpHolder >= 0);
    syncA = StartIn(link.A, Config(*dbA, "alpha"), false);
    ASSERT_TRUE(WaitUntil([&] { return syncA->Locator()->Failed() && syncA->Listener()->Failed(); }));
    EXPECT_TRUE(syncA->Failed());
    ::close(udpHolder);
    ::close(tcpHolder);
    ASSERT_TRUE(WaitUntil([&] { return !syncA->Failed() && syncA->Listener()->Bound(); }));

    // It works now: a request is answered.
    AddUsage(*dbA, Day(2024, 5, 1), 3, 5, 6);
    const int fd = InB([] { return TcpConnect("10.78.51.1", kPeerPort); });
    ASSERT_GE(fd, 0);
    SendAllBytes(fd, EncodePeerSince(0));
    QByteArray reply;
    EXPECT_TRUE(ClosedByPeer(fd, 10000, &reply));
    EXPECT_EQ(reply, EncodePeerReply({{Day(2024, 5, 1), 3, 5, 6}}));
}

}  // namespace
}  // namespace quellix
