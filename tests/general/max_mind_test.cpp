#include "general/max_mind.h"

#include "support/mmdb_writer.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <cmath>
#include <limits>

using namespace quellix;
using namespace quellix::test;
using nlohmann::json;

namespace {

// A database held in memory, read through a seekable device as a file would be.
struct TOpened {
    explicit TOpened(const QByteArray& bytes) : Bytes(bytes)
    {
        Buffer.setData(Bytes);
        Buffer.open(QIODevice::ReadOnly);
        Reader = std::make_unique<TMMDBReader>(Buffer);
    }
    QByteArray Bytes;
    QBuffer Buffer;
    std::unique_ptr<TMMDBReader> Reader;
};

// The message of the EMMDBError fn throws; "" when it throws none. Any other
// exception fails the test.
template <class Fn>
std::string ErrorOf(Fn&& fn)
{
    try {
        fn();
    } catch (const EMMDBError& e) {
        return e.what();
    } catch (const std::exception& e) {
        ADD_FAILURE() << "not an EMMDBError: " << e.what();
        return "other";
    }
    return "";
}

std::string OpenError(const QByteArray& bytes)
{
    return ErrorOf([&] { TOpened db(bytes); });
}

json Look(TOpened& db, const char* address)
{
    json data;
    if (!db.Reader->Lookup(QString::fromLatin1(address), data))
        return json();  // null: no record
    return data;
}

// A database whose data section holds value at offset 0, reached from 1.0.0.0/8.
QByteArray WithValue(const QByteArray& value, int recordSize = 24)
{
    TMMDBWriter w(recordSize, 4);
    w.Insert(QStringLiteral("1.0.0.0"), 8, w.AddData(value));
    return w.Build();
}

json DecodeValue(const QByteArray& value)
{
    TOpened db(WithValue(value));
    return Look(db, "1.2.3.4");
}

std::string ValueError(const QByteArray& value)
{
    return ErrorOf([&] { DecodeValue(value); });
}

// Arrays of one item nested levels deep around a boolean.
QByteArray NestedArrays(int levels)
{
    QByteArray bytes;
    for (int i = 0; i < levels; ++i)
        bytes += mm::Header(11, 1);
    return bytes + mm::Bool(true);
}

}  // namespace

TEST(MMDBReader, RecordSizesDecodeTheSameTree)
{
    for (int recordSize : {24, 28, 32}) {
        SCOPED_TRACE(recordSize);
        TMMDBWriter w(recordSize, 6);
        // Data before the records, so their values are no small numbers (the
        // high nibble of 28-bit records has a test of its own).
        w.AddData(mm::String(QByteArray(300, 'p')));
        const uint32_t us = w.AddData(MMCountryRecord("US"));
        const uint32_t de = w.AddData(MMCountryRecord("DE"));
        w.Insert(QStringLiteral("8.8.8.0"), 24, us);
        w.Insert(QStringLiteral("81.0.0.0"), 8, de);
        w.Insert(QStringLiteral("2a00::"), 12, de);
        TOpened db(w.Build());
        EXPECT_EQ(db.Reader->RecordSize(), recordSize);
        EXPECT_EQ(db.Reader->NodeByteSize(), static_cast<uint32_t>(recordSize / 4));
        EXPECT_EQ(db.Reader->NodeCount(), w.NodeCount());
        EXPECT_EQ(db.Reader->SearchTreeSize(), uint64_t{w.NodeCount()} * (recordSize / 4));
        EXPECT_EQ(Look(db, "8.8.8.8")["country"]["iso_code"], "US");
        EXPECT_EQ(Look(db, "8.8.8.255")["country"]["iso_code"], "US");
        EXPECT_EQ(Look(db, "81.200.1.1")["country"]["iso_code"], "DE");
        EXPECT_EQ(Look(db, "2a0f:1::5")["country"]["iso_code"], "DE");
        EXPECT_TRUE(Look(db, "8.8.9.8").is_null());
        EXPECT_TRUE(Look(db, "2a10::1").is_null());
        EXPECT_TRUE(Look(db, "::1").is_null());
    }
}

TEST(MMDBReader, TwentyEightBitNodeSplitsTheMiddleByte)
{
    // Node 0 is 12 34 56 78 9A BC DE: left 0x7123456, right 0x89ABCDE. The tree is
    // large enough for both to name nodes, so the file is sparse: only node 0, the
    // separator and the metadata are written.
    const uint32_t nodeCount = 0x8A00000;
    const int64_t treeSize = int64_t{nodeCount} * 7;
    QTemporaryDir dir;
    QFile file(dir.filePath("sparse.mmdb"));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_EQ(file.write(QByteArray::fromHex("123456789ABCDE")), 7);
    ASSERT_TRUE(file.seek(treeSize));
    using namespace mm;
    const QByteArray metadata = Map({
        {String("binary_format_major_version"), UInt16(2)},
        {String("binary_format_minor_version"), UInt16(0)},
        {String("ip_version"), UInt16(6)},
        {String("node_count"), UInt32(nodeCount)},
        {String("record_size"), UInt16(28)},
    });
    file.write(QByteArray(16, '\0') + MMDBMarker() + metadata);
    ASSERT_TRUE(file.flush());
    TMMDBReader reader(file);
    EXPECT_EQ(reader.ReadNode(0, false), 0x7123456u);
    EXPECT_EQ(reader.ReadNode(0, true), 0x89ABCDEu);
    EXPECT_EQ(reader.SearchTreeSize(), static_cast<uint64_t>(treeSize));
}

