// The registry against the real kernel: datagrams of known size cross a veth pair
// between two network namespaces, and the USAGE rows booked for the veth end equal
// the kernel's own counters (read independently through iproute2) over the same
// interval, byte for byte, in and out. Needs root; skips with a message otherwise.
#include "core/adapters.h"

#include "core/db.h"
#include "support/netns.h"
#include "support/qt_print.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <vector>

using namespace quellix;
using quellix::test::RunProgram;
using quellix::test::TNetnsLab;

namespace {

struct TKernelCounters {
    uint64_t RxBytes = 0;
    uint64_t TxBytes = 0;
    bool Ok = false;
};

// The kernel's 64-bit counters of one interface as `ip -s -j link` prints them.
TKernelCounters KernelCounters(const QString& ns, const QString& dev)
{
    TKernelCounters counters;
    const auto result = RunProgram(QStringLiteral("ip"), {QStringLiteral("-n"), ns, QStringLiteral("-s"),
                                                          QStringLiteral("-j"), QStringLiteral("link"),
                                                          QStringLiteral("show"), QStringLiteral("dev"), dev});
    if (!result.Ok())
        return counters;
    const QJsonObject stats =
        QJsonDocument::fromJson(result.Output).array().at(0).toObject().value(QStringLiteral("stats64")).toObject();
    const QJsonObject rx = stats.value(QStringLiteral("rx")).toObject();
    const QJsonObject tx = stats.value(QStringLiteral("tx")).toObject();
    if (!rx.contains(QStringLiteral("bytes")) || !tx.contains(QStringLiteral("bytes")))
        return counters;
    counters.RxBytes = static_cast<uint64_t>(rx.value(QStringLiteral("bytes")).toInteger());
    counters.TxBytes = static_cast<uint64_t>(tx.value(QStringLiteral("bytes")).toInteger());
    counters.Ok = true;
    return counters;
}

// A UDP socket bound in whichever namespace the calling thread is in.
int BoundUdpSocket(const char* address, uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &sa.sin_addr);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends `count` datagrams of `size` bytes; answers the payload bytes sent.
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

}  // namespace

