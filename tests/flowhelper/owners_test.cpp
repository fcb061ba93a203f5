#include "flowhelper/owners.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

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
    // A new process makes a socket (forked while this process has one thread only).
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        struct stat st {};
        const uint64_t inode = fd >= 0 && fstat(fd, &st) == 0 ? st.st_ino : 0;
        [[maybe_unused]] const ssize_t n = write(ready[1], &inode, sizeof inode);
        pause();
        _exit(0);
    }
    close(ready[1]);
    uint64_t inode = 0;
    ASSERT_EQ(read(ready[0], &inode, sizeof inode), static_cast<ssize_t>(sizeof inode));
    close(ready[0]);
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
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(hold[1]);
    thread.join();
    close(hold[0]);
    close(threadSocket);
    EXPECT_TRUE(wanted.empty());
    ASSERT_EQ(found.count(inode), 1u);
    EXPECT_EQ(found[inode].Pid, static_cast<uint32_t>(child));
    ASSERT_EQ(found.count(own), 1u);
    EXPECT_EQ(found[own].Pid, static_cast<uint32_t>(getpid()));
}

}  // namespace
}  // namespace quellix::flow
