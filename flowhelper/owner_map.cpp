// The probe's object is built with clang -target bpf and compiled into the helper as
// bytes (flowhelper/CMakeLists.txt): nothing is read from a file at run time.
#include "flowhelper/owner_map.h"

#include "flowhelper/owner_probe_object.h"
#include "flowhelper/privileges.h"

#include <bpf/bpf.h>
#include <bpf/libbpf.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace quellix::flow {

namespace {

// The value the probe stores (struct birth), and a birth as the ring carries it.
struct TBirth {
    uint32_t Tgid = 0;
    uint32_t Reserved = 0;
    uint64_t BootNs = 0;
    uint64_t StartNs = 0;
    uint64_t Reserved2 = 0;
};
struct TBirthEvent {
    uint64_t Cookie = 0;
    TBirth Birth;
};
// A connection's ends (struct conn_key).
struct TConnKey {
    uint32_t Family = 0;
    uint16_t LocalPort = 0;
    uint16_t RemotePort = 0;
    uint8_t Local[16] = {};
    uint8_t Remote[16] = {};
};

TBirthNote Note(const TBirth& birth)
{
    TBirthNote note;
    note.Pid = birth.Tgid;
    note.BootNs = birth.BootNs;
    note.StartNs = birth.StartNs;
    return note;
}

// /proc/self/mounts writes blanks and the like as \ooo.
std::string Unescape(const std::string& field)
{
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3') {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

std::string ErrorText(const char* what, int error)
{
    return std::string(what) + ": " + strerror(error < 0 ? -error : error);
}

// What a refusal for want of rights lacks, named: the errno alone does not say
// which capability a container or a capsh --drop took away.
std::string MissingText(const char* what, int error, int capability, const char* name)
{
    std::string text = ErrorText(what, error);
    const int e = error < 0 ? -error : error;
    if ((e == EPERM || e == EACCES) && !HasCapability(capability) && !HasCapability(CAP_SYS_ADMIN))
        text += std::string(" (") + name + " is missing)";
    return text;
}

// A cgroup program's link refused: where another program holds the hook alone, that
// is the cause, and it is named (a refusal for want of rights says EPERM too).
std::string LinkRefusedText(const char* what, int error, int cgroup, bpf_attach_type hook)
{
    std::string text = MissingText(what, error, CAP_NET_ADMIN, "cap_net_admin");
    const int e = error < 0 ? -error : error;
    if (e == EPERM) {
        const std::string holder = TOwnerMap::HookHolder(cgroup, hook);
        if (!holder.empty())
            text += " (another program holds that hook alone: " + holder + ")";
    }
    return text;
}

// A tracing program needs cap_perfmon beside cap_bpf: the first one missing is named.
std::string TracingMissingText(const char* what, int error)
{
    if (!HasCapability(CAP_BPF))
        return MissingText(what, error, CAP_BPF, "cap_bpf");
    return MissingText(what, error, CAP_PERFMON, "cap_perfmon");
}

// The programs of the object, and the ways of noting accepts in the order tried.
constexpr const char* kBirthProgram = "note_birth";
constexpr const char* kPlainBirthProgram = "note_birth_plain";
constexpr const char* kFexitProgram = "note_accept_fexit";
constexpr const char* kReturnProgram = "note_accept_return";
constexpr const char* kReleaseProgram = "note_release";

// Only the named programs of the object load; the others stay out.
void LoadOnly(bpf_object* object, const std::vector<const char*>& names)
{
    bpf_program* program = nullptr;
    bpf_object__for_each_program(program, object)
    {
        bool wanted = false;
        for (const char* name : names)
            wanted = wanted || strcmp(bpf_program__name(program), name) == 0;
        bpf_program__set_autoload(program, wanted);
    }
}

// Whether the kernel takes fexit programs at all: a program with no target is turned
// away for want of one when it does, and refused before that when it does not. Asked
// first, so that a refusal does not cost a second load of the whole object.
bool FexitRefused(std::string& why)
{
    constexpr int kKernelNotSupported = 524;  // the kernel's ENOTSUPP
    const bpf_insn program[] = {{BPF_ALU64 | BPF_MOV | BPF_K, 0, 0, 0, 0}, {BPF_JMP | BPF_EXIT, 0, 0, 0, 0}};
    LIBBPF_OPTS(bpf_prog_load_opts, options, .expected_attach_type = BPF_TRACE_FEXIT);
    const int fd = bpf_prog_load(BPF_PROG_TYPE_TRACING, "qx_fexit_probe", "GPL", program, 2, &options);
    const int error = fd < 0 ? errno : 0;
    if (fd >= 0)
        close(fd);
    if (error == EPERM || error == EACCES || error == kKernelNotSupported || error == EOPNOTSUPP) {
        why = TracingMissingText("the kernel refused it", -error);
        return true;
    }
    return false;
}

// This process's network namespace, as the kernel names it (0 where it cannot say).
uint64_t OwnNetnsCookie()
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    uint64_t cookie = 0;
    socklen_t length = sizeof cookie;
    constexpr int kSoNetnsCookie = 71;
    if (getsockopt(fd, SOL_SOCKET, kSoNetnsCookie, &cookie, &length) != 0 || length != sizeof cookie)
        cookie = 0;
    close(fd);
    return cookie;
}

}  // namespace

