// SQLite's file format as far as table pages go: page header, cell pointers,
// varints and record serial types; see sqlite_pages.h.
#include "general/sqlite_pages.h"

#include <QFile>
#include <cstring>
#include <set>

namespace quellix {

namespace {

// Page 1 begins with the file's own 100-byte header, so its b-tree header starts at offset 100,
// while on later pages it starts at 0.
constexpr int kFileHeaderSize = 100;
constexpr uint8_t kTableLeaf = 13;

// A varint at p (at most 9 bytes, never past end); false when it does not end in time.
bool ReadVarint(const uint8_t*& p, const uint8_t* end, uint64_t& value)
{
    // Each byte adds seven low bits, most significant group first, and a clear top bit ends the
    // number. For example, 0x81 0x00 gives 1, then 1 * 128 + 0 = 128. On failure p and value may
    // already have changed, so callers drop the whole cell or record.
    value = 0;
    for (int i = 0; i < 9; ++i) {
        if (p >= end)
            return false;
        const uint8_t byte = *p++;
        // The ninth byte has no continuation flag: all eight of its bits count, which makes 8 * 7
        // + 8 = 64 bits.
        if (i == 8) {
            value = (value << 8) | byte;
            return true;
        }
        value = (value << 7) | (byte & 0x7f);
        if ((byte & 0x80) == 0)
            return true;
    }
    return false;
}

uint32_t Get16(const uint8_t* p)
{
    return (uint32_t(p[0]) << 8) | p[1];
}

uint32_t Get32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// The bytes a serial type's value takes; -1 for the two reserved types.
int64_t SerialSize(uint64_t type)
{
    static const int kSizes[] = {0, 1, 2, 3, 4, 6, 8, 8, 0, 0, -1, -1};
    if (type < 12)
        return kSizes[type];
    // From 12 on, the type itself carries the length, even for blobs and odd for text: 18 is a
    // 3-byte blob and 23 a 5-byte text. Halving keeps even the largest type within int64_t, so the
    // result is never negative here.
    return static_cast<int64_t>((type - 12) / 2);
}

// Does no bounds checks of its own: DecodeRecord has already confirmed that size bytes lie at p
// and has turned away types 10 and 11.
TPageValue Decode(uint64_t type, const uint8_t* p, int64_t size)
{
    TPageValue value;
    if (type == 0)
        return value;
    if (type >= 1 && type <= 6) {
        int64_t v = static_cast<int8_t>(p[0]);  // the sign of the first byte
        // The shift is done unsigned because v may be negative. The bytes FF FE start as -1 and
        // become -2.
        for (int64_t i = 1; i < size; ++i)
            v = static_cast<int64_t>((static_cast<uint64_t>(v) << 8) | p[i]);
        value.Type = TPageValue::TType::Integer;
        value.Integer = v;
    } else if (type == 7) {
        uint64_t bits = 0;
        for (int i = 0; i < 8; ++i)
            bits = (bits << 8) | p[i];
        value.Type = TPageValue::TType::Real;
        std::memcpy(&value.Real, &bits, sizeof bits);
    } else if (type == 8 || type == 9) {
        value.Type = TPageValue::TType::Integer;
        value.Integer = type == 9 ? 1 : 0;
    } else {
        value.Type = type % 2 == 0 ? TPageValue::TType::Blob : TPageValue::TType::Text;
        value.Bytes = QByteArray(reinterpret_cast<const char*>(p), static_cast<qsizetype>(size));
    }
    return value;
}

// A record (header of serial types, then their values) that fills its payload
// exactly.
bool DecodeRecord(const uint8_t* payload, const uint8_t* end, std::vector<TPageValue>& values)
{
    const uint8_t* p = payload;
    uint64_t headerSize = 0;
    // The header size counts its own varint too. It is checked against the payload before it is
    // added to a pointer, so headerEnd cannot pass end.
    if (!ReadVarint(p, end, headerSize) || headerSize < 1 || headerSize > static_cast<uint64_t>(end - payload))
        return false;
    const uint8_t* headerEnd = payload + headerSize;
    const uint8_t* body = headerEnd;
    std::vector<std::pair<uint64_t, int64_t>> types;
    while (p < headerEnd) {
        uint64_t type = 0;
        if (!ReadVarint(p, headerEnd, type))
            return false;
        const int64_t size = SerialSize(type);
        // Comparing with the bytes that remain, rather than adding first, keeps body within the
        // payload however large the claimed size is.
        if (size < 0 || size > end - body)
            return false;
        types.emplace_back(type, size);
        body += size;
    }
    // Both parts must end exactly where they should. This also catches a header size smaller than
    // its own varint, where p is already past headerEnd and the loop never ran.
    if (p != headerEnd || body != end)
        return false;
    // Values are replaced only once the whole record has passed, so a rejected record leaves the
    // caller's vector as it was.
    values.clear();
    body = headerEnd;
    for (const auto& [type, size] : types) {
        values.push_back(Decode(type, body, size));
        body += size;
    }
    return true;
}

// One page, zeros past the end of a cut file; false when nothing of it is there.
bool ReadPage(QFile& file, int pageSize, uint32_t page, QByteArray& bytes)
{
    // Pages count from 1, so page 3 of 4096 bytes starts at 8192. The product is widened first,
    // since 32 bits would overflow in large files.
    if (page == 0 || !file.seek(qint64(page - 1) * pageSize))
        return false;
    bytes = file.read(pageSize);
    if (bytes.isEmpty())
        return false;
    // Callers read header fields and cells straight from the buffer, so it must hold pageSize
    // bytes even when the file ends early.
    if (bytes.size() < pageSize)
        bytes.append(QByteArray(pageSize - bytes.size(), '\0'));
    return true;
}

// Where a page's b-tree header starts (after the file header on page 1).
int HeaderOffset(uint32_t page)
{
    return page == 1 ? kFileHeaderSize : 0;
}

void ReadLeaf(const QByteArray& bytes, uint32_t page, int pageSize, const std::function<void(const TPageRow&)>& row)
{
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.constData());
    const int at = HeaderOffset(page);
    // The cell count sits 3 bytes into the b-tree header, which takes 8 bytes on a leaf; the array
    // of 2-byte cell pointers follows it.
    const uint32_t cells = Get16(data + at + 3);
    const uint32_t pointers = at + 8;
    if (pointers + 2 * cells > static_cast<uint32_t>(pageSize))
        return;
    // A cell's whole payload on the page: the most a leaf cell keeps there.
    const uint64_t maxLocal = static_cast<uint64_t>(pageSize) - 35;
    const uint8_t* pageEnd = data + pageSize;
    TPageRow found;
    found.Page = page;
    for (uint32_t i = 0; i < cells; ++i) {
        const uint32_t offset = Get16(data + pointers + 2 * i);
        // A cell must start after the pointer array and inside the page. A bad pointer costs only
        // its own cell; the others are still tried.
        if (offset < pointers + 2 * cells || offset >= static_cast<uint32_t>(pageSize))
            continue;
        const uint8_t* p = data + offset;
        uint64_t payloadSize = 0;
        uint64_t rowid = 0;
        if (!ReadVarint(p, pageEnd, payloadSize) || !ReadVarint(p, pageEnd, rowid))
            continue;
        // The first test leaves out payloads that continue on overflow pages; with 4096-byte pages
        // the limit is 4061. The second keeps p + payloadSize within the page.
        if (payloadSize > maxLocal || payloadSize > static_cast<uint64_t>(pageEnd - p))
            continue;
        if (!DecodeRecord(p, p + payloadSize, found.Values))
            continue;
        found.Rowid = static_cast<int64_t>(rowid);
        // The same object is refilled for the next cell, so a callback that keeps a row must copy
        // it.
        row(found);
    }
}

}  // namespace

