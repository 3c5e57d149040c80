#!/bin/sh
# The test run of `make check`: ctest with a temporary folder of its own
# (TMPDIR), made under the temporary folder and removed afterwards whatever
# the outcome, so that not even a test that crashes leaves anything there.
# Mode 0755: run by root, the private schedulers' filters run as lp inside it.
#
#   sh scripts/run-tests.sh BUILD-DIR JOBS [CTEST-ARGS...]
set -eu

[ $# -ge 2 ] || { echo "usage: $0 BUILD-DIR JOBS [CTEST-ARGS...]" >&2; exit 2; }
build=$1
jobs=$2
shift 2

tmp=$(mktemp -d "${TMPDIR:-/tmp}/thermkit-check.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
trap 'exit 130' INT TERM
chmod 0755 "$tmp"

status=0
TMPDIR=$tmp ctest --test-dir "$build" --output-on-failure -j "$jobs" "$@" || status=$?
left=$(ls -A "$tmp")
if [ -n "$left" ]; then
    echo "run-tests: the tests left these in their temporary folder (now removed):" $left >&2
fi
exit $status
