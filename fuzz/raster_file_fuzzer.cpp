// The printer application's raster file reader (PWG and Apple raster, as
// libcups reads them): any file is read page by page within the image
// limits, each page's rows handed over in order and whole, or refused with
// why.
#include "fuzz_support.h"
#include "raster_file.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

class CheckedPages final : public thermkit::app::RasterPages {
  public:
    explicit CheckedPages(const thermkit::app::ImageLimits &limits) : limits_(limits) {}
    bool Canceled() override { return false; }
    bool StartPage(const cups_page_header2_t &header) override {
        if (inPage_ || !thermkit::app::OverLimits(header.cupsBytesPerLine, header.cupsHeight, limits_)
                            .empty())
            std::abort(); // pages do not nest, and none is over the limits
        inPage_ = true;
        bytesPerLine_ = header.cupsBytesPerLine;
        height_ = header.cupsHeight;
        rows_ = 0;
        return true;
    }
    void AddRow(unsigned y, const unsigned char *row) override {
        if (!inPage_ || y != rows_++ || y >= height_)
            std::abort(); // rows come in order, within the page
        unsigned sum = 0; // every byte of the row is there to read
        for (unsigned i = 0; i < bytesPerLine_; ++i)
            sum += row[i];
        sink_ = sink_ + sum;
    }
    bool EndPage() override {
        if (!inPage_)
            std::abort();
        inPage_ = false;
        return true;
    }
    void Failed(const std::string &message, bool) override {
        if (message.empty())
            std::abort();
        failed_ = true;
    }
    bool failed() const { return failed_; }

  private:
    thermkit::app::ImageLimits limits_;
    bool inPage_ = false, failed_ = false;
    unsigned bytesPerLine_ = 0, height_ = 0, rows_ = 0;
    volatile unsigned sink_ = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static thermfuzz::MemFile file("raster");
    file.Assign(data, size);
    thermkit::app::ImageLimits limits; // small, to keep the fuzzer's memory low
    limits.maxWidth = limits.maxHeight = 4096;
    limits.maxBytes = std::size_t{1} << 22;
    CheckedPages pages(limits);
    unsigned printed = 0;
    const bool ok = thermkit::app::ReadRasterPages(file.fd(), limits, pages, printed);
    if (ok == pages.failed() || (ok && printed == 0))
        std::abort(); // a failure, and only a failure, says why
    return 0;
}
