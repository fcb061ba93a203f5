// Reads IP geolocation databases in the MaxMind DB format, version 2.0: finds the
// data record that covers an address and returns it as JSON. It works on a seekable
// device its creator opens and owns and keeps nothing of the file in memory but the
// decoded metadata (and the node where IPv4 addresses start). It is no general reader of the format: int32, float, bytes and
// the container types are refused, as the program's lookups never meet them.
// Every offset, count and size read from the file is checked against the file
// before it is used, so a damaged or hostile file ends in EMMDBError, never in a
// read outside the file, a loop or an allocation the file's size does not justify.
#pragma once

#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>
#include <cstdint>
#include <stdexcept>

class QIODevice;

namespace quellix {

class EMMDBError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TMMDBReader {
public:
    // Bounds on one decoded value (a record or the metadata): nesting of maps,
    // arrays and pointers; values produced; bytes of text produced. Pointers let a
    // small file describe an enormous tree, so these bound the output, not the file.
    // Real records hold a few dozen values and nest four levels deep.
    static constexpr int kMaxDepth = 32;
    static constexpr uint32_t kMaxValues = 100000;
    static constexpr uint64_t kMaxTextBytes = 16u * 1024u * 1024u;
    // The metadata lies in the file's last 128 KiB.
    static constexpr int64_t kMetadataWindow = 128 * 1024;

    // stream: open for reading and seekable; not owned, and it must outlive the
    // reader. Throws EMMDBError when the file is no database of the supported
    // version or its metadata does not fit the file.
    explicit TMMDBReader(QIODevice& stream);
    TMMDBReader(const TMMDBReader&) = delete;
    TMMDBReader& operator=(const TMMDBReader&) = delete;

    // True with the record covering the address in data; false (data untouched)
    // when the tree holds no record for it. address: the text alone, without port,
    // brackets or zone ("8.8.8.8", "2001:db8::1"). Throws EMMDBError for a text
    // that is no address, an IPv6 address on an IPv4 database, a damaged record or
    // a type the reader refuses. Moves the stream's position (a file's is read with
    // pread and keeps it); one caller at a time. Costs at most 128 node reads, 32
    // for IPv4 after the first IPv4 lookup (the ::/96 descent is remembered).
    bool Lookup(const QString& address, nlohmann::json& data);

    // The address as 4 (IPv4, four dotted decimal parts 0-255) or 16 bytes in
    // network order; throws EMMDBError "Invalid address format" for anything else.
    static QByteArray ParseAddress(const QString& address);

    const nlohmann::json& Metadata() const { return m_metadata; }
    int64_t MetadataStart() const { return m_metadataStart; }
    uint32_t NodeCount() const { return m_nodeCount; }
    uint32_t NodeByteSize() const { return m_nodeByteSize; }
    uint64_t SearchTreeSize() const { return m_searchTreeSize; }
    uint16_t RecordSize() const { return m_recordSize; }
    uint16_t IpVersion() const { return m_ipVersion; }

    // The left or right record of a node (node below NodeCount); public so that the
    // record layouts can be checked on their own.
    uint32_t ReadNode(uint32_t node, bool right);

private:
    struct TSection;
    class TDecoder;

    void FindMetadata();
    void ReadMetadata();
    void ReadAt(int64_t offset, char* buffer, int64_t count);

    QIODevice& m_stream;
    int m_fd = -1;  // the file's descriptor when the device is a file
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

    friend class TDecoder;
};

}  // namespace quellix
