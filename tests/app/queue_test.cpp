// Jobs that reach a printer together print one after another and once
// each: each job's stream is its own labels, whole, whatever else the
// printer was sent (PAPPL 1.3.1 then runs some jobs side by side, and some
// twice).
#include "jpeg_writer.h"
#include "private_app.h"
#include "raster_writer.h"
#include "stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace thermkit::apptest {
namespace {

namespace fs = std::filesystem;

// A 50 x 30 mm label at 203 dpi as a JPEG image (spooled, so that the jobs
// queue up): a black bar of the given height across its top, so that each
// job's label can be told apart.
fs::path LabelJpeg(const fs::path &dir, unsigned barRows) {
    constexpr unsigned kWidth = 400, kHeight = 240;
    std::vector<unsigned char> pixels(kWidth * kHeight, 0xFF);
    std::fill_n(pixels.begin(), kWidth * barRows, 0);
    const fs::path path = dir / ("bar-" + std::to_string(barRows) + ".jpg");
    EXPECT_TRUE(testsupport::WriteFile(path.string(), Jpeg(kWidth, kHeight, pixels, false)));
    return path;
}

// Rows of the label that hold a black dot.
std::size_t BlackRows(const thermview::Page &page) {
    std::size_t rows = 0;
    for (std::size_t r = 0; r < page.RowsReceived(); ++r) {
        const auto *row = page.packed.data() + r * page.bitmap.bytesPerRow;
        bool black = false;
        for (std::size_t b = 0; b < page.bitmap.bytesPerRow; ++b)
            black = black || row[b] != 0xFF;
        rows += black;
    }
    return rows;
}

std::size_t Count(const std::string &text, const std::string &what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// A slow link (a few tenths of a second per label) keeps each job on the
// device long enough for the next ones to arrive while it prints.
constexpr const char *kSlowDevice = "thermemu://emulated/slow?rate=30000";

TEST(AppQueue, JobsSentTogetherPrintOneAfterAnotherOnceEachAndWhole) {
    PrivateApp app;
    app.AddPrinter("slow", "thermkit_lt-20", kSlowDevice);
    // Bars in whole JPEG blocks, so that their edges stay sharp.
    const std::vector<unsigned> bars{8, 16, 32, 64};
    std::vector<fs::path> files;
    for (unsigned bar : bars)
        files.push_back(LabelJpeg(app.dir(), bar));
    // All at once, from clients of their own.
    std::vector<int> ids(files.size());
    std::vector<std::string> why(files.size());
    {
        std::latch start(static_cast<std::ptrdiff_t>(files.size()));
        std::vector<std::jthread> clients;
        for (std::size_t i = 0; i < files.size(); ++i)
            clients.emplace_back([&, i] {
                start.arrive_and_wait();
                ids[i] = app.Submit("slow", files[i], "image/jpeg", {}, &why[i]);
            });
    }
    for (std::size_t i = 0; i < ids.size(); ++i)
        ASSERT_NE(ids[i], 0) << why[i];
    for (std::size_t i = 0; i < ids.size(); ++i) {
        SCOPED_TRACE("job " + std::to_string(ids[i]));
        const JobResult job = app.Wait("slow", ids[i], 60);
        EXPECT_EQ(job.state, IPP_JSTATE_COMPLETED) << job.message;
        const thermview::ParseResult stream = thermview::Parse(job.stream);
        ASSERT_TRUE(stream.ok) << stream.error;
        ASSERT_EQ(stream.pages.size(), 1u);
        EXPECT_TRUE(stream.pages[0].printed);
        EXPECT_LE(std::abs(static_cast<long>(BlackRows(stream.pages[0])) - long{bars[i]}), 2);
        EXPECT_EQ(Count(app.Log(), "[Job " + std::to_string(ids[i]) + "] StartPage..."), 1u)
            << "labels the engine began for the job";
    }
    EXPECT_TRUE(app.Running());
}

TEST(AppQueue, AJobCanceledWhileAnotherPrintsLeavesTheNextOnesPrinting) {
    PrivateApp app;
    app.AddPrinter("slow", "thermkit_lt-20", kSlowDevice);
    const fs::path label = LabelJpeg(app.dir(), 16);
    std::vector<int> ids;
    for (int i = 0; i < 3; ++i)
        ids.push_back(app.Submit("slow", label, "image/jpeg"));
    ASSERT_NE(ids[1], 0);
    ipp_t *cancel = ippNewRequest(IPP_OP_CANCEL_JOB);
    ippAddString(cancel, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 app.PrinterUri("slow").c_str());
    ippAddInteger(cancel, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", ids[1]);
    const IppPtr canceled = app.Send(cancel, "/ipp/print/slow");
    ASSERT_TRUE(canceled);
    EXPECT_EQ(ippGetStatusCode(canceled.get()), IPP_STATUS_OK);

    EXPECT_EQ(app.Wait("slow", ids[0], 60).state, IPP_JSTATE_COMPLETED);
    // Canceled; PAPPL calls a job canceled just as it starts aborted.
    const ipp_jstate_t canceledState = app.Wait("slow", ids[1], 60).state;
    EXPECT_TRUE(canceledState == IPP_JSTATE_CANCELED || canceledState == IPP_JSTATE_ABORTED)
        << canceledState;
    const JobResult last = app.Wait("slow", ids[2], 60);
    EXPECT_EQ(last.state, IPP_JSTATE_COMPLETED) << last.message;
    const thermview::ParseResult stream = thermview::Parse(last.stream);
    ASSERT_TRUE(stream.ok) << stream.error;
    EXPECT_EQ(stream.pages.size(), 1u);
    EXPECT_TRUE(app.Running());
}

} // namespace
} // namespace thermkit::apptest
