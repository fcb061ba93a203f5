// Network values of the engine (IPv4/IPv6 addresses, ranges, MAC addresses, CRC-32)
// and the three platform views of the network state: the adapter list, the
// connection table and ICMP echo with neighbour resolution. The value functions are
// pure; the views are abstract here and made by a factory (Linux: core/linux/).
// Nothing here is shared between threads: each user creates its own list or pinger.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace quellix {

// ---------------------------------------------------------------------------
// Values

enum TAddrType : uint8_t { atIPv4 = 0, atIPv6 = 1 };

// An IPv6 address, network byte order (first byte most significant).
struct TIn6_addr {
    uint8_t Bytes[16] = {};
};

// An IPv4 or IPv6 address. Every way of making one zero-fills the whole record, so
// equal addresses are equal byte for byte: V4 shares its storage with the first four
// bytes of V6 and the remaining twelve stay zero. V4 holds the octets as the OS's
// IPv4 address structure does: the first dotted octet is the lowest-addressed byte.
struct TIPAddr {
    TIPAddr() : V6() {}
    TAddrType AddrType = atIPv4;
    uint8_t Reserved[3] = {};  // always zero; hashes read these bytes too
    union {
        uint32_t V4;
        TIn6_addr V6;
    };
};
static_assert(sizeof(TIPAddr) == 20, "the connection hash reads the 20-byte record");

// Inclusive address range.
struct TIPAddrPair {
    TIPAddr First;
    TIPAddr Last;
};

using THWBytes = std::array<uint8_t, 6>;
// MAC address, bytes in the order they are written.
struct THWAddr {
    THWBytes Bytes{};
};
// Stands for "no MAC" wherever none was learned.
inline constexpr THWAddr ZeroHWAddr{};

using TIPAddrList = QList<TIPAddr>;
using TIPAddrPairList = QList<TIPAddrPair>;

// Constructors and text.
TIPAddr IPAddrFromIPv4(uint32_t v4);
TIPAddr IPAddrFromIn6(const TIn6_addr& v6);
QString IPv4ToStr(uint32_t v4);
QString IPv6ToStr(const TIn6_addr& v6);  // compressed lower case, never embedded IPv4
QString IPAddrToStr(const TIPAddr& addr);  // empty for an unknown family
// The parsers remove white space anywhere in the text; out values are written only
// on success. IPv4 parts are plain decimal digits (no sign, no radix prefix).
bool IPv4FromStr(const QString& text, uint32_t& v4);
bool IPv6FromStr(const QString& text, TIn6_addr& v6);
bool IPAddrFromStr(const QString& text, TIPAddr& addr);  // IPv4 first, then IPv6
// Upper-case hex pairs; the separator goes between bytes when not null.
QString HWAddrToStr(const THWAddr& mac, QChar separator = QChar());
// Removes "-", ":" and "."; exactly 12 characters give a MAC (a pair that is not hex
// gives 0), anything else the zero MAC. Never fails.
THWAddr HWAddrFromStr(const QString& text);

// A dual-stack socket reports IPv4 peers as ::ffff:a.b.c.d. These give the IPv4
// address such a value stands for; any other value comes back unchanged.
bool IsIPv4MappedAddr(const TIPAddr& addr);
TIPAddr NormalizeIPAddr(const TIPAddr& addr);

// Masks from a prefix length. A length outside 0..32 (0..128) is rejected: false,
// the out value untouched.
bool IPv4MaskFromPrefix(int prefixLength, uint32_t& mask);
bool IPv6MaskFromPrefix(int prefixLength, TIn6_addr& mask);

// Comparison. Within a family addresses compare as unsigned numbers, first byte most
// significant; every IPv4 address is less than every IPv6 address.
bool IPAddrEqual(const TIPAddr& a, const TIPAddr& b);
bool IPAddrGreater(const TIPAddr& a, const TIPAddr& b);
bool IPAddrLess(const TIPAddr& a, const TIPAddr& b);
int IPAddrCompare(const TIPAddr& a, const TIPAddr& b);  // 1, -1 or 0
bool IPAddrInRange(const TIPAddr& addr, const TIPAddr& low, const TIPAddr& high);
TIPAddrPair IPAddrPair(const TIPAddr& first, const TIPAddr& last);
bool IPAddrPairIsValid(const TIPAddrPair& pair);
bool In6AddrEqual(const TIn6_addr& a, const TIn6_addr& b);
bool In6AddrNotEqual(const TIn6_addr& a, const TIn6_addr& b);
bool HWAddrEqual(const THWAddr& a, const THWAddr& b);
uint64_t HWAddrToInt(const THWAddr& mac);  // 48-bit, first byte most significant

