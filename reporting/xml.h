// XML report format: a root element with one table element per table, one record
// element per row and one child element per cell, named after the column. UTF-8
// without a byte-order mark. Column names are turned into valid element names; no
// schema, namespaces or attributes beyond the table's id.
#pragma once

#include "reporting/base.h"

namespace quellix {

// The element name of a column: lower case, blanks as "-", every character that an
// XML name does not allow as "_", and "_" in front when the name would start with a
// character that may not start one (a digit, "-", ".") or would be empty.
QString XmlElementName(const QString& headerName);
// The text with the characters XML 1.0 does not allow (most control characters,
// unpaired surrogates, U+FFFE, U+FFFF) replaced by U+FFFD, so the file always parses.
QString XmlCleanText(const QString& text);

// The tag writer that writes the declaration and opens the root element at once.
class TXMLWriter : public TTagStreamWriter {
public:
    explicit TXMLWriter(QIODevice& stream);
};

class TXMLReportWriter : public TReportWriter {
public:
    explicit TXMLReportWriter(QIODevice& stream);
    ~TXMLReportWriter() override;

    void BeginTable(const QString& id, const QString& caption) override;
    void EndTable() override;
    void BeginRow() override;
    void EndRow() override;
    void BeginSummary() override;
    void EndSummary() override;
    void WriteHeader(const QStringList& names) override;
    // Throws std::out_of_range for a cell beyond the last header name.
    void WriteCell(const QString& text) override;
    bool UsesLocaleFormat() const override { return false; }
    void Finish() override;  // closes root

private:
    int m_cellIndex = 0;
    int m_tableDepth = 0;
    QStringList m_names;
    TXMLWriter m_writer;
    bool m_finished = false;
};

}  // namespace quellix
