#include "expected_label.h"

#include <algorithm>

namespace systemtest {

namespace {

// The 8 x 8 ordered-dither matrix; a dot is white when its gray value is
// above four times its entry.
constexpr unsigned char kBayer[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
    {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
    {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21},
};

constexpr int kThreshold = 160;  // at or below: black
constexpr int kDitherFloor = 128; // below: black before dithering
constexpr int kDitherWhite = 246; // from here on: white

unsigned char Shaded(int v, Shade shade, unsigned x, unsigned y) {
    if (shade == Shade::threshold)
        return v > kThreshold ? 0xFF : 0x00;
    if (v >= kDitherWhite)
        v = 255;
    else if (v < kDitherFloor)
        v = 0;
    return v > 4 * kBayer[y % 8][x % 8] ? 0xFF : 0x00;
}

// The raster's dots black or white, its rows padded with white to whole bytes.
Image Flat(const Image &raster, Shade shade) {
    Image flat;
    flat.width = (raster.width + 7) / 8 * 8;
    flat.height = raster.height;
    flat.dots.assign(std::size_t{flat.width} * flat.height, 0xFF);
    for (unsigned y = 0; y < raster.height; ++y)
        for (unsigned x = 0; x < flat.width; ++x)
            flat.dots[std::size_t{y} * flat.width + x] =
                Shaded(x < raster.width ? raster.At(x, y) : 255, shade, x, y);
    return flat;
}

} // namespace

Image ExpectedLabel(const Image &raster, Shade shade, int rotate) {
    const Image flat = Flat(raster, shade);
    const bool quarter = rotate >= 2;
    Image out;
    out.width = quarter ? flat.height : flat.width;
    out.height = quarter ? flat.width : flat.height;
    out.dots.resize(flat.dots.size());
    const unsigned w = flat.width, h = flat.height;
    for (unsigned y = 0; y < out.height; ++y)
        for (unsigned x = 0; x < out.width; ++x) {
            unsigned char dot = 0;
            switch (rotate) {
            case 0: dot = flat.At(w - 1 - x, h - 1 - y); break; // half turn
            case 1: dot = flat.At(x, y); break;
            case 2: dot = flat.At(w - 1 - y, x); break; // top row becomes the left column
            default: dot = flat.At(y, h - 1 - x); break; // top row becomes the right column
            }
            out.dots[std::size_t{y} * out.width + x] = dot;
        }
    return out;
}

Image ExpectedReading(const Image &raster, Shade shade, int rotate) {
    // The printer feeds the bitmap's last row first: the label reads as the
    // bitmap turned by half.
    Image out = ExpectedLabel(raster, shade, rotate);
    std::reverse(out.dots.begin(), out.dots.end());
    return out;
}

} // namespace systemtest
