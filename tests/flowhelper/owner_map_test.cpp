// The owner probe for real (as root, where the kernel allows it): a socket made here
// is found in the probe's map and in its ring by the cookie the kernel gives it, with
// this process's id and start; an accepted connection by its cookie, with the process
// that served it (released it last), and by its ends where a program on the accept
// path loads, in each way the kernel takes here;
// the cgroup v2 mount found in mount tables of both layouts; and the helper's
// privileges over all 64 capability bits (cap_bpf lies above the first 32).
#include "flowhelper/owner_map.h"
#include "flowhelper/owners.h"
#include "flowhelper/privileges.h"

#include <bpf/bpf.h>
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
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

// The cgroup v2 root of this machine's mount table, or empty.
std::string MachineCgroup2Root()
{
    std::ifstream mounts("/proc/self/mounts");
    return TOwnerMap::Cgroup2Root(std::string(std::istreambuf_iterator<char>(mounts), std::istreambuf_iterator<char>()));
}

// What a child wrote to the pipe's other end, up to its end; closes `fd`.
std::string ReadToEnd(int fd)
{
    std::string text;
    char chunk[4096];
    for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;)
        text.append(chunk, static_cast<size_t>(n));
    close(fd);
    return text;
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
    map.Open(true, false, "accepts not asked for");
    ASSERT_TRUE(map.Active()) << map.Why();
    EXPECT_TRUE(map.Why().empty());
    EXPECT_FALSE(map.AcceptedActive());
    EXPECT_EQ(map.AcceptedWhy(), "accepts not asked for");
    ASSERT_GE(map.RingFd(), 0);
    const uint64_t openedAfter = BootNs();
    // Made by another thread of this process: the process, not the thread, is named.
    int tcp = -1;
    int udp6 = -1;
    std::thread maker([&] {
        tcp = socket(AF_INET, SOCK_STREAM, 0);
        udp6 = socket(AF_INET6, SOCK_DGRAM, 0);
    });
    maker.join();
    // Neither a Unix socket nor a raw one is noted: the helper never sees them.
    const int local = socket(AF_UNIX, SOCK_STREAM, 0);
    std::map<uint64_t, TBirthNote> rung;
    map.ReadBirths([&](uint64_t cookie, const TBirthNote& note) { rung[cookie] = note; });
    EXPECT_EQ(rung.count(Cookie(local)), 0u);
    TOwners owners(0);
    for (int fd : {tcp, udp6}) {
        ASSERT_GE(fd, 0);
        TBirthNote note;
        ASSERT_TRUE(map.Lookup(Cookie(fd), note));
        EXPECT_EQ(note.Pid, static_cast<uint32_t>(getpid()));
        EXPECT_GE(note.BootNs, openedAfter);
        EXPECT_LE(note.BootNs, BootNs());
        // The ring brought the same, once.
        ASSERT_EQ(rung.count(Cookie(fd)), 1u);
        EXPECT_EQ(rung[Cookie(fd)].Pid, note.Pid);
        EXPECT_EQ(rung[Cookie(fd)].StartNs, note.StartNs);
        // The owner read from it is this process, image and all.
        const TOwner owner = owners.Named(note.Pid, note.StartNs);
        TOwner now;
        ASSERT_TRUE(owners.Born(note.Pid, note.BootNs, now));
        EXPECT_EQ(owner, now);
        EXPECT_FALSE(owners.Path(owner).empty());
        // A process that started after the socket's birth cannot be its owner.
        EXPECT_FALSE(owners.Born(note.Pid, 1, now));
    }
    // Made in a child that has ended: still named, and by its image when the ring
    // was read while it ran.
    int pipeFds[2];
    int goOn[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    ASSERT_EQ(pipe(goOn), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(goOn[1]);
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        const uint64_t cookie = Cookie(fd);
        char go = 0;
        _exit(write(pipeFds[1], &cookie, sizeof cookie) == sizeof cookie && read(goOn[0], &go, 1) >= 0 ? 0 : 1);
    }
    uint64_t childCookie = 0;
    ASSERT_EQ(read(pipeFds[0], &childCookie, sizeof childCookie), static_cast<ssize_t>(sizeof childCookie));
    map.ReadBirths([&](uint64_t cookie, const TBirthNote& note) {
        rung[cookie] = note;
        owners.Named(note.Pid, note.StartNs);
    });
    close(goOn[1]);
    waitpid(child, nullptr, 0);
    close(goOn[0]);
    close(pipeFds[0]);
    close(pipeFds[1]);
    TBirthNote note;
    ASSERT_TRUE(map.Lookup(childCookie, note));
    EXPECT_EQ(note.Pid, static_cast<uint32_t>(child));
    ASSERT_EQ(rung.count(childCookie), 1u);
    const TOwner gone = owners.Named(note.Pid, note.StartNs);
    EXPECT_EQ(gone.Pid, static_cast<uint32_t>(child));
    EXPECT_FALSE(owners.Path(gone).empty());
    // Open before the probe: not in its map (its owner is searched for).
    EXPECT_FALSE(map.Lookup(Cookie(before), note));
    EXPECT_FALSE(map.Lookup(0, note));
    for (int fd : {before, tcp, udp6, local})
        close(fd);
}

