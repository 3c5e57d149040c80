// The filter's option and PPD reading: PPD text and a job options string
// through ppdOpenFile, ppdMarkDefaults and cupsMarkOptions, then (for a model
// the filter drives) a small page through the page loop, so that StartPage,
// its gap step and calibration lookups read the marked options and the image
// steps use what they set.
// What the filter writes must decode as a well-formed stream of whole pages.
//
// Input: byte 0 picks one of a few fixed pages (size, resolution, page-size
// name); up to the first newline after it, the job options string; the
// rest is the PPD text.
#include "fuzz_support.h"

#include "input.h"
#include "job.h"

#include <cstdio>
#include <vector>

namespace {

struct PageShape {
    unsigned width, height, dpi;
    const char *name;
};

// Names of every media rule: calibration rows, LW/DK gaps, BLINE rows, the
// rotation rule, and names that match none.
constexpr PageShape kPages[] = {
    {203, 40, 203, "A30252"},    {40, 24, 300, "A30332"},    {64, 16, 203, "A99016V"},
    {16, 8, 203, "A14681"},      {48, 17, 203, "LW30252"},   {24, 24, 203, "DK1202"},
    {32, 8, 300, "DKX"},         {30, 30, 203, "30x184mm"},  {8, 8, 203, "30x260mm(ZUNA)"},
    {16, 16, 203, "wfw100h100"}, {144, 144, 203, "w144h72"}, {1, 1, 203, ""},
};

// Runs before any file of the fixture is opened, so none of them is fd 4.
struct Quiet {
    Quiet() { thermfuzz::QuietFilterProcess(); }
};

struct Fixture {
    Quiet quiet;
    thermfuzz::FilterOutput output;
    std::vector<thermfuzz::MemFile> rasters;
    thermfuzz::MemFile ppdFile{"ppd"};

    Fixture() {
        rasters.reserve(std::size(kPages));
        for (const PageShape &shape : kPages) {
            thermfuzz::MemFile &file = rasters.emplace_back("raster");
            cups_raster_t *ras = cupsRasterOpen(file.fd(), CUPS_RASTER_WRITE);
            cups_page_header2_t h{};
            h.HWResolution[0] = h.HWResolution[1] = shape.dpi;
            h.cupsWidth = shape.width;
            h.cupsHeight = shape.height;
            h.cupsBitsPerColor = h.cupsBitsPerPixel = 8;
            h.cupsBytesPerLine = shape.width;
            h.cupsColorOrder = CUPS_ORDER_CHUNKED;
            h.cupsColorSpace = CUPS_CSPACE_K;
            std::snprintf(h.cupsPageSizeName, sizeof h.cupsPageSizeName, "%s", shape.name);
            cupsRasterWriteHeader2(ras, &h);
            // A diagonal of gray steps, so thresholds and dither both matter.
            std::vector<unsigned char> row(shape.width);
            for (unsigned y = 0; y < shape.height; y++) {
                for (unsigned x = 0; x < shape.width; x++)
                    row[x] = static_cast<unsigned char>((x + y) * 37);
                cupsRasterWritePixels(ras, row.data(), shape.width);
            }
            cupsRasterClose(ras);
        }
    }
};

Fixture &TheFixture() {
    static Fixture fixture;
    return fixture;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    TheFixture();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 1)
        return 0;
    Fixture &fixture = TheFixture();
    const auto [options, ppdText] = thermfuzz::SplitFirstLine(data + 1, size - 1);

    thermfuzz::PpdPtr ppd = thermfuzz::OpenMarkedPpd(fixture.ppdFile, ppdText, options.c_str());
    if (!ppd)
        return 0;

    thermfuzz::MemFile &raster = fixture.rasters[data[0] % std::size(kPages)];
    raster.Rewind();
    fixture.output.Clear();
    RasterInput input(raster.fd());
    if (ModelIsDriven(ppd.get(), "fuzz.ppd") && input.raster())
        RunPageLoop(input.raster(), ppd.get());
    thermfuzz::CheckFilterStream(fixture.output.Take());
    return 0;
}
