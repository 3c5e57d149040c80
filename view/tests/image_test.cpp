/*
 * Checks the images written from parsed pages: streams from the test builders go through Parse,
 * WritePbm and WritePng, and the files are read back and compared dot for dot with what Unpack
 * gives. ReadPbm and ReadPng bring both formats to the same Image, so one comparison serves both.
 * Because Unpack is the yardstick there, a separate test pins its half turn to positions written
 * out by hand. The remaining tests cover refusals: pages without dots and paths that cannot be
 * written.
 */
#include "stream.h"
#include "png_reader.h"
#include "stream_builder.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace thermview {
namespace {

using test::Bitmap;
using test::CompressedPage;
using test::Pattern;
using test::RawPage;
using test::SetupBlock;

struct Image {
    std::size_t width = 0, height = 0;
    std::vector<unsigned char> dots; // 0x00 black, 0xFF white
};

// Reads a binary PBM, where bit 1 is black.
bool ReadPbm(const std::string &path, Image *image) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    in >> magic >> image->width >> image->height;
    // get takes just the one newline behind the height. What follows is raw data, in which a byte
    // may happen to look like white space and must not be skipped.
    if (magic != "P4" || in.get() != '\n')
        return false;
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Rows fill whole bytes: 24 dots take 3, and 25 would take 4. The exact comparison below
    // rejects a file with missing or extra bytes.
    const std::size_t rowBytes = (image->width + 7) / 8;
    if (data.size() != rowBytes * image->height)
        return false;
    image->dots.clear();
    for (std::size_t y = 0; y < image->height; y++)
        for (std::size_t x = 0; x < image->width; x++) {
            const auto byte = static_cast<unsigned char>(data[y * rowBytes + x / 8]);
            image->dots.push_back((byte & (0x80 >> (x % 8))) ? 0x00 : 0xFF);
        }
    return true;
}

// Reads any PNG through libpng as 8-bit gray.
bool ReadPng(const std::string &path, Image *image) {
    const std::optional<testsupport::GrayImage> png = testsupport::ReadPng(path);
    if (!png)
        return false;
    image->width = png->width;
    image->height = png->height;
    image->dots = png->dots;
    return true;
}

Page ParsedPage(const std::string &stream) {
    ParseResult result = Parse(stream);
    // ASSERT_TRUE returns without a value, so it cannot be used in a function that returns a Page.
    // The test therefore runs on after a failed parse, with an empty Page if there is none.
    EXPECT_TRUE(result.ok) << result.error;
    return result.pages.empty() ? Page{} : std::move(result.pages[0]);
}

TEST(PageImage, PbmAndPngReadBackDotForDot) {
    struct Case {
        const char *name;
        std::string stream;
        std::size_t width, height;
    };
    // Widths are bytes per row times 8. The compressed page has 26 * 203 = 5278 bytes and so needs
    // a second block. The short page announces 9 rows of 4 bytes but carries 8 bytes, hence height
    // 2.
    const Case cases[] = {
        {"raw page", RawPage(3, 5, Pattern(15, 11)), 24, 5},
        {"compressed page", CompressedPage(26, 203, Pattern(26 * 203, 12)), 208, 203},
        {"short page", SetupBlock() + Bitmap(4, 9, 1) + Pattern(8, 13) + std::string(kPageEnd), 32,
         2},
        {"one dot", RawPage(1, 1, "\x7F"), 8, 1},
    };
    const testsupport::TempDir dir;
    for (const Case &c : cases) {
        for (const View view : {View::Received, View::Reading}) {
            SCOPED_TRACE(std::string(c.name) + (view == View::Reading ? ", reading" : ""));
            const Page page = ParsedPage(c.stream);
            const std::vector<unsigned char> expected = Unpack(page, view);
            // Both views use the same file names, so each pass has to read its files before the
            // next one writes.
            const std::string base = dir.path() + "/" + c.name;
            std::string error;
            ASSERT_TRUE(WritePbm(page, base + ".pbm", &error, view)) << error;
            ASSERT_TRUE(WritePng(page, base + ".png", &error, view)) << error;

            Image pbm, png;
            ASSERT_TRUE(ReadPbm(base + ".pbm", &pbm));
            ASSERT_TRUE(ReadPng(base + ".png", &png));

            for (const Image *image : {&pbm, &png}) {
                EXPECT_EQ(image->width, c.width);
                EXPECT_EQ(image->height, c.height);
                EXPECT_EQ(image->dots, expected);
            }
        }
    }
}

// The turn moves (x, y) to (15 - x, height - 1 - y). 0x6F in the first row is black at x = 0 and
// 3, which land at (15, 2) and (12, 2); 0x7F in the third row is black at x = 0, which lands at
// (15, 0). With two rows received the first row lands at y = 1, so the height that counts is the
// received one, not the announced 3.
TEST(PageImage, ReadingViewIsTheReceivedBitmapTurnedByHalf) {
    // Three marks around the top-left corner of a 16 x 3 bitmap, and of the
    // two rows that arrived of a short one.
    const std::string rows = std::string("\x6F\xFF", 2) + std::string("\xFF\xFF", 2) +
                             std::string("\x7F\xFF", 2);
    struct Case {
        const char *name;
        std::string stream;
        std::size_t height;
        std::vector<std::pair<std::size_t, std::size_t>> black; // x, y
    };
    const Case cases[] = {
        {"whole page", RawPage(2, 3, rows), 3, {{15, 2}, {12, 2}, {15, 0}}},
        {"short page", SetupBlock() + Bitmap(2, 3, 1) + rows.substr(0, 4) + std::string(kPageEnd),
         2, {{15, 1}, {12, 1}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Page page = ParsedPage(c.stream);
        const std::vector<unsigned char> dots = Unpack(page, View::Reading);
        ASSERT_EQ(dots.size(), 16 * c.height);
        std::vector<unsigned char> expected(dots.size(), 0xFF);
        for (const auto &[x, y] : c.black)
            expected[y * 16 + x] = 0x00;
        EXPECT_EQ(dots, expected);
    }
}

TEST(PageImage, PageWithoutDotsIsRefusedWithAMessage) {
    const testsupport::TempDir dir;
    // Three ways to have nothing to draw: no rows, no width, and a page end right behind the
    // header, which parses as a short page of 0 rows.
    for (const std::string &stream : {RawPage(3, 0, ""), RawPage(0, 5, ""),
                                      SetupBlock() + Bitmap(3, 5, 1) + std::string(kPageEnd)}) {
        const Page page = ParsedPage(stream);
        std::string pbmError, pngError;
        EXPECT_FALSE(WritePbm(page, dir.path() + "/x.pbm", &pbmError));
        EXPECT_FALSE(WritePng(page, dir.path() + "/x.png", &pngError));
        EXPECT_NE(pbmError.find("no dots"), std::string::npos);
        EXPECT_NE(pngError.find("no dots"), std::string::npos);
    }
}

TEST(PageImage, UnwritablePathIsReportedWithItsName) {
    // This page has dots, so the refusal for empty pages cannot be what makes the writers fail.
    const Page page = ParsedPage(RawPage(1, 1, "\x0F"));
    const std::string path = "/nonexistent-dir/page.png";
    std::string error;

    EXPECT_FALSE(WritePng(page, path, &error));
    EXPECT_NE(error.find(path), std::string::npos) << error;
    error.clear();
    EXPECT_FALSE(WritePbm(page, "/nonexistent-dir/page.pbm", &error));
    EXPECT_NE(error.find("/nonexistent-dir/page.pbm"), std::string::npos) << error;
}

} // namespace
} // namespace thermview
