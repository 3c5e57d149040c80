// Small string routines of the queue tools. strlcpy and the _cups_ names
// exist in libcups too, so ours live in the thermkit namespace.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>

namespace thermkit {

struct FreeDeleter {
    void operator()(char *p) const noexcept { std::free(p); }
};
// A string from malloc, released with free.
using MallocString = std::unique_ptr<char, FreeDeleter>;

// Copies at most size - 1 characters and terminates dst (size > 0);
// returns strlen(src), so a result >= size means the copy was cut.
std::size_t strlcpy(char *dst, const char *src, std::size_t size) noexcept;

// 1 for 'A' to 'Z', else 0, whatever the locale.
int _cups_isupper(int ch) noexcept;

// 'A' to 'Z' mapped to 'a' to 'z'; every other value unchanged.
int _cups_tolower(int ch) noexcept;

// Compares with only ASCII capitals folded: 0 equal, -1 or 1 by the first
// differing folded character (as signed bytes) or by which string is longer.
int _cups_strcasecmp(const char *s, const char *t) noexcept;

// A copy of string with every non-overlapping occurrence of pattern, left to
// right, replaced; null for a null string, a null or empty pattern, or when
// memory runs out. A null replacement counts as "".
MallocString str_replace(const char *string, const char *pattern, const char *replacement) noexcept;

} // namespace thermkit
