// Reads IP geolocation databases in the MaxMind DB format, version 2.0: finds the
// data record that covers an address and returns it as JSON. A file is mapped into
// memory read-only (any other device is read whole) and decoded from there. It is no
// general reader of the format: int32, float, bytes and the container types are
// refused, as the program's lookups never meet them.
// Every offset, count and size read from the file is checked against the file
// before it is used, so a damaged or hostile file ends in EMMDBError, never in a
// read outside the file, a loop or an allocation the file's size does not justify.
#pragma once

#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string_view>
#include <vector>

class QIODevice;

namespace quellix {

class EMMDBError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    // From a failed opening: the reader's work up to the failure (see Work()).
    uint64_t ReaderWork = 0;
};

// One decoded value of a record. A record is a flat list of them in the file's
// order: a map is followed by its members as key, value, key, value, an array by its
// items, each value by everything it holds.
struct TMMDBEntry {
    enum TKind : uint8_t { ekString, ekDouble, ekUInt16, ekUInt, ekUInt128, ekMap, ekArray, ekBoolean };
    TKind Kind = ekBoolean;
    uint32_t Next = 0;   // the index just past this value and all it holds
    uint64_t Count = 0;  // bytes of a text, members of a map, items of an array
    union {
        uint64_t UInt = 0;     // the integer kinds, 128 bits' low half, a boolean's 0 or 1
        double Double;
        const char* Text;  // inside the reader's bytes: valid while the reader lives
    };
    uint64_t High = 0;  // 128 bits' high half

    std::string_view TextView() const { return Kind == ekString ? std::string_view(Text, Count) : std::string_view(); }
};

// A decoded record: filled by a lookup, reused by the next one (its list keeps its
// capacity, so a lookup allocates nothing once the list is large enough).
struct TMMDBRecord {
    std::vector<TMMDBEntry> Entries;

    // The value reached from the top map through the keys, or nullptr.
    const TMMDBEntry* Find(std::initializer_list<std::string_view> path) const;
    // The record as JSON: maps as objects, uint16 as signed and the wider integers as
    // unsigned numbers, uint128 as [low, high].
    nlohmann::json ToJson() const;
};

class TMMDBReader {
public:
    // Bounds on one decoded value: nesting of maps, arrays and pointers; values
    // produced (keys and pointers count); bytes of text produced. Pointers let a small
    // file describe an enormous tree, so these bound the output, not the file, and
    // with it what one lookup may cost. Real records nest four levels deep; a city
    // record, the largest kind, holds some 300 values and 3 KB of text, the metadata
    // some 50 values. The text bound leaves room for one text of the format's
    // largest size form (65,821 bytes and up).
    static constexpr int kMaxDepth = 32;
    static constexpr uint32_t kMaxValues = 4096;
    static constexpr uint64_t kMaxTextBytes = 256u * 1024u;
    static constexpr uint32_t kMaxMetadataValues = 16384;
    static constexpr uint64_t kMaxMetadataTextBytes = 1024u * 1024u;
    // Within those, a value decoded from a section of N bytes produces at most
    // kValuesFloor + N values and kTextFloor + 2N bytes of text: what a value takes
    // where it stands, with room for shared values met a few times, so that a small
    // file costs little however its pointers fan out. A real file's sections are
    // megabytes, a real record a few hundred values: only the bounds above apply.
    static constexpr uint32_t kValuesFloor = 64;
    static constexpr uint64_t kTextFloor = 1024;
    // The metadata lies in the file's last 128 KiB.
    static constexpr int64_t kMetadataWindow = 128 * 1024;

    // stream: open for reading and seekable; not owned, and only used while the
    // reader is made. Throws EMMDBError when the file is no database of the
    // supported version or its metadata does not fit the file.
    explicit TMMDBReader(QIODevice& stream);
    ~TMMDBReader();
    TMMDBReader(const TMMDBReader&) = delete;
    TMMDBReader& operator=(const TMMDBReader&) = delete;

