// Comma- or semicolon-separated report format for spreadsheets: one line per row,
// the separator taken from the regional settings, an empty line after each table.
// Cells are written at once; nothing is held per table. No type inference: every
// cell is the caller's text.
#pragma once

#include "general/str_format.h"
#include "reporting/base.h"

namespace quellix {

// The encoding of new CSV writers (process-wide; set at start-up, read afterwards).
// Starts as teSystem; the automatic-report list sets teUtf8.
TTextEncoding CSVEncoding();
void SetCSVEncoding(TTextEncoding encoding);

// The cell as written: in double quotes, inner quotes doubled, when it holds a blank,
// a double quote, the separator, CR or LF; otherwise unchanged.
QString CSVQuoteCell(const QString& text, QChar separator);

class TCSVReportWriter : public TReportWriter {
public:
    explicit TCSVReportWriter(QIODevice& stream, TTextEncoding encoding = CSVEncoding(),
                              QChar separator = ListSeparator());
    ~TCSVReportWriter() override;

    void BeginTable(const QString& id, const QString& caption) override;
    void EndTable() override;
    void BeginRow() override;
    void EndRow() override;
    void BeginSummary() override;
    void EndSummary() override;
    void WriteHeader(const QStringList& names) override;
    void WriteCell(const QString& text) override;
    bool UsesLocaleFormat() const override { return false; }
    void Finish() override;

private:
    int m_columnCount = 0;
    int m_cellIndex = 0;
    QChar m_separator;
    TBOMStreamWriter m_writer;
    bool m_finished = false;
};

}  // namespace quellix
