// A job for other labels than the loaded ones prints as it asked and says,
// in its message, on which labels it was printed.
#include "app_support.h"
#include "printer_settings.h"
#include "private_app.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace thermkit::apptest {
namespace {

// Sends jobs whose media-col asks for a given label size to a printer loaded with 50 x 30 mm
// labels, and checks the printed stream and the job's message. The parameterised test lets a
// mismatch print. The held test turns on media-mismatch=hold in three ways and follows one job
// from held, through a change to labels that still do not fit, to printed. Sizes travel in
// hundredths of a millimetre, so 6000 by 4000 is 60 x 40 mm. Both tests build the size with the
// same helper, whose result the caller must delete.
ipp_t *SizeCol(int width, int length) {
    ipp_t *size = ippNew();
    ippAddInteger(size, IPP_TAG_ZERO, IPP_TAG_INTEGER, "x-dimension", width);
    ippAddInteger(size, IPP_TAG_ZERO, IPP_TAG_INTEGER, "y-dimension", length);
    ipp_t *col = ippNew();
    ippAddCollection(col, IPP_TAG_ZERO, "media-size", size);
    // ippAddCollection takes its own reference to the collection, so this drops only the
    // function's; without it the inner collection would leak.
    ippDelete(size);
    return col;
}

struct Asked {
    const char *name;
    int width, length; // hundredths of a millimetre
    const char *size;  // the label's SIZE command
    const char *message;
};

class OtherLabels : public ::testing::TestWithParam<Asked> {};

TEST_P(OtherLabels, PrintOnTheLoadedLabelsAndSaySo) {
    const Asked &asked = GetParam();
    PrivateApp app;
    app.AddPrinter("lt20", "thermkit_lt-20"); // loaded with 50 x 30 mm labels
    const auto file = app.dir() / "label.png";
    WriteFile(file, Png(MarkedPage(400, 240)));
    const JobResult job = app.Print("lt20", file, "image/png", [&](ipp_t *request) {
        ipp_t *col = SizeCol(asked.width, asked.length);
        ippAddCollection(request, IPP_TAG_JOB, "media-col", col);
        ippDelete(col);
    });
    ASSERT_EQ(job.state, IPP_JSTATE_COMPLETED) << job.message;
    const std::vector<Label> labels = Labels(job.stream);
    ASSERT_EQ(labels.size(), 1u);
    // The command follows the size asked for, not the loaded one, in whole millimetres: 5080 by
    // 2540 is 50.8 x 25.4 mm and must come out as 51 mm,25 mm, while the message gives it as 2 x 1
    // in.
    EXPECT_EQ(labels[0].Command("SIZE"), asked.size);
    EXPECT_EQ(job.message, asked.message);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, OtherLabels,
    ::testing::Values(
        Asked{"Millimetres", 6000, 4000, "SIZE 60 mm,40 mm",
              "Printed on the loaded 50 x 30 mm labels; the job asked for 60 x 40 mm."},
        Asked{"Inches", 5080, 2540, "SIZE 51 mm,25 mm",
              "Printed on the loaded 50 x 30 mm labels; the job asked for 2 x 1 in."},
        Asked{"TheLoadedSize", 5000, 3000, "SIZE 50 mm,30 mm", "Job completed."}),
    [](const auto &test) { return std::string(test.param.name); });

// The job's state once it is held (or ended).
JobResult HeldOrEnded(const PrivateApp &app, int id) {
    JobResult job;
    // IPP numbers the states in order: held is 4, canceled 7, aborted 8 and completed 9, so the
    // comparison ends the loop for every ended state, while pending (3) and processing (5) keep it
    // polling. After 600 tries the last state seen is returned as it is, so callers must check it.
    for (int i = 0; i < 600 && job.state != IPP_JSTATE_HELD && job.state < IPP_JSTATE_CANCELED;
         ++i)
        job = app.Wait("lt20", id, 0.05);
    return job;
}

bool Has(const std::vector<std::string> &reasons, const std::string &reason) {
    return std::find(reasons.begin(), reasons.end(), reason) != reasons.end();
}

// With media-mismatch=hold (the job's, or the printer's default) the job
// waits, media-needed, until the labels it asks for are loaded.
TEST(OtherLabelsHeld, WaitsForTheLoadedLabelsToBeChangedAndThenPrints) {
    for (const std::string way : {"job option", "printer default", "modify"}) {
        SCOPED_TRACE(way);
        // Only the job option goes into the request; the other two ways set the printer's default,
        // and the job then carries no media-mismatch. Each way has a server of its own, so no
        // default carries over to the next.
        const bool byDefault = way != "job option";
        PrivateApp app;
        app.AddPrinter("lt20", "thermkit_lt-20");
        if (way == "printer default") {
            ASSERT_EQ(SetPrinterAttributes(app, "lt20",
                                           [](ipp_t *request) {
                                               ippAddString(request, IPP_TAG_PRINTER,
                                                            IPP_TAG_KEYWORD,
                                                            "media-mismatch-default", nullptr,
                                                            "hold");
                                           }),
                      IPP_STATUS_OK);
        } else if (way == "modify") {
            const ProcessResult set =
                app.Run({"modify", "-d", "lt20", "-o", "media-mismatch=hold"});
            ASSERT_EQ(set.exit_status, 0) << set.err;
        }
        const auto file = app.dir() / "label.png";
        WriteFile(file, Png(MarkedPage(400, 240)));
        std::string why;
        const int id = app.Submit("lt20", file, "image/png", [&](ipp_t *request) {
            ipp_t *col = SizeCol(6000, 4000);
            ippAddCollection(request, IPP_TAG_JOB, "media-col", col);
            ippDelete(col);
            if (!byDefault)
                ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "media-mismatch", nullptr,
                             "hold");
        }, &why);
        ASSERT_NE(id, 0) << why;
        const JobResult held = HeldOrEnded(app, id);
        ASSERT_EQ(held.state, IPP_JSTATE_HELD) << held.message;
        EXPECT_TRUE(Has(held.reasons, "media-needed"));
        EXPECT_EQ(held.message, "Held for 60 x 40 mm labels; 50 x 30 mm labels are loaded.");

        // Other labels loaded leave it waiting; its own release it.
        ASSERT_EQ(SetPrinterAttributes(app, "lt20",
                                       [](ipp_t *request) {
                                           // 55 x 35 mm is neither the size loaded at first nor
                                           // the 60 x 40 mm asked for, so this change must not
                                           // release the job.
                                           AddLoadedLabel(request, "custom_55x35mm_55x35mm", 5500,
                                                          3500, "gap");
                                       }),
                  IPP_STATUS_OK);
        EXPECT_EQ(HeldOrEnded(app, id).state, IPP_JSTATE_HELD);
        ASSERT_EQ(SetPrinterAttributes(app, "lt20",
                                       [](ipp_t *request) {
                                           // This equals the size in the job's media-col. Nothing
                                           // is sent to the job itself, so the change of loaded
                                           // labels alone must release it.
                                           AddLoadedLabel(request, "custom_60x40mm_60x40mm", 6000,
                                                          4000, "gap");
                                       }),
                  IPP_STATUS_OK);
        const JobResult printed = app.Wait("lt20", id);
        ASSERT_EQ(printed.state, IPP_JSTATE_COMPLETED) << printed.message;
        EXPECT_FALSE(Has(printed.reasons, "media-needed"));
        const std::vector<Label> labels = Labels(printed.stream);
        ASSERT_EQ(labels.size(), 1u);
        EXPECT_EQ(labels[0].Command("SIZE"), "SIZE 60 mm,40 mm");
    }
}

} // namespace
} // namespace thermkit::apptest
