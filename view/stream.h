// Decoder for the label command stream that thermfilter sends to the printer.
//
// A stream is a sequence of pages. Each page is
//
//   [prefix]    four raw bytes 1F 1B 1F FC (model 120 only), no terminator
//   commands    "SIZE ...", "REFERENCE ...", ... "CLS", each ending in CR LF
//   "BITMAP x,y,bytesPerRow,rows,mode,"   followed directly by the data:
//               mode 1: bytesPerRow x rows packed bytes, as they are;
//               mode 4: blocks of [4-byte little-endian length L][L bytes of
//               LZO1X], each decompressing alone to 4096 bytes (the last to
//               the remainder), ended by a length of 0
//   page end    CR LF "PRINT 1,1" CR LF
//
// A packed byte holds eight dots, the left-most in the most significant bit,
// 1 for white and 0 for black. A cancelled job may end a page early: its data
// then holds fewer whole rows than announced. Such a page is valid and marked
// `isShort`; anything else that does not fit the layout is malformed.
//
// Typical use:
//
//   thermview::ParseResult result = thermview::Parse(bytes);
//   if (!result.ok) { report(result.error); }
//   for (const thermview::Page &page : result.pages) {
//       std::vector<unsigned char> dots = thermview::Unpack(page);
//       ...
//   }
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace thermview {

// Largest packed bitmap a page may announce; larger pages are refused
// rather than allocated.
inline constexpr std::size_t kMaxBitmapBytes = std::size_t{256} << 20;

// Every mode-4 block but the last decompresses to exactly this many bytes.
inline constexpr std::size_t kBlockBytes = 4096;

// The bytes that model 120 sends before every page.
inline constexpr unsigned char kModel120Prefix[] = {0x1F, 0x1B, 0x1F, 0xFC};

// The 13 bytes that end every page.
inline constexpr std::string_view kPageEnd = "\r\nPRINT 1,1\r\n";

// The fields of "BITMAP x,y,bytesPerRow,rows,mode,".
struct BitmapHeader {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::uint32_t bytesPerRow = 0;
    std::uint32_t rows = 0;
    int mode = 0; // 1 raw rows, 4 compressed blocks; 0 until the command is read

    std::size_t WidthDots() const { return std::size_t{bytesPerRow} * 8; }
    // Packed bytes the header announces.
    std::size_t AnnouncedBytes() const { return std::size_t{bytesPerRow} * rows; }
};

// One compressed block of a mode-4 bitmap.
struct Block {
    std::size_t offset = 0;          // of its length field in the stream
    std::size_t compressedBytes = 0; // L
    std::size_t decompressedBytes = 0;
};

struct Page {
    std::size_t offset = 0;            // of the page's first byte in the stream
    std::vector<unsigned char> prefix; // raw bytes before "SIZE", empty for most models
    std::vector<std::string> commands; // setup commands in order, without CR LF
    BitmapHeader bitmap;
    std::size_t dataOffset = 0;        // of the first data byte after "BITMAP ...,"
    std::size_t dataBytes = 0;         // data bytes in the stream; mode 4: blocks and terminator
    std::vector<Block> blocks;         // mode 4 only
    std::vector<unsigned char> packed; // the rows received, bitmap.bytesPerRow bytes each
    bool isShort = false;              // fewer rows than announced (cancelled job)
    bool printed = false; // ended with "PRINT 1,1"; false only on a page cut by an error

    // Whole rows held in `packed`; the announced rows unless the page is short.
    std::size_t RowsReceived() const;
    // Whether the page holds any dot to draw.
    bool HasDots() const { return bitmap.bytesPerRow != 0 && RowsReceived() != 0; }
};

struct ParseResult {
    bool ok = false;
    // "page N, offset M: what is wrong" when !ok.
    std::string error;
    std::size_t errorOffset = 0;
    // Every page read; when !ok the last one is the page in which the
    // error was found, filled as far as it could be read (printed == false).
    std::vector<Page> pages;
};

// Parses a whole stream held in memory. Never throws for bad input; the
// allocation per page is bounded by maxBitmapBytes, and for raw data by the
// input itself. An empty stream is valid and has no pages.
ParseResult Parse(std::span<const unsigned char> stream,
                  std::size_t maxBitmapBytes = kMaxBitmapBytes);
ParseResult Parse(std::string_view stream, std::size_t maxBitmapBytes = kMaxBitmapBytes);

// Which way up a page's dots are drawn.
enum class View {
    // As the bitmap reaches the printer: its first row at the top, the
    // first dot of a row on the left. The filter turns a page in the
    // standard orientation by half, so such a label shows upside down.
    Received,
    // As the printed label reads: the received bitmap turned by 180
    // degrees, the turn that undoes the filter's standard half turn. The
    // stream does not say which orientation the job asked for, so every page
    // gets this turn: a page printed upside down on purpose reads upside
    // down, as it would on the label.
    Reading,
};

// The received rows as one byte per dot, 0x00 black and 0xFF white, rows of
// page.bitmap.WidthDots() bytes, page.RowsReceived() rows, drawn as view says.
std::vector<unsigned char> Unpack(const Page &page, View view = View::Received);

// The received rows packed as in page.packed, drawn as view says.
std::vector<unsigned char> PackedRows(const Page &page, View view);

// Write the received rows as a binary PBM (P4) or a 1-bit grayscale PNG,
// black dots black, drawn as view says. They return false and set *error
// when the file cannot be written or the page has no dots to show (width or
// height 0).
bool WritePbm(const Page &page, const std::string &path, std::string *error,
              View view = View::Received);
bool WritePng(const Page &page, const std::string &path, std::string *error,
              View view = View::Received);

} // namespace thermview
