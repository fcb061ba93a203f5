// Automatic reports: the pure parts (periods, back-off, date macros, shown
// addresses), the documents of a fixed clock and fixture in each format, the
// schedule as a state machine on a settable clock, and delivery over loopback (HTTP
// POST, SMTP) and to files.
#include "core/auto_reports.h"

#include "core/db.h"
#include "general/email.h"
#include "general/sqlite_db.h"
#include "support/python_process.h"
#include "support/test_pki.h"
#include "support/usage_fixture.h"
#include "support/wait_until.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <functional>

namespace quellix {
namespace {

using test::AddAdapter;
using test::AddProcess;
using test::AddProcessUsage;
using test::AddUsage;
using test::AddUser;
using test::ExecSql;
using test::SetLocalClock;
using test::TPythonServer;
using test::TTestPki;
using test::TUsageEnv;

QString Day(TDateTime value)
{
    return ToQDate(value).toString(Qt::ISODate);
}

TEST(AutoReportPureTest, BackoffDoublesUpToAnHour)
{
    const std::pair<int, int> cases[] = {{-1, 0}, {0, 0}, {1, 1},   {2, 2},   {3, 4},  {4, 8},
                                         {5, 16}, {6, 32}, {7, 60}, {8, 60}, {100, 60}};
    for (const auto& [failures, minutes] : cases)
        EXPECT_EQ(AutoReportBackoffMinutes(failures), minutes) << failures;
}

TEST(AutoReportPureTest, DateMacrosExpandEveryTokenInAnyCaseAndLeaveOthers)
{
    TUsageEnv env;
    const QDateTime at(QDate(2026, 3, 2), QTime(7, 5, 9));
    const std::pair<const char*, const char*> cases[] = {
        {"C:/Reports/net.csv", "C:/Reports/net.csv"},
        {"%USERPROFILE%/Reports/net-%yyyy%-%mm%-%dd%.csv", "%USERPROFILE%/Reports/net-2026-03-02.csv"},
        {"%MM%|%m%|%Mmm%|%mmmm%", "03|3|Mar|March"},
        {"%y%%yy%", "2626"},
        {"%d%/%ddd%/%DDDD%", "2/Mon/Monday"},
        {"%h%:%hh%:%n%:%nn%:%s%:%ss%", "7:07:5:05:9:09"},
        {"%TEMP%/%x%/100%", "%TEMP%/%x%/100%"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(ExpandDateMacros(QString::fromUtf8(text), at), QString::fromUtf8(expected)) << text;
}

TEST(AutoReportPureTest, ShownAddressesKeepSchemeHostAndPathOnly)
{
    const std::pair<const char*, const char*> cases[] = {
        {"https://user:secret@example.com:8443/in/report?token=abc#x", "https://example.com:8443/in/report"},
        {"http://example.com/r?key=1", "http://example.com/r"},
        {"  https://example.com  ", "https://example.com"},
        {"file:///etc/passwd", "file:///etc/passwd"},
    };
    for (const auto& [url, shown] : cases)
        EXPECT_EQ(RedactUrl(QString::fromUtf8(url)), QString::fromUtf8(shown)) << url;
    EXPECT_EQ(HttpStatusText(301), QStringLiteral("Moved Permanently"));
    EXPECT_EQ(HttpStatusText(500), QStringLiteral("Internal Server Error"));
}

TEST(AutoReportPureTest, RangeIsThePreviousCompletePeriodAndDueIsTheDayAfterThisOne)
{
    struct Case {
        uint8_t period;
        int weekStart, monthStart;
        TDateTime today;
        const char *first, *last, *due;
    } cases[] = {
        // A daily run on 2 March covers 1 March.
        {rpDaily, 1, 1, EncodeDate(2026, 3, 2), "2026-03-01", "2026-03-01", "2026-03-03"},
        // A weekly report on a Wednesday covers the whole week before (Monday to Sunday).
        {rpWeekly, 1, 1, EncodeDate(2026, 3, 4), "2026-02-23", "2026-03-01", "2026-03-09"},
        {rpWeekly, 1, 1, EncodeDate(2026, 3, 2), "2026-02-23", "2026-03-01", "2026-03-09"},
        {rpWeekly, 7, 1, EncodeDate(2026, 3, 4), "2026-02-22", "2026-02-28", "2026-03-08"},
        // An accounting month from the 15th covers the 15th to the 14th.
        {rpMonthly, 1, 15, EncodeDate(2026, 3, 20), "2026-02-15", "2026-03-14", "2026-04-15"},
        {rpMonthly, 1, 1, EncodeDate(2026, 1, 5), "2025-12-01", "2025-12-31", "2026-02-01"},
    };
    for (const Case& c : cases) {
        TAutoReport report;
        report.Period = c.period;
        const TReportPeriodRules rules{c.weekStart, c.monthStart};
        TDateTime first = 0;
        TDateTime last = 0;
        report.GetReportRange(report.PeriodStart(c.today + 0.5, rules), rules, first, last);
        EXPECT_EQ(Day(first), QString::fromLatin1(c.first)) << int(c.period) << " " << Day(c.today).toStdString();
        EXPECT_EQ(Day(last), QString::fromLatin1(c.last)) << int(c.period) << " " << Day(c.today).toStdString();
        EXPECT_EQ(Day(report.GetDueDate(c.today, rules)), QString::fromLatin1(c.due)) << int(c.period);
    }
}

// A usage database with rows around 1 March 2026 and a clock on 2 March.
class AutoReportDbTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetLocalClock(2026, 3, 2, 0, 0);
        db = &usage.NewDatabase();
        const int64_t adapter = AddAdapter(*db, QStringLiteral("eth0"));
        const int64_t alice = AddUser(*db, QStringLiteral("alice"));
        const int64_t bob = AddUser(*db, QStringLiteral("bob"));
        AddUsage(*db, adapter, alice, EncodeDate(2026, 2, 28), 10, 999, 999);
        AddUsage(*db, adapter, alice, EncodeDate(2026, 3, 1), 10, 1000, 200);
        AddUsage(*db, adapter, alice, EncodeDate(2026, 3, 1), 11, 500, 100);
        AddUsage(*db, adapter, bob, EncodeDate(2026, 3, 1), 9, 40, 2);
        AddUsage(*db, adapter, bob, EncodeDate(2026, 3, 2), 0, 777, 777);
        const int64_t browser = AddProcess(*db, QStringLiteral("/usr/bin/browser"), QStringLiteral("browser"),
                                           QStringLiteral("Browser"));
        // Applications are booked under the applications source (kind 3), whose own
        // usage row carries nothing here so the usage sums stay the adapter's.
        const int64_t apps = AddAdapter(*db, QStringLiteral("Applications"), 3);
        const int64_t appRow = AddUsage(*db, apps, alice, EncodeDate(2026, 3, 1), 10, 0, 0);
        AddProcessUsage(*db, appRow, browser, 900, 150);
        ExecSql(*db, QStringLiteral("INSERT INTO SPEEDTEST (TIMESTAMP, PING, AVG_IN, AVG_OUT, MAX_IN, MAX_OUT, "
                                    "IP_ADDRESS, ISP_NAME, LOCATION) VALUES ('2026-03-01 08:30:00', 12, 1000, 500, "
                                    "2000, 800, '', '', '')"));
        ExecSql(*db, QStringLiteral("INSERT INTO UPTIME (DAY, HOUR, BEST_PING, PING_TOTAL, PING_COUNT) VALUES "
                                    "('2026-03-01', 8, 9, 60, 6)"));
        ExecSql(*db, QStringLiteral("INSERT INTO DOWNTIME (DAY, STARTED, DURATION) VALUES ('2026-03-01', "
                                    "'08:15:00', 42)"));
        env.Database = []() -> TQuellixDB& { return Database(); };
        env.Rules = {1, 1};
    }

    QByteArray Build(uint8_t format, uint8_t content)
    {
        TAutoReport report;
        report.Format = format;
        report.SetContent(content);
        TDateTime first = 0;
        TDateTime last = 0;
        report.GetReportRange(report.PeriodStart(Now(), env.Rules), env.Rules, first, last);
        return BuildAutoReport(report, env, first, last);
    }

    TUsageEnv usage;
    TQuellixDB* db = nullptr;
    TAutoReportEnv env;
};

TEST_F(AutoReportDbTest, DailyCsvOnTheSecondOfMarchHoldsTheFirstOfMarchAndATotal)
{
    const QString csv = QString::fromUtf8(Build(rfCSV, rcUsage));
    EXPECT_TRUE(csv.contains(QStringLiteral("user")));
    EXPECT_TRUE(csv.contains(QStringLiteral("alice")));
    EXPECT_TRUE(csv.contains(QStringLiteral("2026-03-01")));
    EXPECT_FALSE(csv.contains(QStringLiteral("2026-02-28")));
    EXPECT_FALSE(csv.contains(QStringLiteral("2026-03-02")));
    // One row per user of that day: alice 1500 in, 300 out; bob 40 and 2.
    EXPECT_TRUE(csv.contains(QStringLiteral("1500"))) << csv.toStdString();
    EXPECT_TRUE(csv.contains(QStringLiteral("1800")));
    EXPECT_TRUE(csv.contains(QStringLiteral("42")));
    EXPECT_FALSE(csv.contains(QStringLiteral("999")));
    EXPECT_FALSE(csv.contains(QStringLiteral("777")));
    // The totals: 1540 in, 302 out, 1842 together.
    const QStringList lines = csv.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.last().startsWith(QStringLiteral("Total"))) << lines.last().toStdString();
    EXPECT_TRUE(lines.last().contains(QStringLiteral("1842"))) << lines.last().toStdString();
}

TEST_F(AutoReportDbTest, EachFormatIsAWholeDocumentWithTheChosenTables)
{
    const uint8_t all = rcUsage | rcApplications | rcSpeedTests | rcUptime | rcDowntime;
    for (uint8_t format = 0; format < kAutoReportFormatCount; ++format) {
        SCOPED_TRACE(AutoReportFormatName(format).toStdString());
        const QByteArray doc = Build(format, all);
        const QString text = QString::fromUtf8(doc);
        switch (format) {
        case rfHTM:
            EXPECT_TRUE(text.contains(QStringLiteral("<title>Quellix</title>"))) << text.toStdString();
            EXPECT_TRUE(text.contains(QStringLiteral("Usage Data")));
            EXPECT_TRUE(text.contains(QStringLiteral("Browser")));
            EXPECT_TRUE(text.contains(QStringLiteral("</html>")));
            break;
        case rfTXT:
            for (const char* caption :
                 {"Usage Data", "Application Data", "Speed Test Data", "Uptime Data", "Downtime Data"})
                EXPECT_TRUE(text.contains(QString::fromLatin1(caption))) << caption;
            break;
        case rfCSV:
            EXPECT_TRUE(text.contains(QStringLiteral("avg-in")));
            EXPECT_TRUE(text.contains(QStringLiteral("Browser")));
            break;
        case rfXML: {
            QXmlStreamReader reader(doc);
            QStringList ids;
            while (!reader.atEnd()) {
                reader.readNext();
                if (reader.isStartElement() && reader.attributes().hasAttribute(QStringLiteral("id")))
                    ids << reader.attributes().value(QStringLiteral("id")).toString();
            }
            EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString();
            EXPECT_EQ(ids, (QStringList{"usage", "apps", "speed", "uptime", "downtime"})) << text.toStdString();
            break;
        }
        case rfJSON: {
            QJsonParseError error;
            const QJsonDocument json = QJsonDocument::fromJson(doc, &error);
            EXPECT_EQ(error.error, QJsonParseError::NoError) << text.toStdString();
            EXPECT_TRUE(text.contains(QStringLiteral("\"max-out\""))) << text.toStdString();
            EXPECT_TRUE(text.contains(QStringLiteral("\"downtime\"")));
            break;
        }
        }
    }
}

TEST_F(AutoReportDbTest, TheContentBitsChooseTheTablesAndNoBitsGiveAnEmptyFrame)
{
    const std::pair<uint8_t, const char*> cases[] = {
        {rcUsage, "Usage Data"},       {rcApplications, "Application Data"}, {rcSpeedTests, "Speed Test Data"},
        {rcUptime, "Uptime Data"},     {rcDowntime, "Downtime Data"},
    };
    for (const auto& [bit, caption] : cases) {
        const QString text = QString::fromUtf8(Build(rfTXT, bit));
        for (const auto& [other, otherCaption] : cases)
            EXPECT_EQ(text.contains(QString::fromLatin1(otherCaption)), other == bit) << caption << otherCaption;
    }
    // Nothing chosen: the frame of the format, valid on its own.
    QJsonParseError error;
    QJsonDocument::fromJson(Build(rfJSON, 0), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError);
    EXPECT_TRUE(QString::fromUtf8(Build(rfHTM, 0)).contains(QStringLiteral("</html>")));
}

TEST_F(AutoReportDbTest, RowsFromBeforeTheContentColumnLoadWithUsageAndApplications)
{
    ExecSql(*db, QStringLiteral("INSERT INTO AUTOREPORT (NAME, OUTPUT, PERIOD, FORMAT, TARGET, LAST_RUN) VALUES "
                                "('{0F8FAD5B-D9CB-469F-A165-70867728950E}', 1, 1, 4, '/tmp/r.json', '2026-02-23')"));
    TAutoReports reports([]() -> TQuellixDB& { return Database(); });
    reports.Load();
    ASSERT_EQ(reports.Count(), 1);
    TAutoReport* r = reports.At(0);
    EXPECT_EQ(r->GetContent(), rcUsage | rcApplications);
    EXPECT_EQ(r->Output, roFile);
    EXPECT_EQ(r->Period, rpWeekly);
    EXPECT_EQ(r->Format, rfJSON);
    EXPECT_EQ(Day(r->LastRun), QStringLiteral("2026-02-23"));
    EXPECT_EQ(r->NameText(), QStringLiteral("{0F8FAD5B-D9CB-469F-A165-70867728950E}"));

    // A round trip keeps every stored field.
    r->Target = QStringLiteral("/tmp/other.json");
    reports.At(0)->SetContent(rcDowntime);
    reports.SaveAll();
    TAutoReports again([]() -> TQuellixDB& { return Database(); });
    again.Load();
    ASSERT_EQ(again.Count(), 1);
    EXPECT_EQ(again.At(0)->Target, QStringLiteral("/tmp/other.json"));
    EXPECT_EQ(again.At(0)->GetContent(), rcDowntime);
    EXPECT_EQ(Day(again.At(0)->LastRun), QStringLiteral("2026-02-23"));

    // Deleting a report that is no longer in the table changes nothing.
    ExecSql(*db, QStringLiteral("DELETE FROM AUTOREPORT"));
    EXPECT_FALSE(again.Delete(again.At(0)->Name));
    EXPECT_EQ(again.Count(), 1);
}

// --- the schedule ----------------------------------------------------------------------

class AutoReportScheduleTest : public AutoReportDbTest {
protected:
    void SetUp() override
    {
        AutoReportDbTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        reports = std::make_unique<TAutoReports>([]() -> TQuellixDB& { return Database(); });
        reports->EnvFactory = [this] { return env; };
        reports->OnRunFinished = [this](const QUuid&, bool ok) { results.push_back(ok); };
    }
    void TearDown() override { reports.reset(); }