std::string TOwnerMap::Cgroup2Root(const std::string& mounts)
{
    std::istringstream lines(mounts);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string device;
        std::string target;
        std::string type;
        if (fields >> device >> target >> type && type == "cgroup2")
            return Unescape(target);
    }
    return {};
}

TOwnerMap::~TOwnerMap()
{
    Close();
}

void TOwnerMap::Close()
{
    if (m_ring)
        ring_buffer__free(m_ring);
    m_ring = nullptr;
    delete m_sink;
    m_sink = nullptr;
    for (bpf_link* link : m_acceptedLinks)
        bpf_link__destroy(link);
    m_acceptedLinks.clear();
    m_acceptPathLink = nullptr;
    m_releaseLink = nullptr;
    if (m_link)
        bpf_link__destroy(m_link);
    m_link = nullptr;
    if (m_object)
        bpf_object__close(m_object);
    m_object = nullptr;
    m_mapFd = -1;
    m_acceptsFd = -1;
    m_releasesFd = -1;
    m_missedFd = -1;
}

bool TOwnerMap::Load(const std::vector<const char*>& programs, std::string& why)
{
    if (m_object)
        bpf_object__close(m_object);
    m_object = bpf_object__open_mem(kOwnerProbeObject, kOwnerProbeObjectSize, nullptr);
    if (!m_object) {
        why = ErrorText("the probe could not be opened", errno);
        return false;
    }
    LoadOnly(m_object, programs);
    // Births of other network namespaces are never seen by this helper's tables.
    const uint64_t netns = OwnNetnsCookie();
    bpf_map* map = nullptr;
    bpf_object__for_each_map(map, m_object)
    {
        const char* name = bpf_map__name(map);
        const size_t length = strlen(name);
        size_t size = 0;
        if (length >= 7 && strcmp(name + length - 7, ".rodata") == 0 && bpf_map__initial_value(map, &size)
            && size == sizeof netns)
            bpf_map__set_initial_value(map, &netns, sizeof netns);
    }
    if (const int rc = bpf_object__load(m_object); rc != 0) {
        why = MissingText("the kernel refused the probe", rc, CAP_BPF, "cap_bpf");
        bpf_object__close(m_object);
        m_object = nullptr;
        return false;
    }
    m_mapFd = bpf_object__find_map_fd_by_name(m_object, "births");
    m_acceptsFd = bpf_object__find_map_fd_by_name(m_object, "accepts");
    m_releasesFd = bpf_object__find_map_fd_by_name(m_object, "releases");
    m_missedFd = bpf_object__find_map_fd_by_name(m_object, "births_missed");
    if (m_mapFd < 0 || m_acceptsFd < 0 || m_releasesFd < 0) {
        why = "the probe is incomplete";
        bpf_object__close(m_object);
        m_object = nullptr;
        return false;
    }
    return true;
}

