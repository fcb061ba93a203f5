// HTML report format: a small styled page, one table element per table, UTF-8
// without a byte-order mark, one blank of indentation per open element. The page
// title is given to each writer; no title is shared between writers or threads.
#pragma once

#include "reporting/base.h"

namespace quellix {

// The tag writer that opens the page (doctype, head with charset, title and style,
// then body) as soon as it is made.
class THTMLWriter : public TTagStreamWriter {
public:
    THTMLWriter(QIODevice& stream, const QString& title);
};

class THTMLReportWriter : public TReportWriter {
public:
    THTMLReportWriter(QIODevice& stream, const QString& title);
    ~THTMLReportWriter() override;

    void BeginTable(const QString& id, const QString& caption) override;
    void EndTable() override;
    void BeginRow() override;
    void EndRow() override;
    void BeginSummary() override;
    void EndSummary() override;
    void WriteHeader(const QStringList& names) override;
    void WriteCell(const QString& text) override;
    bool UsesLocaleFormat() const override { return true; }
    void Finish() override;  // closes body and html

private:
    THTMLWriter m_writer;
    bool m_finished = false;
};

}  // namespace quellix
