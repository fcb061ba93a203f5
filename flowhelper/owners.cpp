#include "flowhelper/owners.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace quellix::flow {

namespace {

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

}  // namespace

TOwners::TOwners(uint32_t excludedPid) : m_excluded(excludedPid), m_self(static_cast<uint32_t>(getpid())) {}

void TOwners::Resolve(std::unordered_set<uint64_t>& wanted, std::unordered_map<uint64_t, TOwner>& found)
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

const std::string& TOwners::Path(const TOwner& owner)
{
    auto it = m_paths.find(owner);
    if (it == m_paths.end())
        it = m_paths.emplace(owner, ExePath(owner.Pid)).first;
    return it->second;
}

void TOwners::Retain(const std::set<TOwner>& live)
{
    for (auto it = m_paths.begin(); it != m_paths.end();)
        it = live.count(it->first) ? std::next(it) : m_paths.erase(it);
    for (auto it = m_announced.begin(); it != m_announced.end();)
        it = live.count(*it) ? std::next(it) : m_announced.erase(it);
}

bool TOwners::ScanProcess(uint32_t pid, std::unordered_set<uint64_t>& wanted,
                          std::unordered_map<uint64_t, TOwner>& found)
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

}  // namespace quellix::flow
