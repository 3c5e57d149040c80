#include "document.h"

#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <csetjmp>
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

// The server's image limits (papplSystemGetMaxImageSize): an image is
// checked against them from its header, before its pixels are allocated.
struct ImageLimits {
    int maxWidth = 16384, maxHeight = 16384;
    std::size_t maxBytes = std::size_t{1} << 30;
};

ImageLimits LimitsOf(pappl_job_t *job) {
    ImageLimits limits;
    pappl_system_t *system = papplPrinterGetSystem(papplJobGetPrinter(job));
    int width = 0, height = 0;
    if (const std::size_t bytes = system ? papplSystemGetMaxImageSize(system, &width, &height) : 0;
        bytes && width > 0 && height > 0) {
        limits.maxWidth = width;
        limits.maxHeight = height;
        limits.maxBytes = bytes;
    }
    return limits;
}

// Empty when an image of width x height gray pixels is within the limits;
// otherwise why not, naming the limit.
std::string OverLimits(unsigned width, unsigned height, const ImageLimits &limits) {
    const unsigned long long bytes = static_cast<unsigned long long>(width) * height;
    if (width <= static_cast<unsigned>(limits.maxWidth) &&
        height <= static_cast<unsigned>(limits.maxHeight) && bytes <= limits.maxBytes)
        return {};
    char why[200];
    std::snprintf(why, sizeof why,
                  "its %u x %u pixels are over this server's image limit of %d x %d pixels "
                  "and %zu MiB",
                  width, height, limits.maxWidth, limits.maxHeight, limits.maxBytes >> 20);
    return why;
}

// What an image is read for: the label it lands on and how it is scaled.
struct ReadFor {
    ImageLimits limits;
    LabelDots label;
    pappl_scaling_t scaling = PAPPL_SCALING_AUTO;
};

// The whole number an image of width x height may be shrunk by as it is
// read, keeping two pixels or more for each dot: 1 where it prints at its
// size or near it.
unsigned ShrinkFactor(unsigned width, unsigned height, const ReadFor &target) {
    if (!width || !height || !target.label.width || !target.label.height)
        return 1;
    const Placement p = PlaceOnLabel(width, height, target.label, target.scaling);
    const double scale = std::max(p.scaleX, p.scaleY);
    return scale >= 0.5 ? 1 : static_cast<unsigned>(std::floor(1 / (2 * scale)));
}

// Rows of an image in, the means of its factor x factor blocks out: a large
// image is never held whole.
class Shrinker {
  public:
    void Begin(unsigned width, unsigned height, unsigned factor, GrayImage &image) {
        width_ = width;
        height_ = height;
        factor_ = std::max(1u, factor);
        image_ = &image;
        image.width = (width + factor_ - 1) / factor_;
        image.height = (height + factor_ - 1) / factor_;
        image.pixels.assign(std::size_t{image.width} * image.height, 0xFF);
        sums_.assign(factor_ > 1 ? image.width : 0, 0);
        row_.assign(width, 0xFF);
        rows_ = 0;
    }
    unsigned char *Row() { return row_.data(); }
    // The row that Row() was filled with.
    void Take() {
        if (factor_ == 1) {
            std::memcpy(image_->pixels.data() + std::size_t{rows_} * width_, row_.data(), width_);
            ++rows_;
            return;
        }
        for (unsigned x = 0; x < width_; ++x)
            sums_[x / factor_] += row_[x];
        if (++rows_ % factor_ && rows_ != height_)
            return;
        const unsigned down = (rows_ - 1) % factor_ + 1, y = (rows_ - 1) / factor_;
        for (unsigned x = 0; x < image_->width; ++x) {
            const unsigned across = std::min(factor_, width_ - x * factor_);
            image_->pixels[std::size_t{y} * image_->width + x] =
                static_cast<unsigned char>(sums_[x] / (std::uint64_t{across} * down));
            sums_[x] = 0;
        }
    }

  private:
    unsigned width_ = 0, height_ = 0, factor_ = 1, rows_ = 0;
    GrayImage *image_ = nullptr;
    std::vector<std::uint64_t> sums_;
    std::vector<unsigned char> row_;
};

// The whole image through libpng's simplified reader: gray, transparency
// composed onto a white label.
bool ReadPngWhole(const char *file, const ImageLimits &limits, GrayImage &image, std::string &why) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, file)) {
        why = png.message;
        return false;
    }
    if (why = OverLimits(png.width, png.height, limits); !why.empty()) {
        png_image_free(&png);
        return false;
    }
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

struct PngErrors {
    std::jmp_buf jump;
    char message[200];
};

void PngFailed(png_structp png, png_const_charp message) {
    auto *errors = static_cast<PngErrors *>(png_get_error_ptr(png));
    std::snprintf(errors->message, sizeof errors->message, "%s", message);
    std::longjmp(errors->jump, 1);
}

void PngWarned(png_structp, png_const_charp) {}

