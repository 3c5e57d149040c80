// Labels printed through a private CUPS scheduler to the emulated printer:
// from CUPS raster and from PDF (through CUPS's own PDF filters), to one
// queue of each filter family, turned and dithered; copies; a cancelled job;
// image files (through CUPS's image filter) on the label's whole page; and
// CUPS's own socket backend to the emulated printer's network port.
#include "expected_drains.h"
#include "expected_label.h"
#include "network_printer.h"
#include "pdf_writer.h"
#include "png_reader.h"
#include "png_writer.h"
#include "private_cupsd.h"
#include "raster_writer.h"
#include "stream.h"

#include <cups/cups.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using thermkit::test::PrivateCupsd;
using thermkit::test::PrivateCupsdTest;
using namespace systemtest;
namespace fs = std::filesystem;

// A 2 x 1 inch page at 203 dpi: the PPDs' "w144h72" size, dot for dot.
constexpr unsigned kWidth = 406, kHeight = 203, kDpi = 203;
constexpr const char *kPageSize = "w144h72";
// Granted anew to each WaitFor, not shared by a whole test.
constexpr auto kJobDeadline = std::chrono::seconds(30);

enum class Input { raster, pdf };

// Asymmetric on purpose: a solid block in the top-left corner shows any
// turn, the frame shows shifts, the stripes show packing and pacing errors.
// Shade::dither pages carry a gray ramp from black to white instead.
Image TestPage(Shade shade) {
    Image page{kWidth, kHeight, std::vector<unsigned char>(std::size_t{kWidth} * kHeight, 0xFF)};
    for (unsigned y = 0; y < kHeight; ++y)
        for (unsigned x = 0; x < kWidth; ++x) {
            // On a black-and-white page the stripes are 9 dots wide in a period of 36 and move 2
            // dots to the left per row: in the top row dots 0 to 8 are black, then 36 to 44. As 9
            // is no multiple of 8, their edges fall on changing bits of a byte. In the ramp x = 0
            // gives 0 and x = 405 gives 255.
            unsigned char v = 0xFF;
            if (shade == Shade::dither)
                v = static_cast<unsigned char>(x * 255 / (kWidth - 1));
            else if ((x + 2 * y) / 9 % 4 == 0)
                v = 0;
            else if (x > 300 && y > 150)
                v = y % 2 ? 100 : 200; // either side of the black threshold
            // Applied last, so that the frame and the block overwrite stripes and ramp. Just one
            // corner has the block, which is what tells the four turns apart.
            if (x < 3 || y < 3 || x >= kWidth - 3 || y >= kHeight - 3 || (x < 48 && y < 24))
                v = 0;
            page.dots[std::size_t{y} * kWidth + x] = v;
        }
    return page;
}

std::string WriteInput(const fs::path &dir, const Image &page, Input input) {
    const fs::path path = dir / (input == Input::pdf ? "label.pdf" : "label.ras");
    if (input == Input::pdf) {
        testsupport::WriteFile(path, ImagePdf(page.width, page.height, kDpi, page.dots));
    } else {
        testsupport::RasterPage raster;
        raster.width = page.width;
        raster.height = page.height;
        raster.xres = raster.yres = kDpi;
        // The raster names its own page size, so its jobs need no media option; the PDF jobs pass
        // one.
        raster.pageSizeName = kPageSize;
        raster.pixels = page.dots;
        testsupport::WriteFile(path, testsupport::MakeRaster({raster}));
    }
    return path.string();
}

// Submits a job with lp; returns its id.
int Submit(const PrivateCupsd &cupsd, const std::string &queue, const std::string &file,
           const std::vector<std::string> &options, const std::vector<std::string> &more = {}) {
    std::vector<std::string> argv{"lp", "-d", queue};
    argv.insert(argv.end(), more.begin(), more.end());
    for (const std::string &option : options)
        argv.insert(argv.end(), {"-o", option});
    argv.push_back(file);
    const auto result = cupsd.run(argv);
    const std::string prefix = "request id is " + queue + "-";
    // lp prints, for example, "request id is label-12 (1 file(s))". The queue's name is part of
    // the prefix and stoi stops at the space, which gives 12.
    const auto at = result.out.find(prefix);
    if (result.exit_status != 0 || at == std::string::npos)
        throw std::runtime_error("lp failed: " + result.out + result.err);
    return std::stoi(result.out.substr(at + prefix.size()));
}

