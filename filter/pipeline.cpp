#include "pipeline.h"

#include "placement.h"
#include "simd.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr unsigned char kWhite = 0xFF;

// A page or row may be empty, and an empty buffer may have no address.
void White(unsigned char *p, std::size_t n) {
    if (n)
        memset(p, kWhite, n);
}

// Reduces n dots against their levels, dot k at levels[(phase + k) % 8],
// into out[k], or into out[n - 1 - k] when reversed.
void ReduceSpan(const unsigned char *in, std::size_t n, const unsigned char (&levels)[8],
                std::size_t phase, bool reversed, unsigned char *out) {
    unsigned char level[8];
    for (std::size_t i = 0; i < 8; i++)
        level[i] = levels[(phase + i) % 8];
    std::size_t k = 0;
#if defined(THERMKIT_SSE2)
    // Sixteen dots per step: a signed compare after flipping the high bits
    // is the unsigned one, and two copies of the eight levels line up with
    // every step. Reversing takes the dwords, the words in them and the
    // bytes in those in turn.
    const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
    long long eight;
    memcpy(&eight, level, sizeof eight);
    const __m128i above = _mm_xor_si128(_mm_set1_epi64x(eight), flip);
    for (; k + 16 <= n; k += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + k));
        __m128i dots = _mm_cmpgt_epi8(_mm_xor_si128(v, flip), above);
        if (reversed) {
            dots = _mm_shuffle_epi32(dots, _MM_SHUFFLE(0, 1, 2, 3));
            dots = _mm_shufflehi_epi16(_mm_shufflelo_epi16(dots, _MM_SHUFFLE(2, 3, 0, 1)),
                                       _MM_SHUFFLE(2, 3, 0, 1));
            dots = _mm_or_si128(_mm_slli_epi16(dots, 8), _mm_srli_epi16(dots, 8));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + n - 16 - k), dots);
        } else {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + k), dots);
        }
    }
#endif
    for (; k < n; k++)
        out[reversed ? n - 1 - k : k] = in[k] > level[k % 8] ? kWhite : 0x00;
}

// Reads rows until the page, the raster or the job ends; each row is handed
// to place(y) in Buffer. Returns the number of rows read.
template <class Place>
std::size_t ReadRows(cups_raster_t *ras, const cups_page_header2_t &header, Place place) {
    const unsigned bytesPerLine = header.cupsBytesPerLine;
    std::size_t y = 0;
    for (; y < header.cupsHeight && !Canceled; y++) {
        if (cupsRasterReadPixels(ras, Buffer, bytesPerLine) == 0)
            break;
        place(y);
    }
    return y;
}

// Whites rows [0, first) and [last, height) of an image of width bytes.
void WhiteOutside(unsigned char *image, std::size_t width, std::size_t height, long long first,
                  long long last) {
    const long long h = static_cast<long long>(height);
    first = std::clamp(first, 0LL, h);
    last = std::clamp(last, first, h);
    White(image, static_cast<std::size_t>(first) * width);
    White(image + static_cast<std::size_t>(last) * width,
          static_cast<std::size_t>(h - last) * width);
}

} // namespace

DotLevels PageLevels() {
    DotLevels levels;
    if (gray) {
        const int floor = graylevellist[graylevel - 1];
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++)
                levels.level[y][x] = static_cast<unsigned char>(
                    std::min(245, std::max(floor - 1, 4 * bayerM3[y][x])));
    } else {
        memset(levels.level, blacklevellist[blacklevel - 1], sizeof levels.level);
    }
    return levels;
}

void PlaceRow(const unsigned char *in, std::size_t count, std::size_t nw,
              const unsigned char (&levels)[8], bool halfTurn, long long shift,
              unsigned char *out) {
    const long long width = static_cast<long long>(nw);
    const long long first = std::clamp(shift, 0LL, width);
    const long long last = std::clamp(width + shift, first, width);
    White(out, static_cast<std::size_t>(first));
    White(out + last, static_cast<std::size_t>(width - last));
    // Dots [from, to) of the row land on [first, last); those from `count`
    // on are filler, white.
    const long long from = halfTurn ? width + shift - last : first - shift;
    const long long to = from + (last - first);
    const long long filler = std::clamp(static_cast<long long>(count), from, to);
    const auto dots = static_cast<std::size_t>(filler - from);
    const auto white = static_cast<std::size_t>(to - filler);
    if (halfTurn) {
        if (dots)
            ReduceSpan(in + from, dots, levels, static_cast<std::size_t>(from) % 8, true,
                       out + last - static_cast<long long>(dots));
        White(out + first, white);
    } else {
        if (dots)
            ReduceSpan(in + from, dots, levels, static_cast<std::size_t>(from) % 8, false,
                       out + first);
        White(out + first + static_cast<long long>(dots), white);
    }
}

