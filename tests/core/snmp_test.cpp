// The SNMP reads against Debian's real snmpd: on loopback for the three versions,
// credentials and the row cache, and inside a network namespace for counters that
// must equal the kernel's own for a veth.
#include "core/snmp.h"

#include "support/netns.h"
#include "support/qt_print.h"
#include "support/snmp_agent.h"
#include "support/wait_until.h"

#include <QDeadlineTimer>
#include <QThread>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace quellix;
using quellix::test::TNetnsLab;
using quellix::test::TSnmpAgent;

namespace {

// Each helper returns a fresh record by value. The row cache lives in the record, so a test that
// starts from one of these begins uncached and its first counter read has to walk.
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

// This does not build on V1, because a version 3 record is judged by user, level and passphrases.
// Level 2 needs both passphrases, as the validity test below spells out.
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

// --- an agent of the test's own, speaking BER byte by byte ----------------------------

// One variable of a reply: OID, ASN.1 type and the encoded value's content bytes.
struct TBerVar {
    QString Oid;
    // 0x05 is the ASN.1 NULL tag, so a variable given just an OID is encoded as 05 00.
    uint8_t Type = 0x05;
    QByteArray Value;
};

// Lengths below 128 take one byte; longer ones take a marker byte whose low bits count the length
// bytes that follow. 300 becomes 82 01 2C. Two length bytes are the most written here, so the
// content must stay within 65535 bytes.
QByteArray BerLength(qsizetype n)
{
    if (n < 128)
        return QByteArray(1, static_cast<char>(n));
    if (n < 256)
        return QByteArray("\x81") + static_cast<char>(n);
    return QByteArray("\x82") + static_cast<char>(n >> 8) + static_cast<char>(n & 0xFF);
}

// The length stands before the content, so content must already be fully encoded. That is why
// replies are built from the inside out by nested calls.
QByteArray Ber(uint8_t tag, const QByteArray& content)
{
    return static_cast<char>(tag) + BerLength(content.size()) + content;
}

// Two's complement, shortest form; `unsignedValue` keeps a leading zero for a set top bit.
QByteArray BerIntContent(int64_t value)
{
    // All eight bytes are written, highest first, and the loop below then trims them to the
    // shortest form.
    QByteArray bytes;
    for (int i = 7; i >= 0; --i)
        bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
    // A leading 00 or FF goes only while the next byte's top bit still shows the same sign. 1000
    // shrinks to 03 E8, 128 stops at 00 80 because a lone 80 would read as -128, and zero keeps
    // its one byte through the size check.
    while (bytes.size() > 1 && ((bytes[0] == 0 && !(bytes[1] & 0x80)) || (bytes[0] == '\xFF' && (bytes[1] & 0x80))))
        bytes.remove(0, 1);
    return bytes;
}

// Takes dotted text with at least two parts, since the first two are read without a check and
// share one byte as 40 * a + b: 1.3 becomes 43, or 0x2B.
QByteArray BerOid(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    QByteArray content(1, static_cast<char>(parts[0].toUInt() * 40 + parts[1].toUInt()));
    for (qsizetype i = 2; i < parts.size(); ++i) {
        uint32_t v = parts[i].toUInt();
        // Later parts are written in base 128. The lowest seven bits form the last byte, with a
        // clear top bit, and higher groups are put in front with the top bit set to say that more
        // follows. 1000 is 7 * 128 + 104 and becomes 87 68.
        QByteArray sub(1, static_cast<char>(v & 0x7F));
        // The shift happens in the condition, so a part below 128 leaves the loop at once with its
        // single byte.
        while (v >>= 7)
            sub.prepend(static_cast<char>(0x80 | (v & 0x7F)));
        content += sub;
    }
    return Ber(0x06, content);
}

// Filled by ParseBerRequest and handed to the script. BerResponse copies the version, community
// and request id back out of it, so they must stay as received.
struct TBerRequest {
    int64_t Version = 0;
    QByteArray Community;
    uint8_t Pdu = 0;  // 0xA0 get, 0xA1 getnext, 0xA5 getbulk
    int64_t RequestId = 0;
    // This is the third integer of the PDU. It means repetitions in a getbulk; in a get or getnext
    // the same place holds the error index, so scripts look at Pdu before using it.
    int64_t MaxRepetitions = 0;
    QStringList Oids;
};

// Walks the elements of one nesting level. To go into an element, a caller makes another reader
// over the content that Next returned.
class TBerReader {
public:
    explicit TBerReader(const QByteArray& bytes) : m_bytes(bytes) {}
    // The next element: its tag and content; false at the end or on a bad length.
    bool Next(uint8_t& tag, QByteArray& content)
    {
        // An element needs at least its tag and one length byte. A later failure can leave tag
        // already overwritten, but content is assigned only on success.
        if (m_pos + 2 > m_bytes.size())
            return false;
        tag = static_cast<uint8_t>(m_bytes[m_pos++]);
        qsizetype length = static_cast<uint8_t>(m_bytes[m_pos++]);
        // With the top bit set, the low seven bits say how many length bytes follow: 82 01 2C
        // gives 1, then 1 * 256 + 44 = 300.
        if (length & 0x80) {
            const int n = length & 0x7F;
            length = 0;
            for (int i = 0; i < n && m_pos < m_bytes.size(); ++i)
                length = (length << 8) | static_cast<uint8_t>(m_bytes[m_pos++]);
        }
        if (m_pos + length > m_bytes.size())
            return false;
        content = m_bytes.mid(m_pos, length);
        m_pos += length;
        return true;
    }

private:
    QByteArray m_bytes;
    qsizetype m_pos = 0;
};

// Starting from -1 when the first byte has its top bit set carries the sign into the upper bits:
// 80 gives -256 | 128 = -128, while 00 80 starts from 0 and gives 128. Empty content reads as 0.
int64_t BerInt(const QByteArray& content)
{
    int64_t value = content.isEmpty() || !(content[0] & 0x80) ? 0 : -1;
    for (const char c : content)
        value = (value << 8) | static_cast<uint8_t>(c);
    return value;
}

// The inverse of BerOid for the OIDs used here: the first byte 43 splits into 43 / 40 = 1 and 43 %
// 40 = 3.
QString BerOidText(const QByteArray& content)
{
    if (content.isEmpty())
        return {};
    QStringList parts = {QString::number(static_cast<uint8_t>(content[0]) / 40),
                         QString::number(static_cast<uint8_t>(content[0]) % 40)};
    uint32_t v = 0;
    for (qsizetype i = 1; i < content.size(); ++i) {
        // Seven bits are added per byte until one comes with a clear top bit. For 87 68, v is 7
        // and then 7 * 128 + 104 = 1000, which is appended before v restarts at 0.
        v = (v << 7) | (static_cast<uint8_t>(content[i]) & 0x7F);
        if (!(content[i] & 0x80)) {
            parts << QString::number(v);
            v = 0;
        }
    }
    return parts.join(QLatin1Char('.'));
}

// Peels the layers in order: the outer sequence, then version, community and PDU, then the PDU's
// three integers and its list of variables. On false the request may be partly filled, so the
// caller has to discard it.
bool ParseBerRequest(const QByteArray& datagram, TBerRequest& request)
{
    uint8_t tag = 0;
    QByteArray message, part, pdu;
    TBerReader outer(datagram);
    if (!outer.Next(tag, message) || tag != 0x30)
        return false;
    TBerReader fields(message);
    if (!fields.Next(tag, part))
        return false;
    request.Version = BerInt(part);
    // The PDU's own tag is the kind of request, so it goes straight into Pdu and is not compared
    // with anything here.
    if (!fields.Next(tag, request.Community) || !fields.Next(request.Pdu, pdu))
        return false;
    TBerReader body(pdu);
    QByteArray id, second, third, list;
    // The second integer is read just to step over it and reach the third.
    if (!body.Next(tag, id) || !body.Next(tag, second) || !body.Next(tag, third) || !body.Next(tag, list))
        return false;
    request.RequestId = BerInt(id);
    request.MaxRepetitions = BerInt(third);
    TBerReader binds(list);
    QByteArray bind;
    // Each binding is a sequence of OID and value. The OID is kept and the value ignored, as a
    // read request carries nothing useful there.
    while (binds.Next(tag, bind)) {
        TBerReader one(bind);
        QByteArray oid;
        if (one.Next(tag, oid))
            request.Oids << BerOidText(oid);
    }
    return true;
}

// Echoes the request's version, community and id, since a client pairs a reply with its request by
// that id. With no variables the list is still present, as the empty sequence 30 00.
QByteArray BerResponse(const TBerRequest& request, long errorStatus, const QList<TBerVar>& vars)
{
    QByteArray binds;
    for (const TBerVar& var : vars)
        binds += Ber(0x30, BerOid(var.Oid) + Ber(var.Type, var.Value));
    // 0xA2 is the tag of a response PDU. The error index after the status is fixed at 0, so a
    // refusal does not say which variable caused it.
    const QByteArray pdu = Ber(0xA2, Ber(0x02, BerIntContent(request.RequestId)) + Ber(0x02, BerIntContent(errorStatus)) +
                                         Ber(0x02, BerIntContent(0)) + Ber(0x30, binds));
    return Ber(0x30, Ber(0x02, BerIntContent(request.Version)) + Ber(0x04, request.Community) + pdu);
}

// A UDP agent on loopback answering every request through a script.
class TScriptedAgent {
public:
    struct TAnswer {
        long ErrorStatus = 0;
        QList<TBerVar> Vars;
    };
    using TScript = std::function<TAnswer(const TBerRequest&)>;

