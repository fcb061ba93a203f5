// The Linux collector of per-application traffic. The privileged work (capture,
// other users' /proc) happens in the flow helper, a small executable of our own
// that this collector starts as a child and reads over a pipe; this program never
// holds a capability. TFlowBook turns the helper's records into the table's
// connections; TPlatformProcessCollector runs the helper and restarts it when it dies.
#pragma once

#include "core/process_track.h"

#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace quellix {

// Where the program finds its helper: beside its own executable (the build tree),
// else in ../libexec/ (the install tree). Empty when neither holds it.
QString FlowHelperPath();
// Whether the helper at `path` would count, found without starting it: it is the
// helper's file and this user may run it, it gets its capabilities (as root's child,
// or from its file's own), and the kernel has the socket tables it reads.
bool FlowHelperAvailable(const QString& path);
// How the helper gets its capabilities when this program starts it.
struct THelperRights {
    bool Root = false;  // root starts it (and root's rule for capabilities holds)
    uint64_t FileCapabilities = 0;  // the file's permitted set (security.capability)
    bool FileCapabilitiesIgnored = false;  // its file system is mounted nosuid
    uint64_t Bounding = 0;  // this program's bounding set
    bool NoNewPrivileges = false;  // then it gets no more than this program holds
    uint64_t OwnPermitted = 0;
};
// The rights of this program and of the file at `path`.
THelperRights HelperRights(const QString& path);
// Whether the helper gets the capabilities it needs to see every socket's traffic and
// every process: the capture's and those for other users' /proc.
bool HelperGetsItsCapabilities(const THelperRights& rights);

// The helper's records applied to the table. Keeps, per socket cookie, the owner and
// the last totals booked, so that a connection the table dropped after a silent
// minute is counted again from there (never twice), and forgets a socket once it is
// closed. Call Apply under the table's lock.
class TFlowBook {
public:
    // The totals a poll's end line carries, all since the helper started.
    struct TStats {
        uint64_t Unattributed = 0;  // bytes the helper could not give an owner
        uint64_t Dropped = 0;       // packets the capture lost
        uint64_t BirthsMissed = 0;  // socket births the helper's ring had no room for
        // What the helper's search for owners in /proc did (see wire/flow_protocol.h).
        uint64_t NewAsked = 0;
        uint64_t NewPassed = 0;
        uint64_t Searches = 0;
        uint64_t SearchMs = 0;
        // Close notifications the helper lost (times), and the connections it knew
        // since only from its capture, with their bytes (counted in Unattributed).
        uint64_t CloseLosses = 0;
        uint64_t LostConnections = 0;
        uint64_t LostBytes = 0;
        // The payload bytes the helper held unanswered at that answer (not a total):
        // of sockets whose owner was not known yet, and of closed sockets it left for
        // its next answers. 0 from a helper older than it.
        uint64_t Held = 0;
    };
    // Reads the totals of a poll's end line (E) into stats; false when the line is
    // none. A helper older than the births missed or the search's counts leaves
    // those as they were.
    static bool ReadEnd(const std::string& line, TStats& stats);

    // One poll's records, without its end line. Malformed lines are skipped.
    void Apply(const std::vector<std::string>& lines, TProcessDict& dict);
    // The helper was restarted: its capture counts begin again from zero.
    void HelperRestarted();
    int SocketCount() const { return static_cast<int>(m_sockets.size()); }
    int OwnerCount() const { return static_cast<int>(m_owners.size()); }
    TStats Stats;

private:
    struct TOwner {
        QString Path;
    };
    struct TSocket {
        TProcessKey Owner;
        TConnectionEndpoints Endpoints;
        bool Counted = false;  // the counting rule admits it
        bool Own = false;  // the program's own: booked to its own process
        bool Restarted = false;  // known from an earlier helper
        uint64_t LastIn = 0;   // the totals booked last
        uint64_t LastOut = 0;
    };
    void Book(uint64_t cookie, TSocket& socket, uint64_t in, uint64_t out, TProcessDict& dict);

    std::unordered_map<TProcessKey, TOwner, TProcessKeyHash> m_owners;
    std::unordered_map<uint64_t, TSocket> m_sockets;
    bool m_sweepPending = false;
};

// Whether a TCP connection between these ends is counted: with custom ranges, unless
// both ends lie in them; otherwise when one end is public, but never two IPv6 ends
// of one /64.
bool IsCountedConnection(const TIPAddr& local, const TIPAddr& remote);

class TPlatformProcessCollector : public TProcessCollector {
public:
    struct TOptions {
        QString HelperPath;  // empty: FlowHelperPath()
        // Said once, when counting stops because the helper died; empty: the
        // shell's CollectorAlerts().Stopped, else a log line.
        std::function<void()> OnStopped;
        // Said once, when the helper runs without its capabilities (not installed);
        // empty: the shell's CollectorAlerts().NoPrivileges, else a log line.
        std::function<void()> OnNoPrivileges;
        // How long the helper may stay silent while it answers a poll. However long
        // the answer takes (the first after thousands of new sockets, on a busy
        // machine), it says every quarter of a second that it is at work: only one
        // that hangs stays silent, and this bound ends it. One that ends is seen at
        // once, and so is a Stop.
        int ReplyTimeoutMs = 60000;
        // The same for its start, to its ready line. The start loads the kernel
        // programs, dumps every socket and searches /proc for the owners of those open
        // before it: work that grows with the machine's sockets and its load. A helper
        // that fails ends and is seen at once; this bound only ends one that hangs.
        int StartTimeoutMs = 60000;
        // How long a stop waits for the helper's last answer, in all, however much it
        // writes meanwhile. On a busy machine the helper is not run for seconds, or
        // is at a step of its search of every process, and its last answer, which
        // books what the program's last seconds moved, comes that late: it is waited
        // for. One that hangs holds the stop this long; what it held at its answer
        // before is then counted as unattributed and said in the log with its bytes.
        int StopTimeoutMs = 10000;
        // Every answer of the helper six seconds late (its switch for tests).
        bool SlowAnswers = false;
        // Owners searched in /proc even where the kernel would name them at each
        // socket's birth: the fallback, for tests.
        bool SearchOwners = false;
        // Only the owners of accepted sockets searched in /proc even where a tracing
        // program would name them when accept() returns: that fallback, for tests.
        bool SearchAccepted = false;
        // Each answer of the helper settles a few dozen closed sockets at most, so
        // that a burst of a few hundred between two polls takes several answers (its
        // switch for tests).
        bool SmallAnswers = false;
        int FirstRestartDelayMs = 1000;  // doubled after every failed start, up to a minute
    };

