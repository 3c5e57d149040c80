/*
 * Counts sockets by reading each link in /proc/self/fd, where Linux names a socket's target
 * "socket:" and an inode number.
 */
#include "process_state.h"

#include <filesystem>

namespace thermkit::test {

int open_sockets() {
    int count = 0;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        // An entry whose link cannot be read is skipped instead of throwing.
        std::error_code error;
        const auto target = std::filesystem::read_symlink(entry.path(), error);
        if (!error && target.string().starts_with("socket:"))
            ++count;
    }
    return count;
}

} // namespace thermkit::test