    explicit TScriptedAgent(TScript script) : m_script(std::move(script))
    {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // The port stays zero in the zeroed address, so the kernel picks a free one and
        // getsockname reads it back. Several agents can thus run at the same time without agreeing
        // on ports.
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof sa;
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&sa), &size) == 0)
            m_port = ntohs(sa.sin_port);
        // Started last, because Serve uses the socket and the script at once. The thread holds
        // this pointer, so the object must stay where it was built.
        m_thread = std::thread([this] { Serve(); });
    }
    ~TScriptedAgent()
    {
        // The order matters: the flag ends the loop, join waits until Serve has left it, and only
        // then is the socket closed, so the thread cannot poll a descriptor number that was
        // already given up.
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
    }
    QString Target() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }
    int Requests() const { return m_requests.load(); }
    // Returns a copy taken under the lock, because the serving thread may append while a test
    // looks at the list.
    QList<uint8_t> Pdus()
    {
        std::lock_guard guard(m_lock);
        return m_pdus;
    }

private:
    void Serve()
    {
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            // The wait is limited to 20 ms so that m_stop is looked at regularly even when no
            // datagram comes; otherwise the destructor's join could hang.
            if (::poll(&p, 1, 20) <= 0)
                continue;
            // Larger than any UDP payload over IPv4, so a request is not cut short.
            QByteArray buffer(65536, '\0');
            sockaddr_in from{};
            socklen_t size = sizeof from;
            const ssize_t got = ::recvfrom(m_fd, buffer.data(), static_cast<size_t>(buffer.size()), 0,
                                           reinterpret_cast<sockaddr*>(&from), &size);
            TBerRequest request;
            // A datagram that does not parse is neither counted nor answered; to the client it
            // looks like a lost packet.
            if (got <= 0 || !ParseBerRequest(buffer.left(got), request))
                continue;
            // Both the count and the PDU log are updated before the reply goes out. Once a client
            // call has returned with that reply, a test can read them and find the request
            // included.
            ++m_requests;
            {
                std::lock_guard guard(m_lock);
                m_pdus << request.Pdu;
            }
            // The script runs on this thread, not the test's, so anything it shares with the test
            // by reference needs its own synchronisation.
            const TAnswer answer = m_script(request);
            const QByteArray reply = BerResponse(request, answer.ErrorStatus, answer.Vars);
            ::sendto(m_fd, reply.constData(), static_cast<size_t>(reply.size()), 0,
                     reinterpret_cast<const sockaddr*>(&from), size);
        }
    }

    TScript m_script;
    int m_fd = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_requests{0};
    std::mutex m_lock;
    QList<uint8_t> m_pdus;
    std::thread m_thread;
};

