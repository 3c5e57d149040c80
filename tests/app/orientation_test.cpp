// orientation-requested over direct IPP gives the label a CUPS queue gives
// with `lp -o orientation-requested=N`: the page turned onto the loaded
// label, whose setup size stays, and filling it. A raster page comes turned
// by its client and prints as it is.
#include "app_support.h"
#include "private_app.h"

#include <gtest/gtest.h>

#include <string>

namespace thermkit::apptest {
namespace {

// The page as CUPS turns it for the orientation: landscape a quarter turn
// counter-clockwise, reverse landscape clockwise, reverse portrait by half.
Image Turned(const Image &page, ipp_orient_t orientation) {
    Image out;
    const bool quarter =
        orientation == IPP_ORIENT_LANDSCAPE || orientation == IPP_ORIENT_REVERSE_LANDSCAPE;
    out.width = quarter ? page.height : page.width;
    out.height = quarter ? page.width : page.height;
    out.dots.resize(page.dots.size());
    for (unsigned y = 0; y < out.height; ++y)
        for (unsigned x = 0; x < out.width; ++x) {
            unsigned sx = x, sy = y;
            switch (orientation) {
            case IPP_ORIENT_LANDSCAPE: sx = page.width - 1 - y; sy = x; break;
            case IPP_ORIENT_REVERSE_LANDSCAPE: sx = y; sy = page.height - 1 - x; break;
            case IPP_ORIENT_REVERSE_PORTRAIT: sx = page.width - 1 - x; sy = page.height - 1 - y; break;
            default: break;
            }
            out.dots[std::size_t{y} * out.width + x] = page.At(sx, sy);
        }
    return out;
}

struct Case {
    const char *name;
    ipp_orient_t orientation;
    const char *format;
};

class Orientation : public ::testing::TestWithParam<Case> {};

TEST_P(Orientation, TurnsThePageOntoTheLoadedLabelAndFillsIt) {
    const Case &c = GetParam();
    PrivateApp app;
    app.AddPrinter("lt20", "thermkit_lt-20"); // 50 x 30 mm loaded, 400 x 240 dots
    const bool quarter =
        c.orientation == IPP_ORIENT_LANDSCAPE || c.orientation == IPP_ORIENT_REVERSE_LANDSCAPE;
    // A page that, turned as asked, is the label: 30 x 50 mm for a quarter turn.
    const Image page = quarter ? MarkedPage(240, 400) : MarkedPage(400, 240);
    const std::string format = c.format;
    const auto file = app.dir() / "page";
    WriteFile(file, format == "application/pdf" ? Pdf(page, 203) : Png(page));

    const JobResult job = app.Print("lt20", file, c.format, [&](ipp_t *r) {
        ippAddInteger(r, IPP_TAG_JOB, IPP_TAG_ENUM, "orientation-requested", c.orientation);
    });
    ASSERT_EQ(job.state, IPP_JSTATE_COMPLETED) << job.message;
    const std::vector<Label> labels = Labels(job.stream);
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_EQ(labels[0].Command("SIZE"), "SIZE 50 mm,30 mm");
    const Image expected =
        systemtest::ExpectedLabel(Turned(page, c.orientation), systemtest::Shade::threshold, 0);
    ASSERT_EQ(labels[0].bitmap.width, expected.width);
    ASSERT_EQ(labels[0].bitmap.height, expected.height);
    EXPECT_EQ(Differing(labels[0].bitmap, expected), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Documents, Orientation,
    ::testing::Values(Case{"PortraitPdf", IPP_ORIENT_PORTRAIT, "application/pdf"},
                      Case{"LandscapePdf", IPP_ORIENT_LANDSCAPE, "application/pdf"},
                      Case{"ReverseLandscapePdf", IPP_ORIENT_REVERSE_LANDSCAPE, "application/pdf"},
                      Case{"ReversePortraitPdf", IPP_ORIENT_REVERSE_PORTRAIT, "application/pdf"},
                      Case{"LandscapePng", IPP_ORIENT_LANDSCAPE, "image/png"},
                      Case{"ReverseLandscapePng", IPP_ORIENT_REVERSE_LANDSCAPE, "image/png"},
                      Case{"ReversePortraitPng", IPP_ORIENT_REVERSE_PORTRAIT, "image/png"}),
    [](const auto &test) { return std::string(test.param.name); });

// A raster page is drawn for the label by its client, already turned (a
// CUPS queue sends the attribute with the page it turned): it prints as it
// came, never turned a second time off the label.
TEST(Orientation, ARasterPagePrintsAsItCame) {
    PrivateApp app;
    app.AddPrinter("lt20", "thermkit_lt-20");
    const Image page = MarkedPage(400, 240);
    const auto file = app.dir() / "page.pwg";
    WriteFile(file, PwgRaster(page, 203));
    for (const ipp_orient_t orientation : {IPP_ORIENT_LANDSCAPE, IPP_ORIENT_REVERSE_LANDSCAPE,
                                           IPP_ORIENT_REVERSE_PORTRAIT}) {
        SCOPED_TRACE(orientation);
        const JobResult job = app.Print("lt20", file, "image/pwg-raster", [&](ipp_t *r) {
            ippAddInteger(r, IPP_TAG_JOB, IPP_TAG_ENUM, "orientation-requested", orientation);
        });
        ASSERT_EQ(job.state, IPP_JSTATE_COMPLETED) << job.message;
        const std::vector<Label> labels = Labels(job.stream);
        ASSERT_EQ(labels.size(), 1u);
        EXPECT_EQ(labels[0].Command("SIZE"), "SIZE 50 mm,30 mm");
        EXPECT_EQ(Differing(labels[0].bitmap,
                            systemtest::ExpectedLabel(page, systemtest::Shade::threshold, 0)),
                  0u);
    }
}

} // namespace
} // namespace thermkit::apptest
