/*
 * Sums the unsaved bytes of the process table and the totals a flow mover printed, so that the two
 * can be compared.
 */
#include "support/booked_bytes.h"

#include "core/process_track.h"

namespace quellix::test {

uint64_t UnsavedBooked(std::optional<uint32_t> pid)
{
    uint64_t total = 0;
    // Held for the whole loop, as the table is reached through the lock.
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

TMoverDone ParseMoverDone(const QByteArray& output)
{
    TMoverDone moved;
    for (const QByteArray& line : output.split('\n')) {
        const QList<QByteArray> parts = line.trimmed().split(' ');
        // Other output, blank lines included, is skipped; toULongLong reads a malformed number as
        // 0.
        if (parts.size() == 3 && parts[0] == "done") {
            moved.Sent += parts[1].toULongLong();
            moved.Received += parts[2].toULongLong();
            moved.Ok = true;
        }
    }
    return moved;
}

}  // namespace quellix::test
