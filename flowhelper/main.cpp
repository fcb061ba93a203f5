// quellix-flowhelper: the privileged half of per-application counting. It watches
// the machine's TCP and UDP sockets and writes their owners and byte totals to its
// standard output for the program that started it (flow_protocol.h), once for every
// byte it reads on standard input. It ends when standard input ends.
//
// It takes no arguments and no environment, reads no file a caller can name and
// sends no traffic: what it reads is the kernel's socket tables (sock_diag), a
// capture of UDP datagrams and TCP SYN/FIN segments (libpcap on "any"), and /proc.
// Of its file capabilities it keeps only cap_dac_read_search and cap_sys_ptrace
// (other users' /proc/PID/fd and exe), and cap_net_raw only until the capture is open.
#include "core/linux/nl_request.h"
#include "flowhelper/flow_protocol.h"

#include <libmnl/libmnl.h>
#include <linux/capability.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <linux/tcp.h>
#include <pcap/pcap.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/auxv.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

using namespace quellix::flow;

// --- privileges ---------------------------------------------------------------------

bool CapGet(__user_cap_data_struct (&data)[2])
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return syscall(SYS_capget, &header, data) == 0;
}

bool CapSet(__user_cap_data_struct (&data)[2])
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return syscall(SYS_capset, &header, data) == 0;
}

// Keeps `keep` (bits of the first 32 capabilities) of what the process holds and
// drops everything else, for good: permitted, effective, inheritable and ambient.
void KeepOnly(uint32_t keep)
{
    __user_cap_data_struct data[2] = {};
    if (!CapGet(data))
        return;
    // The bounding set needs CAP_SETPCAP to shrink: only when started by root.
    if (data[0].effective & (1u << CAP_SETPCAP))
        for (int cap = 0; cap <= CAP_LAST_CAP; ++cap)
            if (cap >= 32 || !(keep & (1u << cap)))
                prctl(PR_CAPBSET_DROP, cap, 0, 0, 0);
    prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    data[0].permitted &= keep;
    data[0].effective = data[0].permitted;
    data[0].inheritable = 0;
    data[1] = {};
    CapSet(data);
}

bool HasCapability(int cap)
{
    __user_cap_data_struct data[2] = {};
    return CapGet(data) && cap < 32 && (data[0].effective & (1u << cap));
}

// No caller's environment, folder or stray descriptor reaches anything below.
void Isolate()
{
    clearenv();
    if (chdir("/") != 0)
        _exit(3);
    umask(077);
    signal(SIGPIPE, SIG_IGN);
    prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    // Descriptors other than the three standard ones were not meant for us.
    if (DIR* dir = opendir("/proc/self/fd")) {
        std::vector<int> stray;
        while (dirent* e = readdir(dir)) {
            const int fd = atoi(e->d_name);
            if (e->d_name[0] != '.' && fd > 2 && fd != dirfd(dir))
                stray.push_back(fd);
        }
        closedir(dir);
        for (int fd : stray)
            close(fd);
    }
    KeepOnly(kHelperCapabilities);
}

// --- output -------------------------------------------------------------------------

std::string g_out;

void Flush()
{
    size_t done = 0;
    while (done < g_out.size()) {
        const ssize_t n = write(STDOUT_FILENO, g_out.data() + done, g_out.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            _exit(0);  // the program is gone
        done += static_cast<size_t>(n);
    }
    g_out.clear();
}

void Hex(const uint8_t* bytes, size_t count)
{
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < count; ++i) {
        g_out += digits[bytes[i] >> 4];
        g_out += digits[bytes[i] & 15];
    }
}

void Num(uint64_t value)
{
    char text[24];
    const int n = snprintf(text, sizeof text, " %llu", static_cast<unsigned long long>(value));
    g_out.append(text, static_cast<size_t>(n));
}

// --- processes ----------------------------------------------------------------------

struct TOwner {
    uint32_t Pid = 0;
    uint64_t Start = 0;
    bool operator<(const TOwner& o) const { return Pid != o.Pid ? Pid < o.Pid : Start < o.Start; }
    bool operator==(const TOwner& o) const { return Pid == o.Pid && Start == o.Start; }
};

// Field 22 of /proc/PID/stat, or 0 when the process is gone.
uint64_t StartTime(uint32_t pid)
{
    char path[48];
    snprintf(path, sizeof path, "/proc/%u/stat", pid);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char buf[1024];
    const ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0)
        return 0;
    buf[n] = 0;
    // The command name may hold blanks and parentheses: count from the last ')'.
    const char* p = strrchr(buf, ')');
    if (!p)
        return 0;
    int field = 2;
    for (++p; *p && field < 22; ++p)
        if (*p == ' ')
            ++field;
    return strtoull(p, nullptr, 10);
}

