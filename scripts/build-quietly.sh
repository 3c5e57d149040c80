#!/bin/sh
# Builds BUILD-DIR with its output in BUILD-DIR/build.log, shown only when
# the build fails: its errors, then its last lines.
#
#   sh scripts/build-quietly.sh BUILD-DIR JOBS
set -eu

[ $# -eq 2 ] || { echo "usage: $0 BUILD-DIR JOBS" >&2; exit 2; }
build=$1
jobs=$2
log=$build/build.log

# A first build takes minutes; say so, since nothing else shows meanwhile.
if [ -x "$build/bin/thermkit" ]; then
    echo "building $build (its output: $log)"
else
    echo "building $build for the first time, a few minutes (its output: $log)"
fi
if cmake --build "$build" -j "$jobs" >"$log" 2>&1; then
    exit 0
fi
{
    echo "the build of $build failed:"
    grep -E ': (fatal )?error|undefined reference|CMake Error|No rule to make' "$log" | head -n 40 |
        sed 's/^/    /'
    echo "  the build's last lines (all of them in $log):"
    tail -n 20 "$log" | sed 's/^/    /'
} >&2
exit 1
