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
#include <QStringDecoder>
#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <cstring>
#include <unistd.h>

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

class TMMDBReader::TDecoder {
public:
    TDecoder(TMMDBReader& reader, TSection section) : m_reader(reader), m_section(section) {}

    nlohmann::json Decode(int64_t offset)
    {
        int64_t pos = offset;
        return Value(pos, 0, false);
    }

private:
    uint8_t Byte(int64_t& pos)
    {
        char c = 0;
        Read(pos, &c, 1);
        return static_cast<uint8_t>(c);
    }

    // count (at most 8) bytes big-endian.
    uint64_t BigEndian(int64_t& pos, uint64_t count)
    {
        std::array<char, 8> bytes{};
        Read(pos, bytes.data(), static_cast<int64_t>(count));
        uint64_t v = 0;
        for (uint64_t i = 0; i < count; ++i)
            v = (v << 8) | static_cast<uint8_t>(bytes[i]);
        return v;
    }

    void Read(int64_t& pos, char* buffer, int64_t count)
    {
        if (pos < m_section.Base || count > m_section.End - pos)
            Fail("Value runs past the end of its section");
        m_reader.ReadAt(pos, buffer, count);
        pos += count;
    }

    // A member count the bytes left could hold at all: every value takes one byte
    // at least, so a count above that is a damaged file, not an allocation to try.
    void CheckCount(int64_t pos, uint64_t count, uint64_t bytesPerMember)
    {
        if (count > static_cast<uint64_t>(m_section.End - pos) / bytesPerMember)
            Fail("Member count exceeds the file");
    }

    nlohmann::json Value(int64_t& pos, int depth, bool viaPointer)
    {
        if (depth > kMaxDepth)
            Fail("Data nested too deeply");
        if (++m_values > kMaxValues)
            Fail("Record holds too many values");

        const uint8_t control = Byte(pos);
        uint32_t type = control >> 5;
        if (type == mtPointer) {
            // The format never points at a pointer; refusing it makes chains of
            // pointers impossible, and depth bounds pointers through containers.
            if (viaPointer)
                Fail("Pointer to a pointer");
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
            int64_t target = m_section.Base + static_cast<int64_t>(v);
            return Value(target, depth + 1, true);
        }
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

        switch (type) {
        case mtString: {
            CheckCount(pos, size, 1);
            m_textBytes += size;
            if (m_textBytes > kMaxTextBytes)
                Fail("Record holds too much text");
            std::string text(size, '\0');
            Read(pos, text.data(), static_cast<int64_t>(size));
            QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            const QString decoded = utf8(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
            if (utf8.hasError())
                Fail("Text is not UTF-8");
            return nlohmann::json(std::move(text));
        }
        case mtDouble: {
            if (size != 0 && size != 8)
                Fail("Double of a size other than 8");
            const uint64_t bits = BigEndian(pos, size);
            double d = 0;
            std::memcpy(&d, &bits, sizeof d);
            return nlohmann::json(d);
        }
        case mtUInt16:
            if (size > 2)
                Fail("Unsigned 16-bit value longer than 2 bytes");
            return nlohmann::json(static_cast<int64_t>(BigEndian(pos, size)));
        case mtUInt32:
            if (size > 4)
                Fail("Unsigned 32-bit value longer than 4 bytes");
            return nlohmann::json(BigEndian(pos, size));
        case mtUInt64:
            if (size > 8)
                Fail("Unsigned 64-bit value longer than 8 bytes");
            return nlohmann::json(BigEndian(pos, size));
        case mtUInt128: {
            if (size > 16)
                Fail("Unsigned 128-bit value longer than 16 bytes");
            const uint64_t highBytes = size > 8 ? size - 8 : 0;
            const uint64_t high = BigEndian(pos, highBytes);
            const uint64_t low = BigEndian(pos, size - highBytes);
            return nlohmann::json::array({low, high});
        }
        case mtMap: {
            CheckCount(pos, size, 2);
            nlohmann::json object = nlohmann::json::object();
            for (uint64_t i = 0; i < size; ++i) {
                nlohmann::json key = Value(pos, depth + 1, false);
                if (!key.is_string())
                    Fail("Map key is not a string");
                object[key.get_ref<const std::string&>()] = Value(pos, depth + 1, false);
            }
            return object;
        }
        case mtArray: {
            CheckCount(pos, size, 1);
            nlohmann::json array = nlohmann::json::array();
            for (uint64_t i = 0; i < size; ++i)
                array.push_back(Value(pos, depth + 1, false));
            return array;
        }
        case mtBoolean:
            if (size > 1)
                Fail("Boolean other than 0 or 1");
            return nlohmann::json(size != 0);
        default:
            throw EMMDBError("Unknown data type " + std::to_string(type));
        }
    }

    TMMDBReader& m_reader;
    const TSection m_section;
    uint32_t m_values = 0;
    uint64_t m_textBytes = 0;
};

TMMDBReader::TMMDBReader(QIODevice& stream) : m_stream(stream)
{
    if (!m_stream.isOpen() || !m_stream.isReadable() || m_stream.isSequential())
        Fail("Database not open for reading");
    if (auto* file = qobject_cast<QFileDevice*>(&m_stream))
        m_fd = file->handle();
    m_size = m_stream.size();
    FindMetadata();
    ReadMetadata();
}

void TMMDBReader::ReadAt(int64_t offset, char* buffer, int64_t count)
{
    if (offset < 0 || count < 0 || count > m_size - offset)
        Fail("Stream read error");
    if (count == 0)
        return;
    // A file is read with pread: one call per read, where a buffered device's seek
    // would throw its buffer away and refill it for every node of a lookup.
    if (m_fd >= 0) {
        while (count > 0) {
            const ssize_t n = ::pread(m_fd, buffer, static_cast<size_t>(count), offset);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                Fail("Stream read error");
            buffer += n;
            offset += n;
            count -= n;
        }
        return;
    }
    if (!m_stream.seek(offset) || m_stream.read(buffer, count) != count)
        Fail("Stream read error");
}

void TMMDBReader::FindMetadata()
{
    const int64_t window = std::min(m_size, kMetadataWindow);
    if (window < kMarkerSize + 1)
        Fail("Cannot find metadata");
    QByteArray tail(static_cast<qsizetype>(window), '\0');
    ReadAt(m_size - window, tail.data(), window);
    // The last marker wins: a value in the data section may hold the same bytes.
    const qsizetype at = tail.lastIndexOf(QByteArrayView(kMarker, kMarkerSize), tail.size() - kMarkerSize - 1);
    if (at < 0)
        Fail("Cannot find metadata");
    m_metadataStart = m_size - window + at + kMarkerSize;
}

void TMMDBReader::ReadMetadata()
{
    TDecoder decoder(*this, TSection{m_metadataStart, m_size});
    m_metadata = decoder.Decode(m_metadataStart);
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

uint32_t TMMDBReader::ReadNode(uint32_t node, bool right)
{
    if (node >= m_nodeCount)
        Fail("Node out of range");
    std::array<char, 8> raw{};
    ReadAt(static_cast<int64_t>(uint64_t{node} * m_nodeByteSize), raw.data(), m_nodeByteSize);
    const auto b = [&raw](uint32_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(raw[i])); };
    switch (m_recordSize) {
    case 24:
        return right ? (b(3) << 16 | b(4) << 8 | b(5)) : (b(0) << 16 | b(1) << 8 | b(2));
    case 28:
        // The middle byte's high nibble tops the left record, its low one the right.
        return right ? ((b(3) & 0x0Fu) << 24 | b(4) << 16 | b(5) << 8 | b(6))
                     : ((b(3) & 0xF0u) << 20 | b(0) << 16 | b(1) << 8 | b(2));
    default:
        return right ? (b(4) << 24 | b(5) << 16 | b(6) << 8 | b(7)) : (b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3));
    }
}

