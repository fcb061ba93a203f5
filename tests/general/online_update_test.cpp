/*
 * Checks the program's search for a newer version of itself, from the bare text functions up to
 * whole checks over HTTP. The first tests call the version comparison, the trimming, the request
 * address and the text table directly and start no check. The fixture tests then run checks
 * against a Python server on the loopback address that the suite shares. Checker() builds a
 * TOnlineUpdate whose hooks write into the fixture's lists, a test starts a check, WaitIdle() runs
 * the event loop until none is left, and the lists are compared. The clock is fixed for each of
 * these tests, so day counts come out the same at any hour.
 */
#include "general/online_update.h"

#include "general/date_time.h"
#include "general/str_format.h"
#include "support/python_process.h"
#include "support/qt_print.h"
#include "support/wait_until.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace quellix;
using namespace quellix::test;

namespace {

}  // namespace

TEST(UpdateVersions, OnlyANewerRemoteVersionIsAnUpdate)
{
    const struct {
        const char* local;
        const char* remote;
        int code;
    } cases[] = {
        {"1.2.3", "1.2.4", ucUpdateFound},
        {"1.9", "1.10", ucUpdateFound},  // numbers, not text
        {"1.2", "1.2.1", ucUpdateFound},
        {"0.1.0", "1", ucUpdateFound},
        {"1.2.3", "1.2.3", ucNoUpdate},
        {"1.2", "1.2.0", ucNoUpdate},
        {"1.10", "1.9", ucNoUpdate},  // an older remote version is no update
        {"2.0", "1.99.99", ucNoUpdate},
        {"1.02", "1.2", ucNoUpdate},
        {"1.2", "1.2-beta", ucRemoteUnreadable},
        {"1.2", "v1.3", ucRemoteUnreadable},
        {"1.2", "1..3", ucRemoteUnreadable},
        {"1.2", "<html>", ucRemoteUnreadable},
        {"1.2", "1.2.3.4.5.6.7.8.9", ucRemoteUnreadable},
        {"1.2", "99999999999", ucRemoteUnreadable},
        {"", "1.2", ucLocalUnreadable},
        {"dev", "1.2", ucLocalUnreadable},
    };
    // Both versions are printed on failure, because the rows share this one expectation.
    for (const auto& c : cases)
        EXPECT_EQ(CompareResult(c.local, c.remote), c.code) << c.local << " / " << c.remote;
}

// Blanks, line ends and control bytes go from the ends, but a blank between two characters stays,
// so "1 2" is passed on unchanged and not read as 12. A body of nothing but blanks becomes the
// empty text.
TEST(UpdateVersions, TheVersionFileIsTrimmedOfBlanksAndControls)
{
    const struct {
        QByteArray body;
        const char* text;
    } cases[] = {
        {"1.2.3", "1.2.3"},
        {"1.2.3\r\n", "1.2.3"},
        {"  \t1.2.3 \n\n", "1.2.3"},
        {QByteArray("\x01\x1f 1.2\0", 6), "1.2"},
        {"1 2", "1 2"},
        {" \r\n", ""},
        {"", ""},
    };
    // The body is shown in hex, since a control byte would not be visible in the failure message.
    for (const auto& c : cases)
        EXPECT_EQ(TrimVersionText(c.body), c.text) << c.body.toHex().constData();
}

// The parameters are joined with a question mark, or with an ampersand when the address already
// has a query. The version is escaped because a bare ampersand in it would begin another
// parameter: "1.0 beta&x" becomes 1.0%20beta%26x.
TEST(UpdateVersions, TheRequestCarriesTheEscapedVersionAndATick)
{
    EXPECT_EQ(VersionRequestUrl("http://h/v.txt", "1.2.3", 42), "http://h/v.txt?ver=1.2.3&random=42");
    EXPECT_EQ(VersionRequestUrl("http://h/v.txt", "1.0 beta&x", 7), "http://h/v.txt?ver=1.0%20beta%26x&random=7");
    // An empty version still gives the ver parameter, with nothing after the equals sign.
    EXPECT_EQ(VersionRequestUrl("http://h/v?os=linux", "", 1), "http://h/v?os=linux&ver=&random=1");
}

