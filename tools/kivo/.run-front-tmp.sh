#!/bin/sh
# Builds Kivo and starts it in a run directory that holds the C-BIOS MSX2 system ROMs under the
# names the machine reads (msx2.rom, msx2ext.rom). The machine reads and writes every file
# (ROMs, cartridges, disks, tapes, CMOS.ROM, state files) relative to that directory, so file
# names given here are taken relative to it too (or give absolute paths).
#
#   sh tools/kivo/run.sh [kivo options and cartridge files]
#
# KIVO_RUN_DIR chooses the run directory (default: run/ in the repository). ROMs already there
# are kept, so your own system ROMs replace C-BIOS by being copied there once.
set -e
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$ROOT"
sh tools/deps.sh
cmake -S . -B build-front > /dev/null
cmake --build build-front --target kivo -j"$(nproc)"
RUN="${KIVO_RUN_DIR:-$ROOT/run}"
mkdir -p "$RUN"
[ -e "$RUN/msx2.rom" ] || cp /usr/share/cbios/cbios_main_msx2.rom "$RUN/msx2.rom"
[ -e "$RUN/msx2ext.rom" ] || cp /usr/share/cbios/cbios_sub.rom "$RUN/msx2ext.rom"
cd "$RUN"
exec "$ROOT/build-front/kivo" "$@"
