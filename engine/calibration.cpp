/*
 * Looks up a stock's calibration in parallel arrays: the row at which specialPaperList holds the
 * name is the row read from one of the four value arrays. GetSpecial does the search and picks the
 * array by its model argument, which is a column number and not a printer model.
 */
#include "calibration.h"

#include "state.h"

// clang-format off
const char specialPaperList[kSpecialPaperCount][256] = {
    "A30252", "A30320", "A99010", "A30256", "A99014S", "A99014N", "A30323", "A30258",
    "A99015", "A30324", "A30330", "A30253", "A30277", "A30327", "A30370", "A30321",
    "A99012", "A30374", "A30325", "A99016S", "A30326", "A99016V", "A99017", "A99018",
    "A99019", "A30339", "A30333", "A30332", "A30334", "A30336", "A30299", "A30373",
    "A30346", "A30347", "A11351", "A11352", "A11353", "A11354", "A11355", "A11356",
    "A30857", "A14681", "A1744907",
};
// Row i belongs to name i by position alone, so a new stock goes at the same place in all five
// arrays. A list left too short would compile and be filled up with 0.
const double specialGapList[kSpecialPaperCount] = {
    4.63, 4.63, 4.13, 4.3, 4.8, 4.8, 5.33, 5.0, 5.14, 5.64, 4.53, 4.5, 6.0, 5.08, 4.5,
    4.8, 4.8, 3.0, 5.0, 4.8, 5.0, 4.95, 4.7, 7.1, 4.4, 5.0, 12.0, 12.0, 9.5, 7.6, 4.5,
    4.5, 5.3, 4.0, 4.12, 8.0, 12.0, 9.6, 4.5, 4.13, 4.5, 12.85, 6.1,
};
// A30374 has 0.0 here and in both blank lists, which a caller cannot tell from an unlisted name.
const double specialOffsetList[kSpecialPaperCount] = {
    2.3, 2.5, 1.65, 1.5, 1.7, 1.7, 1.6, 1.5, 2.2, 2.45, 1.75, 1.8, 1.4, 1.5, 2.0,
    1.5, 1.65, 0.0, 2.0, 1.6, 2.0, 6.2, 2.5, 1.6, 1.5, 2.0, 1.5, 4.0, 1.5, 2.0, 1.5,
    1.75, 1.5, 1.5, 1.5, 1.3, 1.8, 2.1, 1.5, 1.64, 1.75, 2.5, 1.85,
};
const double specialBlankList[kSpecialPaperCount] = {
    0.83, 0.82, 0.57, 0.6, 0.9, 0.9, 0.53, 1.2, 1.14, 1.84, 0.77, 0.9, 1.8, 1.5, 1.0,
    0.9, 0.9, 0.0, 1.2, 0.9, 1.1, 0.98, 1.0, 2.3, 0.7, 1.0, 4.75, 5.7, 5.4, 3.3, 0.7,
    0.8, 1.15, 0.5, 0.56, 4.0, 5.0, 5.6, 0.75, 0.57, 0.75, 4.95, 1.6,
};
const double specialBlankBottomList[kSpecialPaperCount] = {
    0.8, 0.82, 0.57, 1.0, 0.9, 0.9, 1.8, 0.8, 1.0, 0.8, 0.77, 0.6, 1.2, 0.57, 0.5,
    0.9, 0.9, 0.0, 0.8, 0.9, 0.9, 0.97, 0.7, 1.8, 0.7, 1.0, 4.25, 3.3, 1.1, 1.3, 0.8,
    0.7, 1.15, 0.5, 0.56, 1.0, 4.0, 1.0, 0.75, 0.57, 0.75, 4.9, 1.5,
};
// clang-format on

double GetSpecial(FilterState &s, std::string_view papername, int model) {
    if (s.TemplateMode == 0)
        return 0;

    // A string_view need not end in a null byte, so the trace passes the length with %.*s.
    const int nameLength = static_cast<int>(papername.size());
    double special = 0;
    for (int i = 0; i < kSpecialPaperCount; i++) {
        s.sink->Logf(LogLevel::debug, "(%.*s,%s)", nameLength, papername.data(),
                     specialPaperList[i]);
        // The whole name must match: "A99014" finds neither "A99014S" nor "A99014N".
        if (papername != specialPaperList[i])
            continue;
        switch (model) {
        case 0: special = specialGapList[i]; break;
        case 1: special = specialOffsetList[i]; break;
        case 2: special = specialBlankList[i]; break;
        case 3: special = specialBlankBottomList[i]; break;
        default: break;
        }
        // Ends the search at the first match; the breaks above only leave the switch. A30256 with
        // model 0 stops at row 3 with 4.3.
        break;
    }
    s.sink->Logf(LogLevel::debug, "special mode is %d and special = %f", model, special);
    return special;
}
