/*
 * Chooses the folder for the emulator's output, creates the folders below it and opens files in
 * them. make_output_dir walks down one level at a time, holding each folder open and making the
 * next relative to that descriptor, so a path renamed meanwhile does not redirect the walk. Owned
 * checks what was really opened, not what the path names. Failures come back as text, with "" for
 * success.
 */
#include "output_dir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace thermemu {

namespace fs = std::filesystem;

namespace {

struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0)
            close(fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
};

std::string Env(const char *name) {
    const char *value = std::getenv(name);
    return value ? value : "";
}

// With TMPDIR unset and an effective user ID of 1000 this is /tmp/thermemu-1000, so users do not
// meet in one folder.
fs::path DefaultRoot() {
    const std::string tmp = Env("TMPDIR");
    return fs::path(tmp.empty() ? "/tmp" : tmp) / ("thermemu-" + std::to_string(geteuid()));
}

// "" when the open folder is the user's own and writable by nobody else.
std::string Owned(int fd, const fs::path &path, bool exactlyPrivate) {
    struct stat info {};
    if (fstat(fd, &info) != 0)
        return path.string() + ": " + std::strerror(errno);
    if (info.st_uid != geteuid())
        return path.string() + " belongs to another user";
    // A mode of 0755 passes the 022 mask, which looks for write access only, but fails 077, which
    // allows group and others nothing.
    if ((info.st_mode & (exactlyPrivate ? 077 : 022)) != 0)
        return path.string() + " is open to other users";
    return "";
}

// Opens (making it first when missing) the folder name under at, without
// following a link.
int OpenLevel(int at, const std::string &name, mode_t mode, bool *made) {
    *made = mkdirat(at, name.c_str(), mode) == 0;
    // A folder already there is fine; the caller checks its owner and mode after opening.
    if (!*made && errno != EEXIST)
        return -1;
    return openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

} // namespace

fs::path output_root() {
    const std::string given = Env("THERMEMU_OUTPUT");
    return given.empty() ? DefaultRoot() : fs::path(given);
}

std::string make_output_dir(const fs::path &root, const std::vector<std::string> &levels) {
    const bool defaultRoot = Env("THERMEMU_OUTPUT").empty() && root == DefaultRoot();
    std::error_code ec;
    if (defaultRoot) {
        // Its parent (/tmp) is shared: the folder is made private, or must
        // already be.
        if (mkdir(root.c_str(), 0700) != 0 && errno != EEXIST)
            return root.string() + ": " + std::strerror(errno);
    } else if (fs::create_directories(root, ec); ec) {
        return root.string() + ": " + ec.message();
    }
    // Only the default root must not be a link; a root given by the user may be one.
    Fd at(open(root.c_str(),
               O_RDONLY | O_DIRECTORY | O_CLOEXEC | (defaultRoot ? O_NOFOLLOW : 0)));
    if (at.fd < 0)
        return root.string() + ": " + std::strerror(errno);
    if (defaultRoot)
        if (std::string why = Owned(at.fd, root, true); !why.empty())
            return why;
    fs::path path = root;
    for (const std::string &level : levels) {
        path /= level;
        // Each level must be a single name, or openat could leave the folder held in at.
        if (level.empty() || level == "." || level == ".." ||
            level.find('/') != std::string::npos)
            return path.string() + ": not a folder name";
        bool made = false;
        Fd next(OpenLevel(at.fd, level, 0755, &made));
        if (next.fd < 0)
            return path.string() + (errno == ELOOP || errno == ENOTDIR
                                        ? std::string(" is a link or not a folder")
                                        : ": " + std::string(std::strerror(errno)));
        // A folder made a moment ago is checked too: a shared root given in
        // THERMEMU_OUTPUT lets others swap it in between.
        if (std::string why = Owned(next.fd, path, false); !why.empty())
            return why;
        // at now holds the new level, and next closes the parent as the pass ends.
        std::swap(at.fd, next.fd);
    }
    return "";
}

std::FILE *open_output_file(const fs::path &path, const char *mode) {
    // An existing file is emptied here, since fdopen does not truncate; a link as the last part of
    // the path makes the call fail. The mode passed in must be a writing one to suit O_WRONLY.
    const int fd =
        open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return nullptr;
    std::FILE *file = fdopen(fd, mode);
    // A failed fdopen leaves the descriptor with the caller, so it is closed here.
    if (!file)
        close(fd);
    return file;
}

} // namespace thermemu
