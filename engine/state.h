// The label engine's state of one job.
//
// One FilterState per job: the CUPS filter has one for its whole process,
// the printer application one per job it prints, so jobs of several printers
// can run at once in threads. The page steps (setup, image pipeline, row
// output, compressed stream, pacing) share these values as the page runs.
#pragma once

#include "model_traits.h"
#include "settings.h"
#include "sink.h"

#include <cups/raster.h>

#include <cstddef>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

inline constexpr int blacklevellist[7] = {192, 160, 144, 128, 112, 96, 64};
inline constexpr int graylevellist[7] = {192, 160, 144, 128, 96, 64, 16};
inline constexpr char ENDFLAG[3] = "\r\n";

// LZO1X's worst case for a 10240-byte input; one block needs far less.
inline constexpr std::size_t kCompressOutSize = 10240 + 10240 / 16 + 64 + 3;

// LZO1X-1's work memory: a dictionary of 16384 pointers (checked against
// LZO's own figure where the compressor is built).
inline constexpr std::size_t kCompressWorkSize = 16384 * sizeof(unsigned char *);

// The compressor's scratch areas, kept apart from the page buffers.
struct CompressScratch {
    unsigned char out[kCompressOutSize];
    alignas(8) unsigned char wrkmem[kCompressWorkSize];
};

struct FilterState {
    explicit FilterState(LabelSink &output) : sink(&output) {}
    FilterState(const FilterState &) = delete;
    FilterState &operator=(const FilterState &) = delete;

    LabelSink *sink;          // the printer's stream, the log, progress and cancel
    LabelSettings settings;   // what the job's options decide

    int ModelNumber = 0;                // the PPD's cupsModelNumber, set by Setup
    int Page = 0;                       // pages begun in this job

    int Rotate = 0;       // the page's Rotate option
    int gray = 0;         // 1: ordered dither, 0: fixed threshold
    int blacklevel = 2;   // 1-based index into blacklevellist
    int graylevel = 4;    // 1-based index into graylevellist
    int TemplateMode = 1; // 0 switches the calibration lookups off

    int bWidth = 0;  // label width, mm
    int bHeight = 0; // label height, mm
    int hOffset = 0; // horizontal image shift, dots
    int vOffset = 0; // vertical image shift, dots
    double hOffsetMinor = 0;
    double vOffsetMinor = 0;

    std::unique_ptr<CompressScratch> scratch; // made with the first compressed page
};

// Leaves the bytes of a resized buffer unwritten. Each page step writes
// every byte it later reads, so filling a page buffer first would be one
// more pass over the page and would touch memory the page may never use.
template <class T> struct UninitializedAllocator : std::allocator<T> {
    UninitializedAllocator() = default;
    template <class U> UninitializedAllocator(const UninitializedAllocator<U> &) noexcept {}
    template <class U> void construct(U *p) noexcept { ::new (static_cast<void *>(p)) U; }
    template <class U, class... Args> void construct(U *p, Args &&...args) {
        ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
    }
};
using PageBuffer = std::vector<unsigned char, UninitializedAllocator<unsigned char>>;

// Every buffer a page may hold. One per page, so all of it is gone before
// the next page starts.
struct PageMemory {
    PageBuffer row;  // one raster row while the rows are read
    PageBuffer bina; // packed page, compressed family
    PageBuffer comp; // compressed page stream, compressed family
    PageBuffer band; // reduced rows on their way into a quarter turn
    PageBuffer tmp;  // turned page before its shift (quarter turn and shift)
    PageBuffer rs;   // final page image
};

// Pages larger than this per buffer are refused rather than attempted.
inline constexpr std::size_t kMaxPageBuffer = std::size_t{256} << 20;

inline const ModelTraits &Traits(const FilterState &s) { return TraitsOf(s.ModelNumber); }
inline Family CurrentFamily(const FilterState &s) { return Traits(s).family; }
inline bool InFamilies(const FilterState &s) { return CurrentFamily(s) != Family::none; }

// One drain of the printer's link with the model's time-out.
void RefreshNow(FilterState &s);

// printf into a string.
std::string Format(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Converts to int, dropping the fraction; values beyond int saturate.
int TruncToInt(double value);

// The page-size name, never read past its field.
std::string_view PageSizeName(const cups_page_header2_t &header);

// The key of the page's media rules: the settings' page-size name, else the
// header's.
std::string_view MediaName(const FilterState &s, const cups_page_header2_t &header);
