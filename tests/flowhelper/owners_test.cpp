#include "flowhelper/owners.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

extern char** environ;

namespace quellix::flow {
namespace {

// The search asks the newest processes first. Ids go round at the system's limit, so
// the newest are the id handed out last and those below it; those above it are older.
TEST(OwnersSearchOrder, NewestFirstAcrossTheIdsGoingRound)
{
    struct TCase {
        const char* Name;
        std::vector<uint32_t> Pids;
        uint32_t LastPid;
        std::vector<uint32_t> Expected;
    };
    const TCase cases[] = {
        {"ids not gone round yet", {1, 300, 17000, 5000, 17200}, 17200, {17200, 17000, 5000, 300, 1}},
        // A holder of many sockets started at 30000, a sender after the ids went round.
        {"gone round", {1, 300, 30000, 1200, 31000, 900}, 1200, {1200, 900, 300, 1, 31000, 30000}},
        {"the last one has ended already", {1, 2500, 32000, 2000}, 2400, {2000, 1, 32000, 2500}},
        {"the last id unknown", {1, 30000, 1200}, 0, {30000, 1200, 1}},
        {"nothing to order", {}, 500, {}},
    };
    for (const TCase& c : cases) {
        std::vector<uint32_t> pids = c.Pids;
        SortNewestFirst(pids, c.LastPid);
        EXPECT_EQ(pids, c.Expected) << c.Name;
    }
}

// A process that waits for a byte on `go`, then makes a socket, writes its inode to
// `ready` and waits to be killed. Forked while this process has one thread only.
struct TWaitingProcess {
    pid_t Pid = -1;
    int Go = -1;
    int Ready = -1;
    // The child closes the descriptors `closeInChild` first.
    bool Start(const std::vector<int>& closeInChild = {})
    {
        int go[2];
        int ready[2];
        if (pipe(go) != 0 || pipe(ready) != 0)
            return false;
        Pid = fork();
        if (Pid == 0) {
            for (const int fd : closeInChild)
                close(fd);
            close(go[1]);
            close(ready[0]);
            char byte = 0;
            if (read(go[0], &byte, 1) != 1)
                _exit(1);
            const int fd = socket(AF_INET, SOCK_STREAM, 0);
            struct stat st {};
            const uint64_t inode = fd >= 0 && fstat(fd, &st) == 0 ? st.st_ino : 0;
            [[maybe_unused]] const ssize_t n = write(ready[1], &inode, sizeof inode);
            pause();
            _exit(0);
        }
        close(go[0]);
        close(ready[1]);
        Go = go[1];
        Ready = ready[0];
        return Pid > 0;
    }
    // Lets it make its socket: the socket's inode, 0 when none came.
    uint64_t MakeSocket()
    {
        uint64_t inode = 0;
        if (write(Go, "g", 1) != 1 || read(Ready, &inode, sizeof inode) != static_cast<ssize_t>(sizeof inode))
            return 0;
        return inode;
    }
    ~TWaitingProcess()
    {
        if (Pid > 0) {
            kill(Pid, SIGKILL);
            waitpid(Pid, nullptr, 0);
        }
        close(Go);
        close(Ready);
    }
};

// A process started since the last look owns a new socket: the quick look finds it
// before the recent owners are read (one of them may hold thousands of idle sockets,
// and a short connection would close meanwhile), and it is a recent owner after. A
// thread's id, which opens as a /proc directory too, names no owner.
TEST(OwnersRecent, AProcessStartedSinceTheLastLookIsAskedFirst)
{
    // This process is the recent one; the quick look has seen every id up to now.
    TOwners owners(static_cast<uint32_t>(getpid()));
    std::unordered_set<uint64_t> none;
    std::unordered_map<uint64_t, TOwner> found;
    owners.ResolveRecent(none, found);
    // A new process makes a socket (while this process has one thread only).
    TWaitingProcess child;
    ASSERT_TRUE(child.Start());
    const uint64_t inode = child.MakeSocket();
    ASSERT_NE(inode, 0u);
    // A thread of this process, alive while the look runs, makes a socket: its id is
    // new, the owner is this process.
    int threadSocket = -1;
    int hold[2];
    ASSERT_EQ(pipe(hold), 0);
    std::thread thread([&] {
        __atomic_store_n(&threadSocket, socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0), __ATOMIC_RELEASE);
        char byte = 0;
        [[maybe_unused]] const ssize_t n = read(hold[0], &byte, 1);
    });
    while (__atomic_load_n(&threadSocket, __ATOMIC_ACQUIRE) < 0)
        usleep(1000);
    struct stat st {};
    ASSERT_EQ(fstat(threadSocket, &st), 0);
    const uint64_t own = st.st_ino;
    std::unordered_set<uint64_t> wanted = {inode, own};
    owners.ResolveRecent(wanted, found);
    close(hold[1]);
    thread.join();
    close(hold[0]);
    close(threadSocket);
    EXPECT_TRUE(wanted.empty());
    ASSERT_EQ(found.count(inode), 1u);
    EXPECT_EQ(found[inode].Pid, static_cast<uint32_t>(child.Pid));
    ASSERT_EQ(found.count(own), 1u);
    EXPECT_EQ(found[own].Pid, static_cast<uint32_t>(getpid()));
}

// One look wanting this socket; without one, a socket no process holds (a look that
// notes and asks the processes started since the last, and finds nothing).
void Look(TOwners& owners, std::unordered_map<uint64_t, TOwner>& found, uint64_t inode = UINT64_MAX - 1)
{
    std::unordered_set<uint64_t> wanted = {inode};
    owners.ResolveRecent(wanted, found);
}

// Hands out `count` process ids to threads that end at once, one after the other.
void HandOutThreadIds(int count)
{
    for (int i = 0; i < count; ++i)
        std::thread([] {}).join();
}

// Hands out `count` process ids to processes that end at once (quicker than threads
// for tens of thousands).
void HandOutProcessIds(int count)
{
    for (int i = 0; i < count; ++i) {
        const pid_t pid = vfork();
        if (pid == 0)
            _exit(0);
        if (pid > 0)
            waitpid(pid, nullptr, 0);
    }
}

// A process started since a look stays in line until it is found with a wanted
// socket: asked before its first socket (the look then wanted another), passed by
// more new ids than one look asks (threads take ids too), or both, with looks that
// wanted nothing meanwhile, a later look finds it. A look asks a bounded number of
// ids, so a few looks may pass first; none passes it for good.
TEST(OwnersNew, AProcessStartedSinceALookStaysInLineUntilItIsFound)
{
    struct TCase {
        const char* Name;
        bool AskedBefore;  // a look wanted a socket nobody holds before it made its own
        bool LookedForNothing;  // looks that wanted nothing, before and after the ids
        int Ids;  // ids handed out after it started, before it made its socket
    };
    const TCase cases[] = {
        {"asked before its first socket", true, false, 0},
        {"200 ids handed out since it started", false, false, 200},
        {"asked before, then 200 ids", true, false, 200},
        {"looks for nothing, then 300 ids", false, true, 300},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TOwners owners(static_cast<uint32_t>(getpid()));
        std::unordered_map<uint64_t, TOwner> found;
        TWaitingProcess child;
        ASSERT_TRUE(child.Start());
        if (c.AskedBefore) {
            // An inode no socket has.
            std::unordered_set<uint64_t> other = {UINT64_MAX - 1};
            owners.ResolveRecent(other, found);
            EXPECT_EQ(other.size(), 1u);
        }
        std::unordered_set<uint64_t> none;
        if (c.LookedForNothing)
            owners.ResolveRecent(none, found);
        HandOutThreadIds(c.Ids);
        if (c.LookedForNothing)
            owners.ResolveRecent(none, found);
        const uint64_t inode = child.MakeSocket();
        ASSERT_NE(inode, 0u);
        std::unordered_set<uint64_t> wanted;
        int looks = 0;
        for (; looks < 1000 && found.count(inode) == 0; ++looks) {
            wanted = {inode};
            owners.ResolveRecent(wanted, found);
        }
        ASSERT_EQ(found.count(inode), 1u) << "not found in " << looks << " looks; new processes asked "
                                          << owners.Stats().NewAsked << ", ids passed " << owners.Stats().NewPassed;
        EXPECT_EQ(found[inode].Pid, static_cast<uint32_t>(child.Pid));
        EXPECT_GE(owners.Stats().NewAsked, 1u);
        EXPECT_EQ(owners.Stats().NewPassed, 0u);
        printf("%s: found in %d looks\n", c.Name, looks);
    }
}

// Descriptors closed at the end of the scope.
struct TDescriptors {
    std::vector<int> Fds;
    ~TDescriptors()
    {
        for (const int fd : Fds)
            close(fd);
    }
};

// Whose a socket is found tells the order of a look. The new processes are asked
// before a busy recent owner: it may hold thousands of idle sockets, and a new
// process's short connection would close while they are read. So is one asked
// before its first connection and waiting in line since: asked after them, it would
// be asked each time after its connection had closed. A recent owner holding few
// descriptors is read from its cache before the new processes, each of which costs
// a readlink of every descriptor it holds: a look may ask dozens of them, and on a
// loaded machine a known program's next short connection closed meanwhile; one
// waiting in line that holds a descriptor more than when it was read comes first of
// all. Here the recent owner (this process, holding 3,000 idle sockets or none) and
// a process started since its last look hold the same socket.
TEST(OwnersRecent, NewProcessesComeAfterCheapRecentOwnersAndBeforeBusyOnes)
{
    struct TCase {
        const char* Name;
        int Idle;  // idle sockets this process, the recent owner, holds
        bool AskedBefore;  // the new process was asked before its socket: it waits in line
        bool NewFound;  // the new process is named, not the recent owner
    };
    const TCase cases[] = {
        {"a busy recent owner, a process started since the last look", 3000, false, true},
        {"a busy recent owner, a process waiting in line", 3000, true, true},
        {"a recent owner with few descriptors, a process started since the last look", 0, false, false},
        {"a recent owner with few descriptors, a process waiting in line", 0, true, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TDescriptors idle;
        for (int i = 0; i < c.Idle; ++i) {
            const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            if (fd < 0)
                break;
            idle.Fds.push_back(fd);
        }
        ASSERT_GE(idle.Fds.size(), static_cast<size_t>(c.Idle / 3)) << "too few descriptors";
        TDescriptors shared;
        shared.Fds.push_back(socket(AF_INET, SOCK_STREAM, 0));
        ASSERT_GE(shared.Fds[0], 0);
        struct stat st {};
        ASSERT_EQ(fstat(shared.Fds[0], &st), 0);
        const uint64_t inode = st.st_ino;
        TOwners owners(static_cast<uint32_t>(getpid()));
        std::unordered_map<uint64_t, TOwner> found;
        // This process is a recent owner, its idle sockets read once (as settled later).
        for (int i = 0; i < 3; ++i) {
            Look(owners, found);
        }
        // Started since that look, it keeps the shared socket (inherited) and no idle one.
        TWaitingProcess child;
        ASSERT_TRUE(child.Start(idle.Fds));
        if (c.AskedBefore) {
            Look(owners, found);
            ASSERT_GE(owners.Stats().NewAsked, 1u);
        }
        ASSERT_NE(child.MakeSocket(), 0u);
        std::unordered_set<uint64_t> wanted = {inode};
        owners.ResolveRecent(wanted, found);
        EXPECT_TRUE(wanted.empty());
        ASSERT_EQ(found.count(inode), 1u);
        EXPECT_EQ(found[inode].Pid, static_cast<uint32_t>(c.NewFound ? child.Pid : getpid()))
            << (c.NewFound ? "the recent owner was asked first" : "the new process was asked first");
    }
}

// More ids are handed out between two looks than a look could try one by one (most
// name a thread or a process that has ended by then): the line is cut to the
// processes listed in /proc, so a process that started before them is asked at the
// next look, and found at the first look that wants its socket. Tried newest first
// and one by one, it would come after thousands of ids, each look asking a part of
// them while its short connections opened and closed unseen.
TEST(OwnersNew, AProcessPassedByMoreIdsThanALookAsksIsFoundAtTheFirstLookWantingIt)
{
    TOwners owners(static_cast<uint32_t>(getpid()));
    std::unordered_map<uint64_t, TOwner> found;
    std::unordered_set<uint64_t> none;
    owners.ResolveRecent(none, found);
    TWaitingProcess child;
    ASSERT_TRUE(child.Start());
    // Fewer than 4,096 in all, more than a millisecond's tries each time.
    for (int look = 0; look < 2; ++look) {
        HandOutThreadIds(1800);
        Look(owners, found);
    }
    const uint64_t inode = child.MakeSocket();
    ASSERT_NE(inode, 0u);
    Look(owners, found, inode);
    ASSERT_EQ(found.count(inode), 1u) << "new processes asked " << owners.Stats().NewAsked;
    EXPECT_EQ(found[inode].Pid, static_cast<uint32_t>(child.Pid));
    EXPECT_EQ(owners.Stats().NewPassed, 0u);
}

// Processes that wait until they are ended, with the test.
struct TSleepers {
    std::vector<pid_t> Pids;
    bool Start(int count)
    {
        char program[] = "/bin/sleep";
        char seconds[] = "3600";
        char* argv[] = {program, seconds, nullptr};
        for (int i = 0; i < count; ++i) {
            pid_t pid = 0;
            if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0)
                return false;
            Pids.push_back(pid);
        }
        return true;
    }
    ~TSleepers()
    {
        for (const pid_t pid : Pids)
            kill(pid, SIGKILL);
        for (const pid_t pid : Pids)
            waitpid(pid, nullptr, 0);
    }
};

// A small number from a /proc file, 0 when it cannot be read.
uint32_t ReadNumber(const char* path)
{
    FILE* file = fopen(path, "re");
    if (!file)
        return 0;
    unsigned long value = 0;
    if (fscanf(file, "%lu", &value) != 1)
        value = 0;
    fclose(file);
    return static_cast<uint32_t>(value);
}

// The next process id handed out follows `pid` (root only).
bool HandOutPidsAfter(uint32_t pid)
{
    FILE* file = fopen("/proc/sys/kernel/ns_last_pid", "we");
    if (!file)
        return false;
    const bool written = fprintf(file, "%u", pid) > 0;
    return fclose(file) == 0 && written;
}

// A look asks at least 64 of the ids handed out since the last one, and more while a
// millisecond lasts: with more processes listed than eight times the ids to ask (so
// that they are tried one by one, not cut to the listed processes), a process behind
// 66 ids handed out to threads after it is found at the first look that wants its
// socket. Asking 64 exactly, it would wait for the next look every time. On a busy
// machine a look's millisecond may pass before its 64th id (the look is preempted):
// a few tries are allowed.
TEST(OwnersNew, ALookAsksMoreThanItsCountWhileAMillisecondLasts)
{
    TSleepers sleepers;
    ASSERT_TRUE(sleepers.Start(600));
    int tries = 0;
    bool foundFirst = false;
    for (; tries < 20 && !foundFirst; ++tries) {
        TOwners owners(static_cast<uint32_t>(getpid()));
        // A pass of every process lists them: the look knows how many there are.
        owners.BeginSearch();
        owners.EndSearch();
        std::unordered_map<uint64_t, TOwner> found;
        std::unordered_set<uint64_t> none;
        owners.ResolveRecent(none, found);
        TWaitingProcess child;
        ASSERT_TRUE(child.Start());
        HandOutThreadIds(66);
        const uint64_t inode = child.MakeSocket();
        ASSERT_NE(inode, 0u);
        Look(owners, found, inode);
        foundFirst = found.count(inode) == 1;
        if (foundFirst) {
            EXPECT_EQ(found[inode].Pid, static_cast<uint32_t>(child.Pid));
        }
    }
    EXPECT_TRUE(foundFirst) << "never found at the first look in " << tries << " tries";
    printf("found at the first look after %d tries\n", tries);
}

// Ids are handed out past those in use: after they went back (they go round at
// their limit), the ids a look notes as new hold processes started long before.
// Those are not new: asked as new, they would wait in the line of new processes
// ahead of the new one, each look asking its part of them, and every look would ask
// them again. Only the process started since is asked, and found at the first look
// that wants its socket:
// - a thousand old ones (a busy machine's daemons and desktop), more than a look
//   tries one by one, cut to the listed processes: whether looks came before (each
//   asking a part of the ids) or that look is the first since the ids went past
//   them; tried one by one against a look's count and millisecond, they put the new
//   process several looks back;
// - a few dozen, fewer than a look tries, each tried as its id comes.
TEST(OwnersNew, ProcessesStartedBeforeALookAreNotNewWhateverTheirIds)
{
    const uint32_t pidMax = ReadNumber("/proc/sys/kernel/pid_max");
    if (pidMax < 16000)
        GTEST_SKIP() << "the process ids' limit (" << pidMax << ") is too low to lay them out here";
    struct TCase {
        int Old;  // processes started before, their ids above the new one's
        int LooksBefore;  // looks wanting other sockets after the ids went past them
        uint32_t Room;  // ids below the old ones and above them, the new one's among the first
    };
    for (const TCase& c : {TCase{1000, 10, 50}, TCase{1000, 0, 50}, TCase{40, 10, 8}}) {
        SCOPED_TRACE(testing::Message() << c.Old << " old processes, " << c.LooksBefore
                                        << " looks before the one that wants the socket");
        const uint32_t last = ReadNumber("/proc/sys/kernel/ns_last_pid");
        if (last == 0)
            GTEST_SKIP() << "the process ids cannot be read here";
        const uint32_t base = last + 5000 < pidMax - 1000 ? last + 2000 : 1000;
        if (!HandOutPidsAfter(base))
            GTEST_SKIP() << "the process ids cannot be set here";
        TSleepers old;
        ASSERT_TRUE(old.Start(c.Old));
        // Start times count in ticks of 10 ms.
        usleep(50000);
        ASSERT_TRUE(HandOutPidsAfter(base - c.Room));
        TOwners owners(static_cast<uint32_t>(getpid()));
        TWaitingProcess child;
        ASSERT_TRUE(child.Start());
        ASSERT_LT(static_cast<uint32_t>(child.Pid), base + 1) << "the new process's id is not below the old ones'";
        // Past the newest of the old ones, wherever the machine's own starts put them
        // meanwhile: the ids the look notes hold all of them.
        const uint32_t newestOld = static_cast<uint32_t>(*std::max_element(old.Pids.begin(), old.Pids.end()));
        const uint32_t past = newestOld + c.Room;
        if (past >= pidMax)
            GTEST_SKIP() << "the machine's own starts took the ids up to their limit meanwhile";
        ASSERT_TRUE(HandOutPidsAfter(past));
        std::unordered_map<uint64_t, TOwner> found;
        for (int look = 0; look < c.LooksBefore; ++look) {
            Look(owners, found);
        }
        const uint64_t inode = child.MakeSocket();
        ASSERT_NE(inode, 0u);
        Look(owners, found, inode);
        ASSERT_EQ(found.count(inode), 1u) << "not found at the first look; new processes asked "
                                          << owners.Stats().NewAsked;
        EXPECT_EQ(found[inode].Pid, static_cast<uint32_t>(child.Pid));
        // The machine may start a few processes of its own meanwhile.
        EXPECT_LT(owners.Stats().NewAsked, static_cast<uint64_t>(c.Old / 2))
            << "processes started before the look were asked as new";
    }
}

// What the process laid out in a namespace of its own found, for the test to check.
struct TWentRound {
    int LaidOut = 0;  // 1: the ids went round as meant
    uint32_t Seen = 0;  // the id handed out last at the first look
    uint32_t Last = 0;  // the id handed out last once they went round
    int32_t ChildPid = 0;
    int Socket = 0;  // 1: the child made its socket
    int Found = 0;
    uint32_t FoundPid = 0;
    int Looks = 0;
    uint64_t NewAsked = 0;
};

// The body of the test below, in the first process of its namespace. pidMax: the
// machine's limit, which a kernel that keeps one for each namespace (6.14 on) does not
// hand down: it is set here, so that the ids go round where they would outside.
TWentRound GoRoundAndLook(uint32_t pidMax)
{
    TWentRound result;
    if (ReadNumber("/proc/sys/kernel/pid_max") != pidMax) {
        FILE* file = fopen("/proc/sys/kernel/pid_max", "we");
        if (file) {
            fprintf(file, "%u", pidMax);
            fclose(file);
        }
        if (ReadNumber("/proc/sys/kernel/pid_max") != pidMax) {
            result.LaidOut = -3;
            return result;
        }
    }
    TOwners owners(static_cast<uint32_t>(getpid()));
    std::unordered_map<uint64_t, TOwner> found;
    Look(owners, found);
    result.Seen = ReadNumber("/proc/sys/kernel/ns_last_pid");
    HandOutThreadIds(2000);
    TWaitingProcess child;
    if (!child.Start())
        return result;
    result.ChildPid = child.Pid;
    // Round to just above the id of that look: the child's id lies beyond the last
    // one handed out.
    bool wentRound = false;
    for (int handed = 0; handed < 2 * static_cast<int>(pidMax); handed += 100) {
        HandOutProcessIds(100);
        const uint32_t last = ReadNumber("/proc/sys/kernel/ns_last_pid");
        wentRound = wentRound || last < static_cast<uint32_t>(child.Pid);
        if (wentRound && last > result.Seen + 200)
            break;
    }
    result.Last = ReadNumber("/proc/sys/kernel/ns_last_pid");
    result.LaidOut = result.Seen < result.Last && result.Last < static_cast<uint32_t>(child.Pid) ? 1 : 0;
    if (!result.LaidOut)
        return result;
    // The machine's count of started processes is read once a second at most.
    sleep(1);
    const uint64_t inode = child.MakeSocket();
    result.Socket = inode != 0 ? 1 : 0;
    if (inode == 0)
        return result;
    for (; result.Looks < 100 && found.count(inode) == 0; ++result.Looks) {
        Look(owners, found, inode);
    }
    result.Found = found.count(inode) != 0 ? 1 : 0;
    result.FoundPid = result.Found ? found[inode].Pid : 0;
    result.NewAsked = owners.Stats().NewAsked;
    return result;
}

// More ids than the system has are handed out between two looks (a machine starting
// hundreds of processes a second while no connection made the helper look): the ids
// go round past the last one the helper saw, and a process started just after that
// look lies outside the ids between it and the last one handed out. It is still new,
// found by the looks that want its socket, not left to the search of every process
// (which these looks never start): before, no number of them found it.
// Laid out in a process-id namespace of its own (with /proc mounted for it), where no
// other program takes ids: beside the machine's own starts (a build, another test
// starting processes) the ids went round too early or past the child, and the case
// could not be laid out 6 times in 10.
TEST(OwnersNew, AProcessIsFoundAfterTheIdsWentRoundPastTheLastLook)
{
    const uint32_t pidMax = ReadNumber("/proc/sys/kernel/pid_max");
    if (pidMax == 0 || pidMax > 65536)
        GTEST_SKIP() << "the process ids' limit (" << pidMax << ") is too high to go round here";
    int results[2];
    ASSERT_EQ(pipe(results), 0);
    // The child makes the namespaces; its own child is the namespace's first process.
    const pid_t pid = fork();
    if (pid == 0) {
        close(results[0]);
        int why = 0;  // 1: no namespace here, 2: /proc not mounted
        if (unshare(CLONE_NEWPID | CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            why = 1;
        pid_t first = -1;
        if (why == 0 && (first = fork()) == 0) {
            TWentRound result;
            if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
                result.LaidOut = -2;
            else
                result = GoRoundAndLook(pidMax);
            [[maybe_unused]] const ssize_t n = write(results[1], &result, sizeof result);
            _exit(0);
        }
        if (first > 0)
            waitpid(first, nullptr, 0);
        else if (why == 0)
            why = 1;
        if (why != 0) {
            TWentRound result;
            result.LaidOut = -why;
            [[maybe_unused]] const ssize_t n = write(results[1], &result, sizeof result);
        }
        _exit(0);
    }
    close(results[1]);
    ASSERT_GT(pid, 0);
    TWentRound result;
    const ssize_t n = read(results[0], &result, sizeof result);
    close(results[0]);
    waitpid(pid, nullptr, 0);
    ASSERT_EQ(n, static_cast<ssize_t>(sizeof result)) << "the namespace's process ended without a word";
    if (result.LaidOut == -1)
        GTEST_SKIP() << "no process-id namespace can be made here (not root)";
    ASSERT_NE(result.LaidOut, -2) << "/proc could not be mounted in the namespace";
    ASSERT_NE(result.LaidOut, -3) << "the namespace's process ids' limit could not be set to the machine's";
    ASSERT_GT(result.ChildPid, 0) << "the child did not start";
    ASSERT_EQ(result.LaidOut, 1) << "the ids did not go round as meant: the look saw " << result.Seen
                                 << ", then " << result.Last << ", the child " << result.ChildPid;
    ASSERT_EQ(result.Socket, 1) << "the child made no socket";
    ASSERT_EQ(result.Found, 1) << "not found in " << result.Looks << " looks; new processes asked "
                               << result.NewAsked;
    EXPECT_EQ(result.FoundPid, static_cast<uint32_t>(result.ChildPid));
    printf("found after the ids went round in %d looks, new processes asked %llu\n", result.Looks,
           static_cast<unsigned long long>(result.NewAsked));
}

// Hundreds of processes started since the helper wait in line without ever
// connecting (a busy machine's), asked in turn a part a look. Four programs among
// them, 61 places apart, each make a socket: the first look that wants them finds
// all four, as each holds one descriptor more than when it was read. Asked only in
// turn, at most two of them were, and on a loaded machine a program's short
// connection closed before its turn came.
TEST(OwnersNew, ProgramsInALongLineAreFoundAtTheFirstLookOnceTheyHoldMoreDescriptors)
{
    TOwners owners(static_cast<uint32_t>(getpid()));
    std::unordered_map<uint64_t, TOwner> found;
    std::unordered_set<uint64_t> none;
    owners.ResolveRecent(none, found);
    // Oldest first: the line takes them newest first, so the programs lie 61 apart.
    TWaitingProcess programs[4];
    TSleepers others[4];
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(programs[i].Start());
        ASSERT_TRUE(others[i].Start(60));
    }
    // Looks for a socket nobody holds, until every one of them waits in line: the
    // looks ask no more new processes three times running.
    int still = 0;
    for (int look = 0; look < 300 && still < 3; ++look) {
        const uint64_t asked = owners.Stats().NewAsked;
        Look(owners, found);
        still = owners.Stats().NewAsked == asked ? still + 1 : 0;
    }
    ASSERT_GE(owners.Stats().NewAsked, 244u);
    std::unordered_set<uint64_t> wanted;
    std::unordered_map<uint64_t, pid_t> made;
    for (TWaitingProcess& program : programs) {
        const uint64_t inode = program.MakeSocket();
        ASSERT_NE(inode, 0u);
        wanted.insert(inode);
        made[inode] = program.Pid;
    }
    owners.ResolveRecent(wanted, found);
    EXPECT_TRUE(wanted.empty()) << wanted.size() << " of 4 not found at the first look";
    for (const auto& [inode, pid] : made) {
        ASSERT_EQ(found.count(inode), 1u);
        EXPECT_EQ(found[inode].Pid, static_cast<uint32_t>(pid));
    }
}

}  // namespace
}  // namespace quellix::flow
