// The application's emulated printer saves a job's stream as its bytes come,
// as the CUPS backend does, so that a watcher sees a job's progress (the
// benchmarks time a job's first byte by it).
#include "private_app.h"

#include "pdf_writer.h"
#include "raster_writer.h"
#include "stream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <span>
#include <thread>
#include <vector>

namespace thermkit::apptest {
namespace {

namespace fs = std::filesystem;

TEST(AppEmulator, AJobsStreamGrowsInItsFolderWhileTheJobPrints) {
    PrivateApp app;
    // 20000 bytes per second: the label's 12 kB take about 0.6 s to arrive.
    app.AddPrinter("slow", "thermkit_lt-20", "thermemu://emulated/slow?rate=20000");
    std::vector<unsigned char> dots(400 * 240, 255);
    for (unsigned y = 40; y < 200; ++y)
        for (unsigned x = 40; x < 360; ++x)
            dots[y * 400 + x] = 0;
    const fs::path pdf = app.dir() / "label.pdf";
    ASSERT_TRUE(testsupport::WriteFile(pdf, systemtest::ImagePdf(400, 240, 203, dots)));

    std::string why;
    const int id = app.Submit("slow", pdf, "application/pdf", {}, &why);
    ASSERT_GT(id, 0) << why;
    const fs::path folder = app.dir() / "out" / "slow" / ("job-" + std::to_string(id));
    std::uintmax_t firstSeen = 0;
    bool summaryThen = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!firstSeen && std::chrono::steady_clock::now() < deadline) {
        std::error_code ec;
        const std::uintmax_t size = fs::file_size(folder / "stream", ec);
        if (!ec && size > 0) {
            firstSeen = size;
            summaryThen = fs::exists(folder / "summary");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const JobResult job = app.Wait("slow", id);
    ASSERT_EQ(job.state, IPP_JSTATE_COMPLETED) << job.message << app.Log();

    ASSERT_GT(firstSeen, 0u) << "no stream in " << folder;
    EXPECT_LT(firstSeen, job.stream.size()) << "the stream appeared whole";
    EXPECT_FALSE(summaryThen) << "the stream appeared only once the job had ended";
    const thermview::ParseResult parsed = thermview::Parse(std::span<const unsigned char>(
        reinterpret_cast<const unsigned char *>(job.stream.data()), job.stream.size()));
    EXPECT_TRUE(parsed.ok) << parsed.error;
    EXPECT_EQ(parsed.pages.size(), 1u);
}

// A printer's name is one folder under the output folder, whatever it holds.
TEST(AppEmulator, APrintersNameNeverLeadsItsJobsOutOfTheOutputFolder) {
    PrivateApp app;
    app.AddPrinter("../up", "thermkit_lt-20");
    const fs::path pdf = app.dir() / "label.pdf";
    ASSERT_TRUE(testsupport::WriteFile(
        pdf, systemtest::ImagePdf(400, 240, 203, std::vector<unsigned char>(400 * 240, 0))));
    // PAPPL serves it at /ipp/print/.._up.
    std::string why;
    const int id = app.Submit(".._up", pdf, "application/pdf", {}, &why);
    ASSERT_GT(id, 0) << why;
    const JobResult job = app.Wait(".._up", id);
    EXPECT_EQ(job.state, IPP_JSTATE_COMPLETED) << job.message << app.Log();
    const std::string folder = "job-" + std::to_string(id);
    EXPECT_TRUE(fs::exists(app.dir() / "out" / "_._up" / folder / "stream"));
    EXPECT_FALSE(fs::exists(app.dir() / "up"));
}

} // namespace
} // namespace thermkit::apptest
