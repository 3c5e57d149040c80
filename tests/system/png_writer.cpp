/*
 * Encodes 8-bit gray pixels with libpng's simplified API, entirely in memory; failures leave as
 * exceptions.
 */
#include "png_writer.h"

#include <png.h>

#include <stdexcept>

namespace systemtest {

std::string GrayPng(unsigned width, unsigned height, const std::vector<unsigned char> &pixels) {
    // libpng gets a bare pointer and no length, so a short vector would be read past its end.
    if (pixels.size() != std::size_t{width} * height)
        throw std::invalid_argument("GrayPng: pixels do not fill the image");
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_GRAY;
    // Asked once for the size, then written.
    png_alloc_size_t size = 0;
    if (!png_image_write_get_memory_size(image, size, 0, pixels.data(), 0, nullptr))
        throw std::runtime_error(std::string("GrayPng: ") + image.message);
    std::string png(size, '\0');
    // Row stride 0 means rows packed without gaps; size returns the bytes written.
    if (!png_image_write_to_memory(&image, png.data(), &size, 0, pixels.data(), 0, nullptr))
        throw std::runtime_error(std::string("GrayPng: ") + image.message);
    png.resize(size);
    return png;
}

} // namespace systemtest
