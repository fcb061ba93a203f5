// A router's interface counters over SNMP (v1, v2c, v3 with authentication and
// privacy) from the standard IF-MIB table: the connection record, the table walk
// with its bulk-size back-off, the cached row of the WAN interface and the system
// information. Message encoding, the user-based security and the transport are
// net-snmp's; this module never logs or shows a community or a passphrase.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <stdexcept>

namespace quellix {

// An error of the SNMP client itself (unknown host, a key that cannot be made, an
// unsupported protocol); a refused or missing reply is no error but a false result.
class ESnmpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TSnmpSession;

// An open net-snmp session kept between the requests of one connection record, so
// an SNMPv3 engine is discovered once, not every second. A copied record starts
// without one: a session belongs to the thread that uses its record.
class TSnmpSessionSlot {
public:
    TSnmpSessionSlot();
    ~TSnmpSessionSlot();
    TSnmpSessionSlot(const TSnmpSessionSlot&) : TSnmpSessionSlot() {}
    TSnmpSessionSlot& operator=(const TSnmpSessionSlot& other);
    std::unique_ptr<TSnmpSession> Session;
};

// The connection record: the router's address and credentials, plus the walk's
// state (bulk size, cached row OIDs, request counter). Used by one thread at a time.
struct TCommInfo {
    int32_t MaxRepetitions = 50;
    bool Cached = false;
    QString OidDescr;
    QString OidInOctets;
    QString OidOutOctets;
    QString OidInUcast;
    QString OidOutUcast;
    int32_t RequestId = 0;
    // Address or host name, optionally ":port" (an IPv6 address as "[addr]:port");
    // without a port the standard agent port 161.
    QString Target;
    int32_t Version = 1;  // 1 SNMPv1, 2 SNMPv2c, 3 SNMPv3
    QString UserName;
    QString AuthPass;
    QString PrivPass;
    QString Community = QStringLiteral("public");
    uint8_t SecurityLevel = 0;  // 0 noAuthNoPriv, 1 authNoPriv, 2 authPriv
    uint8_t AuthType = 0;       // 0 MD5, 1 SHA1, 2 SHA256, 3 SHA384, 4 SHA512
    uint8_t PrivType = 0;       // 0 DES, 1 3DES, 2 AES, 3 AES-192, 4 AES-256
    TSnmpSessionSlot Session;
};

// The OIDs used (IF-MIB ifTable columns, MIB-II system group).
namespace snmp_oid {
inline constexpr char kIfDescr[] = "1.3.6.1.2.1.2.2.1.2";
inline constexpr char kIfSpeed[] = "1.3.6.1.2.1.2.2.1.5";
inline constexpr char kIfOperStatus[] = "1.3.6.1.2.1.2.2.1.8";
inline constexpr char kIfInOctets[] = "1.3.6.1.2.1.2.2.1.10";
inline constexpr char kIfOutOctets[] = "1.3.6.1.2.1.2.2.1.16";
inline constexpr char kIfInUcastPkts[] = "1.3.6.1.2.1.2.2.1.11";
inline constexpr char kIfOutUcastPkts[] = "1.3.6.1.2.1.2.2.1.17";
inline constexpr char kIfHighSpeed[] = "1.3.6.1.2.1.31.1.1.1.15";
inline constexpr char kSysName[] = "1.3.6.1.2.1.1.5.0";
inline constexpr char kSysDescr[] = "1.3.6.1.2.1.1.1.0";
inline constexpr char kSysContact[] = "1.3.6.1.2.1.1.4.0";
inline constexpr char kSysLocation[] = "1.3.6.1.2.1.1.6.0";
}  // namespace snmp_oid

// One variable of a reply: its OID, its value as text (octet strings as they are,
// numbers in decimal) and the value's ASN.1 type.
struct TSnmpVar {
    QString Oid;
    QByteArray Value;
    uint8_t Type = 0;
};

// The request kinds this module sends.
enum TSnmpPdu : uint8_t { spGet, spGetNext, spGetBulk };

// A request object of one operation: the record's session, its id and variables.
class TSnmpSend {
public:
    explicit TSnmpSend(TCommInfo& info);
    ~TSnmpSend();
    TSnmpSend(const TSnmpSend&) = delete;
    TSnmpSend& operator=(const TSnmpSend&) = delete;

    int32_t Id() const { return m_id; }
    int32_t MaxRepetitions = 0;  // of a bulk request; SNMPv2c and v3 only
    QStringList Oids;            // the request's variables, sent with NULL values

    // Sends one request of the given kind. True when a reply came within the
    // time-out; then ErrorStatus, PduType and Vars describe it. A reply carrying more
    // variables than the request can be answered with (one per variable, times
    // max-repetitions for a bulk request) is dropped unread, as no reply.
    bool Send(TSnmpPdu kind);
    // A walk step: GetBulk for SNMPv2c and v3 with max-repetitions above 0, else GetNext.
    bool SendWalkStep();
    // The reply came, reports noError and is a GetResponse.
    bool Accepted() const;

    long ErrorStatus = 0;
    int PduType = 0;
    QList<TSnmpVar> Vars;

private:
    TCommInfo& m_info;
    int32_t m_id = 0;
    bool m_answered = false;
};

// Error-status values the walk treats specially.
inline constexpr long kSnmpTooBig = 1;
inline constexpr long kSnmpNoSuchName = 2;
inline constexpr long kSnmpGenErr = 5;
// The most table rows one operation reads: far more interfaces than a router has,
// and a bound on what an agent that walks on for ever (or lists thousands of
// interfaces) can make one poll hold and cost. A walk past it ends as if the table
// ended there.
inline constexpr int kMaxSnmpRows = 1024;
// The GetResponse PDU type.
inline constexpr int kSnmpGetResponse = 0xA2;

// The request object of one operation (its id taken from the record's counter).
std::unique_ptr<TSnmpSend> CreateSnmpSend(TCommInfo& info);
// The record holds what its version and security level need.
bool SnmpIsValid(const TCommInfo& info);
// The ifDescr of every interface that is up, in table order, at most kMaxSnmpRows;
// Statuses holds each one's ifOperStatus. False when none was found or a reply was
// refused.
bool SnmpGetInterfaces(TCommInfo& info, QStringList& list, QList<int>& statuses);
// The four 32-bit counters of the interface whose ifDescr equals wanName exactly.
// A cached row refused with noSuchName (the row is gone) is walked for again next
// time; refused with any other error status the call fails and the cache stays,
// since the row is still the right one and a walk would meet the same refusal.
bool SnmpGetInterfaceCounters(TCommInfo& info, const QString& wanName, uint32_t& inOctets, uint32_t& outOctets,
                              uint32_t& inUcast, uint32_t& outUcast);
// The speed of the interface whose row SnmpGetInterfaceCounters found last, in bits
// per second: ifHighSpeed (Mbit/s) where the agent has it and it is not 0, else
// ifSpeed. False when no row is cached or the agent gives neither.
bool SnmpGetInterfaceSpeed(TCommInfo& info, uint64_t& bitsPerSecond);
// sysName, sysDescr, sysContact and sysLocation, the non-empty ones in reply order.
bool SnmpGetSystemInfo(TCommInfo& info, QStringList& values);

// Whether an OID lies in the subtree of a column (by whole sub-identifiers, so that
// column .2 does not take in .20).
bool SnmpOidInColumn(const QString& oid, const QString& column);
// The net-snmp peer name of a target: "udp:host:port" or "udp6:[addr]:port".
// Throws ESnmpError for a target that is empty or names another transport.
QByteArray SnmpPeerName(const QString& target);

}  // namespace quellix
