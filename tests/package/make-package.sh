#!/bin/sh
# Makes the Debian package of the build tree once for the package tests: cpack into OUT, the
# package unpacked into OUT/root.  Exit status 77 (skipped) where dpkg-deb is missing.
#   make-package.sh CPACK BUILD_DIR OUT
set -eu
cpack=$1 build=$2 out=$3
if ! command -v dpkg-deb >/dev/null 2>&1; then
    echo "dpkg-deb is not installed: no package is made, and the package tests skip"
    exit 77
fi
rm -rf "$out"
mkdir -p "$out"
if ! "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1; then
    cat "$out/cpack.log"
    exit 1
fi
set -- "$out"/*.deb
[ -f "$1" ] || { echo "cpack made no .deb in $out"; exit 1; }
dpkg-deb -x "$1" "$out/root"
echo "made $1"
