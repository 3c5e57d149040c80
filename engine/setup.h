// Label setup: the commands that open every page, the per-page filter state
// and the page's buffers.
#pragma once

#include "placement.h"
#include "state.h"

#include <cstddef>
#include <string>
#include <vector>

// Sizes of a page's buffers, computed without overflow.
struct PageSizes {
    std::size_t paddedWidth = 0; // cupsWidth rounded up to a multiple of 8
    std::size_t imageBytes = 0;  // paddedWidth x cupsHeight, each of tmp and rs
    std::size_t packedBytes = 0; // packed page of the final image, any orientation
    std::size_t streamBytes = 0; // worst-case compressed stream of packedBytes
};

// False when a buffer of the page would pass kMaxPageBuffer or size_t.
bool ComputePageSizes(const cups_page_header2_t &header, PageSizes &sizes);

// Why a page cannot be printed at all, before anything of it is sent.
enum class PageRefusal { none, tooLarge, noResolution, noWidth };

// The page's refusal, from its raster's header: too large for the page
// buffers, or (for a family member) without resolution or width.
PageRefusal CheckPage(const FilterState &s, const cups_page_header2_t &header);

// The setup commands of a family member's page h (the page's header, its
// raster placed by placement), each to be followed by one drain; an empty
// command is a drain alone. Sets the page's state: label size, shifts,
// turn, dither and levels.
std::vector<std::string> SetupCommands(FilterState &s, const cups_page_header2_t &h,
                                       const Placement &placement);

// Opens a page: header dump, the refusal check, the page's buffers, and a
// family member's setup commands. False, after the sink's failure, when the
// page cannot be printed; the job then ends with status 1.
bool StartPage(FilterState &s, cups_page_header2_t *header, PageMemory &memory);

// The gap or black-line command of the page, or "" for none.
std::string GapCommand(FilterState &s, const cups_page_header2_t &header);
