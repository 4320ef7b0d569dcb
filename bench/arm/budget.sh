#!/bin/sh
# The handheld's CPU budget: ARM instructions per emulated second of three cases (the C-BIOS
# screen alone, the heavy SCREEN 8 and the heavy SCREEN 5 cartridge), each with every frame
# drawn (-frameskip 0) and at the default frame skip, counted under user-mode qemu with the TCG
# plugin insn_count.c, with the line fills a 16 KB instruction cache like the handheld's would
# take (what code size costs); and the same cases on the build machine in host instructions
# (callgrind).
#
#   sh bench/arm/budget.sh            (from anywhere; builds what it needs)
#
# Each case runs kivo-headless twice, for FIRST and for SECOND frames, with a screenshot (so
# every drawn line is rendered and every shown frame presented) and a WAV recording (so every
# sample is mixed); the difference between the two runs is the cost of SECOND - FIRST frames
# without start-up and the C-BIOS boot, given per emulated second (60 frames).
# KIVO_BUDGET_CASES, KIVO_BUDGET_SKIPS and KIVO_BUDGET_X86=0 narrow the run; KIVO_BUDGET_DIGITS
# gives the figures more decimals (default 1), for comparing two trees;
# KIVO_BUDGET_TARGETS="armel aarch64" counts the 64-bit ARM build (its instructions and the same
# cache model's fills, A64 instructions being 4 bytes too) beside the handheld's.
set -e
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$ROOT"
FIRST=${FIRST:-300}
SECOND=${SECOND:-600}
CASES=${KIVO_BUDGET_CASES:-"cbios heavy8 heavy5"}
SKIPS=${KIVO_BUDGET_SKIPS:-"0 1"}
X86=${KIVO_BUDGET_X86:-1}
DIGITS=${KIVO_BUDGET_DIGITS:-1}
TARGETS=${KIVO_BUDGET_TARGETS:-armel}
NATIVE="$ROOT/build-bench"
ARM="$ROOT/build-bench-arm"
. "$ROOT/bench/arm/targets.sh"

sh tools/deps.sh
if [ "$X86" = 1 ] && ! command -v valgrind > /dev/null; then
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO=sudo
    $SUDO apt-get install -y -qq --no-install-recommends valgrind
fi
jobs=${KIVO_JOBS:-$(nproc)}
{
    cmake -S . -B "$NATIVE" -DKIVO_TESTS=OFF
    cmake --build "$NATIVE" -j"$jobs" --target kivo-headless bench_heavy8 bench_heavy5
} > "$NATIVE.log" 2>&1 || {
    cat "$NATIVE.log"
    exit 1
}
for t in $TARGETS; do
    target_setup "$t"
    target_build "$jobs"
done
mkdir -p "$ARM"
PLUGIN="$ARM/insn_count.so"
cc -O2 -shared -fPIC -o "$PLUGIN" bench/arm/insn_count.c
RUN=$(mktemp -d /tmp/kivo-budget-XXXXXX)
trap 'rm -rf "$RUN"' EXIT
cp /usr/share/cbios/cbios_main_msx2.rom "$RUN/msx2.rom"
cp /usr/share/cbios/cbios_sub.rom "$RUN/msx2ext.rom"
cd "$RUN"

args() { # case frames skip
    set -- "$1" "$2" "$3"
    a="--frames $2 --screenshot shot.png --wav sound.wav -frameskip $3"
    case $1 in
    cbios) echo "$a" ;;
    heavy8) echo "$a -rom 2 $NATIVE/asm/bench_heavy8.bin" ;;
    heavy5) echo "$a -rom 2 $NATIVE/asm/bench_heavy5.bin" ;;
    esac
}
arm_count() { # (the target set up last) case frames skip
    $RUNNER -plugin "$PLUGIN,out=count.txt,icache=fills.txt" "$BUILDDIR/kivo-headless" \
        $(args "$@") > /dev/null 2>&1
    echo "$(cat count.txt) $(cat fills.txt)"
}
x86_count() {
    valgrind --tool=callgrind --callgrind-out-file=cg.out "$NATIVE/kivo-headless" \
        $(args "$@") > /dev/null 2>&1
    sed -n 's/^summary: *//p' cg.out
    rm -f cg.out
}
per_second() { # count at FIRST, count at SECOND -> millions per emulated second
    awk -v a="$1" -v b="$2" -v f="$((SECOND - FIRST))" -v d="$DIGITS" \
        'BEGIN { printf "%.*f", d, (b - a) / (f / 60) / 1e6 }'
}

printf '%-8s %-10s %-8s %14s %18s %14s\n' case frameskip target "ARM M/s" "ARM I-fills k/s" "x86 M/s"
for c in $CASES; do
    for s in $SKIPS; do
        for t in $TARGETS; do
            target_setup "$t"
            set -- $(arm_count "$c" "$FIRST" "$s") $(arm_count "$c" "$SECOND" "$s")
            arm=$(per_second "$1" "$3")
            fills=$(awk -v a="$2" -v b="$4" -v f="$((SECOND - FIRST))" -v d="$DIGITS" \
                'BEGIN { printf "%.*f", d, (b - a) / (f / 60) / 1e3 }')
            printf '%-8s %-10s %-8s %14s %18s\n' "$c" "$s" "$t" "$arm" "$fills"
        done
        if [ "$X86" = 1 ]; then
            x1=$(x86_count "$c" "$FIRST" "$s")
            x2=$(x86_count "$c" "$SECOND" "$s")
            printf '%-8s %-10s %-8s %14s %18s %14s\n' "$c" "$s" x86 - - "$(per_second "$x1" "$x2")"
        fi
    done
done
