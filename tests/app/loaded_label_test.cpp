// A job for other labels than the loaded ones prints as it asked and says,
// in its message, on which labels it was printed.
#include "app_support.h"
#include "private_app.h"

#include <gtest/gtest.h>

#include <string>

namespace thermkit::apptest {
namespace {

ipp_t *SizeCol(int width, int length) {
    ipp_t *size = ippNew();
    ippAddInteger(size, IPP_TAG_ZERO, IPP_TAG_INTEGER, "x-dimension", width);
    ippAddInteger(size, IPP_TAG_ZERO, IPP_TAG_INTEGER, "y-dimension", length);
    ipp_t *col = ippNew();
    ippAddCollection(col, IPP_TAG_ZERO, "media-size", size);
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

} // namespace
} // namespace thermkit::apptest
