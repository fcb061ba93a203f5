// The automatic report's document: the tables of a range of days (usage,
// applications, speed tests, uptime, downtime) written in memory by the report
// writer of the chosen format. The queries are the database module's
// (db_auto_reports.h). See auto_reports.h.
#include "core/auto_reports.h"

#include "core/common.h"
#include "core/db.h"
#include "core/db_auto_reports.h"
#include "core/formatter.h"
#include "core/uptime.h"
#include "general/sqlite_db.h"
#include "general/str_format.h"
#include "reporting/csv.h"
#include "reporting/html.h"
#include "reporting/json.h"
#include "reporting/txt.h"
#include "reporting/xml.h"

#include <QBuffer>
#include <functional>
#include <memory>

namespace quellix {

namespace {

// Negative values become 0 before the cast; without the clamp, -1 would turn into
// 18446744073709551615.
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

// The plain number keeps its sign here, unlike in WriteVolume: -1 reaches programs as -1, while
// people see the formatted rate of 0.
void WriteRate(TReportWriter& writer, int64_t bytesPerSecond)
{
    if (writer.UsesLocaleFormat())
        writer.WriteCell(Formatter().FormatRate(NonNegative(bytesPerSecond)));
    else
        writer.WriteInt64(bytesPerSecond);
}

// One row per result row: its leading cells (written by writeLeading), then the
// received, sent and total volumes of its DATA_IN and DATA_OUT; then the summary row:
// the total caption, a blank for each further leading cell, and the summed volumes.
void WriteVolumeRows(TReportWriter& writer, TSQLiteStatement& statement, const QString& totalCaption,
                     int leadingCells, const std::function<void()>& writeLeading)
{
    // Both sums start at zero and take the raw signed values, so a result without rows still gets
    // a summary row, with zero volumes.
    int64_t sumIn = 0;
    int64_t sumOut = 0;
    // This loop does the stepping. writeLeading reads from the row the statement stands on, so a
    // callback that stepped it too would skip rows and mix the cells of two of them.
    while (statement.Step()) {
        const int64_t in = statement.GetInt64ByName(QStringLiteral("DATA_IN"));
        const int64_t out = statement.GetInt64ByName(QStringLiteral("DATA_OUT"));
        sumIn += in;
        sumOut += out;
        writer.BeginRow();
        writeLeading();
        WriteInOutTotal(writer, in, out);
        writer.EndRow();
    }
    writer.BeginSummary();
    writer.WriteCell(totalCaption);
    // Counting starts at 1 because the caption already fills the first leading cell. With
    // leadingCells 2, the summary is the caption, one blank and three volumes, which matches a
    // five-column header; with 1 there is no blank.
    for (int i = 1; i < leadingCells; ++i)
        writer.WriteCell(QString());
    WriteInOutTotal(writer, sumIn, sumOut);
    writer.EndSummary();
}

// The table is opened before the query and closed after it. An exception from the query skips
// EndTable and leaves through BuildAutoReport, so the half-written table is dropped with the rest
// of the document.
void WriteUsageTable(TReportWriter& writer, TQuellixDB& db, const TAutoReportTexts& t, TDateTime firstDay,
                     TDateTime lastDay)
{
    writer.BeginTable(QStringLiteral("usage"), t.UsageData);
    QueryAutoReportTable(db, TAutoReportQuery::Usage, firstDay, lastDay, [&](TSQLiteStatement& statement) {
        // People get translated captions, programs get fixed names that do not change with the
        // language. Both lists must keep the order of the cells below: user, date, then the three
        // volumes.
        if (writer.UsesLocaleFormat())
            writer.WriteHeader({t.Username, t.Date, t.Received, t.Sent, t.Total});
        else
            writer.WriteHeader({QStringLiteral("user"), QStringLiteral("date"), QStringLiteral("recv"),
                                QStringLiteral("sent"), QStringLiteral("total")});
        // The 2 is the number of cells the lambda writes. Change both together with the header, or
        // the summary's volumes slip into the wrong columns.
        WriteVolumeRows(writer, statement, t.Total, 2, [&] {
            writer.WriteCell(statement.GetTextByName(QStringLiteral("USER_NAME")));
            writer.WriteDate(statement.GetDateByName(QStringLiteral("DAY")));
        });
    });
    writer.EndTable();
}

void WriteApplicationsTable(TReportWriter& writer, TQuellixDB& db, const TAutoReportTexts& t, TDateTime firstDay,
                            TDateTime lastDay)
{
    writer.BeginTable(QStringLiteral("apps"), t.ApplicationData);
    QueryAutoReportTable(db, TAutoReportQuery::Applications, firstDay, lastDay, [&](TSQLiteStatement& statement) {
        if (writer.UsesLocaleFormat())
            writer.WriteHeader({t.Application, t.Received, t.Sent, t.Total});
        else
            writer.WriteHeader(
                {QStringLiteral("app"), QStringLiteral("recv"), QStringLiteral("sent"), QStringLiteral("total")});
        // The application name is the one leading cell, so the summary's caption sits under it and
        // the volumes follow directly.
        WriteVolumeRows(writer, statement, t.Total, 1,
                        [&] { writer.WriteCell(statement.GetTextByName(QStringLiteral("FILE_DESC"))); });
    });
    writer.EndTable();
}

void WriteSpeedTable(TReportWriter& writer, TQuellixDB& db, const TAutoReportTexts& t, TDateTime firstDay,
                     TDateTime lastDay)
{
    writer.BeginTable(QStringLiteral("speed"), t.SpeedTestData);
    QueryAutoReportTable(db, TAutoReportQuery::SpeedTests, firstDay, lastDay, [&](TSQLiteStatement& statement) {
        if (writer.UsesLocaleFormat())
            writer.WriteHeader({t.Date, t.Time, t.PingMs, t.AvgIn, t.AvgOut, t.MaxIn, t.MaxOut});
        else
            writer.WriteHeader({QStringLiteral("date"), QStringLiteral("time"), QStringLiteral("ping"),
                                QStringLiteral("avg-in"), QStringLiteral("avg-out"), QStringLiteral("max-in"),
                                QStringLiteral("max-out")});
        // Speeds and pings are not added up, so this table has its own loop instead of
        // WriteVolumeRows and ends without a summary row.
        while (statement.Step()) {
            // One timestamp fills two cells, the date and the time, so six result columns make the
            // seven cells of the header.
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
    });
    writer.EndTable();
}

// The frame shared by the uptime and downtime tables. TExport must be constructible from the
// statement's DB() and have a WriteTable that takes the writer; the header and rows are left to
// it, and the statement is not stepped here.
template <typename TExport>
void WriteStatusTable(TReportWriter& writer, TQuellixDB& db, const char* id, const QString& caption,
                      TAutoReportQuery query, TDateTime firstDay, TDateTime lastDay)
{
    writer.BeginTable(QString::fromLatin1(id), caption);
    QueryAutoReportTable(db, query, firstDay, lastDay,
                         [&](TSQLiteStatement& statement) { TExport(statement.DB()).WriteTable(writer); });
    writer.EndTable();
}

// The writer is handed the stream by reference, so the caller must keep the stream alive for as
// long as the writer. A format without a case throws, and RunAutoReport turns the exception into
// the run's error text.
std::unique_ptr<TReportWriter> MakeWriter(uint8_t format, QIODevice& stream)
{
    switch (format) {
    case rfHTM: return std::make_unique<THTMLReportWriter>(stream, QString::fromLatin1(kAutoReportProductName));
    // Reports leave the computer: UTF-8 whatever the CSV export setting says.
    case rfCSV: return std::make_unique<TCSVReportWriter>(stream, TTextEncoding::teUtf8);
    case rfTXT: return std::make_unique<TTextReportWriter>(stream);
    case rfXML: return std::make_unique<TXMLReportWriter>(stream);
    case rfJSON: return std::make_unique<TJSONReportWriter>(stream);
    default: throw EAutoReportException(Format(QStringLiteral("Unknown report format %d"), {int(format)}));
    }
}

}  // namespace

// Writes the chosen tables in a fixed order, whatever the order of the bits in Content. It returns
// a complete document or throws; a partly built one does not reach the caller, so RunAutoReport
// has nothing to deliver after a failure.
QByteArray BuildAutoReport(const TAutoReport& report, const TAutoReportEnv& env, TDateTime firstDay,
                           TDateTime lastDay)
{
    QByteArray document;
    // The buffer writes straight into document. The declaration order matters: the writer is
    // destroyed before the buffer, and the buffer before the array it points to, also when an
    // exception unwinds.
    QBuffer buffer(&document);
    buffer.open(QIODevice::WriteOnly);
    // An unknown format fails here, before the database is asked for anything.
    std::unique_ptr<TReportWriter> writer = MakeWriter(report.Format, buffer);
    const TAutoReportTexts& t = env.Texts;
    const TReportContent content = report.Content;
    // With none of the five bits set, the database is not touched and env.Database may be empty;
    // the writer is still finished.
    if (content & (rcUsage | rcApplications | rcSpeedTests | rcUptime | rcDowntime)) {
        // Calling an empty std::function would throw std::bad_function_call, whose text tells the
        // user little; this check gives a readable error instead.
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
                *writer, db, "uptime", t.UptimeData, TAutoReportQuery::Uptime, firstDay, lastDay);
        if (content & rcDowntime)
            WriteStatusTable<TDowntimeDataExport>(*writer, db, "downtime", t.DowntimeData,
                                                  TAutoReportQuery::Downtime, firstDay, lastDay);
    }
    writer->Finish();
    // The writer is destroyed while the buffer is still open, so nothing is left that could write
    // to the document once it is returned.
    writer.reset();
    return document;
}

}  // namespace quellix
