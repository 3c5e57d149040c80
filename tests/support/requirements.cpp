/*
 * Finds out what the machine lets a test do by trying it: each namespace probe makes the real
 * system calls in a forked child, whose exit status carries the answer back. A failed fork counts
 * as no.
 */
#include "requirements.h"

#include <cstdlib>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {
namespace {

// Runs the probe in a child, so that the namespace it makes is never the
// test's own.
bool InChild(bool (*probe)()) {
    const pid_t pid = fork();
    if (pid < 0)
        return false;
    // _exit leaves the exit handlers and the stdio buffers copied from the test process alone.
    if (pid == 0)
        _exit(probe() ? 0 : 1);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

bool RequireAll() {
    const char *value = std::getenv("THERMKIT_REQUIRE_ALL");
    return value && std::string(value) == "1";
}

std::string MissingLine(const std::string &what) {
    return RequireAll() ? "needs " + what +
                              ", which this machine does not give (THERMKIT_REQUIRE_ALL=1 "
                              "fails a test that cannot run)"
                        : "skipped: needs " + what + ", which this machine does not give";
}

bool IsRoot() { return geteuid() == 0; }

bool CanMakeMountNamespace() {
    return InChild([] {
        // The order matters: the mounts are made private in the child's new namespace, not in the
        // test's own.
        return unshare(CLONE_NEWNS) == 0 &&
               mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    });
}

bool CanMakeNetworkNamespace() {
    return InChild([] { return unshare(CLONE_NEWNET) == 0; });
}

bool CanMakeUserNamespace() {
    return InChild([] { return unshare(CLONE_NEWUSER) == 0; });
}

} // namespace testsupport
