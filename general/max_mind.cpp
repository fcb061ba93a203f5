// The MaxMind DB reader; see max_mind.h.
//
// File layout: search tree (NodeCount nodes of NodeByteSize bytes), 16 zero bytes,
// data section, the 14-byte metadata marker, the metadata map. Offsets are 64-bit
// here; a value is read only after the bytes it claims were checked to lie inside
// its section:
//   data section      [SearchTreeSize + 16, MetadataStart - 14), pointers relative
//                     to its start;
//   metadata section  [MetadataStart, file size), pointers relative to its start.
#include "general/max_mind.h"

#include <QFileDevice>
#include <QIODevice>
#include <arpa/inet.h>
#include <sys/mman.h>
#include <array>
#include <cstring>
#include <vector>

namespace quellix {

namespace {

// 0xAB 0xCD 0xEF then "MaxMind.com".
constexpr char kMarker[] = "\xAB\xCD\xEF"
                           "MaxMind.com";
constexpr int64_t kMarkerSize = 14;
constexpr int64_t kSeparatorSize = 16;

enum TMMDBType : uint32_t {
    mtPointer = 1,
    mtString = 2,
    mtDouble = 3,
    mtUInt16 = 5,
    mtUInt32 = 6,
    mtMap = 7,
    mtUInt64 = 9,
    mtUInt128 = 10,
    mtArray = 11,
    mtBoolean = 14,
};

[[noreturn]] void Fail(const char* text)
{
    throw EMMDBError(text);
}

// Well-formed UTF-8 as Unicode defines it: no overlong forms, no surrogates,
// nothing above U+10FFFF, no sequence cut short.
bool IsUtf8(const uint8_t* p, const uint8_t* end)
{
    while (p < end) {
        // Eight ASCII bytes at a time: the texts of real records nearly all are.
        while (end - p >= 8) {
            uint64_t word;
            std::memcpy(&word, p, sizeof word);
            if (word & 0x8080808080808080ull)
                break;
            p += 8;
        }
        if (p == end)
            return true;
        const uint8_t c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int more = 0;
        uint8_t low = 0x80, high = 0xBF;  // the second byte's range
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            if (c == 0xE0)
                low = 0xA0;
            else if (c == 0xED)
                high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            if (c == 0xF0)
                low = 0x90;
            else if (c == 0xF4)
                high = 0x8F;
        } else {
            return false;
        }
        if (end - p <= more)
            return false;
        if (p[1] < low || p[1] > high)
            return false;
        for (int i = 2; i <= more; ++i)
            if (p[i] < 0x80 || p[i] > 0xBF)
                return false;
        p += more + 1;
    }
    return true;
}

uint64_t MetadataUInt(const nlohmann::json& metadata, const char* key)
{
    const auto it = metadata.find(key);
    // 16-bit values decode as signed integers, the wider ones as unsigned.
    if (it == metadata.end() || !it->is_number_integer() || (!it->is_number_unsigned() && it->get<int64_t>() < 0))
        throw EMMDBError(std::string("Metadata key missing or not a number: ") + key);
    return it->get<uint64_t>();
}

}  // namespace

struct TMMDBReader::TSection {
    int64_t Base;  // first byte; pointers count from here
    int64_t End;   // one past the last byte
};

// Decodes one value of a section straight from the file's bytes in memory. The
// bounds are the caller's: a record's are what the largest real record needs many
// times over, so that a small hostile file cannot make a lookup decode millions of
// values through pointers that fan out.
class TMMDBReader::TDecoder {
public:
    TDecoder(TMMDBReader& reader, TSection section, uint32_t maxValues, uint64_t maxTextBytes,
             std::vector<TMMDBEntry>& out)
        : m_bytes(reader.m_bytes), m_section(section),
          m_maxValues(static_cast<uint32_t>(
              std::min<uint64_t>(maxValues, kValuesFloor + static_cast<uint64_t>(section.End - section.Base)))),
          m_maxTextBytes(std::min<uint64_t>(maxTextBytes,
                                            kTextFloor + 2 * static_cast<uint64_t>(section.End - section.Base))),
          m_out(out), m_work(reader.m_work)
    {
    }

