// Network values (parsing, printing, classification, order, CRC-32, masks) and the
// platform-neutral logic of the adapter item and connection table (filters, sort,
// texts, equality and hash), with small fakes instead of the OS. The kernel-backed
// views are tested in net_util_kernel_test.cpp.
#include "core/net_util.h"

#include "core/linux/net_util.h"

#include <gtest/gtest.h>

#include <QString>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace quellix;

namespace {

// EXPECT_TRUE is used because gtest's fatal ASSERT macros need a function returning void. A
// literal that fails to parse is reported with its text, and the calling test then goes on with
// whatever the record holds.
TIPAddr Addr(const char* text)
{
    TIPAddr a;
    EXPECT_TRUE(IPAddrFromStr(QString::fromLatin1(text), a)) << text;
    return a;
}

// Writes each group high byte first, so 0x2001 becomes the bytes 0x20, 0x01 on a host of either
// byte order. At most eight groups fit the sixteen bytes. A shorter list leaves the tail at its
// default of zero, which the mask test relies on when Groups({0xdead}) has to print as "dead::".
TIn6_addr Groups(std::initializer_list<uint16_t> groups)
{
    TIn6_addr a;
    int i = 0;
    for (uint16_t g : groups) {
        a.Bytes[i * 2] = static_cast<uint8_t>(g >> 8);
        a.Bytes[i * 2 + 1] = static_cast<uint8_t>(g & 0xFF);
        ++i;
    }
    return a;
}

}  // namespace

// The exact spelling matters here because later tests compare addresses through their text. Runs
// that touch an end are included: 1 followed by seven zero groups has to give "1::" with both
// colons, and eight zero groups give just "::".
TEST(NetValues, IPv6ToStrCompressesTheFirstLongestZeroRun)
{
    struct Case { TIn6_addr addr; const char* text; } cases[] = {
        {Groups({0x2001, 0xdb8, 0, 0, 0, 0, 0, 1}), "2001:db8::1"},
        {Groups({1, 0, 0, 2, 0, 0, 3, 4}), "1::2:0:0:3:4"},           // equal runs: the first
        {Groups({0x2001, 0xdb8, 0, 1, 1, 1, 1, 1}), "2001:db8::1:1:1:1:1"},  // one zero group too
        {Groups({1, 0, 0, 0, 0, 0, 0, 0}), "1::"},
        {Groups({0, 0, 0, 0, 0, 0, 0, 0}), "::"},
        {Groups({0, 0, 0, 0, 0, 0, 0, 1}), "::1"},
        {Groups({0xFE80, 0, 0, 0, 0, 0, 0, 0x01AB}), "fe80::1ab"},  // lower case, no leading zeros
        {Groups({1, 2, 3, 4, 5, 6, 7, 8}), "1:2:3:4:5:6:7:8"},
        {Groups({0, 0, 0, 0, 0, 0xFFFF, 0x0102, 0x0304}), "::ffff:102:304"},  // never dotted
    };
    for (const auto& c : cases)
        EXPECT_EQ(IPv6ToStr(c.addr), QString::fromLatin1(c.text));
}

TEST(NetValues, IPv4TextKeepsTheStorageOrder)
{
    const uint8_t octets[4] = {192, 168, 1, 1};
    uint32_t v4 = 0;
    // Copying the octets, rather than writing a number, keeps the test independent of the host:
    // the value is 0x0101A8C0 on a little-endian machine and 0xC0A80101 on a big-endian one, while
    // the text is the same.
    std::memcpy(&v4, octets, 4);
    EXPECT_EQ(IPv4ToStr(v4), "192.168.1.1");
    uint32_t parsed = 0;
    // ASSERT stops the test here on failure, so the comparison below never judges a value that was
    // not parsed.
    ASSERT_TRUE(IPv4FromStr("192.168.1.1", parsed));
    EXPECT_EQ(parsed, v4);
}

