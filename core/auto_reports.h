// Automatic reports: the user's list of reports (what to send, in which format, how
// often, where to), their AUTOREPORT rows, the once-a-minute schedule that starts
// each due report as a job of its own (TAutoReportThread), and one run: the tables
// of the previous complete period built in memory, then mailed, written to a file or
// posted. The code lies in auto_report_records, _schedule, _thread, _documents and
// _delivery.cpp, the SQL in db_auto_reports.cpp.
// A worker owns a copy of its report and of everything the run reads (settings,
// translated texts); it reports back by the report's name, so a report deleted or
// edited while it runs is never touched from the worker. No widget code here.
#pragma once

#include "general/date_time.h"
#include "general/email.h"
#include "general/job_runner.h"

#include <QByteArray>
#include <QFlags>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

class QDateTime;
class QObject;

namespace quellix {

class TQuellixDB;

enum TReportOutput : uint8_t { roEmail = 0, roFile = 1, roHttpPost = 2 };
enum TReportPeriod : uint8_t { rpDaily = 0, rpWeekly = 1, rpMonthly = 2 };
enum TAutoReportFormat : uint8_t { rfHTM = 0, rfCSV = 1, rfTXT = 2, rfXML = 3, rfJSON = 4 };
enum TReportContentItem : uint8_t {
    rcUsage = 1,
    rcApplications = 2,
    rcSpeedTests = 4,
    rcUptime = 8,
    rcDowntime = 16,
};
Q_DECLARE_FLAGS(TReportContent, TReportContentItem)
Q_DECLARE_OPERATORS_FOR_FLAGS(TReportContent)

inline constexpr int kReportOutputCount = 3;
inline constexpr int kReportPeriodCount = 3;
inline constexpr int kAutoReportFormatCount = 5;
inline constexpr int kReportContentCount = 5;

// The program's name in a document's title, a mail's subject and its attachment.
inline constexpr char kAutoReportProductName[] = "Quellix";

// Per format; empty for a value outside the enumeration.
QString AutoReportMimeType(uint8_t format);
QString AutoReportExtension(uint8_t format);  // with its dot
// The English names the lists show ("Email", "Daily", "HTML"); empty when out of range.
QString ReportOutputName(uint8_t output);
QString ReportPeriodName(uint8_t period);
QString AutoReportFormatName(uint8_t format);

// The failure of a delivery; its text becomes the report's LastError.
class EAutoReportException : public std::runtime_error {
public:
    explicit EAutoReportException(const QString& text) : std::runtime_error(text.toStdString()) {}
};

// The settings a period is computed from, copied on the main thread.
struct TReportPeriodRules {
    int WeekStartsOn = 0;   // 1 Monday .. 7 Sunday; 0 the locale's
    int MonthStartsOn = 0;  // 1 .. 31
};

// First and last day (whole days, the last included) of the period of `period`'s
// kind that holds `date`.
void ReportPeriodOf(uint8_t period, TDateTime date, const TReportPeriodRules& rules, TDateTime& firstDay,
                    TDateTime& lastDay);

// Minutes a report waits before its next attempt after `failures` failed runs in a
// row: 1, 2, 4, 8 ... at most 60; 0 without a failure.
int AutoReportBackoffMinutes(int failures);

// The file path macros: every "%token%" of y, yy, yyyy, m, mm, mmm, mmmm, d, dd, ddd,
// dddd, h, hh, n, nn, s, ss (any case) becomes `at` formatted with that token in the
// default locale; any other text between percent signs (an environment variable)
// stays. One time for every token, so a path never mixes two minutes.
QString ExpandDateMacros(const QString& text, const QDateTime& at);

// What may be shown of an address (error texts, the log): scheme, host, port and
// path, never the user information, the query or the fragment, which may carry
// credentials or tokens.
QString RedactUrl(const QString& url);
// The standard reason phrase of an HTTP status ("Moved Permanently"); the client
// does not keep the server's own.
QString HttpStatusText(int status);

class TAutoReport {
public:
    QUuid Name;
    uint8_t Output = roEmail;     // TReportOutput; kept as stored, so an unknown value shows as such
    uint8_t Period = rpDaily;     // TReportPeriod
    uint8_t Format = rfHTM;       // TAutoReportFormat
    TReportContent Content;
    bool Running = false;         // not stored
    TDateTime LastRun = 0;        // first day of the last period delivered on schedule
    QString Target;
    QString LastError;            // not stored
    // The back-off of the schedule, not stored: failed runs in a row and the time
    // before which the next attempt waits.
    int Failures = 0;
    TDateTime RetryAfter = 0;

