#!/bin/sh
# The kit's Debian packages on a clean Debian system of the release they were
# built for (THERMKIT_DEBIAN_RELEASE, default this machine's own: bookworm,
# trixie). lintian checks each package here; then, in a minimal tree of that
# release that debootstrap makes, apt
# installs them with their dependencies from the archive. They are removed,
# the tree's own CUPS scheduler is started by hand on a loopback port (never
# the host's), and they are installed again under it: it lists the kit's
# PPDs, the packaged queue tools make queues for the emulated printer, labels
# print through them. The printer application is started as its service's
# unit says, as root in the tree (on another loopback port if the unit's is
# taken): it answers IPP on the loopback interface only and prints a label to
# its emulated printer. apt-get purge takes every file of the kit away, the
# application's state and spool included. Last, the source is built in the
# tree from its build dependencies alone, without a network.
#
#   sh tests/packages/check-packages.sh DEB-DIR     (as root: make check-packages)
#
# The tree is made in out/check-packages/root and removed at the end; the
# logs stay in out/check-packages/. THERMKIT_DEBIAN_MIRROR names the archive
# (default http://deb.debian.org/debian, the security updates from
# THERMKIT_DEBIAN_SECURITY, default http://deb.debian.org/debian-security).
set -eu

root=$(cd "$(dirname "$0")/../.." && pwd)
debs=${1:?usage: check-packages.sh DEB-DIR}
case $debs in /*) ;; *) debs=$root/$debs ;; esac
mirror=${THERMKIT_DEBIAN_MIRROR:-http://deb.debian.org/debian}
security=${THERMKIT_DEBIAN_SECURITY:-http://deb.debian.org/debian-security}
# shellcheck disable=SC1091
release=${THERMKIT_DEBIAN_RELEASE:-$(. /etc/os-release && echo "${VERSION_CODENAME:-}")}
[ -n "$release" ] || { echo "check-packages: no release codename in /etc/os-release: set THERMKIT_DEBIAN_RELEASE" >&2; exit 2; }
work=$root/out/check-packages
tree=$work/root
logs=$work
packages="printer-driver-thermkit thermkit-emulator thermkit-printer-app"
passed=0
failed=0
cupsd_pid=
app_pid=
tree_server=

pass() {
    passed=$((passed + 1))
    echo "ok: $*"
}

fail() {
    failed=$((failed + 1))
    echo "FAIL: $*"
}

# Ends the run at once: what follows needs what just failed.
abort() {
    fail "$*"
    echo "$passed passed, $failed failed"
    exit 1
}

# The last lines of a log, indented, for a failure's context.
show() {
    echo "    --- last lines of $1"
    tail -n "${2:-25}" "$1" 2>/dev/null | sed 's/^/    /'
}

# Mount points at or below the tree, deepest first.
mounts_in_tree() {
    awk -v t="$tree" '$5 == t || index($5, t "/") == 1 { print $5 }' /proc/self/mountinfo | sort -r
}

cleanup() {
    if [ -n "$app_pid" ]; then
        kill "$app_pid" 2>/dev/null || true
        wait "$app_pid" 2>/dev/null || true
        app_pid=
    fi
    if [ -n "$cupsd_pid" ]; then
        kill "$cupsd_pid" 2>/dev/null || true
        wait "$cupsd_pid" 2>/dev/null || true
        cupsd_pid=
    fi
    for m in $(mounts_in_tree); do
        umount "$m" 2>/dev/null || umount -l "$m" || true
    done
    # Never remove a tree that still has something mounted in it.
    if [ -d "$tree" ]; then
        if [ -z "$(mounts_in_tree)" ]; then
            rm -rf "$tree"
        else
            echo "check-packages: left $tree in place: still mounted: $(mounts_in_tree)" >&2
        fi
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A command inside the tree, with an environment of its own.
in_tree() {
    chroot "$tree" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
        LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive ${tree_server:+CUPS_SERVER=$tree_server} "$@"
}

# Every path in the tree but /proc, relative to it, sorted.
snapshot() {
    (cd "$tree" && find . -path ./proc -prune -o -print) | sed 's|^\.||' | grep -v '^$' | LC_ALL=C sort
}

[ "$(id -u)" -eq 0 ] || abort "run as root: debootstrap, chroot and the scheduler need it"
for tool in debootstrap lintian chroot mount; do
    command -v $tool >/dev/null 2>&1 || abort "$tool not found (sh scripts/install-deps.sh packages)"
done
files=
for p in $packages; do
    set -- "$debs/${p}"_*.deb
    [ $# -eq 1 ] && [ -f "$1" ] || abort "want one $debs/${p}_*.deb, found: $*"
    files="$files $1"
done

mkdir -p "$work"

# --- lintian, on the host -------------------------------------------------
for f in $files; do
    name=$(basename "$f")
    if lintian --fail-on error,warning "$f" >"$logs/lintian-$name.log" 2>&1; then
        pass "lintian reports no error and no warning on $name"
    else
        fail "lintian on $name"
        sed 's/^/    /' "$logs/lintian-$name.log"
    fi
done

# --- a clean Debian of the release ------------------------------------------
cleanup
echo "making a minimal $release tree from $mirror (log: $logs/debootstrap.log)"
if ! debootstrap --variant=minbase "$release" "$tree" "$mirror" >"$logs/debootstrap.log" 2>&1; then
    show "$logs/debootstrap.log"
    abort "debootstrap could not make the tree"
fi
cat >"$tree/etc/apt/sources.list" <<EOF
deb $mirror $release main
deb $mirror $release-updates main
deb $security $release-security main
EOF
# Maintainer scripts start no service: cups's would start a scheduler on the
# host's loopback port 631 (the tree shares the host's network).
printf '#!/bin/sh\nexit 101\n' >"$tree/usr/sbin/policy-rc.d"
chmod 0755 "$tree/usr/sbin/policy-rc.d"
# The loopback names an installed Debian system has in /etc/hosts: debootstrap
# writes none, and without it "localhost" would be looked up in the DNS.
# The machine's own name too, as the installer writes it: PAPPL looks it up.
[ -s "$tree/etc/hosts" ] ||
    printf '127.0.0.1\tlocalhost\n127.0.1.1\t%s\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' \
        "$(hostname)" >"$tree/etc/hosts"
mount -t proc proc "$tree/proc"
in_tree apt-get update >"$logs/apt-update.log" 2>&1 || { show "$logs/apt-update.log"; abort "apt-get update in the tree"; }
# CUPS's network backends stay off: discovery would send SNMP broadcasts and
# DNS-SD queries to the host's networks. socket is kept: Wi-Fi queues use it.
echo "cups cupsys/backend multiselect socket" | in_tree debconf-set-selections
# What the packages' dependencies leave when they are purged again is
# theirs (on Debian 13 the user sockets and alternatives of gnupg, which
# cups brings): they are installed and purged once before the clean tree's
# snapshot, so that only what the kit's packages leave counts below.
deps=$(for f in $files; do dpkg-deb -f "$f" Depends; done | tr ',' '\n' | sed 's/^ *//; s/ *$//' |
    grep -Ev "^($(echo $packages | tr ' ' '|'))( |$)" | grep -v '^$' | sort -u | paste -sd, - | sed 's/,/, /g')
