#include "fuzz_support.h"

#include "stream.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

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
    if (fd_ >= 0)
        close(fd_);
}

void MemFile::Assign(const void *data, std::size_t size) {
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
    if (null != 1 && null != 4)
        close(null);
}

FilterOutput::FilterOutput() {
    std::fflush(stdout);
    dup2(file_.fd(), 1); // shares the file offset, so Clear rewinds both
}

void FilterOutput::Clear() {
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
    std::ostringstream ppd;
    ppd << "*PPD-Adobe: \"4.3\"\n"
           "*FormatVersion: \"4.3\"\n"
           "*FileVersion: \"1.0\"\n"
           "*LanguageVersion: English\n"
           "*LanguageEncoding: ISOLatin1\n"
           "*PCFileName: \"FUZZ.PPD\"\n"
           "*Manufacturer: \"Thermkit\"\n"
           "*Product: \"(Fuzz Label)\"\n"
           "*ModelName: \"Thermkit Fuzz Label\"\n"
           "*ShortNickName: \"Thermkit Fuzz Label\"\n"
           "*NickName: \"Thermkit Fuzz Label\"\n"
           "*PSVersion: \"(3010.000) 0\"\n"
           "*LanguageLevel: \"3\"\n"
           "*ColorDevice: False\n"
           "*DefaultColorSpace: Gray\n"
           "*FileSystem: False\n"
           "*Throughput: \"1\"\n"
           "*TTRasterizer: Type42\n"
           "*cupsVersion: 2.4\n"
        << "*cupsModelNumber: " << modelNumber << "\n"
        << "*cupsFilter: \"application/vnd.cups-raster 0 thermfilter\"\n"
           "*OpenUI *PageSize/Media Size: PickOne\n"
           "*OrderDependency: 10 AnySetup *PageSize\n"
           "*DefaultPageSize: w144h72\n"
           "*PageSize w144h72/2 x 1in: \"<</PageSize[144 72]>>setpagedevice\"\n"
           "*CloseUI: *PageSize\n"
           "*DefaultImageableArea: w144h72\n"
           "*ImageableArea w144h72: \"0 0 144 72\"\n"
           "*DefaultPaperDimension: w144h72\n"
           "*PaperDimension w144h72: \"144 72\"\n";
    for (const PpdChoice &c : choices) {
        ppd << "*OpenUI *" << c.keyword << "/" << c.keyword << ": PickOne\n"
            << "*OrderDependency: 20 AnySetup *" << c.keyword << "\n"
            << "*Default" << c.keyword << ": " << c.value << "\n"
            << "*" << c.keyword << " " << c.value << "/" << c.value << ": \"\"\n";
        if (c.value != "Other")
            ppd << "*" << c.keyword << " Other/Other: \"\"\n";
        ppd << "*CloseUI: *" << c.keyword << "\n";
    }
    return ppd.str();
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
    return {std::string(all.substr(0, newline)), all.substr(newline + 1)};
}

} // namespace thermfuzz
