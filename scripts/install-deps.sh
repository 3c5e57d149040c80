#!/bin/sh
# Installs the Debian packages of the groups named, or names the apt-get
# line to run when not root. Safe to run again: it only installs what is
# missing. Each make target asks for the groups it needs:
#
#   build      the compiler, CMake and the libraries: make, make install.
#              The libraries are debian/control's Build-Depends, the one
#              list of them.
#   test       CUPS's scheduler and filters, ghostscript, poppler-utils,
#              GoogleTest, Google Benchmark, chromium, systemd-analyze:
#              make check, make demo, make bench
#   sanitize   clang and its sanitizer runtime: make check-asan, make fuzz
#   packages   Debian's packaging tools, debootstrap and systemd-analyze:
#              make deb, make check-packages
#
#   sh scripts/install-deps.sh [GROUP...]         (default: build)
#   sh scripts/install-deps.sh --list [GROUP...]  prints the packages only
#
# Names are the release's own, without version numbers: libclang-rt-dev is
# the runtime of the release's default clang, pkgconf is pkg-config on both
# Debian 12 and 13.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
list=
if [ "${1:-}" = --list ]; then
    list=yes
    shift
fi
[ $# -gt 0 ] || set -- build

# debian/control's Build-Depends without versions, architecture
# qualifiers, or debhelper-compat (which debhelper in the packages group
# provides).
build_depends() {
    awk '/^Build-Depends:/ { f = 1; sub(/^Build-Depends:/, ""); print; next }
         f && /^[ \t]/ { print; next } { f = 0 }' "$root/debian/control" |
        tr ',' '\n' | sed -e 's/([^)]*)//g' -e 's/\[[^]]*\]//g' -e 's/:[a-z]*//g' -e 's/[[:space:]]//g' |
        grep -v -e '^$' -e '^debhelper-compat$'
}

PACKAGES=
for group in "$@"; do
    case $group in
    build) add="g++ make $(build_depends)" ;;
    test) add="cups cups-client cups-filters cups-ipp-utils ghostscript poppler-utils
               libgtest-dev libgmock-dev libbenchmark-dev chromium iproute2 groff-base fakeroot git
               systemd avahi-daemon avahi-utils dbus-daemon" ;;
    sanitize) add="clang libclang-rt-dev" ;;
    packages) add="build-essential dpkg-dev debhelper fakeroot lintian debootstrap systemd" ;;
    *)
        echo "install-deps: unknown group '$group' (build, test, sanitize or packages)" >&2
        exit 2
        ;;
    esac
    PACKAGES="$PACKAGES $add"
done
# Each name once, in the order given.
PACKAGES=$(echo $PACKAGES | tr ' ' '\n' | awk '!seen[$0]++' | tr '\n' ' ')

if [ -n "$list" ]; then
    echo $PACKAGES
    exit 0
fi

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
        missing="$missing $p"
    fi
done

if [ -z "$missing" ]; then
    exit 0
fi

# One line, for root's own install below and for the one a user is told.
install="apt-get install -y --no-install-recommends$missing"
if [ "$(id -u)" -ne 0 ]; then
    echo "thermkit needs these Debian packages ($*):$missing" >&2
    echo "Run as root:" >&2
    echo "  apt-get update && $install" >&2
    exit 1
fi

echo "Installing ($*):$missing"
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
$install -q