in_tree apt-mark showmanual | LC_ALL=C sort >"$work/manual.list"
echo "installing and purging the packages' dependencies alone (log: $logs/apt-deps.log)"
in_tree apt-get satisfy -y --no-install-recommends "$deps" >"$logs/apt-deps.log" 2>&1 ||
    { show "$logs/apt-deps.log"; abort "apt-get satisfy of the packages' dependencies: $deps"; }
added=$(in_tree apt-mark showmanual | LC_ALL=C sort | LC_ALL=C comm -23 - "$work/manual.list")
# shellcheck disable=SC2086
[ -z "$added" ] || in_tree apt-mark auto $added >>"$logs/apt-deps.log" 2>&1
in_tree apt-get autoremove --purge -y >>"$logs/apt-deps.log" 2>&1 ||
    { show "$logs/apt-deps.log"; abort "apt-get autoremove --purge of the packages' dependencies"; }
# The purge of cups took its answer with it.
echo "cups cupsys/backend multiselect socket" | in_tree debconf-set-selections
snapshot >"$work/before.list"

# --- install --------------------------------------------------------------
mkdir -m 0755 "$tree/tmp/thermkit-debs"
in_tree_debs=
for f in $files; do
    install -m 0644 "$f" "$tree/tmp/thermkit-debs/"
    in_tree_debs="$in_tree_debs /tmp/thermkit-debs/$(basename "$f")"
