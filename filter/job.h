// The filter's job: arguments, input, options, PPD, page loop, release.
#pragma once

#include "cups_ppd.h"
#include "state.h"

// Runs a whole job as CUPS starts it; returns the exit status.
int RunFilterJob(int argc, char *argv[]);

// The page loop over an open raster for a job whose model and settings are
// set; returns the exit status (0 when at least one page was begun and none
// was refused).
int RunPageLoop(FilterState &s, cups_raster_t *ras);

// The same for a marked PPD, with the output on standard output (for
// in-process callers such as fuzzers).
int RunPageLoop(cups_raster_t *ras, ppd_file_t *ppd);

// The SIGTERM handler: asks the loops to finish the page under way and stop.
void CancelJob(int sig);