// A listener on loopback; its port.
int Listen(int& port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 8) != 0
        || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return -1;
    port = ntohs(address.sin_port);
    return fd;
}

int Connect(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? fd : -1;
}

TEndpoint End(int fd, bool peer)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    TEndpoint end;
    if ((peer ? getpeername : getsockname)(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        end.Family = AF_INET;
        memcpy(end.Addr.data(), &address.sin_addr, 4);
        end.Port = ntohs(address.sin_port);
    }
    return end;
}

bool TracefsMounted()
{
    struct stat st{};
    return stat("/sys/kernel/tracing/events/syscalls", &st) == 0
           || stat("/sys/kernel/debug/tracing/events/syscalls", &st) == 0;
}

// Each way of accepting and of handing on, in this process and in a child: a closed
// connection names, by its cookie, the process that dropped its last reference (the
// one that served it), not the one that opened the listener nor one that accepted it
// and handed it on; where a program on the accept path is attached, the ends name the
// process whose accept() returned it while it is open. The way attached and the
// refusal of each way before it are said, and no way runs on a system call's path.
struct TAcceptCase {
    const char* name;
    bool acceptInChild;  // else here
    bool accept4;
    bool handOn;  // the acceptor forks a child that holds the socket longest
};

// A child process running `body`, which gets the descriptor to write to; its exit
// status says whether it did all it had to.
template <typename Body>
pid_t Child(int& readEnd, Body body)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        _exit(body(fds[1]) ? 0 : 1);
    }
    close(fds[1]);
    readEnd = fds[0];
    return pid;
}

bool WriteAll(int fd, const void* data, size_t size)
{
    return write(fd, data, size) == static_cast<ssize_t>(size);
}

