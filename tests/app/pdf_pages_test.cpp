// A PDF of many pages prints each page as its own label, in page order and
// copy after copy, however many pages are rendered ahead at a time.
#include "private_app.h"

#include "pdf_writer.h"
#include "raster_writer.h"
#include "stream.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <span>
#include <vector>

namespace thermkit::apptest {
namespace {

namespace fs = std::filesystem;

constexpr unsigned kWidth = 400, kHeight = 240; // 50 x 30 mm at 203 dpi

// Page k: a black bar at the top, k + 1 times 20 rows high, and a black
// square 30 k dots from the left edge, near the bottom.
std::vector<unsigned char> Page(unsigned k) {
    std::vector<unsigned char> dots(kWidth * kHeight, 255);
    for (unsigned y = 0; y < 20 * (k + 1) && y < kHeight; ++y)
        for (unsigned x = 0; x < kWidth / 2; ++x)
            dots[y * kWidth + x] = 0;
    for (unsigned y = 200; y < 230; ++y)
        for (unsigned x = 30 * k; x < 30 * k + 25; ++x)
            dots[y * kWidth + x] = 0;
    return dots;
}

// Which page a label shows, read from the bar's height and the square's
// place (the renderer may move an edge by a dot); -1 for none.
int PageShown(const std::vector<unsigned char> &dots) {
    unsigned bar = 0;
    while (bar < kHeight && dots[bar * kWidth + 10] == 0)
        ++bar;
    unsigned square = 0;
    while (square < kWidth && dots[215 * kWidth + square] != 0)
        ++square;
    const int k = static_cast<int>((bar + 10) / 20) - 1;
    return k >= 0 && (square + 15) / 30 == static_cast<unsigned>(k) ? k : -1;
}

TEST(AppPdf, EveryPageIsItsOwnLabelInPageOrderCopyAfterCopy) {
    PrivateApp app;
    app.AddPrinter("labels", "thermkit_lt-20");
    std::vector<std::vector<unsigned char>> pages;
    for (unsigned k = 0; k < 10; ++k) // more pages than are rendered at a time
        pages.push_back(Page(k));
    const fs::path pdf = app.dir() / "pages.pdf";
    ASSERT_TRUE(testsupport::WriteFile(pdf, systemtest::ImagesPdf(kWidth, kHeight, 203, pages)));

    const JobResult job = app.Print("labels", pdf, "application/pdf", [](ipp_t *request) {
        ippAddInteger(request, IPP_TAG_JOB, IPP_TAG_INTEGER, "copies", 2);
    });
    ASSERT_EQ(job.state, IPP_JSTATE_COMPLETED) << job.message << app.Log();
    const thermview::ParseResult parsed = thermview::Parse(std::span<const unsigned char>(
        reinterpret_cast<const unsigned char *>(job.stream.data()), job.stream.size()));
    ASSERT_TRUE(parsed.ok) << parsed.error;
    ASSERT_EQ(parsed.pages.size(), 2 * pages.size());
    for (std::size_t i = 0; i < parsed.pages.size(); ++i) {
        const thermview::Page &label = parsed.pages[i];
        ASSERT_EQ(label.bitmap.WidthDots(), kWidth);
        ASSERT_EQ(label.RowsReceived(), kHeight);
        EXPECT_EQ(PageShown(thermview::Unpack(label, thermview::View::Reading)),
                  static_cast<int>(i % pages.size()))
            << "label " << i + 1;
    }
}

} // namespace
} // namespace thermkit::apptest
