// The sockets this test process holds, and the lines of what a tool printed.
#pragma once

#include <string>
#include <vector>

namespace thermkit::test {

// Number of sockets open in this process.
int open_sockets();

// The lines of a text, without their line ends.
std::vector<std::string> lines_of(const std::string &text);

} // namespace thermkit::test