TBerVar Text(const QString& oid, const QByteArray& text)
{
    return {oid, 0x04, text};
}

// The default type 0x02 is INTEGER; the scripts pass 0x41, Counter32, for octet and packet
// counters.
TBerVar Number(const QString& oid, int64_t value, uint8_t type = 0x02)
{
    return {oid, type, BerIntContent(value)};
}

QString Column(const char* column, int64_t index)
{
    return QLatin1String(column) + QLatin1Char('.') + QString::number(index);
}

// The index after which a walk step asks (0 for a column OID).
int64_t AskedIndex(const TBerRequest& request, const char* column)
{
    // Only the first OID is looked at: the scripts assume that a walk moves its columns forward
    // together and names the given column first.
    const QString oid = request.Oids.value(0);
    // A bare column is tested for first, since its last part is the column number and not a row:
    // the ifDescr column would otherwise read as row 2. For a row OID ending in .50 the result is
    // 50, and the script goes on from 51.
    return oid == QLatin1String(column) ? 0 : oid.section(QLatin1Char('.'), -1).toLongLong();
}

}  // namespace

TEST(Snmp, PeerNameTakesOnlyAHostAndAPort)
{
    // Covers the default port 161, trimming of blanks, and IPv6, where an address without a port
    // is given brackets so that its colons cannot be mistaken for a port separator.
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
    // A transport prefix is refused, so a target cannot choose tcp or a unix socket. Ports 0 and
    // 70000 fall outside 1 to 65535.
    for (const char* bad : {"", "tcp:10.0.0.1:161", "unix:/tmp/agent", "10.0.0.1:0", "10.0.0.1:70000", "a b",
                            "[fd00::1", "[fd00::1]x", "host/path"})
        EXPECT_THROW(SnmpPeerName(QString::fromLatin1(bad)), ESnmpError) << bad;
}

