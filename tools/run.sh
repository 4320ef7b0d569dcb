#!/bin/sh
# Builds Kivo and starts it in a run directory that holds the C-BIOS system ROMs under the names
# the machine reads (msx.rom for -msx1; msx2.rom and msx2ext.rom for the default MSX2; msx2p.rom
# and msx2pext.rom for -msx2+), C-BIOS's MSX-MUSIC ROM as fmpac.rom (slot 3-3), by which
# MSX-MUSIC software finds the FM chip, and C-BIOS's disk ROM as disk.rom, which starts the boot
# program of the disk in drive A (DRIVEA.DSK, or -diska). The machine reads and writes every file
# (ROMs, cartridges, disks, tapes, CMOS.ROM, state files) relative to that directory, so file
# names given here are taken relative to it too (or give absolute paths).
#
#   sh tools/run.sh [kivo options and cartridge files]
#
# Without a cartridge file on the command line and without a "CARTA.ROM" in the run directory,
# the project's own demo cartridge (tools/demo) starts.
#
# KIVO_RUN_DIR chooses the run directory (default: run/ in the repository). ROMs already there
# are kept, so your own system ROMs replace C-BIOS by being copied there once.
set -e
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT"
sh tools/deps.sh
cmake -S . -B build > /dev/null
# kivo-headless too, so that the README's headless runs work in the same run directory.
cmake --build build --target kivo kivo-headless kivo-demo -j"$(nproc)"
RUN="${KIVO_RUN_DIR:-$ROOT/run}"
mkdir -p "$RUN"
CB=/usr/share/cbios
keep() { [ -e "$RUN/$2" ] || cp "$CB/$1" "$RUN/$2"; }
keep cbios_main_msx1.rom msx.rom
keep cbios_main_msx2.rom msx2.rom
keep cbios_sub.rom msx2ext.rom
keep cbios_main_msx2+.rom msx2p.rom
keep cbios_sub.rom msx2pext.rom
keep cbios_music.rom fmpac.rom
keep cbios_disk.rom disk.rom
cd "$RUN"
# Is a game named? Every argument that is neither an option word nor an option's value is: a
# cartridge, or a disk or tape image, which the demo cartridge would start before.
cart=0
value=0
for arg in "$@"; do
  if [ "$value" = 1 ]; then value=0; continue; fi
  case "$arg" in
    -diska|-diskb|-tape|-state|-ram|-vram|-rom|-buffer|-filter|-frameskip) value=1 ;;
    -*) ;;
    *) cart=1 ;;
  esac
done
if [ "$cart" = 0 ] && [ ! -e CARTA.ROM ]; then
  # The demo runs from the run directory, so its state file (kivo_demo.sta) is kept there too.
  cp "$ROOT/build/asm/kivo_demo.rom" kivo_demo.rom
  set -- "$@" kivo_demo.rom
fi
exec "$ROOT/build/kivo" "$@"
