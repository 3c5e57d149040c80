#!/bin/sh
# Runs each fuzz target for a while and prints its executions.
#
#   fuzz/run.sh BUILD-DIR SECONDS TARGET...
#
# Each target starts from its committed seeds (fuzz/corpus/NAME) and keeps
# what it learns in BUILD-DIR/fuzz-corpus/NAME, so the next run goes on from
# there while the repository's corpus stays small. A finding is saved as
# BUILD-DIR/fuzz-findings/NAME-crash-..., and the run fails after the last
# target.
set -eu

[ $# -ge 3 ] || { echo "usage: $0 BUILD-DIR SECONDS TARGET..." >&2; exit 2; }
build=$1
seconds=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)

# Reports on stderr, stop at the first one; libcups's own PPD leaks are
# suppressed (see lsan.supp). libcups allocates a row buffer of the header's
# bytes per line before the filter can refuse the page, so single
# allocations up to 4 GiB are not findings.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:halt_on_error=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$here/lsan.supp:print_suppressions=0}"

failed=""
summary=""
for name in "$@"; do
    corpus=$build/fuzz-corpus/$name
    findings=$build/fuzz-findings
    log=$build/fuzz-$name.log
    mkdir -p "$corpus" "$findings"
    echo "fuzzing $name for $seconds s (log: $log)"
    status=0
    # -close_fd_mask=3: the filter's status lines stay out of the log;
    # libFuzzer and the sanitizers still report on a copy of stderr.
    "$build/bin/${name}_fuzzer" -max_total_time="$seconds" -print_final_stats=1 \
        -close_fd_mask=3 -malloc_limit_mb=4200 -rss_limit_mb=2048 -timeout=30 \
        -artifact_prefix="$findings/$name-" "$corpus" "$here/corpus/$name" \
        >"$log" 2>&1 || status=$?
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    line="$name: ${runs:-?} executions in $seconds s"
    if [ "$status" -ne 0 ]; then
        line="$line, FINDING (exit status $status; see $log)"
        failed="$failed $name"
        grep -E "ERROR:|SUMMARY:|runtime error" "$log" | head -n 5 >&2 || true
    fi
    echo "$line"
    summary="$summary$line
"
done

printf '\nfuzzing summary:\n%s' "$summary"
if [ -n "$failed" ]; then
    echo "findings in:$failed (inputs in $build/fuzz-findings)" >&2
    exit 1
fi
