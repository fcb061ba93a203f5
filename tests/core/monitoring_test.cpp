// The Applications source over a collector that books what the test tells it:
// excluded applications keep live rates but add nothing, an instance that is not
// recording publishes nothing and creates its collector once it records, a collector
// that cannot be made leaves the source silent without an error, and the default
// factory gives the Applications kind this source; the program's own requests wait
// for the collector while it is coming.
//
// Also the router sources and their configurations: the JSON texts that are the sources'
// identities, captions that never carry credentials, the SNMP source against Debian's
// snmpd, the UPnP source against the tests' own gateway, and 32-bit router counters
// through the adapter item (a wrap counts, a reset never books phantom gigabytes),
// also from a router whose polls the test makes on a set clock.
#include "core/monitoring.h"

#include "core/adapters.h"
#include "core/db.h"
#include "core/multi_sync.h"
#include "core/process_track.h"
#include "core/upnp.h"
#include "general/date_time.h"
#include "support/fake_net.h"
#include "support/log_capture.h"
#include "support/netns.h"
#include "support/qt_print.h"
#include "support/snmp_agent.h"
#include "support/sqlite_helpers.h"
#include "support/upnp_gateway.h"
#include "support/usage_fixture.h"
#include "support/wait_until.h"

#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace quellix {
namespace {

struct TBooking {
    uint32_t Pid;
    QString Path;
    uint64_t In;
    uint64_t Out;
};

// Books, at each poll, what the test queued.
class TScriptedCollector : public TProcessCollector {
public:
    static inline std::vector<TBooking> Queue;
    static inline int Created = 0;
    static inline int Polls = 0;

    void Poll() override
    {
        ++Polls;
        TProcessTrackLock lock(ProcessTrack());
        for (const TBooking& b : Queue) {
            TProcessItem* process = lock.Dict().Find(b.Pid);
            if (!process) {
                auto item = std::make_unique<TProcessItem>();
                item->PID = b.Pid;
                item->ImagePath = b.Path;
                process = lock.Dict().Add(std::move(item));
            }
            auto& connection = process->Connections[1];
            if (!connection)
                connection = std::make_unique<TConnectionItem>(nullptr, TConnectionEndpoints{},
                                                               TConnectionStart::csOpened);
            connection->AddTraffic(b.In, b.Out);
        }
        Queue.clear();
    }
};

class ProcessDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        SetDatabase(std::make_unique<TQuellixDB>(m_dir.filePath(QStringLiteral("usage.db3"))));
        TScriptedCollector::Queue.clear();
        TScriptedCollector::Created = 0;
        TScriptedCollector::Polls = 0;
        TProcessCollector::SetPlatformFactory([] {
            ++TScriptedCollector::Created;
            return std::make_unique<TScriptedCollector>();
        });
    }
    void TearDown() override
    {
        TProcessCollector::SetPlatformFactory({});
        FreeProcessTrack();
        FreeDatabase();
    }
    QTemporaryDir m_dir;
};

TEST_F(ProcessDeviceTest, SumsTheApplicationsThatAreNotExcluded)
{
    test::AddProcess(Database(), QStringLiteral("/usr/bin/excluded"), QStringLiteral("excluded"),
                     QStringLiteral("excluded"), true);
    TProcessDevice device([] { return true; });
    TScriptedCollector::Queue = {{10, "/usr/bin/a", 100, 200}, {11, "/usr/bin/excluded", 5000, 6000}};
    device.Poll();
    EXPECT_EQ(device.InOctets.load(), 100u);
    EXPECT_EQ(device.OutOctets.load(), 200u);
    TScriptedCollector::Queue = {{10, "/usr/bin/a", 1, 2}};
    device.Poll();
    EXPECT_EQ(device.TotalIn(), 101u);
    EXPECT_EQ(device.TotalOut(), 202u);
    // The excluded application's seconds were closed all the same: its rates are live.
    TProcessTrackLock lock(ProcessTrack());
    const TProcessItem* excluded = lock.Dict().Find(11);
    ASSERT_TRUE(excluded);
    EXPECT_TRUE(excluded->Excluded);
    EXPECT_GT(excluded->Connections.begin()->second->RateIn.Count, 0);
}

TEST_F(ProcessDeviceTest, NotRecordingPublishesNothingAndCreatesTheCollectorOnceWhenRecording)
{
    std::atomic<bool> primary{false};
    TProcessDevice device([&] { return primary.load(); });
    EXPECT_EQ(TScriptedCollector::Created, 0);
    TScriptedCollector::Queue = {{10, "/usr/bin/a", 100, 200}};
    device.Poll();
    EXPECT_EQ(device.InOctets.load(), 0u);
    EXPECT_EQ(TScriptedCollector::Polls, 0);
    primary = true;
    device.Poll();
    device.Poll();
    EXPECT_EQ(TScriptedCollector::Created, 1);
    EXPECT_EQ(device.InOctets.load(), 100u);
}

TEST_F(ProcessDeviceTest, ACollectorThatCannotBeMadeLeavesTheSourceSilentWithoutError)
{
    TProcessCollector::SetPlatformFactory([]() -> std::unique_ptr<TProcessCollector> {
        throw std::runtime_error("no helper");
    });
    TProcessDevice device([] { return true; });
    EXPECT_FALSE(device.HasCollector());
    device.SetConfig(ApplicationsAdapterName());
    EXPECT_NO_THROW(device.Poll());
    EXPECT_EQ(device.InOctets.load(), 0u);
    EXPECT_EQ(device.GetConfig(), ApplicationsAdapterName());
}

// Whether a request made now would wait: the gate asks a request's cancel check
// only while it holds the request. The first such ask starts the wait's clock.
bool WouldWait()
{
    bool asked = false;
    OwnRequestGate().Wait([&asked] {
        asked = true;
        return true;
    });
    return asked;
}

// At the start the source is made before the election is over: the program's own
// requests wait until its collector is made or has failed, and not after the source
// has gone.
TEST_F(ProcessDeviceTest, TheProgramsOwnRequestsWaitOnlyWhileTheCollectorIsComing)
{
    const struct {
        const char* name;
        TProcessCollector::TFactory factory;
        bool made;
    } cases[] = {
        {"made", [] { return std::make_unique<TScriptedCollector>(); }, true},
        {"raises", []() -> std::unique_ptr<TProcessCollector> { throw std::runtime_error("no helper"); }, false},
        {"none", []() -> std::unique_ptr<TProcessCollector> { return nullptr; }, false},
    };
    // Asking starts the wait's clock: long enough that it never runs out here.
    OwnRequestGate().SetMaxWaitMs(600000);
    for (const auto& c : cases) {
        TProcessCollector::SetPlatformFactory(c.factory);
        std::atomic<bool> primary{false};
        {
            TProcessDevice device([&] { return primary.load(); });
            EXPECT_TRUE(WouldWait()) << c.name;
            device.Poll();
            EXPECT_TRUE(WouldWait()) << c.name << ": not recording yet";
            primary = true;
            device.Poll();
            EXPECT_FALSE(WouldWait()) << c.name;
            EXPECT_EQ(OwnRequestGate().Wait(), c.made) << c.name;
        }
        EXPECT_FALSE(WouldWait()) << c.name;
        EXPECT_FALSE(OwnRequestGate().Wait()) << c.name;
        // A copy that records from the start makes its collector at once.
        TProcessDevice recording([] { return true; });
        EXPECT_FALSE(WouldWait()) << c.name;
    }
    OwnRequestGate().SetMaxWaitMs(TOwnRequestGate::kMaxWaitMs);
}

TEST_F(ProcessDeviceTest, ResetEmptiesTheTableButKeepsTheRunningTotals)
{
    TProcessDevice device([] { return true; });
    TScriptedCollector::Queue = {{10, "/usr/bin/a", 100, 200}};
    device.Poll();
    device.Reset();
    EXPECT_EQ(device.InOctets.load(), 0u);
    {
        TProcessTrackLock lock(ProcessTrack());
        EXPECT_EQ(lock.Dict().Count(), 0);
    }
    device.Poll();
    EXPECT_EQ(device.InOctets.load(), 100u) << "the next poll publishes the running total again";
}

TEST(RemoteDeviceFactoryTest, TheApplicationsKindGetsTheApplicationsSource)
{
    // The source asks the recording-instance election, which keeps its lock file in
    // the data folder: a folder of this test's own.
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    const QByteArray oldData = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", data.path().toLocal8Bit());
    SetRemoteDeviceFactory({});
    TProcessCollector::SetPlatformFactory([]() -> std::unique_ptr<TProcessCollector> { return nullptr; });
    auto device = CreateRemoteDevice(akApplications);
    EXPECT_NE(dynamic_cast<TProcessDevice*>(device.get()), nullptr);
    // Routers get theirs (tested with the router sources); a local adapter none.
    EXPECT_EQ(CreateRemoteDevice(akInterface), nullptr);
    device.reset();
    FreeMultiSync();
    TProcessCollector::SetPlatformFactory({});
    FreeProcessTrack();
    if (oldData.isEmpty())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", oldData);
}

}  // namespace
}  // namespace quellix

// --- the router sources ---------------------------------------------------------------------

using namespace quellix;
using quellix::test::TNetnsLab;
using quellix::test::WaitUntil;
using quellix::test::TSnmpAgent;
using quellix::test::TUPnPGateway;

namespace {

QString V2Text(const char* community = "s3cret-community")
{
    return QStringLiteral(R"({"wanifname":"ppp0","target":"10.0.0.1","version":2,"community":"%1"})")
        .arg(QLatin1String(community));
}

const QString kV3Text = QStringLiteral(
    R"({"wanifname":"WAN","target":"router.lan","version":3,"username":"admin","authpass":"auth-s3cret",)"
    R"("privpass":"priv-s3cret","authpriv":2,"authtype":1,"privtype":2})");

QByteArray SearchReply(const QString& location, const QByteArray& usn = "uuid:root-1")
{
    return "HTTP/1.1 200 OK\r\nUSN: " + usn + "::urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\nLOCATION: " +
           location.toUtf8() + "\r\n\r\n";
}

uint16_t UnusedLoopbackUdpPort()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

}  // namespace

// --- configurations -----------------------------------------------------------------------

TEST(RouterConfig, SnmpTextsAreCompactInTheirOrderAndRoundTrip)
{
    TSNMPConfig v2;
    v2.FromJSON(V2Text());
    EXPECT_EQ(v2.ToJSON(), V2Text());
    EXPECT_EQ(v2.CommInfo.Version, 2);
    EXPECT_EQ(v2.CommInfo.Target, QStringLiteral("10.0.0.1"));
    EXPECT_EQ(v2.WanIfName, QStringLiteral("ppp0"));

    TSNMPConfig v3;
    v3.FromJSON(kV3Text);
    EXPECT_EQ(v3.ToJSON(), kV3Text);
    EXPECT_EQ(v3.CommInfo.SecurityLevel, 2);
    EXPECT_EQ(v3.CommInfo.AuthType, 1);
    EXPECT_EQ(v3.CommInfo.PrivType, 2);
    // No community member for v3; reading it back gives the start value.
    EXPECT_FALSE(kV3Text.contains(QStringLiteral("community")));
    EXPECT_EQ(v3.CommInfo.Community, QStringLiteral("public"));

    // Text is written as UTF-8, escaped only where JSON needs it.
    TSNMPConfig text;
    text.WanIfName = QStringLiteral("Wählleitung \"1\"");
    text.CommInfo.Target = QStringLiteral("10.0.0.1");
    EXPECT_EQ(text.ToJSON(),
              QStringLiteral(R"({"wanifname":"Wählleitung \"1\"","target":"10.0.0.1","version":1,"community":"public"})"));
}

TEST(RouterConfig, SnmpReadingFallsBackMemberByMember)
{
    const struct {
        const char* json;
        int version;
        const char* community;
        const char* target;
        int level;
    } cases[] = {
        {R"({"target":"a"})", 1, "", "a", 0},
        {R"({"target":7,"version":"2","community":"c"})", 1, "c", "", 0},
        {R"({"version":2,"community":"c","username":"u"})", 2, "c", "", 0},
        {R"({"version":3,"community":"c","authpriv":258})", 3, "public", "", 2},
    };
    for (const auto& c : cases) {
        TSNMPConfig config;
        config.FromJSON(QString::fromUtf8(c.json));
        EXPECT_EQ(config.CommInfo.Version, c.version) << c.json;
        EXPECT_EQ(config.CommInfo.Community, QString::fromUtf8(c.community)) << c.json;
        EXPECT_EQ(config.CommInfo.Target, QString::fromUtf8(c.target)) << c.json;
        EXPECT_EQ(config.CommInfo.SecurityLevel, c.level) << c.json;
    }
}

TEST(RouterConfig, ANewSnmpTextStartsTheWalkAgain)
{
    TSNMPConfig config;
    config.FromJSON(V2Text());
    config.CommInfo.Cached = true;
    config.CommInfo.MaxRepetitions = 10;
    config.CommInfo.OidDescr = QStringLiteral("1.3.6.1.2.1.2.2.1.2.4");
    config.FromJSON(V2Text("other"));
    EXPECT_FALSE(config.CommInfo.Cached);
    EXPECT_EQ(config.CommInfo.MaxRepetitions, 50);
    EXPECT_TRUE(config.CommInfo.OidDescr.isEmpty());
    EXPECT_EQ(config.CommInfo.Community, QStringLiteral("other"));
}

TEST(RouterConfig, MalformedTextLeavesTheConfigurationAlone)
{
    for (const char* bad : {"", "not json", "[1,2]", "\"text\"", "{\"version\":", "42"}) {
        TSNMPConfig snmp;
        snmp.FromJSON(V2Text());
        snmp.FromJSON(QString::fromUtf8(bad));
        EXPECT_EQ(snmp.ToJSON(), V2Text()) << bad;
        TUPnPConfig upnp;
        upnp.UDN = QStringLiteral("uuid:x");
        upnp.FromJSON(QString::fromUtf8(bad));
        EXPECT_EQ(upnp.UDN, QStringLiteral("uuid:x")) << bad;
    }
}

TEST(RouterConfig, UPnPText)
{
    TUPnPConfig config;
    config.FromJSON(QStringLiteral(R"({"name":"Gateway","udn":"uuid:wan-1","extra":1})"));
    EXPECT_EQ(config.ToJSON(), QStringLiteral(R"({"udn":"uuid:wan-1","name":"Gateway"})"));
}

// A router's name is its configuration text, credentials and all: what windows,
// logs, reports and exports show is the caption.
TEST(RouterConfig, CaptionsCarryNoCredentials)
{
    EXPECT_EQ(RemoteSourceCaption(akSnmpRouter, V2Text()), QStringLiteral("10.0.0.1 ppp0"));
    EXPECT_EQ(RemoteSourceCaption(akSnmpRouter, kV3Text), QStringLiteral("router.lan WAN"));
    EXPECT_EQ(RemoteSourceCaption(akUPnPRouter, QStringLiteral(R"({"udn":"uuid:1","name":"Gateway"})")),
              QStringLiteral("Gateway"));
    EXPECT_EQ(RemoteSourceCaption(akInterface, QStringLiteral("eth0")), QStringLiteral("eth0"));
    EXPECT_EQ(RemoteSourceCaption(akSnmpRouter, QStringLiteral("not json s3cret")), QString());

    TAdapterItem item;
    item.Kind = akSnmpRouter;
    item.Name = kV3Text;
    const QString shown = item.GetDisplayName();
    EXPECT_FALSE(shown.contains(QStringLiteral("s3cret"))) << shown.toStdString();
    EXPECT_EQ(shown, QStringLiteral("router.lan WAN"));
    item.Description = QStringLiteral("My router");
    EXPECT_EQ(item.GetDisplayName(), QStringLiteral("My router"));

    TSNMPDevice device;
    device.SetConfig(kV3Text);
    EXPECT_EQ(device.ToString(), QStringLiteral("router.lan WAN"));
    EXPECT_EQ(device.GetConfig(), kV3Text);
}

TEST(RouterConfig, WithoutAFactoryTheRouterKindsGetTheirSources)
{
    SetRemoteDeviceFactory({});
    EXPECT_NE(dynamic_cast<TSNMPDevice*>(CreateRemoteDevice(akSnmpRouter).get()), nullptr);
    EXPECT_NE(dynamic_cast<TUPnPDevice*>(CreateRemoteDevice(akUPnPRouter).get()), nullptr);
    EXPECT_EQ(CreateRemoteDevice(akInterface), nullptr);
}

// --- the SNMP source -----------------------------------------------------------------------

class SnmpDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString why = test::SnmpdUnavailableReason();
        if (!why.isEmpty())
            GTEST_SKIP() << why.toStdString();
    }
    static QString Config(const QString& target)
    {
        return QStringLiteral(R"({"wanifname":"lo","target":"%1","version":2,"community":"%2"})")
            .arg(target, QLatin1String(TSnmpAgent::kCommunity));
    }
};

// The fault this guards: a router that stops answering used to leave the counters
// frozen with no error at all. Now the poll fails (PollError), and the source keeps
// trying, so it recovers by itself once the router is back.
TEST_F(SnmpDeviceTest, ASilentRouterIsAPollErrorUntilItAnswersAgain)
{
    test::LogCapture log;
    const uint16_t port = UnusedLoopbackUdpPort();
    TSNMPDevice device;
    device.SetConfig(Config(QStringLiteral("127.0.0.1:%1").arg(port)));
    device.Start();
    EXPECT_TRUE(WaitUntil([&] { return device.PollError.load(); }));
    EXPECT_EQ(device.InOctets.load(), 0u);

    TSnmpAgent agent(QStringLiteral("127.0.0.1"), port);
    ASSERT_TRUE(agent.Started()) << agent.Error().toStdString();
    EXPECT_TRUE(WaitUntil([&] { return !device.PollError.load() && device.InOctets.load() > 0; }));
    // The failure was logged with the router's address and its kind, the community never.
    EXPECT_EQ(log.Count(QtWarningMsg, QStringLiteral("polling 127.0.0.1:%1 lo failed: The router gave no counters")
                                          .arg(port)),
              1);
    for (const auto& line : log.Lines())
        EXPECT_FALSE(line.Text.contains(QLatin1String(TSnmpAgent::kCommunity))) << line.Text.toStdString();
}

TEST_F(SnmpDeviceTest, AnUnknownInterfaceIsAPollError)
{
    TSnmpAgent agent;
    ASSERT_TRUE(agent.Started()) << agent.Error().toStdString();
    TSNMPDevice device;
    device.SetConfig(Config(agent.Target()).replace(QStringLiteral("\"lo\""), QStringLiteral("\"nope0\"")));
    EXPECT_THROW(device.Poll(), ESnmpError);
    device.SetConfig(Config(agent.Target()));
    device.Poll();
    EXPECT_GT(device.InOctets.load(), 0u);
}

