// Writes JPEG images through libjpeg, for tests.
#pragma once

#include <string>
#include <vector>

namespace thermkit::apptest {

// pixels: width x height values, one per dot (gray) or three (RGB), top row
// first. The JPEG file's bytes.
std::string Jpeg(unsigned width, unsigned height, const std::vector<unsigned char> &pixels,
                 bool color);

} // namespace thermkit::apptest
