#!/bin/sh
# Removes what "cmake --install" put in place, as its manifest lists it, and
# then the kit's own folders once they are empty. Other folders are left
# alone. The manifest holds the paths without DESTDIR: give the same DESTDIR
# as to the install.
#
#   [DESTDIR=STAGE] sh dist/uninstall.sh BUILD-DIR/install_manifest.txt
set -eu

manifest=${1:?usage: uninstall.sh INSTALL-MANIFEST}
if [ ! -f "$manifest" ]; then
    echo "uninstall: $manifest not found: nothing was installed from this build" >&2
    exit 1
fi

dirs=
while IFS= read -r path || [ -n "$path" ]; do
    [ -n "$path" ] || continue
    path=${DESTDIR:-}$path
    if [ -e "$path" ] || [ -L "$path" ]; then
        rm -f "$path"
        echo "removed $path"
    fi
    parent=$(dirname "$path")
    case $(basename "$parent") in
    thermkit) dirs="$dirs
$parent" ;;
    esac
done <"$manifest"

echo "$dirs" | sort -u | while IFS= read -r dir; do
    [ -n "$dir" ] && [ -d "$dir" ] && rmdir "$dir" 2>/dev/null && echo "removed $dir/" || true
done
