/*
 * Turns page descriptions into the bytes of a CUPS raster stream, and moves byte strings to and
 * from files. Each page gets a header from its own fields, which its adjust hook may then change,
 * and rows cut from its pixel buffer. The stream goes through a temporary file and comes back as
 * one string.
 */
#include "raster_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace testsupport {

void RasterPage::Set(unsigned x, unsigned y, unsigned char value) {
    // The first dot sets the buffer's size with every byte 0xFF, so the page's dimensions must be
    // final by then. With 16 bytes a line, dot (3, 2) is byte 2 * 16 + 3 = 35; an index past the
    // buffer throws.
    if (pixels.empty())
        pixels.assign(std::size_t{BytesPerLine()} * height, 0xFF);
    pixels.at(std::size_t{y} * BytesPerLine() + x) = value;
}

void RasterPage::Fill(unsigned char value) {
    pixels.assign(std::size_t{BytesPerLine()} * height, value);
}

cups_page_header2_t MakeHeader(const RasterPage &page) {
    cups_page_header2_t h;
    memset(&h, 0, sizeof h);
    h.HWResolution[0] = page.xres;
    h.HWResolution[1] = page.yres;
    h.cupsWidth = page.width;
    h.cupsHeight = page.height;
    h.cupsBitsPerColor = page.bitsPerPixel;
    h.cupsBitsPerPixel = page.bitsPerPixel;
    h.cupsBytesPerLine = page.BytesPerLine();
    h.cupsColorOrder = CUPS_ORDER_CHUNKED;
    h.cupsColorSpace = CUPS_CSPACE_K;
    h.NumCopies = 1;
    if (page.xres && page.yres) {
        // In whole points, rounded down: 16 dots at 203 dpi give 1152 / 203 = 5. A zero resolution
        // skips the division and leaves the size 0.
        h.PageSize[0] = page.width * 72 / page.xres;
        h.PageSize[1] = page.height * 72 / page.yres;
    }
    snprintf(h.cupsPageSizeName, sizeof h.cupsPageSizeName, "%s", page.pageSizeName.c_str());
    return h;
}

std::string MakeRaster(const std::vector<RasterPage> &pages, long rowsOfLastPage, cups_mode_t mode) {
    // libcups writes to a descriptor: let it write into a temporary file.
    // A deleter of our own: GCC 14 warns on fclose's attributes in decltype.
    struct Close {
        void operator()(FILE *f) const { fclose(f); }
    };
    std::unique_ptr<FILE, Close> file(tmpfile());
    if (!file)
        throw std::runtime_error("tmpfile");
    const int fd = fileno(file.get());

    cups_raster_t *ras = cupsRasterOpen(fd, mode);
    for (std::size_t p = 0; p < pages.size(); p++) {
        const RasterPage &page = pages[p];
        cups_page_header2_t header = MakeHeader(page);
        if (page.adjust)
            page.adjust(header);
        cupsRasterWriteHeader2(ras, &header);
        // Taken after the hook ran, so row length and row count follow the adjusted header, while
        // offsets into the pixels keep the page's own line length.
        const std::size_t bpl = header.cupsBytesPerLine;
        std::vector<unsigned char> row(bpl, 0xFF);
        long rows = header.cupsHeight;
        if (p + 1 == pages.size() && rowsOfLastPage >= 0)
            rows = std::min(rows, rowsOfLastPage);
        for (long y = 0; y < rows; y++) {
            if (!page.pixels.empty()) {
                const std::size_t from = static_cast<std::size_t>(y) * page.BytesPerLine();
                // The test keeps the unsigned subtraction from wrapping once the pixels run out.
                // With 16-byte lines and 40 bytes of pixels, row 2 takes 8 bytes and row 3 none;
                // the rest stays 0xFF.
                const std::size_t take =
                    std::min(bpl, page.pixels.size() > from ? page.pixels.size() - from : 0);
                std::fill(row.begin(), row.end(), 0xFF);
                // A row of no bytes has no buffer to copy into.
                if (take)
                    memcpy(row.data(), page.pixels.data() + from, take);
            }
            cupsRasterWritePixels(ras, row.data(), static_cast<unsigned>(bpl));
        }
    }
    // Closes the raster stream but not the descriptor, which belongs to file and is still read
    // below.
    cupsRasterClose(ras);

    std::string bytes;
    const off_t size = lseek(fd, 0, SEEK_END);
    bytes.resize(static_cast<std::size_t>(size));
    if (pread(fd, bytes.data(), bytes.size(), 0) != size)
        throw std::runtime_error("pread");
    return bytes;
}

bool WriteFile(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    return static_cast<bool>(out);
}

// A file that cannot be opened reads as an empty string.
std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace testsupport
