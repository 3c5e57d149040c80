// The label engine in process: a job's settings and pages in, the commands,
// the bitmap and what the engine says out, through a recording sink.
#include "recording_sink.h"
#include "stream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace testsupport;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

// Takes its size in dots. At the default 203 dpi, about 8 dots per mm, 400 x 240 is the 50 x 30 mm
// label most tests here use. An empty name is a page without a stock name.
RasterPage Label(unsigned width, unsigned height, unsigned dpi = 203, std::string name = "") {
    RasterPage page;
    page.width = width;
    page.height = height;
    page.xres = page.yres = dpi;
    page.pageSizeName = std::move(name);
    return page;
}

// Positions in what Pieces() returns, so the order must follow the order in which the setup
// commands are sent. They hold for models that send nothing ahead of SIZE; model 120's prefix
// would move each of them up by one.
enum Piece { kSize, kReference, kDirection, kGap, kFinish, kOffset, kDensity, kSpeed, kRibbon };

// --- setup commands and their drains -----------------------------------------

TEST(EngineSetup, EveryCommandIsFollowedByOneDrainWithTheModelsTimeOut) {
    struct Case {
        int model;
        std::vector<std::string> prefix;
        double timeout;
        std::string bitmap;
    };
    // 400 dots at 8 per byte make the 50 in BITMAP, and 240 is the number of rows. Model 100
    // differs in two ways: a drain time-out of 0 and bitmap mode 4.
    const Case cases[] = {
        {21, {}, 0.01, "BITMAP 0,0,50,240,1,"},
        {120, {std::string("\x1F\x1B\x1F\xFC", 4)}, 0.01, "BITMAP 0,0,50,240,1,"},
        {100, {}, 0.0, "BITMAP 0,0,50,240,4,"},
    };
    for (const Case &c : cases) {
        EngineRun run;
        RunEngine({c.model, {}, {Label(400, 240)}}, run);
        std::vector<std::string> expected = c.prefix;
        // An empty string is the place of a command that these settings do not send, such as the
        // gap at index 3 or the density at index 6. It still takes up a piece, which keeps the
        // later positions fixed.
        for (const char *piece :
             {"SIZE 50 mm,30 mm\r\n", "REFERENCE 0,0\r\n", "DIRECTION 0,0\r\n", "",
              "SET TEAR ON\r\n", "OFFSET 0 mm\r\n", "", "", "", "", "CLS\r\n"})
            expected.emplace_back(piece);
        expected.push_back(c.bitmap);
        std::vector<std::string> pieces = run.sink.Pieces();
        // Needed ahead of resize, which would fill a list that is too short with empty strings.
        // The resize then cuts off whatever follows the BITMAP header.
        ASSERT_GE(pieces.size(), expected.size()) << c.model;
        pieces.resize(expected.size());
        EXPECT_THAT(pieces, ElementsAreArray(expected)) << c.model;
        // Covers the drains of the whole job, not only those of the setup commands.
        for (const RecordingSink::DrainCall &drain : run.sink.drains)
            EXPECT_EQ(drain.timeout, c.timeout) << c.model;
        EXPECT_TRUE(run.sink.failures.empty()) << c.model;
    }
}

