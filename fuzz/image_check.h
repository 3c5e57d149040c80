// What the image readers promise for any file, read for two labels: a
// small one, so that any image larger than a few dots is shrunk as it is
// read, and a large one, for which it is read whole.
#pragma once

#include "fuzz_support.h"
#include "image_read.h"

#include <cstdlib>
#include <string>

namespace thermfuzz {

// Small limits keep the fuzzer's memory low; the readers must hold to them.
inline thermkit::app::ReadFor FuzzTarget(unsigned width, unsigned height) {
    thermkit::app::ReadFor target;
    target.limits.maxWidth = 2048;
    target.limits.maxHeight = 2048;
    target.limits.maxBytes = std::size_t{1} << 21;
    target.label = {width, height};
    return target;
}

template <typename Read> void CheckImageReader(MemFile &file, Read read) {
    for (const thermkit::app::ReadFor &target : {FuzzTarget(8, 6), FuzzTarget(4096, 4096)}) {
        thermkit::app::GrayImage image;
        std::string why;
        if (!read(file.path().c_str(), target, image, why)) {
            if (why.empty())
                std::abort(); // a failure always says why
            continue;
        }
        if (!image.width || !image.height ||
            image.pixels.size() != std::size_t{image.width} * image.height ||
            image.width > static_cast<unsigned>(target.limits.maxWidth) ||
            image.height > static_cast<unsigned>(target.limits.maxHeight))
            std::abort();
    }
}

} // namespace thermfuzz
