// Writes CUPS raster files through libcups's raster writer, for tests.
#pragma once

#include <cups/raster.h>

#include <functional>
#include <string>
#include <vector>

namespace testsupport {

struct RasterPage {
    unsigned width = 16;
    unsigned height = 8;
    unsigned xres = 203;
    unsigned yres = 203;
    std::string pageSizeName;
    unsigned bitsPerPixel = 8;
    unsigned bytesPerLine = 0; // 0: width x bitsPerPixel / 8, rounded up
    // bytesPerLine x height bytes; empty means an all-white page.
    std::vector<unsigned char> pixels;
    // Last word on any header field, applied after the fields above.
    std::function<void(cups_page_header2_t &)> adjust;

    unsigned BytesPerLine() const {
        return bytesPerLine ? bytesPerLine : (width * bitsPerPixel + 7) / 8;
    }
    // Sets the gray value of one dot (8-bit pages).
    void Set(unsigned x, unsigned y, unsigned char value);
    void Fill(unsigned char value);
};

// The raster stream of the pages, as libcups writes it (uncompressed unless
// mode says otherwise). rowsOfLastPage limits the rows written of the last
// page (a raster that ends within a page).
std::string MakeRaster(const std::vector<RasterPage> &pages, long rowsOfLastPage = -1,
                       cups_mode_t mode = CUPS_RASTER_WRITE);

// The page header libcups writes for a page (before the adjust hook runs).
cups_page_header2_t MakeHeader(const RasterPage &page);

// Writes bytes to path; false if it could not.
bool WriteFile(const std::string &path, const std::string &bytes);
std::string ReadFile(const std::string &path);

} // namespace testsupport
