// The failed checks, said again after the summary: a log kept only by its ends (a
// CI page) cuts a long test program's output in the middle, where the messages of a
// failure are, and keeps the summary, which names the failed test and no more.
#pragma once

namespace test {

// Installs the listener that collects each failed check's place and message and prints
// them once more when the test program ends. Call after InitGoogleTest.
void RepeatFailuresAtTheEnd();

}  // namespace test