int HeaderPageSize(const QByteArray& header)
{
    // Sixteen bytes are compared: the fifteen characters and the literal's terminating zero, which
    // belongs to the signature.
    if (header.size() < kFileHeaderSize || std::memcmp(header.constData(), "SQLite format 3", 16) != 0)
        return 0;
    const uint32_t stored = Get16(reinterpret_cast<const uint8_t*>(header.constData()) + 16);
    // 65536 does not fit in the two-byte field, so the format stores it as 1.
    const int size = stored == 1 ? 65536 : static_cast<int>(stored);
    // A power of two shares no bit with the number below it: 4096 & 4095 is 0, while 1000 & 999 is
    // 992 and gives 0 as the result.
    return size >= 512 && size <= 65536 && (size & (size - 1)) == 0 ? size : 0;
}

bool ReadTableLeafRows(const QString& fileName, int pageSize, const std::function<void(const TPageRow&)>& row)
{
    QFile file(fileName);
    // At least 512 bytes a page means that page 1's b-tree header, at offset 100, lies inside the
    // buffer.
    if (pageSize < 512 || !file.open(QIODevice::ReadOnly))
        return false;
    QByteArray bytes;
    for (uint32_t page = 1; ReadPage(file, pageSize, page, bytes); ++page) {
        if (static_cast<uint8_t>(bytes[HeaderOffset(page)]) == kTableLeaf)
            ReadLeaf(bytes, page, pageSize, row);
    }
    return true;
}

std::vector<uint32_t> FreePages(const QString& fileName, int pageSize)
{
    std::vector<uint32_t> pages;
    QFile file(fileName);
    if (pageSize < 512 || !file.open(QIODevice::ReadOnly))
        return pages;
    const QByteArray header = file.read(kFileHeaderSize);
    if (header.size() < kFileHeaderSize)
        return pages;
    const auto* h = reinterpret_cast<const uint8_t*>(header.constData());
    // The file header holds the first trunk page at offset 32 and the number of free pages at 36.
    uint32_t trunk = Get32(h + 32);
    const uint32_t total = Get32(h + 36);
    std::set<uint32_t> seen;
    QByteArray bytes;
    // A damaged chain may loop or run on, so the walk ends at a zero link, a trunk already
    // visited, more pages than the header counts, or a page that cannot be read.
    while (trunk != 0 && pages.size() <= total && seen.insert(trunk).second
           && ReadPage(file, pageSize, trunk, bytes)) {
        pages.push_back(trunk);
        const auto* data = reinterpret_cast<const uint8_t*>(bytes.constData());
        const uint32_t leaves = Get32(data + 4);
        // A trunk page holds the next trunk at 0, its leaf count at 4 and the leaf page numbers
        // from 8. The count is not relied on beyond the page's end: 512 bytes have room for 126
        // numbers.
        for (uint32_t i = 0; i < leaves && 8 + 4 * (i + 1) <= static_cast<uint32_t>(pageSize); ++i)
            pages.push_back(Get32(data + 8 + 4 * i));
        trunk = Get32(data);
    }
    return pages;
}

}  // namespace quellix
