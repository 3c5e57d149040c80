// Bitmap rows and page end.
#pragma once

#include "state.h"

#include <cstddef>
#include <span>

// Packs dots [0, width) of row into bytes, left-most dot in the high bit,
// 1 for white; returns the byte count, (width + 7) / 8.
std::size_t PackRow(const unsigned char *row, unsigned width, unsigned char *packed);

// The compressed family's packed page as its rows are appended.
struct PackedPage {
    std::span<unsigned char> bytes;
    std::size_t size = 0; // bytes filled
};

// Sends one row of the final label image, one byte per dot, the family's
// way: written (direct), written with its drains (paced), or packed onto
// the end of packed (compressed).
void OutputLine(FilterState &s, std::span<const unsigned char> row, PackedPage &packed);

// Ends the page with the print command (family members) and flushes.
void EndPage(FilterState &s);
