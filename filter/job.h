// The filter's job: arguments, input, options, PPD, page loop, release.
#pragma once

#include "state.h"

#include <cups/ppd.h>

// Runs a whole job as CUPS starts it; returns the exit status.
int RunFilterJob(int argc, char *argv[]);

// True when the PPD's model is one of the families. Otherwise writes the
// job's ERROR line, naming ppdPath, and the job ends with status 1 before
// any page.
bool ModelIsDriven(ppd_file_t *ppd, const char *ppdPath);

// The page loop over an open raster for a job whose model and settings are
// set; returns the exit status (0 when at least one page was begun and none
// was refused).
int RunPageLoop(FilterState &s, cups_raster_t *ras);

// The same for a marked PPD of a driven model, with the output on standard
// output (for in-process callers such as fuzzers).
int RunPageLoop(cups_raster_t *ras, ppd_file_t *ppd);

// The SIGTERM handler: asks the loops to finish the page under way and stop.
void CancelJob(int sig);
