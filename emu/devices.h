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

// The IEEE-1284 device ID of the kit's model whose PPD file is ppd_file,
// as that PPD carries it: "Thermkit LT-20.ppd" (ModelName "LT-20") gives
// "MFG:Thermkit;MDL:LT-20;CMD:THERMKIT;".
std::string model_device_id(std::string_view ppd_file);

// The device ID the printer behind device_uri reports on the side channel:
// the device-id field of its discovery line (the first of lines with that
// URI, when the field is not empty), else the *1284DeviceID of the queue's
// PPD (ppd_path, "" for none), else a generic ID naming no model.
std::string job_device_id(std::string_view device_uri, const std::vector<std::string> &lines,
                          const std::string &ppd_path);

// Prints the lines whose URI scheme is the scheme the backend runs as: a
// backend installed under several schemes reports each device once. On
// standard output it returns once the reader has taken every line.
void list_devices(std::ostream &out, std::string_view scheme,
                  const std::vector<std::string> &lines);

} // namespace thermemu
