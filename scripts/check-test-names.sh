#!/bin/sh
# Every ctest name of BUILD-DIR is short printable ASCII that pastes into
# "ctest -R": no bytes outside ASCII, no space, no "GetParam() = " (a
# parameterised test without a name generator, or gtest_discover_tests
# without NO_PRETTY_VALUES), at most MAX characters (default 120).
#
#   sh scripts/check-test-names.sh BUILD-DIR [MAX]
set -eu

[ $# -ge 1 ] || { echo "usage: $0 BUILD-DIR [MAX]" >&2; exit 2; }
build=$1
max=${2:-120}
list=$(mktemp "${TMPDIR:-/tmp}/test-names.XXXXXX")
trap 'rm -f "$list"' EXIT

ctest --test-dir "$build" -N >"$list.out" 2>&1 || { cat "$list.out" >&2; rm -f "$list.out"; exit 1; }
LC_ALL=C sed -n 's/^ *Test *#[0-9]*: //p' "$list.out" >"$list"
rm -f "$list.out"
count=$(wc -l <"$list")
[ "$count" -gt 0 ] || { echo "check-test-names: no tests in $build" >&2; exit 1; }

bad=$(LC_ALL=C awk -v max="$max" '
    /GetParam\(\) = / { print "printed parameter: " $0; next }
    /[^!-~]/ { print "not printable ASCII, or a space: " $0; next }
    length($0) > max { print length($0) " characters: " $0 }' "$list" |
    LC_ALL=C cut -c1-200 | LC_ALL=C sed 's/[^ -~]/?/g')
if [ -n "$bad" ]; then
    echo "check-test-names: $(echo "$bad" | wc -l) of $count test names are not short printable ASCII:"
    echo "$bad" | sed 's/^/    /'
    exit 1
fi
echo "check-test-names: all $count test names are printable ASCII of at most $max characters"
