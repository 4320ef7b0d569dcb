# The ARM targets of the bench scripts (sourced by regress.sh, budget.sh, mix.sh and
# profile.sh), with ROOT the repository. `target_setup TARGET` (armel, the handheld; armhf;
# aarch64) sets TOOLCHAIN (the CMake toolchain file), BUILD_OPTS (its extra configure options),
# SYSROOT, TRIPLET, LIBS (the sysroot's library folders), BUILDDIR (the bench build folder of
# that target) and RUNNER (the qemu command that runs its programs with those libraries);
# `target_build JOBS [PROGRAM...]` then builds its kivo-headless (or the programs named).
target_setup() {
    TARGET=$1
    case $1 in
    armel)
        TOOLCHAIN=cmake/arm-handheld.cmake BUILD_OPTS=-DKIVO_HANDHELD=ON
        BUILDDIR="$ROOT/build-bench-arm" TRIPLET=arm-linux-gnueabi QEMU="qemu-arm -cpu arm926"
        SYSROOT="${KIVO_ARM_SYSROOT:-$ROOT/.arm-sysroot}"
        ;;
    armhf)
        TOOLCHAIN=cmake/armhf.cmake BUILD_OPTS=
        BUILDDIR="$ROOT/build-bench-armhf" TRIPLET=arm-linux-gnueabihf QEMU="qemu-arm -cpu cortex-a7"
        SYSROOT="$ROOT/.arm-sysroot-armhf"
        ;;
    aarch64)
        TOOLCHAIN=cmake/aarch64.cmake BUILD_OPTS=
        BUILDDIR="$ROOT/build-bench-aarch64" TRIPLET=aarch64-linux-gnu
        QEMU="qemu-aarch64 -cpu cortex-a53" SYSROOT="$ROOT/.arm-sysroot-aarch64"
        ;;
    *)
        echo "unknown target $1 (armel, armhf, aarch64)" >&2
        return 1
        ;;
    esac
    LIBS="$SYSROOT/lib/$TRIPLET:$SYSROOT/usr/lib/$TRIPLET:$SYSROOT/usr/lib/$TRIPLET/pulseaudio"
    RUNNER="$QEMU -L /usr/$TRIPLET -E LD_LIBRARY_PATH=$LIBS"
}

# Builds kivo-headless (or the programs named after JOBS) for the target set up last (sysroot
# first), the log in $BUILDDIR.log.
target_build() { # jobs [program ...]
    sh tools/arm-sysroot.sh "$TARGET" "$SYSROOT" > /dev/null
    mkdir -p "$BUILDDIR"
    {
        cmake -S . -B "$BUILDDIR" -DCMAKE_TOOLCHAIN_FILE=$TOOLCHAIN $BUILD_OPTS -DKIVO_TESTS=OFF \
            -DKIVO_ARM_SYSROOT="$SYSROOT"
        build_jobs=$1
        shift
        [ $# -eq 0 ] && set -- kivo-headless
        cmake --build "$BUILDDIR" -j"$build_jobs" --target "$@"
    } > "$BUILDDIR.log" 2>&1 || {
        cat "$BUILDDIR.log"
        return 1
    }
}
