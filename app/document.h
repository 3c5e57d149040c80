// Documents the application draws itself, page by page, onto the loaded
// label in 8-bit gray at the printer's resolution: PDF (poppler), PNG
// (libpng) and JPEG (libjpeg). Each page then prints on the label engine.
#pragma once

#include "printing.h"

#include <pappl/pappl.h>

#include <string>
#include <vector>

namespace thermkit::app {

// Where a page of pageWidth x pageHeight dots lands on the label: its scale
// across and down, and the offset, in dots of the scaled page, of the
// label's top left corner. A page that is the label's size within a dot is
// drawn onto exactly the label's dots; otherwise as print-scaling asks:
// fit (and auto for a page larger than the label) scales it to fit,
// centred; fill scales it to cover the label, centred; none leaves it at
// its size at the top left corner; auto leaves a smaller page at its size,
// centred.
struct Placement {
    double scaleX = 1, scaleY = 1;
    double left = 0, top = 0;
};
Placement PlaceOnLabel(double pageWidth, double pageHeight, const LabelDots &label,
                       pappl_scaling_t scaling);

// A document of pages to draw.
class PageSource {
  public:
    virtual ~PageSource() = default;
    virtual int Pages() const = 0;
    // The pages the job will draw, in order, copies included (a page's
    // copies in a row drawn once): a source may draw them ahead. The options last only until the
    // job's pages end.
    virtual void Expect(const std::vector<int> & /*numbers*/,
                        const pappl_pr_options_t & /*options*/, const LabelDots & /*label*/) {}
    // Draws page `number` (from 1) onto dots, label.width x label.height
    // bytes, white where the page is not. False, with why, when it cannot.
    virtual bool Draw(int number, const pappl_pr_options_t &options, const LabelDots &label,
                      std::vector<unsigned char> &dots, std::string &why) = 0;
};

// Prints the document's pages (page-ranges, copies) on the engine, in the
// printer's turn that the job's first run took before reading its file.
bool PrintDocument(PrinterTurn turn, pappl_job_t *job, pappl_device_t *device,
                   PageSource &source);

// PAPPL's filter callbacks for PNG and JPEG files. PAPPL 1.3.1's own PNG
// reader never ends on a damaged file; these read the whole image first and
// fail the job with a message.
bool PrintPng(pappl_job_t *job, pappl_device_t *device, void *context);
bool PrintJpeg(pappl_job_t *job, pappl_device_t *device, void *context);

} // namespace thermkit::app
