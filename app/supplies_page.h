// A printer's Supplies page in place of PAPPL's: PAPPL 1.3.1 draws an
// unknown level (-1) as an empty bar, which reads as "out of labels". This
// one says "unknown" for such a level and draws a bar only for a known one.
#pragma once

#include <pappl/pappl.h>

namespace thermkit::app {

// Serves the printer's /supplies page with ours.
void ReplaceSuppliesPage(pappl_printer_t *printer);

} // namespace thermkit::app