TEST(MMDBReader, SizeFieldFormsAllDecode)
{
    // 0-28 in the control byte, then 29 + one byte, 285 + two, 65821 + three.
    for (int size : {0, 1, 28, 29, 30, 284, 285, 286, 65820, 65821, 65822, 200000}) {
        SCOPED_TRACE(size);
        const QByteArray text(size, 'a');
        const QByteArray encoded = mm::String(text);
        const int extra = size < 29 ? 0 : size < 285 ? 1 : size < 65821 ? 2 : 3;
        EXPECT_EQ(encoded.size(), 1 + extra + size);
        EXPECT_EQ(DecodeValue(encoded), json(text.toStdString()));
    }
    // Arrays count members with the same field.
    std::vector<QByteArray> items(300, mm::Bool(true));
    EXPECT_EQ(DecodeValue(mm::Array(items)).size(), 300u);
}

TEST(MMDBReader, PointersOfEveryFormAreFollowed)
{
    // The data section: a record with pointers of each form, then the targets.
    for (int form = 0; form < 4; ++form) {
        SCOPED_TRACE(form);
        TMMDBWriter w(32, 4);
        const uint32_t minTarget[] = {0, 2048, 526336, 0};
        const uint32_t recordOffset = w.AddData(QByteArray());
        // The record: { "a": <pointer>, "b": 7 } with the pointer leading to "far".
        // Offsets are computed with the pointer's own length (1 + form + 1 bytes).
        const QByteArray keyA = mm::String("a");
        const QByteArray keyB = mm::String("b");
        const QByteArray seven = mm::UInt16(7);
        const int pointerLength = 1 + form + 1;
        const int recordLength = 1 + keyA.size() + pointerLength + keyB.size() + seven.size();
        const uint32_t target = std::max<uint32_t>(minTarget[form], static_cast<uint32_t>(recordLength));
        QByteArray record = mm::Header(7, 2) + keyA + mm::Pointer(target, form) + keyB + seven;
        ASSERT_EQ(record.size(), recordLength);
        QByteArray data = record + QByteArray(static_cast<qsizetype>(target - recordLength), '\0');
        data += mm::String("far");
        w.AddData(data);
        w.Insert(QStringLiteral("1.0.0.0"), 8, recordOffset);
        TOpened db(w.Build());
        EXPECT_EQ(Look(db, "1.1.1.1"), json({{"a", "far"}, {"b", 7}}));
    }
}

TEST(MMDBReader, PointerArithmeticMatchesTheFormat)
{
    // ss = 1, low bits 2, bytes 00 05: offset 0x20005 + 2048 = 133125.
    const QByteArray pointer = QByteArray::fromHex("2A0005");
    EXPECT_EQ(mm::Pointer(133125, 1), pointer);
    TMMDBWriter w(24, 4);
    const uint32_t record = w.AddData(pointer);
    w.AddData(QByteArray(133125 - pointer.size(), '\0'));
    EXPECT_EQ(w.AddData(mm::UInt32(0xCAFE)), 133125u);
    w.Insert(QStringLiteral("1.0.0.0"), 8, record);
    TOpened db(w.Build());
    EXPECT_EQ(Look(db, "1.0.0.1"), json(0xCAFEu));
}

TEST(MMDBReader, EveryDataTypeDecodesOrIsRefused)
{
    using namespace mm;
    const double pi = 3.14159;
    const struct {
        const char* name;
        QByteArray encoded;
        json expected;  // discarded when error is set
        const char* error;
    } cases[] = {
        {"string", String("Zürich"), json("Zürich"), nullptr},
        {"empty string", String(""), json(""), nullptr},
        {"double", Double(pi), json(pi), nullptr},
        {"double size 0", Header(3, 0), json(0.0), nullptr},
        {"uint16", UInt16(0xBEEF), json(0xBEEF), nullptr},
        {"uint16 size 0", Header(5, 0), json(0), nullptr},
        {"uint32", UInt32(0xDEADBEEF), json(uint64_t{0xDEADBEEF}), nullptr},
        {"uint64", UInt64(0xFEDCBA9876543210ull), json(uint64_t{0xFEDCBA9876543210ull}), nullptr},
        {"uint128", UInt128(0x0102, 0xFFFFFFFFFFFFFFFFull), json::array({0xFFFFFFFFFFFFFFFFull, 0x0102u}), nullptr},
        {"uint128 small", UInt128(0, 5), json::array({5u, 0u}), nullptr},
        {"map", Map({{String("k"), UInt16(1)}, {String("m"), Map({})}}), json({{"k", 1}, {"m", json::object()}}),
         nullptr},
        {"array", Array({UInt16(1), String("x"), Bool(false)}), json::array({1, "x", false}), nullptr},
        {"empty array", Array({}), json::array(), nullptr},
        {"true", Bool(true), json(true), nullptr},
        {"false", Bool(false), json(false), nullptr},
        {"bytes", Header(4, 1) + "x", {}, "Unknown data type 4"},
        {"int32", Header(8, 1) + "\x01", {}, "Unknown data type 8"},
        {"data cache container", Header(12, 0), {}, "Unknown data type 12"},
        {"end marker", Header(13, 0), {}, "Unknown data type 13"},
        {"float", Header(15, 4) + QByteArray(4, '\0'), {}, "Unknown data type 15"},
        {"type 16", Header(16, 0), {}, "Unknown data type 16"},
        {"type 262", Header(262, 0), {}, "Unknown data type 262"},
        {"extended type byte 0", QByteArray::fromHex("0000"), {}, "Invalid extended type"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.error)
            EXPECT_EQ(ValueError(c.encoded), c.error);
        else
            EXPECT_EQ(DecodeValue(c.encoded), c.expected);
    }
}

