// UPnP discovery and counter queries: the texts byte for byte, description parsing
// and its host rules as tables, and a gateway of the tests' own (SSDP, description,
// SOAP) in a network namespace or on loopback.
#include "core/upnp.h"

#include "support/fake_net.h"
#include "support/log_capture.h"
#include "support/netns.h"
#include "support/upnp_gateway.h"
#include "support/wait_until.h"
#include "support/qt_print.h"

#include <QJsonObject>
#include <gtest/gtest.h>

#include <QThread>
#include <algorithm>
#include <functional>
#include <thread>

using namespace quellix;
using quellix::test::TNetnsLab;
using quellix::test::WaitUntil;
using quellix::test::TUPnPGateway;

namespace {

// The key under which a discovery files what Reply announces, and under which ItemsOf looks it up.
// The gateway of the namespace test has to announce this same USN, because its items are looked up
// with it too.
const QString kUsn = QStringLiteral("uuid:root-1::urn:schemas-upnp-org:device:InternetGatewayDevice:1");

// Builds the answer a gateway would send to a search. The header names are parameters so that
// their spelling can vary, and the location goes in unchecked, so a test can name a host other
// than the sender it passes to HandleReply. SilentGatewaysExpireAfterFiveMinutes keeps such an
// entry well past the 120 seconds of max-age given here, so that header does not set the expiry.
QByteArray Reply(const QString& location, const char* usnHeader = "USN", const char* locationHeader = "LOCATION")
{
    return QByteArray("HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\n") + usnHeader + ": " + kUsn.toUtf8() +
           "\r\n" + locationHeader + ": " + location.toUtf8() + "\r\nEXT:\r\n\r\n";
}

// The services of one USN: (UDN, item) pairs, copied under the lock.
std::map<QString, TUPnPServiceItem> ItemsOf(TUPnPDiscovery& discovery, const QString& usn, bool* present = nullptr)
{
    // Held until the function returns. The returned map is built before the lock is released, so
    // callers can go through it, or query its items, without holding the table.
    TUPnPRootLock lock(discovery.ServiceRoot);
    const auto it = discovery.ServiceRoot.Lists.find(usn);
    // An unknown USN and a known one without usable services both return an empty map; only this
    // flag tells them apart.
    if (present)
        *present = it != discovery.ServiceRoot.Lists.end();
    return it == discovery.ServiceRoot.Lists.end() ? std::map<QString, TUPnPServiceItem>() : it->second->Items;
}

// Options for a discovery that sends no searches, so the table holds just what a test feeds to
// HandleReply and does not depend on the network around it.
TUPnPDiscovery::TOptions Quiet()
{
    TUPnPDiscovery::TOptions options;
    options.SendSearches = false;
    return options;
}

// %1 takes an optional URLBase element and %2 the control URL of the first service. The tree holds
// three traps for the parser: the wanted service sits one device below the root, a second one of
// the same type shares its UDN, and a still deeper device offers a service of another type that
// must not be listed.
const char kNestedDescription[] = R"(<?xml version="1.0"?>
<root xmlns="urn:schemas-upnp-org:device-1-0">%1
<device><friendlyName>Home Router</friendlyName><UDN>uuid:root</UDN>
<deviceList><device><friendlyName>WAN</friendlyName><UDN>uuid:wan</UDN>
<serviceList>
<service><serviceType>urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1</serviceType>
<serviceId>urn:upnp-org:serviceId:WANCommonIFC1</serviceId><controlURL>%2</controlURL></service>
<service><serviceType>urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1</serviceType>
<serviceId>second</serviceId><controlURL>/second</controlURL></service>
</serviceList>
<deviceList><device><friendlyName>Conn</friendlyName><UDN>uuid:conn</UDN>
<serviceList><service><serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>
<serviceId>ip</serviceId><controlURL>/ip</controlURL></service></serviceList>
</device></deviceList></device></deviceList></device></root>)";

}  // namespace

TEST(UPnPTexts, SearchRequestIsByteExact)
{
    EXPECT_EQ(UPnPSearchRequest(), QByteArray("M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\n"
                                              "MAN: \"ssdp:discover\"\r\nMX: 1\r\n"
                                              "ST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n\r\n"));
}

