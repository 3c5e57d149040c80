// Rasters that cover only part of their page, as CUPS's image filter makes
// them: the label is the whole page, with the image where the page puts it;
// rasters that cover their page print as they always have.
#include "filter_fixture.h"

#include "stream.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

using namespace testsupport;
using ::testing::HasSubstr;

namespace {

// Where a page's raster lies, in the header's words.
struct PageGeometry {
    // Names the case in failure messages, through the operator below.
    const char *what;
    unsigned dpi;
    // In dots, and possibly one short of the page because of rounding. Where the raster spans the
    // page, its own size counts: 141.73 points at 203 dpi are 399.6 dots, yet the page is 399 wide
    // under a raster of 399 and 400 wide under one of 359.
    unsigned rasterWidth, rasterHeight;
    std::array<unsigned, 2> pageSize;   // PageSize, whole points
    std::array<float, 2> exactPageSize; // cupsPageSize; 0: unset
    // Left, bottom, right and top in points, measured from the lower left corner, while rasters
    // count rows from the top. A box that ends at 108 on a page of 144 points leaves 36 above it,
    // which at 203 dpi is 101.5 and so 102 dots.
    std::array<unsigned, 4> box;        // ImagingBoundingBox
    std::array<float, 4> exactBox;      // cupsImagingBBox; all 0: unset
    // What the page is: its dots and the raster's offset in them.
    unsigned pageWidth, pageHeight, left, top;
};

std::ostream &operator<<(std::ostream &out, const PageGeometry &g) {
    return out << g.what;
}

// Gray dots either side of the black level, so that threshold shows each.
std::vector<unsigned char> Pattern(unsigned width, unsigned height) {
    // Widened before multiplying, so the size cannot wrap in 32 bits.
    std::vector<unsigned char> dots(std::size_t{width} * height);
    // The fixed start value makes two calls with the same size give the same dots. PartialPage and
    // WholePage depend on that, as they build their images separately.
    unsigned seed = 11;
    for (unsigned char &v : dots) {
        // Unsigned arithmetic wraps by definition, so the sequence is the same on every platform
        // with 32-bit unsigned.
        seed = seed * 1664525 + 1013904223;
        // Takes a high bit of the seed, because the lowest merely alternates between 0 and 1 and
        // would draw a regular pattern that could hide a shift.
        v = (seed >> 24) & 1 ? 40 : 230;
    }
    return dots;
}

RasterPage PartialPage(const PageGeometry &g, const std::string &name) {
    RasterPage page = Label(g.rasterWidth, g.rasterHeight, g.dpi, name);
    page.pixels = Pattern(g.rasterWidth, g.rasterHeight);
    // Captures the geometry by value, since the page keeps this function and calls it after
    // PartialPage has returned.
    page.adjust = [g](cups_page_header2_t &h) {
        std::copy(g.pageSize.begin(), g.pageSize.end(), h.PageSize);
        // Zeros are copied as well, so a case that leaves the exact sizes empty clears whatever
        // Label put there.
        std::copy(g.exactPageSize.begin(), g.exactPageSize.end(), h.cupsPageSize);
        std::copy(g.box.begin(), g.box.end(), h.ImagingBoundingBox);
        std::copy(g.exactBox.begin(), g.exactBox.end(), h.cupsImagingBBox);
    };
    return page;
}

// The same page as a raster of the whole page with the image pasted in.
RasterPage WholePage(const PageGeometry &g, const std::string &name) {
    RasterPage page = Label(g.pageWidth, g.pageHeight, g.dpi, name);
    // White all over first, so that whatever the image does not cover prints nothing.
    page.Fill(0xFF);
    const std::vector<unsigned char> image = Pattern(g.rasterWidth, g.rasterHeight);
    // Row y of the image goes to row top + y of the page, starting at column left. With top 102,
    // left 203 and a page 812 wide, the first dot lands at 102 * 812 + 203 = 83027. The image has
    // to fit within the page at that offset, or the copy would run into the next row or past the
    // end.
    for (unsigned y = 0; y < g.rasterHeight; y++)
        std::copy_n(image.begin() + std::size_t{y} * g.rasterWidth, g.rasterWidth,
                    page.pixels.begin() + std::size_t{g.top + y} * g.pageWidth + g.left);
    return page;
}

// Pages from CUPS's image filter (with the exact sizes it sets beside the
// whole points), and from producers that set only the whole points.
const PageGeometry kPartialPages[] = {
    {"landscape image on 4 x 6 in",
     203,
     730,
     1218,
     {288, 432},
     {288, 432},
     {14, 0, 273, 432},
     {14.4f, 0, 273.6f, 432},
     812,
     1218,
     41,
     0},
    {"wide image on 50 x 30 mm",
     203,
     399,
     199,
     {141, 85},
     {141.73f, 85.04f},
     {0, 7, 141, 77},
     {0, 7.0875f, 141.73f, 77.9525f},
     399,
     240,
     0,
     20},
    {"tall image on 50 x 30 mm",
     203,
     359,
     239,
     {141, 85},
     {141.73f, 85.04f},
     {7, 0, 134, 85},
     {7.085f, 0, 134.645f, 85.04f},
     400,
     239,
     20,
     0},
    {"whole points only, short both ways",
     203,
     406,
     203,
     {288, 144},
     {},
     {72, 36, 216, 108},
     {},
     812,
     406,
     203,
     102},
    {"no imaging box: top left", 203, 200, 100, {144, 72}, {}, {}, {}, 406, 203, 0, 0},
    {"box past the page: against its edge",
     203,
     200,
     203,
     {144, 72},
     {},
     {100, 0, 300, 72},
     {},
     406,
     203,
     206,
     0},
    {"300 dpi",
     300,
     300,
     300,
     {144, 72},
     {144, 72},
     {36, 0, 108, 72},
     {36, 0, 108, 72},
     600,
     300,
     150,
     0},
};

class PlacementTest : public FilterTest {};

// Prints the same label twice, once as a partial raster with its place in the header and once as a
// full page with the image pasted in, and demands identical streams. That covers turning, shifting
// and pacing without a list of expected bytes.
TEST_F(PlacementTest, PartialRasterPrintsAsItsWholePageWithTheImageInPlace) {
    struct Turn {
        std::vector<PpdOption> options;
        const char *what;
    };
    const Turn turns[] = {
        {{}, "half turn"},
        {{{"Rotate", "1", {"0"}}}, "unturned"},
        {{{"Rotate", "2", {"0"}}}, "quarter turn counter-clockwise"},
        {{{"Rotate", "3", {"0"}}, {"AdjustVertical", "1", {"0"}}}, "quarter turn, shifted"},
        {{{"AdjustHoriaontal", "-1", {"0"}}}, "half turn, shifted"},
    };
    // The turns and shifts on the direct path; the other paths (paced,
    // compressed, blank margins) with the default turn.
    struct Run {
        int model;
        // Refers to an element of turns, which therefore has to outlive the list of runs.
        const Turn &turn;
    };
    std::vector<Run> runs;
    for (const Turn &turn : turns)
        runs.push_back({20, turn});
    for (int model : {21, 101, 104})
        runs.push_back({model, turns[0]});
    // Seven pages by eight runs, five turns on model 20 and three further models, with two filter
    // runs for each pair.
    for (const PageGeometry &g : kPartialPages)
        for (const Run &r : runs) {
            // Model 104 needs this page name to take the path with blank margins.
            const std::string name = r.model == 104 ? "A30252" : "";
            const FilterRun partial =
                RunFilter(Job(r.model, {PartialPage(g, name)}, r.turn.options));
            const FilterRun whole = RunFilter(Job(r.model, {WholePage(g, name)}, r.turn.options));
            // Checked first, because two refused jobs would both have empty output and compare as
            // equal.
            ASSERT_EQ(partial.exitStatus, 0) << partial.err;
            EXPECT_TRUE(partial.out == whole.out)
                << g << ", model " << r.model << ", " << r.turn.what;
            // The drains must also fall at the same places in the output, which equal bytes alone
            // do not show.
            EXPECT_EQ(partial.DrainOffsets(), whole.DrainOffsets())
                << g << ", model " << r.model << ", " << r.turn.what;
        }
}

TEST_F(PlacementTest, PartialRasterGetsItsPagesLabelSize) {
    struct Case {
        const PageGeometry &geometry;
        int model;
        // The page's name, then the text expected in the output and on standard error. An empty
        // debug means that line is not checked.
        std::string name, size, bitmap, debug;
    };
    // The sizes are those of the page, not of the raster. In the first case 288 points are 101.6
    // mm, printed as 102, and the bitmap is 812 dots wide, which takes 102 bytes, where the
    // raster's own 730 dots would need only 92.
    const Case cases[] = {
        {kPartialPages[0], 20, "w288h432", "SIZE 102 mm,152 mm", "BITMAP 0,0,102,1218,1,",
         "DEBUG: Raster of 730 x 1218 dots at 41,0 on a page of 812 x 1218 dots"},
        {kPartialPages[1], 20, "50x30mm", "SIZE 50 mm,30 mm", "BITMAP 0,0,50,240,1,",
         "DEBUG: Raster of 399 x 199 dots at 0,20 on a page of 399 x 240 dots"},
        {kPartialPages[2], 100, "50x30mm", "SIZE 50 mm,30 mm", "BITMAP 0,0,50,239,4,",
         "DEBUG: Raster of 359 x 239 dots at 20,0 on a page of 400 x 239 dots"},
        // Template stock with blank margins adds them to the page.
        {kPartialPages[2], 104, "A30252", "SIZE 50 mm,32 mm", "BITMAP 0,7,50,239,1,", ""},
        {kPartialPages[3], 21, "w288h144", "SIZE 102 mm,51 mm", "BITMAP 0,0,102,406,1,", ""},
        {kPartialPages[6], 20, "w144h72", "SIZE 51 mm,25 mm", "BITMAP 0,0,75,300,1,", ""},
    };
    for (const Case &c : cases) {
        const FilterRun run = RunFilter(Job(c.model, {PartialPage(c.geometry, c.name)}));
        EXPECT_EQ(run.exitStatus, 0);
        // The line end is part of the match, so nothing may follow the size on its line.
        EXPECT_THAT(run.out, HasSubstr(c.size + "\r\n")) << c.geometry;
        EXPECT_THAT(run.out, HasSubstr(c.bitmap)) << c.geometry;
        if (!c.debug.empty()) {
            EXPECT_EQ(run.CountErr(c.debug), 1u) << run.err;
        }
    }

    // Unturned, the black dots of an all-black image are exactly its place.
    PageGeometry g = kPartialPages[0];
    RasterPage black = PartialPage(g, "w288h432");
    black.Fill(0x00);
    // Rotate 1 leaves the page unturned, so the offsets in the geometry apply to the label
    // directly.
    const FilterRun run = RunFilter(Job(20, {black}, {{"Rotate", "1", {"0"}}}));
    thermview::ParseResult parsed = thermview::Parse(run.out);
    ASSERT_TRUE(parsed.ok) << parsed.error;
    ASSERT_EQ(parsed.pages.size(), 1u);
    const thermview::Page &label = parsed.pages[0];
    // Guards the loop below, which indexes dots by row up to 1217.
    ASSERT_EQ(label.RowsReceived(), 1218u);
    const std::vector<unsigned char> dots = thermview::Unpack(label);
    const std::size_t width = label.bitmap.WidthDots();
    // Looks at 13 rows spread from 0 to 1212 but at each dot across them: black from column 41 to
    // 770, white on both sides. The assertion stops at the first wrong dot instead of reporting
    // thousands.
    for (std::size_t y = 0; y < 1218; y += 101)
        for (std::size_t x = 0; x < width; x++)
            ASSERT_EQ(dots[y * width + x] == 0, x >= 41 && x < 41 + 730) << x << "," << y;
}

// Checks the opposite case: a raster that misses its page size by a few dots must not be moved or
// padded. Its stream has to equal that of the same pixels under a header without a page size.
TEST_F(PlacementTest, RasterThatCoversItsPageWithinItsRoundingPrintsAsAlways) {
    constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    struct Case {
        const char *what;
        unsigned dpi, width, height;
        std::array<unsigned, 2> pageSize;
        std::array<float, 2> exactPageSize;
        std::array<float, 4> exactBox;
    };
    // The tolerance shows in "three dots short": 144 by 72 points are 406 by 203 dots, and 403 by
    // 200 still counts as covering them. In the last case the exact sizes are not usable numbers,
    // so the whole points have to decide.
    const Case cases[] = {
        {"rendered from PDF: whole points rounded up",
         203,
         400,
         240,
         {142, 85},
         {141.73f, 85.04f},
         {0, 0, 141.73f, 85.04f}},
        {"image filling its page: dots rounded down",
         203,
         399,
         239,
         {141, 85},
         {141.73f, 85.04f},
         {0, 0.001f, 141.73f, 85.039f}},
        {"300 dpi, rounded up", 300, 590, 354, {142, 85}, {141.73f, 85.04f}, {}},
        {"whole points only", 203, 406, 203, {144, 72}, {}, {}},
        {"three dots short", 203, 403, 200, {144, 72}, {}, {}},
        {"larger than its page", 203, 406, 203, {100, 50}, {}, {}},
        {"unusable exact sizes: whole points",
         203,
         406,
         203,
         {144, 72},
         {kNan, kInf},
         {kNan, 0, -1, kInf}},
    };
    for (const Case &c : cases) {
        RasterPage page = Label(c.width, c.height, c.dpi, "50x30mm");
        page.pixels = Pattern(c.width, c.height);
        // Copied after the pixels are set and before the header is adjusted, so the two jobs
        // differ in the header alone.
        RasterPage plain = page;
        page.adjust = [c](cups_page_header2_t &h) {
            std::copy(c.pageSize.begin(), c.pageSize.end(), h.PageSize);
            std::copy(c.exactPageSize.begin(), c.exactPageSize.end(), h.cupsPageSize);
            // The right and top edges of the box are set to the page's own, so the box reaches to
            // the far corner of the page.
            h.ImagingBoundingBox[2] = c.pageSize[0];
            h.ImagingBoundingBox[3] = c.pageSize[1];
            std::copy(c.exactBox.begin(), c.exactBox.end(), h.cupsImagingBBox);
        };
        // Without a page size no raster can be placed: the stream of old.
        plain.adjust = [](cups_page_header2_t &h) { h.PageSize[0] = h.PageSize[1] = 0; };
        for (int model : {20, 101}) {
            const FilterRun run = RunFilter(Job(model, {page}));
            const FilterRun before = RunFilter(Job(model, {plain}));
            EXPECT_EQ(run.exitStatus, 0);
            EXPECT_TRUE(run.out == before.out) << c.what << ", model " << model;
            // The filter writes this line when it places a raster on a larger page. Its absence
            // shows that the raster was taken as covering its page, and not placed at offset 0,0
            // with the same result.
            EXPECT_THAT(run.err, ::testing::Not(HasSubstr("DEBUG: Raster of"))) << c.what;
        }
    }
}

TEST_F(PlacementTest, PageTooLargeForItsSmallRasterIsRefused) {
    for (int model : {20, 100}) {
        RasterPage page = Label(16, 8);
        page.adjust = [](cups_page_header2_t &h) {
            // Four million points are more than 55,000 inches each way. A raster of 16 by 8 dots
            // cannot cover that, so the filter would have to build the whole page around it, and
            // must refuse instead.
            h.PageSize[0] = h.PageSize[1] = 4000000;
            // Clears the exact size, which leaves the whole points above to decide.
            h.cupsPageSize[0] = h.cupsPageSize[1] = 0;
        };
        const FilterRun run = RunFilter(Job(model, {page}));
        EXPECT_EQ(run.exitStatus, 1);
        const auto errors = run.ErrLinesStartingWith("ERROR:");
        ASSERT_EQ(errors.size(), 1u) << run.err;
        EXPECT_THAT(errors[0], HasSubstr("too large"));
    }
}

} // namespace