// Classification. An IPv4-mapped IPv6 address is classified as the IPv4 address it
// stands for. Every test is false for an unknown family.
bool IsUnspecifiedAddr(const TIPAddr& addr);
bool IsLoopbackAddr(const TIPAddr& addr);  // exactly 127.0.0.1 or ::1
bool IsPrivateAddr(const TIPAddr& addr);
bool IsLinkLocalAddr(const TIPAddr& addr);
bool IsBroadcastAddr(const TIPAddr& addr);
bool IsMulticastAddr(const TIPAddr& addr);
bool IsPublicAddr(const TIPAddr& addr);

inline bool operator==(const TIPAddr& a, const TIPAddr& b) { return IPAddrEqual(a, b); }
inline bool operator==(const TIn6_addr& a, const TIn6_addr& b) { return In6AddrEqual(a, b); }
inline bool operator==(const THWAddr& a, const THWAddr& b) { return HWAddrEqual(a, b); }

// IEEE 802.3 CRC-32 as zlib computes it. Chain calls by passing the previous result;
// start from 0. A null buffer gives 0 whatever the running value.
uint32_t CRC32(uint32_t crc, const void* buffer, size_t length);

// ---------------------------------------------------------------------------
// Adapter list

// One network interface as the last refresh saw it. The counters are 64-bit: Linux
// keeps 64-bit interface counters, so they never wrap in practice.
class TIfItem {
public:
    explicit TIfItem(const QString& name = QString());
    virtual ~TIfItem();
    TIfItem(const TIfItem&) = delete;
    TIfItem& operator=(const TIfItem&) = delete;

    QString Name;         // identifies the adapter everywhere (Linux: the interface name)
    QString DisplayName;  // Linux: the interface alias, else the name
    uint32_t IfIndex = 0;
    THWAddr MAC;
    bool IsWireless = false;
    uint64_t InOctets = 0;
    uint64_t OutOctets = 0;
    uint64_t InUcastPkts = 0;
    uint64_t OutUcastPkts = 0;
    QList<uint32_t> IPv4Addrs;   // network order
    QList<uint32_t> IPv4Masks;   // entry i is the mask of IPv4Addrs entry i
    QList<TIn6_addr> IPv6Addrs;
    TIPAddrList Gateways;        // IPv4 and IPv6, in the OS's order

    QString GetDisplayName() const;  // DisplayName, or Name when empty
    // "display name → network name" for a joined wireless adapter, else the display name.
    virtual QString ToString() const;
    // The wireless network the adapter is joined to, or empty.
    virtual QString GetNetworkName() const = 0;
};

// The adapters that are up and have a physical address, loopback excluded. A new
// platform list is already filled; the registry makes a fresh one every second.
class TIfList {
public:
    using TFactory = std::function<std::unique_ptr<TIfList>()>;

    virtual ~TIfList();
    TIfList(const TIfList&) = delete;
    TIfList& operator=(const TIfList&) = delete;

    // A new, filled list of the platform (or of the factory a test installed).
    static std::unique_ptr<TIfList> CreatePlatform();
    // Replaces what CreatePlatform makes (tests); an empty function restores the
    // platform's. Set it before any thread creates lists.
    static void SetPlatformFactory(TFactory factory);

    // Empties the list; a platform list then refills it. Never throws for OS errors.
    virtual void Refresh();

    int Count() const { return static_cast<int>(m_items.size()); }
    TIfItem* Items(int index) const { return m_items[static_cast<size_t>(index)].get(); }
    TIfItem* Find(const QString& name) const;  // by Name, case-sensitive; null when absent
    auto begin() const { return m_items.begin(); }
    auto end() const { return m_items.end(); }

protected:
    // A subclass's constructor calls Refresh, so the list is filled on creation.
    TIfList() = default;
    TIfItem* Add(std::unique_ptr<TIfItem> item);

private:
    std::vector<std::unique_ptr<TIfItem>> m_items;
};

// The IPv4 gateways of the adapters' default routes, as text, adapter by adapter
// without repeats; empty when there are none or the adapters cannot be read.
QStringList DefaultIPv4Gateways(const TIfList& interfaces);
QStringList DefaultIPv4Gateways();

// ---------------------------------------------------------------------------
// Connection table

// TCP endpoint state. The numbers are this program's own; each platform maps its
// states through a table (Linux numbers them differently).
enum TNetStatTcpState : uint8_t {
    tsNone = 0,
    tsClosed = 1,
    tsListen = 2,
    tsSynSent = 3,
    tsSynRecv = 4,
    tsEstab = 5,
    tsFinWait1 = 6,
    tsFinWait2 = 7,
    tsCloseWait = 8,
    tsClosing = 9,
    tsLastAck = 10,
    tsTimeWait = 11,
};