    TAutoReport& AddFileReport(const QString& target)
    {
        auto report = std::make_unique<TAutoReport>();
        report->Name = QUuid::createUuid();
        report->Output = roFile;
        report->Format = rfCSV;
        report->SetContent(rcUsage);
        report->Target = target;
        TAutoReport& r = *report;
        reports->Add(std::move(report));
        reports->SaveAll();
        return r;
    }
    // Processes queued results until `count` runs have reported.
    bool WaitResults(size_t count)
    {
        QElapsedTimer timer;
        timer.start();
        while (results.size() < count && timer.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return results.size() >= count;
    }
    QString StoredLastRun()
    {
        TSQLiteStatement statement(*db, QStringLiteral("SELECT LAST_RUN FROM AUTOREPORT"));
        return statement.Step() ? statement.GetText(0) : QString();
    }

    QTemporaryDir dir;
    std::unique_ptr<TAutoReports> reports;
    std::vector<bool> results;
};

TEST_F(AutoReportScheduleTest, ANewReportRunsAtOnceThenOncePerPeriod)
{
    TAutoReport& r = AddFileReport(dir.filePath(QStringLiteral("net-%yyyy%-%mm%-%dd%.csv")));
    SetLocalClock(2026, 3, 2, 0, 1);
    reports->CheckSchedule();
    EXPECT_TRUE(r.Running);
    // A running report never starts twice.
    EXPECT_FALSE(reports->StartIfDue(r, Now()));
    EXPECT_EQ(reports->RunningCount(), 1);
    ASSERT_TRUE(WaitResults(1));
    EXPECT_TRUE(results[0]) << r.LastError.toStdString();
    EXPECT_FALSE(r.Running);
    EXPECT_EQ(Day(r.LastRun), QStringLiteral("2026-03-02"));
    EXPECT_EQ(StoredLastRun(), QStringLiteral("2026-03-02"));
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("net-2026-03-02.csv"))));

    // Later that day: nothing is due.
    SetLocalClock(2026, 3, 2, 23, 59);
    reports->CheckSchedule();
    EXPECT_FALSE(r.Running);
    // The next day it runs again.
    SetLocalClock(2026, 3, 3, 0, 0);
    reports->CheckSchedule();
    EXPECT_TRUE(r.Running);
    ASSERT_TRUE(WaitResults(2));
    EXPECT_EQ(Day(r.LastRun), QStringLiteral("2026-03-03"));
    EXPECT_TRUE(reports->CheckInvariants());
}

