// The report writer protocol shared by the five file formats (tables, rows, cells,
// typed cells), and the text-stream writers the formats are built on: plain text
// through an encoding, the same with a byte-order mark, and indented markup.
// Which format a caller picks (by extension or format code) is decided by the callers;
// streams are never owned here.
#pragma once

#include "general/date_time.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <stdexcept>

class QIODevice;

namespace quellix {

// A stream that refused bytes (device error, disk full, short write). Report files
// must never be left short while the caller believes they were written.
class EReportWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The encodings report files are written in. The numeric values are the ones the
// CSV encoding setting stores.
enum class TTextEncoding : uint8_t {
    teSystem = 0,   // the process's code page (the locale's charset); no byte-order mark
    teUtf8 = 1,     // preamble EF BB BF
    teUtf16LE = 2,  // preamble FF FE
};

// Text to a byte stream through an encoding; no buffering of its own. Every write
// checks that the stream took all bytes and throws EReportWriteError otherwise.
class TStreamWriter {
public:
    TStreamWriter(QIODevice& stream, TTextEncoding encoding);
    virtual ~TStreamWriter() = default;
    TStreamWriter(const TStreamWriter&) = delete;
    TStreamWriter& operator=(const TStreamWriter&) = delete;

    void Write(const QString& text);  // an empty text writes nothing
    void WriteLn();                   // CR LF
    void WriteLn(const QString& text);
    // Pushes a file device's buffer to the file, so a full disk shows up here and
    // not silently when the caller closes the file.
    void Flush();

    QIODevice& Stream() const { return m_stream; }

protected:
    void WriteBytes(const QByteArray& bytes);

private:
    QIODevice& m_stream;
    TTextEncoding m_encoding;
};

// Writes the encoding's byte-order mark when it starts an empty stream (position 0);
// a writer on a stream that already holds data (appending) adds none.
class TBOMStreamWriter : public TStreamWriter {
public:
    TBOMStreamWriter(QIODevice& stream, TTextEncoding encoding);
};

// Indented markup: one blank per open tag, a stack of open tag names, element texts
// escaped. Attribute texts are written as the caller formed them (EscapeAttribute
// is there for callers that put outside text into an attribute).
class TTagStreamWriter : public TStreamWriter {
public:
    TTagStreamWriter(QIODevice& stream, TTextEncoding encoding);
    // Closes what is still open; a write failure here is logged, never thrown.
    ~TTagStreamWriter() override;

    void OpenTag(const QString& name, const QString& attributes = QString());
    void SingleTag(const QString& name, const QString& attributes = QString());
    void Element(const QString& name, const QString& text, const QString& attributes = QString());
    void CloseTag();
    int Depth() const { return static_cast<int>(m_tags.size()); }
    void CloseAll();

    // " & ' < > as the five predefined entities; everything else unchanged.
    static QString Escape(const QString& text);
    // `name="value"` with the value escaped, ready to pass as attributes.
    static QString Attribute(const QString& name, const QString& value);

private:
    void WriteTagLine(const QString& name, const QString& attributes);
    QString Indent(int depth) const { return QString(depth, QLatin1Char(' ')); }

    QStringList m_tags;
};

// The protocol every format implements: per table BeginTable, WriteHeader, rows of
// exactly one cell per header name (BeginRow .. EndRow), optionally one summary row,
// EndTable. Finish completes the document; the destructor calls it too but can only
// log a failure, so callers that must know whether the file is whole call Finish.
class TReportWriter {
public:
    virtual ~TReportWriter() = default;

    virtual void BeginTable(const QString& id, const QString& caption) = 0;
    virtual void EndTable() = 0;
    virtual void BeginRow() = 0;
    virtual void EndRow() = 0;
    virtual void BeginSummary() = 0;
    virtual void EndSummary() = 0;
    virtual void WriteHeader(const QStringList& names) = 0;
    virtual void WriteCell(const QString& text) = 0;
    // True for formats meant for people (regional date, time and number texts),
    // false for formats meant for programs (fixed machine texts).
    virtual bool UsesLocaleFormat() const = 0;
    // Closes what the format still holds open and flushes a file stream.
    // Throws EReportWriteError when the stream did not take every byte. Idempotent.
    virtual void Finish() = 0;

    void WriteDate(TDateTime value);
    void WriteTime(TDateTime value);
    void WriteInteger(int32_t value);
    void WriteInt64(int64_t value);
    void WriteQWord(uint64_t value);
};

// The shape the formats for programs share (JSON, XML): per table a group of
// records, one record per row holding one member per cell named after its column,
// and the summary as one more record after the group. This class keeps the column
// names and the cell count; a format gives its name rule and its containers.
class TNamedCellReportWriter : public TReportWriter {
public:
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
    // Closes every open container and flushes. Idempotent.
    void Finish() override;

protected:
    // The member name of a column, made once per header.
    virtual QString CellName(const QString& headerName) const = 0;
    // Opens the table's container with its id and caption (either may be empty), then
    // the group of its records.
    virtual void OpenTable(const QString& id, const QString& caption) = 0;
    // Opens one record: a row's, or the summary's in place of the records group.
    virtual void OpenRecord(bool summary) = 0;
    virtual void WriteNamedCell(const QString& name, const QString& text) = 0;
    // Closes the innermost open container; Depth counts the open ones.
    virtual void CloseContainer() = 0;
    virtual int Depth() const = 0;
    virtual TStreamWriter& Output() = 0;

private:
    int m_cellIndex = 0;
    int m_tableDepth = 0;
    QStringList m_names;
    bool m_finished = false;
};

// The texts behind the typed cells, for callers and tests that need them alone.
QString ReportDateText(TDateTime value, bool localeFormat);
QString ReportTimeText(TDateTime value, bool localeFormat);
// The time separator of the default locale (':' in most), taken from its short time format.
QChar LocaleTimeSeparator();

// For destructors: runs the writer's Finish and logs instead of throwing.
void FinishQuietly(TReportWriter& writer) noexcept;

}  // namespace quellix
