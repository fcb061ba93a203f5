// The owners of sockets: which process holds a socket inode, found through
// /proc/PID/fd (other users' processes need cap_dac_read_search and cap_sys_ptrace),
// and each owner's image path. It finds and remembers; it never guesses: a socket
// whose descriptor is not found in any process has no owner.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace quellix::flow {

// One process: its id and its start time (clock ticks since boot, /proc/PID/stat
// field 22), so that a reused id names another process.
struct TOwner {
    uint32_t Pid = 0;
    uint64_t Start = 0;
    bool operator<(const TOwner& o) const { return Pid != o.Pid ? Pid < o.Pid : Start < o.Start; }
    bool operator==(const TOwner& o) const { return Pid == o.Pid && Start == o.Start; }
};

// What the quick look and the search of every process did since the helper started:
// when too little is found, these tell why.
struct TSearchStats {
    uint64_t NewAsked = 0;  // processes started since a look, asked (each once counted)
    uint64_t NewPassed = 0;  // ids handed out since a look, given up before they were looked at
    uint64_t Searches = 0;  // passes of every process in /proc
    uint64_t SearchUs = 0;  // their time, in all
};

// Orders process ids newest first. Ids are handed out in turn up to the system's
// limit (32768 unless raised) and then from the bottom again, past those in use: so
// the newest are lastPid (the id handed out last) and those below it, going down, and
// after them those above it, which were handed out before the ids went round. With
// lastPid 0 (unknown) the order is simply downwards.
void SortNewestFirst(std::vector<uint32_t>& pids, uint32_t lastPid);

class TOwners {
public:
    // program: the process that started the helper; it is asked first from the start,
    // as one that owned sockets lately (its own connections are short too).
    explicit TOwners(uint32_t program);
    ~TOwners();
    TOwners(const TOwners&) = delete;
    TOwners& operator=(const TOwners&) = delete;

    // Finds the owners of the wanted socket inodes; found ones move to `found`.
    // ResolveRecent asks only the processes started lately (see ResolveNew) and those
    // that owned sockets lately (new sockets mostly belong to them): a few directory
    // reads, cheap enough for every new connection. First those waiting in line
    // whose descriptors changed (ResolveChanged) and the recent owners holding few
    // descriptors, read from caches: a new process asked as new costs a readlink of
    // each of its descriptors, and a look asks dozens of them, so on a loaded machine
    // a known program's next short connection closed while they were read. Then the
    // new ones, before the busy recent owners: one may hold thousands of idle
    // sockets, and a short connection of a new process would close while they are
    // read.
    void ResolveRecent(std::unordered_set<uint64_t>& wanted, std::unordered_map<uint64_t, TOwner>& found);
    // The search of every other process, newest first, a part at a time: on a busy
    // machine with many processes the whole of it takes long enough for the next
    // short connections to open and close unseen. BeginSearch lists the processes;
    // each SearchStep asks the next ones for about budgetUs and says whether any are
    // left.
    void BeginSearch();
    bool SearchStep(std::unordered_set<uint64_t>& wanted, std::unordered_map<uint64_t, TOwner>& found,
                    uint64_t budgetUs);
    bool Searching() const { return m_searchNext < m_searchPids.size(); }
    void EndSearch();

    // The owner the probe named at a socket's birth (owner_map.h): the process with
    // this id, if it is the one that existed then (it started no later than bornNs,
    // CLOCK_BOOTTIME), with its image read now, while it runs. False when it has
    // ended or its id names a younger process.
    bool Born(uint32_t pid, uint64_t bornNs, TOwner& owner);

    // The process the kernel named at a socket's birth or accept by its id and start
    // time (CLOCK_BOOTTIME, ns), which name it even after it has ended. Its image is
    // read now when it still runs, and kept: once read while it ran, the owner is
    // named however soon it ends after.
    TOwner Named(uint32_t pid, uint64_t startNs);
    // The same owner, its image not read.
    static TOwner Identity(uint32_t pid, uint64_t startNs);
    // Whether the process still holds the socket inode (one process's descriptors).
    bool Holds(const TOwner& owner, uint64_t inode);
    // The images of every process that holds the socket inode: a search of every
    // process, all of it (a listener is shared by every process that inherited it).
    std::set<std::string> HolderPaths(uint64_t inode);

    // The helper's own sockets (its netlink and capture sockets hold no payload) are
    // never reported. The program's are: it books them to itself.
    bool Excluded(const TOwner& owner) const { return owner.Pid == m_self; }

    // The owner's image path, read once; empty when it cannot be read.
    const std::string& Path(const TOwner& owner);
    bool Announced(const TOwner& owner) const { return m_announced.count(owner) != 0; }
    void SetAnnounced(const TOwner& owner) { m_announced.insert(owner); }
    const TSearchStats& Stats() const { return m_stats; }