done
echo "installing the packages and their dependencies (log: $logs/apt-install.log)"
# Without the recommended packages: what the packages depend on must be
# enough to print (and no discovery daemon such as avahi comes along).
# shellcheck disable=SC2086
in_tree apt-get install -y --no-install-recommends $in_tree_debs >"$logs/apt-install.log" 2>&1 ||
    { show "$logs/apt-install.log"; abort "apt-get install of the packages"; }
missing=
for p in $packages cups cups-filters; do
    in_tree dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -qx 'install ok installed' ||
        missing="$missing $p"
done
[ -z "$missing" ] || abort "not installed after apt-get install:$missing"
pass "apt-get install of the packages brings in their dependencies from the archive"
# A library the packages need but do not declare would fail here.
if in_tree thermview --help >/dev/null 2>&1 && in_tree ldd /usr/lib/cups/filter/thermfilter \
    /usr/lib/cups/backend/thermemu /usr/libexec/thermkit/queueinstall /usr/bin/thermkit >"$work/ldd.txt" 2>&1 &&
    ! grep -q 'not found' "$work/ldd.txt"; then
    pass "the packaged programs find every library they link"
else
    fail "a packaged program misses a library"
    sed 's/^/    /' "$work/ldd.txt"
fi
# The manual pages name the packages' folders, not a source install's.
pages="$tree/usr/share/man/man8/queueinstall.8.gz $tree/usr/share/man/man8/thermkit.8.gz
    $tree/usr/share/man/man8/thermfilter.8.gz"
# shellcheck disable=SC2086
if zcat $pages 2>/dev/null | grep -q '^\.IR /usr/share/thermkit ,' &&
    zcat $pages | grep -q '^ExecStart=/usr/bin/thermkit server' &&
    zcat $pages | grep -q 'lsb/usr/thermkit/Thermkit LT-20\.ppd' &&
    ! zcat $pages | grep -q '/usr/local\|lsb/local'; then
    pass "the packaged manual pages name the packages' folders"
else
    fail "a packaged manual page names other folders than the packages' (/usr/share/thermkit, /usr/bin, lsb/usr/thermkit/)"
    # shellcheck disable=SC2086
    zcat $pages 2>&1 | grep -n 'share/thermkit\|ExecStart=/\|/usr/local\|lsb/' | sed 's/^/    /'
fi
# Enabled on install, as dh_installsystemd does for a service (the tree
# runs no systemd, and policy-rc.d keeps it from being started).
unit=$(in_tree dpkg-query -L thermkit-printer-app | grep '/systemd/system/thermkit\.service$' || true)
wants=/etc/systemd/system/multi-user.target.wants/thermkit.service
# The link may name the unit by /lib, which Debian 13 has as an alias of
# /usr/lib.
target=$(readlink "$tree$wants" 2>/dev/null || true)
if [ -n "$unit" ] && [ -n "$target" ] && [ "$(realpath -m "$tree$target")" = "$(realpath -m "$tree$unit")" ]; then
    pass "installing thermkit-printer-app enables thermkit.service"
else
    fail "thermkit.service is not enabled after install: no link $wants to ${unit:-the unit} (the link: ${target:-none})"
fi
for backend in snmp dnssd mdns; do
    [ ! -e "$tree/usr/lib/cups/backend/$backend" ] ||
        abort "the tree's CUPS has its $backend backend: refusing to run discovery"
