// The label image the printer receives: threshold and dither, padding, turns,
// shifts, packing, paced rows and the compressed stream, decoded back.
#include "filter_fixture.h"

#include "stream.h"

#include <gmock/gmock.h>
#include <lzo/lzo1x.h>

#include <algorithm>
#include <array>
#include <set>

using namespace testsupport;

namespace {

using Dot = std::pair<unsigned, unsigned>; // x, y

// The label as the printer would print it.
struct Label2 {
    unsigned width = 0, height = 0; // of the packed rows, in dots
    std::vector<unsigned char> dots; // 0x00 black, 0xFF white

    // The index is y * width + x, so an x at or past the width reads a dot of the next row; at()
    // throws only when the index runs past the last dot, as it does for any dot of an empty label.
    bool Black(unsigned x, unsigned y) const { return dots.at(std::size_t{y} * width + x) == 0; }
    // Gives the black dots as an ordered set of (x, y), so tests can compare whole images no
    // matter in which order the expected dots are written. White rows leave no trace in it, which
    // is why tests check the height separately.
    std::set<Dot> BlackDots() const {
        std::set<Dot> black;
        for (unsigned y = 0; y < height; y++)
            for (unsigned x = 0; x < width; x++)
                if (Black(x, y))
                    black.insert({x, y});
        return black;
    }
};

// Print leaves its run in last and its page in decoded, so a test can go on to look at the
// offsets, blocks and messages behind the label it got back. Both are replaced by the next Print;
// tests that call RunFilter themselves set last but leave decoded as it was.
class ImageTest : public FilterTest {
  protected:
    // Runs a one-page job and decodes the label.
    Label2 Print(int model, const RasterPage &page, std::vector<PpdOption> options = {}) {
        last = RunFilter(Job(model, {page}, options));
        thermview::ParseResult parsed = thermview::Parse(last.out);
        // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void.
        // The early return below takes over its role: the caller gets an empty label, while
        // decoded still holds the page of the call before.
        EXPECT_TRUE(parsed.ok) << parsed.error;
        EXPECT_EQ(parsed.pages.size(), 1u);
        if (!parsed.ok || parsed.pages.size() != 1)
            return {};
        decoded = parsed.pages[0];
        // The height is the number of rows that arrived, so it matches the dots that Unpack gives
        // even when a page is cut short.
        return {static_cast<unsigned>(decoded.bitmap.WidthDots()),
                static_cast<unsigned>(decoded.RowsReceived()), thermview::Unpack(decoded)};
    }
    // Adds Rotate 1 to the options, which are taken by value so the caller's list stays as it is.
    // Without a Rotate option the label comes out turned by half, and dots would have to be looked
    // up from the opposite corner.
    static std::vector<PpdOption> Unturned(std::vector<PpdOption> options = {}) {
        options.push_back({"Rotate", "1", {"0", "1", "2", "3"}});
        return options;
    }
    FilterRun last;
    thermview::Page decoded;
};

// The 8 x 8 Bayer index matrix, grown from [[0, 2], [3, 1]] by doubling.
std::array<std::array<int, 8>, 8> BayerMatrix() {
    std::array<std::array<int, 8>, 8> m{};
    m[0][0] = 0;
    for (int size = 1; size < 8; size *= 2)
        for (int y = 0; y < size; y++)
            for (int x = 0; x < size; x++) {
                // The old entry is read before its place is overwritten, and the four targets lie
                // in different quadrants, so the matrix can grow in place. The 2 at [0][1] becomes
                // 8 there, 10 at [0][3], 11 at [2][1] and 9 at [2][3]. After three doublings the
                // entries are 0 to 63, one of each.
                const int v = 4 * m[y][x];
                m[y][x] = v;
                m[y][x + size] = v + 2;
                m[y + size][x] = v + 3;
                m[y + size][x + size] = v + 1;
            }
    return m;
}

// A page of one gray value at the default 203 dpi; tests then set single dots to 0 for black
// marks.
RasterPage Gray(unsigned width, unsigned height, unsigned char value) {
    RasterPage page = Label(width, height);
    page.Fill(value);
    return page;
}

// --- threshold and dither -----------------------------------------------

TEST_F(ImageTest, ThresholdTurnsGrayAtOrBelowTheLevelBlack) {
    struct Case {
        std::string degree; // "" for no option
        unsigned char black, white;
    };
    // Each row pairs the highest value that must still print black with the next one up, which
    // must print white, so a level that is off by one fails.
    const Case cases[] = {
        {"", 160, 161},  {"2", 160, 161}, {"1", 192, 193}, {"7", 64, 65}, {"4", 128, 129},
        // Values outside 1..7 keep the level the job had.
        {"0", 160, 161}, {"8", 160, 161}, {"-1", 160, 161}, {"x", 160, 161},
    };
    for (const Case &c : cases) {
        RasterPage page = Gray(16, 1, c.black);
        for (unsigned x = 8; x < 16; x++)
            page.Set(x, 0, c.white);
        std::vector<PpdOption> options;
        // An empty degree leaves the option out of the PPD altogether, which tests the level used
        // when nothing is set, as opposed to an odd value.
        if (!c.degree.empty())
            options.push_back({"DegreeOfBlackRecognition", c.degree, {"2"}});
        Label2 label = Print(20, page, Unturned(options));
        ASSERT_EQ(label.width, 16u);
        // The eight dots at the level fill the first byte and the eight above it the second. With
        // the default half turn the two bytes would change places.
        EXPECT_EQ(decoded.packed, (std::vector<unsigned char>{0x00, 0xFF})) << "degree " << c.degree;
    }
}

TEST_F(ImageTest, DitherFollowsTheBayerMatrixAboveTheFloor) {
    struct Case {
        std::string degree;
        unsigned char value;
        std::size_t blackDots; // of the 64 in one matrix tile
    };
    // From the floor up, a dot is white where the value is above 4 times its matrix entry. The
    // floor shows at degree 7: for 15 the matrix alone would leave the entries 0 to 3 white, yet
    // all 64 dots must be black. The upper end is a step too: 246 gives no black dot although 4 x
    // 62 = 248 is above it.
    const Case cases[] = {
        {"", 0, 64},
        {"", 127, 64},
        {"", 128, 32},
        {"", 245, 2},
        {"", 246, 0},
        {"", 255, 0},
        {"7", 15, 64},
        {"7", 16, 60},   // 16 is above 4 x the entries 0 to 3
        {"4", 127, 64},
        {"9", 127, 64},  // out of range: the floor stays 128
        {"1", 191, 64},  // floor 192
    };
    for (const Case &c : cases) {
        std::vector<PpdOption> options = {{"ColorOption", "GrayScale", {"Gray"}}};
        if (!c.degree.empty())
            options.push_back({"DegreeOfGrayRecognition", c.degree, {"4"}});
        Label2 label = Print(20, Gray(8, 8, c.value), Unturned(options));
        // An 8 x 8 page covers exactly one matrix tile, so the count of black dots is the count of
        // entries that come out black.
        ASSERT_EQ(label.width, 8u);
        EXPECT_EQ(label.BlackDots().size(), c.blackDots)
            << "value " << int(c.value) << " degree " << c.degree;
    }
    // 245 is black only where the matrix holds 62 and 63.
    Label2 label = Print(20, Gray(8, 8, 245), Unturned({{"ColorOption", "GrayScale", {}}}));
    // Dots are (x, y) while the matrix is indexed [y][x]: entry [3][4] is 62 and entry [7][0] is
    // 63. For 245, 4 x 61 = 244 is still below the value, so 61 is white.
    EXPECT_EQ(label.BlackDots(), (std::set<Dot>{{4, 3}, {0, 7}}));
    // 128 is white exactly where the matrix holds less than 32.
    label = Print(20, Gray(8, 8, 128), Unturned({{"ColorOption", "GrayScale", {}}}));
    const auto bayer = BayerMatrix();
    for (unsigned y = 0; y < 8; y++)
        for (unsigned x = 0; x < 8; x++)
            EXPECT_EQ(label.Black(x, y), bayer[y][x] >= 32) << x << "," << y;
}

// --- padding, turns and shifts -----------------------------------------

TEST_F(ImageTest, RowsArePaddedWhiteToAMultipleOfEightDots) {
    Label2 label = Print(20, Gray(203, 4, 0x00), Unturned());
    // 203 dots need 26 bytes, which hold 208, so columns 203 to 207 are filler.
    ASSERT_EQ(label.width, 208u);
    for (unsigned y = 0; y < 4; y++)
        for (unsigned x = 0; x < 208; x++)
            EXPECT_EQ(label.Black(x, y), x < 203) << x;
    // The size the filter reports is that of the padded image, not the 203 dots of the raster.
    EXPECT_EQ(last.CountErr("width: 208, height: 4"), 1u);
    // Turned by half, the filler is the five left-most columns.
    label = Print(20, Gray(203, 4, 0x00));
    // A half turn takes column x to 207 - x, so the filler moves from columns 203 to 207 to
    // columns 4 to 0. This holds only if the row is padded before it is turned.
    for (unsigned x = 0; x < 208; x++)
        EXPECT_EQ(label.Black(x, 0), x >= 5) << x;

    // 200 dots fill 25 bytes exactly, so no filler byte may be added; both rows are black
    // throughout, 2 x 200 = 400 dots.
    label = Print(20, Gray(200, 2, 0x00), Unturned());
    EXPECT_EQ(label.width, 200u);
    EXPECT_EQ(label.BlackDots().size(), 400u);
}

TEST_F(ImageTest, RotateTurnsThePageAsTheLabelRuns) {
    // A 16 x 10 page with three marks around its top-left corner.
    RasterPage page = Gray(16, 10, 0xFF);
    // The marks lie at unequal distances along x and y, so a mirrored image or a turn the wrong
    // way gives a different set of dots.
    page.Set(0, 0, 0);
    page.Set(3, 0, 0);
    page.Set(0, 2, 0);
    struct Case {
        std::string rotate;
        unsigned width, height;
        std::set<Dot> black;
    };
    // Values above 1 add a quarter turn and even values a half turn, also outside 0 to 3. For 3,
    // (x, y) goes to (9 - y, x), so (3, 0) lands on (9, 3). For 2, it goes to (y, 15 - x), so (3,
    // 0) lands on (0, 12).
    const Case cases[] = {
        {"", 16, 10, {{15, 9}, {12, 9}, {15, 7}}},   // half turn, the default
        {"0", 16, 10, {{15, 9}, {12, 9}, {15, 7}}},
        {"-2", 16, 10, {{15, 9}, {12, 9}, {15, 7}}},
        {"1", 16, 10, {{0, 0}, {3, 0}, {0, 2}}},     // unturned
        {"-1", 16, 10, {{0, 0}, {3, 0}, {0, 2}}},
        {"3", 10, 16, {{9, 0}, {9, 3}, {7, 0}}},     // top row becomes the right-most column
        {"5", 10, 16, {{9, 0}, {9, 3}, {7, 0}}},
        {"2", 10, 16, {{0, 15}, {0, 12}, {2, 15}}},  // top row becomes the left-most column
        {"4", 10, 16, {{0, 15}, {0, 12}, {2, 15}}},
    };
    for (const Case &c : cases) {
        std::vector<PpdOption> options;
        if (!c.rotate.empty())
            options.push_back({"Rotate", c.rotate, {"0"}});
        Label2 label = Print(20, page, options);
        EXPECT_EQ(label.height, c.height) << "Rotate " << c.rotate;
        EXPECT_EQ(label.BlackDots(), c.black) << "Rotate " << c.rotate;
        // The width in the table is checked against the reported size only. After a quarter turn
        // that is 10, the number of page rows, while the packed label is 16 dots wide, so
        // label.width would not match.
        EXPECT_EQ(last.CountErr("width: " + std::to_string(c.width) +
                                ", height: " + std::to_string(c.height)),
                  1u);
    }
}

// The previews' reading view undoes the standard half turn whatever the job
// asked for: the label reads as its page, upside down when it was printed so
// on purpose, and turned by a quarter the other way round from the bitmap.
TEST_F(ImageTest, ReadingViewShowsThePageAsThePrintedLabelReads) {
    // The 16 x 10 page of the turns above, three marks around its top-left corner.
    RasterPage page = Gray(16, 10, 0xFF);
    page.Set(0, 0, 0);
    page.Set(3, 0, 0);
    page.Set(0, 2, 0);
    struct Case {
        std::string rotate;
        unsigned width, height;
        std::set<Dot> black;
    };
    const Case cases[] = {
        {"0", 16, 10, {{0, 0}, {3, 0}, {0, 2}}},    // standard: as the page
        {"1", 16, 10, {{15, 9}, {12, 9}, {15, 7}}}, // upside down
        // Quarter turns: the 10 page rows fill 16 dots, the filler now on
        // the left. The top row becomes the right-most column for 2, the
        // left-most for 3.
        {"2", 16, 16, {{15, 0}, {15, 3}, {13, 0}}},
        {"3", 16, 16, {{6, 15}, {6, 12}, {8, 15}}},
    };
    for (const Case &c : cases) {
        Label2 label = Print(20, page, {{"Rotate", c.rotate, {"0"}}});
        // The view differs from the bitmap by a half turn, which keeps width and height, so the
        // size of the label can be reused. For Rotate 2 the bitmap dot (0, 12) shows up at (15 -
        // 0, 15 - 12) = (15, 3).
        const Label2 reading{label.width, label.height,
                             thermview::Unpack(decoded, thermview::View::Reading)};
        EXPECT_EQ(reading.width, c.width) << "Rotate " << c.rotate;
        EXPECT_EQ(reading.height, c.height) << "Rotate " << c.rotate;
        EXPECT_EQ(reading.BlackDots(), c.black) << "Rotate " << c.rotate;
    }
}

TEST_F(ImageTest, AdjustmentsShiftTheImageByWholeDots) {
    RasterPage page = Gray(40, 10, 0xFF);
    page.Set(30, 5, 0);
    page.Set(0, 0, 0);
    page.Set(39, 9, 0);
    struct Case {
        std::vector<PpdOption> options;
        unsigned dpi;
        std::set<Dot> black;
    };
    // Sets the whole millimetres and the tenths as two separate options. A positive sum moves the
    // image to the left, a negative one to the right.
    auto H = [](std::string whole, std::string minor) {
        return std::vector<PpdOption>{{"AdjustHoriaontal", whole, {"0"}},
                                      {"AdjustMinorHoriaontal", minor, {"0"}}};
    };
    // The same pair for the vertical direction, where a positive sum moves the image up.
    auto V = [](std::string whole, std::string minor) {
        return std::vector<PpdOption>{{"AdjustVertical", whole, {"0"}},
                                      {"AdjustMinorVertical", minor, {"0"}}};
    };
    // Millimetres become dots by dpi / 25.4 with the fraction dropped: 2.5 mm at 203 dpi is 19.98
    // and shifts by 19, at 300 dpi it is 29.5 and shifts by 29. Marks pushed over an edge vanish
    // instead of coming back on the other side. The tenths have no effect unless the whole
    // millimetres are set too.
    const Case cases[] = {
        {H("2", "5"), 203, {{11, 5}, {20, 9}}},        // 2.5 mm: -19 dots
        {H("2", "5"), 300, {{1, 5}, {10, 9}}},         // -29 dots
        {H("-2", "-5"), 203, {{19, 0}}},               // +19 dots
        {H("0", "-7"), 203, {{35, 5}, {5, 0}}},        // +5 dots
        {H("-100", "0"), 203, {}},                     // beyond the width: all white
        {V("0", "4"), 203, {{30, 2}, {39, 6}}},        // -3 rows
        {{{"AdjustMinorHoriaontal", "5", {"0"}}}, 203, {{30, 5}, {0, 0}, {39, 9}}}, // minor alone
    };
    for (const Case &c : cases) {
        // The resolution changes from case to case, so each case works on its own copy of the
        // page.
        RasterPage p = page;
        p.xres = p.yres = c.dpi;
        Label2 label = Print(20, p, Unturned(c.options));
        EXPECT_EQ(label.BlackDots(), c.black) << c.options[0].keyword << " at " << c.dpi;
    }
    // Columns uncovered by a shift are white; 5 columns moved out are lost.
    Label2 label = Print(20, Gray(16, 2, 0x00), Unturned(H("0", "-7")));
    for (unsigned x = 0; x < 16; x++)
        EXPECT_EQ(label.Black(x, 1), x >= 5) << x;
    // The bottom rows uncovered by an upward shift are white.
    label = Print(20, Gray(8, 10, 0x00), Unturned(V("0", "4")));
    for (unsigned y = 0; y < 10; y++)
        EXPECT_EQ(label.Black(0, y), y < 7) << y;
}

TEST_F(ImageTest, RasterThatEndsEarlyStillGivesTheWholePageWithWhiteRows) {
    for (std::string rotate : {"1", "0", "3"}) {
        RasterPage page = Gray(16, 100, 0x00);
        FilterJob job = Job(21, {page}, {{"Rotate", rotate, {"0"}}});
        // Replaces the raster that Job made with one that stops after ten rows; the header still
        // promises 100.
        job.stdinData = MakeRaster({page}, 10);
        last = RunFilter(job);
        EXPECT_EQ(last.exitStatus, 0);
        thermview::ParseResult parsed = thermview::Parse(last.out);
        ASSERT_TRUE(parsed.ok) << parsed.error;
        ASSERT_EQ(parsed.pages.size(), 1u);
        const thermview::Page &p = parsed.pages[0];
        EXPECT_FALSE(p.isShort);
        // Turned by a quarter, the 100 page rows become 100 dots, or 13 bytes, across 16 label
        // rows; otherwise 100 rows of 2 bytes are due. Rows that never came must count in full
        // either way.
        EXPECT_EQ(p.bitmap.rows * p.bitmap.bytesPerRow, rotate == "3" ? 16u * 13 : 100u * 2);
        std::size_t black = 0;
        for (unsigned char dot : thermview::Unpack(p))
            black += dot == 0;
        // 16 dots x 10 rows; a turn moves them but must not change their number, and the filler of
        // the quarter turn must stay white.
        EXPECT_EQ(black, 160u) << "only the ten rows read are black";
    }
}

TEST_F(ImageTest, ShortRowsOfAOneBitRasterAreNeverReadPastTheirEnd) {
    // cupsBytesPerLine below cupsWidth: copy what the row holds, pad white.
    RasterPage page = Label(64, 4);
    page.bitsPerPixel = 1;
    // The row is read as one byte per dot, so its 8 bytes give 8 black dots and the other 56 dots
    // of the width have no data behind them.
    page.pixels.assign(8 * 4, 0x00); // 8 bytes per row
    Label2 label = Print(20, page, Unturned());
    ASSERT_EQ(label.width, 64u);
    for (unsigned x = 0; x < 64; x++)
        EXPECT_EQ(label.Black(x, 0), x < 8) << x;
}

TEST_F(ImageTest, PagesTooLargeForMemoryEndTheJobWithAnError) {
    struct Case {
        unsigned width, height, bytesPerLine;
    };
    // Only the headers are written: the filter must refuse before reading rows.
    for (const Case &c : {Case{20000, 20000, 20000}, {8, 300000000, 8}, {65536, 65536, 65536},
                          {4, 4, 400000000}}) {
        for (int model : {20, 101}) {
            RasterPage huge = Label(16, 8);
            // Changes only the header that is written; the page itself stays 16 x 8, so the test
            // never has to hold a raster of the claimed size.
            huge.adjust = [c](cups_page_header2_t &h) {
                h.cupsWidth = c.width;
                h.cupsHeight = c.height;
                h.cupsBytesPerLine = c.bytesPerLine;
            };
            FilterJob job = Job(model, {Gray(16, 8, 0)});
            job.stdinData = MakeRaster({Gray(16, 8, 0), huge}, 0);
            last = RunFilter(job);
            EXPECT_EQ(last.exitStatus, 1) << c.width << " x " << c.height << " model " << model;
            // Exactly one error line is allowed, and the output must still parse with a single
            // page, so nothing of the refused page may have been sent.
            const auto errors = last.ErrLinesStartingWith("ERROR:");
            ASSERT_EQ(errors.size(), 1u) << last.err.substr(last.err.size() - 300);
            EXPECT_THAT(errors[0], ::testing::HasSubstr("too large"));
            thermview::ParseResult parsed = thermview::Parse(last.out);
            EXPECT_TRUE(parsed.ok);
            EXPECT_EQ(parsed.pages.size(), 1u) << "the first page is printed";
        }
    }
}

// --- packing and rows ---------------------------------------------------

TEST_F(ImageTest, DotsArePackedLeftmostFirstWithOneForWhite) {
    struct Case {
        RasterPage page;
        std::string rotate;
        std::vector<unsigned char> firstRow;
    };
    RasterPage left = Gray(8, 1, 0xFF);
    left.Set(0, 0, 0);
    RasterPage right = Gray(8, 1, 0xFF);
    right.Set(7, 0, 0);
    // 203 black dots fill 25 bytes and 3 bits of the 26th. The five filler dots behind them are
    // ones, which gives 0001 1111 = 0x1F.
    std::vector<unsigned char> tall(26, 0x00);
    tall.back() = 0x1F;
    const Case cases[] = {
        {Gray(16, 1, 0xFF), "1", {0xFF, 0xFF}},
        {Gray(16, 1, 0x00), "1", {0x00, 0x00}},
        {left, "1", {0x7F}},
        {right, "1", {0xFE}},
        {Gray(8, 203, 0x00), "3", tall}, // 203 dots wide after the quarter turn
    };
    for (const Case &c : cases) {
        Print(20, c.page, {{"Rotate", c.rotate, {"0"}}});
        const std::size_t bytes = decoded.bitmap.bytesPerRow;
        // Fatal, since the loop below cuts decoded.packed into rows of this length and compares
        // each of them with firstRow.
        ASSERT_EQ(bytes, c.firstRow.size());
        for (std::size_t row = 0; row < decoded.RowsReceived(); row++)
            EXPECT_EQ(std::vector<unsigned char>(decoded.packed.begin() + row * bytes,
                                                 decoded.packed.begin() + (row + 1) * bytes),
                      c.firstRow);
    }
}

TEST_F(ImageTest, PacedRowsDrainAfterBytesZero128And256) {
    struct Case {
        unsigned widthDots;
        std::vector<std::size_t> drainsInRow;
    };
    // The widths lie on both sides of the 128-byte step: 1024 dots are bytes 0 to 127 and drain
    // once, while 1032 dots add byte 128 and drain again right at the row's end.
    for (const Case &c : {Case{1024, {1}}, {1032, {1, 129}}, {2400, {1, 129, 257}}, {8, {1}}}) {
        last = RunFilter(Job(22, {Gray(c.widthDots, 2, 0x00)}, Unturned()));
        thermview::ParseResult parsed = thermview::Parse(last.out);
        ASSERT_TRUE(parsed.ok);
        const std::size_t data = parsed.pages[0].dataOffset;
        const std::size_t rowBytes = c.widthDots / 8;
        std::vector<std::size_t> expected;
        // Offsets count the bytes sent before the drain, so the drain after byte 0 is at 1. The
        // count starts anew in each row: with 129-byte rows the second row drains at 130 and 258
        // from the start of the data.
        for (std::size_t row = 0; row < 2; row++)
            for (std::size_t d : c.drainsInRow)
                expected.push_back(data + row * rowBytes + d);
        const std::vector<std::size_t> drains = last.DrainOffsets();
        // Skips the drains of the page setup, whose number does not hold for model 120. What is
        // left runs to the end of the job, so an extra drain after the last row fails as well.
        const std::vector<std::size_t> rowDrains(drains.begin() + kSetupDrains, drains.end());
        EXPECT_EQ(rowDrains, expected) << c.widthDots;
    }
}

TEST_F(ImageTest, EveryPageEndsWithOnePrintCommand) {
    for (int model : {20, 21, 22, 100, 101, 102, 103, 104, 105, 106, 120, 121}) {
        last = RunFilter(Job(model, {Gray(16, 4, 0), Gray(24, 3, 0x80)}));
        thermview::ParseResult parsed = thermview::Parse(last.out);
        ASSERT_TRUE(parsed.ok) << model << ": " << parsed.error;
        ASSERT_EQ(parsed.pages.size(), 2u);
        std::size_t ends = 0;
        // Counts in the raw output, not in the parsed pages, so a stray second command between or
        // after the pages is found too.
        for (std::size_t at = last.out.find("PRINT 1,1"); at != std::string::npos;
             at = last.out.find("PRINT 1,1", at + 1))
            ends++;
        EXPECT_EQ(ends, 2u) << model;
        // 13 is the length of the whole ending: 2 for the line break, 9 for the command and 2 for
        // the last line break.
        EXPECT_EQ(last.out.substr(last.out.size() - 13), "\r\nPRINT 1,1\r\n");
    }
}

// --- compressed stream --------------------------------------------------

TEST_F(ImageTest, TenWhiteBytesCompressToTheTwentyTwoByteStream) {
    Print(100, Gray(80, 1, 0xFF), Unturned());
    // 4 bytes of block length, 14 of compressed data and 4 zero bytes that end the stream make 22.
    ASSERT_EQ(decoded.dataBytes, 22u);
    const std::string data = last.out.substr(decoded.dataOffset, 22);
    // The length is 14, lowest byte first. The string needs its explicit size of 4, as it would
    // otherwise end at the first zero byte.
    EXPECT_EQ(data.substr(0, 4), std::string("\x0E\0\0\0", 4));
    EXPECT_EQ(data.substr(18), std::string(4, '\0'));
    EXPECT_EQ(decoded.packed, std::vector<unsigned char>(10, 0xFF));
}

TEST_F(ImageTest, PackedPageIsCutIntoBlocksOf4096Bytes) {
    struct Case {
        unsigned width, height;
        std::vector<std::size_t> blocks;
    };
    // The rows come to 32 x 128 = 4096, 17 x 241 = 4097 and 25 x 400 = 10000 bytes. An exact fit
    // must not be followed by an empty block, one byte more must open a new one, and blocks may
    // end in the middle of a row.
    const Case cases[] = {
        {256, 128, {4096}}, {136, 241, {4096, 1}}, {200, 400, {4096, 4096, 1808}},
    };
    for (const Case &c : cases) {
        RasterPage page = Gray(c.width, c.height, 0xFF);
        // One black dot in each row, moving 7 columns per row, so a row that is lost, doubled or
        // shifted at a block border shows in the image.
        for (unsigned y = 0; y < c.height; y++)
            page.Set((y * 7) % c.width, y, 0);
        for (int model : {100, 101, 121}) {
            Label2 label = Print(model, page, Unturned());
            std::vector<std::size_t> sizes;
            for (const thermview::Block &b : decoded.blocks)
                sizes.push_back(b.decompressedBytes);
            EXPECT_EQ(sizes, c.blocks) << model;
            EXPECT_EQ(label.BlackDots().size(), c.height);
            // Each block decompresses by itself.
            for (const thermview::Block &b : decoded.blocks) {
                std::vector<unsigned char> out(4096);
                // Goes in as the room in the buffer and comes back as the number of bytes written,
                // so it has to be set again for each block.
                lzo_uint length = out.size();
                // The block's offset points at its 4-byte length field; the compressed data starts
                // behind it.
                const auto *in = reinterpret_cast<const unsigned char *>(last.out.data()) +
                                 b.offset + 4;
                EXPECT_EQ(lzo1x_decompress_safe(in, b.compressedBytes, out.data(), &length,
                                                nullptr),
                          LZO_E_OK);
                EXPECT_EQ(length, b.decompressedBytes);
            }
        }
    }
}

TEST_F(ImageTest, Models101And121SendTheStreamIn32ByteChunksEachDrained) {
    // Incompressible rows of 52 and 58 bytes make streams of 64 and 70 bytes.
    for (unsigned bytes : {52u, 58u}) {
        RasterPage page = Gray(bytes * 8, 1, 0xFF);
        unsigned seed = 12345;
        for (unsigned x = 0; x < page.width; x++) {
            // A fixed seed gives the same noise in each run. One bit of the upper half decides
            // each dot, as the low bits of such a generator repeat after a short period.
            seed = seed * 1103515245 + 12345;
            if ((seed >> 16) & 1)
                page.Set(x, 0, 0);
        }
        for (int model : {101, 121}) {
            Print(model, page, Unturned());
            // Data that does not shrink costs 12 bytes more: 4 for the block length, 4 added by
            // the compressor and 4 for the terminator. The chunk borders below rely on this size.
            ASSERT_EQ(decoded.dataBytes, bytes + 12) << "the sample must not compress";
            const std::vector<std::size_t> drains = last.DrainOffsets();
            const std::vector<std::size_t> chunkDrains(drains.begin() + kSetupDrains, drains.end());
            std::vector<std::size_t> expected;
            // Chunks are counted over the whole stream, length field and terminator included. 64
            // bytes drain at 32 and 64 with no empty third chunk; 70 bytes drain at 32, 64 and,
            // cut by min, at 70.
            for (std::size_t end = 32; end < decoded.dataBytes + 32; end += 32)
                expected.push_back(decoded.dataOffset + std::min(end, decoded.dataBytes));
            EXPECT_EQ(chunkDrains, expected) << model << " " << bytes;
        }
    }
}

TEST_F(ImageTest, CancelWithinACompressedPageStillSendsTerminatorAndPrint) {
    for (int model : {101, 121}) {
        FilterJob job = Job(model, {Gray(64, 64, 0), Gray(64, 64, 0), Gray(64, 64, 0)});
        const FilterRun whole = RunFilter(job);
        // The three pages are alike and so drain equally often; a third of the total is one page's
        // share, and the setup drains of page 2 come on top.
        job.sigtermAtDrain = whole.drains.size() / 3 + kSetupDrains; // page 2's BITMAP drain
        last = RunFilter(job);
        EXPECT_EQ(last.exitStatus, 0);
        thermview::ParseResult parsed = thermview::Parse(last.out);
        ASSERT_TRUE(parsed.ok) << parsed.error;
        // Page 2 is brought to its end although it was cancelled, and page 3 must not start.
        ASSERT_EQ(parsed.pages.size(), 2u);
        EXPECT_FALSE(parsed.pages[0].isShort);
        EXPECT_TRUE(parsed.pages[1].isShort);
        EXPECT_EQ(parsed.pages[1].dataBytes, 4u) << "the terminator alone";
        EXPECT_TRUE(parsed.pages[1].printed);
    }
}

// --- round trip ---------------------------------------------------------

// What the label must look like: the raster thresholded at 160, padded to a
// multiple of 8 and turned as Rotate asks.
Label2 Expected(const RasterPage &page, int rotate) {
    const unsigned W = page.width, H = page.height, nw = (W + 7) / 8 * 8;
    auto black = [&](unsigned x, unsigned y) {
        // The test on x comes first: filler columns are white, and the raster has no pixel to read
        // for them.
        return x < W && page.pixels[std::size_t{y} * W + x] <= 160;
    };
    Label2 label;
    // Holds for 0 to 3, the values passed in: 0 is the half turn, 1 none, 2 both turns and 3 the
    // quarter turn alone.
    const bool quarter = rotate > 1;
    const bool half = rotate % 2 == 0;
    // A quarter turn pads twice: a 37 x 23 page is widened to 40 columns, which become 40 label
    // rows, and its 23 rows become a label width of 24.
    label.width = quarter ? (H + 7) / 8 * 8 : nw;
    label.height = quarter ? nw : H;
    label.dots.assign(std::size_t{label.width} * label.height, 0xFF);
    for (unsigned y = 0; y < H; y++)
        for (unsigned x = 0; x < nw; x++) {
            if (!black(x, y))
                continue;
            unsigned tx = x, ty = y;
            if (half) {
                // Mirrors within the padded width, so the filler ends up on the left, as it does
                // on the label.
                tx = nw - 1 - x;
                ty = H - 1 - y;
            }
            if (quarter) { // 90 degrees clockwise
                // Works on the dot after the half turn. On a 37 x 23 page, (0, 0) goes to (22, 0)
                // for Rotate 3; for Rotate 2 it is first turned to (39, 22) and then lands on (0,
                // 39).
                const unsigned nx = H - 1 - ty, ny = tx;
                tx = nx;
                ty = ny;
            }
            label.dots[std::size_t{ty} * label.width + tx] = 0;
        }
    return label;
}

TEST_F(ImageTest, EveryFamilyAndTurnDecodesToTheRasterAsked) {
    // Neither side is a multiple of 8, so both the straight and the quarter turns need filler.
    RasterPage page = Label(37, 23);
    page.pixels.resize(37 * 23);
    unsigned seed = 7;
    for (unsigned char &v : page.pixels) {
        seed = seed * 1664525 + 1013904223;
        v = static_cast<unsigned char>(seed >> 24);
    }
    for (int model : {20, 120, 21, 104, 106, 100, 101, 121}) {
        for (int rotate : {0, 1, 2, 3}) {
            Label2 label = Print(model, page, {{"Rotate", std::to_string(rotate), {"0"}}});
            Label2 expected = Expected(page, rotate);
            // The height is compared by itself because missing or extra white rows would not show
            // in the sets of black dots.
            EXPECT_EQ(label.height, expected.height) << model << " Rotate " << rotate;
            EXPECT_EQ(label.BlackDots(), expected.BlackDots()) << model << " Rotate " << rotate;
        }
    }
}

} // namespace
