// What the emulated printer leaves for the user after a job: two PNG
// previews of every label, as its bitmap arrives and as the printed label
// reads, and a summary of the stream.
#pragma once

#include "job.h"
#include "stream.h"

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace thermemu {

// Writes label-N.png (the bitmap as received) and label-N-reading.png (it
// turned by 180 degrees, see thermview::View) for every label that was read
// whole or cut short by a cancel, and "summary": the job, the stream's state,
// which way up the previews are and, per label, its setup commands, bitmap
// size, drains and preview paths. Files that cannot be written are named in
// *error.
bool SaveReport(const JobSettings &settings, const std::vector<unsigned char> &bytes,
                const std::vector<ScEvent> &events, const thermview::ParseResult &parsed,
                std::string *error);

// The same in parts, for a job whose labels are reported as they arrive:
// the summary's lines of the job, with the stream's size, labels and first
// error ("" when valid)...
void ReportJob(std::ostream &summary, const JobSettings &settings, std::size_t bytes,
               std::size_t labels, const std::string &malformed,
               const std::vector<ScEvent> &events);
// ...and of label `number`, which ends at stream offset `end`, with its
// previews in outputDir when `previews`.
bool ReportLabel(std::ostream &summary, const std::filesystem::path &outputDir, std::size_t number,
                 const thermview::Page &page, std::size_t end, const std::vector<ScEvent> &events,
                 bool previews, std::string *error);

} // namespace thermemu
