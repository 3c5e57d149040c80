#!/bin/bash
# scripts/demo.sh on a build: a run keeps its results in OUT-DIR (the CUPS
# queues' and the printer application's), a failing backend fails the demo
# with the scheduler's reasons, Ctrl-C stops it, and none of them leaves a
# scheduler, an application or anything in the temporary folder. Run as
# root, a temporary folder that lp cannot enter is refused with why.
#
#   demo_test.sh SOURCE-DIR BUILD-DIR
# bash, for job control: a background job with its own process group that
# takes SIGINT as a terminal's Ctrl-C gives it.
set -eu

src=$1
build=$2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/thermkit-demo-test.XXXXXX")
chmod 0755 "$scratch"
trap 'rm -rf "$scratch"' EXIT
# Everything the demo makes in the temporary folder lands here.
export TMPDIR=$scratch/tmp
mkdir -m 1777 "$TMPDIR"
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# Nothing of a run may stay: no file in TMPDIR, no process that names it
# (the scheduler, its owner watch).
nothing_left() {
    local what=$1 i=0
    while [ $i -lt 100 ] && ps -eo args= | grep -F -- "$TMPDIR/" | grep -qv grep; do
        sleep 0.1
        i=$((i + 1))
    done
    if ps -eo args= | grep -F -- "$TMPDIR/" | grep -qv grep; then
        fail "$what: processes left: $(ps -eo pid=,args= | grep -F -- "$TMPDIR/" | grep -v grep)"
    fi
    [ -z "$(ls -A "$TMPDIR")" ] || fail "$what: left in the temporary folder: $(ls -A "$TMPDIR")"
}

# A good run.
out=$scratch/out
if sh "$src/scripts/demo.sh" "$build" "$out" >"$scratch/log" 2>&1; then
    for job in 1 2 3 4; do
        for f in stream sidechannel.log label-1.png summary; do
            [ -s "$out/printed/job-$job/$f" ] || fail "good run: no printed/job-$job/$f"
        done
        grep -q "^  preview: $out/printed/job-$job/label-1.png$" "$out/printed/job-$job/summary" ||
            fail "good run: summary of job $job does not name its preview in $out"
    done
    # The threshold turns the gray ramp into a black block: the demo says so,
    # and prints the label dithered as well, which makes other dots.
    grep -q "the ramp's 10 darker" "$scratch/log" ||
        fail "good run: the demo does not say what the threshold does to the gray ramp"
    grep -q "ColorOption=GrayScale" "$scratch/log" ||
        fail "good run: the demo does not print the gray ramp dithered"
    ! cmp -s "$out/printed/job-1/stream" "$out/printed/job-4/stream" ||
        fail "good run: the dithered label is the thresholded one"
    [ -s "$out/sample-label.pdf" ] && [ -s "$out/log/error_log" ] && [ -s "$out/log/access_log" ] ||
        fail "good run: no sample or logs in $out"
    # The printer application's test label and sample label.
    for job in 1 2; do
        for f in stream sidechannel.log label-1.png label-1-reading.png summary; do
            [ -s "$out/app/printed/LT-20/job-$job/$f" ] || fail "good run: no app/printed/LT-20/job-$job/$f"
        done
        grep -q "^  reading preview: $out/app/printed/LT-20/job-$job/label-1-reading.png$" \
            "$out/app/printed/LT-20/job-$job/summary" ||
            fail "good run: the application's summary of job $job does not name its preview in $out"
    done
    [ -s "$out/app/log" ] || fail "good run: no log of the application in $out"
    # The sample label through a socket:// printer on the emulator's network face.
    for f in stream label-1.png label-1-reading.png summary; do
        [ -s "$out/app/network/job-1/$f" ] || fail "good run: no app/network/job-1/$f"
    done
    grep -q "^  reading preview: $out/app/network/job-1/label-1-reading.png$" \
        "$out/app/network/job-1/summary" ||
        fail "good run: the network printer's summary does not name its preview in $out"
    grep -q "its web page while the demo runs: http://127.0.0.1:[0-9]*/LT-20/" "$scratch/log" ||
        fail "good run: the demo does not show the printer's web address"
    grep -q "^demo: done" "$scratch/log" || fail "good run: no closing line"
else
    fail "good run: the demo failed"
    cat "$scratch/log"
fi
nothing_left "good run"

# make demo on the built tree, from a user's shell (no make around it):
# the build is quiet, so the demo's own steps come first.
status=0
(unset MAKEFLAGS MAKELEVEL MFLAGS
 cd "$src" && make demo BUILD="$build" DEMO_OUT="$scratch/out-make" JOBS=2) >"$scratch/log" 2>&1 || status=$?
[ $status -eq 0 ] || fail "make demo: exit status $status"
before=$(sed '/^\[1\] /q' "$scratch/log")
if echo "$before" | grep -Eq 'Entering directory|Leaving directory|Built target|^\[ *[0-9]+%\]'; then
    fail "make demo: the build speaks before the demo's first step"
