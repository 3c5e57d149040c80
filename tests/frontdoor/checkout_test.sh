#!/bin/sh
# The README's commands on whole checkouts of this repository's committed
# HEAD (make check-frontdoor; CI runs it after make check):
#
# - as root, from a folder nobody else may enter (as root's home is): a
#   make whose configure fails and a make after it, make demo, the tests
#   that start private schedulers, and make install EMULATOR=ON then make
#   uninstall into a staging tree, which must be as it was;
# - as an ordinary user that it creates for the run and removes afterwards:
#   with packages reported missing, make, make check and make demo stop
#   before building and name the apt-get line; then make check and make demo.
#
# After each part nothing may be left in the temporary folder or running.
#
#   sh tests/frontdoor/checkout_test.sh      (as root)
set -eu

repo=$(cd "$(dirname "$0")/../.." && pwd)
. "$repo/tests/support/require.sh"
[ "$(id -u)" -eq 0 ] || require_missing "root, to create a user for the ordinary-user part"
command -v setpriv >/dev/null 2>&1 || require_missing "setpriv (util-linux), to run as that user"
user=thermkit-test
if id "$user" >/dev/null 2>&1; then
    echo "checkout_test: the user $user exists already (an earlier run?); remove it with: userdel -r $user" >&2
    exit 2
fi
made_user=
base=$(mktemp -d /tmp/thermkit-frontdoor.XXXXXX)
chmod 0755 "$base"