TEST_F(AutoReportScheduleTest, FailuresBackOffOneTwoFourMinutesAndASuccessResetsIt)
{
    TAutoReport& r = AddFileReport(dir.filePath(QStringLiteral("missing/folder/r.csv")));
    SetLocalClock(2026, 3, 2, 10, 0);
    int64_t elapsedMinutes = 0;
    const int waits[] = {1, 2, 4, 8};
    for (size_t attempt = 0; attempt < 4; ++attempt) {
        reports->CheckSchedule();
        ASSERT_TRUE(r.Running) << attempt;
        ASSERT_TRUE(WaitResults(attempt + 1));
        EXPECT_FALSE(results[attempt]);
        EXPECT_FALSE(r.LastError.isEmpty());
        EXPECT_EQ(r.LastRun, 0);
        // Not before the back-off has passed ...
        SetLocalClock(2026, 3, 2, 10, static_cast<int>(elapsedMinutes + waits[attempt] - 1));
        reports->CheckSchedule();
        EXPECT_FALSE(r.Running) << attempt;
        // ... and at once after it.
        elapsedMinutes += waits[attempt];
        SetLocalClock(2026, 3, 2, 10, static_cast<int>(elapsedMinutes));
    }
    // The user mends the target: the next attempt succeeds and the back-off is gone.
    r.Target = dir.filePath(QStringLiteral("r.csv"));
    reports->CheckSchedule();
    ASSERT_TRUE(WaitResults(5));
    EXPECT_TRUE(results[4]) << r.LastError.toStdString();
    EXPECT_EQ(r.Failures, 0);
    EXPECT_TRUE(r.LastError.isEmpty());
    EXPECT_EQ(StoredLastRun(), QStringLiteral("2026-03-02"));
}

