// The queue tools' PPD defaults rewrite: PPD text and options in, the
// rewritten copy out, as set_printer_options makes it before the request.
//
// Input: the first line is the options string (cupsParseOptions syntax);
// the rest is the PPD text.
#include "fuzz_support.h"

#include "ppd_options.h"

#include <unistd.h>

#include <cstdlib>

namespace {

struct CupsFileCloser {
    void operator()(cups_file_t *file) const { cupsFileClose(file); }
};
using CupsFilePtr = std::unique_ptr<cups_file_t, CupsFileCloser>;

struct Options {
    int count = 0;
    cups_option_t *options = nullptr;
    explicit Options(const char *text) { count = cupsParseOptions(text, 0, &options); }
    ~Options() { cupsFreeOptions(count, options); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static thermfuzz::MemFile source("ppd");
    static thermfuzz::MemFile copy("copy");

    const auto [optionText, ppdText] = thermfuzz::SplitFirstLine(data, size);
    const Options options(optionText.c_str());

    // As set_printer_options does it: parse and mark, then copy line by line.
    source.Assign(ppdText);
    thermfuzz::PpdPtr ppd(ppdOpenFile(source.path().c_str()));
    if (ppd) {
        ppdMarkDefaults(ppd.get());
        cupsMarkOptions(ppd.get(), options.count, options.options);
    }
    copy.Assign("", 0);
    CupsFilePtr in(cupsFileOpen(source.path().c_str(), "r"));
    CupsFilePtr out(cupsFileOpenFd(dup(copy.fd()), "w"));
    if (!in || !out)
        std::abort();
    const bool changed =
        thermkit::copy_ppd_defaults(ppd.get(), in.get(), out.get(), options.count, options.options);
    out.reset();

    // Without a marked PPD no default can change.
    if (changed && !ppd)
        std::abort();
    return 0;
}
