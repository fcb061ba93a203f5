// The usage exchange between copies of the program on one local network. Each copy
// announces itself by UDP broadcast on port 8703 to every subnet it is on; a copy
// that hears another one connects back over TCP to port 8703 and pulls that
// computer's hourly totals from the last day it already holds, into PEER and
// PEER_USAGE. There is no authentication: everything a peer sends is checked before
// use (sizes, counts, days, hours, amounts, names) and only addresses of our own
// subnets are contacted. Which copy takes part (the recording one) is the caller's
// decision.
#pragma once

#include "core/net_util.h"
#include "core/peer_caps.h"
#include "core/sockets.h"
#include "general/guard.h"
#include "general/threading.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace quellix {

class TSQLiteDBEx;

inline constexpr uint16_t kPeerPort = 8703;
inline constexpr size_t kAnnouncementSize = 280;
inline constexpr size_t kPeerRecordSize = 28;
// The most records a reply of ours carries: thirty years of hours. A server with
// more sends its oldest ones, and the next pull goes on from there.
inline constexpr uint32_t kMaxPeerRecords = 24u * 366u * 30u;
// The most records one pull takes, a year of hours (246 KB received): the rest of a
// longer reply is left unread, and the next pull goes on from the last day stored.
inline constexpr uint32_t kMaxPeerRecordsPerPull = 24u * 366u;
// A name refused because kMaxPeers computers are kept is not pulled for this long.
inline constexpr int64_t kPeerCapRefusalMs = 3600LL * 1000;
// The last day a peer may name (9999-12-31), the first being 1899-12-31.
inline constexpr double kMaxPeerDay = 2958465.0;

using TPeerInstanceId = std::array<uint8_t, 16>;

// --- wire formats (all numbers little-endian, days as IEEE-754 doubles) ---------------

struct TPeerAnnouncement {
    TPeerInstanceId InstanceId{};
    double NewestDay = 0;
    QString Name;
};

// A random GUID in the usual layout: 32-, 16- and 16-bit fields little-endian, then
// eight bytes.
TPeerInstanceId NewPeerInstanceId();
// The name as UTF-8, cut to at most 255 bytes without splitting a character.
QByteArray PeerNameBytes(const QString& name);
// Exactly 280 bytes: id, newest day, length byte, name, zero fill.
QByteArray BuildAnnouncement(const TPeerInstanceId& id, double newestDay, const QString& name);
// Null for anything but a well-formed announcement: exactly 280 bytes, a newest
// day that is a number in 0..kMaxPeerDay, and a name of 1 to 255 bytes of valid
// UTF-8 without control characters.
std::optional<TPeerAnnouncement> ParseAnnouncement(const QByteArray& datagram);

struct TPeerRecord {
    double Day = 0;      // whole day number
    int32_t Hour = 0;    // 0..23
    int64_t DataIn = 0;  // bytes, never negative
    int64_t DataOut = 0;
};

// A whole day in 1..kMaxPeerDay.
bool IsValidPeerDay(double day);
// A record as a reply may carry it: a valid day, hour 0..23, no negative count.
bool IsValidPeerRecord(const TPeerRecord& record);
// The day a request asks from: a number in 0..kMaxPeerDay (0: everything).
bool IsValidPeerSince(double since);
// 8 bytes.
QByteArray EncodePeerSince(double since);
double DecodePeerSince(const QByteArray& bytes);
// The reply: 4-byte count, then 28 bytes per record.
QByteArray EncodePeerReply(const std::vector<TPeerRecord>& records);
// Decodes `count` records from count x 28 bytes; false (and `records` empty) when the
// size is wrong. An invalid record is skipped and counted in `refused`: the rest of
// the reply is still taken, so one bad row never holds up a computer's history.
bool DecodePeerRecords(const QByteArray& bytes, uint32_t count, std::vector<TPeerRecord>& records,
                       size_t* refused = nullptr);
// What a peer can have measured, of the hours a pull asked for from `since`: days
// from since (and kFirstStoredDay) to tomorrow (a peer in a time zone ahead of ours is
// on it already), at most kMaxPeerBytesPerHour a direction. Keeps those, in order,
// and answers how many were dropped.
size_t KeepMeasurablePeerRecords(std::vector<TPeerRecord>& records, double since, double today);

