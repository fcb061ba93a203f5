// Handing back the pages of the loaded images after start-up (see image_pages.h):
// their segments come from the program headers, and /proc/self/pagemap tells which
// of their pages are still the file's own and mapped by this process alone.
#include "general/image_pages.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

namespace quellix {

namespace {

// Entries of /proc/self/pagemap: bit 63 present, bit 61 a page of a file (a present
// page without it is a private copy), bit 56 mapped by this process alone.
constexpr std::uint64_t kPresent = std::uint64_t{1} << 63;
constexpr std::uint64_t kFilePage = std::uint64_t{1} << 61;
constexpr std::uint64_t kExclusive = std::uint64_t{1} << 56;

struct TRelease {
    int Pagemap = -1;
    std::uintptr_t Page = 4096;
    std::uintptr_t Vdso = 0;
    std::size_t Released = 0;
};

bool HasTextRelocations(const dl_phdr_info& info)
{
    for (int i = 0; i < info.dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info.dlpi_phdr[i];
        if (header.p_type != PT_DYNAMIC)
            continue;
        const auto* entry = reinterpret_cast<const ElfW(Dyn)*>(info.dlpi_addr + header.p_vaddr);
        for (; entry->d_tag != DT_NULL; ++entry)
            if (entry->d_tag == DT_TEXTREL || (entry->d_tag == DT_FLAGS && (entry->d_un.d_val & DF_TEXTREL)))
                return true;
    }
    return false;
}

void ReleaseRun(TRelease& release, std::uintptr_t begin, std::uintptr_t end)
{
    if (begin < end && ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED) == 0)
        release.Released += end - begin;
}

// Hands back the runs of pages in [begin, end) that are absent, or the file's own
// and this process's alone; any other page ends a run.
void ReleaseRange(TRelease& release, std::uintptr_t begin, std::uintptr_t end)
{
    std::array<std::uint64_t, 512> entries{};
    std::uintptr_t run = begin;
    for (std::uintptr_t chunk = begin; chunk < end; chunk += entries.size() * release.Page) {
        const std::size_t pages = std::min<std::uintptr_t>(entries.size(), (end - chunk) / release.Page);
        const auto bytes = static_cast<ssize_t>(pages * sizeof(std::uint64_t));
        if (::pread(release.Pagemap, entries.data(), static_cast<size_t>(bytes),
                    static_cast<off_t>(chunk / release.Page * sizeof(std::uint64_t))) != bytes) {
            ReleaseRun(release, run, chunk);
            return;
        }
        for (std::size_t i = 0; i < pages; ++i) {
            const std::uint64_t entry = entries[i];
            if (!(entry & kPresent) || ((entry & kFilePage) && (entry & kExclusive)))
                continue;
            const std::uintptr_t at = chunk + i * release.Page;
            ReleaseRun(release, run, at);
            run = at + release.Page;
        }
    }
    ReleaseRun(release, run, end);
}

// Called for each loaded object, with the loader's lock held, so that none is
// unloaded (and its addresses reused) while its pages are handed back. Its program
// headers are read before any page goes: they lie in the first page of its first
// segment, which reading them afterwards would map again.
int ReleaseObject(dl_phdr_info* info, size_t, void* data)
{
    auto& release = *static_cast<TRelease*>(data);
    if (info->dlpi_addr == release.Vdso || HasTextRelocations(*info))
        return 0;
    std::array<std::pair<std::uintptr_t, std::uintptr_t>, 16> ranges{};
    std::size_t count = 0;
    for (int i = 0; i < info->dlpi_phnum && count < ranges.size(); ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type != PT_LOAD || (header.p_flags & PF_W))
            continue;
        // Only whole pages of the segment: a page it shares with a writable
        // neighbour is not its own.
        const std::uintptr_t begin = info->dlpi_addr + header.p_vaddr;
        const std::uintptr_t first = (begin + release.Page - 1) & ~(release.Page - 1);
        const std::uintptr_t end = (begin + header.p_memsz) & ~(release.Page - 1);
        if (first < end)
            ranges[count++] = {first, end};
    }
    for (std::size_t i = 0; i < count; ++i)
        ReleaseRange(release, ranges[i].first, ranges[i].second);
    return 0;
}

}  // namespace

std::size_t ReleaseImagePages()
{
    TRelease release;
    release.Pagemap = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    if (release.Pagemap < 0)
        return 0;
    release.Page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    release.Vdso = ::getauxval(AT_SYSINFO_EHDR);
    ::dl_iterate_phdr(ReleaseObject, &release);
    ::close(release.Pagemap);
    return release.Released;
}

}  // namespace quellix
