// Discovery mode of the emulated printer backend: the devices it reports.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace thermemu {

// Device lines, in the CUPS backend format
//   class uri "make-and-model" "info" "device-id" "location"
// taken from the file that THERMEMU_DEVICES names (one line per device;
// blank lines and lines starting with '#' are skipped), or the default
// devices when the variable is unset, empty or names no readable file.
std::vector<std::string> configured_devices();

// Prints the lines whose URI scheme is the scheme the backend runs as: a
// backend installed under several schemes reports each device once. On
// standard output it returns once the reader has taken every line.
void list_devices(std::ostream &out, std::string_view scheme,
                  const std::vector<std::string> &lines);

} // namespace thermemu
