/*
 * Turns a label command stream held in memory into pages, and a page's packed rows into one byte
 * per dot. Parse builds a Parser for one run; Run opens a page and ParsePage takes it through
 * prefix, setup commands, BITMAP header, data and page end. These steps share pos_, the next
 * unread byte, and move it past what they accept, so they work only in that order. A step that
 * meets bad input calls Fail, and the false it returns travels up to Run, which stops and hands
 * back the pages so far. Unpack works later, from a Page alone.
 */
#include "stream.h"

#include <lzo/lzo1x.h>

#include <algorithm>
#include <cstdio>

namespace thermview {

namespace {

// The words a setup command may begin with; anything else is not ours.
constexpr std::string_view kCommandWords[] = {"SIZE", "REFERENCE", "DIRECTION", "GAP",   "BLINE",
                                              "SET",  "OFFSET",    "DENSITY",   "SPEED", "CLS"};

// No setup command comes near this; a longer line is garbage.
constexpr std::size_t kMaxCommandBytes = 256;

constexpr std::string_view kBitmapWord = "BITMAP ";

// The static local runs lzo_init at the first call and keeps its outcome, so a failed start is
// reported by later parses as well.
bool LzoReady() {
    static const bool ready = lzo_init() == LZO_E_OK;
    return ready;
}

std::string Hex(unsigned char byte) {
    // "0x", two digits and the closing NUL take 5 of the 8 bytes.
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", byte);
    return text;
}

bool IsCommandWord(std::string_view line) {
    // Without a space, find returns npos and substr keeps the whole line, which is how a bare
    // "CLS" matches. The comparison is exact, so "size 50 mm" is refused.
    const std::string_view word = line.substr(0, line.find(' '));
    return std::find(std::begin(kCommandWords), std::end(kCommandWords), word) !=
           std::end(kCommandWords);
}

// Walks the stream once, page by page; every check names the page and offset.
class Parser {
  public:
    Parser(std::span<const unsigned char> stream, std::size_t maxBitmapBytes)
        : in_(stream), maxBitmapBytes_(maxBitmapBytes) {}

    // Works once per Parser, because each way out moves result_ to the caller.
    ParseResult Run() {
        if (!LzoReady()) {
            result_.error = "the LZO library failed to initialise";
            return std::move(result_);
        }
        while (pos_ < in_.size()) {
            // The page joins the result before it is parsed: Fail takes the page number from the
            // vector's size, so the first page is 1, and a page that fails stays there with what
            // was read. The reference passed on stays valid because no page is added until
            // ParsePage returns.
            result_.pages.emplace_back();
            if (!ParsePage(result_.pages.back()))
                return std::move(result_);
        }
        result_.ok = true;
        return std::move(result_);
    }

  private:
    // Gives 0 for an offset at or past the end, where the plain unsigned subtraction could wrap to
    // a huge count.
    std::size_t Remaining(std::size_t at) const { return at < in_.size() ? in_.size() - at : 0; }

    // True when the bytes at `at` are `text`.
    bool StartsWith(std::size_t at, std::string_view text) const {
        // std::equal takes its count from `text` alone, so without this test it would read past
        // the end of the stream.
        if (Remaining(at) < text.size())
            return false;
        return std::equal(
            text.begin(), text.end(), in_.begin() + static_cast<std::ptrdiff_t>(at),
            [](char c, unsigned char b) { return static_cast<unsigned char>(c) == b; });
    }

    // True when the stream ends at `at` partway through `text`.
    bool EndsInside(std::size_t at, std::string_view text) const {
        // With nothing left the empty text matches, so a stream that stops exactly at `at` counts
        // as ending inside. Callers try StartsWith first and use this to tell a cut stream from
        // wrong bytes.
        const std::size_t left = Remaining(at);
        return left < text.size() && StartsWith(at, text.substr(0, left));
    }

