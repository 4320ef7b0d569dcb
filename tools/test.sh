#!/bin/sh
# Builds Kivo and runs every test. Extra arguments go to cmake's configure step.
set -e
cd "$(dirname "$0")/.."
sh tools/deps.sh
BUILD=${BUILD:-build}
cmake -S . -B "$BUILD" "$@"
cmake --build "$BUILD" -j"${KIVO_JOBS:-$(nproc)}"
ctest --test-dir "$BUILD" --output-on-failure -j"${KIVO_JOBS:-$(nproc)}"
