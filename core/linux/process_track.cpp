// The Linux half of the per-application table: which collector the platform offers.
// No collector is built in yet, so the platform answers "not available" and the
// Applications source stays silent; the flow provider plugs in here.
#include "core/process_track.h"

#include <stdexcept>

namespace quellix {

bool PlatformProcessCollectorAvailable()
{
    return false;
}

std::unique_ptr<TProcessCollector> CreatePlatformProcessCollector()
{
    throw std::runtime_error("Per-application traffic is not available on this system");
}

}  // namespace quellix
