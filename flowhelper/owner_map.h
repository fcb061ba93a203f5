// Owners read at socket birth: the eBPF probe of owner_probe.bpf.c loaded with libbpf
// and linked to the root of the cgroup v2 tree, and its map read by socket cookie;
// and the processes that accepted sockets, noted when accept() returns by the tracing
// program there, read by the socket's inode. The links belong to this process:
// when the helper ends, killed or not, the programs go with it. Where the kernel
// refuses (no BPF, no cgroup v2, a container without the rights, no tracing) Why()
// and AcceptedWhy() say so and those owners are searched in /proc as before.
#pragma once

#include <cstdint>
#include <string>

struct bpf_object;
struct bpf_link;

namespace quellix::flow {

class TOwnerMap {
public:
    TOwnerMap() = default;
    ~TOwnerMap();
    TOwnerMap(const TOwnerMap&) = delete;
    TOwnerMap& operator=(const TOwnerMap&) = delete;

    // Loads and links the probe (needs cap_bpf and cap_net_admin, which the caller
    // drops afterwards: reading the map needs neither). False with Why() set when it
    // cannot.
    bool Open();
    // Open() was not tried, for the given reason (the search was asked for).
    void Refuse(std::string why) { m_why = std::move(why); }
    bool Active() const { return m_link != nullptr; }
    const std::string& Why() const { return m_why; }

    // Loads and attaches the tracing program for accepted sockets, sharing the maps of
    // the probe when Open() succeeded before (needs cap_bpf and cap_perfmon, dropped
    // by the caller afterwards). False with AcceptedWhy() set when the kernel refuses.
    bool OpenAccepted();
    // OpenAccepted() was not tried, for the given reason.
    void RefuseAccepted(std::string why) { m_acceptedWhy = std::move(why); }
    bool AcceptedActive() const { return m_acceptedLink != nullptr; }
    // The program's section name ("tp_btf/sys_exit") once attached, else empty.
    const std::string& AcceptedWay() const { return m_acceptedWay; }
    const std::string& AcceptedWhy() const { return m_acceptedWhy; }

    // The process that created the socket, and when (CLOCK_BOOTTIME, ns); false when
    // the socket was not born while the probe ran (or its entry made room long ago).
    bool Lookup(uint64_t cookie, uint32_t& pid, uint64_t& bornNs) const;
    // The process whose accept() returned the socket of this inode, the descriptor it
    // got, and when (CLOCK_BOOTTIME, ns); false when the tracing program did not note
    // it. That process may have handed the socket on since.
    bool LookupAccepted(uint64_t inode, uint32_t& pid, int& fd, uint64_t& acceptedNs) const;

    // The mount point of the cgroup v2 hierarchy in a /proc/self/mounts text, or empty.
    static std::string Cgroup2Root(const std::string& mounts);

private:
    // Loads the named program alone, in a copy of the object of its own.
    bool TryAccepted(const char* program, std::string& why);
    void Close();

    bpf_object* m_object = nullptr;
    bpf_link* m_link = nullptr;
    bpf_object* m_acceptedObject = nullptr;
    bpf_link* m_acceptedLink = nullptr;
    int m_mapFd = -1;  // births, of whichever object made it
    int m_acceptsFd = -1;
    std::string m_why;
    std::string m_acceptedWay;
    std::string m_acceptedWhy;
};

}  // namespace quellix::flow