TEST(MMDBReader, IPv4AddressesFindTheirRecordsInBothTrees)
{
    TOpened v6(MMDBSampleDatabase());
    EXPECT_EQ(v6.Reader->IpVersion(), 6);
    EXPECT_EQ(Look(v6, "8.8.8.8")["country"]["iso_code"], "US");
    EXPECT_EQ(Look(v6, "2001:db8::1")["country"]["iso_code"], "FR");
    // The same network written as IPv6 (::8.8.8.8) is the same subtree.
    EXPECT_EQ(Look(v6, "::808:808")["country"]["iso_code"], "US");
    EXPECT_TRUE(Look(v6, "9.9.9.9").is_null());

    TMMDBWriter w(24, 4);
    w.Insert(QStringLiteral("8.8.8.0"), 24, w.AddData(MMCountryRecord("US")));
    TOpened v4(w.Build());
    EXPECT_EQ(Look(v4, "8.8.8.8")["country"]["iso_code"], "US");
    EXPECT_EQ(ErrorOf([&] { Look(v4, "2001:db8::1"); }), "Cannot lookup IPv6 in IPv4 database");
}

TEST(MMDBReader, EarlyRecordInTheIPv4SubtreeCoversEveryIPv4Address)
{
    // ::/64 -> one record: the 96-step descent meets it early and answers it.
    TMMDBWriter w(24, 6);
    w.Insert(QStringLiteral("::"), 64, w.AddData(MMCountryRecord("XK")));
    TOpened db(w.Build());
    EXPECT_EQ(Look(db, "1.2.3.4")["country"]["iso_code"], "XK");
    // ::/64 holding no data: no record, no error.
    TMMDBWriter empty(24, 6);
    empty.Insert(QStringLiteral("8000::"), 1, empty.AddData(MMCountryRecord("US")));
    TOpened db2(empty.Build());
    EXPECT_TRUE(Look(db2, "1.2.3.4").is_null());
}

TEST(MMDBReader, AddressTextsAreStrict)
{
    const struct {
        const char* text;
        const char* hex;  // null: refused
    } cases[] = {
        {"8.8.8.8", "08080808"},
        {"255.255.255.255", "ffffffff"},
        {"0.0.0.0", "00000000"},
        {"2001:db8::1:2", "20010db8000000000000000000010002"},
        {"::1", "00000000000000000000000000000001"},
        {"::", "00000000000000000000000000000000"},
        {"::ffff:10.0.0.1", "00000000000000000000ffff0a000001"},
        {"fe80:0:0:0:0:0:0:1", "fe800000000000000000000000000001"},
        // Shorthands and out-of-range parts would find another address's country.
        {"10.1", nullptr},
        {"300.1.1.1", nullptr},
        {"1.2.3.4.5", nullptr},
        {"1.2.3", nullptr},
        {"01.2.3.4", nullptr},
        {"-1.2.3.4", nullptr},
        {"1:2:3:4:5:6:7:8:9", nullptr},
        {"1::2::3", nullptr},
        {"12345::", nullptr},
        {"[::1]", nullptr},
        {"example.org", nullptr},
        {"", nullptr},
        {"8.8.8.8:53", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.hex)
            EXPECT_EQ(TMMDBReader::ParseAddress(QString::fromLatin1(c.text)).toHex(), QByteArray(c.hex));
        else
            EXPECT_EQ(ErrorOf([&] { TMMDBReader::ParseAddress(QString::fromLatin1(c.text)); }),
                      "Invalid address format");
    }
}

TEST(MMDBReader, MetadataIsFoundAndChecked)
{
    TMMDBWriter w(24, 6);
    w.Insert(QStringLiteral("8.0.0.0"), 8, w.AddData(MMCountryRecord("US")));
    const QByteArray good = w.Build();
    {
        TOpened db(good);
        EXPECT_EQ(db.Reader->MetadataStart(), good.indexOf(MMDBMarker()) + 14);
        EXPECT_EQ(db.Reader->Metadata()["database_type"], "Quellix-Test-Country");
        EXPECT_EQ(db.Reader->Metadata()["languages"], json::array({"en"}));
    }
    // A second marker later in the file: its metadata wins.
    {
        using namespace mm;
        TMMDBWriter w2(24, 6);
        w2.Insert(QStringLiteral("8.0.0.0"), 8, w2.AddData(MMCountryRecord("US")));
        const QByteArray first = w2.Metadata();
        QByteArray second = w2.Metadata();
        second.replace("Quellix-Test-Country", "Quellix-Test-Second!");
        TOpened db(w2.Build(first + MMDBMarker() + second));
        EXPECT_EQ(db.Reader->Metadata()["database_type"], "Quellix-Test-Second!");
    }
    EXPECT_EQ(OpenError(QByteArray()), "Cannot find metadata");
    EXPECT_EQ(OpenError(MMDBMarker()), "Cannot find metadata");
    EXPECT_EQ(OpenError(QByteArray(200000, 'x')), "Cannot find metadata");
    // The marker more than 128 KiB before the end is not searched for.
    EXPECT_EQ(OpenError(good + QByteArray(TMMDBReader::kMetadataWindow, ' ')), "Cannot find metadata");
    // Version 2.1.
    QByteArray v21 = good;
    const QByteArray minor = mm::String("binary_format_minor_version") + mm::UInt16(0);
    ASSERT_TRUE(v21.contains(minor));
    v21.replace(minor, mm::String("binary_format_minor_version") + mm::UInt16(1));
    EXPECT_EQ(OpenError(v21), "Unknown database version");
}

