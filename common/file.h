// The owner of a C file, for the programs that need no CUPS.
#pragma once

#include <cstdio>
#include <memory>

namespace thermkit {

// A deleter of our own: GCC 14 warns on fclose's attributes in decltype.
struct FileClose {
    void operator()(std::FILE *file) const noexcept { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileClose>;

} // namespace thermkit