void TOwnerMap::Open(bool births, bool accepts, const std::string& why)
{
    // libbpf's own chatter (and the verifier's log) would go to the program's
    // standard error; the reason that matters is said once in Why().
    libbpf_set_print(nullptr);
    m_why = births ? std::string() : why;
    m_acceptedWhy = accepts ? std::string() : why;
    std::string root;
    if (births || accepts) {
        std::string mounts;
        {
            std::ifstream file("/proc/self/mounts");
            std::ostringstream text;
            text << file.rdbuf();
            mounts = text.str();
        }
        root = Cgroup2Root(mounts);
        if (root.empty()) {
            const char* none = "no cgroup v2 hierarchy is mounted (no cgroup2 line in /proc/self/mounts)";
            if (births)
                m_why = none;
            births = false;
            // The release program is linked there too; the accept path's alone remain.
            if (accepts)
                m_acceptedWhy = std::string("cgroup/sock_release: ") + none;
        }
    }
    if (!births && !accepts)
        return;
    // Reading the current task (a process's start time, whether it is a kernel
    // worker) and every tracing way take cap_perfmon: without it, births are noted
    // without the start time, and accepts not at all.
    const bool perfmon = HasCapability(CAP_PERFMON) || HasCapability(CAP_SYS_ADMIN);
    if (accepts && !perfmon) {
        accepts = false;
        m_acceptedWhy = "no program for accepted sockets can be loaded (cap_perfmon is missing)";
    }
    std::string fexitWhy;
    const bool fexitRefused = accepts && FexitRefused(fexitWhy);
    // Every program in one load: each load reads the kernel's type information anew,
    // which takes long on a busy machine. Fewer programs only where the kernel
    // refused the whole.
    m_birthProgram = perfmon ? kBirthProgram : kPlainBirthProgram;
    std::vector<std::vector<const char*>> tries;
    auto with = [&](std::vector<const char*> programs) {
        if (births)
            programs.insert(programs.begin(), m_birthProgram);
        if (!programs.empty())
            tries.push_back(std::move(programs));
    };
    const bool release = accepts && !root.empty();
    if (accepts) {
        std::vector<const char*> all;
        if (!fexitRefused)
            all.push_back(kFexitProgram);
#ifdef __x86_64__
        all.push_back(kReturnProgram);
#endif
        if (release)
            all.push_back(kReleaseProgram);
        with(all);
        if (release)
            with({kReleaseProgram});
    }
    with({});
    if (births && perfmon)
        tries.push_back({kPlainBirthProgram});
    std::string loadWhy;
    bool loaded = false;
    for (const auto& programs : tries) {
        if (Load(programs, loadWhy)) {
            loaded = true;
            m_birthProgram = programs.front();
            break;
        }
    }
    if (!loaded) {
        if (births)
            m_why = loadWhy;
        if (accepts)
            m_acceptedWhy = "the programs for accepted sockets were refused: " + loadWhy;
        return;
    }
    if (births)
        AttachBirths(root);
    if (accepts)
        AttachAccepts(fexitRefused, fexitWhy, release ? root : std::string());
    if (!Active() && !AcceptedActive())
        Close();
}

void TOwnerMap::AttachBirths(const std::string& root)
{
    bpf_program* program = bpf_object__find_program_by_name(m_object, m_birthProgram);
    if (!program || bpf_program__fd(program) < 0) {
        m_why = "the kernel refused the probe";
        return;
    }
    const int cgroup = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (cgroup < 0) {
        m_why = ErrorText(("the cgroup v2 root " + root + " could not be opened").c_str(), errno);
        return;
    }
    m_link = bpf_program__attach_cgroup(program, cgroup);
    const int attachError = errno;
    if (!m_link)
        m_why = LinkRefusedText(("the probe could not be linked to " + root).c_str(), attachError, cgroup,
                                BPF_CGROUP_INET_SOCK_CREATE);
    close(cgroup);
    if (!m_link)
        return;
    m_why.clear();
    // The births as they come; the map is read where the ring was full.
    bpf_map* ring = bpf_object__find_map_by_name(m_object, "birth_ring");
    m_sink = new std::function<void(uint64_t, const TBirthNote&)>();
    if (ring) {
        m_ring = ring_buffer__new(
            bpf_map__fd(ring),
            [](void* context, void* data, size_t size) -> int {
                auto* sink = static_cast<std::function<void(uint64_t, const TBirthNote&)>*>(context);
                if (size < sizeof(TBirthEvent) || !*sink)
                    return 0;
                TBirthEvent event;
                memcpy(&event, data, sizeof event);
                (*sink)(event.Cookie, Note(event.Birth));
                return 0;
            },
            m_sink, nullptr);
    }
}

void TOwnerMap::AttachAccepts(bool fexitRefused, const std::string& fexitWhy, const std::string& root)
{
    std::string refused = m_acceptedWhy;
    auto refuse = [&](const char* way, const std::string& why) {
        if (!refused.empty())
            refused += "; ";
        refused += std::string(way) + ": " + why;
    };
    auto loadedProgram = [&](const char* name) -> bpf_program* {
        bpf_program* program = bpf_object__find_program_by_name(m_object, name);
        return program && bpf_program__fd(program) >= 0 ? program : nullptr;
    };
    std::string way;
    // On the accept path itself: only an accept runs it.
    const char* fexitWay = "fexit/inet_csk_accept";
    if (fexitRefused) {
        refuse(fexitWay, fexitWhy);
    } else if (bpf_program* program = loadedProgram(kFexitProgram)) {
        if (bpf_link* link = bpf_program__attach(program)) {
            m_acceptPathLink = link;
            way = fexitWay;
        } else {
            refuse(fexitWay, TracingMissingText("could not be attached", errno));
        }
    } else {
        refuse(fexitWay, "the kernel refused it");
    }
    const char* returnWay = "kretprobe/inet_csk_accept";
    if (!m_acceptPathLink) {
        if (bpf_program* program = loadedProgram(kReturnProgram)) {
            if (bpf_link* link = bpf_program__attach(program)) {
                m_acceptPathLink = link;
                way = returnWay;
            } else {
                const int error = errno;
                refuse(returnWay, TracingMissingText("could not be attached", error)
                                      + (error == ENOENT ? " (this kernel has no kprobes)" : ""));
            }
        } else {
            refuse(returnWay, "the kernel refused it");
        }
    }
    if (m_acceptPathLink)
        m_acceptedLinks.push_back(m_acceptPathLink);
    // The release of a socket, on the root of the cgroup v2 tree: each socket close
    // runs it once, nothing else does. It names closed connections by cookie, which
    // a program on the accept path cannot (a return probe cannot read one at all).
    const char* releaseWay = "cgroup/sock_release";
    if (!root.empty()) {
        if (bpf_program* program = loadedProgram(kReleaseProgram)) {
            const int cgroup = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (cgroup < 0) {
                refuse(releaseWay,
                       ErrorText(("the cgroup v2 root " + root + " could not be opened").c_str(), errno));
            } else {
                m_releaseLink = bpf_program__attach_cgroup(program, cgroup);
                const int error = errno;
                if (m_releaseLink) {
                    m_acceptedLinks.push_back(m_releaseLink);
                    way += way.empty() ? releaseWay : std::string("+") + releaseWay;
                } else {
                    refuse(releaseWay, LinkRefusedText(("could not be linked to " + root).c_str(), error, cgroup,
                                                       BPF_CGROUP_INET_SOCK_RELEASE));
                }
                close(cgroup);
            }
        } else {
            refuse(releaseWay, "the kernel refused it (it needs Linux 5.9)");
        }
    }
    m_acceptedWay = way;
    m_acceptedWhy = refused;
}

