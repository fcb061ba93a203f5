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


TEST(AdaptersKernel, UsageRowsEqualTheKernelCountersOfTheVeth)
{
    QX_SKIP_WITHOUT_NETNS();
    qputenv("TZ", "UTC");
    tzset();
    TNetnsLab lab;
    // Keep the link quiet: no IPv6 (router and neighbour solicitations) and fixed
    // neighbours (no ARP), so every byte counted is a byte this test sent.
    const auto link = lab.AddLink(QStringLiteral("10.78.1"), /*quiet=*/true);
    ASSERT_TRUE(link.Ok()) << lab.Error().toStdString();
    const QString& a = link.A;
    const auto& veth = link.Veth;

    const int inA = lab.UdpSocketIn(a, "10.78.1.1", 9101);
    const int inB = lab.UdpSocketIn(link.B, "10.78.1.2", 9102);
    ASSERT_GE(inA, 0) << lab.Error().toStdString();
    ASSERT_GE(inB, 0) << lab.Error().toStdString();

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
