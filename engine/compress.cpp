/*
 * Compresses a packed page and sends it to the printer. WriteCompressedPage has compressBitmap
 * turn memory.bina into memory.comp, block by block through the scratch areas kept in the filter
 * state, then writes the result and gives up both page buffers. compressBitmap does not check its
 * output's room, so comp must already hold CompressedStreamBound bytes.
 */
#include "compress.h"

#include <lzo/lzo1x.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

namespace {

// Data that does not compress grows a little: a full block can take 4096 + 256 + 64 + 3 = 4419
// bytes.
constexpr std::size_t kBlockBound = kCompressBlock + kCompressBlock / 16 + 64 + 3;

bool LzoReady() {
    // The static makes lzo_init run once; later calls reuse its result.
    static const bool ready = lzo_init() == LZO_E_OK;
    return ready;
}

// Writes the low byte first whatever the host's byte order: 300 becomes 2C 01 00 00.
void PutLength(unsigned char *at, lzo_uint length) {
    const auto value = static_cast<std::uint32_t>(length);
    at[0] = static_cast<unsigned char>(value);
    at[1] = static_cast<unsigned char>(value >> 8);
    at[2] = static_cast<unsigned char>(value >> 16);
    at[3] = static_cast<unsigned char>(value >> 24);
}

void ReleasePageStreams(PageMemory &memory) {
    PageBuffer().swap(memory.bina);
    PageBuffer().swap(memory.comp);
}

} // namespace

static_assert(kCompressOutSize >= kBlockBound);
static_assert(kCompressWorkSize >= LZO1X_1_MEM_COMPRESS);

std::size_t CompressedStreamBound(std::size_t size) {
    const std::size_t blocks = (size + kCompressBlock - 1) / kCompressBlock;
    // Each block adds up to 67 bytes of growth and a 4-byte length, and the closing zero takes 4
    // more. For 5000 bytes, two blocks: 5000 + 312 + 142 + 4 = 5458.
    return size + size / 16 + 71 * blocks + 4;
}

int compressBitmap(CompressScratch &scratch, const unsigned char *buffer, unsigned char *compress,
                   int size) {
    unsigned char *out = scratch.out;
    if (!LzoReady())
        size = 0; // no compressor: an empty page rather than a broken stream
    int position = 0;
    const unsigned char *input = buffer;
    // 5000 bytes go as blocks of 4096 and 904; remaining then falls below zero and ends the loop.
    for (int remaining = size; remaining > 0; remaining -= kCompressBlock) {
        const lzo_uint blockLength = remaining <= kCompressBlock ? remaining : kCompressBlock;
        lzo_uint outLength = 0;
        lzo1x_1_compress(input, blockLength, out, &outLength, scratch.wrkmem);
        PutLength(compress + position, outLength);
        memcpy(compress + position + 4, out, outLength);
        position += 4 + static_cast<int>(outLength);
        input += kCompressBlock;
    }
    memset(compress + position, 0, 4);
    return position + 4;
}

void WriteCompressedPage(FilterState &s, std::size_t packedBytes, PageMemory &memory) {
    if (!s.scratch)
        s.scratch = std::make_unique<CompressScratch>();
    // The span views comp's storage without copying it, so it shows what compressBitmap writes
    // next.
    const std::span<const unsigned char> stream(memory.comp);
    const int bufferSize = compressBitmap(*s.scratch, memory.bina.data(), memory.comp.data(),
                                          static_cast<int>(packedBytes));
    const std::size_t size = static_cast<std::size_t>(bufferSize);
    if (const std::size_t piece = Traits(s).streamChunk; piece == 0) {
        s.sink->Write(stream.data(), size);
    } else {
        // A stream of 100 bytes in pieces of 32 goes out as 32, 32, 32 and 4, with a refresh after
        // each.
        for (std::size_t i = 0; i < size; i += piece) {
            s.sink->Write(stream.data() + i, std::min(piece, size - i));
            RefreshNow(s);
        }
    }
    s.sink->Flush();
    ReleasePageStreams(memory);
}