TEST_F(AutoReportScheduleTest, AReportDeletedWhileItsWorkerRunsIsNeitherChangedNorSaved)
{
    TAutoReport& r = AddFileReport(dir.filePath(QStringLiteral("r.csv")));
    const QUuid name = r.Name;
    reports->CheckSchedule();
    ASSERT_TRUE(reports->Delete(name));
    EXPECT_EQ(reports->Count(), 0);
    // The worker finishes on its own copy; its result finds no report.
    QElapsedTimer timer;
    timer.start();
    while (reports->RunningCount() > 0 && timer.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(reports->RunningCount(), 0);
    EXPECT_TRUE(results.empty());
    EXPECT_EQ(StoredLastRun(), QString());
}

// --- delivery --------------------------------------------------------------------------

class AutoReportDeliveryTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_http = new TPythonServer(QStringLiteral("url_server.py"), {}); }
    static void TearDownTestSuite()
    {
        delete s_http;
        s_http = nullptr;
    }
    QString Url(const QString& path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(s_http->Port()).arg(path);
    }
    bool Post(const QString& url, QString& error, int timeout = 10)
    {
        TAutoReport report;
        report.Output = roHttpPost;
        report.Format = rfCSV;
        report.Target = url;
        TAutoReportEnv env;
        env.HttpTimeout = timeout;
        try {
            DeliverAutoReport(report, env, QByteArray("a,b\r\n1,2\r\n"), QDateTime::currentDateTime());
            return true;
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
            return false;
        }
    }

    static TPythonServer* s_http;
};
TPythonServer* AutoReportDeliveryTest::s_http = nullptr;

TEST_F(AutoReportDeliveryTest, PostSucceedsOn200And204AndSendsTheDocumentWithItsType)
{
    ASSERT_TRUE(s_http->Started()) << s_http->Error().toStdString();
    for (const char* path : {"/status/200", "/status/204"}) {
        QString error;
        EXPECT_TRUE(Post(Url(QString::fromLatin1(path)), error)) << path << " " << error.toStdString();
        const QJsonObject request = s_http->WaitRequest(QString::fromLatin1(path));
        EXPECT_EQ(request.value(QStringLiteral("method")).toString(), QStringLiteral("POST"));
        EXPECT_EQ(request.value(QStringLiteral("body")).toString(), QStringLiteral("a,b\r\n1,2\r\n"));
        EXPECT_EQ(request.value(QStringLiteral("content_type")).toString(), QStringLiteral("text/csv; charset=utf-8"));
    }
}

