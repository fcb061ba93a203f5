/*
 * Exercises mail sending from the parsing of hosts and recipients up to whole deliveries over SMTP
 * and through the HTTPS relay. The parsing and hourly-limit tests need no server: they compare
 * results directly or aim at a closed loopback port, where an attempt fails fast. The delivery
 * tests start a Python server process, point the settings at its port and at the test CA, send,
 * and then read back the events the server recorded. Those events are a queue, so a test that
 * sends several times takes the events of one send before it starts the next.
 */
#include "general/email.h"

#include "general/date_time.h"
#include "general/lang.h"
#include "support/python_process.h"
#include "support/qt_print.h"
#include "support/test_pki.h"
#include "support/wait_until.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <ctime>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace quellix;
using namespace quellix::test;

namespace {

// Holds the process in UTC for one scope. Its destructor also releases the fixed clock, so a test
// that fixes the time needs no other clean-up, even when an assertion leaves it early.
class UtcZone {
public:
    // The old value is read in the initializer, before the body overwrites it. tzset makes the C
    // library take up the changed variable.
    UtcZone() : m_saved(qgetenv("TZ")) { qputenv("TZ", "UTC"); tzset(); }
    ~UtcZone()
    {
        // A null array means the variable was not set at all, so it is removed again; setting it
        // to an empty text instead would leave a different environment behind.
        if (m_saved.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", m_saved);
        tzset();
        ResetClock();
    }

private:
    QByteArray m_saved;
};

// Returned as a unique_ptr because SendAsync takes the message over, while Send only borrows it
// through a reference and may fill in its sender name.
std::unique_ptr<TEmailMessage> Message(const QString& recipients, const QString& subject = "Hello",
                                       const QString& body = "Body text")
{
    auto msg = std::make_unique<TEmailMessage>();
    msg->Recipients = recipients;
    msg->Subject = subject;
    msg->Body = body;
    return msg;
}

QStringList Strings(const QJsonValue& array)
{
    QStringList out;
    for (const QJsonValue& v : array.toArray())
        out << v.toString();
    return out;
}

// Events of one session up to its message (or all, when none comes within the wait).
QList<QJsonObject> SessionEvents(TPythonServer& server, int waitMs = kStartBoundMs)
{
    // An empty object from NextEvent means that nothing came within waitMs. The wait applies to
    // each event, not to the whole session, and a session without a message costs one full wait at
    // its end, which is why tests expecting a refusal pass a short one.
    QList<QJsonObject> events;
    for (;;) {
        const QJsonObject e = server.NextEvent(waitMs);
        if (e.isEmpty())
            return events;
        events << e;
        if (e.value("event").toString() == "message")
            return events;
    }
}

QJsonObject MessageOf(const QList<QJsonObject>& events)
{
    // Without a message event the result is an empty object, so callers check isEmpty() both to
    // require a delivery and to rule one out.
    for (const QJsonObject& e : events) {
        if (e.value("event").toString() == "message")
            return e;
    }
    return QJsonObject();
}

bool HasAuth(const QList<QJsonObject>& events)
{
    return std::any_of(events.begin(), events.end(),
                       [](const QJsonObject& e) { return e.value("event").toString() == "auth"; });
}

}  // namespace

// --- pieces without a server ------------------------------------------------------

TEST(EmailSettings, ParseHostPortAcceptsHostsAndRangeCheckedPorts)
{
    // Port 0 in the result means that the text named no port; a written port must lie in 1 to
    // 65535, so "mail:0" fails. Several colons without brackets are accepted only as an IPv6
    // address: "2001:db8::25" is all host, while "a:1:2" is neither an address nor a host with a
    // port.
    struct Case { const char* text; bool ok; const char* host; int port; } cases[] = {
        {"smtp.example.org", true, "smtp.example.org", 0},
        {"smtp.example.org:2525", true, "smtp.example.org", 2525},
        {"127.0.0.1:1", true, "127.0.0.1", 1},
        {"mail:65535", true, "mail", 65535},
        {"::1", true, "::1", 0},
        {"2001:db8::25", true, "2001:db8::25", 0},
        {"[::1]:587", true, "::1", 587},
        {"[::1]", true, "::1", 0},
        {"", false, "", 0},
        {":25", false, "", 0},
        {"mail:0", false, "", 0},
        {"mail:65536", false, "", 0},
        {"mail:", false, "", 0},
        {"mail:25x", false, "", 0},
        {"mail:-1", false, "", 0},
        {"a:1:2", false, "", 0},
        {"[::1]:", false, "", 0},
        {"[::1]x", false, "", 0},
        {"[mail]:25", false, "", 0},
        {"mail server", false, "", 0},
        {"mail\r\nRCPT", false, "", 0},
    };
    for (const Case& c : cases) {
        // Start values no case expects: they show that a parsed text sets both results, port 0
        // included, and that a refused one leaves the caller's host as it was.
        QString host = QStringLiteral("unchanged");
        int port = -1;
        EXPECT_EQ(ParseHostPort(QString::fromLatin1(c.text), host, port), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(host, QString::fromLatin1(c.host)) << c.text;
            EXPECT_EQ(port, c.port) << c.text;
        } else {
            EXPECT_EQ(host, QStringLiteral("unchanged")) << c.text;
        }
    }
}

TEST(EmailSettings, SetHost)
{
    // More lenient than ParseHostPort: nothing is refused, and a bad port falls back to 0. "a:1:2"
    // is cut at its first colon, giving host "a" and the rest "1:2", which is not a number, so
    // port 25 becomes 0.
    struct Case { int portBefore; const char* text; const char* host; int port; } cases[] = {
        {465, "smtp.example.org", "smtp.example.org", 465},  // no colon keeps the port
        {0, "smtp.example.org:2525", "smtp.example.org", 2525},
        {25, "smtp.example.org:abc", "smtp.example.org", 0},  // not a number: the default port
        {25, "smtp.example.org:", "smtp.example.org", 0},
        {25, "a:1:2", "a", 0},
        // IPv6 addresses are never cut at their first colon.
        {25, "::1", "::1", 25},
        {25, "[::1]:2525", "::1", 2525},
        {25, "[fe80::1]", "fe80::1", 25},
    };
    for (const Case& c : cases) {
        TEmailSettings s;
        s.Port = c.portBefore;
        s.SetHost(c.text);
        EXPECT_EQ(s.Host, c.host) << c.text;
        EXPECT_EQ(s.Port, c.port) << c.text;
    }
    // The relay's address and sender are settings with their defaults, not fixed texts.
    const TEmailSettings defaults;
    EXPECT_EQ(defaults.RelayUrl, kDefaultRelayUrl);
    EXPECT_TRUE(defaults.RelayUrl.endsWith("/common/sendmail"));
    EXPECT_EQ(defaults.RelayFromAddress, kDefaultRelayFromAddress);
}

TEST(EmailMessage, SplitRecipients)
{
    struct Case { const char* text; bool semicolons; QStringList entries; } cases[] = {
        {"a@x.org, b@y.org", false, {"a@x.org", "b@y.org"}},
        {"a@x.org;b@y.org", false, {"a@x.org;b@y.org"}},
        {"a@x.org; b@y.org,,  ", true, {"a@x.org", "b@y.org"}},
        {"\t a@x.org \x01", true, {"a@x.org"}},
        {"\"Doe, John\" <j@x.org>, k@x.org", true, {"\"Doe, John\" <j@x.org>", "k@x.org"}},
        {"", true, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SplitRecipients(QString::fromUtf8(c.text), c.semicolons), c.entries) << c.text;
    // The envelope takes the bare address: the display name and angle brackets go, and an entry
    // without them passes unchanged.
    EXPECT_EQ(EnvelopeAddress("\"Doe, John\" <j@x.org>"), "j@x.org");
    EXPECT_EQ(EnvelopeAddress("k@x.org"), "k@x.org");
}

TEST(EmailMessage, TextBodyRule)
{
    // The rule applies to exactly one attachment, not empty, of type text/plain or text/html in
    // either letter case. A second attachment switches it off even when both are text, as there is
    // then no single candidate for the body.
    struct Case { std::vector<TEmailAttachment> attachments; bool applies; } cases[] = {
        {{TEmailAttachment("r.htm", "TEXT/HTML", QByteArray("<p>x</p>"))}, true},
        {{TEmailAttachment("r.txt", "text/plain", QByteArray("x"))}, true},
        {{TEmailAttachment("r.txt", "text/plain", QByteArray())}, false},
        {{TEmailAttachment("r.csv", "text/csv", QByteArray("x"))}, false},
        {{TEmailAttachment("r.htm", "text/html", QByteArray("x")), TEmailAttachment("b", "text/plain", QByteArray("y"))},
         false},
        {{}, false},
    };
    for (const Case& c : cases) {
        TEmailMessage msg;
        msg.Attachments = c.attachments;
        EXPECT_EQ(FindTextBody(msg) != nullptr, c.applies);
    }

    QBuffer stream;
    stream.setData("from the stream");
    stream.open(QIODevice::ReadOnly);
    // The stream stands after "from " when the attachment is made; the full text is still
    // expected, so the content must be read from the start and not from the current position.
    stream.seek(5);
    EXPECT_EQ(TEmailAttachment("a", "text/plain", stream).Content, QByteArray("from the stream"));
}

TEST(EmailMessage, LineBreaksInHeaderTextsAreRejected)
{
    // A CR or LF alone is enough to be refused, in the recipients, the subject or the sender name,
    // since a line break there could start a further header or SMTP command.
    struct Case { const char* recipients; const char* subject; const char* fromName; } cases[] = {
        {"a@x.org\r\nRCPT TO:<b@y.org>", "s", "n"},
        {"a@x.org", "Hi\r\nBcc: evil@y.org", "n"},
        {"a@x.org", "s", "Name\nX-Header: 1"},
        {"a@x.org", "s\r", "n"},
    };
    for (const Case& c : cases) {
        TEmailMessage msg;
        msg.Recipients = c.recipients;
        msg.Subject = c.subject;
        msg.FromName = c.fromName;
        QString error;
        EXPECT_FALSE(CheckHeaderTexts(msg, error)) << c.recipients << c.subject << c.fromName;
        EXPECT_FALSE(error.isEmpty());

        // Both ways of sending refuse before any connection is made.
        TEmailSettings settings;
        settings.Host = "127.0.0.1";
        settings.Port = ClosedLoopbackPort();
        settings.RelayUrl = QStringLiteral("https://127.0.0.1:%1/common/sendmail").arg(settings.Port);
        for (bool automatic : {false, true}) {
            settings.UseAutomatic = automatic;
            TEmailSender sender;
            QString sendError;
            EXPECT_FALSE(sender.Send(settings, msg, sendError));
            // The same text as from CheckHeaderTexts proves the early refusal: an attempt that had
            // reached the closed port would report a server that could not be reached.
            EXPECT_EQ(sendError, error);
        }
    }
}

TEST(EmailMessage, RelayDocument)
{
    TEmailSettings settings;
    settings.RelayFromAddress = "robot@relay.test";
    TEmailMessage msg;
    msg.FromName = "Quellix";
    msg.Recipients = " a@x.org, b@y.org;c@z.org ,";
    msg.Subject = "Usage \"today\"";
    msg.Body = "Body";
    msg.Attachments.emplace_back("r.csv", "text/csv", QByteArray("a,b\r\n"));
    // An attachment without content is left out: the expected document lists r.csv alone.
    msg.Attachments.emplace_back("empty.bin", "application/octet-stream", QByteArray());
    // Compared as text, so the order of the members counts as well as their values. The
    // attachment's five bytes "a,b\r\n" appear in Base64 as "YSxiDQo=".
    EXPECT_EQ(BuildRelayDocument(settings, msg).toStdString(),
              R"({"from":{"email":"robot@relay.test","name":"Quellix"},)"
              R"("personalizations":[{"to":[{"email":"a@x.org"},{"email":"b@y.org;c@z.org"}],)"
              R"("subject":"Usage \"today\""}],"content":[{"type":"text/plain","value":"Body"}],)"
              R"("attachments":[{"content":"YSxiDQo=","filename":"r.csv","type":"text/csv",)"
              R"("disposition":"attachment"}]})");

    // The single text attachment becomes the content; no attachments member then.
    msg.Attachments.pop_back();
    // With the empty attachment removed, this one is alone and falls under the single-text rule:
    // its HTML replaces the message's Body in the content.
    msg.Attachments.front() = TEmailAttachment("r.htm", "text/html", QByteArray("<p>Ü</p>"));
    const auto doc = nlohmann::ordered_json::parse(BuildRelayDocument(settings, msg).toStdString());
    EXPECT_EQ(doc["content"][0]["type"], "text/html");
    EXPECT_EQ(doc["content"][0]["value"], "<p>Ü</p>");
    EXPECT_FALSE(doc.contains("attachments"));
}

