// PWG raster jobs that PAPPL holds as files, such as the test label that
// the test-page hook queues: PAPPL 1.3.1 prints PWG raster only as it
// streams in with a Print-Job request and has no way of its own to print
// such a file. This filter reads it with libcups and prints each page on
// the label engine, as a streamed job's pages are printed.
#pragma once

#include "image_read.h"

#include <cups/raster.h>
#include <pappl/pappl.h>

#include <string>

namespace thermkit::app {

inline constexpr const char *kPwgFormat = "image/pwg-raster";

// Where the pages of a raster file go as they are read.
class RasterPages {
  public:
    virtual ~RasterPages() = default;
    virtual bool Canceled() = 0;
    // False when the page cannot be printed (its message set).
    virtual bool StartPage(const cups_page_header2_t &header) = 0;
    virtual void AddRow(unsigned y, const unsigned char *row) = 0;
    virtual bool EndPage() = 0;
    // The file cannot be printed: why, and whether the file itself is at fault.
    virtual void Failed(const std::string &message, bool documentError) = 0;
};

// Reads every page of the PWG or Apple raster file open on fd, once, each
// held to the image limits before a row of it is allocated. False when a
// page could not be read or printed; pages counts those printed.
bool ReadRasterPages(int fd, const ImageLimits &limits, RasterPages &to, unsigned &pages);

// PAPPL's filter callback for image/pwg-raster files.
bool PrintRasterFile(pappl_job_t *job, pappl_device_t *device, void *context);

} // namespace thermkit::app
