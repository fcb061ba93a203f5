/*
 * Tests the JSON report writer and the TJsonWriter beneath it. Whole reports are compared with a
 * golden file and parsed back, JsonValue is checked cell by cell for its choice between number and
 * string, and wrong call sequences must raise fixed messages. Since cells are plain text on the
 * way in and may be numbers on the way out, the read-back test compares by the type it finds.
 */
#include "reporting/json.h"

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
    return WriteToMemory<TJSONReportWriter>(false, fill);
}

}  // namespace

TEST(JSONReportWriter, UsageExampleMatchesTheGoldenFileAndParses)
{
    const QString path = WriteReportFile("usage.json",
        [](QIODevice& s) { return std::make_unique<TJSONReportWriter>(s); }, WriteUsageExample);
    EXPECT_EQ(Visible(ReadBytes(path)), Visible(ReadBytes(DataPath("reports/usage.json"))));

    const QJsonObject doc = ParseReport("json", path).object();
    const QJsonObject table = doc.value("tables").toArray()[0].toObject();
    // QJsonObject returns its keys sorted, so this proves which members exist but not their order
    // in the file.
    EXPECT_EQ(table.keys(), (QStringList{"caption", "id", "records", "summary"}));
    EXPECT_EQ(table.value("id").toString(), "usage");
    // toInteger gives 0 for a JSON string, so this also shows that the cell was written as a
    // number.
    EXPECT_EQ(table.value("records").toArray()[1].toObject().value("sent").toInteger(), 8901);
    EXPECT_EQ(table.value("summary").toObject().value("date").toString(), "Total");
}

TEST(JSONReportWriter, ValueRule)
{
    // Whole numbers within 64 bits become JSON numbers, losing a plus sign and leading zeros, so
    // 007 turns into 7. The upper limit is the unsigned maximum: 18446744073709551615 stays a
    // number, while one more is quoted to keep its digits. Below the signed minimum the same
    // happens. Fractions, spaces, hex and a lone minus stay strings, with control characters
    // escaped.
    struct Case { const char* cell; const char* written; } cases[] = {
        {"007", "7"},
        {"-12", "-12"},
        {"+5", "5"},
        {"18446744073709551615", "18446744073709551615"},
        {"18446744073709551616", "\"18446744073709551616\""},
        {"-9223372036854775809", "\"-9223372036854775809\""},
        {"1.5", "\"1.5\""},
        {"12,3", "\"12,3\""},
        {" 1", "\" 1\""},
        {"0x10", "\"0x10\""},
        {"-", "\"-\""},
        {"", "\"\""},
        {"C:\\Temp \"x\"", "\"C:\\\\Temp \\\"x\\\"\""},
        {"a\r\n\tb\x01", "\"a\\r\\n\\tb\\u0001\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TJsonWriter::JsonValue(QString::fromUtf8(c.cell)), QString::fromUtf8(c.written)) << c.cell;
}

TEST(JSONReportWriter, TrickyTableParsesWithEveryCellIntact)
{
    const TTrickyTable tricky = TrickyTable();
    const QString path = WriteReportFile("tricky.json",
        [](QIODevice& s) { return std::make_unique<TJSONReportWriter>(s); },
        [&](TReportWriter& w) {
            WriteTable(w, "t", "2024", tricky.Header, tricky.Rows);
            WriteTable(w, "", "", {"Only"}, {});
        });
    const QJsonArray tables = ParseReport("json", path).object().value("tables").toArray();
    ASSERT_EQ(tables.size(), 2);
    const QJsonObject first = tables[0].toObject();
    EXPECT_EQ(first.value("caption").toInteger(), 2024);  // digits-only captions become numbers too
    const QJsonArray records = first.value("records").toArray();
    // The loop below runs over the parsed records, so a missing one would go unnoticed without
    // this check.
    ASSERT_EQ(records.size(), qsizetype(tricky.Rows.size()));
    for (qsizetype r = 0; r < records.size(); ++r) {
        const QJsonObject record = records[r].toObject();
        for (qsizetype c = 0; c < tricky.Header.size(); ++c) {
            const QString cell = tricky.Rows[size_t(r)][c];
            // Member names can differ from the header text, as with Sent and sent in the usage
            // example, so the lookup goes through JsonMemberName.
            const QJsonValue value = record.value(JsonMemberName(tricky.Header[c]));
            // Strings must match exactly. Numbers are compared by value, because a cell such as
            // 007 comes back as 7. The unsigned maximum is beyond toLongLong, so for it only the
            // type is checked.
            if (value.isString())
                EXPECT_EQ(value.toString(), cell);
            else if (cell == "18446744073709551615")
                EXPECT_TRUE(value.isDouble());  // QJsonValue holds big numbers as doubles
            else
                EXPECT_EQ(value.toInteger(), cell.toLongLong()) << cell.toStdString();
        }
    }
    const QJsonObject second = tables[1].toObject();
    // Empty id and caption are left out altogether, and so is the summary that was not written,
    // but records stays even without rows.
    EXPECT_EQ(second.keys(), QStringList{"records"});
    EXPECT_TRUE(second.value("records").toArray().isEmpty());
}

TEST(JSONReportWriter, EmptyContainerLeavesOneEmptyLine)
{
    // The expected text also fixes that no line break follows the last brace.
    EXPECT_EQ(Visible(Write([](TReportWriter& w) { WriteTable(w, "", "", {"A"}, {}); })),
              Visible(QByteArray("{\r\n \"tables\": [\r\n  {\r\n   \"records\": [\r\n\r\n   ]\r\n  }\r\n ]\r\n}")));
}

TEST(JSONReportWriter, MisuseRaisesFixedMessages)
{
    // Runs one misuse on a new writer, so no open container carries over from an earlier case, and
    // returns the exception text. If nothing is thrown, "no error" makes the comparison fail
    // readably.
    const auto message = [](const std::function<void(TJsonWriter&)>& misuse) {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        TJsonWriter writer(buffer);
        try {
            misuse(writer);
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    EXPECT_EQ(message([](TJsonWriter& w) { w.EndContainer(); }), "No open array or object to close");
    EXPECT_EQ(message([](TJsonWriter& w) { w.WriteValue("a", "1"); }), "No open container to write a value.");
    // An array may be opened at the top level, but a named value needs an object as its innermost
    // container.
    EXPECT_EQ(message([](TJsonWriter& w) { w.BeginArray(); w.WriteValue("a", "1"); }),
              "Values can only be written within an object.");
    EXPECT_EQ(message([](TJsonWriter& w) { w.BeginArray(); w.BeginArray(); }), "Arrays can only contain objects");
}
