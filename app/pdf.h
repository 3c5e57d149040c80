// PDF jobs: each page rendered by poppler in 8-bit gray at the printer's
// resolution onto the label (document.h), then printed on the label engine.
#pragma once

#include <pappl/pappl.h>

namespace thermkit::app {

inline constexpr const char *kPdfFormat = "application/pdf";

// PAPPL's filter callback for application/pdf.
bool PrintPdf(pappl_job_t *job, pappl_device_t *device, void *context);

} // namespace thermkit::app