void ReduceRow(const unsigned char *in, std::size_t count, std::size_t nw,
               const unsigned char (&levels)[8], unsigned char *out) {
    PlaceRow(in, count, nw, levels, false, 0, out);
}

#if defined(THERMKIT_SSE2)
namespace {

// Transposes 8 x 8 dots: byte m of source word k (at src + k * srcStep)
// becomes byte k of output word m (at dst + m * dstStep), by three rounds
// of interleaving.
inline void Transpose8(const unsigned char *src, std::ptrdiff_t srcStep, unsigned char *dst,
                       std::ptrdiff_t dstStep) {
    auto load = [&](int k) {
        return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(src + k * srcStep));
    };
    auto store = [&](int m, __m128i word) {
        _mm_storel_epi64(reinterpret_cast<__m128i *>(dst + m * dstStep), word);
    };
    const __m128i b0 = _mm_unpacklo_epi8(load(0), load(1));
    const __m128i b1 = _mm_unpacklo_epi8(load(2), load(3));
    const __m128i b2 = _mm_unpacklo_epi8(load(4), load(5));
    const __m128i b3 = _mm_unpacklo_epi8(load(6), load(7));
    const __m128i c0 = _mm_unpacklo_epi16(b0, b1), c1 = _mm_unpackhi_epi16(b0, b1);
    const __m128i c2 = _mm_unpacklo_epi16(b2, b3), c3 = _mm_unpackhi_epi16(b2, b3);
    const __m128i d0 = _mm_unpacklo_epi32(c0, c2), d1 = _mm_unpackhi_epi32(c0, c2);
    const __m128i d2 = _mm_unpacklo_epi32(c1, c3), d3 = _mm_unpackhi_epi32(c1, c3);
    store(0, d0);
    store(1, _mm_srli_si128(d0, 8));
    store(2, d1);
    store(3, _mm_srli_si128(d1, 8));
    store(4, d2);
    store(5, _mm_srli_si128(d2, 8));
    store(6, d3);
    store(7, _mm_srli_si128(d3, 8));
}

} // namespace
#endif

void TurnQuarter(const unsigned char *band, std::size_t rows, std::size_t y0, std::size_t nw,
                 std::size_t height, bool halfFirst, unsigned char *des) {
    std::size_t r = 0;
#if defined(THERMKIT_SSE2)
    // 8 x 8 dots at a time; all the band's rows for eight output rows
    // before the next eight, so that each output row gets its bytes of the
    // band in one run.
    const auto w = static_cast<std::ptrdiff_t>(nw), h = static_cast<std::ptrdiff_t>(height);
    const std::size_t whole = rows / 8 * 8;
    for (std::size_t i0 = 0; i0 < nw; i0 += 8) {
        for (std::size_t g = 0; g < whole; g += 8) {
            const std::size_t y = y0 + g;
            if (halfFirst) // des[i][y + k] = band[g + k][nw - 1 - i]
                Transpose8(band + g * nw + (nw - 8 - i0), w, des + (i0 + 7) * height + y, -h);
            else // des[i][height - 1 - (y + 7 - k)] = band[g + 7 - k][i]
                Transpose8(band + (g + 7) * nw + i0, -w, des + i0 * height + (height - 8 - y), h);
        }
    }
    r = whole;
#endif
    for (; r < rows; r++) {
        const std::size_t y = y0 + r;
        const unsigned char *row = band + r * nw;
        if (halfFirst)
            for (std::size_t i = 0; i < nw; i++)
                des[i * height + y] = row[nw - 1 - i];
        else
            for (std::size_t i = 0; i < nw; i++)
                des[i * height + (height - 1 - y)] = row[i];
    }
}

