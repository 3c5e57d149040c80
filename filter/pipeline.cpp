#include "pipeline.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr unsigned char kWhite = 0xFF;
constexpr unsigned char kBlack = 0x00;

void ReadRows(cups_raster_t *ras, const cups_page_header2_t &header, std::size_t nw,
              PageMemory &memory) {
    const unsigned bytesPerLine = header.cupsBytesPerLine;
    // A row may hold fewer bytes than dots (fewer than 8 bits per dot): copy
    // what it holds, the rest stays white.
    const std::size_t copy = std::min<std::size_t>(header.cupsWidth, bytesPerLine);
    for (std::size_t y = 0; y < header.cupsHeight && !Canceled; y++) {
        if (cupsRasterReadPixels(ras, Buffer, bytesPerLine) == 0)
            break;
        memcpy(&memory.tmp[y * nw], Buffer, copy);
    }
}

void Threshold(unsigned char *page, std::size_t nw, std::size_t height) {
    const int level = blacklevellist[blacklevel - 1];
    unsigned char lookup[256];
    for (int v = 0; v < 256; v++)
        lookup[v] = v > level ? kWhite : kBlack;
    for (std::size_t k = 0, n = nw * height; k < n; k++)
        page[k] = lookup[page[k]];
}

void Dither(unsigned char *page, std::size_t nw, std::size_t height) {
    const int floor = graylevellist[graylevel - 1];
    for (std::size_t y = 0; y < height; y++) {
        unsigned char *row = page + y * nw;
        const unsigned char *matrix = bayerM3[y % 8];
        for (std::size_t x = 0; x < nw; x++) {
            int v = row[x];
            if (v >= 246)
                v = 255;
            else if (v < floor)
                v = 0;
            row[x] = v > 4 * matrix[x % 8] ? kWhite : kBlack;
        }
    }
}

} // namespace

void RunImagePipeline(cups_raster_t *ras, cups_page_header2_t *header, PageMemory &memory) {
    const std::size_t W = header->cupsWidth;
    const std::size_t H = header->cupsHeight;
    const std::size_t nw = (W + 7) & ~std::size_t{7};
    const std::size_t n = nw * H;

    // Filler columns and rows that are never read are white.
    memory.tmp.assign(n, kWhite);
    memory.rs.assign(n, kWhite);
    unsigned char *tmp = memory.tmp.data();
    unsigned char *rs = memory.rs.data();

    ReadRows(ras, *header, nw, memory);
    std::vector<unsigned char>().swap(memory.row);
    Buffer = nullptr;

    if (gray)
        Dither(tmp, nw, H);
    else
        Threshold(tmp, nw, H);
    header->cupsWidth = static_cast<unsigned>(nw);

    if (Rotate % 2 == 0) {
        for (std::size_t k = 0; k < n; k++)
            rs[n - 1 - k] = tmp[k];
        memcpy(tmp, rs, n);
    } else {
        memcpy(rs, tmp, n);
    }

    if (Rotate > 1) {
        for (std::size_t i = 0; i < nw; i++)
            for (std::size_t j = 0; j < H; j++)
                rs[i * H + j] = tmp[(H - 1 - j) * nw + i];
        header->cupsWidth = static_cast<unsigned>(H);
        header->cupsHeight = static_cast<unsigned>(nw);
    }

    fprintf(stderr, "width: %d, height: %d\n", static_cast<int>(header->cupsWidth),
            static_cast<int>(header->cupsHeight));

    memcpy(tmp, rs, n);
    memset(rs, kWhite, n);
    offsetBMP(header, tmp, rs);
}

void offsetBMP(const cups_page_header2_t *header, const unsigned char *src, unsigned char *des) {
    const long long width = header->cupsWidth;
    const long long height = header->cupsHeight;
    for (long long i = 0; i < height; i++) {
        const long long ni = i + vOffset;
        if (ni < 0 || ni >= height)
            continue;
        // The columns of row i that land inside the image after the shift.
        const long long first = std::max(0LL, -static_cast<long long>(hOffset));
        const long long last = std::min(width, width - hOffset);
        if (first < last)
            memcpy(des + ni * width + first + hOffset, src + i * width + first,
                   static_cast<std::size_t>(last - first));
    }
}