// Asks for the jobs of all users and for finished ones too, as a short job may be over before the
// first look. A job not listed, or a query that failed, counts as pending, so that WaitFor goes on
// asking.
ipp_jstate_t JobState(const std::string &queue, int id) {
    cups_job_t *jobs = nullptr;
    const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, queue.c_str(), 0, CUPS_WHICHJOBS_ALL);
    ipp_jstate_t state = IPP_JSTATE_PENDING;
    for (int i = 0; i < count; ++i)
        if (jobs[i].id == id)
            state = jobs[i].state;
    cupsFreeJobs(count, jobs);
    return state;
}

// True as soon as done() holds, false once the deadline has passed. done() is tried before the
// clock is read, so a condition that comes true during the last sleep still counts. The steady
// clock keeps a change of the system time from cutting the wait short.
template <typename Done> bool WaitFor(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + kJobDeadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// What the emulated printer saved for a job, once it has finished.
struct Printed {
    std::string stream;
    thermview::ParseResult parsed;
    std::size_t drains = 0;
};

fs::path JobDir(const PrivateCupsd &cupsd, int id) {
    return cupsd.dir() / "printed" / ("job-" + std::to_string(id));
}

// The summary is taken as the sign that the job is saved, so stream and log are read after it
// appears. Throwing ends the test with the job's number instead of a puzzling error about a file
// that is not there.
Printed ReadPrinted(const PrivateCupsd &cupsd, int id) {
    const fs::path dir = JobDir(cupsd, id);
    if (!WaitFor([&] { return fs::exists(dir / "summary"); }))
        throw std::runtime_error("the emulated printer saved nothing for job " + std::to_string(id));
    Printed printed;
    printed.stream = testsupport::ReadFile(dir / "stream");
    printed.parsed = thermview::Parse(printed.stream);
    std::ifstream log(dir / "sidechannel.log");
    // The spaces on both sides make it match the command column, as in "18 DRAIN_OUTPUT OK",
    // whatever the answer was; the heading line has no such word and adds 0.
    for (std::string line; std::getline(log, line);)
        printed.drains += line.find(" DRAIN_OUTPUT ") != std::string::npos;
    return printed;
}

// The height is the rows that arrived, not those the BITMAP command announced, so that the size of
// a label cut short goes with the dots it has.
Image Decoded(const thermview::Page &page) {
    return {static_cast<unsigned>(page.bitmap.WidthDots()),
            static_cast<unsigned>(page.RowsReceived()), thermview::Unpack(page)};
}

// Dots that differ, as "x,y" of the first few, for a readable failure.
std::string Differences(const Image &want, const Image &got) {
    // Sizes are compared first, since At() with the coordinates of a larger image would read
    // outside the dots.
    if (want.width != got.width || want.height != got.height)
        return "size " + std::to_string(got.width) + " x " + std::to_string(got.height) +
               ", expected " + std::to_string(want.width) + " x " + std::to_string(want.height);
    std::ostringstream out;
    // Incremented just where two dots differ, so it counts every difference while the text lists
    // the first 8. No difference gives the empty string, which the tests compare with.
    std::size_t n = 0;
    for (unsigned y = 0; y < want.height; ++y)
        for (unsigned x = 0; x < want.width; ++x)
            if (want.At(x, y) != got.At(x, y) && n++ < 8)
                out << x << "," << y << " ";
    return n ? std::to_string(n) + " dots differ: " + out.str() : "";
}

struct PrintCase {
    const char *name;
    const char *ppd;
    // The model number of the PPD, from which the test derives bitmap mode, wake-up bytes and
    // drains; the two have to agree.
    int model;
    Input input;
    Shade shade = Shade::threshold;
    // 0 sends no Rotate option, so it tests the queue's default orientation.
    int rotate = 0;
};

std::ostream &operator<<(std::ostream &out, const PrintCase &c) { return out << c.name; }

// A private scheduler whose jobs this process follows.
class QueueTest : public PrivateCupsdTest {
  protected:
    void SetUp() override {
        PrivateCupsdTest::SetUp();
        // JobState asks over libcups's default connection, which has to lead to the private
        // scheduler before a job can be followed.
        cupsd().use_in_this_process();
    }

    fs::path Ppd(const std::string &file) { return PrivateCupsd::build_dir() / "ppds" / file; }

    // Submits and waits for an end of any kind: canceled, aborted and completed are states 7, 8
    // and 9, above pending, held, processing and stopped. A job that ended badly is returned as
    // well, so callers check for completed themselves. EXPECT is used because ASSERT cannot stand
    // in a function that returns a value.
    int Print(const std::string &queue, const std::string &file,
              const std::vector<std::string> &options, const std::vector<std::string> &more = {}) {
        const int id = Submit(cupsd(), queue, file, options, more);
        EXPECT_TRUE(WaitFor([&] { return JobState(queue, id) >= IPP_JSTATE_CANCELED; }))
            << "job " << id << " did not finish";
        return id;
    }
};

class PrintTest : public QueueTest, public ::testing::WithParamInterface<PrintCase> {};

TEST_P(PrintTest, LabelReachesThePrinterAsTheRasterAskedWithTheFamilysDrains) {
    const PrintCase &c = GetParam();
    cupsd().add_queue("label", Ppd(c.ppd));
    const Image page = TestPage(c.shade);
    std::vector<std::string> options;
    if (c.input == Input::pdf)
        options.push_back(std::string("media=") + kPageSize);
    if (c.rotate)
        options.push_back("Rotate=" + std::to_string(c.rotate));
    if (c.shade == Shade::dither)
        options.push_back("ColorOption=GrayScale");

    const int id = Print("label", WriteInput(cupsd().dir(), page, c.input), options);
    EXPECT_EQ(JobState("label", id), IPP_JSTATE_COMPLETED);
    const Printed printed = ReadPrinted(cupsd(), id);
    ASSERT_TRUE(printed.parsed.ok) << printed.parsed.error;
    ASSERT_EQ(printed.parsed.pages.size(), 1u);
    const thermview::Page &label = printed.parsed.pages[0];
    EXPECT_TRUE(label.printed && !label.isShort);
    // Mode 4 is the compressed bitmap of models 100, 101 and 121, and 1 the plain one. Model 120
    // puts 4 wake-up bytes ahead of the label; the others send none.
    EXPECT_EQ(label.bitmap.mode, c.model == 100 || c.model == 101 || c.model == 121 ? 4 : 1);
    EXPECT_EQ(label.prefix.size(), c.model == 120 ? 4u : 0u);

    // The decoded bitmap is whole bytes wide: compare the label's dots, and
    // the few filler dots of the last byte must be white.
    const Image want = ExpectedLabel(page, c.shade, c.rotate);
    Image got = Decoded(label);
    // A quarter turn makes the page's 203 rows the label's width, which takes 26 bytes or 208
    // dots: 5 filler dots at the right. Without a turn the expected image is itself padded from
    // 406 to 408 dots and no filler remains. The loops below rely on the label being at least as
    // wide as expected.
    ASSERT_GE(got.width, want.width);
    for (unsigned y = 0; y < got.height; ++y)
        for (unsigned x = want.width; x < got.width; ++x)
            ASSERT_EQ(got.At(x, y), 0xFF) << "filler dot " << x << "," << y;
    Image cropped{want.width, got.height, {}};
    for (unsigned y = 0; y < got.height; ++y)
        for (unsigned x = 0; x < want.width; ++x)
            cropped.dots.push_back(got.At(x, y));
    EXPECT_EQ(Differences(want, cropped), "");

    // The reading preview shows the label as it reads. The filler that ends
    // the rows of a quarter-turned bitmap starts them once turned by half.
    const auto png = testsupport::ReadPng((JobDir(cupsd(), id) / "label-1-reading.png").string());
    ASSERT_TRUE(png);
    const Image reading{png->width, png->height, png->dots};
    const Image readable = ExpectedReading(page, c.shade, c.rotate);
    ASSERT_GE(reading.width, readable.width);
    // Here the 5 filler dots of a quarter-turned label stand at the left, so dot x of the expected
    // image is dot x + 5 of the preview.
    const unsigned filler = reading.width - readable.width;
    Image shown{readable.width, reading.height, {}};
    for (unsigned y = 0; y < reading.height; ++y)
        for (unsigned x = 0; x < reading.width; ++x) {
            if (x >= filler)
                shown.dots.push_back(reading.At(x, y));
            else
                ASSERT_EQ(reading.At(x, y), 0xFF) << "filler dot " << x << "," << y;
        }
    EXPECT_EQ(Differences(readable, shown), "");

    // Model 100 drains with no time-out: libcups may give up on a request
    // before it leaves, so its count is not fixed.
    if (c.model != 100) {
        EXPECT_EQ(printed.drains, PrescribedDrains(c.model, label));
    }
}

// Each filter family appears at least once, while turns and dithering are spread over the families
// instead of being run for all of them. The last argument names the cases; gtest wants these names
// unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Families, PrintTest,
    ::testing::Values(
        PrintCase{"DirectFromRaster", "Thermkit LT-20.ppd", 20, Input::raster},
        PrintCase{"DirectFromPdf", "Thermkit LT-20.ppd", 20, Input::pdf},
        PrintCase{"DirectWithWakeUpBytesFromPdf", "Thermkit LT-120.ppd", 120, Input::pdf},
        PrintCase{"PacedFromRaster", "Thermkit LT-21.ppd", 21, Input::raster},
        PrintCase{"PacedFromPdf", "Thermkit LT-22.ppd", 22, Input::pdf},
        PrintCase{"CompressedInChunksFromRaster", "Thermkit LT-101.ppd", 101, Input::raster},
        PrintCase{"CompressedInChunksFromPdf", "Thermkit LT-121.ppd", 121, Input::pdf},
        PrintCase{"CompressedInOnePieceFromRaster", "Thermkit LT-100 Series.ppd", 100,
                  Input::raster},
        PrintCase{"TurnedClockwiseFromRaster", "Thermkit LT-21.ppd", 21, Input::raster,
                  Shade::threshold, 3},
        PrintCase{"TurnedCounterClockwiseFromPdf", "Thermkit LT-101.ppd", 101, Input::pdf,
                  Shade::threshold, 2},
        PrintCase{"UpsideDownFromRaster", "Thermkit LT-20.ppd", 20, Input::raster,
                  Shade::threshold, 1},
        PrintCase{"DitheredFromRaster", "Thermkit LT-20.ppd", 20, Input::raster, Shade::dither},
        PrintCase{"DitheredFromPdf", "Thermkit LT-21.ppd", 21, Input::pdf, Shade::dither}),
    [](const ::testing::TestParamInfo<PrintCase> &param) { return std::string(param.param.name); });

