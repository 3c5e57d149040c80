# What a shell test needs of the machine that a chroot, a container or an
# ordinary user may not give, as tests/support/requirements.h says it for
# the C++ tests. Sourced:
#
#   . tests/support/require.sh
#   [ "$(id -u)" -eq 0 ] || require_missing "root, to create a user"
#
# Without it the test skips with one line naming what is missing (exit 77,
# ctest's SKIP_RETURN_CODE for such tests); with THERMKIT_REQUIRE_ALL=1 (as
# CI runs) it fails instead (exit 1).
require_missing() {
    if [ "${THERMKIT_REQUIRE_ALL:-}" = 1 ]; then
        echo "needs $1, which this machine does not give (THERMKIT_REQUIRE_ALL=1 fails a test that cannot run)" >&2
        exit 1
    fi
    echo "skipped: needs $1, which this machine does not give" >&2
    exit 77
}