void RunImagePipeline(cups_raster_t *ras, cups_page_header2_t *header, PageMemory &memory) {
    // W x H is the page; the raster's rows land at left, top within it.
    const Placement placement = PlaceRaster(*header);
    const std::size_t W = placement.width;
    const std::size_t H = placement.height;
    const long long left = placement.left, top = placement.top;
    const std::size_t nw = (W + 7) & ~std::size_t{7};
    const std::size_t n = nw * H;
    // A row may hold fewer bytes than dots (fewer than 8 bits per dot): use
    // what it holds, the rest is white.
    const std::size_t count = std::min<std::size_t>(header->cupsWidth, header->cupsBytesPerLine);
    const DotLevels levels = PageLevels();
    const bool quarterTurn = Rotate > 1;
    const bool halfTurn = Rotate % 2 == 0;

    memory.rs.resize(n);
    unsigned char *rs = memory.rs.data();

    if (!quarterTurn) {
        // Reduce, turn and shift each row as it arrives, straight into rs.
        const long long v = vOffset, h = static_cast<long long>(H);
        auto target = [&](std::size_t y) {
            const long long row = top + static_cast<long long>(y);
            return (halfTurn ? h - 1 - row : row) + v;
        };
        const long long shift = halfTurn ? hOffset - left : hOffset + left;
        const std::size_t read = ReadRows(ras, *header, [&](std::size_t y) {
            const long long row = target(y);
            if (row >= 0 && row < h)
                PlaceRow(Buffer, count, nw, levels.level[y % 8], halfTurn, shift,
                         rs + static_cast<std::size_t>(row) * nw);
        });
        // Rows that no read row landed on: shifted in, or never read.
        if (read == 0)
            WhiteOutside(rs, nw, H, 0, 0);
        else if (halfTurn)
            WhiteOutside(rs, nw, H, target(read - 1), target(0) + 1);
        else
            WhiteOutside(rs, nw, H, target(0), target(read - 1) + 1);
        header->cupsWidth = static_cast<unsigned>(nw);
        header->cupsHeight = static_cast<unsigned>(H);
    } else {
        // A band of reduced rows at a time becomes as many columns; the
        // rows never read are white.
        const bool shifted = hOffset != 0 || vOffset != 0;
        if (shifted)
            memory.tmp.resize(n);
        unsigned char *turned = shifted ? memory.tmp.data() : rs;
        memory.band.resize(std::min(kTurnBand, H) * nw); // never more than the page
        unsigned char *band = memory.band.data();
        auto turnFull = [&](std::size_t y) {
            if (y % kTurnBand == kTurnBand - 1)
                TurnQuarter(band, kTurnBand, y + 1 - kTurnBand, nw, H, halfTurn, turned);
        };
        auto whiteRow = [&](std::size_t y) {
            White(band + y % kTurnBand * nw, nw);
            turnFull(y);
        };
        const auto first = static_cast<std::size_t>(top);
        for (std::size_t y = 0; y < first; y++)
            whiteRow(y);
        const std::size_t read = ReadRows(ras, *header, [&](std::size_t r) {
            const std::size_t y = first + r;
            PlaceRow(Buffer, count, nw, levels.level[r % 8], false, left,
                     band + y % kTurnBand * nw);
            turnFull(y);
        });
        for (std::size_t y = first + read; y < H; y++)
            whiteRow(y);
        if (H % kTurnBand)
            TurnQuarter(band, H % kTurnBand, H - H % kTurnBand, nw, H, halfTurn, turned);
        header->cupsWidth = static_cast<unsigned>(H);
        header->cupsHeight = static_cast<unsigned>(nw);
    }
    PageBuffer().swap(memory.row);
    Buffer = nullptr;

    fprintf(stderr, "width: %d, height: %d\n", static_cast<int>(header->cupsWidth),
            static_cast<int>(header->cupsHeight));

    if (quarterTurn && (hOffset != 0 || vOffset != 0)) {
        // The turned image moves onto a white page.
        White(rs, n);
        offsetBMP(header, memory.tmp.data(), rs);
    }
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
