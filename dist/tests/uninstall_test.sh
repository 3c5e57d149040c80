#!/bin/sh
# make install, then make uninstall (dist/install.sh, dist/uninstall.sh) into
# a staging tree leave exactly the tree they found: the folders the install
# made go, the folders that were there stay, empty kit folders among them,
# and a folder the install made stays while it holds someone else's file.
#
#   uninstall_test.sh BUILD-DIR PREFIX CUPS-SERVERBIN SYSTEMD-UNIT-DIR
set -eu

build=$1
prefix=$2
serverbin=$3
unitdir=$4
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/thermkit-uninstall-test.XXXXXX")
# The default component keeps manifest and record of its own: a real
# install's files in the build folder are left as they were.
manifest=$build/install_manifest_Unspecified.txt
record=$build/install_dirs_Unspecified.txt
trap 'rm -rf "$scratch" "$manifest" "$record"' EXIT
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

tree() {
    (cd "$1" && find . -printf '%p %y %m\n' | LC_ALL=C sort)
}

install_into() {
    DESTDIR=$1 sh "$here/../install.sh" "$build" Unspecified >"$scratch/log" 2>&1 ||
        { cat "$scratch/log"; fail "install into $1"; }
}

uninstall_from() {
    DESTDIR=$1 sh "$here/../uninstall.sh" "$manifest" >"$scratch/log" 2>&1 ||
        { cat "$scratch/log"; fail "uninstall from $1"; }
}

# name: folders there before the install (relative to the stage), one a line
cases() {
    cat <<'EOF'
empty stage|
prefix with an empty kit folder|PREFIX/share/ppd/thermkit PREFIX/bin
every folder already there|PREFIX/share/ppd/thermkit PREFIX/share/thermkit PREFIX/share/man/man1 PREFIX/share/man/man8 PREFIX/bin PREFIX/sbin PREFIX/libexec/thermkit SERVERBIN/filter SERVERBIN/backend UNITDIR
EOF
}

n=0
while IFS='|' read -r name folders; do
    n=$((n + 1))
    stage=$scratch/stage-$n
    mkdir -p "$stage"
    for f in $folders; do
        f=$(echo "$f" | sed -e "s|^PREFIX|$prefix|" -e "s|^SERVERBIN|$serverbin|" -e "s|^UNITDIR|$unitdir|")
        mkdir -p "$stage$f"
    done
    before=$(tree "$stage")
    install_into "$stage"
    [ -f "$stage$prefix/bin/thermview" ] || fail "$name: thermview not installed"
    [ -f "$stage$unitdir/thermkit.service" ] || fail "$name: thermkit.service not installed"
    [ -f "$stage$prefix/share/man/man8/thermkit.8" ] || fail "$name: thermkit(8) not installed"
    # Installing again over the first install keeps its record of folders.
    install_into "$stage"
    uninstall_from "$stage"
    after=$(tree "$stage")
    [ "$after" = "$before" ] || {
        fail "$name: the tree after uninstall differs:"
        echo "$before" >"$scratch/before"
        echo "$after" >"$scratch/after"
        diff "$scratch/before" "$scratch/after" || true
    }
done <<EOF
$(cases)
EOF

# A DESTDIR that does not exist yet goes as a whole.
install_into "$scratch/new/stage"
uninstall_from "$scratch/new/stage"
[ ! -e "$scratch/new" ] || fail "a DESTDIR the install made is left: $(find "$scratch/new" | head -n 3)"

# A folder the install made, holding a file of someone else's, stays with it.
stage=$scratch/shared
mkdir -p "$stage"
install_into "$stage"
echo other >"$stage$prefix/share/man/man8/other.8"
uninstall_from "$stage"
left=$(cd "$stage" && find . ! -type d)
[ "$left" = ".$prefix/share/man/man8/other.8" ] || fail "files left beside someone else's: $left"
rm -f "$stage$prefix/share/man/man8/other.8"
# ... and goes with the next uninstall once it is empty.
uninstall_from "$stage"
[ -z "$(ls -A "$stage")" ] || fail "folders left once empty: $(cd "$stage" && find . | head -n 5)"

if [ $failures -ne 0 ]; then
    echo "$failures failed"
    exit 1
fi
echo "install then uninstall: each tree as it was found"