TEST(AdaptersKernel, UsageRowsEqualTheKernelCountersOfTheVeth)
{
    QX_SKIP_WITHOUT_NETNS();
    qputenv("TZ", "UTC");
    tzset();
    TNetnsLab lab;
    const QString a = lab.AddNamespace();
    const QString b = lab.AddNamespace();
    ASSERT_FALSE(a.isEmpty() || b.isEmpty()) << lab.Error().toStdString();
    // Keep the link quiet: no IPv6 (router and neighbour solicitations) and fixed
    // neighbours (no ARP), so every byte counted is a byte this test sent.
    for (const QString& ns : {a, b}) {
        ASSERT_TRUE(lab.SetSysctl(ns, QStringLiteral("net.ipv6.conf.all.disable_ipv6"), QStringLiteral("1")));
        ASSERT_TRUE(lab.SetSysctl(ns, QStringLiteral("net.ipv6.conf.default.disable_ipv6"), QStringLiteral("1")));
    }
    const auto veth = lab.AddVeth(a, b);
    ASSERT_FALSE(veth.Name1.isEmpty()) << lab.Error().toStdString();
    ASSERT_TRUE(lab.AddAddress(a, veth.Name1, QStringLiteral("10.78.1.1/24"))) << lab.Error().toStdString();
    ASSERT_TRUE(lab.AddAddress(b, veth.Name2, QStringLiteral("10.78.1.2/24"))) << lab.Error().toStdString();
    ASSERT_TRUE(lab.Ip(a, {QStringLiteral("route"), QStringLiteral("add"), QStringLiteral("default"),
                           QStringLiteral("via"), QStringLiteral("10.78.1.2")}))
        << lab.Error().toStdString();
    ASSERT_TRUE(lab.Ip(a, {QStringLiteral("neigh"), QStringLiteral("replace"), QStringLiteral("10.78.1.2"),
                           QStringLiteral("lladdr"), lab.MacOf(b, veth.Name2), QStringLiteral("dev"), veth.Name1,
                           QStringLiteral("nud"), QStringLiteral("permanent")}))
        << lab.Error().toStdString();
    ASSERT_TRUE(lab.Ip(b, {QStringLiteral("neigh"), QStringLiteral("replace"), QStringLiteral("10.78.1.1"),
                           QStringLiteral("lladdr"), lab.MacOf(a, veth.Name1), QStringLiteral("dev"), veth.Name2,
                           QStringLiteral("nud"), QStringLiteral("permanent")}))
        << lab.Error().toStdString();

    int inA = -1;
    int inB = -1;
    ASSERT_TRUE(lab.RunIn(a, [&] { inA = BoundUdpSocket("10.78.1.1", 9101); }));
    ASSERT_TRUE(lab.RunIn(b, [&] { inB = BoundUdpSocket("10.78.1.2", 9102); }));
    ASSERT_GE(inA, 0);
    ASSERT_GE(inB, 0);

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SetDatabase(std::make_unique<TQuellixDB>(dir.filePath(QStringLiteral("usage.db3"))));
    SetClockFixed(QDateTime(QDate(2026, 3, 10), QTime(14, 20)));
    auto list = std::make_unique<TAdapterList>();

    const TKernelCounters before = KernelCounters(a, veth.Name1);
    ASSERT_TRUE(before.Ok);
    ASSERT_TRUE(lab.RunIn(a, [&] { list->Refresh(); }));  // the base
    const TAdapterItem* item = list->Find(akInterface, veth.Name1);
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->Active());  // it has a gateway

    // Two minutes of traffic, each saved: out of a, then into a.
    const uint64_t out1 = SendDatagrams(inA, "10.78.1.2", 9102, 300, 1000);
    const uint64_t in1 = SendDatagrams(inB, "10.78.1.1", 9101, 120, 1400);
    ASSERT_TRUE(lab.RunIn(a, [&] { list->Refresh(); }));
    list->SaveToDB();
    const uint64_t out2 = SendDatagrams(inA, "10.78.1.2", 9102, 50, 60000 / 50);
    const uint64_t in2 = SendDatagrams(inB, "10.78.1.1", 9101, 10, 1200);
    ASSERT_TRUE(lab.RunIn(a, [&] { list->Refresh(); }));
    list->SaveToDB();
    const TKernelCounters after = KernelCounters(a, veth.Name1);
    ASSERT_TRUE(after.Ok);
    ::close(inA);
    ::close(inB);

    uint64_t bookedIn = 0;
    uint64_t bookedOut = 0;
    {
        TQuellixDB& db = Database();
        TSQLiteLock lock(db);
        db.Prepare(QStringLiteral("SELECT COUNT(*), SUM(U.DATA_IN), SUM(U.DATA_OUT) FROM USAGE U JOIN ADAPTER A ON "
                                  "A.ID = U.ADAPTER_ID WHERE A.NAME = :NAME"));
        TSQLiteFinalizer finalizer(db);
        db.BindTextByName(QStringLiteral("NAME"), veth.Name1);
        ASSERT_TRUE(db.Step());
        EXPECT_EQ(db.GetInt(0), 1);  // both minutes in the one row of the hour
        bookedIn = static_cast<uint64_t>(db.GetInt64(1));
        bookedOut = static_cast<uint64_t>(db.GetInt64(2));
        db.Finalize();
    }
    EXPECT_EQ(bookedIn, after.RxBytes - before.RxBytes);
    EXPECT_EQ(bookedOut, after.TxBytes - before.TxBytes);
    // The kernel counts frames: every payload byte plus the headers.
    EXPECT_GE(bookedOut, out1 + out2);
    EXPECT_GE(bookedIn, in1 + in2);
    EXPECT_GT(in1 + in2, 0u);

    list.reset();
    FreeDatabase();
    ResetClock();
}
