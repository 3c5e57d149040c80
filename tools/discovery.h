// Device discovery and queue creation: the two passes of queueinstall.
#pragma once

#include <cstddef>

namespace thermkit {

// Pass selector handed to device_cb as its user data.
inline constexpr int kModelPass = 0;
inline constexpr int kWifiPass = 1;

// Size of the rewritten "socket" URI of a Wi-Fi queue, terminator included.
inline constexpr std::size_t kNewUriSize = 255;

// cups_device_cb_t: prints the device in the model pass and installs a
// queue for every table row the device matches in the selected pass.
void device_cb(const char *device_class, const char *device_id, const char *device_info,
               const char *device_make_and_model, const char *device_uri,
               const char *device_location, void *user_data) noexcept;

// Runs the model pass, then the Wi-Fi pass, over the scheduler's devices.
void discovery_passes() noexcept;

} // namespace thermkit
