// Network selection on a real database file: the per-second question with its
// bookkeeping of new and known gateways, GATEWAY round trips, the address checksum,
// the watcher thread over a fake adapter list, and gateway MACs resolved by the
// real kernel inside network namespaces.
#include "core/net_selection.h"

#include "core/db.h"
#include "support/fake_net.h"
#include "support/log_capture.h"
#include "support/netns.h"
#include "support/qt_print.h"
#include "support/wait_until.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>

using namespace quellix;
using quellix::test::FakeAddr;
using quellix::test::FakeIPv4;
using quellix::test::LogCapture;
using quellix::test::TFakeAdapter;
using quellix::test::TFakeInterfaces;
using quellix::test::TFakeNeighbours;
using quellix::test::TNetnsLab;

namespace {

const THWAddr kHome{{0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC}};
const THWAddr kOffice{{0x02, 0x00, 0x00, 0x00, 0x00, 0x01}};
const THWAddr kHotel{{0x02, 0x00, 0x00, 0x00, 0x00, 0x02}};

// eth0 at 192.168.1.20/24 with the one gateway 192.168.1.1.
TFakeAdapter HomeAdapter()
{
    return TFakeAdapter{QStringLiteral("eth0"), QString(), 0, 0, 0, 0, {FakeIPv4("192.168.1.20")},
                        {FakeIPv4("255.255.255.0")}, {}, {FakeAddr("192.168.1.1")}};
}

template <typename Pred>
bool WaitUntil(Pred pred, int timeoutMs = quellix::test::kStartBoundMs)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class NetSelectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qputenv("TZ", "UTC");
        tzset();
        ASSERT_TRUE(m_dir.isValid());
        SetDatabase(std::make_unique<TQuellixDB>(m_dir.filePath(QStringLiteral("usage.db3"))));
        SetClockFixed(QDateTime(QDate(2026, 3, 10), QTime(9, 0)));
    }
    void TearDown() override
    {
        FreeNetConfigMonitor();
        FreeNetSelection();
        FreeDatabase();
        ResetClock();
    }

    static QString Rows()
    {
        TQuellixDB& db = Database();
        TSQLiteLock lock(db);
        db.Prepare(QStringLiteral("SELECT HWADDR, ENABLED, LAST_SEEN, COALESCE(NAME, '-') FROM GATEWAY ORDER BY "
                                  "HWADDR"));
        TSQLiteFinalizer finalizer(db);
        QStringList rows;
        while (db.Step())
            rows << QStringLiteral("%1 %2 %3 %4").arg(db.GetText(0), db.GetText(1), db.GetText(2), db.GetText(3));
        db.Finalize();
        return rows.join(QLatin1Char('|'));
    }
    static void Exec(const QString& sql)
    {
        TSQLiteLock lock(Database());
        Database().Exec(sql);
    }

    static TNetSelectionItem* Known(const THWAddr& mac, bool enabled, TDateTime lastSeen, const QString& name = {})
    {
        auto item = std::make_unique<TNetSelectionItem>();
        item->HWAddr = mac;
        item->Enabled = enabled;
        item->LastSeen = lastSeen;
        item->Name = name;
        return NetSelection().Add(std::move(item));
    }

    QTemporaryDir m_dir;
};

}  // namespace

TEST_F(NetSelectionTest, FirstSightingIsRecordedDisabledAndCountsNothing)
{
    EXPECT_FALSE(NetSelection().IsCurrentNetworkSelected({kHome}));
    ASSERT_EQ(NetSelection().Count(), 1);
    const TNetSelectionItem* item = NetSelection().Find(kHome);
    ASSERT_NE(item, nullptr);
    EXPECT_FALSE(item->Enabled);
    EXPECT_TRUE(item->Name.isEmpty());
    EXPECT_EQ(Rows(), QStringLiteral("001122AABBCC 0 2026-03-10 -"));
    EXPECT_FALSE(NetSelection().IsCurrentNetworkSelected({}));
}

