#!/bin/sh
# The TCP addresses a process listens on, one "ADDRESS PORT" a line: its
# sockets (/proc/PID/fd) found among the listening sockets of /proc/net/tcp
# and tcp6. IPv4 addresses come dotted, ::1 as "::1", any other IPv6 address
# as its 32 hexadecimal digits as the kernel shows them.
#
#   sh listen-addresses.sh PID
set -eu

pid=${1:?usage: listen-addresses.sh PID}
inodes=$(ls -l "/proc/$pid/fd" 2>/dev/null | sed -n 's/.*socket:\[\([0-9]*\)\].*/\1/p' | tr '\n' ' ')
[ -n "$inodes" ] || exit 0
# st 0A: listening; local_address ADDR:PORT in hexadecimal, IPv4 bytes reversed.
cat /proc/net/tcp /proc/net/tcp6 2>/dev/null | awk -v inodes=" $inodes" '
    function hex(s,   i, n) { n = 0; for (i = 1; i <= length(s); i++) n = n * 16 + index("0123456789ABCDEF", toupper(substr(s, i, 1))) - 1; return n }
    $4 == "0A" && index(inodes, " " $10 " ") {
        split($2, a, ":")
        if (length(a[1]) == 8)
            addr = hex(substr(a[1], 7, 2)) "." hex(substr(a[1], 5, 2)) "." hex(substr(a[1], 3, 2)) "." hex(substr(a[1], 1, 2))
        else if (a[1] == "00000000000000000000000001000000")
            addr = "::1"
        else
            addr = a[1]
        print addr, hex(a[2])
    }' | sort -u