TEST(EngineSetup, SettingsChangeTheirOwnCommandOnly) {
    struct Case {
        const char *what;
        std::function<void(LabelSettings &)> set;
        Piece piece;
        std::string command;
    };
    const Case cases[] = {
        {"darkness", [](auto &o) { o.Darkness = 9; }, kDensity, "DENSITY 9\r\n"},
        {"speed 1 is sent as 2", [](auto &o) { o.zePrintRate = 1; }, kSpeed, "SPEED 2\r\n"},
        {"speed", [](auto &o) { o.zePrintRate = 4; }, kSpeed, "SPEED 4\r\n"},
        {"thermal", [](auto &o) { o.printMethod = PrintMethod::thermal; }, kRibbon,
         "SET RIBBON OFF\r\n"},
        {"transfer", [](auto &o) { o.printMethod = PrintMethod::thermalTransfer; }, kRibbon,
         "SET RIBBON ON\r\n"},
        {"feed offset", [](auto &o) { o.FeedOffset = -2; }, kOffset, "OFFSET -2 mm\r\n"},
    };
    // The baseline with default settings. Each case below is compared with all of its pieces,
    // bitmap included, so a setting that changes a second command fails the test.
    EngineRun plain;
    RunEngine({21, {}, {Label(400, 240)}}, plain);
    for (const Case &c : cases) {
        // A new job for each case, so that settings do not add up from one to the next.
        EngineJob job{21, {}, {Label(400, 240)}};
        c.set(job.settings);
        EngineRun run;
        RunEngine(job, run);
        std::vector<std::string> expected = plain.sink.Pieces();
        // Density, speed and ribbon are empty in the baseline, so these cases check that a command
        // appears; the feed offset case replaces "OFFSET 0 mm".
        expected[c.piece] = c.command;
        EXPECT_THAT(run.sink.Pieces(), ElementsAreArray(expected)) << c.what;
    }
}

// --- gap and black-line command -------------------------------------------------

struct GapCase {
    int model;
    std::string pageName;
    std::function<void(LabelSettings &)> set;
    std::string gap;
    // Last and with defaults, so that only the rows for round labels need to give a size.
    unsigned width = 400, height = 240;
};

// Sets all four fields at once, so a call without the last argument also turns RoundLabel off.
// Height and offset are in millimetres: 3 and 2 are expected back as "GAP 3.0 mm,2.0 mm".
void Gap(LabelSettings &o, MediaTracking tracking, int height, int offset, bool round = false) {
    o.zeMediaTracking = tracking;
    o.GapHeight = height;
    o.GapOffset = offset;
    o.RoundLabel = round;
}