// --- what is stored -----------------------------------------------------------------------

// The address a computer's hours came from is kept beside its PEER row, in CONFIG
// under this name (PEER has no column for it), as dotted text; when it was last
// heard from, beside it under PeerHeardKey, as milliseconds since 1970 (UTC).
QString PeerAddressKey(const QString& name);
QString PeerHeardKey(const QString& name);

struct TStoredPeerAddress {
    uint32_t V4 = 0;        // 0: none (hours an earlier version stored)
    int64_t HeardMs = 0;    // 0: not known
};
// The address stored for a computer whose PEER row exists.
TStoredPeerAddress StoredPeerAddress(TSQLiteDBEx& db, const QString& name);

enum class TPeerStore { psStored, psTooManyPeers };
// One transaction: a name not yet known is added only while fewer than maxPeers are;
// hostV4 becomes its stored address, heard at heardMs. The records replace the
// computer's hours, except those up to its floor (StoredPeerFloor): an address that
// takes over from another one (the computer moved) sets the floor to the newest hour
// stored then, so it only ever adds hours after it and never rewrites what an
// earlier address gave. Nothing is ever removed. keptAsStored: the records skipped
// for the floor.
TPeerStore StorePeerUsage(TSQLiteDBEx& db, const QString& name, uint32_t hostV4, int64_t heardMs,
                          const std::vector<TPeerRecord>& records, int maxPeers, size_t* keptAsStored = nullptr);

// An hour as one number, day * 24 + hour, for comparing hours.
inline int64_t PeerHourIndex(double day, int hour)
{
    return static_cast<int64_t>(day) * 24 + hour;
}
// The newest hour (PeerHourIndex) stored when the computer's present address took
// over from another one, kept in CONFIG under PeerFloorKey: that address never
// changes this hour or an earlier one. -1: none (its first address).
QString PeerFloorKey(const QString& name);
int64_t StoredPeerFloor(TSQLiteDBEx& db, const QString& name);

// Another address announcing a known computer's name, kept in CONFIG under
// PeerConflictKey as "address milliseconds" (when it was last heard), for the
// Computers page: the exchange cannot tell which of the two is the real one.
QString PeerConflictKey(const QString& name);
struct TPeerConflict {
    QString Name;
    uint32_t OtherV4 = 0;
    int64_t HeardMs = 0;
};
void NotePeerConflict(TSQLiteDBEx& db, const QString& name, uint32_t otherV4, int64_t heardMs);
// The conflicts heard from sinceMs on, of computers whose usage is kept, by name.
std::vector<TPeerConflict> PeerConflicts(TSQLiteDBEx& db, int64_t sinceMs);
// How long the Computers page says a name is announced by another computer after it
// was last heard from there.
inline constexpr int64_t kPeerConflictShownMs = 3600LL * 1000;

// --- subnets ------------------------------------------------------------------------------

// An IPv4 address of an adapter with its mask, network order, both non-zero.
struct TPeerSubnet {
    uint32_t Addr = 0;
    uint32_t Mask = 0;
    uint32_t Broadcast() const { return Addr | ~Mask; }
};
std::vector<TPeerSubnet> PeerSubnets(const TIfList& adapters);
// True when v4 lies in one of the subnets and is neither its network nor its
// broadcast address.
bool InPeerSubnet(uint32_t v4, const std::vector<TPeerSubnet>& subnets);

// --- the exchange -------------------------------------------------------------------------

struct TPeerSyncConfig {
    // Where usage is read and peer usage written; null: the process's Database().
    TSQLiteDBEx* Db = nullptr;
    // Announced name; empty: the operating system's computer name.
    QString ComputerName;
    int PassMs = 1000;
    int AnnounceEveryPasses = 60;
    // A locator or listener whose port is taken tries again this many passes later.
    int BindRetryPasses = 10;
    int ConnectTimeoutMs = 5000;
    // How long a known computer's old address may leave a connection to its port
    // unanswered before it counts as gone.
    int OldAddressProbeMs = 5000;
    // Each receive and the whole reply's send.
    int TransferTimeoutMs = 10000;
    // Records taken from one reply.
    uint32_t MaxRecords = kMaxPeerRecordsPerPull;
    // Records one reply of ours carries at most.
    uint32_t MaxServedRecords = kMaxPeerRecords;
    // Computers kept in PEER.
    int MaxPeers = kMaxPeers;
    // How long a known computer's address must have announced nothing before another
    // address may take its name: two announcement intervals, so one datagram lost
    // does not count.
    int64_t AddressSilenceMs() const { return 2LL * AnnounceEveryPasses * PassMs; }
    // Requests served at once; more are closed at once.
    int MaxServerConnections = 8;
    // Pulls running at once; announcements beyond them wait for their next turn.
    int MaxClientConnections = 8;
};

