#!/usr/bin/env bash
# Renders every window and page of the program, light and dark, to PNG files, for a
# look by eye and to compare two versions of the code pixel for pixel:
#
#   bash scripts/render-windows.sh <folder> [name-filter]
#   bash scripts/render-windows.sh --compare <before-folder> <after-folder>
#
# The renderer (tests/helpers/render_windows.cpp, built as qx_render_windows in the
# test build, which is configured as scripts/test.sh does when it is missing) fixes
# the clock, time zone, locale, data, sizes and look, so two runs over the same code
# give the same pictures. --compare lists the pictures that differ or that only one
# folder holds, and fails when there is any.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${QUELLIX_TEST_BUILD:-build-test}
JOBS=${QUELLIX_JOBS:-$(nproc)}
if [[ $# -lt 1 ]]; then
  echo "usage: $0 <folder> [name-filter] | --compare <before-folder> <after-folder>" >&2
  exit 2
fi
if [[ ! -f $BUILD/build.ninja ]]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUELLIX_SANITIZE=ON -DQUELLIX_TESTS=ON \
    -DQUELLIX_BENCH=ON -DQUELLIX_SHARED_LIBS=ON >/dev/null
fi
cmake --build "$BUILD" -j "$JOBS" --target qx_render_windows >/dev/null
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=0
if [[ $1 == --compare ]]; then
  exec "$BUILD/tests/qx_render_windows" "$@"
fi
mkdir -p "$1"
exec "$BUILD/tests/qx_render_windows" "$(realpath "$1")" "${@:2}"
