// A printer's status page with its buttons (Pause, Hold New Jobs, Identify,
// Print Test Page, Set as Default) behind the same login as its settings
// pages: PAPPL 1.3.1's own page takes them from anyone.
#pragma once

#include <pappl/pappl.h>

namespace thermkit::app {

// Puts the guarded status page in place of PAPPL's at the printer's path.
void GuardStatusPage(pappl_printer_t *printer);

} // namespace thermkit::app