cleanup() {
    if [ -n "$made_user" ]; then
        # Only the runs below started processes as this user.
        for pid in $(ps -u "$user" -o pid= 2>/dev/null); do
            kill -KILL "$pid" 2>/dev/null || true
        done
        userdel -r "$user" 2>/dev/null || userdel -r -f "$user" 2>/dev/null || true
    fi
    rm -rf "$base"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Every temporary file of the runs goes here, so that what is left shows.
TMPDIR=$base/tmp
mkdir -m 1777 "$TMPDIR"
export TMPDIR
logs=$base/logs
mkdir "$logs"
failures=0
step_no=0

step() {
    step_no=$((step_no + 1))
    echo "[$step_no] $*"
}

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# The end of a run's log, for a failure.
show() {
    # A failed test's own output first (ctest --output-on-failure), as the
    # tail alone names the test but not why.
    awk '/\*\*\*(Failed|Timeout|Exception)/ { n = 80 } n > 0 { print; n-- }' "$1" |
        head -n 400 | sed 's/^/    | /'
    tail -n 40 "$1" | sed 's/^/    | /'
}

nothing_left() {
    i=0
    while [ $i -lt 50 ] && ps -eo args= | grep -F -- "$base/" | grep -qv grep; do
        sleep 0.1
        i=$((i + 1))
    done
    running=$(ps -eo pid=,user=,args= | grep -F -- "$base/" | grep -v grep || true)
    [ -z "$running" ] || fail "$1: still running: $running"
    left=$(find "$TMPDIR" -mindepth 1 -maxdepth 1)
    [ -z "$left" ] || fail "$1: left in the temporary folder: $left"
    rm -rf "${TMPDIR:?}"/* 2>/dev/null || true
}

# A tree's folders and files with their types and modes.
tree() {
    (cd "$1" && find . -printf '%p %y %m\n' | LC_ALL=C sort)
}

# --- as root, from a folder only root may enter
private=$base/private
mkdir -m 0700 "$private"
checkout=$private/thermkit
git clone -q "$repo" "$checkout"
cd "$checkout"

step "root, closed folder: make with a configure that fails, then make"
if make CMAKE_ARGS=-DCMAKE_CXX_COMPILER=/nonexistent/c++ >"$logs/failed-make" 2>&1; then
    fail "make with a missing compiler succeeded"
fi
[ ! -e build ] || fail "the failed configure left build/: $(ls -A build | tr '\n' ' ')"
grep -q "so the next make configures afresh" "$logs/failed-make" ||
    { fail "the failed configure does not say what it removed"; show "$logs/failed-make"; }

step "root, closed folder: make demo (builds everything)"
if make demo >"$logs/root-demo" 2>&1; then
    for job in 1 2 3; do
        [ -s "out/demo/printed/job-$job/label-1.png" ] || fail "make demo as root: no preview of job $job"
    done
else
    fail "make demo as root from a closed folder"
    show "$logs/root-demo"
fi
nothing_left "make demo as root"

step "root, closed folder: the tests that start private schedulers"
ctest --test-dir build -R '^(cupsd|system|tools|ppd)\.' -j "$(nproc)" >"$logs/root-ctest" 2>&1 ||
    { fail "scheduler tests as root from a closed folder"; show "$logs/root-ctest"; }
nothing_left "scheduler tests as root"

step "root: make install EMULATOR=ON, then make uninstall, into a staging tree"
stage=$base/stage
mkdir -p "$stage/usr/local/share/ppd/thermkit" "$stage/usr/local/bin"
before=$(tree "$stage")
if make install EMULATOR=ON DESTDIR="$stage" >"$logs/install" 2>&1; then
    serverbin=$(cups-config --serverbin)
    [ -x "$stage$serverbin/backend/thermemu" ] || fail "make install EMULATOR=ON: no thermemu backend"
    [ -x "$stage$serverbin/filter/thermfilter" ] || fail "make install EMULATOR=ON: no thermfilter"
else
    fail "make install EMULATOR=ON"
    show "$logs/install"
fi
make uninstall DESTDIR="$stage" >"$logs/uninstall" 2>&1 || { fail "make uninstall"; show "$logs/uninstall"; }
[ "$(tree "$stage")" = "$before" ] || fail "the staging tree after uninstall is not as it was: $(tree "$stage")"
nothing_left "make install and uninstall"
cd /

# --- as an ordinary user
step "ordinary user: create $user with a checkout in its home"
useradd -m -s /bin/sh "$user"
made_user=yes
home=$(getent passwd "$user" | cut -d: -f6)
git clone -q "$repo" "$home/thermkit"
chown -R "$user:" "$home/thermkit"

# The PATH Debian's login gives the user (/etc/profile, its ~/.profile):
# without /usr/sbin, where lpadmin, lpinfo and cupsd live.
login_path=$(setpriv --reuid="$user" --regid="$user" --init-groups \
    env -i HOME="$home" USER="$user" LOGNAME="$user" sh -l -c 'printf %s "$PATH"')
case :$login_path: in
*:/usr/sbin:* | *:/sbin:*) fail "the login PATH of $user holds /usr/sbin or /sbin: $login_path" ;;
esac

# Runs a command as the user in its checkout, with a login's plain environment.
as_user() {
    setpriv --reuid="$user" --regid="$user" --init-groups \
        env -i HOME="$home" USER="$user" LOGNAME="$user" LANG=C.UTF-8 TMPDIR="$TMPDIR" \
        PATH="${user_path:-}$login_path" \
        sh -c 'cd "$HOME/thermkit" && exec "$@"' sh "$@"
}

step "ordinary user: with packages missing, make, make check and make demo stop before building"
# A package database that knows none of the packages.
nodeps=$base/nodeps
mkdir -m 0755 "$nodeps"
printf '#!/bin/sh\nexit 1\n' >"$nodeps/dpkg-query"
chmod 0755 "$nodeps/dpkg-query"
for target in all check demo; do
    if user_path=$nodeps: as_user make "$target" >"$logs/nodeps-$target" 2>&1; then
        fail "make $target with packages missing succeeded"
    fi
    grep -q "^  apt-get update && apt-get install -y --no-install-recommends .*libcups2-dev" "$logs/nodeps-$target" ||
        { fail "make $target with packages missing does not name the apt-get line root itself runs"; show "$logs/nodeps-$target"; }
    [ ! -e "$home/thermkit/build" ] || fail "make $target with packages missing began to build"
done

step "ordinary user: make check"
as_user make check >"$logs/user-check" 2>&1 || { fail "make check as $user"; show "$logs/user-check"; }
nothing_left "make check as an ordinary user"

step "ordinary user: make demo"
if as_user make demo >"$logs/user-demo" 2>&1; then
    owner=$(stat -c %U "$home/thermkit/out/demo/printed/job-1/stream" 2>/dev/null || echo none)
    [ "$owner" = "$user" ] || fail "make demo as $user: the results belong to $owner"
    grep -q "filters and backends run as $user" "$logs/user-demo" ||
        fail "make demo as $user does not say who runs the filters"
else
    fail "make demo as $user"
    show "$logs/user-demo"
fi
nothing_left "make demo as an ordinary user"
stray=$(find /tmp -maxdepth 1 -user "$user")
[ -z "$stray" ] || fail "left in /tmp by $user: $stray"
# Processes of the user that still run (a zombie holds nothing: it only
# waits for init to collect it).
user_processes() {
    ps -u "$user" -o pid=,stat=,args= 2>/dev/null | awk '$2 !~ /^Z/'
}
i=0
while [ $i -lt 50 ] && [ -n "$(user_processes)" ]; do
    sleep 0.1
    i=$((i + 1))
done
[ -z "$(user_processes)" ] || fail "processes of $user still run: $(user_processes)"

if [ $failures -ne 0 ]; then
    echo "checkout_test: $failures failed"
    exit 1
fi
echo "checkout_test: the README's commands work as root from a closed folder and as an ordinary user"
