// Portable half of the network values and views: address parsing, printing,
// classification and order, CRC-32, and the platform-neutral parts of the adapter
// list, connection table and pinger (filters, sort, hash, texts, factories).
// The OS reads live in the platform half (core/linux/net_util.cpp).
#include "core/net_util.h"

#include "general/singleton.h"
#include "general/str_format.h"

#include <QtEndian>
#include <algorithm>
#include <cstring>
#include <exception>

namespace quellix {

namespace {

// First dotted octet first, whatever the host's byte order.
std::array<uint8_t, 4> Octets(uint32_t v4)
{
    std::array<uint8_t, 4> o{};
    std::memcpy(o.data(), &v4, 4);
    return o;
}

uint32_t FromOctets(const std::array<uint8_t, 4>& o)
{
    // Inverse of Octets: the bytes go back as they lie, with no swap, so the result is again in
    // network order.
    uint32_t v4 = 0;
    std::memcpy(&v4, o.data(), 4);
    return v4;
}

// Host-order number with the first octet most significant, for ordering.
uint32_t V4Number(uint32_t v4)
{
    return qFromBigEndian(v4);
}

QString WithoutWhiteSpace(const QString& text)
{
    // Only the six ASCII blanks the parsers promise to drop; other Unicode spaces stay
    // and make the text fail, as any other foreign character does.
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'\t' || u == u'\n' || u == u'\v' || u == u'\f' || u == u'\r' || u == u' ')
            continue;
        out.append(c);
    }
    return out;
}

int HexDigit(QChar c)
{
    // Both letter cases count. The result is 0 to 15, or -1 for a foreign character, which callers
    // must test before using it as a number.
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

bool ParseDecimalOctet(const QString& part, uint8_t& value)
{
    // An empty part comes from two neighbouring dots or from a dot at either end of the address.
    // Leading zeros are read as decimal, so "010" is 10, not octal 8.
    if (part.isEmpty())
        return false;
    unsigned v = 0;
    for (QChar c : part) {
        if (c < u'0' || c > u'9')
            return false;
        v = v * 10 + static_cast<unsigned>(c.unicode() - u'0');
        if (v > 255)  // also stops overflow on long runs of digits
            return false;
    }
    value = static_cast<uint8_t>(v);
    return true;
}

bool ParseHexGroup(const QString& part, uint16_t& value)
{
    // With at most four digits v cannot exceed 0xFFFF, so the cast below loses nothing and the
    // loop needs no range test.
    if (part.isEmpty() || part.size() > 4)
        return false;
    unsigned v = 0;
    for (QChar c : part) {
        const int d = HexDigit(c);
        if (d < 0)
            return false;
        v = v * 16 + static_cast<unsigned>(d);
    }
    value = static_cast<uint16_t>(v);
    return true;
}

void SetGroup(TIn6_addr& a, int group, uint16_t value)
{
    // High byte first, as on the wire: group 1 with 0x0DB8 puts 0x0D in byte 2 and 0xB8 in byte 3.
    // Group reads it back the same way.
    a.Bytes[group * 2] = static_cast<uint8_t>(value >> 8);
    a.Bytes[group * 2 + 1] = static_cast<uint8_t>(value & 0xFF);
}

uint16_t Group(const TIn6_addr& a, int group)
{
    return static_cast<uint16_t>((a.Bytes[group * 2] << 8) | a.Bytes[group * 2 + 1]);
}

// Family order first (IPv4 before IPv6), then the address as an unsigned number.
int CompareRaw(const TIPAddr& a, const TIPAddr& b)
{
    if (a.AddrType != b.AddrType)
        return a.AddrType < b.AddrType ? -1 : 1;
    if (a.AddrType == atIPv4) {
        const uint32_t x = V4Number(a.V4);
        const uint32_t y = V4Number(b.V4);
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    // The bytes are in network order, so comparing them from the front is the same as comparing
    // two 128-bit unsigned numbers. memcmp promises just a sign, hence the reduction to -1, 0 or
    // 1.
    const int c = std::memcmp(a.V6.Bytes, b.V6.Bytes, 16);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

std::array<uint32_t, 256> MakeCrcTable()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        // One step per bit, lowest bit first, with the polynomial in its bit-reversed form. The
        // entry is what byte n contributes after its eight bits have been shifted out, which lets
        // CRC32 take a whole byte per lookup.
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
        table[n] = c;
    }
    return table;
}

// Filled during static initialisation and const from then on, so threads calling CRC32 share it
// without a lock.
const std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

}  // namespace

