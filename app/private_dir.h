// Folders only the server's user may enter: its spool (PAPPL's own default,
// $TMPDIR/papplPID.d, is taken even when another user made it first) and
// its TLS credentials.
#pragma once

#include <string>

namespace thermkit::app {

// Makes the folder (mode 0700) or checks the one there: a folder, not a
// link, the server's user's own; it is then made 0700. "" or why not.
std::string PrivateDirectory(const std::string &path);

// A new private folder for the spool of this run, under $TMPDIR (or /tmp),
// removed at exit when empty; "" when none could be made.
std::string NewSpoolDirectory(const char *appName);

} // namespace thermkit::app
