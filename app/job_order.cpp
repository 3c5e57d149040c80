#include "job_order.h"

#include <algorithm>
#include <string_view>

namespace thermkit::app {

namespace {

struct Waiting {
    int ending;
    std::vector<pappl_job_t *> jobs;
};

// PAPPL prints a PWG or Apple raster job as its request streams in, in the
// client's thread, right after it is made: such a job never waits in the
// queue, and held on its way in it would abort.
bool Streamed(pappl_job_t *job) {
    const char *format = papplJobGetFormat(job);
    const std::string_view name = format ? format : "";
    return name == "image/pwg-raster" || name == "image/urf";
}

// Runs under the printer's lock: only reads the jobs.
void NoteWaiting(pappl_job_t *job, void *data) {
    Waiting &waiting = *static_cast<Waiting *>(data);
    if (papplJobGetID(job) != waiting.ending && papplJobGetState(job) == IPP_JSTATE_PENDING &&
        !Streamed(job))
        waiting.jobs.push_back(job);
}

} // namespace

std::vector<int> JobOrder::HoldWaiting(pappl_printer_t *printer, int ending, bool keepOldest) {
    Waiting waiting{ending, {}};
    papplPrinterIterateActiveJobs(printer, NoteWaiting, &waiting, 1, 0);
    std::sort(waiting.jobs.begin(), waiting.jobs.end(), [](pappl_job_t *a, pappl_job_t *b) {
        return papplJobGetID(a) < papplJobGetID(b);
    });
    std::vector<int> held;
    for (std::size_t i = keepOldest ? 1 : 0; i < waiting.jobs.size(); ++i)
        if (papplJobHold(waiting.jobs[i], nullptr, "indefinite", 0))
            held.push_back(papplJobGetID(waiting.jobs[i]));
    return held;
}

void JobOrder::Release(pappl_printer_t *printer, const std::vector<int> &ids) {
    for (const int id : ids)
        if (pappl_job_t *job = papplPrinterFindJob(printer, id);
            job && papplJobGetState(job) == IPP_JSTATE_HELD)
            papplJobRelease(job, nullptr);
}

} // namespace thermkit::app
