// Label setup: the commands that open every page, the per-page filter state
// and the page's buffers.
#pragma once

#include "state.h"

#include <cstddef>

// Sizes of a page's buffers, computed without overflow.
struct PageSizes {
    std::size_t paddedWidth = 0; // cupsWidth rounded up to a multiple of 8
    std::size_t imageBytes = 0;  // paddedWidth x cupsHeight, each of tmp and rs
    std::size_t packedBytes = 0; // packed page of the final image, any orientation
    std::size_t streamBytes = 0; // worst-case compressed stream of packedBytes
};

// False when a buffer of the page would pass kMaxPageBuffer or size_t.
bool ComputePageSizes(const cups_page_header2_t &header, PageSizes &sizes);

// Opens a page: header dump, setup commands for a family member, per-page
// state and buffers. False, after an "ERROR:" line, when the page cannot be
// printed; the job then ends with status 1.
bool StartPage(FilterState &s, cups_page_header2_t *header, PageMemory &memory);

// Writes the gap or black-line command of the page, if any.
void WriteGapCommand(FilterState &s, const cups_page_header2_t &header);
