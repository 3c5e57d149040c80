/*
 * Holds the state's small helpers: the drain with the model's time-out, a saturating conversion to
 * int, and the lookup of the page's media name.
 */
#include "state.h"

#include <climits>
#include <cmath>
#include <cstring>

void RefreshNow(FilterState &s) { s.sink->Drain(Traits(s).drainTimeout); }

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
    return {name, strnlen(name, sizeof header.cupsPageSizeName)};
}

std::string_view MediaName(const FilterState &s, const cups_page_header2_t &header) {
    return s.settings.pageSizeName ? std::string_view(*s.settings.pageSizeName)
                                   : PageSizeName(header);
}
