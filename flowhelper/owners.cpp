// Every look into a process goes through its /proc/PID directory descriptor (stat,
// fd/, exe relative to it), so all reads name the same process even if its id is
// reused meanwhile; the start time read through it makes the id unique.
#include "flowhelper/owners.h"

#include "flowhelper/process_starts.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quellix::flow {

namespace {

int OpenProcDir(uint32_t pid)
{
    char path[32];
    snprintf(path, sizeof path, "/proc/%u", pid);
    return open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// The start of a small file (path relative to dir, or absolute), ended by a NUL;
// false when it cannot be read or is empty.
template <size_t N>
bool ReadStart(int dir, const char* path, char (&buf)[N])
{
    const int fd = openat(dir, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const ssize_t n = read(fd, buf, N - 1);
    close(fd);
    if (n <= 0)
        return false;
    buf[n] = 0;
    return true;
}

// Field 22 of stat, or 0 when the process is gone.
uint64_t StartTime(int procDir)
{
    char buf[1024];
    if (!ReadStart(procDir, "stat", buf))
        return 0;
    // The command name may hold blanks and parentheses: count from the last ')'.
    const char* p = strrchr(buf, ')');
    if (!p)
        return 0;
    int field = 2;
    for (++p; *p && field < 22; ++p)
        if (*p == ' ')
            ++field;
    return strtoull(p, nullptr, 10);
}

// The start time of the process with this id, 0 when it has ended.
uint64_t StartTimeOf(uint32_t pid)
{
    const int procDir = OpenProcDir(pid);
    if (procDir < 0)
        return 0;
    const uint64_t start = StartTime(procDir);
    close(procDir);
    return start;
}

// Whether a process that started at `start` (0: ended) started since sinceTicks, with
// a tick's leeway, as start times are truncated.
bool StartedSince(uint64_t start, uint64_t sinceTicks)
{
    return start != 0 && start + 1 >= sinceTicks;
}

uint64_t MonotonicUs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000 + static_cast<uint64_t>(ts.tv_nsec) / 1000;
}

// CLOCK_BOOTTIME in clock ticks, the unit of a process's start time.
uint64_t BootTicks()
{
    static const uint64_t ticksPerSecond = static_cast<uint64_t>(sysconf(_SC_CLK_TCK));
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    if (ticksPerSecond == 0)
        return 0;
    return static_cast<uint64_t>(ts.tv_sec) * ticksPerSecond
           + static_cast<uint64_t>(ts.tv_nsec) / (1000000000 / ticksPerSecond);
}

// Whether the /proc directory of `pid` is a process's, not one of its threads'.
bool IsProcess(int procDir, uint32_t pid)
{
    char buf[512];
    if (!ReadStart(procDir, "status", buf))
        return false;
    const char* tgid = strstr(buf, "\nTgid:");
    return tgid && strtoul(tgid + 6, nullptr, 10) == pid;
}

// The process id handed out last in this namespace, or 0 when it cannot be read.
uint32_t LastPid()
{
    char buf[32];
    if (!ReadStart(AT_FDCWD, "/proc/sys/kernel/ns_last_pid", buf))
        return 0;
    return static_cast<uint32_t>(strtoul(buf, nullptr, 10));
}

// The number of descriptors the process with this id holds, from the size of its fd
// directory (kernels since 6.2 give it); 0 when it has ended or the kernel does not
// say.
size_t FdCount(uint32_t pid)
{
    char path[40];
    snprintf(path, sizeof path, "/proc/%u/fd", pid);
    struct stat st {};
    return stat(path, &st) == 0 && st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
}

// The ids' limit, where they go round; 0 when it cannot be read.
uint32_t PidMax()
{
    char buf[32];
    if (!ReadStart(AT_FDCWD, "/proc/sys/kernel/pid_max", buf))
        return 0;
    return static_cast<uint32_t>(strtoul(buf, nullptr, 10));
}

// The ids of the processes in /proc (threads are not listed); false when it cannot
// be read.
bool ListProcesses(std::vector<uint32_t>& pids)
{
    DIR* proc = opendir("/proc");
    if (!proc)
        return false;
    while (dirent* e = readdir(proc))
        if (e->d_name[0] >= '1' && e->d_name[0] <= '9')
            pids.push_back(static_cast<uint32_t>(strtoul(e->d_name, nullptr, 10)));
    closedir(proc);
    return true;
}

std::string ExePath(int procDir)
{
    char target[4096];
    const ssize_t n = readlinkat(procDir, "exe", target, sizeof target);
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof target))
        return {};
    return std::string(target, static_cast<size_t>(n));
}

}  // namespace