// A large PNG row by row into the shrinker: Whole when the image is to be
// read whole instead (interlaced, or printed near its size). libpng reports
// errors by longjmp: nothing with a destructor lives in this frame.
enum class PngRows { done, failed, whole, tooLarge };
PngRows ReadPngRowsInto(std::FILE *fp, const ReadFor &target, Shrinker &shrinker, GrayImage &image,
                        unsigned &width, unsigned &height, PngErrors &errors) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &errors, PngFailed, PngWarned);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        std::snprintf(errors.message, sizeof errors.message, "out of memory");
        return PngRows::failed;
    }
    if (setjmp(errors.jump)) {
        png_destroy_read_struct(&png, &info, nullptr);
        return PngRows::failed;
    }
    png_init_io(png, fp);
    png_read_info(png, info);
    width = png_get_image_width(png, info);
    height = png_get_image_height(png, info);
    PngRows result = PngRows::done;
    unsigned factor = 1;
    if (!OverLimits(width, height, target.limits).empty())
        result = PngRows::tooLarge;
    else if (png_get_interlace_type(png, info) != PNG_INTERLACE_NONE ||
             (factor = ShrinkFactor(width, height, target)) == 1)
        result = PngRows::whole;
    if (result != PngRows::done) {
        png_destroy_read_struct(&png, &info, nullptr);
        return result;
    }
    // Gray in 8 bits, transparency composed onto a white label.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_rgb_to_gray_fixed(png, 1, -1, -1);
    png_color_16 white{0, 255, 255, 255, 255};
    png_set_background(png, &white, PNG_BACKGROUND_GAMMA_SCREEN, 0, 1.0);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != width) {
        png_destroy_read_struct(&png, &info, nullptr);
        return PngRows::whole;
    }
    bool begun = false;
    try {
        shrinker.Begin(width, height, factor, image);
        begun = true;
    } catch (const std::bad_alloc &) {
        std::snprintf(errors.message, sizeof errors.message, "out of memory");
    }
    if (!begun) {
        png_destroy_read_struct(&png, &info, nullptr);
        return PngRows::failed;
    }
    for (unsigned y = 0; y < height; ++y) {
        png_read_row(png, shrinker.Row(), nullptr);
        shrinker.Take();
    }
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return PngRows::done;
}

bool ReadPng(const char *file, const ReadFor &target, GrayImage &image, std::string &why) {
    {
        std::unique_ptr<std::FILE, decltype(&std::fclose)> fp(std::fopen(file, "rb"), std::fclose);
        if (!fp) {
            why = std::strerror(errno);
            return false;
        }
        Shrinker shrinker;
        PngErrors errors{};
        unsigned width = 0, height = 0;
        switch (ReadPngRowsInto(fp.get(), target, shrinker, image, width, height, errors)) {
        case PngRows::done:
            return true;
        case PngRows::failed:
            why = errors.message;
            return false;
        case PngRows::tooLarge:
            why = OverLimits(width, height, target.limits);
            return false;
        case PngRows::whole:
            break;
        }
    }
    return ReadPngWhole(file, target.limits, image, why);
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

// A warning is damage to the file (data cut short, a corrupt segment):
// libjpeg would fill the rest with guesses, so the job fails instead.
void JpegMessage(j_common_ptr info, int level) {
    if (level < 0)
        JpegFailed(info);
}

// libjpeg reports errors by longjmp: nothing with a destructor may live
// between setjmp and the calls that can jump, and the limits' message is
// made after the jump. A large image is scaled down by libjpeg as it is
// decoded (in eighths), then by the shrinker.
bool ReadJpegInto(std::FILE *fp, const ReadFor &target, Shrinker &shrinker, GrayImage &image,
                  std::string &why) {
    jpeg_decompress_struct info;
    JpegErrors errors;
    errors.message[0] = '\0';
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = JpegFailed;
    errors.manager.emit_message = JpegMessage;
    bool tooLarge = false, begun = true;
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        why = errors.message;
        return false;
    }
    jpeg_create_decompress(&info);
    // What libjpeg may take for itself (a progressive image's coefficients).
    info.mem->max_memory_to_use = static_cast<long>(
        std::min<std::size_t>(target.limits.maxBytes, std::numeric_limits<long>::max()));
    jpeg_stdio_src(&info, fp);
    jpeg_read_header(&info, TRUE);
    image.width = info.image_width;
    image.height = info.image_height;
    if (!OverLimits(image.width, image.height, target.limits).empty()) {
        tooLarge = true;
    } else {
        info.out_color_space = JCS_GRAYSCALE;
        if (const unsigned factor = ShrinkFactor(image.width, image.height, target); factor > 1) {
            info.scale_num = (8 + factor - 1) / factor;
            info.scale_denom = 8;
        }
        jpeg_start_decompress(&info);
        const unsigned factor = ShrinkFactor(info.output_width, info.output_height, target);
        try {
            shrinker.Begin(info.output_width, info.output_height, factor, image);
        } catch (const std::bad_alloc &) {
            begun = false;
        }
        while (begun && info.output_scanline < info.output_height) {
            JSAMPROW row = shrinker.Row();
            jpeg_read_scanlines(&info, &row, 1);
            shrinker.Take();
        }
        if (begun)
            jpeg_finish_decompress(&info);
    }
    jpeg_destroy_decompress(&info);
    if (tooLarge)
        why = OverLimits(image.width, image.height, target.limits);
    else if (!begun)
        why = "out of memory";
    return !tooLarge && begun;
}

bool ReadJpeg(const char *file, const ReadFor &target, GrayImage &image, std::string &why) {
    // A deleter of our own: GCC 14 warns on fclose's attributes in decltype.
    struct Close {
        void operator()(std::FILE *f) const { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, Close> fp(std::fopen(file, "rb"));
    if (!fp) {
        why = std::strerror(errno);
        return false;
    }
    Shrinker shrinker;
    return ReadJpegInto(fp.get(), target, shrinker, image, why);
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
    papplLogJob(job, PAPPL_LOGLEVEL_DEBUG, "%s image read as %u x %u pixels.", kind, image.width,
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