    // Forgets the processes no socket belongs to any more (they come and go for
    // years); one that shows up again is read and announced again. Returns the
    // announced ones among them, which the program forgets when told.
    std::vector<TOwner> Retain(const std::set<TOwner>& live);

private:
    // A recent owner with its /proc/PID directory held open: that descriptor stays
    // bound to this process, so a reused id cannot pass for it (reads through it fail
    // once the process has ended) and no start time needs reading again.
    // A recent owner's descriptors as last read: a process holding thousands of idle
    // sockets would cost a readlink each on every new connection. A descriptor read
    // with the same socket twice running, and listed at every look since, is taken as
    // settled and not read again while it stays listed; one that held a wanted socket
    // is read again next time (the next short connection takes the number it leaves
    // free). A number closed and taken again between two looks passes for settled:
    // the search of every process, which reads everything, finds that one.
    struct TFdCache {
        struct TEntry {
            uint64_t Inode = 0;  // 0: not a socket
            uint32_t Seen = 0;  // readings in a row with this inode
            uint64_t Listed = 0;  // the last look that listed it
        };
        std::unordered_map<uint32_t, TEntry> Fds;
        uint64_t Pass = 0;
    };
    struct TRecent {
        TOwner Owner;
        int ProcDir = -1;
        std::shared_ptr<TFdCache> Cache = std::make_shared<TFdCache>();
        size_t Fds = 0;  // its descriptors at the last reading: what reading it costs
        uint64_t Look = 0;  // the look that asked it last
    };
    static constexpr size_t kRecentOwners = 16;
    // A recent owner holding more descriptors than this is asked after the processes
    // waiting in line: reading it takes longer than asking all of them.
    static constexpr size_t kBusyFds = 256;

    // The wanted inodes among the descriptors of the process whose /proc directory is
    // procDir; false when it has ended. `count`, when given, is set to the number of
    // its descriptors.
    // With a cache, settled descriptors are taken from it (see TFdCache).
    static bool ScanFds(int procDir, const std::unordered_set<uint64_t>& wanted, std::vector<uint64_t>& hits,
                        TFdCache* cache = nullptr, size_t* count = nullptr);
    // fds: the number of its descriptors, as read just now.
    void Found(const TOwner& owner, int procDir, const std::vector<uint64_t>& hits, size_t fds,
               std::unordered_set<uint64_t>& wanted, std::unordered_map<uint64_t, TOwner>& found);
    // Asks the recent owners not asked in this look yet: those holding at most
    // kBusyFds descriptors, or all of them.
    void AskRecent(bool busyToo, std::unordered_set<uint64_t>& wanted, std::unordered_map<uint64_t, TOwner>& found);