// ---------------------------------------------------------------------------
// Constructors and text

TIPAddr IPAddrFromIPv4(uint32_t v4)
{
    // Only the member that AddrType names carries the address. The comparisons, texts and hash
    // here look at AddrType first and then read V4 or V6 accordingly.
    TIPAddr a;
    a.AddrType = atIPv4;
    a.V4 = v4;
    return a;
}

TIPAddr IPAddrFromIn6(const TIn6_addr& v6)
{
    TIPAddr a;
    a.AddrType = atIPv6;
    a.V6 = v6;
    return a;
}

QString IPv4ToStr(uint32_t v4)
{
    const auto o = Octets(v4);
    return QStringLiteral("%1.%2.%3.%4").arg(o[0]).arg(o[1]).arg(o[2]).arg(o[3]);
}

QString IPv6ToStr(const TIn6_addr& v6)
{
    // Longest run of zero groups; a single zero group counts, the first of equal runs wins.
    int runStart = -1;
    int runLength = 0;
    for (int i = 0; i < 8;) {
        if (Group(v6, i) != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && Group(v6, j) == 0)
            ++j;
        // The strict comparison keeps the first of equal runs. 2001:db8:0:0:1:0:0:1 has two runs
        // of length 2, at groups 2 and 5, and prints as 2001:db8::1:0:0:1.
        if (j - i > runLength) {
            runStart = i;
            runLength = j - i;
        }
        i = j;
    }
    QString out;
    for (int i = 0; i < 8;) {
        // The group before the run has already written its own colon, so one more completes the
        // "::"; a run at the very start has nothing before it and needs both. 2001:db8::1 grows as
        // "2001:", "db8:", ":", "1". Eight zero groups give "::" and end the loop at once.
        if (i == runStart) {
            out += (i == 0) ? QStringLiteral("::") : QStringLiteral(":");
            i += runLength;
            continue;
        }
        out += QString::number(Group(v6, i), 16);
        if (i < 7)
            out += u':';
        ++i;
    }
    return out.toLower();
}

QString IPAddrToStr(const TIPAddr& addr)
{
    switch (addr.AddrType) {
    case atIPv4:
        return IPv4ToStr(addr.V4);
    case atIPv6:
        return IPv6ToStr(addr.V6);
    }
    // Reached when AddrType holds neither family; the text is then empty.
    return QString();
}

bool IPv4FromStr(const QString& text, uint32_t& v4)
{
    // split keeps empty parts, so "1.2.3.4." yields five and is refused, while "1..2.3" yields
    // four and fails on the empty one.
    const QStringList parts = WithoutWhiteSpace(text).split(u'.');
    if (parts.size() != 4)
        return false;
    // Parsed into a local first: v4 is written after the fourth octet has passed, so a failed call
    // leaves the caller's value alone.
    std::array<uint8_t, 4> o{};
    for (int i = 0; i < 4; ++i)
        if (!ParseDecimalOctet(parts[i], o[static_cast<size_t>(i)]))
            return false;
    v4 = FromOctets(o);
    return true;
}

