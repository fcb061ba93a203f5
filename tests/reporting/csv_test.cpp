/*
 * Checks the CSV writer both as exact bytes and as data read back through ParseReport. Files on
 * disk serve the golden comparison and the parser, while in-memory output serves the small cases
 * where marks, captions and line ends matter byte by byte. The defaults test changes two pieces of
 * process-wide state, the default locale and the CSV encoding, and puts both back.
 */
#include "reporting/csv.h"

#include "support/report_example.h"
#include "support/test_env.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>
#include <gtest/gtest.h>

using namespace quellix;
using namespace quellix::test;

namespace {

QByteArray Write(TTextEncoding encoding, QChar separator, const std::function<void(TReportWriter&)>& fill)
{
    return WriteToMemory<TCSVReportWriter>(true, fill, encoding, separator);
}

// Turns the parser's array of arrays into string lists that compare directly with the expected
// table. A missing "rows" value gives an empty list, so a failed parse shows up as a mismatch in
// the caller.
QList<QStringList> Rows(const QJsonDocument& doc)
{
    QList<QStringList> rows;
    for (const QJsonValue& row : doc.object().value("rows").toArray()) {
        QStringList cells;
        for (const QJsonValue& cell : row.toArray())
            cells << cell.toString();
        rows << cells;
    }
    return rows;
}

}  // namespace

TEST(CSVReportWriter, UsageExampleMatchesTheGoldenFileAndParses)
{
    const QString path = WriteReportFile("usage.csv",
        [](QIODevice& s) { return std::make_unique<TCSVReportWriter>(s, TTextEncoding::teUtf8, ','); },
        WriteUsageExample);
    // The byte comparison catches changes in quoting or line ends that a parser would accept
    // without a difference in the cells.
    EXPECT_EQ(Visible(ReadBytes(path)), Visible(ReadBytes(DataPath("reports/usage.csv"))));

    const QList<QStringList> rows = Rows(ParseReport("csv", path));
    // The caption is read as a row with one cell, and the last, empty row is the blank line that
    // closes the table.
    EXPECT_EQ(rows, (QList<QStringList>{{"Usage Data"}, {"Date", "Received", "Sent"},
                                        {"2024-01-01", "1234", "56"}, {"2024-01-02", "7", "8901"},
                                        {"Total", "1241", "8957"}, {}}));
}

TEST(CSVReportWriter, QuotingKeepsEveryCellIntactForARealReader)
{
    for (const char* sep : {",", ";"}) {
        const QChar separator = QLatin1Char(sep[0]);
        const TTrickyTable table = TrickyTable();
        // Each separator gets its own file name, 1 for the comma and 2 for the semicolon, so the
        // runs do not share a file.
        const QString path = WriteReportFile(QStringLiteral("tricky%1.csv").arg(separator == ',' ? 1 : 2),
            [separator](QIODevice& s) {
                return std::make_unique<TCSVReportWriter>(s, TTextEncoding::teUtf8, separator);
            },
            [&](TReportWriter& w) { WriteTable(w, "t", "Tricky", table.Header, table.Rows); });
        QList<QStringList> expected{{"Tricky"}, table.Header};
        for (const QStringList& row : table.Rows)
            expected << row;
        expected << QStringList();  // the empty line that ends a table
        // The parser must be told the separator in use; otherwise the semicolon file would be
        // split at the wrong places.
        EXPECT_EQ(Rows(ParseReport("csv", path, QString(separator))), expected) << sep;
    }
}

TEST(CSVReportWriter, CellQuoting)
{
    // A space, a quote, the active separator or a line break puts the cell in quotes, and quotes
    // inside are doubled: Say "hi" becomes "Say ""hi""". An empty cell stays empty instead of
    // turning into a pair of quotes.
    struct Case { const char* cell; const char* written; } cases[] = {
        {"Microsoft Edge", "\"Microsoft Edge\""},
        {"Say \"hi\"", "\"Say \"\"hi\"\"\""},
        {"a,b", "\"a,b\""},            // the separator
        {"a;b", "a;b"},                // another list separator is plain text
        {"two\r\nlines", "\"two\r\nlines\""},
        {"lf\nonly", "\"lf\nonly\""},
        {"plain", "plain"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CSVQuoteCell(QString::fromUtf8(c.cell), QLatin1Char(',')), QString::fromUtf8(c.written)) << c.cell;
}

TEST(CSVReportWriter, FirstTableCaptionAndEncodings)
{
    // Both tables have one column and one row, which keeps the expected bytes short. The header A
    // is quoted although it needs no quoting, while the cell 1 is bare.
    const auto fill = [](TReportWriter& w) {
        WriteTable(w, "", "", {"A"}, {{"1"}});
        WriteTable(w, "", "Two", {"B"}, {{"2"}});
    };
    // With a byte-order mark the empty caption still takes a line; without one the
    // first table starts at once. A second table follows the empty line of the first.
    EXPECT_EQ(Visible(Write(TTextEncoding::teUtf8, ',', fill)),
              Visible(QByteArray("\xEF\xBB\xBF\r\n\"A\"\r\n1\r\n\r\nTwo\r\n\"B\"\r\n2\r\n\r\n")));
    EXPECT_EQ(Visible(Write(TTextEncoding::teSystem, ',', fill)),
              Visible(QByteArray("\"A\"\r\n1\r\n\r\nTwo\r\n\"B\"\r\n2\r\n\r\n")));
    const QByteArray utf16 = Write(TTextEncoding::teUtf16LE, ',', [](TReportWriter& w) {
        WriteTable(w, "", "", {"A"}, {});
    });
    // The 20 bytes are the mark (2), the empty caption line (4), the quoted header (6), its line
    // end (4) and the closing empty line (4). The length is explicit because of the zero bytes.
    EXPECT_EQ(utf16, QByteArray("\xFF\xFE\r\0\n\0\"\0A\0\"\0\r\0\n\0\r\0\n\0", 20));
}

TEST(CSVReportWriter, SeparatorAndEncodingDefaults)
{
    // Without a separator the writer takes the default locale's list separator.
    const QLocale saved;
    const std::pair<const char*, const char*> cases[] = {{"en_US", "\"A\",\"B\"\r\n"},
                                                          {"de_DE", "\"A\";\"B\"\r\n"}};
    for (const auto& [locale, header] : cases) {
        QLocale::setDefault(QLocale(QString::fromLatin1(locale)));
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        {
            // With teSystem neither a mark nor an empty caption line comes first, so the header is
            // at the very start, where startsWith looks for it.
            TCSVReportWriter writer(buffer, TTextEncoding::teSystem);
            writer.BeginTable(QString(), QString());
            writer.WriteHeader({QStringLiteral("A"), QStringLiteral("B")});
        }
        EXPECT_TRUE(buffer.data().startsWith(header)) << locale << ": " << buffer.data().toStdString();
    }
    // A failed EXPECT does not leave the test, so the loop still arrives here and later tests get
    // their locale back.
    QLocale::setDefault(saved);

    EXPECT_EQ(CSVEncoding(), TTextEncoding::teSystem);
    // The setting must be in place before the writer is constructed without an encoding, and it is
    // reset before the check so that other tests find teSystem again.
    SetCSVEncoding(TTextEncoding::teUtf8);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    { TCSVReportWriter writer(buffer); }
    SetCSVEncoding(TTextEncoding::teSystem);
    // Even a writer that receives no table leaves the byte-order mark.
    EXPECT_EQ(buffer.data(), QByteArray("\xEF\xBB\xBF"));
}
