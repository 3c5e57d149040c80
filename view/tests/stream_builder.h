// Hand-made label command streams for the decoder's tests.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace thermview::test {

// The setup block of a plain page, from "SIZE" to "CLS", each with CR LF.
std::string SetupBlock();

// "BITMAP 0,0,bytesPerRow,rows,mode," with no terminator.
std::string Bitmap(std::size_t bytesPerRow, std::size_t rows, int mode);

// Packed rows with a varied but compressible pattern; `seed` varies it.
std::string Pattern(std::size_t bytes, unsigned seed = 1);

// One LZO1X-1 block of `data`, as the real compressor makes it.
std::string CompressBlock(std::string_view data);

// A block behind its 4-byte little-endian length.
std::string Frame(std::string_view block);

// The whole mode-4 data of `packed`: 4096-byte blocks, framed, then the zero length.
std::string Compressed(std::string_view packed);

inline constexpr std::string_view kTerminator{"\0\0\0\0", 4};

// A complete page: setup, header, data as given, page end.
std::string RawPage(std::size_t bytesPerRow, std::size_t rows, std::string_view data);
std::string CompressedPage(std::size_t bytesPerRow, std::size_t rows, std::string_view packed);

} // namespace thermview::test