void CheckAccept(const TOwnerMap& map, int listener, int port, const TAcceptCase& c)
{
    SCOPED_TRACE(c.name);
    const uint64_t before = BootNs();
    const int client = Connect(port);
    ASSERT_GE(client, 0);
    // The accepted end: local is the listener's address, remote the client's.
    const TEndpoint local = End(client, true);
    const TEndpoint remote = End(client, false);
    // What the acceptor says: its id, the server's (the last holder's) id, the cookie.
    struct TSaid {
        uint64_t acceptor = 0;
        uint64_t server = 0;
        uint64_t cookie = 0;
    } said;
    // Accepts, notes what the accept path's note says while the socket is open, hands
    // the socket to a child when asked (closing its own copy first), and waits until
    // the last holder has closed it.
    auto serve = [&](int out) {
        const int fd = c.accept4 ? accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : accept(listener, nullptr, nullptr);
        if (fd < 0)
            return false;
        TSaid mine{static_cast<uint64_t>(getpid()), static_cast<uint64_t>(getpid()), Cookie(fd)};
        if (c.handOn) {
            int go[2];
            if (pipe(go) != 0)
                return false;
            int closed = -1;
            const pid_t worker = Child(closed, [&](int toParent) {
                // The acceptor's copy is closed first: this one is the last.
                close(go[1]);
                char byte = 0;
                const bool ok = read(go[0], &byte, 1) == 0;
                close(fd);
                return ok && WriteAll(toParent, "x", 1);
            });
            close(go[0]);
            mine.server = static_cast<uint64_t>(worker);
            close(fd);
            close(go[1]);
            char done = 0;
            const bool ok = worker > 0 && read(closed, &done, 1) == 1;
            close(closed);
            int status = 0;
            return ok && waitpid(worker, &status, 0) == worker && WIFEXITED(status) && WEXITSTATUS(status) == 0
                   && WriteAll(out, &mine, sizeof mine);
        }
        close(fd);
        return WriteAll(out, &mine, sizeof mine);
    };
    if (c.acceptInChild) {
        int from = -1;
        const pid_t child = Child(from, serve);
        ASSERT_GT(child, 0);
        ASSERT_EQ(read(from, &said, sizeof said), static_cast<ssize_t>(sizeof said));
        close(from);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    } else {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        ASSERT_TRUE(serve(fds[1]));
        ASSERT_EQ(read(fds[0], &said, sizeof said), static_cast<ssize_t>(sizeof said));
        close(fds[0]);
        close(fds[1]);
    }
    ASSERT_NE(said.cookie, 0u);
    TBirthNote note;
    if (map.ReleasesActive()) {
        ASSERT_TRUE(map.LookupReleased(said.cookie, note));
        EXPECT_EQ(note.Pid, said.server);
        EXPECT_NE(note.StartNs, 0u);
        EXPECT_GE(note.BootNs, before);
        EXPECT_LE(note.BootNs, BootNs());
    }
    if (map.AcceptedWay().find("inet_csk_accept") != std::string::npos) {
        EXPECT_TRUE(map.LookupAccepted(local, remote, note));
        EXPECT_EQ(note.Pid, said.acceptor);
        // The connecting end was born, not accepted.
        EXPECT_FALSE(map.LookupAccepted(remote, local, note));
    }
    // The connecting end was made by socket(): its release is not noted.
    const uint64_t clientCookie = Cookie(client);
    close(client);
    EXPECT_FALSE(map.LookupReleased(clientCookie, note));
}

// What excuses a kernel that runs no way of noting accepts, when the refusal says
// it: no hook for the release program (no cgroup v2 root, a kernel before 5.9) or
// another program holding that hook alone (linked without letting others beside it).
// Empty where nothing does: there the release program must load and link.
std::string NoReleaseHook(const std::string& refused)
{
    const std::string root = MachineCgroup2Root();
    if (root.empty())
        return refused.find("cgroup/sock_release: no cgroup v2 hierarchy is mounted") != std::string::npos
                   ? "no cgroup v2 root"
                   : std::string();
    utsname kernel{};
    int major = 0;
    int minor = 0;
    if (uname(&kernel) == 0 && std::sscanf(kernel.release, "%d.%d", &major, &minor) == 2
        && (major < 5 || (major == 5 && minor < 9)))
        return refused.find("cgroup/sock_release: the kernel refused it (it needs Linux 5.9)") != std::string::npos
                   ? "a kernel before 5.9"
                   : std::string();
    const int cgroup = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool heldAlone = cgroup >= 0 && !TOwnerMap::HookHolder(cgroup, BPF_CGROUP_INET_SOCK_RELEASE).empty();
    if (cgroup >= 0)
        close(cgroup);
    return heldAlone && refused.find("cgroup/sock_release: could not be linked to") != std::string::npos
               ? "another program holds the release hook alone"
               : std::string();
}

