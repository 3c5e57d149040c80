// Faults of the filter's peers: a backend that never answers its drains,
// answers them with failures or goes away from the side channel; SIGTERM
// at seeded random points of a job; rasters cut at seeded random offsets;
// corrupt page headers. Every run must end by itself with status 0 or 1,
// with a well-formed stream for every page begun and the designed status
// lines.
//
// The random points come from a fixed seed, so every run is the same;
// THERMKIT_FAULT_SEED=N explores others (failures print the seed).
#include "filter_fixture.h"

#include "stream.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>

using namespace testsupport;
using ::testing::StartsWith;

namespace {

unsigned FaultSeed() {
    const char *seed = std::getenv("THERMKIT_FAULT_SEED");
    return seed ? static_cast<unsigned>(std::strtoul(seed, nullptr, 10)) : 20261218u;
}

// A random number generator per test, seeded with the seed and the test's own
// number, so adding a test does not move the points of another.
std::mt19937 Random(unsigned test) {
    return std::mt19937(FaultSeed() * 1000003u + test);
}

std::size_t Pick(std::mt19937 &random, std::size_t first, std::size_t last) {
    return std::uniform_int_distribution<std::size_t>(first, last)(random);
}

// A page whose neighbouring rows differ, so a lost or repeated piece shows.
RasterPage Patterned(unsigned width, unsigned height, unsigned salt = 0) {
    RasterPage page = Label(width, height);
    page.Fill(0xFF);
    for (unsigned y = 0; y < height; y++)
        for (unsigned x = 0; x < width; x++)
            if ((x * 7 + y * 13 + salt) % 23 < 9)
                page.Set(x, y, 0x00);
    return page;
}

// A page of dots that LZO cannot shrink much.
RasterPage Noise(unsigned width, unsigned height) {
    RasterPage page = Label(width, height);
    std::mt19937 random(7);
    page.pixels.resize(std::size_t{width} * height);
    for (unsigned char &dot : page.pixels)
        dot = random() % 2 ? 0x00 : 0xFF;
    return page;
}

struct Expected {
    std::size_t pagesBegun;    // "PAGE:" lines
    std::size_t pagesInStream; // pages of the stream
    int exitStatus;
};

// What every run must show, whatever the fault: it ended by itself with the
// status the pages begun and refused give, its page lines count up from 1,
// and its stream holds one well-formed page per page sent (printed, its
// bitmap data as announced or a short page of whole rows).
thermview::ParseResult ExpectWellFormed(const FilterRun &run, const Expected &expected,
                                        const std::string &context) {
    SCOPED_TRACE(context + " (seed " + std::to_string(FaultSeed()) + ")");
    EXPECT_EQ(run.exitStatus, expected.exitStatus) << run.err;
    const std::vector<std::string> pages = run.ErrLinesStartingWith("PAGE:");
    EXPECT_EQ(pages.size(), expected.pagesBegun);
    for (std::size_t i = 0; i < pages.size(); i++)
        EXPECT_EQ(pages[i], "PAGE: " + std::to_string(i + 1) + " 1");

    thermview::ParseResult parsed = thermview::Parse(run.out);
    EXPECT_TRUE(parsed.ok) << parsed.error;
    EXPECT_EQ(parsed.pages.size(), expected.pagesInStream);
    for (const thermview::Page &page : parsed.pages) {
        EXPECT_TRUE(page.printed);
        if (!page.isShort)
            EXPECT_EQ(page.packed.size(), page.bitmap.AnnouncedBytes());
        else
            EXPECT_EQ(page.packed.size() % page.bitmap.bytesPerRow, 0u);
    }
    return parsed;
}

std::size_t CountFailedDrains(const FilterRun &run) {
    return run.ErrLinesStartingWith("thermfilter:SendNowAndRead fail and status is ").size();
}

class FaultTest : public FilterTest {
  protected:
    // Two pages with drains in every place a family has them: setup, paced
    // rows of two drains each (138 bytes), several compressed chunks.
    std::vector<RasterPage> TwoPages() { return {Patterned(40, 24), Patterned(1100, 5, 3)}; }
};

// --- the backend's side of the drains -----------------------------------

struct PeerFault {
    const char *name;
    DrainAnswer answer;
    cups_sc_status_t status;
    int reportedStatus; // in every failure line; -1: the closed channel's own
};

constexpr PeerFault kPeerFaults[] = {
    {"never answers", DrainAnswer::silent, CUPS_SC_STATUS_OK, CUPS_SC_STATUS_TIMEOUT},
    {"answers none", DrainAnswer::status, CUPS_SC_STATUS_NONE, CUPS_SC_STATUS_NONE},
    {"answers io-error", DrainAnswer::status, CUPS_SC_STATUS_IO_ERROR, CUPS_SC_STATUS_IO_ERROR},
    {"answers timeout", DrainAnswer::status, CUPS_SC_STATUS_TIMEOUT, CUPS_SC_STATUS_TIMEOUT},
    {"answers no-response", DrainAnswer::status, CUPS_SC_STATUS_NO_RESPONSE,
     CUPS_SC_STATUS_NO_RESPONSE},
    {"answers bad-message", DrainAnswer::status, CUPS_SC_STATUS_BAD_MESSAGE,
     CUPS_SC_STATUS_BAD_MESSAGE},
    {"answers too-big", DrainAnswer::status, CUPS_SC_STATUS_TOO_BIG, CUPS_SC_STATUS_TOO_BIG},
    {"answers not-implemented", DrainAnswer::status, CUPS_SC_STATUS_NOT_IMPLEMENTED,
     CUPS_SC_STATUS_NOT_IMPLEMENTED},
};

// Model numbers with a 0.01 s drain time-out in each place drains happen:
// paced rows, the paced template models, compressed chunks, the prefix.
constexpr int kDrainingModels[] = {21, 104, 101, 121, 120};

TEST_F(FaultTest, EveryFailingDrainIsReportedOnceAndTheStreamIsAsWithAGoodBackend) {
    for (int model : kDrainingModels) {
        const FilterJob job = Job(model, TwoPages());
        const FilterRun good = RunFilter(job);
        ASSERT_EQ(CountFailedDrains(good), 0u) << model << good.err;
        for (const PeerFault &fault : kPeerFaults) {
            FilterJob faulty = job;
            faulty.answer = fault.answer;
            faulty.status = fault.status;
            const FilterRun run = RunFilter(faulty);
            const std::string context = "model " + std::to_string(model) + ", " + fault.name;
            ExpectWellFormed(run, {2, 2, 0}, context);
            EXPECT_EQ(run.out, good.out) << context;
            EXPECT_EQ(run.drains.size(), good.drains.size()) << context;
            EXPECT_EQ(run.CountErr("thermfilter:SendNowAndRead fail and status is " +
                                   std::to_string(fault.reportedStatus)),
                      good.drains.size())
                << context;
            EXPECT_EQ(CountFailedDrains(run), good.drains.size()) << context;
        }
    }
}

TEST_F(FaultTest, ABackendThatClosesTheSideChannelMidJobLeavesTheStreamWhole) {
    std::mt19937 random = Random(1);
    for (int model : kDrainingModels) {
        const FilterJob job = Job(model, TwoPages());
        const FilterRun good = RunFilter(job);
        for (int trial = 0; trial < 3; trial++) {
            const std::size_t at = Pick(random, 1, good.drains.size());
            FilterJob faulty = job;
            faulty.closeSideChannelAtDrain = at;
            const FilterRun run = RunFilter(faulty);
            const std::string context =
                "model " + std::to_string(model) + ", closed at drain " + std::to_string(at);
            ExpectWellFormed(run, {2, 2, 0}, context);
            EXPECT_EQ(run.out, good.out) << context;
            // The drain the backend left unanswered, and every one after it.
            EXPECT_EQ(CountFailedDrains(run), good.drains.size() - at + 1) << context << run.err;
        }
    }
}

// --- SIGTERM at random points --------------------------------------------

// Page (1-based) of the reference stream that holds the byte at offset.
std::size_t PageAt(const thermview::ParseResult &stream, std::size_t offset) {
    std::size_t page = 0;
    for (const thermview::Page &p : stream.pages)
        page += p.offset < offset;
    return page;
}

TEST_F(FaultTest, SigtermAtRandomDrainsEndsThePageUnderWayAndBeginsNoOther) {
    std::mt19937 random = Random(2);
    for (int model : kDrainingModels) {
        const FilterJob job =
            Job(model, {Patterned(40, 24), Patterned(1100, 5, 3), Patterned(24, 16, 5)});
        const FilterRun good = RunFilter(job);
        const thermview::ParseResult reference = thermview::Parse(good.out);
        ASSERT_TRUE(reference.ok) << reference.error;
        ASSERT_EQ(reference.pages.size(), 3u);

        // One drain of a page's setup, one within its bitmap data (rows or
        // compressed chunks), and the last drain of the first page.
        std::vector<std::size_t> setup, data;
        for (std::size_t i = 0; i < good.drains.size(); i++) {
            const std::size_t offset = good.drains[i].stdoutBytes;
            const thermview::Page &page = reference.pages[PageAt(reference, offset) - 1];
            (offset > page.dataOffset ? data : setup).push_back(i + 1);
        }
        std::size_t lastOfFirstPage = 0;
        for (std::size_t i = 0; i < good.drains.size(); i++)
            if (PageAt(reference, good.drains[i].stdoutBytes) == 1)
                lastOfFirstPage = i + 1;
        std::vector<std::size_t> points = {setup[Pick(random, 0, setup.size() - 1)],
                                           lastOfFirstPage};
        if (!data.empty()) // the direct family's rows have no drains
            points.push_back(data[Pick(random, 0, data.size() - 1)]);

        for (std::size_t at : points) {
            FilterJob cancelled = job;
            cancelled.sigtermAtDrain = at;
            const FilterRun run = RunFilter(cancelled);
            const std::size_t page = PageAt(reference, good.drains[at - 1].stdoutBytes);
            const std::string context = "model " + std::to_string(model) + ", SIGTERM at drain " +
                                        std::to_string(at) + " of page " + std::to_string(page);
            ExpectWellFormed(run, {page, page, 0}, context);
            // Pages before the cancelled one went out whole, as without it.
            const std::size_t before = reference.pages[page - 1].offset;
            EXPECT_EQ(run.out.substr(0, before), good.out.substr(0, before)) << context;
            EXPECT_EQ(CountFailedDrains(run), 0u) << context;
        }
    }
}

TEST_F(FaultTest, SigtermWhileARowOrACompressedWriteIsBlockedFinishesThatPage) {
    // Pages far larger than the pipe: the filter blocks in the middle of a
    // row (model 20) or of the one-piece compressed write (model 100) while
    // the backend does not read, and the cancel arrives there.
    std::mt19937 random = Random(3);
    struct Case {
        int model;
        bool shortPage; // rows stop at the cancel; a one-piece write does not
    };
    for (const Case c : {Case{20, true}, Case{100, false}}) {
        const FilterJob job =
            Job(c.model, {Noise(16000, 300), Noise(16000, 300)}, {{"Rotate", "1", {"0", "1"}}});
        const FilterRun good = RunFilter(job);
        const thermview::ParseResult reference = thermview::Parse(good.out);
        ASSERT_TRUE(reference.ok) << reference.error;
        const thermview::Page &first = reference.pages.at(0);
        FilterJob cancelled = job;
        cancelled.sigtermWhileBlockedAfter =
            Pick(random, first.dataOffset, first.dataOffset + first.dataBytes / 2);
        const FilterRun run = RunFilter(cancelled);
        const std::string context = "model " + std::to_string(c.model) + ", blocked after " +
                                    std::to_string(*cancelled.sigtermWhileBlockedAfter);
        const thermview::ParseResult stream = ExpectWellFormed(run, {1, 1, 0}, context);
        if (stream.pages.size() != 1)
            continue;
        EXPECT_EQ(stream.pages[0].isShort, c.shortPage) << context;
        const std::vector<unsigned char> &packed = stream.pages[0].packed;
        EXPECT_TRUE(std::equal(packed.begin(), packed.end(), first.packed.begin()))
            << context << ": the rows sent differ from the page's";
    }
}

// --- rasters cut short ---------------------------------------------------

// Pages libcups writes uncompressed: each is a 1796-byte header and its rows.
constexpr std::size_t kSyncBytes = 4;
constexpr std::size_t kHeaderBytes = sizeof(cups_page_header2_t);

TEST_F(FaultTest, ARasterCutAtRandomOffsetsPrintsEveryPageWhoseHeaderArrivedWhiteBelowTheCut) {
    std::mt19937 random = Random(4);
    const std::vector<RasterPage> pages = {Patterned(40, 24), Patterned(1100, 5, 3),
                                           Patterned(24, 16, 5)};
    const std::string raster = MakeRaster(pages);
    std::vector<std::size_t> headerEnds; // offset after each page's header
    std::size_t at = kSyncBytes;
    for (const RasterPage &page : pages) {
        headerEnds.push_back(at + kHeaderBytes);
        at += kHeaderBytes + std::size_t{page.BytesPerLine()} * page.height;
    }
    ASSERT_EQ(at, raster.size());

    for (int model : {20, 21, 101}) {
        for (int trial = 0; trial < 6; trial++) {
            const std::size_t cut = Pick(random, 0, raster.size() - 1);
            FilterJob job;
            job.ppd = Ppd(model);
            job.stdinData = raster.substr(0, cut);
            const FilterRun run = RunFilter(job);
            std::size_t begun = 0;
            for (std::size_t end : headerEnds)
                begun += end <= cut;
            const std::string context =
                "model " + std::to_string(model) + ", cut at " + std::to_string(cut);
            ExpectWellFormed(run, {begun, begun, begun ? 0 : 1}, context);
            if (begun == 0)
                continue;
            // The same as a raster that ends with the cut page, its rows
            // from the first one that did not arrive whole made white.
            std::vector<RasterPage> kept(pages.begin(), pages.begin() + begun);
            RasterPage &last = kept.back();
            const std::size_t rowsArrived = std::min<std::size_t>(
                last.height, (cut - headerEnds[begun - 1]) / last.BytesPerLine());
            std::fill(last.pixels.begin() + rowsArrived * last.BytesPerLine(), last.pixels.end(),
                      0xFF);
            job.stdinData = MakeRaster(kept);
            EXPECT_EQ(run.out, RunFilter(job).out) << context;
        }
    }
}

TEST_F(FaultTest, ACompressedRasterCutAtRandomOffsetsStillEndsWell) {
    std::mt19937 random = Random(5);
    // Cut points fall inside encoded rows.
    const std::string raster =
        MakeRaster({Patterned(40, 24), Patterned(300, 9, 3)}, -1, CUPS_RASTER_WRITE_COMPRESSED);
    for (int model : {21, 121}) {
        for (int trial = 0; trial < 6; trial++) {
            const std::size_t cut = Pick(random, 0, raster.size() - 1);
            FilterJob job;
            job.ppd = Ppd(model);
            job.stdinData = raster.substr(0, cut);
            const FilterRun run = RunFilter(job);
            const std::size_t begun = run.ErrLinesStartingWith("PAGE:").size();
            EXPECT_LE(begun, 2u);
            ExpectWellFormed(run, {begun, begun, begun ? 0 : 1},
                             "model " + std::to_string(model) + ", cut at " + std::to_string(cut));
        }
    }
}

// --- a raster that arrives slowly ----------------------------------------

// The filter reads ahead of libcups; whatever pieces the raster comes in, the
// stream is the same, and no page waits for bytes after its own.

TEST_F(FaultTest, ARasterArrivingInPiecesPrintsTheStreamOfOneHandedOverAtOnce) {
    const std::vector<RasterPage> small = {Patterned(40, 24), Patterned(1100, 5, 3)};
    // More than one read-ahead's worth, with rows across its boundaries.
    const std::vector<RasterPage> large = {Patterned(1100, 70, 1), Patterned(24, 16, 5),
                                           Patterned(900, 80, 2)};
    const struct {
        const char *name;
        std::string raster;
        std::size_t pages;
        std::size_t pieceBytes;
    } cases[] = {
        {"small pages in 61-byte pieces", MakeRaster(small), small.size(), 61},
        {"large pages in 4099-byte pieces", MakeRaster(large), large.size(), 4099},
        {"large pages in 65537-byte pieces", MakeRaster(large), large.size(), 65537},
        {"compressed pages in 97-byte pieces",
         MakeRaster(large, -1, CUPS_RASTER_WRITE_COMPRESSED), large.size(), 97},
    };
    for (const auto &c : cases) {
        for (int model : {20, 21, 101}) {
            const std::string context = std::string(c.name) + ", model " + std::to_string(model);
            FilterJob job;
            job.ppd = Ppd(model);
            job.stdinData = c.raster;
            const FilterRun atOnce = RunFilter(job);
            job.stdinPieceBytes = c.pieceBytes;
            const FilterRun inPieces = RunFilter(job);
            EXPECT_EQ(inPieces.exitStatus, 0) << context << inPieces.err;
            EXPECT_EQ(inPieces.ErrLinesStartingWith("PAGE:").size(), c.pages) << context;
            EXPECT_TRUE(inPieces.out == atOnce.out) << context;
            EXPECT_EQ(inPieces.DrainOffsets(), atOnce.DrainOffsets()) << context;
        }
    }
}

TEST_F(FaultTest, EachPageIsPrintedBeforeTheRasterOfTheNextArrives) {
    const std::vector<RasterPage> pages = {Patterned(40, 24), Patterned(300, 9, 3)};
    for (int model : {20, 100}) {
        FilterJob job;
        job.ppd = Ppd(model);
        job.stdinData = MakeRaster(pages);
        job.holdInputAfter = MakeRaster({pages[0]}).size();
        job.releaseInputOn = "PRINT 1,1";
        const FilterRun run = RunFilter(job);
        EXPECT_EQ(run.exitStatus, 0) << "model " << model << run.err;
        EXPECT_EQ(run.ErrLinesStartingWith("PAGE:").size(), 2u) << "model " << model;
        job.holdInputAfter.reset();
        EXPECT_TRUE(run.out == RunFilter(job).out) << "model " << model;
    }
}

// --- corrupt page headers -------------------------------------------------

struct CorruptHeader {
    const char *name;
    std::function<void(RasterPage &)> make; // turns a good page into the bad one
    long rowsWritten;                       // of the bad page; -1 all
    Expected expected;                      // with a good page before it
    const char *errorLine;                  // "" when none
};

TEST_F(FaultTest, CorruptHeadersAreRefusedOrPrintedAsDesigned) {
    const CorruptHeader cases[] = {
        // libcups refuses these headers: the raster ends there.
        {"zero height",
         [](RasterPage &p) { p.adjust = [](auto &h) { h.cupsHeight = 0; }; },
         0,
         {1, 1, 0},
         ""},
        {"zero width and zero bytes per line",
         [](RasterPage &p) { p.adjust = [](auto &h) { h.cupsWidth = 0, h.cupsBytesPerLine = 0; }; },
         0,
         {1, 1, 0},
         ""},
        {"24 bits per pixel", [](RasterPage &p) { p.bitsPerPixel = 24; }, -1, {1, 1, 0}, ""},
        {"32 bits per pixel", [](RasterPage &p) { p.bitsPerPixel = 32; }, -1, {1, 1, 0}, ""},
        // The filter refuses these pages: an ERROR line, no PAGE line for
        // them, and status 1.
        {"huge size",
         [](RasterPage &p) {
             p.adjust = [](auto &h) {
                 h.cupsWidth = h.cupsBytesPerLine = 100000;
                 h.cupsHeight = 100000;
             };
         },
         1,
         {1, 1, 1},
         "ERROR: Page 2 is too large to print"},
        {"width whose bytes per line wrap to 1",
         [](RasterPage &p) {
             p.adjust = [](auto &h) {
                 h.cupsWidth = 0x20000001; // 8 x width + 7 wraps to 15 in 32 bits
                 h.cupsBytesPerLine = 1;
             };
         },
         1,
         {1, 1, 1},
         "ERROR: Page 2 is too large to print"},
        {"zero horizontal resolution",
         [](RasterPage &p) { p.adjust = [](auto &h) { h.HWResolution[0] = 0; }; },
         -1,
         {1, 1, 1},
         "ERROR: Page 2 has no usable resolution"},
        {"zero vertical resolution",
         [](RasterPage &p) { p.adjust = [](auto &h) { h.HWResolution[1] = 0; }; },
         -1,
         {1, 1, 1},
         "ERROR: Page 2 has no usable resolution"},
        // Printed: the rows are read as they come.
        {"1 bit per pixel", [](RasterPage &p) { p.bitsPerPixel = 1; }, -1, {2, 2, 0}, ""},
        {"16 bits per pixel", [](RasterPage &p) { p.bitsPerPixel = 16; }, -1, {2, 2, 0}, ""},
        {"more bytes per line than the width needs",
         [](RasterPage &p) { p.bytesPerLine = p.width + 8; },
         -1,
         {2, 2, 0},
         ""},
        {"enum fields out of range",
         [](RasterPage &p) {
             p.adjust = [](auto &h) {
                 std::memset(&h.Collate, 0x7F, sizeof h.Collate);
                 std::memset(&h.Orientation, 0x7F, sizeof h.Orientation);
                 std::memset(&h.LeadingEdge, 0x7F, sizeof h.LeadingEdge);
             };
         },
         -1,
         {2, 2, 0},
         ""},
    };
    for (int model : {21, 101}) {
        for (const CorruptHeader &c : cases) {
            RasterPage bad = Label(24, 8);
            c.make(bad);
            FilterJob job;
            job.ppd = Ppd(model);
            job.stdinData = MakeRaster({Patterned(16, 8), bad}, c.rowsWritten);
            const FilterRun run = RunFilter(job);
            const std::string context = "model " + std::to_string(model) + ", " + c.name;
            ExpectWellFormed(run, c.expected, context);
            const std::vector<std::string> errors = run.ErrLinesStartingWith("ERROR:");
            if (*c.errorLine) {
                ASSERT_EQ(errors.size(), 1u) << context << run.err;
                EXPECT_THAT(errors[0], StartsWith(c.errorLine)) << context;
            } else {
                EXPECT_TRUE(errors.empty()) << context << run.err;
            }
        }
    }
}

} // namespace
