// What the fuzz targets share: in-memory files, a quiet process, small PPDs.
#pragma once

#include "handles.h"

#include <cstddef>
#include <cstdint>
#include <cups/ppd.h>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace thermfuzz {

// An anonymous in-memory file, rewritten for every input.
class MemFile {
  public:
    explicit MemFile(const char *name);
    ~MemFile();
    MemFile(const MemFile &) = delete;
    MemFile &operator=(const MemFile &) = delete;
    MemFile(MemFile &&other) noexcept
        : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

    // Replaces the content and rewinds the descriptor.
    void Assign(const void *data, std::size_t size);
    void Assign(std::string_view text) { Assign(text.data(), text.size()); }
    // Rewinds the descriptor without touching the content.
    void Rewind() const;
    // The whole content as it is now.
    std::string Read() const;
    int fd() const { return fd_; }
    // A path that opens the file anew (its own offset), for ppdOpenFile and friends.
    const std::string &path() const { return path_; }

  private:
    int fd_ = -1;
    std::string path_;
};

// Standard output goes to /dev/null (or a FilterOutput), and fd 4, the side
// channel of a CUPS filter, becomes /dev/null too: drains then fail at once
// instead of waiting, and no file opened later can take fd 4 and receive
// requests.
void QuietFilterProcess();

// The filter's standard output, kept in memory for each input.
class FilterOutput {
  public:
    FilterOutput();
    void Clear();       // before the input
    std::string Take(); // after it: everything written

  private:
    MemFile file_{"stdout"};
};

// What the filter writes must always decode: a well-formed stream whose
// every page is printed whole (nothing cancels while fuzzing). Aborts, so
// that the fuzzer keeps the input, when it does not.
void CheckFilterStream(const std::string &out);

struct PpdChoice {
    std::string keyword;
    std::string value; // the default; the only choice besides a few others
};

// A PPD for the filter: the model number, a 2 x 1 inch page size and one
// PickOne option per choice, its value as the default.
std::string FilterPpd(int modelNumber, const std::vector<PpdChoice> &choices);

using thermkit::PpdPtr;

// Opens the PPD text as the filter does (ppdOpenFile, defaults, then the
// options string marked on top); null when libcups refuses the text.
PpdPtr OpenMarkedPpd(MemFile &file, std::string_view text, const char *options);

// Splits "first line\nrest" at the first newline (none: all of it is the line).
std::pair<std::string, std::string_view> SplitFirstLine(const std::uint8_t *data, std::size_t size);

} // namespace thermfuzz