// The source polls the router's namespace from another one; its counters for the
// router's veth equal the kernel's (modulo 2^32, within the traffic of the poll).
TEST_F(SnmpDeviceTest, CountersOfAVethMatchTheKernel)
{
    QX_SKIP_WITHOUT_NETNS();
    TNetnsLab lab;
    const auto link = lab.AddLink(QStringLiteral("10.78.6"), /*quiet=*/true);
    ASSERT_TRUE(link.Ok()) << lab.Error().toStdString();
    TSnmpAgent agent(QStringLiteral("10.78.6.1"), 161, link.A);
    ASSERT_TRUE(agent.Started()) << agent.Error().toStdString();
    TSNMPDevice device;
    device.SetConfig(QStringLiteral(R"({"wanifname":"%1","target":"10.78.6.1","version":3,"username":"%2",)"
                                    R"("authpass":"%3","privpass":"%4","authpriv":2,"authtype":1,"privtype":2})")
                         .arg(link.Veth.Name1, QLatin1String(TSnmpAgent::kUser), QLatin1String(TSnmpAgent::kAuthPass),
                              QLatin1String(TSnmpAgent::kPrivPass)));
    const auto before = test::KernelCounters(link.A, link.Veth.Name1);
    ASSERT_TRUE(before.Ok);
    uint64_t sent = 0;
    ASSERT_TRUE(lab.RunIn(link.B, [&] {
        const int fd = test::BoundUdpSocket("10.78.6.2", 0);
        ASSERT_GE(fd, 0);
        sent = test::SendDatagrams(fd, "10.78.6.1", 9, 100, 1000);
        ::close(fd);
    }));
    test::TKernelCounters after;
    // snmpd may answer from a short-lived cache: poll until the traffic shows.
    EXPECT_TRUE(WaitUntil([&] {
        bool ok = true;
        lab.RunIn(link.B, [&] {
            try {
                device.Poll();
            } catch (const std::exception&) {
                ok = false;
            }
        });
        after = test::KernelCounters(link.A, link.Veth.Name1);
        return ok && uint32_t(device.InOctets.load() - uint32_t(before.RxBytes)) >= sent;
    }));
    ASSERT_TRUE(after.Ok);
    EXPECT_LT(uint32_t(uint32_t(after.RxBytes) - uint32_t(device.InOctets.load())), 0x80000000u);
    EXPECT_LT(uint32_t(uint32_t(after.TxBytes) - uint32_t(device.OutOctets.load())), 0x80000000u);
}

// A router whose WAN counters toggle between 1 and 2^31 from one poll to the next, a
// second later: on an interface it reports at 50 Mbit/s (ifSpeed) or 100 Mbit/s
// (ifHighSpeed, ifSpeed saturated) each rise is far beyond the line, and a speed that
// says nothing (a PPP link's 64 kbit/s) leaves the 10 Gbit/s limit, beyond which it
// is too: the toggling books nothing. Real traffic around it counts in every case,
// and so does a rise at line rate over a poll that stalled for five seconds while the
// item went on looking every second, with the readings after it. The device is polled
// by hand on a fixed clock, so the times of its readings are exact.
TEST_F(SnmpDeviceTest, ARiseBeyondTheInterfaceSpeedIsAReset)
{
    TSnmpAgent agent(QStringLiteral("127.0.0.1"), 0, QString(), false, /*fakeWan=*/true);
    ASSERT_TRUE(agent.Started()) << agent.Error().toStdString();
    const struct {
        uint64_t speed;
        uint64_t highSpeed;
        uint64_t reported;  // bit/s the device takes
        uint64_t stalledRise;  // five seconds at that speed, 10 Gbit/s at most (within 2^31)
    } cases[] = {
        {50000000, 0, 50000000, 31250000},
        {4294967295u, 100, 100000000, 62500000},
        {64000, 0, 64000, 2000000000},
    };
    uint64_t tick = 7000000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.speed);
        agent.SetWan(1000, 1000, 10, 10, c.speed, c.highSpeed);
        SetRemoteDeviceFactory([](TAdapterKind) -> std::unique_ptr<TRemoteDevice> {
            auto device = std::make_unique<TSNMPDevice>();
            device->Terminate();  // polled by hand: its thread ends before its first poll
            return device;
        });
        TAdapterItem item;
        item.Kind = akSnmpRouter;
        item.Name = Config(agent.Target()).replace(QStringLiteral("\"lo\""), QStringLiteral("\"wan0\""));
        item.SetActive(true);
        ASSERT_NE(item.Device(), nullptr);
        item.Device()->WaitFor();
        // The reading of the device at a fixed tick; the agent may answer the old value
        // once more, or (busy) not in time.
        const auto poll = [&](uint64_t octets) {
            EXPECT_TRUE(WaitUntil([&] {
                try {
                    item.Device()->Poll();
                } catch (const ESnmpError&) {
                    return false;
                }
                return item.Device()->InOctets.load() == octets && item.Device()->OutOctets.load() == octets;
            }));
        };
        const auto step = [&](uint64_t octets) {
            tick += 1000;
            SetTickCountFixed(tick);
            agent.SetWan(octets, octets, 10, 10, c.speed, c.highSpeed);
            poll(octets);
            item.PollRemote();
        };
        step(1000);
        EXPECT_EQ(item.Device()->LinkInBitsPerSecond.load(), c.reported);
        step(1000 + 3000000);
        step(2147483648u);
        step(1);
        step(1 + 2000);
        EXPECT_EQ(item.UnsavedIn, 3000000u + 2000u);
        EXPECT_EQ(item.UnsavedOut, 3000000u + 2000u);

        // The device's poll stalls; the item looks every second and sees nothing new.
        const uint64_t stalledFrom = tick;
        for (int i = 0; i < 4; ++i) {
            tick += 1000;
            SetTickCountFixed(tick);
            item.PollRemote();
        }
        tick += 1000;
        SetTickCountFixed(tick);
        agent.SetWan(2001 + c.stalledRise, 2001 + c.stalledRise, 11, 11, c.speed, c.highSpeed);
        poll(2001 + c.stalledRise);
        item.PollRemote();
        ASSERT_EQ(item.Device()->Reading().ToTick - stalledFrom, 5000u);
        // A rise far above the recent rate (the 2 GB without a usable speed) counts
        // once the two readings after it go on from it.
        for (const uint64_t after : {uint64_t{500}, uint64_t{1500}}) {
            tick += 1000;
            SetTickCountFixed(tick);
            agent.SetWan(2001 + c.stalledRise + after, 2001 + c.stalledRise + after, 12, 12, c.speed, c.highSpeed);
            poll(2001 + c.stalledRise + after);
            item.PollRemote();
        }
        EXPECT_EQ(item.UnsavedIn, 3000000u + 2000u + c.stalledRise + 1500u);
        item.SetActive(false);
        SetRemoteDeviceFactory({});
    }
    SetTickCountFixed(0);
}

// --- the UPnP source ------------------------------------------------------------------------

// This machine's adapters with their default route through gateway.
std::vector<test::TFakeAdapter> RoutedThrough(const char* gateway)
{
    test::TFakeAdapter adapter;
    adapter.Name = QStringLiteral("eth0");
    adapter.IPv4Addrs = {test::FakeIPv4("10.9.0.5")};
    adapter.IPv4Masks = {test::FakeIPv4("255.255.0.0")};
    adapter.Gateways = {test::FakeAddr(gateway)};
    return {adapter};
}

class UPnPDeviceTest : public ::testing::Test {
protected:
    // Where a gateway answered from is kept in the database.
    void SetUp() override { m_env.NewDatabase(); }
    // passMs: the discovery's pass; -1 makes a pass only when the test wakes it, so
    // that the discovery cannot settle while the test looks.
    void StartGateway(const QStringList& args = {}, int passMs = 10)
    {
        m_gateway = std::make_unique<TUPnPGateway>(QStringLiteral("127.0.0.1"), args);
        ASSERT_TRUE(m_gateway->Started()) << m_gateway->Error().toStdString();
        TUPnPDiscovery::TOptions options;
        options.SendSearches = false;
        options.PassMs = passMs;
        m_discovery = std::make_unique<TUPnPDiscovery>(options);
        m_discovery->HandleReply(SearchReply(m_gateway->Location()), QStringLiteral("127.0.0.1"));
        m_gateway->WaitEvent(QStringLiteral("description"));
    }
    // A gateway that reports a line of bitsPerSecond each way.
    void StartGatewayOnLine(const char* bitsPerSecond)
    {
        const QString speed = QLatin1String(bitsPerSecond);
        StartGateway({QStringLiteral("--link-down"), speed, QStringLiteral("--link-up"), speed});
    }
    // The gateway's byte and packet counters, moved on by what its line carried since
    // the last reading: it is handed their low 32 bits, as its answers carry them.
    struct TGatewayCounters {
        uint64_t In = 0;
        uint64_t Out = 0;
        uint64_t InPkts = 0;
        uint64_t OutPkts = 0;
    };
    void AddToGateway(TGatewayCounters& total, const TGatewayCounters& carried)
    {
        constexpr uint64_t kLow32 = 0xFFFFFFFFu;
        total.In += carried.In;
        total.Out += carried.Out;
        total.InPkts += carried.InPkts;
        total.OutPkts += carried.OutPkts;
        m_gateway->SetCounters(QJsonObject{{QStringLiteral("TotalBytesReceived"), double(total.In & kLow32)},
                                           {QStringLiteral("TotalBytesSent"), double(total.Out & kLow32)},
                                           {QStringLiteral("TotalPacketsReceived"), double(total.InPkts & kLow32)},
                                           {QStringLiteral("TotalPacketsSent"), double(total.OutPkts & kLow32)}});
    }
    std::unique_ptr<TUPnPDevice> NewDevice(const QString& udn, const QString& name, const QString& knownHost = {})
    {
        auto device = std::make_unique<TUPnPDevice>([this]() -> TUPnPDiscovery& { return *m_discovery; });
        device->SetKnownHost(knownHost);
        TUPnPConfig config;
        config.UDN = udn;
        config.Name = name;
        device->SetConfig(config.ToJSON());
        return device;
    }
    // Activates item as a UPnP source whose device the test polls by hand (its thread
    // ends before its first poll), so the times of its readings follow the fixed clock.
    void ActivateHandPolled(TAdapterItem& item, const QString& name)
    {
        SetRemoteDeviceFactory([this](TAdapterKind) -> std::unique_ptr<TRemoteDevice> {
            auto device = std::make_unique<TUPnPDevice>([this]() -> TUPnPDiscovery& { return *m_discovery; });
            device->Terminate();
            return device;
        });
        item.Kind = akUPnPRouter;
        item.Name = name;
        item.SetActive(true);
        ASSERT_NE(item.Device(), nullptr);
        item.Device()->WaitFor();
    }
    // One reading of a hand-polled item at tick: the gateway's byte counters at in
    // and out (7 packets each way), polled by the item's device and taken by the item.
    void ReadAt(TAdapterItem& item, uint64_t tick, double in, double out)
    {
        SetTickCountFixed(tick);
        m_gateway->SetCounters(QJsonObject{{QStringLiteral("TotalBytesReceived"), in},
                                           {QStringLiteral("TotalBytesSent"), out},
                                           {QStringLiteral("TotalPacketsReceived"), 7},
                                           {QStringLiteral("TotalPacketsSent"), 7}});
        item.Device()->Poll();
        item.PollRemote();
    }
    // Readings of a hand-polled item interval apart (ReadAt): each moves the clock
    // (tick) on by interval, the received counter (in) by the rise it is given and the
    // sent one (out) by 1000.
    auto Stepper(TAdapterItem& item, uint64_t& tick, uint64_t interval, uint64_t& in, uint64_t& out)
    {
        return [this, &item, &tick, interval, &in, &out](uint64_t rise) {
            tick += interval;
            in += rise;
            out += 1000;
            ReadAt(item, tick, double(in), double(out));
        };
    }
    QStringList SoapActions()
    {
        QStringList actions;
        for (const QJsonObject& event : m_gateway->Drain(300)) {
            if (event.value(QStringLiteral("event")).toString() == QStringLiteral("soap"))
                actions.append(event.value(QStringLiteral("action")).toString().section(QLatin1Char('#'), 1).chopped(1));
        }
        return actions;
    }

    // The tests' gateway on loopback is this machine's default gateway unless a test
    // routes elsewhere.
    test::TUsageEnv m_env;
    test::TFakeInterfaces m_interfaces{RoutedThrough("127.0.0.1")};
    std::unique_ptr<TUPnPGateway> m_gateway;
    std::unique_ptr<TUPnPDiscovery> m_discovery;
};

TEST_F(UPnPDeviceTest, PollPublishesTheFourCountersInTheirPlaces)
{
    StartGateway();
    m_gateway->SetCounters(QJsonObject{{QStringLiteral("TotalBytesReceived"), 1000},
                                       {QStringLiteral("TotalBytesSent"), 2000},
                                       {QStringLiteral("TotalPacketsReceived"), 30},
                                       {QStringLiteral("TotalPacketsSent"), 40}});
    auto device = NewDevice(QStringLiteral("uuid:wan-1"), QStringLiteral("Test Gateway"));
    device->Poll();
    EXPECT_EQ(device->InOctets.load(), 1000u);
    EXPECT_EQ(device->OutOctets.load(), 2000u);
    EXPECT_EQ(device->InPkts.load(), 30u);
    EXPECT_EQ(device->OutPkts.load(), 40u);
    // The line's speed first, once, before the first counters are published.
    EXPECT_EQ(SoapActions(),
              QStringList({QStringLiteral("GetCommonLinkProperties"), QStringLiteral("GetTotalBytesSent"),
                           QStringLiteral("GetTotalBytesReceived"), QStringLiteral("GetTotalPacketsSent"),
                           QStringLiteral("GetTotalPacketsReceived")}));
    device->Poll();
    EXPECT_EQ(SoapActions().size(), 4);
    EXPECT_EQ(device->ToString(), QStringLiteral("Test Gateway"));
}

// A firmware update gives the gateway a new UDN under its old name: adopted once the
// gateway has answered from that address in this run, the row renamed in place.
TEST_F(UPnPDeviceTest, ANewUdnIsAdoptedByNameThenPolled)
{
    StartGateway();
    m_gateway->SetCounters(QJsonObject{{QStringLiteral("TotalBytesReceived"), 77}});
    auto device = NewDevice(QStringLiteral("uuid:wan-1"), QStringLiteral("Test Gateway"));
    device->Poll();
    EXPECT_EQ(device->GatewayHost(), QStringLiteral("127.0.0.1"));

    TUPnPGateway updated(QStringLiteral("127.0.0.1"), {QStringLiteral("--udn"), QStringLiteral("uuid:wan-2")});
    ASSERT_TRUE(updated.Started()) << updated.Error().toStdString();
    updated.SetCounters(QJsonObject{{QStringLiteral("TotalBytesReceived"), 88}});
    m_discovery->HandleReply(SearchReply(updated.Location()), QStringLiteral("127.0.0.1"));
    SoapActions();
    device->Poll();
    EXPECT_TRUE(SoapActions().isEmpty());
    EXPECT_EQ(device->GetConfig(), QStringLiteral(R"({"udn":"uuid:wan-2","name":"Test Gateway"})"));
    device->Poll();
    EXPECT_EQ(device->InOctets.load(), 88u);
}

// Another host on the LAN announcing the stored UDN, or a new UDN under the stored
// name, once the gateway has answered from its own address: nothing of it is asked
// or published, the configuration stays, and the log says so once. The gateway
// answering again is polled again.
TEST_F(UPnPDeviceTest, AnotherHostsAnnouncementsAreIgnored)
{
    test::LogCapture log;
    StartGateway();
    m_gateway->SetCounters(QJsonObject{{QStringLiteral("TotalBytesReceived"), 1000}});
    auto device = NewDevice(QStringLiteral("uuid:wan-1"), QStringLiteral("Test Gateway"));
    device->Poll();
    ASSERT_EQ(device->InOctets.load(), 1000u);
    const QString stored = device->GetConfig();
    ASSERT_TRUE(WaitUntil([&] { return m_discovery->Settled(); }));

    const QStringList hostile[] = {
        {},  // the same UDN from another address
        {QStringLiteral("--udn"), QStringLiteral("uuid:evil")},  // a new UDN under the name
    };
    for (const QStringList& args : hostile) {
        SCOPED_TRACE(args.join(QLatin1Char(' ')).toStdString());
        TUPnPGateway other(QStringLiteral("127.0.0.2"), args);
        ASSERT_TRUE(other.Started()) << other.Error().toStdString();
        other.SetCounters(QJsonObject{{QStringLiteral("TotalBytesReceived"), 2147483648.0}});
        // Under the gateway's own USN, so the gateway's entry is gone meanwhile.
        m_discovery->HandleReply(SearchReply(other.Location()), QStringLiteral("127.0.0.2"));
        ASSERT_FALSE(other.WaitEvent(QStringLiteral("description")).isEmpty());
        for (int i = 0; i < 3; ++i)
            EXPECT_NO_THROW(device->Poll());
        EXPECT_EQ(device->InOctets.load(), 1000u);
        EXPECT_EQ(device->GetConfig(), stored);
        for (const QJsonObject& event : other.Drain(300))
            EXPECT_NE(event.value(QStringLiteral("event")).toString(), QStringLiteral("soap"));
    }
    EXPECT_EQ(log.Count(QtWarningMsg, QStringLiteral("127.0.0.2 announces the gateway Test Gateway")), 1);

    m_gateway->SetCounters(QJsonObject{{QStringLiteral("TotalBytesReceived"), 1500}});
    m_discovery->HandleReply(SearchReply(m_gateway->Location()), QStringLiteral("127.0.0.1"));
    device->Poll();
    EXPECT_EQ(device->InOctets.load(), 1500u);

    // A device that never had an answer in this run adopts a name from no host but
    // the default gateway.
    m_interfaces.Set(RoutedThrough("10.9.9.9"));
    TUPnPGateway renamed(QStringLiteral("127.0.0.2"), {QStringLiteral("--udn"), QStringLiteral("uuid:evil")});
    ASSERT_TRUE(renamed.Started()) << renamed.Error().toStdString();
    m_discovery->HandleReply(SearchReply(renamed.Location(), "uuid:root-2"), QStringLiteral("127.0.0.2"));
    auto fresh = NewDevice(QStringLiteral("uuid:gone"), QStringLiteral("Test Gateway"));
    EXPECT_NO_THROW(fresh->Poll());
    EXPECT_EQ(fresh->InOctets.load(), 0u);
    EXPECT_EQ(fresh->GetConfig(), QStringLiteral(R"({"udn":"uuid:gone","name":"Test Gateway"})"));
}

// A stored gateway that is not found publishes nothing and raises no error, however
// often it is polled; the log says once that it was not found, and not before the
// search has had its chance.
TEST_F(UPnPDeviceTest, AMissingGatewayIsNoErrorAndLoggedOnce)
{
    test::LogCapture log;
    StartGateway({}, -1);
    auto device = NewDevice(QStringLiteral("uuid:none"), QStringLiteral("No such gateway"));
    const QString notFound = QStringLiteral("the stored gateway No such gateway (uuid:none) was not found");
    // Its passes wait for the test: unsettled until it is woken below.
    ASSERT_FALSE(m_discovery->Settled());
    EXPECT_NO_THROW(device->Poll());
    EXPECT_EQ(log.Count(QtInfoMsg, notFound), 0);
    ASSERT_TRUE(WaitUntil([&] {
        m_discovery->Wake().SetEvent();
        return m_discovery->Settled();
    })) << "the discovery made " << m_discovery->PassCount() << " passes of " << TUPnPDiscovery::kSettlePasses + 1;
    for (int i = 0; i < 5; ++i)
        EXPECT_NO_THROW(device->Poll());
    EXPECT_EQ(device->InOctets.load(), 0u);
    EXPECT_EQ(device->GetConfig(), QStringLiteral(R"({"udn":"uuid:none","name":"No such gateway"})"));
    EXPECT_EQ(log.Count(QtInfoMsg, notFound), 1);
    EXPECT_EQ(log.Count(QtWarningMsg, QString()), 0);
}