TEST(Snmp, ColumnMembershipGoesBySubIdentifiers)
{
    // The column ends in .2, so comparing plain text prefixes would also accept .20.1. The
    // column's own OID is no member either, as it has no row index.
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
    // The community stays empty from here on, so the valid version 3 cases below also show that
    // version 3 does not need one.
    info.Community.clear();
    EXPECT_FALSE(SnmpIsValid(info));
    info.Version = 3;
    EXPECT_FALSE(SnmpIsValid(info));  // no user
    info.UserName = QStringLiteral("u");
    const struct {
        uint8_t level;
        const char* auth;
        const char* priv;
        // Level 0 needs just the user, level 1 also an authentication passphrase, level 2 both
        // passphrases, and level 3 is out of range however much is filled in.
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
    // The count is kept in the record and not in the send object: two objects made from the same
    // record get consecutive ids, and RequestId holds the last one given out.
    const int first = CreateSnmpSend(info)->Id();
    EXPECT_EQ(CreateSnmpSend(info)->Id(), first + 1);
    EXPECT_EQ(info.RequestId, first + 1);
}

// One snmpd serves the whole suite, so tests must not change its state. What differs between tests
// is kept in their own TCommInfo records.
class SnmpAgentTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Without a usable snmpd the pointer stays null. SetUp asks the same question and skips
        // before it touches the pointer, so that check has to come first there.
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
    // The loop variable is a copy, so each version starts with an empty cache and does its own
    // walk.
    for (TCommInfo info : {V1(Target()), V2c(Target()), V3(Target())}) {
        SCOPED_TRACE(info.Version);
        QStringList names;
        QList<int> statuses;
        ASSERT_TRUE(SnmpGetInterfaces(info, names, statuses));
        EXPECT_TRUE(names.contains(QStringLiteral("lo"))) << names.join(QLatin1Char(',')).toStdString();
        EXPECT_EQ(statuses.size(), names.size());
        // 1 is up in ifOperStatus.
        for (const int status : statuses)
            EXPECT_EQ(status, 1);

        uint32_t in1 = 0, out1 = 0, inP1 = 0, outP1 = 0;
        ASSERT_TRUE(SnmpGetInterfaceCounters(info, QStringLiteral("lo"), in1, out1, inP1, outP1));
        EXPECT_TRUE(info.Cached);
        // After a successful walk the record holds the OID of the found row, the column plus its
        // index, in place of the bare column.
        EXPECT_TRUE(info.OidDescr.startsWith(QLatin1String(snmp_oid::kIfDescr) + QLatin1Char('.')));
        EXPECT_GT(in1, 0u);  // the walk itself crossed lo
        // The cached row: one GetRequest.
        uint32_t in2 = 0, out2 = 0, inP2 = 0, outP2 = 0;
        ASSERT_TRUE(SnmpGetInterfaceCounters(info, QStringLiteral("lo"), in2, out2, inP2, outP2));
        EXPECT_TRUE(info.Cached);
        // Unsigned subtraction survives a counter wrap: from 4294967290 to 10 the difference is
        // 16. A counter that fell by 5 would give 4294967291, above the limit of 2^31.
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
    // Zero turns GETBULK off even though version 2c has it, so the same walk must also work in
    // single steps.
    info.MaxRepetitions = 0;
    uint32_t in = 0, out = 0, inP = 0, outP = 0;
    EXPECT_TRUE(SnmpGetInterfaceCounters(info, QStringLiteral("lo"), in, out, inP, outP));
}

TEST_F(SnmpAgentTest, NamesMatchExactlyAndCaseSensitively)
{
    TCommInfo info = V2c(Target());
    // The sevens are markers: a failed read must leave the caller's values as they were, which a
    // start at zero could not show.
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
    // Long enough for a key to be made from it, so the request goes out and is turned down by the
    // agent. That gives false, whereas the short passphrase below throws.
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
    // The record has just worked. A session still carrying the old community would succeed again,
    // so the failure shows that the changed field is taken up.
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
        // Swaps the last part of each cached OID for 99999 and leaves Cached set, so the next call
        // asks for a row the agent does not have.
        for (QString* oid : {&info.OidDescr, &info.OidInOctets, &info.OidOutOctets, &info.OidInUcast,
                             &info.OidOutUcast})
            *oid = oid->section(QLatin1Char('.'), 0, -2) + QStringLiteral(".99999");
        EXPECT_FALSE(SnmpGetInterfaceCounters(info, QStringLiteral("lo"), in, out, inP, outP));
        EXPECT_FALSE(info.Cached);
        // The failed poll must also put the bare column back, because that is where the next walk
        // starts.
        EXPECT_EQ(info.OidDescr, QLatin1String(snmp_oid::kIfDescr));
        EXPECT_TRUE(SnmpGetInterfaceCounters(info, QStringLiteral("lo"), in, out, inP, outP));
        EXPECT_TRUE(info.Cached);
    }
}