    // Replaces out's entries with the value at offset.
    void Decode(int64_t offset)
    {
        m_out.clear();
        int64_t pos = offset;
        Value(pos, 0, false);
    }

private:
    // The bytes [pos, pos + count), checked against the section; moves pos past them.
    const uint8_t* Take(int64_t& pos, int64_t count)
    {
        if (pos < m_section.Base || count > m_section.End - pos)
            Fail("Value runs past the end of its section");
        const uint8_t* at = m_bytes + pos;
        pos += count;
        return at;
    }

    uint8_t Byte(int64_t& pos) { return *Take(pos, 1); }

    // count (at most 8) bytes big-endian.
    uint64_t BigEndian(int64_t& pos, uint64_t count)
    {
        const uint8_t* at = Take(pos, static_cast<int64_t>(count));
        uint64_t v = 0;
        for (uint64_t i = 0; i < count; ++i)
            v = (v << 8) | at[i];
        return v;
    }

    // A member count the bytes left could hold at all: every value takes one byte
    // at least, so a count above that is a damaged file, not an allocation to try.
    void CheckCount(int64_t pos, uint64_t count, uint64_t bytesPerMember)
    {
        if (count > static_cast<uint64_t>(m_section.End - pos) / bytesPerMember)
            Fail("Member count exceeds the file");
    }

    // One value's control byte(s): its type and size, a pointer already resolved to
    // where it leads (pos then continues after the pointer, target at its value).
    struct THeader {
        uint32_t Type;
        uint64_t Size;
    };

    THeader Header(int64_t& pos, int depth, bool& viaPointer, int64_t& target)
    {
        CountValue(depth);
        const uint8_t control = Byte(pos);
        target = -1;
        if ((control >> 5) == mtPointer) {
            // The format never points at a pointer; refusing it makes chains of
            // pointers impossible, and depth bounds pointers through containers.
            if (viaPointer)
                Fail("Pointer to a pointer");
            int64_t at = PointerTarget(pos, control);
            viaPointer = true;
            int64_t none = -1;  // stays so: a pointer met here fails
            const THeader h = Header(at, depth + 1, viaPointer, none);
            target = at;
            return h;
        }
        return TypeAndSize(pos, control);
    }

    // The bounds every value read counts against.
    void CountValue(int depth)
    {
        if (depth > kMaxDepth)
            Fail("Data nested too deeply");
        ++m_work;
        if (++m_values > m_maxValues)
            Fail("Record holds too many values");
    }

    // Where the pointer with this control byte leads; pos moves past its bytes.
    int64_t PointerTarget(int64_t& pos, uint8_t control)
    {
        const uint32_t ss = (control >> 3) & 3u;
        uint64_t v = BigEndian(pos, ss + 1);
        if (ss < 3)
            v += static_cast<uint64_t>(control & 7u) << (8 * (ss + 1));
        if (ss == 1)
            v += 2048;
        else if (ss == 2)
            v += 526336;
        if (v >= static_cast<uint64_t>(m_section.End - m_section.Base))
            Fail("Pointer out of range");
        return m_section.Base + static_cast<int64_t>(v);
    }

    // The type and size of a value that is no pointer, after its control byte.
    THeader TypeAndSize(int64_t& pos, uint8_t control)
    {
        uint32_t type = control >> 5;
        if (type == 0) {
            type = 7u + Byte(pos);
            if (type < 8)
                Fail("Invalid extended type");
        }

        uint64_t size = control & 31u;
        if (size == 29)
            size = 29 + BigEndian(pos, 1);
        else if (size == 30)
            size = 285 + BigEndian(pos, 2);
        else if (size == 31)
            size = 65821 + BigEndian(pos, 3);
        return {type, size};
    }

