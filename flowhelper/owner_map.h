// Owners read at socket birth: the eBPF probe of owner_probe.bpf.c loaded with libbpf
// and linked to the root of the cgroup v2 tree, and its map read by socket cookie.
// The link belongs to this process: when the helper ends, killed or not, the probe
// goes with it. Where the kernel refuses (no BPF, no cgroup v2, a container without
// the rights) Why() says so and the owners are searched in /proc as before.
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
    bool Active() const { return m_mapFd >= 0; }
    const std::string& Why() const { return m_why; }

    // The process that created the socket, and when (CLOCK_BOOTTIME, ns); false when
    // the socket was not born while the probe ran (or its entry made room long ago).
    bool Lookup(uint64_t cookie, uint32_t& pid, uint64_t& bornNs) const;

    // The mount point of the cgroup v2 hierarchy in a /proc/self/mounts text, or empty.
    static std::string Cgroup2Root(const std::string& mounts);

private:
    bpf_object* m_object = nullptr;
    bpf_link* m_link = nullptr;
    int m_mapFd = -1;
    std::string m_why;
};

}  // namespace quellix::flow
