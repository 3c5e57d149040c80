// Changing a printer's settings as an IPP client does (Set-Printer-Attributes)
// and reading the setup commands of its next job, for the tests of the
// printer application.
#pragma once

#include "private_app.h"

#include <functional>
#include <string>
#include <vector>

namespace thermkit::apptest {

// Set-Printer-Attributes with the printer attributes that add puts in the
// request. The status; *message gets the status message.
ipp_status_t SetPrinterAttributes(const PrivateApp &app, const std::string &printer,
                                  const std::function<void(ipp_t *)> &add,
                                  std::string *message = nullptr);

// A media-col-ready value of one loaded label (hundredths of millimetres).
void AddLoadedLabel(ipp_t *request, const std::string &sizeName, int width, int length,
                    const std::string &tracking, int leftOffset = 0, int topOffset = 0);

// The printers of the instance, by name, sorted.
std::vector<std::string> PrinterNames(const PrivateApp &app);

// Prints a small white page at the printer's resolution and returns the
// setup commands of its label (SIZE ... CLS); "" entries never appear. An
// empty list when the job did not complete with one label.
std::vector<std::string> NextJobCommands(const PrivateApp &app, const std::string &printer,
                                         int dpi);

} // namespace thermkit::apptest
