// The bytes the process table has booked to its processes and not saved yet, seen
// from a test or a benchmark of the per-application collector.
#pragma once

#include <cstdint>
#include <optional>

namespace quellix::test {

// Received and sent together (TProcessItem::GetUnsaved): of the processes of pid, or
// of every process without one.
uint64_t UnsavedBooked(std::optional<uint32_t> pid = std::nullopt);

}  // namespace quellix::test
