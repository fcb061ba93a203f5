// Waiting in a test for something another thread or process brings about.
#pragma once

#include <functional>

namespace quellix::test {

// The bound against a hang for a helper process, server or bus to come up: a
// minute, which a machine busy with a build still meets. The waits under it end as
// soon as what they wait for is there, or the process has ended.
inline constexpr int kStartBoundMs = 60000;

// Asks condition every stepMs until it holds (true) or timeoutMs have passed (false).
// Processes no events: for conditions that worker threads and other processes fulfil.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = kStartBoundMs, int stepMs = 20);

}  // namespace quellix::test