// Damaged and hostile files: each ends in EMMDBError at opening or at the lookup,
// without a crash, a hang or an allocation the file does not justify.
TEST(MMDBReader, MalformedFilesAreRefused)
{
    using namespace mm;
    const auto metadata = [](std::vector<std::pair<QByteArray, QByteArray>> changes) {
        std::vector<std::pair<QByteArray, QByteArray>> members = {
            {String("binary_format_major_version"), UInt16(2)},
            {String("binary_format_minor_version"), UInt16(0)},
            {String("ip_version"), UInt16(4)},
            {String("node_count"), UInt32(1)},
            {String("record_size"), UInt16(24)},
        };
        for (auto& [key, value] : changes) {
            auto it = std::find_if(members.begin(), members.end(), [&](auto& m) { return m.first == key; });
            if (it == members.end())
                members.emplace_back(key, value);
            else if (value.isEmpty())
                members.erase(it);
            else
                it->second = value;
        }
        return Map(members);
    };
    // One node whose both records lead to data offset 0 of data; metadata as given.
    const auto file = [](const QByteArray& data, const QByteArray& meta) {
        const QByteArray record = QByteArray::fromHex("000011");  // 1 + 16 + 0
        return record + record + QByteArray(16, '\0') + data + MMDBMarker() + meta;
    };
    const QByteArray goodMeta = metadata({});
    // A map whose value points back at the map itself.
    const QByteArray selfMap = Header(7, 1) + String("a") + Pointer(0, 0);
    // Three levels of 1000 pointers each to the next level: 10^9 values if
    // expanded, from 15 KB.
    QByteArray fanOut;
    const auto levelLength = static_cast<uint32_t>(Header(11, 1000).size() + 1000 * Pointer(0, 3).size());
    for (uint32_t level = 0; level < 3; ++level) {
        const uint32_t next = (level + 1) * levelLength;
        fanOut += Header(11, 1000);
        for (int i = 0; i < 1000; ++i)
            fanOut += Pointer(next, 3);
    }
    fanOut += Bool(true);
    const QByteArray deep = NestedArrays(100);

    const struct {
        const char* name;
        QByteArray bytes;
        bool atOpen;
        const char* error;
    } cases[] = {
        {"pointer loop through a map", file(selfMap, goodMeta), false, "Data nested too deeply"},
        {"pointer to a pointer", file(Pointer(0, 0), goodMeta), false, "Pointer to a pointer"},
        {"pointer past the data section", file(Pointer(5000, 1) + Bool(true), goodMeta), false, "Pointer out of range"},
        {"pointer of 32 bits", file(Pointer(0xFFFFFFF0u, 3), goodMeta), false, "Pointer out of range"},
        {"exponential pointer fan-out", file(fanOut, goodMeta), false, "Record holds too many values"},
        {"nesting 100 deep", file(deep, goodMeta), false, "Data nested too deeply"},
        {"string past the section", file(Header(2, 60000) + "abc", goodMeta), false, "Member count exceeds the file"},
        {"map count of 16 million", file(Header(7, 16000000) + String("k"), goodMeta), false,
         "Member count exceeds the file"},
        {"array count of 16 million", file(Header(11, 16000000), goodMeta), false, "Member count exceeds the file"},
        {"map key not a string", file(Header(7, 1) + UInt16(1) + UInt16(2), goodMeta), false,
         "Map key is not a string"},
        {"uint16 of 3 bytes", file(Header(5, 3) + "abc", goodMeta), false, "Unsigned 16-bit value longer than 2 bytes"},
        {"uint32 of 5 bytes", file(Header(6, 5) + "abcde", goodMeta), false, "Unsigned 32-bit value longer than 4 bytes"},
        {"uint64 of 9 bytes", file(Header(9, 9) + "abcdefghi", goodMeta), false,
         "Unsigned 64-bit value longer than 8 bytes"},
        {"uint128 of 17 bytes", file(Header(10, 17) + QByteArray(17, 'a'), goodMeta), false,
         "Unsigned 128-bit value longer than 16 bytes"},
        {"double of 4 bytes", file(Header(3, 4) + "abcd", goodMeta), false, "Double of a size other than 8"},
        {"boolean of 2", file(Header(14, 2), goodMeta), false, "Boolean other than 0 or 1"},
        {"text not UTF-8", file(String("\xff\xfe"), goodMeta), false, "Text is not UTF-8"},
        {"value cut by the marker", file(Header(9, 8) + "ab", goodMeta), false, "Value runs past the end of its section"},
        {"record into the separator", QByteArray::fromHex("000005000005") + QByteArray(16, '\0') + Bool(true)
                                          + MMDBMarker() + goodMeta,
         false, "Data record out of range"},
        {"record past the data", QByteArray::fromHex("0001FF0001FF") + QByteArray(16, '\0') + Bool(true)
                                     + MMDBMarker() + goodMeta,
         false, "Data record out of range"},
        {"metadata not a map", file(Bool(true), Array({})), true, "Metadata is not a map"},
        {"metadata without node_count", file(Bool(true), metadata({{String("node_count"), {}}})), true,
         "Metadata key missing or not a number: node_count"},
        {"node_count as text", file(Bool(true), metadata({{String("node_count"), String("1")}})), true,
         "Metadata key missing or not a number: node_count"},
        {"node_count 0", file(Bool(true), metadata({{String("node_count"), UInt32(0)}})), true,
         "Node count out of range"},
        {"node_count beyond 24 bits", file(Bool(true), metadata({{String("node_count"), UInt32(1u << 24)}})), true,
         "Node count out of range"},
        {"node_count beyond the file", file(Bool(true), metadata({{String("node_count"), UInt32(1000)}})), true,
         "Search tree larger than the file"},
        {"record_size 25", file(Bool(true), metadata({{String("record_size"), UInt16(25)}})), true,
         "Unsupported record size"},
        {"ip_version 5", file(Bool(true), metadata({{String("ip_version"), UInt16(5)}})), true,
         "Unsupported IP version"},
        {"major version 3", file(Bool(true), metadata({{String("binary_format_major_version"), UInt16(3)}})), true,
         "Unknown database version"},
        {"no separator", QByteArray::fromHex("000011000011") + QByteArray(15, '\0') + "x" + MMDBMarker() + goodMeta,
         true, "No data section separator after the search tree"},
        {"metadata cut short", file(Bool(true), goodMeta.left(goodMeta.size() - 1)), true,
         "Value runs past the end of its section"},
        {"metadata pointer loop", file(Bool(true), Header(7, 1) + String("a") + Pointer(0, 0)), true,
         "Data nested too deeply"},
        {"metadata pointer out of range", file(Bool(true), Pointer(500, 0)), true, "Pointer out of range"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QElapsedTimer timer;
        timer.start();
        const std::string openError = OpenError(c.bytes);
        if (c.atOpen) {
            EXPECT_EQ(openError, c.error);
        } else {
            ASSERT_EQ(openError, "");
            TOpened db(c.bytes);
            EXPECT_EQ(ErrorOf([&] { Look(db, "1.2.3.4"); }), c.error);
        }
        EXPECT_LT(timer.elapsed(), 2000) << "no case may take long";
    }
}

// Every cut and a few corruptions of every byte of a valid file: an answer or an
// EMMDBError, nothing else, whether the record is decoded whole or one path of it
// (the sanitizers watch the reads).
TEST(MMDBReader, CutAndCorruptedFilesNeverCrash)
{
    const QByteArray good = MMDBSampleDatabase();
    const char* addresses[] = {"8.8.8.8", "81.1.1.1", "2001:db8::1", "10.0.0.1", "100.64.0.1", "::"};
    const auto tryAll = [&](const QByteArray& bytes) {
        try {
            TOpened db(bytes);
            TMMDBRecord value;
            for (const char* a : addresses) {
                try {
                    Look(db, a);
                } catch (const EMMDBError&) {
                }
                try {
                    db.Reader->LookupPath(QString::fromLatin1(a), {"country", "iso_code"}, value);
                } catch (const EMMDBError&) {
                }
            }
        } catch (const EMMDBError&) {
        }
    };
    for (qsizetype cut = 0; cut < good.size(); ++cut)
        tryAll(good.left(cut));
    for (qsizetype i = 0; i < good.size(); ++i) {
        for (uint8_t flip : {0x00, 0xFF, 0x80, 0x01}) {
            QByteArray bytes = good;
            bytes[i] = static_cast<char>(flip == 0x80 || flip == 0x01 ? bytes[i] ^ flip : flip);
            tryAll(bytes);
        }
    }
}

// A kilobyte built to fan out costs one lookup no more than the bounds allow, and a
// record as large as real ones get still decodes whole.
TEST(MMDBReader, OneLookupDecodesNoMoreThanTheBounds)
{
    const QByteArray hostile = MMDBFanOutDatabase();
    ASSERT_LT(hostile.size(), 2048);
    TOpened db(hostile);
    TMMDBRecord record;
    const std::string error = ErrorOf([&] { db.Reader->Lookup(QStringLiteral("1.2.3.4"), record); });
    EXPECT_TRUE(error == "Record holds too many values" || error == "Record holds too much text") << error;
    uint64_t text = 0;
    for (const TMMDBEntry& e : record.Entries)
        text += e.Kind == TMMDBEntry::ekString ? e.Count : 0;
    EXPECT_LE(record.Entries.size(), size_t{TMMDBReader::kMaxValues});
    EXPECT_LE(text, TMMDBReader::kMaxTextBytes);

    // A city record's shape: five places with names in eight languages, and more.
    using namespace mm;
    std::vector<std::pair<QByteArray, QByteArray>> places;
    for (const char* place : {"city", "continent", "country", "registered_country", "subdivision"}) {
        std::vector<std::pair<QByteArray, QByteArray>> names;
        for (const char* lang : {"de", "en", "es", "fr", "ja", "pt-BR", "ru", "zh-CN"})
            names.emplace_back(String(lang), String(QByteArray(60, 'n')));
        places.emplace_back(String(place), Map({{String("geoname_id"), UInt32(2950159)},
                                                {String("iso_code"), String("DE")},
                                                {String("names"), Map(names)}}));
    }
    std::vector<QByteArray> many;
    for (int i = 0; i < 200; ++i)
        many.push_back(UInt16(static_cast<uint16_t>(i)));
    places.emplace_back(String("list"), Array(many));
    const json big = DecodeValue(Map(places));
    EXPECT_EQ(big["city"]["names"]["ja"], std::string(60, 'n'));
    EXPECT_EQ(big["list"].size(), 200u);
}

// Small hostile files, each opened and asked what the fuzz target asks: no opening
// and no lookup works more than a small multiple of the file's size, whatever its
// pointers or its metadata make the reader do. The two saved files once ran into
// the fuzzer's time-out; the fan-out file's record would expand to millions of
// values.
TEST(MMDBReader, WorkFollowsTheFileSize)
{
    const auto saved = [](const char* name) {
        QFile file(QStringLiteral(QX_TEST_DATA_DIR "/") + QLatin1String(name));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
        return file.readAll();
    };
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"saved a", saved("mmdb_hostile_a.bin")},
        {"saved b", saved("mmdb_hostile_b.bin")},
        {"fan-out", MMDBFanOutDatabase()},
        {"sample", MMDBSampleDatabase()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.isEmpty());
        const uint64_t size = static_cast<uint64_t>(c.bytes.size());
        // One opening or lookup: the metadata search or the tree's nodes (96 to the
        // IPv4 subtree, 128 down it), and one value under its section's bounds.
        const uint64_t bound = 224 + TMMDBReader::kValuesFloor + TMMDBReader::kTextFloor + 4 * size;
        std::unique_ptr<TOpened> db;
        uint64_t work = 0;
        try {
            db = std::make_unique<TOpened>(c.bytes);
            work = db->Reader->Work();
        } catch (const EMMDBError& e) {
            work = e.ReaderWork;
        }
        EXPECT_GT(work, 0u);
        EXPECT_LE(work, bound) << "opening " << size << " bytes";
        if (!db)
            continue;
        for (const char* address : {"8.8.8.8", "81.2.69.160", "1.2.3.4", "2001:db8::1", "::", "255.255.255.255"}) {
            for (const bool whole : {true, false}) {
                const uint64_t before = db->Reader->Work();
                ErrorOf([&] {
                    TMMDBRecord record;
                    if (whole)
                        db->Reader->Lookup(QString::fromLatin1(address), record);
                    else
                        db->Reader->LookupPath(QString::fromLatin1(address), {"country", "iso_code"}, record);
                });
                EXPECT_LE(db->Reader->Work() - before, bound)
                    << (whole ? "record of " : "path of ") << address << " in " << size << " bytes";
            }
        }
    }
}

