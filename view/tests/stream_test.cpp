/*
 * Tests the parsing of label command streams and the expansion of packed rows to one byte per dot.
 * Most tests join pieces from the stream builder, pass them to Parse and compare pages, offsets
 * and packed rows with the same pieces. They tell apart complete pages, short pages that are still
 * valid, and malformed streams, which keep the pages read before the fault. The last tests pass
 * pages to Unpack. Only constants are shared, so the tests can run in any order.
 */
#include "stream.h"
#include "stream_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace thermview {
namespace {

using test::Bitmap;
using test::CompressBlock;
using test::Compressed;
using test::CompressedPage;
using test::Frame;
using test::kTerminator;
using test::Pattern;
using test::RawPage;
using test::SetupBlock;

// Each char is converted to unsigned char, so -1 becomes 0xFF and the result can be compared with
// Page::packed. The view's length decides the size, so zero bytes inside it are kept.
std::vector<unsigned char> Bytes(std::string_view text) {
    return std::vector<unsigned char>(text.begin(), text.end());
}

const std::string kEnd(kPageEnd);
const std::string kPrefix(reinterpret_cast<const char *>(kModel120Prefix), 4);

TEST(ParseStream, RawPageGivesItsCommandsBitmapFieldsAndRows) {
    // 50 bytes by 24 rows are 1200 bytes, exactly what the header announces, so the page is not
    // short. The values 0, 7, 50 and 24 all differ, so two swapped fields would show.
    const std::string rows = Pattern(50 * 24);
    const std::string stream = "SIZE 50 mm,30 mm\r\nREFERENCE 0,0\r\nDIRECTION 0,0\r\n"
                               "GAP 3.0 mm,0.0 mm\r\nSET TEAR ON\r\nOFFSET 0 mm\r\nDENSITY 8\r\n"
                               "SPEED 4\r\nSET RIBBON OFF\r\nCLS\r\nBITMAP 0,7,50,24,1," +
                               rows + kEnd;

    const ParseResult result = Parse(stream);

    ASSERT_TRUE(result.ok) << result.error;
    ASSERT_EQ(result.pages.size(), 1u);
    const Page &page = result.pages[0];
    EXPECT_TRUE(page.prefix.empty());
    EXPECT_EQ(page.commands,
              (std::vector<std::string>{"SIZE 50 mm,30 mm", "REFERENCE 0,0", "DIRECTION 0,0",
                                        "GAP 3.0 mm,0.0 mm", "SET TEAR ON", "OFFSET 0 mm",
                                        "DENSITY 8", "SPEED 4", "SET RIBBON OFF", "CLS"}));
    EXPECT_EQ(page.bitmap.x, 0);
    EXPECT_EQ(page.bitmap.y, 7);
    EXPECT_EQ(page.bitmap.bytesPerRow, 50u);
    EXPECT_EQ(page.bitmap.rows, 24u);
    EXPECT_EQ(page.bitmap.mode, 1);
    EXPECT_EQ(page.bitmap.WidthDots(), 400u);
    // The data starts behind the comma after the mode: "BITMAP " has 7 characters and
    // "0,7,50,24,1," has 12, together 19.
    EXPECT_EQ(page.dataOffset, stream.find("BITMAP") + 19);
    EXPECT_EQ(page.dataBytes, rows.size());
    EXPECT_EQ(page.packed, Bytes(rows));
    EXPECT_TRUE(page.blocks.empty());
    EXPECT_FALSE(page.isShort);
    EXPECT_TRUE(page.printed);
    EXPECT_EQ(page.RowsReceived(), 24u);
}

TEST(ParseStream, Model120PrefixIsKeptApartFromTheCommands) {
    const std::string stream = kPrefix + RawPage(2, 2, Pattern(4));

    const ParseResult result = Parse(stream);

    ASSERT_TRUE(result.ok) << result.error;
    ASSERT_EQ(result.pages.size(), 1u);
    EXPECT_EQ(result.pages[0].prefix, (std::vector<unsigned char>{0x1F, 0x1B, 0x1F, 0xFC}));
    EXPECT_EQ(result.pages[0].commands.front(), "SIZE 50 mm,30 mm");
}

TEST(ParseStream, CompressedPageJoinsBlocksOf4096BytesAndTheRemainder) {
    struct Case {
        std::size_t bytesPerRow, rows;
        std::vector<std::size_t> blockSizes;
    };
    // One small block, one exactly full, one byte over, and several: 50 * 200 = 10000 bytes are
    // 4096 + 4096 + 1808. A full last block is not followed by an empty one.
    const Case cases[] = {
        {10, 1, {10}},
        {64, 64, {4096}},
        {4097, 1, {4096, 1}},
        {50, 200, {4096, 4096, 1808}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytesPerRow * c.rows);
        const std::string packed = Pattern(c.bytesPerRow * c.rows, 7);
        const std::string stream = CompressedPage(c.bytesPerRow, c.rows, packed);

        const ParseResult result = Parse(stream);

        ASSERT_TRUE(result.ok) << result.error;
        const Page &page = result.pages.at(0);
        EXPECT_EQ(page.packed, Bytes(packed));
        EXPECT_FALSE(page.isShort);
        // dataBytes counts the data as sent, with each block's 4-byte length and the closing zero
        // length.
        EXPECT_EQ(page.dataBytes, Compressed(packed).size());
        ASSERT_EQ(page.blocks.size(), c.blockSizes.size());
        std::size_t at = page.dataOffset;
        // A block's offset is that of its 4-byte length, so the next block lies 4 +
        // compressedBytes further on. Compressing the same slice again gives the expected size,
        // and substr shortens the last slice by itself.
        for (std::size_t i = 0; i < page.blocks.size(); i++) {
            const std::string block = CompressBlock(packed.substr(i * kBlockBytes, kBlockBytes));
            EXPECT_EQ(page.blocks[i].offset, at);
            EXPECT_EQ(page.blocks[i].compressedBytes, block.size());
            EXPECT_EQ(page.blocks[i].decompressedBytes, c.blockSizes[i]);
            at += 4 + block.size();
        }
    }
}

TEST(ParseStream, BitmapWithoutRowsIsACompletePageInBothModes) {
    // Either 0 rows or 0 bytes per row announce 0 bytes. Nothing is missing then, so the page
    // counts as complete, not short.
    for (const std::string &stream :
         {RawPage(50, 0, ""), CompressedPage(50, 0, ""), RawPage(0, 240, "")}) {
        SCOPED_TRACE(stream);
        const ParseResult result = Parse(stream);
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_TRUE(result.pages.at(0).packed.empty());
        EXPECT_FALSE(result.pages.at(0).isShort);
        EXPECT_TRUE(result.pages.at(0).printed);
    }
}

TEST(ParseStream, PagesFollowOneAnotherAtTheirOffsets) {
    // The first page owns the prefix: its offset is 0, not 4, and the second page starts at
    // first.size(), prefix included. The second page's 4800 bytes take two blocks, 4096 and 704.
    const std::string first = kPrefix + RawPage(3, 5, Pattern(15, 1));
    const std::string second = CompressedPage(40, 120, Pattern(4800, 2));
    const std::string third = RawPage(1, 1, "\x7F");

    const ParseResult result = Parse(first + second + third);

    ASSERT_TRUE(result.ok) << result.error;
    ASSERT_EQ(result.pages.size(), 3u);
    EXPECT_EQ(result.pages[0].offset, 0u);
    EXPECT_EQ(result.pages[1].offset, first.size());
    EXPECT_EQ(result.pages[2].offset, first.size() + second.size());
    EXPECT_EQ(result.pages[0].prefix.size(), 4u);
    EXPECT_TRUE(result.pages[1].prefix.empty());
    EXPECT_EQ(result.pages[1].packed, Bytes(Pattern(4800, 2)));
    EXPECT_EQ(result.pages[2].packed, Bytes("\x7F"));
}

TEST(ParseStream, EmptyStreamIsValidAndHasNoPages) {
    const ParseResult result = Parse(std::string_view());
    EXPECT_TRUE(result.ok);
    EXPECT_TRUE(result.pages.empty());
}

TEST(ParseStream, CancelledJobsShortPagesAreValidAndFlagged) {
    struct Case {
        const char *name;
        std::string stream;
        std::size_t rowsReceived;
    };
    const std::string rows = Pattern(3 * 20, 3);
    // The cases announce more rows than they carry, but stop on a row boundary and have their page
    // end. Of 20 rows of 3 bytes, 9 bytes are 3 rows and 57 are 19. In the last case 8200 bytes
    // are 82 rows of 100, sent as blocks of 4096, 4096 and 8.
    const Case cases[] = {
        {"raw, 3 of 20 rows", SetupBlock() + Bitmap(3, 20, 1) + rows.substr(0, 9) + kEnd, 3},
        {"raw, no row", SetupBlock() + Bitmap(3, 20, 1) + kEnd, 0},
        {"raw, all but one row", SetupBlock() + Bitmap(3, 20, 1) + rows.substr(0, 57) + kEnd, 19},
        {"compressed, 3 of 20 rows",
         SetupBlock() + Bitmap(3, 20, 4) + Compressed(rows.substr(0, 9)) + kEnd, 3},
        {"compressed, no row", SetupBlock() + Bitmap(3, 20, 4) + std::string(kTerminator) + kEnd,
         0},
        {"compressed, 2 of 3 blocks",
         SetupBlock() + Bitmap(100, 100, 4) + Compressed(Pattern(8200).substr(0, 8200)) + kEnd, 82},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ParseResult result = Parse(c.stream);
        ASSERT_TRUE(result.ok) << result.error;
        const Page &page = result.pages.at(0);
        EXPECT_TRUE(page.isShort);
        EXPECT_TRUE(page.printed);
        EXPECT_EQ(page.RowsReceived(), c.rowsReceived);
        EXPECT_EQ(page.packed.size(), c.rowsReceived * page.bitmap.bytesPerRow);
    }
}

TEST(ParseStream, RawDataHoldingThePageEndBytesIsReadAtItsFullLength) {
    const std::string end(kPageEnd);
    struct Case {
        const char *name;
        std::string data; // 4 rows of 13 bytes
    };
    // The page end is 13 bytes long, so here it can fill exactly one row and look like the end of
    // a short page. The announced 52 bytes must therefore be tried first. A plain search from the
    // front would end the first case at 0 rows.
    const Case cases[] = {
        {"as the first row", end + Pattern(39)},
        {"at a later row boundary", Pattern(26) + end + Pattern(13)},
        {"across two rows", Pattern(20) + end + Pattern(19)},
        {"as the last row", Pattern(39) + end},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.data.size(), 52u);
        // A second page follows, so a wrong length for the first would spoil it too. Its single
        // zero byte needs the explicit length 1, as a view of the bare literal would be empty.
        const ParseResult result =
            Parse(RawPage(13, 4, c.data) + RawPage(1, 1, std::string_view("\0", 1)));
        ASSERT_TRUE(result.ok) << result.error;
        ASSERT_EQ(result.pages.size(), 2u);
        EXPECT_FALSE(result.pages[0].isShort);
        EXPECT_EQ(result.pages[0].packed, Bytes(c.data));
    }
}

