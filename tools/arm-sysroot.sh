#!/bin/sh
# Prepares an ARM cross build: installs the target's cross compiler and user-mode qemu, then
# fetches the target's libraries that the build links (SDL 1.2, zlib, libpng, GoogleTest) and
# everything SDL needs at run time, and unpacks them into one folder.
#
#   sh tools/arm-sysroot.sh [TARGET] [folder]
#
#   TARGET   armel    the handheld: ARMv5TE, soft float (the default); folder .arm-sysroot
#            armhf    32-bit ARMv7, hard float;                         folder .arm-sysroot-armhf
#            aarch64  64-bit ARM (Debian's arm64);                      folder .arm-sysroot-aarch64
#
# (A first argument that is no target is the folder, for armel.) The packages are not
# installed through dpkg: the host's index carries security updates that the target's index
# may lack, so a multiarch install breaks. Instead a private apt set-up (its own lists, cache
# and empty status, the target's architecture only) downloads them and `dpkg -x` unpacks them.
# The C and C++ runtime come from the cross compiler's own folder, /usr/<triplet>. The
# toolchain files (cmake/arm-handheld.cmake, cmake/armhf.cmake, cmake/aarch64.cmake) read the
# folder from KIVO_ARM_SYSROOT (the CMake variable; the environment variable of that name
# for the handheld's build only).
set -e
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
TARGET=armel
case "$1" in
armel | armhf | aarch64)
    TARGET=$1
    shift
    ;;
esac
case $TARGET in
armel) ARCH=armel TRIPLET=arm-linux-gnueabi DEFAULT="$ROOT/.arm-sysroot" ;;
armhf) ARCH=armhf TRIPLET=arm-linux-gnueabihf DEFAULT="$ROOT/.arm-sysroot-armhf" ;;
aarch64) ARCH=arm64 TRIPLET=aarch64-linux-gnu DEFAULT="$ROOT/.arm-sysroot-aarch64" ;;
esac
OUT="${1:-$DEFAULT}"
mkdir -p "$OUT"
OUT="$(cd "$OUT" && pwd)"

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
HOSTPKGS="g++-$TRIPLET qemu-user"
missing=""
for p in $HOSTPKGS; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
    echo "Installing:$missing"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing
fi

# Headers and link files, then the run-time libraries that libSDL pulls in (libc, libgcc and
# libstdc++ excepted: the cross compiler brings its own). The same lists serve every target.
DEVPKGS="libsdl1.2-dev zlib1g-dev libminizip-dev libpng-dev libgtest-dev"
RTPKGS="libsdl1.2debian libpng16-16 zlib1g libminizip1"
SKIP=" libc6 libgcc-s1 libstdc++6 gcc-12-base "

STAMP="$OUT/.packages"
WANT="$ARCH: $DEVPKGS $RTPKGS"
if [ -f "$STAMP" ] && [ "$(head -n 1 "$STAMP")" = "$WANT" ]; then
    exit 0
fi

APT="$OUT/.apt"
mkdir -p "$APT/lists/partial" "$APT/cache/archives/partial" "$APT/debs"
: > "$APT/status"
set -- -o Dir::State::Lists="$APT/lists" -o Dir::Cache="$APT/cache" \
    -o Dir::State::status="$APT/status" -o APT::Architecture=$ARCH -o APT::Architectures::=$ARCH \
    -o Debug::NoLocking=1 -o APT::Sandbox::User=root
apt-get "$@" update -qq
closure=$(apt-cache "$@" depends --recurse --no-recommends --no-suggests --no-conflicts \
    --no-breaks --no-replaces --no-enhances $RTPKGS | grep -v '^ ' | grep -v '^<' | sort -u)
pkgs="$DEVPKGS"
for p in $closure; do
    case "$SKIP" in *" $p "*) ;; *) pkgs="$pkgs $p" ;; esac
done
(cd "$APT/debs" && rm -f ./*.deb && apt-get "$@" download $(for p in $pkgs; do echo "$p:$ARCH"; done) > /dev/null)
for deb in "$APT/debs"/*.deb; do
    dpkg -x "$deb" "$OUT"
done
# Library links to absolute paths would point at the host's files: point them into the folder.
find "$OUT/usr/lib" "$OUT/lib" -type l 2>/dev/null | while read -r link; do
    target=$(readlink "$link")
    case "$target" in
    /*) ln -sf "$OUT$target" "$link" ;;
    esac
done
echo "$WANT" > "$STAMP"
echo "$ARCH libraries in $OUT ($(echo $pkgs | wc -w) packages)"