TEST_F(UPnPDeviceTest, AFailingQueryIsAPollError)
{
    StartGateway({QStringLiteral("--soap-status"), QStringLiteral("500")});
    auto device = NewDevice(QStringLiteral("uuid:wan-1"), QStringLiteral("Test Gateway"));
    EXPECT_THROW(device->Poll(), EUPnPAbort);
}

// Router counters are 32 bits wide. Through the adapter item: a wrap counts the few
// bytes round the top; a counter that falls with its packets (a router restart)
// counts nothing; and a fall that would be a wrap of more than half the range is a
// reset, never four gigabytes that did not move.
TEST_F(UPnPDeviceTest, WrapsCountAndResetsNever)
{
    StartGateway();
    SetRemoteDeviceFactory([this](TAdapterKind) -> std::unique_ptr<TRemoteDevice> {
        return NewDevice(QStringLiteral("uuid:wan-1"), QStringLiteral("Test Gateway"));
    });
    TAdapterItem item;
    item.Kind = akUPnPRouter;
    item.Name = QStringLiteral(R"({"udn":"uuid:wan-1","name":"Test Gateway"})");
    item.SetActive(true);
    ASSERT_NE(item.Device(), nullptr);

    const auto step = [&](double bytes, int packets) {
        m_gateway->SetCounters(
            QJsonObject{{QStringLiteral("TotalBytesReceived"), bytes}, {QStringLiteral("TotalPacketsReceived"), packets}});
        const uint32_t expected = static_cast<uint32_t>(static_cast<uint64_t>(bytes));
        EXPECT_TRUE(WaitUntil([&] {
            return item.Device()->InOctets.load() == expected && item.Device()->InPkts.load() == uint32_t(packets);
        }));
        const uint64_t before = item.UnsavedIn;
        item.PollRemote();
        return item.UnsavedIn - before;
    };
    EXPECT_EQ(step(4294967000.0, 1000), 0u);  // the first reading is the base
    EXPECT_EQ(step(4294967296.0 + 500, 1010), 796u);  // the gateway's 64-bit value wraps to 500
    EXPECT_EQ(step(100, 5), 0u);       // restarted: packets went back too
    EXPECT_EQ(step(1000, 20), 900u);
    EXPECT_EQ(step(200, 30), 0u);      // a fall with no plausible wrap
    EXPECT_EQ(step(700, 40), 500u);
    item.SetActive(false);
    SetRemoteDeviceFactory({});
}

// Before the gateway has answered in a run, another host on the LAN that announces the
// stored UDN first, its counters rising at a plausible rate, is neither asked nor
// booked: whether the gateway's address is kept from an earlier run (and is or is not
// the default gateway) or not kept at all. The log says so once. The gateway then
// answering from its kept address, or from the default gateway, is counted from its
// own base, and the address it answered from is kept.
TEST_F(UPnPDeviceTest, AtStartASecondHostWithTheStoredUdnBooksNothing)
{
    StartGateway();
    const QString name = QStringLiteral(R"({"udn":"uuid:wan-1","name":"Test Gateway"})");
    const struct {
        const char* kept;  // the address kept from an earlier run
        const char* defaultGateway;
    } cases[] = {
        {"", "127.0.0.1"},  // nothing kept yet (the first start after an update)
        {"127.0.0.1", "127.0.0.1"},
        {"127.0.0.1", "10.9.9.9"},  // the gateway is not the one this machine routes through
    };
    uint64_t tick = 9000000;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kept) + " / " + c.defaultGateway);
        test::LogCapture log;
        if (*c.kept)
            StoreUPnPGatewayHost(Database(), QStringLiteral("uuid:wan-1"), QString::fromLatin1(c.kept));
        ASSERT_EQ(StoredUPnPGatewayHost(Database(), QStringLiteral("uuid:wan-1")), QString::fromLatin1(c.kept));
        m_interfaces.Set(RoutedThrough(c.defaultGateway));
        TUPnPGateway other(QStringLiteral("127.0.0.2"), {});
        ASSERT_TRUE(other.Started()) << other.Error().toStdString();
        // It answers the search first, under the gateway's own USN.
        m_discovery->HandleReply(SearchReply(other.Location()), QStringLiteral("127.0.0.2"));
        ASSERT_FALSE(other.WaitEvent(QStringLiteral("description")).isEmpty());
        ASSERT_TRUE(WaitUntil([&] { return m_discovery->Settled(); }));

        TAdapterItem item;
        ASSERT_NO_FATAL_FAILURE(ActivateHandPolled(item, name));
        const auto poll = [&] {
            tick += 1000;
            SetTickCountFixed(tick);
            try {
                item.Device()->Poll();
            } catch (const EUPnPAbort&) {
            }
            item.PollRemote();
        };
        for (int i = 0; i < 5; ++i) {
            const double bytes = 1000.0 + 10000000.0 * i;  // 80 Mbit/s
            other.SetCounters(QJsonObject{{QStringLiteral("TotalBytesReceived"), bytes},
                                          {QStringLiteral("TotalBytesSent"), bytes},
                                          {QStringLiteral("TotalPacketsReceived"), 7 + i},
                                          {QStringLiteral("TotalPacketsSent"), 7 + i}});
            poll();
        }
        EXPECT_EQ(item.RunningIn, 0u);
        EXPECT_EQ(item.RunningOut, 0u);
        EXPECT_EQ(item.Device()->InOctets.load(), 0u);
        for (const QJsonObject& event : other.Drain(300))
            EXPECT_NE(event.value(QStringLiteral("event")).toString(), QStringLiteral("soap"));
        EXPECT_EQ(log.Count(QtWarningMsg, QStringLiteral("127.0.0.2 announces the gateway Test Gateway")), 1);
        EXPECT_EQ(item.Name, name);

        // The gateway itself answers.
        m_gateway->SetCounters(QJsonObject{{QStringLiteral("TotalBytesReceived"), 5000},
                                           {QStringLiteral("TotalBytesSent"), 6000},
                                           {QStringLiteral("TotalPacketsReceived"), 3},
                                           {QStringLiteral("TotalPacketsSent"), 3}});
        m_discovery->HandleReply(SearchReply(m_gateway->Location()), QStringLiteral("127.0.0.1"));
        poll();
        m_gateway->SetCounters(QJsonObject{{QStringLiteral("TotalBytesReceived"), 5700},
                                           {QStringLiteral("TotalBytesSent"), 6040},
                                           {QStringLiteral("TotalPacketsReceived"), 4},
                                           {QStringLiteral("TotalPacketsSent"), 4}});
        poll();
        EXPECT_EQ(item.RunningIn, 700u);
        EXPECT_EQ(item.RunningOut, 40u);
        EXPECT_EQ(StoredUPnPGatewayHost(Database(), QStringLiteral("uuid:wan-1")), QStringLiteral("127.0.0.1"));
        item.SetActive(false);
        SetRemoteDeviceFactory({});
    }
    SetTickCountFixed(0);
}

// A gateway whose UDN changed while the program was off (a firmware update, a reset
// to factory settings) is announced under its old name with a new UDN. From the
// default gateway that is adopted before it has answered in this run, and then
// polled, and where it answered from is kept under the new UDN; from another address,
// even the one kept for the old UDN, it is not, and the poll fails as before.
TEST_F(UPnPDeviceTest, AUdnChangedWhileOffIsAdoptedFromTheDefaultGatewayOnly)
{
    StartGateway({QStringLiteral("--udn"), QStringLiteral("uuid:wan-2")});
    m_gateway->SetCounters(QJsonObject{{QStringLiteral("TotalBytesReceived"), 88}});
    ASSERT_TRUE(WaitUntil([&] { return m_discovery->Settled(); }));
    const QString oldName = QStringLiteral(R"({"udn":"uuid:wan-1","name":"Test Gateway"})");
    const QString newName = QStringLiteral(R"({"udn":"uuid:wan-2","name":"Test Gateway"})");

    m_interfaces.Set(RoutedThrough("10.9.9.9"));
    auto elsewhere = NewDevice(QStringLiteral("uuid:wan-1"), QStringLiteral("Test Gateway"), QStringLiteral("127.0.0.1"));
    EXPECT_NO_THROW(elsewhere->Poll());  // not found: nothing adopted, no error
    EXPECT_EQ(elsewhere->InOctets.load(), 0u);
    EXPECT_EQ(elsewhere->GetConfig(), oldName);

    m_interfaces.Set(RoutedThrough("127.0.0.1"));
    test::AddAdapter(Database(), oldName, akUPnPRouter);
    TAdapterItem item;
    ASSERT_NO_FATAL_FAILURE(ActivateHandPolled(item, oldName));
    item.Device()->Poll();  // adopts, publishes nothing
    EXPECT_EQ(item.Device()->InOctets.load(), 0u);
    item.PollRemote();
    EXPECT_EQ(item.Name, newName);
    EXPECT_EQ(test::QueryText(Database(), QStringLiteral("SELECT NAME FROM ADAPTER WHERE KIND = 2")), newName);
    item.Device()->Poll();
    EXPECT_EQ(item.Device()->InOctets.load(), 88u);
    item.PollRemote();
    EXPECT_EQ(StoredUPnPGatewayHost(Database(), QStringLiteral("uuid:wan-2")), QStringLiteral("127.0.0.1"));
    item.SetActive(false);
    SetRemoteDeviceFactory({});
}

// A gateway whose counters toggle between 1 and 2^31 from one poll to the next, a
// second later, eleven times: on a line it reports at 100 Mbit/s down and 20 Mbit/s
// up every rise is far beyond what that line carries, and without a reported speed
// it is beyond the 10 Gbit/s limit: nothing of it is booked, and the log says so
// once. Real traffic around it counts, and so does a rise at line rate (2 GB down
// and 1 GB up without a speed) delivered by a poll that stalled for five seconds
// while the item went on looking every second: the limit runs over the time between
// the device's readings, and the two readings after it confirm the rise. The device
// is polled by hand on a fixed clock.
TEST_F(UPnPDeviceTest, TogglingBeyondTheLineBooksNothingAndAStalledRiseCounts)
{
    const struct {
        QStringList args;
        uint64_t linkIn;
        uint64_t linkOut;
        double stalledIn;
        double stalledOut;
        bool held;  // far above the recent rate and what the hold allows any line
    } cases[] = {
        {{QStringLiteral("--link-down"), QStringLiteral("100000000"), QStringLiteral("--link-up"),
          QStringLiteral("20000000")},
         100000000, 20000000, 62500000, 12500000, false},
        {{}, 0, 0, 2000000000, 1000000000, true},
    };
    uint64_t tick = 11000000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.linkIn);
        StartGateway(c.args);
        test::LogCapture log;
        TAdapterItem item;
        ASSERT_NO_FATAL_FAILURE(
            ActivateHandPolled(item, QStringLiteral(R"({"udn":"uuid:wan-1","name":"Test Gateway"})")));
        const auto step = [&](double in, double out) {
            tick += 1000;
            ReadAt(item, tick, in, out);
        };
        step(1000, 1000);
        EXPECT_EQ(item.Device()->LinkInBitsPerSecond.load(), c.linkIn);
        EXPECT_EQ(item.Device()->LinkOutBitsPerSecond.load(), c.linkOut);
        step(1000 + 3000000, 1000 + 500000);  // real traffic within the line's speed
        for (int i = 0; i < 11; ++i) {
            step(2147483648.0, 2147483648.0);
            step(1, 1);
        }
        step(1 + 2000, 1 + 300);
        EXPECT_EQ(item.UnsavedIn, 3000000u + 2000u);
        EXPECT_EQ(item.UnsavedOut, 500000u + 300u);
        EXPECT_EQ(log.Count(QtWarningMsg, QStringLiteral("jumped by more than its link carries")), 1);

        for (int i = 0; i < 4; ++i) {
            tick += 1000;
            SetTickCountFixed(tick);
            item.PollRemote();
        }
        step(2001 + c.stalledIn, 301 + c.stalledOut);
        // Far above the recent rate, the rise counts once two readings have gone on
        // from it, each shown in the second it was read.
        step(2001 + c.stalledIn + 100, 301 + c.stalledOut + 100);
        EXPECT_EQ(item.UnsavedIn, 3002000u + (c.held ? 0 : uint64_t(c.stalledIn) + 100u));
        step(2001 + c.stalledIn + 300, 301 + c.stalledOut + 300);
        EXPECT_EQ(item.UnsavedIn, 3002000u + uint64_t(c.stalledIn) + 300u);
        EXPECT_EQ(item.UnsavedOut, 500300u + uint64_t(c.stalledOut) + 300u);
        EXPECT_EQ(item.HistoryIn.GetValue(2), uint64_t(c.stalledIn));
        EXPECT_EQ(item.HistoryIn.GetValue(1), 100u);
        EXPECT_EQ(item.HistoryIn.GetValue(0), 200u);
        item.SetActive(false);
        SetRemoteDeviceFactory({});
    }
    SetTickCountFixed(0);
}

// A gateway whose byte counters have bit 31 set at every other reading over a
// 1 Gbit/s download of 64-byte packets (its packet counters going on with them,
// almost 4 million a reading), read every two seconds, reporting no line speed and
// a 10 Gbit/s line: nothing is booked beyond the download, and the log says why.
TEST_F(UPnPDeviceTest, ATurnOfBit31OverSmallPacketsBooksNothingBeyondTheDownload)
{
    const struct {
        QStringList args;
        const char* name;
    } lines[] = {{{}, "no link speed"},
                 {{QStringLiteral("--link-down"), QStringLiteral("10000000000"), QStringLiteral("--link-up"),
                   QStringLiteral("10000000000")},
                  "10 Gbit/s"}};
    uint64_t tick = 15000000;
    for (const auto& line : lines) {
        SCOPED_TRACE(line.name);
        StartGateway(line.args);
        test::LogCapture log;
        TAdapterItem item;
        ASSERT_NO_FATAL_FAILURE(
            ActivateHandPolled(item, QStringLiteral(R"({"udn":"uuid:wan-1","name":"Test Gateway"})")));
        constexpr uint64_t kReading = 250'000'000;  // 1 Gbit/s for two seconds
        constexpr uint64_t kFrames = kReading / 64;
        constexpr int kReadings = 30;
        for (int i = 0; i < kReadings; ++i) {
            tick += 2000;
            SetTickCountFixed(tick);
            const uint64_t in = 1000000 + kReading * uint64_t(i) + (i % 2 == 1 ? uint64_t{1} << 31 : 0);
            const uint64_t out = 500000 + 33 * kFrames * uint64_t(i);
            m_gateway->SetCounters(QJsonObject{{QStringLiteral("TotalBytesReceived"), double(in & 0xFFFFFFFFu)},
                                               {QStringLiteral("TotalBytesSent"), double(out & 0xFFFFFFFFu)},
                                               {QStringLiteral("TotalPacketsReceived"), double(10 + kFrames * i)},
                                               {QStringLiteral("TotalPacketsSent"), double(10 + kFrames / 2 * i)}});
            item.Device()->Poll();
            item.PollRemote();
        }
        const uint64_t download = kReading * (kReadings - 1);
        EXPECT_LE(item.UnsavedIn, download);
        EXPECT_LE(item.RunningIn, download);
        EXPECT_LE(item.UnsavedOut, 33 * kFrames * (kReadings - 1));
        EXPECT_GE(
            log.Count(QtWarningMsg, QStringLiteral("could not tell traffic from a turn of the counter's top bit")), 1);
        RecordProperty(line.name, std::to_string(item.UnsavedIn) + " of " + std::to_string(download) + " in, "
                                      + std::to_string(item.UnsavedOut) + " of "
                                      + std::to_string(33 * kFrames * (kReadings - 1)) + " out");
        item.SetActive(false);
        SetRemoteDeviceFactory({});
    }
    SetTickCountFixed(0);
}

// A gateway that reports no link speed, its counters toggling between 1 and 2^31,
// read 1, 2 and 5 seconds apart, and one that reports a 4 Gbit/s line read 1.5 s
// apart. A second apart without a speed each rise is beyond 10 Gbit/s; otherwise
// it is within what the line carries, but far above the gateway's recent rate, so
// it waits for a later reading, which falls back: nothing of the toggle is booked
// or shown, the falls are no wraps, and the log says so once. Traffic before and
// after it counts.
// The same a second and two seconds apart, with and without the 4 Gbit/s line
// (a second apart its polls now and then 200 ms late, as on a busy machine, so that
// some rises are within the line), while the device misses a poll now and then
// (the gateway's value of that second is never read, so two polls in a row read the
// same side of the toggle) or the main thread is starved (it looks once at two
// polls of the device). Neither makes a held rise look confirmed, and nothing of the
// toggle enters the rate that judges the next rise.
TEST_F(UPnPDeviceTest, ATogglingGatewayBooksNothingAtAnyInterval)
{
    const QStringList fourGigabit = {QStringLiteral("--link-down"), QStringLiteral("4000000000"),
                                     QStringLiteral("--link-up"), QStringLiteral("4000000000")};
    enum TDisturbance { kSteady, kMissedPoll, kStarvedMain };
    const std::vector<uint64_t> oneSecond = {1000, 1200, 800};
    const struct {
        QStringList args;
        std::vector<uint64_t> intervals;  // between the device's polls, taken in turn
        TDisturbance disturbance;
        bool held;  // within the line, so held and dropped rather than refused outright
    } cases[] = {
        {{}, {1000}, kSteady, false},
        {{}, {2000}, kSteady, true},
        {{}, {5000}, kSteady, true},
        {fourGigabit, {1500}, kSteady, true},
        {{}, oneSecond, kMissedPoll, true},  // a rise read over three seconds after a poll read nothing new
        {{}, oneSecond, kStarvedMain, false},
        {{}, {2000}, kMissedPoll, true},
        {{}, {2000}, kStarvedMain, true},
        {fourGigabit, oneSecond, kMissedPoll, true},
        {fourGigabit, oneSecond, kStarvedMain, true},
        {fourGigabit, {2000}, kMissedPoll, true},
        {fourGigabit, {2000}, kStarvedMain, true},
    };
    const char* const disturbances[] = {"steady", "a missed poll", "a starved main thread"};
    uint64_t tick = 13000000;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.intervals.front()) + " ms, " + disturbances[c.disturbance]
                     + (c.args.isEmpty() ? ", no link speed" : ", 4 Gbit/s"));
        StartGateway(c.args);
        test::LogCapture log;
        TAdapterItem item;
        ASSERT_NO_FATAL_FAILURE(
            ActivateHandPolled(item, QStringLiteral(R"({"udn":"uuid:wan-1","name":"Test Gateway"})")));
        size_t steps = 0;
        // One second of the gateway: its counters change, the device polls them unless
        // it misses this poll, and the main thread looks unless it is starved.
        const auto step = [&](double in, double out, bool poll = true, bool look = true) {
            tick += c.intervals[steps++ % c.intervals.size()];
            SetTickCountFixed(tick);
            m_gateway->SetCounters(QJsonObject{{QStringLiteral("TotalBytesReceived"), in},
                                               {QStringLiteral("TotalBytesSent"), out},
                                               {QStringLiteral("TotalPacketsReceived"), 7},
                                               {QStringLiteral("TotalPacketsSent"), 7}});
            if (poll)
                item.Device()->Poll();
            if (look)
                item.PollRemote();
        };
        step(1000, 1000);
        step(1000 + 3000000, 1000 + 500000);
        // Thirty times up and down, a minute or two: every seventh second disturbed,
        // the rise and the fall by turns (the last fall is read: a device that never
        // saw its counters come back down cannot tell the traffic after it).
        for (int i = 0; i < 60; ++i) {
            const double value = i % 2 == 0 ? 2147483648.0 : 1.0;
            const bool disturbed = i % 7 == 2;
            step(value, value, !(disturbed && c.disturbance == kMissedPoll),
                 !(disturbed && c.disturbance == kStarvedMain));
        }
        step(1 + 2000, 1 + 300);
        EXPECT_EQ(item.UnsavedIn, 3002000u);
        EXPECT_EQ(item.UnsavedOut, 500300u);
        EXPECT_EQ(item.RunningIn, 3002000u);
        EXPECT_EQ(item.RunningOut, 500300u);
        for (int i = 0; i < item.HistoryIn.Count; ++i) {
            EXPECT_LE(item.HistoryIn.GetValue(i), 3000000u) << i;
            EXPECT_LE(item.HistoryOut.GetValue(i), 500000u) << i;
        }
        EXPECT_EQ(log.Count(QtWarningMsg, QStringLiteral("fell back at the next reading")), c.held ? 1 : 0);
        item.SetActive(false);
        SetRemoteDeviceFactory({});
    }
    SetTickCountFixed(0);
}

