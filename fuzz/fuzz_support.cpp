/*
 * Gives the fuzz targets files held in memory, a captured standard output, and small PPDs opened
 * with their choices marked. QuietFilterProcess has to come before FilterOutput, since both
 * replace fd 1 and the later one wins. For each input, Clear empties the capture, Take reads it
 * back, and CheckFilterStream aborts on a stream that does not decode to whole pages.
 */
#include "fuzz_support.h"

#include "stream.h"
#include "test_ppd.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace thermfuzz {

MemFile::MemFile(const char *name) {
    fd_ = memfd_create(name, MFD_CLOEXEC);
    if (fd_ < 0) {
        std::perror("memfd_create");
        std::abort();
    }
    path_ = "/proc/self/fd/" + std::to_string(fd_);
}

MemFile::~MemFile() {
    // A moved-from file holds -1 and closes nothing.
    if (fd_ >= 0)
        close(fd_);
}

void MemFile::Assign(const void *data, std::size_t size) {
    // Truncating first keeps a shorter input from ending in the old one's tail. pwrite leaves the
    // offset alone, so Rewind is still needed after an earlier reader.
    if (ftruncate(fd_, 0) != 0 ||
        (size > 0 && pwrite(fd_, data, size, 0) != static_cast<ssize_t>(size))) {
        std::perror("memfd write");
        std::abort();
    }
    Rewind();
}

void MemFile::Rewind() const {
    lseek(fd_, 0, SEEK_SET);
}

std::string MemFile::Read() const {
    std::string text;
    char buffer[65536];
    off_t at = 0;
    // pread keeps its own position, so reading back does not disturb the descriptor's offset.
    for (ssize_t n; (n = pread(fd_, buffer, sizeof buffer, at)) > 0; at += n)
        text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

void QuietFilterProcess() {
    std::fflush(stdout);
    const int null = open("/dev/null", O_RDWR);
    if (null < 0) {
        std::perror("/dev/null");
        std::abort();
    }
    dup2(null, 1);
    dup2(null, 4);
    // If 1 or 4 was free, open may have returned that number, and closing it would undo the
    // redirection.
    if (null != 1 && null != 4)
        close(null);
}

FilterOutput::FilterOutput() {
    std::fflush(stdout);
    dup2(file_.fd(), 1); // shares the file offset, so Clear rewinds both
}

void FilterOutput::Clear() {
    // Text still buffered from the last input would land in the new capture if it were flushed
    // after the truncation.
    std::fflush(stdout);
    file_.Assign("", 0);
}

std::string FilterOutput::Take() {
    std::fflush(stdout);
    return file_.Read();
}

void CheckFilterStream(const std::string &out) {
    const thermview::ParseResult result = thermview::Parse(out);
    if (!result.ok) {
        std::fprintf(stderr, "the filter wrote a malformed stream: %s\n", result.error.c_str());
        std::abort();
    }
    for (const thermview::Page &page : result.pages) {
        if (!page.printed || page.isShort) {
            std::fprintf(stderr, "the filter wrote page at offset %zu short\n", page.offset);
            std::abort();
        }
    }
}

std::string FilterPpd(int modelNumber, const std::vector<PpdChoice> &choices) {
    // Each option offers its marked value and "Other", so unexpected words
    // are marked too.
    std::vector<testsupport::PpdOption> options;
    for (const PpdChoice &c : choices)
        options.push_back({c.keyword, c.value, {"Other"}});
    return testsupport::MakePpd(modelNumber, options);
}

PpdPtr OpenMarkedPpd(MemFile &file, std::string_view text, const char *options) {
    file.Assign(text);
    PpdPtr ppd(ppdOpenFile(file.path().c_str()));
    if (!ppd) {
        int line = 0;
        (void)ppdErrorString(ppdLastError(&line));
        return ppd;
    }
    ppdMarkDefaults(ppd.get());
    cups_option_t *parsed = nullptr;
    const int count = cupsParseOptions(options, 0, &parsed);
    cupsMarkOptions(ppd.get(), count, parsed);
    cupsFreeOptions(count, parsed);
    return ppd;
}

std::pair<std::string, std::string_view> SplitFirstLine(const std::uint8_t *data,
                                                        std::size_t size) {
    const std::string_view all(reinterpret_cast<const char *>(data), size);
    const std::size_t newline = all.find('\n');
    if (newline == std::string_view::npos)
        return {std::string(all), {}};
    // The line is a copy and can be passed on as a C string; the rest points into data and lives
    // only as long.
    return {std::string(all.substr(0, newline)), all.substr(newline + 1)};
}

} // namespace thermfuzz
