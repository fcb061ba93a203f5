/*
 * Checks the XML report output in two ways: as exact bytes, and as the tree that an XML parser
 * reads back. The parsed form is nested JSON objects with a tag, attributes, text and children, so
 * the tests descend from the root through table and records to single cells. The mapping from
 * column headers to element names is tested separately and then reused to predict the cell tags.
 */
#include "reporting/xml.h"

#include "support/report_example.h"
#include "support/test_env.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonObject>
#include <gtest/gtest.h>
#include <stdexcept>

using namespace quellix;
using namespace quellix::test;

namespace {

QByteArray Write(const std::function<void(TReportWriter&)>& fill)
{
    return WriteToMemory<TXMLReportWriter>(false, fill);
}

// A missing or non-array entry yields an empty array, so a wrong structure shows up in the size
// checks.
QJsonArray Children(const QJsonObject& e) { return e.value("children").toArray(); }

}  // namespace

TEST(XMLReportWriter, UsageExampleMatchesTheGoldenFileAndParses)
{
    const QString path = WriteReportFile("usage.xml",
        [](QIODevice& s) { return std::make_unique<TXMLReportWriter>(s); }, WriteUsageExample);
    EXPECT_EQ(Visible(ReadBytes(path)), Visible(ReadBytes(DataPath("reports/usage.xml"))));

    const QJsonObject root = ParseReport("xml", path).object();
    EXPECT_EQ(root.value("tag").toString(), "root");
    const QJsonObject table = Children(root)[0].toObject();
    EXPECT_EQ(table.value("attrib").toObject().value("id").toString(), "usage");
    const QJsonArray parts = Children(table);
    // Caption, records and summary, in this order. This is an ASSERT because the lines below index
    // into the array.
    ASSERT_EQ(parts.size(), 3);
    EXPECT_EQ(parts[0].toObject().value("text").toString(), "Usage Data");
    const QJsonArray records = Children(parts[1].toObject());
    ASSERT_EQ(records.size(), 2);
    // Third cell of the second record.
    const QJsonObject sent = Children(records[1].toObject())[2].toObject();
    EXPECT_EQ(sent.value("tag").toString(), "sent");
    EXPECT_EQ(sent.value("text").toString(), "8901");
    EXPECT_EQ(parts[2].toObject().value("tag").toString(), "summary");
}

TEST(XMLReportWriter, ElementNamesAreValid)
{
    // Letters are lower-cased, a blank becomes '-', and other characters that do not fit become
    // '_': "In/Out %" gives "in_out-_". A name may not start with a digit or '-', so "1st" and
    // "-x" get a leading '_', and an empty header becomes "_" alone.
    struct Case { const char* header; const char* name; } cases[] = {
        {"Total Bytes", "total-bytes"},
        {"Zürich", "zürich"},
        {"ΣΥΝΟΛΟ", "σύνολο"},
        {"1st", "_1st"},
        {"In/Out %", "in_out-_"},
        {"a:b", "a_b"},
        {"-x", "_-x"},
        {"", "_"},
    };
    for (const Case& c : cases) {
        QString expected = QString::fromUtf8(c.name);
        // The table's spelling has an accent that the capitals lack, so lower-casing cannot
        // produce it and the expected name is computed instead.
        if (QString::fromUtf8(c.header) == QStringLiteral("ΣΥΝΟΛΟ"))
            expected = QStringLiteral("ΣΥΝΟΛΟ").toLower();  // Qt's own lower case of the capitals
        EXPECT_EQ(XmlElementName(QString::fromUtf8(c.header)), expected) << c.header;
    }
}

TEST(XMLReportWriter, TrickyTableParsesWithEveryCellIntact)
{
    const TTrickyTable tricky = TrickyTable();
    const QString path = WriteReportFile("tricky.xml",
        [](QIODevice& s) { return std::make_unique<TXMLReportWriter>(s); },
        [&](TReportWriter& w) {
            // The id holds both kinds of quote and the markup characters, so it survives only if
            // attribute values are escaped.
            WriteTable(w, "a\"b<&>'", "Caption & more", tricky.Header, tricky.Rows);
            WriteTable(w, "", "", {"Ctl"}, {{QString("bell\x07" "end")}});
        });
    const QJsonObject root = ParseReport("xml", path).object();
    const QJsonArray tables = Children(root);
    ASSERT_EQ(tables.size(), 2);
    const QJsonObject first = tables[0].toObject();
    EXPECT_EQ(first.value("attrib").toObject().value("id").toString(), "a\"b<&>'");
    // Child 0 of this table is the caption, so the records are child 1.
    const QJsonArray records = Children(Children(first)[1].toObject());
    ASSERT_EQ(records.size(), qsizetype(tricky.Rows.size()));
    for (qsizetype r = 0; r < records.size(); ++r) {
        const QJsonArray cells = Children(records[r].toObject());
        ASSERT_EQ(cells.size(), tricky.Header.size());
        for (qsizetype c = 0; c < cells.size(); ++c) {
            const QJsonObject cell = cells[c].toObject();
            // Tags are compared through XmlElementName because the raw header need not be a valid
            // element name.
            EXPECT_EQ(cell.value("tag").toString(), XmlElementName(tricky.Header[c]));
            QString expected = tricky.Rows[size_t(r)][c];
            expected.replace("\r\n", "\n");  // XML readers normalise line ends
            EXPECT_EQ(cell.value("text").toString(), expected);
        }
    }
    // A control character XML cannot hold becomes U+FFFD instead of breaking the file.
    const QJsonObject second = tables[1].toObject();
    // An empty id leaves out the attribute instead of writing an empty one.
    EXPECT_TRUE(second.value("attrib").toObject().isEmpty());
    const QJsonArray parts = Children(second);
    ASSERT_EQ(parts.size(), 1);  // no caption, just records
    EXPECT_EQ(Children(Children(parts[0].toObject())[0].toObject())[0].toObject().value("text").toString(),
              QString::fromUtf8("bell\xEF\xBF\xBD" "end"));
}

TEST(XMLReportWriter, EmptyRecordsAndNoSummary)
{
    // A header without rows still writes the records element, and the column name appears nowhere.
    // The empty id and caption leave no trace either.
    EXPECT_EQ(Visible(Write([](TReportWriter& w) { WriteTable(w, "", "", {"A"}, {}); })),
              Visible(QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<root>\r\n <table>\r\n  <records>\r\n"
                                 "  </records>\r\n </table>\r\n</root>\r\n")));
}

TEST(XMLReportWriter, CellBeyondTheLastColumnIsRejected)
{
    // Declared before the writer, which refers to it, so that it is destroyed after the writer.
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    TXMLReportWriter writer(buffer);
    writer.BeginTable("", "");
    writer.WriteHeader({"A"});
    writer.BeginRow();
    writer.WriteCell("1");
    EXPECT_THROW(writer.WriteCell("2"), std::out_of_range);
}
