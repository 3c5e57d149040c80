// The stream decoder: any bytes in, pages or a located error out, and the
// received rows unpacked and written as an image.
#include "stream.h"

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <string>

namespace {

// What the decoder promises about every page it returns.
void CheckPage(const thermview::Page &page, bool complete) {
    const thermview::BitmapHeader &b = page.bitmap;
    const std::size_t rows = page.RowsReceived();
    if (b.bytesPerRow != 0 && page.packed.size() != rows * b.bytesPerRow && complete)
        std::abort(); // a page read in full holds whole rows only
    if (complete && !page.isShort && page.packed.size() != b.AnnouncedBytes())
        std::abort();
    if (complete && rows > b.rows)
        std::abort();
    if (b.mode == 4) {
        const std::size_t total =
            std::accumulate(page.blocks.begin(), page.blocks.end(), std::size_t{0},
                            [](std::size_t sum, const thermview::Block &block) {
                                return sum + block.decompressedBytes;
                            });
        if (total != page.packed.size())
            std::abort();
    }
    const std::vector<unsigned char> dots = thermview::Unpack(page);
    if (dots.size() != b.WidthDots() * rows)
        std::abort();
    // The reading view is the same dots turned by half.
    const std::vector<unsigned char> reading = thermview::Unpack(page, thermview::View::Reading);
    if (!std::equal(dots.rbegin(), dots.rend(), reading.begin(), reading.end()))
        std::abort();
    // Writing pages of any size is slow and shows nothing new.
    if (dots.size() <= (std::size_t{1} << 16)) {
        std::string error;
        thermview::WritePbm(page, "/dev/null", &error);
        thermview::WritePng(page, "/dev/null", &error);
        thermview::WritePng(page, "/dev/null", &error, thermview::View::Reading);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const thermview::ParseResult result =
        thermview::Parse(std::span<const unsigned char>(data, size));
    if (!result.ok && (result.error.empty() || result.pages.empty() || result.errorOffset > size))
        std::abort(); // a failure always names its page and offset
    for (std::size_t i = 0; i < result.pages.size(); i++) {
        const bool complete = result.ok || i + 1 < result.pages.size();
        if (complete && !result.pages[i].printed)
            std::abort();
        CheckPage(result.pages[i], complete);
    }
    return 0;
}
