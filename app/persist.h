// Settings that last across restarts. PAPPL keeps the printers, their
// loaded media, label modes and most defaults in its state file, but
// PAPPL 1.3.1 writes no speed default and drops a darkness of 0. The
// application keeps those in a file of its own beside PAPPL's and puts
// them back once PAPPL has loaded its state. Both files are written through
// a temporary name, so that a crash while saving leaves the last whole one
// in place, within a second or two of any change (PAPPL itself saves some
// changes only at shutdown); a burst of changes, such as jobs arriving, is
// saved once.
#pragma once

#include <pappl/pappl.h>

#include <istream>
#include <map>
#include <string>
#include <string_view>

namespace thermkit::app {

// The state file's name without ".state": what the application names its
// own files beside it after (/var/lib/thermkit/thermkit for root).
std::string StateBase(std::string_view stateFile);

// The application's own file beside the state file: STATE.defaults, STATE
// being its StateBase (/var/lib/thermkit/thermkit.defaults for root).
std::string DefaultsFileFor(std::string_view stateFile);

// The defaults a defaults file keeps, by printer id: its lines "printer ID
// NAME=VALUE ...", values whole numbers; anything else is passed over.
using KeptDefaults = std::map<int, std::map<std::string, int>>;
KeptDefaults ReadDefaults(std::istream &in);

// Loads PAPPL's state and the defaults PAPPL does not keep, and keeps both
// from now on.
void KeepState(pappl_system_t *system, const std::string &stateFile);

} // namespace thermkit::app
