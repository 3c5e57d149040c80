// What a job that cannot print says: PAPPL 1.3.1 takes any document-format
// at Print-Job and ends a job it has no reader for, or whose raster it
// cannot read, with its bare "Job aborted." and the reason in its log alone.
// These hooks give such jobs their reason in job-state-message.
#pragma once

#include <pappl/pappl.h>

#include <string_view>

namespace thermkit::app {

// Whether a printer of the kit prints documents of this MIME type.
bool IsPrintableFormat(std::string_view format);

// The formats a printer of the kit prints, as a user reads them.
inline constexpr const char *kFormatNames =
    "PDF, PNG, JPEG, PWG raster, Apple raster and the printers' own label format";

// PAPPL's event callback: tells a job why it will not print.
void JobEventCallback(pappl_system_t *system, pappl_printer_t *printer, pappl_job_t *job,
                      pappl_event_t event, void *data);

} // namespace thermkit::app
