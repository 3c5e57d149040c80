// A driverless CUPS queue on a printer of the application: a private
// scheduler's `lpadmin -m everywhere` queue on the application's IPP URI,
// both on loopback ports. The queue's generated PPD defaults to the label the
// printer has loaded, a job without options prints on that label and a job
// naming a size the printer offers prints on that size. Raster jobs reach
// the application as PDF, the route the generated PPD gives CUPS.
#include "expected_label.h"
#include "pdf_writer.h"
#include "private_app.h"
#include "private_cupsd.h"
#include "raster_writer.h"
#include "stream.h"

#include <gtest/gtest.h>

#include <cups/ppd.h>

#include <chrono>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

namespace thermkit::apptest {
namespace {

namespace fs = std::filesystem;
using systemtest::Image;
using systemtest::Shade;
using namespace std::chrono_literals;

constexpr const char *kPrinter = "label";
constexpr const char *kQueue = "driverless";

struct PpdClose {
    void operator()(ppd_file_t *ppd) const noexcept { ppdClose(ppd); }
};
using PpdPtr = std::unique_ptr<ppd_file_t, PpdClose>;

template <typename Done> bool WaitFor(Done done, std::chrono::seconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// Black and white: a frame, a block in the top left corner (any turn
// shows) and stripes (any shift or scaling shows).
Image TestPage(unsigned width, unsigned height) {
    Image page{width, height, std::vector<unsigned char>(std::size_t{width} * height, 0xFF)};
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x)
            if (x < 4 || y < 4 || x + 4 >= width || y + 4 >= height ||
                (x < width / 4 && y < height / 5) || (x + y) / 8 % 4 == 0)
                page.dots[std::size_t{y} * width + x] = 0;
    return page;
}

enum class Input { pdf, cupsRaster, pwgRaster };

std::string Bytes(const Image &page, unsigned dpi, Input input) {
    if (input == Input::pdf)
        return systemtest::ImagePdf(page.width, page.height, dpi, page.dots);
    testsupport::RasterPage raster;
    raster.width = page.width;
    raster.height = page.height;
    raster.xres = raster.yres = dpi;
    raster.pixels = page.dots;
    // Gray, 0 black, and the whole page imageable, as CUPS's filters write it.
    raster.adjust = [](cups_page_header2_t &header) {
        header.cupsColorSpace = CUPS_CSPACE_SW;
        header.cupsPageSize[0] = static_cast<float>(header.PageSize[0]);
        header.cupsPageSize[1] = static_cast<float>(header.PageSize[1]);
        header.ImagingBoundingBox[2] = header.PageSize[0];
        header.ImagingBoundingBox[3] = header.PageSize[1];
        for (int i = 0; i < 4; ++i)
            header.cupsImagingBBox[i] = static_cast<float>(header.ImagingBoundingBox[i]);
    };
    return testsupport::MakeRaster(
        {raster}, -1, input == Input::pwgRaster ? CUPS_RASTER_WRITE_PWG : CUPS_RASTER_WRITE);
}

// "" when every dot of each image has a dot of its colour in the other
// within two dots of its place, else how many do not. Poppler resamples the
// page's image by up to a dot, and CUPS centres a page a fraction of a dot
// larger than the label on it; a page out of place, turned or scaled shows
// in many dots.
std::string Misplaced(const Image &want, const Image &got) {
    if (want.width != got.width || want.height != got.height)
        return "size " + std::to_string(got.width) + " x " + std::to_string(got.height) +
               ", expected " + std::to_string(want.width) + " x " + std::to_string(want.height);
    constexpr unsigned kReach = 2;
    auto near = [](const Image &image, unsigned x, unsigned y, unsigned char dot) {
        for (unsigned ny = y > kReach ? y - kReach : 0; ny <= y + kReach && ny < image.height; ++ny)
            for (unsigned nx = x > kReach ? x - kReach : 0; nx <= x + kReach && nx < image.width;
                 ++nx)
                if (image.At(nx, ny) == dot)
                    return true;
        return false;
    };
    std::ostringstream out;
    std::size_t n = 0;
    for (unsigned y = 0; y < want.height; ++y)
        for (unsigned x = 0; x < want.width; ++x)
            if ((!near(want, x, y, got.At(x, y)) || !near(got, x, y, want.At(x, y))) && n++ < 8)
                out << x << "," << y << " ";
    return n ? std::to_string(n) + " dots out of place: " + out.str() : "";
}

// What the application's emulated printer saved of one job.
struct Printed {
    int appJob = 0;
    std::string format; // the document format the application was sent
    thermview::ParseResult parsed;
};

// A label size as a case names it: its dots at the case's resolution and
// the SIZE command the printer gets for it.
struct Label {
    unsigned width = 0, height = 0;
    const char *size = "";
};

class DriverlessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::CupsdOptions options;
        options.install_filter = false;
        options.schemes = {"thermemu"};
        options.system_backends = {"ipp"};
        cupsd_.emplace(options);
        cupsd_->use_in_this_process(); // after the application: its folder stays apart
    }

