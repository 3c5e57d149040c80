// The printer application and thermfilter send the printer the same bytes
// for the same page: a page as PWG raster through the application with IPP
// attributes, and as CUPS raster through the filter with the PPD options
// those attributes stand for.
#include "app_support.h"
#include "filter_harness.h"
#include "private_app.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace thermkit::apptest {
namespace {

// Pairs two settings of one job, PPD options and IPP attributes, in a table where each row becomes
// one test. The test draws one image, encodes it once per program, runs the filter first, then
// adds a printer to the application, prints there and compares the two captured streams byte for
// byte. The application is started once and shared by the rows, so printers of earlier rows are
// still there when a later one runs. A row holds only if its two settings say the same thing in
// their two vocabularies.
struct SameBytes {
    // Becomes the test's name, so it must be unique and made of letters, digits or underscores as
    // GoogleTest demands. The printer and its raster file are named after it too, and a duplicate
    // would collide in the shared application.
    const char *name;
    const char *ppd;    // the queue's PPD for thermfilter
    const char *driver; // the application's driver of the same model
    const char *pageSize; // the PPD's name of the label size
    const char *media;    // its IPP name
    // The page in dots at dpi: 50 x 30 mm at 203 dpi is 399.6 x 239.8, given as 400 x 240.
    unsigned width, height, dpi;
    const char *filterOptions;
    JobAttributes attributes;
    // Set on the printer before the job is sent, not in the job's attributes. A row that leaves it
    // out gets nullptr, and the printer keeps the mode it was added with.
    const char *labelMode = nullptr; // the printer's label-mode-configured
};

// The tag must be given for an attribute whose IPP syntax is not integer: orientation-requested is
// an enum and goes out with IPP_TAG_ENUM.
void Integer(ipp_t *r, const char *name, int value, ipp_tag_t tag = IPP_TAG_INTEGER) {
    ippAddInteger(r, IPP_TAG_JOB, tag, name, value);
}

void Keyword(ipp_t *r, const char *name, const char *value) {
    ippAddString(r, IPP_TAG_JOB, IPP_TAG_KEYWORD, name, nullptr, value);
}

// The lambda keeps the pointer, not the text, so the string must outlive the job; the rows pass
// literals.
JobAttributes Media(const char *media) {
    return [media](ipp_t *r) { AddMediaCol(r, media); };
}

std::vector<SameBytes> Cases() {
    return {
        {"DirectDefaults", "Thermkit LT-20.ppd", "thermkit_lt-20", "50x30mm", "om_50x30mm_50x30mm",
         400, 240, 203, "", Media("om_50x30mm_50x30mm")},
        {"DirectEverySetting", "Thermkit LT-20.ppd", "thermkit_lt-20", "50x30mm",
         "om_50x30mm_50x30mm", 400, 240, 203,
         "Darkness=10 zePrintRate=3 zeMediaTracking=BLine GapHeight=4 GapOffset=2 "
         "FeedOffset=5 PrintMethod=thermalTransfer AdjustHoriaontal=2 AdjustMinorHoriaontal=5 "
         "AdjustVertical=-1 AdjustMinorVertical=-2",
         [](ipp_t *r) {
             // The offsets are hundredths of a millimetre, where the PPD splits them into whole
             // millimetres and tenths: 250 is 2 and 5, -120 is -1 and -2. "mark" stands for BLine.
             AddMediaCol(r, "om_50x30mm_50x30mm", "mark", 250, -120);
             // The printer's own darkness (level 0) moved up by two thirds: level 10 of 15.
             Integer(r, "print-darkness", 67);
             // IPP counts speed in hundredths of a millimetre per second and the PPD option in
             // inches: 3 inches are 7620.
             Integer(r, "print-speed", 3 * 2540);
             Integer(r, "orientation-requested", IPP_ORIENT_REVERSE_PORTRAIT, IPP_TAG_ENUM);
             Integer(r, "gap-height", 4);
             Integer(r, "gap-offset", 2);
             Integer(r, "feed-offset", 5);
             Keyword(r, "print-method", "thermal-transfer");
         }},
        {"DirectRoundLabel", "Thermkit LT-20.ppd", "thermkit_lt-20", "wfw100h100",
         "om_wfw100h100_100x100mm", 800, 800, 203, "RoundLabel=Yes GapOffset=-1",
         [](ipp_t *r) {
             AddMediaCol(r, "om_wfw100h100_100x100mm");
             Keyword(r, "round-label", "yes");
             Integer(r, "gap-offset", -1);
         }},
        // A raster page comes turned by its client: orientation-requested
        // turns it no more, as a CUPS queue passes raster on as it is.
        {"PacedDitheredOrientedRaster", "Thermkit LT-21.ppd", "thermkit_lt-21", "50x30mm",
         "om_50x30mm_50x30mm", 400, 240, 203,
         "ColorOption=GrayScale DegreeOfGrayRecognition=6 zeMediaTracking=Continuous",
         [](ipp_t *r) {
             AddMediaCol(r, "om_50x30mm_50x30mm", "continuous");
             // Stands for ColorOption=GrayScale; the gray-floor below stands for
             // DegreeOfGrayRecognition.
             Keyword(r, "print-color-mode", "monochrome");
             Integer(r, "gray-floor", 6);
             Integer(r, "orientation-requested", IPP_ORIENT_LANDSCAPE, IPP_TAG_ENUM);
         }},
        {"PacedRollStock", "Thermkit LT-21.ppd", "thermkit_lt-21", "LW30252", "om_lw30252_28x89mm",
         224, 711, 203, "", Media("om_lw30252_28x89mm")},
        {"PacedPeel", "Thermkit LT-22.ppd", "thermkit_lt-22", "w288h144", "oe_w288h144_4x2in",
         812, 406, 203, "AfterPrint=peel DegreeOfBlackRecognition=5",
         [](ipp_t *r) {
             AddMediaCol(r, "oe_w288h144_4x2in");
             Integer(r, "orientation-requested", IPP_ORIENT_REVERSE_LANDSCAPE, IPP_TAG_ENUM);
             // Stands for DegreeOfBlackRecognition=5. The row's other option, AfterPrint=peel, has
             // its counterpart in "peel-off" below, which is the printer's setting and not the
             // job's.
             Integer(r, "black-threshold", 5);
         },
         "peel-off"},
        {"PacedTemplate", "Thermkit LT-102.ppd", "thermkit_lt-102", "A30252", "om_a30252_50x30mm",
         400, 240, 203, "", Media("om_a30252_50x30mm")},
        {"PacedTemplateUncalibrated", "Thermkit LT-102.ppd", "thermkit_lt-102", "A30252",
         "om_a30252_50x30mm", 400, 240, 203, "TemplateMode=0",
         [](ipp_t *r) {
             AddMediaCol(r, "om_a30252_50x30mm");
             Integer(r, "template-calibration", 0);
         }},
        {"PacedBlankMargins", "Thermkit LT-104.ppd", "thermkit_lt-104", "A30323",
         "om_a30323_38x25mm", 304, 200, 203, "", Media("om_a30323_38x25mm")},
        {"PacedBlackMark", "Thermkit LT-106.ppd", "thermkit_lt-106", "30x184mm",
         "om_30x184mm_30x184mm", 240, 1471, 203, "", Media("om_30x184mm_30x184mm")},
        {"CompressedOnePiece", "Thermkit LT-100 Series.ppd", "thermkit_lt-100", "w288h432",
         "na_index-4x6_4x6in", 812, 1218, 203, "", Media("na_index-4x6_4x6in")},
        {"CompressedChunks", "Thermkit LT-101.ppd", "thermkit_lt-101", "50x30mm",
         "om_50x30mm_50x30mm", 400, 240, 203, "Darkness=15",
         [](ipp_t *r) {
             AddMediaCol(r, "om_50x30mm_50x30mm");
             // The top of the scale: 100 percent up from level 0 is level 15.
             Integer(r, "print-darkness", 100);
         }},
        {"CompressedRollStock", "Thermkit LT-121.ppd", "thermkit_lt-121", "DK1201",
         "om_dk1201_29x90mm", 232, 719, 203, "", Media("om_dk1201_29x90mm")},
        {"DirectWakeUpBytes", "Thermkit LT-120.ppd", "thermkit_lt-120", "40x30mm",
         "om_40x30mm_40x30mm", 320, 240, 203, "", Media("om_40x30mm_40x30mm")},
        {"Direct300Dpi", "Thermkit LT-20 HR.ppd", "thermkit_lt-20_hr", "60x40mm",
         "om_60x40mm_60x40mm", 709, 472, 300, "zePrintRate=6",
         [](ipp_t *r) {
             AddMediaCol(r, "om_60x40mm_60x40mm");
             Integer(r, "print-speed", 6 * 2540);
         }},
    };
}

// One instance for every case, a printer of its own for each.
class SameBytesTest : public ::testing::TestWithParam<SameBytes> {
  protected:
    static void SetUpTestSuite() { app_ = std::make_unique<PrivateApp>(); }
    static void TearDownTestSuite() { app_.reset(); }
    // Static because GoogleTest builds a new fixture object for every test; the application has to
    // outlast them until the suite is torn down.
    static std::unique_ptr<PrivateApp> app_;
};
std::unique_ptr<PrivateApp> SameBytesTest::app_;

// Where two streams part, and the setup of their first labels, for the failure message.
std::string Compare(const std::string &app, const std::string &filter) {
    // Counts the bytes both streams share from the start. If one stream is the beginning of the
    // other, this ends at the shorter one's length.
    std::size_t at = 0;
    while (at < app.size() && at < filter.size() && app[at] == filter[at])
        ++at;
    std::string text = "streams of " + std::to_string(app.size()) + " and " +
                       std::to_string(filter.size()) + " bytes part at " + std::to_string(at);
    for (const auto &[who, stream] : {std::pair{"application", &app}, {"thermfilter", &filter}}) {
        text += std::string("\n") + who + ":";
        for (const Label &label : Labels(*stream))
            for (const std::string &command : label.commands)
                text += " " + command + ";";
    }
    return text;
}

TEST_P(SameBytesTest, TheApplicationSendsWhatThermfilterSends) {
    const SameBytes &c = GetParam();
    const Image page = MarkedPage(c.width, c.height);

    testsupport::FilterJob filter;
    filter.options = c.filterOptions;
    filter.ppd = std::string(THERMKIT_PPD_DIR) + "/" + c.ppd;
    // The same image goes into both rasters, here under the PPD's size name and below under the
    // IPP name.
    filter.stdinData = CupsRaster(page, c.dpi, c.pageSize);
    const testsupport::FilterRun run = testsupport::RunFilter(filter);
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    // Two empty streams would compare equal, so the filter must have written something for the
    // comparison to mean anything.
    ASSERT_FALSE(run.out.empty());

    const std::string printer = std::string("p") + c.name;
    app_->AddPrinter(printer, c.driver);
    if (c.labelMode) {
        ipp_t *request = ippNewRequest(IPP_OP_SET_PRINTER_ATTRIBUTES);
        // The operation group, with the printer's URI, has to come before the printer group that
        // carries the new value.
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                     app_->PrinterUri(printer).c_str());
        ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "label-mode-configured", nullptr,
                     c.labelMode);
        const IppPtr response = app_->Send(request, "/ipp/print/" + printer);
        // The successful statuses used here run from 0 up to OK_CONFLICTING; a missing response
        // also ends the test, before its status is read.
        ASSERT_TRUE(response && ippGetStatusCode(response.get()) <= IPP_STATUS_OK_CONFLICTING)
            << cupsLastErrorString();
    }
    const auto file = app_->dir() / (printer + ".pwg");
    WriteFile(file, PwgRaster(page, c.dpi, c.media));
    const JobResult job = app_->Print(printer, file, "image/pwg-raster", c.attributes);
    ASSERT_EQ(job.state, IPP_JSTATE_COMPLETED) << job.message << "\n" << app_->Log();

    // Compared as a bool so that a failure does not dump two binary streams; Compare runs only
    // then and gives the offset and the commands.
    EXPECT_TRUE(job.stream == run.out) << Compare(job.stream, run.out);
}

INSTANTIATE_TEST_SUITE_P(FamiliesAndOptions, SameBytesTest, ::testing::ValuesIn(Cases()),
                         [](const auto &test) { return std::string(test.param.name); });

} // namespace
} // namespace thermkit::apptest