TEST_F(AutoReportDeliveryTest, RedirectsAndServerErrorsFailWithTheStatusAndNoQuery)
{
    ASSERT_TRUE(s_http->Started()) << s_http->Error().toStdString();
    const std::pair<const char*, const char*> cases[] = {
        {"/status/301?token=secret", "/status/301: 301 Moved Permanently"},
        {"/redirect/302/status/200", "/redirect/302/status/200: 302 Found"},
        {"/status/500?token=secret", "/status/500: 500 Internal Server Error"},
        {"/status/404", "/status/404: 404 Not Found"},
    };
    for (const auto& [path, tail] : cases) {
        QString error;
        EXPECT_FALSE(Post(Url(QString::fromLatin1(path)), error)) << path;
        const QString expected = QStringLiteral("HTTP POST http://127.0.0.1:%1%2").arg(s_http->Port()).arg(tail);
        EXPECT_EQ(error, expected);
        EXPECT_FALSE(error.contains(QStringLiteral("secret")));
    }
}

TEST_F(AutoReportDeliveryTest, ASilentServerTimesOutAndOtherSchemesAreRefused)
{
    ASSERT_TRUE(s_http->Started()) << s_http->Error().toStdString();
    QElapsedTimer timer;
    timer.start();
    QString error;
    EXPECT_FALSE(Post(Url(QStringLiteral("/hang")), error, 1));
    EXPECT_LT(timer.elapsed(), 8000);
    EXPECT_TRUE(error.startsWith(QStringLiteral("HTTP POST http://127.0.0.1:%1/hang: 0 ").arg(s_http->Port())))
        << error.toStdString();

    for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/r", "gopher://127.0.0.1/", "127.0.0.1/r",
                            "http:///nohost", "http://user:hunter2@127.0.0.1/status/200"}) {
        QString refused;
        EXPECT_FALSE(Post(QString::fromLatin1(url), refused)) << url;
        EXPECT_TRUE(refused.startsWith(QStringLiteral("A report can be posted only"))) << refused.toStdString();
        EXPECT_FALSE(refused.contains(QStringLiteral("hunter2")));
    }
}

TEST(AutoReportHttpsTest, CertificatesAreCheckedAgainstTheTrustedAuthorities)
{
    TTestPki pki;
    ASSERT_TRUE(pki.Error().isEmpty()) << pki.Error().toStdString();
    TPythonServer https(QStringLiteral("url_server.py"),
                        {QStringLiteral("--cert"), pki.ServerCert(), QStringLiteral("--key"), pki.ServerKey()});
    ASSERT_TRUE(https.Started()) << https.Error().toStdString();
    TAutoReport report;
    report.Output = roHttpPost;
    report.Format = rfJSON;
    report.Target = QStringLiteral("https://127.0.0.1:%1/status/201").arg(https.Port());
    TAutoReportEnv env;
    env.HttpTimeout = 5;
    // Trusted: delivered. Another authority: refused before anything is sent.
    env.CAFile = pki.CaFile();
    EXPECT_NO_THROW(DeliverAutoReport(report, env, QByteArray("{}"), QDateTime::currentDateTime()));
    env.CAFile = pki.OtherCaFile();
    try {
        DeliverAutoReport(report, env, QByteArray("{}"), QDateTime::currentDateTime());
        ADD_FAILURE() << "an untrusted certificate was accepted";
    } catch (const EAutoReportException& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(
            QStringLiteral("HTTP POST https://127.0.0.1:%1/status/201: 0 ").arg(https.Port())))
            << e.what();
    }
}

TEST(AutoReportFileTest, FileTargetsAreReplacedWholeAndMissingFoldersFail)
{
    TUsageEnv usage;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("r.txt"));
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("an older and much longer report text");
    }
    TAutoReport report;
    report.Output = roFile;
    report.Target = path;
    TAutoReportEnv env;
    DeliverAutoReport(report, env, QByteArray("new"), QDateTime::currentDateTime());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("new"));
    // No temporary file is left beside it.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("r.txt")});

    report.Target = dir.filePath(QStringLiteral("no/such/folder/r.txt"));
    EXPECT_THROW(DeliverAutoReport(report, env, QByteArray("x"), QDateTime::currentDateTime()), std::exception);
}

// What a file target is on the disk, its last component not followed: kind, owner,
// inode, link count and mode, plus the content of a regular file.
QString Described(const QString& path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return QStringLiteral("missing");
    QString text = QStringLiteral("type %1 uid %2 inode %3 links %4 mode %5")
                       .arg(info.st_mode & S_IFMT)
                       .arg(info.st_uid)
                       .arg(info.st_ino)
                       .arg(info.st_nlink)
                       .arg(info.st_mode & 07777, 0, 8);
    if (S_ISREG(info.st_mode)) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            text += QStringLiteral(" content ") + QString::fromUtf8(file.readAll());
    }
    return text;
}