    // Starts the helper and returns without waiting for it to be ready (Attach
    // does, on the thread that polls); raises when it cannot start it at all, having
    // released what it took.
    TPlatformProcessCollector();
    explicit TPlatformProcessCollector(TOptions options);
    // Ends the helper and empties the table; never raises.
    ~TPlatformProcessCollector() override;

    // A start not yet attached is attached first (raising as Attach does); after a
    // failed start nothing happens.
    void Poll() override;
    bool Attached() const override { return m_helper != nullptr; }
    // Waits for the helper started by the constructor to say it is ready, while it
    // says it is at work, up to StartTimeoutMs of silence. Raises when it ended, hung
    // or lacks its capabilities (said through OnNoPrivileges), as a constructor that
    // waited would have; the collector then counts nothing and starts no helper again.
    void Attach() override;
    void Stop() override;
    // Ends the helper, its last answer read into the table: what it held for owners
    // not known yet is counted as unattributed, and so booked plus unattributed is
    // all it saw moved. Bounded in all however busy the helper is (an answer a stop
    // cut short is read first). For when no poll runs any more; the destructor does
    // it where it was not done.
    void End() override;

    // A total of the helper's (unattributed bytes, lost packets) as last logged, and
    // when (GetTickCount64); growth is logged at most once a minute.
    struct TUnattributedLog {
        uint64_t Logged = 0;
        uint64_t At = 0;
        bool Ever = false;
        // Whether this poll's total is to be logged (it grew, and the last time was a
        // minute ago or never); grown is what came since the last time.
        bool Due(uint64_t total, uint64_t now, uint64_t& grown);
        // Whether the helper's last total is to be logged (it grew since the last
        // time, however recently that was); grown as for Due.
        bool Final(uint64_t total, uint64_t& grown);
    };
    // The helper's process id, ready or still starting; 0 while none runs (tests).
    int HelperPid() const;
    // The helper is attached (running and watching every socket) and reads each
    // socket's owner at its birth; false while it searches /proc instead or none runs.
    bool OwnersAtBirth() const { return m_helper && m_ownersAtBirth; }
    // The program that reads accepted sockets' owners (its section's name, e.g.
    // "fexit/inet_csk_accept"), empty when they are searched in /proc.
    QString AcceptedWay() const { return m_helper ? m_acceptedWay : QString(); }
    const TFlowBook& Book() const { return m_book; }

private:
    class THelperProcess;
    // The helper started, not yet ready; null when it could not be started.
    std::unique_ptr<THelperProcess> SpawnHelper();
    // Waits for a started helper's ready line and takes it as the one that counts;
    // false when it ended, hung, lacks its capabilities or a stop came.
    bool AdoptHelper(std::unique_ptr<THelperProcess> helper);
    bool Stopping() const { return m_stopping.load(std::memory_order_acquire); }
    void HelperFailed(const char* why);
    // Ends the helper, its last answer (and what it said of an answer under way)
    // read into the table within StopTimeoutMs; where that did not come, what it
    // held at its answer before is counted as unattributed and logged.
    void EndHelper();
    // The helper's total when it ends, unless logged already: what grew in its last
    // minute is in the log too.
    void LogLastUnattributed();
    // The capture's losses, which the helper answers for by booking only what the
    // counters prove: logged like the unattributed total.
    void LogDropped(bool last);
    // Births the helper fell behind on: their owners came from the probe's map, whose
    // oldest entries may have made room first. Logged like the capture's losses.
    void LogBirthsMissed(bool last);
    // Close notifications the helper lost, with what it knows of their connections:
    // logged like the capture's losses.
    void LogClosesLost(bool last);

    TOptions m_options;
    // Readable once Stop was called: every wait for the helper also waits on it.
    int m_stopEvent = -1;
    std::atomic<bool> m_stopping{false};
    // Started by the constructor, until Attach takes it.
    std::unique_ptr<THelperProcess> m_starting;
    bool m_startFailed = false;
    std::unique_ptr<THelperProcess> m_helper;
    TFlowBook m_book;
    uint64_t m_nextStart = 0;  // GetTickCount64 of the next attempt
    int m_restartDelay = 0;
    bool m_toldStopped = false;
    bool m_toldNoPrivileges = false;
    bool m_toldOwners = false;
    bool m_ownersAtBirth = false;
    QString m_acceptedWay;
    TUnattributedLog m_unattributedLog;
    TUnattributedLog m_droppedLog;
    TUnattributedLog m_birthsMissedLog;
    TUnattributedLog m_closesLostLog;
    uint64_t m_lostConnectionsLogged = 0;  // the helper's totals as last logged
    uint64_t m_lostBytesLogged = 0;
};

}  // namespace quellix
