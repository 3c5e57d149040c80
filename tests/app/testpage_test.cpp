// The label test page: drawn for every label of every driver with its frame
// 1 mm inside the label's edge, printed through PAPPL's test-page hook (the
// web page's "Print Test Page") as a label of the loaded size, and kept for
// thermkit submit.
#include "printer_settings.h"
#include "private_app.h"
#include "web_form.h"

#include "drivers.h"
#include "stream.h"
#include "testpage.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace thermkit::apptest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

unsigned Dots(int hundredthsMm, int dpi) {
    return static_cast<unsigned>(std::ceil(hundredthsMm * dpi / 2540.0));
}

// The frame of a label of width x height dots: on every row and column
// between its corners, the first and the last black dot are the frame's,
// the dot nearest 1 mm inside the label's edge. black(x, y) reads a dot.
void ExpectFrame(unsigned width, unsigned height, int xdpi, int ydpi,
                 const std::function<bool(unsigned, unsigned)> &black) {
    const unsigned mx = static_cast<unsigned>(std::lround(xdpi / 25.4));
    const unsigned my = static_cast<unsigned>(std::lround(ydpi / 25.4));
    ASSERT_GT(width, 2 * mx);
    ASSERT_GT(height, 2 * my);
    int wrong = 0;
    for (unsigned y = my; y < height - my && wrong < 5; ++y) {
        unsigned first = 0, last = width - 1;
        while (first < width && !black(first, y))
            ++first;
        while (last > 0 && !black(last, y))
            --last;
        if (first != mx || last != width - 1 - mx) {
            ADD_FAILURE() << "row " << y << ": black from " << first << " to " << last
                          << ", the frame is at " << mx << " and " << width - 1 - mx;
            ++wrong;
        }
    }
    for (unsigned x = mx; x < width - mx && wrong < 5; ++x) {
        unsigned first = 0, last = height - 1;
        while (first < height && !black(x, first))
            ++first;
        while (last > 0 && !black(x, last))
            --last;
        if (first != my || last != height - 1 - my) {
            ADD_FAILURE() << "column " << x << ": black from " << first << " to " << last
                          << ", the frame is at " << my << " and " << height - 1 - my;
            ++wrong;
        }
    }
}

// A printed label of that size and resolution, its frame in place.
void ExpectTestLabel(const std::string &stream, int width, int length, int dpi) {
    const thermview::ParseResult parsed = thermview::Parse(stream);
    ASSERT_TRUE(parsed.ok) << parsed.error;
    ASSERT_EQ(parsed.pages.size(), 1u);
    const thermview::Page &page = parsed.pages.front();
    ASSERT_FALSE(page.commands.empty());
    char size[64];
    std::snprintf(size, sizeof size, "SIZE %d mm,%d mm",
                  static_cast<int>(std::lround(width / 100.0)),
                  static_cast<int>(std::lround(length / 100.0)));
    EXPECT_EQ(page.commands.front(), size);
    const unsigned w = Dots(width, dpi), h = Dots(length, dpi);
    ASSERT_EQ(page.bitmap.rows, h);
    ASSERT_EQ(page.bitmap.WidthDots(), (w + 7) / 8 * 8);
    // As the label reads, its dots are the first w of each row.
    const std::vector<unsigned char> dots = thermview::Unpack(page, thermview::View::Reading);
    const std::size_t stride = page.bitmap.WidthDots();
    ExpectFrame(w, h, dpi, dpi,
                [&](unsigned x, unsigned y) { return dots[std::size_t{y} * stride + x] == 0; });
}

TEST(TestLabel, EveryLabelOfEveryDriverHasItsFrameOneMillimetreInside) {
    for (const app::Driver &driver : app::Drivers())
        for (const app::LabelSize &size : driver.sizes) {
            SCOPED_TRACE(driver.name + " " + size.pwg);
            app::TestLabelFacts facts;
            facts.model = driver.description;
            facts.xdpi = driver.ppd->xdpi;
            facts.ydpi = driver.ppd->ydpi;
            facts.width = size.width;
            facts.length = size.length;
            facts.tracking = PAPPL_MEDIA_TRACKING_GAP;
            const app::GrayImage image = app::DrawTestLabel(facts);
            ASSERT_EQ(image.width, Dots(size.width, facts.xdpi));
            ASSERT_EQ(image.height, Dots(size.length, facts.ydpi));
            ExpectFrame(image.width, image.height, facts.xdpi, facts.ydpi,
                        [&](unsigned x, unsigned y) {
                            return image.pixels[std::size_t{y} * image.width + x] < 128;
                        });
        }
}

