// What PAPPL 1.3.1 takes at Print-Job and its kin and should not: a
// document-format the printer does not print (the job aborts later with no
// word at the door), a print-speed out of the printer's range (the job prints
// without it), and a custom size named in "media" (replaced by the loaded
// label). PAPPL's operation callback sees only operations PAPPL does not
// know, so each request is looked at as it is read (ipp_read.cpp): one to
// refuse becomes the kit's Thermkit-Refused-Job operation, which the
// callback answers with the reason.
#pragma once

#include <pappl/pappl.h>

namespace thermkit::app {

inline constexpr ipp_op_t kRefusedJobOperation = static_cast<ipp_op_t>(0x4755);

// The system whose requests are checked (none until it is set).
void CheckJobRequestsOf(pappl_system_t *system);

// A request just read from a client's connection: refused as above, or its
// custom "media" rewritten into the media-col it stands for.
void CheckJobRequest(http_t *http, ipp_t *request);

// Answers a Thermkit-Refused-Job request; false for any other.
bool AnswerRefusedJob(pappl_client_t *client);

} // namespace thermkit::app