    // Refuses a scalar whose size its type cannot have, and a type the reader does
    // not know; maps, arrays and texts pass.
    static void CheckScalar(const THeader& h)
    {
        switch (h.Type) {
        case mtString:
        case mtMap:
        case mtArray:
            return;
        case mtDouble:
            if (h.Size != 0 && h.Size != 8)
                Fail("Double of a size other than 8");
            return;
        case mtUInt16:
            if (h.Size > 2)
                Fail("Unsigned 16-bit value longer than 2 bytes");
            return;
        case mtUInt32:
            if (h.Size > 4)
                Fail("Unsigned 32-bit value longer than 4 bytes");
            return;
        case mtUInt64:
            if (h.Size > 8)
                Fail("Unsigned 64-bit value longer than 8 bytes");
            return;
        case mtUInt128:
            if (h.Size > 16)
                Fail("Unsigned 128-bit value longer than 16 bytes");
            return;
        case mtBoolean:
            if (h.Size > 1)
                Fail("Boolean other than 0 or 1");
            return;
        default:
            throw EMMDBError("Unknown data type " + std::to_string(h.Type));
        }
    }

    // Moves pos past one value without decoding it: a pointer's bytes are passed,
    // not followed, and texts are not checked, so a skip costs what the value takes
    // in place, within the same bounds as a decode.
    void Skip(int64_t& pos, int depth)
    {
        CountValue(depth);
        const uint8_t control = Byte(pos);
        if ((control >> 5) == mtPointer) {
            PointerTarget(pos, control);
            return;
        }
        const THeader h = TypeAndSize(pos, control);
        CheckScalar(h);
        switch (h.Type) {
        case mtMap:
            CheckCount(pos, h.Size, 2);
            for (uint64_t i = 0; i < 2 * h.Size; ++i)
                Skip(pos, depth + 1);
            return;
        case mtArray:
            CheckCount(pos, h.Size, 1);
            for (uint64_t i = 0; i < h.Size; ++i)
                Skip(pos, depth + 1);
            return;
        case mtBoolean:
            return;  // no payload
        default:
            CheckCount(pos, h.Size, 1);
            Take(pos, static_cast<int64_t>(h.Size));
            return;
        }
    }

    // Appends a text entry; the text stays in the file's bytes.
    void Text(int64_t& pos, uint64_t size)
    {
        CheckCount(pos, size, 1);
        m_textBytes += size;
        if (m_textBytes > m_maxTextBytes)
            Fail("Record holds too much text");
        m_work += size;
        const uint8_t* at = Take(pos, static_cast<int64_t>(size));
        if (!IsUtf8(at, at + size))
            Fail("Text is not UTF-8");
        TMMDBEntry& e = Add(TMMDBEntry::ekString, size);
        e.Text = reinterpret_cast<const char*>(at);
    }

    TMMDBEntry& Add(TMMDBEntry::TKind kind, uint64_t count)
    {
        TMMDBEntry& e = m_out.emplace_back();
        e.Kind = kind;
        e.Count = count;
        e.Next = static_cast<uint32_t>(m_out.size());
        return e;
    }

    // A map key: a string, or a pointer to one.
    void Key(int64_t& pos, int depth)
    {
        bool viaPointer = false;
        int64_t target = -1;
        const THeader h = Header(pos, depth, viaPointer, target);
        if (h.Type != mtString)
            Fail("Map key is not a string");
        Text(target >= 0 ? target : pos, h.Size);
    }