// Borrows PrintTest's helpers for tests without parameters; GetParam() has no value to give in
// them.
class JobTest : public PrintTest {};

TEST_F(JobTest, ThreeCopiesOfAPdfPrintThreeLabels) {
    cupsd().add_queue("label", Ppd("Thermkit LT-20.ppd"));
    const Image page = TestPage(Shade::threshold);
    const int id = Print("label", WriteInput(cupsd().dir(), page, Input::pdf),
                         {std::string("media=") + kPageSize}, {"-n", "3"});
    EXPECT_EQ(JobState("label", id), IPP_JSTATE_COMPLETED);
    const Printed printed = ReadPrinted(cupsd(), id);
    ASSERT_TRUE(printed.parsed.ok) << printed.parsed.error;
    ASSERT_EQ(printed.parsed.pages.size(), 3u);
    const Image want = ExpectedLabel(page, Shade::threshold, 0);
    for (const thermview::Page &label : printed.parsed.pages)
        EXPECT_EQ(Differences(want, Decoded(label)), "");
    // A direct model asks for drains in the set-up alone, 12 per label, so three copies give 36.
    EXPECT_EQ(printed.drains, 3u * 12);
}

TEST_F(JobTest, CancelMidPageEndsThePageAndLeavesTheQueueIdleAndAccepting) {
    // A slow link (32 kB/s) and a long label keep the page under way long
    // enough to cancel it half-way.
    cupsd().add_queue("slow", Ppd("Thermkit LT-20.ppd"), "thermemu://emulated/slow?rate=32000");
    // 812 dots take 102 bytes, so the 1600 rows are 163200 bytes, about 5 seconds at 32000 bytes a
    // second. The cancel waits for the first 16384 bytes, some 160 rows, and so falls inside the
    // bitmap and not in the set-up.
    Image page{812, 1600, std::vector<unsigned char>(std::size_t{812} * 1600, 0xFF)};
    for (unsigned y = 0; y < page.height; y += 4)
        for (unsigned x = 0; x < page.width; ++x)
            page.dots[std::size_t{y} * page.width + x] = 0;
    testsupport::RasterPage raster;
    raster.width = page.width;
    raster.height = page.height;
    raster.pageSizeName = "w288h432";
    raster.pixels = page.dots;
    const fs::path file = cupsd().dir() / "long.ras";
    testsupport::WriteFile(file, testsupport::MakeRaster({raster}));

    // Submit and not Print, which would wait for the job to end.
    const int id = Submit(cupsd(), "slow", file.string(), {});
    const fs::path stream = JobDir(cupsd(), id) / "stream";
    ASSERT_TRUE(WaitFor([&] { return fs::exists(stream) && fs::file_size(stream) > 16384; }))
        << "the label never started";
    const auto cancelled = cupsd().run({"cancel", "slow-" + std::to_string(id)});
    ASSERT_EQ(cancelled.exit_status, 0) << cancelled.err;

    EXPECT_TRUE(WaitFor([&] { return JobState("slow", id) >= IPP_JSTATE_CANCELED; }));
    EXPECT_EQ(JobState("slow", id), IPP_JSTATE_CANCELED);
    const Printed printed = ReadPrinted(cupsd(), id);
    // The job's state alone does not show that the printer is free again, so the queue is waited
    // for separately.
    ASSERT_TRUE(WaitFor([&] {
        const auto q = cupsd().queue("slow");
        return q && q->state == IPP_PSTATE_IDLE;
    })) << "the queue stays busy";
    const auto queue = cupsd().queue("slow");
    ASSERT_TRUE(queue);
    EXPECT_TRUE(queue->accepting);

    // A cancelled label must still parse: the filter has to end the page in due form although rows
    // are missing, so that a following job does not start inside a half-sent label.
    ASSERT_TRUE(printed.parsed.ok) << printed.parsed.error;
    ASSERT_EQ(printed.parsed.pages.size(), 1u);
    const thermview::Page &label = printed.parsed.pages[0];
    EXPECT_TRUE(label.printed) << "the page must end with PRINT 1,1";
    EXPECT_TRUE(label.isShort);
    EXPECT_LT(label.RowsReceived(), page.height);
    EXPECT_TRUE(printed.stream.ends_with(thermview::kPageEnd));
}

