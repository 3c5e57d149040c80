// The picture the kit's readers and drawers hand to the label engine.
#pragma once

#include <vector>

namespace thermkit {

// An 8-bit gray picture, 0 black and 255 white, row after row.
struct GrayImage {
    unsigned width = 0, height = 0;
    std::vector<unsigned char> pixels;
};

} // namespace thermkit
