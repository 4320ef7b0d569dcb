#!/bin/sh
# Installs the Debian packages Kivo needs to build, test and run, when missing.
set -e
# retroarch-dev brings the libretro API header for the core, retroarch and xvfb (with xauth for
# xvfb-run) its test in the real client under a virtual display; libxtst6 lets the menu's test
# type keys into the program's window there; minizip opens ZIP archives.
PKGS="cmake g++ make pkg-config libgtest-dev pasmo zlib1g-dev libpng-dev libsdl1.2-dev cbios
      retroarch-dev retroarch xvfb xauth libxtst6 libminizip-dev"
missing=""
for p in $PKGS; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
echo "Installing:$missing"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing
