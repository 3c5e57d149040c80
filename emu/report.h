// What the emulated printer leaves for the user after a job: a PNG preview
// of every label and a summary of the stream.
#pragma once

#include "job.h"
#include "stream.h"

#include <string>
#include <vector>

namespace thermemu {

// Writes label-N.png for every label that was read whole or cut short by a
// cancel, and "summary": the job, the stream's state and, per label, its
// setup commands, bitmap size, drains and preview path. Files that cannot
// be written are named in *error.
bool SaveReport(const JobSettings &settings, const std::vector<unsigned char> &bytes,
                const std::vector<ScEvent> &events, const thermview::ParseResult &parsed,
                std::string *error);

} // namespace thermemu
