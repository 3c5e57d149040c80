// The printer application's PNG reader: any file is read within the image
// limits, whole or shrunk as it is read, or refused with why. The mutator
// fixes every chunk's CRC after libFuzzer's changes, so that they reach the
// chunks' contents instead of stopping at libpng's checksum test.
#include "image_check.h"

#include <zlib.h>

#include <cstdint>
#include <cstring>

extern "C" __attribute__((weak)) std::size_t LLVMFuzzerMutate(std::uint8_t *data, std::size_t size,
                                                              std::size_t maxSize);

namespace {

std::uint32_t Get32(const std::uint8_t *p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

void Put32(std::uint8_t *p, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

} // namespace

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t *data, std::size_t size,
                                               std::size_t maxSize, unsigned int) {
    size = LLVMFuzzerMutate(data, size, maxSize);
    // Signature, then length, type, data and CRC of each chunk.
    for (std::size_t at = 8; at + 12 <= size;) {
        const std::size_t length = Get32(data + at);
        if (length > size - at - 12)
            break;
        Put32(data + at + 8 + length,
              static_cast<std::uint32_t>(crc32(0, data + at + 4, static_cast<uInt>(length + 4))));
        at += 12 + length;
    }
    return size;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static thermfuzz::MemFile file("png");
    file.Assign(data, size);
    thermfuzz::CheckImageReader(file, thermkit::app::ReadPng);
    return 0;
}