QByteArray TMMDBReader::ParseAddress(const QString& address)
{
    const QByteArray text = address.toLatin1();
    if (text.contains('\0'))
        Fail("Invalid address format");
    if (address.contains(QLatin1Char(':'))) {
        QByteArray bytes(16, '\0');
        if (inet_pton(AF_INET6, text.constData(), bytes.data()) == 1)
            return bytes;
    } else {
        // inet_pton takes four decimal parts of 0-255 only: no "10.1" shorthand, no
        // "300.1.1.1" cut to 8 bits, no octal.
        QByteArray bytes(4, '\0');
        if (inet_pton(AF_INET, text.constData(), bytes.data()) == 1)
            return bytes;
    }
    Fail("Invalid address format");
}

bool TMMDBReader::Lookup(const QString& address, nlohmann::json& data)
{
    const QByteArray bytes = ParseAddress(address);
    const int bits = static_cast<int>(bytes.size()) * 8;
    if (m_ipVersion == 4 && bits == 128)
        Fail("Cannot lookup IPv6 in IPv4 database");

    uint32_t node = 0;
    // IPv4 addresses live in the ::/96 subtree of an IPv6 tree; a record that ends
    // the walk earlier covers them all (no data, or one record for the network).
    // The walk is the same for every IPv4 address, so it is made once.
    if (m_ipVersion == 6 && bits == 32) {
        if (!m_ipv4StartKnown) {
            uint32_t start = 0;
            for (int i = 0; i < 96 && start < m_nodeCount; ++i)
                start = ReadNode(start, false);
            m_ipv4Start = start;
            m_ipv4StartKnown = true;
        }
        node = m_ipv4Start;
    }
    for (int i = 0; i < bits && node < m_nodeCount; ++i) {
        const bool bit = (static_cast<uint8_t>(bytes[i / 8]) >> (7 - i % 8)) & 1u;
        node = ReadNode(node, bit);
    }
    if (node <= m_nodeCount)
        return false;  // no data for this network, or all bits used inside the tree

    // The record counts from the tree's end: NodeCount + 16 + data-section offset.
    const int64_t dataStart = static_cast<int64_t>(m_searchTreeSize) + kSeparatorSize;
    const TSection section{dataStart, m_metadataStart - kMarkerSize};
    const uint64_t past = uint64_t{node} - m_nodeCount;
    if (past < kSeparatorSize || past - kSeparatorSize >= static_cast<uint64_t>(section.End - section.Base))
        Fail("Data record out of range");
    TDecoder decoder(*this, section);
    data = decoder.Decode(dataStart + static_cast<int64_t>(past - kSeparatorSize));
    return true;
}

}  // namespace quellix
