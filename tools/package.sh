#!/bin/sh
# Makes a release archive for one target: dist/kivo-VERSION-TARGET.tar.gz, holding kivo,
# kivo-headless, the libretro core and its description, the README and the licence (when the
# repository has one) in the installed layout (bin/, lib/<multiarch>/libretro/,
# share/libretro/info/, share/doc/kivo/) under one folder kivo-VERSION-TARGET/, programs
# stripped.
#
#   sh tools/package.sh TARGET         TARGET: x86-64, aarch64, armhf or armel (the handheld's
#                                      build, -DKIVO_HANDHELD=ON)
#
# It builds a Release build without the tests in build-package-TARGET/ (the ARM targets with
# their toolchain files, after tools/arm-sysroot.sh), or packages the build folder given as
# KIVO_PACKAGE_BUILD. KIVO_PACKAGE_DIR sets the output folder (default: dist/ in the
# repository), KIVO_JOBS the build's parallel jobs. The version is the project's (CMake).
set -e
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT"
TARGET=$1
case "$TARGET" in
x86-64) set -- ;;
aarch64 | armhf) set -- -DCMAKE_TOOLCHAIN_FILE=cmake/$TARGET.cmake ;;
armel) set -- -DCMAKE_TOOLCHAIN_FILE=cmake/arm-handheld.cmake -DKIVO_HANDHELD=ON ;;
*)
    echo "usage: sh tools/package.sh x86-64|aarch64|armhf|armel" >&2
    exit 2
    ;;
esac
BUILD=${KIVO_PACKAGE_BUILD:-build-package-$TARGET}
OUT=${KIVO_PACKAGE_DIR:-$ROOT/dist}
if [ -z "$KIVO_PACKAGE_BUILD" ]; then
    sh tools/deps.sh
    [ "$TARGET" = x86-64 ] || sh tools/arm-sysroot.sh "$TARGET"
    {
        cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DKIVO_TESTS=OFF "$@"
        cmake --build "$BUILD" -j"${KIVO_JOBS:-$(nproc)}"
    } > "$BUILD.log" 2>&1 || {
        cat "$BUILD.log"
        exit 1
    }
fi
VERSION=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$BUILD/CMakeCache.txt")
[ -n "$VERSION" ] || {
    echo "$BUILD: no project version in its cache" >&2
    exit 1
}
NAME=kivo-$VERSION-$TARGET
STAGE=$(mktemp -d /tmp/kivo-package-XXXXXX)
trap 'rm -rf "$STAGE"' EXIT
cmake --install "$BUILD" --prefix "$STAGE/$NAME" --strip > /dev/null
for f in "$STAGE/$NAME/bin/kivo" "$STAGE/$NAME/bin/kivo-headless" \
    "$STAGE/$NAME"/lib/*/libretro/kivo_libretro.so "$STAGE/$NAME/share/libretro/info/kivo_libretro.info"; do
    [ -f "$f" ] || {
        echo "$BUILD: ${f#"$STAGE/"} was not built" >&2
        exit 1
    }
done
mkdir -p "$OUT"
tar -C "$STAGE" -czf "$OUT/$NAME.tar.gz" --owner=0 --group=0 --sort=name "$NAME"
echo "$OUT/$NAME.tar.gz"
