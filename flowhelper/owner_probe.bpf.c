// The kernel half of reading a socket's owner at its birth: runs in the process that
// calls socket() (cgroup/sock_create on the root of the cgroup v2 tree, so every
// process passes through it) and notes the socket's cookie with that process's id
// and the time. sock_diag reports the same cookie, so the helper reads the owner
// from the map instead of searching /proc for a descriptor that may be gone by then.
//
// An LRU map rather than entries deleted at release: a socket that opens, moves and
// closes between two looks of the helper must still name its owner afterwards, and
// the oldest entries, long read by then, make room for new ones. The helper reads an
// entry within a poll (a second) of the socket's birth, mostly at its SYN; room for
// 16,384 sockets born in that time costs about a megabyte, allocated when the map is
// made (four times that made the helper's start slow on a busy machine).
#include <linux/bpf.h>

#include <bpf/bpf_helpers.h>

struct birth {
    __u32 tgid;
    __u32 reserved;
    __u64 boot_ns;  // CLOCK_BOOTTIME at socket(): an id reused later names a younger process
};

struct {
    __uint(type, BPF_MAP_TYPE_LRU_HASH);
    __uint(max_entries, 16384);
    __type(key, __u64);
    __type(value, struct birth);
} births SEC(".maps");

SEC("cgroup/sock_create")
int note_birth(struct bpf_sock* sk)
{
    const __u64 cookie = bpf_get_socket_cookie(sk);
    struct birth b = {};
    b.tgid = (__u32)(bpf_get_current_pid_tgid() >> 32);
    b.boot_ns = bpf_ktime_get_boot_ns();
    bpf_map_update_elem(&births, &cookie, &b, BPF_ANY);
    // Never refuses a socket.
    return 1;
}

char LICENSE[] SEC("license") = "GPL";
