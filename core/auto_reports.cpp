// Automatic reports: records, schedule, run and delivery; see auto_reports.h.
#include "core/auto_reports.h"

#include "core/common.h"
#include "core/db.h"
#include "core/formatter.h"
#include "core/os_util.h"
#include "core/settings.h"
#include "core/uptime.h"
#include "general/guard.h"
#include "general/lang.h"
#include "general/log.h"
#include "general/sqlite_db.h"
#include "general/str_format.h"
#include "general/threading.h"
#include "general/url_client.h"
#include "reporting/csv.h"
#include "reporting/html.h"
#include "reporting/json.h"
#include "reporting/txt.h"
#include "reporting/xml.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QObject>
#include <QFile>
#include <QRandomGenerator>
#include <QUrl>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

namespace quellix {

namespace {

// The name shown to recipients: it appears in the HTML report, in the mail subject, and as the
// base of the attachment's file name.
constexpr const char* kProductName = "Quellix";

// One row of kFormats. The accessors below index that table with a report's format number, so its
// rows must stay in the order of the rf constants that MakeWriter switches on; otherwise a
// document would go out under another format's MIME type and extension.
struct TFormatInfo {
    const char* Name;
    const char* Mime;
    const char* Extension;
};
constexpr std::array<TFormatInfo, kAutoReportFormatCount> kFormats{{
    {"HTML", "text/html", ".htm"},
    {"CSV", "text/csv", ".csv"},
    {"TXT", "text/plain", ".txt"},
    {"XML", "application/xml", ".xml"},
    {"JSON", "application/json", ".json"},
}};
// Indexed by the stored output number, as kPeriodNames is by the period number. A count raised
// without a new entry leaves a null pointer at the end of the array, and the name of that value
// then comes out empty.
constexpr std::array<const char*, kReportOutputCount> kOutputNames{{"Email", "File", "HTTP POST"}};
constexpr std::array<const char*, kReportPeriodCount> kPeriodNames{{"Daily", "Weekly", "Monthly"}};

// The longest wait between two attempts of a failing report, in minutes.
constexpr int kMaxBackoffMinutes = 60;
// Times here are counted in days, so half a second is about 0.0000058. StartIfDue uses it as the
// tolerance when it compares the clock with a retry time.
constexpr double kHalfSecond = 0.5 / 86400.0;  // in days

// A stored number that matches neither weekly nor monthly counts as daily, so a report with an
// unknown period still gets a valid range. SendEmail picks its subject by the same fallback.
TPeriodKind PeriodKind(uint8_t period)
{
    switch (period) {
    case rpWeekly: return pkWeek;
    case rpMonthly: return pkMonth;
    default: return pkDay;
    }
}

// The formatting functions and WriteQWord take unsigned amounts. Without the clamp a stored -1
// would turn into 18446744073709551615; here it becomes 0.
uint64_t NonNegative(int64_t value)
{
    return static_cast<uint64_t>(std::max<int64_t>(0, value));
}

// An amount cell: formatted for people, a plain number for programs.
void WriteVolume(TReportWriter& writer, int64_t bytes)
{
    if (writer.UsesLocaleFormat())
        writer.WriteCell(Formatter().FormatVolume(NonNegative(bytes)));
    else
        writer.WriteQWord(NonNegative(bytes));
}

// Received, sent and their total: the three volume cells that close a usage row.
void WriteInOutTotal(TReportWriter& writer, int64_t in, int64_t out)
{
    WriteVolume(writer, in);
    WriteVolume(writer, out);
    WriteVolume(writer, in + out);
}

// For people a negative rate is shown as 0, because the formatter takes an unsigned value.
// Programs get the stored number with its sign, unlike the volumes, which are clamped in both
// cases.
void WriteRate(TReportWriter& writer, int64_t bytesPerSecond)
{
    if (writer.UsesLocaleFormat())
        writer.WriteCell(Formatter().FormatRate(NonNegative(bytesPerSecond)));
    else
        writer.WriteInt64(bytesPerSecond);
}

// The range is inclusive at both ends, since the statements use it with BETWEEN; a daily report
// passes the same day twice. The SQL handed in has to contain both parameter names.
void BindRange(TSQLiteStatement& statement, TDateTime firstDay, TDateTime lastDay)
{
    statement.BindDateByName(QStringLiteral("DATE_FROM"), firstDay);
    statement.BindDateByName(QStringLiteral("DATE_TO"), lastDay);
}

// One row per result row: its leading cells (written by writeLeading), then the
// received, sent and total volumes of its DATA_IN and DATA_OUT; then the summary row:
// the total caption, a blank for each further leading cell, and the summed volumes.
void WriteVolumeRows(TReportWriter& writer, TSQLiteStatement& statement, const QString& totalCaption,
                     int leadingCells, const std::function<void()>& writeLeading)
{
    // The sums are built from the raw values while the rows go by, so the table needs no second
    // query. A result without rows still ends in a summary row with zero volumes.
    int64_t sumIn = 0;
    int64_t sumOut = 0;
    while (statement.Step()) {
        const int64_t in = statement.GetInt64ByName(QStringLiteral("DATA_IN"));
        const int64_t out = statement.GetInt64ByName(QStringLiteral("DATA_OUT"));
        sumIn += in;
        sumOut += out;
        writer.BeginRow();
        // Called after Step, so the callback reads the current row through the statement it
        // captured by reference. It must write exactly leadingCells cells, or the volumes slip
        // under the wrong headings.
        writeLeading();
        WriteInOutTotal(writer, in, out);
        writer.EndRow();
    }
    writer.BeginSummary();
    writer.WriteCell(totalCaption);
    // Starts at 1 because the caption already fills the first leading cell. With two leading
    // cells, as in the usage table, one blank follows the caption; with one, as in the
    // applications table, none does.
    for (int i = 1; i < leadingCells; ++i)
        writer.WriteCell(QString());
    WriteInOutTotal(writer, sumIn, sumOut);
    writer.EndSummary();
}

void WriteUsageTable(TReportWriter& writer, TQuellixDB& db, const TAutoReportTexts& t, TDateTime firstDay,
                     TDateTime lastDay)
{
    writer.BeginTable(QStringLiteral("usage"), t.UsageData);
    // GROUP BY and ORDER BY count the selected columns: 3 is USER_NAME and 4 is DAY, so moving a
    // column in the SELECT list changes the grouping. Rows with STATUS 'I' stay out, and so do
    // rows whose STATUS is NULL, since a comparison with NULL is never true.
    TSQLiteStatement statement(db, QStringLiteral("SELECT SUM(DATA_IN) AS DATA_IN, SUM(DATA_OUT) AS DATA_OUT, "
                                                  "USER_NAME, DAY FROM USAGE_WITH_STATUS WHERE DAY BETWEEN "
                                                  ":DATE_FROM AND :DATE_TO AND STATUS <> 'I' GROUP BY 3, 4 "
                                                  "ORDER BY 3, 4"));
    BindRange(statement, firstDay, lastDay);
    // Formats for people get translated headings; the others get fixed lower-case keys, so a
    // program that reads the report does not depend on the user's language. Both lists must keep
    // the same length and order as the cells written below.
    if (writer.UsesLocaleFormat())
        writer.WriteHeader({t.Username, t.Date, t.Received, t.Sent, t.Total});
    else
        writer.WriteHeader({QStringLiteral("user"), QStringLiteral("date"), QStringLiteral("recv"),
                            QStringLiteral("sent"), QStringLiteral("total")});
    WriteVolumeRows(writer, statement, t.Total, 2, [&] {
        writer.WriteCell(statement.GetTextByName(QStringLiteral("USER_NAME")));
        writer.WriteDate(statement.GetDateByName(QStringLiteral("DAY")));
    });
    writer.EndTable();
}

void WriteApplicationsTable(TReportWriter& writer, TQuellixDB& db, const TAutoReportTexts& t, TDateTime firstDay,
                            TDateTime lastDay)
{
    writer.BeginTable(QStringLiteral("apps"), t.ApplicationData);
    // Sorted by column 3, the combined volume, largest first, and by column 5, the description, on
    // a tie. FILE_BASE takes part in the grouping but is not printed, so two programs with the
    // same description appear as two rows.
    TSQLiteStatement statement(db, QStringLiteral("SELECT SUM(DATA_IN) AS DATA_IN, SUM(DATA_OUT) AS DATA_OUT, "
                                                  "SUM(DATA_IN + DATA_OUT) AS DATA_BOTH, FILE_BASE, FILE_DESC FROM "
                                                  "PROCESS_USAGE_WITH_STATUS WHERE DAY BETWEEN :DATE_FROM AND "
                                                  ":DATE_TO AND STATUS <> 'I' AND EXCLUDED = 0 GROUP BY FILE_BASE, "
                                                  "FILE_DESC ORDER BY 3 DESC, 5 ASC"));
    BindRange(statement, firstDay, lastDay);
    if (writer.UsesLocaleFormat())
        writer.WriteHeader({t.Application, t.Received, t.Sent, t.Total});
    else
        writer.WriteHeader(
            {QStringLiteral("app"), QStringLiteral("recv"), QStringLiteral("sent"), QStringLiteral("total")});
    WriteVolumeRows(writer, statement, t.Total, 1,
                    [&] { writer.WriteCell(statement.GetTextByName(QStringLiteral("FILE_DESC"))); });
    writer.EndTable();
}

void WriteSpeedTable(TReportWriter& writer, TQuellixDB& db, const TAutoReportTexts& t, TDateTime firstDay,
                     TDateTime lastDay)
{
    writer.BeginTable(QStringLiteral("speed"), t.SpeedTestData);
    // TIMESTAMP carries a time of day, so it is cut down to its date before the comparison. As
    // plain text, 18:00 on the last day would sort after that day's bare date and drop out of the
    // range.
    TSQLiteStatement statement(db, QStringLiteral("SELECT * FROM SPEEDTEST WHERE date(TIMESTAMP) BETWEEN "
                                                  ":DATE_FROM AND :DATE_TO ORDER BY TIMESTAMP"));
    BindRange(statement, firstDay, lastDay);
    if (writer.UsesLocaleFormat())
        writer.WriteHeader({t.Date, t.Time, t.PingMs, t.AvgIn, t.AvgOut, t.MaxIn, t.MaxOut});
    else
        writer.WriteHeader({QStringLiteral("date"), QStringLiteral("time"), QStringLiteral("ping"),
                            QStringLiteral("avg-in"), QStringLiteral("avg-out"), QStringLiteral("max-in"),
                            QStringLiteral("max-out")});
    // Each test is a row of its own and nothing is summed, so this table has no summary row and
    // does not go through WriteVolumeRows. The seven cells follow the order of the headers above.
    while (statement.Step()) {
        const TDateTime at = statement.GetDateTimeByName(QStringLiteral("TIMESTAMP"));
        writer.BeginRow();
        writer.WriteDate(DateOf(at));
        writer.WriteTime(TimeOf(at));
        writer.WriteInteger(statement.GetIntByName(QStringLiteral("PING")));
        WriteRate(writer, statement.GetInt64ByName(QStringLiteral("AVG_IN")));
        WriteRate(writer, statement.GetInt64ByName(QStringLiteral("AVG_OUT")));
        WriteRate(writer, statement.GetInt64ByName(QStringLiteral("MAX_IN")));
        WriteRate(writer, statement.GetInt64ByName(QStringLiteral("MAX_OUT")));
        writer.EndRow();
    }
    writer.EndTable();
}

// The frame shared by the uptime and downtime tables. The id is the fixed name of the table, while
// the caption comes from the texts of the environment and may be translated. The SQL must contain
// DATE_FROM and DATE_TO, because both are bound here.
template <typename TExport>
void WriteStatusTable(TReportWriter& writer, TQuellixDB& db, const char* id, const QString& caption,
                      const QString& sql, TDateTime firstDay, TDateTime lastDay)
{
    writer.BeginTable(QString::fromLatin1(id), caption);
    TSQLiteStatement statement(db, sql);
    BindRange(statement, firstDay, lastDay);
    TExport(statement.DB()).WriteTable(writer);
    writer.EndTable();
}

// The writer keeps working on the stream it is given, so the stream must outlive it. An unknown
// format number, which Load lets through, is stopped here before any data is read.
std::unique_ptr<TReportWriter> MakeWriter(uint8_t format, QIODevice& stream)
{
    switch (format) {
    case rfHTM: return std::make_unique<THTMLReportWriter>(stream, QString::fromLatin1(kProductName));
    // Reports leave the computer: UTF-8 whatever the CSV export setting says.
    case rfCSV: return std::make_unique<TCSVReportWriter>(stream, TTextEncoding::teUtf8);
    case rfTXT: return std::make_unique<TTextReportWriter>(stream);
    case rfXML: return std::make_unique<TXMLReportWriter>(stream);
    case rfJSON: return std::make_unique<TJSONReportWriter>(stream);
    default: throw EAutoReportException(Format(QStringLiteral("Unknown report format %d"), {int(format)}));
    }
}

// Sends the document as an attachment, with the subject repeated as the body. For this output the
// report's Target holds the recipients. Failure is reported by an exception carrying the sender's
// own text, which RunAutoReport turns into the report's error.
void SendEmail(const TAutoReport& report, const TAutoReportEnv& env, const QByteArray& document)
{
    TEmailMessage msg;
    const QString kind = report.Period == rpWeekly    ? env.Texts.WeeklyReport
                         : report.Period == rpMonthly ? env.Texts.MonthlyReport
                                                      : env.Texts.DailyReport;
    msg.Subject = Format(QStringLiteral("[%s] %s %s"), {env.ComputerName, QString::fromLatin1(kProductName), kind});
    msg.Body = msg.Subject;
    msg.Attachments.emplace_back(QString::fromLatin1(kProductName) + AutoReportExtension(report.Format),
                                 AutoReportMimeType(report.Format), document);
    msg.Recipients = report.Target;
    QString error;
    // The shared pointer is copied into the callback, so the flag stays alive as long as the
    // callback does. An environment without a flag simply counts as not cancelled.
    const auto cancel = env.Cancel;
    const std::function<bool()> cancelled = [cancel] { return cancel && cancel->load(); };
    // The keyring is asked only now, when a report goes out by e-mail.
    TEmailSettings mail = env.Mail;
    // Works on the local copy: the environment is const and keeps its unrevealed settings, and the
    // revealed password goes away with this scope.
    RevealEmailPassword(mail);
    // A SendMail function set in the environment takes the place of the global sender, so a run
    // can be made without real mail.
    const bool sent = env.SendMail ? env.SendMail(mail, msg, error, cancelled)
                                   : EmailSender().Send(mail, msg, error, cancelled);
    if (!sent)
        throw EAutoReportException(error);
}

// A descriptor closed when the scope ends.
struct TReportFd {
    int Fd = -1;
    TReportFd() = default;
    explicit TReportFd(int fd) : Fd(fd) {}
    // Not copyable, because two owners of one descriptor would close it twice, and the second
    // close could hit a file opened in the meantime under the same number.
    TReportFd(const TReportFd&) = delete;
    TReportFd& operator=(const TReportFd&) = delete;
    ~TReportFd()
    {
        if (Fd >= 0)
            ::close(Fd);
    }
};

// Why the target as found must not be replaced; empty when it may. Only a regular
// file of the user's own with no other name is ever written over: a link planted in
// a shared folder, a device, a FIFO or a second name of someone's file are left as
// they are.
QString RefusedTarget(const struct stat& target, const TAutoReportTexts& texts)
{
    // The order matters for the message: a link is not a regular file either, so it has to be
    // recognised first to get its own reason. This relies on the caller having used
    // AT_SYMLINK_NOFOLLOW; otherwise the data would describe what the link points to.
    if (S_ISLNK(target.st_mode))
        return texts.FileIsLink;
    if (!S_ISREG(target.st_mode))
        return texts.FileNotRegular;
    if (target.st_uid != ::geteuid())
        return texts.FileOfOtherUser;
    if (target.st_nlink > 1)
        return texts.FileHasLinks;
    return {};
}

// Device and inode together identify a file. An inode number alone can occur on two file systems.
bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Writes the document so that the target changes in one step: check the target, write and sync a
// temporary file in the same folder, check the target again, then rename. A failure before the
// rename leaves the target untouched, and the temporary file is removed on the way out.
void SaveToFile(const TAutoReport& report, const TAutoReportEnv& env, const QByteArray& document,
                const QDateTime& now)
{
    // Date macros go first, so a token such as %d% is already replaced when the environment
    // expansion looks at the text.
    const QString path = GetOSUtil().ExpandEnvironment(ExpandDateMacros(report.Target, now));
    const auto fail = [&](const QString& reason) {
        return EAutoReportException(Format(env.Texts.CannotWriteFile, {path, reason}));
    };
    // Takes the error number by value, so the calls that build the message cannot change errno
    // before it is read.
    const auto failErrno = [&](int error) { return fail(qt_error_string(error)); };
    const QFileInfo info(path);
    const QByteArray name = QFile::encodeName(info.fileName());
    // A path that ends in a slash has an empty file name, and the dot names stand for folders.
    // None of them can be a file to write, so they are all reported as a directory.
    if (path.isEmpty() || name.isEmpty() || name == "." || name == "..")
        throw failErrno(EISDIR);
    // Links in the folders above are the user's own affair; the last component is
    // never followed, and everything below is done relative to this folder so a
    // folder swapped in between cannot redirect the write.
    const TReportFd folder(::open(QFile::encodeName(info.absolutePath()).constData(),
                                  O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.Fd < 0)
        throw failErrno(errno);
    // What was found at the start is kept: its mode is copied to the new file, and its identity is
    // compared again just before the replacement.
    struct stat old {};
    bool exists = true;
    if (::fstatat(folder.Fd, name.constData(), &old, AT_SYMLINK_NOFOLLOW) != 0) {
        // A missing target is the normal case of a first report. Another error leaves it unknown
        // what is there, so nothing is written.
        if (errno != ENOENT)
            throw failErrno(errno);
        exists = false;
    } else if (const QString refused = RefusedTarget(old, env.Texts); !refused.isEmpty()) {
        throw fail(refused);
    }

    // A reader of the target (a web server, a sync client) sees the old file or the
    // whole new one, never a half-written report: the report goes into a new file
    // beside it, which then takes the target's name in one step.
    QByteArray temp;
    TReportFd file;
    // A random name that is already taken leads to a new try, up to 100 times; any other error
    // ends the attempt at once.
    for (int attempt = 0; attempt < 100 && file.Fd < 0; ++attempt) {
        // The name is cut to 200 bytes to leave room for the additions. A 64-bit number has at
        // most 13 digits in base 36, so the result is at most 1 + 200 + 1 + 13 = 215 bytes, below
        // the usual limit of 255.
        temp = '.' + name.left(200) + '.' + QByteArray::number(QRandomGenerator::system()->generate64(), 36);
        // O_EXCL makes the call fail on an existing name, so a file or link somebody else put
        // there is never opened. When an old file is to be replaced, the new one starts private
        // with 0600 until it gets the old mode; a new target starts with 0666 less the umask.
        file.Fd = ::openat(folder.Fd, temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                           exists ? 0600 : 0666);
        if (file.Fd < 0 && errno != EEXIST)
            throw failErrno(errno);
    }
    if (file.Fd < 0)
        throw failErrno(EEXIST);
    // Removes the temporary file on each way out that throws. It is declared after the folder
    // descriptor and the name it refers to, so it is destroyed before them and can still use both.
    struct TRemoveTemp {
        int Folder;
        const QByteArray& Name;
        bool Keep = false;
        ~TRemoveTemp()
        {
            if (!Keep)
                ::unlinkat(Folder, Name.constData(), 0);
        }
    } removeTemp{folder.Fd, temp};

    // A file written over keeps its permissions (never a set-id bit).
    if (exists && ::fchmod(file.Fd, old.st_mode & 0777) != 0)
        throw failErrno(errno);
    // One write may take less than was asked, so the loop goes on from where it stopped: of 10000
    // bytes with 4096 written, the next call offers the remaining 5904. An interrupted call is
    // repeated, and a call that writes nothing counts as an input/output error rather than looping
    // forever.
    for (qsizetype done = 0; done < document.size();) {
        const ssize_t written = ::write(file.Fd, document.constData() + done, size_t(document.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            throw failErrno(written < 0 ? errno : EIO);
        done += written;
    }
    // The contents must be on the disk before the target's name points to them; otherwise a crash
    // after the rename could leave an empty or partial report in place of the old one.
    if (::fsync(file.Fd) != 0)
        throw failErrno(errno);
    // The descriptor is taken out of its owner first, so the destructor does not close the number
    // again. The result is checked because some file systems report a failed write only at close;
    // after EINTR Linux has already released the descriptor, so that is not treated as an error.
    const int closed = ::close(std::exchange(file.Fd, -1));
    if (closed != 0 && errno != EINTR)
        throw failErrno(errno);

    // The target may have changed while the report was written: only the file that
    // was checked is replaced, and a name that was free must still be free.
    if (exists) {
        struct stat current {};
        // A target that was there and has since disappeared also ends the run here, with the error
        // of the lookup.
        if (::fstatat(folder.Fd, name.constData(), &current, AT_SYMLINK_NOFOLLOW) != 0)
            throw failErrno(errno);
        if (const QString refused = RefusedTarget(current, env.Texts); !refused.isEmpty())
            throw fail(refused);
        if (!SameFile(old, current))
            throw failErrno(EEXIST);
        if (::renameat(folder.Fd, temp.constData(), folder.Fd, name.constData()) != 0)
            throw failErrno(errno);
    } else if (::renameat2(folder.Fd, temp.constData(), folder.Fd, name.constData(), RENAME_NOREPLACE) != 0) {
        // Both codes mean that the no-replace rename is not supported. Anything else is a real
        // failure, such as EEXIST when a file has appeared under the name since the first check.
        if (errno != EINVAL && errno != ENOSYS)
            throw failErrno(errno);
        // A file system without the no-replace rename: a hard link fails on an
        // existing name just as well.
        if (::linkat(folder.Fd, temp.constData(), folder.Fd, name.constData(), 0) != 0)
            throw failErrno(errno);
        ::unlinkat(folder.Fd, temp.constData(), 0);
    }
    // By now the temporary name is gone, through the rename or through the unlink after the hard
    // link, so there is nothing left to clean up.
    removeTemp.Keep = true;
    // The new name survives a power cut only with its folder synced.
    ::fsync(folder.Fd);
}

// Sends the document as the body of a POST and accepts the status codes 200 to 204. All other
// outcomes throw, with the address in the message shortened by RedactUrl.
void PostHttp(const TAutoReport& report, const TAutoReportEnv& env, const QByteArray& document)
{
    const QString target = report.Target.trimmed();
    const QUrl url(target, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // Only the two web schemes, a host, and no user name: the client builds its
    // request from scheme, host, port and path, so credentials in the address would
    // be sent nowhere but could end up in a message.
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        || url.host().isEmpty() || !url.userInfo().isEmpty())
        throw EAutoReportException(Format(env.Texts.RefusedAddress, {RedactUrl(target)}));

    TUrlClient client(TUrlClient::TCertificates::Verify);
    // A timeout of zero or below is raised to 1.
    client.Timeout = std::max(1, env.HttpTimeout);
    // A redirect is not followed, so the report goes to no other address than the one entered; a
    // 302 then fails the status check below.
    client.FollowRedirects = false;
    client.ContentType = AutoReportMimeType(report.Format) + QStringLiteral("; charset=utf-8");
    client.CAFile = env.CAFile;
    // The answer is only looked at for its status.
    client.MaxBodyBytes = 64 * 1024;
    const auto cancel = env.Cancel;
    client.Cancelled = [cancel] { return cancel && cancel->load(); };
    QByteArray response;
    const QString shown = RedactUrl(target);
    if (!client.Request(QStringLiteral("POST"), url.toString(QUrl::FullyEncoded), document, response))
        throw EAutoReportException(
            Format(QStringLiteral("HTTP POST %s: %d %s"), {shown, 0, client.UserErrorText()}));
    const int status = client.StatusCode();
    // 205, 206 and the redirects count as failures as well, so the report is tried again later. A
    // code without a known text shows just its number.
    if (status < 200 || status > 204)
        throw EAutoReportException(
            Format(QStringLiteral("HTTP POST %s: %d %s"), {shown, status, HttpStatusText(status)}));
}

}  // namespace

// Like the other lookups here, answers an unknown number with an empty string instead of reading
// past the table.
QString AutoReportMimeType(uint8_t format)
{
    return format < kFormats.size() ? QString::fromLatin1(kFormats[format].Mime) : QString();
}

QString AutoReportExtension(uint8_t format)
{
    return format < kFormats.size() ? QString::fromLatin1(kFormats[format].Extension) : QString();
}

QString ReportOutputName(uint8_t output)
{
    return output < kOutputNames.size() ? QString::fromLatin1(kOutputNames[output]) : QString();
}

QString ReportPeriodName(uint8_t period)
{
    return period < kPeriodNames.size() ? QString::fromLatin1(kPeriodNames[period]) : QString();
}

QString AutoReportFormatName(uint8_t format)
{
    return format < kFormats.size() ? QString::fromLatin1(kFormats[format].Name) : QString();
}

// Finds the first and last day of the period that contains the date. The time of day is cut off
// before and after the calculation, so callers can compare the results as whole days.
void ReportPeriodOf(uint8_t period, TDateTime date, const TReportPeriodRules& rules, TDateTime& firstDay,
                    TDateTime& lastDay)
{
    CalcPeriod(PeriodKind(period), firstDay, lastDay, DateOf(date), rules.WeekStartsOn, rules.MonthStartsOn);
    firstDay = DateOf(firstDay);
    lastDay = DateOf(lastDay);
}

// The wait doubles with each failure in a row: 1, 2, 4, 8, 16 and 32 minutes for the first six.
// The seventh would give 64 and is held at 60, where it stays.
int AutoReportBackoffMinutes(int failures)
{
    if (failures <= 0)
        return 0;
    // 2^6 already passes the cap; larger shifts would overflow.
    if (failures > 7)
        return kMaxBackoffMinutes;
    return std::min(kMaxBackoffMinutes, 1 << (failures - 1));
}

// Replaces macros such as %yyyy% with parts of the given moment. With an English locale,
// usage-%yyyy%-%mm%.csv on 5 March 2024 becomes usage-2024-03.csv. Text without a percent sign is
// returned unchanged, and unknown macros stay as they are.
QString ExpandDateMacros(const QString& text, const QDateTime& at)
{
    if (!text.contains(QLatin1Char('%')))
        return text;
    // The report's tokens and the Qt pattern of each (Qt's "m" is the minute).
    static const std::array<std::pair<const char*, const char*>, 17> kTokens{{
        {"y", "yy"},
        {"yy", "yy"},
        {"yyyy", "yyyy"},
        {"m", "M"},
        {"mm", "MM"},
        {"mmm", "MMM"},
        {"mmmm", "MMMM"},
        {"d", "d"},
        {"dd", "dd"},
        {"ddd", "ddd"},
        {"dddd", "dddd"},
        {"h", "H"},
        {"hh", "HH"},
        {"n", "m"},
        {"nn", "mm"},
        {"s", "s"},
        {"ss", "ss"},
    }};
    // The default locale decides the language of month and day names, so %mmmm% gives a different
    // file name under another locale.
    const QLocale locale;
    QString result = text;
    // Each token is searched with its percent signs, so %m% does not match inside %mm% and the
    // order of the table does not matter. Case is ignored: %MM% is the month too, and minutes need
    // %n% or %nn%.
    for (const auto& [token, pattern] : kTokens) {
        const QString macro = QLatin1Char('%') + QString::fromLatin1(token) + QLatin1Char('%');
        if (result.contains(macro, Qt::CaseInsensitive))
            result.replace(macro, locale.toString(at, QString::fromLatin1(pattern)), Qt::CaseInsensitive);
    }
    return result;
}

// Makes an address fit for messages and logs by dropping user name, password, query and fragment,
// the places where keys are usually carried. An address that cannot be parsed is not repeated at
// all, since its parts cannot be told apart.
QString RedactUrl(const QString& url)
{
    const QUrl parsed(url.trimmed());
    if (!parsed.isValid())
        return QStringLiteral("(an invalid address)");
    return parsed.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

QString HttpStatusText(int status)
{
    static const std::map<int, const char*> kTexts{
        {100, "Continue"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non-Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {408, "Request Timeout"},
        {413, "Payload Too Large"},
        {415, "Unsupported Media Type"},
        {429, "Too Many Requests"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
    };
    const auto it = kTexts.find(status);
    return it != kTexts.end() ? QString::fromLatin1(it->second) : QString();
}

// --- TAutoReport ---------------------------------------------------------------------

QString TAutoReport::NameText() const
{
    // The spelling stored in the NAME column: braces and upper case. Delete builds the same form,
    // because SQLite's = on text distinguishes case by default.
    return Name.toString(QUuid::WithBraces).toUpper();
}

TDateTime TAutoReport::PeriodStart(TDateTime date, const TReportPeriodRules& rules) const
{
    TDateTime first = 0;
    TDateTime last = 0;
    ReportPeriodOf(Period, date, rules, first, last);
    return first;
}

// The range is the whole period before the one that starts at periodStart, found by stepping back
// one day. For a monthly report with months starting on the 1st, 1 March 2024 leads to 29 February
// and so to 1 to 29 February.
void TAutoReport::GetReportRange(TDateTime periodStart, const TReportPeriodRules& rules, TDateTime& firstDay,
                                 TDateTime& lastDay) const
{
    ReportPeriodOf(Period, DateOf(periodStart) - 1, rules, firstDay, lastDay);
}

// The day after the current period ends, which is when a report on that period becomes due. A
// daily report asked on the 10th answers the 11th.
TDateTime TAutoReport::GetDueDate(TDateTime today, const TReportPeriodRules& rules) const
{
    TDateTime first = 0;
    TDateTime last = 0;
    ReportPeriodOf(Period, today, rules, first, last);
    return DateOf(last) + 1;
}

// --- texts and environment -----------------------------------------------------------------

namespace {

// Builds the texts once for both languages: the caller passes either the translator or a function
// that returns the English text unchanged. The %s places in the messages must survive translation,
// as they are filled in later.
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

// Collects what a run needs from the settings on the calling thread, so the worker has its own
// copy and later changes to the settings do not touch a run under way. The database is passed as a
// function and not opened here, and the mail password stays unrevealed until SendEmail.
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

QByteArray BuildAutoReport(const TAutoReport& report, const TAutoReportEnv& env, TDateTime firstDay,
                           TDateTime lastDay)
{
    QByteArray document;
    QBuffer buffer(&document);
    buffer.open(QIODevice::WriteOnly);
    std::unique_ptr<TReportWriter> writer = MakeWriter(report.Format, buffer);
    const TAutoReportTexts& t = env.Texts;
    const TReportContent content = report.Content;
    // A report without any of these parts never asks for the database and produces a document
    // without tables. The order of the tests below is the order of the tables in the document.
    if (content & (rcUsage | rcApplications | rcSpeedTests | rcUptime | rcDowntime)) {
        if (!env.Database)
            throw EAutoReportException(QStringLiteral("No database for the report"));
        TQuellixDB& db = env.Database();
        if (content & rcUsage)
            WriteUsageTable(*writer, db, t, firstDay, lastDay);
        if (content & rcApplications)
            WriteApplicationsTable(*writer, db, t, firstDay, lastDay);
        if (content & rcSpeedTests)
            WriteSpeedTable(*writer, db, t, firstDay, lastDay);
        if (content & rcUptime)
            WriteStatusTable<TUptimeDataExport>(
                *writer, db, "uptime", t.UptimeData,
                QStringLiteral("SELECT * FROM UPTIME WHERE DAY BETWEEN :DATE_FROM AND :DATE_TO ORDER BY DAY, HOUR"),
                firstDay, lastDay);
        if (content & rcDowntime)
            WriteStatusTable<TDowntimeDataExport>(*writer, db, "downtime", t.DowntimeData,
                                                  QStringLiteral("SELECT * FROM DOWNTIME WHERE DAY BETWEEN "
                                                                 ":DATE_FROM AND :DATE_TO ORDER BY DAY, STARTED"),
                                                  firstDay, lastDay);
    }
    // The writer must finish and go before the document is returned, because it writes through the
    // buffer into these bytes.
    writer->Finish();
    writer.reset();
    return document;
}

// Target means something different for each output: recipients, a file path with macros, or a web
// address. The moment is used for the file name's macros alone.
void DeliverAutoReport(const TAutoReport& report, const TAutoReportEnv& env, const QByteArray& document,
                       const QDateTime& now)
{
    switch (report.Output) {
    case roEmail: SendEmail(report, env, document); break;
    case roFile: SaveToFile(report, env, document, now); break;
    case roHttpPost: PostHttp(report, env, document); break;
    default: throw EAutoReportException(Format(QStringLiteral("Unknown report type %d"), {int(report.Output)}));
    }
}

// The border for exceptions: whatever the run throws becomes false and an error text, so nothing
// escapes into the worker's thread. When the answer is false the text is never empty.
bool RunAutoReport(const TAutoReport& report, const TAutoReportEnv& env, TDateTime periodStart, QString& error)
{
    error.clear();
    try {
        TDateTime firstDay = 0;
        TDateTime lastDay = 0;
        report.GetReportRange(periodStart, env.Rules, firstDay, lastDay);
        const QByteArray document = BuildAutoReport(report, env, firstDay, lastDay);
        // Building can take a while, and delivery cannot be taken back. A stop requested in the
        // meantime is therefore noticed before anything is sent or written.
        if (env.Cancel && env.Cancel->load())
            throw EAutoReportException(QStringLiteral("The report was cancelled"));
        // The macros get the time of delivery, not the reported period: a daily report on the 9th
        // that is delivered on the 10th expands %dd% to 10.
        DeliverAutoReport(report, env, document, NowDateTime());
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

// --- the worker --------------------------------------------------------------------------------

namespace {

// Every worker its own flag: a copy of an environment shares the pointer, and one
// worker's stop must not cancel the next run made from the same environment.
TAutoReportEnv WithOwnCancel(TAutoReportEnv env)
{
    env.Cancel = std::make_shared<std::atomic<bool>>(false);
    return env;
}

}  // namespace

TAutoReportWorker::TAutoReportWorker(TAutoReport report, TAutoReportEnv env, TDateTime periodStart,
                                     std::function<void(bool, const QString&)> done)
    : m_report(std::move(report)), m_env(WithOwnCancel(std::move(env))), m_periodStart(periodStart),
      m_done(std::move(done))
{
    // The singletons a run reads are made on first use; made here, on the owner's
    // thread, so the worker only ever reads them.
    GetOSUtil();
    Formatter();
    Lang();
}

// The thread has to end here, while the report, the environment and the callback still exist; the
// base class is destroyed after these members, which would be too late.
TAutoReportWorker::~TAutoReportWorker()
{
    StopAndWait();
}

void TAutoReportWorker::Execute()
{
    QString error;
    const bool ok = RunAutoReport(m_report, m_env, m_periodStart, error);
    // A worker that was told to stop reports nothing, neither success nor failure, so its report's
    // failure count is not raised by a shutdown.
    if (!Terminated() && m_done)
        m_done(ok, error);
}

// Raises the flag that RunAutoReport checks before delivery and that the mail and HTTP callbacks
// poll, so a transfer under way can be given up.
void TAutoReportWorker::TerminatedSet()
{
    if (m_env.Cancel)
        m_env.Cancel->store(true);
}

// --- the list and its schedule ------------------------------------------------------------------

TAutoReports::TAutoReports(std::function<TQuellixDB&()> database)
    : EnvFactory(AutoReportEnvFromSettings), m_database(std::move(database)), m_context(std::make_unique<QObject>())
{
}

// The workers' callbacks hold this object and its context object, so all threads are joined before
// the members are destroyed.
TAutoReports::~TAutoReports()
{
    Shutdown();
}

// An index out of range gives null. The list keeps ownership; the pointer is good until the report
// is deleted or the list is loaded again.
TAutoReport* TAutoReports::At(int index) const
{
    return index >= 0 && index < Count() ? m_items[static_cast<size_t>(index)].get() : nullptr;
}

TAutoReport* TAutoReports::Find(const QUuid& name) const
{
    const int index = IndexOf(name);
    return index >= 0 ? At(index) : nullptr;
}

int TAutoReports::IndexOf(const QUuid& name) const
{
    for (size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i]->Name == name)
            return static_cast<int>(i);
    return -1;
}

void TAutoReports::Load()
{
    // Filled apart from the current list, so an exception while reading leaves the old reports in
    // place.
    std::vector<std::unique_ptr<TAutoReport>> items;
    TSQLiteStatement statement(m_database(), QStringLiteral("SELECT * FROM AUTOREPORT ORDER BY PERIOD"));
    while (statement.Step()) {
        auto report = std::make_unique<TAutoReport>();
        const QString name = statement.GetTextByName(QStringLiteral("NAME"));
        report->Name = QUuid::fromString(name);
        // A null name is also what an unreadable text turns into. The name is the key to the
        // worker map and to the table, so such a row cannot be kept; the rest still load.
        if (report->Name.isNull()) {
            qCWarning(lcReport) << "an automatic report with the name" << name << "is not a GUID: left out";
            continue;
        }
        // Values are not checked here. An unknown format or output makes the run fail with a
        // message, in MakeWriter or DeliverAutoReport. Failure counts and retry times are not
        // stored, so a loaded report begins without them.
        report->Output = static_cast<uint8_t>(statement.GetIntByName(QStringLiteral("OUTPUT")));
        report->Period = static_cast<uint8_t>(statement.GetIntByName(QStringLiteral("PERIOD")));
        report->Format = static_cast<uint8_t>(statement.GetIntByName(QStringLiteral("FORMAT")));
        report->SetContent(static_cast<uint8_t>(statement.GetIntByName(QStringLiteral("CONTENT"))));
        report->Target = statement.GetTextByName(QStringLiteral("TARGET"));
        report->LastRun = statement.GetDateByName(QStringLiteral("LAST_RUN"));
        items.push_back(std::move(report));
    }
    // Workers of reports from before keep running on their copies; their results
    // find the report by name, or drop.
    for (auto& item : items) {
        const auto run = m_workers.find(item->Name);
        item->Running = run != m_workers.end();
    }
    m_items = std::move(items);
    Q_ASSERT(CheckInvariants());
}

// Writes all reports of the list, replacing rows of the same name. Rows that have no report in the
// list are left alone; removing a row is the job of Delete.
void TAutoReports::SaveAll()
{
    TSQLiteStatement statement(m_database(),
                               QStringLiteral("INSERT OR REPLACE INTO AUTOREPORT (NAME, OUTPUT, PERIOD, FORMAT, "
                                              "TARGET, LAST_RUN, CONTENT) VALUES (:NAME, :OUTPUT, :PERIOD, "
                                              ":FORMAT, :TARGET, :LAST_RUN, :CONTENT)"));
    for (const auto& report : m_items) {
        statement.BindTextByName(QStringLiteral("NAME"), report->NameText());
        statement.BindIntByName(QStringLiteral("OUTPUT"), report->Output);
        statement.BindIntByName(QStringLiteral("PERIOD"), report->Period);
        statement.BindIntByName(QStringLiteral("FORMAT"), report->Format);
        statement.BindIntByName(QStringLiteral("CONTENT"), report->GetContent());
        statement.BindTextByName(QStringLiteral("TARGET"), report->Target);
        statement.BindDateByName(QStringLiteral("LAST_RUN"), report->LastRun);
        statement.Execute();
    }
}

// Takes over the report and ignores null. The change is in memory until SaveAll, and the name must
// not be in the list yet. Running is set from the worker map, since a worker of a deleted report
// with the same name may still be at work.
void TAutoReports::Add(std::unique_ptr<TAutoReport> report)
{
    if (!report)
        return;
    report->Running = m_workers.count(report->Name) > 0;
    m_items.push_back(std::move(report));
    Q_ASSERT(CheckInvariants());
}

bool TAutoReports::Delete(const QUuid& name)
{
    int changes = 0;
    {
        TSQLiteStatement statement(m_database(), QStringLiteral("DELETE FROM AUTOREPORT WHERE NAME = :NAME"));
        statement.BindTextByName(QStringLiteral("NAME"), name.toString(QUuid::WithBraces).toUpper());
        statement.Step();
        // Read straight after the delete, because the count belongs to the last statement that
        // changed data. The list is touched only when a row was really removed.
        changes = statement.DB().Changes();
    }
    if (changes == 0)
        return false;
    const int index = IndexOf(name);
    // A worker of this report runs on its own copy; its result finds no report.
    if (index >= 0)
        m_items.erase(m_items.begin() + index);
    Q_ASSERT(CheckInvariants());
    return true;
}

void TAutoReports::CheckSchedule(TDateTime now)
{
    // Zero stands for the present moment. The time is read once, so all reports of one pass are
    // judged by the same clock.
    if (now == 0)
        now = Now();
    // StartIfDue never changes the list, so indexes stay valid.
    for (const auto& report : m_items)
        StartIfDue(*report, now);
}

// Starts a worker when the current period has not been reported on yet, and answers whether it
// did. The cheap tests come first, since the environment is built from the settings each time.
bool TAutoReports::StartIfDue(TAutoReport& report, TDateTime now)
{
    // The map is asked as well as the flag: there can be one worker per name, and overwriting its
    // entry would destroy a worker that is still running.
    if (report.Running || m_workers.count(report.Name))
        return false;
    // Half a second of slack: the retry time is a sum of day fractions, the clock's
    // reading another rounding of the same instant.
    if (report.Failures > 0 && now + kHalfSecond < report.RetryAfter)
        return false;
    TAutoReportEnv env = EnvFactory ? EnvFactory() : AutoReportEnvFromSettings();
    // The period is fixed here, when the run is scheduled: a run that starts at
    // 23:59:59 reports the period before that day even when it ends after midnight.
    const TDateTime start = report.PeriodStart(now, env.Rules);
    // LastRun holds the start of the period in which the report last succeeded, not the day it
    // ran. A daily report with LastRun on the 10th, checked on the 14th, runs once and covers the
    // 13th; the skipped days before it are not made up for.
    if (DateOf(start) == DateOf(report.LastRun))
        return false;
    report.Running = true;
    report.LastError.clear();
    // A new number for each start tells this run's result from one of an earlier worker with the
    // same name, which may still be waiting in the main thread's queue.
    const uint64_t serial = ++m_serial;
    const QUuid name = report.Name;
    QObject* context = m_context.get();
    TRun& run = m_workers[name];
    run.Serial = serial;
    // The worker gets a copy of the report, so edits or a deletion do not reach it. Its callback
    // runs on the worker's thread and passes the result to the main thread, because Finished joins
    // that thread and a thread cannot wait for itself.
    run.Worker = std::make_unique<TAutoReportWorker>(
        report, std::move(env), start, [this, context, name, serial, start](bool ok, const QString& error) {
            RunInMainThread([this, name, serial, start, ok, error] { Finished(name, serial, start, ok, error); },
                            context);
        });
    // Started after the worker is in the map, so the result finds its entry whenever it arrives.
    run.Worker->Start();
    Q_ASSERT(CheckInvariants());
    return true;
}

void TAutoReports::Finished(const QUuid& name, uint64_t serial, TDateTime periodStart, bool ok,
                            const QString& error)
{
    const auto run = m_workers.find(name);
    // A result of a worker that was stopped (Shutdown) or replaced is stale.
    if (run == m_workers.end() || run->second.Serial != serial)
        return;
    // The worker has posted its result as its last act: the join is immediate.
    run->second.Worker.reset();
    m_workers.erase(run);

    // Looked up by name again, because the report may have been deleted or the list reloaded
    // during the run. A deleted one needs no bookkeeping.
    TAutoReport* report = Find(name);
    if (!report) {
        Q_ASSERT(CheckInvariants());
        return;
    }
    report->Running = false;
    if (ok) {
        // Takes the period fixed at the start, so a run that passes midnight does not mark the new
        // day as done. StartIfDue compares against this value.
        report->LastRun = DateOf(periodStart);
        report->Failures = 0;
        report->RetryAfter = 0;
        report->LastError.clear();
        try {
            // If storing fails, the run still counts as done in memory and is not repeated in this
            // session; the report has already been delivered.
            SaveAll();
        } catch (const std::exception& e) {
            const QString text = QString::fromUtf8(e.what());
            if (OnError)
                OnError(text);
            else
                qCWarning(lcReport) << "the automatic report's last run could not be stored:" << text;
        }
    } else {
        report->LastError = error;
        // The limit just keeps the counter from growing forever; the wait has been at its maximum
        // since the seventh failure. LastRun is left alone, so the report remains due.
        report->Failures = std::min(report->Failures + 1, 1000);
        // Minutes become a fraction of a day: after the third failure the wait is 4 / 1440, about
        // 0.0028 days.
        report->RetryAfter = Now() + AutoReportBackoffMinutes(report->Failures) / (24.0 * 60.0);
        qCWarning(lcReport).noquote() << QStringLiteral("an automatic report failed (attempt %1): %2")
                                                 .arg(report->Failures)
                                                 .arg(error);
    }
    Q_ASSERT(CheckInvariants());
    // Called last, when the list and the workers agree again and the report pointer is no longer
    // used, so the receiver may change the list.
    if (OnRunFinished)
        OnRunFinished(name, ok);
}

void TAutoReports::Shutdown()
{
    // Every worker is told first, so their transfers end side by side, then joined.
    for (auto& [name, run] : m_workers)
        if (run.Worker)
            run.Worker->Terminate();
    for (auto& [name, run] : m_workers)
        if (run.Worker)
            run.Worker->WaitFor();
    // With the entries gone, results that were already posted are recognised as stale in Finished.
    // A second call finds no workers and does nothing, which matters because FreeAutoReports and
    // the destructor both call this.
    m_workers.clear();
    for (auto& report : m_items)
        report->Running = false;
}

// Checked by the assertions after each change. The reverse is allowed: a worker without a report
// is what Delete leaves behind when it removes a running one.
bool TAutoReports::CheckInvariants() const
{
    // Every running report has its worker, and names are unique.
    for (size_t i = 0; i < m_items.size(); ++i) {
        if (m_items[i]->Running && !m_workers.count(m_items[i]->Name))
            return false;
        for (size_t j = i + 1; j < m_items.size(); ++j)
            if (m_items[i]->Name == m_items[j]->Name)
                return false;
    }
    return true;
}

namespace {
std::unique_ptr<TAutoReports> g_autoReports;
// Kept apart from the pointer because creating the list does not read it. It is set after Load
// returns, so a load that throws is tried again at the next call.
bool g_autoReportsLoaded = false;
QString g_lastScheduleError;
}  // namespace

TAutoReports& AutoReports()
{
    if (!g_autoReports)
        g_autoReports = std::make_unique<TAutoReports>([]() -> TQuellixDB& { return Database(); });
    return *g_autoReports;
}

// For callers that must not bring the list into being: null before the first use and after
// FreeAutoReports.
TAutoReports* AutoReportsIfCreated()
{
    return g_autoReports.get();
}

TAutoReports& LoadedAutoReports()
{
    TAutoReports& reports = AutoReports();
    if (!g_autoReportsLoaded) {
        reports.Load();
        g_autoReportsLoaded = true;
    }
    return reports;
}

// One pass of the schedule, loading the list first if needed. An exception derived from
// std::exception stops here, so a database that cannot be read does not disturb the caller, and
// the next pass tries again.
void RunAutoReportSchedule()
{
    try {
        LoadedAutoReports().CheckSchedule();
        g_lastScheduleError.clear();
    } catch (const std::exception& e) {
        const QString text = QString::fromUtf8(e.what());
        // The schedule is checked again and again, so an error that stays the same is logged once.
        // A pass that succeeds clears the text, and the same error is then logged anew if it
        // returns.
        if (text != g_lastScheduleError)
            qCWarning(lcReport).noquote() << "the automatic reports could not be read:" << text;
        g_lastScheduleError = text;
    }
}

void FreeAutoReports()
{
    // Stops the workers while the global pointer still leads to the list, then frees it. Clearing
    // the flag makes a list created later read the table again.
    if (g_autoReports)
        g_autoReports->Shutdown();
    g_autoReports.reset();
    g_autoReportsLoaded = false;
}

}  // namespace quellix
