/*
 * Copies, compares and rewrites C strings with results that do not depend on the locale. The
 * comparison folds both sides through _cups_tolower, which relies on _cups_isupper. str_replace
 * measures first and fills afterwards, so it allocates just once and hands the buffer to its
 * caller.
 */
#include "strutil.h"

#include <cstring>

namespace thermkit {

std::size_t strlcpy(char *dst, const char *src, std::size_t size) noexcept {
    const std::size_t length = std::strlen(src);
    // Size 0 writes nothing, as size - 1 would wrap around. With size 4, "label" is stored as
    // "lab" and 5 is returned.
    if (size > 0) {
        const std::size_t n = length < size - 1 ? length : size - 1;
        std::memmove(dst, src, n);
        dst[n] = '\0';
    }
    return length;
}

int _cups_isupper(int ch) noexcept {
    return ch >= 'A' && ch <= 'Z' ? 1 : 0;
}

int _cups_tolower(int ch) noexcept {
    return _cups_isupper(ch) ? ch - 'A' + 'a' : ch;
}

int _cups_strcasecmp(const char *s, const char *t) noexcept {
    for (; *s != '\0' && *t != '\0'; ++s, ++t) {
        // The cast fixes the order on platforms where char is unsigned too: byte 0xC3 counts as
        // -61 and sorts before 'a'.
        const int a = _cups_tolower(static_cast<signed char>(*s));
        const int b = _cups_tolower(static_cast<signed char>(*t));
        if (a < b)
            return -1;
        if (a > b)
            return 1;
    }
    if (*s != '\0')
        return 1;
    if (*t != '\0')
        return -1;
    return 0;
}

MallocString str_replace(const char *string, const char *pattern,
                         const char *replacement) noexcept {
    // An empty pattern would match without advancing, and the loops below would never end.
    if (!string || !pattern || *pattern == '\0')
        return nullptr;
    if (!replacement)
        replacement = "";
    const std::size_t pattern_length = std::strlen(pattern);
    const std::size_t replacement_length = std::strlen(replacement);

    std::size_t count = 0;
    for (const char *p = std::strstr(string, pattern); p;
         p = std::strstr(p + pattern_length, pattern))
        ++count;

    // length + (replacement - pattern) * count, without going below zero
    // in unsigned arithmetic when the replacement is the shorter one.
    const std::size_t length =
        std::strlen(string) - count * pattern_length + count * replacement_length;
    // Replacing " " by "%20" in "a b c" gives 5 - 2 + 6 = 9 characters, plus the terminator.
    MallocString result(static_cast<char *>(std::malloc(length + 1)));
    if (!result)
        return nullptr;

    char *out = result.get();
    const char *in = string;
    for (const char *p = std::strstr(in, pattern); p; p = std::strstr(in, pattern)) {
        const auto before = static_cast<std::size_t>(p - in);
        std::memcpy(out, in, before);
        out += before;
        std::memcpy(out, replacement, replacement_length);
        out += replacement_length;
        in = p + pattern_length;
    }
    // Copies the rest after the last match, or the whole string when there was none, with its
    // terminator.
    std::strcpy(out, in);
    return result;
}

} // namespace thermkit
