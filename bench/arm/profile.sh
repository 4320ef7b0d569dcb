#!/bin/sh
# Where the ARM instructions go: runs kivo-headless for the ARM (a build linked at fixed
# addresses, build-prof-arm/) under qemu with the counting plugin's profile and prints the
# functions by instructions executed, with their share.
#
#   sh bench/arm/profile.sh [kivo-headless arguments]
#   (default: the heavy SCREEN 8 cartridge, every frame drawn, 600 frames)
#
# Run it after bench/arm/budget.sh, which builds the plugin and the heavy cartridges.
set -e
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$ROOT"
OUT="$ROOT/build-prof-arm"
. "$ROOT/bench/arm/targets.sh"
target_setup armel
{
    cmake -S . -B "$OUT" -DCMAKE_TOOLCHAIN_FILE=$TOOLCHAIN $BUILD_OPTS -DKIVO_TESTS=OFF \
        -DKIVO_ARM_SYSROOT="$SYSROOT" \
        "-DCMAKE_EXE_LINKER_FLAGS=-no-pie -static-libgcc -Wl,-rpath-link,$LIBS"
    cmake --build "$OUT" -j"${KIVO_JOBS:-$(nproc)}" --target kivo-headless
} > "$OUT.log" 2>&1 || {
    cat "$OUT.log"
    exit 1
}
[ $# -eq 0 ] && set -- --frames 600 --screenshot shot.png --wav sound.wav -frameskip 0 \
    -rom 2 "$ROOT/build-bench/asm/bench_heavy8.bin"
RUN=$(mktemp -d /tmp/kivo-profile-XXXXXX)
trap 'rm -rf "$RUN"' EXIT
cp /usr/share/cbios/cbios_main_msx2.rom "$RUN/msx2.rom"
cp /usr/share/cbios/cbios_sub.rom "$RUN/msx2ext.rom"
cp /usr/share/cbios/cbios_main_msx1.rom "$RUN/msx.rom"
(cd "$RUN" && $RUNNER \
    -plugin "$ROOT/build-bench-arm/insn_count.so,out=count.txt,profile=blocks.txt" \
    "$OUT/kivo-headless" "$@" > /dev/null 2>&1)
# Function start addresses of the program; blocks outside them (libraries) count as "other".
$TRIPLET-nm -C -n --defined-only "$OUT/kivo-headless" | awk '$2 ~ /[tTwW]/' > "$RUN/syms.txt"
awk -v total="$(cat "$RUN/count.txt")" '
    function hex(s,   v, i) {
        v = 0
        for (i = 1; i <= length(s); i++) v = v * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1
        return v
    }
    NR == FNR { addr[n] = hex($1); $1 = ""; $2 = ""; name[n] = substr($0, 3); n++; next }
    {
        a = hex($1); lo = 0; hi = n - 1; f = -1
        if (a >= addr[0]) {
            while (lo <= hi) { mid = int((lo + hi) / 2); if (addr[mid] <= a) { f = mid; lo = mid + 1 } else hi = mid - 1 }
        }
        key = (f < 0 || a - addr[f] > 65536) ? "other (libraries)" : name[f]
        sum[key] += $2
    }
    END {
        for (k in sum) printf "%6.2f%% %14d  %s\n", 100 * sum[k] / total, sum[k], k
    }' "$RUN/syms.txt" "$RUN/blocks.txt" | sort -rn | head -${KIVO_PROFILE_LINES:-25}
echo "total $(cat "$RUN/count.txt") ARM instructions"
