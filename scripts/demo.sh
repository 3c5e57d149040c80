#!/bin/sh
# The kit end to end without a printer: a private CUPS scheduler on a loopback
# port whose backend is the emulated printer (thermemu), thermfilter installed
# in it, queues made by queueinstall, a sample label printed through CUPS's
# own PDF filters to one queue of each filter family and once dithered, then
# queueremove. Then the same label through the printer application: thermkit
# started privately on a loopback port of its own, an emulated printer added
# to it, the test label and the sample label printed over IPP; and the sample
# label once more through a socket:// printer of the application on the
# emulated printer's network face (thermemu --listen, a raw port on the
# loopback interface, as a network label printer's port 9100).
#
#   sh scripts/demo.sh [BUILD-DIR [OUT-DIR]]   (defaults: build, out/demo)
#
# DEMO_HOLD=SECONDS keeps the application running that long after its
# labels, to look at its web pages.
#
# The scheduler works in a folder of its own under TMPDIR (default /tmp):
# run as root it starts its filters and backends as user lp, who could not
# enter a checkout under a private home such as /root. That folder is
# removed on every way out (done, failure, Ctrl-C; the scheduler's --owner
# watch if the demo itself is killed). What the demo made is copied to
# OUT-DIR first: the sample PDF, what the emulated printer saved (printed/
# job-N/: stream, sidechannel.log, label-N.png as the bitmap arrives,
# label-N-reading.png as the printed label reads, summary) and the scheduler's
# logs (log/error_log, log/access_log); the application's in app/ (printed/
# PRINTER/job-N/, network/job-N/ for the network printer, log). Any user can
# run it.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
# CUPS's programs where Debian installs them, whatever PATH says: a user's
# login PATH has no /usr/sbin, where lpadmin and lpinfo live.
for dir in /usr/sbin /usr/bin /sbin /bin; do
    case :$PATH: in *:$dir:*) ;; *) PATH=$PATH:$dir ;; esac
done
export PATH
build=${1:-build}
out=${2:-out/demo}
cd "$root"
case $build in /*) ;; *) build=$root/$build ;; esac
case $out in /*) ;; *) out=$root/$out ;; esac
fixture=$root/tests/cupsd/private-cupsd.sh
cupsd=${CUPSD:-/usr/sbin/cupsd}
work=
started=
app_pid=
app_watch=
app_socket=
net_pid=
job_failed=
step_no=0

step() {
    step_no=$((step_no + 1))
    echo "[$step_no] $*"
}

# The scheduler's error_log lines that say why a step failed: its errors
# (a backend's or filter's exit status, a program it could not run) and the
# filters' ERROR lines, each once.
scheduler_errors() {
    log=$work/log/error_log
    [ -n "$work" ] && [ -s "$log" ] || return 0
    lines=$(grep -E '^E |ERROR:|[Pp]ermission denied' "$log" |
        sed -e 's/^\(.\) \[[^]]*\] /\1 /' -e 's/PID [0-9]* /PID /' | awk '!seen[$0]++' | tail -n 12)
    [ -n "$lines" ] || return 0
    echo "    the scheduler's error_log says:"
    echo "$lines" | sed 's/^/      /'
    case $lines in
    *"stopped with status 13"*)
        echo "    (status 13: permission denied; the scheduler's user $(sched_user) could not run or reach a program or file)"
        ;;
    esac
}

sched_user() {
    if [ "$(id -u)" -eq 0 ]; then echo lp; else id -un; fi
}

fail() {
    echo "demo: FAILED: $*" >&2
    [ -n "$job_failed" ] || scheduler_errors >&2
    [ -z "$work" ] || echo "    the scheduler's whole log: $out/log/error_log" >&2
    exit 1
}

# A job that did not print: its own lines of the log, then the failure.
fail_job() {
    echo "    the scheduler's log for job $1:" >&2
    job_log "$1" >&2
    job_failed=yes
    shift
    fail "$@"
}

# What the demo made, from the scheduler's folder into $out, with the paths
# in the summaries moved along.
keep_results() {
    mkdir -p "$out/log"
    for f in error_log access_log page_log; do
        [ ! -f "$work/log/$f" ] || cp "$work/log/$f" "$out/log/$f"
    done
    if [ -d "$work/printed" ]; then
        cp -R "$work/printed" "$out/"
        for summary in "$out"/printed/job-*/summary; do
            [ -f "$summary" ] || continue
            sed "s|$work/printed/|$out/printed/|g" "$summary" >"$summary.new" &&
                mv "$summary.new" "$summary"
        done
    fi
    if [ -d "$work/app" ]; then
        mkdir -p "$out/app"
        [ ! -f "$work/app/log" ] || cp "$work/app/log" "$out/app/log"
        if [ -d "$work/app/printed" ]; then
            cp -R "$work/app/printed" "$out/app/"
            for summary in "$out"/app/printed/*/job-*/summary; do
                [ -f "$summary" ] || continue
                sed "s|$work/app/printed/|$out/app/printed/|g" "$summary" >"$summary.new" &&
                    mv "$summary.new" "$summary"
            done
        fi
        if [ -d "$work/app/network" ]; then
            cp -R "$work/app/network" "$out/app/"
            for summary in "$out"/app/network/job-*/summary; do
                [ -f "$summary" ] || continue
                sed "s|$work/app/network/|$out/app/network/|g" "$summary" >"$summary.new" &&
                    mv "$summary.new" "$summary"
            done
        fi
    fi
}