    // The processes started since the helper did. Each stays in line until it is
    // found holding a wanted socket (it is then a recent owner) or ends, however many
    // ids are handed out meanwhile and however long it waits: a program is often
    // asked before its first connection, on a machine starting hundreds of processes
    // a second any count of the newest would pass it for good, and an agent's first
    // connection may come minutes after its start, when the search of every process
    // on a busy machine ends long after its short connections closed. ResolveNew asks
    // the ids handed out since the last look, newest first, each once: at least
    // kNewProcesses of them and then up to kNewLookUs, before the busy recent
    // owners; what it leaves waits for the next look. Ids are noted as ranges (one look's worth
    // each): an id is only a number until it is looked at, and most name a process
    // that has ended already, or a thread. ResolveWaiting asks those asked before
    // without a wanted socket then, kNewProcesses at most, in turn, after the recent
    // owners that are cheap to read and before the busy ones: a compiler lives for
    // seconds, and a line of them asked at every look ahead of the recent owners
    // would let the next short connections close unseen; a program asked once before
    // its first connection, asked after a recent owner holding thousands of idle
    // sockets, would be asked each time after its connection had closed. A look's
    // cost is bounded so, however long the line: the processes that ended leave it
    // when their turn comes, and one holding many descriptors is read from a cache
    // of them as the recent owners are.
    void ResolveNew(std::unordered_set<uint64_t>& wanted, std::unordered_map<uint64_t, TOwner>& found);
    // Before all of them, those in line whose number of descriptors changed since they
    // were read: a socket made since is one more, and telling costs a stat of the
    // process's fd directory, where reading them costs a readlink each. On a busy
    // machine the line holds hundreds of processes that never connect, asked in turn
    // a part a look, and a program's short connection closed before its turn came;
    // a count that stayed the same (one descriptor closed as the socket opened) is
    // left to the turn in line. At least kChangedCounts of the line are told a look,
    // from where the last look stopped, then more while kNewLookUs lasts.
    void ResolveChanged(std::unordered_set<uint64_t>& wanted, std::unordered_map<uint64_t, TOwner>& found);
    void ResolveWaiting(std::unordered_set<uint64_t>& wanted, std::unordered_map<uint64_t, TOwner>& found);
    // Asks the process waiting at this place in line: true when it waits on (no
    // wanted socket), false when it left the line (found, ended or another process).
    bool AskWaiting(size_t at, std::unordered_set<uint64_t>& wanted, std::unordered_map<uint64_t, TOwner>& found);
    // Notes the ids handed out since the last look.
    void NoteNewIds();
    // Notes the processes listed in /proc that started since sinceTicks, the newest
    // first: after the ids went round between two looks, when any id may be new.
    void NoteStartedSince(uint64_t sinceTicks);
    // Asks the process with this id if it is the one meant (started no earlier than
    // sinceTicks, or exactly `start` when that is known). None: it is no such process
    // (gone, a thread, or older); Found: it held a wanted socket and is a recent owner
    // now; Waiting: it held none, and `owner` names it.
    enum class TNewAnswer { None, Found, Waiting };
    // `cache`: its descriptors as last read, for one holding many; `fds` is set to the
    // number it holds.
    TNewAnswer AskNew(uint32_t pid, uint64_t sinceTicks, uint64_t start, std::unordered_set<uint64_t>& wanted,
                      std::unordered_map<uint64_t, TOwner>& found, TOwner& owner, TFdCache* cache = nullptr,
                      size_t* fds = nullptr);
    // Ids not looked at beyond what a look asks, and beyond an eighth of the processes
    // listed last, cost more to try one by one (an open of /proc/PID each, most of
    // them failing) than a listing of /proc, which holds neither threads nor ended
    // processes: only the listed ones that started since their look are kept (a
    // start time read each, once, rather than a try in a look each). A machine that started hundreds of
    // processes since a look would otherwise take many looks to work through them,
    // each look asking the newest first, while its oldest waited.
    void KeepListedIds();
    // The line of processes waiting, cut to those still running (listed in /proc).
    void KeepRunningWaiting();
    bool IsRecent(uint32_t pid) const;
    static constexpr uint32_t kNewProcesses = 64;
    static constexpr size_t kChangedCounts = 1024;
    static constexpr uint64_t kNewLookUs = 1000;
    // Beyond the first, the ids not looked at yet are cut to the listed processes;
    // the line of those waiting is at most the second long (its oldest give way,
    // counted as passed), once cut to those still running.
    static constexpr size_t kNewIdRanges = 4096;
    static constexpr size_t kWaitingLine = 65536;
    struct TNewIds {
        uint32_t Low = 0;  // the ids not looked at yet, Low to High
        uint32_t High = 0;
        uint64_t SinceTicks = 0;  // the look before: processes started since then are new
    };
    struct TNewProcess {
        TOwner Owner;
        uint64_t Look = 0;  // the look that asked it last
        size_t Fds = 0;  // its descriptors when last read
        std::shared_ptr<TFdCache> Cache;  // for one holding more than kBusyFds
    };
    std::deque<TNewIds> m_newIds;  // newest first
    size_t m_newIdsCount = 0;  // the ids in them
    size_t m_listed = 0;  // the processes in the last listing of /proc
    std::vector<TNewProcess> m_newProcesses;  // asked before, without a wanted socket then
    size_t m_newNext = 0;  // the next of them to ask
    size_t m_changedNext = 0;  // the next of them whose descriptors to count
    uint64_t m_look = 0;  // looks so far

    uint32_t m_self;
    uint32_t m_lastSeenPid = 0;  // the id handed out last at the last look for new processes
    uint64_t m_lastLookTicks = 0;  // when that was (CLOCK_BOOTTIME, clock ticks)
    uint32_t m_pidMax = 0;  // the ids' limit, where they go round
    // The machine's count of started processes when last read, and when that was
    // (CLOCK_MONOTONIC, ms): more than half the ids handed out since means they may
    // have gone round past the last one seen.
    uint64_t m_lastForks = 0;
    uint64_t m_forksReadMs = 0;
    static constexpr uint64_t kForksCheckMs = 1000;
    TSearchStats m_stats;
    uint64_t m_searchBegunUs = 0;  // the pass under way began (0: none)
    std::deque<TRecent> m_recent;  // newest first
    std::vector<uint32_t> m_searchPids;  // newest first
    size_t m_searchNext = 0;
    std::map<TOwner, std::string> m_paths;
    std::set<TOwner> m_announced;
};

}  // namespace quellix::flow
