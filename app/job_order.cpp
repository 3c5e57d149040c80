#include "job_order.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace thermkit::app {

namespace {

struct Waiting {
    int ending;
    std::vector<pappl_job_t *> jobs;
};

// Runs under the printer's lock: only reads the jobs.
void NoteWaiting(pappl_job_t *job, void *data) {
    Waiting &waiting = *static_cast<Waiting *>(data);
    if (papplJobGetID(job) != waiting.ending && papplJobGetState(job) == IPP_JSTATE_PENDING)
        waiting.jobs.push_back(job);
}

} // namespace

void JobOrder::KeepOldestNext(pappl_printer_t *printer, int ending, std::set<int> &held) {
    Waiting waiting{ending, {}};
    papplPrinterIterateActiveJobs(printer, NoteWaiting, &waiting, 1, 0);
    if (waiting.jobs.size() < 2)
        return;
    std::sort(waiting.jobs.begin(), waiting.jobs.end(), [](pappl_job_t *a, pappl_job_t *b) {
        return papplJobGetID(a) < papplJobGetID(b);
    });
    for (auto job = waiting.jobs.begin() + 1; job != waiting.jobs.end(); ++job)
        if (papplJobHold(*job, nullptr, "indefinite", 0))
            held.insert(papplJobGetID(*job));
}

void JobOrder::Release(pappl_printer_t *printer, std::set<int> &held) {
    for (const int id : std::exchange(held, {}))
        if (pappl_job_t *job = papplPrinterFindJob(printer, id);
            job && papplJobGetState(job) == IPP_JSTATE_HELD)
            papplJobRelease(job, nullptr);
}

} // namespace thermkit::app