    uint8_t GetContent() const { return static_cast<uint8_t>(Content.toInt()); }
    void SetContent(uint8_t bits) { Content = TReportContent(bits); }
    // The GUID text stored in NAME: upper case, hyphens, braces.
    QString NameText() const;

    // The first day of the period that holds `date`.
    TDateTime PeriodStart(TDateTime date, const TReportPeriodRules& rules) const;
    // The previous complete period of the one that starts at periodStart.
    void GetReportRange(TDateTime periodStart, const TReportPeriodRules& rules, TDateTime& firstDay,
                        TDateTime& lastDay) const;
    // The day after the last day of the current period.
    TDateTime GetDueDate(TDateTime today, const TReportPeriodRules& rules) const;
};

// Translated texts a run writes, made on the main thread (the language may change
// while a worker runs).
struct TAutoReportTexts {
    QString UsageData, ApplicationData, SpeedTestData, UptimeData, DowntimeData;
    QString Username, Date, Received, Sent, Total, Application, Time;
    QString PingMs, AvgIn, AvgOut, MaxIn, MaxOut;
    QString DailyReport, WeeklyReport, MonthlyReport;
    QString RefusedAddress;  // "%s" is the shown address
    // A file target that could not be written ("%s" the file, "%s" the reason) and
    // the reasons the program gives itself.
    QString CannotWriteFile;
    QString FileIsLink, FileNotRegular, FileOfOtherUser, FileHasLinks;
};
TAutoReportTexts TranslatedAutoReportTexts();
TAutoReportTexts EnglishAutoReportTexts();

// Everything a run reads besides its report, copied when the run starts.
struct TAutoReportEnv {
    std::function<TQuellixDB&()> Database;
    TReportPeriodRules Rules;
    TEmailSettings Mail;
    QString ComputerName;
    TAutoReportTexts Texts = EnglishAutoReportTexts();
    // The POST: seconds allowed for the connection and for any stretch without a
    // byte (the whole transfer four times as long); a CA file for tests.
    int32_t HttpTimeout = 30;
    QString CAFile;
    // Set when the run is abandoned (quit, window gone); transfers poll it. A run as a
    // job polls its job's token instead.
    TCancelToken Cancel;
    // Sends one message; the program's sender (and its hourly limit) by default.
    std::function<bool(const TEmailSettings&, TEmailMessage&, QString&, const std::function<bool()>&)> SendMail;
};
// From the program's settings, language, database and mail sender. Main thread.
TAutoReportEnv AutoReportEnvFromSettings();

// The report document of the days firstDay..lastDay. Raises on a database or writer
// error.
QByteArray BuildAutoReport(const TAutoReport& report, const TAutoReportEnv& env, TDateTime firstDay,
                           TDateTime lastDay);
// Delivers a document; raises EAutoReportException (or a file or mail error). `now`
// fills the file name's date macros. A file target is written as a new file or over
// a regular file of the user's own with no other name, never through a symbolic link
// as its last component; anything else fails with the reason and leaves it untouched.
void DeliverAutoReport(const TAutoReport& report, const TAutoReportEnv& env, const QByteArray& document,
                       const QDateTime& now);
// The file a file report writes at `now`: its target with the date macros and the
// environment variables filled in.
QString AutoReportFilePath(const TAutoReport& report, const QDateTime& now);
// Builds the previous complete period of the one starting at periodStart and
// delivers it. Never raises: false with the message in error. A file report that
// succeeded names the file it wrote in writtenFile (when given).
bool RunAutoReport(const TAutoReport& report, const TAutoReportEnv& env, TDateTime periodStart, QString& error,
                   QString* writtenFile = nullptr);

// One run as a job on a job runner (made with kStackSize), on its own copies of the
// report and the environment; the job's token cancels the transfer. `done` runs on
// the owner's thread with the result, unless the run was cancelled or its owner is
// gone.
class TAutoReportThread final : public TJob {
public:
    static constexpr size_t kStackSize = 4u * 1024u * 1024u;

