// The printer application under load and under bad input: printers printing
// at once print what they print one after another; a bad job fails with a
// message, or is cut or scaled onto the label, and the next job prints.
#include "app_support.h"
#include "private_app.h"
#include "raster_writer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace thermkit::apptest {
namespace {

// A few labels of different sizes for one printer, as PWG raster.
std::vector<std::filesystem::path> Jobs(const PrivateApp &app, const std::string &printer) {
    const struct {
        unsigned width, height;
        const char *media;
    } pages[] = {{812, 1218, "na_index-4x6_4x6in"}, {400, 240, "om_50x30mm_50x30mm"},
                 {812, 406, "oe_w288h144_4x2in"}};
    std::vector<std::filesystem::path> files;
    for (std::size_t i = 0; i < std::size(pages); ++i) {
        const auto file = app.dir() / (printer + "-" + std::to_string(i) + ".pwg");
        WriteFile(file, PwgRaster(MarkedPage(pages[i].width, pages[i].height), 203,
                                  pages[i].media));
        files.push_back(file);
    }
    return files;
}

const char *MediaOf(std::size_t i) {
    static const char *const media[] = {"na_index-4x6_4x6in", "om_50x30mm_50x30mm",
                                        "oe_w288h144_4x2in"};
    return media[i % 3];
}

TEST(AppUnderLoad, PrintersPrintingAtOnceSendWhatTheySendOneAfterAnother) {
    PrivateApp app;
    // Slow links (200 kB/s), so that the printers' jobs overlap in time.
    const std::vector<std::pair<std::string, std::string>> printers = {
        {"paced", "thermkit_lt-21"}, {"compressed", "thermkit_lt-101"}, {"direct", "thermkit_lt-20"}};
    for (const auto &[name, driver] : printers)
        app.AddPrinter(name, driver, "thermemu://emulated/" + name + "?rate=200000");

    // One after another: each job waited for before the next is sent.
    std::map<std::string, std::vector<std::string>> alone;
    for (const auto &[name, driver] : printers) {
        const std::vector<std::filesystem::path> files = Jobs(app, name);
        for (std::size_t i = 0; i < files.size(); ++i) {
            const JobResult job = app.Print(name, files[i], "image/pwg-raster",
                                            [i](ipp_t *r) { AddMediaCol(r, MediaOf(i)); });
            ASSERT_EQ(job.state, IPP_JSTATE_COMPLETED) << job.message;
            alone[name].push_back(job.stream);
        }
    }
    // At once: every job of every printer sent before any is waited for.
    std::map<std::string, std::vector<int>> ids;
    for (std::size_t i = 0; i < 3; ++i)
        for (const auto &[name, driver] : printers) {
            std::string why;
            const int id = app.Submit(name, app.dir() / (name + "-" + std::to_string(i) + ".pwg"),
                                      "image/pwg-raster",
                                      [i](ipp_t *r) { AddMediaCol(r, MediaOf(i)); }, &why);
            ASSERT_NE(id, 0) << why;
            ids[name].push_back(id);
        }
    for (const auto &[name, driver] : printers)
        for (std::size_t i = 0; i < 3; ++i) {
            const JobResult job = app.Wait(name, ids[name][i], 60);
            ASSERT_EQ(job.state, IPP_JSTATE_COMPLETED) << name << ": " << job.message;
            EXPECT_TRUE(job.stream == alone[name][i]) << name << " job " << i;
        }
}

// What must hold after any bad job: the application runs, the printer is
// ready, and a good job prints.
void ExpectReadyForTheNextJob(const PrivateApp &app, const std::string &printer) {
    ASSERT_TRUE(app.Running()) << app.Log();
    const auto good = app.dir() / "good.pwg";
    WriteFile(good, PwgRaster(MarkedPage(400, 240), 203));
    const JobResult job = app.Print(printer, good, "image/pwg-raster",
                                    [](ipp_t *r) { AddMediaCol(r, "om_50x30mm_50x30mm"); });
    EXPECT_EQ(job.state, IPP_JSTATE_COMPLETED) << job.message;
    const IppPtr attrs = app.PrinterAttributes(printer);
    ipp_attribute_t *state =
        attrs ? ippFindAttribute(attrs.get(), "printer-state", IPP_TAG_ENUM) : nullptr;
    ASSERT_TRUE(state);
    EXPECT_EQ(ippGetInteger(state, 0), IPP_PSTATE_IDLE);
}

struct BadJob {
    const char *name;
    const char *format;
    std::string (*make)();
    // Either the job fails with this in its message...
    const char *message;
    // ...or it prints labels of this SIZE (nullptr: it fails).
    const char *size;
};

std::string CorruptPdf() { return "%PDF-1.4\n1 0 obj << /Type /Catalog >>\ngarbage\n%%EOF\n"; }
std::string NotAnImage() { return std::string("\x89PNG\r\n\x1a\n", 8) + std::string(100, 'x'); }

std::string TruncatedRaster() {
    const std::string whole = PwgRaster(MarkedPage(400, 240), 203);
    return whole.substr(0, whole.size() / 2);
}

// Headers that claim far more rows or columns than follow, and than any
// label of the printer has: refused before the rows are waited for.
std::string Oversized(unsigned width, unsigned height, long rows) {
    testsupport::RasterPage page;
    page.width = width;
    page.height = height;
    page.adjust = [](cups_page_header2_t &h) {
        h.cupsColorSpace = CUPS_CSPACE_SW;
        h.cupsNumColors = 1;
    };
    return testsupport::MakeRaster({page}, rows, CUPS_RASTER_WRITE_PWG);
}
std::string HugeRasterHeader() { return Oversized(100000, 100000, 1); }
std::string EndlessRasterHeader() { return Oversized(400, 2000000, 40); }

std::string LetterPage() { return PwgRaster(MarkedPage(1727, 2233), 203, "na_letter_8.5x11in"); }
std::string LetterPdf() { return Pdf(MarkedPage(1727, 2233), 203); }

class BadInput : public ::testing::TestWithParam<BadJob> {};

TEST_P(BadInput, FailsWithAMessageOrLandsOnTheLabelAndTheNextJobPrints) {
    const BadJob &bad = GetParam();
    PrivateApp app;
    app.AddPrinter("lt20", "thermkit_lt-20");
    const auto file = app.dir() / "bad";
    WriteFile(file, bad.make());

    std::string refused;
    const int id = app.Submit("lt20", file, bad.format, {}, &refused);
    if (id == 0) {
        // Refused at the door: that is a clear answer too.
        EXPECT_FALSE(bad.size) << refused;
    } else {
        const JobResult job = app.Wait("lt20", id);
        if (bad.size) {
            ASSERT_EQ(job.state, IPP_JSTATE_COMPLETED) << job.message;
            const std::vector<Label> labels = Labels(job.stream);
            ASSERT_FALSE(labels.empty());
            for (const Label &label : labels)
                EXPECT_EQ(label.Command("SIZE"), bad.size);
        } else {
            EXPECT_EQ(job.state, IPP_JSTATE_ABORTED) << job.message;
            EXPECT_NE(job.message.find(bad.message), std::string::npos) << job.message;
        }
    }
    ExpectReadyForTheNextJob(app, "lt20");
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, BadInput,
    ::testing::Values(
        BadJob{"CorruptPdf", "application/pdf", CorruptPdf, "cannot be read", nullptr},
        BadJob{"NotAnImage", "image/png", NotAnImage, "", nullptr},
        BadJob{"TruncatedRaster", "image/pwg-raster", TruncatedRaster, "", nullptr},
        BadJob{"HugeRasterHeader", "image/pwg-raster", HugeRasterHeader,
               "is 100000 x 100000 dots, larger than any label this printer takes", nullptr},
        BadJob{"EndlessRasterHeader", "image/pwg-raster", EndlessRasterHeader,
               "is 400 x 2000000 dots, larger than any label this printer takes", nullptr},
        // Far larger than the 50 x 30 mm label: raster is cut to the label,
        // a PDF page is scaled onto it.
        BadJob{"LetterRaster", "image/pwg-raster", LetterPage, nullptr, "SIZE 50 mm,30 mm"},
        BadJob{"LetterPdf", "application/pdf", LetterPdf, nullptr, "SIZE 50 mm,30 mm"}),
    [](const auto &test) { return std::string(test.param.name); });

// IPP's answer to a size the printer does not offer: the loaded label in
// its place, and the client told so.
TEST(BadInput, ASizeThePrinterCannotTakeIsReplacedByTheLoadedLabelAndSaidSo) {
    PrivateApp app;
    app.AddPrinter("lt20", "thermkit_lt-20");
    const auto file = app.dir() / "page.pdf";
    WriteFile(file, Pdf(MarkedPage(400, 240), 203));
    const std::pair<const char *, JobAttributes> asks[] = {
        {"media A4",
         [](ipp_t *r) {
             ippAddString(r, IPP_TAG_JOB, IPP_TAG_KEYWORD, "media", nullptr, "iso_a4_210x297mm");
         }},
        {"media 500 x 500 mm",
         [](ipp_t *r) {
             ippAddString(r, IPP_TAG_JOB, IPP_TAG_KEYWORD, "media", nullptr,
                          "custom_500x500mm_500x500mm");
         }},
        {"media-col 500 x 500 mm",
         [](ipp_t *r) { AddMediaCol(r, "custom_500x500mm_500x500mm"); }},
    };
    for (const auto &[what, attributes] : asks) {
        SCOPED_TRACE(what);
        std::string answer;
        const int id = app.Submit("lt20", file, "application/pdf", attributes, &answer);
        ASSERT_NE(id, 0) << answer;
        EXPECT_NE(answer.find("successful-ok-ignored-or-substituted-attributes"), std::string::npos)
            << answer;
        const JobResult job = app.Wait("lt20", id);
        ASSERT_EQ(job.state, IPP_JSTATE_COMPLETED) << job.message;
        const std::vector<Label> labels = Labels(job.stream);
        ASSERT_EQ(labels.size(), 1u);
        EXPECT_EQ(labels[0].Command("SIZE"), "SIZE 50 mm,30 mm");
    }
    ExpectReadyForTheNextJob(app, "lt20");
}

} // namespace
} // namespace thermkit::apptest