    // Records the error in the current page; returns false for the caller to pass on.
    bool Fail(std::size_t offset, const std::string &message) {
        result_.error = "page " + std::to_string(result_.pages.size()) + ", offset " +
                        std::to_string(offset) + ": " + message;
        result_.errorOffset = offset;
        return false;
    }

    // Prefix, setup commands, BITMAP header, data and page end of one page.
    bool ParsePage(Page &page) {
        page.offset = pos_;
        // The array has no closing NUL, so the view needs its length from sizeof.
        const std::string_view prefix(reinterpret_cast<const char *>(kModel120Prefix),
                                      sizeof kModel120Prefix);
        if (StartsWith(pos_, prefix)) {
            page.prefix.assign(std::begin(kModel120Prefix), std::end(kModel120Prefix));
            pos_ += prefix.size();
        } else if (EndsInside(pos_, prefix)) {
            return Fail(in_.size(), "the stream ends inside the page prefix");
        }
        // This only looks. ParseCommand consumes the command in the loop below, so SIZE also lands
        // in page.commands.
        if (!StartsWith(pos_, "SIZE ")) {
            // Must come before the message below reads in_[pos_]: a stream that ends right after
            // the prefix has no byte there.
            if (EndsInside(pos_, "SIZE "))
                return Fail(in_.size(), "the stream ends inside the first command");
            return Fail(pos_,
                        "expected a page to begin with \"SIZE\", found byte " + Hex(in_[pos_]));
        }
        // Each round moves pos_ past a whole command or fails, so the loop must end.
        while (!StartsWith(pos_, kBitmapWord)) {
            if (EndsInside(pos_, kBitmapWord))
                return Fail(in_.size(), "the stream ends inside a command");
            if (!ParseCommand(page))
                return false;
        }
        if (!ParseBitmapHeader(page))
            return false;
        page.dataOffset = pos_;
        // ParseBitmapHeader lets only modes 1 and 4 through, so whatever is not 1 holds blocks.
        // Both readers leave pos_ at the page end, which makes the difference below the size of
        // the data.
        if (!(page.bitmap.mode == 1 ? ParseRawData(page) : ParseBlocks(page)))
            return false;
        page.dataBytes = pos_ - page.dataOffset;
        return ParsePageEnd(page);
    }

    // One setup command up to its CR LF, printable ASCII with a known first word.
    bool ParseCommand(Page &page) {
        const std::size_t start = pos_;
        for (std::size_t at = start;; at++) {
            if (at == in_.size())
                return Fail(at, "the stream ends inside a command");
            // A command of 256 bytes still passes, as its CR sits at start + 256. With another
            // printable byte there, the next round fails.
            if (at - start > kMaxCommandBytes)
                return Fail(start, "a command runs past " + std::to_string(kMaxCommandBytes) +
                                       " bytes without CR LF");
            const unsigned char byte = in_[at];
            if (byte == '\r') {
                if (at + 1 == in_.size())
                    return Fail(in_.size(), "the stream ends inside a command");
                if (in_[at + 1] != '\n')
                    return Fail(at + 1, "CR not followed by LF");
                std::string line(reinterpret_cast<const char *>(in_.data()) + start, at - start);
                // By now each byte of the line is known to be printable, so the message can quote
                // it as it stands.
                if (!IsCommandWord(line))
                    return Fail(start, "unknown command \"" + line + "\"");
                page.commands.push_back(std::move(line));
                pos_ = at + 2;
                return true;
            }
            if (byte < 0x20 || byte > 0x7E)
                return Fail(at, "unexpected byte " + Hex(byte) + " in a command");
        }
    }

