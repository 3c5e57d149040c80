// Writes a gray PNG image, for jobs that print an image file.
#pragma once

#include <string>
#include <vector>

namespace systemtest {

// pixels: width x height gray values, 0 black, 255 white, top row first.
// The file names no resolution, so CUPS fits the image to the page.
std::string GrayPng(unsigned width, unsigned height, const std::vector<unsigned char> &pixels);

} // namespace systemtest