// --- the per-hour limit -------------------------------------------------------------

TEST(EmailSender, HourlyLimitIsKeyedByTheAbsoluteHour)
{
    // Keeps the hours below the same on every machine. If hours were taken from local time, a zone
    // at UTC+5:30 would turn 10:15 and 10:45 into 15:45 and 16:15, which are two different hours.
    UtcZone zone;
    SetClockFixed(QDateTime(QDate(2024, 3, 5), QTime(10, 15), Qt::UTC));
    TEmailSettings settings;  // a refused connection: each attempt fails fast but counts
    settings.Host = "127.0.0.1";
    settings.Port = ClosedLoopbackPort();
    TEmailSender sender;
    sender.SetMaxPerHour(12);

    // Send returns false both for the refused connection and for the limit, so the error text is
    // handed back to tell the two apart.
    const auto attempt = [&] {
        auto msg = Message("a@x.org");
        QString error;
        EXPECT_FALSE(sender.Send(settings, *msg, error));
        return error;
    };
    const QString limitText = "Too many emails sent per hour (12 max)";
    for (int i = 0; i < 12; ++i)
        EXPECT_NE(attempt(), limitText) << i;
    // Twelve attempts have used up the hour although none was delivered, so the limit counts
    // attempts and not successes. The thirteenth is turned away.
    EXPECT_EQ(attempt(), limitText);

    AdvanceClock(30 * 60 * 1000);  // 10:45, still the same hour
    EXPECT_EQ(attempt(), limitText);

    // It is now 10:45 on the next day. A counter keyed by the hour of the day alone would still
    // find hour 10 full and refuse.
    AdvanceClock(24LL * 3600 * 1000);  // the same hour of the next day is a new hour
    EXPECT_NE(attempt(), limitText);

    // At 11:45 the count starts at zero again: the one attempt made at 10:45 is not carried over,
    // so a full twelve go through before the refusal.
    AdvanceClock(3600 * 1000);  // and so is the next hour
    for (int i = 0; i < 12; ++i)
        EXPECT_NE(attempt(), limitText) << i;
    EXPECT_EQ(attempt(), limitText);

    // Zero lifts the limit at once, even though this hour's twelve are already used.
    sender.SetMaxPerHour(0);  // no limit
    EXPECT_NE(attempt(), limitText);
}

