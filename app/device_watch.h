// Printers whose device cannot be opened. PAPPL 1.3.1 then stops the
// printer and tries again every few seconds, while the job stays
// "processing" with no word of why. The watch puts "offline" on such a
// printer and the device's failure in its job's message, takes both off
// when the device opens, and cancels the job, with that message, once the
// device has been away for the time the server allows.
#pragma once

#include <pappl/pappl.h>

#include <string>
#include <string_view>

namespace thermkit::app {

// The device-timeout server option in seconds; "" for the default (300),
// 0 for no limit. False for anything else, with why.
bool ParseDeviceTimeout(const char *value, int *seconds, std::string *why);

// Watches the system's printers once a second.
void WatchDevices(pappl_system_t *system, int timeoutSeconds);

// A job's device is open: the wait's reasons and message go at once.
void JobReachedDevice(pappl_job_t *job);

// Why a device cannot be reached, as far as can be told without PAPPL:
// for socket://HOST:PORT the connection's error ("Unable to connect to
// 127.0.0.1:9100: Connection refused"), for other devices that it cannot
// be opened. "" when a socket device connects.
std::string DeviceFailure(std::string_view uri);

} // namespace thermkit::app
