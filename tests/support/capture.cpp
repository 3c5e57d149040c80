/*
 * Points a descriptor at an unlinked temporary file, then restores it and hands back what the file
 * collected.
 */
#include "capture.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <stdexcept>

namespace testsupport {

CaptureFd::CaptureFd(int fd) : fd_(fd) {
    // Text buffered earlier must reach the old target, not the capture.
    fflush(fd == 1 ? stdout : stderr);
    char name[] = "/tmp/thermkit-capture-XXXXXX";
    file_ = mkstemp(name);
    if (file_ < 0)
        throw std::runtime_error("mkstemp");
    unlink(name);
    saved_ = dup(fd);
    dup2(file_, fd);
}

std::string CaptureFd::Finish() {
    std::string text;
    // A second call, such as the destructor's after Finish, returns an empty string.
    if (saved_ < 0)
        return text;
    fflush(fd_ == 1 ? stdout : stderr);
    dup2(saved_, fd_);
    close(saved_);
    saved_ = -1;
    const off_t size = lseek(file_, 0, SEEK_END);
    text.resize(static_cast<std::size_t>(size));
    if (pread(file_, text.data(), text.size(), 0) != size)
        text.clear();
    close(file_);
    file_ = -1;
    return text;
}

CaptureFd::~CaptureFd() { Finish(); }

} // namespace testsupport