done

# --- the tree's scheduler, on a loopback port of its own -------------------
# shellcheck disable=SC2086
in_tree apt-get remove -y $packages >"$logs/apt-remove.log" 2>&1 ||
    { show "$logs/apt-remove.log"; abort "apt-get remove of the packages"; }
# True if some socket listens on TCP port $1 of any local address.
port_in_use() {
    hex=$(printf '%04X' "$1")
    cat /proc/net/tcp /proc/net/tcp6 2>/dev/null |
        awk -v p=":$hex" '$4 == "0A" && substr($2, length($2) - 4) == p { found = 1 } END { exit !found }'
}
port=
for _ in 1 2 3 4 5 6 7 8 9 10; do
    candidate=$(od -An -N2 -tu2 /dev/urandom | awk '{ print 20000 + $1 % 12000 }')
    port_in_use "$candidate" || { port=$candidate; break; }
done
[ -n "$port" ] || abort "no free loopback port"

# The system's configuration, with its TCP listener moved from port 631 to
# ours (the local socket is the tree's own), browsing off and a job's filter
# lines in the log.
test_dir=/tmp/thermkit-test
mkdir -p "$tree$test_dir" "$tree/run/cups"
sed -e "s/^Listen localhost:631\$/Listen 127.0.0.1:$port/" -e 's/^Browsing .*/Browsing No/' \
    -e 's/^LogLevel .*/LogLevel debug/' "$tree/etc/cups/cupsd.conf" >"$tree$test_dir/cupsd.conf"
if grep -Eq '^[[:space:]]*(Port|Listen)[[:space:]].*631' "$tree$test_dir/cupsd.conf" ||
    ! grep -qx "Listen 127.0.0.1:$port" "$tree$test_dir/cupsd.conf"; then
    grep -E '^[[:space:]]*(Port|Listen)' "$tree$test_dir/cupsd.conf" | sed 's/^/    /'
    abort "the tree's cupsd.conf listens otherwise than this test knows: not starting it"
fi
chroot "$tree" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
    /usr/sbin/cupsd -f -c "$test_dir/cupsd.conf" -s /etc/cups/cups-files.conf \
    >"$logs/cupsd.out" 2>&1 &
cupsd_pid=$!
tree_server=127.0.0.1:$port
i=0
until in_tree lpstat -r 2>/dev/null | grep -qx 'scheduler is running'; do
    i=$((i + 1))
    if [ $i -gt 150 ] || ! kill -0 "$cupsd_pid" 2>/dev/null; then
        show "$logs/cupsd.out"
        show "$tree/var/log/cups/error_log"
        abort "the tree's cupsd did not answer on 127.0.0.1:$port"
    fi
    sleep 0.2
done
echo "the tree's cupsd listens on 127.0.0.1:$port"

# --- a running scheduler picks the packages up --------------------------------
# They were removed before the scheduler started and come back under it: the
# filter, the PPDs and the backend are found without a restart.
before=$(in_tree lpinfo -m 2>/dev/null | grep -c '^lsb/usr/thermkit/' || true)
[ "$before" -eq 0 ] || abort "lpinfo -m lists $before kit PPDs with the packages removed"
# shellcheck disable=SC2086
in_tree apt-get install -y --no-install-recommends $in_tree_debs >"$logs/apt-reinstall.log" 2>&1 ||
    { show "$logs/apt-reinstall.log"; abort "the packages did not install again under the running scheduler"; }
pass "the packages install again under the running scheduler"
rm -rf "$tree/tmp/thermkit-debs"

ppds=$(in_tree dpkg-query -L printer-driver-thermkit | grep -c '^/usr/share/ppd/thermkit/.*\.ppd$' || true)
in_tree lpinfo -m >"$work/lpinfo-m.txt" 2>&1 || true
listed=$(grep -c '^lsb/usr/thermkit/.*\.ppd Thermkit ' "$work/lpinfo-m.txt" || true)
if [ "$ppds" -gt 0 ] && [ "$listed" -eq "$ppds" ]; then
    pass "lpinfo -m lists all $ppds PPDs of the package"