    // Reads a decimal field of "BITMAP" and the comma behind it.
    bool ParseField(int index, bool mayBeNegative, std::uint64_t limit, std::int64_t *value) {
        static constexpr const char *kNames[] = {"x", "y", "bytes per row", "rows", "mode"};
        const std::string what = std::string("BITMAP field ") + kNames[index];
        const std::size_t start = pos_;
        bool negative = false;
        if (mayBeNegative && pos_ < in_.size() && in_[pos_] == '-') {
            negative = true;
            pos_++;
        }
        std::uint64_t magnitude = 0;
        std::size_t digits = 0;
        for (; pos_ < in_.size() && in_[pos_] >= '0' && in_[pos_] <= '9'; pos_++, digits++) {
            // Testing the limit after each digit keeps this from overflowing: the largest limit
            // passed in is 2^40, and ten times that plus 9 is far below 2^64.
            magnitude = magnitude * 10 + (in_[pos_] - '0');
            if (magnitude > limit)
                return Fail(start, what + " is too large");
        }
        // The loop may have stopped at the end of the stream, so this comes before in_[pos_] is
        // read again.
        if (pos_ == in_.size())
            return Fail(pos_, "the stream ends inside the BITMAP command");
        // The digit count catches an empty field and a lone minus, as in "-,".
        if (digits == 0 || in_[pos_] != ',')
            return Fail(pos_, what + " is not a number followed by a comma");
        pos_++;
        *value =
            negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
        return true;
    }

    // "BITMAP x,y,bytesPerRow,rows,mode," with the size checked against the limit.
    bool ParseBitmapHeader(Page &page) {
        const std::size_t start = pos_;
        pos_ += kBitmapWord.size();
        constexpr std::uint64_t kCoordinateLimit = std::uint64_t{1} << 40;
        std::int64_t bytesPerRow = 0, rows = 0, mode = 0;
        BitmapHeader &header = page.bitmap;
        // The || chain stops at the first field that fails, so fields are read in stream order and
        // that field's error stands.
        if (!ParseField(0, true, kCoordinateLimit, &header.x) ||
            !ParseField(1, true, kCoordinateLimit, &header.y) ||
            !ParseField(2, false, UINT32_MAX, &bytesPerRow) ||
            !ParseField(3, false, UINT32_MAX, &rows) || !ParseField(4, false, 1000, &mode))
            return false;
        // The limits passed above make these casts lossless: 2^32 - 1 for the sizes and 1000 for
        // the mode.
        header.bytesPerRow = static_cast<std::uint32_t>(bytesPerRow);
        header.rows = static_cast<std::uint32_t>(rows);
        header.mode = static_cast<int>(mode);
        if (header.mode != 1 && header.mode != 4)
            return Fail(start, "unsupported bitmap mode " + std::to_string(header.mode));
        // 32-bit factors cannot overflow a 64-bit product.
        const std::uint64_t announced = std::uint64_t{header.bytesPerRow} * header.rows;
        // Refusing here, before the data is read, bounds page.packed, since neither data reader
        // stores more than the announced bytes.
        if (announced > maxBitmapBytes_)
            return Fail(start, "BITMAP announces " + std::to_string(announced) +
                                   " bytes, more than the limit of " +
                                   std::to_string(maxBitmapBytes_));
        return true;
    }