TEST(EmailSender, HourlyLimitHoldsUnderConcurrentSenders)
{
    UtcZone zone;
    // The clock stands still while the threads run, so the hour cannot change halfway and open a
    // second allowance of twelve.
    SetClockFixed(QDateTime(QDate(2024, 3, 5), QTime(10, 0), Qt::UTC));
    TEmailSettings settings;
    settings.Host = "127.0.0.1";
    settings.Port = ClosedLoopbackPort();
    TEmailSender sender;
    sender.SetMaxPerHour(12);
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 5; ++i) {
                // Each attempt has its own message because Send may write to it; the sender is the
                // one object the threads mean to share.
                auto msg = Message("a@x.org");
                QString error;
                sender.Send(settings, *msg, error);
                if (error.startsWith("Too many emails"))
                    ++refused;
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    // Six threads with five attempts make 30, of which 12 may pass and 18 must be refused. The
    // exact number matters: if checking and counting were separate steps, two threads could both
    // take the last place and fewer than 18 would be refused.
    EXPECT_EQ(refused.load(), 30 - 12);
}

// --- SMTP against a real server --------------------------------------------------------

class SmtpTest : public ::testing::Test {
protected:
    // The certificates are made once per suite and shared by its tests. RelayTest inherits this
    // pair of functions and so gets a set of its own, which is why the pointer is cleared after
    // the delete.
    static void SetUpTestSuite() { s_pki = new TTestPki(); }
    static void TearDownTestSuite()
    {
        delete s_pki;
        s_pki = nullptr;
    }
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, so no test starts a server with
        // missing certificates.
        ASSERT_TRUE(s_pki->Ok()) << s_pki->Error().toStdString();
        sender.SetDefaultFromName("Quellix");
    }

    // The started server belongs to the caller and must outlive the sends and the reading of its
    // events. A fatal assertion cannot be used in a function that returns a value, so the start is
    // only expected here and each test asserts Started() itself.
    std::unique_ptr<TPythonServer> StartServer(const QString& mode, QStringList extra = {},
                                               bool selfSigned = false)
    {
        QStringList args{"--mode", mode, "--user", "mailer", "--password", "s3cret"};
        // A plain server gets no certificate; for the TLS modes the choice is between one signed
        // by the test CA and a self-signed one, which lets a test provoke a refusal.
        if (mode != "plain")
            args << "--cert" << (selfSigned ? s_pki->SelfSignedCert() : s_pki->ServerCert()) << "--key"
                 << (selfSigned ? s_pki->SelfSignedKey() : s_pki->ServerKey());
        auto server = std::make_unique<TPythonServer>("smtp_server.py", args + extra);
        EXPECT_TRUE(server->Started()) << server->Error().toStdString();
        return server;
    }

    TEmailSettings Settings(const TPythonServer& server, uint8_t connection)
    {
        TEmailSettings s;
        s.SetHost(QStringLiteral("127.0.0.1:%1").arg(server.Port()));
        s.Connection = connection;
        // The server's certificate comes from the test CA, which the system does not know; without
        // this file the TLS connections meant to succeed would be refused.
        s.CAFile = s_pki->CaFile();
        return s;
    }

    static TTestPki* s_pki;
    TEmailSender sender;
};

