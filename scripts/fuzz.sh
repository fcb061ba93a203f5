#!/usr/bin/env bash
# Builds the IP database reader's libFuzzer target with clang (a small build of its
# own) and runs it for QUELLIX_FUZZ_SECONDS (default 45) from the seed corpus the
# tests' database writer makes. A crash, a sanitizer report or a hang fails it; the
# input that did so is left in the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${QUELLIX_FUZZ_BUILD:-build-fuzz}
SECONDS_TO_RUN=${QUELLIX_FUZZ_SECONDS:-45}
JOBS=${QUELLIX_JOBS:-$(nproc)}
cmake -S tests/fuzz -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++-14 ${CMAKE_CXX_COMPILER_LAUNCHER:+-DCMAKE_CXX_COMPILER_LAUNCHER=$CMAKE_CXX_COMPILER_LAUNCHER} >/dev/null
cmake --build "$BUILD" -j "$JOBS"
rm -rf "$BUILD/corpus" && mkdir -p "$BUILD/corpus" "$BUILD/seeds"
"$BUILD/mmdb_seeds" "$BUILD/seeds"
# -timeout: one input may take a second at most (a loop would take forever);
# -rss_limit_mb: an allocation the input does not justify fails as well.
# The second is wall-clock time: setsid gives the fuzzer a session, and with it a
# scheduling group, of its own. Inside the caller's session it shares one group's
# CPU with everything else there (a parallel build, a load generator) and waits
# seconds between slices on a busy machine, a time-out no input caused.
(cd "$BUILD" && setsid --wait ./max_mind_fuzz -max_total_time="$SECONDS_TO_RUN" -timeout=1 -rss_limit_mb=1024 \
  -max_len=65536 -print_final_stats=1 corpus seeds)
