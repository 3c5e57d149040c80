// What a label should look like once it reaches the printer: the raster's
// dots made black or white, padded with white to whole bytes and turned the
// way the queue's orientation asks. Written from the behaviour users see,
// not from the filter's code, so a test can hold the two against each other.
#pragma once

#include <cstddef>
#include <vector>

namespace systemtest {

struct Image {
    unsigned width = 0;
    unsigned height = 0;
    std::vector<unsigned char> dots; // 0x00 black, 0xFF white, rows top first

    unsigned char At(unsigned x, unsigned y) const { return dots[std::size_t{y} * width + x]; }
};

enum class Shade { threshold, dither };

// Orientation choice (the PPD's Rotate): 0 standard (a half turn, the
// printer feeds the label's end first), 1 upside down (no turn), 2 a
// quarter turn counter-clockwise, 3 a quarter turn clockwise.
Image ExpectedLabel(const Image &raster, Shade shade, int rotate);

// How the printed label reads, the way up its reading preview shows it: as
// the page for the standard orientation, upside down for 1; for the quarter
// turns, which the printer's half turn takes the other way round, the page's
// top row becomes the right-most column (2) or the left-most (3).
Image ExpectedReading(const Image &raster, Shade shade, int rotate);

} // namespace systemtest
