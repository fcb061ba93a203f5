// The test writer of MaxMind DB files; see mmdb_writer.h. Qt Core only, so that the
// fuzz build can make its seeds with it too.
#include "support/mmdb_writer.h"

#include <arpa/inet.h>
#include <cstring>
#include <stdexcept>

namespace quellix::test {

namespace {

// Fills from the last byte backwards. Bits that do not fit are dropped, so BigEndian(0x1234, 1) is
// the one byte 34; Pointer relies on this cut.
QByteArray BigEndian(uint64_t value, int bytes)
{
    QByteArray out(bytes, '\0');
    for (int i = bytes - 1; i >= 0; --i) {
        out[i] = static_cast<char>(value & 0xFF);
        value >>= 8;
    }
    return out;
}

// Zero has length 0, so UInt writes the number 0 as a header with no payload at all; 255 takes one
// byte and 256 takes two.
int ByteLength(uint64_t value)
{
    int n = 0;
    while (value) {
        ++n;
        value >>= 8;
    }
    return n;
}

}  // namespace

namespace mm {

QByteArray Header(uint32_t type, uint32_t size)
{
    QByteArray out;
    uint32_t sizeBits = size;
    QByteArray sizeBytes;
    // Sizes up to 28 stand in the control byte's five low bits. There 29, 30 and 31 mean that one,
    // two or three size bytes follow, holding the size less the first value of that range: size
    // 300 is written as 30 and then 300 - 285 = 15, as 00 0F.
    if (size >= 65821) {
        sizeBits = 31;
        sizeBytes = BigEndian(size - 65821, 3);
    } else if (size >= 285) {
        sizeBits = 30;
        sizeBytes = BigEndian(size - 285, 2);
    } else if (size >= 29) {
        sizeBits = 29;
        sizeBytes = BigEndian(size - 29, 1);
    }
    // The control byte has three bits for the type. A larger type leaves them zero and goes into a
    // second byte less 7, so uint64 (9) gives 02 there; the size bytes come after it.
    if (type <= 7) {
        out += static_cast<char>(type << 5 | sizeBits);
    } else {
        out += static_cast<char>(sizeBits);
        out += static_cast<char>(type - 7);
    }
    return out + sizeBytes;
}

QByteArray String(const QByteArray& text)
{
    return Header(2, static_cast<uint32_t>(text.size())) + text;
}

QByteArray Double(double value)
{
    // The bits are copied as a number and then shifted out, so the result does not depend on the
    // host's byte order.
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return Header(3, 8) + BigEndian(bits, 8);
}

QByteArray UInt(uint32_t type, uint64_t value)
{
    const int n = ByteLength(value);
    return Header(type, static_cast<uint32_t>(n)) + BigEndian(value, n);
}

QByteArray UInt16(uint16_t value) { return UInt(5, value); }
QByteArray UInt32(uint32_t value) { return UInt(6, value); }
QByteArray UInt64(uint64_t value) { return UInt(9, value); }

QByteArray UInt128(uint64_t high, uint64_t low)
{
    // Once there is a high half, the low half keeps all its 8 bytes, because its leading zeros are
    // now inside the number: high 1 and low 0 give size 9.
    if (!high)
        return UInt(10, low);
    const int n = ByteLength(high);
    return Header(10, static_cast<uint32_t>(8 + n)) + BigEndian(high, n) + BigEndian(low, 8);
}

QByteArray Bool(bool value)
{
    // The size field is the value itself and no payload follows: true is 01 07.
    return Header(14, value ? 1 : 0);
}

QByteArray Map(const std::vector<std::pair<QByteArray, QByteArray>>& members)
{
    // The size of a map counts its pairs, not its bytes.
    QByteArray out = Header(7, static_cast<uint32_t>(members.size()));
    for (const auto& [key, value] : members)
        out += key + value;
    return out;
}

QByteArray Array(const std::vector<QByteArray>& items)
{
    QByteArray out = Header(11, static_cast<uint32_t>(items.size()));
    for (const QByteArray& item : items)
        out += item;
    return out;
}

QByteArray Pointer(uint32_t offset, int form)
{
    // Form ss holds 11, 19, 27 or 32 bits, the first three with a bias.
    switch (form) {
    // The offset's top three bits go into the control byte and the rest follows: 0x123 becomes 21
    // 23.
    case 0:
        return QByteArray(1, static_cast<char>(0x20 | (offset >> 8 & 7))) + BigEndian(offset, 1);
    case 1: {
        // The bias starts this form where the one before it ends, so offset 2048 is written as 28
        // 00 00. A smaller offset forced into this form wraps around.
        const uint32_t v = offset - 2048;
        return QByteArray(1, static_cast<char>(0x28 | (v >> 16 & 7))) + BigEndian(v, 2);
    }
    case 2: {
        const uint32_t v = offset - 526336;
        return QByteArray(1, static_cast<char>(0x30 | (v >> 24 & 7))) + BigEndian(v, 3);
    }
    default:
        return QByteArray(1, static_cast<char>(0x38)) + BigEndian(offset, 4);
    }
}

QByteArray Pointer(uint32_t offset)
{
    if (offset < 2048)
        return Pointer(offset, 0);
    // Each limit is the form's bias plus the count of values its bits hold: 2048 + 524288 =
    // 526336, which is the bias of the next form.
    if (offset < 2048 + (1u << 19))
        return Pointer(offset, 1);
    if (offset < 526336 + (1u << 27))
        return Pointer(offset, 2);
    return Pointer(offset, 3);
}

}  // namespace mm

QByteArray MMDBMarker()
{
    return QByteArray("\xAB\xCD\xEF"
                      "MaxMind.com",
                      14);
}

// A colon in the text decides the family. Text that does not parse throws, so a mistyped address
// in a test cannot turn into some other network.
QByteArray MMDBAddress(const QString& text)
{
    const QByteArray latin = text.toLatin1();
    QByteArray bytes(16, '\0');
    if (text.contains(QLatin1Char(':'))) {
        if (inet_pton(AF_INET6, latin.constData(), bytes.data()) == 1)
            return bytes;
    } else if (inet_pton(AF_INET, latin.constData(), bytes.data()) == 1) {
        return bytes.left(4);
    }
    throw std::invalid_argument("not an address: " + latin.toStdString());
}

TMMDBWriter::TMMDBWriter(int recordSize, int ipVersion) : m_recordSize(recordSize), m_ipVersion(ipVersion)
{
    // The root, node 0, exists from the start, so even a writer without networks builds a tree of
    // one node.
    m_nodes.resize(1);
}

uint32_t TMMDBWriter::AddData(const QByteArray& value)
{
    // Taken before the append: the offset counts from the start of the data section, which is also
    // what Pointer expects.
    const auto offset = static_cast<uint32_t>(m_data.size());
    m_data += value;
    return offset;
}

void TMMDBWriter::Insert(const QString& address, int prefix, uint32_t dataOffset)
{
    Place(address, prefix, TChild{TChild::Record, dataOffset});
}

void TMMDBWriter::InsertRecord(const QString& address, int prefix, uint32_t record)
{
    TChild leaf{TChild::Record, record};
    leaf.Value |= 0x80000000u;  // marks a raw record value, written unchanged
    Place(address, prefix, leaf);
}

// Walks the prefix bits down from the root, adds the nodes that are lacking and puts the leaf at
// the last bit. The later call wins: a shorter prefix cuts off the subtree below it, whose nodes
// still count, and a longer one turns a leaf on its way into a node with an empty other side. A
// total prefix of 0 places nothing.
void TMMDBWriter::Place(const QString& address, int prefix, TChild leaf)
{
    QByteArray bytes = MMDBAddress(address);
    if (m_ipVersion == 6 && bytes.size() == 4) {
        bytes = QByteArray(12, '\0') + bytes;
        prefix += 96;
    }
    uint32_t node = 0;
    for (int i = 0; i < prefix; ++i) {
        // Bit 0 is the top bit of the first byte. For 81 (01010001), i = 1 shifts by 6 and gives
        // 1.
        const int bit = (static_cast<uint8_t>(bytes[i / 8]) >> (7 - i % 8)) & 1;
        if (i == prefix - 1) {
            m_nodes[node].Child[bit] = leaf;
            return;
        }
        TChild& child = m_nodes[node].Child[bit];
        if (child.Kind != TChild::Node) {
            // The index is that of the node appended next. The append may move the vector's
            // storage and leave child dangling, which is why the step down looks the node up
            // again.
            child = TChild{TChild::Node, static_cast<uint32_t>(m_nodes.size())};
            m_nodes.emplace_back();
        }
        node = m_nodes[node].Child[bit].Value;
    }
}

QByteArray TMMDBWriter::SearchTree() const
{
    const auto count = static_cast<uint32_t>(m_nodes.size());
    // The node count must be final here, as it is part of each data record: a value below it is a
    // node, the count itself means no data, and count + 16 + offset leads into the data section
    // past the 16 zero bytes. With 5 nodes, offset 3 becomes 24.
    const auto value = [count](const TChild& c) -> uint32_t {
        switch (c.Kind) {
        case TChild::Node:
            return c.Value;
        case TChild::Record:
            // Raw record values carry the top bit as a mark (tests keep them below 2^31).
            return (c.Value & 0x80000000u) ? (c.Value & 0x7FFFFFFFu) : count + 16 + c.Value;
        default:
            return count;
        }
    };
    QByteArray out;
    for (const TNode& n : m_nodes) {
        const uint32_t left = value(n.Child[0]);
        const uint32_t right = value(n.Child[1]);
        switch (m_recordSize) {
        case 24:
            out += BigEndian(left, 3) + BigEndian(right, 3);
            break;
        case 28:
            // The middle byte holds the top four bits of both records, the left one's in its high
            // half. Left 0x1234567 and right 0x89ABCDE give 23 45 67 18 9A BC DE.
            out += BigEndian(left & 0xFFFFFF, 3);
            out += static_cast<char>((left >> 24 & 0x0F) << 4 | (right >> 24 & 0x0F));
            out += BigEndian(right & 0xFFFFFF, 3);
            break;
        default:
            out += BigEndian(left, 4) + BigEndian(right, 4);
            break;
        }
    }
    return out;
}

QByteArray TMMDBWriter::Metadata() const
{
    using namespace mm;
    return Map({
        {String("binary_format_major_version"), UInt16(2)},
        {String("binary_format_minor_version"), UInt16(0)},
        {String("build_epoch"), UInt64(1765000000)},
        {String("database_type"), String("Quellix-Test-Country")},
        {String("description"), Map({{String("en"), String("Test database")}})},
        {String("ip_version"), UInt16(static_cast<uint16_t>(m_ipVersion))},
        {String("languages"), Array({String("en")})},
        {String("node_count"), UInt32(NodeCount())},
        {String("record_size"), UInt16(static_cast<uint16_t>(m_recordSize))},
    });
}

QByteArray TMMDBWriter::Build(const QByteArray& metadata) const
{
    // The default metadata is made at this moment, so its node count matches the tree written in
    // front of it.
    return SearchTree() + QByteArray(16, '\0') + m_data + MMDBMarker() + (metadata.isEmpty() ? Metadata() : metadata);
}

QByteArray MMCountryRecord(const QByteArray& isoCode, const QByteArray& name)
{
    using namespace mm;
    return Map({{String("country"), Map({{String("iso_code"), String(isoCode)},
                                         {String("names"), Map({{String("en"), String(name)}})}})}});
}

QByteArray MMDBFanOutDatabase(int levels)
{
    using namespace mm;
    // Each round appends a map whose eight pointers share one target, the value appended before
    // it, so the file grows by one small map per level while the decoded size grows eightfold. Two
    // levels already stand for 64 texts, or 12800 bytes.
    TMMDBWriter w(24, 4);
    uint32_t below = w.AddData(String(QByteArray(200, 'x')));
    for (int level = 0; level < levels; ++level) {
        std::vector<std::pair<QByteArray, QByteArray>> members;
        for (char key = 'a'; key < 'a' + 8; ++key)
            members.emplace_back(String(QByteArray(1, key)), Pointer(below));
        below = w.AddData(Map(members));
    }
    w.Insert(QStringLiteral("1.0.0.0"), 8, below);
    return w.Build();
}

QByteArray MMDBSampleDatabase()
{
    TMMDBWriter w(28, 6);
    w.Insert(QStringLiteral("8.8.8.0"), 24, w.AddData(MMCountryRecord("US", "United States")));
    w.Insert(QStringLiteral("81.0.0.0"), 8, w.AddData(MMCountryRecord("DE", "Germany")));
    w.Insert(QStringLiteral("2001:db8::"), 32, w.AddData(MMCountryRecord("FR", "France")));
    w.Insert(QStringLiteral("10.0.0.0"), 8,
             w.AddData(mm::Map({{mm::String("continent"), mm::Map({{mm::String("code"), mm::String("EU")}})}})));
    w.Insert(QStringLiteral("100.64.0.0"), 10, w.AddData(MMCountryRecord("QQ", "Nowhere")));
    return w.Build();
}

}  // namespace quellix::test
