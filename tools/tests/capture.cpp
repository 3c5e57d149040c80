/*
 * Redirects descriptor 1 into an unlinked temporary file until finish puts it back and returns the
 * text, counts this process's sockets through /proc, and splits text into lines.
 */
#include "capture.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <unistd.h>

namespace thermkit::test {

StdoutCapture::StdoutCapture() {
    // Text still buffered from before the capture would otherwise be flushed into the file.
    std::fflush(stdout);
    char name[] = "/tmp/thermkit-stdout.XXXXXX";
    file_ = mkstemp(name);
    if (file_ >= 0) {
        unlink(name);
        saved_ = dup(1);
        dup2(file_, 1);
    }
}

StdoutCapture::~StdoutCapture() {
    finish();
}

std::string StdoutCapture::finish() {
    // A second call, such as the destructor's after an explicit finish, returns an empty string.
    if (file_ < 0)
        return {};
    std::fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
    std::string text;
    char buffer[4096];
    // Descriptor 1 shares this file's offset, so the writes left it at the end.
    lseek(file_, 0, SEEK_SET);
    for (ssize_t n; (n = read(file_, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    close(file_);
    file_ = saved_ = -1;
    return text;
}

int open_sockets() {
    int count = 0;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const auto target = std::filesystem::read_symlink(entry.path(), error);
        if (!error && target.string().starts_with("socket:"))
            ++count;
    }
    return count;
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

} // namespace thermkit::test
