/*
 * Exercises the common layer below the report formats: stream encoding and preambles, tag nesting
 * and escaping, the text of typed cells, and the reporting of failed writes. The typed-cell tests
 * run the base class's conversions into a recorder under a temporarily changed default locale, so
 * they see the cell text free of any file format. The failure tests push the same usage example
 * through five writers into a device of limited size and expect EReportWriteError. A stream writer
 * goes out of scope before its output is compared wherever its destructor may still add to it.
 */
#include "reporting/base.h"

#include "reporting/csv.h"
#include "reporting/html.h"
#include "reporting/json.h"
#include "reporting/txt.h"
#include "reporting/xml.h"
#include "support/report_example.h"

#include <QBuffer>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <functional>

using namespace quellix;
using namespace quellix::test;

namespace {

// Records cells; the format kind is chosen by the test.
class CellRecorder : public TReportWriter {
public:
    // The flag is handed back by UsesLocaleFormat, which lets one recorder class drive both the
    // machine and the regional conversions.
    explicit CellRecorder(bool localeFormat) : m_locale(localeFormat) {}
    QStringList cells;
    void BeginTable(const QString&, const QString&) override {}
    void EndTable() override {}
    void BeginRow() override {}
    void EndRow() override {}
    void BeginSummary() override {}
    void EndSummary() override {}
    void WriteHeader(const QStringList&) override {}
    void WriteCell(const QString& text) override { cells << text; }
    bool UsesLocaleFormat() const override { return m_locale; }
    void Finish() override {}

private:
    bool m_locale;
};

// A device that takes only its first `capacity` bytes, as a full disk or a
// broken pipe would, and reports the short count honestly.
class ShortDevice : public QIODevice {
public:
    // The device opens itself, so a test can pass it to a writer at once.
    explicit ShortDevice(qint64 capacity) : m_capacity(capacity) { open(QIODevice::WriteOnly); }
    QByteArray data;

protected:
    qint64 readData(char*, qint64) override { return -1; }
    // A request that does not fit is cut, not refused: with a capacity of 40 and 38 bytes stored,
    // a write of 5 returns 2. The next write finds no room and returns -1. A writer must therefore
    // compare the count with what it asked for, as checking for a negative result alone would miss
    // the loss.
    qint64 writeData(const char* bytes, qint64 len) override
    {
        const qint64 room = m_capacity - data.size();
        const qint64 n = std::min(room, len);
        if (n <= 0) {
            setErrorString(QStringLiteral("device full"));
            return -1;
        }
        data.append(bytes, n);
        return n;
    }

private:
    qint64 m_capacity;
};

// Changes the process-wide default locale for one scope. The old locale is saved in the
// initializer list, before the constructor body replaces it, and comes back even when a failed
// ASSERT or GTEST_SKIP returns early.
class LocaleGuard {
public:
    explicit LocaleGuard(const char* name) : m_saved(QLocale()) { QLocale::setDefault(QLocale(QString::fromLatin1(name))); }
    ~LocaleGuard() { QLocale::setDefault(m_saved); }

private:
    QLocale m_saved;
};

}  // namespace

// Each writer here is a temporary in its own block, so it is destroyed before the buffer is read.
TEST(BOMStreamWriter, PreambleOnlyAtTheStartOfAStream)
{
    // The UTF-16 text holds zero bytes, so its length must be given: four characters of two bytes
    // make 8. Without it QByteArray would stop after the Z.
    struct Case { TTextEncoding encoding; QByteArray preamble; QByteArray text; } cases[] = {
        {TTextEncoding::teUtf8, QByteArray("\xEF\xBB\xBF"), QByteArray("Z\xC3\xBC\r\n")},
        {TTextEncoding::teUtf16LE, QByteArray("\xFF\xFE"), QByteArray("Z\0\xFC\0\r\0\n\0", 8)},
    };
    for (const Case& c : cases) {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        { TBOMStreamWriter(buffer, c.encoding).WriteLn(QStringLiteral("Zü")); }
        EXPECT_EQ(buffer.data(), c.preamble + c.text);
    }

    // The process code page has no preamble.
    QBuffer system;
    system.open(QIODevice::WriteOnly);
    { TBOMStreamWriter(system, TTextEncoding::teSystem).Write(QStringLiteral("x")); }
    EXPECT_EQ(system.data(), QByteArray("x"));
}

TEST(BOMStreamWriter, AppendingToAFileAddsNoPreamble)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("a.txt");
    // The first pass meets an empty file and the second one that already has content, so a single
    // mark is expected before both lines. The writer is declared after the file and is thus
    // destroyed first, while the file is still open.
    for (int i = 0; i < 2; ++i) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append));
        TBOMStreamWriter writer(file, TTextEncoding::teUtf8);
        writer.WriteLn(QStringLiteral("line"));
    }
    EXPECT_EQ(ReadBytes(path), QByteArray("\xEF\xBB\xBFline\r\nline\r\n"));
}

TEST(TagStreamWriter, EscapesElementTextsAndIndentsByDepth)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        TTagStreamWriter writer(buffer, TTextEncoding::teUtf8);
        writer.OpenTag("a");
        writer.OpenTag("b", "k=\"v\"");
        writer.SingleTag("meta", "x=\"1\"");
        writer.Element("c", "<a & b> \"q\" 'p' ü");
        // The line break inside the text must pass through as it is; indenting "two" would change
        // the value a reader gets back.
        writer.Element("d", "one\r\ntwo");
        writer.OpenTag("e");
        // SingleTag and Element leave the depth alone, so only a, b and e count.
        EXPECT_EQ(writer.Depth(), 3);
        // Freed with three tags open: three closing lines, innermost first.
    }
    EXPECT_EQ(Visible(buffer.data()), Visible(QByteArray(
        "<a>\r\n"
        " <b k=\"v\">\r\n"
        "  <meta x=\"1\">\r\n"
        "  <c>&lt;a &amp; b&gt; &quot;q&quot; &apos;p&apos; \xC3\xBC</c>\r\n"
        "  <d>one\r\ntwo</d>\r\n"
        "  <e>\r\n"
        "  </e>\r\n"
        " </b>\r\n"
        "</a>\r\n")));
}