    // Mode 1: the announced bytes then the page end; or, for a cancelled job,
    // fewer whole rows then the page end.
    bool ParseRawData(Page &page) {
        const std::size_t start = pos_;
        const std::size_t announced = page.bitmap.AnnouncedBytes();
        const std::size_t available = Remaining(start);
        std::size_t length = announced;
        // The data may hold the page-end bytes by chance, so the full length wins.
        if (!(available >= announced && StartsWith(start + announced, kPageEnd))) {
            const std::size_t row = page.bitmap.bytesPerRow;
            bool found = false;
            // Tries the page end at row starts only, earliest first. With 4 bytes per row, 9 rows
            // announced and 8 bytes sent, k = 0 and 1 find data and k = 2 finds the page end, so
            // length becomes 8. k = 0 covers a job cancelled before its first row.
            for (std::size_t k = 0; row > 0 && k < page.bitmap.rows && k * row < available; k++) {
                if (StartsWith(start + k * row, kPageEnd)) {
                    length = k * row;
                    page.isShort = true;
                    found = true;
                    break;
                }
            }
            if (!found) {
                // Keep the whole rows that did arrive for whoever shows the failed page.
                const std::size_t rows = row > 0 ? std::min(available, announced) / row : 0;
                page.packed.assign(in_.begin() + static_cast<std::ptrdiff_t>(start),
                                   in_.begin() + static_cast<std::ptrdiff_t>(start + rows * row));
                // A page end cut partway is reported first. The two messages after it separate
                // data that stopped early from data followed by something else.
                if (available >= announced && EndsInside(start + announced, kPageEnd))
                    return Fail(in_.size(), "the stream ends before the page end");
                if (available < announced)
                    return Fail(in_.size(), "the stream ends inside the bitmap data (" +
                                                std::to_string(available) + " of " +
                                                std::to_string(announced) + " bytes)");
                return Fail(start + announced, "no page end after the " +
                                                   std::to_string(announced) +
                                                   " announced bytes of bitmap data");
            }
        }
        page.packed.assign(in_.begin() + static_cast<std::ptrdiff_t>(start),
                           in_.begin() + static_cast<std::ptrdiff_t>(start + length));
        // Stops in front of the page end, which ParsePageEnd matches again and consumes.
        pos_ = start + length;
        return true;
    }

    // Mode 4: length-framed LZO1X blocks up to a zero length.
    bool ParseBlocks(Page &page) {
        const std::size_t announced = page.bitmap.AnnouncedBytes();
        std::size_t total = 0;
        for (;;) {
            const std::size_t at = pos_;
            const std::string name = "block " + std::to_string(page.blocks.size());
            // Applies after the last block too: the closing zero length may not be left out.
            if (Remaining(at) < 4)
                return Fail(in_.size(), "the stream ends inside the compressed bitmap");
            // Lowest byte first: 2C 01 00 00 gives 44 + 256 = 300. Widening each byte before the
            // shift keeps a last byte of 0x80 or more out of the sign bit of an int.
            const std::size_t length = std::size_t{in_[at]} | std::size_t{in_[at + 1]} << 8 |
                                       std::size_t{in_[at + 2]} << 16 |
                                       std::size_t{in_[at + 3]} << 24;
            if (length == 0) {
                pos_ = at + 4;
                break;
            }
            // Whether a block had to be full shows only when another follows. A bitmap of 5278
            // bytes comes as 4096 and 1182, and a block after the 1182 is refused here.
            if (!page.blocks.empty() && page.blocks.back().decompressedBytes != kBlockBytes)
                return Fail(at, name + " follows a block of fewer than " +
                                    std::to_string(kBlockBytes) + " bytes");
            // Keeps the decompressor from being told of more input than the stream holds.
            if (length > Remaining(at + 4))
                return Fail(at, name + " announces " + std::to_string(length) +
                                    " bytes, but the stream ends after " +
                                    std::to_string(Remaining(at + 4)));
            // Past this test total is below announced, so the subtraction further down cannot
            // wrap.
            if (total == announced)
                return Fail(at, name + " lies past the announced " + std::to_string(announced) +
                                    " bytes");
            // Goes in as the room in block_ and comes back as the bytes written. LZO1X
            // decompression needs no work memory, hence the nullptr.
            lzo_uint produced = block_.size();
            const int status = lzo1x_decompress_safe(in_.data() + at + 4, length, block_.data(),
                                                     &produced, nullptr);
            if (status == LZO_E_OUTPUT_OVERRUN)
                return Fail(at, name + " decompresses to more than " + std::to_string(kBlockBytes) +
                                    " bytes");
            if (status == LZO_E_INPUT_NOT_CONSUMED)
                return Fail(at, name + " holds bytes after the end of its LZO data");
            if (status != LZO_E_OK)
                return Fail(at, name + " is not valid LZO1X data (error " + std::to_string(status) +
                                    ")");
            if (produced == 0)
                return Fail(at, name + " decompresses to no bytes");
            if (produced > announced - total)
                return Fail(at, name + " decompresses to " + std::to_string(produced) +
                                    " bytes, past the announced " + std::to_string(announced));
            total += produced;
            // packed grows by what was really decompressed, so a large announced size alone
            // allocates nothing.
            page.packed.insert(page.packed.end(), block_.begin(),
                               block_.begin() + static_cast<std::ptrdiff_t>(produced));
            page.blocks.push_back({at, length, produced});
            pos_ = at + 4 + length;
        }
        // Being short of the announced size implies bytesPerRow is not 0, so the remainder is
        // defined. With 26 bytes per row, stopping at 4096 fails with 14 bytes over, while 5200
        // passes as 200 rows. pos_ - 4 is the offset of the closing zero length.
        if (total < announced) {
            // A cancelled job stops between rows, so a short page holds whole rows.
            if (total % page.bitmap.bytesPerRow != 0)
                return Fail(pos_ - 4, "the compressed bitmap ends inside a row (" +
                                          std::to_string(total) + " bytes in rows of " +
                                          std::to_string(page.bitmap.bytesPerRow) + ")");
            page.isShort = true;
        }
        return true;
    }

