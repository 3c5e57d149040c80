// PWG raster jobs that PAPPL holds as files, such as the test label that
// the test-page hook queues: PAPPL 1.3.1 prints PWG raster only as it
// streams in with a Print-Job request and has no way of its own to print
// such a file. This filter reads it with libcups and prints each page on
// the label engine, as a streamed job's pages are printed.
#pragma once

#include <pappl/pappl.h>

namespace thermkit::app {

inline constexpr const char *kPwgFormat = "image/pwg-raster";

// PAPPL's filter callback for image/pwg-raster files.
bool PrintRasterFile(pappl_job_t *job, pappl_device_t *device, void *context);

} // namespace thermkit::app
