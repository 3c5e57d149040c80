#!/bin/sh
# A private CUPS scheduler for tests and demos: its own configuration, spool,
# logs and ServerBin inside DIR, listening on a free port of 127.0.0.1 only.
# It never reads or changes the system's /etc/cups or talks to its cupsd.
#
#   private-cupsd.sh start DIR [options]   start it; prints the port
#   private-cupsd.sh stop DIR              stop it by its recorded pid, wait
#   private-cupsd.sh env DIR               print CUPS_SERVER=127.0.0.1:PORT
#
# Options of start:
#   --backend PATH   install this program as the backend (ServerBin/backend/<first scheme>)
#   --scheme NAME    URI scheme to install the backend under (repeatable;
#                    default: thermemu dnssd socket). The first is a copy,
#                    the others are symlinks to it in the same folder, so the
#                    program sees the scheme as the name it was started under.
#   --root-backend   install the backend with mode 0700: cupsd then runs it as root
#                    (as the caller when the caller is not root)
#   --filter PATH    copy PATH into ServerBin/filter as a read-only file (root-owned
#                    when run as root)
#   --owner PID      as soon as process PID has gone, stop the scheduler and remove
#                    DIR (unless THERMKIT_KEEP_CUPSD is set): a test or demo that
#                    crashes leaves nothing behind
#   --ppd-dir DIR    give the scheduler a DataDir of its own (data/: links to
#                    the system's CUPS data, model/thermkit/ a copy of the
#                    PPDs in DIR), so its driver lookup (lpinfo -m) sees them
#   --conf LINE      add this directive line to cupsd.conf after the
#                    fixture's own (repeatable; for a directive given twice
#                    the later line wins: --conf 'MaxJobs 0' --conf 'LogLevel info')
#
# Run as root, the scheduler runs its filters and backends as user lp, so lp
# must be able to enter DIR: make it under /tmp (mktemp -d), not under a
# private home such as /root. Run as another user, the scheduler, its filters
# and backends all run as that user.
#
# DIR must not exist yet or be empty; the caller removes it after stop.
# Files in DIR: cupsd.conf, cups-files.conf, port, cupsd.pid, devices (read by
# the thermemu backend through THERMEMU_DEVICES), printed/ (where thermemu
# saves each job, through THERMEMU_OUTPUT; owned by the backend's user),
# root/ (ServerRoot; the queues' PPDs land in root/ppd/NAME.ppd),
# log/access_log, log/error_log, and with --ppd-dir data/ (DataDir).
set -eu

usage() {
    sed -n '2,/^set -eu/p' "$0" | sed -e '/^set -eu/d' -e 's/^# \{0,1\}//' >&2
    exit 2
}