TTestPki* SmtpTest::s_pki = nullptr;

TEST_F(SmtpTest, RegularWithoutAccountTakesTheFirstRecipientAsSender)
{
    auto server = StartServer("plain");
    ASSERT_TRUE(server->Started());
    // Mixes both separators, a display name and non-ASCII text in one message. With no user in the
    // settings, the first entry also serves as the envelope sender.
    auto msg = Message("first@x.org, second@y.org; Third <third@z.org>", "Größe ✓ report", "Zeile 1\nZeile 2 ü");
    QString error;
    ASSERT_TRUE(sender.Send(Settings(*server, kSmtpRegular), *msg, error)) << error.toStdString();
    const QList<QJsonObject> events = SessionEvents(*server);
    const QJsonObject m = MessageOf(events);
    ASSERT_FALSE(m.isEmpty());
    EXPECT_FALSE(HasAuth(events));
    EXPECT_FALSE(m.value("tls").toBool());
    EXPECT_EQ(m.value("mail_from").toString(), "first@x.org");
    EXPECT_EQ(Strings(m.value("rcpt_tos")), (QStringList{"first@x.org", "second@y.org", "third@z.org"}));
    EXPECT_EQ(m.value("subject").toString(), "Größe ✓ report");
    EXPECT_EQ(m.value("from").toString(), "Quellix <first@x.org>");  // the default sender name
    // Send writes the default sender name into the caller's message, so the object is changed
    // after the call and not only the mail on the wire.
    EXPECT_EQ(msg->FromName, "Quellix");
    EXPECT_EQ(m.value("content_type").toString(), "text/plain");
    EXPECT_EQ(m.value("body").toString(), "Zeile 1\nZeile 2 ü");
    EXPECT_TRUE(m.value("header_errors").toArray().isEmpty());
}