TEST(UpdateTexts, OwnTableWithEnglishFallback)
{
    // No check is started in this test, so neither address is asked for anything.
    TOnlineUpdate update("http://127.0.0.1:1/v", "https://127.0.0.1:1/d");
    EXPECT_EQ(update.Language, "English");
    EXPECT_EQ(update.Text("Update Found"), "Update Found");
    // Language is read at each call of Text(), so one object can go through the languages by
    // assignment. A key the table does not have comes back as it is.
    update.Language = "German";
    EXPECT_EQ(update.Text("Update Found"), "Update gefunden");
    EXPECT_EQ(update.Text("Download Now"), "Jetzt herunterladen");
    EXPECT_EQ(update.Text("not a key"), "not a key");
    // An interface language the table does not have shows English.
    update.Language = "Hungarian";
    EXPECT_EQ(update.Text("Update Found"), "Update Found");

    const QStringList languages = TOnlineUpdate::TableLanguages();
    // The sizes are fixed here so that a language or key added to the table, or lost from it,
    // shows up. When one is added on purpose, this number changes with it.
    ASSERT_EQ(languages.size(), 20);
    EXPECT_EQ(languages.first(), "English");
    EXPECT_EQ(languages.last(), "Ukrainian");
    const QStringList keys = TOnlineUpdate::TableKeys();
    ASSERT_EQ(keys.size(), 12);
    // Matches the %s and %d that are filled in later. A translation with one more or one fewer
    // than its key would not fit the values handed to it.
    static const QRegularExpression placeholder(QStringLiteral("%[sd]"));
    for (const QString& language : languages) {
        update.Language = language;
        // Collects the texts of one language. Two keys with the same text leave the set smaller
        // than the key list, which usually means that one line was copied over another.
        QSet<QString> texts;
        for (const QString& key : keys) {
            const QString text = update.Text(key);
            EXPECT_FALSE(text.trimmed().isEmpty()) << qPrintable(language) << ": " << qPrintable(key);
            EXPECT_EQ(text.count(placeholder), key.count(placeholder)) << qPrintable(language) << ": " << qPrintable(key);
            // English is left out because there a key may be its own text, as "Update Found" is.
            if (language != "English") {
                EXPECT_NE(text, key) << qPrintable(language) << " leaves a text in English: " << qPrintable(key);
            }
            texts.insert(text);
        }
        EXPECT_EQ(texts.size(), keys.size()) << qPrintable(language) << " gives two keys the same text";
    }
}

// --- against a loopback server ------------------------------------------------------------

class OnlineUpdateTest : public ::testing::Test {
protected:
    // One server process serves the whole suite, as starting it for each test would be slow.
    // SetUp() looks at whether it came up, so a failed start fails the tests with the server's own
    // error text.
    static void SetUpTestSuite() { s_server = new TPythonServer("url_server.py", {}); }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
    }
    // The server outlives the single test, so events left from an earlier one are drained first.
    // Otherwise a later wait for a request could be answered by an old one.
    void SetUp() override
    {
        ASSERT_TRUE(s_server->Started()) << s_server->Error().toStdString();
        s_server->DrainEvents(0);
        // The clock is fixed before the day is taken from it. Noon leaves twelve hours to midnight
        // on either side.
        SetClockFixed(QDateTime(QDate(2026, 3, 10), QTime(12, 0)));
        today = static_cast<int32_t>(Date());
    }
    // The fixed clock is shared by the process, so it is given back for the tests that follow.
    void TearDown() override { ResetClock(); }

    // The path is filled in last. It can hold escapes such as %20, which a later arg() could take
    // for a place marker.
    static QString Url(const QString& path) { return QStringLiteral("http://127.0.0.1:%1%2").arg(s_server->Port()).arg(path); }

    // A checker on url whose hooks record what it reports.
    std::unique_ptr<TOnlineUpdate> Checker(const QString& url, const QString& local = "1.2.3")
    {
        // The hooks point into the fixture, so a checker must not outlive the test. The tests keep
        // it in a local variable, which goes before the fixture does.
        auto update = std::make_unique<TOnlineUpdate>(url, "https://127.0.0.1/download");
        // The version is captured by value, because the hook runs long after the argument of this
        // call is gone.
        update->LocalVersion = [local] { return local; };
        update->ConfigureClient = [](TUrlClient& client) { client.Timeout = 2; };
        // The prefix keeps the error flag in the recorded text, so one list comparison covers both
        // the kind and the wording.
        update->OnMessage = [this](bool error, const QString& text) { messages << (error ? "error: " : "info: ") + text; };
        update->OnUpdateFound = [this](const TUpdateCheckResult& r) { found << r.RemoteVersion; };
        update->OnCheckDone = [this] { ++checksDone; };
        return update;
    }
    // Returns false when a check is still running after the bound. Callers assert on it, since the
    // recorded lists mean nothing before the checks have ended.
    static bool WaitIdle(TOnlineUpdate& update)
    {
        // qWaitFor() handles events between its looks at the count, so results posted to this
        // thread get delivered. A plain sleep would hold them back.
        return QTest::qWaitFor([&] { return update.RunningChecks() == 0; }, kStartBoundMs);
    }

    static TPythonServer* s_server;
    // The fixed day as a whole number, in the same unit as LastCheck, so that today - 8 is eight
    // days ago.
    int32_t today = 0;
    QStringList messages;
    QStringList found;
    int checksDone = 0;
};

