// The submit sub-command: PAPPL's prints nothing of a job's end and exits 0
// for a job that is then aborted. This one sends each file in the format
// its first bytes show, refuses a format the printers do not take, waits
// for each job to end and exits 1, saying why, when one did not print.
#pragma once

#include <optional>

namespace thermkit::app {

// The exit status of "PROGRAM submit ARGS...", or none for arguments it
// leaves to PAPPL's own submit (standard input, no printer named, no server
// found).
std::optional<int> Submit(int argc, char *argv[]);

} // namespace thermkit::app