class TPeerSync;

// A thread with one socket and a waker: termination sets the waker, which ends any
// wait on the socket at once. An exception leaving the body is logged and marks the
// thread Failed.
class TPeerThread : public TThread {
public:
    explicit TPeerThread(TPeerSync& sync, TSocket socket = TSocket());
    ~TPeerThread() override;

    bool Failed() const { return m_failed.load(std::memory_order_acquire); }
    // The locator's or listener's port is bound: datagrams and connections are taken.
    bool Bound() const { return m_bound.load(std::memory_order_acquire); }

protected:
    void TerminatedSet() override;
    void Execute() override;
    virtual void Run() = 0;
    void SetFailed(bool failed) { m_failed.store(failed, std::memory_order_release); }
    void SetBound() { m_bound.store(true, std::memory_order_release); }

    TPeerSync& m_sync;
    TSocket m_socket;
    TSocketWaker m_waker;

private:
    std::atomic<bool> m_failed{false};
    std::atomic<bool> m_bound{false};
};

// Announces this copy and hears the others.
class TPeerLocator final : public TPeerThread {
public:
    explicit TPeerLocator(TPeerSync& sync);
    ~TPeerLocator() override;

    const TPeerInstanceId& InstanceId() const { return m_instanceId; }
    uint32_t PassCount() const { return m_passCount.load(std::memory_order_acquire); }

protected:
    void Run() override;

private:
    bool Bind();
    void Announce();
    void Receive();
    void Handle(const QByteArray& datagram, uint32_t fromV4, uint16_t fromPort);

    const TPeerInstanceId m_instanceId;
    std::atomic<uint32_t> m_passCount{0};
    std::vector<TPeerSubnet> m_subnets;
    bool m_subnetsFresh = false;  // read in this pass
    TRecurringError m_announceError;
};

// Accepts transfer requests and hands each to a server connection.
class TPeerListener final : public TPeerThread {
public:
    explicit TPeerListener(TPeerSync& sync);
    ~TPeerListener() override;

protected:
    void Run() override;

private:
    bool Bind();
};

// Pulls one peer's hours from `since` on and stores them.
class TPeerClientConnection final : public TPeerThread {
public:
    // oldV4: the computer's stored address, which must not answer on the exchange's
    // port before the pull from hostV4 starts; 0 when hostV4 is the stored address.
    TPeerClientConnection(TPeerSync& sync, uint32_t hostV4, double since, TPeerAnnouncement announcement,
                          uint32_t oldV4 = 0);
    ~TPeerClientConnection() override;

    const QString& PeerName() const { return m_announcement.Name; }
    uint32_t HostV4() const { return m_hostV4; }

protected:
    void Run() override;

private:
    void Store(const std::vector<TPeerRecord>& records, size_t& keptAsStored);
    bool OldAddressGone();

    const uint32_t m_hostV4;
    const uint32_t m_oldV4;
    const double m_since;
    const TPeerAnnouncement m_announcement;
};

// Answers one request on an accepted connection.
class TPeerServerConnection final : public TPeerThread {
public:
    TPeerServerConnection(TPeerSync& sync, TSocket socket, uint32_t fromV4);
    ~TPeerServerConnection() override;

    uint32_t FromV4() const { return m_fromV4; }

protected:
    void Run() override;

private:
    const uint32_t m_fromV4;
};

// Switches the exchange and keeps its transfers: one pull per peer name and one
// request per peer address at a time. Switching off stops the locator and listener;
// transfers under way finish by themselves (each is bounded by its time-outs) and
// are collected later. Freeing the exchange stops and waits for every thread,
// transfers included. Main thread only, except the calls of its threads.
class TPeerSync {
public:
    explicit TPeerSync(TPeerSyncConfig config = TPeerSyncConfig());
    ~TPeerSync();
    TPeerSync(const TPeerSync&) = delete;
    TPeerSync& operator=(const TPeerSync&) = delete;

