// Device discovery and queue creation: the two passes of queueinstall.
#pragma once

#include "report.h"

#include <cstddef>

namespace thermkit {

// Pass selector handed to device_cb as its user data.
inline constexpr int kModelPass = 0;
inline constexpr int kWifiPass = 1;

// Size of the rewritten "socket" URI of a Wi-Fi queue, terminator included.
inline constexpr std::size_t kNewUriSize = 255;

// What the discovery passes do and how they go: device_cb's user data.
struct DiscoveryRun {
    Report &report;
    int pass = kModelPass;
    bool dry_run = false;
    int matches = 0; // table rows a device matched, in both passes
};

// cups_device_cb_t, user_data a DiscoveryRun: prints the device in the
// model pass and installs a queue for every table row the device matches in
// the selected pass, reporting each failure. A dry run prints
// "would create queue NAME for URI with PPD" instead, and nothing else.
void device_cb(const char *device_class, const char *device_id, const char *device_info,
               const char *device_make_and_model, const char *device_uri,
               const char *device_location, void *user_data) noexcept;

// Runs the model pass, then the Wi-Fi pass, over the scheduler's devices.
// A discovery that fails is reported and ends them; when both found no
// device of a table row, a note says so.
void discovery_passes(Report &report, bool dry_run) noexcept;

} // namespace thermkit
