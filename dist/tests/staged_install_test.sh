#!/bin/sh
# The staged install tree (DESTDIR) holds every file in its place, its PPDs
# pass cupstestppd, the tools' wrappers start them where ppds/ is, the
# printer application's service starts the installed program, and the
# uninstall rule takes everything away again.
#
#   staged_install_test.sh BUILD-DIR PREFIX CUPS-SERVERBIN EMULATOR(ON|OFF) SYSTEMD-UNIT-DIR
set -eu

build=$1
prefix=$2
serverbin=$3
emulator=$4
unitdir=$5
here=$(cd "$(dirname "$0")" && pwd)
stage=$(mktemp -d "${TMPDIR:-/tmp}/thermkit-stage.XXXXXX")
# The default component keeps its own manifest: a real install's
# install_manifest.txt is left as it was.
manifest=$build/install_manifest_Unspecified.txt
trap 'rm -rf "$stage" "$stage.driverd" "$stage.unit" "$manifest"' EXIT
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

DESTDIR=$stage cmake --install "$build" --component Unspecified >"$stage.log" 2>&1 ||
    { cat "$stage.log"; rm -f "$stage.log"; echo "FAIL: cmake --install"; exit 1; }
rm -f "$stage.log"

# kind path: x executable file, f plain file, l symbolic link
expect() {
    kind=$1
    path=$stage$2
    case $kind in
    x) [ -f "$path" ] && [ -x "$path" ] || fail "no executable $2" ;;
    f) [ -f "$path" ] && [ ! -L "$path" ] || fail "no file $2" ;;
    l) [ -L "$path" ] || fail "no link $2" ;;
    esac
}

while read -r kind path; do
    expect "$kind" "$path"
done <<FILES
x $serverbin/filter/thermfilter
x $prefix/bin/thermview
x $prefix/bin/thermkit
f $unitdir/thermkit.service
x $prefix/sbin/queueinstall
x $prefix/sbin/queueremove
x $prefix/libexec/thermkit/queueinstall
x $prefix/libexec/thermkit/queueremove
l $prefix/share/thermkit/ppds
f $prefix/share/man/man1/thermview.1
f $prefix/share/man/man8/thermfilter.8
f $prefix/share/man/man8/queueinstall.8
f $prefix/share/man/man8/queueremove.8
f $prefix/share/man/man8/thermemu.8
f $prefix/share/man/man8/thermkit.8
FILES
case $emulator in
ON | on | 1 | YES | yes | TRUE | true) expect x "$serverbin/backend/thermemu" ;;
*) [ ! -e "$stage$serverbin/backend/thermemu" ] || fail "thermemu installed without THERMKIT_INSTALL_EMULATOR" ;;
esac

# The filter may be neither group- nor world-writable, or cupsd refuses it.
perms=$(stat -c %a "$stage$serverbin/filter/thermfilter")
[ "$perms" = 755 ] || fail "thermfilter has mode $perms, not 755"

# Every PPD of the build, in the folder CUPS's driver lookup reads.
ppddir=$stage$prefix/share/ppd/thermkit
built=$(ls "$build/ppds" | wc -l)
staged=$(ls "$ppddir" 2>/dev/null | wc -l)
[ "$built" -gt 0 ] && [ "$built" -eq "$staged" ] || fail "$staged PPDs staged, $built built"
# cupstestppd also wants the filter root-owned, as an install by root makes
# it: a user other than root runs it under fakeroot, where its files are root's.
as_root=
[ "$(id -u)" -eq 0 ] || as_root=fakeroot
for ppd in "$ppddir"/*.ppd; do
    # -R: the filter the PPD names must be in the staged ServerBin.
    $as_root cupstestppd -q -R "$stage" "$ppd" || fail "cupstestppd: $ppd"
done

# CUPS's driver lookup (cups-driverd, behind lpinfo -m and lpadmin -m) lists
# them: it reads CUPS_DATADIR/model, here a link to the staged ppd folder.
mkdir -p "$stage.driverd/cache"
ln -s "$stage$prefix/share/ppd" "$stage.driverd/model"
listed=$(CUPS_DATADIR=$stage.driverd CUPS_CACHEDIR=$stage.driverd/cache \
    "$serverbin/daemon/cups-driverd" list 1 0 "" 2>/dev/null |
    grep -a -o 'thermkit/[^/]*\.ppd' | sort -u | wc -l)
rm -rf "$stage.driverd"
[ "$listed" -eq "$built" ] || fail "cups-driverd lists $listed of the $built PPDs"

# The tools find ppds/ from their data folder: the link resolves inside the tree.
[ "$(ls "$stage$prefix/share/thermkit/ppds/" | wc -l)" -eq "$built" ] ||
    fail "share/thermkit/ppds does not lead to the PPDs"
for tool in queueinstall queueremove; do
    wrapper=$stage$prefix/sbin/$tool
    grep -qx "cd '$prefix/share/thermkit'" "$wrapper" || fail "$tool does not start in share/thermkit"
    grep -qx "exec '$prefix/libexec/thermkit/$tool' \"\$@\"" "$wrapper" || fail "$tool does not run the program"
    sh -n "$wrapper" || fail "$tool wrapper is not valid sh"
done
# The service runs the installed program, and systemd takes its unit.
unit=$stage$unitdir/thermkit.service
grep -q "^ExecStart=$prefix/bin/thermkit server " "$unit" || fail "thermkit.service does not start $prefix/bin/thermkit"
if command -v systemd-analyze >/dev/null 2>&1; then
    # The host's units beside a copy whose ExecStart is the staged program.
    mkdir -p "$stage.unit"
    sed "s|^ExecStart=$prefix/|ExecStart=$stage$prefix/|" "$unit" >"$stage.unit/thermkit.service"
    # It warns of unknown keys and still succeeds: any word counts.
    warnings=$(systemd-analyze verify --man=no "$stage.unit/thermkit.service" 2>&1) &&
        [ -z "$warnings" ] || fail "systemd-analyze verify thermkit.service: $warnings"
    rm -rf "$stage.unit"
fi
for page in "$stage$prefix"/share/man/man*/*; do
    warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
    [ -z "$warnings" ] || fail "$page: $warnings"
done

# Uninstall: nothing of the kit is left, its own folders are gone.
DESTDIR=$stage sh "$here/../uninstall.sh" "$manifest" >/dev/null
left=$(find "$stage" ! -type d | head -n 5)
[ -z "$left" ] || fail "left after uninstall: $left"
for dir in "$prefix/share/ppd/thermkit" "$prefix/share/thermkit" "$prefix/libexec/thermkit"; do
    [ ! -d "$stage$dir" ] || fail "$dir/ left after uninstall"
done

if [ $failures -ne 0 ]; then
    echo "$failures failed"
    exit 1
fi
echo "staged install: every file in place, PPDs pass cupstestppd, uninstall leaves nothing"