    // The printer, with this label loaded (its PWG name; null: the driver's).
    void AddPrinter(const std::string &driver, const char *loaded) {
        app_.AddPrinter(kPrinter, driver);
        if (!loaded)
            return;
        const pwg_media_t *media = pwgMediaForPWG(loaded);
        ASSERT_TRUE(media) << loaded;
        ipp_t *request = ippNewRequest(IPP_OP_SET_PRINTER_ATTRIBUTES);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                     app_.PrinterUri(kPrinter).c_str());
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                     "tester");
        ipp_t *size = ippNew();
        ippAddInteger(size, IPP_TAG_ZERO, IPP_TAG_INTEGER, "x-dimension", media->width);
        ippAddInteger(size, IPP_TAG_ZERO, IPP_TAG_INTEGER, "y-dimension", media->length);
        ipp_t *col = ippNew();
        ippAddCollection(col, IPP_TAG_ZERO, "media-size", size);
        ippAddString(col, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "media-size-name", nullptr, loaded);
        ippAddString(col, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "media-source", nullptr, "main-roll");
        ippAddString(col, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "media-type", nullptr, "labels");
        ippAddCollection(request, IPP_TAG_PRINTER, "media-col-ready", col);
        ippDelete(size);
        ippDelete(col);
        const IppPtr response = app_.Send(request, "/ipp/print/" + std::string(kPrinter));
        ASSERT_TRUE(response);
        ASSERT_EQ(ippGetStatusCode(response.get()), IPP_STATUS_OK)
            << ippErrorString(ippGetStatusCode(response.get()));
    }

    // The driverless queue on the printer, and its generated PPD.
    PpdPtr CreateQueue() {
        const test::ProcessResult made = cupsd_->run(
            {"lpadmin", "-p", kQueue, "-E", "-v", app_.PrinterUri(kPrinter), "-m", "everywhere"});
        EXPECT_EQ(made.exit_status, 0) << made.err;
        ppdPath_ = cupsd_->queue_ppd(kQueue);
        EXPECT_TRUE(WaitFor([&] { return fs::exists(ppdPath_); })) << "no PPD for the queue";
        PpdPtr ppd(ppdOpenFile(ppdPath_.c_str()));
        EXPECT_TRUE(ppd) << ppdPath_;
        return ppd;
    }

    std::string PpdText() const { return ReadFile(ppdPath_); }

    // Prints the file with lp and these options, waits for the CUPS job and
    // collects the job the queue sent the application.
    Printed Print(const fs::path &file, const std::vector<std::string> &options) {
        const fs::path jobs = app_.dir() / "out" / kPrinter;
        std::set<fs::path> before;
        if (fs::exists(jobs))
            for (const auto &entry : fs::directory_iterator(jobs))
                before.insert(entry.path());

        std::vector<std::string> argv{"lp", "-d", kQueue};
        for (const std::string &option : options)
            argv.insert(argv.end(), {"-o", option});
        argv.push_back(file.string());
        const test::ProcessResult submitted = cupsd_->run(argv);
        const std::string prefix = std::string("request id is ") + kQueue + "-";
        const auto at = submitted.out.find(prefix);
        if (submitted.exit_status != 0 || at == std::string::npos) {
            ADD_FAILURE() << "lp: " << submitted.out << submitted.err;
            return {};
        }
        const int id = std::stoi(submitted.out.substr(at + prefix.size()));
        ipp_jstate_t state = IPP_JSTATE_PENDING;
        EXPECT_TRUE(WaitFor([&] {
            cups_job_t *list = nullptr;
            const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &list, kQueue, 0, CUPS_WHICHJOBS_ALL);
            for (int i = 0; i < count; ++i)
                if (list[i].id == id)
                    state = list[i].state;
            cupsFreeJobs(count, list);
            return state >= IPP_JSTATE_CANCELED;
        })) << "CUPS job "
            << id << " did not end";
        EXPECT_EQ(state, IPP_JSTATE_COMPLETED) << "CUPS job " << id;

        std::vector<fs::path> added;
        if (fs::exists(jobs))
            for (const auto &entry : fs::directory_iterator(jobs))
                if (!before.count(entry.path()))
                    added.push_back(entry.path());
        if (added.size() != 1) {
            ADD_FAILURE() << "CUPS job " << id << " made " << added.size()
                          << " jobs of the application";
            return {};
        }
        Printed printed;
        printed.appJob = std::stoi(added[0].filename().string().substr(4)); // "job-N"
        EXPECT_TRUE(WaitFor([&] { return fs::exists(added[0] / "summary"); }));
        printed.parsed = thermview::Parse(ReadFile(added[0] / "stream"));
        printed.format = AppJobFormat(printed.appJob);
        return printed;
    }

    // The document format the application's job was sent in.
    std::string AppJobFormat(int job) const {
        ipp_t *request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                     app_.PrinterUri(kPrinter).c_str());
        ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job);
        const IppPtr response = app_.Send(request, "/ipp/print/" + std::string(kPrinter));
        ipp_attribute_t *format =
            response
                ? ippFindAttribute(response.get(), "document-format-supplied", IPP_TAG_MIMETYPE)
                : nullptr;
        return format ? ippGetString(format, 0, nullptr) : "";
    }

    fs::path Write(const std::string &name, const std::string &bytes) const {
        const fs::path path = cupsd_->dir() / name;
        EXPECT_TRUE(testsupport::WriteFile(path.string(), bytes));
        return path;
    }

    // The job is one label of this size that shows the page: turned by half
    // (the standard orientation) and dithered, as the queue asks for
    // monochrome, the only colour mode of its PPD.
    static void ExpectLabel(const Printed &printed, const Label &label, const Image &page) {
        ASSERT_TRUE(printed.parsed.ok) << printed.parsed.error;
        ASSERT_EQ(printed.parsed.pages.size(), 1u);
        const thermview::Page &got = printed.parsed.pages[0];
        ASSERT_FALSE(got.commands.empty());
        EXPECT_EQ(got.commands[0], label.size);
        EXPECT_TRUE(got.printed && !got.isShort);
        const Image dots{static_cast<unsigned>(got.bitmap.WidthDots()),
                         static_cast<unsigned>(got.RowsReceived()), thermview::Unpack(got)};
        EXPECT_EQ(Misplaced(ExpectedLabel(page, Shade::dither, 0), dots), "");
    }

    PrivateApp app_; // before the scheduler's environment is taken on
    std::optional<test::PrivateCupsd> cupsd_;
    fs::path ppdPath_;
};

