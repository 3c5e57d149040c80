// What a test needs of the machine that a chroot, a container or an ordinary
// user may not give: root, namespaces of its own, a browser sandbox. Without
// it the test skips with one line naming what is missing; with
// THERMKIT_REQUIRE_ALL=1 (as CI runs) it fails instead, so that nothing goes
// untested where it can run.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace testsupport {

// THERMKIT_REQUIRE_ALL=1 is set.
bool RequireAll();

// The line a test that cannot run here gives: why it skips, or under
// THERMKIT_REQUIRE_ALL=1 why it fails.
std::string MissingLine(const std::string &what);

bool IsRoot();
// A mount namespace of the process's own whose mounts stay private to it
// (not in a chroot, whose root is no mount point, nor without
// CAP_SYS_ADMIN).
bool CanMakeMountNamespace();
// A network namespace of the process's own.
bool CanMakeNetworkNamespace();
// A user namespace, which chromium's sandbox needs when not run as root.
bool CanMakeUserNamespace();

} // namespace testsupport

// Skips the test unless `have` holds, naming `what` it needs; fails instead
// under THERMKIT_REQUIRE_ALL=1. For a test body or SetUp().
#define THERMKIT_REQUIRE(have, what)                                                               \
    if (have) {                                                                                    \
    } else if (::testsupport::RequireAll())                                                        \
        GTEST_FAIL() << ::testsupport::MissingLine(what);                                          \
    else                                                                                           \
        GTEST_SKIP() << ::testsupport::MissingLine(what)
