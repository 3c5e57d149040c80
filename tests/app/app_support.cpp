/*
 * Draws a test page, encodes it in the input formats the tests send, and turns a printer stream
 * back into images to set against that page. An image holds one byte per dot, row after row from
 * the top, 0xFF for white and 0x00 for black; the encoders read the same bytes, so a test can
 * submit one page in several formats. The three raster encoders start from one shared page
 * description and differ in header changes and write mode. Labels gives its bitmaps as the same
 * Image type, so Differing can count the dots that came out wrong.
 */
#include "app_support.h"

#include "pdf_writer.h"
#include "png_writer.h"
#include "raster_writer.h"
#include "stream.h"

#include <gtest/gtest.h>

#include <jpeglib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace thermkit::apptest {

Image MarkedPage(unsigned width, unsigned height) {
    Image page;
    page.width = width;
    page.height = height;
    page.dots.assign(std::size_t{width} * height, 0xFF);
    // The box is half-open: x1 and y1 are not painted. Far edges are clipped to the page, so a box
    // that starts beyond it paints nothing.
    auto box = [&](unsigned x0, unsigned y0, unsigned x1, unsigned y1) {
        for (unsigned y = y0; y < std::min(y1, height); ++y)
            for (unsigned x = x0; x < std::min(x1, width); ++x)
                page.dots[std::size_t{y} * width + x] = 0x00;
    };
    // One percent of the width, but at least 2 dots: 400 dots give 4, while 100 dots would give 1
    // and are raised to 2.
    const unsigned edge = std::max(2u, width / 100);
    box(edge, edge, width - edge, 2 * edge);                   // frame: top
    box(edge, height - 2 * edge, width - edge, height - edge); // bottom
    box(edge, edge, 2 * edge, height - edge);                  // left
    box(width - 2 * edge, edge, width - edge, height - edge);  // right
    box(width / 10, height / 6, width / 3, height / 2);        // block, top left
    // Bars 4 dots wide with gaps of 4. On a 400 x 240 page they start at x = 200, 208 and so on to
    // 352, in rows 160 to 199.
    for (unsigned x = width / 2; x < width * 9 / 10; x += 8)  // bars, bottom right
        box(x, height * 2 / 3, x + 4, height * 5 / 6);
    return page;
}

namespace {

testsupport::RasterPage Page(const Image &image, unsigned dpi) {
    testsupport::RasterPage page;
    page.width = image.width;
    page.height = image.height;
    page.xres = page.yres = dpi;
    page.pixels = image.dots;
    return page;
}

} // namespace

std::string PwgRaster(const Image &image, unsigned dpi, const std::string &mediaName) {
    testsupport::RasterPage page = Page(image, dpi);
    page.pageSizeName = mediaName;
    // The callback changes the raster header to sGray with one colour; CupsRaster sets none and
    // keeps the header MakeRaster gives it.
    page.adjust = [](cups_page_header2_t &h) {
        h.cupsColorSpace = CUPS_CSPACE_SW;
        h.cupsNumColors = 1;
    };
    return testsupport::MakeRaster({page}, -1, CUPS_RASTER_WRITE_PWG);
}

std::string AppleRaster(const Image &image, unsigned dpi) {
    testsupport::RasterPage page = Page(image, dpi);
    page.adjust = [](cups_page_header2_t &h) {
        h.cupsColorSpace = CUPS_CSPACE_SW;
        h.cupsNumColors = 1;
    };
    return testsupport::MakeRaster({page}, -1, CUPS_RASTER_WRITE_APPLE);
}

std::string CupsRaster(const Image &image, unsigned dpi, const std::string &pageSizeName) {
    testsupport::RasterPage page = Page(image, dpi);
    page.pageSizeName = pageSizeName;
    return testsupport::MakeRaster({page});
}

std::string Png(const Image &image) { return systemtest::GrayPng(image.width, image.height, image.dots); }

std::string Pdf(const Image &image, unsigned dpi) {
    return systemtest::ImagePdf(image.width, image.height, dpi, image.dots);
}