TOwners::TOwners(uint32_t program) : m_self(static_cast<uint32_t>(getpid()))
{
    // Processes running now are the search's: those started from now on are new.
    m_lastLookTicks = BootTicks();
    m_lastSeenPid = LastPid();
    m_pidMax = PidMax();
    m_lastForks = Forks();
    m_forksReadMs = MonotonicUs() / 1000;
    const int procDir = program > 1 ? OpenProcDir(program) : -1;
    const uint64_t start = procDir >= 0 ? StartTime(procDir) : 0;
    if (start != 0)
        m_recent.push_back({TOwner{program, start}, procDir});
    else if (procDir >= 0)
        close(procDir);
}

TOwners::~TOwners()
{
    for (const TRecent& r : m_recent)
        close(r.ProcDir);
}

bool TOwners::ScanFds(int procDir, const std::unordered_set<uint64_t>& wanted, std::vector<uint64_t>& hits,
                      TFdCache* cache, size_t* count)
{
    const int dfd = openat(procDir, "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0)
        return false;
    DIR* dir = fdopendir(dfd);
    if (!dir) {
        close(dfd);
        return false;
    }
    std::vector<uint32_t> fds;
    while (dirent* e = readdir(dir))
        if (e->d_name[0] != '.')
            fds.push_back(static_cast<uint32_t>(strtoul(e->d_name, nullptr, 10)));
    // Highest first: a process that opened many sockets long ago gives a new one a
    // number above them, and the scan ends once every wanted socket is found.
    std::sort(fds.rbegin(), fds.rend());
    if (count)
        *count = fds.size();
    const uint64_t pass = cache ? ++cache->Pass : 0;
    size_t left = wanted.size();
    for (const uint32_t fd : fds) {
        TFdCache::TEntry* entry = nullptr;
        if (cache) {
            entry = &cache->Fds[fd];
            // Not listed last time: a new descriptor, whatever its number held before.
            if (entry->Listed + 1 != pass)
                entry->Seen = 0;
            entry->Listed = pass;
        }
        if (left == 0)
            continue;
        if (entry && entry->Seen >= 2) {
            if (entry->Inode != 0 && wanted.count(entry->Inode)) {
                hits.push_back(entry->Inode);
                --left;
            }
            continue;
        }
        char name[16];
        snprintf(name, sizeof name, "%u", fd);
        char target[64];
        const ssize_t n = readlinkat(dfd, name, target, sizeof target - 1);
        uint64_t inode = 0;
        if (n > 8 && memcmp(target, "socket:[", 8) == 0) {
            target[n] = 0;
            inode = strtoull(target + 8, nullptr, 10);
        }
        const bool hit = inode != 0 && wanted.count(inode) != 0;
        if (hit) {
            hits.push_back(inode);
            --left;
        }
        if (entry) {
            // A wanted socket's number is read again next time: the next short
            // connection takes the number it leaves free.
            entry->Seen = hit ? 0 : (entry->Seen > 0 && entry->Inode == inode ? entry->Seen + 1 : 1);
            entry->Inode = inode;
        }
    }
    closedir(dir);
    if (cache) {
        // Descriptors closed since: their numbers come back as new ones.
        for (auto it = cache->Fds.begin(); it != cache->Fds.end();)
            it = it->second.Listed == pass ? std::next(it) : cache->Fds.erase(it);
    }
    return true;
}

void TOwners::Found(const TOwner& owner, int procDir, const std::vector<uint64_t>& hits, size_t fds,
                    std::unordered_set<uint64_t>& wanted, std::unordered_map<uint64_t, TOwner>& found)
{
    // The image now, while the process is there: it may be gone by the next poll.
    if (!m_paths.count(owner))
        m_paths.emplace(owner, ExePath(procDir));
    for (uint64_t inode : hits) {
        found[inode] = owner;
        wanted.erase(inode);
    }
    const auto it = std::find_if(m_recent.begin(), m_recent.end(),
                                 [&](const TRecent& r) { return r.Owner == owner; });
    if (it != m_recent.end()) {
        TRecent r = *it;
        r.Fds = fds;
        m_recent.erase(it);
        m_recent.push_front(r);
        close(procDir);
        return;
    }
    TRecent r{owner, procDir};
    r.Fds = fds;
    m_recent.push_front(r);
    if (m_recent.size() > kRecentOwners) {
        close(m_recent.back().ProcDir);
        m_recent.pop_back();
    }
}

bool TOwners::IsRecent(uint32_t pid) const
{
    return std::any_of(m_recent.begin(), m_recent.end(), [pid](const TRecent& r) { return r.Owner.Pid == pid; });
}

void TOwners::NoteNewIds()
{
    // The time first: a process with an id above the one read next started after it.
    const uint64_t ticks = BootTicks();
    const uint32_t last = LastPid();
    // Between two looks far apart the ids may have gone round past the last one seen,
    // so that those between it and the last one handed out are not all that is new:
    // the machine's count of started processes tells, read once a second at most.
    const uint64_t nowMs = MonotonicUs() / 1000;
    bool round = false;
    if (nowMs - m_forksReadMs >= kForksCheckMs) {
        const uint64_t forks = Forks();
        round = forks != 0 && m_lastForks != 0 && m_pidMax != 0 && forks - m_lastForks >= m_pidMax / 2;
        if (forks != 0)
            m_lastForks = forks;
        m_forksReadMs = nowMs;
    }
    if (round && last != 0) {
        NoteStartedSince(m_lastLookTicks);
        m_lastSeenPid = last;
    } else if (last != 0 && last != m_lastSeenPid) {
        const uint32_t since = m_lastSeenPid;
        if (since == 0) {
            // Not known before: what came meanwhile is the search's.
        } else if (last > since) {
            m_newIds.push_front({since + 1, last, m_lastLookTicks});
            m_newIdsCount += last - since;
        } else {
            // Gone round: those up to the limit came before those from the bottom.
            if (m_pidMax > since) {
                m_newIds.push_front({since + 1, m_pidMax, m_lastLookTicks});
                m_newIdsCount += m_pidMax - since;
            }
            m_newIds.push_front({1, last, m_lastLookTicks});
            m_newIdsCount += last;
        }
        m_lastSeenPid = last;
    }
    m_lastLookTicks = ticks;
}

void TOwners::NoteStartedSince(uint64_t sinceTicks)
{
    // Every id may be new: the processes listed are read for their start times (the
    // ids alone, asked one by one, would put thousands of older processes before a
    // new one), and those started since the look are noted, the newest first.
    std::vector<uint32_t> listed;
    if (!ListProcesses(listed))
        return;
    m_listed = listed.size();
    std::vector<std::pair<uint64_t, uint32_t>> started;
    for (const uint32_t pid : listed) {
        if (pid == m_self)
            continue;
        const uint64_t start = StartTimeOf(pid);
        if (StartedSince(start, sinceTicks))
            started.emplace_back(start, pid);
    }
    std::sort(started.begin(), started.end());
    for (const auto& [start, pid] : started)
        m_newIds.push_front({pid, pid, sinceTicks});
    m_newIdsCount += started.size();
}

TOwners::TNewAnswer TOwners::AskNew(uint32_t pid, uint64_t sinceTicks, uint64_t start,
                                    std::unordered_set<uint64_t>& wanted, std::unordered_map<uint64_t, TOwner>& found,
                                    TOwner& owner, TFdCache* cache, size_t* count)
{
    // A recent owner is asked anyway, after the new ones.
    if (pid == m_self || IsRecent(pid))
        return TNewAnswer::None;
    const int procDir = OpenProcDir(pid);
    if (procDir < 0)
        return TNewAnswer::None;
    bool meant = false;
    if (start != 0) {
        meant = StartTime(procDir) == start;
    } else {
        // A thread's id opens too, as its own /proc directory: only a process is an
        // owner. An id a look notes may be one that was skipped as in use: a process
        // started before is not new. A tick's leeway, as start times are truncated.
        start = StartTime(procDir);
        meant = StartedSince(start, sinceTicks) && IsProcess(procDir, pid);
    }
    std::vector<uint64_t> hits;
    size_t fds = 0;
    if (!meant || !ScanFds(procDir, wanted, hits, cache, &fds)) {
        close(procDir);
        return TNewAnswer::None;
    }
    if (count)
        *count = fds;
    owner = TOwner{pid, start};
    if (hits.empty()) {
        close(procDir);
        return TNewAnswer::Waiting;
    }
    Found(owner, procDir, hits, fds, wanted, found);
    return TNewAnswer::Found;
}

void TOwners::KeepListedIds()
{
    std::vector<uint32_t> listed;
    if (!ListProcesses(listed))
        return;
    m_listed = listed.size();
    std::sort(listed.begin(), listed.end());
    std::deque<TNewIds> kept;
    // Ranges noted before the ids went round again may overlap later ones: an id is
    // kept once, with the newest range it is new in.
    // The processes that started before their range's look go now, for a start time
    // read once each: once the ids have gone round, a range holds every process with a
    // low id that a machine keeps running for days (hundreds on a desktop), each of
    // them tried in a look took one of the look's tries, and a program started since
    // waited behind them, a look's worth at a time, while its short connections closed.
    std::unordered_set<uint32_t> taken;
    for (const TNewIds& ids : m_newIds) {
        const auto low = std::lower_bound(listed.begin(), listed.end(), ids.Low);
        const auto high = std::upper_bound(listed.begin(), listed.end(), ids.High);
        for (auto it = high; it != low;) {
            --it;
            if (*it == m_self || taken.count(*it) || !StartedSince(StartTimeOf(*it), ids.SinceTicks))
                continue;
            taken.insert(*it);
            kept.push_back({*it, *it, ids.SinceTicks});
        }
    }
    m_newIds.swap(kept);
    m_newIdsCount = m_newIds.size();
}

void TOwners::ResolveNew(std::unordered_set<uint64_t>& wanted, std::unordered_map<uint64_t, TOwner>& found)
{
    const uint64_t nowUs = MonotonicUs();
    NoteNewIds();
    if ((m_newIdsCount > std::max<size_t>(kNewProcesses, m_listed / 8) && !wanted.empty())
        || m_newIds.size() > kNewIdRanges)
        KeepListedIds();
    uint32_t looked = 0;
    while (!m_newIds.empty() && !wanted.empty() && (looked < kNewProcesses || MonotonicUs() - nowUs < kNewLookUs)) {
        TNewIds& ids = m_newIds.front();
        const uint32_t pid = ids.High;
        const uint64_t sinceTicks = ids.SinceTicks;
        if (ids.High == ids.Low)
            m_newIds.pop_front();
        else
            --ids.High;
        --m_newIdsCount;
        ++looked;
        TOwner owner;
        size_t fds = 0;
        const TNewAnswer answer = AskNew(pid, sinceTicks, 0, wanted, found, owner, nullptr, &fds);
        if (answer != TNewAnswer::None)
            ++m_stats.NewAsked;
        if (answer == TNewAnswer::Waiting) {
            TNewProcess waiting{owner, m_look, fds, nullptr};
            if (fds > kBusyFds)
                waiting.Cache = std::make_shared<TFdCache>();
            m_newProcesses.push_back(std::move(waiting));
        }
    }
    // Those that ended leave the line when their turn comes, kNewProcesses a look: a
    // machine starting them faster would lengthen it, and with it the wait for a
    // turn. A line longer than the processes listed last holds ended ones.
    if (m_newProcesses.size() > std::max<size_t>(kNewProcesses, m_listed) + kNewProcesses)
        KeepRunningWaiting();
}

void TOwners::KeepRunningWaiting()
{
    std::vector<uint32_t> listed;
    if (ListProcesses(listed)) {
        m_listed = listed.size();
        const std::unordered_set<uint32_t> running(listed.begin(), listed.end());
        std::vector<TNewProcess> kept;
        for (TNewProcess& waiting : m_newProcesses)
            if (running.count(waiting.Owner.Pid))
                kept.push_back(std::move(waiting));
        m_newProcesses.swap(kept);
    }
    if (m_newProcesses.size() > kWaitingLine) {
        const size_t passed = m_newProcesses.size() - kWaitingLine;
        m_stats.NewPassed += passed;
        m_newProcesses.erase(m_newProcesses.begin(), m_newProcesses.begin() + static_cast<std::ptrdiff_t>(passed));
    }
    m_newNext = 0;
    m_changedNext = 0;
}

void TOwners::ResolveWaiting(std::unordered_set<uint64_t>& wanted, std::unordered_map<uint64_t, TOwner>& found)
{
    const size_t turns = std::min<size_t>(m_newProcesses.size(), kNewProcesses);
    for (size_t n = 0; n < turns && !m_newProcesses.empty() && !wanted.empty(); ++n) {
        if (m_newNext >= m_newProcesses.size())
            m_newNext = 0;
        TNewProcess& entry = m_newProcesses[m_newNext];
        // Asked in this look already.
        if (entry.Look == m_look) {
            ++m_newNext;
            continue;
        }
        if (AskWaiting(m_newNext, wanted, found))
            ++m_newNext;
    }
}

bool TOwners::AskWaiting(size_t at, std::unordered_set<uint64_t>& wanted,
                         std::unordered_map<uint64_t, TOwner>& found)
{
    TNewProcess& entry = m_newProcesses[at];
    TOwner owner;
    size_t fds = 0;
    if (AskNew(entry.Owner.Pid, 0, entry.Owner.Start, wanted, found, owner, entry.Cache.get(), &fds)
        == TNewAnswer::Waiting) {
        entry.Look = m_look;
        entry.Fds = fds;
        // One holding many descriptors is read from a cache of them from now on.
        if (fds > kBusyFds && !entry.Cache)
            entry.Cache = std::make_shared<TFdCache>();
        return true;
    }
    m_newProcesses.erase(m_newProcesses.begin() + static_cast<std::ptrdiff_t>(at));
    // The places after it moved one back: so do the turns that pointed past it.
    if (at < m_newNext)
        --m_newNext;
    if (at < m_changedNext)
        --m_changedNext;
    return false;
}

void TOwners::AskRecent(bool busyToo, std::unordered_set<uint64_t>& wanted,
                        std::unordered_map<uint64_t, TOwner>& found)
{
    for (size_t i = 0; i < m_recent.size() && !wanted.empty();) {
        TRecent& recent = m_recent[i];
        if (recent.Look == m_look || (!busyToo && recent.Fds > kBusyFds)) {
            ++i;
            continue;
        }
        recent.Look = m_look;
        std::vector<uint64_t> hits;
        if (!ScanFds(recent.ProcDir, wanted, hits, recent.Cache.get(), &recent.Fds)) {
            // Ended: its id may come back as another process.
            close(recent.ProcDir);
            m_recent.erase(m_recent.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        if (hits.empty()) {
            ++i;
            continue;
        }
        const TRecent r = recent;
        // Moved to the front with a fresh descriptor of the same directory.
        Found(r.Owner, dup(r.ProcDir), hits, r.Fds, wanted, found);
        // Those before it moved one place back: the next one not asked is at i + 1.
        i += 1;
    }
}

void TOwners::ResolveChanged(std::unordered_set<uint64_t>& wanted, std::unordered_map<uint64_t, TOwner>& found)
{
    if (m_newProcesses.empty() || wanted.empty())
        return;
    const uint64_t begun = MonotonicUs();
    const size_t count = m_newProcesses.size();
    if (m_changedNext >= count)
        m_changedNext = 0;
    size_t i = m_changedNext;
    for (size_t n = 0; n < count && !wanted.empty() && (n < kChangedCounts || MonotonicUs() - begun < kNewLookUs);
         ++n) {
        if (i >= m_newProcesses.size())
            i = 0;
        if (m_newProcesses.empty())
            break;
        TNewProcess& entry = m_newProcesses[i];
        const size_t now = FdCount(entry.Owner.Pid);
        // Unchanged, ended (the turn in line takes it out) or not told by the kernel.
        if (now == 0 || now == entry.Fds || entry.Look == m_look) {
            ++i;
            continue;
        }
        if (AskWaiting(i, wanted, found))
            ++i;
    }
    m_changedNext = i;
}

void TOwners::ResolveRecent(std::unordered_set<uint64_t>& wanted, std::unordered_map<uint64_t, TOwner>& found)
{
    ++m_look;
    ResolveChanged(wanted, found);
    AskRecent(false, wanted, found);
    ResolveNew(wanted, found);
    ResolveWaiting(wanted, found);
    AskRecent(true, wanted, found);
}

void SortNewestFirst(std::vector<uint32_t>& pids, uint32_t lastPid)
{
    std::sort(pids.begin(), pids.end(), [lastPid](uint32_t a, uint32_t b) {
        const bool aThisRound = a <= lastPid;
        const bool bThisRound = b <= lastPid;
        if (aThisRound != bThisRound)
            return aThisRound;
        return a > b;
    });
}

void TOwners::BeginSearch()
{
    // Newest first: a process that has just started is the likeliest owner of a
    // socket nobody was seen with yet.
    m_searchPids.clear();
    m_searchNext = 0;
    const uint64_t now = MonotonicUs();
    if (m_searchBegunUs != 0)
        m_stats.SearchUs += now - m_searchBegunUs;
    m_searchBegunUs = now;
    ++m_stats.Searches;
    const uint32_t lastPid = LastPid();
    ListProcesses(m_searchPids);
    m_listed = m_searchPids.size();
    SortNewestFirst(m_searchPids, lastPid);
}

void TOwners::EndSearch()
{
    if (m_searchBegunUs != 0)
        m_stats.SearchUs += MonotonicUs() - m_searchBegunUs;
    m_searchBegunUs = 0;
    m_searchPids.clear();
    m_searchNext = 0;
}

bool TOwners::SearchStep(std::unordered_set<uint64_t>& wanted, std::unordered_map<uint64_t, TOwner>& found,
                         uint64_t budgetUs)
{
    const uint64_t begun = MonotonicUs();
    while (m_searchNext < m_searchPids.size() && !wanted.empty()) {
        const uint32_t pid = m_searchPids[m_searchNext++];
        // The recent owners were asked before the search began, but from their caches:
        // a descriptor number reused by a new socket is only seen by reading it again.
        if (pid != m_self) {
            const int procDir = OpenProcDir(pid);
            if (procDir >= 0) {
                std::vector<uint64_t> hits;
                size_t fds = 0;
                const uint64_t start = StartTime(procDir);
                if (start != 0 && ScanFds(procDir, wanted, hits, nullptr, &fds) && !hits.empty())
                    Found(TOwner{pid, start}, procDir, hits, fds, wanted, found);
                else
                    close(procDir);
            }
        }
        if (MonotonicUs() - begun >= budgetUs)
            break;
    }
    if (wanted.empty())
        EndSearch();
    return Searching();
}

bool TOwners::Born(uint32_t pid, uint64_t bornNs, TOwner& owner)
{
    const int procDir = OpenProcDir(pid);
    if (procDir < 0)
        return false;
    static const uint64_t ticksPerSecond = static_cast<uint64_t>(sysconf(_SC_CLK_TCK));
    const uint64_t start = StartTime(procDir);
    // The start time is truncated to a tick: never later than the true one.
    const bool same = start != 0 && ticksPerSecond != 0 && start * (1000000000 / ticksPerSecond) <= bornNs;
    if (same) {
        owner = TOwner{pid, start};
        if (!m_paths.count(owner))
            m_paths.emplace(owner, ExePath(procDir));
    }
    close(procDir);
    return same;
}

TOwner TOwners::Identity(uint32_t pid, uint64_t startNs)
{
    // /proc/PID/stat gives the start in clock ticks, truncated.
    static const uint64_t ticksPerSecond = static_cast<uint64_t>(sysconf(_SC_CLK_TCK));
    return TOwner{pid, ticksPerSecond != 0 ? startNs / (1000000000 / ticksPerSecond) : 0};
}

TOwner TOwners::Named(uint32_t pid, uint64_t startNs)
{
    const TOwner owner = Identity(pid, startNs);
    if (!m_paths.count(owner)) {
        const int procDir = OpenProcDir(pid);
        if (procDir >= 0) {
            if (StartTime(procDir) == owner.Start)
                m_paths.emplace(owner, ExePath(procDir));
            close(procDir);
        }
    }
    return owner;
}

bool TOwners::Holds(const TOwner& owner, uint64_t inode)
{
    const int procDir = OpenProcDir(owner.Pid);
    if (procDir < 0)
        return false;
    std::vector<uint64_t> hits;
    const bool holds = StartTime(procDir) == owner.Start && ScanFds(procDir, {inode}, hits) && !hits.empty();
    close(procDir);
    return holds;
}

std::set<std::string> TOwners::HolderPaths(uint64_t inode)
{
    std::set<std::string> paths;
    const std::unordered_set<uint64_t> wanted{inode};
    DIR* proc = opendir("/proc");
    if (!proc)
        return paths;
    while (dirent* e = readdir(proc)) {
        if (e->d_name[0] < '1' || e->d_name[0] > '9')
            continue;
        const uint32_t pid = static_cast<uint32_t>(strtoul(e->d_name, nullptr, 10));
        if (pid == m_self)
            continue;
        const int procDir = OpenProcDir(pid);
        if (procDir < 0)
            continue;
        std::vector<uint64_t> hits;
        if (ScanFds(procDir, wanted, hits) && !hits.empty())
            paths.insert(ExePath(procDir));
        close(procDir);
    }
    closedir(proc);
    return paths;
}

const std::string& TOwners::Path(const TOwner& owner)
{
    auto it = m_paths.find(owner);
    if (it == m_paths.end()) {
        // Not found by a search of ours (a listener's accepted socket): read it now,
        // if the process is still the one meant.
        std::string path;
        const int procDir = OpenProcDir(owner.Pid);
        if (procDir >= 0) {
            if (StartTime(procDir) == owner.Start)
                path = ExePath(procDir);
            close(procDir);
        }
        it = m_paths.emplace(owner, std::move(path)).first;
    }
    return it->second;
}

std::vector<TOwner> TOwners::Retain(const std::set<TOwner>& live)
{
    for (auto it = m_paths.begin(); it != m_paths.end();)
        it = live.count(it->first) ? std::next(it) : m_paths.erase(it);
    std::vector<TOwner> forgotten;
    for (auto it = m_announced.begin(); it != m_announced.end();) {
        if (live.count(*it)) {
            ++it;
        } else {
            forgotten.push_back(*it);
            it = m_announced.erase(it);
        }
    }
    return forgotten;
}

}  // namespace quellix::flow
