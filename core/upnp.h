// Internet gateways found with SSDP: one discovery thread searches from every local
// IPv4 address about once a minute, fetches each replying gateway's device
// description and keeps its WAN counter services (WANCommonInterfaceConfig) in a
// locked two-level table; the UPnP router source reads the counters with SOAP.
// Descriptions and control URLs are used only on the host that replied, over plain
// http, with time-outs and size caps, and never while the table is locked.
#pragma once

#include "general/date_time.h"
#include "general/threading.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

namespace quellix {

inline constexpr char kUPnPCounterService[] = "urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1";

// A counter query that got no usable answer ("Operation aborted"). Why says which
// kind of failure it was, as the log names it: "HTTP status 500", "time-out", an
// unreadable answer, or the transfer's own error.
class EUPnPAbort : public std::runtime_error {
public:
    explicit EUPnPAbort(QString why = QStringLiteral("no answer"))
        : std::runtime_error("Operation aborted"), m_why(std::move(why))
    {
    }
    const QString& Why() const { return m_why; }

private:
    QString m_why;
};
// What a failed poll is called whose answer came with status 200 but held no value
// (a body that is not XML, an empty one, SOAP without the value, or no number).
inline constexpr char kUnreadableAnswer[] = "unreadable answer";

// One WAN counter service of a gateway.
class TUPnPServiceItem {
public:
    static constexpr int kQueryTimeoutMs = 1000;

    QString ServiceId;
    QString ControlURL;  // absolute, http, on the host that answered the search
    QString Name;        // the gateway's friendly name

    // One SOAP request for "Get" + name; the low 32 bits of the reply's value, 0 when
    // the reply lacks it. Raises EUPnPAbort when the request fails or is not answered
    // with status 200.
    uint32_t QueryCounter(const QString& name) const;
    // The same request, read as a router source needs it: an answer that holds no
    // value is no reading (a zero would read as a counter that started again), so it
    // raises EUPnPAbort, Why kUnreadableAnswer; a value of 0 is a reading of 0.
    uint32_t ReadCounter(const QString& name) const;
    // GetCommonLinkProperties: the line's speeds in bits per second, down (received)
    // and up (sent), 0 where the reply lacks them. Raises EUPnPAbort as QueryCounter.
    void GetLinkSpeeds(uint64_t& downBitsPerSecond, uint64_t& upBitsPerSecond) const;
    // The host that answered the search for this service (its control URL's).
    QString Host() const;
    uint32_t GetTotalBytesReceived() const { return QueryCounter(QStringLiteral("TotalBytesReceived")); }
    uint32_t GetTotalBytesSent() const { return QueryCounter(QStringLiteral("TotalBytesSent")); }
    uint32_t GetTotalPacketsReceived() const { return QueryCounter(QStringLiteral("TotalPacketsReceived")); }
    uint32_t GetTotalPacketsSent() const { return QueryCounter(QStringLiteral("TotalPacketsSent")); }
};

// The services of one SSDP reply, by the UDN of the device that declares them.
class TUPnPServiceList {
public:
    QString Location;     // the description URL of the reply
    TDateTime LastSeen = 0;  // when the reply arrived
    int64_t LastSeenUtcMs = 0;
    std::map<QString, TUPnPServiceItem> Items;
};

// The table, by the USN of the replies. Readers and the discovery thread work on it
// between Lock and Unlock (or under a TUPnPRootLock) and copy what they need.
class TUPnPServiceRoot {
public:
    void Lock() { m_guard.lock(); }
    void Unlock() { m_guard.unlock(); }
    bool TryLock() { return m_guard.try_lock(); }
    std::map<QString, std::unique_ptr<TUPnPServiceList>> Lists;

private:
    std::mutex m_guard;
};

class TUPnPRootLock {
public:
    explicit TUPnPRootLock(TUPnPServiceRoot& root) : m_root(root) { m_root.Lock(); }
    ~TUPnPRootLock() { m_root.Unlock(); }
    TUPnPRootLock(const TUPnPRootLock&) = delete;
    TUPnPRootLock& operator=(const TUPnPRootLock&) = delete;

private:
    TUPnPServiceRoot& m_root;
};

// --- the texts and their parsing (pure) ------------------------------------------

// The M-SEARCH datagram for Internet gateway devices.
QByteArray UPnPSearchRequest();
// The SOAP body asking for "Get" + name.
QByteArray UPnPSoapBody(const QString& name);
// USN and Location of a search reply (header names in any case). False when either
// is missing.
bool ParseSsdpReply(const QByteArray& datagram, QString& usn, QString& location);
// The URL is http and names exactly this host (an address as the reply came from).
bool UrlOnHost(const QString& url, const QString& host);
// Element nesting a device description may have. A real gateway's is about ten deep
// (root, device, deviceList, device, deviceList, device, serviceList, service,
// controlURL); the parse of devices recurses, so an unbounded depth from any host
// on the LAN would overflow the discovery thread's stack.
inline constexpr int kMaxDescriptionDepth = 64;
// The deepest element nesting of a parsed document (the document element is 1),
// counted without recursion; stops counting past `limit`.
int XmlDepth(const QByteArray& xml, int limit);
// Fills list with the counter services of a device description. URLBase (or else
// location) resolves relative control URLs; a service whose control URL is not on
// host over http is left out, as is a second one under the same UDN. False (and the
// list left empty) for a description nested deeper than kMaxDescriptionDepth.
bool ParseDeviceDescription(const QByteArray& xml, const QString& location, const QString& host,
                            TUPnPServiceList& list);
// The low 32 bits of the reply's "New" + name value; 0 when absent or not a number.
uint32_t ParseCounterReply(const QByteArray& xml, const QString& name);
// The same value, false (value untouched) when the reply holds none: not XML, no such
// element, or text that is no number.
bool ParseCounterValue(const QByteArray& xml, const QString& name, uint32_t& value);
// The reply's "New" + name value whole, as a link speed needs it (10 Gbit/s is past
// 2^32); 0 when absent, negative or not a number.
uint64_t ParseReplyValue(const QByteArray& xml, const QString& name);

// --- the discovery -------------------------------------------------------------------

class TUPnPDiscovery final : public TSignalledThread {
public:
    struct TOptions {
        // Off: no sockets and no searches, only the purge (replies come from HandleReply).
        bool SendSearches = true;
        QByteArray GroupAddress = "239.255.255.250";
        uint16_t GroupPort = 1900;
        uint32_t SearchEveryPasses = 60;
        int PassMs = 1000;
        int ExpirySeconds = 300;
        int DescriptionTimeoutMs = 3000;
        qsizetype MaxDescriptionBytes = 256 * 1024;
    };
    // Passes after a search by which a gateway on the link has answered.
    static constexpr uint32_t kSettlePasses = 3;

