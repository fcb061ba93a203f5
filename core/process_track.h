// The in-memory table of per-application traffic: processes with network
// connections, each connection with byte counters and two per-second rate windows,
// under one re-entrant lock; the user's custom local address ranges; and the
// abstract collector that fills the table. How a platform learns of connections
// and their bytes is the collector's business, not this module's.
#pragma once

#include "core/net_util.h"
#include "core/rate_history.h"

#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <unordered_map>
#include <vector>

namespace quellix {

// The endpoints of one connection; booked traffic has them all zero.
struct TConnectionEndpoints {
    TIPAddr LocalAddr;
    TIPAddr RemoteAddr;     // all zero (IPv4 0.0.0.0) for UDP
    uint16_t LocalPort = 0;  // host order
    uint16_t RemotePort = 0;  // 0 for UDP
    uint8_t Protocol = 0;     // 6 TCP, 17 UDP, 0 booked traffic
};

// The collector's own record of a connection, freed with it.
class TConnectionData {
public:
    virtual ~TConnectionData();
};

// How a connection entered the table.
enum class TConnectionStart : uint8_t {
    // Opened while counting runs: every byte it carries counts, from its first.
    csOpened,
    // Already open when counting started: its first reported totals are the base,
    // so what it carried before is never booked as one second's traffic.
    csExisting,
};

class TConnectionItem {
public:
    TConnectionItem(std::unique_ptr<TConnectionData> platformData, const TConnectionEndpoints& endpoints,
                    TConnectionStart start);
    TConnectionItem(const TConnectionItem&) = delete;
    TConnectionItem& operator=(const TConnectionItem&) = delete;

    uint64_t LastIn = 0;        // the last cumulative totals the collector reported
    uint64_t LastOut = 0;
    uint64_t UnsavedIn = 0;     // bytes since the last save
    uint64_t UnsavedOut = 0;
    uint64_t LastActivity = 0;  // GetTickCount64 of the last counted update; 0 never
    std::unique_ptr<TConnectionData> PlatformData;
    TConnectionEndpoints ConnInfo;
    TRateWindow RateIn;
    TRateWindow RateOut;

    // Cumulative totals from the collector. Counted only once a base exists; a total
    // that went down becomes the new base without counting.
    void Update(uint64_t totalIn, uint64_t totalOut);
    bool HasChanged(uint64_t totalIn, uint64_t totalOut) const;
    // Increments the kit never saw (the program's own booked traffic).
    void AddTraffic(uint64_t dataIn, uint64_t dataOut);
    // Closes the running second of both windows and answers its bytes.
    void NextSecond(int64_t& secIn, int64_t& secOut);
    int64_t GetRateIn() const { return RateIn.GetAverage(); }
    int64_t GetRateOut() const { return RateOut.GetAverage(); }
    // No counted update for at least 60 s.
    bool IsIdle() const;
    void ClearUnsaved();
};

using TConnectionMap = std::unordered_map<uint64_t, std::unique_ptr<TConnectionItem>>;

// One process: its id and its start time (the platform's clock ticks since boot),
// so that an id the system hands to a new process names a new entry. The program's
// own booked traffic uses start time 0.
struct TProcessKey {
    uint32_t PID = 0;
    uint64_t StartTime = 0;
    TProcessKey() = default;
    // A bare id: the program's own entry, and tables without start times.
    TProcessKey(uint32_t pid, uint64_t startTime = 0) : PID(pid), StartTime(startTime) {}  // NOLINT(google-explicit-constructor)
    bool operator==(const TProcessKey& o) const { return PID == o.PID && StartTime == o.StartTime; }
};

struct TProcessKeyHash {
    size_t operator()(const TProcessKey& key) const
    {
        return std::hash<uint64_t>()(key.StartTime * 0x9E3779B97F4A7C15ull ^ key.PID);
    }
};

class TProcessItem {
public:
    bool Excluded = false;   // refreshed every second from PROCESS.EXCLUDED
    QString Description;     // the image's description, else its file name
    QString ImagePath;       // full path; PROCESS.FILE_NAME
    uint32_t PID = 0;
    uint64_t StartTime = 0;  // with PID, the table's key
    TConnectionMap Connections;  // by the collector's connection id; booked traffic uses 0

