// Calibration of the template media: gap, offset and blank margins per stock,
// keyed by the page-size name.
#pragma once

#include "state.h"

#include <string_view>

inline constexpr int kSpecialPaperCount = 43;

// Field widths and values as the printers' calibration sheets give them.
extern const char specialPaperList[kSpecialPaperCount][256];
extern const double specialGapList[kSpecialPaperCount];
extern const double specialOffsetList[kSpecialPaperCount];
extern const double specialBlankList[kSpecialPaperCount];
extern const double specialBlankBottomList[kSpecialPaperCount];

// The lookup modes: the table's columns.
inline constexpr int kGapColumn = 0;
inline constexpr int kOffsetColumn = 1;
inline constexpr int kBlankTopColumn = 2;
inline constexpr int kBlankBottomColumn = 3;

// The value in millimetres for a page-size name; model selects the column
// (0 gap, 1 offset, 2 blank top, 3 blank bottom). 0 when the name is not in
// the table, the mode is unknown, or TemplateMode is 0. Traces on stderr.
double GetSpecial(FilterState &s, std::string_view papername, int model);
