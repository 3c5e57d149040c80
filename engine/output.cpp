#include "output.h"

#include "simd.h"

#include <algorithm>
#include <array>

namespace {

constexpr unsigned char kBlackAtOrBelow = 175;
constexpr unsigned kDrainEvery = 128; // paced rows drain after bytes 0, 128, 256, ...

unsigned char PackByte(const unsigned char *dots, unsigned count) {
    unsigned mask = 0;
    for (unsigned j = 0; j < count; j++)
        if (dots[j] <= kBlackAtOrBelow)
            mask |= 0x80u >> j;
    return static_cast<unsigned char>(255 - mask);
}

// Bit j of byte b moved to bit 7 - j.
constexpr auto kReversedBits = [] {
    std::array<unsigned char, 256> table{};
    for (unsigned b = 0; b < 256; b++)
        for (unsigned j = 0; j < 8; j++)
            if (b & (1u << j))
                table[b] = static_cast<unsigned char>(table[b] | (0x80u >> j));
    return table;
}();

// Packs bytes [first, last) of a row of width dots into packed[0, last - first).
void PackBytes(const unsigned char *row, unsigned width, std::size_t first, std::size_t last,
               unsigned char *packed) {
    std::size_t k = first;
#if defined(THERMKIT_SSE2)
    // Sixteen whole dots per step: the compare marks the white ones, the
    // mask gathers them (dot 0 in bit 0), the table puts dot 0 on top.
    const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
    const __m128i black = _mm_set1_epi8(static_cast<char>(kBlackAtOrBelow ^ 0x80));
    for (; k + 2 <= last && (k + 2) * 8 <= width; k += 2) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + k * 8));
        const unsigned white =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(_mm_xor_si128(v, flip), black)));
        packed[k - first] = kReversedBits[white & 0xFF];
        packed[k + 1 - first] = kReversedBits[white >> 8];
    }
#endif
    for (; k < last; k++)
        packed[k - first] =
            PackByte(row + k * 8, std::min(8u, width - static_cast<unsigned>(k * 8)));
}

// Writes packed bytes [first, last) of the row, packing a stack chunk at a time.
void WritePacked(LabelSink &sink, const unsigned char *row, unsigned width, std::size_t first,
                 std::size_t last) {
    unsigned char chunk[512];
    while (first < last) {
        const std::size_t count = std::min(last - first, sizeof chunk);
        PackBytes(row, width, first, first + count, chunk);
        sink.Write(chunk, count);
        first += count;
    }
}

} // namespace

std::size_t PackRow(const unsigned char *row, unsigned width, unsigned char *packed) {
    const std::size_t bytes = (std::size_t{width} + 7) / 8;
    PackBytes(row, width, 0, bytes, packed);
    return bytes;
}

void OutputLine(FilterState &s, std::span<const unsigned char> row, PackedPage &packed) {
    const auto width = static_cast<unsigned>(row.size());
    const std::size_t bytes = (std::size_t{width} + 7) / 8;
    LabelSink &sink = *s.sink;

    switch (CurrentFamily(s)) {
    case Family::direct:
        WritePacked(sink, row.data(), width, 0, bytes);
        sink.Flush();
        break;
    case Family::paced:
        for (std::size_t k = 0; k < bytes; k += kDrainEvery) {
            WritePacked(sink, row.data(), width, k, k + 1);
            RefreshNow(s);
            WritePacked(sink, row.data(), width, k + 1, std::min(bytes, k + kDrainEvery));
        }
        sink.Flush();
        break;
    case Family::compressed:
        packed.size += PackRow(row.data(), width, packed.bytes.subspan(packed.size).data());
        break;
    case Family::none:
        break;
    }
}

void EndPage(FilterState &s) {
    if (InFamilies(s))
        s.sink->Print("%sPRINT 1,1%s", ENDFLAG, ENDFLAG);
    s.sink->Flush();
}