    void GetRates(int64_t& rateIn, int64_t& rateOut) const;
    void GetUnsaved(uint64_t& dataIn, uint64_t& dataOut) const;
};

// What a save read of the table, connection by connection; after the commit exactly
// these amounts are taken away again (TProcessDict::TakeSaved).
struct TProcessBooking {
    struct TEntry {
        TProcessKey PID;
        uint64_t ConnectionId;
        uint64_t In;
        uint64_t Out;
    };
    std::vector<TEntry> Entries;
};

// Process -> process item, owning its items. Keyed by id and start time: an id the
// system reuses while the old entry is still here is a new entry with its own image.
class TProcessDict {
public:
    using TMap = std::unordered_map<TProcessKey, std::unique_ptr<TProcessItem>, TProcessKeyHash>;

    TProcessItem* Find(const TProcessKey& key) const;
    TProcessItem* Add(std::unique_ptr<TProcessItem> item);  // under (PID, StartTime), replacing
    void Remove(const TProcessKey& key);
    void Clear() { m_items.clear(); }
    int Count() const { return static_cast<int>(m_items.size()); }
    auto begin() const { return m_items.begin(); }
    auto end() const { return m_items.end(); }

    // Every connection's unsaved bytes, for a save to write.
    TProcessBooking ReadUnsaved() const;
    // Takes away what a committed save booked (never below zero: a connection that
    // was replaced meanwhile keeps its own count).
    void TakeSaved(const TProcessBooking& booking);
    // Drops connections idle for 60 s with nothing left unsaved, then processes
    // without connections. Runs after a save.
    void Purge();

private:
    TMap m_items;
};

// The table with its lock. Lock order: the database lock first, then this one,
// never the reverse; nothing else is taken while this one is held.
class TProcessTrack {
public:
    TProcessTrack() = default;
    TProcessTrack(const TProcessTrack&) = delete;
    TProcessTrack& operator=(const TProcessTrack&) = delete;

    // Every access to the dictionary and its items happens between Lock and Unlock.
    TProcessDict& Lock();
    void Unlock();
    void Clear();

private:
    std::recursive_mutex m_guard;
    TProcessDict m_processes;
};

// The process's table, created on first use; never freed while a collector or
// device may use it (FreeProcessTrack at the end of the program or of a test).
TProcessTrack& ProcessTrack();
void FreeProcessTrack();

// Lock ... Unlock around a scope.
class TProcessTrackLock {
public:
    explicit TProcessTrackLock(TProcessTrack& track) : m_track(track), m_dict(track.Lock()) {}
    ~TProcessTrackLock() { m_track.Unlock(); }
    TProcessTrackLock(const TProcessTrackLock&) = delete;
    TProcessTrackLock& operator=(const TProcessTrackLock&) = delete;
    TProcessDict& Dict() { return m_dict; }

private:
    TProcessTrack& m_track;
    TProcessDict& m_dict;
};

// The program's own process in the table (its id with start time 0, its own path,
// "Quellix"), created when missing. Call under the table's lock.
TProcessItem* OwnProcessItem(TProcessDict& dict);
// Books traffic the collector never sees to connection 0 of the program's own
// process, creating both when missing. Takes the table's lock itself. The program's
// connections are the collector's (the speed test's among them): it books them to the
// same process. The usage reset does not come here: it books its starting amount
// for the Applications source straight into the database, in the reset's own
// transaction (core/usage_reset.cpp).
void BookOwnTraffic(uint64_t dataIn, uint64_t dataOut);

// The program's own requests at start. Its connections are booked to it like any
// application's, but only those the helper sees: one made and closed before the
// helper is attached (the update check at start) would be nobody's. While
// per-application counting is on and its helper is on its way, each of the
// program's own requests (TUrlClient) waits for it, at most kMaxWaitMs from the first
// that waited; where counting is off or its helper cannot start, nothing waits.
class TOwnRequestGate {
public:
    static constexpr int kMaxWaitMs = 2000;

