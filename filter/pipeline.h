// Page image pipeline: raster rows in, the final black-and-white label image
// out (thresholded or dithered, turned and shifted).
#pragma once

#include "state.h"

inline constexpr unsigned char bayerM3[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
    {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
    {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21},
};

// Reads the page's rows from ras into memory.tmp and memory.rs, releases the
// row buffer and leaves the final image in memory.rs; rewrites cupsWidth and
// cupsHeight to the final size. Rows never read stay white.
void RunImagePipeline(cups_raster_t *ras, cups_page_header2_t *header, PageMemory &memory);

// Moves src by hOffset columns and vOffset rows into des (which holds the
// background already); dots moved outside are lost.
void offsetBMP(const cups_page_header2_t *header, const unsigned char *src, unsigned char *des);
