// Owners read at socket birth: the eBPF probe of owner_probe.bpf.c loaded with libbpf
// and linked to the root of the cgroup v2 tree, its births read as they come (a ring
// buffer) and, where the ring was full, from its map by socket cookie; and the owners
// of accepted connections: the process that released each (cgroup/sock_release, on the
// same root), read by socket cookie, and, where the kernel takes a program on the
// accept path itself (fexit, else a return probe), the process whose accept()
// returned it, read by the connection's ends. No program runs on a system call's path:
// only sockets pay. Every program is in one object, loaded once, so that the kernel's
// type information is read once. The links belong to this process: when the helper
// ends, killed or not, the programs go with it. Where the kernel refuses (no BPF, no
// cgroup v2, a container without the rights) Why() and AcceptedWhy() say so and those
// owners are searched in /proc as before.
#pragma once

#include "flowhelper/endpoint.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct bpf_object;
struct bpf_link;
struct ring_buffer;

namespace quellix::flow {

// What the kernel noted of the process that made, accepted or released a socket.
struct TBirthNote {
    uint32_t Pid = 0;
    uint64_t BootNs = 0;  // when (CLOCK_BOOTTIME)
    uint64_t StartNs = 0;  // the process's start (CLOCK_BOOTTIME)
};

class TOwnerMap {
public:
    TOwnerMap() = default;
    ~TOwnerMap();
    TOwnerMap(const TOwnerMap&) = delete;
    TOwnerMap& operator=(const TOwnerMap&) = delete;

    // Loads the programs wanted, links the birth probe (needs cap_bpf and
    // cap_net_admin), attaches the first program on the accept path the kernel takes
    // and links the release program (cap_bpf and cap_perfmon beside, for reading the
    // current task); the caller drops them afterwards: reading the maps needs neither.
    // What was not wanted says `why` in Why() or AcceptedWhy().
    void Open(bool births, bool accepts, const std::string& why);
    bool Active() const { return m_link != nullptr; }
    const std::string& Why() const { return m_why; }
    bool AcceptedActive() const { return !m_acceptedLinks.empty(); }
    // Whether accepted sockets' releases are noted by cookie.
    bool ReleasesActive() const { return m_releaseLink != nullptr; }
    // The ways accepted sockets' owners are noted (programs' section names joined by
    // '+') once attached, else empty.
    const std::string& AcceptedWay() const { return m_acceptedWay; }
    // Why the ways before it (all of them when none was attached) were refused.
    const std::string& AcceptedWhy() const { return m_acceptedWhy; }

    // The ring's descriptor to wait on, -1 without one.
    int RingFd() const;
    // The births the ring brought since the last read, each handed to `sink`.
    void ReadBirths(const std::function<void(uint64_t cookie, const TBirthNote&)>& sink);

    // Births the ring had no room for since the probe was linked: the helper fell
    // behind, and their owners are read from the map, whose oldest entries may have
    // made room before they were.
    uint64_t BirthsMissed() const;

    // The process that created the socket, from the map; false when the socket was
    // not born while the probe ran (or its entry made room long ago).
    bool Lookup(uint64_t cookie, TBirthNote& note) const;
    // The process whose accept() returned the connection with these ends last; false
    // when none was noted (or no program on the accept path was attached). That
    // process may have handed the socket on since, and the note may be an earlier
    // connection's with the same ends.
    bool LookupAccepted(const TEndpoint& local, const TEndpoint& remote, TBirthNote& note) const;
    // The process that released the socket with this cookie (not one socket() made);
    // false when it has not been released yet, or its release was deferred to a
    // kernel worker.
    bool LookupReleased(uint64_t cookie, TBirthNote& note) const;

    // The mount point of the cgroup v2 hierarchy in a /proc/self/mounts text, or empty.
    static std::string Cgroup2Root(const std::string& mounts);
    // The program that holds a cgroup's hook (a bpf_attach_type) alone, attached
    // without room for others, so that no link can join it: its name and id as the
    // kernel gives them ("NAME, program id N", or "program id N" where the name
    // cannot be read); empty where no program holds it so.
    static std::string HookHolder(int cgroup, int attachType);

private:
    // Loads the object with the named programs; false with `why` set.
    bool Load(const std::vector<const char*>& programs, std::string& why);
    void AttachBirths(const std::string& root);
    void AttachAccepts(bool fexitRefused, const std::string& fexitWhy, const std::string& root);
    void Close();

    bpf_object* m_object = nullptr;
    bpf_link* m_link = nullptr;
    std::vector<bpf_link*> m_acceptedLinks;  // every link for accepted sockets
    bpf_link* m_acceptPathLink = nullptr;  // the one on the accept path, among them
    bpf_link* m_releaseLink = nullptr;  // the release program's, among them
    ring_buffer* m_ring = nullptr;
    std::function<void(uint64_t, const TBirthNote&)>* m_sink = nullptr;
    const char* m_birthProgram = "";
    int m_mapFd = -1;
    int m_acceptsFd = -1;
    int m_releasesFd = -1;
    int m_missedFd = -1;
    std::string m_why;
    std::string m_acceptedWay;
    std::string m_acceptedWhy;
};

}  // namespace quellix::flow
