// Page image pipeline: raster rows in, the final black-and-white label image
// out (thresholded or dithered, turned and shifted).
#pragma once

#include "placement.h"
#include "state.h"

#include <cstddef>

inline constexpr unsigned char bayerM3[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
    {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
    {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21},
};

// Moves src by hOffset columns and vOffset rows into des (which holds the
// background already); dots moved outside are lost.
void offsetBMP(const FilterState &s, const cups_page_header2_t *header, const unsigned char *src,
               unsigned char *des);

// The page steps one by one, for the pipeline and for measuring them alone.

// Gray level at or below which a dot turns black, by row and column mod 8.
// Threshold: the level of blacklevel everywhere. Dither: the matrix entry
// times 4, raised to graylevel's floor less 1 (darker dots are black) and
// capped at 245 (lighter dots are white): the same dots as clamping the gray
// value first and comparing it with the matrix.
struct DotLevels {
    unsigned char level[8][8];
};
DotLevels PageLevels(const FilterState &s);

// The levels of a raster whose first dot lies at column left and row top of
// its page: the pattern runs from the page's corner, so that an image gives
// the same dots on a raster of its own as on a whole page's.
DotLevels RasterLevels(const DotLevels &page, std::size_t left, std::size_t top);

// Reduces the gray dots of a row to 0x00 or 0xFF against the row's levels
// (levels.level[y % 8]) and writes them into the row of the final image:
// dot x (white from count on, up to nw) goes to column x, or nw - 1 - x when
// halfTurn, moved by shift columns; columns nothing lands on are white.
void PlaceRow(const unsigned char *in, std::size_t count, std::size_t nw,
              const unsigned char (&levels)[8], bool halfTurn, long long shift,
              unsigned char *out);

// The same without turn or shift: dot x to column x.
void ReduceRow(const unsigned char *in, std::size_t count, std::size_t nw,
               const unsigned char (&levels)[8], unsigned char *out);

// Rows a quarter turn takes at a time: enough for each output row to get a
// cache line's worth of bytes per band, few enough for the band to stay in
// cache.
inline constexpr std::size_t kTurnBand = 64;

// Rows y0 to y0 + rows - 1 of a reduced image of nw x height dots (band
// holds them, nw bytes each) written into their columns of the image
// turned a quarter: clockwise, or counter-clockwise when halfFirst (the half
// turn and the quarter turn in one). des is height dots wide and nw high.
void TurnQuarter(const unsigned char *band, std::size_t rows, std::size_t y0, std::size_t nw,
                 std::size_t height, bool halfFirst, unsigned char *des);

// The page's rows in, the final image out in memory.rs: every row is
// reduced, turned and shifted as it arrives; a quarter turn takes a band of
// kTurnBand rows at a time, and only with a shift does it go through a
// second page (memory.tmp). The page around a raster that covers only part
// of it (PlaceRaster) is white. Made after StartPage, which sets the page's
// turn, shift and levels.
class PageImage {
  public:
    PageImage(FilterState &s, cups_page_header2_t *header, PageMemory &memory);

    // True while the raster has more rows and the job goes on.
    bool WantsRow() const { return rows_ < rasterRows_ && !s_.sink->IsCanceled(); }
    // The next row: cupsBytesPerLine bytes of 8-bit gray.
    void AddRow(const unsigned char *row);
    // Rows never added stay white; rewrites cupsWidth and cupsHeight to the
    // final size and releases the row buffer.
    void Finish();

  private:
    PageImage(FilterState &s, cups_page_header2_t *header, PageMemory &memory,
              const Placement &placement);
    long long TargetRow(std::size_t y) const;
    unsigned char *Turned();
    void TurnFullBand(std::size_t y);
    void WhiteBandRow(std::size_t y);

    FilterState &s_;
    cups_page_header2_t &header_;
    PageMemory &memory_;
    const std::size_t W_, H_, nw_;  // the page
    const std::size_t rasterRows_;  // the raster's rows
    const std::size_t left_, top_;  // the raster's place on the page
    const std::size_t count_;
    const DotLevels levels_;
    const bool quarterTurn_, halfTurn_, shifted_;
    std::size_t rows_ = 0;
};