std::string Jpeg(const Image &image) {
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    // The error handler must be in place before jpeg_create_compress, which may already report
    // through it. The standard one ends the process on a fatal error, so no failure comes back to
    // the caller.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    // With a null buffer and size 0, libjpeg allocates the output itself and enlarges it as
    // needed; the caller has to free it.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = image.width;
    info.image_height = image.height;
    info.input_components = 1;
    info.in_color_space = JCS_GRAYSCALE;
    // The defaults depend on in_color_space, so it is set before this call, and the quality after
    // it, or the defaults would replace it.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 95, TRUE);
    jpeg_start_compress(&info, TRUE);
    std::vector<unsigned char> row(image.width);
    while (info.next_scanline < info.image_height) {
        const std::size_t y = info.next_scanline;
        // The row is copied because libjpeg takes pointers to non-const samples and the image is
        // const.
        std::copy_n(image.dots.begin() + static_cast<long>(y * image.width), image.width,
                    row.begin());
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    // Finishing flushes the last bytes and sets the final buffer and size, so both are read only
    // after it. Destroying the compressor does not free the buffer.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::string jpeg(reinterpret_cast<const char *>(buffer), size);
    std::free(buffer);
    return jpeg;
}

void WriteFile(const std::filesystem::path &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

std::string Label::Command(const std::string &prefix) const {
    for (const std::string &command : commands)
        if (command.starts_with(prefix))
            return command;
    return {};
}

std::vector<Label> Labels(const std::string &stream) {
    const thermview::ParseResult parsed = thermview::Parse(std::string_view(stream));
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns
    // a value; the check below then leaves early.
    EXPECT_TRUE(parsed.ok) << parsed.error;
    std::vector<Label> labels;
    if (!parsed.ok)
        return labels;
    for (const thermview::Page &page : parsed.pages) {
        Label label;
        label.commands = page.commands;
        label.bitmap.width = static_cast<unsigned>(page.bitmap.WidthDots());
        // The height is the number of rows received, so a label that was cut short shows up as a
        // different size.
        label.bitmap.height = static_cast<unsigned>(page.RowsReceived());
        label.bitmap.dots = thermview::Unpack(page);
        labels.push_back(std::move(label));
    }
    return labels;
}

std::size_t Differing(const Image &a, const Image &b) {
    // Images of unequal size count as wholly different: 400 x 240 against 400 x 239 gives 96000.
    if (a.width != b.width || a.height != b.height)
        return std::max(a.dots.size(), b.dots.size());
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.dots.size(); ++i)
        n += a.dots[i] != b.dots[i];
    return n;
}

void AddMediaCol(ipp_t *request, const std::string &sizeName, const char *tracking,
                 int leftOffset, int topOffset) {
    // The dimensions are in hundredths of a millimetre, so a 4x2in size gives 10160 by 5080. A
    // name that CUPS cannot resolve is sent with both as 0.
    const pwg_media_t *pwg = pwgMediaForPWG(sizeName.c_str());
    ipp_t *col = ippNew();
    ipp_t *size = ippNew();
    ippAddInteger(size, IPP_TAG_ZERO, IPP_TAG_INTEGER, "x-dimension", pwg ? pwg->width : 0);
    ippAddInteger(size, IPP_TAG_ZERO, IPP_TAG_INTEGER, "y-dimension", pwg ? pwg->length : 0);
    ippAddCollection(col, IPP_TAG_ZERO, "media-size", size);
    // The outer collection holds its own reference to the inner one, so this drops only the local
    // reference; the same goes for col below.
    ippDelete(size);
    ippAddString(col, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "media-size-name", nullptr, sizeName.c_str());
    if (tracking)
        ippAddString(col, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "media-tracking", nullptr, tracking);
    // An offset of 0 means not given: the member is left out of the request.
    if (leftOffset)
        ippAddInteger(col, IPP_TAG_ZERO, IPP_TAG_INTEGER, "media-left-offset", leftOffset);
    if (topOffset)
        ippAddInteger(col, IPP_TAG_ZERO, IPP_TAG_INTEGER, "media-top-offset", topOffset);
    ippAddCollection(request, IPP_TAG_JOB, "media-col", col);
    ippDelete(col);
}

} // namespace thermkit::apptest