TEST_F(SnmpAgentTest, NoAgentMeansNoReplyNotAnError)
{
    // Picks port 1, or 2 should the test agent itself be on 1, so that the request does not reach
    // that agent.
    TCommInfo info = V2c(QStringLiteral("127.0.0.1:%1").arg(s_agent->Port() == 1 ? 2 : 1));
    uint32_t in = 0, out = 0, inP = 0, outP = 0;
    EXPECT_FALSE(SnmpGetInterfaceCounters(info, QStringLiteral("lo"), in, out, inP, outP));
    TCommInfo v3 = V3(info.Target);
    EXPECT_FALSE(SnmpGetInterfaceCounters(v3, QStringLiteral("lo"), in, out, inP, outP));
}

// --- hostile agents ----------------------------------------------------------------

// A reply with thousands of variables to a request for a few is dropped unread:
// one poll never holds more than it asked for.
TEST(SnmpHostileAgent, AReplyWithThousandsOfVariablesIsDroppedUnread)
{
    // Every request gets 1000 rows of two variables, 2000 in all, whatever it asked for.
    TScriptedAgent agent([](const TBerRequest&) {
        TScriptedAgent::TAnswer answer;
        for (int i = 1; i <= 1000; ++i)
            answer.Vars << Text(Column(snmp_oid::kIfDescr, i), "eth" + QByteArray::number(i))
                        << Number(Column(snmp_oid::kIfOperStatus, i), 1);
        return answer;
    });
    TCommInfo info = V2c(agent.Target());
    QStringList names;
    QList<int> statuses;
    EXPECT_FALSE(SnmpGetInterfaces(info, names, statuses));
    EXPECT_TRUE(names.isEmpty());
    // The dropped reply must end the walk: it is neither asked for again nor followed by another
    // step.
    EXPECT_EQ(agent.Requests(), 1);

    // The same reply to a plain get of two OIDs, through the send object itself, to show that the
    // bound does not depend on the walk.
    TSnmpSend send(info);
    send.Oids = {Column(snmp_oid::kIfDescr, 1), Column(snmp_oid::kIfOperStatus, 1)};
    EXPECT_FALSE(send.Send(spGet));
    EXPECT_TRUE(send.Vars.isEmpty());
    uint32_t in = 7, out = 7, inP = 7, outP = 7;
    EXPECT_FALSE(SnmpGetInterfaceCounters(info, QStringLiteral("eth1"), in, out, inP, outP));
    EXPECT_EQ(in, 7u);
    EXPECT_EQ(info.MaxRepetitions, 50);  // no reply, so no back-off either
}

