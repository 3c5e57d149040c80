// Bitmap rows and page end.
#pragma once

#include "state.h"

#include <cstddef>

// Packs dots [0, width) of row into bytes, left-most dot in the high bit,
// 1 for white; returns the byte count, (width + 7) / 8.
std::size_t PackRow(const unsigned char *row, unsigned width, unsigned char *packed);

// Sends one row of the label image (at Buffer) the family's way.
void OutputLine(FilterState &s, cups_page_header2_t *header, int y, int *idx);

// Ends the page with the print command (family members) and flushes.
void EndPage(FilterState &s, cups_page_header2_t *header);
