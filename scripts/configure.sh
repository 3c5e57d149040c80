#!/bin/sh
# Configures BUILD-DIR with cmake unless it is configured already; given
# cmake arguments configure it again (with --once they are for the first
# configure only). A configure that fails never leaves a build folder that
# breaks the next run: one it created is removed, and a folder that had no
# generated build system loses cmake's cache, so that the next "make"
# starts afresh.
#
#   sh scripts/configure.sh [--once] BUILD-DIR [CMAKE-ARGUMENTS...]
set -eu

once=
if [ "${1:-}" = --once ]; then
    once=yes
    shift
fi
build=${1:?usage: configure.sh [--once] BUILD-DIR [CMAKE-ARGUMENTS...]}
shift
source=$(cd "$(dirname "$0")/.." && pwd)

# The build system cmake generates, whichever generator made it.
generated() {
    [ -f "$build/CMakeCache.txt" ] && { [ -f "$build/Makefile" ] || [ -f "$build/build.ninja" ]; }
}

if { [ $# -eq 0 ] || [ -n "$once" ]; } && generated; then
    exit 0
fi

fresh=
[ -e "$build" ] || fresh=yes
# cmake's cache without a build system is what an earlier failed configure
# left: start again without it, or its failed findings would stay.
if [ -z "$fresh" ] && ! generated; then
    rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
fi
# A folder this run creates goes again when cmake fails or is interrupted
# before it has generated the build system.
trap 'exit 130' INT TERM
trap '[ -z "$fresh" ] || generated || rm -rf "$build"' EXIT
if cmake -S "$source" -B "$build" "$@"; then
    fresh=
    exit 0
fi

if [ -n "$fresh" ]; then
    echo "configure: cmake failed (see above); removed $build, so the next make configures afresh" >&2
elif ! generated; then
    rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
    echo "configure: cmake failed (see above); removed its cache from $build, so the next make configures afresh" >&2
else
    echo "configure: cmake failed (see above)" >&2
fi
exit 1
