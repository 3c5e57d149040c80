/*
 * Prints a raster file by pushing its pages through the RasterPages interface. PrintRasterFile
 * calls Print, which takes the printer's turn, opens the file and makes one LabelJob for all
 * copies. ReadRasterPages then decodes the file once per copy, and JobPages hands each header and
 * row on to that LabelJob. The reader itself knows nothing of jobs: it asks its receiver whether
 * to stop and tells it what went wrong.
 */
#include "raster_file.h"

#include "handles.h"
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

// Closing the raster stream leaves its descriptor open, so Print can use one descriptor for all
// copies and this closes it on every way out.
struct FdClose {
    int fd;
    ~FdClose() {
        if (fd >= 0)
            close(fd);
    }
};

// The pages to the job's labels.
class JobPages final : public RasterPages {
  public:
    JobPages(pappl_job_t *job, const pappl_pr_options_t &options, LabelJob &labels)
        : job_(job), options_(options), labels_(labels) {}
    bool Canceled() override { return papplJobIsCanceled(job_); }
    bool StartPage(const cups_page_header2_t &header) override {
        return labels_.StartPage(options_, header);
    }
    void AddRow(unsigned y, const unsigned char *row) override { labels_.AddRow(y, row); }
    bool EndPage() override {
        if (!labels_.EndPage())
            return false;
        // PAPPL adds this number to the job's count, so it is 1 per page and not a running total.
        papplJobSetImpressionsCompleted(job_, 1);
        return true;
    }
    void Failed(const std::string &message, bool documentError) override {
        papplJobSetMessage(job_, "%s", message.c_str());
        if (documentError)
            papplJobSetReasons(job_, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, PAPPL_JREASON_NONE);
    }

  private:
    pappl_job_t *job_;
    const pappl_pr_options_t &options_;
    LabelJob &labels_;
};

// Every page of the file, once. False when a page could not be printed.
bool PrintPages(pappl_job_t *job, const pappl_pr_options_t &options, int fd, LabelJob &labels,
                unsigned &pages) {
    JobPages to(job, options, labels);
    return ReadRasterPages(fd, LimitsOf(job), to, pages);
}

bool Print(pappl_job_t *job, pappl_device_t *device) {
    PrinterTurn turn(job); // before the file is read, as for PDF
    // A run that is not the first leaves here with true, before the file is touched.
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
    // The turn moves into labels, which holds it until Print returns. The options are declared
    // earlier and so outlive labels and the reference JobPages keeps.
    LabelJob labels(std::move(turn), job, *options, device);
    bool ok = true;
    // A copies value of 0 still prints once. Each copy rewinds the file, since the pass before
    // left the descriptor further on, and a failed copy ends the loop.
    for (int copy = 0; ok && copy < std::max(1, options->copies); ++copy) {
        unsigned pages = 0;
        ok = lseek(in.fd, 0, SEEK_SET) == 0 && PrintPages(job, *options, in.fd, labels, pages);
        // The page count is known only after the first pass: 3 pages with 2 copies make 6
        // impressions.
        if (copy == 0)
            papplJobSetImpressions(job, static_cast<int>(pages) * std::max(1, options->copies));
    }
    // Finish runs even after a failed page, so the job is ended on the device; testing ok first in
    // one expression would skip it.
    const bool finished = labels.Finish();
    return finished && ok;
}

} // namespace

// Adds to pages without resetting it, so the caller must start it at 0, as Print does for each
// copy.
bool ReadRasterPages(int fd, const ImageLimits &limits, RasterPages &to, unsigned &pages) {
    const RasterPtr raster(cupsRasterOpen(fd, CUPS_RASTER_READ));
    if (!raster) {
        to.Failed("The raster file cannot be read.", false);
        return false;
    }
    cups_page_header2_t header;
    std::vector<unsigned char> row;
    while (cupsRasterReadHeader2(raster.get(), &header)) {
        // Cancellation is looked for between pages and is no error: the result is true and no
        // message is set.
        if (to.Canceled())
            return true;
        // The sizes come from the file, so they are checked before row is resized to them. The
        // message says pages + 1 because pages counts finished pages: with 2 done, page 3 is
        // named.
        if (const std::string why = OverLimits(header.cupsBytesPerLine, header.cupsHeight, limits);
            !why.empty()) {
            to.Failed("Page " + std::to_string(pages + 1) +
                          " of the raster file cannot be printed: " + why + ".",
                      true);
            return false;
        }
        if (!to.StartPage(header))
            return false;
        row.resize(header.cupsBytesPerLine);
        for (unsigned y = 0; y < header.cupsHeight; ++y) {
            if (cupsRasterReadPixels(raster.get(), row.data(), header.cupsBytesPerLine) !=
                header.cupsBytesPerLine) {
                to.Failed("Page " + std::to_string(pages + 1) + " of the raster file is cut short.",
                          false);
                // The page was begun, so it is ended too; the result is false whatever EndPage
                // returns.
                to.EndPage();
                return false;
            }
            to.AddRow(y, row.data());
        }
        if (!to.EndPage())
            return false;
        ++pages;
    }
    // Reached with 0 when not even a first header could be read, as with an empty file.
    if (pages == 0) {
        to.Failed("The raster file has no page.", true);
        return false;
    }
    return true;
}

bool PrintRasterFile(pappl_job_t *job, pappl_device_t *device, void *) {
    // PAPPL is C code, which an exception must not unwind through. By the time the message is set,
    // Print's locals are destroyed, so the descriptor is closed and the turn given up with labels.
    try {
        return Print(job, device);
    } catch (const std::bad_alloc &) {
        papplJobSetMessage(job, "Out of memory while printing the raster file.");
        return false;
    }
}

} // namespace thermkit::app
