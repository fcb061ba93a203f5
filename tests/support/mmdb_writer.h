// A small writer of IP databases in the MaxMind DB format for the reader's tests and
// the fuzz target's seeds: values encoded byte by byte (every size-field form, every
// pointer size, extended types), a search tree of 24, 28 or 32-bit records built
// from networks, and the metadata map. It writes what tests ask for, damaged files
// included; it checks nothing.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <utility>
#include <vector>

namespace quellix::test {

// Encoded values. Types by number: 1 pointer, 2 string, 3 double, 5 uint16,
// 6 uint32, 7 map, 8 int32, 9 uint64, 10 uint128, 11 array, 14 boolean, 15 float.
namespace mm {
// The control byte (and extended type byte and size bytes) of a value.
QByteArray Header(uint32_t type, uint32_t size);
QByteArray String(const QByteArray& text);
QByteArray Double(double value);
// Big-endian with leading zero bytes left out, as the format's writers do.
QByteArray UInt(uint32_t type, uint64_t value);
QByteArray UInt16(uint16_t value);
QByteArray UInt32(uint32_t value);
QByteArray UInt64(uint64_t value);
QByteArray UInt128(uint64_t high, uint64_t low);
QByteArray Bool(bool value);
// Members already encoded: key, value.
QByteArray Map(const std::vector<std::pair<QByteArray, QByteArray>>& members);
QByteArray Array(const std::vector<QByteArray>& items);
// A pointer in the smallest of the four forms that holds offset (0..3 for 1-4 bytes),
// or in the given form.
QByteArray Pointer(uint32_t offset);
QByteArray Pointer(uint32_t offset, int form);
}  // namespace mm

// The bytes 0xAB 0xCD 0xEF "MaxMind.com".
QByteArray MMDBMarker();
// 4 or 16 bytes of an address text.
QByteArray MMDBAddress(const QString& text);

class TMMDBWriter {
public:
    explicit TMMDBWriter(int recordSize = 24, int ipVersion = 6);

    // Appends an encoded value to the data section; answers its offset there.
    uint32_t AddData(const QByteArray& value);
    // The network address/prefix (prefix counted in the address's own bits) leads to
    // the data at dataOffset. In an IPv6 tree a 4-byte address goes under ::/96.
    void Insert(const QString& address, int prefix, uint32_t dataOffset);
    // The network leads to this raw record value instead (tests of bad records).
    void InsertRecord(const QString& address, int prefix, uint32_t record);

    uint32_t NodeCount() const { return static_cast<uint32_t>(m_nodes.size()); }
    const QByteArray& DataSection() const { return m_data; }

    // The metadata map: version 2.0, this tree's node count, record size and IP
    // version, plus database_type, languages, description and build_epoch.
    QByteArray Metadata() const;
    QByteArray SearchTree() const;
    // Tree, 16 zero bytes, data section, marker, metadata (the default when empty).
    QByteArray Build(const QByteArray& metadata = QByteArray()) const;

private:
    struct TChild {
        enum { Empty, Node, Record } Kind = Empty;
        uint32_t Value = 0;
    };
    struct TNode {
        TChild Child[2];
    };
    void Place(const QString& address, int prefix, TChild leaf);

    int m_recordSize;
    int m_ipVersion;
    std::vector<TNode> m_nodes;
    QByteArray m_data;
};

// A map { "country": { "iso_code": code, "names": { "en": name } } }.
QByteArray MMCountryRecord(const QByteArray& isoCode, const QByteArray& name = "Somewhere");

// A small hostile database (IPv4 tree, 24-bit records) whose one record, for
// 1.0.0.0/8, fans out through pointers: levels maps of 8 members, each pointing at
// the level below, over a 200-byte text: 8^levels texts if decoded whole, from
// about a kilobyte.
QByteArray MMDBFanOutDatabase(int levels = 8);

// A small valid database (IPv6 tree, 28-bit records): 8.8.8.0/24 -> US,
// 81.0.0.0/8 -> DE, 2001:db8::/32 -> FR, 10.0.0.0/8 a record without "country",
// 100.64.0.0/10 the code "QQ" (which has no flag); the rest has no data.
QByteArray MMDBSampleDatabase();

}  // namespace quellix::test
