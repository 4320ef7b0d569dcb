#!/bin/sh
# Output regression check for speed work: long headless runs of the heavy cartridges, C-BIOS and
# the video and sound test cartridges, each giving a screenshot, RAM and VRAM dumps and a WAV
# recording, hashed. The x86 build and the ARM builds (under qemu: armel, the handheld's, with
# its ARMv5 assembly; armhf and aarch64 with the portable code) must all give the hashes of the
# reference.
#
#   sh bench/arm/regress.sh            reference: bench/arm/regress.txt
#   sh bench/arm/regress.sh REF        reference: the x86 build of git revision REF (for example
#                                      the same code before an optimisation), built in a
#                                      temporary work tree
#   sh bench/arm/regress.sh --record [REF]
#                                      write the x86 hashes of this tree (or of revision REF) to
#                                      bench/arm/regress.txt
#
# KIVO_REGRESS_TARGETS narrows the ARM targets (default "armel armhf aarch64").
#
# Behaviour changes (not speed work) change the hashes legitimately: record them again from the
# code without the optimisations being checked (the reference revision needs -frameskip).
set -e
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$ROOT"
MODE=${1:-file}
FRAMES=${KIVO_REGRESS_FRAMES:-1200}
jobs=${KIVO_JOBS:-$(nproc)}
TARGETS=${KIVO_REGRESS_TARGETS:-"armel armhf aarch64"}
. "$ROOT/bench/arm/targets.sh"

build_native() { # source folder, build folder
    cmake -S "$1" -B "$2" -DKIVO_TESTS=OFF > "$2.log" 2>&1 &&
        cmake --build "$2" -j"$jobs" >> "$2.log" 2>&1 || {
        cat "$2.log"
        exit 1
    }
}

sh tools/deps.sh
build_native . build-bench
if [ "$MODE" != --record ]; then
    for t in $TARGETS; do
        target_setup "$t"
        target_build "$jobs" || exit 1
    done
fi

ASM="$ROOT/build-bench/asm"
RUN=$(mktemp -d /tmp/kivo-regress-XXXXXX)
trap 'rm -rf "$RUN"' EXIT
CB=/usr/share/cbios
cp $CB/cbios_main_msx1.rom "$RUN/msx.rom"
cp $CB/cbios_main_msx2.rom "$RUN/msx2.rom"
cp $CB/cbios_sub.rom "$RUN/msx2ext.rom"
cp $CB/cbios_main_msx2+.rom "$RUN/msx2p.rom"
cp $CB/cbios_sub.rom "$RUN/msx2pext.rom"

# name | machine options (cartridges by their assembled name)
CASES="heavy8-skip0|-frameskip 0 -rom 2 bench_heavy8
heavy8|-rom 2 bench_heavy8
heavy5-skip0|-frameskip 0 -rom 2 bench_heavy5
heavy5|-rom 2 bench_heavy5
cbios-msx1|-msx1
cbios-msx2|-msx2
cbios-msx2p-filter3|-msx2+ -filter 3
text1|-msx1 video_text1
graphic1|-msx1 video_graphic1
graphic2|-msx1 video_graphic2
multicolor|-msx1 video_multicolor
text2|video_text2
graphic3|video_graphic3
graphic4|video_graphic4
graphic5|video_graphic5
graphic6|video_graphic6
graphic7|video_graphic7
magnify1|-msx1 video_magnify1
magnify2|video_magnify2
thin_g5|video_thin_g5
thin_g6|video_thin_g6
text80|video_text80
yjk|-msx2+ video_yjk
yae|-msx2+ video_yae
hscroll|-msx2+ video_hscroll
tone|-msx1 sound_tone_rom
envelope|-msx1 sound_envelope_rom"

# Prints "name hash" for every case, run by the given program (with its runner words first) in
# the folder HERE (default: the run folder with the system ROMs).
hashes() {
    echo "$CASES" | while IFS='|' read -r name opts; do
        set --
        for w in $opts; do
            if [ -f "$ASM/$w.bin" ]; then set -- "$@" "$ASM/$w.bin"; else set -- "$@" "$w"; fi
        done
        (cd "${HERE:-$RUN}" && rm -f shot.png ram.bin vram.bin sound.wav &&
            $PROGRAM --frames "$FRAMES" --time 946684800 --screenshot shot.png --dump-ram ram.bin \
                --dump-vram vram.bin --wav sound.wav "$@" > /dev/null 2>&1 &&
            echo "$name $(cat shot.png ram.bin vram.bin sound.wav | sha256sum | cut -c1-16)") ||
            echo "$name failed"
    done
}

# The x86 hashes of revision $1, built in a temporary work tree.
reference() {
    REFTREE="$RUN/reference-tree"
    git worktree add --detach "$REFTREE" "$1" > /dev/null 2>&1
    build_native "$REFTREE" "$RUN/reference-build"
    PROGRAM="$RUN/reference-build/kivo-headless" hashes
    git worktree remove --force "$REFTREE"
}

if [ "$MODE" = --record ]; then
    if [ -n "$2" ]; then
        reference "$2" > bench/arm/regress.txt
    else
        PROGRAM="$ROOT/build-bench/kivo-headless" hashes > bench/arm/regress.txt
    fi
    cat bench/arm/regress.txt
    exit 0
fi
if [ "$MODE" = file ]; then
    cp bench/arm/regress.txt "$RUN/reference.txt"
else
    reference "$MODE" > "$RUN/reference.txt"
fi
PROGRAM="$ROOT/build-bench/kivo-headless" hashes > "$RUN/x86.txt"
# The targets side by side, each in a folder of its own.
for t in $TARGETS; do
    target_setup "$t"
    mkdir "$RUN/$t-run"
    cp "$RUN"/*.rom "$RUN/$t-run/"
    HERE="$RUN/$t-run" PROGRAM="$RUNNER $BUILDDIR/kivo-headless" hashes > "$RUN/$t.txt" &
done
wait
status=0
for build in x86 $TARGETS; do
    if diff "$RUN/reference.txt" "$RUN/$build.txt" > "$RUN/diff.txt"; then
        echo "$build: all $(wc -l < "$RUN/$build.txt") cases as the reference"
    else
        echo "$build: differs from the reference:"
        cat "$RUN/diff.txt"
        status=1
    fi
done
exit $status