    // done gets the outcome, the error of a failure and the file a file report wrote.
    TAutoReportThread(TAutoReport report, TAutoReportEnv env, TDateTime periodStart,
                      std::function<void(bool ok, const QString& error, const QString& writtenFile)> done);

    void Execute(const TCancelToken& token) override;
    void Done() override;

private:
    const TAutoReport m_report;
    TAutoReportEnv m_env;
    const TDateTime m_periodStart;
    const std::function<void(bool, const QString&, const QString&)> m_done;
    bool m_succeeded = false;
    QString m_error;
    QString m_writtenFile;
};

// The program's list of reports and its schedule. Main thread only, but for the
// workers, which see copies.
//
// Schedule of one report (the states and what moves it):
//   idle    -> running   CheckSchedule: not running, no worker, LastRun is not the
//                        current period's first day and the back-off has passed
//   running -> idle      Finished, success: LastRun := the period start, Failures 0, saved
//   running -> idle      Finished, failure: LastError, Failures + 1, RetryAfter
//                        := now + the back-off
//   any     -> gone      Delete; a worker still running keeps its own copy and its
//                        result is dropped when it finds no report of its name
class TAutoReports {
public:
    explicit TAutoReports(std::function<TQuellixDB&()> database);
    // Cancels and joins every worker.
    ~TAutoReports();
    TAutoReports(const TAutoReports&) = delete;
    TAutoReports& operator=(const TAutoReports&) = delete;

    // Made for each scheduled run (main thread); AutoReportEnvFromSettings by default.
    std::function<TAutoReportEnv()> EnvFactory;
    // A result that could not be stored; logged when unset.
    std::function<void(const QString& error)> OnError;
    // After each scheduled run's result was applied (the page repaints).
    std::function<void(const QUuid& name, bool ok)> OnRunFinished;

    int Count() const { return static_cast<int>(m_items.size()); }
    TAutoReport* At(int index) const;
    TAutoReport* Find(const QUuid& name) const;
    int IndexOf(const QUuid& name) const;

    // Replaces the list with the table's rows. Raises the database's error.
    void Load();
    // Writes every report (INSERT OR REPLACE). Raises the database's error.
    void SaveAll();
    void Add(std::unique_ptr<TAutoReport> report);
    // Deletes the report's row and, when a row went, the report. False when the table
    // had no such row (the list is then unchanged).
    bool Delete(const QUuid& name);

    // Starts every due report; now is the clock's by default.
    void CheckSchedule(TDateTime now = 0);
    bool StartIfDue(TAutoReport& report, TDateTime now);
    int RunningCount() const { return static_cast<int>(m_workers.size()); }
    // Cancels every worker and joins it; their results are dropped. At the quit.
    void Shutdown();
    bool CheckInvariants() const;

private:
    void Finished(const QUuid& name, uint64_t serial, TDateTime periodStart, bool ok, const QString& error);

    std::function<TQuellixDB&()> m_database;
    std::vector<std::unique_ptr<TAutoReport>> m_items;
    struct TRun {
        uint64_t Serial = 0;
        TCancelToken Cancel;
    };
    std::map<QUuid, TRun> m_workers;
    uint64_t m_serial = 0;
    std::unique_ptr<QObject> m_context;  // the runs' owner: results are dropped once it is gone
    TJobRunner m_jobs;                   // last: joined before the fields the runs' results touch
};

// The program's list over Database(), created on first use.
TAutoReports& AutoReports();
TAutoReports* AutoReportsIfCreated();
// The program's list, its table read on first use (a failed read raises and is
// tried again at the next call).
TAutoReports& LoadedAutoReports();
// The main loop's minute step in the recording instance: starts the due reports.
// A failure to read the table is logged once per distinct message, never raised.
void RunAutoReportSchedule();
// Shuts the list down and frees it; at the quit.
void FreeAutoReports();

}  // namespace quellix