// An agent whose table never ends (every step answers the next rows, as many as
// asked): the walk stops at kMaxSnmpRows rows, for the interface list and for the
// counters alike.
TEST(SnmpHostileAgent, AnEndlessTableIsWalkedNoFurtherThanTheRowBound)
{
    TScriptedAgent lister([](const TBerRequest& request) {
        TScriptedAgent::TAnswer answer;
        const int64_t from = AskedIndex(request, snmp_oid::kIfDescr);
        // A getbulk is answered with as many rows as it asked for and a getnext with one. With 50
        // repetitions the steps return rows 1 to 50, then 51 to 100, and so on without end.
        const int64_t rows = request.Pdu == 0xA5 ? request.MaxRepetitions : 1;
        // The variables are laid out row by row, one for each requested column, which is the order
        // a getbulk reply uses.
        for (int64_t i = from + 1; i <= from + rows; ++i)
            answer.Vars << Text(Column(snmp_oid::kIfDescr, i), QByteArray(300, 'x') + QByteArray::number(i))
                        << Number(Column(snmp_oid::kIfOperStatus, i), 1);
        return answer;
    });
    TCommInfo info = V2c(lister.Target());
    QStringList names;
    QList<int> statuses;
    // Reaching the bound still counts as success here: a shortened list is usable. The counter
    // walk below fails instead, as it has not found its interface.
    EXPECT_TRUE(SnmpGetInterfaces(info, names, statuses));
    EXPECT_EQ(names.size(), kMaxSnmpRows);
    EXPECT_EQ(names.first().size(), 255);  // a DisplayString's most
    // At 50 rows a step this is the number of steps needed to reach the bound, with one to spare.
    EXPECT_LE(lister.Requests(), kMaxSnmpRows / 50 + 1);

    TScriptedAgent counters([](const TBerRequest& request) {
        TScriptedAgent::TAnswer answer;
        const int64_t from = AskedIndex(request, snmp_oid::kIfDescr);
        const int64_t rows = request.Pdu == 0xA5 ? request.MaxRepetitions : 1;
        for (int64_t i = from + 1; i <= from + rows; ++i)
            answer.Vars << Text(Column(snmp_oid::kIfDescr, i), "lan" + QByteArray::number(i))
                        << Number(Column(snmp_oid::kIfInOctets, i), 1, 0x41)
                        << Number(Column(snmp_oid::kIfOutOctets, i), 1, 0x41)
                        << Number(Column(snmp_oid::kIfInUcastPkts, i), 1, 0x41)
                        << Number(Column(snmp_oid::kIfOutUcastPkts, i), 1, 0x41);
        return answer;
    });
    TCommInfo walk = V2c(counters.Target());
    uint32_t in = 7, out = 7, inP = 7, outP = 7;
    // The agent's names are lan1, lan2 and so on, so wan has no match and the walk runs until the
    // bound stops it.
    EXPECT_FALSE(SnmpGetInterfaceCounters(walk, QStringLiteral("wan"), in, out, inP, outP));
    EXPECT_EQ(in, 7u);
    EXPECT_FALSE(walk.Cached);
    EXPECT_LE(counters.Requests(), kMaxSnmpRows / 50 + 1);
}

