// CSV report format: quoting, the separator and the per-process encoding setting.
#include "reporting/csv.h"

#include <QIODevice>
#include <atomic>

namespace quellix {

namespace {

// Relaxed order is enough: the value stands alone and no other data is published through it.
std::atomic<TTextEncoding> g_csvEncoding{TTextEncoding::teSystem};

QString DoubleQuoted(const QString& text)
{
    QString inner = text;
    // The inner quotes are doubled before the outer ones are added, so the outer pair stays
    // single: a"b becomes "a""b".
    inner.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + inner + QLatin1Char('"');
}

}  // namespace

TTextEncoding CSVEncoding()
{
    return g_csvEncoding.load(std::memory_order_relaxed);
}

void SetCSVEncoding(TTextEncoding encoding)
{
    g_csvEncoding.store(encoding, std::memory_order_relaxed);
}

QString CSVQuoteCell(const QString& text, QChar separator)
{
    // One such character quotes the whole cell. With ';' as separator, a;b is quoted; with ',' it
    // is not.
    for (QChar c : text) {
        if (c == QLatin1Char(' ') || c == QLatin1Char('"') || c == separator || c == QLatin1Char('\r') ||
            c == QLatin1Char('\n'))
            return DoubleQuoted(text);
    }
    return text;
}

TCSVReportWriter::TCSVReportWriter(QIODevice& stream, TTextEncoding encoding, QChar separator)
    : m_separator(separator), m_writer(stream, encoding)
{
}

TCSVReportWriter::~TCSVReportWriter()
{
    FinishQuietly(*this);
}

void TCSVReportWriter::BeginTable(const QString& /*id*/, const QString& caption)
{
    // An empty caption is left out only at the very start of the stream; later it still writes its
    // line end.
    if (m_writer.Stream().pos() > 0 || !caption.isEmpty())
        m_writer.WriteLn(caption);
}

void TCSVReportWriter::EndTable()
{
    m_writer.WriteLn();
}

void TCSVReportWriter::BeginRow()
{
    m_cellIndex = 0;
}

void TCSVReportWriter::EndRow()
{
    m_writer.WriteLn();
}

void TCSVReportWriter::BeginSummary()
{
    m_cellIndex = 0;
}

void TCSVReportWriter::EndSummary()
{
    m_writer.WriteLn();
}

void TCSVReportWriter::WriteHeader(const QStringList& names)
{
    m_cellIndex = 0;
    // WriteCell relies on this count to know the last column, so the header must come before the
    // rows.
    m_columnCount = static_cast<int>(names.size());
    QString line;
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (i > 0)
            line += m_separator;
        // Header names are quoted whatever they hold, unlike cells.
        line += DoubleQuoted(names[i]);
    }
    m_writer.WriteLn(line);
}

void TCSVReportWriter::WriteCell(const QString& text)
{
    QString cell = CSVQuoteCell(text, m_separator);
    ++m_cellIndex;
    // Counted first, so with three columns cells 1 and 2 get a separator and cell 3 none; EndRow
    // or EndSummary ends the line.
    if (m_cellIndex < m_columnCount)
        cell += m_separator;
    m_writer.Write(cell);
}

void TCSVReportWriter::Finish()
{
    if (m_finished)
        return;
    // Set before the flush, so a failure is thrown once and the destructor's call then does
    // nothing.
    m_finished = true;
    m_writer.Flush();
}

}  // namespace quellix