// Bit n of a state filter stands for state n: tsListen and tsEstab give 36.
constexpr uint16_t TcpStateBit(TNetStatTcpState state) { return static_cast<uint16_t>(1u << state); }

inline constexpr uint8_t kProtocolTcp = 0;
inline constexpr uint8_t kProtocolUdp = 1;

// One TCP or UDP endpoint with its owning process.
class TNetStatItem {
public:
    TIPAddr LocalAddr;
    TIPAddr RemoteAddr;   // UDP: the unspecified address of the local family
    uint16_t LocalPort = 0;
    uint16_t RemotePort = 0;  // host order; 0 for UDP
    uint8_t Protocol = kProtocolTcp;
    TNetStatTcpState State = tsNone;  // tsNone for UDP
    uint32_t PID = 0;
    QString ModuleName;  // empty when the OS gives none
    QString ModulePath;

    bool Equals(const TNetStatItem& other) const;
    // CRC-32 over the fields in a fixed little-endian layout (see net_util.cpp);
    // the connections window recognises an endpoint across refreshes by it.
    uint32_t GetHashCode() const;
    void AssignTo(TNetStatItem& dest) const;

    QString GetLocalEndpoint() const;   // 192.168.1.5:443, [fe80::1]:53
    QString GetRemoteEndpoint() const;  // "*:*" for UDP
    QString GetStateText() const;
};

class TNetStat {
public:
    using TFactory = std::function<std::unique_ptr<TNetStat>()>;

    virtual ~TNetStat();
    TNetStat(const TNetStat&) = delete;
    TNetStat& operator=(const TNetStat&) = delete;

    static std::unique_ptr<TNetStat> CreatePlatform();  // empty
    static void SetPlatformFactory(TFactory factory);

    bool HideUnowned = false;  // skip endpoints with neither module name nor path
    uint8_t SortBy = 0;        // 0 process id, 1 module name (ASCII case-insensitive), else none
    uint16_t StateFilter = 0;  // TcpStateBit set; empty keeps every TCP state

    // Empties the list, refreshes and sorts.
    void Update();
    // Appends the OS's endpoints through Add.
    virtual void Refresh() = 0;
    // Applies the filters, then appends one endpoint.
    void Add(const TIPAddr& localAddr, const TIPAddr& remoteAddr, uint16_t localPort,
             uint16_t remotePort, uint8_t protocol, TNetStatTcpState state, uint32_t pid,
             const QString& moduleName, const QString& modulePath);
    void Sort();
    void Clear();

    int Count() const { return static_cast<int>(m_items.size()); }
    TNetStatItem* Items(int index) const { return m_items[static_cast<size_t>(index)].get(); }
    auto begin() const { return m_items.begin(); }
    auto end() const { return m_items.end(); }

protected:
    TNetStat() = default;

private:
    std::vector<std::unique_ptr<TNetStatItem>> m_items;
};

// ---------------------------------------------------------------------------
// ICMP echo and neighbour resolution

class TPing {
public:
    using TFactory = std::function<std::unique_ptr<TPing>()>;

    virtual ~TPing();
    static std::unique_ptr<TPing> CreatePlatform();
    static void SetPlatformFactory(TFactory factory);

    // One echo, waiting at most timeoutMs. True for an echo reply. A failure reply
    // (destination unreachable and the like) gives false but writes roundTripMs;
    // with no reply at all nothing is written. IPv6 gives ttl 0. Never throws.
    virtual bool Ping(const TIPAddr& addr, uint32_t timeoutMs, uint32_t& roundTripMs, int32_t& ttl) = 0;
    // The MAC of a neighbour, resolving it when the OS does not know it yet.
    // False and the zero MAC when it cannot be resolved.
    virtual bool ResolveHWAddr(const TIPAddr& addr, THWAddr& mac) = 0;

protected:
    TPing() = default;
};

// Each makes a pinger for one call and frees it.
bool PingAddr(const TIPAddr& addr, uint32_t timeoutMs, uint32_t& roundTripMs);
bool PingAddrEx(const TIPAddr& addr, uint32_t timeoutMs, uint32_t& roundTripMs, int32_t& ttl);
bool ResolveHWAddr(const TIPAddr& addr, THWAddr& mac);

// The platform objects, defined by the platform half (core/linux/net_util.cpp).
std::unique_ptr<TIfList> CreatePlatformIfList();
std::unique_ptr<TNetStat> CreatePlatformNetStat();
std::unique_ptr<TPing> CreatePlatformPing();

}  // namespace quellix