// A rise far above the recent rate waits for a later reading of the device; whether
// that reading goes on from it is told, where the counter fell, by what a wrap past
// 2^32 would mean. A gateway that reports a 4 Gbit/s line, read two seconds apart
// from a quiet line (15.5 kB a second): a toggle between 1 and 2^31 falls back, and
// its fall is no short way round; a toggle between 1 and 3e9 falls back by a short
// way round, but one that would take both readings once round the whole counter; a
// burst at 900 Mbit/s (225 MB a reading) goes on by rising, and the same burst goes
// on across 2^32, its wrap at the held rise's own rate and within the line; a wrap
// that would mean more than eight times the held rise's rate is no burst going on;
// an honest wrap on a quiet line counts as ever (4294967000 to 500: 796).
TEST_F(UPnPDeviceTest, AHeldRiseGoesOnOnlyByAReadingThatCarriesItOn)
{
    StartGatewayOnLine("4000000000");
    constexpr uint64_t kTop = uint64_t{1} << 32;
    constexpr uint64_t kBurst = 225000000;  // 900 Mbit/s for two seconds
    constexpr uint64_t kWrapStart = kTop - 31000 - 300000000;  // the second burst reading wraps
    const struct {
        const char* what;
        bool frames;  // a packet a reading, and for a burst its full-size frames of 1514 bytes too
        std::vector<uint64_t> readings;  // received octets, one reading each two seconds
        uint64_t booked;
    } cases[] = {
        {"a toggle between 1 and 2^31", false, {1, 31001, 2147483648u, 1, 2147483648u, 1, 50001}, 81000},
        {"a toggle between 1 and 3e9", false, {1, 31001, 3000000000u, 1, 3000000000u, 1, 50001}, 81000},
        {"a burst", true,
         {1000, 32000, 32000 + kBurst, 32000 + 2 * kBurst, 32000 + 3 * kBurst, 32000 + 4 * kBurst,
          32000 + 5 * kBurst, 32000 + 6 * kBurst, 63000 + 6 * kBurst},
         62000 + 6 * kBurst},
        {"a burst whose confirming reading wraps", true,
         {kWrapStart, kWrapStart + 31000, kWrapStart + 31000 + kBurst, kWrapStart + 31000 + 2 * kBurst - kTop,
          kWrapStart + 31000 + 3 * kBurst - kTop, kWrapStart + 31000 + 4 * kBurst - kTop,
          kWrapStart + 31000 + 5 * kBurst - kTop, kWrapStart + 31000 + 6 * kBurst - kTop,
          kWrapStart + 62000 + 6 * kBurst - kTop},
         62000 + 6 * kBurst},
        {"a wrap at more than eight times the held rise's rate", false,
         {3999969000u, 4000000000u, 4080000000u, 1000000000, 1000005000}, 36000},
        {"an honest wrap on a quiet line", false, {4294966000u, 4294967000u, 500, 1500}, 1000 + 796 + 1000},
    };
    uint64_t tick = 16000000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TAdapterItem item;
        ASSERT_NO_FATAL_FAILURE(
            ActivateHandPolled(item, QStringLiteral(R"({"udn":"uuid:wan-1","name":"Test Gateway"})")));
        int packets = 7;
        uint64_t inPackets = 7;
        uint64_t last = c.readings.front();
        for (const uint64_t in : c.readings) {
            ASSERT_LT(in, kTop);
            tick += 2000;
            SetTickCountFixed(tick);
            ++packets;
            inPackets += 1 + (c.frames ? ((in + kTop - last) % kTop) / 1514 : 0);
            last = in;
            m_gateway->SetCounters(QJsonObject{{QStringLiteral("TotalBytesReceived"), double(in)},
                                               {QStringLiteral("TotalBytesSent"), 1000.0 * packets},
                                               {QStringLiteral("TotalPacketsReceived"), double(inPackets)},
                                               {QStringLiteral("TotalPacketsSent"), packets}});
            item.Device()->Poll();
            item.PollRemote();
        }
        EXPECT_EQ(item.UnsavedIn, c.booked);
        EXPECT_EQ(item.RunningIn, c.booked);
        EXPECT_EQ(item.UnsavedOut, 1000u * (c.readings.size() - 1));
        item.SetActive(false);
        SetRemoteDeviceFactory({});
    }
    SetTickCountFixed(0);
}

// Real bursts stay exact: 900 Mbit/s down on a gateway that reports a 1 Gbit/s line,
// read 1 and 5 seconds apart, starting on an idle line. The first reading of the
// burst is far above the recent rate and waits for the two readings after it, which
// go on from it: then the three are booked whole, each shown in its own second; the
// rest of the burst counts at once, across the counter's wrap at 2^32. The upload
// stays small and counts reading by reading.
TEST_F(UPnPDeviceTest, BurstsAtLineRateAreConfirmedAndBookedExactly)
{
    StartGatewayOnLine("1000000000");
    uint64_t tick = 15000000;
    for (const uint64_t interval : {1000u, 5000u}) {
        SCOPED_TRACE(interval);
        TAdapterItem item;
        ASSERT_NO_FATAL_FAILURE(
            ActivateHandPolled(item, QStringLiteral(R"({"udn":"uuid:wan-1","name":"Test Gateway"})")));
        const uint64_t burst = 112500000ull * interval / 1000;  // 900 Mbit/s
        uint64_t in = 4000;
        uint64_t out = 4000;
        const auto step = Stepper(item, tick, interval, in, out);
        step(0);
        EXPECT_EQ(item.Device()->LinkInBitsPerSecond.load(), 1000000000u);
        for (int i = 0; i < 3; ++i)
            step(1000);
        EXPECT_EQ(item.UnsavedIn, 3000u);
        step(burst);
        EXPECT_EQ(item.UnsavedIn, 3000u);
        EXPECT_EQ(item.UnsavedOut, 4000u);
        EXPECT_EQ(item.HistoryIn.GetValue(0), 0u);
        step(burst);
        EXPECT_EQ(item.UnsavedIn, 3000u);
        EXPECT_EQ(item.HistoryIn.GetValue(0), 0u);
        step(burst);
        EXPECT_EQ(item.UnsavedIn, 3000u + 3 * burst);
        EXPECT_EQ(item.HistoryIn.GetValue(2), burst);
        EXPECT_EQ(item.HistoryIn.GetValue(1), burst);
        EXPECT_EQ(item.HistoryIn.GetValue(0), burst);
        for (int i = 0; i < 7; ++i)
            step(burst);
        if (interval == 5000) {
            ASSERT_GT(in, uint64_t{1} << 32);  // the counter wrapped
        }
        EXPECT_EQ(item.UnsavedIn, 3000u + 10 * burst);
        EXPECT_EQ(item.RunningIn, 3000u + 10 * burst);
        EXPECT_EQ(item.UnsavedOut, 13000u);
        item.SetActive(false);
        SetRemoteDeviceFactory({});
    }
    SetTickCountFixed(0);
}

// A gateway that reports a 10 Gbit/s line (10,000,000,000 bits a second, past 2^32)
// is taken at that speed: a download at 8 Gbit/s, a gigabyte a second for six
// seconds across the counter's wrap, is booked whole.
TEST_F(UPnPDeviceTest, ATenGigabitLineCarriesAnEightGigabitDownloadWhole)
{
    StartGatewayOnLine("10000000000");
    TAdapterItem item;
    ASSERT_NO_FATAL_FAILURE(ActivateHandPolled(item, QStringLiteral(R"({"udn":"uuid:wan-1","name":"Test Gateway"})")));
    uint64_t tick = 18000000;
    uint64_t in = 1000000;
    uint64_t out = 1000;
    const auto step = Stepper(item, tick, 1000, in, out);
    step(0);
    EXPECT_EQ(item.Device()->LinkInBitsPerSecond.load(), 10000000000u);
    EXPECT_EQ(item.Device()->LinkOutBitsPerSecond.load(), 10000000000u);
    for (int i = 0; i < 4; ++i)
        step(2000);
    for (int i = 0; i < 6; ++i)
        step(1000000000);
    for (int i = 0; i < 4; ++i)
        step(2000);
    ASSERT_GT(in, uint64_t{1} << 32);
    EXPECT_EQ(item.UnsavedIn, 8 * 2000 + 6000000000u);
    EXPECT_EQ(item.RunningIn, 8 * 2000 + 6000000000u);
    EXPECT_EQ(item.UnsavedOut, 14000u);
    item.SetActive(false);
    SetRemoteDeviceFactory({});
    SetTickCountFixed(0);
}

// A rise held at the end of an hour and confirmed after the save that closed that
// hour is booked into the hour it was read in, not the next; what the readings that
// go on from it count goes to their own hour, the first one's too, though a save
// passed while it waited.
TEST_F(UPnPDeviceTest, AConfirmedRiseIsBookedInTheHourItHappened)
{
    StartGateway();
    TAdapterList list;
    TAdapterItem* item = list.Add(list.NewItem());
    const QString name = QStringLiteral(R"({"udn":"uuid:wan-1","name":"Test Gateway"})");
    ASSERT_NO_FATAL_FAILURE(ActivateHandPolled(*item, name));
    uint64_t tick = 17000000;
    const auto step = [&](double in) {
        tick += 2000;
        ReadAt(*item, tick, in, 100);
    };
    test::SetLocalClock(2025, 3, 4, 10, 59);
    step(1000);
    step(1000 + 3000000);
    step(1000 + 3000000 + 2000000000.0);  // within 10 Gbit/s over two seconds, held
    list.SaveToDB(Now());
    test::SetLocalClock(2025, 3, 4, 11, 0);
    step(1000 + 3000000 + 2000000000.0 + 5000);
    list.SaveToDB(Now());
    EXPECT_EQ(test::UsageRows(Database(), name),
              (QStringList{QStringLiteral("2025-03-04 10 3000000 0")}));
    test::SetLocalClock(2025, 3, 4, 11, 1);
    step(1000 + 3000000 + 2000000000.0 + 12000);
    list.SaveToDB(Now());
    EXPECT_EQ(test::UsageRows(Database(), name),
              (QStringList{QStringLiteral("2025-03-04 10 2003000000 0"), QStringLiteral("2025-03-04 11 12000 0")}));
    EXPECT_TRUE(item->Late().empty());
    item->SetActive(false);
    SetRemoteDeviceFactory({});
    SetTickCountFixed(0);
    ResetClock();
}

// A download at 6 Gbit/s from the tests' gateway, read every two seconds for a minute
// (30 readings of 1.5 GB, the counters wrapping past 2^32 every third reading, in
// full-size frames acknowledged every second one), on a line it reports at 10 Gbit/s
// and on one it reports at no speed: booked whole, both ways, with the quiet line
// around it.
TEST_F(UPnPDeviceTest, ASixGigabitDownloadReadEveryTwoSecondsIsBookedWhole)
{
    constexpr uint64_t kStep = 1'500'000'000;  // 6 Gbit/s for two seconds
    constexpr uint64_t kFrame = 1514;
    const QStringList tenGigabit = {QStringLiteral("--link-down"), QStringLiteral("10000000000"),
                                    QStringLiteral("--link-up"), QStringLiteral("10000000000")};
    uint64_t tick = 19000000;
    for (const QStringList& args : {tenGigabit, QStringList{}}) {
        SCOPED_TRACE(args.isEmpty() ? "no link speed" : "10 Gbit/s");
        StartGateway(args);
        TAdapterItem item;
        ASSERT_NO_FATAL_FAILURE(
            ActivateHandPolled(item, QStringLiteral(R"({"udn":"uuid:wan-1","name":"Test Gateway"})")));
        TGatewayCounters total{3000000000u, 40000, 100, 100};
        uint64_t realIn = 0;
        uint64_t realOut = 0;
        const auto read = [&](uint64_t inBytes, uint64_t outBytes, uint64_t inFrames, uint64_t outFrames) {
            tick += 2000;
            SetTickCountFixed(tick);
            AddToGateway(total, {inBytes, outBytes, inFrames, outFrames});
            item.Device()->Poll();
            item.PollRemote();
        };
        read(0, 0, 0, 0);
        const auto quiet = [&] {
            read(4000, 3000, 40, 30);
            realIn += 4000;
            realOut += 3000;
        };
        for (int i = 0; i < 5; ++i)
            quiet();
        for (int i = 0; i < 30; ++i) {
            const uint64_t frames = kStep / kFrame;
            read(kStep, frames / 2 * 66, frames, frames / 2);
            realIn += kStep;
            realOut += frames / 2 * 66;
        }
        for (int i = 0; i < 5; ++i)
            quiet();
        ASSERT_GT(total.In, uint64_t{10} << 32);
        EXPECT_EQ(item.UnsavedIn, realIn);
        EXPECT_EQ(item.RunningIn, realIn);
        EXPECT_EQ(item.UnsavedOut, realOut);
        RecordProperty(args.isEmpty() ? "no link speed" : "10 Gbit/s",
                       std::to_string(item.UnsavedIn) + " of " + std::to_string(realIn) + " in, "
                           + std::to_string(item.UnsavedOut) + " of " + std::to_string(realOut) + " out");
        item.SetActive(false);
        SetRemoteDeviceFactory({});
    }
    SetTickCountFixed(0);
}