// CUPS's own socket backend (not the emulated printer's) to the emulated
// printer's network port, as a queue on a network label printer.
class SocketBackendTest : public QueueTest {
  protected:
    // The private scheduler gets the system's socket backend besides the emulated one; the queue
    // on the network printer's URI depends on it.
    thermkit::test::CupsdOptions cupsd_options() const override {
        thermkit::test::CupsdOptions options;
        options.schemes = {"thermemu"};
        options.system_backends = {"socket"};
        return options;
    }
};

TEST_F(SocketBackendTest, LabelsReachTheNetworkPrinterAsTheyReachTheAttachedOne) {
    const struct {
        const char *ppd;
        Input input;
    } cases[] = {{"Thermkit LT-20.ppd", Input::raster}, {"Thermkit LT-101.ppd", Input::pdf}};
    testsupport::NetworkPrinter printer(cupsd().dir() / "network");
    const Image page = TestPage(Shade::threshold);
    // The printer numbers its jobs by connection, from 1, and not by CUPS's job ids, so the test
    // counts along. That holds as long as each CUPS job makes one connection that sends.
    int connection = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ppd);
        cupsd().add_queue("net", Ppd(c.ppd), printer.Uri());
        std::vector<std::string> options;
        if (c.input == Input::pdf)
            options.push_back(std::string("media=") + kPageSize);
        const int id = Print("net", WriteInput(cupsd().dir(), page, c.input), options);
        EXPECT_EQ(JobState("net", id), IPP_JSTATE_COMPLETED) << cupsd().error_log();
        // CUPS may call the job completed before the printer has saved it, hence the second wait.
        ASSERT_TRUE(printer.WaitForJob(++connection)) << printer.Messages();

        const std::string stream = testsupport::ReadFile(printer.JobDir(connection) / "stream");
        const thermview::ParseResult parsed = thermview::Parse(stream);
        ASSERT_TRUE(parsed.ok) << parsed.error;
        ASSERT_EQ(parsed.pages.size(), 1u);
        ASSERT_TRUE(parsed.pages[0].printed && !parsed.pages[0].isShort);
        const Image want = ExpectedLabel(page, Shade::threshold, 0);
        const Image got = Decoded(parsed.pages[0]);
        Image cropped{want.width, got.height, {}};
        for (unsigned y = 0; y < got.height; ++y)
            for (unsigned x = 0; x < want.width && x < got.width; ++x)
                cropped.dots.push_back(got.At(x, y));
        EXPECT_EQ(Differences(want, cropped), "");
        EXPECT_TRUE(fs::exists(printer.JobDir(connection) / "label-1-reading.png"));
    }
}