    // Counting is on and its helper is being started: requests wait from now on.
    // The first call puts the gate before every request of TUrlClient.
    void Expect();
    // The helper is attached: it sees every connection opened from now on.
    void Attached();
    // No helper is coming (counting off, or it could not start): nothing waits.
    void Off();
    // Waits while a helper is expected, until it is attached or will not be, the
    // wait's time has run out, or cancelled answers true. True when it is attached.
    bool Wait(const std::function<bool()>& cancelled = {});
    // The longest wait: kMaxWaitMs unless a test sets another.
    void SetMaxWaitMs(int value);

private:
    enum class TState : uint8_t { Off, Expected, Attached };
    bool HoldingLocked(std::chrono::steady_clock::time_point now) const;

    // Takes no other lock while held (a request's cancel check reads a flag).
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    TState m_state = TState::Off;
    int m_maxWaitMs = kMaxWaitMs;
    // The first wait for the expected helper began; its deadline holds for every later one.
    bool m_waited = false;
    bool m_toldLate = false;  // the log said once that the wait ran out
    std::chrono::steady_clock::time_point m_deadline;
};

// The process's one gate.
TOwnRequestGate& OwnRequestGate();

// --- custom local ranges ------------------------------------------------------------

class EParserError : public std::runtime_error {
public:
    explicit EParserError(const QString& message);
};

class TCustomRanges {
public:
    // Read without the lock by the collector's callbacks.
    std::atomic<bool> HasRanges{false};

    // Comma-separated "addr/prefix" and "first-last" entries. Raises EParserError
    // ("Erroneus string: %s") at the first bad entry; only when every entry is good
    // and checkOnly is false are the ranges replaced.
    void Parse(const QString& text, bool checkOnly);
    bool Contains(const TIPAddr& addr) const;
    TIPAddrPairList Ranges() const;

private:
    mutable std::mutex m_guard;
    TIPAddrPairList m_ranges;
};

// The user's ranges, one for the process.
TCustomRanges& UserRanges();
void FreeUserRanges();

// --- the collector ------------------------------------------------------------------

// Fills the table from the platform's view of connections.
class TProcessCollector {
public:
    using TFactory = std::function<std::unique_ptr<TProcessCollector>()>;

    virtual ~TProcessCollector();
    // Reads every tracked connection's cumulative counters into the table.
    virtual void Poll() = 0;
    // Whether it watches every connection now. One that does not yet (its platform
    // part is on its way) is finished by Attach on the thread that polls it, so
    // that the thread which made it never waits for that.
    virtual bool Attached() const { return true; }
    // Waits until it watches; raises, as its construction would have, when it cannot.
    // After Stop it returns at once, watching or not.
    virtual void Attach() {}
    // Ends every wait of Attach and Poll at once, now and later: what is left to do
    // with the collector is to destroy it. Any thread may call it, also while another
    // polls.
    virtual void Stop() {}
    // Ends the collector's platform part with its last answer read into the table
    // (what it held for owners not known yet counted as unattributed), bounded as
    // Stop's waits are; for the quit, so that the last save books that answer. Once
    // no poll runs any more; after it nothing is counted. Done once; the default
    // has nothing to end.
    virtual void End() {}

    // Whether the platform can track applications at all (asked without a collector);
    // always true while a test's factory is installed.
    static bool IsAvailable();
    // A new platform collector, its helper started and perhaps not attached yet
    // (Attached, Attach); passes on what its constructor raises.
    static std::unique_ptr<TProcessCollector> CreatePlatform();
    // Replaces the platform's collector (tests); empty restores it.
    static void SetPlatformFactory(TFactory factory);

protected:
    TProcessCollector() = default;
};

// The platform half (core/linux/): availability and the collector itself.
bool PlatformProcessCollectorAvailable();
std::unique_ptr<TProcessCollector> CreatePlatformProcessCollector();

// What the platform collector tells the user when its own options say nothing: the
// shell sets these at start-up (an error box); unset, the collector only logs. Each
// may be called on any thread.
struct TCollectorAlerts {
    // The helper runs without the capabilities it needs (never installed).
    std::function<void()> NoPrivileges;
    // Counting stopped because the helper ended.
    std::function<void()> Stopped;
};
void SetCollectorAlerts(TCollectorAlerts alerts);
const TCollectorAlerts& CollectorAlerts();

}  // namespace quellix
