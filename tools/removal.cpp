#include "removal.h"

#include "admin.h"
#include "models.h"

#include <cerrno>
#include <cstdio>
#include <string_view>

namespace thermkit {

int get_dest(void *user_data, unsigned, cups_dest_t *dest) noexcept {
    if (!user_data || !dest || !dest->name)
        return 1;
    RemovalRun &run = *static_cast<RemovalRun *>(user_data);
    ++run.destinations;
    const char *make_and_model =
        cupsGetOption("printer-make-and-model", dest->num_options, dest->options);
    if (!make_and_model) {
        // Nothing to compare: it cannot be a queue of ours.
        if (!run.dry_run)
            std::printf("%s: no printer-make-and-model, left alone\n", dest->name);
        return 1;
    }
    if (!run.dry_run)
        std::printf("%s\n", make_and_model);

    // Compared in place, without a copy of the make-and-model plus ".ppd",
    // so no length can overrun a buffer; a text longer than any cell
    // simply matches no row.
    const std::string_view key(make_and_model);
    for (std::size_t row = 0; row < kModelRowCount; ++row) {
        if (!removal_matches(key, row))
            continue;
        if (run.dry_run) {
            std::printf("would delete queue %s (%s)\n", dest->name, make_and_model);
            return 1;
        }
        const HttpPtr http = connect_scheduler();
        if (!http) {
            run.report.connection_failed("deleting queue", dest->name, errno);
            run.lost = true;
            return 0;
        }
        // A queue that matches two rows is gone when the second delete
        // comes; so is one that went while the pass ran.
        if (delete_printer(http.get(), dest->name) && cupsLastError() != IPP_STATUS_ERROR_NOT_FOUND)
            run.report.request_failed("deleting queue", dest->name);
    }
    return 1;
}

bool removal_pass(Report &report, bool dry_run) noexcept {
    RemovalRun run{report, dry_run};
    cupsEnumDests(CUPS_DEST_FLAGS_NONE, 1000, nullptr, 0, 0, get_dest, &run);
    if (run.destinations > 0)
        return !run.lost;
    // No destination: none there, or no list to be had. cupsEnumDests's
    // result and status cannot tell (its result is 0 also after a complete
    // walk, and a scheduler out of reach may leave any status), so one
    // connection attempt does.
    const ipp_status_t status = cupsLastError();
    if (!connect_scheduler()) {
        report.connection_failed("listing the queues", nullptr, errno);
        return false;
    }
    if (status > IPP_STATUS_OK_CONFLICTING && status != IPP_STATUS_ERROR_NOT_FOUND) {
        report.request_failed("listing the queues", nullptr);
        return false;
    }
    return true;
}

} // namespace thermkit
