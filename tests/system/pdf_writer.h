// Writes a PDF whose only page is a gray image that fills it, one image
// pixel per printer dot, so that a renderer at that resolution reproduces
// the image dot for dot.
#pragma once

#include <string>
#include <vector>

namespace systemtest {

// pixels: width x height gray values, 0 black, 255 white, top row first.
std::string ImagePdf(unsigned width, unsigned height, unsigned dpi,
                     const std::vector<unsigned char> &pixels);

} // namespace systemtest
