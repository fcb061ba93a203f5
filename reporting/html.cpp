// HTML report format: the page head, tables, header and summary rows.
#include "reporting/html.h"

namespace quellix {

namespace {

// Four lines joined by CR LF, no line end after the last: the style element's
// closing tag then stands at the end of the last line.
const char* const kStyleText =
    "th { background-color: gold; }\r\n"
    "td { background-color: lightyellow; padding: 10px; }\r\n"
    ".sum {font-weight: bold; }\r\n"
    "table { border-spacing: 2px; }";

}  // namespace

THTMLWriter::THTMLWriter(QIODevice& stream, const QString& title)
    : TTagStreamWriter(stream, TTextEncoding::teUtf8)
{
    WriteLn(QStringLiteral("<!DOCTYPE html>"));
    OpenTag(QStringLiteral("html"));
    OpenTag(QStringLiteral("head"));
    SingleTag(QStringLiteral("meta"), QStringLiteral("charset=\"UTF-8\""));
    Element(QStringLiteral("title"), title);
    Element(QStringLiteral("style"), QString::fromLatin1(kStyleText));
    CloseTag();
    OpenTag(QStringLiteral("body"));
}

THTMLReportWriter::THTMLReportWriter(QIODevice& stream, const QString& title)
    : m_writer(stream, title)
{
}

THTMLReportWriter::~THTMLReportWriter()
{
    FinishQuietly(*this);
}

void THTMLReportWriter::BeginTable(const QString& id, const QString& caption)
{
    // The id is escaped like any attribute value: an id holding a quote must not
    // end the attribute early.
    m_writer.OpenTag(QStringLiteral("table"),
                     id.isEmpty() ? QString() : TTagStreamWriter::Attribute(QStringLiteral("id"), id));
    if (!caption.isEmpty())
        m_writer.Element(QStringLiteral("caption"), caption);
}

void THTMLReportWriter::EndTable()
{
    m_writer.CloseTag();
}

void THTMLReportWriter::BeginRow()
{
    m_writer.OpenTag(QStringLiteral("tr"));
}

void THTMLReportWriter::EndRow()
{
    m_writer.CloseTag();
}

void THTMLReportWriter::BeginSummary()
{
    m_writer.OpenTag(QStringLiteral("tr"), QStringLiteral("class=\"sum\""));
}

void THTMLReportWriter::EndSummary()
{
    m_writer.CloseTag();
}

void THTMLReportWriter::WriteHeader(const QStringList& names)
{
    m_writer.OpenTag(QStringLiteral("tr"));
    for (const QString& name : names)
        m_writer.Element(QStringLiteral("th"), name);
    m_writer.CloseTag();
}

void THTMLReportWriter::WriteCell(const QString& text)
{
    m_writer.Element(QStringLiteral("td"), text);
}

void THTMLReportWriter::Finish()
{
    if (m_finished)
        return;
    m_finished = true;
    m_writer.CloseAll();
    m_writer.Flush();
}

}  // namespace quellix
