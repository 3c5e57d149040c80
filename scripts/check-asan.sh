#!/bin/sh
# The sanitizer run of `make check-asan`: the whole kit built with clang,
# AddressSanitizer and UndefinedBehaviorSanitizer (THERMKIT_SANITIZE), and
# every test run under them. Any report fails the run.
#
#   scripts/check-asan.sh BUILD-DIR JOBS [CTEST-ARGS...]
#
# How a report fails a test:
# - test programs and the programs they start (thermfilter, thermview, the
#   queue tools) inherit the options below: a report goes to stderr and
#   ends the process with status 86, which no test expects;
# - the filter and backends that a private scheduler starts get the same
#   options through its cups-files.conf (tests/cupsd/private-cupsd.sh), but
#   their stderr only reaches the scheduler's error log, so their reports
#   go to files in BUILD-DIR/sanitizer-reports, and any file there fails
#   the run after the tests.
set -eu

[ $# -ge 2 ] || { echo "usage: $0 BUILD-DIR JOBS [CTEST-ARGS...]" >&2; exit 2; }
build=$1
jobs=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)

CC=clang CXX=clang++ sh "$here/configure.sh" --once "$build" -DTHERMKIT_SANITIZE=ON
cmake --build "$build" -j "$jobs"

reports=$(cd "$build" && pwd)/sanitizer-reports
rm -rf "$reports"
mkdir -p "$reports"
# Run by root, the scheduler's children run as lp, who may not enter the
# checkout: the reports they write and the suppressions they read are in a
# folder under the temporary folder, and the reports are copied back.
shared=$(mktemp -d "${TMPDIR:-/tmp}/thermkit-asan.XXXXXX")
trap 'rm -rf "$shared"' EXIT
trap 'exit 130' INT TERM
chmod 0755 "$shared"
mkdir "$shared/reports"
chmod 1777 "$shared/reports"
cp "$here/lsan-libcups.supp" "$shared/"

# fast_unwind_on_malloc=0: allocation stacks reach through libcups, which
# has no frame pointers, so that the suppressions below can name its frames.
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:abort_on_error=0:exitcode=86:strict_init_order=1:fast_unwind_on_malloc=0"
export UBSAN_OPTIONS="halt_on_error=1:abort_on_error=0:print_stacktrace=1:exitcode=86"
# Leaks inside libcups itself are not ours to fix (see the file).
export LSAN_OPTIONS="suppressions=$shared/lsan-libcups.supp:print_suppressions=0"
export THERMKIT_SANITIZER_REPORTS="$shared/reports"

status=0
ctest --test-dir "$build" --output-on-failure -j "$jobs" "$@" || status=$?

for report in "$shared"/reports/*; do
    [ ! -e "$report" ] || cp "$report" "$reports/"
done
if [ -n "$(ls -A "$reports")" ]; then
    echo "sanitizer reports of programs started by a private scheduler:" >&2
    for report in "$reports"/*; do
        echo "--- $report" >&2
        cat "$report" >&2
    done
    status=1
fi
exit $status
