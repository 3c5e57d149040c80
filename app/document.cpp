#include "document.h"

#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

namespace thermkit::app {

Placement PlaceOnLabel(double pageWidth, double pageHeight, const LabelDots &label,
                       pappl_scaling_t scaling) {
    Placement p;
    if (std::abs(pageWidth - label.width) <= 1 && std::abs(pageHeight - label.height) <= 1) {
        // No row or column doubled or lost to the page size's rounding: a
        // hair under the whole dots, as a renderer gives a drawing that
        // passes a dot boundary by any fraction one more row or column.
        p.scaleX = (label.width - 0.01) / pageWidth;
        p.scaleY = (label.height - 0.01) / pageHeight;
        return p;
    }
    const double fitScale = std::min(label.width / pageWidth, label.height / pageHeight);
    const double fillScale = std::max(label.width / pageWidth, label.height / pageHeight);
    const bool larger = pageWidth > label.width + 1 || pageHeight > label.height + 1;
    switch (scaling) {
    case PAPPL_SCALING_NONE: return p; // top left corner, as it is
    case PAPPL_SCALING_FILL: p.scaleX = p.scaleY = fillScale; break;
    case PAPPL_SCALING_FIT: p.scaleX = p.scaleY = fitScale; break;
    default: p.scaleX = p.scaleY = larger ? fitScale : 1; break; // auto, auto-fit
    }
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

// --- images -----------------------------------------------------------------------

// An image in 8-bit gray, read whole before anything prints.
struct GrayImage {
    unsigned width = 0, height = 0;
    std::vector<unsigned char> pixels;
};

bool ReadPng(const char *file, GrayImage &image, std::string &why) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, file)) {
        why = png.message;
        return false;
    }
    // Gray, transparency composed onto a white label.
    png.format = PNG_FORMAT_GRAY;
    image.width = png.width;
    image.height = png.height;
    image.pixels.resize(PNG_IMAGE_SIZE(png));
    png_color white{255, 255, 255};
    if (!png_image_finish_read(&png, &white, image.pixels.data(), 0, nullptr)) {
        why = png.message;
        png_image_free(&png);
        return false;
    }
    return true;
}

struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void JpegFailed(j_common_ptr info) {
    auto *errors = reinterpret_cast<JpegErrors *>(info->err);
    (*info->err->format_message)(info, errors->message);
    std::longjmp(errors->jump, 1);
}

// libjpeg reports errors by longjmp: nothing with a destructor may live
// between setjmp and the calls that can jump.
bool ReadJpegInto(std::FILE *fp, GrayImage &image, std::string &why) {
    jpeg_decompress_struct info;
    JpegErrors errors;
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = JpegFailed;
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        why = errors.message;
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, fp);
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_GRAYSCALE;
    jpeg_start_decompress(&info);
    image.width = info.output_width;
    image.height = info.output_height;
    image.pixels.resize(std::size_t{image.width} * image.height);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = image.pixels.data() + std::size_t{info.output_scanline} * image.width;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

bool ReadJpeg(const char *file, GrayImage &image, std::string &why) {
    // A deleter of our own: GCC 14 warns on fclose's attributes in decltype.
    struct Close {
        void operator()(std::FILE *f) const { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, Close> fp(std::fopen(file, "rb"));
    if (!fp) {
        why = std::strerror(errno);
        return false;
    }
    return ReadJpegInto(fp.get(), image, why);
}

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
                bool (*read)(const char *, GrayImage &, std::string &)) {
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
    if (!read(file, image, why) || !image.width || !image.height) {
        papplJobSetMessage(job, "The %s file cannot be read: %s.", kind,
                           why.empty() ? "it holds no image" : why.c_str());
        papplJobSetReasons(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, PAPPL_JREASON_NONE);
        return false;
    }
    ImageSource source(std::move(image));
    return PrintDocument(std::move(turn), job, device, source);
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
        papplJobSetImpressions(job, std::max(0, last - first + 1) * copies);

        LabelJob labels(std::move(turn), job, *options, device);
        if (labels.Refused()) {
            labels.Finish();
            return false;
        }
        const cups_page_header2_t header = LabelHeader(*options, label);
        std::vector<int> numbers; // the page of each label, copies one after another
        for (int copy = 0; copy < copies; ++copy)
            for (int number = first; number <= last; ++number)
                numbers.push_back(number);
        if (!numbers.empty())
            source.Expect(numbers, *options, label);
        std::vector<unsigned char> dots;
        bool ok = true;
        for (const int number : numbers) {
            if (papplJobIsCanceled(job))
                break;
            std::string why;
            if (!source.Draw(number, *options, label, dots, why)) {
                papplJobSetMessage(job, "Page %d cannot be drawn: %s", number, why.c_str());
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
