/*
 * Carries one label from setup commands through raster rows to the page end; Start must return
 * true before rows are added or Finish runs, as both use image_.
 */
#include "page.h"

#include "compress.h"
#include "output.h"
#include "setup.h"

#include <cstdint>

LabelPage::LabelPage(FilterState &s, const cups_page_header2_t &header)
    : s_(s), header_(header), memory_(std::in_place) {}

bool LabelPage::Accepted() const {
    return CheckPage(s_, header_) == PageRefusal::none;
}

bool LabelPage::Start() {
    if (!StartPage(s_, &header_, *memory_))
        return false;
    image_.emplace(s_, &header_, *memory_);
    return true;
}

void LabelPage::Finish() {
    // Rewrites header_ to the final size, which a quarter turn swaps, so height and width are read
    // only after it.
    image_->Finish();
    PageMemory &memory = *memory_;

    PackedPage packed{memory.bina};
    const unsigned height = header_.cupsHeight;
    const std::size_t width = header_.cupsWidth;
    for (unsigned y = 0; y < height && !s_.sink->IsCanceled(); y++) {
        if (y % 16 == 0)
            s_.sink->Progress(static_cast<int>(std::uint64_t{y} * 100 / height));
        OutputLine(s_, std::span(memory.rs).subspan(y * width, width), packed);
    }
    // For this family OutputLine only appended rows to packed, so the bitmap goes out here.
    if (CurrentFamily(s_) == Family::compressed)
        WriteCompressedPage(s_, packed.size, memory);

    // The page's image buffers are released before the page ends.
    image_.reset();
    memory_.reset();
    EndPage(s_);
}