bool IPv6FromStr(const QString& text, TIn6_addr& v6)
{
    const QString s = WithoutWhiteSpace(text);
    const qsizetype n = s.size();
    // The shortest address is "::", and the length test also makes s[1] and s[n - 2] below valid.
    // ":::" must be refused here, because the later search for a second "::" starts two characters
    // on and would miss an overlapping one.
    if (n < 2 || !s.contains(u':') || s.contains(QStringLiteral(":::")))
        return false;
    // A single colon at either end has no group beside it; there it must be part of a "::".
    if (s.startsWith(u':') && s[1] != u':')
        return false;
    if (s.endsWith(u':') && s[n - 2] != u':')
        return false;
    const qsizetype firstDouble = s.indexOf(QStringLiteral("::"));
    const bool hasDouble = firstDouble >= 0;
    // With two gaps it would be open how many zero groups each stands for.
    if (hasDouble && s.indexOf(QStringLiteral("::"), firstDouble + 2) >= 0)
        return false;

    const QStringList parts = s.split(u':');
    const qsizetype count = parts.size();
    // Without "::" there must be exactly eight groups. With it up to nine parts are possible,
    // since a gap at an end yields two empty parts: "1:2:3:4:5:6:7::" splits into seven groups and
    // two empties.
    if (count == 0 || (hasDouble && count > 9) || (!hasDouble && count != 8))
        return false;

    // Filled from both ends: from group 0 up to the first empty part, then from group 7 backwards
    // to the next empty one. 2001:db8::1 sets groups 0 and 1 going forward and group 7 going back.
    // The groups of the gap are not written, so this relies on a fresh TIn6_addr being zero.
    TIn6_addr a;
    qsizetype forward = 0;
    for (; forward < count; ++forward) {
        if (parts[forward].isEmpty())
            break;
        uint16_t g = 0;
        if (forward > 7 || !ParseHexGroup(parts[forward], g))
            return false;
        SetGroup(a, static_cast<int>(forward), g);
    }
    if (forward < count) {
        if (!hasDouble)
            return false;
        int group = 7;
        for (qsizetype k = count - 1; k > forward; --k) {
            // The second empty part of a "::" at an end stops the walk. For "1::" that happens at
            // the first step, and groups 1 to 7 stay zero.
            if (parts[k].isEmpty())
                break;
            uint16_t g = 0;
            // group may come down to the first group not filled from the front, but not below it,
            // so the two halves cannot overwrite each other.
            if (group < forward || !ParseHexGroup(parts[k], g))
                return false;
            SetGroup(a, group--, g);
        }
    }
    // Assigned after the last check, so a refused text leaves the caller's address unchanged.
    v6 = a;
    return true;
}

bool IPAddrFromStr(const QString& text, TIPAddr& addr)
{
    // No text satisfies both parsers: the IPv4 one accepts digits and dots, the IPv6 one demands a
    // colon and refuses dots. A mapped text such as ::ffff:c0a8:109 therefore stays an IPv6
    // address until NormalizeIPAddr turns it into IPv4.
    uint32_t v4 = 0;
    if (IPv4FromStr(text, v4)) {
        addr = IPAddrFromIPv4(v4);
        return true;
    }
    TIn6_addr v6;
    if (IPv6FromStr(text, v6)) {
        addr = IPAddrFromIn6(v6);
        return true;
    }
    return false;
}

QString HWAddrToStr(const THWAddr& mac, QChar separator)
{
    static const char kHex[] = "0123456789ABCDEF";
    QString out;
    // Twelve digits and five separators. With a null separator the text is the twelve digits
    // alone.
    out.reserve(17);
    for (size_t i = 0; i < mac.Bytes.size(); ++i) {
        if (i > 0 && !separator.isNull())
            out += separator;
        out += QLatin1Char(kHex[mac.Bytes[i] >> 4]);
        out += QLatin1Char(kHex[mac.Bytes[i] & 0x0F]);
    }
    return out;
}

THWAddr HWAddrFromStr(const QString& text)
{
    QString s = text;
    // Separators are dropped wherever they stand, so 00-1A-2B-3C-4D-5E, 00:1A:2B:3C:4D:5E and
    // 001A.2B3C.4D5E give the same address. Other characters, blanks included, stay and count
    // towards the length of 12 tested below.
    s.remove(u'-').remove(u':').remove(u'.');
    THWAddr mac;
    if (s.size() != 12)
        return mac;
    for (int i = 0; i < 6; ++i) {
        const int hi = HexDigit(s[i * 2]);
        const int lo = HexDigit(s[i * 2 + 1]);
        // A pair with a foreign character turns into a zero byte and the other bytes are kept. A
        // text of the wrong length has already returned the fresh THWAddr above.
        mac.Bytes[static_cast<size_t>(i)] = (hi < 0 || lo < 0) ? 0 : static_cast<uint8_t>(hi * 16 + lo);
    }
    return mac;
}

// ---------------------------------------------------------------------------
// Mapped addresses and masks

bool IsIPv4MappedAddr(const TIPAddr& addr)
{
    if (addr.AddrType != atIPv6)
        return false;
    // The prefix ::ffff:0:0/96: ten zero bytes and two of 0xFF, followed by the four bytes of the
    // IPv4 address.
    static const uint8_t kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    return std::memcmp(addr.V6.Bytes, kPrefix, 12) == 0;
}