    // True with the record covering the address in record; false (record untouched)
    // when the tree holds no record for it. address: the text alone, without port,
    // brackets or zone ("8.8.8.8", "2001:db8::1"). Throws EMMDBError for a text
    // that is no address, an IPv6 address on an IPv4 database, a damaged record or
    // a type the reader refuses (record then holds nothing usable). One caller at a time. Costs at most 128 node reads,
    // 32 for IPv4 after the first IPv4 lookup (the ::/96 descent is remembered), and
    // the decoding of one record within the bounds above.
    bool Lookup(const QString& address, TMMDBRecord& record);
    // The same, the record as JSON.
    bool Lookup(const QString& address, nlohmann::json& data);
    // One value of the record covering the address, found by the keys of path from
    // the record's top map: true with value holding it (its first entry) and all it
    // holds; false when the tree holds no record for the address or the record has
    // no such path (value then holds nothing usable). Of the maps on the path only
    // the keys up to the wanted one are read; the values before it are passed over
    // undecoded (their pointers not followed, their texts not checked) and the
    // members after it not looked at, so one value of a large record costs a
    // fraction of the whole record. A key a map holds twice, which the format's
    // writers never write, finds its first value here (the whole record keeps the
    // last). Errors as Lookup, within the same bounds, from what is read.
    bool LookupPath(const QString& address, std::initializer_list<std::string_view> path, TMMDBRecord& value);

    // Walks the whole search tree once; throws EMMDBError when a record points
    // outside the tree and the data section, or when a node can be reached from
    // itself. Shared subtrees are allowed. Costs a pass over every node: for
    // checking a file before it is installed, not for every opening.
    void CheckTree() const;

    // The address as 4 (IPv4, four dotted decimal parts 0-255) or 16 bytes in
    // network order; throws EMMDBError "Invalid address format" for anything else.
    static QByteArray ParseAddress(const QString& address);

    // The reader's work since it was made: bytes searched for the metadata, values
    // read or passed over, bytes of text taken, search-tree nodes read. Each
    // opening and each lookup adds at most a small multiple of the file's size to it
    // (see the bounds above).
    uint64_t Work() const { return m_work; }

    const nlohmann::json& Metadata() const { return m_metadata; }
    int64_t MetadataStart() const { return m_metadataStart; }
    uint32_t NodeCount() const { return m_nodeCount; }
    uint32_t NodeByteSize() const { return m_nodeByteSize; }
    uint64_t SearchTreeSize() const { return m_searchTreeSize; }
    uint16_t RecordSize() const { return m_recordSize; }
    uint16_t IpVersion() const { return m_ipVersion; }

    // The left or right record of a node (node below NodeCount); public so that the
    // record layouts can be checked on their own.
    uint32_t ReadNode(uint32_t node, bool right) const;

private:
    struct TSection;
    class TDecoder;

    // The absolute offset of the address's record; false when the tree holds none.
    bool FindRecord(const QString& address, int64_t& offset);
    TSection DataSection() const;
    void FindMetadata();
    void ReadMetadata();
    void ReadAt(int64_t offset, char* buffer, int64_t count) const;
    void Unmap();

    void* m_map = nullptr;  // the file's mapping, when it is one
    QByteArray m_copy;      // the device's bytes, when it is no file
    const uint8_t* m_bytes = nullptr;
    int64_t m_size = 0;
    int64_t m_metadataStart = 0;
    nlohmann::json m_metadata;
    uint32_t m_nodeCount = 0;
    uint32_t m_nodeByteSize = 0;
    uint64_t m_searchTreeSize = 0;
    uint16_t m_recordSize = 0;
    uint16_t m_ipVersion = 0;
    uint32_t m_ipv4Start = 0;  // where IPv4 lookups in an IPv6 tree begin
    bool m_ipv4StartKnown = false;
    uint64_t m_work = 0;

    friend class TDecoder;
};

}  // namespace quellix
