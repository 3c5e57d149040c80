// Realistic label pages for the benchmarks: a shipping label drawn in 8-bit
// gray with anti-aliased text, rules, a bar code, a matrix code and a shaded
// logo, at the sizes and resolutions labels are printed at.
#pragma once

#include <cups/raster.h>

#include <string>
#include <vector>

namespace bench {

struct PageShape {
    std::string name;         // short name used in reports ("4x6in@203")
    std::string pageSizeName; // the header's cupsPageSizeName
    unsigned width = 0;       // dots
    unsigned height = 0;      // rows
    unsigned dpi = 203;
    double widthPoints = 0; // PageSize, 1/72 in
    double heightPoints = 0;
};

// The pages every benchmark runs on: 4 x 6 in at 203 and 300 dpi, a
// 2 x 1 in label and a label 4 in wide and 1 m long at 203 dpi.
const std::vector<PageShape> &StandardPages();
const PageShape &FindPage(const std::string &name);

// The page drawn in gray, one byte per dot, 0 black to 255 white.
std::vector<unsigned char> DrawLabel(const PageShape &shape);

// The CUPS page header of an 8-bit gray page of this size.
cups_page_header2_t MakeHeader(const PageShape &shape);

// A raster stream of `pages` copies of the page, written by libcups: 8-bit
// gray, or with oneBit the page as a rasterizer gives it to a printer that
// takes one bit per dot (black ink, 1 black), thresholded at `kOneBitLevel`.
std::vector<unsigned char> MakeRaster(const PageShape &shape, int pages, bool oneBit = false);
inline constexpr int kOneBitLevel = 160; // gray values above it are white

// Reads a raster stream from memory through libcups.
class MemoryRaster {
  public:
    explicit MemoryRaster(const std::vector<unsigned char> &bytes);
    ~MemoryRaster();
    MemoryRaster(const MemoryRaster &) = delete;
    MemoryRaster &operator=(const MemoryRaster &) = delete;
    cups_raster_t *get() const { return raster_; }

  private:
    static ssize_t Read(void *ctx, unsigned char *buffer, size_t bytes);
    const std::vector<unsigned char> &bytes_;
    std::size_t position_ = 0;
    cups_raster_t *raster_ = nullptr;
};

} // namespace bench
