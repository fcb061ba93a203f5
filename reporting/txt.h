// Plain-text report format: each table laid out as right-aligned columns under a
// rule line, UTF-8 with a byte-order mark. A table is held in memory until EndTable,
// since every column's width depends on all its entries; nothing is wrapped or cut.
#pragma once

#include "reporting/base.h"

#include <vector>

namespace quellix {

// The lines of one laid-out table: header, rule, rows (summary last). Each column is
// as wide as its longest entry in characters (code points); columns are right-aligned
// and separated by one blank. A column shorter than the others is padded with blanks.
QStringList LayoutTextTable(const std::vector<QStringList>& columns);

class TTextReportWriter : public TReportWriter {
public:
    explicit TTextReportWriter(QIODevice& stream);
    // A table whose EndTable never came is dropped, not written.
    ~TTextReportWriter() override;

    void BeginTable(const QString& id, const QString& caption) override;
    void EndTable() override;
    void BeginRow() override;
    void EndRow() override;
    void BeginSummary() override;
    void EndSummary() override;
    void WriteHeader(const QStringList& names) override;
    // Throws std::out_of_range for a cell beyond the last header name.
    void WriteCell(const QString& text) override;
    bool UsesLocaleFormat() const override { return true; }
    void Finish() override;

private:
    int m_cellIndex = 0;
    std::vector<QStringList> m_columns;  // entry 0 is the header name
    TBOMStreamWriter m_writer;
    bool m_finished = false;
};

}  // namespace quellix