bool WriteText(const QString& path, const QByteArray& text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

// Another user's hand in a shared folder with the sticky bit (/tmp, say): a link to
// the victim's own file, a FIFO, a device node, a second name of the victim's file
// and a file of that other user. The report is refused with the reason, and the
// target (and what it points at) stays exactly as it was.
TEST(AutoReportFileTest, ATargetThatIsNoPlainFileOfTheUsersOwnIsLeftUntouched)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "planting another user's files needs root";
    constexpr uid_t kOther = 65534;  // nobody
    QTemporaryDir home;
    QTemporaryDir shared;
    ASSERT_EQ(::chmod(QFile::encodeName(shared.path()).constData(), 01777), 0);
    const QString profile = home.filePath(QStringLiteral(".profile"));
    ASSERT_TRUE(WriteText(profile, "the victim's own file\n"));

    struct TCase {
        const char* Name;
        std::function<bool(const QString& target)> Plant;
        const char* Reason;
    };
    const std::vector<TCase> cases = {
        {"link",
         [&](const QString& target) {
             const QByteArray t = QFile::encodeName(target);
             return ::symlink(QFile::encodeName(profile).constData(), t.constData()) == 0
                 && ::lchown(t.constData(), kOther, kOther) == 0;
         },
         "it is a symbolic link"},
        {"fifo", [](const QString& target) { return ::mkfifo(QFile::encodeName(target).constData(), 0666) == 0; },
         "it is not a regular file"},
        {"device",
         [](const QString& target) {
             return ::mknod(QFile::encodeName(target).constData(), S_IFCHR | 0666, makedev(1, 7)) == 0;
         },
         "it is not a regular file"},
        {"folder", [](const QString& target) { return QDir().mkdir(target); }, "it is not a regular file"},
        {"hard link",
         [&](const QString& target) {
             return ::link(QFile::encodeName(profile).constData(), QFile::encodeName(target).constData()) == 0;
         },
         "it has other hard links"},
        {"other user's file",
         [](const QString& target) {
             return WriteText(target, "someone else's report")
                 && ::chown(QFile::encodeName(target).constData(), kOther, kOther) == 0;
         },
         "it belongs to another user"},
    };
    const QString profileBefore = Described(profile);
    TAutoReportEnv env;
    TAutoReport report;
    report.Output = roFile;
    int index = 0;
    for (const TCase& c : cases) {
        const QString target = shared.filePath(QStringLiteral("report%1.txt").arg(index++));
        ASSERT_TRUE(c.Plant(target)) << c.Name << ": " << std::strerror(errno);
        const QString before = Described(target);
        const QStringList listing = QDir(shared.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System);
        report.Target = target;
        QString error;
        try {
            DeliverAutoReport(report, env, QByteArray("hostile report"), QDateTime::currentDateTime());
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
        EXPECT_EQ(error, QStringLiteral("Cannot write the file %1: %2").arg(target, QLatin1String(c.Reason)))
            << c.Name;
        EXPECT_EQ(Described(target), before) << c.Name;
        EXPECT_EQ(Described(profile).section(QStringLiteral(" content "), 1),
                  profileBefore.section(QStringLiteral(" content "), 1))
            << c.Name;
        // Nothing left beside it either.
        EXPECT_EQ(QDir(shared.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System), listing) << c.Name;
    }
}

// Keeps fs.protected_symlinks at 0 for a test (the setting under which a planted
// link is followed by the kernel) and puts it back; nothing is written when it is
// 0 already or cannot be changed.
class TUnprotectedSymlinks {
public:
    TUnprotectedSymlinks()
    {
        QFile file(QString::fromLatin1(kPath));
        if (file.open(QIODevice::ReadOnly))
            m_old = file.readAll().trimmed();
        if (!m_old.isEmpty() && m_old != "0")
            m_changed = Write("0");
    }
    ~TUnprotectedSymlinks()
    {
        if (m_changed)
            Write(m_old);
    }

private:
    static constexpr const char* kPath = "/proc/sys/fs/protected_symlinks";
    static bool Write(const QByteArray& value)
    {
        QFile file(QString::fromLatin1(kPath));
        return file.open(QIODevice::WriteOnly) && file.write(value + '\n') == value.size() + 1;
    }
    QByteArray m_old;
    bool m_changed = false;
};

// A link as a folder of the path, not only as the file: a link of another user is
// refused wherever it stands on the path (the report would land on the victim's file
// beyond it): in a shared sticky folder, in a sticky folder of that user's own, and in
// that user's own folders open to all or to none but them (777, 1777, 755). The
// user's own links, wherever they stand, are followed.
TEST(AutoReportFileTest, AnotherUsersLinkOnThePathIsRefusedAndTheUsersOwnIsFollowed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "planting another user's links needs root";
    constexpr uid_t kOther = 65534;       // nobody
    constexpr uid_t kFolderOwner = 65533;
    const TUnprotectedSymlinks unprotected;
    QTemporaryDir home;
    QTemporaryDir sharedDir;
    QTemporaryDir ownedDir;
    const QString shared = sharedDir.path();
    const QString owned = ownedDir.path();  // sticky and open to all, of another owner
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(owned).constData(), 01777), 0);
    ASSERT_EQ(::chown(QFile::encodeName(owned).constData(), kFolderOwner, kFolderOwner), 0);
    ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral("victim/inner")));
    ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral("documents")));
    ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral("others")));
    const QString victim = home.filePath(QStringLiteral("victim/report.txt"));
    const QString victimInner = home.filePath(QStringLiteral("victim/inner/report.txt"));
    ASSERT_TRUE(WriteText(victim, "the victim's own file\n"));
    ASSERT_TRUE(WriteText(victimInner, "the victim's own file\n"));

    const auto link = [](const QString& target, const QString& at, uid_t owner) {
        const QByteArray a = QFile::encodeName(at);
        return ::symlink(QFile::encodeName(target).constData(), a.constData()) == 0
            && ::lchown(a.constData(), owner, owner) == 0;
    };
    // Planted: another user's links in the shared folder, absolute and relative.
    ASSERT_TRUE(link(home.filePath(QStringLiteral("victim")), shared + QStringLiteral("/planted"), kOther));
    ASSERT_TRUE(link(QStringLiteral("..") + home.path().mid(home.path().lastIndexOf(QLatin1Char('/'))),
                     shared + QStringLiteral("/relative"), kOther));
    // The user's own links: one in the shared folder, a linked Documents at home, and
    // one at home that leads into the shared folder (whose planted link still counts).
    ASSERT_TRUE(link(home.filePath(QStringLiteral("documents")), shared + QStringLiteral("/mine"), ::geteuid()));
    ASSERT_TRUE(link(home.filePath(QStringLiteral("documents")), home.filePath(QStringLiteral("Documents")),
                     ::geteuid()));
    ASSERT_TRUE(link(shared, home.filePath(QStringLiteral("shared")), ::geteuid()));
    // The folder owner's link in its own sticky folder, and another user's link in a
    // folder that is not shared.
    ASSERT_TRUE(link(home.filePath(QStringLiteral("others")), owned + QStringLiteral("/owners"), kFolderOwner));
    ASSERT_TRUE(link(home.filePath(QStringLiteral("others")), home.filePath(QStringLiteral("theirs")), kOther));
    // Folders of the other user's own, each holding that user's link to the victim's
    // folder and one of the user's own (root's here) to Documents.
    QTemporaryDir theirDirs;
    ASSERT_EQ(::chmod(QFile::encodeName(theirDirs.path()).constData(), 0755), 0);
    for (const auto& [folder, mode] : {std::pair{"open", 0777}, std::pair{"sticky", 01777}, std::pair{"private", 0755}}) {
        const QString path = theirDirs.filePath(QLatin1String(folder));
        const QByteArray native = QFile::encodeName(path);
        ASSERT_TRUE(QDir().mkdir(path));
        ASSERT_EQ(::chmod(native.constData(), mode_t(mode)), 0);
        ASSERT_TRUE(link(home.filePath(QStringLiteral("victim")), path + QStringLiteral("/victim"), kOther));
        ASSERT_TRUE(link(home.filePath(QStringLiteral("documents")), path + QStringLiteral("/mine"), ::geteuid()));
        ASSERT_EQ(::chown(native.constData(), kOther, kOther), 0);
    }

    struct TCase {
        const char* Name;
        QString Target;
        QString LandsIn;  // empty: refused
    };
    const TCase cases[] = {
        {"planted link as the folder", shared + QStringLiteral("/planted/report.txt"), {}},
        {"planted link above a folder", shared + QStringLiteral("/planted/inner/report.txt"), {}},
        {"planted relative link", shared + QStringLiteral("/relative/victim/report.txt"), {}},
        {"own link into the shared folder, then a planted one",
         home.filePath(QStringLiteral("shared/planted/report.txt")), {}},
        {"own link in the shared folder", shared + QStringLiteral("/mine/a.txt"),
         home.filePath(QStringLiteral("documents/a.txt"))},
        {"linked Documents", home.filePath(QStringLiteral("Documents/b.txt")),
         home.filePath(QStringLiteral("documents/b.txt"))},
        {"the sticky folder owner's link", owned + QStringLiteral("/owners/c.txt"), {}},
        {"another user's link outside a shared folder", home.filePath(QStringLiteral("theirs/d.txt")), {}},
        {"their link in their open folder", theirDirs.filePath(QStringLiteral("open/victim/report.txt")), {}},
        {"their link in their sticky folder", theirDirs.filePath(QStringLiteral("sticky/victim/report.txt")), {}},
        {"their link in their private folder", theirDirs.filePath(QStringLiteral("private/victim/report.txt")), {}},
        {"own link in their open folder", theirDirs.filePath(QStringLiteral("open/mine/e.txt")),
         home.filePath(QStringLiteral("documents/e.txt"))},
        {"own link in their private folder", theirDirs.filePath(QStringLiteral("private/mine/f.txt")),
         home.filePath(QStringLiteral("documents/f.txt"))},
    };
    const QString victimBefore = Described(victim);
    const QString innerBefore = Described(victimInner);
    TAutoReportEnv env;
    TAutoReport report;
    report.Output = roFile;
    for (const TCase& c : cases) {
        report.Target = c.Target;
        QString error;
        try {
            DeliverAutoReport(report, env, QByteArray(c.Name), QDateTime::currentDateTime());
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
        if (c.LandsIn.isEmpty()) {
            EXPECT_EQ(error, QStringLiteral("Cannot write the file %1: %2").arg(c.Target, qt_error_string(EACCES)))
                << c.Name;
        } else {
            EXPECT_TRUE(error.isEmpty()) << c.Name << ": " << error.toStdString();
            EXPECT_TRUE(Described(c.LandsIn).endsWith(QStringLiteral(" content ") + QString::fromLatin1(c.Name)))
                << c.Name << ": " << Described(c.LandsIn).toStdString();
        }
        EXPECT_EQ(Described(victim), victimBefore) << c.Name;
        EXPECT_EQ(Described(victimInner), innerBefore) << c.Name;
        EXPECT_EQ(QDir(home.filePath(QStringLiteral("victim"))).entryList(QDir::Files | QDir::Hidden),
                  QStringList{QStringLiteral("report.txt")})
            << c.Name;
    }
}

