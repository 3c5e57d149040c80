#include "device_schemes.h"

#include "emu_device.h"

#include <array>

namespace thermkit::app {

namespace {

constexpr std::array<std::string_view, 5> kAllowedSchemes{"usb", "socket", "dnssd", "snmp",
                                                          "thermemu"};

} // namespace

void RegisterDeviceSchemes() {
    // PAPPL adds its own schemes at the first device call, and not at all
    // once another scheme exists: a query makes it add them first.
    papplDeviceIsSupported("usb://");
    RegisterEmulatorDevice();
}

std::string DeviceUriRefusal(std::string_view uri) {
    const std::size_t colon = uri.find(':');
    const std::string_view scheme = uri.substr(0, colon);
    for (std::string_view allowed : kAllowedSchemes)
        if (colon != std::string_view::npos && scheme == allowed)
            return {};
    std::string why = colon == std::string_view::npos || scheme.empty()
                          ? "Device URI \"" + std::string(uri) + "\" has no scheme"
                          : "Device scheme \"" + std::string(scheme) + "\" is not allowed";
    why += "; use usb, socket, dnssd, snmp or thermemu.";
    return why;
}

} // namespace thermkit::app
