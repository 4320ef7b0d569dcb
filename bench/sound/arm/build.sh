#!/bin/sh
# Builds the FM engines' driver natively and as a static ARMv5TE soft-float
# binary (the handheld's instruction set), from the source tree SRC, as
# fm-native-TAG and fm-arm-TAG in the current folder.
#   sh build.sh SRC TAG
# Modes of the driver (fm-*-TAG MODE N [samples.raw]): 0 OPLL nine melodic
# channels, 1 OPLL rhythm (struck every 2048 samples), 2 Y8950 nine channels,
# 3 Y8950 rhythm, 4 Y8950 rhythm and ADPCM, 5 OPLL random register program,
# 6 Y8950 random register program, 7 Y8950 ADPCM with random rates and volumes, 8 Y8950
# after reset with nothing written, 9 Y8950 notes (melodic, then rhythm) keyed off to fall
# silent and keyed again, 10 Y8950 as the heavy cartridge plays it (nine channels with
# feedback, keyed on new notes every eight frames), 11 the same in rhythm mode with the drums
# struck with every note, 12 OPLL
# idle (nothing written after the reset), 13 OPLL as the heavy cartridge plays it (instruments
# 1..9, every channel keyed again every eighth frame), 14 and 15 modes 12 and 13 rendered in
# blocks of 256 as the mix takes them (the writes between blocks), 16 and 17 modes 10 and 11
# rendered in blocks of 256 samples (Y8950Render, as the mix calls it).

# Instructions per sample: python3 count.py fm-arm-TAG MODE 500
set -e
S=$1
T=$2
D=$(dirname "$0")
SRCS="$D/fm_driver.cpp $S/sound/opll/opll.cpp $S/sound/y8950/y8950.cpp $S/sound/y8950/adpcm.cpp"
g++ -std=c++20 -O2 -Wall -Wextra -I"$D/stub" -I"$S" $SRCS -o fm-native-$T
arm-linux-gnueabi-g++ -std=c++20 -O3 -Wall -Wextra -march=armv5te -mtune=arm926ej-s -marm -mfloat-abi=soft -static -I"$D/stub" -I"$S" \
    $SRCS -o fm-arm-$T
