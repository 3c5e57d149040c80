// The printer's "Label Settings" web page (/NAME/labels): the loaded label
// and its stock, the position offsets, darkness, speed, label mode and the
// options IPP has no name for, in the words of the printer's PPD. Saving
// the form sets what the next job reads: the ready and default media,
// printer-darkness-configured, print-speed-default, label-mode-configured
// and the vendor options' NAME-default values.
#pragma once

#include <pappl/pappl.h>

#include <string>

namespace thermkit::app {

struct Driver;

// The path of the page under the printer's own path ("/NAME/labels").
inline constexpr const char *kLabelPage = "labels";

// Adds the page and a link to it on the printer's pages; adding it again
// replaces it. PAPPL's printer creation callback calls it, also for the
// printers of a loaded state.
void AddLabelPage(pappl_printer_t *printer);

// The page's check of a form's fields for a printer of the driver with this
// driver data: "" when the page would take them, else what it would say.
std::string CheckLabelForm(const Driver &driver, const pappl_pr_driver_data_t &data,
                           int num_options, const cups_option_t *options);

} // namespace thermkit::app
