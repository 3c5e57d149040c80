/*
 * Compresses raw gray or RGB pixels in memory with libjpeg and returns the finished JPEG file as a
 * string.
 */
#include "jpeg_writer.h"

#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>
#include <stdexcept>

namespace thermkit::apptest {

std::string Jpeg(unsigned width, unsigned height, const std::vector<unsigned char> &pixels,
                 bool color) {
    const unsigned components = color ? 3 : 1;
    // The row loop reads width * height * components bytes without further checks, so the size
    // must match exactly: 4 x 2 in color needs 24 values. The size_t factor keeps the product out
    // of unsigned arithmetic.
    if (pixels.size() != std::size_t{width} * height * components)
        throw std::invalid_argument("Jpeg: pixels do not fill the image");
    jpeg_compress_struct jpeg{};
    jpeg_error_mgr error{};
    jpeg.err = jpeg_std_error(&error);
    jpeg_create_compress(&jpeg);
    // Starting from null makes libjpeg allocate the buffer itself; size is final only after
    // jpeg_finish_compress, and the buffer must be freed here.
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&jpeg, &buffer, &size);
    jpeg.image_width = width;
    jpeg.image_height = height;
    jpeg.input_components = static_cast<int>(components);
    jpeg.in_color_space = color ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&jpeg);
    jpeg_set_quality(&jpeg, 95, TRUE);
    jpeg_start_compress(&jpeg, TRUE);
    for (unsigned y = 0; y < height; ++y) {
        JSAMPROW row[] = {const_cast<unsigned char *>(pixels.data()) +
                          std::size_t{y} * width * components};
        jpeg_write_scanlines(&jpeg, row, 1);
    }
    jpeg_finish_compress(&jpeg);
    jpeg_destroy_compress(&jpeg);
    std::string bytes(reinterpret_cast<const char *>(buffer), size);
    std::free(buffer);
    return bytes;
}

} // namespace thermkit::apptest