// "Print Test Page" on the printer's web page.
void PrintTestPage(const PrivateApp &app, const std::string &printer) {
    const WebAnswer answer = WebPostForm(app, "/" + printer + "/", {{"action", "print-test-page"}});
    ASSERT_NE(answer.body.find("Test page printed."), std::string::npos) << answer.body;
}

struct Model {
    std::string driver;
    int dpi;
};

TEST(TestLabel, PrintsOnTheLoadedLabelWithItsFrameInPlaceAtEachResolution) {
    PrivateApp app;
    for (const Model &model : {Model{"thermkit_lt-20", 203}, Model{"thermkit_lt-20_hr", 300}}) {
        SCOPED_TRACE(model.driver);
        const std::string printer = "test-" + std::to_string(model.dpi);
        app.AddPrinter(printer, model.driver);
        PrintTestPage(app, printer);
        JobResult job = app.Wait(printer, 1);
        ASSERT_EQ(job.state, IPP_JSTATE_COMPLETED) << job.message;
        ExpectTestLabel(job.stream, 5000, 3000, model.dpi);

        // Another label loaded: the next test label is its size.
        ASSERT_EQ(SetPrinterAttributes(app, printer,
                                       [](ipp_t *r) {
                                           AddLoadedLabel(r, "om_100x50mm_100x50mm", 10000, 5000,
                                                          "gap");
                                       }),
                  IPP_STATUS_OK);
        PrintTestPage(app, printer);
        job = app.Wait(printer, 2);
        ASSERT_EQ(job.state, IPP_JSTATE_COMPLETED) << job.message;
        ExpectTestLabel(job.stream, 10000, 5000, model.dpi);
    }
}

// The file's bytes once they differ from before (at most 20 s); "" if not.
std::string ChangedFile(const fs::path &file, const std::string &before) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        std::string now = ReadFile(file);
        if (!now.empty() && now != before)
            return now;
        std::this_thread::sleep_for(100ms);
    }
    return {};
}

TEST(TestLabel, IsKeptBesideTheStateForThermkitSubmitAndFollowsTheLoadedLabel) {
    PrivateApp app;
    app.AddPrinter("kept", "thermkit_lt-22");
    // The state file is dir()/state: the labels are in dir()/state-test-labels.
    const fs::path file = app.dir() / "state-test-labels" / "kept.pwg";
    const std::string first = ChangedFile(file, "");
    ASSERT_FALSE(first.empty()) << "no " << file;

    auto submit = [&](int id) {
        const ProcessResult result = app.Run({"submit", "-u", app.PrinterUri("kept"), file});
        EXPECT_EQ(result.exit_status, 0) << result.err;
        const JobResult job = app.Wait("kept", id);
        EXPECT_EQ(job.state, IPP_JSTATE_COMPLETED) << job.message;
        return job.stream;
    };
    const std::string submitted = submit(1);
    ExpectTestLabel(submitted, 5000, 3000, 203);
    // The test page hook prints the same label and leaves it in place.
    PrintTestPage(app, "kept");
    const JobResult hooked = app.Wait("kept", 2);
    ASSERT_EQ(hooked.state, IPP_JSTATE_COMPLETED) << hooked.message;
    EXPECT_EQ(hooked.stream, submitted);
    EXPECT_TRUE(fs::exists(file));

    ASSERT_EQ(SetPrinterAttributes(
                  app, "kept",
                  [](ipp_t *r) { AddLoadedLabel(r, "na_index-4x6_4x6in", 10160, 15240, "mark"); }),
              IPP_STATUS_OK);
    ASSERT_FALSE(ChangedFile(file, first).empty());
    ExpectTestLabel(submit(3), 10160, 15240, 203);

    // A deleted printer's label goes with it.
    ipp_t *request = ippNewRequest(IPP_OP_DELETE_PRINTER);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "system-uri", nullptr,
                 app.SystemUri().c_str());
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "printer-id", 1);
    const IppPtr deleted = app.Send(request);
    ASSERT_TRUE(deleted);
    ASSERT_EQ(ippGetStatusCode(deleted.get()), IPP_STATUS_OK);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (fs::exists(file) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(fs::exists(file));
}

} // namespace
} // namespace thermkit::apptest