TPythonServer* OnlineUpdateTest::s_server = nullptr;

TEST_F(OnlineUpdateTest, CheckResultsAgainstTheServer)
{
    // ReachedServer is true only in the rows where a page came back. A 404 or 503 counts as not
    // reached although the server answered, while a page without a version counts as reached but
    // unreadable. The redirect is followed to the page with 1.3.
    const struct {
        QString url;
        int code;
        bool reached;
        const char* remote;
    } cases[] = {
        {Url("/body/%20%201.2.4%0D%0A"), ucUpdateFound, true, "1.2.4"},
        {Url("/body/1.2.3%0A"), ucNoUpdate, true, "1.2.3"},
        {Url("/body/1.0"), ucNoUpdate, true, "1.0"},
        {Url("/body/%0D%0A"), ucRemoteUnreadable, true, ""},
        {Url("/body/%3Chtml%3E"), ucRemoteUnreadable, true, "<html>"},
        {Url("/status/404"), ucRemoteUnreadable, false, ""},
        {Url("/status/503"), ucRemoteUnreadable, false, ""},
        {Url("/redirect/302/body/1.3"), ucUpdateFound, true, "1.3"},
        {QStringLiteral("http://127.0.0.1:%1/v.txt").arg(ClosedLoopbackPort()), ucRemoteUnreadable, false, ""},
    };
    for (const auto& c : cases) {
        TUrlClient client;
        client.Timeout = 2;
        // Called directly and without a checker, so the result is there on return and no event
        // loop is needed.
        const TUpdateCheckResult r = RunUpdateCheck(client, c.url, "1.2.3", true);
        EXPECT_EQ(r.Code, c.code) << c.url.toStdString() << ": " << r.Error.toStdString();
        EXPECT_EQ(r.ReachedServer, c.reached) << c.url.toStdString();
        EXPECT_EQ(r.RemoteVersion, c.remote) << c.url.toStdString();
        EXPECT_EQ(r.LocalVersion, "1.2.3");
        EXPECT_TRUE(r.Silent);
    }
    // The version went with the request, escaped, with a tick that defeats caches.
    TUrlClient client;
    RunUpdateCheck(client, Url("/body/1.2"), "1.2 rc&1", false);
    // The question mark in the text looked for keeps this request apart from the one for
    // /body/1.2.3 in the table above.
    const QString path = s_server->WaitRequest("/body/1.2?").value("path").toString();
    EXPECT_TRUE(QRegularExpression(R"(^/body/1\.2\?ver=1\.2%20rc%261&random=\d+$)").match(path).hasMatch())
        << path.toStdString();
    // An empty local version still asks, and is then reported as unreadable.
    EXPECT_EQ(RunUpdateCheck(client, Url("/body/1.2"), "", false).Code, ucLocalUnreadable);
}

