// What the tools' functions print on standard output when a test calls them
// in-process, and the sockets this process holds.
#pragma once

#include <string>
#include <vector>

namespace thermkit::test {

class StdoutCapture {
  public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture &) = delete;
    StdoutCapture &operator=(const StdoutCapture &) = delete;
    // Ends the capture; everything printed since construction.
    std::string finish();

  private:
    int saved_ = -1;
    int file_ = -1;
};

// Number of sockets open in this process.
int open_sockets();

// The lines of a text, without their line ends.
std::vector<std::string> lines_of(const std::string &text);

} // namespace thermkit::test
