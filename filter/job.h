// The filter's job: arguments, input, options, PPD, page loop, release.
#pragma once

#include "state.h"

// Runs a whole job as CUPS starts it; returns the exit status.
int RunFilterJob(int argc, char *argv[]);

// The page loop over an open raster and a marked PPD; returns the exit
// status (0 when at least one page was begun and none was refused).
int RunPageLoop(cups_raster_t *ras, ppd_file_t *ppd);

// The SIGTERM handler: asks the loops to finish the page under way and stop.
void CancelJob(int sig);
