// The SNMP reads against Debian's real snmpd: on loopback for the three versions,
// credentials and the row cache, and inside a network namespace for counters that
// must equal the kernel's own for a veth.
#include "core/snmp.h"

#include "support/netns.h"
#include "support/qt_print.h"
#include "support/snmp_agent.h"

#include <QDeadlineTimer>
#include <QThread>
#include <gtest/gtest.h>

#include <unistd.h>

using namespace quellix;
using quellix::test::TNetnsLab;
using quellix::test::TSnmpAgent;

namespace {

TCommInfo V1(const QString& target)
{
    TCommInfo info;
    info.Target = target;
    info.Version = 1;
    info.Community = QLatin1String(TSnmpAgent::kCommunity);
    return info;
}

TCommInfo V2c(const QString& target)
{
    TCommInfo info = V1(target);
    info.Version = 2;
    return info;
}

TCommInfo V3(const QString& target)
{
    TCommInfo info;
    info.Target = target;
    info.Version = 3;
    info.UserName = QLatin1String(TSnmpAgent::kUser);
    info.AuthPass = QLatin1String(TSnmpAgent::kAuthPass);
    info.PrivPass = QLatin1String(TSnmpAgent::kPrivPass);
    info.SecurityLevel = 2;
    info.AuthType = 1;  // SHA1
    info.PrivType = 2;  // AES
    return info;
}

}  // namespace

TEST(Snmp, PeerNameTakesOnlyAHostAndAPort)
{
    const struct {
        const char* target;
        const char* peer;
    } good[] = {
        {"10.0.0.1", "udp:10.0.0.1:161"},
        {" 10.0.0.1:1161 ", "udp:10.0.0.1:1161"},
        {"router.lan", "udp:router.lan:161"},
        {"fe80::1", "udp6:[fe80::1]:161"},
        {"[fd00::1]:162", "udp6:[fd00::1]:162"},
    };
    for (const auto& c : good)
        EXPECT_EQ(SnmpPeerName(QString::fromLatin1(c.target)), QByteArray(c.peer)) << c.target;
    for (const char* bad : {"", "tcp:10.0.0.1:161", "unix:/tmp/agent", "10.0.0.1:0", "10.0.0.1:70000", "a b",
                            "[fd00::1", "[fd00::1]x", "host/path"})
        EXPECT_THROW(SnmpPeerName(QString::fromLatin1(bad)), ESnmpError) << bad;
}

TEST(Snmp, ColumnMembershipGoesBySubIdentifiers)
{
    const QString descr = QLatin1String(snmp_oid::kIfDescr);
    EXPECT_TRUE(SnmpOidInColumn(QStringLiteral("1.3.6.1.2.1.2.2.1.2.1"), descr));
    EXPECT_TRUE(SnmpOidInColumn(QStringLiteral("1.3.6.1.2.1.2.2.1.2.1000"), descr));
    EXPECT_FALSE(SnmpOidInColumn(QStringLiteral("1.3.6.1.2.1.2.2.1.20.1"), descr));  // ifOutErrors
    EXPECT_FALSE(SnmpOidInColumn(QStringLiteral("1.3.6.1.2.1.2.2.1.2"), descr));
    EXPECT_FALSE(SnmpOidInColumn(QStringLiteral("1.3.6.1.2.1.2.2.1.3.1"), descr));
}

TEST(Snmp, ValidityFollowsVersionAndSecurityLevel)
{
    TCommInfo info;
    EXPECT_EQ(info.MaxRepetitions, 50);
    EXPECT_EQ(info.Community, QStringLiteral("public"));
    EXPECT_EQ(info.Version, 1);
    EXPECT_TRUE(SnmpIsValid(info));
    info.Community.clear();
    EXPECT_FALSE(SnmpIsValid(info));
    info.Version = 3;
    EXPECT_FALSE(SnmpIsValid(info));  // no user
    info.UserName = QStringLiteral("u");
    const struct {
        uint8_t level;
        const char* auth;
        const char* priv;
        bool valid;
    } cases[] = {{0, "", "", true},   {1, "", "", false},   {1, "a", "", true}, {2, "a", "", false},
                 {2, "a", "p", true}, {3, "a", "p", false}};
    for (const auto& c : cases) {
        info.SecurityLevel = c.level;
        info.AuthPass = QString::fromLatin1(c.auth);
        info.PrivPass = QString::fromLatin1(c.priv);
        EXPECT_EQ(SnmpIsValid(info), c.valid) << int(c.level) << c.auth << c.priv;
    }
    info.Version = 4;
    EXPECT_FALSE(SnmpIsValid(info));
}

TEST(Snmp, RequestIdsCountUpPerRequestObject)
{
    TCommInfo info;
    const int first = CreateSnmpSend(info)->Id();
    EXPECT_EQ(CreateSnmpSend(info)->Id(), first + 1);
    EXPECT_EQ(info.RequestId, first + 1);
}

class SnmpAgentTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (test::SnmpdUnavailableReason().isEmpty())
            s_agent = new TSnmpAgent();
    }
    static void TearDownTestSuite()
    {
        delete s_agent;
        s_agent = nullptr;
    }
    void SetUp() override
    {
        const QString why = test::SnmpdUnavailableReason();
        if (!why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        ASSERT_TRUE(s_agent->Started()) << s_agent->Error().toStdString();
    }
    static QString Target() { return s_agent->Target(); }

    static TSnmpAgent* s_agent;
};

TSnmpAgent* SnmpAgentTest::s_agent = nullptr;

TEST_F(SnmpAgentTest, EveryVersionListsInterfacesReadsCountersAndSystemInfo)
{
    for (TCommInfo info : {V1(Target()), V2c(Target()), V3(Target())}) {
        SCOPED_TRACE(info.Version);
        QStringList names;
        QList<int> statuses;
        ASSERT_TRUE(SnmpGetInterfaces(info, names, statuses));
        EXPECT_TRUE(names.contains(QStringLiteral("lo"))) << names.join(QLatin1Char(',')).toStdString();
        EXPECT_EQ(statuses.size(), names.size());
        for (const int status : statuses)
            EXPECT_EQ(status, 1);

        uint32_t in1 = 0, out1 = 0, inP1 = 0, outP1 = 0;
        ASSERT_TRUE(SnmpGetInterfaceCounters(info, QStringLiteral("lo"), in1, out1, inP1, outP1));
        EXPECT_TRUE(info.Cached);
        EXPECT_TRUE(info.OidDescr.startsWith(QLatin1String(snmp_oid::kIfDescr) + QLatin1Char('.')));
        EXPECT_GT(in1, 0u);  // the walk itself crossed lo
        // The cached row: one GetRequest.
        uint32_t in2 = 0, out2 = 0, inP2 = 0, outP2 = 0;
        ASSERT_TRUE(SnmpGetInterfaceCounters(info, QStringLiteral("lo"), in2, out2, inP2, outP2));
        EXPECT_TRUE(info.Cached);
        EXPECT_LT(in2 - in1, 0x80000000u);  // no fall, modulo 2^32

        QStringList values;
        ASSERT_TRUE(SnmpGetSystemInfo(info, values));
        ASSERT_GE(values.size(), 3);
        EXPECT_EQ(values[0], QStringLiteral("qx-router"));
        EXPECT_TRUE(values.contains(QStringLiteral("lab")));
    }
}

TEST_F(SnmpAgentTest, WalksWithoutBulkWhenMaxRepetitionsIsZero)
{
    TCommInfo info = V2c(Target());
    info.MaxRepetitions = 0;
    uint32_t in = 0, out = 0, inP = 0, outP = 0;
    EXPECT_TRUE(SnmpGetInterfaceCounters(info, QStringLiteral("lo"), in, out, inP, outP));
}

TEST_F(SnmpAgentTest, NamesMatchExactlyAndCaseSensitively)
{
    TCommInfo info = V2c(Target());
    uint32_t in = 7, out = 7, inP = 7, outP = 7;
    EXPECT_FALSE(SnmpGetInterfaceCounters(info, QStringLiteral("LO"), in, out, inP, outP));
    EXPECT_FALSE(SnmpGetInterfaceCounters(info, QStringLiteral("no-such-interface"), in, out, inP, outP));
    EXPECT_FALSE(info.Cached);
    EXPECT_EQ(in, 7u);
}

TEST_F(SnmpAgentTest, WrongCredentialsGiveNoCounters)
{
    TCommInfo community = V2c(Target());
    community.Community = QStringLiteral("wrong-community");
    uint32_t in = 0, out = 0, inP = 0, outP = 0;
    EXPECT_FALSE(SnmpGetInterfaceCounters(community, QStringLiteral("lo"), in, out, inP, outP));

    TCommInfo auth = V3(Target());
    auth.AuthPass = QStringLiteral("not-the-password");
    EXPECT_FALSE(SnmpGetInterfaceCounters(auth, QStringLiteral("lo"), in, out, inP, outP));

    // A passphrase net-snmp cannot make a key from is the client's own error.
    TCommInfo shortPass = V3(Target());
    shortPass.AuthPass = QStringLiteral("short");
    EXPECT_THROW(SnmpGetInterfaceCounters(shortPass, QStringLiteral("lo"), in, out, inP, outP), ESnmpError);
}

TEST_F(SnmpAgentTest, AChangedRecordOpensANewSession)
{
    TCommInfo info = V2c(Target());
    uint32_t in = 0, out = 0, inP = 0, outP = 0;
    ASSERT_TRUE(SnmpGetInterfaceCounters(info, QStringLiteral("lo"), in, out, inP, outP));
    info.Community = QStringLiteral("wrong-community");
    EXPECT_FALSE(SnmpGetInterfaceCounters(info, QStringLiteral("lo"), in, out, inP, outP));
    info.Community = QLatin1String(TSnmpAgent::kCommunity);
    EXPECT_TRUE(SnmpGetInterfaceCounters(info, QStringLiteral("lo"), in, out, inP, outP));
}

