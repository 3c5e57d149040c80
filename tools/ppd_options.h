// Pushing a queue's options to the scheduler together with a PPD whose
// defaults agree with them.
#pragma once

#include "report.h"

#include <cups/cups.h>
#include <cups/ppd.h>

namespace thermkit {

// Copies src into dst line by line: each *Default line names the choice
// marked in ppd (null: none marked), and the *cupsIPPSupplies and
// *cupsSNMPSupplies lines follow the options of those names, appended at the
// end when src has none. Returns true when a *Default line changed.
bool copy_ppd_defaults(ppd_file_t *ppd, cups_file_t *src, cups_file_t *dst, int num_options,
                       cups_option_t *options) noexcept;

// Sends the options in a CUPS-Add-Modify-Printer (or -Class) request with the
// PPD file (or, without one, the queue's current PPD), rewritten first when
// the options change its defaults. 0 on success, 1 on a failure, which goes
// to the report: a PPD that cannot be read, or the request's own.
int set_printer_options(http_t *http, const char *name, int num_options, cups_option_t *options,
                        const char *file, Report &report) noexcept;

} // namespace thermkit
