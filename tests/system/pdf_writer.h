// Writes a PDF whose page is a gray image that fills it, one image pixel per
// printer dot, so that a renderer at that resolution reproduces the image
// dot for dot.
#pragma once

#include <string>
#include <vector>

namespace systemtest {

// pixels: width x height gray values, 0 black, 255 white, top row first.
// pages: that many pages, all showing the one image.
std::string ImagePdf(unsigned width, unsigned height, unsigned dpi,
                     const std::vector<unsigned char> &pixels, unsigned pages = 1);

// A page for each image, in their order.
std::string ImagesPdf(unsigned width, unsigned height, unsigned dpi,
                      const std::vector<std::vector<unsigned char>> &images);

} // namespace systemtest
