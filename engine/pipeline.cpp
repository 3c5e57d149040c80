#include "pipeline.h"

#include "placement.h"
#include "simd.h"

#include <algorithm>
#include <cstdint>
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

DotLevels PageLevels(const FilterState &s) {
    DotLevels levels;
    if (s.gray) {
        const int floor = graylevellist[s.graylevel - 1];
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++)
                levels.level[y][x] = static_cast<unsigned char>(
                    std::min(245, std::max(floor - 1, 4 * bayerM3[y][x])));
    } else {
        memset(levels.level, blacklevellist[s.blacklevel - 1], sizeof levels.level);
    }
    return levels;
}

DotLevels RasterLevels(const DotLevels &page, std::size_t left, std::size_t top) {
    DotLevels levels;
    for (std::size_t y = 0; y < 8; y++)
        for (std::size_t x = 0; x < 8; x++)
            levels.level[y][x] = page.level[(y + top) % 8][(x + left) % 8];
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

PageImage::PageImage(FilterState &s, cups_page_header2_t *header, PageMemory &memory)
    : PageImage(s, header, memory, PlaceRaster(*header)) {}

PageImage::PageImage(FilterState &s, cups_page_header2_t *header, PageMemory &memory,
                     const Placement &placement)
    : s_(s), header_(*header), memory_(memory), W_(placement.width), H_(placement.height),
      nw_((W_ + 7) & ~std::size_t{7}), rasterRows_(header->cupsHeight), left_(placement.left),
      top_(placement.top),
      // A row may hold fewer bytes than dots (fewer than 8 bits per dot):
      // use what it holds, the rest is white.
      count_(std::min<std::size_t>(header->cupsWidth, header->cupsBytesPerLine)),
      levels_(RasterLevels(PageLevels(s), left_, top_)), quarterTurn_(s.Rotate > 1),
      halfTurn_(s.Rotate % 2 == 0), shifted_(s.hOffset != 0 || s.vOffset != 0) {
    memory.rs.resize(nw_ * H_);
    if (quarterTurn_) {
        if (shifted_)
            memory.tmp.resize(nw_ * H_);
        memory.band.resize(std::min(kTurnBand, H_) * nw_); // never more than the page
        // The page above the raster is white.
        for (std::size_t y = 0; y < top_; y++)
            WhiteBandRow(y);
    }
}

long long PageImage::TargetRow(std::size_t y) const {
    const long long h = static_cast<long long>(H_);
    const long long row = static_cast<long long>(top_ + y);
    return (halfTurn_ ? h - 1 - row : row) + s_.vOffset;
}

unsigned char *PageImage::Turned() {
    return shifted_ ? memory_.tmp.data() : memory_.rs.data();
}

void PageImage::TurnFullBand(std::size_t y) {
    if (y % kTurnBand == kTurnBand - 1)
        TurnQuarter(memory_.band.data(), kTurnBand, y + 1 - kTurnBand, nw_, H_, halfTurn_,
                    Turned());
}

void PageImage::WhiteBandRow(std::size_t y) {
    White(memory_.band.data() + y % kTurnBand * nw_, nw_);
    TurnFullBand(y);
}

void PageImage::AddRow(const unsigned char *row) {
    const std::size_t r = rows_++;
    const long long left = static_cast<long long>(left_);
    if (!quarterTurn_) {
        // Reduce, turn and shift each row as it arrives, straight into rs.
        const long long target = TargetRow(r);
        const long long shift = halfTurn_ ? s_.hOffset - left : s_.hOffset + left;
        if (target >= 0 && target < static_cast<long long>(H_))
            PlaceRow(row, count_, nw_, levels_.level[r % 8], halfTurn_, shift,
                     memory_.rs.data() + static_cast<std::size_t>(target) * nw_);
    } else {
        // A band of reduced rows at a time becomes as many columns.
        const std::size_t y = top_ + r;
        PlaceRow(row, count_, nw_, levels_.level[r % 8], false, left,
                 memory_.band.data() + y % kTurnBand * nw_);
        TurnFullBand(y);
    }
}

void PageImage::Finish() {
    unsigned char *rs = memory_.rs.data();
    const std::size_t read = rows_;
    if (!quarterTurn_) {
        // Rows that no read row landed on: shifted in, or never read.
        if (read == 0)
            WhiteOutside(rs, nw_, H_, 0, 0);
        else if (halfTurn_)
            WhiteOutside(rs, nw_, H_, TargetRow(read - 1), TargetRow(0) + 1);
        else
            WhiteOutside(rs, nw_, H_, TargetRow(0), TargetRow(read - 1) + 1);
        header_.cupsWidth = static_cast<unsigned>(nw_);
        header_.cupsHeight = static_cast<unsigned>(H_);
    } else {
        // The rows never read, and the page below the raster, are white.
        for (std::size_t y = top_ + read; y < H_; y++)
            WhiteBandRow(y);
        if (H_ % kTurnBand)
            TurnQuarter(memory_.band.data(), H_ % kTurnBand, H_ - H_ % kTurnBand, nw_, H_,
                        halfTurn_, Turned());
        header_.cupsWidth = static_cast<unsigned>(H_);
        header_.cupsHeight = static_cast<unsigned>(nw_);
    }
    PageBuffer().swap(memory_.row);

    s_.sink->Logf(LogLevel::unspecified, "width: %d, height: %d",
                  static_cast<int>(header_.cupsWidth), static_cast<int>(header_.cupsHeight));

    if (quarterTurn_ && shifted_) {
        // The turned image moves onto a white page.
        White(rs, nw_ * H_);
        offsetBMP(s_, &header_, memory_.tmp.data(), rs);
    }
}

void offsetBMP(const FilterState &s, const cups_page_header2_t *header, const unsigned char *src,
               unsigned char *des) {
    const int hOffset = s.hOffset, vOffset = s.vOffset;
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
