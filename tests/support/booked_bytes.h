// The bytes the process table has booked to its processes and not saved yet, seen
// from a test or a benchmark of the per-application collector, and the bytes the
// flow mover helper says it moved, to hold them against.
#pragma once

#include <QByteArray>
#include <cstdint>
#include <optional>

namespace quellix::test {

// Received and sent together (TProcessItem::GetUnsaved): of the processes of pid, or
// of every process without one.
uint64_t UnsavedBooked(std::optional<uint32_t> pid = std::nullopt);

// What the flow mover (qx_flow_mover) printed it moved: the sums of its "done SENT
// RECEIVED" lines; Ok once it printed one.
struct TMoverDone {
    uint64_t Sent = 0;
    uint64_t Received = 0;
    bool Ok = false;
};
TMoverDone ParseMoverDone(const QByteArray& output);

}  // namespace quellix::test
