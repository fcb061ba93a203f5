// JSON report format: the streaming writer (containers, separators, escaping, the
// number rule) and the report writer on top of it.
#include "reporting/json.h"

#include "general/guard.h"
#include "general/log.h"

#include <stdexcept>

namespace quellix {

namespace {

// These values go into TContainer::Kind, whose default of 0 therefore stands for an object.
// EndContainer picks the closing bracket by them.
constexpr uint8_t kObject = 0;
constexpr uint8_t kArray = 1;

// Accepts one optional sign followed by at least one ASCII digit. An empty text and a lone "-"
// stop at the size test, and "1.5" or " 7" fail in the loop.
bool IsSignedDigits(const QString& text)
{
    qsizetype i = 0;
    if (!text.isEmpty() && (text[0] == QLatin1Char('-') || text[0] == QLatin1Char('+')))
        i = 1;
    if (i >= text.size())
        return false;
    for (; i < text.size(); ++i) {
        if (text[i] < QLatin1Char('0') || text[i] > QLatin1Char('9'))
            return false;
    }
    return true;
}

}  // namespace

TJsonWriter::TJsonWriter(QIODevice& stream) : TStreamWriter(stream, TTextEncoding::teUtf8) {}

TJsonWriter::~TJsonWriter()
{
    Guard(lcReport, "closing the JSON report's containers", [this] { CloseAll(); });
}

void TJsonWriter::SeparatorStep()
{
    // The comma goes in front of an item, not behind it, because a streaming writer cannot know
    // whether another item follows. A container must be open here, since back() on an empty vector
    // is undefined.
    TContainer& inner = m_containers.back();
    if (inner.First)
        inner.First = false;
    else
        Write(QStringLiteral(",\r\n"));
}

void TJsonWriter::BeginObject(const QString& name)
{
    // The root has no container around it and so takes no separator.
    if (!m_containers.empty())
        SeparatorStep();
    // Indent counts the open containers, so the line is written before the push and the brace
    // lines up with its siblings.
    Write(Indent() + (name.isEmpty() ? QStringLiteral("{") : JsonString(name) + QStringLiteral(": {")));
    WriteLn();
    m_containers.push_back(TContainer{true, kObject});
}

void TJsonWriter::BeginArray(const QString& name)
{
    if (!m_containers.empty()) {
        // Thrown before SeparatorStep, so a refused array leaves neither a comma in the stream nor
        // a changed First flag.
        if (m_containers.back().Kind == kArray)
            throw std::runtime_error("Arrays can only contain objects");
        SeparatorStep();
    }
    Write(Indent() + (name.isEmpty() ? QStringLiteral("[") : JsonString(name) + QStringLiteral(": [")));
    WriteLn();
    m_containers.push_back(TContainer{true, kArray});
}

void TJsonWriter::EndContainer()
{
    if (m_containers.empty())
        throw std::runtime_error("No open array or object to close");
    // Kind is copied before the pop, which destroys the entry. The pop comes before Indent, so the
    // bracket stands at the depth of the line that opened the container.
    const uint8_t kind = m_containers.back().Kind;
    m_containers.pop_back();
    WriteLn();
    Write(Indent() + (kind == kObject ? QStringLiteral("}") : QStringLiteral("]")));
}

void TJsonWriter::WriteValue(const QString& name, const QString& value)
{
    if (m_containers.empty())
        throw std::runtime_error("No open container to write a value.");
    if (m_containers.back().Kind == kArray)
        throw std::runtime_error("Values can only be written within an object.");
    SeparatorStep();
    Write(Indent() + JsonString(name) + QStringLiteral(": ") + JsonValue(value));
}

void TJsonWriter::CloseAll()
{
    while (!m_containers.empty())
        EndContainer();
}

QString TJsonWriter::JsonString(const QString& text)
{
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char('"');
    for (QChar c : text) {
        const char16_t u = c.unicode();
        switch (u) {
        case '"': out += QStringLiteral("\\\""); break;
        case '\\': out += QStringLiteral("\\\\"); break;
        case '\b': out += QStringLiteral("\\b"); break;
        case '\f': out += QStringLiteral("\\f"); break;
        case '\n': out += QStringLiteral("\\n"); break;
        case '\r': out += QStringLiteral("\\r"); break;
        case '\t': out += QStringLiteral("\\t"); break;
        default:
            if (u < 0x20)
                out += QStringLiteral("\\u%1").arg(static_cast<int>(u), 4, 16, QLatin1Char('0'));
            else
                out += c;
            break;
        }
    }
    out += QLatin1Char('"');
    return out;
}

// Numbers are parsed and printed anew, because JSON allows neither a plus sign nor leading zeros:
// "+5" becomes 5 and "007" becomes 7. Digits beyond 64 bits, such as twenty nines, stay a quoted
// string and lose nothing.
QString TJsonWriter::JsonValue(const QString& text)
{
    if (IsSignedDigits(text)) {
        bool ok = false;
        const qlonglong asSigned = text.toLongLong(&ok);
        if (ok)
            return QString::number(asSigned);
        // Reached for whole numbers outside the signed range. 18446744073709551615 still fits
        // here, while a negative number that did not fit above falls through to the string.
        const qulonglong asUnsigned = text.toULongLong(&ok);
        if (ok && text[0] != QLatin1Char('-'))
            return QString::number(asUnsigned);
    }
    return JsonString(text);
}

QString JsonMemberName(const QString& headerName)
{
    return headerName.toLower().replace(QLatin1Char(' '), QLatin1Char('-'));
}

TJSONReportWriter::TJSONReportWriter(QIODevice& stream) : m_writer(stream)
{
    // The root object and "tables" stay open for the whole report, so Depth is 2 between tables.
    m_writer.BeginObject();
    m_writer.BeginArray(QStringLiteral("tables"));
}

TJSONReportWriter::~TJSONReportWriter()
{
    // Called in this class's destructor because m_writer still exists and virtual calls still
    // reach this class. The writer's own destructor runs later.
    FinishQuietly(*this);
}

// Leaves the table object and its "records" array open. The id and caption have to come first, as
// WriteValue throws once the array is the innermost container.
void TJSONReportWriter::OpenTable(const QString& id, const QString& caption)
{
    m_writer.BeginObject();
    if (!id.isEmpty())
        m_writer.WriteValue(QStringLiteral("id"), id);
    if (!caption.isEmpty())
        m_writer.WriteValue(QStringLiteral("caption"), caption);
    m_writer.BeginArray(QStringLiteral("records"));
}

void TJSONReportWriter::OpenRecord(bool summary)
{
    // A record is an unnamed array element. The summary is a named member, so "records" must be
    // closed before it opens, leaving the table object innermost.
    m_writer.BeginObject(summary ? QStringLiteral("summary") : QString());
}

}  // namespace quellix
