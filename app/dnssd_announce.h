// PAPPL 1.3.1 announces a printer over DNS-SD when the server starts, but
// not one added while it runs: that printer stayed unknown to phones and
// computers until the next start. The announcer gives each printer added
// since the start its DNS-SD name again, which makes PAPPL announce it.
#pragma once

#include <pappl/pappl.h>

namespace thermkit::app {

// Whether PAPPL's last try for an Avahi client got one (the program's
// Avahi wrapper says so); without one, announcing would only log again
// that no daemon runs.
void NoteMdnsClient(bool connected);

// Looks for printers added since now once a second; call it once the
// saved printers are restored.
void AnnounceNewPrinters(pappl_system_t *system);

} // namespace thermkit::app
