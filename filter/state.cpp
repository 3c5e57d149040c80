/*
 * Defines the values the page steps share, along with helpers for reading marked choices and
 * header text. Setup has to run before the family is asked for, since ModelNumber starts at 0,
 * which belongs to none.
 */
#include "state.h"

#include <climits>
#include <cmath>
#include <cstring>

int ModelNumber = 0;
int Page = 0;
volatile sig_atomic_t Canceled = 0;
int Rotate = 0;
int gray = 0;
int blacklevel = 2;
int graylevel = 4;
int TemplateMode = 1;
int bWidth = 0;
int bHeight = 0;
int hOffset = 0;
int vOffset = 0;
double hOffsetMinor = 0;
double vOffsetMinor = 0;
unsigned char *Buffer = nullptr;
unsigned char *BinaBuffer = nullptr;
unsigned char *CompBuffer = nullptr;

void Setup(ppd_file_t *ppd) {
    if (ppd)
        ModelNumber = ppd->model_number;
}

// Must repeat the initial values above; a new global needs its line here too.
void ResetFilterState() {
    ModelNumber = 0;
    Page = 0;
    Canceled = 0;
    Rotate = 0;
    gray = 0;
    blacklevel = 2;
    graylevel = 4;
    TemplateMode = 1;
    bWidth = bHeight = hOffset = vOffset = 0;
    hOffsetMinor = vOffsetMinor = 0;
    Buffer = BinaBuffer = CompBuffer = nullptr;
}

int TruncToInt(double value) {
    // NaN fails both comparisons below and would reach the cast, which is undefined for it.
    if (std::isnan(value))
        return 0;
    if (value >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (value <= static_cast<double>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(value);
}

std::string_view PageSizeName(const cups_page_header2_t &header) {
    const char *name = header.cupsPageSizeName;
    // The view points into header, so header must outlive it.
    return {name, strnlen(name, sizeof header.cupsPageSizeName)};
}

const char *MarkedChoice(ppd_file_t *ppd, const char *keyword) {
    ppd_choice_t *choice = ppdFindMarkedChoice(ppd, keyword);
    return choice ? choice->choice : nullptr;
}