// A silent check differs from a manual one in its messages alone: "no new version" and errors are
// kept back, while a found version is passed to OnUpdateFound either way.
TEST_F(OnlineUpdateTest, WhatEachCheckReports)
{
    const struct {
        const char* path;
        bool silent;
        const char* message;  // empty: none
        const char* found;    // empty: no dialog
    } cases[] = {
        {"/body/1.2.3", false, "info: No new version is available at this time. You are using the latest version.", ""},
        {"/body/1.2.3", true, "", ""},
        {"/body/1.3", false, "", "1.3"},
        {"/body/1.3", true, "", "1.3"},  // a silent check shows a found update too
        {"/status/404", false, "error: Unable to read remote version information", ""},
        {"/status/404", true, "", ""},
    };
    // The lists belong to the fixture and gather over its whole life, so they are emptied before
    // each row.
    for (const auto& c : cases) {
        messages.clear();
        found.clear();
        auto update = Checker(Url(c.path));
        update->Check(c.silent);
        ASSERT_TRUE(WaitIdle(*update)) << c.path;
        // An empty string in the table stands for an empty list, that is, for no call of the hook
        // at all, and not for a call with empty text.
        EXPECT_EQ(messages, *c.message ? QStringList{c.message} : QStringList()) << c.path << " " << c.silent;
        EXPECT_EQ(found, *c.found ? QStringList{c.found} : QStringList()) << c.path << " " << c.silent;
    }
    // A local version that cannot be read, in the checker's language.
    messages.clear();
    // The remote version is a newer one, so the message can come only from the local version.
    auto update = Checker(Url("/body/1.3"), "");
    update->Language = "German";
    update->Check(false);
    ASSERT_TRUE(WaitIdle(*update));
    EXPECT_EQ(messages, QStringList{"error: Lokale Versionsinformationen konnten nicht gelesen werden"});

    // No server at the address (offline): said so, naming the host, in the checker's
    // own words rather than libcurl's.
    for (const char* language : {"English", "German"}) {
        messages.clear();
        auto offline = Checker(QStringLiteral("http://127.0.0.1:%1/v.txt").arg(ClosedLoopbackPort()));
        offline->Language = QString::fromLatin1(language);
        offline->Check(false);
        ASSERT_TRUE(WaitIdle(*offline));
        // The expected text is built from the checker's own table, so the loop holds for both
        // languages. The line after the loop spells the German one out, or a wrong table entry
        // would agree with itself.
        EXPECT_EQ(messages, QStringList{QStringLiteral("error: ")
                                        + Format(offline->Text(QStringLiteral("The server %s could not be reached.")),
                                                 {QStringLiteral("127.0.0.1")})})
            << language;
    }
    // The list still holds what the loop's last pass, the German one, recorded.
    EXPECT_EQ(messages, QStringList{"error: Der Server 127.0.0.1 war nicht erreichbar."});
}

// Seven days are not enough and eight are. A last check 30 days ahead also starts one, since
// otherwise a clock that was once wrong would stop the checks until that day came.
TEST_F(OnlineUpdateTest, AutomaticCheckAfterMoreThanSevenDays)
{
    const struct {
        bool enabled;
        int daysAgo;
        bool starts;
    } cases[] = {
        {true, 7, false},
        {true, 8, true},
        {true, 0, false},
        {true, 400, true},
        {true, -30, true},  // a last check in the future: the clock was set back
        {false, 8, false},
    };
    for (const auto& c : cases) {
        checksDone = 0;
        auto update = Checker(Url("/body/1.2.3"));
        update->AutoCheckEnabled = c.enabled;
        update->LastCheck = today - c.daysAgo;
        EXPECT_EQ(update->AutoCheck(), c.starts) << c.daysAgo;
        // Read before the event loop runs again, so a check just started still counts as running
        // however fast the server answers.
        EXPECT_EQ(update->RunningChecks(), c.starts ? 1 : 0) << c.daysAgo;
        ASSERT_TRUE(WaitIdle(*update));
        // A check that ran moves the day to today, and a refused one leaves it where it was.
        EXPECT_EQ(update->LastCheck, c.starts ? today : today - c.daysAgo) << c.daysAgo;
        EXPECT_EQ(checksDone, c.starts ? 1 : 0) << c.daysAgo;
        // Never cleared in this loop, so it also covers the rows before: an automatic check that
        // finds nothing new stays quiet.
        EXPECT_TRUE(messages.isEmpty());
    }
}