std::string ExePath(uint32_t pid)
{
    char path[48];
    snprintf(path, sizeof path, "/proc/%u/exe", pid);
    char target[4096];
    const ssize_t n = readlink(path, target, sizeof target);
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof target))
        return {};
    return std::string(target, static_cast<size_t>(n));
}

class TOwners {
public:
    explicit TOwners(uint32_t excludedPid) : m_excluded(excludedPid) {}

    // Finds the owners of the wanted socket inodes; found ones move to `found`.
    // Processes that owned sockets lately are searched first: new sockets mostly
    // belong to them.
    void Resolve(std::unordered_set<uint64_t>& wanted, std::unordered_map<uint64_t, TOwner>& found)
    {
        if (wanted.empty())
            return;
        std::vector<uint32_t> order(m_recent.begin(), m_recent.end());
        for (uint32_t pid : order)
            if (ScanProcess(pid, wanted, found) && wanted.empty())
                return;
        // Then the rest, newest first: a process that has just started is the likeliest
        // owner of a socket nobody was seen with yet.
        std::vector<uint32_t> all;
        if (DIR* proc = opendir("/proc")) {
            while (dirent* e = readdir(proc))
                if (e->d_name[0] >= '1' && e->d_name[0] <= '9')
                    all.push_back(static_cast<uint32_t>(strtoul(e->d_name, nullptr, 10)));
            closedir(proc);
        }
        std::sort(all.rbegin(), all.rend());
        for (uint32_t pid : all) {
            if (std::find(order.begin(), order.end(), pid) != order.end())
                continue;
            if (ScanProcess(pid, wanted, found) && wanted.empty())
                break;
        }
    }

    bool Excluded(const TOwner& owner) const { return owner.Pid == m_excluded || owner.Pid == m_self; }

    // The owner's image path, read once; empty when it cannot be read.
    const std::string& Path(const TOwner& owner)
    {
        auto it = m_paths.find(owner);
        if (it == m_paths.end())
            it = m_paths.emplace(owner, ExePath(owner.Pid)).first;
        return it->second;
    }
    bool Announced(const TOwner& owner) const { return m_announced.count(owner) != 0; }
    void SetAnnounced(const TOwner& owner) { m_announced.insert(owner); }
    // Forgets the processes no socket belongs to any more (they come and go for
    // years); one that shows up again is read and announced again.
    void Retain(const std::set<TOwner>& live)
    {
        for (auto it = m_paths.begin(); it != m_paths.end();)
            it = live.count(it->first) ? std::next(it) : m_paths.erase(it);
        for (auto it = m_announced.begin(); it != m_announced.end();)
            it = live.count(*it) ? std::next(it) : m_announced.erase(it);
    }

private:
    bool ScanProcess(uint32_t pid, std::unordered_set<uint64_t>& wanted, std::unordered_map<uint64_t, TOwner>& found)
    {
        if (pid == m_self)
            return false;
        const uint64_t start = StartTime(pid);
        if (start == 0)
            return false;
        char path[48];
        snprintf(path, sizeof path, "/proc/%u/fd", pid);
        const int dfd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd < 0)
            return false;
        DIR* dir = fdopendir(dfd);
        if (!dir) {
            close(dfd);
            return false;
        }
        std::vector<uint64_t> hits;
        while (dirent* e = readdir(dir)) {
            if (e->d_name[0] == '.')
                continue;
            char target[64];
            const ssize_t n = readlinkat(dfd, e->d_name, target, sizeof target - 1);
            if (n <= 8 || memcmp(target, "socket:[", 8) != 0)
                continue;
            target[n] = 0;
            const uint64_t inode = strtoull(target + 8, nullptr, 10);
            if (wanted.count(inode))
                hits.push_back(inode);
        }
        closedir(dir);
        // A process that ended and whose id came back meanwhile is not the owner.
        if (hits.empty() || StartTime(pid) != start)
            return false;
        const TOwner owner{pid, start};
        // The image now, while the process is there: it may be gone by the next poll.
        if (!m_paths.count(owner))
            m_paths.emplace(owner, ExePath(pid));
        for (uint64_t inode : hits) {
            found[inode] = owner;
            wanted.erase(inode);
        }
        m_recent.erase(std::remove(m_recent.begin(), m_recent.end(), pid), m_recent.end());
        m_recent.push_front(pid);
        if (m_recent.size() > 16)
            m_recent.pop_back();
        return true;
    }

    uint32_t m_excluded;
    uint32_t m_self = static_cast<uint32_t>(getpid());
    std::deque<uint32_t> m_recent;
    std::map<TOwner, std::string> m_paths;
    std::set<TOwner> m_announced;
};

// --- sockets ------------------------------------------------------------------------

// The kernel's TCP states (include/net/tcp_states.h).
enum : uint8_t {
    TCP_LISTEN = 10,
    TCP_TIME_WAIT = 6,
    TCP_CLOSE_WAIT = 8,
    TCP_LAST_ACK = 9,
    TCP_CLOSING = 11,
    TCP_NEW_SYN_RECV = 12,
};

