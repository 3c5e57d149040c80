#include "page.h"

#include "compress.h"
#include "output.h"
#include "setup.h"

#include <cstdint>

LabelPage::LabelPage(FilterState &s, const cups_page_header2_t &header)
    : s_(s), header_(header), memory_(std::in_place) {}

bool LabelPage::Start() {
    if (!StartPage(s_, &header_, *memory_))
        return false;
    image_.emplace(s_, &header_, *memory_);
    return true;
}

void LabelPage::Finish() {
    image_->Finish();
    PageMemory &memory = *memory_;

    int bufferSize = 0;
    const unsigned height = header_.cupsHeight;
    for (unsigned y = 0; y < height && !s_.sink->IsCanceled(); y++) {
        if (y % 16 == 0)
            s_.sink->Progress(static_cast<int>(std::uint64_t{y} * 100 / height));
        s_.Buffer = memory.rs.data() + std::size_t{y} * header_.cupsWidth;
        OutputLine(s_, &header_, static_cast<int>(y), &bufferSize);
    }
    s_.Buffer = nullptr;
    if (CurrentFamily(s_) == Family::compressed)
        WriteCompressedPage(s_, bufferSize, memory);

    // The page's image buffers are released before the page ends.
    image_.reset();
    memory_.reset();
    EndPage(s_, &header_);
}
