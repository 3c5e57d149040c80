// Stale queue removal: deletes every queue of a supported model.
#pragma once

#include "report.h"

#include <cups/cups.h>

namespace thermkit {

// What a removal pass does and how it goes: get_dest's user data.
struct RemovalRun {
    Report &report;
    bool dry_run = false;
    int destinations = 0; // handed to get_dest so far
    bool lost = false;    // the scheduler could not be reached at a match
};

// cups_dest_cb_t, user_data a RemovalRun: prints the destination's
// make-and-model and sends a delete request for every table row it matches
// (a dry run prints "would delete queue NAME (MAKE-AND-MODEL)" once instead).
// A failed delete is reported, except when the queue is already gone. 1 to
// go on, 0 to end the pass (no connection to the scheduler).
int get_dest(void *user_data, unsigned flags, cups_dest_t *dest) noexcept;

// Walks every destination of the scheduler with get_dest. False when the
// scheduler could not be reached (reported): then nothing more can be done.
bool removal_pass(Report &report, bool dry_run) noexcept;

} // namespace thermkit
