#!/bin/sh
# Installs a build with "cmake --install" and first records which folders
# the install is going to create, so that dist/uninstall.sh removes exactly
# those and never one that was there before. A dry install into a temporary
# DESTDIR lists the folders the installed tree has; those missing under the
# real DESTDIR now are the ones the install makes. An earlier record is kept
# and added to: after a second install over the first, the folders the first
# made still count as the kit's.
#
#   [DESTDIR=STAGE] sh dist/install.sh BUILD-DIR [COMPONENT]
#
# BUILD-DIR/install_manifest[_COMPONENT].txt is cmake's list of the files
# installed (without DESTDIR); BUILD-DIR/install_dirs[_COMPONENT].txt lists
# the folders made (with DESTDIR), one a line.
set -eu

build=${1:?usage: install.sh BUILD-DIR [COMPONENT]}
component=${2:-}
record=$build/install_dirs${component:+_$component}.txt
dest=${DESTDIR:-}
case $dest in '' | /*) ;; *) dest=$(pwd)/$dest ;; esac
dest=${dest%/}
export DESTDIR="$dest"

dry=$(mktemp -d "${TMPDIR:-/tmp}/thermkit-dry-install.XXXXXX")
trap 'rm -rf "$dry" "$record.new"' EXIT
trap 'exit 130' INT TERM

if ! DESTDIR=$dry cmake --install "$build" ${component:+--component "$component"} >"$dry.log" 2>&1; then
    cat "$dry.log" >&2
    rm -f "$dry.log"
    echo "install: the trial install into a temporary folder failed; nothing was installed" >&2
    exit 1
fi
rm -f "$dry.log"

{
    [ ! -f "$record" ] || cat "$record"
    # The folders of the tree, and DESTDIR with the folders above it.
    (cd "$dry" && find . -mindepth 1 -type d) | sed 's|^\.||' | while IFS= read -r d; do
        [ -d "$dest$d" ] || echo "$dest$d"
    done
    d=$dest
    while [ -n "$d" ] && [ "$d" != / ] && [ ! -d "$d" ]; do
        echo "$d"
        d=$(dirname "$d")
    done
} | sort -u >"$record.new"
# Empty when the install makes no folder: uninstall then removes none.
mv "$record.new" "$record"

cmake --install "$build" ${component:+--component "$component"}
