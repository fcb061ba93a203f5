// The registry against the real kernel: datagrams of known size cross a veth pair
// between two network namespaces, and the USAGE rows booked for the veth end equal
// the kernel's own counters (read independently through iproute2) over the same
// interval, byte for byte, in and out. Needs root; skips with a message otherwise.
#include "core/adapters.h"

#include "core/db.h"
#include "support/netns.h"
#include "support/qt_print.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <ctime>

using namespace quellix;
using quellix::test::KernelCounters;
using quellix::test::SendDatagrams;
using quellix::test::TKernelCounters;
using quellix::test::TNetnsLab;
using quellix::test::TUdpLink;


TEST(AdaptersKernel, UsageRowsEqualTheKernelCountersOfTheVeth)
{
    QX_SKIP_WITHOUT_NETNS();
    qputenv("TZ", "UTC");
    tzset();
    TNetnsLab lab;
    // Keep the link quiet: no IPv6 (router and neighbour solicitations) and fixed
    // neighbours (no ARP), so every byte counted is a byte this test sent.
    TUdpLink link(lab, QStringLiteral("10.78.1"), 9101, 9102);
    ASSERT_TRUE(link.Ok()) << lab.Error().toStdString();
    const QString& a = link.Link.A;
    const auto& veth = link.Link.Veth;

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
    const uint64_t out1 = link.SendAToB(300, 1000);
    const uint64_t in1 = link.SendBToA(120, 1400);
    ASSERT_TRUE(lab.RunIn(a, [&] { list->Refresh(); }));
    list->SaveToDB();
    const uint64_t out2 = link.SendAToB(50, 60000 / 50);
    const uint64_t in2 = link.SendBToA(10, 1200);
    ASSERT_TRUE(lab.RunIn(a, [&] { list->Refresh(); }));
    list->SaveToDB();
    const TKernelCounters after = KernelCounters(a, veth.Name1);
    ASSERT_TRUE(after.Ok);

    uint64_t bookedIn = 0;
    uint64_t bookedOut = 0;
    {
        TSQLiteStatement statement(Database(), QStringLiteral("SELECT COUNT(*), SUM(U.DATA_IN), SUM(U.DATA_OUT) "
                                                              "FROM USAGE U JOIN ADAPTER A ON A.ID = U.ADAPTER_ID "
                                                              "WHERE A.NAME = :NAME"));
        statement.BindTextByName(QStringLiteral("NAME"), veth.Name1);
        ASSERT_TRUE(statement.Step());
        EXPECT_EQ(statement.GetInt(0), 1);  // both minutes in the one row of the hour
        bookedIn = static_cast<uint64_t>(statement.GetInt64(1));
        bookedOut = static_cast<uint64_t>(statement.GetInt64(2));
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

// A link deleted and made again under the same name between two readings (a VPN or
// a USB adapter reconnecting), whose new counters already carry traffic at the next
// reading: the booking holds the old link's bytes and the whole new lifetime.
TEST(AdaptersKernel, ALinkMadeAgainUnderTheSameNameIsCountedFromZero)
{
    QX_SKIP_WITHOUT_NETNS();
    qputenv("TZ", "UTC");
    tzset();
    TNetnsLab lab;
    const auto link = lab.AddLink(QStringLiteral("10.78.5"), /*quiet=*/true);
    ASSERT_TRUE(link.Ok()) << lab.Error().toStdString();
    const QString& a = link.A;
    const auto& veth = link.Veth;

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SetDatabase(std::make_unique<TQuellixDB>(dir.filePath(QStringLiteral("usage.db3"))));
    SetClockFixed(QDateTime(QDate(2026, 3, 10), QTime(14, 20)));
    auto list = std::make_unique<TAdapterList>();

    // The old link's life: a base, then much traffic, read.
    const TKernelCounters before = KernelCounters(a, veth.Name1);
    ASSERT_TRUE(lab.RunIn(a, [&] { list->Refresh(); }));
    {
        const int inA = lab.UdpSocketIn(a, "10.78.5.1", 9111);
        const int inB = lab.UdpSocketIn(link.B, "10.78.5.2", 9112);
        ASSERT_GE(inA, 0);
        ASSERT_GE(inB, 0);
        SendDatagrams(inA, "10.78.5.2", 9112, 200, 1400);
        SendDatagrams(inB, "10.78.5.1", 9111, 100, 1400);
        ::close(inA);
        ::close(inB);
    }
    ASSERT_TRUE(lab.RunIn(a, [&] { list->Refresh(); }));
    const TKernelCounters oldEnd = KernelCounters(a, veth.Name1);
    ASSERT_TRUE(oldEnd.Ok);

    // Deleted and made again under the same names; it carries traffic (more than the
    // old link did, out, and less, in) before the next reading.
    ASSERT_TRUE(lab.Ip(a, {QStringLiteral("link"), QStringLiteral("del"), veth.Name1})) << lab.Error().toStdString();
    ASSERT_TRUE(lab.Ip(a, {QStringLiteral("link"), QStringLiteral("add"), veth.Name1, QStringLiteral("type"),
                           QStringLiteral("veth"), QStringLiteral("peer"), QStringLiteral("name"), veth.Name2,
                           QStringLiteral("netns"), link.B}))
        << lab.Error().toStdString();
    ASSERT_TRUE(lab.AddAddress(a, veth.Name1, QStringLiteral("10.78.6.1/24")));
    ASSERT_TRUE(lab.AddAddress(link.B, veth.Name2, QStringLiteral("10.78.6.2/24")));
    ASSERT_TRUE(lab.SetLinkUp(a, veth.Name1, true));
    ASSERT_TRUE(lab.SetLinkUp(link.B, veth.Name2, true));
    ASSERT_TRUE(lab.WaitOperational(a, veth.Name1, true));
    ASSERT_TRUE(lab.WaitOperational(link.B, veth.Name2, true));
    {
        const int inA = lab.UdpSocketIn(a, "10.78.6.1", 9113);
        const int inB = lab.UdpSocketIn(link.B, "10.78.6.2", 9114);
        ASSERT_GE(inA, 0);
        ASSERT_GE(inB, 0);
        SendDatagrams(inA, "10.78.6.2", 9114, 400, 1400);
        SendDatagrams(inB, "10.78.6.1", 9113, 20, 1000);
        ::close(inA);
        ::close(inB);
    }
    TKernelCounters newEnd;
    ASSERT_TRUE(lab.RunIn(a, [&] { list->Refresh(); }));
    newEnd = KernelCounters(a, veth.Name1);
    ASSERT_TRUE(newEnd.Ok);
    list->SaveToDB();

    TUsageTotals booked;
    Database().GetUsage(booked, EncodeDate(2026, 3, 10), EncodeDate(2026, 3, 10), {hsIgnoreHour, {}, veth.Name1});
    EXPECT_EQ(static_cast<uint64_t>(booked.DataIn), (oldEnd.RxBytes - before.RxBytes) + newEnd.RxBytes);
    EXPECT_EQ(static_cast<uint64_t>(booked.DataOut), (oldEnd.TxBytes - before.TxBytes) + newEnd.TxBytes);

    list.reset();
    FreeDatabase();
    ResetClock();
}


// A link renamed and renamed back (the index stays): the bytes of the renamed time
// are the other name's, and the first reading under the old name again is a base
// for it, not a delta from before the gap.
TEST(AdaptersKernel, ALinkRenamedAndRenamedBackIsCountedOnce)
{
    QX_SKIP_WITHOUT_NETNS();
    qputenv("TZ", "UTC");
    tzset();
    TNetnsLab lab;
    TUdpLink link(lab, QStringLiteral("10.78.8"), 9131, 9132);
    ASSERT_TRUE(link.Ok()) << lab.Error().toStdString();
    const QString& a = link.Link.A;
    const QString name = link.Veth();
    const QString other = name.left(name.size() - 1) + QStringLiteral("r");
    // A link is renamed while down; its default route goes with the down state and is
    // set again, so the new name is an active adapter too.
    const auto rename = [&](const QString& from, const QString& to) {
        return lab.SetLinkUp(a, from, false)
               && lab.Ip(a, {QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("dev"), from,
                             QStringLiteral("name"), to})
               && lab.SetLinkUp(a, to, true) && lab.WaitOperational(a, to, true)
               && lab.Ip(a, {QStringLiteral("route"), QStringLiteral("replace"), QStringLiteral("default"),
                             QStringLiteral("via"), QStringLiteral("10.78.8.2")});
    };
    const auto traffic = [&] {
        link.SendAToB(80, 1100);
        link.SendBToA(60, 1300);
    };

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SetDatabase(std::make_unique<TQuellixDB>(dir.filePath(QStringLiteral("usage.db3"))));
    SetClockFixed(QDateTime(QDate(2026, 3, 10), QTime(14, 20)));
    auto list = std::make_unique<TAdapterList>();
    const auto read = [&](const QString& dev) {
        EXPECT_TRUE(lab.RunIn(a, [&] { list->Refresh(); }));
        return KernelCounters(a, dev);
    };

    const TKernelCounters start = read(name);  // the base
    traffic();
    const TKernelCounters beforeRename = read(name);
    ASSERT_TRUE(rename(name, other)) << lab.Error().toStdString();
    const TKernelCounters otherStart = read(other);  // a new adapter: its base
    traffic();
    const TKernelCounters otherEnd = read(other);
    ASSERT_TRUE(rename(other, name)) << lab.Error().toStdString();
    const TKernelCounters back = read(name);  // a base again: the gap is the other name's
    traffic();
    const TKernelCounters end = read(name);
    list->SaveToDB();
    ASSERT_TRUE(start.Ok && beforeRename.Ok && otherStart.Ok && otherEnd.Ok && back.Ok && end.Ok);

    TUsageTotals booked;
    Database().GetUsage(booked, EncodeDate(2026, 3, 10), EncodeDate(2026, 3, 10), {hsIgnoreHour, {}, name});
    EXPECT_EQ(static_cast<uint64_t>(booked.DataIn), (beforeRename.RxBytes - start.RxBytes) + (end.RxBytes - back.RxBytes));
    EXPECT_EQ(static_cast<uint64_t>(booked.DataOut), (beforeRename.TxBytes - start.TxBytes) + (end.TxBytes - back.TxBytes));
    TUsageTotals renamed;
    Database().GetUsage(renamed, EncodeDate(2026, 3, 10), EncodeDate(2026, 3, 10), {hsIgnoreHour, {}, other});
    EXPECT_EQ(static_cast<uint64_t>(renamed.DataIn), otherEnd.RxBytes - otherStart.RxBytes);
    EXPECT_EQ(static_cast<uint64_t>(renamed.DataOut), otherEnd.TxBytes - otherStart.TxBytes);
    EXPECT_GT(renamed.DataIn, 0);

    list.reset();
    FreeDatabase();
    ResetClock();
}