else
    fail "lpinfo -m lists $listed of the package's $ppds PPDs"
fi

# queueinstall finds the emulated printer through the scheduler's discovery.
in_tree queueinstall >"$work/queueinstall.out" 2>&1 || true
if in_tree lpstat -v 2>/dev/null | grep -q '^device for LT-20: thermemu://'; then
    pass "the packaged queueinstall makes a queue for the emulated printer"
else
    fail "queueinstall made no queue LT-20 on thermemu"
    sed 's/^/    /' "$work/queueinstall.out"
fi
# A queue made by hand from the driver lookup, as the web interface does.
if in_tree lpadmin -p byhand -E -v 'thermemu://emulated/2?serial=BYHAND' \
    -m 'lsb/usr/thermkit/Thermkit LT-101.ppd' >"$work/lpadmin.out" 2>&1; then
    pass "lpadmin -m makes a queue from a listed PPD"
else
    fail "lpadmin -m 'lsb/usr/thermkit/Thermkit LT-101.ppd'"
    sed 's/^/    /' "$work/lpadmin.out"
fi

# --- labels through the queues ----------------------------------------------
# The emulated printer saves into its default folder under CUPS's TempDir,
# private to the user it runs as (lp).
saved=/var/spool/cups/tmp/thermemu-$(in_tree id -u lp)
install -m 0644 "$root/scripts/sample-label.ps" "$tree$test_dir/"
in_tree gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -o "$test_dir/sample-label.pdf" \
    "$test_dir/sample-label.ps" || abort "ghostscript in the tree could not make the sample PDF"

# The share of black dots in a binary PBM, in percent.
ink() {
    tail -c +"$(($(head -n 2 "$1" | wc -c) + 1))" "$1" | od -An -v -tu1 |
        awk '{ for (i = 1; i <= NF; i++) { b = $i; while (b) { n += b % 2; b = int(b / 2) } t += 8 } }
             END { print t ? int(100 * n / t) : 0 }'
}