TEST(EngineGap, TheStockAndTheModelChooseTheGapCommand) {
    // Leaves the settings at their defaults, so that the gap follows from the model and the stock
    // name alone.
    const auto none = [](LabelSettings &) {};
    const auto roundGap = [](LabelSettings &o) { Gap(o, MediaTracking::Gap, 3, 0, true); };
    // The name rows show that matching is case-sensitive and not tied to the start: on model 21
    // "myLWlabel" gets a gap and "lw30252" none. In the round rows 320 dots are 40 mm. The offset
    // moves for 40 x 40 mm and 18 x 20 mm, but stays 0.0 for 17 x 17 mm, for 40 x 43 mm and on
    // model 22.
    const GapCase cases[] = {
        // Calibrated template stock.
        {104, "A30252", none, "GAP 3.0 mm,0 mm\r\n"},
        {105, "A30374", none, "GAP 3.0 mm,0 mm\r\n"},
        {103, "A99016V", none, "GAP 5.0 mm,0 mm\r\n"},
        {103, "A14681", none, "GAP 12.8 mm,0 mm\r\n"},
        {102, "A30252", none, "GAP 4.6 mm,0 mm\r\n"},
        {102, "A30252",
         [](auto &o) {
             // With TemplateMode 0 the tracking setting decides: the same stock on the same model
             // has a gap of 4.6 mm in the row above and 0 here. Compare DK2205 on model 21, where
             // Continuous alone still gives 3 mm.
             o.TemplateMode = 0;
             Gap(o, MediaTracking::Continuous, 0, 0);
         },
         "GAP 0 mm,0 mm\r\n"},
        {104, "50x30mm", [](auto &o) { Gap(o, MediaTracking::Gap, 3, 2); },
         "GAP 3.0 mm,2.0 mm\r\n"},
        {104, "50x30mm", none, ""},
        // LabelWriter stock on models 21 and 121.
        {21, "LW1744907", none, "GAP 6.1 mm,0 mm\r\n"},
        {21, "LW30256", none, "GAP 4.3 mm,0 mm\r\n"},
        {121, "LW30334", none, "GAP 9.5 mm,0 mm\r\n"},
        {121, "DK1241", none, "GAP 6 mm,0 mm\r\n"},
        {21, "DK2205", [](auto &o) { Gap(o, MediaTracking::Continuous, 0, 0); },
         "GAP 3 mm,0 mm\r\n"},
        {21, "myLWlabel", none, "GAP 3 mm,0 mm\r\n"},
        {21, "lw30252", none, ""},
        {22, "LW30252", none, ""},
        // Model 106's black lines, and nothing else.
        {106, "30x280mm", none, "BLINE 5 mm,6 mm\r\n"},
        {106, "30x260mm(ZUNA)", none, "BLINE 3 mm,5 mm\r\n"},
        {106, "30x280mm", [](auto &o) { Gap(o, MediaTracking::Continuous, 0, 0); },
         "BLINE 5 mm,6 mm\r\n"},
        {106, "A30252", [](auto &o) { Gap(o, MediaTracking::Gap, 3, 0); }, ""},
        // The media tracking settings.
        {22, "", [](auto &o) { Gap(o, MediaTracking::Gap, 0, 2); }, "GAP 3.0 mm,2.0 mm\r\n"},
        {22, "", [](auto &o) { Gap(o, MediaTracking::BLine, 0, 2); }, "BLINE 0 mm,2 mm\r\n"},
        {22, "", [](auto &o) { Gap(o, MediaTracking::Continuous, 3, 2); }, "GAP 0 mm,0 mm\r\n"},
        {20, "", none, ""},
        // Round labels on models 20 and 100 move the gap's offset.
        {20, "", roundGap, "GAP 3.0 mm,1.7 mm\r\n", 320, 320},
        {100, "", roundGap, "GAP 3.0 mm,1.7 mm\r\n", 320, 320},
        {20, "", roundGap, "GAP 3.0 mm,4.9 mm\r\n", 144, 160},
        {20, "", roundGap, "GAP 3.0 mm,0.0 mm\r\n", 136, 136},
        {20, "", roundGap, "GAP 3.0 mm,0.0 mm\r\n", 320, 344},
        {22, "", roundGap, "GAP 3.0 mm,0.0 mm\r\n", 320, 320},
    };
    for (const GapCase &c : cases) {
        const unsigned dpi = c.pageName == "A30332" ? 300 : 203;
        EngineJob job{c.model, {}, {Label(c.width, c.height, dpi, c.pageName)}};
        c.set(job.settings);
        EngineRun run;
        RunEngine(job, run);
        const std::vector<std::string> pieces = run.sink.Pieces();
        // Stops the test before pieces[kGap] could read past the end of a short list.
        ASSERT_GT(pieces.size(), std::size_t{kGap}) << c.model << " " << c.pageName;
        EXPECT_EQ(pieces[kGap], c.gap)
            << "model " << c.model << " " << c.pageName << " " << c.width << " x " << c.height;
    }
}

TEST(EngineGap, ThePrintersLabelNameReplacesThePagesName) {
    EngineJob job{21, {}, {Label(400, 240, 203, "A30252")}};
    // Page and settings name different stock on purpose. The 4.6 mm expected below belongs to the
    // settings' LW30252.
    job.settings.pageSizeName = "LW30252";
    EngineRun run;
    RunEngine(job, run);
    ASSERT_GT(run.sink.Pieces().size(), std::size_t{kGap});
    EXPECT_EQ(run.sink.Pieces()[kGap], "GAP 4.6 mm,0 mm\r\n");
}

// --- what the engine says --------------------------------------------------------