TEST(UPnPTexts, SoapBodyIsByteExact)
{
    // The argument is the bare counter name; the "Get" in front of the action is added by
    // UPnPSoapBody. ParseCounterReply takes the same bare name, and finds its value in an element
    // with "New" in front.
    EXPECT_EQ(UPnPSoapBody(QStringLiteral("TotalBytesSent")),
              QByteArray("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
                         "<s:Envelope s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\" "
                         "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">\r\n"
                         "<s:Body>\r\n"
                         "<u:GetTotalBytesSent xmlns:u=\"urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1\" />\r\n"
                         "</s:Body>\r\n"
                         "</s:Envelope>\r\n"));
}

TEST(UPnPTexts, ReplyHeadersInAnyCase)
{
    // Both headers are required, whatever the case of their names. The last row has a USN of
    // blanks only, which counts as missing.
    const struct {
        QByteArray datagram;
        bool ok;
    } cases[] = {
        {Reply(QStringLiteral("http://10.0.0.1:5000/d.xml")), true},
        {Reply(QStringLiteral("http://10.0.0.1:5000/d.xml"), "usn", "location"), true},
        {Reply(QStringLiteral("http://10.0.0.1:5000/d.xml"), "Usn", "Location"), true},
        {"HTTP/1.1 200 OK\r\nUSN: x\r\n\r\n", false},
        {"HTTP/1.1 200 OK\r\nLOCATION: http://10.0.0.1/\r\n\r\n", false},
        {"HTTP/1.1 200 OK\r\nUSN:   \r\nLOCATION: http://10.0.0.1/\r\n\r\n", false},
    };
    for (const auto& c : cases) {
        QString usn;
        QString location;
        EXPECT_EQ(ParseSsdpReply(c.datagram, usn, location), c.ok) << c.datagram.toStdString();
        // The two outputs are checked for accepted replies only; what they hold after a refusal is
        // left open here.
        if (c.ok) {
            EXPECT_EQ(usn, kUsn);
            EXPECT_EQ(location, QStringLiteral("http://10.0.0.1:5000/d.xml"));
        }
    }
}

