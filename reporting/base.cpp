// Report writer base: encoding and writing of text, byte-order marks, indented
// markup, and the typed cell texts. Nothing here decides a file format.
#include "reporting/base.h"

#include "general/guard.h"
#include "general/log.h"

#include <QFileDevice>
#include <QIODevice>
#include <QLocale>
#include <QStringEncoder>

namespace quellix {

namespace {

// Each call makes a fresh encoder, so no conversion state passes from one write to the next.
// QStringEncoder adds no byte-order mark by default; that comes only from Preamble.
QByteArray Encode(const QString& text, TTextEncoding encoding)
{
    switch (encoding) {
    case TTextEncoding::teUtf8:
        return text.toUtf8();
    case TTextEncoding::teUtf16LE: {
        QStringEncoder encoder(QStringConverter::Utf16LE);
        return encoder.encode(text);
    }
    case TTextEncoding::teSystem:
        break;
    }
    QStringEncoder encoder(QStringConverter::System);
    return encoder.encode(text);
}

// The lengths are passed explicitly, and teSystem gives an empty array, which WriteBytes turns
// into no write at all.
QByteArray Preamble(TTextEncoding encoding)
{
    switch (encoding) {
    case TTextEncoding::teUtf8:
        return QByteArray("\xEF\xBB\xBF", 3);
    case TTextEncoding::teUtf16LE:
        return QByteArray("\xFF\xFE", 2);
    case TTextEncoding::teSystem:
        break;
    }
    return QByteArray();
}

// Pads but never cuts: 7 becomes "07", 123 stays "123".
QString Pad2(int value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

}  // namespace

// --- TStreamWriter -------------------------------------------------------------

TStreamWriter::TStreamWriter(QIODevice& stream, TTextEncoding encoding)
    : m_stream(stream), m_encoding(encoding)
{
}

void TStreamWriter::WriteBytes(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return;
    // QIODevice::write answers -1 on an error and may take fewer bytes than given; both differ
    // from the size and throw. The message shows -1 as 0 bytes.
    const qint64 written = m_stream.write(bytes);
    if (written != bytes.size()) {
        const QString reason = m_stream.errorString();
        throw EReportWriteError(
            QStringLiteral("Cannot write the report: %1 of %2 bytes written (%3)")
                .arg(written < 0 ? 0 : written)
                .arg(bytes.size())
                .arg(reason)
                .toStdString());
    }
}

void TStreamWriter::Write(const QString& text)
{
    if (!text.isEmpty())
        WriteBytes(Encode(text, m_encoding));
}

void TStreamWriter::WriteLn()
{
    WriteBytes(Encode(QStringLiteral("\r\n"), m_encoding));
}

void TStreamWriter::WriteLn(const QString& text)
{
    Write(text);
    WriteLn();
}

void TStreamWriter::Flush()
{
    // Only file devices have a flush here; for another device, such as a QBuffer, the cast gives
    // null and nothing is done.
    if (auto* file = qobject_cast<QFileDevice*>(&m_stream)) {
        if (!file->flush())
            throw EReportWriteError(
                QStringLiteral("Cannot write the report: %1").arg(file->errorString()).toStdString());
    }
}

// --- TBOMStreamWriter ----------------------------------------------------------

TBOMStreamWriter::TBOMStreamWriter(QIODevice& stream, TTextEncoding encoding)
    : TStreamWriter(stream, encoding)
{
    // The mark goes through WriteBytes, not Write, because it is already encoded.
    if (stream.pos() == 0)
        WriteBytes(Preamble(encoding));
}

// --- TTagStreamWriter ----------------------------------------------------------

TTagStreamWriter::TTagStreamWriter(QIODevice& stream, TTextEncoding encoding)
    : TStreamWriter(stream, encoding)
{
}

TTagStreamWriter::~TTagStreamWriter()
{
    // Runs while m_tags and the stream reference are still alive. A failed write ends CloseAll, so
    // the outer tags then stay unclosed.
    Guard(lcReport, "closing the report's elements", [this] { CloseAll(); });
}

void TTagStreamWriter::WriteTagLine(const QString& name, const QString& attributes)
{
    // The indent is taken before OpenTag pushes the name, so a tag stands at its parent's depth
    // plus one: html at 0 blanks, head at 1, title at 2.
    QString line = Indent(Depth()) + QLatin1Char('<') + name;
    if (!attributes.isEmpty())
        line += QLatin1Char(' ') + attributes;
    line += QLatin1Char('>');
    WriteLn(line);
}

void TTagStreamWriter::OpenTag(const QString& name, const QString& attributes)
{
    // Pushed only after the line is written: if the write throws, no end tag is owed for a tag
    // that never went out.
    WriteTagLine(name, attributes);
    m_tags.append(name);
}

void TTagStreamWriter::SingleTag(const QString& name, const QString& attributes)
{
    // Nothing goes on the stack, so no end tag follows and the depth stays as it was.
    WriteTagLine(name, attributes);
}

void TTagStreamWriter::Element(const QString& name, const QString& text, const QString& attributes)
{
    // Start tag, text and end tag share one line, so no indent or line end gets into the element's
    // text.
    QString line = Indent(Depth()) + QLatin1Char('<') + name;
    if (!attributes.isEmpty())
        line += QLatin1Char(' ') + attributes;
    line += QLatin1Char('>') + Escape(text) + QStringLiteral("</") + name + QLatin1Char('>');
    WriteLn(line);
}

void TTagStreamWriter::CloseTag()
{
    if (m_tags.isEmpty())
        return;
    // Popped before writing, so a failed write cannot make a retry close it twice.
    const QString name = m_tags.takeLast();
    // With the name popped, Depth is again what it was when the tag was opened, so both tags line
    // up.
    WriteLn(Indent(Depth()) + QStringLiteral("</") + name + QLatin1Char('>'));
}

void TTagStreamWriter::CloseAll()
{
    while (!m_tags.isEmpty())
        CloseTag();
}

QString TTagStreamWriter::Escape(const QString& text)
{
    QString out;
    out.reserve(text.size());
    // One pass over the source characters, so the ampersand of an entity just added is not escaped
    // again: a<b&c gives a&lt;b&amp;c.
    for (QChar c : text) {
        switch (c.unicode()) {
        case '"': out += QStringLiteral("&quot;"); break;
        case '&': out += QStringLiteral("&amp;"); break;
        case '\'': out += QStringLiteral("&apos;"); break;
        case '<': out += QStringLiteral("&lt;"); break;
        case '>': out += QStringLiteral("&gt;"); break;
        default: out += c; break;
        }
    }
    return out;
}

QString TTagStreamWriter::Attribute(const QString& name, const QString& value)
{
    return name + QStringLiteral("=\"") + Escape(value) + QLatin1Char('"');
}

// --- typed cells ---------------------------------------------------------------

QChar LocaleTimeSeparator()
{
    // Takes the first character after the hour letters: "h:mm AP" gives ':', "HH.mm" gives '.'. A
    // letter or a quote there ends the search and falls back to ':'.
    const QString format = QLocale().timeFormat(QLocale::ShortFormat);
    bool afterHour = false;
    for (QChar c : format) {
        if (c == QLatin1Char('h') || c == QLatin1Char('H')) {
            afterHour = true;
        } else if (afterHour) {
            if (!c.isLetter() && c != QLatin1Char('\''))
                return c;
            break;
        }
    }
    return QLatin1Char(':');
}

QString ReportDateText(TDateTime value, bool localeFormat)
{
    if (localeFormat)
        return QLocale().toString(ToQDate(value), QLocale::ShortFormat);
    // Year padded to four digits, month and day to two: 5 March 2024 gives 2024-03-05 in every
    // locale.
    int year = 0, month = 0, day = 0;
    DecodeDate(value, year, month, day);
    return QStringLiteral("%1-%2-%3").arg(year, 4, 10, QLatin1Char('0')).arg(Pad2(month), Pad2(day));
}

QString ReportTimeText(TDateTime value, bool localeFormat)
{
    const QLocale locale;
    if (localeFormat)
        return locale.toString(ToQTime(value), LongTimeFormatWithoutZone(locale));
    int hour = 0, minute = 0, second = 0, msec = 0;
    DecodeTime(value, hour, minute, second, msec);
    // Always 24-hour fields in fixed order, but the separator follows the default locale.
    // Milliseconds are dropped, not rounded.
    const QChar sep = LocaleTimeSeparator();
    return Pad2(hour) + sep + Pad2(minute) + sep + Pad2(second);
}

void TReportWriter::WriteDate(TDateTime value)
{
    // The format's own UsesLocaleFormat picks the text, and WriteCell counts it like any other
    // cell.
    WriteCell(ReportDateText(value, UsesLocaleFormat()));
}

void TReportWriter::WriteTime(TDateTime value)
{
    WriteCell(ReportTimeText(value, UsesLocaleFormat()));
}

void TReportWriter::WriteInteger(int32_t value)
{
    // QString::number ignores the locale, so no digit grouping appears: 1234567 stays as it is.
    WriteCell(QString::number(value));
}

void TReportWriter::WriteInt64(int64_t value)
{
    WriteCell(QString::number(static_cast<qlonglong>(value)));
}

void TReportWriter::WriteQWord(uint64_t value)
{
    // Kept unsigned, so values above the int64_t maximum do not turn negative.
    WriteCell(QString::number(static_cast<qulonglong>(value)));
}

// --- TNamedCellReportWriter ------------------------------------------------------------

void TNamedCellReportWriter::BeginTable(const QString& id, const QString& caption)
{
    // Remembered before OpenTable adds its containers. If it is 1 and the table and its records
    // group raise the depth to 3, EndTable closes back down to 1, whether or not a summary already
    // closed the group.
    m_tableDepth = Depth();
    OpenTable(id, caption);
}

void TNamedCellReportWriter::EndTable()
{
    while (Depth() > m_tableDepth)
        CloseContainer();
}

void TNamedCellReportWriter::BeginRow()
{
    m_cellIndex = 0;
    OpenRecord(false);
}

void TNamedCellReportWriter::EndRow()
{
    CloseContainer();
    m_cellIndex = 0;
}

void TNamedCellReportWriter::BeginSummary()
{
    m_cellIndex = 0;
    // Closes the innermost container, so the last row must have been ended first; otherwise that
    // row would be closed instead of the group.
    CloseContainer();  // the records
    OpenRecord(true);
}

void TNamedCellReportWriter::EndSummary()
{
    CloseContainer();
    m_cellIndex = 0;
}

void TNamedCellReportWriter::WriteHeader(const QStringList& names)
{
    // Replaces the previous table's names, so each table needs its header before its cells.
    m_names.clear();
    for (const QString& name : names)
        m_names.append(CellName(name));
}

void TNamedCellReportWriter::WriteCell(const QString& text)
{
    // Checked before writing: with three names, indexes 0 to 2 pass and a fourth cell throws with
    // nothing written. A row with too few cells is not noticed.
    if (m_cellIndex < 0 || m_cellIndex >= m_names.size())
        throw std::out_of_range("report cell beyond the last column");
    WriteNamedCell(m_names[m_cellIndex], text);
    ++m_cellIndex;
}

void TNamedCellReportWriter::Finish()
{
    if (m_finished)
        return;
    // Set before the work, so after a failed Finish the destructor's call does not try again.
    m_finished = true;
    while (Depth() > 0)
        CloseContainer();
    // Last, so that the closing texts are flushed too.
    Output().Flush();
}

void FinishQuietly(TReportWriter& writer) noexcept
{
    // Must be called from the concrete writer's destructor, while its overrides and members still
    // exist.
    Guard(lcReport, "completing the report", [&] { writer.Finish(); });
}

}  // namespace quellix
