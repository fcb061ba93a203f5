// JSON report format: one object whose "tables" array holds an object per table with
// its records and summary, written through a small streaming JSON writer. UTF-8
// without a byte-order mark. Cells that read as whole numbers become JSON numbers;
// everything else is a string. No reading of JSON here.
#pragma once

#include "reporting/base.h"

#include <cstdint>
#include <vector>

namespace quellix {

// One open JSON container.
struct TContainer {
    bool First = true;  // no item written into it yet
    uint8_t Kind = 0;   // 0 object, 1 array
};

// Streaming JSON with one blank of indentation per open container. Misuse (a value
// in an array, an array in an array, closing with nothing open) throws
// std::runtime_error with a fixed message.
class TJsonWriter : public TStreamWriter {
public:
    explicit TJsonWriter(QIODevice& stream);
    // Closes what is still open; a write failure here is logged, never thrown.
    ~TJsonWriter() override;

    void BeginObject(const QString& name = QString());
    void BeginArray(const QString& name = QString());
    void EndContainer();
    void WriteValue(const QString& name, const QString& value);
    int Depth() const { return static_cast<int>(m_containers.size()); }
    void CloseAll();

    // The text between double quotes with quote, backslash and control characters escaped.
    static QString JsonString(const QString& text);
    // The value as written: a decimal number when the whole text is an optional sign
    // and digits that fit a signed or unsigned 64-bit integer, else a JSON string.
    static QString JsonValue(const QString& text);

private:
    void SeparatorStep();
    QString Indent() const { return QString(Depth(), QLatin1Char(' ')); }

    std::vector<TContainer> m_containers;
};

// A column's member name: as the XML element name's first step, lower case with
// blanks as "-" (any other character is kept; JSON member names allow it).
QString JsonMemberName(const QString& headerName);

// Finish closes "tables" and the root object.
class TJSONReportWriter : public TNamedCellReportWriter {
public:
    explicit TJSONReportWriter(QIODevice& stream);
    ~TJSONReportWriter() override;

protected:
    QString CellName(const QString& headerName) const override { return JsonMemberName(headerName); }
    void OpenTable(const QString& id, const QString& caption) override;
    void OpenRecord(bool summary) override;
    void WriteNamedCell(const QString& name, const QString& text) override { m_writer.WriteValue(name, text); }
    void CloseContainer() override { m_writer.EndContainer(); }
    int Depth() const override { return m_writer.Depth(); }
    TStreamWriter& Output() override { return m_writer; }

private:
    TJsonWriter m_writer;
};

}  // namespace quellix
