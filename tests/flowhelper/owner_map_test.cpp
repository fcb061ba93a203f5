// The owner probe for real (as root, where the kernel allows it): a socket made here
// is found in the probe's map by the cookie the kernel gives it, with this process's
// id; the cgroup v2 mount found in mount tables of both layouts; and the helper's
// privileges over all 64 capability bits (cap_bpf lies above the first 32).
#include "flowhelper/owner_map.h"
#include "flowhelper/owners.h"
#include "flowhelper/privileges.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <thread>

namespace quellix::flow {
namespace {

TEST(OwnerMap, FindsTheCgroup2MountInEitherLayout)
{
    struct Case {
        const char* name;
        const char* mounts;
        const char* root;
    };
    const Case cases[] = {
        {"hybrid", "sysfs /sys sysfs rw 0 0\ntmpfs /sys/fs/cgroup tmpfs ro 0 0\n"
                   "cgroup2 /sys/fs/cgroup/unified cgroup2 rw,nosuid 0 0\n"
                   "cgroup /sys/fs/cgroup/cpu cgroup rw,cpu 0 0\n",
         "/sys/fs/cgroup/unified"},
        {"unified", "proc /proc proc rw 0 0\ncgroup2 /sys/fs/cgroup cgroup2 rw 0 0\n", "/sys/fs/cgroup"},
        {"escaped blank", "none /mnt/my\\040cgroups cgroup2 rw 0 0\n", "/mnt/my cgroups"},
        {"v1 only", "cgroup /sys/fs/cgroup/cpu cgroup rw,cpu 0 0\n", ""},
        {"empty", "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TOwnerMap::Cgroup2Root(c.mounts), c.root) << c.name;
}

uint64_t Cookie(int fd)
{
    uint64_t cookie = 0;
    socklen_t length = sizeof cookie;
    return getsockopt(fd, SOL_SOCKET, SO_COOKIE, &cookie, &length) == 0 ? cookie : 0;
}

uint64_t BootNs()
{
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000 + static_cast<uint64_t>(ts.tv_nsec);
}

TEST(OwnerMap, NamesTheProcessThatMadeEachSocket)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "loading the probe needs cap_bpf and cap_net_admin";
    const int before = socket(AF_INET, SOCK_STREAM, 0);
    TOwnerMap map;
    ASSERT_TRUE(map.Open()) << map.Why();
    EXPECT_TRUE(map.Active());
    EXPECT_TRUE(map.Why().empty());
    const uint64_t openedAfter = BootNs();
    // Made by another thread of this process: the process, not the thread, is named.
    int tcp = -1;
    int udp6 = -1;
    std::thread maker([&] {
        tcp = socket(AF_INET, SOCK_STREAM, 0);
        udp6 = socket(AF_INET6, SOCK_DGRAM, 0);
    });
    maker.join();
    for (int fd : {tcp, udp6}) {
        ASSERT_GE(fd, 0);
        uint32_t pid = 0;
        uint64_t bornNs = 0;
        ASSERT_TRUE(map.Lookup(Cookie(fd), pid, bornNs));
        EXPECT_EQ(pid, static_cast<uint32_t>(getpid()));
        EXPECT_GE(bornNs, openedAfter);
        EXPECT_LE(bornNs, BootNs());
        // The owner read from it is this process, image and all.
        TOwners owners(0);
        TOwner owner;
        ASSERT_TRUE(owners.Born(pid, bornNs, owner));
        EXPECT_EQ(owner.Pid, pid);
        EXPECT_FALSE(owners.Path(owner).empty());
        // A process that started after the socket's birth cannot be its owner.
        EXPECT_FALSE(owners.Born(pid, 1, owner));
    }
    // Made in a child that has ended: still named, though its image is gone.
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t child = fork();
    if (child == 0) {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        const uint64_t cookie = Cookie(fd);
        _exit(write(pipeFds[1], &cookie, sizeof cookie) == sizeof cookie ? 0 : 1);
    }
    uint64_t childCookie = 0;
    ASSERT_EQ(read(pipeFds[0], &childCookie, sizeof childCookie), static_cast<ssize_t>(sizeof childCookie));
    waitpid(child, nullptr, 0);
    close(pipeFds[0]);
    close(pipeFds[1]);
    uint32_t pid = 0;
    uint64_t bornNs = 0;
    ASSERT_TRUE(map.Lookup(childCookie, pid, bornNs));
    EXPECT_EQ(pid, static_cast<uint32_t>(child));
    // Open before the probe: not in its map (its owner is searched for).
    EXPECT_FALSE(map.Lookup(Cookie(before), pid, bornNs));
    EXPECT_FALSE(map.Lookup(0, pid, bornNs));
    for (int fd : {before, tcp, udp6})
        close(fd);
}

TEST(OwnerMap, SaysWhyWhenRefused)
{
    TOwnerMap map;
    map.Refuse("asked");
    EXPECT_FALSE(map.Active());
    EXPECT_EQ(map.Why(), "asked");
    uint32_t pid = 0;
    uint64_t bornNs = 0;
    EXPECT_FALSE(map.Lookup(1, pid, bornNs));
}

// In a child: what KeepOnly leaves is what the process holds, above bit 31 too.
TEST(Privileges, KeepOnlyKeepsCapabilitiesAboveTheFirst32)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs the capabilities to drop";
    const pid_t child = fork();
    if (child == 0) {
        constexpr int kBpf = 39;
        constexpr int kPerfmon = 38;
        KeepOnly((uint64_t{1} << kBpf) | (uint64_t{1} << 2));
        const bool ok = HasCapability(kBpf) && HasCapability(2) && !HasCapability(kPerfmon) && !HasCapability(13)
                        && !HasCapability(64) && !HasCapability(-1);
        // Dropped for good: asking for it back changes nothing.
        KeepOnly(~uint64_t{0});
        _exit(ok && HasCapability(kBpf) && !HasCapability(kPerfmon) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace quellix::flow
