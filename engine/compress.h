// Compressed bitmap stream: the packed page in LZO1X-1 blocks of 4096 bytes,
// each behind its little-endian length, closed by a zero length.
#pragma once

#include "state.h"

#include <cstddef>

inline constexpr int kCompressBlock = 4096;

// The largest stream compressBitmap can produce for size packed bytes.
std::size_t CompressedStreamBound(std::size_t size);

// Compresses size bytes of buffer into compress with the scratch areas;
// returns the stream length.
int compressBitmap(CompressScratch &scratch, const unsigned char *buffer, unsigned char *compress,
                   int size);

// The page write of the compressed family: compresses the packedBytes of
// memory.bina into memory.comp, sends the stream (in one piece for model
// 100, in drained 32-byte chunks for the others), flushes, and releases the
// page's packed and stream buffers.
void WriteCompressedPage(FilterState &s, std::size_t packedBytes, PageMemory &memory);