TEST(NetValues, AddressTextParsesToItsCanonicalFormOrLeavesTheAddressAsItWas)
{
    // expected: the canonical text of the parsed address, or nullptr for a rejection.
    struct Case { const char* text; const char* expected; } cases[] = {
        {"192.168.1.1", "192.168.1.1"},
        {" 192 . 168 .1. 1 ", "192.168.1.1"},
        {"\t192.168.1.1\r\n", "192.168.1.1"},
        {"010.1.1.1", "10.1.1.1"},
        {"0.0.0.0", "0.0.0.0"},
        {"1.2.3", nullptr},
        {"1.2.3.4.5", nullptr},
        {"1.2.3.256", nullptr},
        {"1.2.3.-1", nullptr},
        {"1..2.3", nullptr},
        {"1.2.3.4x", nullptr},
        {"+1.2.3.4", nullptr},
        {"99999999999999999999.1.1.1", nullptr},
        {"", nullptr},
        {"localhost", nullptr},
        {"::", "::"},
        {"::1", "::1"},
        {"1::", "1::"},
        {"fe80::1", "fe80::1"},
        {"FE80::0001", "fe80::1"},
        {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
        {"1:2:3:4::5:6:7:8", "1:2:3:4:5:6:7:8"},  // "::" standing for no group
        {" 2001 : db8 :: 1 ", "2001:db8::1"},
        {":1::", nullptr},
        {"1:::2", nullptr},
        {"1::2::3", nullptr},
        {"12345::", nullptr},
        {"10000::", nullptr},
        {"fe80::1%12", nullptr},
        {"::ffff:1.2.3.4", nullptr},
        {"1:2:3:4:5:6:7", nullptr},
        {"1:2:3:4:5:6:7:8:9", nullptr},
        {"1:2:3:4:5:6:7:", nullptr},
        {":1:2:3:4:5:6:7", nullptr},
        {"g::", nullptr},
        {":", nullptr},
    };
    for (const auto& c : cases) {
        TIPAddr a = IPAddrFromIPv4(0x04030201);  // must survive a failed parse
        // The return value and the record are checked separately, so a parse that reports failure
        // but still changes the address is caught too.
        const bool ok = IPAddrFromStr(QString::fromLatin1(c.text), a);
        if (c.expected == nullptr) {
            EXPECT_FALSE(ok) << '"' << c.text << '"';
            EXPECT_EQ(IPAddrToStr(a), "1.2.3.4") << '"' << c.text << '"';
        } else {
            EXPECT_TRUE(ok) << '"' << c.text << '"';
            EXPECT_EQ(IPAddrToStr(a), QString::fromLatin1(c.expected)) << '"' << c.text << '"';
        }
    }
    EXPECT_EQ(Addr("::").AddrType, atIPv6);
    EXPECT_TRUE(IsUnspecifiedAddr(Addr("::")));
    EXPECT_EQ(Addr("0.0.0.0").AddrType, atIPv4);
}

TEST(NetValues, EveryConstructorZeroFillsTheRecord)
{
    // Hashes read the raw 20 bytes: an IPv4 address must leave the IPv6 tail zero even
    // when the record held an IPv6 address before.
    TIPAddr a = Addr("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff");
    // The record is filled with 0xFF bytes first, so a constructor that set just the four IPv4
    // octets would leave twelve of them behind. On a little-endian host 0x0100007F is stored as 7F
    // 00 00 01, that is 127.0.0.1.
    a = IPAddrFromIPv4(0x0100007F);
    uint8_t raw[sizeof(TIPAddr)];
    std::memcpy(raw, &a, sizeof(raw));
    // The first four bytes are the address type, zero for IPv4, followed by the octets. The twelve
    // values not written out are zero by C++ aggregate initialisation, so the comparison covers
    // the tail as well.
    const uint8_t expected[20] = {0, 0, 0, 0, 0x7F, 0, 0, 1};
    EXPECT_EQ(std::memcmp(raw, expected, sizeof(raw)), 0);
    // Parsing the text and building from the number must give byte-identical records, unused tail
    // included, or the same address could hash to two values.
    const TIPAddr parsed = Addr("127.0.0.1");
    EXPECT_EQ(std::memcmp(&a, &parsed, sizeof(TIPAddr)), 0);
}

TEST(NetValues, Classification)
{
    // One bit for each predicate, so a row states the complete answer for an address: P | B is 4 +
    // 16 = 20. Comparing the whole number also fails when a class that should not apply is
    // reported, which checking just the expected one would miss.
    constexpr unsigned U = 1, L = 2, P = 4, K = 8, B = 16, M = 32, Pub = 64;
    struct Case { const char* text; unsigned flags; } cases[] = {
        {"0.0.0.0", U},
        {"127.0.0.1", L},
        {"127.0.0.2", Pub},  // only exactly 127.0.0.1 is loopback
        {"10.0.0.1", P},
        {"172.16.0.1", P},
        {"172.31.255.254", P},
        {"172.32.0.1", Pub},
        {"192.168.255.255", P | B},
        {"169.254.0.5", Pub},  // the first 256 of 169.254.0.0/16 are not link-local
        {"169.254.1.0", K},
        {"169.254.254.255", K | B},
        {"169.254.255.1", Pub},
        {"10.0.0.255", P | B},       // broadcast whatever the mask
        {"198.51.100.255", B},        // hence not public
        {"224.0.0.1", M},
        {"239.255.255.250", M},
        {"240.0.0.1", Pub},
        {"8.8.8.8", Pub},
        {"::", U},
        {"::1", L},
        {"::2", Pub},
        {"fc00::1", P},
        {"fdff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", P},
        {"fe80::1", K},
        {"febf::1", K},
        {"fec0::1", Pub},
        {"ff02::1", B | M},
        {"ff02:1234::1", B | M},  // the bytes between are not examined
        {"ff05::2", M},
        {"2001:db8::1", Pub},
        // Dual-stack sockets report IPv4 peers as mapped addresses: classified as IPv4.
        {"::ffff:7f00:1", L},
        {"::ffff:a01:203", P},
        {"::ffff:0:0", U},
        {"::ffff:808:808", Pub},
    };
    for (const auto& c : cases) {
        const TIPAddr a = Addr(c.text);
        // In the table Pub never stands beside another bit: an address counts as public when none
        // of the other classes claims it. A new class therefore has to be reflected in
        // IsPublicAddr, or its rows would show two bits.
        const unsigned got = (IsUnspecifiedAddr(a) ? U : 0) | (IsLoopbackAddr(a) ? L : 0)
            | (IsPrivateAddr(a) ? P : 0) | (IsLinkLocalAddr(a) ? K : 0) | (IsBroadcastAddr(a) ? B : 0)
            | (IsMulticastAddr(a) ? M : 0) | (IsPublicAddr(a) ? Pub : 0);
        EXPECT_EQ(got, c.flags) << c.text;
    }
    TIPAddr unknown;
    // 7 is neither of the two address types. Such a record must fall through the predicates as
    // false, with IsPublicAddr not treating "no other class matched" as public, and it prints as
    // empty text.
    unknown.AddrType = static_cast<TAddrType>(7);
    EXPECT_FALSE(IsPublicAddr(unknown) || IsUnspecifiedAddr(unknown) || IsLoopbackAddr(unknown));
    EXPECT_EQ(IPAddrToStr(unknown), QString());
}

TEST(NetValues, MappedAddressesNormaliseToIPv4)
{
    // The last two groups carry the IPv4 octets: c0a8 and 0101 are C0 A8 01 01, that is
    // 192.168.1.1.
    const TIPAddr n = NormalizeIPAddr(Addr("::ffff:c0a8:101"));
    EXPECT_EQ(n.AddrType, atIPv4);
    EXPECT_EQ(IPAddrToStr(n), "192.168.1.1");
    EXPECT_TRUE(IPAddrEqual(n, Addr("192.168.1.1")));
    EXPECT_EQ(IPAddrToStr(NormalizeIPAddr(Addr("::1"))), "::1");
    // This address also has data in its low 32 bits but lacks the ::ffff: prefix, so it must come
    // back unchanged. Looking at the tail alone would not be enough to recognise a mapped address.
    EXPECT_EQ(IPAddrToStr(NormalizeIPAddr(Addr("64:ff9b::1:2"))), "64:ff9b::1:2");
    EXPECT_FALSE(IsIPv4MappedAddr(Addr("1.2.3.4")));
}

TEST(NetValues, Order)
{
    // Octet significance: 9.255.255.255 < 10.0.0.0 although its stored value is larger
    // on a little-endian host.
    EXPECT_TRUE(IPAddrLess(Addr("9.255.255.255"), Addr("10.0.0.0")));
    EXPECT_TRUE(IPAddrGreater(Addr("1.0.0.0"), Addr("0.255.255.255")));
    // The family decides before the bytes do: the highest IPv4 address still sorts below the
    // lowest IPv6 one. This keeps one total order over mixed lists.
    EXPECT_TRUE(IPAddrLess(Addr("255.255.255.255"), Addr("::")));  // IPv4 before IPv6
    EXPECT_FALSE(IPAddrLess(Addr("::"), Addr("0.0.0.0")));
    // The addresses differ first in their second byte, 0x7F against 0x80, so the bytes have to be
    // compared as unsigned. As signed values 0x80 would be negative and the order would turn
    // round.
    EXPECT_TRUE(IPAddrLess(Addr("fe7f:ffff::"), Addr("fe80::")));
    EXPECT_EQ(IPAddrCompare(Addr("10.0.0.2"), Addr("10.0.0.1")), 1);
    EXPECT_EQ(IPAddrCompare(Addr("10.0.0.1"), Addr("10.0.0.2")), -1);
    // Two spellings of one address compare as 0, since the order works on the parsed bytes and not
    // on the text.
    EXPECT_EQ(IPAddrCompare(Addr("2001:db8::1"), Addr("2001:db8:0::1")), 0);
    EXPECT_FALSE(IPAddrEqual(Addr("0.0.0.0"), Addr("::")));
    // Raw IPv6 bytes: all sixteen count, the last one too.
    EXPECT_TRUE(In6AddrEqual(Addr("2001:db8::1").V6, Addr("2001:db8::1").V6));
    EXPECT_FALSE(In6AddrNotEqual(Addr("2001:db8::1").V6, Addr("2001:db8::1").V6));
    EXPECT_TRUE(In6AddrNotEqual(Addr("2001:db8::1").V6, Addr("2001:db8::").V6));
    EXPECT_TRUE(In6AddrNotEqual(Addr("::1").V6, TIn6_addr{}));
    EXPECT_FALSE(In6AddrNotEqual(Addr("::").V6, TIn6_addr{}));

    EXPECT_TRUE(IPAddrInRange(Addr("10.0.0.5"), Addr("10.0.0.1"), Addr("10.0.0.9")));
    EXPECT_TRUE(IPAddrInRange(Addr("10.0.0.9"), Addr("10.0.0.1"), Addr("10.0.0.9")));
    EXPECT_FALSE(IPAddrInRange(Addr("10.0.0.10"), Addr("10.0.0.1"), Addr("10.0.0.9")));
    // An IPv4 address is never inside an IPv6 range, even one as wide as this.
    EXPECT_FALSE(IPAddrInRange(Addr("10.0.0.5"), Addr("::"), Addr("ffff::")));

    // A pair with both ends equal is valid and stands for one address, in line with the inclusive
    // upper end tested above.
    EXPECT_TRUE(IPAddrPairIsValid(IPAddrPair(Addr("10.0.0.1"), Addr("10.0.0.1"))));
    EXPECT_FALSE(IPAddrPairIsValid(IPAddrPair(Addr("10.0.0.2"), Addr("10.0.0.1"))));
    EXPECT_FALSE(IPAddrPairIsValid(IPAddrPair(Addr("0.0.0.0"), Addr("10.0.0.1"))));
    // Here too the order holds, since IPv4 sorts before IPv6. It is the unspecified last address
    // that makes the pair invalid, as the mixed pair ending in ::5 below passes.
    EXPECT_FALSE(IPAddrPairIsValid(IPAddrPair(Addr("10.0.0.1"), Addr("::"))));
    // Valid by the order, yet it holds no address.
    const TIPAddrPair mixed = IPAddrPair(Addr("10.0.0.1"), Addr("::5"));
    EXPECT_TRUE(IPAddrPairIsValid(mixed));
    EXPECT_FALSE(IPAddrInRange(Addr("10.0.0.2"), mixed.First, mixed.Last));
    EXPECT_FALSE(IPAddrInRange(Addr("::2"), mixed.First, mixed.Last));
}

TEST(NetValues, MacText)
{
    // Colons, dashes, dots and no separator at all have to give the same six bytes. Printing uses
    // upper case and puts in no separator unless one is passed.
    const THWAddr mac = HWAddrFromStr("00:11:22:aa:bb:cc");
    EXPECT_EQ(HWAddrToStr(mac), "001122AABBCC");
    EXPECT_EQ(HWAddrToStr(mac, u'-'), "00-11-22-AA-BB-CC");
    for (const char* text : {"00-11-22-AA-BB-CC", "0011.22aa.bbcc", "001122AABBCC"})
        EXPECT_TRUE(HWAddrEqual(HWAddrFromStr(QString::fromLatin1(text)), mac)) << text;
    // Five bytes are too few, and the result is the zero address rather than a partly filled one.
    // There is no separate error result, so a caller sees ZeroHWAddr both for bad text and for a
    // real all-zero address.
    EXPECT_TRUE(HWAddrEqual(HWAddrFromStr("00:11:22:aa:bb"), ZeroHWAddr));
    EXPECT_TRUE(HWAddrEqual(HWAddrFromStr(""), ZeroHWAddr));
    // A pair that is not hexadecimal does not reject the text: "ZZ" is read as 00 and the bytes
    // around it keep their places.
    EXPECT_EQ(HWAddrToStr(HWAddrFromStr("0011ZZaabbcc")), "001100AABBCC");
    // The first byte of the address is the most significant of the 48 bits, so the hexadecimal
    // number reads like the printed text. The all-ones case below checks that the upper 16 bits of
    // the result stay clear.
    EXPECT_EQ(HWAddrToInt(mac), 0x001122AABBCCull);
    EXPECT_EQ(HWAddrToInt(HWAddrFromStr("FF:FF:FF:FF:FF:FF")), 0xFFFFFFFFFFFFull);
}

TEST(NetValues, Crc32)
{
    const char text[] = "123456789";
    // 0xCBF43926 is the well-known check value of CRC-32 for the digits 1 to 9. The length is 9
    // and not sizeof(text), which would count the terminating null as a tenth byte.
    EXPECT_EQ(CRC32(0, text, 9), 0xCBF43926u);
    // The result for the first four digits is passed back in as the start value for the other
    // five. No final step is needed from the caller, so data can be processed in pieces of any
    // size.
    EXPECT_EQ(CRC32(CRC32(0, text, 4), text + 4, 5), 0xCBF43926u);  // chained pieces
    // The two degenerate calls differ on purpose of the test: a null buffer with a length gives 0
    // and drops the running value, while a length of 0, next line, hands the running value back
    // unchanged.
    EXPECT_EQ(CRC32(0x12345678u, nullptr, 5), 0u);                  // absent buffer
    EXPECT_EQ(CRC32(0x12345678u, text, 0), 0x12345678u);
    EXPECT_EQ(CRC32(0, "", 0), 0u);
}

TEST(NetValues, MasksRejectPrefixLengthsOutOfRange)
{
    // Prefix 0 deserves its own row because a 32-bit shift by 32 is undefined in C++, so the empty
    // mask cannot come from a plain shift. 33 and 64 check that IPv4 does not accept lengths that
    // are fine for IPv6.
    struct Case { int prefix; const char* mask; } v4[] = {
        {0, "0.0.0.0"}, {1, "128.0.0.0"}, {24, "255.255.255.0"}, {31, "255.255.255.254"},
        {32, "255.255.255.255"}, {33, nullptr}, {64, nullptr}, {-1, nullptr},
    };
    for (const auto& c : v4) {
        // The preset shows that a rejected prefix leaves the output untouched. Its expected text
        // is made with IPv4ToStr from the same number, so it does not depend on the byte order of
        // the host.
        uint32_t mask = 0xDEADBEEF;
        EXPECT_EQ(IPv4MaskFromPrefix(c.prefix, mask), c.mask != nullptr) << c.prefix;
        EXPECT_EQ(IPv4ToStr(mask), c.mask ? QString::fromLatin1(c.mask) : IPv4ToStr(0xDEADBEEF)) << c.prefix;
    }
    // Lengths that are not a multiple of 8 exercise the partly filled byte: 7 bits give 0xFE, and
    // 65 bits give eight full bytes plus 0x80, printed as the group 8000.
    struct Case6 { int prefix; const char* mask; } v6[] = {
        {0, "::"}, {7, "fe00::"}, {64, "ffff:ffff:ffff:ffff::"}, {65, "ffff:ffff:ffff:ffff:8000::"},
        {128, "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"}, {129, nullptr}, {-1, nullptr},
    };
    for (const auto& c : v6) {
        TIn6_addr mask = Groups({0xdead});
        EXPECT_EQ(IPv6MaskFromPrefix(c.prefix, mask), c.mask != nullptr) << c.prefix;
        EXPECT_EQ(IPv6ToStr(mask), QString::fromLatin1(c.mask ? c.mask : "dead::")) << c.prefix;
    }
}

// The kernel's numbers do not follow the order of the enum, and 3 and 12 both mean SYN_RECEIVED.
// Numbers outside the known ones, up to 255, must give tsNone with empty text and never index past
// the table.
TEST(NetValues, LinuxTcpStatesMapThroughATable)
{
    struct Case { uint8_t number; TNetStatTcpState state; const char* text; } cases[] = {
        {1, tsEstab, "ESTABLISHED"},  {2, tsSynSent, "SYN_SENT"},   {3, tsSynRecv, "SYN_RECEIVED"},
        {4, tsFinWait1, "FIN_WAIT"},  {5, tsFinWait2, "FIN_WAIT2"}, {6, tsTimeWait, "TIME_WAIT"},
        {7, tsClosed, "CLOSED"},      {8, tsCloseWait, "CLOSE_WAIT"}, {9, tsLastAck, "LAST_ACK"},
        {10, tsListen, "LISTENING"},  {11, tsClosing, "CLOSING"},   {12, tsSynRecv, "SYN_RECEIVED"},
        {0, tsNone, ""},              {14, tsNone, ""},             {255, tsNone, ""},
    };
    for (const auto& c : cases) {
        // The cast to int matters for the message: a uint8_t would be streamed as a character, not
        // as a number.
        EXPECT_EQ(TcpStateFromLinux(c.number), c.state) << int(c.number);
        TNetStatItem item;
        item.State = TcpStateFromLinux(c.number);
        EXPECT_EQ(item.GetStateText(), QString::fromLatin1(c.text)) << int(c.number);
    }
}

// ---------------------------------------------------------------------------
// ICMP echo: the request's bytes and the reply classifier, from bytes

namespace {

using TBytes = std::vector<uint8_t>;

// Builds an eight-byte ICMP header: type in byte 0, identifier in 4 and 5, sequence in 6 and 7,
// high byte first. Code and checksum stay zero, so the replies accepted below also show that the
// classifier does not verify a checksum. The same layout serves IPv4 and IPv6 types.
TBytes Icmp(uint8_t type, uint16_t id, uint16_t seq)
{
    TBytes b(8, 0);
    b[0] = type;
    b[4] = static_cast<uint8_t>(id >> 8);
    b[5] = static_cast<uint8_t>(id);
    b[6] = static_cast<uint8_t>(seq >> 8);
    b[7] = static_cast<uint8_t>(seq);
    return b;
}

// Joins layers into one packet. An ICMP error, for example, is an outer IP header, the error's own
// header, the quoted IP header and the quoted request, in that order.
TBytes Concat(std::initializer_list<TBytes> parts)
{
    TBytes out;
    for (const TBytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

TBytes AddressBytes(const char* text)
{
    TIPAddr a;
    EXPECT_TRUE(IPAddrFromStr(QString::fromLatin1(text), a)) << text;
    // The IPv4 octets share storage with the first bytes of V6, so both families are read through
    // V6.Bytes and the type decides whether 4 or 16 bytes count.
    return a.AddrType == atIPv4 ? TBytes(a.V6.Bytes, a.V6.Bytes + 4) : TBytes(a.V6.Bytes, a.V6.Bytes + 16);
}

// An IPv4 header (without options unless extra) from src to dst.
TBytes IPv4(uint8_t ttl, uint8_t protocol, const char* src, const char* dst, size_t optionBytes = 0)
{
    TBytes h(20 + optionBytes, 0);
    // The high half is version 4, the low half the header length in 32-bit words: 20 bytes give
    // 0x45, and 4 option bytes give 24 / 4 = 6, so 0x46. optionBytes must therefore be a multiple
    // of 4, and no more than 40 fits the four bits.
    h[0] = static_cast<uint8_t>(0x40 | ((20 + optionBytes) / 4));
    h[8] = ttl;
    h[9] = protocol;
    const TBytes s = AddressBytes(src);
    const TBytes d = AddressBytes(dst);
    // Source and destination sit at fixed offsets 12 and 16 with any options after them. Length
    // and checksum fields stay zero.
    std::copy(s.begin(), s.end(), h.begin() + 12);
    std::copy(d.begin(), d.end(), h.begin() + 16);
    return h;
}

// The fixed 40-byte IPv6 header: version 6 in the top half of the first byte, the next header in
// byte 6, a hop limit of 64, then the addresses at 8 and 24. It appears in the tests just as a
// quoted header inside ICMPv6 errors; 58 marks the quoted packet as ICMPv6, 17 as UDP.
TBytes IPv6(uint8_t nextHeader, const char* src, const char* dst)
{
    TBytes h(40, 0);
    h[0] = 0x60;
    h[6] = nextHeader;
    h[7] = 64;
    const TBytes s = AddressBytes(src);
    const TBytes d = AddressBytes(dst);
    std::copy(s.begin(), s.end(), h.begin() + 8);
    std::copy(d.begin(), d.end(), h.begin() + 24);
    return h;
}

// Adds the data as big-endian 16-bit words. Over a message whose checksum field is filled in
// correctly the result is 0xFFFF, so the test needs no second implementation of the checksum. A
// last odd byte would be skipped; the request has 8 + 32 = 40 bytes.
uint16_t OnesComplementSum(const uint8_t* data, size_t length)
{
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < length; i += 2)
        sum += static_cast<uint32_t>((data[i] << 8) | data[i + 1]);
    // Folds the carries back into the low 16 bits. It has to loop because a fold can carry again:
    // 0x1FFFF becomes 0x10000 and then 1.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(sum);
}

}  // namespace

TEST(Echo, RequestBytes)
{
    const auto v4 = BuildEchoRequest(false, 0x1234, 0xABCD);
    EXPECT_EQ(v4[0], 8);  // echo request
    EXPECT_EQ(v4[1], 0);
    EXPECT_EQ((TBytes{v4[4], v4[5], v4[6], v4[7]}), (TBytes{0x12, 0x34, 0xAB, 0xCD}));
    // The payload starts after the eight header bytes and is 32 letters long: a to w, 23 of them,
    // then a to i.
    EXPECT_EQ(std::string(v4.begin() + 8, v4.end()), "abcdefghijklmnopqrstuvwabcdefghi");
    EXPECT_EQ(OnesComplementSum(v4.data(), v4.size()), 0xFFFF) << "a valid Internet checksum";

    const auto v6 = BuildEchoRequest(true, 0x1234, 0xABCD);
    EXPECT_EQ(v6[0], 128);
    EXPECT_EQ((TBytes{v6[2], v6[3]}), (TBytes{0, 0})) << "the kernel computes ICMPv6 checksums";
    // From byte 4 on the two requests are the same, so identifier, sequence and payload do not
    // depend on the family; type and checksum lie before that.
    EXPECT_TRUE(std::equal(v4.begin() + 4, v4.end(), v6.begin() + 4));
}

TEST(Echo, RepliesAreToldFromOtherTraffic)
{
    // On a datagram socket the kernel may replace the identifier, so a reply is matched by
    // sequence and sender alone. A raw socket also sees the replies meant for other programs, so
    // there the identifier has to match as well.
    constexpr uint16_t kId = 0x1234;
    constexpr uint16_t kSeq = 0x5678;
    const char* us = "10.77.1.1";
    const char* target = "10.77.1.2";
    // An ICMP error usually comes from a host on the way, so its sender is not compared with the
    // target. What ties it to our echo is the packet it quotes.
    const char* router = "10.77.1.254";
    const char* us6 = "fd77::1";
    const char* target6 = "fd77::2";
    // Quoted behind an error, this must be recognised by its identifier and sequence, while the
    // quoted IP header must name ICMP and our target. If any of these differs, or the quote ends
    // before the eight ICMP bytes, the error is ignored.
    const TBytes request = Icmp(8, kId, kSeq);
    const TBytes request6 = Icmp(128, kId, kSeq);
    struct Case {
        const char* name;
        bool v6;
        // Decides where the ICMP header begins. Raw IPv4 data starts with the IP header, whose
        // length is read from the packet because options can move what follows. Datagram data, and
        // raw IPv6 data, start at the ICMP header itself.
        bool raw;
        TBytes data;
        const char* from;
        TReplyKind kind;
        int32_t ttl;  // -1: untouched
    } cases[] = {
        {"datagram reply", false, false, Icmp(0, kId, kSeq), target, TReplyKind::Echo, -1},
        {"datagram reply, id rewritten by the kernel", false, false, Icmp(0, 0x0001, kSeq), target, TReplyKind::Echo,
         -1},
        {"datagram reply to another echo", false, false, Icmp(0, kId, kSeq + 1), target, TReplyKind::None, -1},
        {"datagram reply from another host", false, false, Icmp(0, kId, kSeq), router, TReplyKind::None, -1},
        {"datagram, too short", false, false, TBytes(7, 0), target, TReplyKind::None, -1},
        {"raw reply with its TTL", false, true, Concat({IPv4(61, 1, target, us), Icmp(0, kId, kSeq)}), target,
         TReplyKind::Echo, 61},
        {"raw reply behind IP options", false, true, Concat({IPv4(60, 1, target, us, 4), Icmp(0, kId, kSeq)}),
         target, TReplyKind::Echo, 60},
        {"raw reply of another program", false, true, Concat({IPv4(61, 1, target, us), Icmp(0, kId + 1, kSeq)}),
         target, TReplyKind::None, 61},
        {"raw: our own request on lo", false, true, Concat({IPv4(64, 1, us, us), request}), us, TReplyKind::None, 64},
        {"raw: unreachable quoting our echo", false, true,
         Concat({IPv4(63, 1, router, us), Icmp(3, 0, 0), IPv4(64, 1, us, target), request}), router,
         TReplyKind::Failure, 63},
        {"raw: unreachable quoting another echo", false, true,
         Concat({IPv4(63, 1, router, us), Icmp(3, 0, 0), IPv4(64, 1, us, target), Icmp(8, kId, kSeq + 1)}), router,
         TReplyKind::None, 63},
        {"raw: unreachable quoting our echo to someone else", false, true,
         Concat({IPv4(63, 1, router, us), Icmp(3, 0, 0), IPv4(64, 1, us, router), request}), router,
         TReplyKind::None, 63},
        {"raw: unreachable quoting a UDP datagram", false, true,
         Concat({IPv4(63, 1, router, us), Icmp(3, 3, 0), IPv4(64, 17, us, target), request}), router,
         TReplyKind::None, 63},
        {"raw: time exceeded, quote cut short", false, true,
         Concat({IPv4(63, 1, router, us), Icmp(11, 0, 0), IPv4(64, 1, us, target)}), router, TReplyKind::None, 63},
        {"raw: shorter than an IP header", false, true, TBytes(19, 0x45), target, TReplyKind::None, -1},
        {"datagram IPv6 reply", true, false, Icmp(129, kId, kSeq), target6, TReplyKind::Echo, -1},
        {"datagram IPv6 reply from another host", true, false, Icmp(129, kId, kSeq), us6, TReplyKind::None, -1},
        {"datagram IPv6 error (those come on the error queue)", true, false,
         Concat({Icmp(1, 0, 0), IPv6(58, us6, target6), request6}), target6, TReplyKind::None, -1},
        {"raw IPv6 reply", true, true, Icmp(129, kId, kSeq), target6, TReplyKind::Echo, -1},
        {"raw IPv6 unreachable quoting our echo", true, true, Concat({Icmp(1, 0, 0), IPv6(58, us6, target6), request6}),
         "fd77::fe", TReplyKind::Failure, -1},
        {"raw IPv6 unreachable quoting UDP", true, true, Concat({Icmp(1, 0, 0), IPv6(17, us6, target6), request6}),
         "fd77::fe", TReplyKind::None, -1},
        {"raw IPv6 error, quote cut short", true, true, Concat({Icmp(3, 0, 0), IPv6(58, us6, target6)}), "fd77::fe",
         TReplyKind::None, -1},
    };
    for (const Case& c : cases) {
        // Adds the case's name to any failure inside the loop, as the line number alone would not
        // tell the rows apart.
        SCOPED_TRACE(c.name);
        TEcho e;
        e.V6 = c.v6;
        e.Raw = c.raw;
        e.Id = kId;
        e.Seq = kSeq;
        IPAddrFromStr(QString::fromLatin1(c.v6 ? target6 : target), e.Target);
        TIPAddr from;
        IPAddrFromStr(QString::fromLatin1(c.from), from);
        // -1 stands for "not written". Raw IPv4 packets report the TTL of the outer header even
        // when the answer is None, as with 61 for another program's reply. Datagram and IPv6 data
        // carry no such header and leave the value alone.
        int32_t ttl = -1;
        EXPECT_EQ(ClassifyEchoReply(e, c.data.data(), c.data.size(), from, ttl), c.kind);
        EXPECT_EQ(ttl, c.ttl);
    }
}

// ---------------------------------------------------------------------------
// Adapter item

namespace {

// Replaces the query for the wireless network with a plain field, so ToString can be tested
// without an adapter. It works because ToString gets the name through this virtual call.
class TFakeIfItem : public TIfItem {
public:
    using TIfItem::TIfItem;
    QString Network;
    QString GetNetworkName() const override { return Network; }
};

}  // namespace

TEST(IfItem, TextShowsTheWirelessNetworkOnlyWhenThereIsOne)
{
    // With nothing but the constructor's name set, both texts fall back to that name.
    TFakeIfItem item(QStringLiteral("wlan0"));
    EXPECT_EQ(item.GetDisplayName(), "wlan0");
    EXPECT_EQ(item.ToString(), "wlan0");
    item.DisplayName = QStringLiteral("Laptop Wi-Fi");
    item.Network = QStringLiteral("VG");
    EXPECT_EQ(item.ToString(), "Laptop Wi-Fi");  // not wireless: no network shown
    item.IsWireless = true;
    EXPECT_EQ(item.ToString(), QString::fromUtf8("Laptop Wi-Fi \u2192 VG"));
    // The item is still wireless here, so an empty network name by itself must remove the arrow as
    // well as the name.
    item.Network.clear();
    EXPECT_EQ(item.ToString(), "Laptop Wi-Fi");
    // Checked at compile time. Byte and packet counters of 32 bits would wrap after 4 GiB or about
    // 4.3 billion packets.
    static_assert(sizeof(item.InOctets) == 8 && sizeof(item.OutUcastPkts) == 8, "64-bit counters");
}

// ---------------------------------------------------------------------------
// Connection table

namespace {

// A plain aggregate, so the rows can be written as brace lists; the order of the fields is the
// order of the values in kRows. An empty module stands for a connection whose program is unknown.
struct TRow {
    const char* local;
    const char* remote;
    uint16_t localPort;
    uint16_t remotePort;
    uint8_t protocol;
    TNetStatTcpState state;
    uint32_t pid;
    const char* module;
};

// Feeds fixed rows through the table's own add filter, as a platform would.
class TFakeNetStat : public TNetStat {
public:
    std::vector<TRow> Rows;
    void Refresh() override
    {
        // Neither clears nor sorts: Update empties the table before the rows arrive and orders
        // them afterwards. Add may drop a row, so the table can end up shorter than Rows.
        for (const TRow& r : Rows) {
            const QString module = QString::fromLatin1(r.module);
            Add(Addr(r.local), Addr(r.remote), r.localPort, r.remotePort, r.protocol, r.state, r.pid, module,
                module.isEmpty() ? QString() : QStringLiteral("/usr/bin/") + module);
        }
    }
    // Gives one line for each item in table order, so a comparison checks filter, order and texts
    // together. An empty module leaves a leading space and an item without a state a trailing one,
    // which is why some expected lines begin or end with a space.
    QStringList Texts() const
    {
        QStringList out;
        for (const auto& item : *this)
            out << QStringLiteral("%1 %2 %3 %4 %5")
                       .arg(item->ModuleName,
                            item->Protocol == kProtocolTcp ? QStringLiteral("tcp") : QStringLiteral("udp"),
                            item->GetLocalEndpoint(), item->GetRemoteEndpoint(), item->GetStateText());
        return out;
    }
};

// Ten rows, of which three are dropped under any settings used here: cupsd and Xorg for a loopback
// address on either side, and the firefox row with local port 0. The other seven depend on the
// options of the test.
const std::vector<TRow> kRows = {
    {"10.0.0.5", "93.184.216.34", 50000, 443, kProtocolTcp, tsEstab, 40, "firefox"},
    {"0.0.0.0", "0.0.0.0", 22, 0, kProtocolTcp, tsListen, 1, "sshd"},
    {"10.0.0.5", "93.184.216.34", 50001, 443, kProtocolTcp, tsTimeWait, 0, ""},
    {"127.0.0.1", "0.0.0.0", 631, 0, kProtocolTcp, tsListen, 7, "cupsd"},     // loopback local
    {"::", "::1", 6000, 7000, kProtocolTcp, tsEstab, 7, "Xorg"},              // loopback remote
    {"127.0.0.2", "0.0.0.0", 53, 0, kProtocolTcp, tsListen, 9, "Resolved"},   // not loopback
    {"10.0.0.5", "0.0.0.0", 0, 0, kProtocolTcp, tsSynSent, 40, "firefox"},    // port 0
    {"0.0.0.0", "0.0.0.0", 68, 0, kProtocolUdp, tsNone, 3, "dhclient"},
    {"fe80::1", "::", 546, 0, kProtocolUdp, tsNone, 0, ""},                   // unowned UDP
    {"fe80::1", "fe80::2", 40000, 22, kProtocolTcp, tsCloseWait, 40, "FireFox"},
};

}  // namespace

TEST(NetStat, FiltersAndSortsLikeTheConnectionsWindow)
{
    TFakeNetStat table;
    table.Rows = kRows;
    // Drops rows with PID 0. The unowned UDP row shows this option at work, since the state filter
    // lets UDP through; the TIME_WAIT row would be removed by either.
    table.HideUnowned = true;
    // Orders by module name without regard to case: "Resolved" comes after "firefox" and before
    // "sshd", where a case-sensitive order would put the capital R first.
    table.SortBy = 1;
    // Filters apply to TCP: dhclient is UDP with tsNone and stays, while the "FireFox" row in
    // CLOSE_WAIT goes.
    table.StateFilter = TcpStateBit(tsListen) | TcpStateBit(tsEstab);
    // 36 is 4 + 32, one bit for each of the two states. Pinning the number catches a change to the
    // state values or to TcpStateBit.
    ASSERT_EQ(table.StateFilter, 36);
    table.Update();
    EXPECT_EQ(table.Texts(), QStringList({
                                 "dhclient udp 0.0.0.0:68 *:* ",
                                 "firefox tcp 10.0.0.5:50000 93.184.216.34:443 ESTABLISHED",
                                 "Resolved tcp 127.0.0.2:53 0.0.0.0:0 LISTENING",
                                 "sshd tcp 0.0.0.0:22 0.0.0.0:0 LISTENING",
                             }));
}

TEST(NetStat, WithoutFiltersKeepsUnownedAndEveryStateSortedByPid)
{
    // The options keep their defaults, so unowned rows and every state pass and the order is by
    // PID: 0, 0, 1, 3, 9, 40, 40. Rows with the same PID are expected in the order in which they
    // were added.
    TFakeNetStat table;
    table.Rows = kRows;
    table.Update();
    QStringList got = table.Texts();
    EXPECT_EQ(got, QStringList({
                       " tcp 10.0.0.5:50001 93.184.216.34:443 TIME_WAIT",
                       " udp [fe80::1]:546 *:* ",
                       "sshd tcp 0.0.0.0:22 0.0.0.0:0 LISTENING",
                       "dhclient udp 0.0.0.0:68 *:* ",
                       "Resolved tcp 127.0.0.2:53 0.0.0.0:0 LISTENING",
                       "firefox tcp 10.0.0.5:50000 93.184.216.34:443 ESTABLISHED",
                       "FireFox tcp [fe80::1]:40000 [fe80::2]:22 CLOSE_WAIT",
                   }));
    // Update starts from an empty table each time.
    table.Update();
    EXPECT_EQ(table.Count(), got.size());
}

TEST(NetStat, EqualityHashAndAssignment)
{
    TNetStatItem a;
    a.LocalAddr = Addr("192.168.1.5");
    a.RemoteAddr = Addr("2001:db8::1");
    a.LocalPort = 443;
    a.RemotePort = 50000;
    a.State = tsEstab;
    a.PID = 1234;
    a.ModuleName = QStringLiteral("nginx");
    a.ModulePath = QStringLiteral("/usr/sbin/nginx");

    TNetStatItem b;
    // The argument is the destination: a is copied into b.
    a.AssignTo(b);
    EXPECT_TRUE(a.Equals(b));
    EXPECT_EQ(a.GetHashCode(), b.GetHashCode());

    // The same address reached another way (a record that held an IPv6 address first)
    // hashes the same: the record is zero-filled.
    b.LocalAddr = Addr("ffff::ffff");
    b.LocalAddr = IPAddrFromIPv4(a.LocalAddr.V4);
    EXPECT_EQ(a.GetHashCode(), b.GetHashCode());

    // Equality and hash are case-sensitive, unlike the sort by module name.
    b.ModuleName = QStringLiteral("NGINX");
    EXPECT_FALSE(a.Equals(b));
    EXPECT_NE(a.GetHashCode(), b.GetHashCode());

    // Each field takes part.
    const uint32_t base = a.GetHashCode();
    // The bound has to match the number of cases. A case added without raising it would never run,
    // and a pass without a case would leave c equal to a and fail.
    for (int field = 0; field < 5; ++field) {
        TNetStatItem c;
        // A fresh full copy on each pass makes the changed field the only difference, so a failure
        // points at that field by its number.
        a.AssignTo(c);
        switch (field) {
        case 0: c.Protocol = kProtocolUdp; break;
        case 1: c.RemotePort = 50001; break;
        case 2: c.PID = 1235; break;
        case 3: c.ModulePath.clear(); break;
        case 4: c.RemoteAddr = Addr("2001:db8::2"); break;
        }
        EXPECT_FALSE(a.Equals(c)) << field;
        // Unequal items may share a hash in general; the test asks just that these particular
        // changes alter it, which they would not if the field were left out of the hash.
        EXPECT_NE(c.GetHashCode(), base) << field;
    }
    EXPECT_EQ(a.GetLocalEndpoint(), "192.168.1.5:443");
    // The brackets keep the port's colon apart from those of the IPv6 address.
    EXPECT_EQ(a.GetRemoteEndpoint(), "[2001:db8::1]:50000");
}

// ---------------------------------------------------------------------------
// Factories

namespace {
// Answers from fixed values without touching the network. Ping fills in the time and TTL whatever
// it returns and succeeds for loopback addresses alone, ignoring the timeout, while ResolveHWAddr
// gives one fixed address for any input.
class TScriptedPing : public TPing {
public:
    bool Ping(const TIPAddr& addr, uint32_t, uint32_t& roundTripMs, int32_t& ttl) override
    {
        roundTripMs = 7;
        ttl = 64;
        return IsLoopbackAddr(addr);
    }
    bool ResolveHWAddr(const TIPAddr&, THWAddr& mac) override
    {
        mac = HWAddrFromStr("02:00:00:00:00:01");
        return true;
    }
};
}  // namespace

TEST(NetFactories, TestsCanInstallFakes)
{
    // The factory is state shared by the whole process, and the free functions below reach the
    // fake through it. The checks up to the reset are EXPECT, not ASSERT, so a failure cannot
    // leave the test early with the fake still installed.
    TPing::SetPlatformFactory([] { return std::make_unique<TScriptedPing>(); });
    uint32_t rtt = 0;
    int32_t ttl = 0;
    EXPECT_TRUE(PingAddrEx(Addr("127.0.0.1"), 100, rtt, ttl));
    // Both outputs start at 0, so 7 and 64 can have come only from the fake.
    EXPECT_EQ(rtt, 7u);
    EXPECT_EQ(ttl, 64);
    THWAddr mac;
    EXPECT_TRUE(ResolveHWAddr(Addr("10.0.0.1"), mac));
    EXPECT_EQ(HWAddrToStr(mac), "020000000001");
    // A null factory brings back the built-in one. Without this, later tests in the same process
    // would get the scripted ping.
    TPing::SetPlatformFactory(nullptr);
    // The temporary owner returned by CreatePlatform lives until the whole check has been
    // evaluated, so get() may be used here, but the pointer must not be kept beyond it.
    EXPECT_NE(dynamic_cast<TPlatformPing*>(TPing::CreatePlatform().get()), nullptr);
    EXPECT_NE(dynamic_cast<TPlatformNetStat*>(TNetStat::CreatePlatform().get()), nullptr);
}
