#!/usr/bin/env bash
# Sets up, builds with AddressSanitizer and UndefinedBehaviorSanitizer, and runs the
# whole test suite (benchmarks included, once and briefly) through CTest, then fuzzes
# the IP database reader briefly (scripts/fuzz.sh; QUELLIX_FUZZ_SECONDS=0 skips it).
# Then, unless QUELLIX_PACKAGE_CHECK=0, checks the Debian package (scripts/package-check.sh): built
# from a Release build (started beside the suite), installed on this machine, run, and
# removed again.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
BUILD=${QUELLIX_TEST_BUILD:-build-test}
JOBS=${QUELLIX_JOBS:-$(nproc)}
# A full disk shows up as compiler errors far into the build: say so before it.
# The test build takes about 2.2 GB, the package build 0.5 GB.
free_mb=$(df -Pm . | awk 'NR == 2 { print $4 }')
if ((free_mb < 3072)); then
  echo "test.sh: only ${free_mb} MB free on this disk; the builds need about 3 GB" >&2
fi
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUELLIX_SANITIZE=ON -DQUELLIX_TESTS=ON -DQUELLIX_BENCH=ON \
  -DQUELLIX_SHARED_LIBS=ON
cmake --build "$BUILD" -j "$JOBS"
package_build=
if [[ ${QUELLIX_PACKAGE_CHECK:-1} != 0 ]]; then
  # The package's Release build runs beside the suite at the lowest priority, on the
  # processor time the tests leave while they wait; the check below finishes it (or
  # reports why it fails) either way.
  setsid nice -n 19 bash scripts/package.sh >"$BUILD/package-build.log" 2>&1 &
  package_build=$!
  trap '[[ -n $package_build ]] && { kill -- -"$package_build" || kill "$package_build"; } 2>/dev/null; true' EXIT
fi
# Two tests a processor: most of them spend their time waiting on sockets, timers
# and the disk, and each passes with every processor busy.
(cd "$BUILD" && ctest --output-on-failure --no-tests=error -j "$((JOBS * 2))" "$@")
if [[ ${QUELLIX_FUZZ_SECONDS:-45} != 0 ]]; then
  QUELLIX_JOBS=$JOBS bash scripts/fuzz.sh
fi
if [[ -n $package_build ]]; then
  wait "$package_build" || true
  package_build=
  bash scripts/package-check.sh
fi