fi
[ "$(echo "$before" | wc -l)" -le 4 ] || fail "make demo: more than 3 lines before the demo's first step"
grep -q '^\[1\] ' "$scratch/log" && grep -q "^demo: done" "$scratch/log" ||
    fail "make demo: the demo's steps are not shown"
[ $failures -eq 0 ] || cat "$scratch/log"
nothing_left "make demo"

# make demo whose build fails: the build's errors are shown after all.
broken=$scratch/broken-cmake
mkdir "$broken"
printf '#!/bin/sh\necho "[ 10%%] Building CXX object x.o"\necho "x.cpp:3:1: error: the build broke here"\nexit 2\n' \
    >"$broken/cmake"
chmod 0755 "$broken/cmake"
status=0
(unset MAKEFLAGS MAKELEVEL MFLAGS
 cd "$src" && PATH=$broken:$PATH make demo BUILD="$build" DEMO_OUT="$scratch/out-broken" JOBS=2) \
    >"$scratch/log" 2>&1 || status=$?
[ $status -ne 0 ] || fail "make demo with a failing build: exit status 0"
grep -q "x.cpp:3:1: error: the build broke here" "$scratch/log" && grep -q "^the build of .* failed:" "$scratch/log" ||
    { fail "make demo with a failing build does not show the build's error"; cat "$scratch/log"; }
! grep -q '^\[1\] ' "$scratch/log" || fail "make demo with a failing build went on to the demo"

# A backend that fails: a build whose emulated printer stops at once.
fake=$scratch/fake-build
mkdir -p "$fake/bin"
for program in thermfilter queueinstall queueremove thermkit; do
    ln -s "$build/bin/$program" "$fake/bin/$program"
done
ln -s "$build/ppds" "$fake/ppds"
printf '#!/bin/sh\necho "ERROR: the emulated printer is switched off" >&2\nexit 5\n' >"$fake/bin/thermemu"
chmod 0755 "$fake/bin/thermemu"
status=0
sh "$src/scripts/demo.sh" "$fake" "$scratch/out-failed" >"$scratch/log" 2>&1 || status=$?
[ $status -eq 1 ] || fail "failing backend: exit status $status, not 1"
for line in "demo: FAILED: queueinstall created no queue" "(thermemu) stopped with status 5" \
    "the emulated printer is switched off" "whole log: $scratch/out-failed/log/error_log"; do
    grep -qF -- "$line" "$scratch/log" || fail "failing backend: no \"$line\" in the demo's messages"
done
[ -s "$scratch/out-failed/log/error_log" ] || fail "failing backend: the scheduler's log is not kept"
[ $failures -eq 0 ] || cat "$scratch/log"
nothing_left "failing backend"

# Ctrl-C while the first job is being submitted: an lp that waits.
shim=$scratch/shim
mkdir "$shim"
printf '#!/bin/sh\n: >"%s/lp-started"\nexec sleep 60\n' "$scratch" >"$shim/lp"
chmod 0755 "$shim/lp"
set -m
PATH=$shim:$PATH sh "$src/scripts/demo.sh" "$build" "$scratch/out-interrupted" >"$scratch/log" 2>&1 &
demo=$!
set +m
i=0
while [ ! -e "$scratch/lp-started" ] && [ $i -lt 600 ] && kill -0 $demo 2>/dev/null; do
    sleep 0.1
    i=$((i + 1))
done
[ -e "$scratch/lp-started" ] || fail "interrupted run: the demo did not reach its first job"
kill -INT -- -$demo 2>/dev/null || true
status=0
wait $demo || status=$?
[ $status -eq 130 ] || { fail "interrupted run: exit status $status, not 130"; cat "$scratch/log"; }
grep -q "^demo: interrupted; stopping the scheduler" "$scratch/log" ||
    fail "interrupted run: the demo does not say it was interrupted"
[ -s "$scratch/out-interrupted/log/error_log" ] || fail "interrupted run: the scheduler's log is not kept"
nothing_left "interrupted run"

# As root: a temporary folder closed to lp is refused, saying why.
if [ "$(id -u)" -eq 0 ]; then
    mkdir -m 0700 "$scratch/private"
    status=0
    TMPDIR=$scratch/private sh "$src/scripts/demo.sh" "$build" "$scratch/out-private" \
        >"$scratch/log" 2>&1 || status=$?
    [ $status -eq 1 ] || fail "closed temporary folder: exit status $status, not 1"
    grep -q "user lp, who runs the scheduler's filters and backends, cannot enter" "$scratch/log" ||
        { fail "closed temporary folder: the demo does not say why"; cat "$scratch/log"; }
    [ -z "$(ls -A "$scratch/private")" ] || fail "closed temporary folder: left $(ls -A "$scratch/private")"
fi

if [ $failures -ne 0 ]; then
    echo "$failures failed"
    exit 1
fi
echo "demo: results kept, failures explained, Ctrl-C honoured, nothing left behind"