TIPAddr NormalizeIPAddr(const TIPAddr& addr)
{
    // Dual-stack sockets report IPv4 peers in the mapped form. The classification tests below pass
    // their address through here first, so that ::ffff:c0a8:109 is judged as 192.168.1.9. The last
    // four bytes are already in network order and are copied without a swap.
    if (!IsIPv4MappedAddr(addr))
        return addr;
    uint32_t v4 = 0;
    std::memcpy(&v4, addr.V6.Bytes + 12, 4);
    return IPAddrFromIPv4(v4);
}

bool IPv4MaskFromPrefix(int prefixLength, uint32_t& mask)
{
    if (prefixLength < 0 || prefixLength > 32)
        return false;
    const uint32_t host = prefixLength == 0 ? 0u : (0xFFFFFFFFu << (32 - prefixLength));
    mask = qToBigEndian(host);
    return true;
}

bool IPv6MaskFromPrefix(int prefixLength, TIn6_addr& mask)
{
    if (prefixLength < 0 || prefixLength > 128)
        return false;
    TIn6_addr m;
    for (int i = 0; i < 16; ++i) {
        // How many of the prefix's bits fall into byte i. For prefix 20 that is 8, 8, 4 and then
        // 0; shifting 0xFF00 right by these and keeping the low byte gives FF, FF, F0 and 00.
        const int bits = std::clamp(prefixLength - i * 8, 0, 8);
        m.Bytes[i] = static_cast<uint8_t>(0xFF00u >> bits);
    }
    mask = m;
    return true;
}

// ---------------------------------------------------------------------------
// Comparison

bool IPAddrEqual(const TIPAddr& a, const TIPAddr& b)
{
    if (a.AddrType != b.AddrType)
        return false;
    if (a.AddrType == atIPv4)
        return a.V4 == b.V4;
    return std::memcmp(a.V6.Bytes, b.V6.Bytes, 16) == 0;
}

bool IPAddrGreater(const TIPAddr& a, const TIPAddr& b) { return CompareRaw(a, b) > 0; }
bool IPAddrLess(const TIPAddr& a, const TIPAddr& b) { return CompareRaw(a, b) < 0; }

int IPAddrCompare(const TIPAddr& a, const TIPAddr& b)
{
    // 0 comes out exactly when IPAddrEqual holds, since both compare family and bytes as they
    // stand.
    if (IPAddrGreater(a, b))
        return 1;
    if (IPAddrLess(a, b))
        return -1;
    return 0;
}

bool IPAddrInRange(const TIPAddr& addr, const TIPAddr& low, const TIPAddr& high)
{
    // CompareRaw puts IPv4 below IPv6, so without this test a range with ends of different
    // families would match addresses of both. Both ends belong to the range; with low above high
    // nothing matches.
    if (addr.AddrType != low.AddrType || addr.AddrType != high.AddrType)
        return false;
    return !IPAddrLess(addr, low) && !IPAddrGreater(addr, high);
}

TIPAddrPair IPAddrPair(const TIPAddr& first, const TIPAddr& last)
{
    // The ends are taken as given, neither checked nor swapped; IPAddrPairIsValid is the test for
    // them.
    TIPAddrPair p;
    p.First = first;
    p.Last = last;
    return p;
}

bool IPAddrPairIsValid(const TIPAddrPair& pair)
{
    // A pair with equal ends is valid and stands for one address.
    return !IsUnspecifiedAddr(pair.First) && !IsUnspecifiedAddr(pair.Last)
        && !IPAddrGreater(pair.First, pair.Last);
}

bool In6AddrEqual(const TIn6_addr& a, const TIn6_addr& b)
{
    return std::memcmp(a.Bytes, b.Bytes, 16) == 0;
}

bool In6AddrNotEqual(const TIn6_addr& a, const TIn6_addr& b) { return !In6AddrEqual(a, b); }

bool HWAddrEqual(const THWAddr& a, const THWAddr& b) { return a.Bytes == b.Bytes; }

uint64_t HWAddrToInt(const THWAddr& mac)
{
    // The first byte ends up most significant, so 00-00-00-00-01-02 becomes 258 and distinct MACs
    // give distinct numbers. TNetSelectionDict uses the result as its map key, which makes its
    // items run in the MACs' byte order.
    uint64_t v = 0;
    for (uint8_t b : mac.Bytes)
        v = (v << 8) | b;
    return v;
}

// ---------------------------------------------------------------------------
// Classification