TEST(UPnPTexts, UrlsAreUsedOnlyOnTheReplyingHostOverHttp)
{
    // The port is free, but scheme and host are not: a relative path, a user name in front of the
    // host and any scheme but http are refused. The 10.0.0.1.evil.example row needs the whole host
    // compared, since a test of how the text begins would let it through.
    const struct {
        const char* url;
        bool ok;
    } cases[] = {
        {"http://10.0.0.1:5000/d.xml", true},  {"http://10.0.0.1/x", true},
        {"https://10.0.0.1/x", false},         {"http://10.0.0.2:5000/d.xml", false},
        {"file:///etc/passwd", false},         {"http://user@10.0.0.1/x", false},
        {"/relative/path", false},             {"http://10.0.0.1.evil.example/x", false},
        {"gopher://10.0.0.1/", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UrlOnHost(QString::fromLatin1(c.url), QStringLiteral("10.0.0.1")), c.ok) << c.url;
}

TEST(UPnPTexts, DescriptionGivesTheNestedServiceUnderItsDeviceWithTheRootsName)
{
    const struct {
        const char* urlBase;
        const char* control;
        const char* expected;  // empty: no item
    } cases[] = {
        {"", "/upnp/control/WANCommonIFC1", "http://10.0.0.1:5000/upnp/control/WANCommonIFC1"},
        {"", "ctl/ifc", "http://10.0.0.1:5000/desc/ctl/ifc"},
        {"<URLBase>http://10.0.0.1:49000/</URLBase>", "/ifc", "http://10.0.0.1:49000/ifc"},
        {"<URLBase>http://10.0.0.9:49000/</URLBase>", "/ifc", ""},  // base on another host
        {"", "http://10.0.0.9/ifc", ""},                            // control on another host
        {"", "https://10.0.0.1/ifc", ""},
    };
    for (const auto& c : cases) {
        TUPnPServiceList list;
        // The two-argument arg() fills both places in one pass, so a percent sign inside one of
        // the texts would not be taken for a placeholder.
        const QByteArray xml = QString::fromLatin1(kNestedDescription)
                                   .arg(QString::fromLatin1(c.urlBase), QString::fromLatin1(c.control))
                                   .toUtf8();
        ParseDeviceDescription(xml, QStringLiteral("http://10.0.0.1:5000/desc/root.xml"), QStringLiteral("10.0.0.1"),
                               list);
        // An empty list cannot be demanded here: when only the first control URL is foreign, the
        // second service may take the free place under uuid:wan. What must hold is that the
        // refused service is not the one listed.
        if (!*c.expected) {
            // The second declaration (relative "/second") is still on the host unless the base moved it.
            for (const auto& [udn, item] : list.Items)
                EXPECT_NE(item.ServiceId, QStringLiteral("urn:upnp-org:serviceId:WANCommonIFC1")) << c.control;
            continue;
        }
        // Exactly one item also shows that the WANIPConnection service under uuid:conn was passed
        // over. The key is the UDN of the device that holds the service, while the name comes from
        // the root, hence "Home Router" and not "WAN".
        ASSERT_EQ(list.Items.size(), 1u) << c.control;
        const TUPnPServiceItem& item = list.Items.begin()->second;
        EXPECT_EQ(list.Items.begin()->first, QStringLiteral("uuid:wan"));
        EXPECT_EQ(item.Name, QStringLiteral("Home Router"));
        // A second declaration under the same UDN keeps the first.
        EXPECT_EQ(item.ServiceId, QStringLiteral("urn:upnp-org:serviceId:WANCommonIFC1"));
        EXPECT_EQ(item.ControlURL, QString::fromLatin1(c.expected));
    }
}

TEST(UPnPTexts, UnusableDescriptionsGiveNoServices)
{
    // From no bytes at all to a document that breaks off inside a service. The device without a
    // service list is well-formed and still yields nothing, so an empty list does not by itself
    // mean a parse error.
    for (const char* xml : {"", "not xml at all", "<root/>", "<root><device><UDN>u</UDN></device></root>",
                            "<?xml version=\"1.0\"?><root><device><serviceList><service>"}) {
        TUPnPServiceList list;
        ParseDeviceDescription(xml, QStringLiteral("http://10.0.0.1/"), QStringLiteral("10.0.0.1"), list);
        EXPECT_TRUE(list.Items.empty()) << xml;
    }
}

TEST(UPnPTexts, CounterReplyGivesTheLow32Bits)
{
    const auto reply = [](const char* value) {
        return QByteArray("<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                          "<s:Body><u:GetTotalBytesReceivedResponse xmlns:u=\"urn:x\"><NewTotalBytesReceived>") +
               value + "</NewTotalBytesReceived></u:GetTotalBytesReceivedResponse></s:Body></s:Envelope>";
    };
    const QString name = QStringLiteral("TotalBytesReceived");
    EXPECT_EQ(ParseCounterReply(reply("12345"), name), 12345u);
    EXPECT_EQ(ParseCounterReply(reply("4294967301"), name), 5u);  // 2^32 + 5
    EXPECT_EQ(ParseCounterReply(reply(" 77 "), name), 77u);
    EXPECT_EQ(ParseCounterReply(reply("abc"), name), 0u);
    // The reply is sound but carries another counter. The value is found by its element name, so
    // asking for the wrong one gives 0 and not the number that happens to be there.
    EXPECT_EQ(ParseCounterReply(reply("12345"), QStringLiteral("TotalBytesSent")), 0u);
    EXPECT_EQ(ParseCounterReply("garbage", name), 0u);
}

// The same reply read as a router source needs it: a real 0 is a value, an answer
// without one is none (and ParseCounterReply still answers 0 for it).
TEST(UPnPTexts, AnAnswerWithoutAValueHoldsNoneAndARealZeroIsOne)
{
    const QString name = QStringLiteral("TotalBytesReceived");
    const QByteArray envelope =
        "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
        "<u:GetTotalBytesReceivedResponse xmlns:u=\"urn:x\">%1</u:GetTotalBytesReceivedResponse></s:Body></s:Envelope>";
    const auto reply = [&envelope](const char* inner) {
        // The envelope goes through QString because QByteArray has no arg() to fill the %1.
        return QString::fromLatin1(envelope).arg(QLatin1String(inner)).toLatin1();
    };
    const struct {
        const char* what;
        QByteArray xml;
        bool holds;
        uint32_t value;
    } cases[] = {
        {"a value", reply("<NewTotalBytesReceived>12345</NewTotalBytesReceived>"), true, 12345},
        {"a real 0", reply("<NewTotalBytesReceived>0</NewTotalBytesReceived>"), true, 0},
        {"past 32 bits", reply("<NewTotalBytesReceived>4294967301</NewTotalBytesReceived>"), true, 5},
        {"an empty body", QByteArray(), false, 0},
        {"a body that is not XML", QByteArrayLiteral("Service temporarily busy"), false, 0},
        {"SOAP without the value", reply("<NewOther>5</NewOther>"), false, 0},
        {"an empty value", reply("<NewTotalBytesReceived></NewTotalBytesReceived>"), false, 0},
        {"no number", reply("<NewTotalBytesReceived>abc</NewTotalBytesReceived>"), false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts at a number no row expects, so an output left alone can be told from one
        // overwritten with 0.
        uint32_t value = 77;
        EXPECT_EQ(ParseCounterValue(c.xml, name, value), c.holds);
        EXPECT_EQ(value, c.holds ? c.value : 77u);
        // Rows without a value list 0, which is also what ParseCounterReply answers for them, so
        // one column serves both functions.
        EXPECT_EQ(ParseCounterReply(c.xml, name), c.value);
    }
}

// A line's speed is read whole: a 10 Gbit/s line reports 10,000,000,000 bits a second,
// past the 32 bits of the counters.
TEST(UPnPTexts, LinkSpeedsAreReadWhole)
{
    // The parameters run down, up, while the document has the upstream element first. A reader
    // that went by position instead of by name would swap the two speeds.
    const auto reply = [](const char* down, const char* up) {
        return QByteArray("<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                          "<s:Body><u:GetCommonLinkPropertiesResponse xmlns:u=\"urn:x\"><NewLayer1UpstreamMaxBitRate>") +
               up + "</NewLayer1UpstreamMaxBitRate><NewLayer1DownstreamMaxBitRate>" + down +
               "</NewLayer1DownstreamMaxBitRate></u:GetCommonLinkPropertiesResponse></s:Body></s:Envelope>";
    };
    const QString down = QStringLiteral("Layer1DownstreamMaxBitRate");
    const QString up = QStringLiteral("Layer1UpstreamMaxBitRate");
    // Cut to 32 bits this would read 1,410,065,408, which is 10,000,000,000 less twice 2^32.
    EXPECT_EQ(ParseReplyValue(reply("10000000000", "2500000000"), down), 10000000000u);
    EXPECT_EQ(ParseReplyValue(reply("10000000000", "2500000000"), up), 2500000000u);
    EXPECT_EQ(ParseReplyValue(reply(" 100000000 ", "-1"), down), 100000000u);
    // A negative rate is no usable speed and reads as 0, as text does; it must not wrap round to a
    // huge unsigned number.
    EXPECT_EQ(ParseReplyValue(reply(" 100000000 ", "-1"), up), 0u);
    EXPECT_EQ(ParseReplyValue(reply("fast", "1"), down), 0u);
    EXPECT_EQ(ParseReplyValue("garbage", down), 0u);
}

// A gateway that stops answering is gone at the first purge 300 whole seconds after
// its last reply, not before.
// A description as deeply nested as a host on the LAN likes: past the bound it is
// refused, not recursed into (which overflowed the discovery thread's stack).
TEST(UPnPTexts, DeeplyNestedDescriptionsAreRefusedWithoutRecursion)
{
    // Only the outermost device has a friendly name and only the innermost a UDN and a service, so
    // an accepted document also shows that the root's name is carried down through all the levels.
    // The text is built in loops, so 100000 levels cost no stack here.
    const auto nested = [](int levels) {
        QByteArray xml = "<root><device><friendlyName>Deep</friendlyName>";
        for (int i = 0; i < levels; ++i)
            xml += "<deviceList><device>";
        xml += "<UDN>uuid:deep</UDN><serviceList><service><serviceType>" + QByteArray(kUPnPCounterService) +
               "</serviceType><controlURL>/c</controlURL></service></serviceList>";
        for (int i = 0; i < levels; ++i)
            xml += "</device></deviceList>";
        return xml + "</device></root>";
    };
    // The service type of `levels` nested devices sits 5 + 2 x levels deep.
    struct Case {
        // 29 levels give a depth of 5 + 58 = 63 and are parsed; 30 give 65 and are refused. This
        // shape has odd depths only, so the rows place the deepest accepted depth at 63 or 64. The
        // 100000 row is there to overflow the stack should the parser ever recurse before it
        // checks the bound.
        int levels;
        bool parsed;
    } cases[] = {{0, true}, {29, true}, {30, false}, {100000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.levels);
        const QByteArray xml = nested(c.levels);
        // The count stops one past the limit it is given: 100000 levels are really 200005 deep but
        // come back as 1001, which is enough to say "too deep".
        EXPECT_EQ(XmlDepth(xml, 1000), std::min(5 + 2 * c.levels, 1001));
        TUPnPServiceList list;
        // The result tells a refused document from one that was read.
        EXPECT_EQ(ParseDeviceDescription(xml, QStringLiteral("http://127.0.0.1:5000/d.xml"),
                                         QStringLiteral("127.0.0.1"), list),
                  c.parsed);
        if (c.parsed) {
            ASSERT_EQ(list.Items.count(QStringLiteral("uuid:deep")), 1u);
            EXPECT_EQ(list.Items.at(QStringLiteral("uuid:deep")).ControlURL, QStringLiteral("http://127.0.0.1:5000/c"));
            EXPECT_EQ(list.Items.at(QStringLiteral("uuid:deep")).Name, QStringLiteral("Deep"));
        } else {
            EXPECT_TRUE(list.Items.empty());
        }
    }
}

// A pass that raises ends the discovery for the run (logged once); the table keeps
// its gateways and nothing expires any more.
TEST(UPnPDiscovery, AFailingPassEndsTheDiscoveryAndKeepsTheTable)
{
    SetClockFixed(QDateTime(QDate(2026, 5, 1), QTime(12, 0)));
    test::TFakeInterfaces interfaces;  // no addresses: nothing is ever sent
    test::LogCapture log;
    TUPnPDiscovery::TOptions options;
    // Very short passes with a search in each one, so that the thread reads the interfaces within
    // milliseconds. Those reads are how the test sees the thread working, and later how it makes a
    // pass fail.
    options.PassMs = 5;
    options.SearchEveryPasses = 1;
    TUPnPDiscovery discovery(options);
    // The location is on another host than the sender, so the entry is made without any fetch. It
    // is the entry that has to outlive the thread.
    discovery.HandleReply(Reply(QStringLiteral("http://10.0.0.2:1/d.xml")), QStringLiteral("10.0.0.1"));
    // Two reads show that the thread goes from pass to pass; without this, the later standstill
    // could just mean that it never ran.
    ASSERT_TRUE(WaitUntil([&] { return interfaces.Reads() >= 2; }));
    EXPECT_FALSE(discovery.Ended());

    interfaces.FailReads(true);
    ASSERT_TRUE(WaitUntil([&] { return discovery.Ended(); }));
    // Taken only once Ended() is true, so neither count can still move because of a pass under
    // way.
    const int reads = interfaces.Reads();
    const uint32_t passes = discovery.PassCount();
    interfaces.FailReads(false);
    // An hour is far past the 300 seconds after which a purge drops a silent gateway, and 100 ms
    // leave room for about twenty passes of 5 ms. The reads work again by now, so a thread that
    // was merely pausing would show up in the counts and would purge the entry.
    AdvanceClock(3600 * 1000);
    QThread::msleep(100);
    EXPECT_EQ(interfaces.Reads(), reads);
    EXPECT_EQ(discovery.PassCount(), passes);
    bool present = false;
    ItemsOf(discovery, kUsn, &present);
    EXPECT_TRUE(present);
    EXPECT_EQ(log.Count(QtWarningMsg, QStringLiteral("UPnP discovery ended")), 1);
    ResetClock();
}

TEST(UPnPDiscovery, SilentGatewaysExpireAfterFiveMinutes)
{
    SetClockFixed(QDateTime(QDate(2026, 5, 1), QTime(12, 0)));
    TUPnPDiscovery discovery(Quiet());
    // Another host's location: nothing is fetched, the list is kept empty.
    discovery.HandleReply(Reply(QStringLiteral("http://10.0.0.2:1/d.xml")), QStringLiteral("10.0.0.1"));
    bool present = false;
    ItemsOf(discovery, kUsn, &present);
    ASSERT_TRUE(present);
    // One millisecond short of 300 seconds: the entry stays. The single millisecond added next
    // makes it exactly 300,000 ms, and the purge takes it, so the limit itself already counts as
    // expired. This needs the fixed clock, as real time passing between the calls would blur the
    // edge.
    AdvanceClock(299'999);
    discovery.Purge();
    ItemsOf(discovery, kUsn, &present);
    EXPECT_TRUE(present);
    AdvanceClock(1);
    discovery.Purge();
    ItemsOf(discovery, kUsn, &present);
    EXPECT_FALSE(present);
    ResetClock();
}

class UPnPLoopbackTest : public ::testing::Test {
protected:
    void Start(const QStringList& args)
    {
        m_gateway = std::make_unique<TUPnPGateway>(QStringLiteral("127.0.0.1"), args);
        ASSERT_TRUE(m_gateway->Started()) << m_gateway->Error().toStdString();
    }
    QString Location() const { return m_gateway->Location(); }

    std::unique_ptr<TUPnPGateway> m_gateway;
};

TEST_F(UPnPLoopbackTest, QueriesAreByteExactSoapPostsToTheControlUrl)
{
    Start({});
    TUPnPDiscovery discovery(Quiet());
    // HandleReply fetches and parses the description before it returns, so the table can be read
    // straight after. ASlowDescriptionDoesNotBlockTheReaders needs a thread of its own for this
    // reason.
    discovery.HandleReply(Reply(Location()), QStringLiteral("127.0.0.1"));
    const auto items = ItemsOf(discovery, kUsn);
    ASSERT_EQ(items.size(), 1u);
    // Refers into the local copy, so the queries below run without the table's lock and go on
    // working whatever happens to the entry.
    const TUPnPServiceItem& item = items.at(QStringLiteral("uuid:wan-1"));
    EXPECT_EQ(item.Name, QStringLiteral("Test Gateway"));
    EXPECT_EQ(item.ControlURL, QStringLiteral("http://127.0.0.1:%1/upnp/control/WANCommonIFC1").arg(m_gateway->Port()));
    EXPECT_FALSE(m_gateway->WaitEvent(QStringLiteral("description")).isEmpty());

    // Past 32 bits on purpose, and written as a double, which holds it exactly. The gateway sends
    // 4294967301 and the query gives 4294967301 - 2^32 = 5.
    m_gateway->SetCounters(QJsonObject{{QStringLiteral("TotalBytesReceived"), 4294967301.0},
                                       {QStringLiteral("TotalPacketsSent"), 42}});
    EXPECT_EQ(item.GetTotalBytesReceived(), 5u);
    const QJsonObject soap = m_gateway->WaitEvent(QStringLiteral("soap"));
    EXPECT_EQ(soap.value(QStringLiteral("path")).toString(), QStringLiteral("/upnp/control/WANCommonIFC1"));
    // The quotation marks belong to the header's value and are compared with it.
    EXPECT_EQ(soap.value(QStringLiteral("action")).toString(),
              QStringLiteral("\"urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1#GetTotalBytesReceived\""));
    EXPECT_EQ(soap.value(QStringLiteral("content_type")).toString(), QStringLiteral("text/xml"));
    EXPECT_EQ(soap.value(QStringLiteral("connection")).toString(), QStringLiteral("close"));
    EXPECT_EQ(soap.value(QStringLiteral("http_version")).toString(), QStringLiteral("HTTP/1.1"));
    // The body comes as hex, so its line ends and quotes are compared byte for byte and do not
    // depend on how JSON would carry them.
    EXPECT_EQ(QByteArray::fromHex(soap.value(QStringLiteral("hex")).toString().toLatin1()),
              UPnPSoapBody(QStringLiteral("TotalBytesReceived")));
    EXPECT_EQ(item.GetTotalPacketsSent(), 42u);
    EXPECT_EQ(item.GetTotalBytesSent(), 0u);
}

TEST_F(UPnPLoopbackTest, AFailedQueryAborts)
{
    Start({QStringLiteral("--soap-status"), QStringLiteral("500")});
    // Built by hand, without a discovery: the control URL is all that a query needs.
    TUPnPServiceItem item;
    item.ControlURL = QStringLiteral("http://127.0.0.1:%1/upnp/control/WANCommonIFC1").arg(m_gateway->Port());
    // A refused query raises, while a reply that merely lacks the value reads as 0. Callers can
    // therefore tell a failure from an idle line only if they let the exception through or handle
    // it.
    EXPECT_THROW(item.GetTotalBytesReceived(), EUPnPAbort);
    m_gateway.reset();
    EXPECT_THROW(item.GetTotalBytesReceived(), EUPnPAbort);  // nobody listening
}

TEST_F(UPnPLoopbackTest, OversizedOrForeignDescriptionsAreNotUsed)
{
    Start({QStringLiteral("--huge-description")});
    TUPnPDiscovery discovery(Quiet());
    discovery.HandleReply(Reply(Location()), QStringLiteral("127.0.0.1"));
    bool present = false;
    EXPECT_TRUE(ItemsOf(discovery, kUsn, &present).empty());
    // The gateway stays known although its description was of no use: the entry is kept with no
    // items.
    EXPECT_TRUE(present);

    // A reply naming a description on a host other than its sender is not fetched.
    m_gateway->Drain(100);
    discovery.HandleReply(Reply(Location()), QStringLiteral("127.0.0.2"));
    EXPECT_TRUE(ItemsOf(discovery, kUsn).empty());
    EXPECT_TRUE(m_gateway->Drain(300).isEmpty());
}

TEST_F(UPnPLoopbackTest, ControlUrlsOffTheHostAreDropped)
{
    // Either one alone is enough to lose the service: a control URL on another host, or a base
    // there that a control URL is resolved against.
    for (const QStringList& args : {QStringList{QStringLiteral("--control"), QStringLiteral("other")},
                                    QStringList{QStringLiteral("--url-base"), QStringLiteral("other")}}) {
        Start(args);
        TUPnPDiscovery discovery(Quiet());
        discovery.HandleReply(Reply(Location()), QStringLiteral("127.0.0.1"));
        EXPECT_TRUE(ItemsOf(discovery, kUsn).empty()) << args.join(QLatin1Char(' ')).toStdString();
        // The description was really asked for, so the empty list comes from the host rule and not
        // from a fetch that never took place.
        EXPECT_FALSE(m_gateway->WaitEvent(QStringLiteral("description")).isEmpty());
    }
}

TEST_F(UPnPLoopbackTest, ADeeplyNestedDescriptionIsRefusedAndLoggedOnce)
{
    Start({QStringLiteral("--deep-description"), QStringLiteral("6000")});
    test::LogCapture log;
    TUPnPDiscovery discovery(Quiet());
    // A gateway answers search after search, so the same refusal comes up again and again. The
    // entry is there after each reply, but only the first one may write a warning.
    for (int i = 0; i < 3; ++i) {
        discovery.HandleReply(Reply(Location()), QStringLiteral("127.0.0.1"));
        bool present = false;
        EXPECT_TRUE(ItemsOf(discovery, kUsn, &present).empty());
        EXPECT_TRUE(present);
    }
    EXPECT_EQ(log.Count(QtWarningMsg, QStringLiteral("nests deeper than")), 1);
    // Counts the warnings that name the host: the one about the depth has to say which gateway it
    // means, and no other warning may mention it.
    EXPECT_EQ(log.Count(QtWarningMsg, QStringLiteral("127.0.0.1")), 1);
}

// A gateway that sits on its description delays the discovery thread only: the table
// stays free for the router sources and the dialog meanwhile.
TEST_F(UPnPLoopbackTest, ASlowDescriptionDoesNotBlockTheReaders)
{
    Start({QStringLiteral("--hold-description")});
    TUPnPDiscovery::TOptions options = Quiet();
    // Long enough that the fetch cannot time out while the lock is being tried, which would leave
    // nothing in progress to test against.
    options.DescriptionTimeoutMs = 30000;
    TUPnPDiscovery discovery(options);
    std::thread fetcher([&] { discovery.HandleReply(Reply(Location()), QStringLiteral("127.0.0.1")); });
    // The gateway reports the request when it has arrived, so from here on the fetch is known to
    // be waiting. Trying the lock earlier could succeed merely because the thread had not begun.
    ASSERT_FALSE(m_gateway->WaitEvent(QStringLiteral("description")).isEmpty());
    // The fetch is in progress and held by the gateway now.
    const bool free = discovery.ServiceRoot.TryLock();
    if (free)
        discovery.ServiceRoot.Unlock();
    EXPECT_TRUE(free);
    // Before the join, because the fetcher cannot finish until the gateway lets the description
    // go, and the join would otherwise last until the timeout.
    m_gateway->Release();
    fetcher.join();
    EXPECT_EQ(ItemsOf(discovery, kUsn).size(), 1u);
}

TEST_F(UPnPLoopbackTest, ADescriptionThatNeverComesTimesOut)
{
    Start({QStringLiteral("--hold-description")});
    TUPnPDiscovery::TOptions options = Quiet();
    // The gateway holds the description throughout, so only this limit can bring HandleReply back.
    // The entry is then left without items, as after a refused description.
    options.DescriptionTimeoutMs = 300;
    TUPnPDiscovery discovery(options);
    discovery.HandleReply(Reply(Location()), QStringLiteral("127.0.0.1"));
    bool present = false;
    EXPECT_TRUE(ItemsOf(discovery, kUsn, &present).empty());
    EXPECT_TRUE(present);
    m_gateway->Release();
}

// The real search: the discovery in one namespace, the gateway in another across a
// veth. The M-SEARCH arrives byte for byte from the discovery's address, and the
// reply's headers are recognised in capitals and in small letters.
TEST(UPnPNetns, DiscoveryFindsTheGatewayOnTheLink)
{
    QX_SKIP_WITHOUT_NETNS();
    for (const char* headerCase : {"upper", "lower"}) {
        SCOPED_TRACE(headerCase);
        TNetnsLab lab;
        const auto link = lab.AddLink(QStringLiteral("10.78.7"), /*quiet=*/true);
        ASSERT_TRUE(link.Ok()) << lab.Error().toStdString();
        TUPnPGateway gateway(QStringLiteral("10.78.7.2"),
                             {QStringLiteral("--ssdp"), QStringLiteral("--header-case"), QString::fromLatin1(headerCase)},
                             link.B);
        ASSERT_TRUE(gateway.Started()) << gateway.Error().toStdString();

        std::unique_ptr<TUPnPDiscovery> discovery;
        // Its thread is made in, and stays in, the first namespace.
        ASSERT_TRUE(lab.RunIn(link.A, [&] { discovery = std::make_unique<TUPnPDiscovery>(); }));
        const QJsonObject search = gateway.WaitEvent(QStringLiteral("msearch"));
        EXPECT_EQ(search.value(QStringLiteral("from")).toString(), QStringLiteral("10.78.7.1"));
        EXPECT_EQ(QByteArray::fromHex(search.value(QStringLiteral("hex")).toString().toLatin1()), UPnPSearchRequest());

        std::map<QString, TUPnPServiceItem> items;
        // The reply is handled on the discovery's own thread, some time after the search was seen,
        // so the table is polled until the items appear. The last copy is kept for the checks that
        // follow.
        EXPECT_TRUE(WaitUntil([&] {
            items = ItemsOf(*discovery, kUsn);
            return !items.empty();
        }));
        ASSERT_EQ(items.count(QStringLiteral("uuid:wan-1")), 1u);
        EXPECT_EQ(items.at(QStringLiteral("uuid:wan-1")).ControlURL,
                  QStringLiteral("http://10.78.7.2:%1/upnp/control/WANCommonIFC1").arg(gateway.Port()));
        discovery.reset();
    }
}
