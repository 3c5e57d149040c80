/*
 * Builds label streams for the tests, from single pieces up to whole pages. RawPage and
 * CompressedPage join setup commands, BITMAP header, data and page end in the order Parse expects;
 * Compressed cuts its data into blocks and passes each through CompressBlock and then Frame.
 * Nothing here checks the data against the announced size, so a test can also build short pages.
 */
#include "stream_builder.h"

#include "stream.h"

#include <lzo/lzo1x.h>

#include <stdexcept>
#include <vector>

namespace thermview::test {

std::string SetupBlock() {
    return "SIZE 50 mm,30 mm\r\nREFERENCE 0,0\r\nDIRECTION 0,0\r\nSET TEAR ON\r\n"
           "OFFSET 0 mm\r\nCLS\r\n";
}

std::string Bitmap(std::size_t bytesPerRow, std::size_t rows, int mode) {
    return "BITMAP 0,0," + std::to_string(bytesPerRow) + "," + std::to_string(rows) + "," +
           std::to_string(mode) + ",";
}

std::string Pattern(std::size_t bytes, unsigned seed) {
    // Runs of white with black strokes, like a label; never CR, so it cannot
    // look like a page end unless a test puts one there.
    std::string data(bytes, '\xFF');
    unsigned state = seed;
    for (std::size_t i = 0; i < bytes; i++) {
        // Unsigned arithmetic wraps, so a seed gives the same bytes on each run. Two bits of the
        // state pick about a quarter of the bytes, and the mask clears the low four bits, which
        // are set in part in CR (0x0D).
        state = state * 1103515245u + 12345u;
        if ((state >> 16) % 4 == 0)
            data[i] = static_cast<char>((state >> 8) & 0xF0);
    }
    return data;
}

std::string CompressBlock(std::string_view data) {
    static const bool ready = lzo_init() == LZO_E_OK;
    if (!ready)
        throw std::runtime_error("lzo_init failed");
    std::vector<unsigned char> work(LZO1X_1_MEM_COMPRESS);
    // LZO1X can enlarge data it cannot compress. This is its usual worst case: 4096 + 256 + 67 =
    // 4419 bytes for a full block.
    std::string out(data.size() + data.size() / 16 + 64 + 3, '\0');
    lzo_uint length = 0;
    lzo1x_1_compress(reinterpret_cast<const unsigned char *>(data.data()), data.size(),
                     reinterpret_cast<unsigned char *>(out.data()), &length, work.data());
    out.resize(length);
    return out;
}

std::string Frame(std::string_view block) {
    std::string framed;
    // Lowest byte first: a block of 1280 bytes, 0x500, is preceded by 00 05 00 00.
    for (int shift = 0; shift < 32; shift += 8)
        framed += static_cast<char>((block.size() >> shift) & 0xFF);
    framed += block;
    return framed;
}

std::string Compressed(std::string_view packed) {
    std::string stream;
    // substr shortens the last piece by itself, and empty data gives just kTerminator.
    for (std::size_t at = 0; at < packed.size(); at += kBlockBytes)
        stream += Frame(CompressBlock(packed.substr(at, kBlockBytes)));
    return stream + std::string(kTerminator);
}

std::string RawPage(std::size_t bytesPerRow, std::size_t rows, std::string_view data) {
    return SetupBlock() + Bitmap(bytesPerRow, rows, 1) + std::string(data) + std::string(kPageEnd);
}

std::string CompressedPage(std::size_t bytesPerRow, std::size_t rows, std::string_view packed) {
    return SetupBlock() + Bitmap(bytesPerRow, rows, 4) + Compressed(packed) + std::string(kPageEnd);
}

} // namespace thermview::test