stop_app() {
    if [ -n "$net_pid" ]; then
        kill "$net_pid" 2>/dev/null || true
        wait "$net_pid" 2>/dev/null || true
        net_pid=
    fi
    if [ -n "$app_pid" ]; then
        kill "$app_pid" 2>/dev/null || true
        wait "$app_pid" 2>/dev/null || true
        app_pid=
    fi
    if [ -n "$app_watch" ]; then
        kill "$app_watch" 2>/dev/null || true
        wait "$app_watch" 2>/dev/null || true
        app_watch=
    fi
    # PAPPL leaves its local socket behind (in /run when run by root).
    [ -z "$app_socket" ] || rm -f "$app_socket"
}

cleanup() {
    stop_app
    if [ -n "$started" ]; then
        sh "$fixture" stop "$work" || true
        started=
    fi
    if [ -n "$work" ]; then
        keep_results || echo "demo: could not copy the results to $out" >&2
        rm -rf "$work"
        work=
    fi
}
trap cleanup EXIT
trap 'echo "demo: interrupted; stopping the scheduler and keeping what it made so far in $out" >&2; exit 130' INT TERM

# The scheduler's error_log lines of one job ("E" and "W" lines, and the
# filter and backend messages it recorded).
job_log() {
    grep -F "[Job $1]" "$work/log/error_log" 2>/dev/null |
        grep -E '^(E|W) |ERROR|thermfilter|Emulated printer' | sed 's/^/      /' | tail -n 20
}

