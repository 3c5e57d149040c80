/*
 * Makes or checks the server's private folders with plain POSIX calls. PrivateDirectory returns ""
 * for success and otherwise the reason, while NewSpoolDirectory returns the path, so there ""
 * means failure. The last spool folder made is remembered in spoolMade for the exit handler.
 */
#include "private_dir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace thermkit::app {

namespace {

std::string spoolMade; // removed at exit when empty

void RemoveSpool() {
    if (!spoolMade.empty())
        rmdir(spoolMade.c_str());
}

} // namespace

std::string PrivateDirectory(const std::string &path) {
    if (path.empty())
        return "no folder named";
    // Its parent may be new too (/var/lib/thermkit outside the unit).
    std::error_code ignored;
    // An error here is dropped because mkdir below then fails and names the reason.
    if (const std::filesystem::path parent = std::filesystem::path(path).parent_path();
        !parent.empty())
        std::filesystem::create_directories(parent, ignored);
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return path + ": " + std::strerror(errno);
    // mkdir's EEXIST does not tell a folder from a file or a link; this open does. The checks
    // below go through fd, so they see the same folder even if the path is renamed meanwhile.
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return path + (errno == ELOOP || errno == ENOTDIR ? std::string(" is a link or not a folder")
                                                          : ": " + std::string(std::strerror(errno)));
    struct stat info {};
    std::string why;
    if (fstat(fd, &info) != 0)
        why = path + ": " + std::strerror(errno);
    else if (info.st_uid != geteuid())
        why = path + " belongs to another user";
    else if ((info.st_mode & 07777) != 0700 && fchmod(fd, 0700) != 0)
        why = path + ": " + std::strerror(errno);
    close(fd);
    return why;
}

std::string NewSpoolDirectory(const char *appName) {
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + appName + "-spool.XXXXXX";
    // mkdtemp makes the folder with mode 0700 and writes the real name over the X's in pattern.
    if (!mkdtemp(pattern.data()))
        return "";
    if (spoolMade.empty())
        std::atexit(RemoveSpool);
    spoolMade = pattern;
    return pattern;
}

} // namespace thermkit::app