// The flat record answers a path the way the JSON does, without building it.
TEST(MMDBReader, RecordFindFollowsAPathOfKeys)
{
    using namespace mm;
    TOpened db(WithValue(Map({
        {String("country"), Map({{String("iso_code"), String("DE")}, {String("names"), Map({})}})},
        {String("list"), Array({Bool(true), String("x")})},
        {String("dup"), UInt16(1)},
        {String("dup"), UInt16(2)},
    })));
    TMMDBRecord record;
    ASSERT_TRUE(db.Reader->Lookup(QStringLiteral("1.2.3.4"), record));
    const TMMDBEntry* code = record.Find({"country", "iso_code"});
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(code->TextView(), "DE");
    EXPECT_EQ(record.Find({"country", "names", "en"}), nullptr);
    EXPECT_EQ(record.Find({"list", "x"}), nullptr);  // an array has no keys
    EXPECT_EQ(record.Find({"missing"}), nullptr);
    ASSERT_NE(record.Find({"dup"}), nullptr);
    EXPECT_EQ(record.Find({"dup"})->UInt, 2u);  // the last of equal keys, as in the JSON
    EXPECT_EQ(record.ToJson()["dup"], 2);
    // One path takes the first of equal keys, as the format's reference reader does.
    TMMDBRecord value;
    ASSERT_TRUE(db.Reader->LookupPath(QStringLiteral("1.2.3.4"), {"dup"}, value));
    EXPECT_EQ(value.Entries.front().UInt, 1u);
    // Not found leaves the record as it was.
    EXPECT_FALSE(db.Reader->Lookup(QStringLiteral("9.9.9.9"), record));
    EXPECT_NE(record.Find({"country", "iso_code"}), nullptr);
}

