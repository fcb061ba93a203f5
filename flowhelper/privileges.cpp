// Capabilities through the raw capget/capset calls: libcap is one library fewer to
// trust in a program that holds capabilities.
#include "flowhelper/privileges.h"

#include "wire/flow_protocol.h"

#include <linux/capability.h>

#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace quellix::flow {

namespace {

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

}  // namespace

void KeepOnly(uint64_t keep)
{
    __user_cap_data_struct data[2] = {};
    if (!CapGet(data))
        return;
    // The bounding set needs CAP_SETPCAP to shrink: only when started by root. The
    // kernel may know more capabilities than this header: those go too.
    if (data[0].effective & (1u << CAP_SETPCAP))
        for (int cap = 0; cap < 64; ++cap)
            if (!(keep & (uint64_t{1} << cap)))
                prctl(PR_CAPBSET_DROP, cap, 0, 0, 0);
    prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    // Capabilities 0-31 in the first word, 32-63 (cap_bpf, cap_perfmon...) in the second.
    for (int word = 0; word < 2; ++word) {
        data[word].permitted &= static_cast<uint32_t>(keep >> (32 * word));
        data[word].effective = data[word].permitted;
        data[word].inheritable = 0;
    }
    CapSet(data);
}

bool HasCapability(int cap)
{
    __user_cap_data_struct data[2] = {};
    return cap >= 0 && cap < 64 && CapGet(data) && (data[cap / 32].effective & (1u << (cap % 32)));
}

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

}  // namespace quellix::flow