    void Value(int64_t& pos, int depth, bool viaPointer)
    {
        int64_t target = -1;
        const THeader h = Header(pos, depth, viaPointer, target);
        // After a pointer the value is read where it leads; pos has moved past the
        // pointer already.
        int64_t& at = target >= 0 ? target : pos;
        if (target >= 0)
            ++depth;
        const uint64_t size = h.Size;
        CheckScalar(h);

        switch (h.Type) {
        case mtString:
            Text(at, size);
            return;
        case mtDouble: {
            const uint64_t bits = BigEndian(at, size);
            std::memcpy(&Add(TMMDBEntry::ekDouble, 0).Double, &bits, sizeof bits);
            return;
        }
        case mtUInt16:
            Add(TMMDBEntry::ekUInt16, 0).UInt = BigEndian(at, size);
            return;
        case mtUInt32:
            Add(TMMDBEntry::ekUInt, 0).UInt = BigEndian(at, size);
            return;
        case mtUInt64:
            Add(TMMDBEntry::ekUInt, 0).UInt = BigEndian(at, size);
            return;
        case mtUInt128: {
            const uint64_t highBytes = size > 8 ? size - 8 : 0;
            const uint64_t high = BigEndian(at, highBytes);
            const uint64_t low = BigEndian(at, size - highBytes);
            TMMDBEntry& e = Add(TMMDBEntry::ekUInt128, 0);
            e.UInt = low;
            e.High = high;
            return;
        }
        case mtMap: {
            CheckCount(at, size, 2);
            const size_t self = m_out.size();
            Add(TMMDBEntry::ekMap, size);
            for (uint64_t i = 0; i < size; ++i) {
                Key(at, depth + 1);
                Value(at, depth + 1, false);
            }
            m_out[self].Next = static_cast<uint32_t>(m_out.size());
            return;
        }
        case mtArray: {
            CheckCount(at, size, 1);
            const size_t self = m_out.size();
            Add(TMMDBEntry::ekArray, size);
            for (uint64_t i = 0; i < size; ++i)
                Value(at, depth + 1, false);
            m_out[self].Next = static_cast<uint32_t>(m_out.size());
            return;
        }
        case mtBoolean:
            Add(TMMDBEntry::ekBoolean, 0).UInt = size;
            return;
        default:
            return;  // CheckScalar refused it
        }
    }

    // A map key's text, for comparing only (so not checked as UTF-8); pos moves
    // past the key.
    std::string_view KeyText(int64_t& pos, int depth)
    {
        bool viaPointer = false;
        int64_t target = -1;
        const THeader h = Header(pos, depth, viaPointer, target);
        if (h.Type != mtString)
            Fail("Map key is not a string");
        int64_t& at = target >= 0 ? target : pos;
        CheckCount(at, h.Size, 1);
        return {reinterpret_cast<const char*>(Take(at, static_cast<int64_t>(h.Size))), h.Size};
    }

public:
    // Replaces out's entries with the value at the end of path, reached from the
    // map at offset; false when a key is missing or a value on the way is no map.
    // Of the maps on the way only the keys up to the wanted one are read; the
    // values before it are skipped, the members after it not looked at.
    bool DecodePath(int64_t offset, std::initializer_list<std::string_view> path)
    {
        m_out.clear();
        int64_t pos = offset;
        int depth = 0;
        for (const std::string_view key : path) {
            bool viaPointer = false;
            int64_t target = -1;
            const THeader h = Header(pos, depth, viaPointer, target);
            int64_t at = target >= 0 ? target : pos;
            if (target >= 0)
                ++depth;
            CheckScalar(h);
            if (h.Type != mtMap)
                return false;
            CheckCount(at, h.Size, 2);
            // The first of equal keys is taken, as the format's reference reader
            // does; its writers never repeat a key.
            bool found = false;
            for (uint64_t i = 0; i < h.Size && !found; ++i) {
                found = KeyText(at, depth + 1) == key;
                if (!found)
                    Skip(at, depth + 1);
            }
            if (!found)
                return false;
            pos = at;
            ++depth;
        }
        Value(pos, depth, false);
        return true;
    }

private:

