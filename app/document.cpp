#include "document.h"

#include "image_read.h"
#include "units.h"
#include "log.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <utility>

namespace thermkit::app {

Placement PlaceOnLabel(double pageWidth, double pageHeight, const LabelDots &label,
                       pappl_scaling_t scaling) {
    Placement p;
    // The page then spans just under the label's dots: 609.3 dots on a label of 609 are scaled by
    // 608.99 / 609.3. The offsets stay 0, and the scaling option is not consulted.
    if (std::abs(pageWidth - label.width) <= 1 && std::abs(pageHeight - label.height) <= 1) {
        // No row or column doubled or lost to the page size's rounding: a
        // hair under the whole dots, as a renderer gives a drawing that
        // passes a dot boundary by any fraction one more row or column.
        p.scaleX = (label.width - 0.01) / pageWidth;
        p.scaleY = (label.height - 0.01) / pageHeight;
        return p;
    }
    // A 400 x 800 page on an 800 x 1200 label has the ratios 2 and 1.5. Fit takes the smaller, so
    // the whole page shows; fill takes the larger, so no part of the label stays bare.
    const double fitScale = std::min(label.width / pageWidth, label.height / pageHeight);
    const double fillScale = std::max(label.width / pageWidth, label.height / pageHeight);
    const bool larger = pageWidth > label.width + 1 || pageHeight > label.height + 1;
    switch (scaling) {
    case PAPPL_SCALING_NONE: return p; // top left corner, as it is
    case PAPPL_SCALING_FILL: p.scaleX = p.scaleY = fillScale; break;
    case PAPPL_SCALING_FIT: p.scaleX = p.scaleY = fitScale; break;
    default: p.scaleX = p.scaleY = larger ? fitScale : 1; break; // auto, auto-fit
    }
    // Half the difference centres the page. A positive offset cuts the page on both sides, a
    // negative one leaves a margin: in the example above, fill gives top = (1600 - 1200) / 2 = 200
    // and fit gives left = (600 - 800) / 2 = -100.
    p.left = (pageWidth * p.scaleX - label.width) / 2;
    p.top = (pageHeight * p.scaleY - label.height) / 2;
    return p;
}

namespace {

struct OptionsDelete {
    void operator()(pappl_pr_options_t *options) const { papplJobDeletePrintOptions(options); }
};

cups_page_header2_t LabelHeader(const pappl_pr_options_t &options, const LabelDots &label) {
    cups_page_header2_t header;
    std::memset(&header, 0, sizeof header);
    header.HWResolution[0] = static_cast<unsigned>(options.printer_resolution[0]);
    header.HWResolution[1] = static_cast<unsigned>(options.printer_resolution[1]);
    header.PageSize[0] = static_cast<unsigned>(std::lround(PointsFromHundredthsMm(options.media.size_width)));
    header.PageSize[1] = static_cast<unsigned>(std::lround(PointsFromHundredthsMm(options.media.size_length)));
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

// --- images -----------------------------------------------------------------------

// One image pixel per dot, placed on the label as PlaceOnLabel says:
// averaged where it shrinks, repeated where it grows.
class ImageSource final : public PageSource {
  public:
    explicit ImageSource(GrayImage image) : image_(std::move(image)) {}
    int Pages() const override { return 1; }
    bool Draw(int, const pappl_pr_options_t &options, const LabelDots &label,
              std::vector<unsigned char> &dots, std::string &) override {
        dots.assign(std::size_t{label.width} * label.height, 0xFF);
        const Placement p = PlaceOnLabel(image_.width, image_.height, label, options.print_scaling);
        for (unsigned y = 0; y < label.height; ++y) {
            // Placement is run backwards, from label dot to image pixels. At scale 0.5 with no
            // offset, row 10 covers image rows 20 to 22.
            const double top = (y + p.top) / p.scaleY, bottom = (y + 1 + p.top) / p.scaleY;
            for (unsigned x = 0; x < label.width; ++x) {
                const double left = (x + p.left) / p.scaleX, right = (x + 1 + p.left) / p.scaleX;
                dots[std::size_t{y} * label.width + x] = Sample(left, top, right, bottom);
            }
        }
        return true;
    }

  private:
    // The pixel under the dot's centre where the image keeps its size or
    // grows; the mean of the pixels the dot covers where it shrinks.
    unsigned char Sample(double left, double top, double right, double bottom) const {
        if (right <= 0 || bottom <= 0 || left >= image_.width || top >= image_.height)
            return 0xFF;
        // The slack above 1 catches images drawn at almost their own size: 400 pixels on 400 dots
        // are scaled by 399.99 / 400, so a dot spans slightly more than one pixel. Without it such
        // images would be averaged and blurred.
        if (right - left <= 1.01 && bottom - top <= 1.01) {
            const long x = static_cast<long>(std::floor((left + right) / 2));
            const long y = static_cast<long>(std::floor((top + bottom) / 2));
            if (x < 0 || y < 0 || x >= long(image_.width) || y >= long(image_.height))
                return 0xFF;
            return image_.pixels[std::size_t(y) * image_.width + std::size_t(x)];
        }
        const auto clampX = [&](double v) { return std::clamp<long>(std::lround(std::floor(v)), 0, image_.width - 1); };
        const auto clampY = [&](double v) { return std::clamp<long>(std::lround(std::floor(v)), 0, image_.height - 1); };
        const long x0 = clampX(left), y0 = clampY(top);
        // The end is exclusive and rounded up: a dot covering 2.5 to 5.0 takes pixels 2, 3 and 4
        // with equal weight. Keeping it at least one past the start means n is never 0 in the
        // division below.
        const long x1 = std::max(x0 + 1, std::min<long>(image_.width, std::lround(std::ceil(right))));
        const long y1 = std::max(y0 + 1, std::min<long>(image_.height, std::lround(std::ceil(bottom))));
        unsigned long sum = 0, n = 0;
        for (long y = y0; y < y1; ++y)
            for (long x = x0; x < x1; ++x, ++n)
                sum += image_.pixels[std::size_t(y) * image_.width + std::size_t(x)];
        return static_cast<unsigned char>(sum / n);
    }

    GrayImage image_;
};

bool PrintImage(pappl_job_t *job, pappl_device_t *device, const char *kind,
                bool (*read)(const char *, const ReadFor &, GrayImage &, std::string &)) {
    PrinterTurn turn(job); // before the file is read, as for PDF
    if (!turn.First())
        return true;
    GrayImage image;
    std::string why;
    const char *file = papplJobGetFilename(job);
    // PAPPL 1.3.1 still runs a job canceled just as it starts, its file
    // already removed: nothing to print and nothing to say.
    if (!file)
        return false;
    // The label and scaling the image is read for, so that a large one is
    // shrunk as it is read.
    ReadFor target;
    target.limits = LimitsOf(job);
    if (const std::unique_ptr<pappl_pr_options_t, OptionsDelete> options(
            papplJobCreatePrintOptions(job, 1, false));
        options) {
        target.label = LabelDotsFor(*options);
        target.scaling = options->print_scaling;
    }
    if (!read(file, target, image, why) || !image.width || !image.height) {
        papplJobSetMessage(job, "The %s file cannot be read: %s.", kind,
                           why.empty() ? "it holds no image" : why.c_str());
        papplJobSetReasons(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, PAPPL_JREASON_NONE);
        return false;
    }
    LogJob(job, PAPPL_LOGLEVEL_DEBUG, "%s image read as %u x %u pixels.", kind, image.width,
           image.height);
    ImageSource source(std::move(image));
    return PrintDocument(std::move(turn), job, device, source);
}

// The label a page is drawn on before it is turned as orientation-requested
// asks: across for landscape, the label's length across.
LabelDots DrawnLabel(const LabelDots &label, ipp_orient_t orientation) {
    if (orientation == IPP_ORIENT_LANDSCAPE || orientation == IPP_ORIENT_REVERSE_LANDSCAPE)
        return {label.height, label.width};
    return label;
}

// The drawn page turned onto the label as a CUPS queue turns it: landscape
// a quarter turn counter-clockwise, reverse landscape clockwise, reverse
// portrait a half turn.
void TurnOntoLabel(const std::vector<unsigned char> &drawn, const LabelDots &size,
                   ipp_orient_t orientation, std::vector<unsigned char> &dots) {
    const std::size_t w = size.width, h = size.height; // of the drawn page
    switch (orientation) {
    case IPP_ORIENT_LANDSCAPE: // label w' = h, h' = w
        dots.resize(w * h);
        for (std::size_t y = 0; y < w; ++y)
            for (std::size_t x = 0; x < h; ++x)
                dots[y * h + x] = drawn[x * w + (w - 1 - y)];
        break;
    case IPP_ORIENT_REVERSE_LANDSCAPE:
        dots.resize(w * h);
        for (std::size_t y = 0; y < w; ++y)
            for (std::size_t x = 0; x < h; ++x)
                dots[y * h + x] = drawn[(h - 1 - x) * w + y];
        break;
    case IPP_ORIENT_REVERSE_PORTRAIT:
        dots.assign(drawn.rbegin(), drawn.rend());
        break;
    default:
        dots = drawn;
        break;
    }
}

} // namespace

bool PrintDocument(PrinterTurn turn, pappl_job_t *job, pappl_device_t *device,
                   PageSource &source) {
    try {
        const int pages = source.Pages();
        const std::unique_ptr<pappl_pr_options_t, OptionsDelete> options(
            papplJobCreatePrintOptions(job, static_cast<unsigned>(std::max(pages, 0)), false));
        if (!options)
            return false;
        const LabelDots label = LabelDotsFor(*options);
        const int first = std::max(1, static_cast<int>(options->first_page));
        const int last =
            std::min(pages, options->last_page ? static_cast<int>(options->last_page) : pages);
        const int copies = std::max(1, options->copies);
        const long long total = static_cast<long long>(std::max(0, last - first + 1)) * copies;
        papplJobSetImpressions(job, static_cast<int>(std::min<long long>(total, INT_MAX)));

        LabelJob labels(std::move(turn), job, *options, device);
        if (labels.Refused() || !WithinLabelLimit(job, total)) {
            labels.Finish();
            return false;
        }
        const cups_page_header2_t header = LabelHeader(*options, label);
        std::vector<int> numbers; // the page of each label, copies one after another
        for (int copy = 0; copy < copies; ++copy)
            for (int number = first; number <= last; ++number)
                numbers.push_back(number);
        // A page's copies in a row are drawn once.
        std::vector<int> drawnPages;
        std::unique_copy(numbers.begin(), numbers.end(), std::back_inserter(drawnPages));
        const ipp_orient_t orientation = options->orientation_requested;
        const LabelDots drawnSize = DrawnLabel(label, orientation);
        if (!drawnPages.empty())
            source.Expect(drawnPages, *options, drawnSize);
        std::vector<unsigned char> page, dots;
        int drawn = 0; // the page that dots holds
        bool ok = true;
        for (const int number : numbers) {
            if (papplJobIsCanceled(job))
                break;
            std::string why;
            if (number != drawn) {
                if (!source.Draw(number, *options, drawnSize, page, why)) {
                    papplJobSetMessage(job, "Page %d cannot be drawn: %s", number, why.c_str());
                    ok = false;
                    break;
                }
                TurnOntoLabel(page, drawnSize, orientation, dots);
                drawn = number;
            }
            if (!labels.StartPage(*options, header)) {
                ok = false;
                break;
            }
            for (unsigned y = 0; y < label.height; ++y)
                labels.AddRow(y, dots.data() + std::size_t{y} * label.width);
            ok = labels.EndPage();
            papplJobSetImpressionsCompleted(job, 1);
            if (!ok)
                break;
        }
        const bool finished = labels.Finish();
        return finished && ok;
    } catch (const std::bad_alloc &) {
        papplJobSetMessage(job, "Out of memory while drawing the document.");
        return false;
    } catch (const std::exception &) { // no thread to draw ahead on
        papplJobSetMessage(job, "Unable to draw the document: the system is out of resources.");
        return false;
    }
}

bool PrintPng(pappl_job_t *job, pappl_device_t *device, void *) {
    return PrintImage(job, device, "PNG", ReadPng);
}

bool PrintJpeg(pappl_job_t *job, pappl_device_t *device, void *) {
    return PrintImage(job, device, "JPEG", ReadJpeg);
}

} // namespace thermkit::app