TEST_F(SmtpTest, StartTlsAuthenticatesOnlyWithUserAndPassword)
{
    auto server = StartServer("starttls");
    ASSERT_TRUE(server->Started());
    // A login needs both user and password. The sender address depends on the user alone: "mailer"
    // without a password is still the sender, and an empty user falls back to the recipient.
    struct Case { const char* user; const char* password; bool auth; const char* mailFrom; } cases[] = {
        {"mailer", "s3cret", true, "mailer"},
        {"mailer", "", false, "mailer"},
        {"", "s3cret", false, "to@x.org"},
        {"", "", false, "to@x.org"},
    };
    for (const Case& c : cases) {
        TEmailSettings settings = Settings(*server, kSmtpStartTLS);
        settings.User = c.user;
        settings.Password = c.password;
        auto msg = Message("to@x.org");
        // The quotes inside the name must reach the header escaped within a quoted name, or the
        // From line would no longer parse as one name and one address.
        msg->FromName = "Ann O'Neil \"AO\"";
        QString error;
        ASSERT_TRUE(sender.Send(settings, *msg, error)) << c.user << "/" << c.password << ": " << error.toStdString();
        // One server takes all four sessions, so this session's events must be read out before the
        // next send; a leftover auth event would make a later case look authenticated.
        const QList<QJsonObject> events = SessionEvents(*server);
        const QJsonObject m = MessageOf(events);
        ASSERT_FALSE(m.isEmpty());
        EXPECT_TRUE(m.value("tls").toBool());
        EXPECT_EQ(HasAuth(events), c.auth) << c.user << "/" << c.password;
        if (c.auth) {
            EXPECT_TRUE(events.front().value("tls").toBool());  // credentials only inside TLS
            EXPECT_EQ(m.value("authenticated").toString(), "mailer");
        }
        EXPECT_EQ(m.value("mail_from").toString(), c.mailFrom);
        EXPECT_EQ(m.value("from").toString(), QStringLiteral("\"Ann O'Neil \\\"AO\\\"\" <%1>").arg(c.mailFrom));
    }
}

TEST_F(SmtpTest, ImplicitTlsWithLogin)
{
    auto server = StartServer("tls");
    ASSERT_TRUE(server->Started());
    TEmailSettings settings = Settings(*server, kSmtpTLS);
    settings.User = "mailer";
    settings.Password = "s3cret";
    auto msg = Message("to@x.org");
    QString error;
    ASSERT_TRUE(sender.Send(settings, *msg, error)) << error.toStdString();
    const QJsonObject m = MessageOf(SessionEvents(*server));
    EXPECT_TRUE(m.value("tls").toBool());
    EXPECT_EQ(m.value("authenticated").toString(), "mailer");
}

TEST_F(SmtpTest, WrongPasswordFailsWithTheServersReply)
{
    auto server = StartServer("starttls");
    ASSERT_TRUE(server->Started());
    TEmailSettings settings = Settings(*server, kSmtpStartTLS);
    settings.User = "mailer";
    settings.Password = "wrong";
    auto msg = Message("to@x.org");
    QString error;
    EXPECT_FALSE(sender.Send(settings, *msg, error));
    EXPECT_TRUE(error.contains("535")) << error.toStdString();
    // The password that was tried must not show up in a text the user sees.
    EXPECT_FALSE(error.contains("wrong"));
    EXPECT_TRUE(error.startsWith("The server refused the user name or password. (535")) << error.toStdString();
    // Nothing is expected to arrive, so the wait is always spent in full; half a second keeps it
    // short.
    EXPECT_TRUE(MessageOf(SessionEvents(*server, 500)).isEmpty());

    // In the interface's language; the server's own reply in brackets stays as sent.
    Lang().SetLanguage(QStringLiteral("German"));
    error.clear();
    EXPECT_FALSE(sender.Send(settings, *msg, error));
    // The language is shared by the whole process, so it is set back before the checks. The error
    // text was already built during the send and stays German.
    Lang().SetLanguage(QStringLiteral("English"));
    EXPECT_TRUE(error.startsWith(QStringLiteral("Der Server hat den Benutzernamen oder das Passwort abgelehnt. (535")))
        << error.toStdString();
    // "Login denied" is libcurl's own English wording, which must not be mixed into the translated
    // sentence.
    EXPECT_FALSE(error.contains("Login denied")) << error.toStdString();
}