    const uint8_t* const m_bytes;
    const TSection m_section;
    const uint32_t m_maxValues;
    const uint64_t m_maxTextBytes;
    std::vector<TMMDBEntry>& m_out;
    uint64_t& m_work;
    uint32_t m_values = 0;
    uint64_t m_textBytes = 0;
};

TMMDBReader::TMMDBReader(QIODevice& stream)
{
    if (!stream.isOpen() || !stream.isReadable() || stream.isSequential())
        Fail("Database not open for reading");
    m_size = stream.size();
    // A file is mapped: lookups then cost no system call, and only the pages they
    // touch are read. The program replaces the file by renaming a new one over it,
    // so the mapped one never changes under the reader. Anything else is read whole.
    const auto* file = qobject_cast<QFileDevice*>(&stream);
    if (file && file->handle() >= 0 && m_size > 0) {
        void* map = ::mmap(nullptr, static_cast<size_t>(m_size), PROT_READ, MAP_PRIVATE, file->handle(), 0);
        if (map != MAP_FAILED) {
            m_map = map;
            m_bytes = static_cast<const uint8_t*>(map);
        }
    }
    if (!m_map) {
        if (!stream.seek(0))
            Fail("Stream read error");
        m_copy = stream.read(m_size);
        if (m_copy.size() != m_size)
            Fail("Stream read error");
        m_bytes = reinterpret_cast<const uint8_t*>(m_copy.constData());
    }
    try {
        FindMetadata();
        ReadMetadata();
    } catch (EMMDBError& e) {
        e.ReaderWork = m_work;
        Unmap();
        throw;
    } catch (...) {
        Unmap();
        throw;
    }
}

TMMDBReader::~TMMDBReader()
{
    Unmap();
}

void TMMDBReader::Unmap()
{
    if (m_map)
        ::munmap(m_map, static_cast<size_t>(m_size));
    m_map = nullptr;
}

void TMMDBReader::ReadAt(int64_t offset, char* buffer, int64_t count) const
{
    if (offset < 0 || count < 0 || count > m_size - offset)
        Fail("Stream read error");
    if (count > 0)
        std::memcpy(buffer, m_bytes + offset, static_cast<size_t>(count));
}

void TMMDBReader::FindMetadata()
{
    const int64_t window = std::min(m_size, kMetadataWindow);
    if (window < kMarkerSize + 1)
        Fail("Cannot find metadata");
    QByteArray tail(static_cast<qsizetype>(window), '\0');
    ReadAt(m_size - window, tail.data(), window);
    m_work += static_cast<uint64_t>(window);
    // The last marker wins: a value in the data section may hold the same bytes.
    const qsizetype at = tail.lastIndexOf(QByteArrayView(kMarker, kMarkerSize), tail.size() - kMarkerSize - 1);
    if (at < 0)
        Fail("Cannot find metadata");
    m_metadataStart = m_size - window + at + kMarkerSize;
}

void TMMDBReader::ReadMetadata()
{
    TMMDBRecord record;
    TDecoder(*this, TSection{m_metadataStart, m_size}, kMaxMetadataValues, kMaxMetadataTextBytes, record.Entries)
        .Decode(m_metadataStart);
    m_metadata = record.ToJson();
    if (!m_metadata.is_object())
        Fail("Metadata is not a map");
    if (MetadataUInt(m_metadata, "binary_format_major_version") != 2
        || MetadataUInt(m_metadata, "binary_format_minor_version") != 0)
        Fail("Unknown database version");

    const uint64_t nodeCount = MetadataUInt(m_metadata, "node_count");
    const uint64_t recordSize = MetadataUInt(m_metadata, "record_size");
    const uint64_t ipVersion = MetadataUInt(m_metadata, "ip_version");
    if (recordSize != 24 && recordSize != 28 && recordSize != 32)
        Fail("Unsupported record size");
    if (ipVersion != 4 && ipVersion != 6)
        Fail("Unsupported IP version");
    // Records must be able to name every node and the no-data value NodeCount.
    if (nodeCount == 0 || nodeCount >= (uint64_t{1} << recordSize))
        Fail("Node count out of range");
    m_nodeCount = static_cast<uint32_t>(nodeCount);
    m_recordSize = static_cast<uint16_t>(recordSize);
    m_ipVersion = static_cast<uint16_t>(ipVersion);
    m_nodeByteSize = m_recordSize / 4u;
    m_searchTreeSize = uint64_t{m_nodeCount} * m_nodeByteSize;

    if (static_cast<int64_t>(m_searchTreeSize) + kSeparatorSize > m_metadataStart - kMarkerSize)
        Fail("Search tree larger than the file");
    std::array<char, kSeparatorSize> separator{};
    ReadAt(static_cast<int64_t>(m_searchTreeSize), separator.data(), kSeparatorSize);
    if (std::any_of(separator.begin(), separator.end(), [](char c) { return c != 0; }))
        Fail("No data section separator after the search tree");
}

