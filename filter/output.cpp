/*
 * Packs the gray row in Buffer to one bit per dot and sends it the way the printer family needs:
 * written at once, written with drains in between, or appended to BinaBuffer for later
 * compression. In the compressed case idx carries the write position from row to row. The print
 * command follows once the page's rows are done.
 */
#include "output.h"

#include "pacing.h"

#include <cstdio>

namespace {

constexpr unsigned char kBlackAtOrBelow = 175;
constexpr unsigned kDrainEvery = 128; // paced rows drain after bytes 0, 128, 256, ...

// A set bit is white. Dots beyond count stay white too, so a lone black dot with count 3 gives 255
// - 128 = 0x7F.
unsigned char PackByte(const unsigned char *dots, unsigned count) {
    unsigned mask = 0;
    for (unsigned j = 0; j < count; j++)
        if (dots[j] <= kBlackAtOrBelow)
            mask |= 0x80u >> j;
    return static_cast<unsigned char>(255 - mask);
}

// Writes packed bytes [first, last) of the row, packing a stack chunk at a time.
void WritePacked(const unsigned char *row, unsigned width, std::size_t first, std::size_t last) {
    unsigned char chunk[512];
    while (first < last) {
        const std::size_t count = std::min(last - first, sizeof chunk);
        for (std::size_t k = 0; k < count; k++) {
            const std::size_t x = (first + k) * 8;
            // The last byte may cover fewer than 8 dots: at width 20, byte 2 starts at dot 16 and
            // reads only 4.
            chunk[k] = PackByte(row + x, static_cast<unsigned>(std::min<std::size_t>(8, width - x)));
        }
        fwrite(chunk, 1, count, stdout);
        first += count;
    }
}

} // namespace

std::size_t PackRow(const unsigned char *row, unsigned width, unsigned char *packed) {
    const std::size_t bytes = (std::size_t{width} + 7) / 8;
    for (std::size_t k = 0; k < bytes; k++) {
        const std::size_t x = k * 8;
        packed[k] = PackByte(row + x, static_cast<unsigned>(std::min<std::size_t>(8, width - x)));
    }
    return bytes;
}

void OutputLine(ppd_file_t *, cups_page_header2_t *header, int, int *idx) {
    const unsigned width = header->cupsWidth;
    const std::size_t bytes = (std::size_t{width} + 7) / 8;

    switch (CurrentFamily()) {
    case Family::direct:
        WritePacked(Buffer, width, 0, bytes);
        fflush(stdout);
        break;
    case Family::paced:
        // A row of 300 bytes drains after bytes 0, 128 and 256; the last run then stops at byte
        // 299.
        for (std::size_t k = 0; k < bytes; k += kDrainEvery) {
            WritePacked(Buffer, width, k, k + 1);
            RefreshNow();
            WritePacked(Buffer, width, k + 1, std::min(bytes, k + kDrainEvery));
        }
        fflush(stdout);
        break;
    case Family::compressed:
        *idx += static_cast<int>(PackRow(Buffer, width, BinaBuffer + *idx));
        break;
    case Family::none:
        break;
    }
}

void EndPage(ppd_file_t *, cups_page_header2_t *) {
    if (InFamilies())
        printf("%sPRINT 1,1%s", ENDFLAG, ENDFLAG);
    fflush(stdout);
}
