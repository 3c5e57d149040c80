// Device URIs, the emulator's device lines and IEEE 1284 device IDs, as
// the emulated printer and the printer application both read them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace thermkit {

// The value of key in the URI's query ("scheme://host/path?a=1&b=2"), ""
// when the query has no such key.
std::string QueryValue(std::string_view uri, std::string_view key);

// The fields of a device line in the CUPS backend format
//   class uri "make-and-model" "info" "device-id" "location"
// at most six: a field is a word, or text in double quotes with backslash
// escapes undone.
std::vector<std::string> DeviceLineFields(std::string_view line);

// Indexes into DeviceLineFields.
enum DeviceLineField : std::size_t {
    kDeviceClass,
    kDeviceUri,
    kDeviceMakeAndModel,
    kDeviceInfo,
    kDeviceId,
    kDeviceLocation,
};

// The make every kit model's make-and-model starts with.
inline constexpr std::string_view kMake = "Thermkit";
inline constexpr std::string_view kCommandSet = "THERMKIT";

// The IEEE 1284 device ID of a kit model by its make-and-model:
// "Thermkit LT-20" gives "MFG:Thermkit;MDL:LT-20;CMD:THERMKIT;".
std::string MakeDeviceId(std::string_view makeAndModel, std::string_view commandSet = kCommandSet);

} // namespace thermkit
