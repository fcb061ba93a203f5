// The power control's factory; the platform half is core/linux/power.cpp.
#include "core/power.h"

#include "general/singleton.h"

namespace quellix {

namespace {
TPlatformFactory<TPowerControl> g_powerControls{CreatePlatformPowerControl};
}  // namespace

std::unique_ptr<TPowerControl> TPowerControl::CreatePlatform()
{
    return g_powerControls.Create();
}

}  // namespace quellix