namespace {

// The left and right record of the node at raw, by record size. The 28-bit node's
// middle byte holds the high nibble of the left record and of the right one.
template <int Size>
std::array<uint32_t, 2> NodeRecords(const uint8_t* raw)
{
    const auto b = [raw](uint32_t i) { return static_cast<uint32_t>(raw[i]); };
    if constexpr (Size == 24)
        return {b(0) << 16 | b(1) << 8 | b(2), b(3) << 16 | b(4) << 8 | b(5)};
    else if constexpr (Size == 28)
        return {(b(3) & 0xF0u) << 20 | b(0) << 16 | b(1) << 8 | b(2),
                (b(3) & 0x0Fu) << 24 | b(4) << 16 | b(5) << 8 | b(6)};
    else
        return {b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3), b(4) << 24 | b(5) << 16 | b(6) << 8 | b(7)};
}

// Follows the address's bits from node until a record names no node or the bits
// run out. Every node below nodeCount lies inside the tree (the metadata check saw
// to that), so the walk needs no other bound. Both records of a node are read and
// one picked, without a branch on the bit, which a processor cannot foretell.
template <int Size>
uint32_t Descend(const uint8_t* tree, uint32_t nodeCount, uint32_t node, const uint8_t* address, int bits)
{
    for (int i = 0; i < bits && node < nodeCount; ++i) {
        const uint32_t bit = (address[i >> 3] >> (7 - (i & 7))) & 1u;
        node = NodeRecords<Size>(tree + uint64_t{node} * (Size / 4))[bit];
    }
    return node;
}

}  // namespace

uint32_t TMMDBReader::ReadNode(uint32_t node, bool right) const
{
    if (node >= m_nodeCount)
        Fail("Node out of range");
    // The tree lies inside the file: ReadMetadata checked its size.
    const uint8_t* raw = m_bytes + uint64_t{node} * m_nodeByteSize;
    switch (m_recordSize) {
    case 24:
        return NodeRecords<24>(raw)[right];
    case 28:
        return NodeRecords<28>(raw)[right];
    default:
        return NodeRecords<32>(raw)[right];
    }
}

