#!/bin/sh
# LICENSE is the Apache License 2.0, and debian/copyright says so for every
# file of the source, with the licence's text as Debian ships it.
# usage: license_test.sh SOURCE-DIR
set -u
src=$1
failed=0
fail() { echo "FAIL: $*"; failed=1; }

head -4 "$src/LICENSE" | grep -q 'Apache License' &&
    head -4 "$src/LICENSE" | grep -q 'Version 2.0, January 2004' ||
    fail "LICENSE is not the Apache License, Version 2.0"
common=/usr/share/common-licenses/Apache-2.0
if [ -f "$common" ]; then
    cmp -s "$src/LICENSE" "$common" || fail "LICENSE differs from the licence's text in $common"
fi
# Every License: field of debian/copyright names Apache-2.0, and the Files: *
# paragraph is among them.
licenses=$(sed -n 's/^License: *//p' "$src/debian/copyright" | sort -u)
[ "$licenses" = Apache-2.0 ] || fail "debian/copyright names licences other than Apache-2.0: $licenses"
awk '/^Files: \*$/ { files = 1; next } files && /^License: Apache-2.0$/ { ok = 1 } /^$/ { files = 0 }
     END { exit !ok }' "$src/debian/copyright" ||
    fail "debian/copyright does not give Files: * the licence Apache-2.0"
grep -q "common-licenses/Apache-2.0" "$src/debian/copyright" ||
    fail "debian/copyright does not point to Debian's copy of the licence"

[ "$failed" -eq 0 ] && echo "license_test: LICENSE and debian/copyright agree on the Apache License 2.0"
exit "$failed"