// A cached row refused with an error status: noSuchName says the row is gone (walk
// again next time); any other status concerns the agent, so the call fails and the
// cache stays, and the next poll asks the row again, without a walk.
TEST(SnmpHostileAgent, ACachedRowRefusedWithAnotherErrorKeepsTheCache)
{
    // Written by the test and read on the agent's thread, hence atomic.
    std::atomic<long> refusal{0};
    TScriptedAgent agent([&](const TBerRequest& request) {
        TScriptedAgent::TAnswer answer;
        // Only a GetRequest is refused, which is how a cached row is polled. Walks use getbulk and
        // are still answered, so the first read of each case can fill the cache.
        if (request.Pdu == 0xA0 && refusal.load() != 0) {
            answer.ErrorStatus = refusal.load();
            return answer;
        }
        const int64_t index = 3;
        answer.Vars << Text(Column(snmp_oid::kIfDescr, index), "wan")
                    << Number(Column(snmp_oid::kIfInOctets, index), 1000, 0x41)
                    << Number(Column(snmp_oid::kIfOutOctets, index), 2000, 0x41)
                    << Number(Column(snmp_oid::kIfInUcastPkts, index), 10, 0x41)
                    << Number(Column(snmp_oid::kIfOutUcastPkts, index), 20, 0x41);
        return answer;
    });
    struct Case {
        long status;
        bool keptCached;
    } cases[] = {{kSnmpTooBig, true}, {kSnmpGenErr, true}, {16 /* authorizationError */, true},
                 {13 /* resourceUnavailable */, true}, {kSnmpNoSuchName, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        refusal = 0;
        // A new record for each case, so the cache state left by the previous status does not
        // carry over.
        TCommInfo info = V2c(agent.Target());
        uint32_t in = 0, out = 0, inP = 0, outP = 0;
        ASSERT_TRUE(SnmpGetInterfaceCounters(info, QStringLiteral("wan"), in, out, inP, outP));
        ASSERT_TRUE(info.Cached);
        EXPECT_EQ(in, 1000u);
        const QString cachedDescr = info.OidDescr;
        EXPECT_EQ(cachedDescr, Column(snmp_oid::kIfDescr, 3));

        refusal = c.status;
        in = 0;
        EXPECT_FALSE(SnmpGetInterfaceCounters(info, QStringLiteral("wan"), in, out, inP, outP));
        EXPECT_EQ(in, 0u);
        EXPECT_EQ(info.Cached, c.keptCached);
        EXPECT_EQ(info.OidDescr, c.keptCached ? cachedDescr : QString::fromLatin1(snmp_oid::kIfDescr));
        // Even tooBig must not shrink the repetitions here: the refused request was a get, which
        // has none.
        EXPECT_EQ(info.MaxRepetitions, 50);

        // The agent answers again: a kept cache is asked with one GetRequest.
        refusal = 0;
        const QList<uint8_t> before = agent.Pdus();
        EXPECT_TRUE(SnmpGetInterfaceCounters(info, QStringLiteral("wan"), in, out, inP, outP));
        EXPECT_EQ(in, 1000u);
        // Keeps just the PDUs logged during the last call. The list must hold exactly one entry: a
        // get for a kept cache, or a getbulk where the walk starts again.
        const QList<uint8_t> after = agent.Pdus().mid(before.size());
        EXPECT_EQ(after, QList<uint8_t>({static_cast<uint8_t>(c.keptCached ? 0xA0 : 0xA5)}));
    }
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
    // Port 161 is the default that SnmpPeerName adds, so the records below can name the bare
    // address.
    TSnmpAgent agent(QStringLiteral("10.78.5.1"), 161, link.A);
    ASSERT_TRUE(agent.Started()) << agent.Error().toStdString();

    for (TCommInfo info : {V2c(QStringLiteral("10.78.5.1")), V3(QStringLiteral("10.78.5.1"))}) {
        SCOPED_TRACE(info.Version);
        // Taken anew for each version, so the traffic of the previous round is already in the
        // starting count.
        const auto before = test::KernelCounters(link.A, link.Veth.Name1);
        ASSERT_TRUE(before.Ok);
        uint64_t sent = 0;
        ASSERT_TRUE(lab.RunIn(link.B, [&] {
            const int fd = test::BoundUdpSocket("10.78.5.2", 0);
            ASSERT_GE(fd, 0);
            sent = test::SendDatagrams(fd, "10.78.5.1", 9, 200, 1200);
            ::close(fd);
        }));
        // A fatal assertion inside the lambda leaves just the lambda; sent then stays 0 and the
        // test stops here.
        ASSERT_GT(sent, 0u);

        uint32_t in = 0, out = 0, inP = 0, outP = 0;
        bool seen = false;
        test::TKernelCounters after;
        // The agent may answer from a short-lived cache: read until the traffic shows.
        const QDeadlineTimer deadline(test::kStartBoundMs);
        while (!seen && !deadline.hasExpired()) {
            bool ok = false;
            ASSERT_TRUE(lab.RunIn(link.B, [&] {
                ok = SnmpGetInterfaceCounters(info, link.Veth.Name1, in, out, inP, outP);
            }));
            // Read after every poll, so that the kernel's count is an upper bound for the reading
            // just taken. The polls themselves cross the veth too, which is why bounds are checked
            // and not equality.
            after = test::KernelCounters(link.A, link.Veth.Name1);
            ASSERT_TRUE(ok);
            // The kernel's 64-bit count is cut to 32 bits to match the SNMP counter. If before is
            // 4294967000 and in is 239704, the difference is 240000 despite the wrap.
            seen = uint32_t(in - uint32_t(before.RxBytes)) >= sent;
            if (!seen)
                QThread::msleep(250);
        }
        ASSERT_TRUE(seen) << "snmpd never reported the traffic";
        ASSERT_TRUE(after.Ok);
        // Modulo 2^32: the reading is not past the kernel's later count.
        EXPECT_LT(uint32_t(uint32_t(after.RxBytes) - in), 0x80000000u);
        // The sent direction gets just this upper bound, as the test's traffic flows into the
        // router.
        EXPECT_LT(uint32_t(uint32_t(after.TxBytes) - out), 0x80000000u);
        EXPECT_GE(uint32_t(in - uint32_t(before.RxBytes)), uint32_t(sent));
    }
}