# Final state of a job, as the scheduler logged it.
job_state() {
    line=$(grep -F "[Job $1]" "$work/log/error_log" 2>/dev/null |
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

# What the emulated printer saved for a job (its summary), with the paths of
# the work folder $2 shown where the demo keeps them ($3).
show_summary() {
    sed -n -e 's/^stream: /    stream: /p' -e 's/^side channel: /    side channel: /p' \
        -e 's/^label \(.*\)/    label \1/p' -e 's/^  setup: /      setup commands: /p' \
        -e '/^  preview: /{s//      bitmap as received: /;s/$/ (upside down: the printer prints the end of the label first)/;h;}' \
        -e '/^  reading preview: /{s//      preview: /;s/$/ (the label as it reads)/;p;x;p;}' "$1" |
        sed "s|$2|$3|g"
}

# The application's log lines of one job of its printer, and its errors.
app_job_log() {
    grep -E "\[Job $1\]|^E " "$work/app/log" 2>/dev/null | sed -e 's/^/      /' | tail -n 15
}

fail_app() {
    echo "    the application's log:" >&2
    if [ -n "${1:-}" ]; then app_job_log "$1" >&2; else tail -n 15 "$work/app/log" 2>/dev/null | sed 's/^/      /' >&2; fi
    [ ! -s "$work/app/server.out" ] || sed 's/^/      /' "$work/app/server.out" >&2
    job_failed=yes
    shift
    fail "$@"
}

port_in_use() {
    hex=$(printf '%04X' "$1")
    cat /proc/net/tcp /proc/net/tcp6 2>/dev/null |
        awk -v p=":$hex" '$4 == "0A" && substr($2, length($2) - 4) == p { found = 1 } END { exit !found }'
}

# thermkit against the demo's application only, over IPP.
app() {
    command=$1
    shift
    "$app_program" "$command" -u "ipp://127.0.0.1:$app_port/ipp/system" "$@"
}

# Submits a file to the application's printer $1, on labels of size $3 if
# given, and waits until the emulated printer has saved the job; prints the
# job's folder.
print_on_app() {
    printer=$1
    file=$2
    media=${3:-}
    set --
    [ -z "$media" ] || set -- -o media="$media"
    job=$("$app_program" submit -u "ipp://127.0.0.1:$app_port/ipp/print/$printer" \
        "$@" "$file" 2>"$work/app/submit.err") ||
        fail_app "" "the application refused the job for $printer: $(cat "$work/app/submit.err")"
    saved=$work/app/printed/$printer/job-$job
    i=0
    until [ -f "$saved/summary" ]; do
        i=$((i + 1))
        [ $i -lt 400 ] || fail_app "$job" "job $job on the application's $printer did not print within 20 s"
        sleep 0.05
    done
    echo "$saved"
}

# The application keeps each printer's test label (what "Print Test Page"
# on its web page prints) beside its state file, drawn for the loaded label.
print_test_label() {
    label=$work/app/state-test-labels/$1.pwg
    i=0
    until [ -s "$label" ]; do
        i=$((i + 1))
        [ $i -lt 200 ] || fail_app "" "the application wrote no test label for $1 within 10 s"
        sleep 0.05
    done
    print_on_app "$1" "$label"
}

step "Checking what the demo needs"
[ -x "$cupsd" ] || fail "no CUPS scheduler at $cupsd: install the cups-daemon package (make demo installs it as root)"
for tool in lp:cups-client lpstat:cups-client lpadmin:cups-client gs:ghostscript; do
    command -v "${tool%%:*}" >/dev/null 2>&1 ||
        fail "${tool%%:*} not found on PATH nor in /usr/sbin or /usr/bin: install the ${tool#*:} package (make demo installs it as root)"
done
[ -e /usr/lib/cups/filter/pdftopdf ] || fail "CUPS's PDF filters are missing: install the cups-filters package (make demo installs it as root)"
for program in thermfilter thermemu queueinstall queueremove thermkit; do
    [ -x "$build/bin/$program" ] || fail "$build/bin/$program is missing: run make first"
done
ls "$build/ppds/"*.ppd >/dev/null 2>&1 || fail "no PPDs in $build/ppds: run make first"

step "Preparing $out"
rm -rf "$out"
mkdir -p "$out"
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -o "$out/sample-label.pdf" \
    "$root/scripts/sample-label.ps" || fail "ghostscript could not make the sample PDF"
echo "    sample label: $out/sample-label.pdf (50 x 30 mm)"

step "Starting a private CUPS scheduler with the emulated printer as its backend"
work=$(mktemp -d "${TMPDIR:-/tmp}/thermkit-demo.XXXXXX") ||
    fail "could not make a folder for the scheduler in ${TMPDIR:-/tmp}"
if ! port=$(sh "$fixture" start "$work" --owner $$ --backend "$build/bin/thermemu" \
    --filter "$build/bin/thermfilter"); then
    if grep -q "Unable to bind" "$work/log/error_log" 2>/dev/null; then
        grep "Unable to bind" "$work/log/error_log" | sed 's/^/    /' >&2
        fail "the scheduler could not listen on a loopback port (port in use?)"
    fi
    [ -s "$work/cupsd.out" ] && sed 's/^/    /' "$work/cupsd.out" >&2
    fail "the scheduler did not start"
fi
started=yes
echo "    cupsd listens on 127.0.0.1:$port; it works in $work until the demo ends"
echo "    (filters and backends run as $(sched_user))"

# Clients talk to that scheduler only, with a client configuration of their
# own; whatever they would cache under the home folder stays there too.
mkdir -p "$work/client" "$work/client-tmp" "$work/home"
CUPS_SERVER=127.0.0.1:$port
CUPS_SERVERROOT=$work/client
TMPDIR=$work/client-tmp
HOME=$work/home
XDG_CACHE_HOME=$work/home/.cache
LANG=C
export CUPS_SERVER CUPS_SERVERROOT TMPDIR HOME XDG_CACHE_HOME LANG
unset LC_ALL LC_MESSAGES PRINTER LPDEST 2>/dev/null || true

# The emulated printers: an attached direct-family and paced-family printer,
# and a Wi-Fi printer of the compressed family announced through DNS-SD.
cat >"$work/devices" <<'EOF'
direct thermemu://emulated/1?serial=DEMO0001 "Thermkit LT-20" "Thermkit LT-20 (emulated)" "MFG:Thermkit;MDL:LT-20;CMD:THERMKIT;" "demo bench"
direct thermemu://emulated/2?serial=DEMO0002 "Thermkit LT-21" "Thermkit LT-21 (emulated)" "MFG:Thermkit;MDL:LT-21;CMD:THERMKIT;" "demo bench"
network dnssd://Thermkit%20LT-101%20Wi-Fi%20%5BDEMO0003%5D._pdl-datastream._tcp.local/ "Thermkit label printer" "Thermkit LT-101 Wi-Fi (emulated)" "MFG:Thermkit;MDL:LT-101 Wi-Fi;CMD:THERMKIT;" ""
EOF
echo "    emulated devices:"
sed -e 's/^[a-z]* \([^ ]*\) "\([^"]*\)".*/      \1  (\2)/' "$work/devices"

step "Running queueinstall from $build (its messages follow)"
(cd "$build" && "$build/bin/queueinstall") 2>&1 | sed 's/^/    | /'
queues=$(lpstat -v 2>/dev/null | sed -n 's/^device for \([^:]*\): .*/\1/p')
[ -n "$queues" ] || fail "queueinstall created no queue"
lpstat -v | sed 's/^/    /'

# One queue of each filter family: direct (LT-20), paced (LT-21), compressed (LT-101 Wi-Fi).
for queue in LT-20 LT-21 LT-101_Wi-Fi; do
    echo "$queues" | grep -qx "$queue" || fail "queueinstall did not create the queue $queue"
done

# Prints the sample label to queue $1 with the lp options that follow and
# shows what the emulated printer saved.
print_on_queue() {
    queue=$1
    shift
    request=$(lp -d "$queue" -o media=50x30mm "$@" -t "thermkit demo" "$out/sample-label.pdf") ||
        fail "lp refused the job for $queue"
    job=${request#request id is $queue-}
    job=${job%% *}
    i=0
    # A job that fails stays queued on the stopped queue: its logged end counts.
    while lpstat -W not-completed -o "$queue" 2>/dev/null | grep -q "^$queue-$job " &&
        [ "$(job_state "$job")" = unknown ]; do
        i=$((i + 1))
        [ $i -lt 400 ] || fail_job "$job" "job $job on $queue did not finish within 20 s"
        sleep 0.05
    done
    state=$(job_state "$job")
    echo "    job $job: $state"
    saved=$work/printed/job-$job
    if [ "$state" != completed ] || [ ! -f "$saved/summary" ]; then
        fail_job "$job" "job $job on $queue did not print"
    fi
    show_summary "$saved/summary" "$work/printed/" "$out/printed/"
}

for queue in LT-20 LT-21 LT-101_Wi-Fi; do
    case $queue in
    LT-20) family=direct ;;
    LT-21) family=paced ;;
    *) family=compressed ;;
    esac
    step "Printing the sample label to $queue ($family family)"
    print_on_queue "$queue"