TEST(ParseStream, ShortRawPageEndsAtTheEarliestRowBoundaryBeforeAPageEnd) {
    // With one byte per row every offset is a row boundary, so the next
    // page's own end would also fit; only the earliest one is right.
    const std::string first = SetupBlock() + Bitmap(1, 1000, 1) + "\x01\x02\x03" + kEnd;
    // No page end lies 1000 bytes into the first page's data, so row boundaries are tried, and its
    // own end fits after 3 bytes. Taking this page's end instead would swallow it and leave one
    // page, not two.
    const std::string second = RawPage(2, 3, Pattern(6, 9));

    const ParseResult result = Parse(first + second);

    ASSERT_TRUE(result.ok) << result.error;
    ASSERT_EQ(result.pages.size(), 2u);
    EXPECT_TRUE(result.pages[0].isShort);
    EXPECT_EQ(result.pages[0].packed, Bytes("\x01\x02\x03"));
    EXPECT_EQ(result.pages[1].offset, first.size());
    EXPECT_FALSE(result.pages[1].isShort);
}

TEST(ParseStream, MalformedStreamsAreRefusedWithThePageAndOffset) {
    struct Case {
        const char *name;
        std::string stream;
        std::size_t offset;
        const char *says;
    };
    // Both headers announce 2 * 3 = 6 bytes, raw in head1 and compressed in head4, which the 6
    // bytes of data fill exactly.
    const std::string head1 = SetupBlock() + Bitmap(2, 3, 1);
    const std::string head4 = SetupBlock() + Bitmap(2, 3, 4);
    const std::string data = Pattern(6);
    const std::string block = Frame(CompressBlock(data));
    const std::string page = RawPage(2, 3, data);
    const std::string big4 = SetupBlock() + Bitmap(4096, 2, 4);
    const std::string shortBlock = Frame(CompressBlock(Pattern(4095)));
    // One literal, then a match reaching far before the start of the output.
    const std::string lookbehind("\x12"
                                 "A"
                                 "\x7F\xFF\x11\x00\x00",
                                 7);
    // An LZO1X block closes with a 3-byte end marker. Without it the data is all there, but the
    // block is unfinished.
    const std::string noEndMarker = CompressBlock(data).substr(0, CompressBlock(data).size() - 3);
    // 65536 * 65536 is 4294967296, which is 0 in 32-bit arithmetic, so the size must be computed
    // wider to be refused.
    const std::string huge = SetupBlock() + Bitmap(65536, 65536, 1);
    // 16384 * 16384 is 268435456 bytes. The case using it expects the error about missing data, so
    // the default limit must let this size through.
    const std::string large = SetupBlock() + Bitmap(16384, 16384, 1);

    // A stream that stops too early is reported at its end, a bad block at its 4-byte length, and
    // a bad header field at the field: "BITMAP 0,0," has 11 characters. "SIZE 50 mm,30 mm" has 16,
    // so a second command starts at 18, and a bare CR is reported at 17, just behind it. Some
    // literals are split after an escape such as \x01, because a hex digit next to it would become
    // part of it.
    const Case cases[] = {
        {"missing PRINT", head1 + data, head1.size() + 6, "ends before the page end"},
        {"cut inside the page end", head1 + data + "\r\nPRI", head1.size() + 11,
         "ends before the page end"},
        {"another print count", head4 + block + std::string(kTerminator) + "\r\nPRINT 2,1\r\n",
         head4.size() + block.size() + 4, "expected the page end"},
        {"raw data a byte too long", head1 + data + "\xF0" + kEnd, head1.size() + 6,
         "no page end after the 6 announced bytes"},
        {"raw data a byte too short", head1 + data.substr(0, 5) + kEnd, head1.size() + 6,
         "no page end after the 6 announced bytes"},
        {"raw data cut with no page end", large + data, large.size() + 6,
         "ends inside the bitmap data"},
        {"a short block before another",
         big4 + shortBlock + Frame(CompressBlock("x")) + std::string(kTerminator) + kEnd,
         big4.size() + shortBlock.size(), "follows a block of fewer than 4096 bytes"},
        {"a block past the announced size",
         head4 + Frame(CompressBlock(Pattern(8))) + std::string(kTerminator) + kEnd, head4.size(),
         "decompresses to 8 bytes, past the announced 6"},
        {"a block of more than 4096 bytes",
         SetupBlock() + Bitmap(5000, 1, 4) + Frame(CompressBlock(Pattern(5000))) +
             std::string(kTerminator) + kEnd,
         SetupBlock().size() + Bitmap(5000, 1, 4).size(), "decompresses to more than 4096 bytes"},
        {"LZO data reaching before its start",
         head4 + Frame(lookbehind) + std::string(kTerminator) + kEnd, head4.size(),
         "is not valid LZO1X data"},
        {"LZO data without its end marker",
         head4 + Frame(noEndMarker) + std::string(kTerminator) + kEnd, head4.size(),
         "is not valid LZO1X data"},
        {"a byte after the LZO data",
         head4 + Frame(CompressBlock(data) + "\x11") + std::string(kTerminator) + kEnd,
         head4.size(), "holds bytes after the end of its LZO data"},
        {"a block longer than the stream", head4 + block.substr(0, block.size() - 1), head4.size(),
         "but the stream ends after"},
        {"no terminator", head4 + block, head4.size() + block.size(),
         "ends inside the compressed bitmap"},
        {"a short compressed page cut inside a row", head4 + Compressed(data.substr(0, 3)) + kEnd,
         head4.size() + Compressed(data.substr(0, 3)).size() - 4, "ends inside a row"},
        {"a block on an empty bitmap",
         SetupBlock() + Bitmap(2, 0, 4) + block + std::string(kTerminator) + kEnd,
         SetupBlock().size() + Bitmap(2, 0, 4).size(), "past the announced 0 bytes"},
        {"a huge announced size", huge + kEnd, SetupBlock().size(), "more than the limit"},
        {"bytes per row beyond 32 bits", SetupBlock() + "BITMAP 0,0,4294967296,1,1," + kEnd,
         SetupBlock().size() + 11, "bytes per row is too large"},
        {"an unknown mode", SetupBlock() + Bitmap(2, 3, 2) + data + kEnd, SetupBlock().size(),
         "unsupported bitmap mode 2"},
        {"a field that is no number", SetupBlock() + "BITMAP 0,0,x,3,1," + data + kEnd,
         SetupBlock().size() + 11, "bytes per row is not a number"},
        {"garbage before the page", std::string(1, '\0') + page, 0,
         "expected a page to begin with \"SIZE\""},
        {"garbage after the page", page + "xyz", page.size(),
         "expected a page to begin with \"SIZE\""},
        {"an unknown command", "SIZE 50 mm,30 mm\r\nFEED 10\r\n" + Bitmap(2, 3, 1) + data + kEnd,
         18, "unknown command \"FEED 10\""},
        {"a page without SIZE", "CLS\r\n" + Bitmap(2, 3, 1) + data + kEnd, 0,
         "expected a page to begin with \"SIZE\""},
        {"a bare CR", "SIZE 50 mm,30 mm\rCLS\r\n" + Bitmap(2, 3, 1) + data + kEnd, 17,
         "CR not followed by LF"},
        {"a control byte in a command",
         "SIZE 50 mm,\x01"
         "30 mm\r\n",
         11, "unexpected byte 0x01"},
        {"a command with no end", "SIZE " + std::string(300, '5'), 0, "without CR LF"},
        {"the prefix without a page", kPrefix + "\r\n", 4, "expected a page to begin"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ParseResult result = Parse(c.stream);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.errorOffset, c.offset);
        EXPECT_NE(result.error.find(c.says), std::string::npos) << result.error;
        // The colon closes the number, so an expected offset 1 is not satisfied by offset 18.
        const std::string where = "offset " + std::to_string(c.offset) + ":";
        EXPECT_NE(result.error.find(where), std::string::npos) << result.error;
        // With position 0, rfind tries only the start of the text, so this is a test for a leading
        // "page ".
        EXPECT_EQ(result.error.rfind("page ", 0), 0u) << result.error;
    }
}