TEST_F(NetSelectionTest, TheFirstEnabledGatewayDecides)
{
    const TDateTime today = Date();
    Known(kHome, false, today);
    Known(kOffice, true, today);
    EXPECT_TRUE(NetSelection().IsCurrentNetworkSelected({kHome, kOffice}));

    // Known and enabled first: the unknown one after it is not looked at in this call.
    EXPECT_TRUE(NetSelection().IsCurrentNetworkSelected({kOffice, kHotel}));
    EXPECT_EQ(NetSelection().Find(kHotel), nullptr);
    EXPECT_FALSE(NetSelection().IsCurrentNetworkSelected({kHome}));
}

TEST_F(NetSelectionTest, KnownGatewayIsStampedWithTodayOncePerDay)
{
    Known(kHome, true, Date() - 1, QStringLiteral("Home"));
    EXPECT_TRUE(NetSelection().IsCurrentNetworkSelected({kHome}));
    EXPECT_EQ(Rows(), QStringLiteral("001122AABBCC 1 2026-03-10 Home"));
    // Already stamped today: no second write (the row changed behind its back stays).
    Exec(QStringLiteral("UPDATE GATEWAY SET LAST_SEEN = '2020-01-01'"));
    EXPECT_TRUE(NetSelection().IsCurrentNetworkSelected({kHome}));
    EXPECT_EQ(Rows(), QStringLiteral("001122AABBCC 1 2020-01-01 Home"));
}

TEST_F(NetSelectionTest, SaveAndLoadRoundTrip)
{
    Known(kHome, true, EncodeDate(2026, 2, 1), QStringLiteral("Home"));
    Known(kOffice, false, EncodeDate(2026, 3, 1));
    NetSelection().Save();
    EXPECT_EQ(Rows(), QStringLiteral("001122AABBCC 1 2026-02-01 Home|020000000001 0 2026-03-01 -"));

    // Rows whose address is no MAC are skipped rather than failing the load.
    Exec(QStringLiteral("INSERT INTO GATEWAY (HWADDR, ENABLED, LAST_SEEN) VALUES ('bogus', 1, '2026-01-01'), "
                        "('XYZ', 1, '2026-01-01')"));
    TNetSelectionDict loaded;
    loaded.Load();
    ASSERT_EQ(loaded.Count(), 2);
    const TNetSelectionItem* home = loaded.Find(kHome);
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(home->Name, QStringLiteral("Home"));
    EXPECT_TRUE(home->Enabled);
    EXPECT_DOUBLE_EQ(home->LastSeen, EncodeDate(2026, 2, 1));
    const TNetSelectionItem* office = loaded.Find(kOffice);
    ASSERT_NE(office, nullptr);
    EXPECT_TRUE(office->Name.isEmpty());
    EXPECT_FALSE(office->Enabled);
    EXPECT_EQ(loaded.GetValues().size(), 2);
}

TEST(NetConfigChecksum, FollowsAddressesButNotCounters)
{
    TFakeInterfaces interfaces({HomeAdapter()});
    const uint32_t base = AddressChecksum(*TIfList::CreatePlatform());
    EXPECT_NE(base, 0u);
    interfaces.AddTraffic(QStringLiteral("eth0"), 5000, 5000);
    EXPECT_EQ(AddressChecksum(*TIfList::CreatePlatform()), base);
    interfaces.Change([](auto& adapters) { adapters[0].IPv6Addrs.append(FakeAddr("fd00::20").V6); });
    const uint32_t withV6 = AddressChecksum(*TIfList::CreatePlatform());
    EXPECT_NE(withV6, base);
    interfaces.Change([](auto& adapters) { adapters[0].Gateways[0] = FakeAddr("192.168.1.254"); });
    EXPECT_NE(AddressChecksum(*TIfList::CreatePlatform()), withV6);
}

