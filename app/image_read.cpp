#include "image_read.h"

#include "file.h"

#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

namespace thermkit::app {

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

namespace {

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
bool ReadPngWhole(const char *file, const ImageLimits &limits, GrayImage &image,
                  std::string &why) {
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
PngRows ReadPngRowsInto(std::FILE *fp, const ReadFor &target, Shrinker &shrinker,
                        GrayImage &image, unsigned &width, unsigned &height, PngErrors &errors) {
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

} // namespace

bool ReadPng(const char *file, const ReadFor &target, GrayImage &image, std::string &why) {
    {
        std::unique_ptr<std::FILE, FileClose> fp(std::fopen(file, "rb"));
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

bool ReadJpeg(const char *file, const ReadFor &target, GrayImage &image, std::string &why) {
    std::unique_ptr<std::FILE, FileClose> fp(std::fopen(file, "rb"));
    if (!fp) {
        why = std::strerror(errno);
        return false;
    }
    Shrinker shrinker;
    return ReadJpegInto(fp.get(), target, shrinker, image, why);
}

} // namespace thermkit::app
