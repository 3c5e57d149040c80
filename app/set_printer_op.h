// What PAPPL 1.3.1's Set-Printer-Attributes answers as set and then drops
// (printer-location, printer-organization, printer-organizational-unit,
// orientation-requested-default), set through an operation of the kit's own
// that "modify" sends.
#pragma once

#include <pappl/pappl.h>

namespace thermkit::app {

// Thermkit-Set-Printer-Attributes: a printer's request with those
// attributes in its printer group.
inline constexpr ipp_op_t kSetPrinterOperation = static_cast<ipp_op_t>(0x4754);

// The attributes it sets; "modify" sends every other one the usual way.
bool SetByKitOperation(const char *attribute);

// Adds the operation to the system's (before it runs).
void AddSetPrinterOperation(pappl_system_t *system);

} // namespace thermkit::app
