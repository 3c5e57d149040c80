#include "pdf.h"

#include "printing.h"

#include <poppler-document.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace thermkit::app {

namespace {

struct OptionsDelete {
    void operator()(pappl_pr_options_t *options) const { papplJobDeletePrintOptions(options); }
};

// Where the page lands on the label: its scale and the offset, in dots of
// the scaled page, of the label's top left corner.
struct Placement {
    double scale = 1;
    double left = 0, top = 0;
};

Placement Place(double pageWidth, double pageHeight, const LabelDots &label,
                pappl_scaling_t scaling) {
    const double fitScale = std::min(label.width / pageWidth, label.height / pageHeight);
    const double fillScale = std::max(label.width / pageWidth, label.height / pageHeight);
    // A page that is the label's size within a dot is printed as it is.
    const bool larger = pageWidth > label.width + 1 || pageHeight > label.height + 1;
    Placement p;
    switch (scaling) {
    case PAPPL_SCALING_NONE: return p; // top left corner, as it is
    case PAPPL_SCALING_FILL: p.scale = fillScale; break;
    case PAPPL_SCALING_FIT: p.scale = fitScale; break;
    default: p.scale = larger ? fitScale : 1; break; // auto, auto-fit
    }
    // Centred on the label.
    p.left = (pageWidth * p.scale - label.width) / 2;
    p.top = (pageHeight * p.scale - label.height) / 2;
    return p;
}

// Renders the part of the page that falls on the label into an 8-bit gray
// label of label.width x label.height dots (white where the page is not).
bool RenderOnLabel(const poppler::page &page, int xres, int yres, const LabelDots &label,
                   pappl_scaling_t scaling, std::vector<unsigned char> &dots) {
    const poppler::rectf box = page.page_rect(poppler::media_box);
    const bool turned = page.orientation() == poppler::page::landscape ||
                        page.orientation() == poppler::page::seascape;
    const double widthPt = turned ? box.height() : box.width();
    const double heightPt = turned ? box.width() : box.height();
    const double pageWidth = widthPt * xres / 72.0, pageHeight = heightPt * yres / 72.0;
    dots.assign(std::size_t{label.width} * label.height, 0xFF);
    if (pageWidth < 1 || pageHeight < 1)
        return true;
    const Placement p = Place(pageWidth, pageHeight, label, scaling);

    // Only the window the label sees is rendered, however large the page.
    const int x0 = static_cast<int>(std::floor(std::max(0.0, p.left)));
    const int y0 = static_cast<int>(std::floor(std::max(0.0, p.top)));
    const int x1 = static_cast<int>(std::ceil(std::min(pageWidth * p.scale, p.left + label.width)));
    const int y1 = static_cast<int>(std::ceil(std::min(pageHeight * p.scale, p.top + label.height)));
    if (x1 <= x0 || y1 <= y0)
        return true;
    poppler::page_renderer renderer;
    renderer.set_image_format(poppler::image::format_gray8);
    renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
    renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
    const poppler::image image =
        renderer.render_page(&page, xres * p.scale, yres * p.scale, x0, y0, x1 - x0, y1 - y0);
    if (!image.is_valid() || image.format() != poppler::image::format_gray8)
        return false;

    const int dx = static_cast<int>(std::lround(x0 - p.left));
    const int dy = static_cast<int>(std::lround(y0 - p.top));
    const char *data = image.const_data();
    for (int y = 0; y < image.height(); ++y) {
        const int ly = y + dy;
        if (ly < 0 || ly >= static_cast<int>(label.height))
            continue;
        const int first = std::max(0, -dx);
        const int last = std::min(image.width(), static_cast<int>(label.width) - dx);
        if (first < last)
            std::memcpy(&dots[std::size_t(ly) * label.width + std::size_t(first + dx)],
                        data + std::size_t(y) * std::size_t(image.bytes_per_row()) + first,
                        std::size_t(last - first));
    }
    return true;
}

cups_page_header2_t LabelHeader(const pappl_pr_options_t &options, const LabelDots &label) {
    cups_page_header2_t header;
    std::memset(&header, 0, sizeof header);
    header.HWResolution[0] = static_cast<unsigned>(options.printer_resolution[0]);
    header.HWResolution[1] = static_cast<unsigned>(options.printer_resolution[1]);
    header.PageSize[0] = static_cast<unsigned>(std::lround(options.media.size_width * 72 / 2540.0));
    header.PageSize[1] = static_cast<unsigned>(std::lround(options.media.size_length * 72 / 2540.0));
    header.ImagingBoundingBox[2] = header.PageSize[0];
    header.ImagingBoundingBox[3] = header.PageSize[1];
    header.NumCopies = 1;
    header.cupsWidth = label.width;
    header.cupsHeight = label.height;
    header.cupsBitsPerColor = 8;
    header.cupsBitsPerPixel = 8;
    header.cupsBytesPerLine = label.width;
    header.cupsColorOrder = CUPS_ORDER_CHUNKED;
    header.cupsColorSpace = CUPS_CSPACE_SW;
    header.cupsNumColors = 1;
    std::snprintf(header.cupsPageSizeName, sizeof header.cupsPageSizeName, "%s",
                  options.media.size_name);
    return header;
}

bool Print(pappl_job_t *job, pappl_device_t *device) {
    // Before the file is read: a repeated run may come after the first has
    // ended and PAPPL has removed the file.
    PrinterTurn turn(job);
    if (!turn.First())
        return true;
    const char *file = papplJobGetFilename(job);
    std::unique_ptr<poppler::document> document(poppler::document::load_from_file(file ? file : ""));
    if (!document) {
        papplJobSetMessage(job, "The PDF file cannot be read: it is damaged or not a PDF.");
        papplJobSetReasons(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, PAPPL_JREASON_NONE);
        return false;
    }
    if (document->is_locked()) {
        papplJobSetMessage(job, "The PDF file is protected by a password.");
        papplJobSetReasons(job, PAPPL_JREASON_DOCUMENT_PASSWORD_ERROR, PAPPL_JREASON_NONE);
        return false;
    }
    const int pages = document->pages();
    const std::unique_ptr<pappl_pr_options_t, OptionsDelete> options(
        papplJobCreatePrintOptions(job, static_cast<unsigned>(std::max(pages, 0)), false));
    if (!options)
        return false;
    const LabelDots label = LabelDotsFor(*options);
    if (!label.width || !label.height) {
        papplJobSetMessage(job, "The label size %s is not one the printer can take.",
                           options->media.size_name);
        return false;
    }
    const int first = std::max(1, static_cast<int>(options->first_page));
    const int last = std::min(pages, options->last_page ? static_cast<int>(options->last_page) : pages);
    papplJobSetImpressions(job, std::max(0, last - first + 1) * std::max(1, options->copies));

    LabelJob labels(std::move(turn), job, options.get(), device);
    const cups_page_header2_t header = LabelHeader(*options, label);
    std::vector<unsigned char> dots;
    bool ok = true;
    for (int copy = 0; ok && copy < std::max(1, options->copies); ++copy) {
        for (int number = first; ok && number <= last; ++number) {
            if (papplJobIsCanceled(job))
                break;
            const std::unique_ptr<poppler::page> page(document->create_page(number - 1));
            if (!page || !RenderOnLabel(*page, options->printer_resolution[0],
                                        options->printer_resolution[1], label,
                                        options->print_scaling, dots)) {
                papplJobSetMessage(job, "Page %d of the PDF file cannot be rendered.", number);
                ok = false;
                break;
            }
            if (!labels.StartPage(*options, header)) {
                ok = false;
                break;
            }
            for (unsigned y = 0; y < label.height; ++y)
                labels.AddRow(y, dots.data() + std::size_t{y} * label.width);
            ok = labels.EndPage();
            papplJobSetImpressionsCompleted(job, 1);
        }
    }
    const bool finished = labels.Finish();
    return finished && ok;
}

} // namespace

bool PrintPdf(pappl_job_t *job, pappl_device_t *device, void *) {
    try {
        return Print(job, device);
    } catch (const std::bad_alloc &) {
        papplJobSetMessage(job, "Out of memory while rendering the PDF file.");
        return false;
    }
}

} // namespace thermkit::app