// The cases that are written: a new name, and the user's own regular file, whose
// mode is kept; the message of a folder that is missing names the file.
TEST(AutoReportFileTest, NewFilesAndTheUsersOwnFilesAreWrittenWithTheirMode)
{
    QTemporaryDir dir;
    TAutoReportEnv env;
    TAutoReport report;
    report.Output = roFile;
    report.Target = dir.filePath(QStringLiteral("new.txt"));
    DeliverAutoReport(report, env, QByteArray("first"), QDateTime::currentDateTime());
    EXPECT_TRUE(Described(report.Target).endsWith(QStringLiteral(" content first")));

    const QString own = dir.filePath(QStringLiteral("own.txt"));
    ASSERT_TRUE(WriteText(own, "old"));
    ASSERT_EQ(::chmod(QFile::encodeName(own).constData(), 0640), 0);
    report.Target = own;
    DeliverAutoReport(report, env, QByteArray("second"), QDateTime::currentDateTime());
    EXPECT_TRUE(Described(own).contains(QStringLiteral(" links 1 mode 640 content second"))) << Described(own).toStdString();
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
              (QStringList{QStringLiteral("new.txt"), QStringLiteral("own.txt")}));

    report.Target = dir.filePath(QStringLiteral("absent/r.txt"));
    try {
        DeliverAutoReport(report, env, QByteArray("x"), QDateTime::currentDateTime());
        ADD_FAILURE() << "a missing folder was written";
    } catch (const std::exception& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()),
                  QStringLiteral("Cannot write the file %1: %2").arg(report.Target, qt_error_string(ENOENT)));
    }
}