TEST_F(SmtpTest, Attachments)
{
    auto server = StartServer("starttls");
    ASSERT_TRUE(server->Started());
    const TEmailSettings settings = Settings(*server, kSmtpStartTLS);
    const QByteArray html = "<html><body><p>Usage &amp; more ü</p></body></html>\r\n";
    // As 7 and 256 have no common factor, every byte value turns up within 256 steps, among them
    // zero, CR and LF: i = 37 gives 259, stored as 3. Any step that treated the content as text
    // would damage it.
    QByteArray binary;
    for (int i = 0; i < 3000; ++i)
        binary += char(i * 7);

    {   // one HTML attachment is the body of an HTML mail
        auto msg = Message("to@x.org", "Report", "not sent");
        msg->Attachments.emplace_back("report.htm", "text/html", html);
        QString error;
        ASSERT_TRUE(sender.Send(settings, *msg, error)) << error.toStdString();
        const QJsonObject m = MessageOf(SessionEvents(*server));
        EXPECT_EQ(m.value("content_type").toString(), "text/html");
        EXPECT_EQ(m.value("body").toString(), QString::fromUtf8(html));
        EXPECT_TRUE(m.value("attachments").toArray().isEmpty());
    }
    {   // with more attachments the body is the plain text, empty ones are skipped
        auto msg = Message("to@x.org", "Report", "See the attachments.");
        msg->Attachments.emplace_back("report.htm", "text/html", html);
        msg->Attachments.emplace_back("Übersicht \"März\".bin", "application/octet-stream", binary);
        msg->Attachments.emplace_back("empty.csv", "text/csv", QByteArray());
        // A type that holds a line break cannot go into a header. The part is still sent, labelled
        // application/octet-stream, and no X-Evil header appears.
        msg->Attachments.emplace_back("odd.bin", "not a type\r\nX-Evil: 1", QByteArray("x"));
        QString error;
        ASSERT_TRUE(sender.Send(settings, *msg, error)) << error.toStdString();
        const QJsonObject m = MessageOf(SessionEvents(*server));
        EXPECT_EQ(m.value("content_type").toString(), "multipart/mixed");
        EXPECT_EQ(m.value("body").toString(), "See the attachments.");
        const QJsonArray parts = m.value("attachments").toArray();
        // Four were attached and empty.csv is skipped, so odd.bin is the third part, at index 2.
        ASSERT_EQ(parts.size(), 3);
        EXPECT_EQ(parts[0].toObject().value("filename").toString(), "report.htm");
        EXPECT_EQ(parts[0].toObject().value("content_type").toString(), "text/html");
        EXPECT_EQ(QByteArray::fromBase64(parts[0].toObject().value("content_b64").toString().toLatin1()), html);
        EXPECT_EQ(parts[1].toObject().value("filename").toString(), "Übersicht \"März\".bin");
        EXPECT_EQ(QByteArray::fromBase64(parts[1].toObject().value("content_b64").toString().toLatin1()), binary);
        EXPECT_EQ(parts[2].toObject().value("content_type").toString(), "application/octet-stream");
        EXPECT_TRUE(m.value("header_errors").toArray().isEmpty());
    }
}

TEST_F(SmtpTest, StartTlsRequestedButNotOfferedIsRefused)
{
    // The server would even accept a login in clear; the credentials must never leave.
    auto server = StartServer("plain", {"--auth-in-clear"});
    ASSERT_TRUE(server->Started());
    TEmailSettings settings = Settings(*server, kSmtpStartTLS);
    settings.User = "mailer";
    settings.Password = "s3cret";
    auto msg = Message("to@x.org");
    QString error;
    EXPECT_FALSE(sender.Send(settings, *msg, error));
    EXPECT_FALSE(error.isEmpty());
    // A missing message alone would not show that the login was held back, so the events are
    // checked for both.
    const QList<QJsonObject> events = SessionEvents(*server, 500);
    EXPECT_FALSE(HasAuth(events));
    EXPECT_TRUE(MessageOf(events).isEmpty());
}

TEST_F(SmtpTest, UntrustedCertificatesAreRefused)
{
    // Two ways to an untrusted chain: with otherCa the server's certificate is in order but the
    // client holds a different CA file; with selfSigned the client holds the right file but the
    // server shows a certificate that CA never signed. Both are tried for STARTTLS and for
    // implicit TLS.
    struct Case { const char* mode; uint8_t connection; bool selfSigned; bool otherCa; } cases[] = {
        {"starttls", kSmtpStartTLS, false, true},  // signed by a CA we do not trust
        {"starttls", kSmtpStartTLS, true, false},  // self-signed
        {"tls", kSmtpTLS, true, false},
        {"tls", kSmtpTLS, false, true},
    };
    for (const Case& c : cases) {
        auto server = StartServer(c.mode, {}, c.selfSigned);
        ASSERT_TRUE(server->Started());
        TEmailSettings settings = Settings(*server, c.connection);
        if (c.otherCa)
            settings.CAFile = s_pki->OtherCaFile();
        settings.User = "mailer";
        settings.Password = "s3cret";
        auto msg = Message("to@x.org");
        QString error;
        EXPECT_FALSE(sender.Send(settings, *msg, error)) << c.mode;
        EXPECT_TRUE(error.contains("certificate", Qt::CaseInsensitive)) << error.toStdString();
        const QList<QJsonObject> events = SessionEvents(*server, 500);
        EXPECT_FALSE(HasAuth(events));
        EXPECT_TRUE(MessageOf(events).isEmpty());
    }
}

