// The documents a load run prints: labels as CUPS raster (written by the
// tests' raster writer), as PDF (made by ghostscript from a PostScript page)
// and as PNG, each page carrying its page number; and the bad files (empty,
// garbage, cut off, a page too large). With each document goes what its
// labels must look like on the printer.
#pragma once

#include "expected_label.h"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace soak {

// A label size of the kit's PPDs, in points.
struct LabelSize {
    std::string_view name; // the PPD's PageSize keyword, and the job's media
    unsigned width_pt;
    unsigned height_pt;
};

inline constexpr LabelSize kLabelSizes[] = {
    {"w144h72", 144, 72}, {"50x30mm", 142, 85}, {"w288h432", 288, 432}};

// How a job ends.
enum class Outcome {
    printed, // completed; every label as the document says
    stopped, // a filter failed: processing-stopped, job-completed-with-errors
    aborted, // the printer refused the stream: aborted
    refused, // the scheduler refused the job when it was sent
};

// What one label must show on the printer, at the queue's resolution and
// turned as the printer gets it (the queues print with their default
// orientation). Raster pages are known dot for dot; rendered pages (PDF,
// PNG) by the dots that lie well inside or well outside their shapes,
// whatever a renderer does at the edges.
struct PageModel {
    // Dots of the page CUPS hands the filter. CUPS's renderers round a page
    // to dots each their own way: rendered pages may have one more or less.
    unsigned width = 0;
    unsigned height = 0;
    systemtest::Image label; // raster pages: every dot of the label; empty for rendered
    systemtest::Image black; // rendered pages: 0x00 where the label must be black
    systemtest::Image white; // rendered pages: 0x00 where the label must be white
};

struct Document {
    std::string name; // "raster-203-w144h72-3p"
    std::filesystem::path path;
    std::string format; // document-format of the job; "" lets the scheduler type it
    std::string media;  // the job's media ("" for none)
    unsigned dpi = 0;   // queues it is meant for; 0: any
    int pages = 0;      // labels per copy
    const LabelSize *size = nullptr;
    std::vector<std::shared_ptr<const PageModel>> models; // one per page
    Outcome outcome = Outcome::printed;
    // Refused, stopped or aborted: the scheduler's answer or the job's state
    // message holds one of these (none given: any message will do), and the
    // scheduler's log of the job holds logged.
    std::vector<std::string> messages;
    std::string logged;
    bool good = true; // a well-formed document of the kind users print
};

// All documents of a run, written into dir: for each resolution, label
// size and page count 1 to max_pages a raster, a PDF and (one page) a PNG;
// the bad files once.
std::vector<Document> MakeDocuments(const std::filesystem::path &dir,
                                    const std::vector<unsigned> &resolutions, int max_pages);

} // namespace soak
