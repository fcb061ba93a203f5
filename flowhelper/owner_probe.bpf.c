// The kernel half of reading a socket's owner at its birth: runs in the process that
// calls socket() (cgroup/sock_create on the root of the cgroup v2 tree, so every
// process passes through it) and notes the socket's cookie with that process's id
// and the time. sock_diag reports the same cookie, so the helper reads the owner
// from the map instead of searching /proc for a descriptor that may be gone by then.
//
// An accepted socket never passes through socket(). Its owner is noted when accept()
// or accept4() returns a descriptor, by a tracing program on the end of every system
// call (tp_btf/sys_exit, needing cap_perfmon beside cap_bpf): the accepting process,
// the descriptor, and the socket's inode, which sock_diag reports too. The accepting
// process is not always the one that serves the connection (an inetd-style launcher
// accepts and hands the socket to a child it starts), so the helper takes it only
// while that descriptor still holds the socket, and searches /proc otherwise. The
// socket's cookie is not noted: it is made only when first asked for, and the socket
// reached through the file table (by probe reads) is a plain number to the verifier,
// which bpf_get_socket_cookie does not take.
//
// LRU maps rather than entries deleted at release: a socket that opens, moves and
// closes between two looks of the helper must still name its owner afterwards, and
// the oldest entries, long read by then, make room for new ones. The helper reads an
// entry within a poll (a second) of the socket's birth, mostly at its SYN; room for
// 16,384 sockets born in that time costs about a megabyte, allocated when the map is
// made (four times that made the helper's start slow on a busy machine). Accepted
// sockets are fewer, and are read when first seen open: half that room.
#include <linux/bpf.h>

#include <bpf/bpf_core_read.h>
#include <bpf/bpf_helpers.h>

struct birth {
    __u32 tgid;
    __u32 reserved;  // accepts: the descriptor accept() returned
    __u64 boot_ns;  // CLOCK_BOOTTIME at socket(): an id reused later names a younger process
};

struct {
    __uint(type, BPF_MAP_TYPE_LRU_HASH);
    __uint(max_entries, 16384);
    __type(key, __u64);
    __type(value, struct birth);
} births SEC(".maps");

// Accepted sockets by inode: the same value, with the descriptor accept() returned.
struct {
    __uint(type, BPF_MAP_TYPE_LRU_HASH);
    __uint(max_entries, 8192);
    __type(key, __u64);
    __type(value, struct birth);
} accepts SEC(".maps");

static __always_inline void note(void* map, __u64 key, __u32 fd)
{
    struct birth b = {};
    b.tgid = (__u32)(bpf_get_current_pid_tgid() >> 32);
    b.reserved = fd;
    b.boot_ns = bpf_ktime_get_boot_ns();
    bpf_map_update_elem(map, &key, &b, BPF_ANY);
}

SEC("cgroup/sock_create")
int note_birth(struct bpf_sock* sk)
{
    note(&births, bpf_get_socket_cookie(sk), 0);
    // Never refuses a socket.
    return 1;
}

// The kernel's own types, only the fields read here: libbpf finds each field's place
// in the running kernel's BTF when the program loads (CO-RE), so no kernel's layout
// is compiled in.
struct pt_regs {
    unsigned long orig_ax;  // x86-64: the system call's number
} __attribute__((preserve_access_index));

struct inode {
    unsigned long i_ino;
} __attribute__((preserve_access_index));

struct file {
    struct inode* f_inode;
} __attribute__((preserve_access_index));

struct fdtable {
    unsigned int max_fds;
    struct file** fd;
} __attribute__((preserve_access_index));

struct files_struct {
    struct fdtable* fdt;
} __attribute__((preserve_access_index));

struct task_struct {
    struct files_struct* files;
} __attribute__((preserve_access_index));

// The system call numbers of accept and accept4 come from the build (x86-64 only:
// elsewhere the number is not orig_ax, and the program matches nothing).
#ifndef QX_NR_ACCEPT
#define QX_NR_ACCEPT (-1L)
#define QX_NR_ACCEPT4 (-1L)
#endif

// Runs at the end of every system call of every process: the number is the first
// thing looked at, and everything else returns there.
SEC("tp_btf/sys_exit")
int note_accept_exit(__u64* ctx)
{
    const struct pt_regs* regs = (const struct pt_regs*)ctx[0];
    const long nr = (long)regs->orig_ax;
    if (nr != QX_NR_ACCEPT && nr != QX_NR_ACCEPT4)
        return 0;
    const long fd = (long)ctx[1];
    if (fd < 0)
        return 0;
    struct task_struct* task = (struct task_struct*)bpf_get_current_task();
    struct fdtable* fdt = BPF_CORE_READ(task, files, fdt);
    if (!fdt || fd >= BPF_CORE_READ(fdt, max_fds))
        return 0;
    struct file** fds = BPF_CORE_READ(fdt, fd);
    struct file* file = 0;
    if (bpf_probe_read_kernel(&file, sizeof file, &fds[fd]) != 0 || !file)
        return 0;
    const __u64 inode = BPF_CORE_READ(file, f_inode, i_ino);
    if (inode != 0)
        note(&accepts, inode, (__u32)fd);
    return 0;
}

char LICENSE[] SEC("license") = "GPL";