TEST_F(OnlineUpdateTest, TheLastCheckDayIsRenewedOnlyWhenTheSiteWasReached)
{
    // Two ways to fail, a port where nothing listens and an error status. Both leave the day as it
    // was, or a failed attempt would put off the next one by a week.
    for (const QString& url : {QStringLiteral("http://127.0.0.1:%1/v.txt").arg(ClosedLoopbackPort()), Url("/status/500")}) {
        checksDone = 0;
        auto update = Checker(url);
        update->AutoCheckEnabled = true;
        // Eight days back is the first day on which a check is due.
        update->LastCheck = today - 8;
        ASSERT_TRUE(update->AutoCheck());
        ASSERT_TRUE(WaitIdle(*update));
        EXPECT_EQ(update->LastCheck, today - 8) << url.toStdString();
        EXPECT_EQ(checksDone, 0);
        // Not again on the next minute's call, but after the retry pause.
        EXPECT_FALSE(update->AutoCheck());
        // One second beyond the retry pause, multiplied in 64 bits as the clock takes
        // milliseconds.
        AdvanceClock(int64_t(TOnlineUpdate::kAutoRetryMinutes) * 60 * 1000 + 1000);
        // The site answers now.
        update->VersionUrl = Url("/body/1.2.3");
        ASSERT_TRUE(update->AutoCheck());
        ASSERT_TRUE(WaitIdle(*update));
        // Compared with the day as it is now and not with the one from SetUp(), since the clock
        // has been moved on.
        EXPECT_EQ(update->LastCheck, static_cast<int32_t>(Date()));
        EXPECT_EQ(checksDone, 1);
        // Refused this time because the day is fresh, not because of the retry pause.
        EXPECT_FALSE(update->AutoCheck());
        // Back to noon for the second address, because the day in the fixture was taken at that
        // moment.
        SetClockFixed(QDateTime(QDate(2026, 3, 10), QTime(12, 0)));
    }

    // A manual check renews the day as well; OnCheckDone only while automatic checks are on.
    checksDone = 0;
    auto manual = Checker(Url("/body/1.2.3"));
    manual->LastCheck = today - 3;
    manual->Check(false);
    ASSERT_TRUE(WaitIdle(*manual));
    EXPECT_EQ(manual->LastCheck, today);
    EXPECT_EQ(checksDone, 0);
}

// Checks that would hang for long must end when their checker goes or when CancelAll() is called,
// and neither may call a hook afterwards.
TEST_F(OnlineUpdateTest, FreeingTheCheckerCancelsAHangingCheck)
{
    auto update = Checker(Url("/hang"));
    // Beyond the bound below: only the cancel can end the requests within it.
    update->ConfigureClient = [](TUrlClient& client) { client.Timeout = 600; };
    // A manual and a silent check side by side: the second neither replaces the first nor is
    // refused.
    update->Check(false);
    update->Check(true);
    EXPECT_EQ(update->RunningChecks(), 2);
    // Both requests have to be at the server before the checker goes. Otherwise the cancel might
    // meet a check that had not sent anything yet, and the harder case would go untried.
    for (int i = 0; i < 2; ++i)
        ASSERT_FALSE(s_server->WaitRequest("/hang").isEmpty()) << "request " << i << " did not come";
    QElapsedTimer timer;
    timer.start();
    update.reset();
    // How soon the requests end is a figure for a benchmark.
    EXPECT_LT(timer.elapsed(), kStartBoundMs);
    // Nothing reaches the hooks of a checker that is gone (its threads are joined).
    QTest::qWait(100);
    EXPECT_TRUE(messages.isEmpty());

    // The same with the checker still alive, so here its hooks could be called and the silence has
    // to come from the cancel.
    auto again = Checker(Url("/hang"));
    again->ConfigureClient = [](TUrlClient& client) { client.Timeout = 600; };
    again->Check(false);
    ASSERT_FALSE(s_server->WaitRequest("/hang").isEmpty()) << "the request did not come";
    again->CancelAll();
    // Zero at once and without an event loop, so CancelAll() does not leave the counting down to a
    // later event.
    EXPECT_EQ(again->RunningChecks(), 0);
    // Runs the event loop for a moment, so that a result already queued would show itself.
    QTest::qWait(100);
    EXPECT_TRUE(messages.isEmpty());
}
