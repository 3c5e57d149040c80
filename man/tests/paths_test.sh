#!/bin/sh
# The manual pages name the folders of the install they come with: the
# source configured as the Debian packages configure it (prefix /usr) gives
# pages that name /usr/share/thermkit, /usr/bin/thermkit and the drivers
# lsb/usr/thermkit/..., another prefix pages that name its folders, and the
# build tree under test pages that name its own prefix's.
# usage: paths_test.sh SOURCE-DIR BUILD-DIR
set -u
src=$1
build=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/man-paths.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# $1: folder of the configured pages, $2: prefix, $3: the unit folder.
check_pages() {
    dir=$1 prefix=$2 unitdir=$3
    for page in thermfilter.8 queueinstall.8 queueremove.8 thermemu.8 thermkit.8; do
        [ -f "$dir/$page" ] || { fail "no configured $page in $dir"; continue; }
        ! grep -n '@[A-Z_]*@' "$dir/$page" || fail "$page keeps a placeholder"
    done
    grep -q "^\.IR\{0,1\} $prefix/share/thermkit" "$dir/queueinstall.8" ||
        fail "queueinstall.8 does not name $prefix/share/thermkit"
    grep -n 'share/thermkit' "$dir/queueinstall.8" | grep -v " $prefix/share/thermkit" &&
        fail "queueinstall.8 names another data folder than $prefix/share/thermkit"
    grep -q "^ExecStart=$prefix/bin/thermkit server" "$dir/thermkit.8" ||
        fail "thermkit.8's drop-in does not start $prefix/bin/thermkit"
    grep -q "^\.I $unitdir/thermkit.service" "$dir/thermkit.8" ||
        fail "thermkit.8 does not name the unit $unitdir/thermkit.service"
    case $prefix in
    /usr) lsb=lsb/usr/thermkit/ ;;
    /usr/local) lsb=lsb/local/thermkit/ ;;
    *) lsb= ;;
    esac
    if [ -n "$lsb" ]; then
        grep -q "^\.RI \\\\%$lsb NAME \.ppd$" "$dir/thermfilter.8" ||
            fail "thermfilter.8 does not name the drivers $lsb..."
        grep -n 'lsb/' "$dir"/*.8 | grep -v "$lsb" && fail "a page names drivers other than $lsb..."
    fi
    if [ "$prefix" != /usr/local ]; then
        grep -n '/usr/local' "$dir"/*.8 | grep -v "driver lookup does not read" &&
            fail "pages for the prefix $prefix name /usr/local"
    fi
}

# As debian/rules configures the packages.
cmake -S "$src" -B "$work/usr" -DCMAKE_INSTALL_PREFIX=/usr -DTHERMKIT_TESTS=OFF \
    -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON -DTHERMKIT_SYSTEMD_UNIT_DIR=/lib/systemd/system \
    >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; fail "configure with prefix /usr"; }
check_pages "$work/usr/man" /usr /lib/systemd/system

# A prefix whose PPDs CUPS does not read: no driver names at all.
cmake -S "$src" -B "$work/opt" -DCMAKE_INSTALL_PREFIX=/opt/kit -DTHERMKIT_TESTS=OFF \
    -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON -DTHERMKIT_SYSTEMD_UNIT_DIR=/opt/kit/units \
    >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; fail "configure with prefix /opt/kit"; }
check_pages "$work/opt/man" /opt/kit /opt/kit/units
grep -n 'lsb/' "$work/opt/man"/*.8 && fail "pages for the prefix /opt/kit name drivers"
grep -q "driver lookup does not" "$work/opt/man/thermfilter.8" ||
    fail "thermfilter.8 for the prefix /opt/kit does not say CUPS cannot find its PPDs"

# The build tree under test, with whatever prefix it was given.
cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
check_pages "$build/man" "$(cache CMAKE_INSTALL_PREFIX)" "$(cache THERMKIT_SYSTEMD_UNIT_DIR)"

[ "$failed" -eq 0 ] && echo "paths_test: the manual pages name the folders of their install"
exit "$failed"
