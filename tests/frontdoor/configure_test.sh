#!/bin/sh
# A failed configure never leaves a build folder that breaks the next make:
# a first configure that fails leaves no folder, a folder with only cmake's
# cache from an earlier failure is configured afresh, and a configured build
# is not configured again.
#
#   configure_test.sh SOURCE-DIR
set -eu

src=$1
scratch=$(mktemp -d "${TMPDIR:-/tmp}/thermkit-configure-test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
# Not the jobserver of a make that runs this test.
unset MAKEFLAGS MFLAGS MAKELEVEL
failures=0
broken=-DCMAKE_CXX_COMPILER=/nonexistent/c++

fail() {
    echo "FAIL: $*"
    [ ! -f "$scratch/log" ] || sed 's/^/    /' "$scratch/log"
    failures=$((failures + 1))
}

configure() {
    make -s -C "$src" BUILD="$1" ${2:+CMAKE_ARGS="$2"} configure >"$scratch/log" 2>&1
}

# A first configure that fails, then make without the failure.
build=$scratch/build
configure "$build" "$broken" && fail "configure with a missing compiler succeeded"
[ ! -e "$build" ] || fail "the failed first configure left $(ls -A "$build" | tr '\n' ' ')"
grep -q "removed $build, so the next make configures afresh" "$scratch/log" ||
    fail "the failed configure does not say what it removed"
configure "$build" || fail "configure after a failed one"
[ -f "$build/Makefile" ] || fail "no Makefile after configuring again"

# A configured build is left as it is.
stamp=$(stat -c %Y.%s "$build/CMakeCache.txt")
sleep 1
configure "$build" || fail "configure of a configured build"
[ "$(stat -c %Y.%s "$build/CMakeCache.txt")" = "$stamp" ] || fail "a configured build was configured again"

# What a failed cmake run leaves (its cache, no Makefile), as make left it
# before: the next make configures afresh, without the failed findings.
half=$scratch/half
cmake -S "$src" -B "$half" "$broken" >"$scratch/log" 2>&1 && fail "cmake with a missing compiler succeeded"
[ -f "$half/CMakeCache.txt" ] && [ ! -f "$half/Makefile" ] || fail "cmake left no half-configured folder"
configure "$half" || fail "configure of a half-configured folder"
[ -f "$half/Makefile" ] || fail "no Makefile in the half-configured folder"
! grep -q nonexistent "$half/CMakeCache.txt" || fail "the failed configure's compiler stayed in the cache"

if [ $failures -ne 0 ]; then
    echo "$failures failed"
    exit 1
fi
echo "configure: a failed configure leaves nothing in the way of the next"
