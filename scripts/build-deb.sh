#!/bin/sh
# Builds the kit's Debian packages with dpkg-buildpackage, from a copy of the
# tree in a temporary folder: dpkg-buildpackage writes its results into the
# parent folder of the source, which here is that temporary folder, never the
# checkout's. The .deb files (with their .changes, .buildinfo and the build's
# log) are then moved into OUT-DIR, which keeps no older ones.
#
#   sh scripts/build-deb.sh [OUT-DIR] [JOBS]     (default out/deb; make deb)
#
# No debug symbol packages unless DEB_BUILD_OPTIONS is set: what make deb
# builds is meant to be installed with apt install ./out/deb/*.deb.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-out/deb}
case $out in /*) ;; *) out=$root/$out ;; esac
jobs=${2:-$(nproc 2>/dev/null || echo 2)}
DEB_BUILD_OPTIONS=${DEB_BUILD_OPTIONS-noautodbgsym}
export DEB_BUILD_OPTIONS

work=$(mktemp -d "${TMPDIR:-/tmp}/thermkit-deb.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
src=$work/thermkit
sh "$root/scripts/copy-source.sh" "$src"

mkdir -p "$out"
log=$out/build.log
rm -f "$out"/*.deb "$out"/*.changes "$out"/*.buildinfo "$log"
echo "building the Debian packages in $work (log: $log)"
if ! (cd "$src" && dpkg-buildpackage -us -uc -b -J"$jobs") >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "build-deb: dpkg-buildpackage failed; the whole log is $log" >&2
    exit 1
fi
mv "$work"/*.deb "$work"/*.changes "$work"/*.buildinfo "$out"/
ls -1 "$out"/*.deb