// --- e-mail ----------------------------------------------------------------------------

class AutoReportMailTest : public AutoReportDbTest {
protected:
    void SetUp() override
    {
        AutoReportDbTest::SetUp();
        server = std::make_unique<TPythonServer>(QStringLiteral("smtp_server.py"),
                                                 QStringList{QStringLiteral("--mode"), QStringLiteral("plain")});
        ASSERT_TRUE(server->Started()) << server->Error().toStdString();
        env.Mail.Host = QStringLiteral("127.0.0.1");
        env.Mail.Port = server->Port();
        env.Mail.Connection = kSmtpRegular;
        env.ComputerName = QStringLiteral("desk");
        EmailSender().SetMaxPerHour(1);
    }
    void TearDown() override
    {
        FreeEmailSender();
        server.reset();
    }

    std::unique_ptr<TPythonServer> server;
};

TEST_F(AutoReportMailTest, TheReportArrivesAsAnAttachmentAndOnlyRealSendsSpendTheHourlyLimit)
{
    TAutoReport report;
    report.Output = roEmail;
    report.Format = rfCSV;
    report.SetContent(rcUsage);
    report.Target = QStringLiteral("boss@example.com");

    // A run that fails before anything is sent leaves the hour's single mail unspent.
    TAutoReportEnv broken = env;
    broken.Database = []() -> TQuellixDB& { throw std::runtime_error("the database is gone"); };
    QString error;
    EXPECT_FALSE(RunAutoReport(report, broken, Now(), error));
    EXPECT_EQ(error, QStringLiteral("the database is gone"));

    ASSERT_TRUE(RunAutoReport(report, env, Now(), error)) << error.toStdString();
    const QJsonObject message = server->WaitEvent(QStringLiteral("message"));
    EXPECT_EQ(message.value(QStringLiteral("subject")).toString(), QStringLiteral("[desk] Quellix Daily report"));
    EXPECT_EQ(message.value(QStringLiteral("rcpt_tos")).toArray().first().toString(),
              QStringLiteral("boss@example.com"));
    const QJsonArray attachments = message.value(QStringLiteral("attachments")).toArray();
    ASSERT_EQ(attachments.size(), 1);
    const QJsonObject attachment = attachments.first().toObject();
    EXPECT_EQ(attachment.value(QStringLiteral("filename")).toString(), QStringLiteral("Quellix.csv"));
    EXPECT_EQ(attachment.value(QStringLiteral("content_type")).toString(), QStringLiteral("text/csv"));
    const QByteArray content =
        QByteArray::fromBase64(attachment.value(QStringLiteral("content_b64")).toString().toLatin1());
    EXPECT_TRUE(content.contains("alice")) << content.toStdString();

    // The limit is reached now: the run fails with the sender's text.
    EXPECT_FALSE(RunAutoReport(report, env, Now(), error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("Too many emails"))) << error.toStdString();
}

TEST_F(AutoReportScheduleTest, ShutdownCancelsAndJoinsAWorkerStuckOnASilentServer)
{
    TPythonServer http(QStringLiteral("url_server.py"), {});
    ASSERT_TRUE(http.Started()) << http.Error().toStdString();
    env.HttpTimeout = 30;
    auto report = std::make_unique<TAutoReport>();
    report->Name = QUuid::createUuid();
    report->Output = roHttpPost;
    report->Target = QStringLiteral("http://127.0.0.1:%1/hang").arg(http.Port());
    TAutoReport& r = *report;
    reports->Add(std::move(report));
    reports->CheckSchedule();
    ASSERT_TRUE(r.Running);
    ASSERT_FALSE(http.WaitRequest(QStringLiteral("/hang")).isEmpty());
    QElapsedTimer timer;
    timer.start();
    reports->Shutdown();
    EXPECT_LT(timer.elapsed(), 5000);
    EXPECT_EQ(reports->RunningCount(), 0);
    EXPECT_FALSE(r.Running);
    // A result queued on the way out changes nothing.
    QCoreApplication::processEvents();
    EXPECT_TRUE(results.empty());
}

}  // namespace
}  // namespace quellix
