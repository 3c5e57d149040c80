#!/bin/sh
# Installs the Debian packages thermkit needs. Safe to run again: it only
# installs what is missing.
#
#   sh scripts/install-deps.sh            to build, test, benchmark and run the demo
#   sh scripts/install-deps.sh packages   that, and Debian's packaging tools
#                                         for make deb and make check-packages
set -eu

PACKAGES="make g++ cmake pkg-config git
libcups2-dev libcupsimage2-dev liblzo2-dev libpng-dev
libpappl-dev libpam0g-dev libpoppler-cpp-dev libjpeg-dev cups-ipp-utils chromium iproute2
libavahi-client-dev avahi-daemon avahi-utils dbus-daemon
libgtest-dev libgmock-dev libbenchmark-dev
cups cups-client cups-ppdc cups-filters ghostscript poppler-utils groff-base
fakeroot clang libclang-rt-14-dev"

case ${1:-build} in
build) ;;
packages) PACKAGES="$PACKAGES dpkg-dev debhelper lintian debootstrap" ;;
*)
    echo "install-deps: unknown group '$1' (build or packages)" >&2
    exit 2
    ;;
esac

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
        missing="$missing $p"
    fi
done

if [ -z "$missing" ]; then
    exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
    echo "thermkit needs these Debian packages:$missing" >&2
    echo "Run as root:" >&2
    echo "  apt-get update && apt-get install -y$missing" >&2
    exit 1
fi

echo "Installing:$missing"
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
# shellcheck disable=SC2086
apt-get install -y -q --no-install-recommends $missing
