// The tools' string routines on their edge cases.
#include "param_names.h"
#include "strutil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

namespace thermkit {
namespace {

// Checks string replacement, bounded copying, case-insensitive comparison and the character
// helpers on inputs at their limits. The first three are driven by tables: a struct holds the
// arguments and the expected result, a parameterized test makes the call, and PrintTo shows the
// arguments when a case fails. The character helpers are instead compared with a plain ASCII
// definition over a whole range of values. No state passes from one case to another.
struct ReplaceCase {
    const char *string;
    const char *pattern;
    const char *replacement;
    std::optional<std::string> expected; // nullopt: no string
};

void PrintTo(const ReplaceCase &c, std::ostream *os) {
    // Null arguments are part of the table, and building a std::string from a null pointer is
    // undefined, so they are shown as a word.
    auto show = [](const char *s) {
        return s ? "\"" + std::string(s) + "\"" : std::string("null");
    };
    *os << show(c.string) << " " << show(c.pattern) << " " << show(c.replacement);
}

class StrReplace : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(StrReplace, GivesTheExpectedCopy) {
    const ReplaceCase &c = GetParam();
    const MallocString result = str_replace(c.string, c.pattern, c.replacement);
    if (!c.expected) {
        EXPECT_EQ(result, nullptr);
        return;
    }
    // Fatal, because the next line reads through the pointer.
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(std::string(result.get()), *c.expected);
    // Compares addresses, not text: even when nothing matches, as with "front desk", the caller
    // gets a separate string.
    EXPECT_NE(result.get(), c.string) << "a new string, not the input";
}

// In "aaa" the match at 0 consumes two characters and the search resumes at 2, leaving "a" and so
// "ba". An empty input gives an empty string, whereas a null input or a null or empty pattern
// gives no string at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, StrReplace,
    ::testing::Values(ReplaceCase{"a%20b%20c", "%20", "_", "a_b_c"},
                      ReplaceCase{"aaa", "aa", "b", "ba"}, // matches do not overlap
                      ReplaceCase{"front desk", "%20", "_", "front desk"},
                      ReplaceCase{"%20%20", "%20", "", ""},
                      ReplaceCase{"x%20", "%20", nullptr, "x"}, // null replacement is ""
                      ReplaceCase{"ab", "b", "longer", "alonger"}, ReplaceCase{"", "%20", "_", ""},
                      ReplaceCase{"abc", "", "_", std::nullopt},
                      ReplaceCase{"abc", nullptr, "_", std::nullopt},
                      ReplaceCase{nullptr, "a", "_", std::nullopt}),
    thermkit_test::Numbered());

TEST(StrReplace, LeavesItsInputUnchanged) {
    // A writable array, so that a replacement made in place would show up in the comparison below.
    char input[] = "ipp://localhost/printers/a%20b";
    const MallocString result = str_replace(input, "%20", "_");
    EXPECT_STREQ(input, "ipp://localhost/printers/a%20b");
    EXPECT_STREQ(result.get(), "ipp://localhost/printers/a_b");
}

struct CopyCase {
    const char *source;
    std::size_t size;
    std::string expected; // destination afterwards
};

void PrintTo(const CopyCase &c, std::ostream *os) {
    *os << '"' << c.source << "\" into " << c.size;
}

class Strlcpy : public ::testing::TestWithParam<CopyCase> {};

TEST_P(Strlcpy, CopiesWhatFitsAndReturnsTheSourceLength) {
    const CopyCase &c = GetParam();
    char buffer[16];
    // The '#' filler reveals any byte written beyond the given size. Sizes in the table must not
    // exceed the 16 bytes of the buffer.
    std::memset(buffer, '#', sizeof buffer);
    // The result is the full source length even when the copy is cut: "truncated text" into 5
    // returns 14 and stores "trun". A result not less than the size therefore means truncation.
    EXPECT_EQ(strlcpy(buffer, c.source, c.size), std::strlen(c.source));
    if (c.size == 0) {
        EXPECT_EQ(buffer[0], '#') << "size 0 writes nothing";
        return;
    }
    // strnlen stops at the size, so a missing terminator gives a failed comparison and no read
    // past the buffer.
    EXPECT_EQ(std::string(buffer, strnlen(buffer, c.size)), c.expected);
    EXPECT_EQ(buffer[c.expected.size()], '\0') << "always terminated";
    for (std::size_t i = c.size; i < sizeof buffer; ++i)
        EXPECT_EQ(buffer[i], '#') << "wrote past size at " << i;
}

INSTANTIATE_TEST_SUITE_P(Cases, Strlcpy,
                         ::testing::Values(CopyCase{"short", 16, "short"},
                                           CopyCase{"exactly", 8, "exactly"}, // fits with its NUL
                                           CopyCase{"exactly", 7, "exactl"},  // cut by one
                                           CopyCase{"truncated text", 5, "trun"},
                                           CopyCase{"x", 1, ""}, CopyCase{"", 4, ""},
                                           CopyCase{"anything", 0, ""}),
                         thermkit_test::Numbered());

struct CompareCase {
    const char *s;
    const char *t;
    int expected;
};

void PrintTo(const CompareCase &c, std::ostream *os) {
    *os << '"' << c.s << "\" vs \"" << c.t << '"';
}

class CupsStrcasecmp : public ::testing::TestWithParam<CompareCase> {};

// The result must be exactly -1, 0 or 1; the right sign alone is not enough.
TEST_P(CupsStrcasecmp, OrdersWithAsciiCapitalsFolded) {
    const CompareCase &c = GetParam();
    EXPECT_EQ(_cups_strcasecmp(c.s, c.t), c.expected) << '"' << c.s << "\" vs \"" << c.t << '"';
}

// '[' is 0x5B, below 'a' at 0x61 but above 'A' at 0x41, so -1 shows that letters are folded to
// lower case. As signed bytes 0xC4 is -60 and 0xE4 is -28, and 0x80 is -128, which sorts before
// 'a'; unsigned, 0x80 would sort after it.
INSTANTIATE_TEST_SUITE_P(
    Cases, CupsStrcasecmp,
    ::testing::Values(CompareCase{"TRUE", "true", 0}, CompareCase{"tru", "true", -1},
                      CompareCase{"trues", "true", 1}, CompareCase{"", "", 0},
                      CompareCase{"", "a", -1}, CompareCase{"b", "A", 1}, CompareCase{"A", "b", -1},
                      CompareCase{"[", "a", -1},       // '[' follows 'Z', not 'z'
                      CompareCase{"\xC4", "\xE4", -1}, // no folding beyond ASCII
                      CompareCase{"\x80", "a", -1},    // signed bytes
                      CompareCase{"BcP", "bcp", 0}),
    thermkit_test::Numbered());

TEST(CupsCharacterClasses, FoldOnlyAsciiCapitals) {
    // Covers a byte passed either as signed or as unsigned char. Only 65 to 90 may change, each by
    // 32, so 'A' (65) becomes 97.
    for (int ch = -128; ch < 256; ++ch) {
        const bool upper = ch >= 'A' && ch <= 'Z';
        EXPECT_EQ(_cups_isupper(ch), upper ? 1 : 0) << ch;
        EXPECT_EQ(_cups_tolower(ch), upper ? ch + ('a' - 'A') : ch) << ch;
    }
}

} // namespace
} // namespace thermkit
