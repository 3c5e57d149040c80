#include "raster_file.h"

#include "image_read.h"
#include "printing.h"

#include <cups/raster.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <unistd.h>
#include <utility>
#include <vector>

namespace thermkit::app {

namespace {

struct OptionsDelete {
    void operator()(pappl_pr_options_t *options) const { papplJobDeletePrintOptions(options); }
};

struct RasterClose {
    void operator()(cups_raster_t *raster) const { cupsRasterClose(raster); }
};

struct FdClose {
    int fd;
    ~FdClose() {
        if (fd >= 0)
            close(fd);
    }
};

// Every page of the file, once. False when a page could not be printed.
bool PrintPages(pappl_job_t *job, const pappl_pr_options_t &options, int fd, LabelJob &labels,
                unsigned &pages) {
    const std::unique_ptr<cups_raster_t, RasterClose> raster(cupsRasterOpen(fd, CUPS_RASTER_READ));
    if (!raster) {
        papplJobSetMessage(job, "The raster file cannot be read.");
        return false;
    }
    cups_page_header2_t header;
    std::vector<unsigned char> row;
    const ImageLimits limits = LimitsOf(job);
    while (cupsRasterReadHeader2(raster.get(), &header)) {
        if (papplJobIsCanceled(job))
            return true;
        // Held to the image limits before a row of it is allocated.
        if (const std::string why = OverLimits(header.cupsBytesPerLine, header.cupsHeight, limits);
            !why.empty()) {
            papplJobSetMessage(job, "Page %u of the raster file cannot be printed: %s.", pages + 1,
                               why.c_str());
            papplJobSetReasons(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, PAPPL_JREASON_NONE);
            return false;
        }
        if (!labels.StartPage(options, header))
            return false;
        row.resize(header.cupsBytesPerLine);
        for (unsigned y = 0; y < header.cupsHeight; ++y) {
            if (cupsRasterReadPixels(raster.get(), row.data(), header.cupsBytesPerLine) !=
                header.cupsBytesPerLine) {
                papplJobSetMessage(job, "Page %u of the raster file is cut short.", pages + 1);
                labels.EndPage();
                return false;
            }
            labels.AddRow(y, row.data());
        }
        if (!labels.EndPage())
            return false;
        papplJobSetImpressionsCompleted(job, 1);
        ++pages;
    }
    if (pages == 0) {
        papplJobSetMessage(job, "The raster file has no page.");
        papplJobSetReasons(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, PAPPL_JREASON_NONE);
        return false;
    }
    return true;
}

bool Print(pappl_job_t *job, pappl_device_t *device) {
    PrinterTurn turn(job); // before the file is read, as for PDF
    if (!turn.First())
        return true;
    const char *file = papplJobGetFilename(job);
    // PAPPL 1.3.1 still runs a job canceled just as it starts, its file
    // already removed: nothing to print and nothing to say.
    if (!file)
        return false;
    const FdClose in{open(file, O_RDONLY)};
    if (in.fd < 0) {
        papplJobSetMessage(job, "Unable to open the job's file: %s", strerror(errno));
        return false;
    }
    const std::unique_ptr<pappl_pr_options_t, OptionsDelete> options(
        papplJobCreatePrintOptions(job, 0, false));
    if (!options)
        return false;
    LabelJob labels(std::move(turn), job, *options, device);
    bool ok = true;
    for (int copy = 0; ok && copy < std::max(1, options->copies); ++copy) {
        unsigned pages = 0;
        ok = lseek(in.fd, 0, SEEK_SET) == 0 && PrintPages(job, *options, in.fd, labels, pages);
        if (copy == 0)
            papplJobSetImpressions(job, static_cast<int>(pages) * std::max(1, options->copies));
    }
    const bool finished = labels.Finish();
    return finished && ok;
}

} // namespace

bool PrintRasterFile(pappl_job_t *job, pappl_device_t *device, void *) {
    try {
        return Print(job, device);
    } catch (const std::bad_alloc &) {
        papplJobSetMessage(job, "Out of memory while printing the raster file.");
        return false;
    }
}

} // namespace thermkit::app