// A cached row the agent no longer has (an interface renumbered or removed): one
// failing poll, then a fresh walk. An SNMPv1 agent refuses such a row with an error
// status; it must not keep the source failing until the configuration is reloaded.
TEST_F(SnmpAgentTest, AVanishedCachedRowIsWalkedForAgain)
{
    for (TCommInfo info : {V1(Target()), V2c(Target())}) {
        SCOPED_TRACE(info.Version);
        uint32_t in = 0, out = 0, inP = 0, outP = 0;
        ASSERT_TRUE(SnmpGetInterfaceCounters(info, QStringLiteral("lo"), in, out, inP, outP));
        for (QString* oid : {&info.OidDescr, &info.OidInOctets, &info.OidOutOctets, &info.OidInUcast,
                             &info.OidOutUcast})
            *oid = oid->section(QLatin1Char('.'), 0, -2) + QStringLiteral(".99999");
        EXPECT_FALSE(SnmpGetInterfaceCounters(info, QStringLiteral("lo"), in, out, inP, outP));
        EXPECT_FALSE(info.Cached);
        EXPECT_EQ(info.OidDescr, QLatin1String(snmp_oid::kIfDescr));
        EXPECT_TRUE(SnmpGetInterfaceCounters(info, QStringLiteral("lo"), in, out, inP, outP));
        EXPECT_TRUE(info.Cached);
    }
}

TEST_F(SnmpAgentTest, NoAgentMeansNoReplyNotAnError)
{
    TCommInfo info = V2c(QStringLiteral("127.0.0.1:%1").arg(s_agent->Port() == 1 ? 2 : 1));
    uint32_t in = 0, out = 0, inP = 0, outP = 0;
    EXPECT_FALSE(SnmpGetInterfaceCounters(info, QStringLiteral("lo"), in, out, inP, outP));
    TCommInfo v3 = V3(info.Target);
    EXPECT_FALSE(SnmpGetInterfaceCounters(v3, QStringLiteral("lo"), in, out, inP, outP));
}

// The router is a namespace with snmpd; the program reads it from another namespace
// across a veth. Its reading of the router's veth must lie between the kernel's
// counters before the traffic plus what was sent, and the kernel's after the read.
TEST(SnmpKernel, CountersMatchTheKernelsForAVeth)
{
    QX_SKIP_WITHOUT_NETNS();
    if (!test::SnmpdUnavailableReason().isEmpty())
        GTEST_SKIP() << test::SnmpdUnavailableReason().toStdString();
    TNetnsLab lab;
    const auto link = lab.AddLink(QStringLiteral("10.78.5"), /*quiet=*/true);
    ASSERT_TRUE(link.Ok()) << lab.Error().toStdString();
    TSnmpAgent agent(QStringLiteral("10.78.5.1"), 161, link.A);
    ASSERT_TRUE(agent.Started()) << agent.Error().toStdString();

    for (TCommInfo info : {V2c(QStringLiteral("10.78.5.1")), V3(QStringLiteral("10.78.5.1"))}) {
        SCOPED_TRACE(info.Version);
        const auto before = test::KernelCounters(link.A, link.Veth.Name1);
        ASSERT_TRUE(before.Ok);
        uint64_t sent = 0;
        ASSERT_TRUE(lab.RunIn(link.B, [&] {
            const int fd = test::BoundUdpSocket("10.78.5.2", 0);
            ASSERT_GE(fd, 0);
            sent = test::SendDatagrams(fd, "10.78.5.1", 9, 200, 1200);
            ::close(fd);
        }));
        ASSERT_GT(sent, 0u);

        uint32_t in = 0, out = 0, inP = 0, outP = 0;
        bool seen = false;
        test::TKernelCounters after;
        // The agent may answer from a short-lived cache: read until the traffic shows.
        const QDeadlineTimer deadline(20000);
        while (!seen && !deadline.hasExpired()) {
            bool ok = false;
            ASSERT_TRUE(lab.RunIn(link.B, [&] {
                ok = SnmpGetInterfaceCounters(info, link.Veth.Name1, in, out, inP, outP);
            }));
            after = test::KernelCounters(link.A, link.Veth.Name1);
            ASSERT_TRUE(ok);
            seen = uint32_t(in - uint32_t(before.RxBytes)) >= sent;
            if (!seen)
                QThread::msleep(250);
        }
        ASSERT_TRUE(seen) << "snmpd never reported the traffic";
        ASSERT_TRUE(after.Ok);
        // Modulo 2^32: the reading is not past the kernel's later count.
        EXPECT_LT(uint32_t(uint32_t(after.RxBytes) - in), 0x80000000u);
        EXPECT_LT(uint32_t(uint32_t(after.TxBytes) - out), 0x80000000u);
        EXPECT_GE(uint32_t(in - uint32_t(before.RxBytes)), uint32_t(sent));
    }
}
