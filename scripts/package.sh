#!/usr/bin/env bash
# Sets up and builds the Debian package from a Release build (no sanitizers, no
# tests) in $QUELLIX_PACKAGE_BUILD (default build-package/); prints the package's
# path on standard output, everything else on standard error. Install it with
#   apt-get install ./build-package/quellix_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh >&2
BUILD=${QUELLIX_PACKAGE_BUILD:-build-package}
JOBS=${QUELLIX_JOBS:-$(nproc)}
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DQUELLIX_SANITIZE=OFF -DQUELLIX_TESTS=OFF -DQUELLIX_BENCH=OFF "${launcher[@]}" >&2
cmake --build "$BUILD" -j "$JOBS" >&2
cd "$BUILD"
rm -f quellix_*.deb
cpack -G DEB >&2
ls "$PWD"/quellix_*.deb
