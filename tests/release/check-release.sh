#!/bin/sh
# The kit on another Debian release than this machine's: in a minimal tree of
# RELEASE that debootstrap makes, as root, from a copy of the source, the
# dependency script installs the groups that make check and make deb need
# from the release's own archive, make check runs every test (with
# THERMKIT_REQUIRE_ALL as given: CI sets it), make demo prints its labels,
# and make deb builds the packages for that release. Then check-packages
# tests them on a clean tree of the same release.
#
#   sh tests/release/check-release.sh RELEASE   (as root: make check-release RELEASE=trixie)
#
# The tree is made in out/release-RELEASE/root and removed at the end; the
# logs and the packages stay in out/release-RELEASE/. THERMKIT_DEBIAN_MIRROR
# and THERMKIT_DEBIAN_SECURITY name the archive, as for check-packages.
set -eu

root=$(cd "$(dirname "$0")/../.." && pwd)
release=${1:?usage: check-release.sh RELEASE (bookworm, trixie)}
mirror=${THERMKIT_DEBIAN_MIRROR:-http://deb.debian.org/debian}
security=${THERMKIT_DEBIAN_SECURITY:-http://deb.debian.org/debian-security}
work=$root/out/release-$release
tree=$work/root
jobs=${JOBS:-$(nproc)}

. "$root/tests/support/require.sh"
[ "$(id -u)" -eq 0 ] || require_missing "root: debootstrap, chroot and mount need it"
for tool in debootstrap chroot mount; do
    command -v $tool >/dev/null 2>&1 || require_missing "$tool (sh scripts/install-deps.sh packages)"
done

# Mount points at or below the tree, deepest first.
mounts_in_tree() {
    awk -v t="$tree" '$5 == t || index($5, t "/") == 1 { print $5 }' /proc/self/mountinfo | sort -r
}

cleanup() {
    for m in $(mounts_in_tree); do
        umount "$m" 2>/dev/null || umount -l "$m" || true
    done
    # Never remove a tree that still has something mounted in it.
    if [ -d "$tree" ]; then
        if [ -z "$(mounts_in_tree)" ]; then
            rm -rf "$tree"
        else
            echo "check-release: left $tree in place: still mounted: $(mounts_in_tree)" >&2
        fi
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The end of a log, indented, and a failure.
abort() {
    [ -z "${2:-}" ] || tail -n 40 "$2" | sed 's/^/    /'
    echo "check-release: $release: $1" >&2
    exit 1
}

# A command in the tree as root, with the environment a root login has.
in_tree() {
    chroot "$tree" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive \
        ${THERMKIT_REQUIRE_ALL:+THERMKIT_REQUIRE_ALL=$THERMKIT_REQUIRE_ALL} "$@"
}

cleanup
mkdir -p "$work"
start=$(date +%s)
echo "making a minimal $release tree from $mirror (log: $work/debootstrap.log)"
debootstrap --variant=minbase "$release" "$tree" "$mirror" >"$work/debootstrap.log" 2>&1 ||
    abort "debootstrap could not make the tree" "$work/debootstrap.log"
cat >"$tree/etc/apt/sources.list" <<EOF
deb $mirror $release main
deb $mirror $release-updates main
deb $security $release-security main
EOF
# Maintainer scripts start no service (the tree shares the host's network).
printf '#!/bin/sh\nexit 101\n' >"$tree/usr/sbin/policy-rc.d"
chmod 0755 "$tree/usr/sbin/policy-rc.d"
# The names an installed Debian system has in /etc/hosts, its own among them.
printf '127.0.0.1\tlocalhost\n127.0.1.1\t%s\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' \
    "$(hostname)" >"$tree/etc/hosts"
# The tree's root a mount point of its own, as a system's is: the tests that
# make a mount namespace make its mounts private from there. /proc, /sys
# and the host's /dev as a booted system has them, /run a tmpfs.
mount --bind "$tree" "$tree"
mount -t proc proc "$tree/proc"
mount -t sysfs sysfs "$tree/sys"
mount --rbind /dev "$tree/dev"
mount --make-rslave "$tree/dev"
mount -t tmpfs tmpfs "$tree/run"
mkdir -p "$tree/run/lock"

sh "$root/scripts/copy-source.sh" "$tree/root/thermkit"
echo "installing the build, test and packages groups (log: $work/deps.log)"
in_tree sh -c 'cd /root/thermkit && sh scripts/install-deps.sh build test packages' \
    >"$work/deps.log" 2>&1 || abort "the dependency script failed in the tree" "$work/deps.log"
# What the dependency script installed holds debian/control's build
# dependencies, for dpkg-buildpackage as for make.
in_tree sh -c 'cd /root/thermkit && dpkg-checkbuilddeps' >"$work/checkbuilddeps.log" 2>&1 ||
    abort "the build and packages groups lack build dependencies" "$work/checkbuilddeps.log"
echo "ok: the dependency groups install on $release and hold debian/control's build dependencies"

echo "make check in the tree (log: $work/check.log)"
in_tree sh -c "cd /root/thermkit && make check JOBS=$jobs" >"$work/check.log" 2>&1 ||
    abort "make check failed" "$work/check.log"
grep -E '^[0-9]+% tests passed' "$work/check.log" | sed "s/^/ok: $release: make check: /"

echo "make demo in the tree (log: $work/demo.log)"
in_tree sh -c "cd /root/thermkit && make demo JOBS=$jobs" >"$work/demo.log" 2>&1 ||
    abort "make demo failed" "$work/demo.log"
[ -s "$tree/root/thermkit/out/demo/printed/job-1/label-1.png" ] ||
    abort "make demo printed no label preview" "$work/demo.log"
echo "ok: $release: make demo"

echo "make deb in the tree (log: $work/deb.log)"
in_tree sh -c "cd /root/thermkit && make deb JOBS=$jobs" >"$work/deb.log" 2>&1 ||
    abort "make deb failed" "$work/deb.log"
rm -rf "$work/deb"
mkdir -p "$work/deb"
cp "$tree"/root/thermkit/out/deb/*.deb "$work/deb/"
echo "ok: $release: make deb built $(ls "$work/deb" | tr '\n' ' ')"
cleanup
echo "check-release: $release tree: $(($(date +%s) - start)) s"

THERMKIT_DEBIAN_RELEASE=$release sh "$root/tests/packages/check-packages.sh" "$work/deb"
