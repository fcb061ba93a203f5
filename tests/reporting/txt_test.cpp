/*
 * Checks the plain-text report output byte by byte. Most cases fill a writer through a callback,
 * collect what reaches memory or a file, and compare it with literal text or a golden file. The
 * layout step is also tested on its own, from columns of strings to finished lines.
 */
#include "reporting/txt.h"

#include "support/report_example.h"
#include "support/test_env.h"

#include <QBuffer>
#include <gtest/gtest.h>
#include <stdexcept>

using namespace quellix;
using namespace quellix::test;

namespace {

QByteArray Write(const std::function<void(TReportWriter&)>& fill)
{
    return WriteToMemory<TTextReportWriter>(true, fill);
}

}  // namespace

TEST(TextReportWriter, UsageExampleMatchesTheGoldenFile)
{
    const QString path = WriteReportFile("usage.txt",
        [](QIODevice& s) { return std::make_unique<TTextReportWriter>(s); }, WriteUsageExample);
    EXPECT_EQ(Visible(ReadBytes(path)), Visible(ReadBytes(DataPath("reports/usage.txt"))));
}

TEST(TextReportWriter, Layout)
{
    // Columns are padded on the left to their widest entry: "Zürich" has 6 characters but 7 UTF-8
    // bytes, so "Bern" gets two blanks and the rule six signs.
    struct Case { const char* what; std::vector<QStringList> columns; QStringList lines; } cases[] = {
        {"widths count characters, not bytes",
         {{"Zürich", "Bern"}, {"n", "1"}},
         {"Zürich n", "====== =", "  Bern 1"}},
        {"header without rows: header and rule only",
         {{"Date"}, {"Sent"}},
         {"Date Sent", "==== ===="}},
        {"a short column leaves blanks",
         {{"A", "1", "2"}, {"B", "3"}},
         {"A B", "= =", "1 3", "2  "}},
        {"a character outside the basic plane counts once",
         {{"x", "😀"}},
         {"x", "=", "😀"}},
        {"no columns, no lines", {}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LayoutTextTable(c.columns), c.lines) << c.what;
}

TEST(TextReportWriter, CaptionLinesAndSecondTable)
{
    const QByteArray bytes = Write([](TReportWriter& w) {
        WriteTable(w, "", "", {"A"}, {{"1"}});
        WriteTable(w, "id", "Second", {"B"}, {{"22"}});
    });
    // The empty caption of the first table still gives an empty line (the mark is
    // already in the stream); the second caption follows the first table directly.
    EXPECT_EQ(Visible(bytes), Visible(QByteArray("\xEF\xBB\xBF\r\nA\r\n=\r\n1\r\nSecond\r\n B\r\n==\r\n22\r\n")));
}

TEST(TextReportWriter, UnfinishedTableIsDropped)
{
    // EndTable is not called. The caption is already in the stream, but the header and the cell
    // are not, because column widths depend on all the rows.
    const QByteArray bytes = Write([](TReportWriter& w) {
        w.BeginTable("t", "Caption");
        w.WriteHeader({"A"});
        w.BeginRow();
        w.WriteCell("1");
        w.EndRow();
    });
    EXPECT_EQ(bytes, QByteArray("\xEF\xBB\xBF" "Caption\r\n"));
}

TEST(TextReportWriter, CellBeyondTheLastColumnIsRejected)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    TTextReportWriter writer(buffer);
    writer.BeginTable("", "x");
    writer.WriteHeader({"A"});
    writer.BeginRow();
    writer.WriteCell("1");
    // The header declares one column, so the second cell of the row has nowhere to go.
    EXPECT_THROW(writer.WriteCell("2"), std::out_of_range);
}
