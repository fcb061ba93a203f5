// The kernel half of reading a socket's owner at its birth: runs in the process that
// calls socket() (cgroup/sock_create on the root of the cgroup v2 tree, so every
// process passes through it) and notes the socket's cookie with that process's id,
// its start time and the time. sock_diag reports the same cookie. Each birth is also
// sent to the helper as it happens (a ring buffer), so that the helper names the
// process while it still runs, and no birth is lost to the map's room: the map is
// what the helper falls back on when the ring was full. Only TCP and UDP sockets of
// the helper's own network namespace are noted: the others it never sees.
//
// An accepted socket never passes through socket(). The process that served it is
// noted when it drops the socket's last reference (cgroup/sock_release, the birth
// probe's own program type and attach point: only a socket's release runs it), under
// the socket's cookie, which the close notification carries too: a connection
// accepted and closed between two looks of the helper is booked to the process that
// served it, and never mistaken for another that reuses its ends. Where the kernel
// allows a program on the accept path itself (fexit, else a return probe, on
// inet_csk_accept), the accepting process is noted too, under the connection's ends,
// which is all such a program can name it by: the helper takes that note only for a
// socket still open, whose ends no other live connection has.
//
// LRU maps rather than entries deleted at release: a socket that opens, moves and
// closes between two looks of the helper must still name its owner afterwards, and
// the oldest entries, long read by then, make room for new ones.
#include <linux/bpf.h>

#include <bpf/bpf_core_read.h>
#include <bpf/bpf_endian.h>
#include <bpf/bpf_helpers.h>

#define QX_AF_INET 2
#define QX_AF_INET6 10
#define QX_SOCK_STREAM 1
#define QX_SOCK_DGRAM 2
#define QX_IPPROTO_TCP 6
#define QX_IPPROTO_UDP 17

// The helper's network namespace (its cookie), set before the load; 0 notes all.
const volatile __u64 own_netns = 0;

// The reserved fields keep a ring record at 48 bytes with the ring's own header, as
// the ring's room (some 21,800 records) has been reckoned with.
struct birth {
    __u32 tgid;
    __u32 reserved;
    __u64 boot_ns;  // CLOCK_BOOTTIME at socket(), accept() or the release
    __u64 start_ns;  // the process's start (CLOCK_BOOTTIME), as /proc/PID/stat gives it in ticks
    __u64 reserved2;
};

// One birth as the ring carries it.
struct birth_event {
    __u64 cookie;
    struct birth b;
};

// A connection's two ends, as sock_diag reports them: IPv4 addresses in the first
// four bytes, ports in host order.
struct conn_key {
    __u32 family;
    __u16 lport;
    __u16 rport;
    __u8 laddr[16];
    __u8 raddr[16];
};

struct {
    __uint(type, BPF_MAP_TYPE_LRU_HASH);
    __uint(max_entries, 16384);
    __type(key, __u64);
    __type(value, struct birth);
} births SEC(".maps");

struct {
    __uint(type, BPF_MAP_TYPE_RINGBUF);
    __uint(max_entries, 1 << 20);
} birth_ring SEC(".maps");

// Births the ring had no room for (the helper fell behind): only the map holds them,
// and its oldest entries may make room before they are read.
struct {
    __uint(type, BPF_MAP_TYPE_ARRAY);
    __uint(max_entries, 1);
    __type(key, __u32);
    __type(value, __u64);
} births_missed SEC(".maps");

// Accepted connections by their ends.
struct {
    __uint(type, BPF_MAP_TYPE_LRU_HASH);
    __uint(max_entries, 8192);
    __type(key, struct conn_key);
    __type(value, struct birth);
} accepts SEC(".maps");

// Sockets socket() did not make, by cookie: the process that released each.
struct {
    __uint(type, BPF_MAP_TYPE_LRU_HASH);
    __uint(max_entries, 16384);
    __type(key, __u64);
    __type(value, struct birth);
} releases SEC(".maps");

// The kernel's own types, only the fields read here: libbpf finds each field's place
// in the running kernel's BTF when the program loads (CO-RE), so no kernel's layout
// is compiled in.
struct task_struct {
    unsigned int flags;
    struct task_struct* group_leader;
    unsigned long long start_boottime;
} __attribute__((preserve_access_index));

// Read whole: only its place in the socket is looked up.
struct in6_addr {
    __u8 bytes[16];
};

struct sock_common {
    __u32 skc_daddr;
    __u32 skc_rcv_saddr;
    __u16 skc_dport;
    __u16 skc_num;
    unsigned short skc_family;
    struct in6_addr skc_v6_daddr;
    struct in6_addr skc_v6_rcv_saddr;
} __attribute__((preserve_access_index));

struct sock {
    struct sock_common __sk_common;
    __u16 sk_protocol;
} __attribute__((preserve_access_index));

static __always_inline void fill(struct birth* b, int withStart)
{
    b->tgid = (__u32)(bpf_get_current_pid_tgid() >> 32);
    b->boot_ns = bpf_ktime_get_boot_ns();
    if (withStart) {
        struct task_struct* task = (struct task_struct*)bpf_get_current_task();
        b->start_ns = BPF_CORE_READ(task, group_leader, start_boottime);
    }
}