// A 900 Mbit/s download read from the gateway every second, one of whose counter
// requests is answered with an HTTP error: the readings before and after the failed
// poll are counted across it, and the download is booked exactly, across 2^32.
TEST_F(UPnPDeviceTest, ADownloadWithAFailedRequestIsBookedExactly)
{
    constexpr uint64_t kStep = 112'500'000;  // 900 Mbit/s for a second
    constexpr uint64_t kFrame = 1514;
    test::LogCapture log;
    StartGateway();
    TAdapterItem item;
    ASSERT_NO_FATAL_FAILURE(ActivateHandPolled(item, QStringLiteral(R"({"udn":"uuid:wan-1","name":"Test Gateway"})")));
    uint64_t tick = 23000000;
    TGatewayCounters total{3'500'000'000u, 40000, 100, 100};
    uint64_t realIn = 0;
    uint64_t realOut = 0;
    bool answered = true;
    const auto read = [&](uint64_t inBytes, uint64_t outBytes, uint64_t inFrames, uint64_t outFrames, bool fails) {
        tick += 1000;
        SetTickCountFixed(tick);
        AddToGateway(total, {inBytes, outBytes, inFrames, outFrames});
        if (fails)
            m_gateway->FailRequests(1);
        answered = item.Device()->PollOnce();
        item.PollRemote();
    };
    read(0, 0, 0, 0, false);
    for (int i = 0; i < 5; ++i) {
        read(4000, 3000, 40, 30, false);
        realIn += 4000;
        realOut += 3000;
    }
    for (int i = 0; i < 30; ++i) {
        const uint64_t frames = kStep / kFrame;
        read(kStep, frames / 2 * 66, frames, frames / 2, i == 15);
        EXPECT_EQ(answered, i != 15);
        EXPECT_EQ(item.GetDeviceError(), i == 15);
        realIn += kStep;
        realOut += frames / 2 * 66;
    }
    for (int i = 0; i < 5; ++i) {
        read(4000, 3000, 40, 30, false);
        realIn += 4000;
        realOut += 3000;
    }
    ASSERT_GT(total.In, uint64_t{1} << 32);
    EXPECT_EQ(item.UnsavedIn, realIn);
    EXPECT_EQ(item.RunningIn, realIn);
    EXPECT_EQ(item.UnsavedOut, realOut);
    EXPECT_EQ(log.Count(QtWarningMsg, QStringLiteral("counters of Test Gateway had a poll fail (HTTP status 500)")), 1);
    EXPECT_EQ(log.Count(QtWarningMsg, QStringLiteral("polling")), 0);
    EXPECT_EQ(log.Count(QtWarningMsg, QStringLiteral("not booked")), 0);
    RecordProperty("900 Mbit/s, a failed request", std::to_string(item.UnsavedIn) + " of " + std::to_string(realIn)
                                                       + " in, " + std::to_string(item.UnsavedOut) + " of "
                                                       + std::to_string(realOut) + " out");
    item.SetActive(false);
    SetRemoteDeviceFactory({});
    SetTickCountFixed(0);
}

// --- a router read on a set clock ---------------------------------------------------------

namespace {

// A router source whose polls the test makes on a set clock: each publishes the
// counters it is given, asked at a tick and answered kAnswerMs later, as a device's
// poll does. Its thread ends before its first poll.
class THandRouter : public TRemoteDevice {
public:
    static constexpr uint64_t kAnswerMs = 40;

    ~THandRouter() override { StopAndWait(); }
    void Poll() override {}
    void SetConfig(const QString& text) override { m_config = text; }
    QString GetConfig() override { return m_config; }
    void Read(uint64_t askedTick, uint64_t in, uint64_t out, uint64_t inPkts, uint64_t outPkts)
    {
        constexpr uint64_t kLow32 = 0xFFFFFFFFu;
        Publish(TReading{in & kLow32, out & kLow32, inPkts & kLow32, outPkts & kLow32, askedTick,
                         askedTick + kAnswerMs});
    }
    // A poll that raised, as the device's thread keeps it.
    void Fail() { PublishFailed(); }
    // Another gateway answers under the name from now on.
    void Adopt() { NewIdentity(); }

private:
    QString m_config;
};

// What a router answers at one poll, and the traffic that really crossed its link
// since it started (the counters before any flip, cut or restart).
struct TRouterAnswer {
    uint64_t In = 0;
    uint64_t Out = 0;
    uint64_t InPkts = 0;
    uint64_t OutPkts = 0;
    uint64_t RealIn = 0;
    uint64_t RealOut = 0;
    bool Fails = false;        // the poll fails (no reading)
    bool NewIdentity = false;  // another gateway answers under the name from this poll on
};

struct TRouterRun {
    uint64_t LinkBitsPerSecond = 0;  // what the router reports for its line; 0: nothing
    std::vector<uint64_t> Intervals;  // ms between the router's polls, taken in turn
    bool MissesPolls = false;         // every seventh poll is never made
    int Polls = 0;
    std::function<TRouterAnswer(int poll, uint64_t ms)> Answer;
    // Whether the owner looks after this poll (it takes in every poll since its last look).
    std::function<bool(int poll)> Looks;
    TAdapterKind Kind = akUPnPRouter;  // which router source it is
};

struct TRouterBooked {
    uint64_t In = 0;
    uint64_t Out = 0;
    uint64_t RealIn = 0;   // the real traffic from the first poll to the last
    uint64_t RealOut = 0;
};

// Plays run through a router item on a set clock, from the tick start on.
TRouterBooked PlayRouter(const TRouterRun& run, uint64_t start)
{
    SetRemoteDeviceFactory([](TAdapterKind) -> std::unique_ptr<TRemoteDevice> {
        auto device = std::make_unique<THandRouter>();
        device->Terminate();
        return device;
    });
    TAdapterItem item;
    item.Kind = run.Kind;
    item.Name = QStringLiteral("router on a set clock");
    item.SetActive(true);
    auto* router = static_cast<THandRouter*>(item.Device());
    router->WaitFor();
    router->LinkInBitsPerSecond.store(run.LinkBitsPerSecond);
    router->LinkOutBitsPerSecond.store(run.LinkBitsPerSecond);
    TRouterBooked booked;
    uint64_t ms = 0;
    TRouterAnswer first;
    TRouterAnswer last;
    for (int poll = 0; poll < run.Polls; ++poll) {
        if (poll > 0)
            ms += run.Intervals[static_cast<size_t>(poll - 1) % run.Intervals.size()];
        const TRouterAnswer answer = run.Answer(poll, ms);
        if (poll == 0)
            first = answer;
        last = answer;
        SetTickCountFixed(start + ms + THandRouter::kAnswerMs);
        if (answer.NewIdentity)
            router->Adopt();
        if (answer.Fails)
            router->Fail();
        else if (!(run.MissesPolls && poll % 7 == 3))
            router->Read(start + ms, answer.In, answer.Out, answer.InPkts, answer.OutPkts);
        if (!run.Looks || run.Looks(poll))
            item.PollRemote();
    }
    EXPECT_EQ(item.RunningIn, item.UnsavedIn);
    EXPECT_EQ(item.RunningOut, item.UnsavedOut);
    booked.In = item.UnsavedIn;
    booked.Out = item.UnsavedOut;
    booked.RealIn = last.RealIn - first.RealIn;
    booked.RealOut = last.RealOut - first.RealOut;
    item.SetActive(false);
    SetRemoteDeviceFactory({});
    SetTickCountFixed(0);
    return booked;
}

constexpr uint64_t kTop32 = uint64_t{1} << 32;
constexpr uint64_t kBit31 = uint64_t{1} << 31;

// Counters that rise with real traffic (2,000 B/s down, 1,500 B/s up) and flip bit
// 31 at every other poll, as a router that alternates two interfaces' counters.
TRouterAnswer FlippingCounters(int poll, uint64_t ms)
{
    TRouterAnswer answer;
    answer.RealIn = 1000000 + 2000 * ms / 1000;
    answer.RealOut = 500000 + 1500 * ms / 1000;
    const uint64_t flip = poll % 2 == 1 ? kBit31 : 0;
    answer.In = answer.RealIn + flip;
    answer.Out = answer.RealOut + flip;
    answer.InPkts = answer.OutPkts = 10 + ms / 50;
    return answer;
}

// The same counters with bit 31 set for three polls in five: the readings after the
// flip go on from it, and only what the line carries tells.
TRouterAnswer SlowlyFlippingCounters(int poll, uint64_t ms)
{
    TRouterAnswer answer = FlippingCounters(0, ms);
    const uint64_t flip = poll % 5 != 0 && poll % 5 != 4 ? kBit31 : 0;
    answer.In += flip;
    answer.Out += flip;
    return answer;
}

// A quiet line (2,000 B/s down, 1,500 B/s up) that carries a download at
// bytesPerSecond for `seconds` from second 5, its counter standing at burstLevel when
// the download starts.
std::function<TRouterAnswer(int, uint64_t)> Burst(uint64_t bytesPerSecond, uint64_t seconds, uint64_t burstLevel)
{
    return [=](int, uint64_t ms) {
        TRouterAnswer answer;
        const uint64_t burstMs = std::clamp<uint64_t>(ms, 5000, 5000 + 1000 * seconds) - 5000;
        answer.RealIn = burstLevel - 10000 + 2000 * ms / 1000 + bytesPerSecond / 1000 * burstMs;
        answer.RealOut = 500000 + 1500 * ms / 1000;
        answer.In = answer.RealIn;
        answer.Out = answer.RealOut;
        // The burst in full-size frames of 1514 bytes.
        answer.InPkts = 10 + ms / 50 + bytesPerSecond / 1000 * burstMs / 1514;
        answer.OutPkts = 10 + ms / 50;
        return answer;
    };
}

// Full-size frames of a 1500-byte packet as a router counts them (header included),
// and the acknowledgement a download's receiver sends for every second one.
constexpr uint64_t kFrameBytes = 1514;
constexpr uint64_t kAckBytes = 66;

// A line quiet but for 2,000 B/s down in 20 packets and 1,500 B/s up in 15, that
// carries a download at bytesPerSecond from second 10 for `seconds` in full-size
// frames, acknowledged every second frame. countsPackets false: a router whose packet
// counters stay 0 (many UPnP gateways count none).
std::function<TRouterAnswer(int, uint64_t)> Download(uint64_t bytesPerSecond, uint64_t seconds,
                                                     bool countsPackets = true)
{
    return [=](int, uint64_t ms) {
        const uint64_t downloadMs = std::clamp<uint64_t>(ms, 10000, 10000 + 1000 * seconds) - 10000;
        const uint64_t bytes = bytesPerSecond / 1000 * downloadMs;
        const uint64_t frames = bytes / kFrameBytes;
        TRouterAnswer answer;
        answer.RealIn = 1000000 + 2000 * ms / 1000 + bytes;
        answer.RealOut = 500000 + 1500 * ms / 1000 + frames / 2 * kAckBytes;
        answer.In = answer.RealIn;
        answer.Out = answer.RealOut;
        answer.InPkts = countsPackets ? 10 + 20 * ms / 1000 + frames : 0;
        answer.OutPkts = countsPackets ? 10 + 15 * ms / 1000 + frames / 2 : 0;
        return answer;
    };
}


const std::vector<uint64_t> kOneSecond = {1000, 1200, 800};

// The answer, its polls failing where fails says.
std::function<TRouterAnswer(int, uint64_t)> Failing(std::function<TRouterAnswer(int, uint64_t)> answer,
                                                    std::function<bool(int poll)> fails)
{
    return [=](int poll, uint64_t ms) {
        TRouterAnswer answer_ = answer(poll, ms);
        answer_.Fails = fails(poll);
        return answer_;
    };
}

// The answer, the counters of the poll `stale` staleMs old (a router that refreshes
// them now and then).
std::function<TRouterAnswer(int, uint64_t)> StaleAt(std::function<TRouterAnswer(int, uint64_t)> answer, int stale,
                                                    uint64_t staleMs)
{
    return [=](int poll, uint64_t ms) { return answer(poll, poll == stale ? ms - staleMs : ms); };
}

// What crossed the line down (or up) between two polls of an answer read every
// intervalMs.
uint64_t MovedIn(const std::function<TRouterAnswer(int, uint64_t)>& answer, uint64_t fromMs, uint64_t toMs)
{
    return answer(0, toMs).RealIn - answer(0, fromMs).RealIn;
}
uint64_t MovedOut(const std::function<TRouterAnswer(int, uint64_t)>& answer, uint64_t fromMs, uint64_t toMs)
{
    return answer(0, toMs).RealOut - answer(0, fromMs).RealOut;
}

// The packets a turn of bit 31 comes with, in the reading where a download stops:
// going on at the download's pace, jumping by 10^9, or a real flood of 2^31 bytes in
// 64-byte packets (the step is then traffic).
enum class TTurnPackets { kAtPace, kJumping, kFlood64 };

// A line quiet but for 2,000 B/s down and 1,500 B/s up that carries a download at
// bytesPerSecond in 1000-byte packets from second 10 to stopMs, its counter at level
// plus the quiet line's bytes when the download starts. From the reading at turnMs
// on, bit 31 of the byte counter down has turned (or, reset, the counter started
// again from 0 at stopMs), with packets as `packets` says.
std::function<TRouterAnswer(int, uint64_t)> StopWithTurn(uint64_t bytesPerSecond, uint64_t stopMs, uint64_t turnMs,
                                                         TTurnPackets packets, bool reset, uint64_t level = 1000000)
{
    const auto real = [=](uint64_t ms) {
        return level + 2000 * ms / 1000 + bytesPerSecond / 1000 * (std::clamp<uint64_t>(ms, 10000, stopMs) - 10000);
    };
    return [=](int, uint64_t ms) {
        TRouterAnswer answer;
        answer.RealIn = real(ms);
        answer.RealOut = 500000 + 1500 * ms / 1000;
        answer.InPkts = 10 + 2 * ms / 1000 + (answer.RealIn - real(0)) / 1000;
        answer.OutPkts = 10 + 15 * ms / 1000;
        answer.In = answer.RealIn;
        answer.Out = answer.RealOut;
        if (ms < turnMs)
            return answer;
        switch (packets) {
        case TTurnPackets::kAtPace:
            answer.InPkts += bytesPerSecond / 1000 * (turnMs - stopMs) / 1000;
            break;
        case TTurnPackets::kJumping:
            answer.InPkts += 1'000'000'000;
            break;
        case TTurnPackets::kFlood64:
            answer.RealIn += kBit31;
            answer.In += kBit31;
            answer.InPkts += kBit31 / 64;
            break;
        }
        if (packets != TTurnPackets::kFlood64)
            answer.In = reset ? answer.RealIn - real(stopMs) : answer.RealIn + kBit31;
        return answer;
    };
}  // now and then 200 ms late, as on a busy machine

}  // namespace

// A router's counters judged on a set clock, one row per line speed it reports and
// per interval between its polls, with polls missed and not.
// Counters that flip bit 31 while they rise with real traffic book at most that
// traffic and 1 % more, at any line speed (4 Gbit/s, 10 Gbit/s, none), one, two or
// five seconds apart, with every seventh poll missed or none (a missed poll lets two readings
// in a row see the same side of the flip, the second going on from the first).
// Honest traffic is booked whole: a download at 8 and 9.6 Gbit/s on a 10 Gbit/s line
// or one that reports no speed, also when the counter wraps past 2^32 between the
// readings that confirm its first one; a steady 900 Mbit/s across 2^32 on every
// line; a wrap from 4294967000 to 500 (796 bytes); and a router that restarts (its
// counters and packets start again) books what it counted before and after.
TEST(RouterCounting, AFlipOfBit31BooksNoMoreThanTheTrafficAndHonestTrafficIsBookedWhole)
{
    const struct {
        uint64_t bitsPerSecond;
        const char* name;
    } links[] = {{4'000'000'000, "4 Gbit/s"}, {10'000'000'000, "10 Gbit/s"}, {0, "no link speed"}};
    uint64_t start = 30000000;
    for (const auto& link : links) {
        for (const std::vector<uint64_t>& intervals :
             {kOneSecond, std::vector<uint64_t>{2000}, std::vector<uint64_t>{5000}}) {
            for (const bool misses : {false, true}) {
                const std::string row = std::string("bit 31 flipping, ") + link.name + ", "
                                        + std::to_string(intervals.front() / 1000) + " s"
                                        + (misses ? ", missed polls" : "");
                SCOPED_TRACE(row);
                TRouterRun run{link.bitsPerSecond, intervals, misses, 0, FlippingCounters, {}};
                // A minute of polls.
                run.Polls = static_cast<int>(60000 / intervals.front()) + 1;
                const TRouterBooked booked = PlayRouter(run, start += 10000000);
                EXPECT_LE(booked.In, booked.RealIn + booked.RealIn / 100);
                EXPECT_LE(booked.Out, booked.RealOut + booked.RealOut / 100);
                RecordProperty(row, std::to_string(booked.In) + " of " + std::to_string(booked.RealIn) + " in, "
                                        + std::to_string(booked.Out) + " of " + std::to_string(booked.RealOut)
                                        + " out");
            }
        }
    }

    {
        // On a 4 Gbit/s line nothing but its speed tells a flip held for three polls
        // from 2 GB that came in a second.
        const std::string row = "bit 31 set for three polls in five, 4 Gbit/s, 1 s";
        SCOPED_TRACE(row);
        const TRouterBooked booked = PlayRouter(
            TRouterRun{4'000'000'000, kOneSecond, false, 61, SlowlyFlippingCounters, {}}, start += 10000000);
        EXPECT_LE(booked.In, booked.RealIn + booked.RealIn / 100);
        EXPECT_LE(booked.Out, booked.RealOut + booked.RealOut / 100);
        RecordProperty(row, std::to_string(booked.In) + " of " + std::to_string(booked.RealIn) + " in, "
                                + std::to_string(booked.Out) + " of " + std::to_string(booked.RealOut) + " out");
    }

    const auto honest = [](int polls, std::function<TRouterAnswer(int, uint64_t)> answer) {
        return TRouterRun{0, {1000}, false, polls, std::move(answer), {}};
    };
    constexpr uint64_t k8Gbit = 1'000'000'000;    // bytes a second
    constexpr uint64_t k9600Mbit = 1'200'000'000;
    const auto steady900 = [](int, uint64_t ms) {
        TRouterAnswer answer;
        answer.RealIn = kTop32 - 3000000000u + 112500000 * ms / 1000;
        answer.RealOut = 500000 + 1500 * ms / 1000;
        answer.In = answer.RealIn;
        answer.Out = answer.RealOut;
        answer.InPkts = 10 + 112500000 * ms / 1000 / kFrameBytes;
        answer.OutPkts = 10 + ms / 50;
        return answer;
    };
    const uint64_t honestWrap[] = {4294966000u, 4294967000u, kTop32 + 500, kTop32 + 1500};
    const auto wrap = [&honestWrap](int poll, uint64_t ms) {
        TRouterAnswer answer;
        answer.In = answer.RealIn = honestWrap[poll];
        answer.Out = answer.RealOut = 500000 + 1500 * ms / 1000;
        answer.InPkts = answer.OutPkts = 10 + poll;
        return answer;
    };
    // Restarted before its tenth poll: the counters and packets start again from
    // what that poll reads.
    const auto restart = [](int poll, uint64_t ms) {
        TRouterAnswer answer;
        const bool after = poll >= 10;
        answer.In = after ? 3000 + 2000 * uint64_t(poll - 10) : 1000000 + 2000 * ms / 1000;
        answer.Out = after ? 2000 + 1500 * uint64_t(poll - 10) : 500000 + 1500 * ms / 1000;
        answer.InPkts = answer.OutPkts = after ? 5 + poll - 10 : 100 + poll;
        return answer;
    };
    constexpr uint64_t k900Mbit = 112'500'000;  // bytes a second
    constexpr uint64_t k6Gbit = 750'000'000;
    constexpr uint64_t k7500Mbit = 937'500'000;
    const auto download900 = Download(k900Mbit, 60);
    const auto download6 = Download(k6Gbit, 60);
    const auto polls = [](int from, int count) {
        return [=](int poll) { return poll >= from && poll < from + count; };
    };
    // 900 Mbit/s whose router restarts while polls 38 and 39 fail: from poll 40 on its
    // counters (and packets) start again from what moved since second 39.5.
    const auto restarted = [](bool countsPackets) {
        const auto download = Download(k900Mbit, 60, countsPackets);
        return Failing(
            [download](int poll, uint64_t ms) {
                TRouterAnswer answer = download(poll, ms);
                if (poll >= 40) {
                    const TRouterAnswer then = download(0, 39500);
                    answer.In -= then.In;
                    answer.Out -= then.Out;
                    answer.InPkts -= then.InPkts;
                    answer.OutPkts -= then.OutPkts;
                }
                return answer;
            },
            [](int poll) { return poll == 38 || poll == 39; });
    };
    // The same download, another gateway answering under the name from poll 40 on
    // (polls 38 and 39 failed): its counters stand 10 MB above what the first one's
    // stood at poll 37, and rise with the traffic since second 39.5.
    const auto adopted = Failing(
        [download900](int poll, uint64_t ms) {
            TRouterAnswer answer = download900(poll, ms);
            if (poll >= 40) {
                const TRouterAnswer then = download900(0, 39500);
                const TRouterAnswer base = download900(0, 37000);
                answer.In = answer.In - then.In + base.In + 10'000'000;
                answer.Out = answer.Out - then.Out + base.Out + 10'000'000;
            }
            answer.NewIdentity = poll == 40;
            return answer;
        },
        [](int poll) { return poll == 38 || poll == 39; });
    // Readings 2 s apart, one of them late by lateMs at the poll `late`.
    const auto lateOnce = [](uint64_t intervalMs, int late, uint64_t lateMs) {
        std::vector<uint64_t> intervals(static_cast<size_t>(late - 1), intervalMs);
        intervals.push_back(intervalMs + lateMs);
        intervals.insert(intervals.end(), 20, intervalMs);
        return intervals;
    };
    // Counter at 2.11e9 when the 7.5 Gbit/s download of 20 s stops at second 30: a
    // reset to 0 goes round the top by about 2.18e9 bytes.
    constexpr uint64_t kResetLevel = 2'110'000'000 + 4 * kTop32 - 18'750'000'000 - 60000;
    const struct {
        std::string what;
        TRouterRun run;
        uint64_t in;   // booked, ~0: the real traffic less lessIn (and lessOut)
        uint64_t out;
        uint64_t lessIn = 0;
        uint64_t lessOut = 0;
    } rows[] = {
        {"8 Gbit/s for 6 s, 10 Gbit/s line", honest(16, Burst(k8Gbit, 6, 1000000)), ~0ull, ~0ull},
        {"8 Gbit/s for 6 s, wrapped, 10 Gbit/s line", honest(16, Burst(k8Gbit, 6, kTop32 - 3 * k8Gbit / 2)), ~0ull,
         ~0ull},
        {"9.6 Gbit/s for 6 s, 10 Gbit/s line", honest(16, Burst(k9600Mbit, 6, 1000000)), ~0ull, ~0ull},
        {"9.6 Gbit/s for 6 s, wrapped, 10 Gbit/s line", honest(16, Burst(k9600Mbit, 6, kTop32 - 3 * k9600Mbit / 2)),
         ~0ull, ~0ull},
        {"8 Gbit/s for 6 s, no link speed", honest(16, Burst(k8Gbit, 6, 1000000)), ~0ull, ~0ull},
        {"8 Gbit/s for 6 s, wrapped, no link speed", honest(16, Burst(k8Gbit, 6, kTop32 - 3 * k8Gbit / 2)), ~0ull,
         ~0ull},
        {"9.6 Gbit/s for 6 s, no link speed", honest(16, Burst(k9600Mbit, 6, 1000000)), ~0ull, ~0ull},
        {"9.6 Gbit/s for 6 s, wrapped, no link speed",
         honest(16, Burst(k9600Mbit, 6, kTop32 - 3 * k9600Mbit / 2)), ~0ull, ~0ull},
        {"900 Mbit/s for a minute across 2^32, 4 Gbit/s line", honest(61, steady900), ~0ull, ~0ull},
        {"900 Mbit/s for a minute across 2^32, 10 Gbit/s line", honest(61, steady900), ~0ull, ~0ull},
        {"900 Mbit/s for a minute across 2^32, no link speed", honest(61, steady900), ~0ull, ~0ull},
        {"4294967000 to 500", honest(4, wrap), 1000 + 796 + 1000, ~0ull},
        {"a router restart", honest(16, restart), 9 * 2000 + 5 * 2000, 9 * 1500 + 5 * 1500},
        // Failed polls: the readings around them are counted across them.
        {"900 Mbit/s, a failed poll, 1 s", honest(80, Failing(download900, polls(30, 1))), ~0ull, ~0ull},
        {"900 Mbit/s, a failed poll, 1 s, 10 Gbit/s line", honest(80, Failing(download900, polls(30, 1))), ~0ull,
         ~0ull},
        {"900 Mbit/s, three failed polls in a row, 1 s", honest(80, Failing(download900, polls(30, 3))), ~0ull,
         ~0ull},
        {"6 Gbit/s, a failed poll, 2 s",
         {0, {2000}, false, 40, Failing(download6, polls(15, 1)), {}}, ~0ull, ~0ull},
        // A whole turn of the counter fits the 8 s between the readings around them:
        // nothing of that gap is booked.
        {"6 Gbit/s, three failed polls in a row, 2 s",
         {0, {2000}, false, 40, Failing(download6, polls(15, 3)), {}}, ~0ull, ~0ull,
         MovedIn(download6, 28000, 36000), 0},
        {"900 Mbit/s, five failed polls in a row, 1 s", honest(80, Failing(download900, polls(31, 5))), ~0ull,
         ~0ull, MovedIn(download900, 30000, 36000), MovedOut(download900, 30000, 36000)},
        {"a restart while polls fail, packets counted", honest(60, restarted(true)), ~0ull, ~0ull,
         MovedIn(download900, 37000, 40000), MovedOut(download900, 37000, 40000)},
        {"a restart while polls fail, no packets counted", honest(60, restarted(false)), ~0ull, ~0ull,
         MovedIn(download900, 37000, 40000), MovedOut(download900, 37000, 40000)},
        {"another gateway adopted while polls fail", honest(60, adopted), ~0ull, ~0ull,
         MovedIn(download900, 37000, 40000), MovedOut(download900, 37000, 40000)},
        // A held burst from a quiet line whose reading that confirms it wraps, the
        // counters of the reading before it 200 ms old: the wrap shows 1.2 s of the
        // burst in a second.
        {"9.6 Gbit/s for 6 s, a wrap after counters 200 ms old, no link speed",
         honest(16, StaleAt(Burst(k9600Mbit, 6, kTop32 - 3'000'000'000), 7, 200)), ~0ull, ~0ull},
        {"10 Gbit/s for 6 s, a wrap after counters 200 ms old, no link speed",
         honest(16, StaleAt(Burst(1'250'000'000, 6, kTop32 - 3'000'000'000), 7, 200)), ~0ull, ~0ull},
        {"10 Gbit/s for 6 s, wrapped, no link speed",
         honest(16, Burst(1'250'000'000, 6, kTop32 - 3 * 1'250'000'000ull / 2)), ~0ull, ~0ull},
        // A download that stops as bit 31 of the counter turns: that reading's step is
        // as long as the pace allows, and nothing but what moved is booked.
        {"7.5 Gbit/s stops as bit 31 turns, 2 s, packets on at pace",
         {0, {2000}, false, 30, StopWithTurn(k7500Mbit, 30000, 32000, TTurnPackets::kAtPace, false), {}}, ~0ull,
         ~0ull, 4000, 0},
        {"7.5 Gbit/s stops as bit 31 turns, 2 s, packets jumping",
         {0, {2000}, false, 30, StopWithTurn(k7500Mbit, 30000, 32000, TTurnPackets::kJumping, false), {}}, ~0ull,
         ~0ull, 12000, 0},
        {"7.5 Gbit/s stops as 2^31 bytes of 64-byte packets come, 2 s",
         {0, {2000}, false, 30, StopWithTurn(k7500Mbit, 30000, 32000, TTurnPackets::kFlood64, false), {}}, ~0ull,
         ~0ull, kBit31 + 12000, 0},
        {"7.5 Gbit/s stops as the counter is reset to 0, 2 s",
         {0, {2000}, false, 30,
          StopWithTurn(k7500Mbit, 30000, 32000, TTurnPackets::kAtPace, true, kResetLevel), {}},
         ~0ull, ~0ull, 4000, 0},
        {"5.5 Gbit/s stops as bit 31 turns in a reading 0.8 s late, 2 s",
         {0, lateOnce(2000, 16, 800), false, 30,
          StopWithTurn(687'500'000, 30000, 32800, TTurnPackets::kAtPace, false), {}},
         ~0ull, ~0ull, 5600, 0},
        {"9.6 Gbit/s stops as bit 31 turns in a reading 0.96 s late, 1 s",
         {0, lateOnce(1000, 21, 960), false, 40,
          StopWithTurn(k9600Mbit, 20000, 21960, TTurnPackets::kAtPace, false), {}},
         ~0ull, ~0ull, 3920, 0},
    };
    for (auto row : rows) {
        SCOPED_TRACE(row.what);
        if (row.what.find("10 Gbit/s line") != std::string::npos)
            row.run.LinkBitsPerSecond = 10'000'000'000;
        else if (row.what.find("4 Gbit/s line") != std::string::npos)
            row.run.LinkBitsPerSecond = 4'000'000'000;
        const TRouterBooked booked = PlayRouter(row.run, start += 10000000);
        EXPECT_EQ(booked.In, row.in == ~0ull ? booked.RealIn - row.lessIn : row.in);
        EXPECT_EQ(booked.Out, row.out == ~0ull ? booked.RealOut - row.lessOut : row.out);
        RecordProperty(row.what, std::to_string(booked.In) + " in, " + std::to_string(booked.Out) + " out");
    }
}

// Each poll of the router is judged by its own read times, in turn, however late the
// owner looks, each look taking in every poll since the last: counters flipping bit
// 31 while they rise, looked at after the third poll and then after every second
// one, book nothing of the flip; a download at 8 Gbit/s whose counter wraps past
// 2^32, looked at after every third poll, is booked whole. Were only the newest poll
// of each look counted, the looks would see the flip's high side again and again, a
// rise that goes on, and three seconds of the download between two looks, a wrap
// longer than half the counter.
TEST(RouterCounting, EveryPollSinceALateLookIsJudgedInTurn)
{
    const auto afterTheThirdEverySecond = [](int poll) { return poll == 0 || (poll >= 3 && poll % 2 == 1); };
    const auto everyThird = [](int poll) { return poll % 3 == 0; };
    uint64_t start = 90000000;
    for (const uint64_t link : {uint64_t{0}, uint64_t{10'000'000'000}}) {
        SCOPED_TRACE(link);
        const TRouterBooked flip = PlayRouter(
            TRouterRun{link, {1000}, false, 31, FlippingCounters, afterTheThirdEverySecond}, start += 10000000);
        EXPECT_LE(flip.In, flip.RealIn);
        EXPECT_LE(flip.Out, flip.RealOut);
        const TRouterBooked burst = PlayRouter(
            TRouterRun{link, {1000}, false, 16, Burst(1'000'000'000, 6, kTop32 - 1'500'000'000), everyThird},
            start += 10000000);
        EXPECT_EQ(burst.In, burst.RealIn);
        EXPECT_EQ(burst.Out, burst.RealOut);
    }
}


// Fast downloads on a set clock, at the rates a home line of 5 to 10 Gbit/s carries,
// the router polled every second or, slow or missing polls, every two: booked exactly,
// on a line reported at 10 Gbit/s and on one reported at no speed. At 6 Gbit/s two
// seconds apart each reading (1.5 GB) is below half the 32-bit counter, and three
// readings of a held rise add up to more than once round it: a turn of bit 31 always
// makes a step of half the counter or more, so these are traffic. At 6 Gbit/s across
// a missed poll a reading is half the counter or more: booked by the pace of the
// reading before it, its bytes and its packets. At 9 Gbit/s two seconds apart every
// reading is half the counter or more and none before it is booked at that pace:
// nothing of the download is booked, with the log's word that the readings could
// not tell; so too where the router counts no packets. The counters wrap past 2^32
// about every five seconds. (9 Gbit/s across a missed two-second poll moves more
// than 2^32 bytes between two readings, which no 32-bit counter shows.)
TEST(RouterCounting, FastDownloadsAreBookedExactlyWhereTheReadingsTellThem)
{
    const struct {
        uint64_t bitsPerSecond;
        const char* name;
    } links[] = {{10'000'000'000, "10 Gbit/s line"}, {0, "no link speed"}};
    const struct {
        const char* what;
        uint64_t bytesPerSecond;
        std::vector<uint64_t> intervals;
        bool misses;  // every seventh poll is never made
        bool countsPackets;
        int polls;
        bool booked;  // the download booked exactly; else nothing of it, and the log says so
    } rows[] = {
        {"6 Gbit/s, 30 readings 2 s apart", 750'000'000, {2000}, false, true, 40, true},
        {"6 Gbit/s, 2 s apart, missed polls", 750'000'000, {2000}, true, true, 40, true},
        {"4 Gbit/s, a second apart, missed polls", 500'000'000, kOneSecond, true, true, 80, true},
        {"9 Gbit/s, 2 s apart", 1'125'000'000, {2000}, false, true, 40, false},
        {"9 Gbit/s, 2 s apart, no packets counted", 1'125'000'000, {2000}, false, false, 40, false},
    };
    uint64_t start = 130000000;
    for (const auto& link : links) {
        for (const auto& row : rows) {
            const std::string what = std::string(row.what) + ", " + link.name;
            SCOPED_TRACE(what);
            test::LogCapture log;
            constexpr uint64_t seconds = 60;
            const TRouterBooked booked = PlayRouter(
                TRouterRun{link.bitsPerSecond, row.intervals, row.misses, row.polls,
                           Download(row.bytesPerSecond, seconds, row.countsPackets), {}},
                start += 10000000);
            ASSERT_GT(booked.RealIn, row.bytesPerSecond * seconds);
            if (row.booked) {
                EXPECT_EQ(booked.In, booked.RealIn);
                EXPECT_EQ(log.Count(QtWarningMsg, QStringLiteral("could not tell")), 0);
            } else {
                // At most the quiet line's bytes around the download.
                EXPECT_LT(booked.In, booked.RealIn - row.bytesPerSecond * seconds);
                EXPECT_EQ(log.Count(QtWarningMsg, QStringLiteral("the readings could not tell traffic from a turn "
                                                                  "of the counter's top bit")),
                          1);
                EXPECT_EQ(log.Count(QtWarningMsg, QStringLiteral("fell back")), 0);
            }
            EXPECT_EQ(booked.Out, booked.RealOut);
            RecordProperty(what, std::to_string(booked.In) + " of " + std::to_string(booked.RealIn) + " in, "
                                     + std::to_string(booked.Out) + " of " + std::to_string(booked.RealOut) + " out");
        }
    }
}

// Every rise of a router that is not booked says once in the log why: held when the
// source stopped (with the bytes held), a fall after the program stood still for six
// seconds in a 5 Gbit/s download that the packets do not carry (where they do, the
// way round is a wrap and booked), a turn of bit 31 that two readings went on from,
// a download held beyond what the line it reports carries, and a held rise whose
// next reading failed.
TEST(RouterCounting, ARiseNotBookedIsToldOnceWhy)
{
    constexpr uint64_t k5Gbit = 625'000'000;  // bytes a second
    uint64_t start = 160000000;
    const auto play = [&start](const TRouterRun& run, const QString& words, int times = 1) {
        test::LogCapture log;
        const TRouterBooked booked = PlayRouter(run, start += 10000000);
        EXPECT_EQ(log.Count(QtWarningMsg, words), times) << words.toStdString();
        return booked;
    };
    {
        SCOPED_TRACE("held at the stop");
        // The download's first second is held when the source stops.
        const TRouterBooked booked = play(TRouterRun{0, {1000}, false, 12, Download(k5Gbit, 60), {}},
                                          QStringLiteral("held 625002000 bytes for the readings after them when the "
                                                         "source stopped; they are not booked"));
        EXPECT_EQ(booked.In, 10 * 2000u);
    }
    // Five seconds of the download, six seconds without a reading, five more.
    std::vector<uint64_t> paused(15, 1000);
    paused.push_back(6000);
    paused.insert(paused.end(), 6, 1000);
    for (const bool countsPackets : {true, false}) {
        SCOPED_TRACE(countsPackets ? "a pause, the packets counted" : "a pause, no packets counted");
        const TRouterBooked booked = play(TRouterRun{0, paused, false, 22, Download(k5Gbit, 60, countsPackets), {}},
                                          QStringLiteral("fell by a way round the top of 3750012000 bytes in the "
                                                         "6000 ms since the reading before"),
                                          countsPackets ? 0 : 1);
        EXPECT_EQ(booked.In, booked.RealIn - (countsPackets ? 0 : 3750012000u));
        EXPECT_EQ(booked.Out, booked.RealOut);
    }
    {
        SCOPED_TRACE("a turn of bit 31 that readings went on from");
        const TRouterBooked booked =
            play(TRouterRun{10'000'000'000, {2000}, false, 31, SlowlyFlippingCounters, {}},
                 QStringLiteral("the readings could not tell traffic from a turn of the counter's top bit"));
        EXPECT_LE(booked.In, booked.RealIn);
    }
    {
        SCOPED_TRACE("beyond the line");
        // 2 Gbit/s on a line reported at 1 Gbit/s: each reading is within twice the
        // line, two held together beyond it.
        const TRouterBooked booked = play(TRouterRun{1'000'000'000, {1000}, false, 20, Download(250'000'000, 60), {}},
                                          QStringLiteral("jumped by more than its link carries"));
        EXPECT_LT(booked.In, 20 * 2000u);
    }
    {
        SCOPED_TRACE("the next reading failed");
        const auto download = Download(k5Gbit, 60);
        const TRouterBooked booked = play(TRouterRun{0, {1000}, false, 14,
                                                     [&download](int poll, uint64_t ms) {
                                                         TRouterAnswer answer = download(poll, ms);
                                                         if (poll == 12)
                                                             answer.In = answer.Out = 0;
                                                         return answer;
                                                     },
                                                     {}},
                                          QStringLiteral("the reading that was to judge the rise was lost"));
        EXPECT_EQ(booked.In, 10 * 2000u);
    }
}

namespace {

// A gigabit-a-second download (125 MB a second down, an acknowledgement of 66 bytes
// for every second packet up) in packets of packetBytes, whose byte counters have bit
// 31 set at the readings flipped says, and whose packet counters are `packets`:
// counted as the packets go (with the flip's reading or not), rising 10^7 a reading
// whatever the traffic, or jumping 10^7 more in each reading that turns bit 31 on.
enum class TFlipPackets { kCounted, kRisingTenMillion, kJumpingAtTheFlip };
std::function<TRouterAnswer(int, uint64_t)> FlippedGigabit(uint64_t packetBytes, TFlipPackets packets,
                                                           std::function<bool(int poll)> flipped)
{
    return [=](int poll, uint64_t ms) {
        constexpr uint64_t kBytesPerMs = 125000;
        TRouterAnswer answer;
        const uint64_t frames = kBytesPerMs * ms / packetBytes;
        answer.RealIn = 1000000 + kBytesPerMs * ms;
        answer.RealOut = 500000 + frames / 2 * kAckBytes;
        const uint64_t flip = flipped(poll) ? kBit31 : 0;
        answer.In = answer.RealIn + flip;
        answer.Out = answer.RealOut + flip;
        answer.InPkts = 10 + frames;
        answer.OutPkts = 10 + frames / 2;
        if (packets == TFlipPackets::kRisingTenMillion) {
            answer.InPkts = 10 + 10'000'000 * uint64_t(poll);
            answer.OutPkts = 10 + 10'000'000 * uint64_t(poll);
        } else if (packets == TFlipPackets::kJumpingAtTheFlip) {
            int turnedOn = 0;
            for (int before = 0; before <= poll; ++before)
                turnedOn += flipped(before) && (before == 0 || !flipped(before - 1)) ? 1 : 0;
            answer.InPkts += 10'000'000 * uint64_t(turnedOn);
            answer.OutPkts += 10'000'000 * uint64_t(turnedOn);
        }
        return answer;
    };
}

}  // namespace

// Bit 31 of a router's byte counters turned on at every other reading, or once and
// kept, over a download at 1 Gbit/s of 64-byte packets (almost 4 million a reading
// two seconds apart: packets enough to carry any step) and of 1500-byte ones, read
// 1, 2 and 5 s apart, on a line reported at 10 Gbit/s and on one reported at no
// speed, with every seventh poll missed and without: no reading books more than the
// download, with packets counted as they go, rising 10^7 a reading whatever moves,
// or jumping 10^7 with each turn. A byte counter reset to zero from the lower half
// by a way round the top that 1.5 million small packets a reading would carry, its
// packets going on, is no wrap either, and the log says so with its bytes and time.
TEST(RouterCounting, NoTurnOfBit31IsBookedWhateverThePacketCounterDoes)
{
    const struct {
        uint64_t bitsPerSecond;
        const char* name;
    } links[] = {{10'000'000'000, "10 Gbit/s"}, {0, "no link speed"}};
    const struct {
        TFlipPackets packets;
        const char* name;
    } packetCounters[] = {{TFlipPackets::kCounted, "packets counted"},
                          {TFlipPackets::kRisingTenMillion, "packets rising 10^7 a reading"},
                          {TFlipPackets::kJumpingAtTheFlip, "packets jumping 10^7 at the flip"}};
    const struct {
        std::function<bool(int)> flipped;
        const char* name;
    } flips[] = {{[](int poll) { return poll % 2 == 1; }, "every other reading"},
                 {[](int poll) { return poll >= 10; }, "set once and kept"}};
    uint64_t start = 200000000;
    for (const auto& flip : flips) {
        for (const auto& counter : packetCounters) {
            for (const uint64_t packetBytes : {uint64_t{64}, uint64_t{1500}}) {
                for (const auto& link : links) {
                    for (const uint64_t interval : {1000, 2000, 5000}) {
                        for (const bool misses : {false, true}) {
                            const std::string row = std::string(flip.name) + ", " + counter.name + ", "
                                                    + std::to_string(packetBytes) + "-byte packets, " + link.name
                                                    + ", " + std::to_string(interval / 1000) + " s"
                                                    + (misses ? ", missed polls" : "");
                            SCOPED_TRACE(row);
                            const TRouterBooked booked = PlayRouter(
                                TRouterRun{link.bitsPerSecond, {interval}, misses, 31,
                                           FlippedGigabit(packetBytes, counter.packets, flip.flipped), {}},
                                start += 10000000);
                            EXPECT_LE(booked.In, booked.RealIn);
                            EXPECT_LE(booked.Out, booked.RealOut);
                            RecordProperty(row, std::to_string(booked.In) + " of " + std::to_string(booked.RealIn)
                                                    + " in, " + std::to_string(booked.Out) + " of "
                                                    + std::to_string(booked.RealOut) + " out");
                        }
                    }
                }
            }
        }
    }

    // 1.5 million 64-byte packets a reading; at the twentieth the counter, then at
    // 2.1e9 (in the lower half), was reset to zero: a way round the top of
    // 2,290,967,296 bytes that the packets would carry at 1546 bytes each.
    constexpr uint64_t kPerReading = 1'500'000 * 64;
    constexpr uint64_t kResetAt = 2'100'000'000;
    constexpr uint64_t kResetWay = kTop32 - kResetAt + kPerReading;
    for (const auto& link : links) {
        for (const uint64_t interval : {1000, 2000}) {
            const std::string row = std::string("reset in the lower half, ") + link.name + ", "
                                    + std::to_string(interval / 1000) + " s";
            SCOPED_TRACE(row);
            test::LogCapture log;
            const auto answer = [interval](int poll, uint64_t ms) {
                TRouterAnswer answer;
                answer.RealIn = kResetAt - 19 * kPerReading + kPerReading * ms / interval;
                answer.RealOut = 500000 + 1500 * ms / 1000;
                answer.In = answer.RealIn - (poll >= 20 ? kResetAt : 0);
                answer.Out = answer.RealOut;
                answer.InPkts = 10 + 1'500'000 * ms / interval;
                answer.OutPkts = 10 + 15 * ms / 1000;
                return answer;
            };
            const TRouterBooked booked =
                PlayRouter(TRouterRun{link.bitsPerSecond, {interval}, false, 40, answer, {}}, start += 10000000);
            // Every reading but the reset's.
            EXPECT_EQ(booked.In, booked.RealIn - kPerReading);
            EXPECT_EQ(booked.Out, booked.RealOut);
            // A second apart without a line speed the way round is beyond 10 Gbit/s too.
            const bool beyond = link.bitsPerSecond == 0 && interval == 1000;
            EXPECT_EQ(log.Count(QtWarningMsg, QStringLiteral("fell by a way round the top of %1 bytes in the %2 ms "
                                                             "since the reading before")
                                                  .arg(kResetWay)
                                                  .arg(interval)),
                      beyond ? 0 : 1);
            EXPECT_EQ(log.Count(QtWarningMsg, QStringLiteral("jumped by more than its link carries")), beyond ? 1 : 0);
            RecordProperty(row, std::to_string(booked.In) + " of " + std::to_string(booked.RealIn) + " in");
        }
    }
}

// Each line that says why a router's readings were not booked names the step it is
// told by, with its bytes and the time since the reading before it, and all the bytes
// left unbooked with it; each said once.
// - 6 Gbit/s read every two seconds by a router that counts no packets, a poll
//   missed: the 3 GB step goes round the top, a wrap or a reset.
// - 5 Gbit/s read every second without packets, the program stopped four seconds:
//   a rise of 2.5 GB that could not be told, and the two readings judged with it.
// - 9 Gbit/s read every two seconds without packets: could not tell, never "fell
//   back"; and the fall round the top after it.
// - A rise held far above a quiet line's rate that falls back, and one whose next
//   reading failed.
// - A packet counter that wraps past 2^32 during a 9 Gbit/s transfer read every
//   second (the reading counts nothing, as after a restart), and one that wraps in
//   a 6 Gbit/s burst while its first reading is held (the hold goes with it).
TEST(RouterCounting, EachLineNamesTheBytesAndTimeOfTheStepItTells)
{
    constexpr uint64_t k6Gbit = 750'000'000;  // bytes a second
    constexpr uint64_t k5Gbit = 625'000'000;
    constexpr uint64_t k9Gbit = 1'125'000'000;
    // A download whose packet counter reads wrapAt below 2^32 at its start.
    const auto packetsWrapping = [](std::function<TRouterAnswer(int, uint64_t)> download, uint64_t wrapAt) {
        return [download, wrapAt](int poll, uint64_t ms) {
            TRouterAnswer answer = download(poll, ms);
            answer.InPkts += kTop32 - wrapAt;
            return answer;
        };
    };
    std::vector<uint64_t> stopped(13, 1000);
    stopped.push_back(3500);
    stopped.insert(stopped.end(), 10, 1000);
    const auto spike = [](int poll, uint64_t ms) {
        TRouterAnswer answer = Download(0, 0)(poll, ms);
        if (poll == 12)
            answer.In += 500'000'000;
        return answer;
    };
    const auto failed = [](int poll, uint64_t ms) {
        TRouterAnswer answer = Download(k5Gbit, 60)(poll, ms);
        if (poll == 12)
            answer.In = 0;
        return answer;
    };
    const struct {
        const char* what;
        TRouterRun run;
        std::vector<QString> lines;
        uint64_t unbooked;  // of the real traffic in
    } rows[] = {
        {"6 Gbit/s, 2 s, a missed poll, no packets",
         {0, {2000}, true, 40, Download(k6Gbit, 60, false), {}},
         {QStringLiteral("fell by a way round the top of 3000008000 bytes in the 4000 ms since the reading before, "
                         "half the counter or more and beyond the pace of the traffic booked before it: the program "
                         "could not judge whether they wrapped or were reset; nothing of it is booked"),
          QStringLiteral("moved 3000008000 bytes in the 4000 ms since the reading before (a rise, or a way round "
                         "the top), half the counter or more and beyond the pace of the traffic booked before it: "
                         "the readings could not tell traffic from a turn of the counter's top bit; the "
                         "4500012000 bytes of that step and the readings judged with it are not booked")},
         0},
        {"5 Gbit/s, 1 s, stopped 3.5 s, no packets",
         {0, stopped, false, 24, Download(k5Gbit, 60, false), {}},
         {QStringLiteral("moved 2187507000 bytes in the 3500 ms since the reading before (a rise, or a way round "
                         "the top), half the counter or more and beyond the pace of the traffic booked before it: "
                         "the readings could not tell traffic from a turn of the counter's top bit; the "
                         "3437511000 bytes of that step and the readings judged with it are not booked")},
         3437511000u},
        {"9 Gbit/s, 2 s, no packets",
         {0, {2000}, false, 40, Download(k9Gbit, 60, false), {}},
         {QStringLiteral("moved 2250004000 bytes in the 2000 ms since the reading before (a rise, or a way round "
                         "the top)"),
          QStringLiteral("the 4500008000 bytes of that step and the readings judged with it are not booked"),
          QStringLiteral("fell by a way round the top of 2250004000 bytes in the 2000 ms since the reading before")},
         0},
        {"a rise that falls back",
         {0, {1000}, false, 20, spike, {}},
         {QStringLiteral("rose by 500002000 bytes in the 1000 ms since the reading before, far above their recent "
                         "rate, and fell back at the next reading or the one after; the 500002000 bytes held are "
                         "not booked")},
         0},
        {"the next reading failed",
         {0, {1000}, false, 14, failed, {}},
         {QStringLiteral("rose by 625002000 bytes in the 1000 ms since the reading before, far above their recent "
                         "rate, and the reading that was to judge the rise was lost (a poll failed or was "
                         "outrun); the 625002000 bytes held are not booked")},
         0},
        {"the packet counter wraps at 9 Gbit/s, 1 s",
         {0, {1000}, false, 30, packetsWrapping(Download(k9Gbit, 60), 3'300'000), {}},
         {QStringLiteral("moved 1125002000 bytes (0 where they fell by half the counter or more) in the 1000 "
                         "ms since the reading before while their packet counter went back (a wrap of it, or a "
                         "restarted source); the 1125002000 bytes of that "
                         "reading and any rise held before it are not booked")},
         1125002000u},
        {"the packet counter wraps in a held 6 Gbit/s burst, 1 s",
         {0, {1000}, false, 30, packetsWrapping(Download(k6Gbit, 60), 700'000), {}},
         {QStringLiteral("moved 750002000 bytes (0 where they fell by half the counter or more) in the 1000 "
                         "ms since the reading before while their packet counter went back (a wrap of it, or a "
                         "restarted source); the 1500004000 bytes of that "
                         "reading and any rise held before it are not booked")},
         1500004000u},
    };
    uint64_t start = 260000000;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        test::LogCapture log;
        const TRouterBooked booked = PlayRouter(row.run, start += 10000000);
        std::string logged;
        for (const test::LogCapture::Line& line : log.Lines())
            logged += line.Text.toStdString() + "\n";
        for (const QString& line : row.lines)
            EXPECT_EQ(log.Count(QtWarningMsg, line), 1) << line.toStdString() << "\nlogged:\n" << logged;
        EXPECT_EQ(log.Count(QtWarningMsg, QStringLiteral("fell back")),
                  row.what == std::string("a rise that falls back") ? 1 : 0);
        if (row.unbooked != 0)
            EXPECT_EQ(booked.In, booked.RealIn - row.unbooked);
        else
            EXPECT_LE(booked.In, booked.RealIn);
        EXPECT_EQ(booked.Out, booked.RealOut);
        RecordProperty(row.what, std::to_string(booked.In) + " of " + std::to_string(booked.RealIn) + " in");
    }
}

namespace {

// The bytes one line of a router's log names as left unbooked: a line of its own, a
// line of sums, or one of what moved no traffic that was lost. Each line names them
// once; 0 where the line is none of these.
uint64_t UnbookedBytesNamed(const QString& line)
{
    static const QRegularExpression kPatterns[] = {
        QRegularExpression(QStringLiteral("(\\d+) bytes in all")),
        QRegularExpression(QStringLiteral("besides, (\\d+) bytes that were no lost traffic")),
        QRegularExpression(QStringLiteral("jumped by more than its link carries \\(.*\\): (\\d+) bytes")),
        QRegularExpression(QStringLiteral("fell by a way round the top of (\\d+) bytes")),
        QRegularExpression(QStringLiteral("a way round the top of (\\d+) bytes, not booked")),
        QRegularExpression(QStringLiteral("held (\\d+) bytes for the readings after them")),
        QRegularExpression(QStringLiteral("failed polls cost (\\d+) bytes")),
        QRegularExpression(QStringLiteral("at least the (\\d+) bytes")),
        QRegularExpression(QStringLiteral("; the (\\d+) bytes")),
    };
    for (const QRegularExpression& pattern : kPatterns) {
        const QRegularExpressionMatch match = pattern.match(line);
        if (match.hasMatch())
            return match.captured(1).toULongLong();
    }
    return 0;
}

}  // namespace

// The lines a router's log says about readings it left unbooked name every byte of
// them, each once, and no more than a line a minute after the first of each kind: a
// download at 9 Gbit/s read every two seconds for five minutes (nothing of it can be
// told from turns of bit 31), one at 7.5 Gbit/s read 2.0 to 2.6 s apart (a step past
// half the counter waits for the next), and one at 900 Mbit/s whose every tenth poll
// fails and five in a row twice (longer than the readings are counted across).
TEST(RouterCounting, TheLinesNameEveryByteLeftUnbookedOnce)
{
    const auto failing = [](int poll) { return poll % 10 == 5 || (poll >= 100 && poll < 105) || (poll >= 200 && poll < 205); };
    const struct {
        const char* what;
        TRouterRun run;
    } rows[] = {
        {"9 Gbit/s read every 2 s", {0, {2000}, false, 170, Download(1'125'000'000, 300), {}}},
        {"9 Gbit/s read every 2 s, no packets counted", {0, {2000}, false, 170, Download(1'125'000'000, 300, false), {}}},
        {"7.5 Gbit/s read 2.0 to 2.6 s apart",
         {0, {2000, 2600, 2300, 2600, 2000, 2400, 2100}, false, 150, Download(937'500'000, 300), {}}},
        {"7.5 Gbit/s read 2.0 s apart, now and then 2.3 to 2.6 s",
         {0, {2000, 2000, 2600, 2000, 2300, 2000, 2000, 2400}, false, 150, Download(937'500'000, 300), {}}},
        {"900 Mbit/s, polls failing", {0, {1000}, false, 330, Failing(Download(112'500'000, 300), failing), {}}},
    };
    uint64_t start = 400000000;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        test::LogCapture log;
        const TRouterBooked booked = PlayRouter(row.run, start += 10000000);
        ASSERT_LE(booked.In, booked.RealIn);
        ASSERT_LE(booked.Out, booked.RealOut);
        const uint64_t unbooked = booked.RealIn - booked.In + booked.RealOut - booked.Out;
        uint64_t named = 0;
        int lines = 0;
        std::string logged;
        for (const test::LogCapture::Line& line : log.Lines()) {
            if (line.Type != QtWarningMsg || !line.Text.contains(QLatin1String("counters of")))
                continue;
            ++lines;
            named += UnbookedBytesNamed(line.Text);
            logged += line.Text.toStdString() + "\n";
        }
        EXPECT_EQ(named, unbooked) << logged;
        // The first of each kind, and two lines of sums a minute at most.
        const int minutes = static_cast<int>(row.run.Polls * row.run.Intervals.front() / 60000) + 1;
        EXPECT_LE(lines, 10 + 2 * minutes);
        RecordProperty(row.what, std::to_string(booked.In) + " of " + std::to_string(booked.RealIn) + " in, "
                                     + std::to_string(unbooked) + " unbooked, " + std::to_string(named) + " named in "
                                     + std::to_string(lines) + " lines");
    }
}

// The bounds that keep a gap of failed polls and a wrap after a held rise from booking
// what no line carried, each with a case that needs it:
// - a quiet line whose router counts no packets and reports no speed, a 5 GB burst
//   inside two failed polls that took 4 s each (12 s between the readings around
//   them): the pace of a quiet line says nothing of a turn, so past 10 s nothing of
//   the gap is booked (and said), where counting across it would book it less 2^32;
// - a counter that jumps 0.6 GB on a quiet line and, half a second later, 2.0 GB
//   more round the top (no such line: 10 Gbit/s carries 1.9 GB in the half second
//   and a poll's time more): the wrap does not go on from the held jump, and neither
//   is booked.
TEST(RouterCounting, AGapAndAWrapAfterAHeldRiseKeepTheirBounds)
{
    uint64_t start = 700000000;
    {
        SCOPED_TRACE("a burst inside two failed polls 12 s apart, no packets, no link speed");
        std::vector<uint64_t> intervals(10, 1000);
        intervals.insert(intervals.end(), {4000, 4000, 4000});
        intervals.insert(intervals.end(), 10, 1000);
        const auto answer = [](int poll, uint64_t ms) {
            TRouterAnswer answer;
            const uint64_t burstMs = std::clamp<uint64_t>(ms, 12000, 17000) - 12000;
            answer.In = answer.RealIn = 1000000 + 2000 * ms / 1000 + 1'000'000 * burstMs;
            answer.Out = answer.RealOut = 500000 + 1500 * ms / 1000;
            answer.Fails = poll == 11 || poll == 12;
            return answer;
        };
        test::LogCapture log;
        const TRouterBooked booked = PlayRouter(TRouterRun{0, intervals, false, 23, answer, {}}, start += 10000000);
        EXPECT_EQ(booked.In, booked.RealIn - (answer(13, 22000).RealIn - answer(10, 10000).RealIn));
        EXPECT_EQ(booked.Out, booked.RealOut - (answer(13, 22000).RealOut - answer(10, 10000).RealOut));
        EXPECT_EQ(log.Count(QtWarningMsg, QStringLiteral("had 2 polls in a row fail (2 no answer), 12040 ms between "
                                                         "the readings around them, more than 3 polls or 10000 ms")),
                  1);
    }
    {
        SCOPED_TRACE("a jump, then a wrap half a second later beyond 10 Gbit/s, no link speed");
        std::vector<uint64_t> intervals(11, 1000);
        intervals.push_back(500);
        intervals.insert(intervals.end(), 10, 1000);
        const auto answer = [](int poll, uint64_t ms) {
            TRouterAnswer answer;
            answer.RealIn = 2'100'000'000 + 2000 * ms / 1000;
            answer.In = answer.RealIn + (poll == 11 ? 600'000'000 : 0) + (poll >= 12 ? 2'600'000'000u : 0);
            answer.Out = answer.RealOut = 500000 + 1500 * ms / 1000;
            answer.InPkts = 10 + 20 * ms / 1000;
            answer.OutPkts = 10 + 15 * ms / 1000;
            return answer;
        };
        const TRouterBooked booked = PlayRouter(TRouterRun{0, intervals, false, 22, answer, {}}, start += 10000000);
        EXPECT_LE(booked.In, booked.RealIn);
        EXPECT_EQ(booked.Out, booked.RealOut);
        RecordProperty("a jump and a wrap", std::to_string(booked.In) + " of " + std::to_string(booked.RealIn));
    }
}

// The SNMP source reads packet counters too (ifInUcastPkts, ifOutUcastPkts) and is
// judged by them alike: a burst that turned its counter inside three failed polls
// books nothing of the gap, and one the packets show could not turn it is counted
// across; a counter that starts again on an idle line while its packets go on is no
// wrap.
TEST(RouterCounting, TheSnmpSourceIsJudgedByItsPacketsAlike)
{
    constexpr uint64_t k900Mbit = 112'500'000;
    const auto oneTurn = Burst(1'000'000'000, 5, 1000000);
    const auto threeFail = [](int poll) { return poll >= 3 && poll < 6; };
    const auto download900 = Download(k900Mbit, 60);
    const auto idleRestart = [](int, uint64_t ms) {
        TRouterAnswer answer;
        answer.RealIn = 3'100'000'000 + 2000 * ms / 1000;
        answer.In = ms >= 9500 ? 2000 * (ms - 9500) / 1000 : answer.RealIn;
        answer.Out = answer.RealOut = 500000 + 1500 * ms / 1000;
        answer.InPkts = 10 + 20 * ms / 1000;
        answer.OutPkts = 10 + 15 * ms / 1000;
        return answer;
    };
    const struct {
        const char* what;
        TRouterRun run;
        uint64_t lessIn;
    } rows[] = {
        {"a burst turning the counter inside three failed polls",
         {0, {2000}, false, 12, Failing(oneTurn, threeFail), {}, akSnmpRouter}, MovedIn(oneTurn, 4000, 12000)},
        {"900 Mbit/s, 2 s, a failed poll, 10 Gbit/s line",
         {10'000'000'000, {2000}, false, 30, Failing(download900, [](int poll) { return poll == 15; }), {},
          akSnmpRouter},
         0},
        {"an idle line whose counter starts again", {0, {1000}, false, 20, idleRestart, {}, akSnmpRouter},
         idleRestart(0, 10000).RealIn - idleRestart(0, 9000).RealIn},
    };
    uint64_t start = 750000000;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const TRouterBooked booked = PlayRouter(row.run, start += 10000000);
        EXPECT_EQ(booked.In, booked.RealIn - row.lessIn);
        EXPECT_EQ(booked.Out, booked.RealOut);
    }
}

// --- answers without a value, turns and restarts around failed polls, at the gateway -------------

namespace {

// One case for the tests' gateway: the line it reports, the times between its polls,
// what it answers at each poll, and how the poll's request for the download counter
// fails ("500", "slow" for a time-out, or an answer of status 200 without the value:
// "empty", "notxml", "novalue"; empty: it answers).
struct TGatewayCase {
    std::string what;
    QString link;  // bits a second each way; empty: it reports no line
    std::vector<uint64_t> intervals;
    int polls = 0;
    std::function<TRouterAnswer(int, uint64_t)> answer;
    std::function<QString(int poll)> fails;
    // Booked: the real traffic less these.
    uint64_t lessIn = 0;
    uint64_t lessOut = 0;
    std::vector<QString> lines;  // each said once
};

// The failures of a case: how at the polls from `from` on, one each.
std::function<QString(int)> FailsAt(int from, QStringList hows)
{
    return [from, hows](int poll) { return poll >= from && poll - from < hows.size() ? hows[poll - from] : QString(); };
}

// A download at bytesPerSecond (Download) whose byte counter down started again from 0
// at restartMs, its packet counter going on.
std::function<TRouterAnswer(int, uint64_t)> RestartingAt(std::function<TRouterAnswer(int, uint64_t)> download,
                                                         uint64_t restartMs)
{
    return [download, restartMs](int poll, uint64_t ms) {
        TRouterAnswer answer = download(poll, ms);
        if (ms >= restartMs)
            answer.In -= download(poll, restartMs).In;
        return answer;
    };
}

// A line quiet but for 2,000 B/s down in 20 packets and 1,500 B/s up in 15, its
// counter down standing at level (the idle line of a gateway whose counter stood high).
std::function<TRouterAnswer(int, uint64_t)> Idle(uint64_t level)
{
    return [level](int, uint64_t ms) {
        TRouterAnswer answer;
        answer.In = answer.RealIn = level + 2000 * ms / 1000;
        answer.Out = answer.RealOut = 500000 + 1500 * ms / 1000;
        answer.InPkts = 10 + 20 * ms / 1000;
        answer.OutPkts = 10 + 15 * ms / 1000;
        return answer;
    };
}

}  // namespace

// The tests' gateway, polled on a set clock, its download counter's request failing
// now and then. An answer of status 200 that holds no value (an empty body, a body
// that is not XML, SOAP without the value) is a failed poll, not a reading of 0: the
// readings around it are counted across it, once or three in a row, at 900 Mbit/s and
// 6 Gbit/s, exactly, as after an HTTP error or a time-out. The packets counted across
// failed polls bound what they hid: a burst on a quiet line that turned the counter
// once or twice inside the gap books nothing of it, with or without a reported line,
// and the log names at least the bytes seen and the turns it cannot see; 900 Mbit/s on
// a line reported at 10 Gbit/s is counted across a failed poll two seconds apart (the
// line alone would carry a turn). A byte counter that starts again while its packets
// go on is no wrap: on an idle line and across failed polls nothing is invented. A
// real wrap with the packets at pace is booked.
TEST_F(UPnPDeviceTest, FailedPollsAreCountedAcrossWhereThePacketsShowNoTurnFits)
{
    constexpr uint64_t kLow32 = 0xFFFFFFFFu;
    constexpr uint64_t k900Mbit = 112'500'000;  // bytes a second
    constexpr uint64_t k6Gbit = 750'000'000;
    const auto download900 = Download(k900Mbit, 60);
    const auto download6 = Download(k6Gbit, 60);
    // Quiet, then a burst from second 5 that the failed polls 3 to 5 (2 s apart) hide.
    const auto oneTurn = Burst(1'000'000'000, 5, 1000000);      // 5 GB: once round, 0.7 GB seen
    const auto twoTurns = Burst(1'250'000'000, 7, 1000000);     // 8.75 GB: twice round, 0.16 GB seen
    const QString tenGigabit = QStringLiteral("10000000000");
    const QString empty = QStringLiteral("empty");
    const QString notXml = QStringLiteral("notxml");
    const QString noValue = QStringLiteral("novalue");
    const QString unreadable = QStringLiteral("had a poll fail (unreadable answer)");
    const auto seen = [](const std::function<TRouterAnswer(int, uint64_t)>& answer, uint64_t fromMs, uint64_t toMs) {
        return QStringLiteral("at least the %1 bytes the counters show moved across them")
            .arg((answer(0, toMs).In - answer(0, fromMs).In) & kLow32);
    };
    std::vector<TGatewayCase> cases;
    for (const QString& how : {empty, notXml, noValue}) {
        cases.push_back({"900 Mbit/s, 1 s, one " + how.toStdString(), {}, {1000}, 45, download900, FailsAt(30, {how}),
                         0, 0, {unreadable}});
        cases.push_back({"6 Gbit/s, 2 s, one " + how.toStdString(), {}, {2000}, 30, download6, FailsAt(15, {how}), 0,
                         0, {unreadable}});
    }
    const QStringList three = {empty, notXml, noValue};
    cases.push_back({"900 Mbit/s, 1 s, three in a row", {}, {1000}, 45, download900, FailsAt(30, three), 0, 0,
                     {unreadable}});
    cases.push_back({"6 Gbit/s, 1 s, three in a row", {}, {1000}, 45, download6, FailsAt(30, three), 0, 0,
                     {unreadable}});
    cases.push_back({"6 Gbit/s, 1 s, three in a row, 10 Gbit/s line", tenGigabit, {1000}, 45, download6,
                     FailsAt(30, three), 0, 0, {unreadable}});
    cases.push_back({"900 Mbit/s, 1 s, one HTTP 500", {}, {1000}, 45, download900, FailsAt(30, {"500"}), 0, 0,
                     {QStringLiteral("had a poll fail (HTTP status 500)")}});
    cases.push_back({"900 Mbit/s, 1 s, one time-out", {}, {1000}, 45, download900, FailsAt(30, {"slow"}), 0, 0,
                     {QStringLiteral("had a poll fail (time-out)")}});
    // The line alone would carry a turn in the 4 s; the packets do not.
    cases.push_back({"900 Mbit/s, 2 s, one HTTP 500, 10 Gbit/s line", tenGigabit, {2000}, 30, download900,
                     FailsAt(15, {"500"}), 0, 0, {QStringLiteral("had a poll fail (HTTP status 500)")}});
    // Packets enough for a turn in the 2 s (900 Mbit/s in 64-byte packets): the line,
    // 10 Gbit/s where it reports none, carries none.
    const auto smallPackets = [download900](int poll, uint64_t ms) {
        TRouterAnswer answer = download900(poll, ms);
        answer.InPkts = 10 + answer.RealIn / 64;
        return answer;
    };
    cases.push_back({"900 Mbit/s in 64-byte packets, 1 s, one HTTP 500", {}, {1000}, 45, smallPackets,
                     FailsAt(30, {"500"}), 0, 0, {}});
    // Whole turns inside the gap: nothing of it is booked, and said so.
    for (const QString& link : {QString(), tenGigabit}) {
        const std::string on = link.isEmpty() ? ", no link speed" : ", 10 Gbit/s line";
        cases.push_back({"a burst turning the counter once inside three failed polls" + on, link, {2000}, 12, oneTurn,
                         FailsAt(3, {"500", "500", "500"}), MovedIn(oneTurn, 4000, 12000), 0,
                         {seen(oneTurn, 4000, 12000), QStringLiteral("possibly more by whole turns of 4294967296 "
                                                                     "bytes the counters cannot show")}});
        cases.push_back({"a burst turning the counter twice inside three failed polls" + on, link, {2000}, 12,
                         twoTurns, FailsAt(3, {"500", "500", "500"}), MovedIn(twoTurns, 4000, 12000), 0,
                         {seen(twoTurns, 4000, 12000)}});
    }
    // The byte counter down starts again while the packets go on: no wrap.
    const auto idleRestart = RestartingAt(Idle(3'100'000'000), 9500);
    cases.push_back({"an idle line whose counter at 3.1e9 starts again", {}, {1000}, 20, idleRestart, {},
                     MovedIn(idleRestart, 9000, 10000), 0,
                     {QStringLiteral("the 1000 bytes counted since it started again (at least that much moved)")}});
    const auto downloadRestart = RestartingAt(download900, 39500);
    cases.push_back({"900 Mbit/s, its counter starting again while two polls fail", {}, {1000}, 50, downloadRestart,
                     FailsAt(38, {"500", "500"}), MovedIn(download900, 37000, 40000), 0,
                     {QStringLiteral("the %1 bytes counted since it started again (at least that much moved)")
                          .arg(downloadRestart(0, 40000).In)}});
    // The same, its counter standing where the way round is a tenth more than the
    // packets counted across the gap carry at 1546 bytes each.
    const auto nearlyCarried = [download900](int poll, uint64_t ms) {
        const uint64_t packets = download900(0, 40000).InPkts - download900(0, 37000).InPkts;
        const uint64_t since = download900(0, 40000).In - download900(0, 39500).In;
        const uint64_t level = kTop32 + since - packets * kMaxPacketBytes * 11 / 10;
        TRouterAnswer answer = download900(poll, ms);
        answer.In = ms >= 39500 ? answer.In - download900(0, 39500).In : answer.In + level - download900(0, 37000).In;
        answer.RealIn += level - download900(0, 37000).In;
        return answer;
    };
    cases.push_back({"900 Mbit/s, its counter starting again while two polls fail, a way round 1.1 times what the "
                     "packets carry",
                     {}, {1000}, 50, nearlyCarried, FailsAt(38, {"500", "500"}), MovedIn(download900, 37000, 40000),
                     0, {}});
    // A real wrap with its packets at pace.
    const auto wrapping = [download900](int poll, uint64_t ms) {
        TRouterAnswer answer = download900(poll, ms);
        answer.In += kTop32 - 3'000'000'000u;
        answer.RealIn += kTop32 - 3'000'000'000u;
        return answer;
    };
    cases.push_back({"900 Mbit/s across 2^32, a failed poll", {}, {1000}, 50, wrapping, FailsAt(38, {"500"}), 0, 0,
                     {}});

    uint64_t start = 600000000;
    for (const TGatewayCase& c : cases) {
        SCOPED_TRACE(c.what);
        test::LogCapture log;
        StartGateway(c.link.isEmpty() ? QStringList{}
                                      : QStringList{QStringLiteral("--link-down"), c.link, QStringLiteral("--link-up"),
                                                    c.link});
        TAdapterItem item;
        ASSERT_NO_FATAL_FAILURE(
            ActivateHandPolled(item, QStringLiteral(R"({"udn":"uuid:wan-1","name":"Test Gateway"})")));
        start += 10000000;
        uint64_t ms = 0;
        TRouterAnswer first;
        TRouterAnswer last;
        for (int poll = 0; poll < c.polls; ++poll) {
            if (poll > 0)
                ms += c.intervals[static_cast<size_t>(poll - 1) % c.intervals.size()];
            const TRouterAnswer answer = c.answer(poll, ms);
            if (poll == 0)
                first = answer;
            last = answer;
            SetTickCountFixed(start + ms);
            m_gateway->SetCounters(QJsonObject{{QStringLiteral("TotalBytesReceived"), double(answer.In & kLow32)},
                                               {QStringLiteral("TotalBytesSent"), double(answer.Out & kLow32)},
                                               {QStringLiteral("TotalPacketsReceived"), double(answer.InPkts & kLow32)},
                                               {QStringLiteral("TotalPacketsSent"), double(answer.OutPkts & kLow32)}});
            const QString how = c.fails ? c.fails(poll) : QString();
            if (!how.isEmpty())
                m_gateway->FailRequests(1, how, QStringLiteral("TotalBytesReceived"));
            EXPECT_EQ(item.Device()->PollOnce(), how.isEmpty()) << poll;
            item.PollRemote();
        }
        const uint64_t realIn = last.RealIn - first.RealIn;
        const uint64_t realOut = last.RealOut - first.RealOut;
        EXPECT_EQ(item.UnsavedIn, realIn - c.lessIn);
        EXPECT_EQ(item.RunningIn, realIn - c.lessIn);
        EXPECT_EQ(item.UnsavedOut, realOut - c.lessOut);
        item.SetActive(false);
        SetRemoteDeviceFactory({});
        std::string logged;
        for (const test::LogCapture::Line& line : log.Lines())
            logged += line.Text.toStdString() + "\n";
        for (const QString& line : c.lines)
            EXPECT_EQ(log.Count(QtWarningMsg, line), 1) << line.toStdString() << "\nlogged:\n" << logged;
        // The item says the failures; the device never does as well.
        EXPECT_EQ(log.Count(QtWarningMsg, QStringLiteral("polling")), 0) << logged;
        RecordProperty(c.what, std::to_string(item.UnsavedIn) + " of " + std::to_string(realIn) + " in, "
                                   + std::to_string(item.UnsavedOut) + " of " + std::to_string(realOut) + " out");
        std::printf("[ row ] %s: %llu of %llu in, %llu of %llu out\n", c.what.c_str(),
                    static_cast<unsigned long long>(item.UnsavedIn), static_cast<unsigned long long>(realIn),
                    static_cast<unsigned long long>(item.UnsavedOut), static_cast<unsigned long long>(realOut));
    }
    SetTickCountFixed(0);
}

// Ten minutes of a 900 Mbit/s download from the tests' gateway, polled every second on
// a set clock, one poll a minute answered with HTTP 500 and one with SOAP without the
// value: booked exactly; the log names the gateway and each kind of failure at its
// first, then sums the failures a minute, with what they cost, and the last at the
// stop: every failure is said, in at most a line a minute after the first two.
TEST_F(UPnPDeviceTest, TenMinutesOfFailedPollsAreSaidByKindOnceAMinute)
{
    constexpr uint64_t kLow32 = 0xFFFFFFFFu;
    const auto download = Download(112'500'000, 600);
    StartGateway();
    test::LogCapture log;
    TAdapterItem item;
    ASSERT_NO_FATAL_FAILURE(ActivateHandPolled(item, QStringLiteral(R"({"udn":"uuid:wan-1","name":"Test Gateway"})")));
    const uint64_t start = 800000000;
    constexpr int kPolls = 601;
    for (int poll = 0; poll < kPolls; ++poll) {
        const uint64_t ms = 1000 * uint64_t(poll);
        const TRouterAnswer answer = download(poll, ms);
        SetTickCountFixed(start + ms);
        m_gateway->SetCounters(QJsonObject{{QStringLiteral("TotalBytesReceived"), double(answer.In & kLow32)},
                                           {QStringLiteral("TotalBytesSent"), double(answer.Out & kLow32)},
                                           {QStringLiteral("TotalPacketsReceived"), double(answer.InPkts & kLow32)},
                                           {QStringLiteral("TotalPacketsSent"), double(answer.OutPkts & kLow32)}});
        if (poll % 60 == 20)
            m_gateway->FailRequests(1, QStringLiteral("500"), QStringLiteral("TotalBytesReceived"));
        else if (poll % 60 == 50)
            m_gateway->FailRequests(1, QStringLiteral("novalue"), QStringLiteral("TotalBytesReceived"));
        item.Device()->PollOnce();
        item.PollRemote();
    }
    const TRouterAnswer first = download(0, 0);
    const TRouterAnswer last = download(kPolls - 1, 1000 * uint64_t(kPolls - 1));
    EXPECT_EQ(item.UnsavedIn, last.RealIn - first.RealIn);
    EXPECT_EQ(item.UnsavedOut, last.RealOut - first.RealOut);
    item.SetActive(false);
    SetRemoteDeviceFactory({});
    SetTickCountFixed(0);

    int lines = 0;
    int failures = 0;
    std::string logged;
    static const QRegularExpression kSummed(QStringLiteral("since the line before, (\\d+) more polls? failed "
                                                           "\\(([^)]*)\\); failed polls cost 0 bytes since then"));
    for (const test::LogCapture::Line& line : log.Lines()) {
        if (line.Type < QtWarningMsg && line.Type != QtInfoMsg)
            continue;
        logged += line.Text.toStdString() + "\n";
        if (!line.Text.contains(QLatin1String("Test Gateway")))
            continue;
        ++lines;
        const QRegularExpressionMatch summed = kSummed.match(line.Text);
        if (summed.hasMatch()) {
            failures += summed.captured(1).toInt();
            // "2 HTTP status 500, 1 unreadable answer", the kinds in the order they came.
            int byKind = 0;
            for (const QString& part : summed.captured(2).split(QStringLiteral(", "))) {
                EXPECT_TRUE(part.endsWith(QLatin1String(" HTTP status 500"))
                            || part.endsWith(QLatin1String(" unreadable answer")))
                    << part.toStdString();
                byKind += part.section(QLatin1Char(' '), 0, 0).toInt();
            }
            EXPECT_EQ(summed.captured(1).toInt(), byKind);
        }
    }
    EXPECT_EQ(log.Count(QtWarningMsg, QStringLiteral("counters of Test Gateway had a poll fail (HTTP status 500)")), 1)
        << logged;
    EXPECT_EQ(log.Count(QtWarningMsg, QStringLiteral("counters of Test Gateway had a poll fail (unreadable answer)")),
              1)
        << logged;
    EXPECT_EQ(failures + 2, 20) << logged;
    EXPECT_LE(lines, 2 + 11) << logged;
    EXPECT_EQ(log.Count(QtWarningMsg, QStringLiteral("polling")), 0) << logged;
    EXPECT_EQ(log.Count(QtWarningMsg, QStringLiteral("not booked")), 0) << logged;
    std::printf("%s", logged.c_str());
}

// A backup holding an SNMP source at another host, switched on and with its
// community: restored, the source comes with its history but switched off; loading
// and reading the registry asks the agent nothing (its own count of received
// packets moves only by the test's own question), and the restore names the source.
// A router this computer monitors itself, the same in the backup, stays on.
TEST(RestoredRouters, ABackupsSnmpSourceComesSwitchedOffAndIsNeverAsked)
{
    if (const QString why = test::SnmpdUnavailableReason(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    TSnmpAgent agent;
    ASSERT_TRUE(agent.Started()) << agent.Error().toStdString();
    test::TUsageEnv env;
    const QString theirs = QStringLiteral(R"({"wanifname":"lo","target":"%1","version":2,"community":"%2"})")
                               .arg(agent.Target(), QLatin1String(TSnmpAgent::kCommunity));
    const QString shared = QStringLiteral(R"({"udn":"uuid:shared","name":"Shared Gateway"})");
    const QString backup = env.Path(QStringLiteral("handed-over.db3"));
    {
        TQuellixDB& other = env.NewDatabase(QStringLiteral("theirs.db3"));
        const int64_t user = test::AddUser(other, QStringLiteral("them"));
        const int64_t router = test::AddAdapter(other, theirs, akSnmpRouter, true);
        test::AddAdapter(other, shared, akUPnPRouter, true);
        test::AddUsage(other, router, user, EncodeDate(2025, 1, 2), 10, 375908, 1000);
        TSQLiteLock lock(other);
        other.BackupTo(backup, true);
    }
    {
        // As handed over: the community written back in.
        test::TPlainDB edit(backup);
        edit.Exec(QStringLiteral("UPDATE ADAPTER SET NAME = '%1', DESC = '' WHERE KIND = 1").arg(theirs));
    }
    TQuellixDB& mine = env.NewDatabase(QStringLiteral("mine.db3"));
    test::AddAdapter(mine, shared, akUPnPRouter, true);

    // Every attempt the agent receives counts, answered in time or not.
    int asked = 0;
    const auto received = [&] {
        TCommInfo info;
        info.Target = agent.Target();
        info.Version = 2;
        info.Community = QString::fromLatin1(TSnmpAgent::kCommunity);
        TSnmpSend request(info);
        request.Oids << QStringLiteral("1.3.6.1.2.1.11.1.0");  // snmpInPkts
        EXPECT_TRUE(WaitUntil([&] {
            ++asked;
            return request.Send(spGet) && request.Accepted() && !request.Vars.isEmpty();
        }));
        return request.Vars.isEmpty() ? 0ll : request.Vars[0].Value.toLongLong();
    };
    const long long before = received();

    mine.RestoreFrom(backup);
    EXPECT_EQ(mine.RoutersOffOnRestore(), QStringList{agent.Target() + QStringLiteral(" lo")});
    EXPECT_EQ(test::QueryText(mine, QStringLiteral("SELECT ACTIVE FROM ADAPTER WHERE KIND = 1")), QStringLiteral("0"));
    EXPECT_EQ(test::QueryText(mine, QStringLiteral("SELECT ACTIVE FROM ADAPTER WHERE KIND = 2")), QStringLiteral("1"));
    EXPECT_EQ(test::UsageRows(mine, theirs), QStringList{QStringLiteral("2025-01-02 10 375908 1000")});

    test::TFakeInterfaces interfaces{RoutedThrough("10.9.9.9")};
    TAdapterList list;
    list.LoadFromDB();
    TAdapterItem* item = list.Find(akSnmpRouter, theirs);
    ASSERT_NE(item, nullptr);
    EXPECT_FALSE(item->Active());
    EXPECT_EQ(item->Device(), nullptr);
    for (int i = 0; i < 3; ++i)
        list.Refresh();
    EXPECT_EQ(item->RunningIn, 0u);
    list.SaveToDB(Now());
    EXPECT_EQ(test::UsageRows(mine, theirs), QStringList{QStringLiteral("2025-01-02 10 375908 1000")});
    asked = 0;
    const long long after = received();
    EXPECT_EQ(after, before + asked);
    list.Clear();
}