TEST(EngineReports, ProgressComesBeforeEverySixteenthRowAndTheImageSizeWithoutLevel) {
    EngineRun run;
    // A width of 203 dots is not a whole number of bytes and is rounded up to 26 bytes, the 208 in
    // the message. Progress is a percentage taken before rows 0, 16 and 32 of 40: 0, 16 * 100 / 40
    // = 40 and 32 * 100 / 40 = 80. No closing 100 is expected.
    RunEngine({20, {}, {Label(203, 40)}}, run);
    EXPECT_THAT(run.sink.progress, ElementsAre(0, 40, 80));
    EXPECT_THAT(run.sink.Messages(LogLevel::unspecified), ElementsAre("width: 208, height: 40"));
    const std::vector<std::string> debug = run.sink.Messages(LogLevel::debug);
    ASSERT_FALSE(debug.empty());
    EXPECT_EQ(debug.front(), "StartPage...");
    EXPECT_EQ(debug.back(), "ModelNumber = 20");
    EXPECT_TRUE(run.sink.failures.empty());
}

TEST(EngineReports, ARefusedPageSaysWhyAndSendsNothing) {
    struct Case {
        const char *what;
        std::function<void(cups_page_header2_t &)> adjust;
        const char *reason;
    };
    const Case cases[] = {
        {"no resolution", [](auto &h) { h.HWResolution[0] = 0; },
         "Page 1 has no usable resolution (HWResolution [ 0 203 ]); cannot size the label."},
        {"no width", [](auto &h) { h.cupsWidth = 0; },
         "Page 1 has no width (cupsWidth 0, cupsBytesPerLine 400); cannot size the label."},
        {"too large",
         [](auto &h) {
             // Width and bytes per line change together, so that size is the only thing wrong with
             // the page. 100000 x 100000 bytes are about 9537 MiB, far above the limit of 256.
             h.cupsWidth = h.cupsBytesPerLine = 100000;
             h.cupsHeight = 100000;
         },
         "Page 1 is too large to print (100000 x 100000 dots, 100000 bytes per line); at most "
         "256 MiB per page buffer."},
    };
    for (int model : {21, 101}) {
        for (const Case &c : cases) {
            RasterPage page = Label(400, 240);
            page.adjust = c.adjust;
            EngineRun run;
            // The second page is a good one. pagesBegun staying at 1 shows that a refusal ends the
            // job instead of skipping to the next page.
            RunEngine({model, {}, {page, Label(400, 240)}}, run);
            EXPECT_TRUE(run.refused) << c.what;
            EXPECT_EQ(run.pagesBegun, 1) << c.what;
            EXPECT_THAT(run.sink.failures, ElementsAre(c.reason)) << c.what;
            // The refusal must come before SIZE and the other setup commands: no bytes, no drain
            // and no progress. Only the log may already have its "StartPage..." entry.
            EXPECT_EQ(run.sink.out, "") << c.what;
            EXPECT_TRUE(run.sink.drains.empty()) << c.what;
            EXPECT_TRUE(run.sink.progress.empty()) << c.what;
            ASSERT_FALSE(run.sink.log.empty()) << c.what;
            EXPECT_EQ(run.sink.log.front().message, "StartPage...") << c.what;
        }
    }
}

TEST(EngineReports, AJobCanceledOnceItsPageBeganSendsNoRowsButEndsThePage) {
    RasterPage page = Label(16, 40);
    page.Fill(0);
    EngineJob job{20, {}, {page, Label(16, 40)}};
    // The first question is still answered with no, so page 1 begins; the job counts as canceled
    // from then on, before a row is sent.
    job.cancelAfter = 1; // the front end's question before the first page
    EngineRun run;
    RunEngine(job, run);
    EXPECT_EQ(run.pagesBegun, 1) << "no page begins after the cancel";
    // Reads the output back as commands, so the test can tell a page that was ended and printed
    // without rows from one that was cut off.
    const thermview::ParseResult parsed = thermview::Parse(run.sink.out);
    ASSERT_EQ(parsed.pages.size(), 1u) << parsed.error;
    EXPECT_TRUE(parsed.pages[0].printed) << "the page still ends with its print command";
    EXPECT_EQ(parsed.pages[0].RowsReceived(), 0u);
    // The first progress report comes before row 0, so an empty list shows that the row loop did
    // no work.
    EXPECT_TRUE(run.sink.progress.empty());
    EXPECT_THAT(run.sink.Messages(LogLevel::unspecified), ElementsAre("width: 16, height: 40"));
}

