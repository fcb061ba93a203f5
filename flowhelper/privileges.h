// The helper's hardening at start and its capabilities afterwards: an empty
// environment, "/" as its folder, no stray descriptors, no new privileges, and of its
// file capabilities only those it uses (wire/flow_protocol.h). Deliberately no way to
// gain anything back.
#pragma once

#include <cstdint>

namespace quellix::flow {

// Keeps `keep` (bit n for capability n, all 64) of what the process holds and
// drops everything else, for good: permitted, effective, inheritable and ambient.
void KeepOnly(uint64_t keep);
bool HasCapability(int cap);
// No caller's environment, folder or stray descriptor reaches anything after this;
// capabilities cut down to kHelperCapabilities.
void Isolate();

}  // namespace quellix::flow
