// The filter's whole page path in-process: raster bytes through libcups's
// reader, the page header, the image pipeline, every family's row output and
// the compressed stream. What the filter writes must decode as a well-formed
// stream of whole pages.
//
// Input: byte 0 picks the model number, byte 1 one of a few fixed option
// sets; the rest is the raster stream as the filter would read it.
#include "fuzz_support.h"

#include "input.h"
#include "job.h"
#include "placement.h"
#include "setup.h"

#include <array>
#include <cstdio>
#include <vector>

namespace {

// One member of every family and every special case, and one outside them
// (refused before any page).
constexpr std::array kModels = {20, 120, 21, 22, 102, 103, 104, 105, 106, 100, 101, 121, 0};

// Option sets that reach the other branches: turns, dither, shifts, levels,
// gap rules, finishing, calibration on and off.
const std::vector<thermfuzz::PpdChoice> kOptionSets[] = {
    {},
    {{"Rotate", "1"},
     {"ColorOption", "GrayScale"},
     {"DegreeOfGrayRecognition", "7"},
     {"AdjustHoriaontal", "2"},
     {"AdjustMinorHoriaontal", "5"},
     {"AdjustVertical", "-3"}},
    {{"Rotate", "3"},
     {"DegreeOfBlackRecognition", "7"},
     {"zeMediaTracking", "Gap"},
     {"GapHeight", "0"},
     {"GapOffset", "2"},
     {"RoundLabel", "Yes"},
     {"AfterPrint", "cut"},
     {"Darkness", "8"},
     {"zePrintRate", "1"},
     {"PrintMethod", "thermalTransfer"}},
    {{"Rotate", "2"},
     {"TemplateMode", "0"},
     {"ColorOption", "GrayScale"},
     {"AdjustHoriaontal", "-50"},
     {"AdjustVertical", "40"},
     {"zeMediaTracking", "BLine"},
     {"FeedOffset", "3"}},
};
constexpr std::size_t kOptionSetCount = std::size(kOptionSets);

// Pages larger than this are skipped: they are correct but slow, and the
// fuzzer learns nothing from their size. Refused pages still run.
constexpr std::size_t kMaxFuzzedPage = std::size_t{1} << 18;

// Runs before any file of the fixture is opened, so none of them is fd 4.
struct Quiet {
    Quiet() { thermfuzz::QuietFilterProcess(); }
};

struct Fixture {
    Quiet quiet;
    thermfuzz::FilterOutput output;
    thermfuzz::MemFile raster{"raster"};
    thermfuzz::MemFile ppdFile{"ppd"};
    std::vector<thermfuzz::PpdPtr> ppds; // model-major, option set minor

    Fixture() {
        for (int model : kModels)
            for (const auto &set : kOptionSets) {
                ppds.push_back(
                    thermfuzz::OpenMarkedPpd(ppdFile, thermfuzz::FilterPpd(model, set), ""));
                if (!ppds.back())
                    std::abort();
            }
    }
};

Fixture &TheFixture() {
    static Fixture fixture;
    return fixture;
}

using thermkit::RasterPtr;

// Reads the raster as the page loop will and says whether every page it
// would allocate stays small (or is refused before any allocation).
bool PagesAreSmall(int fd) {
    RasterPtr ras(cupsRasterOpen(fd, CUPS_RASTER_READ));
    if (!ras)
        return true;
    cups_page_header2_t header;
    std::vector<unsigned char> row;
    while (cupsRasterReadHeader2(ras.get(), &header)) {
        // The page's buffers are of the page, which may be larger than its raster.
        PageSizes sizes;
        if (!ComputePageSizes(PageHeader(header, PlaceRaster(header)), sizes))
            return true; // refused: the loop stops here
        if (sizes.imageBytes > kMaxFuzzedPage || header.cupsBytesPerLine > kMaxFuzzedPage ||
            std::size_t{header.cupsBytesPerLine} * header.cupsHeight > 4 * kMaxFuzzedPage)
            return false;
        row.resize(header.cupsBytesPerLine);
        for (unsigned y = 0; y < header.cupsHeight; y++)
            if (!cupsRasterReadPixels(ras.get(), row.data(), header.cupsBytesPerLine))
                break;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    TheFixture();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 2)
        return 0;
    Fixture &fixture = TheFixture();
    const std::size_t model = data[0] % kModels.size();
    const std::size_t set = data[1] % kOptionSetCount;
    ppd_file_t *ppd = fixture.ppds[model * kOptionSetCount + set].get();

    fixture.raster.Assign(data + 2, size - 2);
    if (!PagesAreSmall(fixture.raster.fd()))
        return 0;
    fixture.raster.Rewind();

    fixture.output.Clear();
    // Through the filter's own read-ahead, as a job reads it.
    RasterInput input(fixture.raster.fd());
    // As in a job, a model outside the families is refused before any page.
    if (ModelIsDriven(ppd, "fuzz.ppd") && input.raster())
        RunPageLoop(input.raster(), ppd);
    thermfuzz::CheckFilterStream(fixture.output.Take());
    return 0;
}