// --- the bitmap -----------------------------------------------------------------

// The same image on a raster of its own, placed by the page's imaging box,
// and on a whole page's raster: the same label, dot for dot.
TEST(EngineBitmap, ARasterSmallerThanItsPageGivesTheDotsOfTheWholePage) {
    // The image leaves margins of 5 dots on the left, 3 at the top, 64 - 45 = 19 on the right and
    // 21 at the bottom. All four differ, so a mix-up of sides under rotation changes the result.
    constexpr unsigned kPage = 64, kImage = 40, kLeft = 5, kTop = 3, kDpi = 203;
    // The header gives its boxes in points, 72 to the inch: 5 dots at 203 dpi are about 1.77
    // points. The engine has to get whole dots back from such fractions.
    const auto points = [](unsigned dots) { return static_cast<float>(dots * 72.0 / kDpi); };
    for (std::optional<int> rotate :
         {std::optional<int>{}, std::optional<int>{1}, std::optional<int>{3}}) {
        // Dithering and thresholding are both covered. A dithered dot can depend on its position
        // and its neighbours, which makes correct placement matter more there.
        for (bool gray : {true, false}) {
            RasterPage image = Label(kImage, kImage);
            RasterPage whole = Label(kPage, kPage);
            // Sets the margin of the full page to the value the engine has to supply itself around
            // the smaller raster.
            whole.Fill(0xFF);
            for (unsigned y = 0; y < kImage; y++)
                for (unsigned x = 0; x < kImage; x++) {
                    // Neighbouring dots differ by 7 across and by 3 down, so an image that is
                    // shifted or transposed does not pass for the right one.
                    const auto value = static_cast<unsigned char>((x * 7 + y * 3) % 256);
                    image.Set(x, y, value);
                    whole.Set(x + kLeft, y + kTop, value);
                }
            // The box is left, bottom, right, top, measured from the page's lower left corner. The
            // top margin of 3 dots therefore becomes 64 - 3 = 61 dots for the top edge, and the
            // bottom edge is 40 dots lower at 21. Elements 0 and 3 must be set first, since 2 and
            // 1 are computed from them.
            image.adjust = [&](cups_page_header2_t &h) {
                h.cupsPageSize[0] = h.cupsPageSize[1] = points(kPage);
                h.cupsImagingBBox[0] = points(kLeft);
                h.cupsImagingBBox[3] = points(kPage - kTop);
                h.cupsImagingBBox[2] = h.cupsImagingBBox[0] + points(kImage);
                h.cupsImagingBBox[1] = h.cupsImagingBBox[3] - points(kImage);
            };
            LabelSettings settings;
            settings.GrayScale = gray;
            settings.Rotate = rotate;
            EngineRun partial, full;
            RunEngine({21, settings, {image}}, partial);
            RunEngine({21, settings, {whole}}, full);
            const std::string context = std::string(gray ? "dither" : "threshold") + ", Rotate " +
                                        (rotate ? std::to_string(*rotate) : "unset");
            // Shows that the small raster really was recognised as part of a larger page, with its
            // offset of 5,3 recovered from the points.
            EXPECT_THAT(
                partial.sink.Messages(LogLevel::debug),
                ::testing::Contains("Raster of 40 x 40 dots at 5,3 on a page of 64 x 64 dots"))
                << context;
            // Compares inside EXPECT_TRUE, which keeps two binary outputs out of the failure
            // message.
            EXPECT_TRUE(partial.sink.out == full.sink.out) << context;
        }
    }
}

} // namespace
