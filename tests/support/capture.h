// Captures what in-process code writes on standard output or error.
#pragma once

#include <string>

namespace testsupport {

class CaptureFd {
  public:
    explicit CaptureFd(int fd); // 1 or 2
    ~CaptureFd();
    CaptureFd(const CaptureFd &) = delete;
    CaptureFd &operator=(const CaptureFd &) = delete;
    // Stops capturing and returns everything written since the start.
    std::string Finish();

  private:
    int fd_;
    int saved_ = -1;
    int file_ = -1;
};

} // namespace testsupport
