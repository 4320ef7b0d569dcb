#!/bin/sh
# The Z80 core's own cost on the ARM: the ARM instructions kivo-cpm executes for the CPU-bound
# instruction mix (bench/z80/mix.asm, repeated OUTER = 24 times: about 183 million T-states),
# counted under user-mode qemu with the TCG plugin insn_count.c, in millions.
#
#   sh bench/arm/mix.sh               (from anywhere; builds what it needs)
#
# KIVO_MIX_TARGETS="armel aarch64" counts the 64-bit ARM build beside the handheld's (armel).
set -e
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$ROOT"
TARGETS=${KIVO_MIX_TARGETS:-armel}
. "$ROOT/bench/arm/targets.sh"

sh tools/deps.sh
for t in $TARGETS; do
    target_setup "$t"
    target_build "${KIVO_JOBS:-$(nproc)}" kivo-cpm
done
RUN=$(mktemp -d /tmp/kivo-mix-XXXXXX)
trap 'rm -rf "$RUN"' EXIT
cc -O2 -shared -fPIC -o "$RUN/insn_count.so" bench/arm/insn_count.c
pasmo --equ OUTER=24 bench/z80/mix.asm "$RUN/mix.bin"
for t in $TARGETS; do
    target_setup "$t"
    $RUNNER -plugin "$RUN/insn_count.so,out=$RUN/count.txt" "$BUILDDIR/kivo-cpm" "$RUN/mix.bin" \
        > /dev/null 2>&1
    awk -v t="$t" -v n="$(cat "$RUN/count.txt")" 'BEGIN { printf "%-8s %.2f M ARM instructions\n", t, n / 1e6 }'
done
