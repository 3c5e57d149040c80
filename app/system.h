// The printer application's system: where it listens, keeps its state and
// spool, what it logs, and the formats and drivers it has.
#pragma once

#include <pappl/pappl.h>

#include <string>

namespace thermkit::app {

inline constexpr const char *kAppName = "thermkit";
inline constexpr const char *kFooterHtml =
    "thermkit label printers &middot; <a href=\"/\">printers</a>";

// PAPPL's system callback: reads the -o options of the server sub-command
// (server-name, server-port, listen-hostname, spool-directory, state-file,
// log-file, log-level, server-options, auth-service, admin-group). It
// listens on the loopback interface unless listen-hostname names others
// (a comma-separated list). Changes from other hosts need the login of a
// member of admin-group (default lpadmin) through the PAM service
// auth-service (default thermkit); loopback clients need none.
pappl_system_t *SystemCallback(int num_options, cups_option_t *options, void *data);

// The system, driver and auto-add callbacks as PAPPL is given them: in the
// guard of every callback (guard.h).
pappl_system_t *GuardedSystemCallback(int num_options, cups_option_t *options, void *data);
bool GuardedDriverCallback(pappl_system_t *system, const char *driver_name, const char *device_uri,
                           const char *device_id, pappl_pr_driver_data_t *data, ipp_t **attrs,
                           void *cbdata);
const char *GuardedAutoAddCallback(const char *device_info, const char *device_uri,
                                   const char *device_id, void *data);

// Where the state is kept when no state-file is given: as PAPPL keeps it,
// /var/lib/thermkit/thermkit.state for root, the user's configuration folder for
// everyone else ($XDG_CONFIG_HOME, $HOME/.config, or the home folder of the
// user's account); "" when the user has none. Beside it, STATE.ssl holds
// the TLS credentials.
std::string DefaultStateFile();

} // namespace thermkit::app
