// The rows an SQLite file's table pages still hold, read without SQLite and
// without the file's schema: every page is taken by its own page type, and a
// table leaf page's cells are decoded where every length in them agrees with the
// page. What a damaged file's list of tables no longer leads to is found this way.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

namespace quellix {

// One stored value of a record, as its serial type gives it.
struct TPageValue {
    enum class TType { Null, Integer, Real, Text, Blob };
    TType Type = TType::Null;
    int64_t Integer = 0;
    double Real = 0;
    QByteArray Bytes;  // text (UTF-8) or blob
};

// One cell of a table leaf page.
struct TPageRow {
    uint32_t Page = 0;  // 1-based
    int64_t Rowid = 0;
    std::vector<TPageValue> Values;
};

// The page size the file's header names, or 0 when it names none SQLite could use.
int HeaderPageSize(const QByteArray& header);

// Calls row for each cell of each table leaf page (page type 13) of the file read
// as pages of pageSize bytes (usable in full: the program's files reserve none);
// a cut last page is read as far as it goes. A cell whose payload goes on into
// overflow pages, or whose lengths do not fit its page, is left out: nothing is
// ever guessed. False when the file cannot be read.
bool ReadTableLeafRows(const QString& fileName, int pageSize, const std::function<void(const TPageRow&)>& row);

// The pages the header's free-page list holds (its trunk pages too): what they
// still hold was deleted. Empty when the header names none or cannot be read.
std::vector<uint32_t> FreePages(const QString& fileName, int pageSize);

}  // namespace quellix