done
# The default gray levels are a threshold (DegreeOfBlackRecognition 2: gray
# at or below 160 of 255 is black), which turns the sample's 16-step ramp
# into a black block that looks like a fault; the dither with the lowest
# floor (DegreeOfGrayRecognition 7: only gray below 16 is black before
# dithering) shows every step.
echo "    gray ramp of these labels: the default gray levels, Black and white, are a threshold:"
echo "      gray at or below 160 of 255 prints black, lighter gray white, so the ramp's 10 darker"
echo "      steps print as one black block and its 6 lighter steps not at all"
step "Printing the sample label to LT-20 dithered, to show the gray ramp"
echo "    lp -o ColorOption=GrayScale -o DegreeOfGrayRecognition=7 (the dither, black only below 16)"
print_on_queue LT-20 -o ColorOption=GrayScale -o DegreeOfGrayRecognition=7
echo "    gray ramp: dithered, each of its 16 steps prints as its own shade"

step "Running queueremove from $build (its messages follow)"
(cd "$build" && "$build/bin/queueremove") 2>&1 | sed 's/^/    | /'
left=$(lpstat -v 2>/dev/null | wc -l)
echo "    queues left: $left"
[ "$left" -eq 0 ] || fail "queueremove left $left queues"

step "Stopping the scheduler"
sh "$fixture" stop "$work"
started=

