#!/usr/bin/env bash
# Renders every window and page of the program, light and dark, to PNG files, for a
# look by eye and to compare two versions of the code pixel for pixel:
#
#   bash scripts/render-windows.sh <folder> [name-filter]
#   bash scripts/render-windows.sh --compare <before-folder> <after-folder>
#   bash scripts/render-windows.sh --tests <folder> [ctest options]
#
# The renderer (tests/helpers/render_windows.cpp, built as qx_render_windows in the
# test build, which is configured as scripts/test.sh does when it is missing) fixes
# the clock, time zone, locale, data, sizes and look, so two runs over the same code
# give the same pictures; QX_RENDER_CHECK=1 prints each picture's window checks too.
# --compare lists the pictures that differ or that only one folder holds, and fails
# when there is any. --tests runs the widget and tree tests with QX_SAVE_IMAGES set
# to the folder, so the pictures they take on the way are kept as well.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${QUELLIX_TEST_BUILD:-build-test}
JOBS=${QUELLIX_JOBS:-$(nproc)}
if [[ $# -lt 1 ]]; then
  echo "usage: $0 <folder> [name-filter] | --compare <before-folder> <after-folder> | --tests <folder>" >&2
  exit 2
fi
if [[ ! -f $BUILD/build.ninja ]]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUELLIX_SANITIZE=ON -DQUELLIX_TESTS=ON \
    -DQUELLIX_BENCH=ON -DQUELLIX_SHARED_LIBS=ON >/dev/null
fi
if [[ $1 == --tests ]]; then
  [[ $# -ge 2 ]] || { echo "usage: $0 --tests <folder> [ctest options]" >&2; exit 2; }
  mkdir -p "$2"
  folder=$(realpath "$2")
  cmake --build "$BUILD" -j "$JOBS"
  cd "$BUILD"
  QX_SAVE_IMAGES=$folder exec ctest -L 'gui|smarttree' -j "$JOBS" --output-on-failure "${@:3}"
fi
cmake --build "$BUILD" -j "$JOBS" --target qx_render_windows >/dev/null
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=0
if [[ $1 == --compare ]]; then
  exec "$BUILD/tests/qx_render_windows" "$@"
fi
mkdir -p "$1"
exec "$BUILD/tests/qx_render_windows" "$(realpath "$1")" "${@:2}"