TEST(ParseStream, FailedPageIsNamedAndKeepsTheWholeRowsThatArrived) {
    const std::string good = RawPage(2, 1, "\x0F\xF0");
    // The third page announces 6 bytes, but 3 arrive with no page end. Its one whole row is kept
    // and the odd byte 0x3C is dropped.
    const ParseResult result = Parse(good + good + SetupBlock() + Bitmap(2, 3, 1) + "\x0F\xF0\x3C");

    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error.rfind("page 3, ", 0), 0u) << result.error;
    ASSERT_EQ(result.pages.size(), 3u);
    EXPECT_TRUE(result.pages[1].printed);
    EXPECT_FALSE(result.pages[2].printed);
    EXPECT_EQ(result.pages[2].commands.size(), 6u);
    EXPECT_EQ(result.pages[2].packed, Bytes("\x0F\xF0"));
}

TEST(ParseStream, BitmapLimitRefusesLargerPagesBeforeReadingThem) {
    // The page announces 100 * 10 = 1000 bytes. The limit is inclusive, so 1000 passes and 999
    // refuses.
    const std::string stream = CompressedPage(100, 10, Pattern(1000));
    EXPECT_TRUE(Parse(stream, 1000).ok);
    const ParseResult refused = Parse(stream, 999);
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.error.find("more than the limit of 999"), std::string::npos) << refused.error;
}