// The generated PPD's default page size is one of its sizes, of these
// dimensions in points.
void ExpectDefaultSize(ppd_file_t *ppd, const char *name, double width, double length,
                       const std::string &text) {
    ppd_option_t *option = ppdFindOption(ppd, "PageSize");
    ASSERT_TRUE(option);
    EXPECT_STREQ(option->defchoice, name);
    EXPECT_TRUE(ppdFindChoice(option, option->defchoice))
        << "DefaultPageSize " << option->defchoice << " names no size:\n"
        << text;
    const ppd_size_t *size = ppdPageSize(ppd, option->defchoice);
    ASSERT_TRUE(size) << option->defchoice;
    EXPECT_NEAR(size->width, width, 0.5);
    EXPECT_NEAR(size->length, length, 0.5);
}

struct QueueCase {
    const char *name;
    const char *driver;
    unsigned dpi;
    const char *loaded;     // the printer's label (PWG name); null: the driver's first
    const char *ppdDefault; // the generated PPD's name of that label
    double widthPoints, lengthPoints;
    Label label; // at the case's resolution
    Label named; // 4 x 6 in, which the jobs name
};

std::ostream &operator<<(std::ostream &out, const QueueCase &c) {
    return out << c.name;
}

class DriverlessQueueTest : public DriverlessTest,
                            public ::testing::WithParamInterface<QueueCase> {};

TEST_P(DriverlessQueueTest, PrintsOnTheLoadedLabelWithoutOptionsAndOnTheSizeAJobNames) {
    const QueueCase &c = GetParam();
    AddPrinter(c.driver, c.loaded);
    const PpdPtr ppd = CreateQueue();
    ASSERT_TRUE(ppd);
    ppdMarkDefaults(ppd.get());
    ExpectDefaultSize(ppd.get(), c.ppdDefault, c.widthPoints, c.lengthPoints, PpdText());

    // No option: the loaded label, the page's dots in place.
    const Image page = TestPage(c.label.width, c.label.height);
    const Printed plain = Print(Write("label.pdf", Bytes(page, c.dpi, Input::pdf)), {});
    ExpectLabel(plain, c.label, page);

    // The size by the generated PPD's name and by its PWG name.
    const Image large = TestPage(c.named.width, c.named.height);
    const fs::path file = Write("large.pdf", Bytes(large, c.dpi, Input::pdf));
    for (const char *media : {"media=4x6", "media=na_index-4x6_4x6in"}) {
        SCOPED_TRACE(media);
        ExpectLabel(Print(file, {media}), c.named, large);
    }
}