    bool Enabled() const { return m_locator != nullptr; }
    // No effect when unchanged. On: a locator (announcing at once), then a listener.
    // Off: the locator, then the listener, each stopped and waited for; no new
    // transfer starts, the running ones finish.
    void SetEnabled(bool value);

    TPeerLocator* Locator() const { return m_locator.get(); }
    TPeerListener* Listener() const { return m_listener.get(); }
    // A locator or listener that cannot work (port taken) or failed.
    bool Failed() const;
    // Transfers running now (tests).
    int ActiveTransfers();

    // From the locator and listener threads.
    void StartClient(uint32_t hostV4, const TPeerAnnouncement& announcement, uint32_t oldV4 = 0);
    void StartServer(TSocket socket, uint32_t fromV4);
    // From transfer threads: true the first time this peer's name asks for a line
    // in the log about what was refused from it (the first 64 names only).
    bool FirstRefusalOf(const QString& name);
    // From the locator: whether a known computer's announcement from fromV4 may be
    // pulled. From its stored address always; from another one only once the stored
    // address has announced nothing for AddressSilenceMs (since the time last heard,
    // which is kept in CONFIG across restarts), and then only after a probe of the
    // old address (oldV4 gets it; the pull makes it). A refusal is logged once per
    // name and address.
    enum class TAddressVerdict { avPull, avPullIfOldGone, avRefuse };
    TAddressVerdict AddressAllowed(const QString& name, const TStoredPeerAddress& stored, uint32_t fromV4,
                                   uint32_t& oldV4);
    // From a client: the old address still answers on the exchange's port.
    void OldAddressAnswers(const QString& name, uint32_t oldV4, uint32_t fromV4);
    // From a client: the name's hours were stored from hostV4, now its address.
    void NoteStored(const QString& name, uint32_t hostV4);
    // Where the next pull of a name starts when its last reply was cut short: the last
    // day that reply carried, whatever of it was stored (a year of hours all refused
    // must not be asked for again and again). 0: from the newest day stored.
    double PulledTo(const QString& name);
    void SetPulledTo(const QString& name, double day);
    // A name refused for the cap on computers, not pulled for kPeerCapRefusalMs.
    void RefuseForCap(const QString& name);
    bool RefusedForCap(const QString& name);

    const TPeerSyncConfig& Config() const { return m_config; }
    TSQLiteDBEx& Db() const { return *m_db; }
    // The announced name, fixed when the exchange is switched on.
    const QString& ComputerName() const { return m_computerName; }

private:
    void ReapLocked();
    void StopTransfers();

    TPeerSyncConfig m_config;
    TSQLiteDBEx* m_db;
    QString m_computerName;
    std::unique_ptr<TPeerLocator> m_locator;
    std::unique_ptr<TPeerListener> m_listener;
    std::mutex m_transferLock;
    std::list<std::unique_ptr<TPeerClientConnection>> m_clients;
    std::list<std::unique_ptr<TPeerServerConnection>> m_servers;
    bool m_accepting = false;  // under m_transferLock
    std::vector<QString> m_refusalsTold;  // under m_transferLock
    // Known computers heard this run: their address and when it last announced
    // (ClockNowUtcMSecs), first from CONFIG. At most one entry per PEER row, so a few.
    struct TPeerAddress {
        uint32_t V4 = 0;
        int64_t LastHeardMs = 0;
    };
    std::mutex m_peerLock;
    std::map<QString, TPeerAddress> m_addresses;     // under m_peerLock
    std::map<QString, int64_t> m_capRefusedUntil;    // under m_peerLock; a bounded few
    std::map<QString, double> m_pulledTo;            // under m_peerLock; a bounded few
    std::map<QString, std::pair<uint32_t, int64_t>> m_conflictNoted;  // under m_peerLock; known names only
    void NoteConflict(const QString& name, uint32_t otherV4);
};

// The process's exchange, made on the first call (main thread).
TPeerSync& PeerSync();
// Switches it off and frees it; harmless when never made.
void FreePeerSync();

}  // namespace quellix