step "Starting the printer application privately on a loopback port"
mkdir -p "$work/app/bin" "$work/app/spool" "$work/app/printed"
# A program name of its own: PAPPL names its local socket after it.
app_name=thermkit-demo-$$
app_program=$work/app/bin/$app_name
ln -s "$build/bin/thermkit" "$app_program"
if [ "$(id -u)" -eq 0 ]; then app_socket=/run/$app_name.sock; else app_socket=$TMPDIR/$app_name$(id -u).sock; fi
app_port=
for _ in 1 2 3 4 5 6 7 8 9 10; do
    candidate=$(od -An -N2 -tu2 /dev/urandom | awk '{ print 20000 + $1 % 12000 }')
    port_in_use "$candidate" || { app_port=$candidate; break; }
done
[ -n "$app_port" ] || fail "no free loopback port for the application"
# Its emulated printer saves into the work folder; its web pages' discovery
# shows one emulated LT-20.
echo 'direct thermemu://emulated/app?serial=DEMOAPP1 "Thermkit LT-20" "Thermkit LT-20 (emulated)" "MFG:Thermkit;MDL:LT-20;CMD:THERMKIT;" "demo bench"' >"$work/app/devices"
THERMEMU_OUTPUT=$work/app/printed THERMEMU_DEVICES=$work/app/devices \
    "$app_program" server -o server-port="$app_port" -o listen-hostname=127.0.0.1 \
    -o spool-directory="$work/app/spool" -o state-file="$work/app/state" \
    -o log-file="$work/app/log" -o log-level=info >"$work/app/server.out" 2>&1 &
