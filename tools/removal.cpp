#include "removal.h"

#include "admin.h"
#include "models.h"

#include <cstdio>
#include <string_view>

namespace thermkit {

int get_dest(void *, unsigned, cups_dest_t *dest) noexcept {
    if (!dest || !dest->name)
        return 1;
    const char *make_and_model =
        cupsGetOption("printer-make-and-model", dest->num_options, dest->options);
    if (!make_and_model) {
        // Nothing to compare: it cannot be a queue of ours.
        std::printf("%s: no printer-make-and-model, left alone\n", dest->name);
        return 1;
    }
    std::printf("%s\n", make_and_model);

    // Compared in place, without a copy of the make-and-model plus ".ppd",
    // so no length can overrun a buffer; a text longer than any cell
    // simply matches no row.
    const std::string_view key(make_and_model);
    for (std::size_t row = 0; row < kModelRowCount; ++row) {
        if (!removal_matches(key, row))
            continue;
        const HttpPtr http = connect_scheduler();
        if (!http)
            return 0;
        delete_printer(http.get(), dest->name);
    }
    return 1;
}

void removal_pass() noexcept {
    cupsEnumDests(CUPS_DEST_FLAGS_NONE, 1000, nullptr, 0, 0, get_dest, nullptr);
}

} // namespace thermkit