# queue, the stream's mode as thermview names it
for case in "LT-20 mode 1 (raw)" "byhand mode 4 (compressed)"; do
    queue=${case%% *}
    mode=${case#* }
    request=$(in_tree lp -d "$queue" -o media=50x30mm -t "check-packages" "$test_dir/sample-label.pdf" 2>&1) ||
        { fail "lp to $queue: $request"; continue; }
    job=${request#request id is "$queue"-}
    job=${job%% *}
    i=0
    until grep -Eq "\[Job $job\] (Job completed|Job stopped|Job aborted|.*canceled)" \
        "$tree/var/log/cups/error_log" 2>/dev/null; do
        i=$((i + 1))
        [ $i -le 300 ] || break
        sleep 0.2
    done
    view=$test_dir/view-$job
    if grep -q "\[Job $job\] Job completed" "$tree/var/log/cups/error_log" &&
        in_tree thermview -o "$view" "$saved/job-$job/stream" >"$work/thermview-$job.txt" 2>&1 &&
        grep -qx '1 page, [0-9]* bytes: valid stream' "$work/thermview-$job.txt" &&
        grep -q "BITMAP 0,0: 400 x 240 dots, 50 bytes per row, 12000 bytes, $mode" "$work/thermview-$job.txt" &&
        grep -qx '  complete: 240 rows' "$work/thermview-$job.txt" &&
        share=$(ink "$tree$view/page-1.pbm") && [ "$share" -ge 5 ] && [ "$share" -le 50 ]; then
        pass "a 50 x 30 mm label prints on $queue: its saved stream decodes to one whole label, $mode, ${share}% black"
    else
        fail "job $job on $queue did not print a label"
        grep -F "[Job $job]" "$tree/var/log/cups/error_log" | grep -E '^E |thermfilter|Emulated' |
            tail -n 15 | sed 's/^/    /'
        sed 's/^/    /' "$work/thermview-$job.txt" 2>/dev/null || true
    fi
done

in_tree queueremove >"$work/queueremove.out" 2>&1 || true
left=$(in_tree lpstat -v 2>/dev/null | wc -l)
if [ "$left" -eq 0 ]; then
    pass "the packaged queueremove takes every kit queue away"
else
    fail "$left queues left after queueremove"
fi
kill "$cupsd_pid"
wait "$cupsd_pid" 2>/dev/null || true
cupsd_pid=
tree_server=

# --- the printer application, as its service starts it ------------------------
# ExecStart and Environment of the packaged unit, run as root in the tree as
# systemd would run them; only a port that is taken is swapped for a spare one.
if ! in_tree getent ahosts localhost >"$work/localhost.txt" 2>&1 ||
    grep -v -E '^(127\.[0-9.]+|::1)[[:space:]]' "$work/localhost.txt" | grep -q .; then
    sed 's/^/    /' "$work/localhost.txt"
    abort "localhost is not only the loopback interface in the tree: not starting the application"
fi
exec_line=$(sed -n 's/^ExecStart=//p' "$tree$unit")
environment=$(sed -n 's/^Environment=//p' "$tree$unit")
app_port=$(echo "$exec_line" | sed -n 's/.*server-port=\([0-9]*\).*/\1/p')
[ -n "$app_port" ] || abort "the unit's ExecStart names no server-port: $exec_line"
if port_in_use "$app_port"; then
    unit_port=$app_port
    app_port=
    for _ in 1 2 3 4 5 6 7 8 9 10; do
        candidate=$(od -An -N2 -tu2 /dev/urandom | awk '{ print 20000 + $1 % 12000 }')
        port_in_use "$candidate" || { app_port=$candidate; break; }
    done
    [ -n "$app_port" ] || abort "no free loopback port for the application"
    exec_line=$(echo "$exec_line" | sed "s/server-port=$unit_port/server-port=$app_port/")
    echo "port $unit_port of the unit is taken here: the application gets $app_port"
fi
echo "starting the application as its unit says: $exec_line"
# systemd makes the unit's runtime folder (RuntimeDirectory=thermkit).
mkdir -p "$tree/run/thermkit"
chmod 0700 "$tree/run/thermkit"
# shellcheck disable=SC2086
chroot "$tree" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 $environment \
    $exec_line >"$logs/thermkit.out" 2>&1 &
app_pid=$!
system_uri=ipp://127.0.0.1:$app_port/ipp/system
i=0
until ipptool -q -T 2 "$system_uri" "$root/dist/tests/get-system-attributes.test" 2>/dev/null; do
    i=$((i + 1))
    if [ $i -gt 100 ] || ! kill -0 "$app_pid" 2>/dev/null; then
        show "$logs/thermkit.out"
        abort "the application of the unit's ExecStart does not answer on $system_uri"
    fi
    sleep 0.2
done
pass "the application started as its unit says answers Get-System-Attributes on $system_uri"
listening=$(sh "$root/dist/tests/listen-addresses.sh" "$app_pid")
beyond=$(echo "$listening" | grep -v -e '^127\.' -e '^::1 ' || true)
if [ -n "$listening" ] && [ -z "$beyond" ]; then
    pass "it listens on the loopback interface only: $(echo "$listening" | tr '\n' ' ')"
else
    fail "the application listens beyond the loopback interface: $(echo "$listening" | tr '\n' ' ')"
fi
# Root's commands reach the service through its local socket, /run/thermkit.sock.
if in_tree thermkit add -d LT-20 -m thermkit_lt-20 -v thermemu://emulated/app >"$work/thermkit-add.out" 2>&1 &&
    ipptool -q -T 5 "ipp://127.0.0.1:$app_port/ipp/print/LT-20" get-printer-attributes.test; then
    pass "thermkit add makes a printer on the service that answers Get-Printer-Attributes"
else
    fail "thermkit add -d LT-20 on the service"
    sed 's/^/    /' "$work/thermkit-add.out"
fi
app_saved=/var/lib/thermkit/thermemu/LT-20/job-1
in_tree thermkit submit -d LT-20 -o media=om_50x30mm_50x30mm "$test_dir/sample-label.pdf" \
    >"$work/thermkit-submit.out" 2>&1 || true
i=0
until [ -f "$tree$app_saved/summary" ]; do
    i=$((i + 1))
    [ $i -le 150 ] || break
    sleep 0.2
done
view=$test_dir/view-app
if in_tree thermview -o "$view" "$app_saved/stream" >"$work/thermview-app.txt" 2>&1 &&
    grep -qx '1 page, [0-9]* bytes: valid stream' "$work/thermview-app.txt" &&
    grep -q "BITMAP 0,0: 400 x 240 dots, 50 bytes per row, 12000 bytes, mode 1 (raw)" "$work/thermview-app.txt" &&
    share=$(ink "$tree$view/page-1.pbm") && [ "$share" -ge 5 ] && [ "$share" -le 50 ]; then
    pass "a 50 x 30 mm label prints through the application: its emulated printer saved one whole label, ${share}% black"
else
    fail "the sample label did not print through the application"
    sed 's/^/    /' "$work/thermkit-submit.out" "$work/thermview-app.txt" 2>/dev/null || true
    show "$logs/thermkit.out" 10
fi
# Stopped as systemd stops it, it keeps its printer in its state folder.
kill -TERM "$app_pid"
i=0
while kill -0 "$app_pid" 2>/dev/null && [ $i -lt 100 ]; do
    i=$((i + 1))
    sleep 0.1
done
kill -0 "$app_pid" 2>/dev/null && fail "the application did not stop on SIGTERM"
wait "$app_pid" 2>/dev/null || true
app_pid=
if grep -q 'name="LT-20"' "$tree/var/lib/thermkit/thermkit.state" 2>/dev/null; then
    pass "stopped, the application keeps its printer in /var/lib/thermkit/thermkit.state"
else
    fail "no printer LT-20 in /var/lib/thermkit/thermkit.state after the application stopped"
fi
# The unit's hardening as systemd rates it (lower is better), held at the
# README's rating.
held=1.8
rating=$(systemd-analyze security --offline=true "$tree$unit" 2>/dev/null |
    sed -n 's/.*Overall exposure level for .*: \([0-9.]*\).*/\1/p')
if awk -v r="$rating" -v h="$held" 'BEGIN { exit !(r != "" && r + 0 <= h + 0) }'; then
    pass "systemd-analyze security rates the installed unit $rating (held at $held)"
else
    fail "systemd-analyze security rates the installed unit ${rating:-(no rating)}, above $held"
fi
rm -rf "${tree:?}$test_dir"

# --- purge --------------------------------------------------------------------
in_tree dpkg-query -L $packages | grep '^/.' | grep -vx '/\.' | LC_ALL=C sort -u >"$work/owned.list"
# shellcheck disable=SC2086
in_tree apt-get purge -y $packages >"$logs/apt-purge.log" 2>&1 || { show "$logs/apt-purge.log"; abort "apt-get purge"; }
# What every package still installed owns.
cat "$tree"/var/lib/dpkg/info/*.list | LC_ALL=C sort -u >"$work/others.list"
left=$(while IFS= read -r p; do
    if [ -e "$tree$p" ] || [ -L "$tree$p" ]; then echo "$p"; fi
done <"$work/owned.list" | LC_ALL=C comm -23 - "$work/others.list")
[ -e "$tree$saved" ] && left="$left $saved (the emulator's saved jobs)"
for p in /var/lib/thermkit /var/lib/thermkit.state /var/spool/thermkit "$wants"; do
    if [ -e "$tree$p" ] || [ -L "$tree$p" ]; then left="$left $p"; fi
done
if [ -z "$left" ]; then
    pass "apt-get purge of the packages leaves none of their files, nor the emulator's saved jobs, nor the application's state, spool and service link"
else
    fail "left after apt-get purge: $left"
fi

# Then the dependencies go as well, and the tree is compared with the clean
# one. New paths that a package still installed owns are its own; of the
# rest, these are the system's records of what happened:
#   /var/lib/dpkg/   dpkg's database: the purged packages' records, cups's
#                    statoverride entries and their backup
#   /var/lib/apt/    apt's record of which packages were installed automatically
#   /var/cache/apt/  apt's downloads and their lock
#   /var/log/apt/    apt's logs of the install and the purges
#   /run/            run-time state (adduser's lock file), a tmpfs on a booted system
#   /etc/gshadow-    the backup the shadow tools keep when cups's scripts add
#                    the lpadmin group, which stays, as groups do on purge
#   /var/cache/fontconfig/  the font cache that fontconfig writes for any
#                    program rendering as root (here poppler in the printer
#                    application); the fontconfig package keeps and clears it
in_tree apt-get autoremove --purge -y >"$logs/apt-autoremove.log" 2>&1 ||
    { show "$logs/apt-autoremove.log"; abort "apt-get autoremove --purge"; }
cat "$tree"/var/lib/dpkg/info/*.list | LC_ALL=C sort -u >"$work/others.list"
snapshot >"$work/after.list"
LC_ALL=C comm -13 "$work/before.list" "$work/after.list" | LC_ALL=C comm -23 - "$work/others.list" |
    grep -Ev '^(/var/lib/dpkg|/var/lib/apt|/var/cache/apt|/var/log/apt|/var/cache/fontconfig|/run)(/|$)|^/etc/gshadow-$' \
        >"$work/new-files.list" || true
if [ ! -s "$work/new-files.list" ]; then
    pass "after the purge and autoremove the tree holds no new file but the system's records"
else
    fail "new in the tree after purge and autoremove (see $work/new-files.list):"
    head -n 20 "$work/new-files.list" | sed 's/^/    /'
fi

# --- the source builds in the clean tree ---------------------------------------
# From the build dependencies debian/control names and nothing else, with no
# network at all, into packages that hold the same files as make deb's.
build_deps=$(awk '/^Build-Depends:/ { f = 1; sub(/^Build-Depends:/, ""); print; next }
    f && /^[ \t]/ { print; next } { f = 0 }' "$root/debian/control" | tr -s ' \t\n' ' ')
echo "installing build-essential and the build dependencies (log: $logs/apt-build-deps.log)"
in_tree apt-get satisfy -y --no-install-recommends "build-essential, $build_deps" \
    >"$logs/apt-build-deps.log" 2>&1 || { show "$logs/apt-build-deps.log"; abort "apt-get satisfy of the build dependencies"; }
sh "$root/scripts/copy-source.sh" "$tree/tmp/thermkit-build/thermkit"
echo "building the packages in the tree without a network (log: $logs/tree-build.log)"
if unshare --net chroot "$tree" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
    LANG=C.UTF-8 DEB_BUILD_OPTIONS=noautodbgsym sh -c \
    "cd /tmp/thermkit-build/thermkit && dpkg-buildpackage -us -uc -b -J$(nproc)" \
    >"$logs/tree-build.log" 2>&1; then
    same=yes
    for f in $files; do
        name=$(basename "$f")
        built=$tree/tmp/thermkit-build/$name
        # mode, owner and path of every entry
        dpkg-deb -c "$f" | awk '{ $3 = $4 = $5 = ""; print }' >"$work/contents-host.txt"
        dpkg-deb -c "$built" 2>/dev/null | awk '{ $3 = $4 = $5 = ""; print }' >"$work/contents-tree.txt" || true
        if ! cmp -s "$work/contents-host.txt" "$work/contents-tree.txt"; then
            same=
            echo "    $name differs:"
            diff "$work/contents-host.txt" "$work/contents-tree.txt" | head -n 10 | sed 's/^/    /'
        fi
    done
    if [ -n "$same" ]; then
        pass "the source builds in the clean tree from its build dependencies, without a network, into the same files"
    else
        fail "the packages built in the clean tree hold other files than make deb's"
    fi
else
    show "$logs/tree-build.log" 40
    fail "dpkg-buildpackage in the clean tree, without a network"
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