TEST_F(SmtpTest, SendAsyncReportsOnTheMainThread)
{
    auto server = StartServer("starttls");
    ASSERT_TRUE(server->Started());
    const TEmailSettings settings = Settings(*server, kSmtpStartTLS);

    int calls = 0;
    bool success = false;
    QString errorText = "unset";
    QThread* thread = nullptr;
    // The callback writes plain locals through references. That needs no locking because it runs
    // on the main thread, the same one that waits below, and the locals live on until both answers
    // are in.
    sender.SendAsync(settings, Message("to@x.org", "Async"), [&](bool ok, const QString& text) {
        ++calls;
        success = ok;
        errorText = text;
        thread = QThread::currentThread();
    });
    // A failing one too: no recipient at all.
    int failures = 0;
    QString failureText;
    // The recipients " , " split into no entry at all, so this send fails without a server. Its
    // result still has to come through the callback.
    sender.SendAsync(settings, Message(" , "), [&](bool ok, const QString& text) {
        failures += ok ? 0 : 1;
        failureText = text;
    });
    // qWaitFor runs the event loop, which is what lets the callbacks reach this thread; a plain
    // sleep would block them.
    EXPECT_TRUE(QTest::qWaitFor([&] { return calls == 1 && failures == 1; }, kStartBoundMs))
        << "sends answered: " << calls << ", failures: " << failures;
    EXPECT_TRUE(success) << errorText.toStdString();
    // The variable began as "unset", so an empty text shows that the callback delivered an empty
    // error.
    EXPECT_TRUE(errorText.isEmpty());
    EXPECT_EQ(thread, QCoreApplication::instance()->thread());
    EXPECT_EQ(failureText, "No recipient address");
    EXPECT_EQ(MessageOf(SessionEvents(*server)).value("subject").toString(), "Async");
}

TEST_F(SmtpTest, SendAsyncDropsTheCallbackOfAGoneContext)
{
    auto server = StartServer("plain");
    ASSERT_TRUE(server->Started());
    bool called = false;
    {
        auto context = std::make_unique<QObject>();
        sender.SendAsync(Settings(*server, kSmtpRegular), Message("to@x.org"),
                         [&](bool, const QString&) { called = true; }, context.get());
        // The send has to finish while the context still exists and the context has to go before
        // events are processed. Only then does a silent callback show that the result was dropped
        // on delivery; the message found on the server shows that the mail itself went out.
        sender.WaitForPending();
    }
    QCoreApplication::processEvents();
    EXPECT_FALSE(called);
    EXPECT_FALSE(MessageOf(SessionEvents(*server)).isEmpty());
}

// --- the relay against a real HTTPS server -----------------------------------------------

class RelayTest : public SmtpTest {
protected:
    // The statuses are a comma-separated list, used one per request in the order the requests
    // arrive.
    std::unique_ptr<TPythonServer> StartRelay(const QString& statuses, bool selfSigned = false)
    {
        auto server = std::make_unique<TPythonServer>(
            "relay_server.py", QStringList{"--cert", selfSigned ? s_pki->SelfSignedCert() : s_pki->ServerCert(),
                                           "--key", selfSigned ? s_pki->SelfSignedKey() : s_pki->ServerKey(),
                                           "--statuses", statuses});
        EXPECT_TRUE(server->Started()) << server->Error().toStdString();
        return server;
    }
    TEmailSettings RelaySettings(const TPythonServer& server)
    {
        TEmailSettings s;
        // This switch selects the relay; host, port and connection type keep their defaults
        // because the relay's address comes from its URL.
        s.UseAutomatic = true;
        s.RelayUrl = QStringLiteral("https://127.0.0.1:%1/common/sendmail").arg(server.Port());
        s.RelayFromAddress = "noreply@relay.test";
        s.CAFile = s_pki->CaFile();
        return s;
    }
};

