// Jobs of every input format the printer application takes reach the
// emulated printer and decode to the page that was sent.
#include "app_support.h"
#include "private_app.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace thermkit::apptest {
namespace {

struct Format {
    const char *name;
    const char *mimeType;
    const char *extension;
    // Raster and PDF pages arrive dot for dot; images are scaled by PAPPL
    // onto the label, which may cost a row or column and move edges by one.
    bool exact;
};

class InputFormat : public ::testing::TestWithParam<Format> {};

std::string Make(const Format &format, const Image &page, unsigned dpi) {
    const std::string name = format.name;
    if (name == "pwg")
        return PwgRaster(page, dpi);
    if (name == "urf")
        return AppleRaster(page, dpi);
    if (name == "png")
        return Png(page);
    if (name == "jpeg")
        return Jpeg(page);
    return Pdf(page, dpi);
}

// The marks of the page where the printed bitmap must have them: each
// probe well inside a mark (or well away from every mark) of the page,
// turned by half as the printer receives a label in the standard
// orientation.
void ExpectMarksInPlace(const Image &bitmap, const Image &expected) {
    ASSERT_GE(bitmap.height + 1, expected.height);
    ASSERT_GE(bitmap.width + 8, expected.width);
    std::size_t probes = 0, wrong = 0;
    const unsigned w = std::min(bitmap.width, expected.width);
    const unsigned h = std::min(bitmap.height, expected.height);
    for (unsigned y = 3; y + 3 < h; y += 2)
        for (unsigned x = 3; x + 3 < w; x += 2) {
            // Only dots whose neighbourhood is all of one colour count.
            const unsigned char dot = expected.At(x, y);
            bool uniform = true;
            for (int dy = -3; dy <= 3 && uniform; ++dy)
                for (int dx = -3; dx <= 3 && uniform; ++dx)
                    uniform = expected.At(x + dx, y + dy) == dot;
            if (!uniform)
                continue;
            ++probes;
            wrong += bitmap.At(x, y) != dot;
        }
    EXPECT_GT(probes, 1000u);
    EXPECT_EQ(wrong, 0u) << "of " << probes << " probes";
}

TEST_P(InputFormat, ReachesTheDeviceAndDecodesToThePageSent) {
    const Format &format = GetParam();
    PrivateApp app;
    app.AddPrinter("lt20", "thermkit_lt-20");
    const Image page = MarkedPage(400, 240); // 50 x 30 mm at 203 dpi
    const auto file = app.dir() / (std::string("page.") + format.extension);
    WriteFile(file, Make(format, page, 203));

    const JobResult job = app.Print("lt20", file, format.mimeType);
    ASSERT_EQ(job.state, IPP_JSTATE_COMPLETED) << job.message << "\n" << app.Log();
    const std::vector<Label> labels = Labels(job.stream);
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_EQ(labels[0].Command("SIZE"), "SIZE 50 mm,30 mm");
    const Image expected = systemtest::ExpectedLabel(page, systemtest::Shade::threshold, 0);
    if (format.exact)
        EXPECT_EQ(Differing(labels[0].bitmap, expected), 0u);
    else
        ExpectMarksInPlace(labels[0].bitmap, expected);
}

INSTANTIATE_TEST_SUITE_P(Formats, InputFormat,
                         ::testing::Values(Format{"pwg", "image/pwg-raster", "pwg", true},
                                           Format{"urf", "image/urf", "urf", true},
                                           Format{"pdf", "application/pdf", "pdf", true},
                                           Format{"png", "image/png", "png", true},
                                           Format{"jpeg", "image/jpeg", "jpg", false}),
                         [](const auto &test) { return std::string(test.param.name); });

} // namespace
} // namespace thermkit::apptest
