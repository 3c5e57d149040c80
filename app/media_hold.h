// A job for another label size than the loaded one, as the printer option
// media-mismatch chooses: "print" (the default) prints it on the loaded
// labels and says so (loaded_label.h); "hold" holds it, with job-state-reasons
// media-needed, until the loaded labels are changed to its size. PAPPL
// 1.3.1 has no media-needed job reason: the kit adds it to the jobs'
// attributes as they are answered (ipp_write.cpp).
#pragma once

#include "drivers.h"

#include <pappl/pappl.h>

namespace thermkit::app {

// The option every driver offers.
VendorOption MediaMismatchOption();

// A Print-Job or Create-Job request just read (its printer's): holds the
// job to come (job-hold-until=indefinite) when it is for other labels and
// the option says "hold".
void HoldForLoadedLabels(http_t *http, ipp_t *request, pappl_printer_t *printer);

// Whether any job waits for its labels.
bool AnyHeldForLabels();

// Any request just read (its printer's, if any): one that asks about jobs
// while some are held has its answer marked (MarkMediaNeeded).
void NoteJobQuery(ipp_t *request, pappl_printer_t *printer);

// A response about to be written: the held job's id is noted.
void NoteResponse(http_t *http, ipp_t *response);

// The answer of this thread's job query, before PAPPL measures it: the
// jobs held for labels get media-needed.
void MarkMediaNeeded(ipp_t *response);

// PAPPL's event callback: a printer whose labels were changed releases the
// jobs held for them.
void MediaEventCallback(pappl_system_t *system, pappl_printer_t *printer, pappl_job_t *job,
                        pappl_event_t event, void *data);

} // namespace thermkit::app
