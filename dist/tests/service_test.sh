#!/bin/sh
# The printer application's service as its unit starts it: the server of
# the unit's ExecStart, with the unit's environment, answers IPP on the
# loopback interface and on no other address, takes a printer and keeps it
# in its state file when it is stopped.
# Only what must not touch this machine moves into a temporary folder: the
# port (a free one), the state folder (/var/lib/thermkit/, with the spool
# and the state file), the runtime folder (/run/thermkit) and the log (the
# unit's goes to syslog). The unit's exposure rating from systemd-analyze
# security is held as well.
#
#   service_test.sh BUILD-DIR
set -eu

build=$1
here=$(cd "$(dirname "$0")" && pwd)
unit=$build/dist/thermkit.service
tmp=$(mktemp -d "${TMPDIR:-/tmp}/thermkit-service-test.XXXXXX")
# A program name of its own: PAPPL names its local socket after it.
name=thermkit-service-test-$(basename "$tmp" | sed 's/.*\.//')
pid=
failures=0

cleanup() {
    if [ -n "$pid" ]; then
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    fi
    rm -f "/run/$name.sock"
    rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

abort() {
    echo "FAIL: $*"
    [ ! -f "$tmp/log" ] || sed 's/^/    /' "$tmp/log" | tail -n 20
    [ ! -s "$tmp/server.out" ] || sed 's/^/    /' "$tmp/server.out"
    exit 1
}

port_in_use() {
    hex=$(printf '%04X' "$1")
    cat /proc/net/tcp /proc/net/tcp6 2>/dev/null |
        awk -v p=":$hex" '$4 == "0A" && substr($2, length($2) - 4) == p { found = 1 } END { exit !found }'
}

mkdir -p "$tmp/bin" "$tmp/home" "$tmp/tmp" "$tmp/run"
ln -s "$build/bin/thermkit" "$tmp/bin/$name"
port=
for _ in 1 2 3 4 5 6 7 8 9 10; do
    candidate=$(od -An -N2 -tu2 /dev/urandom | awk '{ print 20000 + $1 % 12000 }')
    port_in_use "$candidate" || { port=$candidate; break; }
done
[ -n "$port" ] || abort "no free loopback port"

exec_line=$(sed -n 's/^ExecStart=//p' "$unit")
# shellcheck disable=SC2086
set -- $exec_line
[ "$(basename "$1")" = thermkit ] && [ "${2:-}" = server ] || abort "ExecStart is not thermkit server: $exec_line"
shift 2
args=
for arg; do
    case $arg in
    server-port=*) arg=server-port=$port ;;
    spool-directory=*) arg=spool-directory=$tmp/lib/spool ;;
    state-file=*) arg=state-file=$tmp/lib/thermkit.state ;;
    log-file=*) arg=log-file=$tmp/log ;;
    esac
    args="$args $arg"
done
environment=$(sed -n 's/^Environment=//p' "$unit" | sed -e "s|/var/lib/thermkit|$tmp/lib|g" -e "s|/run/thermkit|$tmp/run|g")
# The unit's environment only, but for a sanitizer build's settings.
sanitizers=$(env | grep -E '^(ASAN|LSAN|UBSAN|TSAN)_OPTIONS=|^THERMKIT_SANITIZER_REPORTS=' || true)

# shellcheck disable=SC2086
env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$tmp/home" TMPDIR="$tmp/tmp" LANG=C $sanitizers $environment \
    "$tmp/bin/$name" server $args >"$tmp/server.out" 2>&1 &
pid=$!
system=ipp://127.0.0.1:$port/ipp/system
i=0
until ipptool -q -T 2 "$system" "$here/get-system-attributes.test" 2>/dev/null; do
    i=$((i + 1))
    kill -0 "$pid" 2>/dev/null || { pid=; abort "the server of the unit's ExecStart exited"; }
    [ $i -lt 100 ] || abort "the server of the unit's ExecStart does not answer Get-System-Attributes on $system"
    sleep 0.1
done

listening=$(sh "$here/listen-addresses.sh" "$pid")
echo "$listening" | grep -qx "127.0.0.1 $port" || fail "not listening on 127.0.0.1:$port: $listening"
others=$(echo "$listening" | grep -v -e '^127\.' -e '^::1 ' || true)
[ -z "$others" ] || fail "listening beyond the loopback interface: $others"

client() {
    command=$1
    shift
    # shellcheck disable=SC2086
    env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$tmp/home" TMPDIR="$tmp/tmp" LANG=C $sanitizers \
        "$tmp/bin/$name" "$command" -u "$system" "$@"
}
client add -d svc -m thermkit_lt-20 -v thermemu://emulated/svc >"$tmp/add.out" 2>&1 ||
    fail "add: $(cat "$tmp/add.out")"
ipptool -q -T 5 "ipp://127.0.0.1:$port/ipp/print/svc" get-printer-attributes.test ||
    fail "the printer svc does not answer Get-Printer-Attributes"

# Stopped as systemd stops it: SIGTERM.
kill -TERM "$pid"
i=0
while kill -0 "$pid" 2>/dev/null; do
    i=$((i + 1))
    [ $i -lt 100 ] || break
    sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
    fail "the server did not stop on SIGTERM"
else
    wait "$pid" 2>/dev/null || true
    pid=
fi
grep -q 'name="svc"' "$tmp/lib/thermkit.state" 2>/dev/null || fail "the state file does not hold the printer svc"
# What the server made in its state folder is its own alone.
for folder in "$tmp/lib" "$tmp/lib/spool" "$tmp/lib/thermkit.ssl"; do
    [ "$(stat -c %a "$folder" 2>/dev/null)" = 700 ] || fail "$folder is not mode 0700: $(stat -c %a "$folder" 2>&1)"
done

# The unit's hardening, as systemd rates it (lower is better): held at the
# rating the README gives.
held=1.8
rating=$(systemd-analyze security --offline=true "$unit" 2>/dev/null |
    sed -n 's/.*Overall exposure level for .*: \([0-9.]*\).*/\1/p')
awk -v r="$rating" -v h="$held" 'BEGIN { exit !(r != "" && r + 0 <= h + 0) }' ||
    fail "systemd-analyze security rates the unit ${rating:-(no rating)}, above $held"

if [ $failures -ne 0 ]; then
    echo "$failures failed"
    exit 1
fi
echo "service: the unit's server answers on 127.0.0.1:$port only and keeps its printer; exposure $rating"