    // CR LF "PRINT 1,1" CR LF.
    bool ParsePageEnd(Page &page) {
        // After raw data this is sure to match, since ParseRawData has already found the page end;
        // after blocks it is the first look.
        if (StartsWith(pos_, kPageEnd)) {
            pos_ += kPageEnd.size();
            page.printed = true;
            return true;
        }
        if (EndsInside(pos_, kPageEnd))
            return Fail(in_.size(), "the stream ends inside the page end");
        return Fail(pos_, "expected the page end, CR LF \"PRINT 1,1\" CR LF");
    }

    // Borrowed: the caller's bytes must stay in place until Run returns. The pages hold copies.
    std::span<const unsigned char> in_;
    std::size_t maxBitmapBytes_;
    std::size_t pos_ = 0;
    // Scratch space reused for each block; its size is also the most a block may decompress to.
    std::vector<unsigned char> block_ = std::vector<unsigned char>(kBlockBytes);
    ParseResult result_;
};

} // namespace

// A page of zero width has no bytes to count, so it reports the announced rows instead of dividing
// by 0. A mode 4 page cut by an error may hold part of a row, which the division drops.
std::size_t Page::RowsReceived() const {
    if (bitmap.bytesPerRow == 0)
        return bitmap.rows;
    return packed.size() / bitmap.bytesPerRow;
}

ParseResult Parse(std::span<const unsigned char> stream, std::size_t maxBitmapBytes) {
    return Parser(stream, maxBitmapBytes).Run();
}

// Views the same bytes as unsigned without copying them and leaves the work to the other overload.
ParseResult Parse(std::string_view stream, std::size_t maxBitmapBytes) {
    return Parse(std::span(reinterpret_cast<const unsigned char *>(stream.data()), stream.size()),
                 maxBitmapBytes);
}

std::vector<unsigned char> Unpack(const Page &page, View view) {
    const std::size_t rowBytes = page.bitmap.bytesPerRow;
    // Comes to 0 for zero width whatever the row count, and never exceeds packed.size(), which
    // keeps packed[i] in range.
    const std::size_t bytes = rowBytes * page.RowsReceived();
    std::vector<unsigned char> dots(bytes * 8);
    // The mask starts at 0x80, the left-most dot: 0x0F gives four black dots, then four white
    // ones.
    for (std::size_t i = 0; i < bytes; i++)
        for (int bit = 0; bit < 8; bit++)
            dots[i * 8 + bit] = (page.packed[i] & (0x80 >> bit)) ? 0xFF : 0x00;
    // Rows follow each other whole: the half turn reverses the dots' order.
    if (view == View::Reading)
        std::reverse(dots.begin(), dots.end());
    return dots;
}

} // namespace thermview
