#!/bin/sh
# The kit end to end without a printer: a private CUPS scheduler on a loopback
# port whose backend is the emulated printer (thermemu), thermfilter installed
# in it, queues made by queueinstall, a sample label printed through CUPS's
# own PDF filters to one queue of each filter family, then queueremove.
#
#   sh scripts/demo.sh [BUILD-DIR]     (default: build; run from the repository)
#
# Everything it makes is under out/demo/: the scheduler's folder (cupsd/),
# the sample PDF, and what the emulated printer saved (cupsd/printed/job-N/:
# stream, sidechannel.log, label-N.png as the bitmap arrives, label-N-reading.png
# as the printed label reads, summary). The scheduler is stopped on
# every path out. Needs root: the scheduler runs its filters as user lp.
set -eu

build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
case $build in /*) ;; *) build=$root/$build ;; esac
out=$root/out/demo
dir=$out/cupsd
fixture=$root/tests/cupsd/private-cupsd.sh
cupsd=${CUPSD:-/usr/sbin/cupsd}
started=
step_no=0

step() {
    step_no=$((step_no + 1))
    echo "[$step_no] $*"
}

fail() {
    echo "demo: FAILED: $*" >&2
    exit 1
}

cleanup() {
    if [ -n "$started" ]; then
        sh "$fixture" stop "$dir" || true
        started=
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The scheduler's error_log lines of one job ("E" and "W" lines, and the
# filter and backend messages it recorded).
job_log() {
    grep -F "[Job $1]" "$dir/log/error_log" 2>/dev/null |
        grep -E '^(E|W) |ERROR|thermfilter|Emulated printer' | sed 's/^/      /' | tail -n 20
}

# Final state of a job, as the scheduler logged it.
job_state() {
    line=$(grep -F "[Job $1]" "$dir/log/error_log" 2>/dev/null |
        grep -E 'Job completed\.|Job stopped|Job canceled|Job aborted|Aborting job' | tail -n 1)
    case $line in
    *"Job completed."*) echo completed ;;
    *"canceled"*) echo canceled ;;
    *"filter errors"*) echo "stopped: the filter failed" ;;
    *"stopped"*) echo "stopped: the printer failed" ;;
    *"bort"*) echo aborted ;;
    *) echo unknown ;;
    esac
}

step "Checking what the demo needs"
[ "$(id -u)" -eq 0 ] || fail "run as root (the scheduler runs filters and backends as user lp)"
[ -x "$cupsd" ] || fail "no CUPS scheduler at $cupsd: install the cups package (make deps)"
for tool in lp lpstat lpadmin gs; do
    command -v $tool >/dev/null 2>&1 || fail "$tool not found: install cups-client and ghostscript (make deps)"
done
[ -e /usr/lib/cups/filter/pdftopdf ] || fail "CUPS's PDF filters are missing: install cups-filters (make deps)"
for program in thermfilter thermemu queueinstall queueremove; do
    [ -x "$build/bin/$program" ] || fail "$build/bin/$program is missing: run make first"
done
ls "$build/ppds/"*.ppd >/dev/null 2>&1 || fail "no PPDs in $build/ppds: run make first"

step "Preparing $out"
rm -rf "$out"
mkdir -p "$out/client" "$out/tmp" "$out/home"
chmod 0755 "$root/out" "$out"
# Whatever a client would cache under the home folder stays in out/demo too.
HOME=$out/home
XDG_CACHE_HOME=$out/home/.cache
export HOME XDG_CACHE_HOME
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -o "$out/sample-label.pdf" \
    "$root/scripts/sample-label.ps" || fail "ghostscript could not make the sample PDF"
echo "    sample label: $out/sample-label.pdf (50 x 30 mm)"

step "Starting a private CUPS scheduler with the emulated printer as its backend"
if ! port=$(sh "$fixture" start "$dir" --backend "$build/bin/thermemu" \
    --filter "$build/bin/thermfilter"); then
    if grep -q "Unable to bind" "$dir/log/error_log" 2>/dev/null; then
        grep "Unable to bind" "$dir/log/error_log" | sed 's/^/    /' >&2
        fail "the scheduler could not listen on a loopback port (port in use?)"
    fi
    [ -s "$dir/cupsd.out" ] && sed 's/^/    /' "$dir/cupsd.out" >&2
    fail "the scheduler did not start; see $dir/log/error_log"
fi
started=yes
echo "    cupsd listens on 127.0.0.1:$port; its files are in $dir"

# Clients talk to that scheduler only, with a client configuration of their own.
CUPS_SERVER=127.0.0.1:$port
CUPS_SERVERROOT=$out/client
TMPDIR=$out/tmp
LANG=C
export CUPS_SERVER CUPS_SERVERROOT TMPDIR LANG
unset LC_ALL LC_MESSAGES PRINTER LPDEST 2>/dev/null || true

# The emulated printers: an attached direct-family and paced-family printer,
# and a Wi-Fi printer of the compressed family announced through DNS-SD.
cat >"$dir/devices" <<'EOF'
direct thermemu://emulated/1?serial=DEMO0001 "Thermkit LT-20" "Thermkit LT-20 (emulated)" "MFG:Thermkit;MDL:LT-20;CMD:THERMKIT;" "demo bench"
direct thermemu://emulated/2?serial=DEMO0002 "Thermkit LT-21" "Thermkit LT-21 (emulated)" "MFG:Thermkit;MDL:LT-21;CMD:THERMKIT;" "demo bench"
network dnssd://Thermkit%20LT-101%20Wi-Fi%20%5BDEMO0003%5D._pdl-datastream._tcp.local/ "Thermkit label printer" "Thermkit LT-101 Wi-Fi (emulated)" "MFG:Thermkit;MDL:LT-101 Wi-Fi;CMD:THERMKIT;" ""
EOF
echo "    emulated devices:"
sed -e 's/^[a-z]* \([^ ]*\) "\([^"]*\)".*/      \1  (\2)/' "$dir/devices"

