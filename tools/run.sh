#!/bin/sh
# Builds Kivo and runs it.
set -e
cd "$(dirname "$0")/.."
sh tools/deps.sh
cmake -S . -B build
cmake --build build -j"$(nproc)"
exec build/kivo-cpm build/asm/hello.bin