// False where no way of noting accepts loads; refused then says why.
bool CheckAccepts(std::string& refused)
{
    TOwnerMap map;
    map.Open(true, true, {});
    refused = map.AcceptedWhy();
    EXPECT_TRUE(map.Active()) << map.Why();
    // Never a program on a system call's path.
    EXPECT_EQ(map.AcceptedWay().find("tracepoint/"), std::string::npos) << map.AcceptedWay();
    EXPECT_EQ(map.AcceptedWhy().find("tracepoint/"), std::string::npos) << map.AcceptedWhy();
    if (!map.AcceptedActive()) {
        // The ways the kernel has, each refused and named.
        for (const char* way : {"fexit/inet_csk_accept", "cgroup/sock_release"})
            EXPECT_NE(map.AcceptedWhy().find(way), std::string::npos) << map.AcceptedWhy();
        printf("no way of noting accepts loads here: %s\n", map.AcceptedWhy().c_str());
        return false;
    }
    printf("accepts noted by %s; refused before it: %s\n", map.AcceptedWay().c_str(), map.AcceptedWhy().c_str());
    // Whatever loads before it, the release is noted wherever the kernel has it (5.9).
    EXPECT_TRUE(map.ReleasesActive()) << map.AcceptedWhy();
    if (map.AcceptedWay().find("inet_csk_accept") == std::string::npos) {
        // The accept path's ways come first; each was refused, and why is said.
        for (const char* way : {"fexit/inet_csk_accept: ", "kretprobe/inet_csk_accept: "})
            EXPECT_NE(map.AcceptedWhy().find(way), std::string::npos) << map.AcceptedWhy();
    }
    int port = 0;
    const int listener = Listen(port);
    EXPECT_GE(listener, 0);
    const TAcceptCase cases[] = {
        {"accept here", false, false, false},
        {"accept4 here", false, true, false},
        {"accept in a child", true, false, false},
        {"accept4 in a child", true, true, false},
        {"accept here, handed to a child", false, false, true},
        {"accept4 in a child, handed to its child", true, true, true},
    };
    for (const TAcceptCase& c : cases)
        CheckAccept(map, listener, port, c);
    close(listener);
    return true;
}

TEST(OwnerMap, NamesTheProcessThatServedEachAcceptedConnection)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "loading the programs needs cap_bpf, cap_net_admin and cap_perfmon";
    // The same with tracefs mounted as without: nothing here reads it. Where it is not
    // mounted, it is mounted in a mount namespace of this process's own.
    // Nothing loaded is a fault wherever the release program has its hook.
    std::string refused;
    const auto unloaded = [&refused](const char* where) {
        const std::string excuse = NoReleaseHook(refused);
        EXPECT_FALSE(excuse.empty()) << where << ": the release program must load and link here, and no way of "
                                     << "noting accepts did: " << refused;
        return excuse;
    };
    bool loaded = false;
    std::string excuse;
    {
        SCOPED_TRACE(TracefsMounted() ? "tracefs mounted" : "tracefs not mounted");
        loaded = CheckAccepts(refused);
    }
    if (!loaded)
        excuse = unloaded(TracefsMounted() ? "tracefs mounted" : "tracefs not mounted");
    if (!TracefsMounted()) {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || mount("nodev", "/sys/kernel/tracing", "tracefs", 0, nullptr) != 0)
            GTEST_SKIP() << "tracefs could not be mounted here: " << strerror(errno);
        SCOPED_TRACE("tracefs mounted here");
        EXPECT_TRUE(TracefsMounted());
        if (!CheckAccepts(refused))
            excuse = unloaded("tracefs mounted here");
        else
            loaded = true;
    }
    if (!loaded && !excuse.empty() && !HasFailure())
        GTEST_SKIP() << "no way of noting accepts loads here: " << excuse;
}

// Without cap_perfmon only the ways for accepted sockets are lost, and the refusal says why; the
// probe at socket birth (cap_bpf and cap_net_admin) still loads.
TEST(OwnerMap, AMissingCapPerfmonDropsOnlyTheTracingWays)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs the capabilities to drop";
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t child = fork();
    if (child == 0) {
        KeepOnly((uint64_t{1} << CAP_BPF) | (uint64_t{1} << CAP_NET_ADMIN) | (uint64_t{1} << CAP_DAC_READ_SEARCH)
                 | (uint64_t{1} << CAP_SYS_PTRACE));
        TOwnerMap map;
        map.Open(true, true, {});
        const std::string said = (map.Active() ? "born " : "unborn ") + map.Why() + "|"
                                 + (map.AcceptedActive() ? "traced " : "untraced ") + map.AcceptedWhy();
        _exit(write(pipeFds[1], said.data(), said.size()) == static_cast<ssize_t>(said.size()) ? 0 : 1);
    }
    close(pipeFds[1]);
    const std::string said = ReadToEnd(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(said.rfind("born |untraced ", 0), 0u) << said;
    EXPECT_NE(said.find("(cap_perfmon is missing)"), std::string::npos) << said;
}