// The whole tree is checked before a file is installed: a record that leads back
// up the tree, or past the data, is refused; a subtree reached twice, as the
// IPv4-mapped ranges of real files are, is not.
TEST(MMDBReader, CheckTreeRefusesCyclesAndStrayRecords)
{
    const auto build = [](auto extra) {
        TMMDBWriter w(24, 6);
        w.Insert(QStringLiteral("8.8.8.0"), 24, w.AddData(MMCountryRecord("US")));
        w.Insert(QStringLiteral("2001:db8::"), 32, w.AddData(MMCountryRecord("FR")));
        extra(w);
        return w.Build();
    };
    const QByteArray plain = build([](TMMDBWriter&) {});
    // Where IPv4 addresses start in the plain tree; records added later come after it.
    uint32_t ipv4Start = 0;
    {
        TOpened db(plain);
        for (int i = 0; i < 96; ++i)
            ipv4Start = db.Reader->ReadNode(ipv4Start, false);
    }
    const struct {
        const char* name;
        QByteArray bytes;
        const char* error;
    } cases[] = {
        {"plain", plain, ""},
        {"sample", MMDBSampleDatabase(), ""},
        {"shared IPv4 subtree", build([&](TMMDBWriter& w) { w.InsertRecord("::ffff:0:0", 96, ipv4Start); }), ""},
        {"record back to the root", build([](TMMDBWriter& w) { w.InsertRecord("2002::", 16, 0); }),
         "Search tree has a cycle"},
        {"record back to an ancestor",
         build([&](TMMDBWriter& w) { w.InsertRecord("::808:800", 120, ipv4Start); }), "Search tree has a cycle"},
        {"fan-out file", MMDBFanOutDatabase(), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TOpened db(c.bytes);
        EXPECT_EQ(ErrorOf([&] { db.Reader->CheckTree(); }), c.error);
    }
    // Records between the tree and the data, or beyond the data. The path is made
    // first, so that the node count is known when the record is set.
    const auto withRecord = [](auto record) {
        TMMDBWriter w(24, 6);
        w.Insert(QStringLiteral("8.8.8.0"), 24, w.AddData(MMCountryRecord("US")));
        w.InsertRecord(QStringLiteral("2002::"), 16, 0);
        w.InsertRecord(QStringLiteral("2002::"), 16, record(w.NodeCount(), static_cast<uint32_t>(w.DataSection().size())));
        return w.Build();
    };
    const struct {
        const char* name;
        uint32_t (*record)(uint32_t nodes, uint32_t data);
        const char* error;
    } records[] = {
        {"no data", [](uint32_t n, uint32_t) { return n; }, ""},
        {"first data byte", [](uint32_t n, uint32_t) { return n + 16; }, ""},
        {"separator's first byte", [](uint32_t n, uint32_t) { return n + 1; }, "Data record out of range"},
        {"separator's last byte", [](uint32_t n, uint32_t) { return n + 15; }, "Data record out of range"},
        {"just past the data", [](uint32_t n, uint32_t d) { return n + 16 + d; }, "Data record out of range"},
        {"far past the data", [](uint32_t n, uint32_t d) { return n + 16 + d + 100000; }, "Data record out of range"},
    };
    for (const auto& c : records) {
        SCOPED_TRACE(c.name);
        TOpened db(withRecord(c.record));
        EXPECT_EQ(ErrorOf([&] { db.Reader->CheckTree(); }), c.error);
    }
}

namespace {

// The value at path as the JSON of the whole record has it; null when there is none.
json AtPath(json record, std::initializer_list<std::string_view> path)
{
    for (const std::string_view key : path) {
        if (!record.is_object() || !record.contains(key))
            return json();
        record = json(record[std::string(key)]);
    }
    return record;
}

}  // namespace

// One path of a record is the value the whole record holds there, for records of
// every shape: keys and values in place or behind pointers, the wanted key first,
// last or missing, members of every type passed over on the way.
TEST(MMDBReader, OnePathAnswersAsTheWholeRecord)
{
    using namespace mm;
    TMMDBWriter w(28, 6);
    const uint32_t sharedNames = w.AddData(Map({{String("en"), String("Shared")}, {String("de"), String("Geteilt")}}));
    const uint32_t isoKey = w.AddData(String("iso_code"));
    const uint32_t countryKey = w.AddData(String("country"));
    std::vector<uint32_t> records;
    for (int i = 0; i < 40; ++i) {
        const QByteArray code{static_cast<char>('A' + i % 26), static_cast<char>('A' + i / 26)};
        // Members the path passes over: every scalar type, an array, nested maps.
        std::vector<std::pair<QByteArray, QByteArray>> country = {
            {String("geoname_id"), UInt32(1000u + static_cast<uint32_t>(i))},
            {String("confidence"), Double(0.5 * i)},
            {String("rank"), UInt16(static_cast<uint16_t>(i))},
            {String("big"), UInt64(0x123456789ull * i)},
            {String("huge"), UInt128(static_cast<uint64_t>(i), 7)},
            {String("is_in_european_union"), Bool(i % 2 == 0)},
            {String("list"), Array({UInt16(1), String("x"), Map({{String("deep"), Array({Bool(true)})}})})},
            {String("names"), i % 3 == 0 ? Pointer(sharedNames) : Map({{String("en"), String("Country " + code)}})},
        };
        const std::pair<QByteArray, QByteArray> iso{i % 2 ? Pointer(isoKey) : String("iso_code"), String(code)};
        // The code first, last, in the middle, or missing.
        switch (i % 4) {
        case 0: country.insert(country.begin(), iso); break;
        case 1: country.push_back(iso); break;
        case 2: country.insert(country.begin() + 4, iso); break;
        case 3: break;
        }
        const QByteArray countryMap = Map(country);
        const QByteArray value = i % 5 == 0 ? Pointer(w.AddData(countryMap)) : countryMap;
        std::vector<std::pair<QByteArray, QByteArray>> top = {
            {String("continent"), Map({{String("code"), String("EU")}})},
            {i % 2 ? Pointer(countryKey) : String("country"), value},
        };
        if (i % 7 == 0)
            top = {{String("continent"), String("no country here")}};  // no path at all
        if (i % 11 == 0)
            top.push_back({String("registered_country"), value});
        records.push_back(w.AddData(Map(top)));
    }
    std::vector<QString> addresses;
    for (int i = 0; i < 200; ++i) {
        const QString v4 = QStringLiteral("%1.%2.0.0").arg(1 + i).arg(i * 7 % 256);
        w.Insert(v4, 16, records[static_cast<size_t>(i) % records.size()]);
        addresses.push_back(QStringLiteral("%1.%2.3.4").arg(1 + i).arg(i * 7 % 256));
        const QString v6 = QStringLiteral("2001:db8:%1::").arg(i, 0, 16);
        w.Insert(v6, 48, records[static_cast<size_t>(i * 3) % records.size()]);
        addresses.push_back(QStringLiteral("2001:db8:%1::1").arg(i, 0, 16));
    }
    addresses.push_back(QStringLiteral("250.1.1.1"));  // no record
    addresses.push_back(QStringLiteral("2002::1"));
    TOpened db(w.Build());

    const std::initializer_list<std::string_view> paths[] = {
        {"country", "iso_code"}, {"country", "names", "en"}, {"country", "names"}, {"country", "list"},
        {"country", "huge"}, {"continent", "code"}, {"continent"}, {"country", "iso_code", "more"},
        {"missing"}, {"country", "missing"}, {},
    };
    int found = 0;
    for (const QString& address : addresses) {
        SCOPED_TRACE(address.toStdString());
        json whole;
        const bool hasRecord = db.Reader->Lookup(address, whole);
        for (const auto& path : paths) {
            TMMDBRecord value;
            const bool hasValue = db.Reader->LookupPath(address, path, value);
            const json expected = hasRecord ? AtPath(whole, path) : json();
            EXPECT_EQ(hasValue, !expected.is_null());
            if (hasValue) {
                EXPECT_EQ(value.ToJson(), expected);
                ++found;
            }
        }
        // The flat record's Find, which the connections list used, agrees too.
        TMMDBRecord record, value;
        if (db.Reader->Lookup(address, record)) {
            const TMMDBEntry* code = record.Find({"country", "iso_code"});
            ASSERT_EQ(db.Reader->LookupPath(address, {"country", "iso_code"}, value), code != nullptr);
            if (code) {
                EXPECT_EQ(value.Entries.front().TextView(), code->TextView());
            }
        }
    }
    EXPECT_GT(found, 1000);
}

// A path through a damaged or hostile record ends in EMMDBError, whether the
// damage lies on the path or in a member passed over, and costs no more than the
// bounds allow.
TEST(MMDBReader, OnePathThroughDamagedRecordsFailsCleanly)
{
    using namespace mm;
    const auto country = [](const QByteArray& before) {
        return Header(7, 1) + String("country") + Header(7, 2) + before + String("iso_code") + String("DE");
    };
    const QByteArray deep = NestedArrays(100);
    const struct {
        const char* name;
        QByteArray record;
        const char* error;
    } cases[] = {
        {"passed-over text past the section", country(String("a") + Header(2, 60000) + "abc"),
         "Member count exceeds the file"},
        {"passed-over map of 16 million", country(String("a") + Header(7, 16000000)), "Member count exceeds the file"},
        {"passed-over array nested 100 deep", country(String("a") + deep), "Data nested too deeply"},
        {"passed-over pointer out of range", country(String("a") + Pointer(500000, 2)), "Pointer out of range"},
        {"passed-over unknown type", country(String("a") + Header(4, 1) + "x"), "Unknown data type 4"},
        {"passed-over uint16 of 3 bytes", country(String("a") + Header(5, 3) + "abc"),
         "Unsigned 16-bit value longer than 2 bytes"},
        {"passed-over boolean of 2", country(String("a") + Header(14, 2)), "Boolean other than 0 or 1"},
        {"key not a string", country(UInt16(1) + UInt16(2)), "Map key is not a string"},
        {"key pointing at the map", country(Pointer(0, 0) + Bool(true)), "Map key is not a string"},
        {"key pointing at itself", country(Pointer(10, 0) + Bool(true)), "Pointer to a pointer"},
        {"record cut in the code", (Header(7, 1) + String("country") + Header(7, 1) + String("iso_code") + String("DE"))
                                       .chopped(1),
         "Member count exceeds the file"},
        {"record cut in a number passed over",
         (Header(7, 1) + String("country") + Header(7, 2) + String("n") + UInt32(0x01020304)).chopped(2),
         "Member count exceeds the file"},
        {"code not UTF-8", Header(7, 1) + String("country") + Header(7, 1) + String("iso_code") + String("\xff\xfe"),
         "Text is not UTF-8"},
        {"top of an unknown type", Header(15, 4) + QByteArray(4, '\0'), "Unknown data type 15"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TOpened db(WithValue(c.record));
        TMMDBRecord value;
        const std::string error
            = ErrorOf([&] { db.Reader->LookupPath(QStringLiteral("1.2.3.4"), {"country", "iso_code"}, value); });
        EXPECT_EQ(error, c.error);
    }
    TMMDBRecord value;
    // A map whose member points back at the map: a path may go round as often as it
    // names the key, until the nesting bound ends it.
    TOpened loop(WithValue(Header(7, 1) + String("country") + Pointer(0, 0)));
    const std::string_view k = "country";
    EXPECT_EQ(ErrorOf([&] {
                  loop.Reader->LookupPath(QStringLiteral("1.2.3.4"),
                                          {k, k, k, k, k, k, k, k, k, k, k, k, k, k, k, k, k, k, k, k}, value);
              }),
              "Data nested too deeply");
    // A kilobyte built to fan out: one path through it follows one pointer per
    // level (eight levels, then the text), the members passed over are never
    // followed.
    TOpened fan(MMDBFanOutDatabase());
    ASSERT_TRUE(fan.Reader->LookupPath(QStringLiteral("1.2.3.4"), {"a", "h", "a", "h", "a", "h", "a", "h"}, value));
    EXPECT_EQ(value.Entries.front().TextView(), std::string(200, 'x'));
    EXPECT_LE(value.Entries.size(), 1u);
    EXPECT_FALSE(fan.Reader->LookupPath(QStringLiteral("1.2.3.4"), {"a", "z"}, value));
}
