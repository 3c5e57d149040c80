// Process-wide state of thermfilter and its model families.
//
// One instance per process: every job is a new process, so nothing here is
// reset between jobs. The page steps (setup, image pipeline, row output,
// compressed stream, pacing) share these values as the job driver calls them.
#pragma once

#include "cups_ppd.h"
#include <cups/raster.h>

#include <csignal>
#include <cstddef>
#include <memory>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

extern int ModelNumber;               // the PPD's cupsModelNumber, set by Setup
extern int Page;                      // pages begun in this job
extern volatile sig_atomic_t Canceled; // set by CancelJob on SIGTERM

extern int Rotate;       // the page's Rotate option
extern int gray;         // 1: ordered dither, 0: fixed threshold
extern int blacklevel;   // 1-based index into blacklevellist
extern int graylevel;    // 1-based index into graylevellist
extern int TemplateMode; // 0 switches the calibration lookups off

inline constexpr int blacklevellist[7] = {192, 160, 144, 128, 112, 96, 64};
inline constexpr int graylevellist[7] = {192, 160, 144, 128, 96, 64, 16};
inline constexpr char ENDFLAG[3] = "\r\n";

extern int bWidth;  // label width, mm
extern int bHeight; // label height, mm
extern int hOffset; // horizontal image shift, dots
extern int vOffset; // vertical image shift, dots
extern double hOffsetMinor;
extern double vOffsetMinor;

// Views into the current page's memory (PageMemory below owns the bytes).
extern unsigned char *Buffer;     // raster row while reading, then one output row
extern unsigned char *BinaBuffer; // packed page, compressed family
extern unsigned char *CompBuffer; // compressed page stream, compressed family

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

// Every buffer a page may hold. The job driver creates one per page, so all of
// it is gone before the next page starts.
struct PageMemory {
    PageBuffer row;  // one raster row (Buffer)
    PageBuffer bina; // packed page (BinaBuffer)
    PageBuffer comp; // compressed stream (CompBuffer)
    PageBuffer band; // reduced rows on their way into a quarter turn
    PageBuffer tmp;  // turned page before its shift (quarter turn and shift)
    PageBuffer rs;   // final page image
};

// Pages larger than this per buffer are refused rather than attempted.
inline constexpr std::size_t kMaxPageBuffer = std::size_t{256} << 20;

enum class Family { none, direct, paced, compressed };

constexpr Family FamilyOf(int model) {
    switch (model) {
    case 20:
    case 120:
        return Family::direct;
    case 21:
    case 22:
    case 102:
    case 103:
    case 104:
    case 105:
    case 106:
        return Family::paced;
    case 100:
    case 101:
    case 121:
        return Family::compressed;
    default:
        return Family::none;
    }
}

inline Family CurrentFamily() { return FamilyOf(ModelNumber); }
inline bool InFamilies() { return CurrentFamily() != Family::none; }

// Takes the model number from the opened PPD; a null PPD leaves it unchanged.
void Setup(ppd_file_t *ppd);

// Puts every value above back to its start value (for in-process callers
// that run more than one job, such as fuzzers and unit tests).
void ResetFilterState();

// Converts to int, dropping the fraction; values beyond int saturate.
int TruncToInt(double value);

// The page-size name, never read past its field.
std::string_view PageSizeName(const cups_page_header2_t &header);

// The keyword of the marked choice of an option, or null when none is marked.
const char *MarkedChoice(ppd_file_t *ppd, const char *keyword);