    // Starts the thread at once; it searches from the calling thread's network
    // namespace.
    explicit TUPnPDiscovery(const TOptions& options);
    TUPnPDiscovery();
    ~TUPnPDiscovery() override;

    TUPnPServiceRoot ServiceRoot;

    uint32_t PassCount() const { return m_passCount.load(std::memory_order_acquire); }
    // The first search has had time to be answered: a gateway missing now is missing.
    bool Settled() const { return PassCount() > kSettlePasses; }
    // A pass raised and ended the discovery for the rest of the run; the table keeps
    // what it held and nothing expires any more.
    bool Ended() const { return m_ended.load(std::memory_order_acquire); }

    // One reply datagram from sender (an address text): the description is fetched
    // without the lock, then the list replaces any earlier one of that USN.
    void HandleReply(const QByteArray& datagram, const QString& sender);
    // Removes the lists of replies at least ExpirySeconds whole seconds old.
    void Purge();

protected:
    void Run() override;

private:
    void Search();
    void ReadReplies();
    void CloseSockets();

    const TOptions m_options;
    std::vector<int> m_sockets;
    std::atomic<uint32_t> m_passCount{0};
    std::atomic<bool> m_ended{false};
    // Senders whose too deeply nested description was logged already; a few only.
    std::mutex m_refusedLock;
    std::vector<QString> m_refusedHosts;
};

// The single discovery, created and started by the first call (from any thread).
TUPnPDiscovery& UPnPDiscovery();
// Stops and frees it; at the program's end.
void FreeUPnPDiscovery();

}  // namespace quellix