TEST_F(RelayTest, StatusDecidesTheOutcome)
{
    // The three 2xx statuses count as sent. A redirect is a failure and is not followed. The error
    // joins the status, its reason and the server's reply, as in "404 Not Found: relay says no".
    struct Case { int status; bool ok; const char* error; } cases[] = {
        {200, true, ""},
        {201, true, ""},
        {202, true, ""},
        {301, false, "301 Moved Permanently: relay says no"},
        {404, false, "404 Not Found: relay says no"},
        {500, false, "500 Internal Server Error: relay says no"},
    };
    QStringList statuses;
    // Joined to "200,201,202,301,404,500". The sends below must run one at a time in the same
    // order, so that each case meets its own status.
    for (const Case& c : cases)
        statuses << QString::number(c.status);
    auto server = StartRelay(statuses.join(','));
    ASSERT_TRUE(server->Started());
    for (const Case& c : cases) {
        auto msg = Message("a@x.org, b@y.org", "Subject ü");
        msg->Attachments.emplace_back("r.json", "application/json", QByteArray("{}"));
        QString error;
        EXPECT_EQ(sender.Send(RelaySettings(*server), *msg, error), c.ok) << c.status;
        EXPECT_EQ(error, c.error);

        // The request is recorded even when the status means failure. Taking one event per pass
        // keeps request and case in step.
        const QJsonObject request = server->NextEvent();
        EXPECT_EQ(request.value("path").toString(), "/common/sendmail");
        EXPECT_EQ(request.value("content_type").toString(), "application/json");
        const QJsonObject body = request.value("body").toObject();
        EXPECT_EQ(body.value("from").toObject().value("email").toString(), "noreply@relay.test");
        EXPECT_EQ(body.value("from").toObject().value("name").toString(), "Quellix");
        const QJsonObject personalization = body.value("personalizations").toArray()[0].toObject();
        EXPECT_EQ(personalization.value("subject").toString(), "Subject ü");
        EXPECT_EQ(personalization.value("to").toArray().size(), 2);
        // The single attachment is JSON, not plain text or HTML, so it stays an attachment instead
        // of becoming the body. "{}" is "e30=" in Base64.
        EXPECT_EQ(body.value("attachments").toArray()[0].toObject().value("content").toString(), "e30=");
    }
}

TEST_F(RelayTest, UntrustedCertificateAndPlainHttpAreRefused)
{
    auto server = StartRelay("200", true);
    ASSERT_TRUE(server->Started());
    auto msg = Message("a@x.org");
    QString error;
    EXPECT_FALSE(sender.Send(RelaySettings(*server), *msg, error));
    EXPECT_TRUE(error.contains("certificate", Qt::CaseInsensitive)) << error.toStdString();

    TEmailSettings plain = RelaySettings(*server);
    plain.RelayUrl.replace("https://", "http://");
    EXPECT_FALSE(sender.Send(plain, *msg, error));
    EXPECT_FALSE(error.isEmpty());
    // Covers both attempts above: neither the self-signed server nor the http address led to a
    // recorded request.
    EXPECT_TRUE(server->DrainEvents().isEmpty());
}

TEST(EmailSender, AServerThatCannotBeReachedIsNamedInTheProgramsWords)
{
    // Both ways of sending: the user reads the language table's sentence naming the
    // server, never libcurl's "Couldn't connect to server".
    const int port = test::ClosedLoopbackPort();
    TEmailSettings smtp;
    smtp.SetHost(QStringLiteral("127.0.0.1:%1").arg(port));
    TEmailSettings relay;
    relay.UseAutomatic = true;
    relay.RelayUrl = QStringLiteral("https://127.0.0.1:%1/common/sendmail").arg(port);
    relay.RelayFromAddress = "noreply@relay.test";
    for (const TEmailSettings& settings : {smtp, relay}) {
        TEmailSender sender;
        auto msg = Message("to@x.org");
        QString error;
        EXPECT_FALSE(sender.Send(settings, *msg, error));
        // Both ways give the same sentence, with the host alone and without the port.
        EXPECT_EQ(error, QStringLiteral("The server 127.0.0.1 could not be reached.")) << error.toStdString();
    }
}

TEST(EmailSender, FreeingTheSenderAbandonsAStalledBackgroundSend)
{
    // A server that takes the connection but never greets: without cancelling, the
    // send would hang until libcurl's stall time-out.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    // The port was left at zero, so the system picks a free one; getsockname reads it back for the
    // settings.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    // Listening is enough for a client to connect, as the system completes the handshake for
    // queued connections. Since accept is never called, nobody sends the greeting an SMTP client
    // waits for.
    ASSERT_EQ(listen(fd, 4), 0);
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);

    TEmailSettings settings;
    settings.Host = "127.0.0.1";
    settings.Port = ntohs(addr.sin_port);
    bool called = false;
    auto sender = std::make_unique<TEmailSender>();
    sender->SendAsync(settings, Message("to@x.org"), [&](bool, const QString&) { called = true; });
    // The send has connected: its connection waits to be taken.
    pollfd pending{fd, POLLIN, 0};
    // The listening socket turns readable once a connection is queued. Without this wait the
    // sender could be freed before its send had connected, and the stalled state would not be
    // tested.
    ASSERT_EQ(poll(&pending, 1, kStartBoundMs), 1) << "the send did not connect";
    const auto start = std::chrono::steady_clock::now();
    sender.reset();
    // Ended by the cancel, not by libcurl's 60 s stall time-out (how soon is a figure
    // for a benchmark).
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    close(fd);
    // Gives a result that was still posted the chance to run; without this the check below would
    // pass just because no event had been processed.
    QCoreApplication::processEvents();
    EXPECT_FALSE(called);  // an abandoned send's result is dropped, as every job's at the quit
}
