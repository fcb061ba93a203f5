// Plain-text report format: buffering per table and the column layout.
#include "reporting/txt.h"

#include <QIODevice>
#include <algorithm>
#include <stdexcept>

namespace quellix {

namespace {

// Characters as a reader counts them: a surrogate pair is one.
int CodePointCount(const QString& text)
{
    // Counts each UTF-16 unit except low surrogates, so an emoji stored as two units adds 1.
    int count = 0;
    for (QChar c : text) {
        if (!c.isLowSurrogate())
            ++count;
    }
    return count;
}

QString PadLeft(const QString& text, int width)
{
    // A text that already fills the width comes back unchanged, never cut.
    const int missing = width - CodePointCount(text);
    return missing > 0 ? QString(missing, QLatin1Char(' ')) + text : text;
}

}  // namespace

// Works in two passes, widths first and lines second. Columns {"Name", "a"} and {"Size", "12"} are
// both 4 wide and give "Name Size", "==== ====" and "   a   12".
QStringList LayoutTextTable(const std::vector<QStringList>& columns)
{
    std::vector<int> widths;
    qsizetype lineCount = 0;
    for (const QStringList& column : columns) {
        int width = 0;
        for (const QString& entry : column)
            width = std::max(width, CodePointCount(entry));
        widths.push_back(width);
        lineCount = std::max(lineCount, column.size());
    }

    QStringList lines;
    for (qsizetype line = 0; line < lineCount; ++line) {
        QString text;
        for (size_t col = 0; col < columns.size(); ++col) {
            // A column with fewer entries supplies an empty text, which PadLeft fills to full
            // width so that the columns to its right stay aligned.
            const QString entry = line < columns[col].size() ? columns[col][line] : QString();
            if (col > 0)
                text += QLatin1Char(' ');
            text += PadLeft(entry, widths[col]);
        }
        lines.append(text);
        // Entry 0 holds the header names, so the rule follows the first line. Without columns
        // lineCount is 0 and the result is empty.
        if (line == 0) {
            QString rule;
            for (size_t col = 0; col < columns.size(); ++col) {
                if (col > 0)
                    rule += QLatin1Char(' ');
                rule += QString(widths[col], QLatin1Char('='));
            }
            lines.append(rule);
        }
    }
    return lines;
}

TTextReportWriter::TTextReportWriter(QIODevice& stream)
    : m_writer(stream, TTextEncoding::teUtf8)
{
}

TTextReportWriter::~TTextReportWriter()
{
    FinishQuietly(*this);
}

void TTextReportWriter::BeginTable(const QString& /*id*/, const QString& caption)
{
    // Past the start of the stream even an empty caption writes its line, which sets the table
    // apart from what precedes it.
    if (m_writer.Stream().pos() > 0 || !caption.isEmpty())
        m_writer.WriteLn(caption);
}

void TTextReportWriter::EndTable()
{
    // The columns are emptied before the lines are written, so they are gone even if writing
    // throws. WriteHeader appends and relies on starting from an empty list.
    const QStringList lines = LayoutTextTable(m_columns);
    m_columns.clear();
    m_cellIndex = 0;
    for (const QString& line : lines)
        m_writer.WriteLn(line);
}

void TTextReportWriter::BeginRow()
{
    // Rows are not stored as such: a cell lands on the line given by its column's entry count.
    // Each row therefore has to fill all columns to keep later rows level.
    m_cellIndex = 0;
}

void TTextReportWriter::EndRow() {}

void TTextReportWriter::BeginSummary()
{
    m_cellIndex = 0;
}

void TTextReportWriter::EndSummary() {}

void TTextReportWriter::WriteHeader(const QStringList& names)
{
    // Creates the columns that WriteCell fills, so it must run before the first cell of a table.
    for (const QString& name : names)
        m_columns.push_back(QStringList{name});
}

void TTextReportWriter::WriteCell(const QString& text)
{
    if (m_cellIndex < 0 || static_cast<size_t>(m_cellIndex) >= m_columns.size())
        throw std::out_of_range("report cell beyond the last column");
    m_columns[static_cast<size_t>(m_cellIndex)].append(text);
    ++m_cellIndex;
}

void TTextReportWriter::Finish()
{
    if (m_finished)
        return;
    // Set before the flush, so a flush that throws is not repeated by a later call. Clearing
    // m_columns drops a table that was never ended.
    m_finished = true;
    m_columns.clear();
    m_writer.Flush();
}

}  // namespace quellix
