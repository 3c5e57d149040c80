// The queue tools' PPD defaults rewrite: PPD text and options in, the
// rewritten copy out, as set_printer_options makes it before the request.
//
// Input: the first line is the options string (cupsParseOptions syntax);
// the rest is the PPD text.
#include "fuzz_support.h"

#include "handles.h"
#include "ppd_options.h"

#include <unistd.h>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static thermfuzz::MemFile source("ppd");
    static thermfuzz::MemFile copy("copy");

    const auto [optionText, ppdText] = thermfuzz::SplitFirstLine(data, size);
    thermkit::Options options;
    options.parse(optionText.c_str());

    // As set_printer_options does it: parse and mark, then copy line by line.
    source.Assign(ppdText);
    thermkit::PpdPtr ppd(ppdOpenFile(source.path().c_str()));
    if (ppd) {
        ppdMarkDefaults(ppd.get());
        cupsMarkOptions(ppd.get(), options.count(), options.get());
    }
    copy.Assign("", 0);
    thermkit::CupsFilePtr in(cupsFileOpen(source.path().c_str(), "r"));
    thermkit::CupsFilePtr out(cupsFileOpenFd(dup(copy.fd()), "w"));
    if (!in || !out)
        std::abort();
    const bool changed =
        thermkit::copy_ppd_defaults(ppd.get(), in.get(), out.get(), options.count(), options.get());
    out.reset();

    // Without a marked PPD no default can change.
    if (changed && !ppd)
        std::abort();
    return 0;
}