struct TEndpoint {
    uint8_t Family = 0;  // AF_INET or AF_INET6
    std::array<uint8_t, 16> Addr{};
    uint16_t Port = 0;  // host order
    bool operator<(const TEndpoint& o) const
    {
        if (Family != o.Family)
            return Family < o.Family;
        if (Port != o.Port)
            return Port < o.Port;
        return Addr < o.Addr;
    }
};

struct TSocket {
    uint8_t Proto = 0;
    TEndpoint Local;
    TEndpoint Remote;
    uint64_t Inode = 0;
    bool Listening = false;
    bool Existing = false;  // open before the helper started
    bool HasOwner = false;
    TOwner Owner;
    uint64_t In = 0;  // payload totals
    uint64_t Out = 0;
    uint64_t SentIn = 0;  // as last written
    uint64_t SentOut = 0;
    bool Announced = false;
    bool Closed = false;
    uint64_t Generation = 0;  // the last dump that listed it
};

std::string TupleKey(const TEndpoint& local, const TEndpoint& remote)
{
    std::string key;
    key.reserve(38);
    key += static_cast<char>(local.Family);
    key.append(reinterpret_cast<const char*>(local.Addr.data()), 16);
    key.append(reinterpret_cast<const char*>(&local.Port), 2);
    key.append(reinterpret_cast<const char*>(remote.Addr.data()), 16);
    key.append(reinterpret_cast<const char*>(&remote.Port), 2);
    return key;
}

TEndpoint MakeEndpoint(uint8_t family, const __be32* addr, __be16 port)
{
    TEndpoint e;
    e.Family = family;
    memcpy(e.Addr.data(), addr, family == AF_INET ? 4 : 16);
    e.Port = ntohs(port);
    return e;
}

class THelper {
public:
    THelper() : m_owners(static_cast<uint32_t>(getppid())) {}
    ~THelper()
    {
        if (m_pcap)
            pcap_close(m_pcap);
        if (m_dump)
            mnl_socket_close(m_dump);
        if (m_destroy)
            mnl_socket_close(m_destroy);
    }
    THelper(const THelper&) = delete;
    THelper& operator=(const THelper&) = delete;

    bool Open();
    void Run();

private:
    // netlink
    bool DumpTcp(int family);
    bool DumpUdp(int family);
    void LookUpTcp(const TEndpoint& local, const TEndpoint& remote);
    int OnTcpMessage(const nlmsghdr* nlh, bool destroyed);
    int OnUdpMessage(const nlmsghdr* nlh);
    bool Exchange(nlmsghdr* request, bool tcp, bool dump = true);
    void DrainDestroyed();
    // capture
    bool OpenCapture();
    int DrainCapture();
    void OnPacket(const pcap_pkthdr* header, const uint8_t* bytes);
    void OnUdp(bool outgoing, bool loopback, const TEndpoint& src, const TEndpoint& dst, uint64_t payload);
    TSocket* FindUdp(const TEndpoint& local);
    // bookkeeping
    void ResolveOwners();
    void AnswerPoll();
    TSocket* Listener(const TEndpoint& local);

    TOwners m_owners;
    mnl_socket* m_dump = nullptr;
    mnl_socket* m_destroy = nullptr;
    unsigned m_seq = 1;
    pcap_t* m_pcap = nullptr;
    int m_linkType = 0;
    int m_loopbackIndex = 1;
    bool m_capture = false;
    bool m_baseline = true;  // the first dumps: what they list was open before us
    uint64_t m_generation = 0;
    std::unordered_map<uint64_t, TSocket> m_sockets;  // by cookie
    std::map<TEndpoint, uint64_t> m_udpByLocal;
    std::unordered_set<std::string> m_finSeen;  // TCP tuples whose peer sent its FIN
    std::unordered_set<uint64_t> m_wanted;  // inodes whose owner is searched
    uint64_t m_unattributed = 0;
    bool m_destroyLost = false;
    uint64_t m_udpDumpedAt = 0;
    std::vector<char> m_buffer = std::vector<char>(MNL_SOCKET_BUFFER_SIZE * 4);
};

uint64_t NowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

