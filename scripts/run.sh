#!/usr/bin/env bash
# Sets up, builds an optimised Quellix and starts it; arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUELLIX_TESTS=OFF -DQUELLIX_BENCH=OFF
cmake --build build -j "$(nproc)"
exec ./build/app/quellix "$@"