TEST_F(NetSelectionTest, MonitorResolvesGatewaysWhenAddressesChange)
{
    TFakeAdapter eth{QStringLiteral("eth0"), QString(), 0, 0, 0, 0, {FakeIPv4("192.168.1.20")},
                     {FakeIPv4("255.255.255.0")}, {}, {FakeAddr("192.168.1.1"), FakeAddr("192.168.1.9")}};
    TFakeAdapter wlan{QStringLiteral("wlan0"), QString(), 0, 0, 0, 0, {FakeIPv4("10.0.0.5")},
                      {FakeIPv4("255.0.0.0")}, {}, {FakeAddr("10.0.0.1")}};
    TFakeInterfaces interfaces({eth, wlan});
    TFakeNeighbours neighbours;
    neighbours.Set(QStringLiteral("192.168.1.1"), kHome);
    neighbours.Set(QStringLiteral("10.0.0.1"), kHotel);  // 192.168.1.9 does not answer

    int changes = 0;
    // The monitor's thread reads the fakes: it goes before they do.
    struct TStop {
        ~TStop() { FreeNetConfigMonitor(); }
    } stop;
    TNetConfigMonitor& monitor = NetConfigMonitor();
    monitor.OnChange = [&](TNetConfigMonitor* sender) {
        EXPECT_EQ(sender, &monitor);
        ++changes;
    };
    ASSERT_TRUE(WaitUntil([&] { return changes == 1; }));
    EXPECT_EQ(monitor.GetGateways(), (QList<THWAddr>{kHome, kHotel}));

    // The answer of the main loop's question comes from the monitor's list.
    Known(kHotel, true, Date());
    EXPECT_TRUE(NetSelection().IsCurrentNetworkSelected());

    // A second with the same addresses changes nothing.
    const int passes = monitor.Passes();
    ASSERT_TRUE(WaitUntil([&] { return monitor.Passes() > passes; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(changes, 1);

    // Gaining an IPv6 address is a change: resolved again, one more notice.
    neighbours.Set(QStringLiteral("192.168.1.9"), kOffice);
    interfaces.Change([](auto& adapters) { adapters[1].IPv6Addrs.append(FakeAddr("fd00::5").V6); });
    ASSERT_TRUE(WaitUntil([&] { return changes == 2; }));
    EXPECT_EQ(monitor.GetGateways(), (QList<THWAddr>{kHome, kOffice, kHotel}));
}

TEST_F(NetSelectionTest, MonitorTakesOfferedReadingsInsteadOfReadingItself)
{
    TFakeInterfaces interfaces({HomeAdapter()});
    TFakeNeighbours neighbours;
    neighbours.Set(QStringLiteral("192.168.1.1"), kHome);
    neighbours.Set(QStringLiteral("192.168.1.254"), kOffice);

    int changes = 0;
    // An hour's interval: after its first pass the monitor reads nothing by itself.
    TNetConfigMonitor monitor(3600 * 1000);
    monitor.OnChange = [&](TNetConfigMonitor*) { ++changes; };
    ASSERT_TRUE(WaitUntil([&] { return changes == 1; }));
    EXPECT_EQ(monitor.GetGateways(), QList<THWAddr>{kHome});
    ASSERT_EQ(interfaces.Reads(), 1) << "the first pass reads the adapters itself";

    // The registry's reading of a later second shows another gateway.
    interfaces.Change([](auto& adapters) { adapters[0].Gateways[0] = FakeAddr("192.168.1.254"); });
    const auto reading = TIfList::CreatePlatform();
    monitor.Offer(*reading);
    ASSERT_TRUE(WaitUntil([&] { return changes == 2; }));
    EXPECT_EQ(monitor.GetGateways(), QList<THWAddr>{kOffice});

    // The same addresses again: a pass, no notice.
    const int passes = monitor.Passes();
    monitor.Offer(*reading);
    ASSERT_TRUE(WaitUntil([&] { return monitor.Passes() > passes; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(interfaces.Reads(), 2) << "only the reading the test made and offered";
}

// The monitor freed while its change is still queued (the main thread was busy): the
// call is dropped on the main thread, and nothing touches the freed monitor.
TEST_F(NetSelectionTest, AChangeStillQueuedWhenTheMonitorGoesIsDropped)
{
    TFakeInterfaces interfaces({HomeAdapter()});
    TFakeNeighbours neighbours;
    neighbours.Set(QStringLiteral("192.168.1.1"), kHome);

    int changes = 0;
    auto monitor = std::make_unique<TNetConfigMonitor>(3600 * 1000);
    monitor->OnChange = [&](TNetConfigMonitor*) { ++changes; };
    // The first pass has told of the gateways (counted after the telling); the main
    // thread runs nothing meanwhile.
    ASSERT_TRUE(quellix::test::WaitUntil([&] { return monitor->Passes() >= 1; }, quellix::test::kStartBoundMs, 1))
        << "no pass";
    ASSERT_EQ(monitor->Passes(), 1);
    EXPECT_EQ(monitor->GetGateways(), QList<THWAddr>{kHome});
    monitor.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(changes, 0);

    // A monitor kept: the same change reaches it.
    TNetConfigMonitor kept(3600 * 1000);
    kept.OnChange = [&](TNetConfigMonitor*) { ++changes; };
    EXPECT_TRUE(WaitUntil([&] { return changes == 1; }));
}

TEST_F(NetSelectionTest, MonitorReportsAFailingPassOnceAndGoesOn)
{
    TFakeInterfaces interfaces({HomeAdapter()});
    TFakeNeighbours neighbours;
    neighbours.Set(QStringLiteral("192.168.1.1"), kHome);
    interfaces.FailReads(true);

    LogCapture log;
    const QString failed = QStringLiteral("watching the network configuration failed: adapters unreadable");
    int changes = 0;
    // A short interval: without offers the monitor reads the adapters itself, many
    // passes a second.
    TNetConfigMonitor monitor(10);
    monitor.OnChange = [&](TNetConfigMonitor*) { ++changes; };
    ASSERT_TRUE(WaitUntil([&] { return interfaces.Reads() >= 4; }));
    EXPECT_EQ(log.Count(QtWarningMsg, failed), 1);
    EXPECT_GE(log.Count(QtDebugMsg, QStringLiteral("watching the network configuration failed again")), 2);
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(monitor.GetGateways().isEmpty());

    // The adapters readable again: the monitor still runs, resolves and says so once.
    interfaces.FailReads(false);
    ASSERT_TRUE(WaitUntil([&] { return changes == 1; }));
    EXPECT_EQ(monitor.GetGateways(), QList<THWAddr>{kHome});
    EXPECT_EQ(log.Count(QtInfoMsg, QStringLiteral("watching the network configuration works again")), 1);

    // A new failure is a new report.
    interfaces.FailReads(true);
    EXPECT_TRUE(WaitUntil([&] { return log.Count(QtWarningMsg, failed) == 2; }));
}

TEST(NetConfigKernel, GatewayMacOfTheRealNeighbour)
{
    QX_SKIP_WITHOUT_NETNS();
    TNetnsLab lab;
    const auto link = lab.AddLink(QStringLiteral("10.79.1"), /*quiet=*/false);
    ASSERT_TRUE(link.Ok()) << lab.Error().toStdString();
    const QString& a = link.A;
    const QString& b = link.B;
    const auto& veth = link.Veth;
    const THWAddr peer = HWAddrFromStr(lab.MacOf(b, veth.Name2));
    ASSERT_NE(peer, ZeroHWAddr);

    uint32_t before = 0;
    QList<THWAddr> macs;
    ASSERT_TRUE(lab.RunIn(a, [&] {
        before = AddressChecksum(*TIfList::CreatePlatform());
        // The monitor's thread, started here, reads the namespace's adapters and
        // resolves their gateway at its first pass.
        TNetConfigMonitor monitor(/*intervalMs=*/3600 * 1000);
        // No events here: this thread is not the main one, and the pass needs none.
        ASSERT_TRUE(quellix::test::WaitUntil([&] { return monitor.Passes() >= 1; })) << "no pass";
        macs = monitor.GetGateways();
    }));
    EXPECT_EQ(macs, QList<THWAddr>{peer});

    ASSERT_TRUE(lab.AddAddress(a, veth.Name1, QStringLiteral("fd79::1/64"))) << lab.Error().toStdString();
    uint32_t after = 0;
    ASSERT_TRUE(lab.RunIn(a, [&] { after = AddressChecksum(*TIfList::CreatePlatform()); }));
    EXPECT_NE(after, before);
}
