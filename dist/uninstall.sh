#!/bin/sh
# Removes what "cmake --install" put in place, as its manifest lists it, and
# then the folders the install made, as dist/install.sh recorded them beside
# the manifest (install_dirs*.txt), once they are empty. Folders that were
# there before the install stay. The manifest holds the paths without
# DESTDIR: give the same DESTDIR as to the install.
#
#   [DESTDIR=STAGE] sh dist/uninstall.sh BUILD-DIR/install_manifest.txt
#
# Without a record (an install made by "cmake --install" alone) only the
# kit's own folders (thermkit/) are removed once empty.
set -eu

manifest=${1:?usage: uninstall.sh INSTALL-MANIFEST}
if [ ! -f "$manifest" ]; then
    echo "uninstall: $manifest not found: nothing was installed from this build" >&2
    exit 1
fi
record=$(dirname "$manifest")/$(basename "$manifest" | sed 's/^install_manifest/install_dirs/')
dest=${DESTDIR:-}
case $dest in '' | /*) ;; *) dest=$(pwd)/$dest ;; esac
dest=${dest%/}
parents=$(mktemp "${TMPDIR:-/tmp}/thermkit-uninstall.XXXXXX")
trap 'rm -f "$parents" "$record.new"' EXIT
trap 'exit 130' INT TERM

while IFS= read -r path || [ -n "$path" ]; do
    [ -n "$path" ] || continue
    path=$dest$path
    if [ -e "$path" ] || [ -L "$path" ]; then
        rm -f "$path"
        echo "removed $path"
    fi
    d=$(dirname "$path")
    while [ "$d" != / ] && [ "$d" != . ]; do
        echo "$d"
        d=$(dirname "$d")
    done >>"$parents"
done <"$manifest"

# Deepest first, so that a folder is empty once the folders in it have gone.
sort -u "$parents" | awk -F/ '{ print NF "\t" $0 }' | sort -k1,1nr | cut -f2- |
    while IFS= read -r dir; do
        if [ -f "$record" ]; then
            grep -qxF -- "$dir" "$record" || continue
        else
            [ "$(basename "$dir")" = thermkit ] || continue
        fi
        [ -d "$dir" ] && rmdir "$dir" 2>/dev/null && echo "removed $dir/" || true
    done

# What is still there stays recorded, for an install that comes back.
if [ -f "$record" ]; then
    while IFS= read -r dir; do
        [ ! -d "$dir" ] || echo "$dir"
    done <"$record" >"$record.new"
    mv "$record.new" "$record"
fi
