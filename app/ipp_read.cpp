// Every IPP request PAPPL reads from a client, checked as it is read
// (job_request.h): PAPPL 1.3.1 has no hook of its own before it processes
// the operations it knows. Linked into the program itself, this ippRead is
// the one PAPPL calls.
#include "job_request.h"

#include <cups/cups.h>

#include <dlfcn.h>

namespace {

using Read = ipp_state_t (*)(http_t *, ipp_t *);

Read LibcupsRead() {
    static const Read read = reinterpret_cast<Read>(dlsym(RTLD_NEXT, "ippRead"));
    return read;
}

} // namespace

extern "C" ipp_state_t ippRead(http_t *http, ipp_t *ipp) {
    const Read read = LibcupsRead();
    if (!read)
        return IPP_STATE_ERROR;
    const ipp_state_t state = read(http, ipp);
    // A message is read whole (only requests name a printer-uri).
    if (state == IPP_STATE_DATA) {
        try {
            thermkit::app::CheckJobRequest(http, ipp);
        } catch (...) { // PAPPL takes the request as it is
        }
    }
    return state;
}
