/*
 * Verifies the HTML writer by comparing a page with a golden file and by parsing pages back to see
 * that titles, ids, captions and cells return unchanged. Parse and Cells reduce the parser's JSON
 * to values that compare directly with the input tables. Some raw byte checks remain, because a
 * parser hides how a character was escaped or how a line was indented. A last test runs two
 * writers at the same time to show that the title is held per writer.
 */
#include "reporting/html.h"

#include "support/report_example.h"
#include "support/test_env.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonObject>
#include <gtest/gtest.h>
#include <thread>

using namespace quellix;
using namespace quellix::test;

namespace {

// Loads a page and fails the calling test if the parser lists any errors, printing the whole
// result. EXPECT is needed here because ASSERT works only in functions that return void.
QJsonObject Parse(const QString& path)
{
    const QJsonObject doc = ParseReport("html", path).object();
    EXPECT_TRUE(doc.value("errors").toArray().isEmpty()) << QJsonDocument(doc).toJson().toStdString();
    return doc;
}

// Header cells arrive as an ordinary row, so an expected list has to begin with the header.
QList<QStringList> Cells(const QJsonObject& table)
{
    QList<QStringList> rows;
    for (const QJsonValue& row : table.value("rows").toArray()) {
        QStringList cells;
        for (const QJsonValue& cell : row.toObject().value("cells").toArray())
            cells << cell.toObject().value("text").toString();
        rows << cells;
    }
    return rows;
}

}  // namespace

TEST(HTMLReportWriter, UsageExampleMatchesTheGoldenFileAndParses)
{
    const QString path = WriteReportFile("usage.htm",
        [](QIODevice& s) { return std::make_unique<THTMLReportWriter>(s, "Traffic"); }, WriteUsageExample);
    EXPECT_EQ(Visible(ReadBytes(path)), Visible(ReadBytes(DataPath("reports/usage.htm"))));

    const QJsonObject doc = Parse(path);
    EXPECT_EQ(doc.value("doctype").toString(), "DOCTYPE html");
    EXPECT_EQ(doc.value("charset").toString(), "UTF-8");
    EXPECT_EQ(doc.value("title").toString(), "Traffic");
    const QJsonArray tables = doc.value("tables").toArray();
    // The table is taken by index next, so a wrong count has to end the test here.
    ASSERT_EQ(tables.size(), 1);
    const QJsonObject table = tables[0].toObject();
    EXPECT_EQ(table.value("id").toString(), "usage");
    EXPECT_EQ(table.value("caption").toString(), "Usage Data");
    EXPECT_EQ(Cells(table), (QList<QStringList>{{"Date", "Received", "Sent"}, {"2024-01-01", "1234", "56"},
                                                {"2024-01-02", "7", "8901"}, {"Total", "1241", "8957"}}));
    // Row 0 is the header and rows 1 and 2 are the days, which leaves index 3 for the summary row.
    EXPECT_EQ(table.value("rows").toArray()[3].toObject().value("class").toString(), "sum");
}

TEST(HTMLReportWriter, TrickyCellsIdAndTitleSurviveARealParser)
{
    const TTrickyTable tricky = TrickyTable();
    // The title mixes angle brackets, both kinds of quotes and an ampersand, so a missed or
    // doubled escape changes the parsed text.
    const QString title = "Usage <\"Home\"> & 'more'";
    const QString path = WriteReportFile("tricky.htm",
        [&](QIODevice& s) { return std::make_unique<THTMLReportWriter>(s, title); },
        [&](TReportWriter& w) {
            WriteTable(w, "a\"b", "Caption <1>", tricky.Header, tricky.Rows);
            WriteTable(w, "", "", {"Only"}, {});
        });
    const QByteArray bytes = ReadBytes(path);
    // Parsing would give the same cell for a bare apostrophe and for an escaped one; only the raw
    // bytes tell them apart.
    EXPECT_TRUE(bytes.contains("<td>&lt;b&gt; &amp; &apos;x&apos;</td>"));

    const QJsonObject doc = Parse(path);
    EXPECT_EQ(doc.value("title").toString(), title);
    const QJsonArray tables = doc.value("tables").toArray();
    ASSERT_EQ(tables.size(), 2);
    EXPECT_EQ(tables[0].toObject().value("id").toString(), "a\"b");
    EXPECT_EQ(tables[0].toObject().value("caption").toString(), "Caption <1>");
    // The caption is a separate value in the parsed table, so unlike in CSV it is not among the
    // rows.
    QList<QStringList> expected{tricky.Header};
    for (const QStringList& row : tricky.Rows)
        expected << row;
    EXPECT_EQ(Cells(tables[0].toObject()), expected);
    // Empty id and caption: neither attribute nor caption element; header row only.
    EXPECT_TRUE(tables[1].toObject().value("id").isNull());
    EXPECT_TRUE(tables[1].toObject().value("caption").isNull());
    EXPECT_EQ(Cells(tables[1].toObject()), (QList<QStringList>{{"Only"}}));
    // This can match only the second table, since the first has an id attribute in its opening
    // tag. The row following at once also proves that no caption line lies between.
    EXPECT_TRUE(bytes.contains("\r\n  <table>\r\n   <tr>\r\n"));
}

TEST(HTMLReportWriter, TitleBelongsToEachWriter)
{
    // Two threads writing pages with different titles at once never mix them.
    QByteArray pages[2];
    const QString titles[2] = {"First", "Second"};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
        // The index is captured by value because the loop changes it while the threads run. The
        // rest is captured by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, i] {
            for (int round = 0; round < 50; ++round) {
                QBuffer buffer;
                buffer.open(QIODevice::WriteOnly);
                { THTMLReportWriter writer(buffer, titles[i]); }
                // Each thread touches only its own element of pages, so no lock is needed. A page
                // with the wrong title is kept for the message, and the expectations run on the
                // main thread after the joins.
                if (!buffer.data().contains("<title>" + titles[i].toUtf8() + "</title>"))
                    pages[i] = buffer.data();
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    // An empty page means that all 50 rounds of that thread found their own title.
    EXPECT_TRUE(pages[0].isEmpty()) << pages[0].toStdString();
    EXPECT_TRUE(pages[1].isEmpty()) << pages[1].toStdString();
}
