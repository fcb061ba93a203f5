#include "general/url_client.h"
#include "general/lang.h"
#include "general/str_format.h"

#include "support/python_process.h"
#include "support/qt_print.h"
#include "support/test_pki.h"
#include "support/wait_until.h"

#include <QElapsedTimer>
#include <QTemporaryFile>
#include <QJsonObject>
#include <cstring>
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <atomic>
#include <thread>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace quellix;
using namespace quellix::test;

namespace {

}  // namespace

TEST(UrlParts, AddressesAreReadAsTheClientMeansThem)
{
    const struct {
        const char* url;
        TUrlParts parts;
    } cases[] = {
        {"https://www.example.org/a/b?x=1", {true, "www.example.org", 443, "/a/b?x=1"}},
        {"http://www.example.org/v.txt", {false, "www.example.org", 80, "/v.txt"}},
        // A scheme in capitals is still known; the host keeps its case.
        {"HTTPS://Example.ORG/x", {true, "Example.ORG", 443, "/x"}},
        {"HtTp://Example.ORG", {false, "Example.ORG", 80, "/"}},
        // No scheme: secure; a port without a path gives "/".
        {"example.org:8443", {true, "example.org", 8443, "/"}},
        // A port that is not a number keeps the scheme's.
        {"http://example.org:abc/p", {false, "example.org", 80, "/p"}},
        {"http://127.0.0.1:8080/p:q", {false, "127.0.0.1", 8080, "/p:q"}},
        {"https://[::1]:9443/v", {true, "::1", 9443, "/v"}},
        {"https://example.org:70000/", {true, "example.org", 443, "/"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseUrlParts(c.url), c.parts) << c.url;
}

TEST(UrlParts, QueryValuesAreEscaped)
{
    const struct {
        const char* value;
        const char* escaped;
    } cases[] = {
        {"1.2.3", "1.2.3"},
        {"1.0 beta&x=1#f", "1.0%20beta%26x%3D1%23f"},
        {"a+b/c?d", "a%2Bb%2Fc%3Fd"},
        {"\xc3\xa4", "%C3%A4"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UrlQueryEscape(QString::fromUtf8(c.value)), c.escaped) << c.value;
}

class UrlClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_pki = new TTestPki();
        s_http = new TPythonServer("url_server.py", {});
        s_https = new TPythonServer("url_server.py", {"--cert", s_pki->ServerCert(), "--key", s_pki->ServerKey()});
        s_selfSigned =
            new TPythonServer("url_server.py", {"--cert", s_pki->SelfSignedCert(), "--key", s_pki->SelfSignedKey()});
    }
    static void TearDownTestSuite()
    {
        delete s_selfSigned;
        delete s_https;
        delete s_http;
        delete s_pki;
        s_selfSigned = s_https = s_http = nullptr;
        s_pki = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(s_pki->Ok()) << s_pki->Error().toStdString();
        for (TPythonServer* server : {s_http, s_https, s_selfSigned}) {
            ASSERT_TRUE(server->Started()) << server->Error().toStdString();
            server->DrainEvents(0);
        }
    }
    static QString Http(const QString& path) { return QStringLiteral("http://127.0.0.1:%1%2").arg(s_http->Port()).arg(path); }

    static TTestPki* s_pki;
    static TPythonServer* s_http;
    static TPythonServer* s_https;
    static TPythonServer* s_selfSigned;
};

TTestPki* UrlClientTest::s_pki = nullptr;
TPythonServer* UrlClientTest::s_http = nullptr;
TPythonServer* UrlClientTest::s_https = nullptr;
TPythonServer* UrlClientTest::s_selfSigned = nullptr;

TEST_F(UrlClientTest, AnyStatusIsAResponse)
{
    const struct {
        const char* path;
        bool followRedirects;
        int status;
        const char* body;
    } cases[] = {
        // The body comes back as it was sent: trimming is the caller's business.
        {"/body/%20%201.2.3%0D%0A", true, 200, "  1.2.3\r\n"},
        {"/status/204", true, 204, ""},
        {"/status/404", true, 404, "status 404"},
        {"/status/500", true, 500, "status 500"},
        {"/redirect/301/body/moved%20here", true, 200, "moved here"},
        {"/redirect/302/status/404", true, 404, "status 404"},
        {"/redirect/301/body/moved%20here", false, 301, "moved"},
        {"/nothing/here", true, 404, "not found"},
    };
    for (const auto& c : cases) {
        TUrlClient client;
        client.FollowRedirects = c.followRedirects;
        QByteArray response;
        EXPECT_TRUE(client.Get(Http(c.path), response)) << c.path << ": " << client.ErrorText().toStdString();
        EXPECT_EQ(client.StatusCode(), c.status) << c.path;
        EXPECT_EQ(response, QByteArray(c.body)) << c.path;
        EXPECT_TRUE(client.ErrorText().isEmpty()) << c.path;
    }
    // Every request asked for a fresh answer.
    const QList<QJsonObject> events = s_http->DrainEvents();
    ASSERT_FALSE(events.isEmpty());
    for (const QJsonObject& e : events)
        EXPECT_EQ(e.value("cache_control").toString(), "no-cache");
}

TEST_F(UrlClientTest, NoResponseIsFalseWithStatusZero)
{
    TUrlClient client;
    client.Timeout = 2;
    QByteArray response = "stale";
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(client.Get(QStringLiteral("http://127.0.0.1:%1/v.txt").arg(ClosedLoopbackPort()), response));
    EXPECT_LT(timer.elapsed(), 1500) << "a refused connection does not wait for the time-out";
    EXPECT_EQ(client.StatusCode(), 0);
    EXPECT_TRUE(response.isEmpty());
    EXPECT_FALSE(client.ErrorText().isEmpty());
    // No server took the connection: the caller tells the user so, naming the host.
    EXPECT_TRUE(client.Unreachable());
    EXPECT_EQ(client.Host(), QStringLiteral("127.0.0.1"));

    // A body beyond the cap fails the request instead of coming back cut.
    client.MaxBodyBytes = 1000;
    EXPECT_FALSE(client.Get(Http("/big/5000"), response));
    EXPECT_FALSE(client.Unreachable()) << "a server answered";
    EXPECT_EQ(client.StatusCode(), 0);
    EXPECT_TRUE(response.isEmpty());
    EXPECT_TRUE(client.ErrorText().contains("1000")) << client.ErrorText().toStdString();
    // The user is told in the client's own words, in the language of the moment; the
    // log's text stays English.
    const TUserText told = client.UserError();
    EXPECT_EQ(told.Text(), QStringLiteral("The answer is longer than 1000 bytes"));
    Lang().SetLanguage(QStringLiteral("German"));
    EXPECT_EQ(told.Text(), Format(Lang().Translate(QStringLiteral("The answer is longer than %d bytes")), {1000}));
    EXPECT_NE(told.Text(), QStringLiteral("The answer is longer than 1000 bytes"));
    EXPECT_EQ(client.ErrorText(), QStringLiteral("The answer is longer than 1000 bytes"));
    Lang().SetLanguage(QStringLiteral("English"));
    EXPECT_TRUE(client.Get(Http("/big/1000"), response));
    EXPECT_EQ(response.size(), 1000);
}

// The time-out is checked against a request allowed 60 s to the same silent server,
// sent first: the one allowed a second ends while that one still waits. Load delays
// both alike; a client that used another time than its own (the default 15 s for
// both, or no limit) would end the earlier one first, or neither. That one then ends
// at its cancel, long before its own time-out.
TEST_F(UrlClientTest, AServerThatNeverAnswersEndsWithinTheTimeout)
{
    TUrlClient patient;
    patient.Timeout = 60;
    std::atomic<bool> stop{false};
    std::atomic<bool> patientEnded{false};
    patient.Cancelled = [&] { return stop.load(); };
    bool patientAnswered = true;
    QElapsedTimer patientTimer;
    patientTimer.start();
    std::thread patientThread([&] {
        QByteArray body;
        patientAnswered = patient.Get(Http("/hang"), body);
        patientEnded = true;
    });
    const bool patientWaits = !s_http->WaitRequest("/hang").isEmpty();
    if (!patientWaits)
        stop = true;
    EXPECT_TRUE(patientWaits) << "the first request did not arrive";

    TUrlClient client;
    client.Timeout = 1;
    QByteArray response;
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(client.Get(Http("/hang"), response));
    const qint64 elapsed = timer.elapsed();
    EXPECT_FALSE(patientEnded.load()) << "the request allowed 60 s, sent first, ended first";
    // The server never answers: only the time-out ends the request.
    EXPECT_GE(elapsed, 900);
    EXPECT_EQ(client.StatusCode(), 0);
    EXPECT_FALSE(client.Unreachable()) << "it took the connection";

    // A cancel ends the wait long before the time-out.
    stop = true;
    patientThread.join();
    EXPECT_LT(patientTimer.elapsed(), 60000) << "ended by the time-out, not the cancel";
    EXPECT_FALSE(patientAnswered);
    EXPECT_EQ(patient.StatusCode(), 0);
}

TEST_F(UrlClientTest, TheQueryArrivesAsEscaped)
{
    TUrlClient client;
    QByteArray response;
    const QString url = Http("/status/200") + "?ver=" + UrlQueryEscape("1.0 beta&x=1") + "&random=42";
    ASSERT_TRUE(client.Get(url, response));
    const QJsonObject request = s_http->WaitRequest("/status/200?");
    EXPECT_EQ(request.value("method").toString(), "GET");
    EXPECT_EQ(request.value("path").toString(), "/status/200?ver=1.0%20beta%26x%3D1&random=42");
}

TEST_F(UrlClientTest, PostSendsTheBodyAndItsType)
{
    TUrlClient client;
    client.ContentType = QStringLiteral("application/json");
    QByteArray response;
    ASSERT_TRUE(client.Post(Http("/status/201"), R"({"a":1})", response));
    EXPECT_EQ(client.StatusCode(), 201);
    const QJsonObject request = s_http->WaitRequest("/status/201");
    EXPECT_EQ(request.value("method").toString(), "POST");
    EXPECT_EQ(request.value("body").toString(), R"({"a":1})");
    EXPECT_EQ(request.value("content_type").toString(), "application/json");
}

TEST_F(UrlClientTest, StreamingCountsInsteadOfKeeping)
{
    TUrlClient client;
    client.MaxBodyBytes = 10;  // not a limit for a streamed body
    int64_t received = 0;
    TUrlClient::TStream down;
    down.Write = [&](const char*, size_t size) {
        received += static_cast<int64_t>(size);
        return true;
    };
    ASSERT_TRUE(client.Stream(QStringLiteral("GET"), Http("/big/300000"), down));
    EXPECT_EQ(client.StatusCode(), 200);
    EXPECT_EQ(received, 300000);

    // The upload body is made on demand, exactly UploadSize bytes.
    int64_t produced = 0;
    TUrlClient::TStream up;
    up.UploadSize = 5000;
    up.Read = [&](char* buffer, size_t size) {
        const size_t n = std::min<size_t>(size, static_cast<size_t>(up.UploadSize - produced));
        std::memset(buffer, 'z', n);
        produced += static_cast<int64_t>(n);
        return n;
    };
    ASSERT_TRUE(client.Stream(QStringLiteral("POST"), Http("/status/202"), up));
    EXPECT_EQ(client.StatusCode(), 202);
    const QJsonObject request = s_http->WaitRequest("/status/202");
    EXPECT_EQ(request.value("body").toString(), QString(5000, QLatin1Char('z')));

    // A sink that refuses ends the transfer: no response.
    TUrlClient::TStream refusing;
    refusing.Write = [](const char*, size_t) { return false; };
    EXPECT_FALSE(client.Stream(QStringLiteral("GET"), Http("/big/300000"), refusing));
    EXPECT_EQ(client.StatusCode(), 0);
    // A source that runs dry before the announced size ends it too.
    TUrlClient::TStream dry;
    dry.UploadSize = 5000;
    dry.Read = [](char*, size_t) -> size_t { return 0; };
    EXPECT_FALSE(client.Stream(QStringLiteral("POST"), Http("/status/200"), dry));
}

TEST_F(UrlClientTest, CertificatesAreCheckedUnlessTheCodeSaysOtherwise)
{
    QByteArray response;
    const QString trusted = QStringLiteral("https://127.0.0.1:%1/body/1.2").arg(s_https->Port());
    const QString selfSigned = QStringLiteral("https://127.0.0.1:%1/body/1.2").arg(s_selfSigned->Port());

    // The test CA's server is trusted once the client trusts that CA, not before.
    TUrlClient withCa;
    withCa.CAFile = s_pki->CaFile();
    EXPECT_TRUE(withCa.Get(trusted, response)) << withCa.ErrorText().toStdString();
    EXPECT_EQ(response, "1.2");
    TUrlClient systemStore;
    EXPECT_FALSE(systemStore.Get(trusted, response));

    // A self-signed certificate is refused, with the system's store or the test CA.
    for (const QString& caFile : {QString(), s_pki->CaFile()}) {
        TUrlClient client;
        client.CAFile = caFile;
        EXPECT_FALSE(client.IgnoreCertErrors());
        EXPECT_FALSE(client.Get(selfSigned, response));
        EXPECT_EQ(client.StatusCode(), 0);
        EXPECT_TRUE(response.isEmpty());
        EXPECT_TRUE(client.ErrorText().contains("certificate", Qt::CaseInsensitive)) << client.ErrorText().toStdString();
    }
    // ... and taken only by a client constructed to ignore certificate errors.
    TUrlClient lenient(TUrlClient::TCertificates::Ignore);
    EXPECT_TRUE(lenient.IgnoreCertErrors());
    EXPECT_TRUE(lenient.Get(selfSigned, response)) << lenient.ErrorText().toStdString();
    EXPECT_EQ(response, "1.2");
}

TEST_F(UrlClientTest, DownloadStreamsTheBodyIntoADevice)
{
    const struct {
        const char* path;
        int64_t maxBytes;
        bool answered;
        int status;
        qint64 written;  // bytes in the file afterwards
    } cases[] = {
        {"/big/300000", 300000, true, 200, 300000},
        // The cap is counted in 64 bits: one above 4 GiB is no small number cut short.
        {"/big/300000", (int64_t{1} << 32) + 1, true, 200, 300000},
        {"/big/300000", 299999, false, 0, -1},
        // An error page is read to its end and written nowhere.
        {"/status/404", 1000, true, 404, 0},
        {"/redirect/302/big/10", 1000, true, 200, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        QTemporaryFile file;
        ASSERT_TRUE(file.open());
        TUrlClient client;
        std::vector<int64_t> progress;
        const bool answered = client.Download(Http(c.path), file, c.maxBytes, [&](int64_t n) { progress.push_back(n); });
        EXPECT_EQ(answered, c.answered) << client.ErrorText().toStdString();
        EXPECT_EQ(client.StatusCode(), c.status);
        if (c.written >= 0) {
            EXPECT_EQ(file.size(), c.written);
            EXPECT_EQ(progress.empty() ? 0 : progress.back(), c.written);
        } else {
            EXPECT_LE(file.size(), c.maxBytes);
            EXPECT_TRUE(client.ErrorText().contains(QString::number(c.maxBytes))) << client.ErrorText().toStdString();
        }
        EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    }
    // A cancel ends the transfer without a status.
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    TUrlClient client;
    client.Cancelled = [] { return true; };
    EXPECT_FALSE(client.Download(Http("/big/300000"), file, 1 << 20));
    EXPECT_EQ(client.StatusCode(), 0);
}

// A server answering 500 with a body that never ends: its first few KiB are kept for
// the message and the transfer ends there, with the status, nothing written, and the
// server left with a closed connection rather than a reader for minutes.
TEST_F(UrlClientTest, AnEndlessErrorPageIsCutAfterItsFirstKilobytes)
{
    s_http->DrainEvents(0);
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    TUrlClient client;
    client.Timeout = 5;  // without the cap the transfer would run into its 20 s limit
    EXPECT_TRUE(client.Download(Http("/endless/500"), file, 1 << 20)) << client.ErrorText().toStdString();
    EXPECT_EQ(client.StatusCode(), 500);
    EXPECT_EQ(client.ErrorBody().size(), TUrlClient::kMaxErrorBodyBytes);
    EXPECT_TRUE(client.ErrorBody().startsWith("error page error page"));
    EXPECT_EQ(file.size(), 0);
    const QJsonObject ended = s_http->WaitEvent(QStringLiteral("endless"));
    ASSERT_FALSE(ended.isEmpty());
    // What the socket buffers of both ends took before the close, no more.
    EXPECT_LT(ended.value(QStringLiteral("sent")).toDouble(), 64.0 * 1024 * 1024);

    // A short error page is kept whole, and the next download starts afresh.
    EXPECT_TRUE(client.Download(Http("/status/404"), file, 1000));
    EXPECT_EQ(client.ErrorBody(), "status 404");
    EXPECT_TRUE(client.Download(Http("/big/10"), file, 1000));
    EXPECT_TRUE(client.ErrorBody().isEmpty());
}
