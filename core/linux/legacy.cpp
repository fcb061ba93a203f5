// The Linux half of the move from the previous version: that version only ever
// ran on Windows, so no desktop here can show its taskbar band.
#include "core/legacy.h"

namespace quellix {

bool PlatformHideOldDeskBand()
{
    return false;
}

}  // namespace quellix
