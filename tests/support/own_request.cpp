/*
 * Hands the gate a cancel check that notes its call and cancels at once.
 */
#include "support/own_request.h"

#include "core/process_track.h"

namespace quellix::test {

bool OwnRequestWouldWait()
{
    bool asked = false;
    OwnRequestGate().Wait([&asked] {
        asked = true;
        return true;
    });
    return asked;
}

}  // namespace quellix::test
