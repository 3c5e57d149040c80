// The devices a printer may be created on: PAPPL's own printer schemes
// (usb, socket, dnssd, snmp) and the emulated printer's. "file:" is not
// among them: a printer's own format passes through unchanged, so a file
// device would let whoever adds a printer append bytes to any file the
// server may write.
#pragma once

#include <pappl/pappl.h>

#include <string>
#include <string_view>

namespace thermkit::app {

// Registers PAPPL's schemes and then the emulated printer's beside them.
void RegisterDeviceSchemes();

// "" when a printer may be created on the device URI, else why not, as a
// status message.
std::string DeviceUriRefusal(std::string_view uri);

} // namespace thermkit::app
