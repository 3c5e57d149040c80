// Client sub-commands that thermkit answers itself, ahead of PAPPL's main
// loop: those PAPPL 1.3.1 gets wrong (modify, delete, default -d, cancel,
// autoadd, drivers), and, for every other client sub-command, the check that
// a server runs instead of PAPPL's starting a private one.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace thermkit::app {

// The exit status of a sub-command answered here, or none when PAPPL's main
// loop is to run. *socketFolder may then name a folder to remove after it,
// through which PAPPL's client reaches the system's service.
std::optional<int> RunCommand(std::vector<std::string> &args, std::string *socketFolder);

// The local socket a server of this program name keeps for its clients:
// /run/NAME.sock for root, $TMPDIR/NAME<uid>.sock for everyone else.
std::string LocalSocketPath(const std::string &programName, unsigned uid);

} // namespace thermkit::app