bool THelper::Open()
{
    m_dump = mnl_socket_open2(NETLINK_SOCK_DIAG, SOCK_CLOEXEC);
    if (!m_dump || mnl_socket_bind(m_dump, 0, MNL_SOCKET_AUTOPID) < 0)
        return false;
    // Bind before joining: an unbound socket accepts the membership and hears nothing.
    m_destroy = mnl_socket_open2(NETLINK_SOCK_DIAG, SOCK_CLOEXEC | SOCK_NONBLOCK);
    const unsigned groups = (1u << (SKNLGRP_INET_TCP_DESTROY - 1)) | (1u << (SKNLGRP_INET6_TCP_DESTROY - 1));
    if (!m_destroy || mnl_socket_bind(m_destroy, groups, MNL_SOCKET_AUTOPID) < 0)
        return false;
    int size = 4 << 20;
    setsockopt(mnl_socket_get_fd(m_destroy), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    m_capture = OpenCapture();
    // The capture is open; raw sockets are not needed any more.
    KeepOnly(kHelperCapabilities & ~(1u << CAP_NET_RAW));
    const bool procs = HasCapability(CAP_DAC_READ_SEARCH) && HasCapability(CAP_SYS_PTRACE);
    if (!DumpTcp(AF_INET) || !DumpTcp(AF_INET6))
        return false;
    DumpUdp(AF_INET);
    DumpUdp(AF_INET6);
    m_baseline = false;
    ResolveOwners();
    g_out += "Q";
    Num(kProtocolVersion);
    Num(m_capture && procs ? 1 : 0);
    g_out += '\n';
    Flush();
    return true;
}

bool THelper::OpenCapture()
{
    char error[PCAP_ERRBUF_SIZE] = {};
    m_pcap = pcap_create("any", error);
    if (!m_pcap)
        return false;
    // Headers only: the link header, IPv6 and TCP fit in 96 bytes. Immediate mode
    // with a short snap length loses nothing in a burst (a full snap length does).
    pcap_set_snaplen(m_pcap, 96);
    pcap_set_immediate_mode(m_pcap, 1);
    pcap_set_buffer_size(m_pcap, 8 << 20);
    if (pcap_activate(m_pcap) < 0) {
        pcap_close(m_pcap);
        m_pcap = nullptr;
        return false;
    }
    // SLL2 carries the interface index: loopback packets are told apart by it.
    if (pcap_set_datalink(m_pcap, DLT_LINUX_SLL2) != 0)
        pcap_set_datalink(m_pcap, DLT_LINUX_SLL);
    m_linkType = pcap_datalink(m_pcap);
    bpf_program program{};
    const char* filter = "udp or (ip and tcp and (tcp[13] & 3 != 0)) or (ip6 and ip6[6] == 6 and (ip6[53] & 3 != 0))";
    if (pcap_compile(m_pcap, &program, filter, 1, PCAP_NETMASK_UNKNOWN) != 0
        || pcap_setfilter(m_pcap, &program) != 0) {
        pcap_freecode(&program);
        pcap_close(m_pcap);
        m_pcap = nullptr;
        return false;
    }
    pcap_freecode(&program);
    pcap_setnonblock(m_pcap, 1, error);
    return true;
}

bool THelper::Exchange(nlmsghdr* request, bool tcp, bool dump)
{
    request->nlmsg_seq = ++m_seq;
    if (mnl_socket_sendto(m_dump, request, request->nlmsg_len) < 0)
        return false;
    const unsigned port = mnl_socket_get_portid(m_dump);
    for (;;) {
        const ssize_t n = mnl_socket_recvfrom(m_dump, m_buffer.data(), m_buffer.size());
        if (n <= 0)
            return false;
        struct TCtx {
            THelper* Self;
            bool Tcp;
        } ctx{this, tcp};
        const int rc = mnl_cb_run(
            m_buffer.data(), static_cast<size_t>(n), m_seq, port,
            [](const nlmsghdr* nlh, void* data) {
                auto* c = static_cast<TCtx*>(data);
                return c->Tcp ? c->Self->OnTcpMessage(nlh, false) : c->Self->OnUdpMessage(nlh);
            },
            &ctx);
        if (rc == MNL_CB_STOP || (rc >= 0 && !dump))
            return true;
        if (rc < 0)
            return errno == ENOENT;  // a single look-up of a socket that is gone
    }
}

bool THelper::DumpTcp(int family)
{
    quellix::TNlRequest<inet_diag_req_v2> req(SOCK_DIAG_BY_FAMILY, NLM_F_DUMP);
    req->sdiag_family = static_cast<uint8_t>(family);
    req->sdiag_protocol = IPPROTO_TCP;
    // TIME_WAIT entries and half-open requests carry no counters (and no owner).
    req->idiag_states = ~0u & ~(1u << TCP_TIME_WAIT) & ~(1u << TCP_NEW_SYN_RECV);
    req->idiag_ext = 1 << (INET_DIAG_INFO - 1);
    return Exchange(req.Message(), true);
}

bool THelper::DumpUdp(int family)
{
    quellix::TNlRequest<inet_diag_req_v2> req(SOCK_DIAG_BY_FAMILY, NLM_F_DUMP);
    req->sdiag_family = static_cast<uint8_t>(family);
    req->sdiag_protocol = IPPROTO_UDP;
    req->idiag_states = ~0u;
    return Exchange(req.Message(), false);
}

void THelper::LookUpTcp(const TEndpoint& local, const TEndpoint& remote)
{
    quellix::TNlRequest<inet_diag_req_v2> req(SOCK_DIAG_BY_FAMILY, 0);
    req->sdiag_family = local.Family;
    req->sdiag_protocol = IPPROTO_TCP;
    req->idiag_states = ~0u;
    req->idiag_ext = 1 << (INET_DIAG_INFO - 1);
    req->id.idiag_sport = htons(local.Port);
    req->id.idiag_dport = htons(remote.Port);
    memcpy(req->id.idiag_src, local.Addr.data(), 16);
    memcpy(req->id.idiag_dst, remote.Addr.data(), 16);
    req->id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    req->id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    Exchange(req.Message(), true, false);
}

// Payload totals from a socket's counters: bytes sent once (retransmissions left
// out), bytes received less the peer's FIN, which takes a sequence number too.
void Totals(const tcp_info& info, bool finReceived, uint64_t& in, uint64_t& out)
{
    out = info.tcpi_bytes_sent >= info.tcpi_bytes_retrans ? info.tcpi_bytes_sent - info.tcpi_bytes_retrans : 0;
    in = info.tcpi_bytes_received;
    if (finReceived && in > 0)
        --in;
}

bool PeerFinState(uint8_t state)
{
    return state == TCP_CLOSE_WAIT || state == TCP_LAST_ACK || state == TCP_CLOSING || state == TCP_TIME_WAIT;
}

int THelper::OnTcpMessage(const nlmsghdr* nlh, bool destroyed)
{
    if (nlh->nlmsg_type != SOCK_DIAG_BY_FAMILY || mnl_nlmsg_get_payload_len(nlh) < sizeof(inet_diag_msg))
        return MNL_CB_OK;
    const auto* msg = static_cast<const inet_diag_msg*>(mnl_nlmsg_get_payload(nlh));
    if (msg->idiag_family != AF_INET && msg->idiag_family != AF_INET6)
        return MNL_CB_OK;
    tcp_info info{};
    bool hasInfo = false;
    const auto* attrs = static_cast<const char*>(mnl_nlmsg_get_payload_offset(nlh, sizeof(inet_diag_msg)));
    const char* tail = static_cast<const char*>(mnl_nlmsg_get_payload_tail(nlh));
    for (auto* attr = reinterpret_cast<const nlattr*>(attrs);
         mnl_attr_ok(attr, static_cast<int>(tail - reinterpret_cast<const char*>(attr)));
         attr = mnl_attr_next(attr)) {
        if (mnl_attr_get_type(attr) == INET_DIAG_INFO) {
            memcpy(&info, mnl_attr_get_payload(attr), std::min<size_t>(mnl_attr_get_payload_len(attr), sizeof info));
            hasInfo = true;
        }
    }
    const uint64_t cookie = msg->id.idiag_cookie[0] | (static_cast<uint64_t>(msg->id.idiag_cookie[1]) << 32);
    const TEndpoint local = MakeEndpoint(msg->idiag_family, msg->id.idiag_src, msg->id.idiag_sport);
    const TEndpoint remote = MakeEndpoint(msg->idiag_family, msg->id.idiag_dst, msg->id.idiag_dport);
    auto it = m_sockets.find(cookie);
    if (it == m_sockets.end()) {
        TSocket s;
        s.Proto = IPPROTO_TCP;
        s.Local = local;
        s.Remote = remote;
        s.Inode = msg->idiag_inode;
        s.Listening = msg->idiag_state == TCP_LISTEN;
        s.Existing = m_baseline;
        if (destroyed) {
            // Born and closed between two looks: its owner is the listener's when it
            // was accepted on a known listening socket, else unknown.
            const TSocket* listener = Listener(local);
            if (!listener || !listener->HasOwner || !hasInfo)
                return MNL_CB_OK;
            s.HasOwner = true;
            s.Owner = listener->Owner;
        } else if (s.Inode != 0) {
            m_wanted.insert(s.Inode);
        }
        it = m_sockets.emplace(cookie, s).first;
    }
    TSocket& s = it->second;
    s.Generation = m_generation;
    if (s.Inode == 0 && msg->idiag_inode != 0) {
        s.Inode = msg->idiag_inode;
        if (!s.HasOwner)
            m_wanted.insert(s.Inode);
    }
    if (hasInfo && !s.Listening) {
        const bool fin = PeerFinState(info.tcpi_state)
                         || (!m_finSeen.empty() && m_finSeen.count(TupleKey(local, remote)) != 0);
        uint64_t in = 0;
        uint64_t out = 0;
        Totals(info, fin, in, out);
        // Totals only grow; a late FIN correction never takes a counted byte back.
        s.In = std::max(s.In, in);
        s.Out = std::max(s.Out, out);
    }
    if (destroyed)
        s.Closed = true;
    return MNL_CB_OK;
}

int THelper::OnUdpMessage(const nlmsghdr* nlh)
{
    if (nlh->nlmsg_type != SOCK_DIAG_BY_FAMILY || mnl_nlmsg_get_payload_len(nlh) < sizeof(inet_diag_msg))
        return MNL_CB_OK;
    const auto* msg = static_cast<const inet_diag_msg*>(mnl_nlmsg_get_payload(nlh));
    const uint64_t cookie = msg->id.idiag_cookie[0] | (static_cast<uint64_t>(msg->id.idiag_cookie[1]) << 32);
    auto it = m_sockets.find(cookie);
    if (it == m_sockets.end()) {
        TSocket s;
        s.Proto = IPPROTO_UDP;
        s.Local = MakeEndpoint(msg->idiag_family, msg->id.idiag_src, msg->id.idiag_sport);
        s.Remote = MakeEndpoint(msg->idiag_family, msg->id.idiag_dst, msg->id.idiag_dport);
        s.Inode = msg->idiag_inode;
        // Its totals are the capture's, which begin with the helper: nothing to skip.
        s.Existing = false;
        if (s.Inode != 0)
            m_wanted.insert(s.Inode);
        it = m_sockets.emplace(cookie, s).first;
        m_udpByLocal[s.Local] = cookie;
    }
    it->second.Generation = m_generation;
    return MNL_CB_OK;
}

TSocket* THelper::Listener(const TEndpoint& local)
{
    for (auto& [cookie, s] : m_sockets) {
        if (!s.Listening || s.Local.Port != local.Port || s.Closed)
            continue;
        const bool any = std::all_of(s.Local.Addr.begin(), s.Local.Addr.end(), [](uint8_t b) { return b == 0; });
        if (any || (s.Local.Family == local.Family && s.Local.Addr == local.Addr))
            return &s;
    }
    return nullptr;
}

void THelper::DrainDestroyed()
{
    const unsigned port = 0;
    for (;;) {
        const ssize_t n = recv(mnl_socket_get_fd(m_destroy), m_buffer.data(), m_buffer.size(), MSG_DONTWAIT);
        if (n <= 0) {
            // ENOBUFS: notifications were lost; the next poll takes what its dump no
            // longer lists for closed.
            if (n < 0 && errno == ENOBUFS) {
                m_destroyLost = true;
                continue;
            }
            return;
        }
        mnl_cb_run(
            m_buffer.data(), static_cast<size_t>(n), 0, port,
            [](const nlmsghdr* nlh, void* data) { return static_cast<THelper*>(data)->OnTcpMessage(nlh, true); },
            this);
    }
}

TSocket* THelper::FindUdp(const TEndpoint& local)
{
    auto find = [&](const TEndpoint& e) -> TSocket* {
        const auto it = m_udpByLocal.find(e);
        if (it == m_udpByLocal.end())
            return nullptr;
        const auto s = m_sockets.find(it->second);
        return s == m_sockets.end() || s->second.Closed ? nullptr : &s->second;
    };
    if (TSocket* s = find(local))
        return s;
    TEndpoint any = local;
    any.Addr.fill(0);
    if (TSocket* s = find(any))
        return s;
    if (local.Family == AF_INET) {
        // A dual-stack socket: the IPv4 address mapped, or the IPv6 wildcard.
        TEndpoint mapped;
        mapped.Family = AF_INET6;
        mapped.Port = local.Port;
        mapped.Addr[10] = 0xff;
        mapped.Addr[11] = 0xff;
        memcpy(&mapped.Addr[12], local.Addr.data(), 4);
        if (TSocket* s = find(mapped))
            return s;
        mapped.Addr.fill(0);
        return find(mapped);
    }
    return nullptr;
}

void THelper::OnUdp(bool outgoing, bool loopback, const TEndpoint& src, const TEndpoint& dst, uint64_t payload)
{
    auto book = [&](const TEndpoint& local, bool sent) {
        TSocket* s = FindUdp(local);
        if (!s && NowMs() != m_udpDumpedAt) {
            // A socket newer than the last dump: look again, at most once a millisecond.
            m_udpDumpedAt = NowMs();
            DumpUdp(AF_INET);
            DumpUdp(AF_INET6);
            s = FindUdp(local);
        }
        if (!s) {
            m_unattributed += payload;
            return;
        }
        (sent ? s->Out : s->In) += payload;
    };
    // On loopback both ends are ours and the capture sees each datagram once.
    if (loopback) {
        book(src, true);
        book(dst, false);
    } else {
        book(outgoing ? src : dst, outgoing);
    }
}

void THelper::OnPacket(const pcap_pkthdr* header, const uint8_t* bytes)
{
    size_t len = header->caplen;
    uint16_t protocol = 0;
    uint8_t packetType = 0;
    int ifindex = 0;
    size_t offset = 0;
    if (m_linkType == DLT_LINUX_SLL2) {
        if (len < 20)
            return;
        protocol = static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
        ifindex = static_cast<int>((bytes[4] << 24) | (bytes[5] << 16) | (bytes[6] << 8) | bytes[7]);
        packetType = bytes[10];
        offset = 20;
    } else {
        if (len < 16)
            return;
        packetType = bytes[1];
        protocol = static_cast<uint16_t>((bytes[14] << 8) | bytes[15]);
        offset = 16;
    }
    if (packetType == 3)  // another host's, seen in promiscuous mode
        return;
    const bool outgoing = packetType == 4;
    const bool loopback = ifindex == m_loopbackIndex;
    const uint8_t* ip = bytes + offset;
    len -= offset;
    TEndpoint src;
    TEndpoint dst;
    uint8_t next = 0;
    size_t l4 = 0;
    if (protocol == 0x0800 && len >= 20 && (ip[0] >> 4) == 4) {
        const size_t ihl = static_cast<size_t>(ip[0] & 15) * 4;
        // Only the first fragment carries the transport header (and the datagram's length).
        if ((((ip[6] & 0x1f) << 8) | ip[7]) != 0 || len < ihl)
            return;
        src.Family = dst.Family = AF_INET;
        memcpy(src.Addr.data(), ip + 12, 4);
        memcpy(dst.Addr.data(), ip + 16, 4);
        next = ip[9];
        l4 = ihl;
    } else if (protocol == 0x86dd && len >= 40 && (ip[0] >> 4) == 6) {
        src.Family = dst.Family = AF_INET6;
        memcpy(src.Addr.data(), ip + 8, 16);
        memcpy(dst.Addr.data(), ip + 24, 16);
        next = ip[6];
        l4 = 40;
        // Extension headers: hop-by-hop, routing, destination options, fragment.
        while ((next == 0 || next == 43 || next == 60 || next == 44) && l4 + 8 <= len) {
            if (next == 44) {
                if (((ip[l4 + 2] << 8 | ip[l4 + 3]) & 0xfff8) != 0)
                    return;
                next = ip[l4];
                l4 += 8;
            } else {
                const size_t size = (static_cast<size_t>(ip[l4 + 1]) + 1) * 8;
                next = ip[l4];
                l4 += size;
            }
        }
    } else {
        return;
    }
    if (l4 + 8 > len)
        return;
    const uint8_t* t = ip + l4;
    src.Port = static_cast<uint16_t>((t[0] << 8) | t[1]);
    dst.Port = static_cast<uint16_t>((t[2] << 8) | t[3]);
    if (next == IPPROTO_UDP) {
        const unsigned length = (t[4] << 8) | t[5];
        if (length >= 8)
            OnUdp(outgoing, loopback, src, dst, length - 8);
    } else if (next == IPPROTO_TCP && l4 + 14 <= len) {
        const uint8_t flags = t[13];
        const bool syn = flags & 2;
        const bool ack = flags & 16;
        if (flags & 1) {
            // A FIN takes a sequence number that the receiver's byte count includes.
            if (loopback || !outgoing)
                m_finSeen.insert(TupleKey(dst, src));
        } else if (syn && !ack && (outgoing || loopback)) {
            // A connection being opened here: find its owner while it is still open.
            LookUpTcp(src, dst);
        }
    }
}

int THelper::DrainCapture()
{
    int total = 0;
    if (!m_pcap)
        return total;
    for (;;) {
        const int n = pcap_dispatch(
            m_pcap, 256,
            [](u_char* user, const pcap_pkthdr* h, const u_char* bytes) {
                reinterpret_cast<THelper*>(user)->OnPacket(h, bytes);
            },
            reinterpret_cast<u_char*>(this));
        if (n <= 0)
            break;
        total += n;
    }
    return total;
}

void THelper::ResolveOwners()
{
    if (m_wanted.empty())
        return;
    std::unordered_map<uint64_t, TOwner> found;
    m_owners.Resolve(m_wanted, found);
    for (auto& [cookie, s] : m_sockets) {
        if (s.HasOwner || s.Inode == 0)
            continue;
        const auto it = found.find(s.Inode);
        // One not found is not searched again: its owner is gone or out of sight.
        if (it != found.end()) {
            s.HasOwner = true;
            s.Owner = it->second;
        }
    }
    m_wanted.clear();
}

void THelper::AnswerPoll()
{
    DrainCapture();
    DrainDestroyed();
    ++m_generation;
    DumpTcp(AF_INET);
    DumpTcp(AF_INET6);
    DumpUdp(AF_INET);
    DumpUdp(AF_INET6);
    ResolveOwners();
    for (auto it = m_sockets.begin(); it != m_sockets.end();) {
        TSocket& s = it->second;
        // UDP sockets have closed when the dump no longer lists them. A TCP socket can
        // drop out of the dumps while its descriptor is still open (both ends sent
        // their FIN): its final counts come with its close notification, unless
        // notifications were lost.
        if (s.Generation != m_generation && (s.Proto == IPPROTO_UDP || m_destroyLost || s.Listening))
            s.Closed = true;
        const bool report = s.HasOwner && !s.Listening && !m_owners.Excluded(s.Owner)
                            && !m_owners.Path(s.Owner).empty();
        if (report) {
            if (!m_owners.Announced(s.Owner)) {
                const std::string& path = m_owners.Path(s.Owner);
                g_out += "P";
                Num(s.Owner.Pid);
                Num(s.Owner.Start);
                g_out += ' ';
                Hex(reinterpret_cast<const uint8_t*>(path.data()), path.size());
                g_out += '\n';
                m_owners.SetAnnounced(s.Owner);
            }
            if (!s.Announced) {
                const size_t size = s.Local.Family == AF_INET ? 4 : 16;
                g_out += "O";
                Num(it->first);
                Num(s.Proto);
                Num(s.Owner.Pid);
                Num(s.Owner.Start);
                g_out += ' ';
                Hex(s.Local.Addr.data(), size);
                Num(s.Local.Port);
                g_out += ' ';
                Hex(s.Remote.Addr.data(), size);
                Num(s.Remote.Port);
                Num(s.Existing ? 1 : 0);
                Num(s.In);
                Num(s.Out);
                g_out += '\n';
                s.Announced = true;
                s.SentIn = s.In;
                s.SentOut = s.Out;
            }
            if (s.In != s.SentIn || s.Out != s.SentOut || s.Closed) {
                g_out += s.Closed ? "C" : "U";
                Num(it->first);
                Num(s.In);
                Num(s.Out);
                g_out += '\n';
            }
        } else if (s.Closed && !s.HasOwner && !s.Existing) {
            m_unattributed += s.In + s.Out;
        }
        s.SentIn = s.In;
        s.SentOut = s.Out;
        if (s.Closed) {
            if (s.Proto == IPPROTO_UDP) {
                const auto u = m_udpByLocal.find(s.Local);
                if (u != m_udpByLocal.end() && u->second == it->first)
                    m_udpByLocal.erase(u);
            } else if (!m_finSeen.empty()) {
                m_finSeen.erase(TupleKey(s.Local, s.Remote));
            }
            it = m_sockets.erase(it);
        } else {
            ++it;
        }
    }
    m_destroyLost = false;
    if (m_generation % 60 == 0) {
        std::set<TOwner> live;
        for (const auto& [cookie, socket] : m_sockets)
            if (socket.HasOwner)
                live.insert(socket.Owner);
        m_owners.Retain(live);
    }
    // FINs of connections never followed would pile up.
    if (m_finSeen.size() > 65536)
        m_finSeen.clear();
    pcap_stat stats{};
    unsigned dropped = 0;
    if (m_pcap && pcap_stats(m_pcap, &stats) == 0)
        dropped = stats.ps_drop;
    g_out += "E";
    Num(m_unattributed);
    Num(dropped);
    g_out += '\n';
    Flush();
}

void THelper::Run()
{
    constexpr uint64_t kCaptureBatchMs = 20;
    uint64_t lastCapture = 0;
    for (;;) {
        // Under a stream of datagrams the capture is read at most every 20 ms.
        const uint64_t now = NowMs();
        const bool captureDue = m_pcap && now - lastCapture >= kCaptureBatchMs;
        pollfd fds[3] = {{STDIN_FILENO, POLLIN, 0},
                         {mnl_socket_get_fd(m_destroy), POLLIN, 0},
                         {captureDue ? pcap_get_selectable_fd(m_pcap) : -1, POLLIN, 0}};
        const int timeout = m_pcap && !captureDue ? static_cast<int>(kCaptureBatchMs - (now - lastCapture)) : -1;
        if (poll(fds, 3, timeout) < 0 && errno != EINTR)
            return;
        if (m_pcap && ((fds[2].revents & POLLIN) || NowMs() - lastCapture >= kCaptureBatchMs)) {
            // Idle again once a read finds nothing: then the capture wakes us at once.
            lastCapture = DrainCapture() > 0 ? NowMs() : 0;
            ResolveOwners();
        }
        if (fds[1].revents & POLLIN) {
            DrainCapture();
            DrainDestroyed();
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            char request[64];
            const ssize_t n = read(STDIN_FILENO, request, sizeof request);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
                return;  // the program ended
            if (n > 0)
                AnswerPoll();
        }
    }
}

}  // namespace

int main(int argc, char**)
{
    Isolate();
    // Nothing on the command line means anything; a caller who passes something has
    // the wrong program in mind.
    if (argc > 1)
        return 2;
    THelper helper;
    if (!helper.Open())
        return 1;
    helper.Run();
    return 0;
}
