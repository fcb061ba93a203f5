/*
 * Feeds fixed tables to report writers and reads the results back for checking. WriteTable drives
 * the writer's calls in their nesting order, and the usage example goes through it.
 * WriteReportFile puts a report on disk and returns its path, which ParseReport hands to a Python
 * script that answers in JSON. File and parser problems are recorded as test failures, and the
 * helpers still return, so a caller may get an empty or null result.
 */
#include "support/report_example.h"

#include "reporting/base.h"
#include "support/python_process.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace quellix::test {

void WriteTable(TReportWriter& writer, const QString& id, const QString& caption, const QStringList& header,
                const std::vector<QStringList>& rows, const QStringList* summary)
{
    writer.BeginTable(id, caption);
    writer.WriteHeader(header);
    for (const QStringList& row : rows) {
        writer.BeginRow();
        for (const QString& cell : row)
            writer.WriteCell(cell);
        writer.EndRow();
    }
    // A null summary leaves the summary calls out altogether, which differs from an empty list:
    // that still begins and ends a summary without cells.
    if (summary) {
        writer.BeginSummary();
        for (const QString& cell : *summary)
            writer.WriteCell(cell);
        writer.EndSummary();
    }
    writer.EndTable();
}

void WriteUsageExample(TReportWriter& writer)
{
    // The totals match the rows below: 1234 + 7 = 1241 and 56 + 8901 = 8957. Change them together.
    const QStringList summary{"Total", "1241", "8957"};
    WriteTable(writer, "usage", "Usage Data", {"Date", "Received", "Sent"},
               {{"2024-01-01", "1234", "56"}, {"2024-01-02", "7", "8901"}}, &summary);
}

TTrickyTable TrickyTable()
{
    // Some cells test values as well as escaping: "007" loses its zeros if taken for a number, and
    // 18446744073709551615 is the largest unsigned 64-bit value, too big for a signed one.
    return TTrickyTable{
        {"Name", "Total Bytes", "1st/Last %", "Zürich"},
        {
            {"Microsoft Edge", "Say \"hi\"", "a,b;c", "line1\r\nline2"},
            {"<b> & 'x'", "C:\\Temp\\x.txt", "007", "Größe ✓ 😀"},
            {"", "-12", "18446744073709551615", "tab\there"},
        }};
}

QString WriteReportFile(const QString& fileName, const TWriterFactory& make,
                        const std::function<void(TReportWriter&)>& fill)
{
    static QTemporaryDir dir;  // the folder outlives every test of the process
    const QString path = dir.filePath(fileName);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        ADD_FAILURE() << "cannot create " << path.toStdString();
        return path;
    }
    {
        // The inner scope frees the writer while the file is still open, so anything its
        // destructor writes reaches the file.
        std::unique_ptr<TReportWriter> writer = make(file);
        fill(*writer);
        writer->Finish();
    }
    file.close();
    return path;
}

QByteArray ReadBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read " << path.toStdString();
        return QByteArray();
    }
    return file.readAll();
}

QJsonDocument ParseReport(const QString& kind, const QString& path, const QString& csvDelimiter)
{
    QStringList args{kind, path};
    if (kind == QStringLiteral("csv"))
        args << csvDelimiter;
    const TProgramResult r = RunPythonScript(QStringLiteral("parse_report.py"), args);
    if (!r.Ok()) {
        ADD_FAILURE() << kind.toStdString() << " parser refused " << path.toStdString() << ": "
                      << r.Errors.toStdString();
        return QJsonDocument();
    }
    QJsonParseError error;
    QJsonDocument doc = QJsonDocument::fromJson(r.Output, &error);
    if (doc.isNull())
        ADD_FAILURE() << "parser output unreadable: " << error.errorString().toStdString();
    return doc;
}

QString Visible(const QByteArray& bytes)
{
    QString text = QString::fromUtf8(bytes);
    text.replace(QLatin1String("\r"), QLatin1String("\\r"));
    // The real line break stays after the visible mark, so "a\r\nb" shows as a\r\n with b on the
    // next line.
    text.replace(QLatin1String("\n"), QLatin1String("\\n\n"));
    return text;
}

}  // namespace quellix::test