TEST(ParseStream, StreamCutAtAnyByteIsRefusedUnlessAtAPageBoundary) {
    const std::string first = kPrefix + RawPage(3, 4, Pattern(12, 4));
    const std::string stream = first + CompressedPage(20, 10, Pattern(200, 5));

    // Cut 0 leaves the empty stream, which is valid, and the other two allowed cuts are page ends.
    // A cut right after the 4 prefix bytes is an error.
    for (std::size_t cut = 0; cut <= stream.size(); cut++) {
        SCOPED_TRACE(cut);
        const ParseResult result = Parse(std::string_view(stream).substr(0, cut));
        const bool atBoundary = cut == 0 || cut == first.size() || cut == stream.size();
        EXPECT_EQ(result.ok, atBoundary) << result.error;
        if (!result.ok) {
            EXPECT_LE(result.errorOffset, cut);
            EXPECT_NE(result.error.find("offset"), std::string::npos);
        }
        // Once the first page is whole, it must stay in the result whatever happens to the second.
        if (cut > first.size()) {
            EXPECT_TRUE(result.pages.at(0).printed);
        }
    }
}

TEST(ParseStream, EveryCorruptedByteIsReportedOrParsedWithoutHarm) {
    const std::string stream =
        kPrefix + RawPage(3, 4, Pattern(12, 4)) + CompressedPage(20, 300, Pattern(6000, 5));

    // Each byte has its lowest bit, its highest bit or all eight flipped, so it does change every
    // time. A changed raw row is just another picture, so success is allowed and only the form of
    // an error is checked. A crash would end the test program.
    for (std::size_t at = 0; at < stream.size(); at++) {
        for (int flip : {0x01, 0x80, 0xFF}) {
            std::string bad = stream;
            bad[at] = static_cast<char>(bad[at] ^ flip);
            const ParseResult result = Parse(bad);
            if (!result.ok) {
                EXPECT_EQ(result.error.rfind("page ", 0), 0u) << at;
                EXPECT_LE(result.errorOffset, bad.size()) << at;
            }
        }
    }
}

