#include "support/booked_bytes.h"

#include "core/process_track.h"

namespace quellix::test {

uint64_t UnsavedBooked(std::optional<uint32_t> pid)
{
    uint64_t total = 0;
    TProcessTrackLock lock(ProcessTrack());
    for (const auto& [key, process] : lock.Dict()) {
        if (pid && process->PID != *pid)
            continue;
        uint64_t in = 0;
        uint64_t out = 0;
        process->GetUnsaved(in, out);
        total += in + out;
    }
    return total;
}

}  // namespace quellix::test
