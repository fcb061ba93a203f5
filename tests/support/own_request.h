// The program's own-request gate (core/process_track.h) seen from a test or a
// benchmark: whether a request made now would wait for the per-application helper.
#pragma once

namespace quellix::test {

// Whether a request of the program's own would wait for the helper now: the gate
// asks a request's cancel check only while it holds the request.
bool OwnRequestWouldWait();

}  // namespace quellix::test
