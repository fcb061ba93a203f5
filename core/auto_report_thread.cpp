// One run of an automatic report: the translated texts and the environment copied
// on the main thread, the run itself (the document built, then delivered), and
// TAutoReportThread, the run as a job on a job runner. See auto_reports.h.
#include "core/auto_reports.h"

#include "core/common.h"
#include "core/db.h"
#include "core/formatter.h"
#include "core/os_util.h"
#include "core/settings.h"
#include "general/lang.h"
#include "general/str_format.h"

#include <exception>

namespace quellix {

namespace {

TAutoReportTexts MakeTexts(const std::function<QString(const char*)>& tr)
{
    TAutoReportTexts t;
    t.UsageData = tr("Usage Data");
    t.ApplicationData = tr("Application Data");
    t.SpeedTestData = tr("Speed Test Data");
    t.UptimeData = tr("Uptime Data");
    t.DowntimeData = tr("Downtime Data");
    t.Username = tr("Username");
    t.Date = tr("Date");
    t.Received = tr("Received");
    t.Sent = tr("Sent");
    t.Total = tr("Total");
    t.Application = tr("Application");
    t.Time = tr("Time");
    const QString pair = QStringLiteral("%s, %s");
    // The arrows mark download and upload.
    const QString down = QString(QChar(0x25BC));
    const QString up = QString(QChar(0x25B2));
    t.PingMs = Format(pair, {tr("Ping"), tr("ms")});
    t.AvgIn = Format(pair, {tr("Average Speed"), down});
    t.AvgOut = Format(pair, {tr("Average Speed"), up});
    t.MaxIn = Format(pair, {tr("Maximum Speed"), down});
    t.MaxOut = Format(pair, {tr("Maximum Speed"), up});
    t.DailyReport = tr("Daily report");
    t.WeeklyReport = tr("Weekly report");
    t.MonthlyReport = tr("Monthly report");
    t.RefusedAddress = tr("A report can be posted only to an http or https address with a host and without a "
                          "user name: %s");
    t.CannotWriteFile = tr("Cannot write the file %s: %s");
    t.FileIsLink = tr("it is a symbolic link");
    t.FileNotRegular = tr("it is not a regular file");
    t.FileOfOtherUser = tr("it belongs to another user");
    t.FileHasLinks = tr("it has other hard links");
    return t;
}

}  // namespace

TAutoReportTexts TranslatedAutoReportTexts()
{
    return MakeTexts(Tr);
}

TAutoReportTexts EnglishAutoReportTexts()
{
    return MakeTexts([](const char* text) { return QString::fromLatin1(text); });
}

TAutoReportEnv AutoReportEnvFromSettings()
{
    TAutoReportEnv env;
    env.Database = [] () -> TQuellixDB& { return Database(); };
    const TSettings& s = Settings();
    env.Rules.WeekStartsOn = s.WeekStartsOn;
    env.Rules.MonthStartsOn = s.MonthStartsOn;
    s.GetEmailSettingsUnrevealed(env.Mail);
    env.ComputerName = GetOSUtil().GetComputerName();
    env.Texts = TranslatedAutoReportTexts();
    return env;
}

// --- one run -----------------------------------------------------------------------------

bool RunAutoReport(const TAutoReport& report, const TAutoReportEnv& env, TDateTime periodStart, QString& error,
                   QString* writtenFile)
{
    error.clear();
    if (writtenFile)
        writtenFile->clear();
    try {
        TDateTime firstDay = 0;
        TDateTime lastDay = 0;
        report.GetReportRange(periodStart, env.Rules, firstDay, lastDay);
        const QByteArray document = BuildAutoReport(report, env, firstDay, lastDay);
        if (env.Cancel.Cancelled())
            throw EAutoReportException(QStringLiteral("The report was cancelled"));
        // One moment for the file's date macros and for the name told to the user.
        const QDateTime now = NowDateTime();
        DeliverAutoReport(report, env, document, now);
        if (writtenFile && report.Output == roFile)
            *writtenFile = AutoReportFilePath(report, now);
        return true;
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    } catch (...) {
        error = QStringLiteral("Unknown error while running the report");
    }
    if (error.isEmpty())
        error = QStringLiteral("The report failed");
    return false;
}

// --- the run as a job ---------------------------------------------------------------------------

TAutoReportThread::TAutoReportThread(TAutoReport report, TAutoReportEnv env, TDateTime periodStart,
                                     std::function<void(bool, const QString&, const QString&)> done)
    : m_report(std::move(report)), m_env(std::move(env)), m_periodStart(periodStart), m_done(std::move(done))
{
    // The singletons a run reads are made on first use; made here, on the owner's
    // thread, so the worker only ever reads them.
    GetOSUtil();
    Formatter();
    Lang();
}

void TAutoReportThread::Execute(const TCancelToken& token)
{
    // The job's own token: a copy of an environment shares its token, and one run's
    // stop must not cancel the next run made from the same environment.
    m_env.Cancel = token;
    m_succeeded = RunAutoReport(m_report, m_env, m_periodStart, m_error, &m_writtenFile);
}

void TAutoReportThread::Done()
{
    if (m_done)
        m_done(m_succeeded, m_error, m_writtenFile);
}

}  // namespace quellix
