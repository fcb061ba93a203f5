#!/usr/bin/env bash
# Sets up, builds with AddressSanitizer and UndefinedBehaviorSanitizer, and runs the
# whole test suite (benchmarks included, once and briefly) through CTest, then fuzzes
# the IP database reader briefly (scripts/fuzz.sh; QUELLIX_FUZZ_SECONDS=0 skips it).
# Then, unless QUELLIX_PACKAGE_CHECK=0, checks the Debian package (scripts/package-check.sh): built
# from a Release build, installed on this machine, run, and removed again.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
BUILD=${QUELLIX_TEST_BUILD:-build-test}
JOBS=${QUELLIX_JOBS:-$(nproc)}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUELLIX_SANITIZE=ON -DQUELLIX_TESTS=ON -DQUELLIX_BENCH=ON \
  -DQUELLIX_SHARED_LIBS=ON
cmake --build "$BUILD" -j "$JOBS"
(cd "$BUILD" && ctest --output-on-failure --no-tests=error -j "$JOBS" "$@")
if [[ ${QUELLIX_FUZZ_SECONDS:-45} != 0 ]]; then
  QUELLIX_JOBS=$JOBS bash scripts/fuzz.sh
fi
if [[ ${QUELLIX_PACKAGE_CHECK:-1} != 0 ]]; then
  bash scripts/package-check.sh
fi