app_pid=$!
# Stopped with the demo, even when the demo itself is killed.
(
    while kill -0 $$ 2>/dev/null && kill -0 "$app_pid" 2>/dev/null; do sleep 1; done
    kill "$app_pid" 2>/dev/null
) >/dev/null 2>&1 &
app_watch=$!
i=0
until app status >/dev/null 2>&1; do
    i=$((i + 1))
    kill -0 "$app_pid" 2>/dev/null || { app_pid=; fail_app "" "the application exited"; }
    [ $i -lt 100 ] || fail_app "" "the application does not answer on 127.0.0.1:$app_port"
    sleep 0.1
done
echo "    thermkit server listens on 127.0.0.1:$app_port; state, spool and log in $work/app"

step "Adding an emulated printer to the application"
app add -d LT-20 -m thermkit_lt-20 -v 'thermemu://emulated/app?serial=DEMOAPP1' >"$work/app/add.out" 2>&1 ||
    fail_app "" "thermkit add refused the printer: $(cat "$work/app/add.out")"
echo "    printer LT-20 (driver thermkit_lt-20); its IPP address: ipp://127.0.0.1:$app_port/ipp/print/LT-20"
echo "    its web page while the demo runs: http://127.0.0.1:$app_port/LT-20/"

for what in "the test label" "the sample label"; do
    step "Printing $what through the application over IPP"
    if [ "$what" = "the test label" ]; then
        saved=$(print_test_label LT-20)
    else
        saved=$(print_on_app LT-20 "$out/sample-label.pdf" om_50x30mm_50x30mm)
    fi
    echo "    job ${saved##*/job-}: printed"
    show_summary "$saved/summary" "$work/app/printed/" "$out/app/printed/"
done

step "Printing the sample label through a socket:// printer on the emulated printer's network face"
mkdir -p "$work/app/network"
"$build/bin/thermemu" --listen 0 --output "$work/app/network" >"$work/app/network.out" \
    2>"$work/app/network.err" &
net_pid=$!
i=0
until net_port=$(sed -n 's/^thermemu: listening on 127\.0\.0\.1://p' "$work/app/network.out") &&
    [ -n "$net_port" ]; do
    i=$((i + 1))
    kill -0 "$net_pid" 2>/dev/null && [ $i -lt 200 ] ||
        fail "the emulated printer did not listen: $(cat "$work/app/network.err")"
    sleep 0.05
done
echo "    the emulated printer takes raw jobs on 127.0.0.1:$net_port"
app add -d LT-20-net -m thermkit_lt-20 -v "socket://127.0.0.1:$net_port" >"$work/app/add.out" 2>&1 ||
    fail_app "" "thermkit add refused the network printer: $(cat "$work/app/add.out")"
echo "    printer LT-20-net (driver thermkit_lt-20) on socket://127.0.0.1:$net_port"
"$app_program" submit -u "ipp://127.0.0.1:$app_port/ipp/print/LT-20-net" -o media=om_50x30mm_50x30mm \
    "$out/sample-label.pdf" >/dev/null 2>"$work/app/submit.err" ||
    fail_app "" "the application refused the job for LT-20-net: $(cat "$work/app/submit.err")"
# The emulated printer names each job once its files are saved.
i=0
until grep -q '^thermemu: job 1:' "$work/app/network.err"; do
    i=$((i + 1))
    [ $i -lt 400 ] || fail_app "" "the network printer received no job within 20 s"
    sleep 0.05
done
sed -e 's/^thermemu: /    /' -e "s|$work/app/network/|$out/app/network/|g" "$work/app/network.err"
show_summary "$work/app/network/job-1/summary" "$work/app/network/" "$out/app/network/"

if [ -n "${DEMO_HOLD:-}" ]; then
    echo "    keeping the application up for $DEMO_HOLD s: http://127.0.0.1:$app_port/"
    sleep "$DEMO_HOLD"
fi

step "Stopping the application and keeping what everything made in $out"
cleanup
echo "demo: done. Previews and streams are in $out/printed/ (CUPS), $out/app/printed/ (the application) and $out/app/network/ (its network printer), the logs in $out/log/ and $out/app/log"