// An image file of w x h pixels: a black frame around white, so that the
// label's black dots mark where the image went.
std::string FramedPng(unsigned w, unsigned h) {
    // Wide enough to survive scaling: 600 pixels across a 50 mm label shrink by a factor of about
    // 0.67, which leaves some 5 dots of frame.
    constexpr unsigned kFrame = 8;
    std::vector<unsigned char> pixels(std::size_t{w} * h, 0xFF);
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x)
            if (x < kFrame || y < kFrame || x >= w - kFrame || y >= h - kFrame)
                pixels[std::size_t{y} * w + x] = 0;
    return GrayPng(w, h, pixels);
}

// The smallest box around the black dots: columns [x0, x1), rows [y0, y1).
struct Box {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

Box BlackBox(const Image &label) {
    // Starts inside out, with the left edge at the right end, so that the first black dot sets all
    // four sides. A single black dot at 5,2 gives columns [5, 6) and rows [2, 3). A label without
    // black keeps the inverted box, which fails the comparison with the expected one.
    Box box{double(label.width), double(label.height), 0, 0};
    for (unsigned y = 0; y < label.height; ++y)
        for (unsigned x = 0; x < label.width; ++x)
            if (label.At(x, y) == 0)
                box = {std::min(box.x0, double(x)), std::min(box.y0, double(y)),
                       std::max(box.x1, x + 1.0), std::max(box.y1, y + 1.0)};
    return box;
}

struct ImageCase {
    const char *name;
    const char *ppd;
    int model;
    unsigned dpi;
    const char *pageSize;
    // In points of 1/72 inch: 50 mm are 141.73, which at 203 dpi is 399.6 dots, hence 50 bytes in
    // a row.
    double pageWidthPoints, pageHeightPoints;
    unsigned imageWidth, imageHeight; // pixels
    const char *size;                 // the label's SIZE command
    // The page's width is rounded up to whole bytes: 4 in at 203 dpi are 812 dots or 102 bytes, at
    // 300 dpi 1200 dots or 150 bytes.
    unsigned bytesPerRow, rows;       // of its bitmap
};

std::ostream &operator<<(std::ostream &out, const ImageCase &c) { return out << c.name; }

class ImageJobTest : public QueueTest, public ::testing::WithParamInterface<ImageCase> {};

TEST_P(ImageJobTest, ImageGetsTheLabelSizeOfItsPageAndLiesWhereThePagePutsIt) {
    const ImageCase &c = GetParam();
    cupsd().add_queue("label", Ppd(c.ppd));
    const fs::path file = cupsd().dir() / "image.png";
    testsupport::WriteFile(file, FramedPng(c.imageWidth, c.imageHeight));

    const int id = Print("label", file.string(), {std::string("PageSize=") + c.pageSize});
    EXPECT_EQ(JobState("label", id), IPP_JSTATE_COMPLETED);
    const Printed printed = ReadPrinted(cupsd(), id);
    ASSERT_TRUE(printed.parsed.ok) << printed.parsed.error;
    ASSERT_EQ(printed.parsed.pages.size(), 1u);
    const thermview::Page &label = printed.parsed.pages[0];
    ASSERT_FALSE(label.commands.empty());
    // Compared as text: SIZE has to be the first command, with whole millimetres, so that 4 in,
    // which is 101.6 mm, reads 102.
    EXPECT_EQ(label.commands[0], c.size);
    EXPECT_EQ(label.bitmap.bytesPerRow, c.bytesPerRow);
    EXPECT_EQ(label.bitmap.rows, c.rows);
    ASSERT_TRUE(label.printed && !label.isShort);
    EXPECT_EQ(printed.drains, PrescribedDrains(c.model, label));

    // CUPS fits the image to the page, a quarter turned where it is larger
    // so, and centres it; the label is the page turned by half (the
    // standard orientation), with the last byte's filler dots on its left.
    const double pageWidth = c.pageWidthPoints * c.dpi / 72;
    const double pageHeight = c.pageHeightPoints * c.dpi / 72;
    const double w = c.imageWidth, h = c.imageHeight;
    // The smaller ratio is the largest scale at which the image still fits both ways. For 600 x
    // 300 on 812 x 1218 dots that is 1.35 straight and 2.03 turned, so the image is turned and
    // covers 609 x 1218. A tie leaves it straight.
    const double straight = std::min(pageWidth / w, pageHeight / h);
    const double turned = std::min(pageWidth / h, pageHeight / w);
    const bool turn = turned > straight;
    const double boxWidth = turn ? h * turned : w * straight;
    const double boxHeight = turn ? w * turned : h * straight;
    // For 4 in at 203 dpi this is 816 - 812 = 4. The filler stands left of the page and shifts the
    // image to the right, so an image 609 dots wide runs from 4 + 101.5 = 105.5 to 714.5.
    const double filler = static_cast<double>(label.bitmap.WidthDots()) - pageWidth;
    const Box want{filler + (pageWidth - boxWidth) / 2, (pageHeight - boxHeight) / 2,
                   filler + (pageWidth + boxWidth) / 2, (pageHeight + boxHeight) / 2};
    const Image got = Decoded(label);
    const Box box = BlackBox(got);
    constexpr double kDots = 4; // CUPS's scaling and the page's rounding
    EXPECT_NEAR(box.x0, want.x0, kDots);
    EXPECT_NEAR(box.x1, want.x1, kDots);
    EXPECT_NEAR(box.y0, want.y0, kDots);
    EXPECT_NEAR(box.y1, want.y1, kDots);
    // Within its frame the image is white.
    EXPECT_EQ(got.At(static_cast<unsigned>((box.x0 + box.x1) / 2),
                     static_cast<unsigned>((box.y0 + box.y1) / 2)),
              0xFF);
}

// Images that fit neither label exactly: the one on 4 x 6 in narrower than
// the page, the one on 50 x 30 mm shorter.
INSTANTIATE_TEST_SUITE_P(
    Images, ImageJobTest,
    ::testing::Values(
        ImageCase{"PortraitOn4x6In", "Thermkit LT-20.ppd", 20, 203, "w288h432", 288, 432, 300,
                  600, "SIZE 102 mm,152 mm", 102, 1218},
        ImageCase{"LandscapeOn4x6In", "Thermkit LT-20.ppd", 20, 203, "w288h432", 288, 432, 600,
                  300, "SIZE 102 mm,152 mm", 102, 1218},
        ImageCase{"PortraitOn50x30mm", "Thermkit LT-20.ppd", 20, 203, "50x30mm", 141.73, 85.04,
                  300, 600, "SIZE 50 mm,30 mm", 50, 240},
        ImageCase{"LandscapeOn50x30mm", "Thermkit LT-20.ppd", 20, 203, "50x30mm", 141.73, 85.04,
                  600, 300, "SIZE 50 mm,30 mm", 50, 240},
        ImageCase{"PortraitOn50x30mmPaced", "Thermkit LT-21.ppd", 21, 203, "50x30mm", 141.73,
                  85.04, 300, 600, "SIZE 50 mm,30 mm", 50, 240},
        ImageCase{"LandscapeOn4x6InAt300DpiCompressed", "Thermkit LT-101 HR.ppd", 101, 300,
                  "w288h432", 288, 432, 600, 300, "SIZE 102 mm,152 mm", 150, 1800}),
    [](const ::testing::TestParamInfo<ImageCase> &param) { return std::string(param.param.name); });

} // namespace
