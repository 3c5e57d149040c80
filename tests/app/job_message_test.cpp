// What a user is told about a job that cannot print: a format the printer
// does not take, or a document that is not what it claims, ends with its
// reason in job-state-message (never PAPPL's bare "Job aborted."), and
// `thermkit submit` says it and exits with an error.
#include "app_support.h"
#include "private_app.h"
#include "raster_writer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace thermkit::apptest {
namespace {

std::string Text() { return "hello, label\n"; }
std::string Garbage() { return std::string(64, '\x01') + "not a document"; }
std::string JpegFile() { return Jpeg(MarkedPage(400, 240)); }
std::string PdfFile() { return Pdf(MarkedPage(400, 240), 203); }

std::string RasterWith(void (*adjust)(testsupport::RasterPage &)) {
    testsupport::RasterPage page;
    page.width = 400;
    page.height = 240;
    page.Fill(0xFF);
    adjust(page);
    return testsupport::MakeRaster({page}, -1, CUPS_RASTER_WRITE_PWG);
}
std::string ZeroWidthRaster() {
    return RasterWith([](testsupport::RasterPage &page) {
        page.pixels.clear(); // rows of no bytes
        page.adjust = [](cups_page_header2_t &h) {
            h.cupsWidth = 0;
            h.cupsBytesPerLine = 0;
        };
    });
}
std::string ZeroHeightRaster() {
    return RasterWith([](testsupport::RasterPage &page) {
        page.adjust = [](cups_page_header2_t &h) { h.cupsHeight = 0; };
    });
}
std::string SixteenBitRaster() {
    return RasterWith([](testsupport::RasterPage &page) {
        page.bitsPerPixel = 16;
        page.pixels.assign(std::size_t{page.BytesPerLine()} * page.height, 0xFF);
        page.adjust = [](cups_page_header2_t &h) {
            h.cupsBitsPerColor = 16;
            h.cupsBitsPerPixel = 16;
        };
    });
}

struct BadDocument {
    const char *name;
    const char *format; // as the client declares it
    std::string (*make)();
    const char *message; // in job-state-message
};

class UnprintableJob : public ::testing::TestWithParam<BadDocument> {};

TEST_P(UnprintableJob, EndsWithItsReasonInTheJobsMessage) {
    const BadDocument &bad = GetParam();
    PrivateApp app;
    app.AddPrinter("lt20", "thermkit_lt-20");
    const auto file = app.dir() / "document";
    WriteFile(file, bad.make());

    std::string answer;
    const int id = app.Submit("lt20", file, bad.format, {}, &answer);
    if (id == 0) {
        // Refused at the door, with the reason.
        EXPECT_NE(answer.find(bad.message), std::string::npos) << answer;
        return;
    }
    JobResult job = app.Wait("lt20", id);
    // The reason may follow the end by a moment; PAPPL's bare words never stay.
    for (int i = 0; i < 500 && job.message == "Job aborted."; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        job = app.Wait("lt20", id);
    }
    EXPECT_EQ(job.state, IPP_JSTATE_ABORTED) << job.message;
    EXPECT_NE(job.message.find(bad.message), std::string::npos) << job.message;
    EXPECT_TRUE(job.stream.empty()) << "the printer received " << job.stream.size() << " bytes";
}

INSTANTIATE_TEST_SUITE_P(
    Documents, UnprintableJob,
    ::testing::Values(
        BadDocument{"TextPlain", "text/plain", Text, "text/plain"},
        BadDocument{"GarbageAsOctetStream", "application/octet-stream", Garbage,
                    "not one this printer prints"},
        BadDocument{"JpegAsPwgRaster", "image/pwg-raster", JpegFile, "PWG raster"},
        BadDocument{"PdfAsPwgRaster", "image/pwg-raster", PdfFile, "PWG raster"},
        BadDocument{"ZeroWidthRaster", "image/pwg-raster", ZeroWidthRaster, "0 dots wide"},
        BadDocument{"ZeroHeightRaster", "image/pwg-raster", ZeroHeightRaster, "0 dots wide or high"},
        BadDocument{"SixteenBitRaster", "image/pwg-raster", SixteenBitRaster, "8-bit gray"}),
    [](const auto &test) { return std::string(test.param.name); });

TEST(SubmitCommand, SaysWhyAJobCannotPrintAndFails) {
    PrivateApp app;
    app.AddPrinter("lt20", "thermkit_lt-20");
    const auto text = app.dir() / "hello.txt";
    WriteFile(text, Text());
    // As a user on the server's host runs it, and with a printer's URI.
    const ProcessResult refused = app.Run({"submit", "-d", "lt20", text.string()});
    EXPECT_NE(refused.exit_status, 0) << refused.out;
    EXPECT_NE(refused.err.find("not supported"), std::string::npos) << refused.err;

    const auto raster = app.dir() / "bad.pwg";
    WriteFile(raster, SixteenBitRaster());
    const ProcessResult aborted = app.Run({"submit", "-d", "lt20", raster.string()});
    EXPECT_NE(aborted.exit_status, 0) << aborted.out;
    EXPECT_NE(aborted.err.find("8-bit gray"), std::string::npos) << aborted.err;

    const auto good = app.dir() / "good.pwg";
    WriteFile(good, PwgRaster(MarkedPage(400, 240), 203));
    const ProcessResult printed = app.Run({"submit", "-d", "lt20", good.string()});
    EXPECT_EQ(printed.exit_status, 0) << printed.err;
    EXPECT_FALSE(printed.out.empty()); // the job's id, as before
}

// PAPPL 1.3.1 replaces a custom size named in "media" by the loaded label
// and prints a job without a speed out of range; submit sends the size as
// the media-col it stands for and refuses what the printer would ignore.
TEST(SubmitCommand, TakesACustomSizeByNameAndRefusesWhatThePrinterWouldIgnore) {
    PrivateApp app;
    app.AddPrinter("lt20", "thermkit_lt-20");
    const auto file = app.dir() / "label.pdf";
    WriteFile(file, Pdf(MarkedPage(400, 240), 203));
    for (const auto &[media, size] :
         {std::pair{"custom_60x40mm_60x40mm", "SIZE 60 mm,40 mm"},
          std::pair{"custom_55x35mm_55x35mm", "SIZE 55 mm,35 mm"}}) {
        SCOPED_TRACE(media);
        const ProcessResult printed =
            app.Run({"submit", "-d", "lt20", "-o", std::string("media=") + media, file.string()});
        ASSERT_EQ(printed.exit_status, 0) << printed.err;
        const JobResult job = app.Wait("lt20", std::stoi(printed.out));
        const std::vector<Label> labels = Labels(job.stream);
        ASSERT_EQ(labels.size(), 1u);
        EXPECT_EQ(labels[0].Command("SIZE"), size);
    }

    // Numbers as the printer takes them.
    const ProcessResult fast = app.Run(
        {"submit", "-d", "lt20", "-o", "print-speed=7620", "-o", "gap-height=4", file.string()});
    ASSERT_EQ(fast.exit_status, 0) << fast.err;
    const std::vector<Label> fastLabels = Labels(app.Wait("lt20", std::stoi(fast.out)).stream);
    ASSERT_EQ(fastLabels.size(), 1u);
    EXPECT_EQ(fastLabels[0].Command("SPEED"), "SPEED 3");
    EXPECT_EQ(fastLabels[0].Command("GAP"), "GAP 4.0 mm,0.0 mm");

    for (const char *option : {"print-speed=508000", "print-darkness=500"}) {
        SCOPED_TRACE(option);
        const ProcessResult refused =
            app.Run({"submit", "-d", "lt20", "-o", option, file.string()});
        EXPECT_NE(refused.exit_status, 0) << refused.out;
        EXPECT_TRUE(refused.out.empty()) << "a job was made: " << refused.out;
        const std::string name = std::string(option).substr(0, std::string(option).find('='));
        EXPECT_NE(refused.err.find(name), std::string::npos) << refused.err;
    }
}

} // namespace
} // namespace thermkit::apptest
