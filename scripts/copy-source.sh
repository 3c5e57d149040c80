#!/bin/sh
# Copies the kit's source as a package build uses it into DEST-DIR: the files
# git has or would add (build trees and out/ are ignored), or, out of a git
# checkout, everything but those.
#
#   sh scripts/copy-source.sh DEST-DIR
set -eu

dest=${1:?usage: copy-source.sh DEST-DIR}
mkdir -p "$dest"
cd "$(dirname "$0")/.."
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files --cached --others --exclude-standard | while IFS= read -r f; do
        if [ -e "$f" ] || [ -L "$f" ]; then printf '%s\n' "$f"; fi
    done | tar -cf - -T - | tar -xf - -C "$dest"
else
    tar -cf - --exclude='./build*' --exclude=./out --exclude='./obj-*' . | tar -xf - -C "$dest"
fi
