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

// Finish closes the root element.
class TXMLReportWriter : public TNamedCellReportWriter {
public:
    explicit TXMLReportWriter(QIODevice& stream);
    ~TXMLReportWriter() override;

protected:
    QString CellName(const QString& headerName) const override { return XmlElementName(headerName); }
    void OpenTable(const QString& id, const QString& caption) override;
    void OpenRecord(bool summary) override;
    // Cell texts are cleaned of what XML cannot hold.
    void WriteNamedCell(const QString& name, const QString& text) override;
    void CloseContainer() override { m_writer.CloseTag(); }
    int Depth() const override { return m_writer.Depth(); }
    TStreamWriter& Output() override { return m_writer; }

private:
    TXMLWriter m_writer;
};

}  // namespace quellix