std::string TOwnerMap::HookHolder(int cgroup, int attachType)
{
    // Programs attached alone (no flags, or BPF_F_ALLOW_OVERRIDE) are one at most.
    __u32 flags = 0;
    __u32 ids[1] = {};
    __u32 count = 1;
    if (bpf_prog_query(cgroup, static_cast<bpf_attach_type>(attachType), 0, &flags, ids, &count) != 0 || count != 1
        || (flags & BPF_F_ALLOW_MULTI))
        return {};
    std::string text = "program id " + std::to_string(ids[0]);
    // Reading its name takes cap_sys_admin: without it, its id alone names it.
    const int fd = bpf_prog_get_fd_by_id(ids[0]);
    if (fd >= 0) {
        bpf_prog_info info{};
        __u32 length = sizeof info;
        if (bpf_obj_get_info_by_fd(fd, &info, &length) == 0 && info.name[0] != 0)
            text = std::string(info.name, strnlen(info.name, sizeof info.name)) + ", " + text;
        close(fd);
    }
    return text;
}

int TOwnerMap::RingFd() const
{
    return m_ring ? ring_buffer__epoll_fd(m_ring) : -1;
}

void TOwnerMap::ReadBirths(const std::function<void(uint64_t cookie, const TBirthNote&)>& sink)
{
    if (!m_ring)
        return;
    *m_sink = sink;
    ring_buffer__consume(m_ring);
    *m_sink = nullptr;
}

uint64_t TOwnerMap::BirthsMissed() const
{
    if (m_missedFd < 0 || !m_ring)
        return 0;
    const uint32_t zero = 0;
    uint64_t missed = 0;
    return bpf_map_lookup_elem(m_missedFd, &zero, &missed) == 0 ? missed : 0;
}

bool TOwnerMap::Lookup(uint64_t cookie, TBirthNote& note) const
{
    if (m_mapFd < 0 || !m_link || cookie == 0)
        return false;
    TBirth birth;
    if (bpf_map_lookup_elem(m_mapFd, &cookie, &birth) != 0 || birth.Tgid == 0)
        return false;
    note = Note(birth);
    return true;
}

bool TOwnerMap::LookupReleased(uint64_t cookie, TBirthNote& note) const
{
    if (m_releasesFd < 0 || !m_releaseLink || cookie == 0)
        return false;
    TBirth birth;
    if (bpf_map_lookup_elem(m_releasesFd, &cookie, &birth) != 0 || birth.Tgid == 0)
        return false;
    note = Note(birth);
    return true;
}

bool TOwnerMap::LookupAccepted(const TEndpoint& local, const TEndpoint& remote, TBirthNote& note) const
{
    if (m_acceptsFd < 0 || !m_acceptPathLink || local.Family != remote.Family)
        return false;
    TConnKey key;
    key.Family = local.Family;
    key.LocalPort = local.Port;
    key.RemotePort = remote.Port;
    const size_t bytes = local.Family == AF_INET ? 4 : 16;
    memcpy(key.Local, local.Addr.data(), bytes);
    memcpy(key.Remote, remote.Addr.data(), bytes);
    TBirth birth;
    if (bpf_map_lookup_elem(m_acceptsFd, &key, &birth) != 0 || birth.Tgid == 0)
        return false;
    note = Note(birth);
    return true;
}

}  // namespace quellix::flow