TEST(OwnerMap, SaysWhyWhenRefused)
{
    TOwnerMap map;
    map.Open(false, false, "asked");
    EXPECT_FALSE(map.Active());
    EXPECT_FALSE(map.AcceptedActive());
    EXPECT_EQ(map.Why(), "asked");
    EXPECT_EQ(map.AcceptedWhy(), "asked");
    EXPECT_TRUE(map.AcceptedWay().empty());
    EXPECT_EQ(map.RingFd(), -1);
    TBirthNote note;
    EXPECT_FALSE(map.Lookup(1, note));
    EXPECT_FALSE(map.LookupAccepted(TEndpoint{}, TEndpoint{}, note));
}

// Another program holds the release hook of the cgroup alone (attached without
// BPF_F_ALLOW_MULTI): the helper's link is refused, and the reason names that
// program by the name and id the kernel gives. Done on a cgroup of its own, made the
// root of a child's cgroup namespace and mounted there, so that the machine's root
// and every other program stay untouched.
TEST(OwnerMap, AHookAnotherProgramHoldsAloneIsNamed)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "attaching a cgroup program needs cap_bpf and cap_net_admin";
    const std::string root = MachineCgroup2Root();
    if (root.empty())
        GTEST_SKIP() << "no cgroup v2 hierarchy here";
    const std::string group = root + "/qx-hook-test-" + std::to_string(getpid());
    ASSERT_EQ(mkdir(group.c_str(), 0755), 0) << strerror(errno);
    const int cgroup = open(group.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(cgroup, 0);
    const bpf_insn allow[] = {{BPF_ALU64 | BPF_MOV | BPF_K, 0, 0, 0, 1}, {BPF_JMP | BPF_EXIT, 0, 0, 0, 0}};
    LIBBPF_OPTS(bpf_prog_load_opts, options, .expected_attach_type = BPF_CGROUP_INET_SOCK_RELEASE);
    const int program = bpf_prog_load(BPF_PROG_TYPE_CGROUP_SOCK, "qx_exclusive", "GPL", allow, 2, &options);
    ASSERT_GE(program, 0) << strerror(errno);
    bpf_prog_info info{};
    __u32 length = sizeof info;
    ASSERT_EQ(bpf_obj_get_info_by_fd(program, &info, &length), 0);
    const std::string holder = "qx_exclusive, program id " + std::to_string(info.id);
    EXPECT_EQ(TOwnerMap::HookHolder(cgroup, BPF_CGROUP_INET_SOCK_RELEASE), "");
    ASSERT_EQ(bpf_prog_attach(program, cgroup, BPF_CGROUP_INET_SOCK_RELEASE, 0), 0) << strerror(errno);
    EXPECT_EQ(TOwnerMap::HookHolder(cgroup, BPF_CGROUP_INET_SOCK_RELEASE), holder);
    // Another hook of the same cgroup is free.
    EXPECT_EQ(TOwnerMap::HookHolder(cgroup, BPF_CGROUP_INET_SOCK_CREATE), "");
    // The helper's way, in a child whose cgroup v2 mount is that cgroup alone.
    int said[2];
    ASSERT_EQ(pipe(said), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(said[0]);
        const std::string pid = std::to_string(getpid());
        std::ofstream(group + "/cgroup.procs") << pid << std::flush;
        std::string why = "the child could not be set up";
        if (unshare(CLONE_NEWCGROUP | CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
            && umount2(root.c_str(), MNT_DETACH) == 0 && mount("none", root.c_str(), "cgroup2", 0, nullptr) == 0) {
            TOwnerMap map;
            map.Open(false, true, {});
            why = (map.ReleasesActive() ? "linked; " : "") + map.AcceptedWhy();
        }
        [[maybe_unused]] const ssize_t n = write(said[1], why.data(), why.size());
        _exit(0);
    }
    close(said[1]);
    const std::string why = ReadToEnd(said[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    bpf_prog_detach2(program, cgroup, BPF_CGROUP_INET_SOCK_RELEASE);
    close(program);
    close(cgroup);
    rmdir(group.c_str());
    EXPECT_NE(why.find("cgroup/sock_release: could not be linked to " + root + ": " + strerror(EPERM)
                       + " (another program holds that hook alone: " + holder + ")"),
              std::string::npos)
        << why;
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
