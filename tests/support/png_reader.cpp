/*
 * Decodes a PNG file through libpng's simplified API into tightly packed 8-bit gray rows.
 */
#include "png_reader.h"

#include <png.h>

namespace testsupport {

std::optional<GrayImage> ReadPng(const std::string &path) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str()))
        return std::nullopt;
    // Set after the header read, which fills in format itself, and before PNG_IMAGE_SIZE, which
    // depends on it.
    png.format = PNG_FORMAT_GRAY;
    GrayImage image;
    image.width = png.width;
    image.height = png.height;
    image.dots.assign(PNG_IMAGE_SIZE(png), 0x80);
    const bool ok = png_image_finish_read(&png, nullptr, image.dots.data(), 0, nullptr) != 0;
    png_image_free(&png);
    if (!ok)
        return std::nullopt;
    return image;
}

} // namespace testsupport
