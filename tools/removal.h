// Stale queue removal: deletes every queue of a supported model.
#pragma once

#include <cups/cups.h>

namespace thermkit {

// cups_dest_cb_t: prints the destination's make-and-model and sends a delete
// request for every table row it matches. 1 to go on, 0 to end the pass
// (no connection to the scheduler).
int get_dest(void *user_data, unsigned flags, cups_dest_t *dest) noexcept;

// Walks every destination of the scheduler with get_dest.
void removal_pass() noexcept;

} // namespace thermkit