INSTANTIATE_TEST_SUITE_P(Models, DriverlessQueueTest,
                         ::testing::Values(QueueCase{"At203DpiOnTheDriversFirstLabel",
                                                     "thermkit_lt-20",
                                                     203,
                                                     nullptr,
                                                     "50x30mm",
                                                     141.73,
                                                     85.04,
                                                     {400, 240, "SIZE 50 mm,30 mm"},
                                                     {812, 1218, "SIZE 102 mm,152 mm"}},
                                           QueueCase{"At300DpiOnALoaded2x1InLabel",
                                                     "thermkit_lt-20_hr",
                                                     300,
                                                     "oe_w144h72_2x1in",
                                                     "2x1",
                                                     144,
                                                     72,
                                                     {600, 300, "SIZE 51 mm,25 mm"},
                                                     {1200, 1800, "SIZE 102 mm,152 mm"}}),
                         [](const ::testing::TestParamInfo<QueueCase> &param) {
                             return std::string(param.param.name);
                         });

// CUPS turns raster into PDF for the printer: the generated PPD offers PDF
// and Apple raster (no PWG raster, as the printer offers Apple raster), and
// through CUPS's rastertopdf the PDF route is the cheaper one for CUPS, PWG
// and Apple raster alike.
TEST_F(DriverlessTest, RasterJobsReachTheApplicationAsPdfOnTheLoadedLabel) {
    AddPrinter("thermkit_lt-20", "oe_w144h72_2x1in");
    ASSERT_TRUE(CreateQueue());
    const std::string ppd = PpdText();
    EXPECT_NE(ppd.find("*cupsFilter2: \"application/vnd.cups-pdf application/pdf"),
              std::string::npos)
        << ppd;

    const Label label{406, 203, "SIZE 51 mm,25 mm"};
    const Image page = TestPage(label.width, label.height);
    for (const auto &[name, input] :
         {std::pair{"label.ras", Input::cupsRaster}, std::pair{"label.pwg", Input::pwgRaster}}) {
        SCOPED_TRACE(name);
        const Printed printed = Print(Write(name, Bytes(page, 203, input)), {});
        EXPECT_EQ(printed.format, "application/pdf");
        ExpectLabel(printed, label, page);
    }
}

} // namespace
} // namespace thermkit::apptest

namespace thermkit::apptest {
namespace {

// The page turned as CUPS turns it for orientation-requested: 4 a quarter
// turn counter-clockwise, 5 clockwise, 6 by half.
Image TurnedFor(const Image &page, int orientation) {
    const bool quarter = orientation == 4 || orientation == 5;
    Image out{quarter ? page.height : page.width, quarter ? page.width : page.height,
              std::vector<unsigned char>(page.dots.size())};
    for (unsigned y = 0; y < out.height; ++y)
        for (unsigned x = 0; x < out.width; ++x) {
            unsigned sx = x, sy = y;
            if (orientation == 4) {
                sx = page.width - 1 - y;
                sy = x;
            } else if (orientation == 5) {
                sx = y;
                sy = page.height - 1 - x;
            } else if (orientation == 6) {
                sx = page.width - 1 - x;
                sy = page.height - 1 - y;
            }
            out.dots[std::size_t{y} * out.width + x] = page.At(sx, sy);
        }
    return out;
}

// The queue turns the page onto the loaded label and sends it on: the
// application prints it as it came, never turned a second time, and the
// label is the one direct IPP gives for the same attribute.
TEST_F(DriverlessTest, AnOrientedJobIsTurnedOnceOntoTheLoadedLabel) {
    AddPrinter("thermkit_lt-20", nullptr);
    ASSERT_TRUE(CreateQueue());
    const Label label{400, 240, "SIZE 50 mm,30 mm"};
    const Image portrait = TestPage(240, 400), landscape = TestPage(400, 240);
    for (const int orientation : {4, 5, 6}) {
        SCOPED_TRACE(orientation);
        const Image &page = orientation == 6 ? landscape : portrait;
        const fs::path file = Write("oriented.pdf", Bytes(page, 203, Input::pdf));
        const Printed printed =
            Print(file, {"orientation-requested=" + std::to_string(orientation)});
        ExpectLabel(printed, label, TurnedFor(page, orientation));
    }
}

} // namespace
} // namespace thermkit::apptest