bool IsUnspecifiedAddr(const TIPAddr& addr)
{
    const TIPAddr a = NormalizeIPAddr(addr);
    if (a.AddrType == atIPv4)
        return a.V4 == 0;
    if (a.AddrType == atIPv6)
        return In6AddrEqual(a.V6, TIn6_addr());
    return false;
}

bool IsLoopbackAddr(const TIPAddr& addr)
{
    const TIPAddr a = NormalizeIPAddr(addr);
    if (a.AddrType == atIPv4)
        return Octets(a.V4) == std::array<uint8_t, 4>{127, 0, 0, 1};
    if (a.AddrType == atIPv6) {
        TIn6_addr loop;
        loop.Bytes[15] = 1;
        return In6AddrEqual(a.V6, loop);
    }
    return false;
}

bool IsPrivateAddr(const TIPAddr& addr)
{
    const TIPAddr a = NormalizeIPAddr(addr);
    // 10.0.0.0-10.255.255.255, 172.16.0.0-172.31.255.255, 192.168.0.0-192.168.255.255;
    // fc00:: to fdff:ffff:ffff:ffff:ffff:ffff:ffff:ffff.
    if (a.AddrType == atIPv4) {
        const auto o = Octets(a.V4);
        return o[0] == 10 || (o[0] == 172 && o[1] >= 16 && o[1] <= 31) || (o[0] == 192 && o[1] == 168);
    }
    if (a.AddrType == atIPv6)
        return a.V6.Bytes[0] == 0xFC || a.V6.Bytes[0] == 0xFD;
    return false;
}

bool IsLinkLocalAddr(const TIPAddr& addr)
{
    const TIPAddr a = NormalizeIPAddr(addr);
    // 169.254.1.0-169.254.254.255 (the first and last 256 addresses of 169.254.0.0/16
    // are reserved); fe80:: to febf:ffff:ffff:ffff:ffff:ffff:ffff:ffff.
    if (a.AddrType == atIPv4) {
        const auto o = Octets(a.V4);
        return o[0] == 169 && o[1] == 254 && o[2] >= 1 && o[2] <= 254;
    }
    // The mask looks at the top two bits of the second byte, which must be 10. That admits 0x80 to
    // 0xBF, the range fe80::/10.
    if (a.AddrType == atIPv6)
        return a.V6.Bytes[0] == 0xFE && (a.V6.Bytes[1] & 0xC0) == 0x80;
    return false;
}

bool IsBroadcastAddr(const TIPAddr& addr)
{
    const TIPAddr a = NormalizeIPAddr(addr);
    if (a.AddrType == atIPv4)
        return Octets(a.V4)[3] == 255;  // whatever the mask: the adapter's mask is not known here
    // IPv6 has no broadcast; the all-nodes group ff02::1 takes its place. The test looks at the
    // first two bytes and the last.
    if (a.AddrType == atIPv6)
        return a.V6.Bytes[0] == 0xFF && a.V6.Bytes[1] == 0x02 && a.V6.Bytes[15] == 0x01;
    return false;
}

bool IsMulticastAddr(const TIPAddr& addr)
{
    const TIPAddr a = NormalizeIPAddr(addr);
    if (a.AddrType == atIPv4) {
        const uint8_t first = Octets(a.V4)[0];
        return first >= 224 && first <= 239;
    }
    if (a.AddrType == atIPv6)
        return a.V6.Bytes[0] == 0xFF;
    return false;
}

bool IsPublicAddr(const TIPAddr& addr)
{
    // The tests below answer false for a family they do not know, so without this line such an
    // address would pass them all and count as public.
    if (addr.AddrType != atIPv4 && addr.AddrType != atIPv6)
        return false;
    return !IsUnspecifiedAddr(addr) && !IsLoopbackAddr(addr) && !IsPrivateAddr(addr)
        && !IsLinkLocalAddr(addr) && !IsBroadcastAddr(addr) && !IsMulticastAddr(addr);
}