static __always_inline int birth(struct bpf_sock* sk, int withStart)
{
    // Never refuses a socket.
    if (sk->family != QX_AF_INET && sk->family != QX_AF_INET6)
        return 1;
    if (!(sk->type == QX_SOCK_STREAM && sk->protocol == QX_IPPROTO_TCP)
        && !(sk->type == QX_SOCK_DGRAM && sk->protocol == QX_IPPROTO_UDP))
        return 1;
    if (own_netns != 0 && bpf_get_netns_cookie(sk) != own_netns)
        return 1;
    struct birth_event e = {};
    e.cookie = bpf_get_socket_cookie(sk);
    fill(&e.b, withStart);
    bpf_map_update_elem(&births, &e.cookie, &e.b, BPF_ANY);
    if (bpf_ringbuf_output(&birth_ring, &e, sizeof e, 0) != 0) {
        __u32 zero = 0;
        __u64* missed = bpf_map_lookup_elem(&births_missed, &zero);
        if (missed)
            __sync_fetch_and_add(missed, 1);
    }
    return 1;
}

// With the process's start time, which names the process even after it ended (the
// current task is read only with cap_perfmon); without it, where that is missing.
SEC("cgroup/sock_create")
int note_birth(struct bpf_sock* sk)
{
    return birth(sk, 1);
}

SEC("cgroup/sock_create")
int note_birth_plain(struct bpf_sock* sk)
{
    return birth(sk, 0);
}

// Notes the accepting process under the connection's ends.
static __always_inline void note_accept(struct sock* sk)
{
    if (!sk || BPF_CORE_READ(sk, sk_protocol) != QX_IPPROTO_TCP)
        return;
    struct conn_key key = {};
    key.family = BPF_CORE_READ(sk, __sk_common.skc_family);
    key.lport = BPF_CORE_READ(sk, __sk_common.skc_num);
    key.rport = bpf_ntohs(BPF_CORE_READ(sk, __sk_common.skc_dport));
    if (key.family == QX_AF_INET) {
        __u32 local = BPF_CORE_READ(sk, __sk_common.skc_rcv_saddr);
        __u32 remote = BPF_CORE_READ(sk, __sk_common.skc_daddr);
        __builtin_memcpy(key.laddr, &local, 4);
        __builtin_memcpy(key.raddr, &remote, 4);
    } else if (key.family == QX_AF_INET6) {
        BPF_CORE_READ_INTO(&key.laddr, sk, __sk_common.skc_v6_rcv_saddr);
        BPF_CORE_READ_INTO(&key.raddr, sk, __sk_common.skc_v6_daddr);
    } else {
        return;
    }
    struct birth b = {};
    fill(&b, 1);
    bpf_map_update_elem(&accepts, &key, &b, BPF_ANY);
}

// On the accept path itself: the new socket is the function's result.
SEC("fexit/inet_csk_accept")
int note_accept_fexit(__u64* ctx)
{
    __u64 ret = 0;
    if (bpf_get_func_ret(ctx, &ret) != 0)
        return 0;
    note_accept((struct sock*)ret);
    return 0;
}

// Its result is in the return register, which only x86-64's build names here.
#ifdef QX_X86_64
struct pt_regs {
    unsigned long ax;
} __attribute__((preserve_access_index));

SEC("kretprobe/inet_csk_accept")
int note_accept_return(struct pt_regs* regs)
{
    note_accept((struct sock*)BPF_CORE_READ(regs, ax));
    return 0;
}
#endif

// The release of a socket's last reference (close() of its last descriptor, or the
// end of the last process holding it): runs in the process that dropped it, for an
// accepted connection the one that served it last, after a fork or a descriptor
// handed on. Noted under the socket's cookie, which the close notification carries
// too, so that no other connection with the same ends can take its place. Only TCP
// sockets that socket() did not make: those the birth probe named already. A release
// deferred to a kernel worker names nobody and is left out.
#define QX_PF_KTHREAD 0x00200000

SEC("cgroup/sock_release")
int note_release(struct bpf_sock* sk)
{
    if (sk->family != QX_AF_INET && sk->family != QX_AF_INET6)
        return 1;
    if (sk->type != QX_SOCK_STREAM || sk->protocol != QX_IPPROTO_TCP)
        return 1;
    if (own_netns != 0 && bpf_get_netns_cookie(sk) != own_netns)
        return 1;
    __u64 cookie = bpf_get_socket_cookie(sk);
    if (bpf_map_lookup_elem(&births, &cookie))
        return 1;
    struct task_struct* task = (struct task_struct*)bpf_get_current_task();
    if (BPF_CORE_READ(task, flags) & QX_PF_KTHREAD)
        return 1;
    struct birth b = {};
    fill(&b, 1);
    bpf_map_update_elem(&releases, &cookie, &b, BPF_ANY);
    return 1;
}

char LICENSE[] SEC("license") = "GPL";