void TMMDBReader::CheckTree() const
{
    // Records name a node, the no-data value NodeCount, or the data section at
    // NodeCount + 16 + offset.
    const uint64_t dataSize = static_cast<uint64_t>(m_metadataStart - kMarkerSize) - m_searchTreeSize - kSeparatorSize;
    const uint64_t recordEnd = uint64_t{m_nodeCount} + kSeparatorSize + dataSize;
    for (uint32_t node = 0; node < m_nodeCount; ++node) {
        for (const bool right : {false, true}) {
            const uint64_t record = ReadNode(node, right);
            if (record > m_nodeCount && (record < uint64_t{m_nodeCount} + kSeparatorSize || record >= recordEnd))
                Fail("Data record out of range");
        }
    }
    // Depth-first from the root, iteratively: a node met again while it is on the
    // path is a cycle; one met again after its subtree was done is a shared subtree,
    // as real files have for the IPv4-mapped ranges, and is not walked twice.
    enum : uint8_t { Unseen, OnPath, Done };
    std::vector<uint8_t> state(m_nodeCount, Unseen);
    struct TStep {
        uint32_t Node;
        uint8_t Next;  // the child to look at next: 0 left, 1 right, 2 none left
    };
    std::vector<TStep> path{{0, 0}};
    state[0] = OnPath;
    while (!path.empty()) {
        TStep& step = path.back();
        if (step.Next == 2) {
            state[step.Node] = Done;
            path.pop_back();
            continue;
        }
        const uint32_t child = ReadNode(step.Node, step.Next++ == 1);
        if (child >= m_nodeCount || state[child] == Done)
            continue;
        if (state[child] == OnPath)
            Fail("Search tree has a cycle");
        state[child] = OnPath;
        path.push_back({child, 0});
    }
}

// The address's 4 or 16 bytes into out; answers how many, 0 for no address. No
// allocation: a lookup is made for every row of the connections list.
static int ParseAddressInto(const QString& address, uint8_t (&out)[16])
{
    // The longest address text is an IPv6 one with an IPv4 tail: 45 characters.
    char text[64];
    const qsizetype length = address.size();
    if (length >= static_cast<qsizetype>(sizeof text))
        return 0;
    bool colon = false;
    for (qsizetype i = 0; i < length; ++i) {
        const char16_t c = address[i].unicode();
        if (c == 0 || c > 0x7F)
            return 0;
        colon |= c == u':';
        text[i] = static_cast<char>(c);
    }
    text[length] = '\0';
    // inet_pton takes four decimal parts of 0-255 only: no "10.1" shorthand, no
    // "300.1.1.1" cut to 8 bits, no octal.
    if (colon)
        return inet_pton(AF_INET6, text, out) == 1 ? 16 : 0;
    return inet_pton(AF_INET, text, out) == 1 ? 4 : 0;
}

QByteArray TMMDBReader::ParseAddress(const QString& address)
{
    uint8_t bytes[16];
    const int count = ParseAddressInto(address, bytes);
    if (count == 0)
        Fail("Invalid address format");
    return QByteArray(reinterpret_cast<const char*>(bytes), count);
}

bool TMMDBReader::Lookup(const QString& address, nlohmann::json& data)
{
    TMMDBRecord record;
    if (!Lookup(address, record))
        return false;
    data = record.ToJson();
    return true;
}

bool TMMDBReader::Lookup(const QString& address, TMMDBRecord& record)
{
    int64_t offset = 0;
    if (!FindRecord(address, offset))
        return false;
    TDecoder(*this, DataSection(), kMaxValues, kMaxTextBytes, record.Entries).Decode(offset);
    return true;
}

bool TMMDBReader::LookupPath(const QString& address, std::initializer_list<std::string_view> path,
                             TMMDBRecord& value)
{
    int64_t offset = 0;
    if (!FindRecord(address, offset))
        return false;
    return TDecoder(*this, DataSection(), kMaxValues, kMaxTextBytes, value.Entries).DecodePath(offset, path);
}

TMMDBReader::TSection TMMDBReader::DataSection() const
{
    return {static_cast<int64_t>(m_searchTreeSize) + kSeparatorSize, m_metadataStart - kMarkerSize};
}