uint32_t CRC32(uint32_t crc, const void* buffer, size_t length)
{
    // A null buffer gives 0 whatever crc was passed in, so a running checksum is lost; a length of
    // 0 with a real buffer returns crc unchanged.
    if (buffer == nullptr)
        return 0;
    const auto* p = static_cast<const uint8_t*>(buffer);
    // Inverting on the way in undoes the inversion on the way out of the previous call, so sums
    // can be chained: CRC32(CRC32(0, a), b) equals the sum over a followed by b. AddressChecksum
    // and GetHashCode rely on this. The nine characters "123456789", started from 0, give
    // 0xCBF43926.
    uint32_t c = ~crc;
    for (size_t i = 0; i < length; ++i)
        c = kCrcTable[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    return ~c;
}

// ---------------------------------------------------------------------------
// Adapter list

TIfItem::TIfItem(const QString& name) : Name(name) {}
TIfItem::~TIfItem() = default;

QString TIfItem::GetDisplayName() const
{
    return DisplayName.isEmpty() ? Name : DisplayName;
}

QString TIfItem::ToString() const
{
    // A wireless adapter whose network name is empty falls back to its plain display name, so no
    // arrow is left pointing at nothing.
    if (IsWireless) {
        const QString network = GetNetworkName();
        if (!network.isEmpty())
            return Format(QStringLiteral("%s \u2192 %s"), {GetDisplayName(), network});
    }
    return GetDisplayName();
}

namespace {
// The three holders start with the platform half's creators, and SetPlatformFactory hands them
// another. CreatePlatform goes through them, and so do the free functions DefaultIPv4Gateways,
// PingAddrEx and ResolveHWAddr.
TPlatformFactory<TIfList> g_ifLists{CreatePlatformIfList};
TPlatformFactory<TNetStat> g_netStats{CreatePlatformNetStat};
TPlatformFactory<TPing> g_pings{CreatePlatformPing};
}  // namespace

TIfList::~TIfList() = default;

std::unique_ptr<TIfList> TIfList::CreatePlatform() { return g_ifLists.Create(); }

void TIfList::SetPlatformFactory(TFactory factory) { g_ifLists.Set(std::move(factory)); }

// Drops the items the list owns, so pointers obtained from Find or Add must not be used
// afterwards.
void TIfList::Refresh() { m_items.clear(); }

TIfItem* TIfList::Find(const QString& name) const
{
    // Compares Name, not the display name, and with regard to case. Add does not check for
    // duplicates; the first match wins.
    for (const auto& item : m_items)
        if (item->Name == name)
            return item.get();
    return nullptr;
}

TIfItem* TIfList::Add(std::unique_ptr<TIfItem> item)
{
    // The list takes ownership. The returned pointer outlives later additions, because growing the
    // list moves the owning pointers and not the items.
    m_items.push_back(std::move(item));
    return m_items.back().get();
}

QStringList DefaultIPv4Gateways(const TIfList& interfaces)
{
    QStringList gateways;
    for (const auto& item : interfaces)
        for (const TIPAddr& gateway : item->Gateways)
            if (gateway.AddrType == atIPv4 && gateway.V4 != 0 && !gateways.contains(IPv4ToStr(gateway.V4)))
                gateways << IPv4ToStr(gateway.V4);
    return gateways;
}

QStringList DefaultIPv4Gateways()
{
    // A list that cannot be read names no gateway: nothing is trusted for being one.
    try {
        const std::unique_ptr<TIfList> interfaces = TIfList::CreatePlatform();
        // A missing list and one that throws a std::exception end the same way, with an empty
        // result.
        return interfaces ? DefaultIPv4Gateways(*interfaces) : QStringList();
    } catch (const std::exception&) {
        return QStringList();
    }
}

// ---------------------------------------------------------------------------
// Connection table

namespace {

void AppendLE(QByteArray& out, uint64_t value, int bytes)
{
    // Lowest byte first whatever the host's order: port 8080, 0x1F90, with two bytes appends 90
    // 1F. That keeps GetHashCode independent of the machine.
    for (int i = 0; i < bytes; ++i)
        out.append(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The address record as 20 raw bytes: family, three zero bytes, 16 address bytes of
// which an IPv4 address uses the first four.
void AppendAddr(QByteArray& out, const TIPAddr& a)
{
    out.append(static_cast<char>(a.AddrType));
    out.append(3, '\0');
    if (a.AddrType == atIPv4) {
        out.append(reinterpret_cast<const char*>(&a.V4), 4);
        // The padding keeps both families at 20 bytes, so the fields after an address sit at the
        // same offset in every record that is hashed.
        out.append(12, '\0');
    } else {
        out.append(reinterpret_cast<const char*>(a.V6.Bytes), 16);
    }
}

QString EndpointText(const TIPAddr& addr, uint16_t port)
{
    const QString text = IPAddrToStr(addr);
    return (addr.AddrType == atIPv6 ? QStringLiteral("[%1]").arg(text) : text)
        + u':' + QString::number(port);
}

// ASCII letters only, as the table's module names are compared for sorting.
int CompareAsciiNoCase(const QString& a, const QString& b)
{
    // Decided by the first differing code unit of the common length, else the shorter text comes
    // first: "app" before "app2". Characters outside A to Z compare by their UTF-16 value, with no
    // locale involved.
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        char16_t x = a[i].unicode();
        char16_t y = b[i].unicode();
        if (x >= u'A' && x <= u'Z')
            x = static_cast<char16_t>(x + 32);
        if (y >= u'A' && y <= u'Z')
            y = static_cast<char16_t>(y + 32);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

template <typename T>
int Cmp(T a, T b)
{
    // Comparing instead of subtracting: the difference of two unsigned 32-bit PIDs would wrap
    // around and give the wrong sign.
    return a < b ? -1 : (a > b ? 1 : 0);
}

}  // namespace

bool TNetStatItem::Equals(const TNetStatItem& o) const
{
    // Looks at the same nine fields as GetHashCode, so equal items have equal hashes; a field
    // added to one must go into the other. Module names count with their case here, unlike in
    // Sort.
    return Protocol == o.Protocol && State == o.State && IPAddrEqual(LocalAddr, o.LocalAddr)
        && IPAddrEqual(RemoteAddr, o.RemoteAddr) && LocalPort == o.LocalPort && RemotePort == o.RemotePort
        && PID == o.PID && ModuleName == o.ModuleName && ModulePath == o.ModulePath;
}

uint32_t TNetStatItem::GetHashCode() const
{
    QByteArray bytes;
    // The fixed part takes 50 bytes: two for protocol and state, 40 for the addresses, four for
    // the ports and four for the PID.
    bytes.reserve(64);
    AppendLE(bytes, Protocol, 1);
    AppendLE(bytes, State, 1);
    AppendAddr(bytes, LocalAddr);
    AppendAddr(bytes, RemoteAddr);
    AppendLE(bytes, LocalPort, 2);
    AppendLE(bytes, RemotePort, 2);
    AppendLE(bytes, PID, 4);
    // The sum over the fixed part is the starting value for the texts, path before name. Another
    // order of fields or texts would change the hash.
    uint32_t crc = CRC32(0, bytes.constData(), static_cast<size_t>(bytes.size()));
    // Texts hash as their UTF-16 code units, little-endian; an empty text is skipped.
    for (const QString* text : {&ModulePath, &ModuleName}) {
        if (text->isEmpty())
            continue;
        QByteArray units;
        units.reserve(text->size() * 2);
        for (QChar c : *text)
            AppendLE(units, c.unicode(), 2);
        crc = CRC32(crc, units.constData(), static_cast<size_t>(units.size()));
    }
    return crc;
}

void TNetStatItem::AssignTo(TNetStatItem& dest) const
{
    dest = *this;
}

QString TNetStatItem::GetLocalEndpoint() const
{
    return EndpointText(LocalAddr, LocalPort);
}

QString TNetStatItem::GetRemoteEndpoint() const
{
    // UDP has no connection and so no remote end to show; whatever RemoteAddr and RemotePort hold
    // is ignored.
    if (Protocol == kProtocolUdp)
        return QStringLiteral("*:*");
    return EndpointText(RemoteAddr, RemotePort);
}

QString TNetStatItem::GetStateText() const
{
    // Indexed by State, so the order must follow the enumeration; a State of 0 gives an empty
    // text. The test below keeps larger values from reading past the table.
    static const char* const kTexts[] = {"",           "CLOSED",     "LISTENING", "SYN_SENT",
                                         "SYN_RECEIVED", "ESTABLISHED", "FIN_WAIT",  "FIN_WAIT2",
                                         "CLOSE_WAIT", "CLOSING",    "LAST_ACK",  "TIME_WAIT"};
    if (State > tsTimeWait)
        return QString();
    return QString::fromLatin1(kTexts[State]);
}

TNetStat::~TNetStat() = default;

std::unique_ptr<TNetStat> TNetStat::CreatePlatform() { return g_netStats.Create(); }

void TNetStat::SetPlatformFactory(TFactory factory) { g_netStats.Set(std::move(factory)); }

void TNetStat::Update()
{
    // The table is emptied before the read and sorted after it, since Add appends rows in the
    // order they arrive.
    Clear();
    Refresh();
    Sort();
}

void TNetStat::Clear() { m_items.clear(); }

void TNetStat::Add(const TIPAddr& localAddr, const TIPAddr& remoteAddr, uint16_t localPort,
                   uint16_t remotePort, uint8_t protocol, TNetStatTcpState state, uint32_t pid,
                   const QString& moduleName, const QString& modulePath)
{
    if (localPort == 0 || IsLoopbackAddr(localAddr) || IsLoopbackAddr(remoteAddr))
        return;
    // A row with either a module name or a path counts as owned and stays.
    if (HideUnowned && moduleName.isEmpty() && modulePath.isEmpty())
        return;
    // A StateFilter of 0 lets every state through, and UDP rows are not filtered by state. States
    // beyond tsTimeWait are dropped before TcpStateBit is asked about them.
    if (protocol == kProtocolTcp && StateFilter != 0
        && (state > tsTimeWait || (StateFilter & TcpStateBit(state)) == 0))
        return;
    auto item = std::make_unique<TNetStatItem>();
    item->LocalAddr = localAddr;
    item->RemoteAddr = remoteAddr;
    item->LocalPort = localPort;
    item->RemotePort = remotePort;
    item->Protocol = protocol;
    item->State = state;
    item->PID = pid;
    item->ModuleName = moduleName;
    item->ModulePath = modulePath;
    m_items.push_back(std::move(item));
}

void TNetStat::Sort()
{
    // 0 sorts by PID and 1 by module name; with other values the protocol is the first key. The
    // keys after it break ties, so connections of one process keep a steady order from one update
    // to the next.
    const uint8_t sortBy = SortBy;
    auto compare = [sortBy](const TNetStatItem& a, const TNetStatItem& b) {
        int c = 0;
        if (sortBy == 0)
            c = Cmp(a.PID, b.PID);
        else if (sortBy == 1)
            c = CompareAsciiNoCase(a.ModuleName, b.ModuleName);
        if (c == 0)
            c = Cmp(a.Protocol, b.Protocol);
        if (c == 0)
            c = Cmp(a.State, b.State);
        if (c == 0)
            c = IPAddrCompare(a.LocalAddr, b.LocalAddr);
        if (c == 0)
            c = Cmp(a.LocalPort, b.LocalPort);
        if (c == 0)
            c = IPAddrCompare(a.RemoteAddr, b.RemoteAddr);
        if (c == 0)
            c = Cmp(a.RemotePort, b.RemotePort);
        return c;
    };
    // Rows can tie although they differ, for instance in the module path, or in the PID when
    // sorted by name. The stable sort leaves those in the order they were added.
    std::stable_sort(m_items.begin(), m_items.end(),
                     [&](const auto& a, const auto& b) { return compare(*a, *b) < 0; });
}

// ---------------------------------------------------------------------------
// Ping

TPing::~TPing() = default;

std::unique_ptr<TPing> TPing::CreatePlatform() { return g_pings.Create(); }

void TPing::SetPlatformFactory(TFactory factory) { g_pings.Set(std::move(factory)); }

bool PingAddr(const TIPAddr& addr, uint32_t timeoutMs, uint32_t& roundTripMs)
{
    // Needed by PingAddrEx but of no interest to this caller, so it is dropped.
    int32_t ttl = 0;
    return PingAddrEx(addr, timeoutMs, roundTripMs, ttl);
}

bool PingAddrEx(const TIPAddr& addr, uint32_t timeoutMs, uint32_t& roundTripMs, int32_t& ttl)
{
    // A new pinger for each call, freed on return. Without one the answer is false, and
    // roundTripMs and ttl keep the caller's values.
    const auto ping = TPing::CreatePlatform();
    return ping && ping->Ping(addr, timeoutMs, roundTripMs, ttl);
}

bool ResolveHWAddr(const TIPAddr& addr, THWAddr& mac)
{
    const auto ping = TPing::CreatePlatform();
    if (!ping) {
        // Without a pinger the caller gets the zero address rather than whatever mac held before.
        // The return value is still what tells success, and the network monitor's ResolveMacs
        // skips a gateway on false.
        mac = ZeroHWAddr;
        return false;
    }
    return ping->ResolveHWAddr(addr, mac);
}

}  // namespace quellix