TEST(Unpack, GivesOneBytePerDotBlackWhereTheBitIsZero) {
    Page page;
    page.bitmap.bytesPerRow = 2;
    page.bitmap.rows = 2;
    page.packed = {0x7F, 0xFE, 0x00, 0xA5};

    const std::vector<unsigned char> dots = Unpack(page);

    const unsigned char B = 0x00, W = 0xFF;
    // The highest bit is the leftmost dot. 0x7F is 0111 1111, so only its first dot is black, and
    // 0xFE has its only 0 bit at the end. 0xA5 is 1010 0101, which starts white, black, white,
    // black.
    EXPECT_EQ(dots, (std::vector<unsigned char>{
                        B, W, W, W, W, W, W, W, W, W, W, W, W, W, W, B, // 0x7F 0xFE
                        B, B, B, B, B, B, B, B, W, B, W, B, B, W, B, W, // 0x00 0xA5
                    }));
}

TEST(Unpack, ShortPageGivesOnlyTheRowsReceived) {
    // Of 8 announced rows of one byte, 2 arrive. The explicit length 2 keeps the leading zero
    // byte.
    const ParseResult result =
        Parse(SetupBlock() + Bitmap(1, 8, 1) + std::string("\0\xFF", 2) + kEnd);
    ASSERT_TRUE(result.ok) << result.error;

    const std::vector<unsigned char> dots = Unpack(result.pages.at(0));

    // 2 rows of 8 dots make 16 entries, not the 64 of the full page: 0x00 gives 8 black dots, 0xFF
    // 8 white ones.
    std::vector<unsigned char> expected(16, 0xFF);
    std::fill_n(expected.begin(), 8, 0x00);
    EXPECT_EQ(dots, expected);
}

} // namespace
} // namespace thermview