bool TMMDBReader::FindRecord(const QString& address, int64_t& offset)
{
    uint8_t bytes[16];
    const int bits = ParseAddressInto(address, bytes) * 8;
    if (bits == 0)
        Fail("Invalid address format");
    if (m_ipVersion == 4 && bits == 128)
        Fail("Cannot lookup IPv6 in IPv4 database");

    uint32_t node = 0;
    // IPv4 addresses live in the ::/96 subtree of an IPv6 tree; a record that ends
    // the walk earlier covers them all (no data, or one record for the network).
    // The walk is the same for every IPv4 address, so it is made once.
    if (m_ipVersion == 6 && bits == 32) {
        if (!m_ipv4StartKnown) {
            uint32_t start = 0;
            for (int i = 0; i < 96 && start < m_nodeCount; ++i) {
                start = ReadNode(start, false);
                ++m_work;
            }
            m_ipv4Start = start;
            m_ipv4StartKnown = true;
        }
        node = m_ipv4Start;
    }
    m_work += static_cast<uint64_t>(bits);  // nodes read at most
    switch (m_recordSize) {
    case 24:
        node = Descend<24>(m_bytes, m_nodeCount, node, bytes, bits);
        break;
    case 28:
        node = Descend<28>(m_bytes, m_nodeCount, node, bytes, bits);
        break;
    default:
        node = Descend<32>(m_bytes, m_nodeCount, node, bytes, bits);
        break;
    }
    if (node <= m_nodeCount)
        return false;  // no data for this network, or all bits used inside the tree

    // The record counts from the tree's end: NodeCount + 16 + data-section offset.
    const TSection section = DataSection();
    const uint64_t past = uint64_t{node} - m_nodeCount;
    if (past < kSeparatorSize || past - kSeparatorSize >= static_cast<uint64_t>(section.End - section.Base))
        Fail("Data record out of range");
    offset = section.Base + static_cast<int64_t>(past - kSeparatorSize);
    return true;
}

const TMMDBEntry* TMMDBRecord::Find(std::initializer_list<std::string_view> path) const
{
    uint32_t at = 0;
    for (const std::string_view key : path) {
        if (at >= Entries.size() || Entries[at].Kind != TMMDBEntry::ekMap)
            return nullptr;
        const uint32_t end = Entries[at].Next;
        uint32_t member = at + 1;
        at = UINT32_MAX;
        // Members come as key, value; the last of equal keys holds, as in the JSON.
        while (member < end) {
            const TMMDBEntry& k = Entries[member];
            const uint32_t value = k.Next;
            if (k.Kind == TMMDBEntry::ekString && k.TextView() == key)
                at = value;
            member = Entries[value].Next;
        }
    }
    return at < Entries.size() ? &Entries[at] : nullptr;
}

namespace {

nlohmann::json ToJson(const std::vector<TMMDBEntry>& entries, uint32_t at)
{
    const TMMDBEntry& e = entries[at];
    switch (e.Kind) {
    case TMMDBEntry::ekString:
        return nlohmann::json(std::string(e.TextView()));
    case TMMDBEntry::ekDouble:
        return nlohmann::json(e.Double);
    case TMMDBEntry::ekUInt16:
        return nlohmann::json(static_cast<int64_t>(e.UInt));
    case TMMDBEntry::ekUInt:
        return nlohmann::json(e.UInt);
    case TMMDBEntry::ekUInt128:
        return nlohmann::json::array({e.UInt, e.High});
    case TMMDBEntry::ekBoolean:
        return nlohmann::json(e.UInt != 0);
    case TMMDBEntry::ekMap: {
        nlohmann::json object = nlohmann::json::object();
        for (uint32_t member = at + 1; member < e.Next;) {
            const uint32_t value = entries[member].Next;
            object[std::string(entries[member].TextView())] = ToJson(entries, value);
            member = entries[value].Next;
        }
        return object;
    }
    case TMMDBEntry::ekArray: {
        nlohmann::json array = nlohmann::json::array();
        for (uint32_t item = at + 1; item < e.Next; item = entries[item].Next)
            array.push_back(ToJson(entries, item));
        return array;
    }
    }
    return nlohmann::json();
}

}  // namespace

nlohmann::json TMMDBRecord::ToJson() const
{
    return Entries.empty() ? nlohmann::json() : quellix::ToJson(Entries, 0);
}

}  // namespace quellix