step "Running queueinstall from $build (its messages follow)"
(cd "$build" && "$build/bin/queueinstall") 2>&1 | sed 's/^/    | /'
queues=$(lpstat -v 2>/dev/null | sed -n 's/^device for \([^:]*\): .*/\1/p')
[ -n "$queues" ] || fail "queueinstall created no queue; see $dir/log/error_log"
lpstat -v | sed 's/^/    /'

# One queue of each filter family: direct (LT-20), paced (LT-21), compressed (LT-101 Wi-Fi).
for queue in LT-20 LT-21 LT-101_Wi-Fi; do
    echo "$queues" | grep -qx "$queue" || fail "queueinstall did not create the queue $queue"
done

for queue in LT-20 LT-21 LT-101_Wi-Fi; do
    case $queue in
    LT-20) family=direct ;;
    LT-21) family=paced ;;
    *) family=compressed ;;
    esac
    step "Printing the sample label to $queue ($family family)"
    request=$(lp -d "$queue" -o media=50x30mm -t "thermkit demo" "$out/sample-label.pdf") ||
        fail "lp refused the job for $queue"
    job=${request#request id is $queue-}
    job=${job%% *}
    i=0
    # A job that fails stays queued on the stopped queue: its logged end counts.
    while lpstat -W not-completed -o "$queue" 2>/dev/null | grep -q "^$queue-$job " &&
        [ "$(job_state "$job")" = unknown ]; do
        i=$((i + 1))
        [ $i -lt 400 ] || { job_log "$job"; fail "job $job on $queue did not finish within 20 s"; }
        sleep 0.05
    done
    state=$(job_state "$job")
    echo "    job $job: $state"
    saved=$dir/printed/job-$job
    if [ "$state" != completed ] || [ ! -f "$saved/summary" ]; then
        echo "    the scheduler's log for job $job:" >&2
        job_log "$job" >&2
        fail "job $job on $queue did not print"
    fi
    sed -n -e 's/^stream: /    stream: /p' -e 's/^side channel: /    side channel: /p' \
        -e 's/^label \(.*\)/    label \1/p' -e 's/^  setup: /      setup commands: /p' \
        -e '/^  preview: /{s//      bitmap as received: /;s/$/ (upside down: the printer prints the end of the label first)/;h;}' \
        -e '/^  reading preview: /{s//      preview: /;s/$/ (the label as it reads)/;p;x;p;}' "$saved/summary"
done

step "Running queueremove from $build (its messages follow)"
(cd "$build" && "$build/bin/queueremove") 2>&1 | sed 's/^/    | /'
left=$(lpstat -v 2>/dev/null | wc -l)
echo "    queues left: $left"
[ "$left" -eq 0 ] || fail "queueremove left $left queues"

step "Stopping the scheduler"
sh "$fixture" stop "$dir"
started=
echo "demo: done. Previews and streams are in $dir/printed/"
