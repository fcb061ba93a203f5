// Waiting in a test for something another thread or process brings about.
#pragma once

#include <functional>

namespace quellix::test {

// Asks condition every stepMs until it holds (true) or timeoutMs have passed (false).
// Processes no events: for conditions that worker threads and other processes fulfil.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 20000, int stepMs = 20);

}  // namespace quellix::test