[ $# -ge 2 ] || usage
command=$1
dir=$2
shift 2

system_serverbin=${CUPS_SYSTEM_SERVERBIN:-/usr/lib/cups}
system_datadir=${CUPS_SYSTEM_DATADIR:-/usr/share/cups}
cupsd=${CUPSD:-/usr/sbin/cupsd}

# cupsd refuses to run its children as root: as root they run as lp. As any
# other user it runs them as that user and skips its ownership checks.
if [ "$(id -u)" -eq 0 ]; then
    as_root=yes
    run_user="lp"
    run_group="lp"
    system_group=root
else
    as_root=
    run_user=$(id -un)
    run_group=$(id -gn)
    system_group=$run_group
fi

# True while process $1 runs (a zombie counts as gone: its port is closed).
running() {
    [ -r "/proc/$1/stat" ] || return 1
    state=$(sed -e 's/^.*) //' -e 's/ .*//' "/proc/$1/stat" 2>/dev/null) || return 1
    [ -n "$state" ] && [ "$state" != Z ] && [ "$state" != X ]
}

# True while process $1 runs and is this folder's cupsd, not a process that
# took over a recorded pid after ours ended.
ours() {
    running "$1" && tr '\0' ' ' <"/proc/$1/cmdline" 2>/dev/null | grep -qF -- "-c $dir/cupsd.conf"
}

# True if some socket listens on TCP port $1 of any local address.
port_in_use() {
    hex=$(printf '%04X' "$1")
    cat /proc/net/tcp /proc/net/tcp6 2>/dev/null |
        awk -v p=":$hex" '$4 == "0A" && substr($2, length($2) - 4) == p { found = 1 } END { exit !found }'
}

# A random port below the kernel's ephemeral range, so that it does not
# collide with the source ports of client connections.
random_port() {
    od -An -N2 -tu2 /dev/urandom | awk '{ print 20000 + $1 % 12000 }'
}

write_config() {
    port=$1
    cat >"$dir/cupsd.conf" <<EOF
Listen 127.0.0.1:$port
ServerName localhost
LogLevel debug
AccessLogLevel all
MaxLogSize 0
WebInterface No
Browsing No
BrowseLocalProtocols none
DefaultShared No
DefaultAuthType None
DefaultEncryption Never
<Location />
  Order allow,deny
  Allow from 127.0.0.1
</Location>
<Location /admin>
  Order allow,deny
  Allow from 127.0.0.1
</Location>
<Policy default>
  JobPrivateAccess all
  JobPrivateValues none
  SubscriptionPrivateAccess all
  SubscriptionPrivateValues none
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
EOF
    printf '%s' "$conf" >>"$dir/cupsd.conf"
    cat >"$dir/cups-files.conf" <<EOF
User $run_user
Group $run_group
SystemGroup $system_group
ServerRoot $dir/root
ServerBin $dir/serverbin
ServerKeychain $dir/root/ssl
RequestRoot $dir/spool
CacheDir $dir/cache
StateDir $dir/state
TempDir $dir/tmp
AccessLog $dir/log/access_log
ErrorLog $dir/log/error_log
PageLog $dir/log/page_log
LogFilePerm 0644
FileDevice No
Printcap $dir/printcap
SetEnv THERMEMU_DEVICES $dir/devices
SetEnv THERMEMU_OUTPUT $dir/printed
EOF
    if [ -n "$ppd_dir" ]; then
        echo "DataDir $dir/data" >>"$dir/cups-files.conf"
    fi
    # Sanitizer runs (scripts/check-asan.sh): the filter and backends get the
    # run's options, with their reports in files, as their stderr only
    # reaches the error log.
    if [ -n "${THERMKIT_SANITIZER_REPORTS:-}" ]; then
        for var in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS; do
            eval "value=\${$var:-}"
            echo "SetEnv $var ${value:+$value:}log_path=$THERMKIT_SANITIZER_REPORTS/scheduler-child" \
                >>"$dir/cups-files.conf"
        done
    fi
}

make_serverbin() {
    sb=$dir/serverbin
    mkdir -p "$sb/filter" "$sb/backend"
    for d in daemon notifier; do
        ln -s "$system_serverbin/$d" "$sb/$d"
    done
    for f in "$system_serverbin"/filter/*; do
        [ -e "$f" ] && ln -s "$f" "$sb/filter/"
    done
    if [ -n "$filter" ]; then
        # cupsd runs only filters that nobody else may change (as root:
        # root-owned ones).
        name=$(basename "$filter")
        rm -f "$sb/filter/$name"
        cp "$filter" "$sb/filter/$name"
        [ -z "$as_root" ] || chown root:root "$sb/filter/$name"
        chmod 0555 "$sb/filter/$name"
    fi
    if [ -n "$backend" ]; then
        set -- $schemes
        first=$1
        cp "$backend" "$sb/backend/$first"
        [ -z "$as_root" ] || chown root:root "$sb/backend/$first"
        chmod "$backend_mode" "$sb/backend/$first"
        shift
        for s in "$@"; do
            ln -s "$first" "$sb/backend/$s"
        done
    fi
}

# The system's CUPS data with a model/ folder of our own. The PPDs are
# copied: the driver lookup runs as lp, which may not reach the build tree.
make_datadir() {
    data=$dir/data
    mkdir -p "$data/model/thermkit"
    for f in "$system_datadir"/*; do
        [ "$(basename "$f")" = model ] || ln -s "$f" "$data/"
    done
    cp "$ppd_dir"/*.ppd "$data/model/thermkit/"
    chmod -R a+rX "$data/model"
}

# Waits until the scheduler started as $1 answers on port $2. Fails when it
# exits first or could not bind the port: another process may hold it, and
# then the answer on that port would not be ours.
wait_ready() {
    i=0
    while [ $i -lt 300 ]; do
        running "$1" || return 1
        if grep -q "Unable to bind" "$dir/log/error_log" 2>/dev/null; then
            return 1
        fi
        if grep -q "Listening to 127.0.0.1:$2 " "$dir/log/error_log" 2>/dev/null &&
            CUPS_SERVER=127.0.0.1:$2 lpstat -r >/dev/null 2>&1; then
            return 0
        fi
        sleep 0.05
        i=$((i + 1))
    done
    return 1
}

start() {
    backend=
    filter=
    schemes=
    owner=
    ppd_dir=
    backend_mode=0755
    conf=
    while [ $# -gt 0 ]; do
        case $1 in
        --backend) backend=$2; shift 2 ;;
        --scheme) schemes="$schemes $2"; shift 2 ;;
        --filter) filter=$2; shift 2 ;;
        --owner) owner=$2; shift 2 ;;
        --ppd-dir) ppd_dir=$2; shift 2 ;;
        --root-backend) backend_mode=0700; shift ;;
        --conf) conf="$conf$2
"; shift 2 ;;
        *) usage ;;
        esac
    done
    [ -n "$schemes" ] || schemes="thermemu dnssd socket"

    mkdir -p "$dir"
    dir=$(cd "$dir" && pwd)
    # Filters and backends (as root: run as lp) must reach their files.
    chmod 0755 "$dir"
    if [ -n "$as_root" ] && ! setpriv --reuid=lp --regid=lp --clear-groups test -x "$dir"; then
        echo "private-cupsd: user lp, who runs the scheduler's filters and backends, cannot enter $dir (a folder above it is closed to others); use a folder under /tmp" >&2
        return 1
    fi
    mkdir -p "$dir/root/ppd" "$dir/root/ssl" "$dir/spool" "$dir/cache" "$dir/state" \
        "$dir/tmp" "$dir/log"
    chmod 0755 "$dir/root" "$dir/log"
    # Filters (gstoraster among them) make their temporary files as lp.
    [ -z "$as_root" ] || chown root:lp "$dir/tmp"
    chmod 1770 "$dir/tmp"
    mkdir -p "$dir/printed"
    [ -z "$as_root" ] || chown lp:lp "$dir/printed"
    make_serverbin
    [ -z "$ppd_dir" ] || make_datadir

    attempt=0
    while [ $attempt -lt 20 ]; do
        attempt=$((attempt + 1))
        port=$(random_port)
        port_in_use "$port" && continue
        write_config "$port"
        rm -f "$dir/log/error_log"
        "$cupsd" -f -c "$dir/cupsd.conf" -s "$dir/cups-files.conf" \
            </dev/null >"$dir/cupsd.out" 2>&1 &
        pid=$!
        if wait_ready "$pid" "$port"; then
            echo "$pid" >"$dir/cupsd.pid"
            echo "$port" >"$dir/port"
            if [ -n "$owner" ]; then
                (
                    while running "$owner" && ours "$pid"; do sleep 1; done
                    if ! running "$owner"; then
                        stop_pid "$pid"
                        [ -n "${THERMKIT_KEEP_CUPSD:-}" ] || rm -rf "$dir"
                    fi
                ) </dev/null >/dev/null 2>&1 &
            fi
            echo "$port"
            return 0
        fi
        kill -TERM "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    echo "private-cupsd: cupsd did not start; see $dir/cupsd.out and $dir/log/error_log" >&2
    return 1
}

# Stops the scheduler started as $1, if it still runs, and waits until it has gone.
stop_pid() {
    if ours "$1"; then
        kill -TERM "$1" 2>/dev/null || true
    fi
    i=0
    while ours "$1" && [ $i -lt 400 ]; do
        if [ $i -eq 200 ]; then
            kill -KILL "$1" 2>/dev/null || true
        fi
        sleep 0.05
        i=$((i + 1))
    done
}

stop() {
    [ -f "$dir/cupsd.pid" ] || return 0
    stop_pid "$(cat "$dir/cupsd.pid")"
    rm -f "$dir/cupsd.pid"
}

case $command in
start) start "$@" ;;
stop) stop ;;
env) echo "CUPS_SERVER=127.0.0.1:$(cat "$dir/port")" ;;
*) usage ;;
esac
