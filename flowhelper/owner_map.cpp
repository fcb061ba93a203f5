// The probe's object is built with clang -target bpf and compiled into the helper as
// bytes (flowhelper/CMakeLists.txt): nothing is read from a file at run time.
#include "flowhelper/owner_map.h"

#include "flowhelper/owner_probe_object.h"
#include "flowhelper/privileges.h"

#include <bpf/bpf.h>
#include <bpf/libbpf.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace quellix::flow {

namespace {

// The value the probe stores (struct birth).
struct TBirth {
    uint32_t Tgid = 0;
    uint32_t Reserved = 0;  // accepts: the descriptor
    uint64_t BootNs = 0;
};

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

// A tracing program needs cap_perfmon beside cap_bpf: the first one missing is named.
std::string TracingMissingText(const char* what, int error)
{
    if (!HasCapability(CAP_BPF))
        return MissingText(what, error, CAP_BPF, "cap_bpf");
    return MissingText(what, error, CAP_PERFMON, "cap_perfmon");
}

// The tracing program that notes accepted sockets, and the way it stands for.
constexpr const char* kAcceptedProgram = "note_accept_exit";
constexpr const char* kAcceptedWay = "tp_btf/sys_exit";

// Only the named program of the object loads (none when null); the others stay out.
void LoadOnly(bpf_object* object, const char* name)
{
    bpf_program* program = nullptr;
    bpf_object__for_each_program(program, object)
        bpf_program__set_autoload(program, name && strcmp(bpf_program__name(program), name) == 0);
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
    if (m_acceptedLink)
        bpf_link__destroy(m_acceptedLink);
    if (m_acceptedObject)
        bpf_object__close(m_acceptedObject);
    Close();
}

void TOwnerMap::Close()
{
    if (m_link)
        bpf_link__destroy(m_link);
    m_link = nullptr;
    if (m_object)
        bpf_object__close(m_object);
    m_object = nullptr;
    if (!m_acceptedObject) {
        m_mapFd = -1;
        m_acceptsFd = -1;
    }
}

bool TOwnerMap::Open()
{
    // libbpf's own chatter (and the verifier's log) would go to the program's
    // standard error; the reason that matters is said once in Why().
    libbpf_set_print(nullptr);
    std::string mounts;
    {
        std::ifstream file("/proc/self/mounts");
        std::ostringstream text;
        text << file.rdbuf();
        mounts = text.str();
    }
    const std::string root = Cgroup2Root(mounts);
    if (root.empty()) {
        m_why = "no cgroup v2 hierarchy is mounted (no cgroup2 line in /proc/self/mounts)";
        return false;
    }
    m_object = bpf_object__open_mem(kOwnerProbeObject, kOwnerProbeObjectSize, nullptr);
    if (!m_object) {
        m_why = ErrorText("the probe could not be opened", errno);
        return false;
    }
    // The tracing programs are loaded apart (OpenAccepted): a kernel that refuses
    // them must still take this one.
    LoadOnly(m_object, "note_birth");
    if (const int rc = bpf_object__load(m_object); rc != 0) {
        m_why = MissingText("the kernel refused the probe", rc, CAP_BPF, "cap_bpf");
        Close();
        return false;
    }
    bpf_program* program = bpf_object__find_program_by_name(m_object, "note_birth");
    const int mapFd = bpf_object__find_map_fd_by_name(m_object, "births");
    const int acceptsFd = bpf_object__find_map_fd_by_name(m_object, "accepts");
    if (!program || mapFd < 0 || acceptsFd < 0) {
        m_why = "the probe is incomplete";
        Close();
        return false;
    }
    const int cgroup = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (cgroup < 0) {
        m_why = ErrorText(("the cgroup v2 root " + root + " could not be opened").c_str(), errno);
        Close();
        return false;
    }
    m_link = bpf_program__attach_cgroup(program, cgroup);
    const int attachError = errno;
    close(cgroup);
    if (!m_link) {
        m_why = MissingText(("the probe could not be linked to " + root).c_str(), attachError, CAP_NET_ADMIN,
                            "cap_net_admin");
        Close();
        return false;
    }
    m_mapFd = mapFd;
    m_acceptsFd = acceptsFd;
    m_why.clear();
    return true;
}

bool TOwnerMap::OpenAccepted()
{
    libbpf_set_print(nullptr);
    std::string why;
    if (!TryAccepted(kAcceptedProgram, why)) {
        m_acceptedWhy = std::string("the tracing program ") + kAcceptedWay + " " + why;
        return false;
    }
    m_acceptedWay = kAcceptedWay;
    m_acceptedWhy.clear();
    return true;
}

bool TOwnerMap::TryAccepted(const char* name, std::string& why)
{
    bpf_object* object = bpf_object__open_mem(kOwnerProbeObject, kOwnerProbeObjectSize, nullptr);
    if (!object) {
        why = ErrorText("could not be opened", errno);
        return false;
    }
    LoadOnly(object, name);
    // The maps of the probe when it is loaded, so that one look-up serves both.
    bpf_map* births = bpf_object__find_map_by_name(object, "births");
    bpf_map* accepts = bpf_object__find_map_by_name(object, "accepts");
    bpf_program* program = bpf_object__find_program_by_name(object, name);
    if (!births || !accepts || !program) {
        why = "is not in the probe";
        bpf_object__close(object);
        return false;
    }
    if (m_mapFd >= 0 && m_acceptsFd >= 0
        && (bpf_map__reuse_fd(births, m_mapFd) != 0 || bpf_map__reuse_fd(accepts, m_acceptsFd) != 0)) {
        why = ErrorText("could not share the probe's maps", errno);
        bpf_object__close(object);
        return false;
    }
    if (const int rc = bpf_object__load(object); rc != 0) {
        why = TracingMissingText("was refused", rc);
        bpf_object__close(object);
        return false;
    }
    bpf_link* link = bpf_program__attach(program);
    if (!link) {
        why = TracingMissingText("could not be attached", errno);
        bpf_object__close(object);
        return false;
    }
    m_acceptedObject = object;
    m_acceptedLink = link;
    if (m_mapFd < 0) {
        m_mapFd = bpf_map__fd(births);
        m_acceptsFd = bpf_map__fd(accepts);
    }
    return true;
}

bool TOwnerMap::Lookup(uint64_t cookie, uint32_t& pid, uint64_t& bornNs) const
{
    if (m_mapFd < 0 || cookie == 0)
        return false;
    TBirth birth;
    if (bpf_map_lookup_elem(m_mapFd, &cookie, &birth) != 0 || birth.Tgid == 0)
        return false;
    pid = birth.Tgid;
    bornNs = birth.BootNs;
    return true;
}

bool TOwnerMap::LookupAccepted(uint64_t inode, uint32_t& pid, int& fd, uint64_t& acceptedNs) const
{
    if (m_acceptsFd < 0 || !m_acceptedLink || inode == 0)
        return false;
    TBirth birth;
    if (bpf_map_lookup_elem(m_acceptsFd, &inode, &birth) != 0 || birth.Tgid == 0)
        return false;
    pid = birth.Tgid;
    fd = static_cast<int>(birth.Reserved);
    acceptedNs = birth.BootNs;
    return true;
}

}  // namespace quellix::flow
