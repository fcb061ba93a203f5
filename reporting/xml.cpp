// XML report format: element names, text cleaning, tables, records and summary.
#include "reporting/xml.h"

namespace quellix {

namespace {

// The gaps between the ranges matter: U+00D7 and U+00F7, the multiplication and division signs,
// are letters' neighbours but may not be used in a name.
bool IsNameStartChar(char32_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (c >= 0xC0 && c <= 0xD6) ||
           (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
           (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
           (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

// The colon is left out on purpose: namespace-aware readers take it as a prefix.
bool IsNameChar(char32_t c)
{
    return IsNameStartChar(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// Of the characters below 0x20 only tab, line feed and carriage return pass. Surrogate code
// points, U+FFFE and U+FFFF fall between the ranges.
bool IsXmlChar(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

}  // namespace

// "2nd Size (KB)" is lowered and hyphenated to "2nd-size-(kb)", the brackets become "_", and the
// leading digit brings a prefix: "_2nd-size-_kb_".
QString XmlElementName(const QString& headerName)
{
    const QString lower = headerName.toLower().replace(QLatin1Char(' '), QLatin1Char('-'));
    QString out;
    // Walks code points, not UTF-16 units, so a character beyond U+FFFF is judged as one and
    // replaced by at most one "_".
    for (char32_t c : lower.toUcs4()) {
        if (!IsNameChar(c))
            c = '_';
        out += QString::fromUcs4(&c, 1);
    }
    // The empty test has to come first, because front() on an empty list is undefined.
    if (out.isEmpty() || !IsNameStartChar(out.toUcs4().front()))
        out.prepend(QLatin1Char('_'));
    return out;
}

QString XmlCleanText(const QString& text)
{
    // A cheap first pass that returns ordinary text without rebuilding it. It is stricter than
    // needed: tabs, line breaks and valid surrogate pairs also take the slow path, which then
    // keeps them as they are.
    bool clean = true;
    for (QChar c : text) {
        if (c.isSurrogate() || c.unicode() < 0x20 || c.unicode() >= 0xFFFE) {
            clean = false;
            break;
        }
    }
    if (clean)
        return text;
    QString out;
    // toUcs4 turns an unpaired surrogate into U+FFFD already.
    for (char32_t c : text.toUcs4()) {
        if (!IsXmlChar(c))
            c = 0xFFFD;
        out += QString::fromUcs4(&c, 1);
    }
    return out;
}

TXMLWriter::TXMLWriter(QIODevice& stream) : TTagStreamWriter(stream, TTextEncoding::teUtf8)
{
    // The declaration has to be the very first thing in an XML file, so it is written before the
    // root is opened.
    WriteLn(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    OpenTag(QStringLiteral("root"));
}

TXMLReportWriter::TXMLReportWriter(QIODevice& stream) : m_writer(stream) {}

TXMLReportWriter::~TXMLReportWriter()
{
    // Has to happen in this destructor, while m_writer is still alive and virtual calls still
    // reach this class.
    FinishQuietly(*this);
}

void TXMLReportWriter::OpenTable(const QString& id, const QString& caption)
{
    // Leaves "table" and "records" open for the caller to close. Without an id the attribute is
    // left out instead of being written empty.
    m_writer.OpenTag(QStringLiteral("table"),
                     id.isEmpty() ? QString()
                                  : TTagStreamWriter::Attribute(QStringLiteral("id"), XmlCleanText(id)));
    if (!caption.isEmpty())
        m_writer.Element(QStringLiteral("caption"), XmlCleanText(caption));
    m_writer.OpenTag(QStringLiteral("records"));
}

void TXMLReportWriter::OpenRecord(bool summary)
{
    m_writer.OpenTag(summary ? QStringLiteral("summary") : QStringLiteral("record"));
}

void TXMLReportWriter::WriteNamedCell(const QString& name, const QString& text)
{
    // Only the text is cleaned here. The name must already be a valid element name, as CellName
    // yields it.
    m_writer.Element(name, XmlCleanText(text));
}

}  // namespace quellix
