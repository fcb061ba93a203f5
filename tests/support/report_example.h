// Shared pieces of the report writer tests: the usage example every format's golden
// file holds, a tricky table whose cells test quoting and escaping, writing a
// report into a temporary file, and reading it back through a real parser.
#pragma once

#include "support/qt_print.h"

#include <QBuffer>
#include <QByteArray>
#include <QJsonDocument>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QIODevice;

namespace quellix {
class TReportWriter;
}

namespace quellix::test {

// BeginTable("usage", "Usage Data"), header Date/Received/Sent, two rows, the
// summary Total/1241/8957, EndTable.
void WriteUsageExample(TReportWriter& writer);

// Cells that break naive writers: separators, quotes, line breaks, markup, non-ASCII.
struct TTrickyTable {
    QStringList Header;
    std::vector<QStringList> Rows;
};
TTrickyTable TrickyTable();
void WriteTable(TReportWriter& writer, const QString& id, const QString& caption, const QStringList& header,
                const std::vector<QStringList>& rows, const QStringList* summary = nullptr);

// Writes a report into memory: a TWriter made on a buffer with the extra constructor
// arguments, `fill`, then Finish() when finish is set, and the writer freed before the
// bytes are taken (so what its destructor writes is in them too).
template <typename TWriter, typename... TArgs>
QByteArray WriteToMemory(bool finish, const std::function<void(TReportWriter&)>& fill, TArgs&&... args)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        TWriter writer(buffer, std::forward<TArgs>(args)...);
        fill(writer);
        if (finish)
            writer.Finish();
    }
    return buffer.data();
}

// Creates a writer on a fresh file, lets `fill` use it, frees the writer and the file,
// and returns the file's path (in a folder that lives as long as the test process).
using TWriterFactory = std::function<std::unique_ptr<TReportWriter>(QIODevice&)>;
QString WriteReportFile(const QString& fileName, const TWriterFactory& make,
                        const std::function<void(TReportWriter&)>& fill);

QByteArray ReadBytes(const QString& path);
// parse_report.py's view of the file; fails the current test and returns null on a parse error.
QJsonDocument ParseReport(const QString& kind, const QString& path, const QString& csvDelimiter = ",");

// Bytes with CR and LF made visible, for readable failure messages.
QString Visible(const QByteArray& bytes);

}  // namespace quellix::test