TEST(TagStreamWriter, AttributeValuesAreEscaped)
{
    EXPECT_EQ(TTagStreamWriter::Attribute("id", "a\"b<c>&'"), "id=\"a&quot;b&lt;c&gt;&amp;&apos;\"");
}

TEST(ReportWriter, TypedCellsInMachineFormat)
{
    LocaleGuard locale("en_US");
    CellRecorder writer(false);
    // WriteDate drops the time of day and WriteTime drops the date. A value without a time is
    // midnight, hence 00:00:00 for the next cell.
    writer.WriteDate(EncodeDateTime(2024, 3, 5, 13, 2, 3));
    writer.WriteTime(EncodeDate(2024, 3, 5));
    writer.WriteTime(EncodeDateTime(2024, 3, 5, 13, 2, 3));
    writer.WriteInteger(-5);
    writer.WriteInteger(1234567);
    // The minimum is built by subtraction because 9223372036854775808 does not fit a signed 64-bit
    // literal before the minus applies.
    writer.WriteInt64(-9223372036854775807LL - 1);
    writer.WriteQWord(18446744073709551615ULL);
    EXPECT_EQ(writer.cells, (QStringList{"2024-03-05", "00:00:00", "13:02:03", "-5", "1234567",
                                         "-9223372036854775808", "18446744073709551615"}));
}

TEST(ReportWriter, MachineTimeUsesTheRegionalTimeSeparator)
{
    // The machine pattern keeps the regional time separator; Finnish writes a dot.
    LocaleGuard locale("fi_FI");
    if (LocaleTimeSeparator() != QLatin1Char('.'))
        GTEST_SKIP() << "this Qt's Finnish time format has no dot";
    CellRecorder writer(false);
    // The date keeps its dashes under the Finnish locale; only the time takes over a regional
    // separator.
    writer.WriteDate(EncodeDate(2024, 3, 5));
    writer.WriteTime(EncodeDateTime(2024, 3, 5, 7, 8, 9));
    EXPECT_EQ(writer.cells, (QStringList{"2024-03-05", "07.08.09"}));
}

TEST(ReportWriter, TypedCellsInLocaleFormat)
{
    LocaleGuard locale("en_US");
    CellRecorder writer(true);
    const TDateTime value = EncodeDateTime(2024, 3, 5, 13, 2, 3);
    writer.WriteDate(value);
    writer.WriteTime(value);
    writer.WriteInteger(1234567);  // numbers never take digit grouping
    // ASSERT stops the test here, since the indexed checks below need all three cells to exist.
    ASSERT_EQ(writer.cells.size(), 3);
    // Qt supplies the expected date because the short format depends on its locale data.
    EXPECT_EQ(writer.cells[0], QLocale().toString(QDate(2024, 3, 5), QLocale::ShortFormat));
    EXPECT_EQ(writer.cells[1], "1:02:03 PM");  // the long time format without its zone
    EXPECT_EQ(writer.cells[2], "1234567");
}

TEST(ReportWriter, ShortWriteIsAFailureInEveryFormat)
{
    // Factories are listed instead of writers because every capacity needs a fresh writer on a
    // fresh device.
    const std::pair<const char*, TWriterFactory> formats[] = {
        {"txt", [](QIODevice& s) { return std::make_unique<TTextReportWriter>(s); }},
        {"csv", [](QIODevice& s) { return std::make_unique<TCSVReportWriter>(s, TTextEncoding::teUtf8, ','); }},
        {"htm", [](QIODevice& s) { return std::make_unique<THTMLReportWriter>(s, "Traffic"); }},
        {"xml", [](QIODevice& s) { return std::make_unique<TXMLReportWriter>(s); }},
        {"json", [](QIODevice& s) { return std::make_unique<TJSONReportWriter>(s); }},
    };
    for (const auto& [name, make] : formats) {
        // The sizes make the write break at different points, from the very first byte to well
        // into the report. Each must stay below the length of the example in the shortest format,
        // or that write would rightly succeed and the test would fail.
        for (qint64 capacity : {qint64(0), qint64(2), qint64(40), qint64(90)}) {
            ShortDevice device(capacity);
            bool failed = false;
            try {
                // Construction, filling and Finish all sit inside the try, as any of them may be
                // the first to hit the limit. The writer also dies within it, so nothing more can
                // arrive when the device is inspected.
                std::unique_ptr<TReportWriter> writer = make(device);
                WriteUsageExample(*writer);
                writer->Finish();
            } catch (const EReportWriteError& e) {
                failed = true;
                EXPECT_NE(std::string(e.what()).find("Cannot write the report"), std::string::npos) << e.what();
            }
            EXPECT_TRUE(failed) << name << " with room for " << capacity << " bytes reported success";
            EXPECT_LE(device.data.size(), capacity);
        }
    }
}

TEST(ReportWriter, FullDiskIsReportedByFinish)
{
    // On Linux this device opens normally but fails writes with "no space left", which gives a
    // real full-disk error without filling a disk.
    QFile full("/dev/full");
    if (!full.open(QIODevice::WriteOnly))
        GTEST_SKIP() << "/dev/full is not available";
    TXMLReportWriter writer(full);
    // The file device buffers, so the failure may surface only when Finish flushes.
    EXPECT_THROW({
        WriteUsageExample(writer);
        writer.Finish();
    }, EReportWriteError);
}
