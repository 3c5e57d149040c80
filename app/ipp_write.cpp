// Every IPP response PAPPL answers a client with, looked at before it goes
// (media_hold.h): the jobs held for their labels say media-needed, which
// PAPPL 1.3.1 has no job reason for, in the answer before PAPPL measures it
// for its Content-Length. Linked into the program itself, these ippLength
// and ippWrite are the ones PAPPL calls.
#include "media_hold.h"

#include <cups/cups.h>

#include <dlfcn.h>

namespace {

using Write = ipp_state_t (*)(http_t *, ipp_t *);
using Length = size_t (*)(ipp_t *);

Length LibcupsLength() {
    static const Length length = reinterpret_cast<Length>(dlsym(RTLD_NEXT, "ippLength"));
    return length;
}

Write LibcupsWrite() {
    static const Write write = reinterpret_cast<Write>(dlsym(RTLD_NEXT, "ippWrite"));
    return write;
}

} // namespace

extern "C" size_t ippLength(ipp_t *ipp) {
    const Length length = LibcupsLength();
    if (!length)
        return 0;
    try {
        thermkit::app::MarkMediaNeeded(ipp);
    } catch (...) { // the response goes as it is
    }
    return length(ipp);
}

extern "C" ipp_state_t ippWrite(http_t *http, ipp_t *ipp) {
    const Write write = LibcupsWrite();
    if (!write)
        return IPP_STATE_ERROR;
    // Once per message, before its first bytes.
    if (ipp && ippGetState(ipp) == IPP_STATE_IDLE) {
        try {
            thermkit::app::NoteResponse(http, ipp);
        } catch (...) { // the response goes as it is
        }
    }
    return write(http, ipp);
}
