#!/bin/sh
# Every relative link of the README, CONTRIBUTING.md and docs/*.md leads to
# a file of the source, and a link to "FILE#anchor" to a heading of FILE
# (anchors as Markdown renderers make them: lower case, punctuation dropped,
# spaces as "-").
#
#   sh scripts/check-doc-links.sh SOURCE-DIR
set -eu

src=${1:?usage: check-doc-links.sh SOURCE-DIR}
cd "$src"
failed=0
links=0

anchors() {
    sed -n 's/^#\{1,6\} \{1,\}//p' "$1" | tr 'A-Z' 'a-z' | sed -e 's/[^a-z0-9 _-]//g' -e 's/ /-/g'
}

for doc in README.md CONTRIBUTING.md docs/*.md; do
    [ -f "$doc" ] || continue
    dir=$(dirname "$doc")
    for target in $(grep -o '](\([^) ]*\))' "$doc" | sed 's/^](\(.*\))$/\1/'); do
        case $target in
        http://* | https://* | mailto:*) continue ;;
        esac
        links=$((links + 1))
        path=${target%%#*}
        anchor=
        case $target in *'#'*) anchor=${target#*#} ;; esac
        if [ -z "$path" ]; then file=$doc; else file=$dir/$path; fi
        if [ ! -e "$file" ]; then
            echo "$doc: link to $target: no $file"
            failed=1
        elif [ -n "$anchor" ] && ! anchors "$file" | grep -qx -- "$anchor"; then
            echo "$doc: link to $target: no heading \"$anchor\" in $file"
            failed=1
        fi
    done
done
[ "$failed" -eq 0 ] || exit 1
echo "check-doc-links: all $links links of the documentation lead somewhere"
