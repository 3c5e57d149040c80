// Whether a job of a load run ended as it should: its final state over IPP
// and what the emulated printer saved of it (THERMEMU_OUTPUT/job-N/),
// decoded and held against the document's labels.
#pragma once

#include "ipp_client.h"
#include "plan.h"

#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace soak {

// What happened to one job.
struct JobRecord {
    const PlannedJob *plan = nullptr;
    Submission submission;
    bool cancel_sent = false;
    ipp_status_t cancel_status = IPP_STATUS_OK;
    std::string cancel_message;
    bool finished = false;
    JobStatus status;    // the final one
    double seconds = 0;  // from being sent to its end, waiting in its queue included
    double ended_at = 0; // seconds into the run
};

struct Verdict {
    std::string outcome; // "printed", "canceled", "stopped", ...
    int labels = 0;      // whole labels the printer received
    int cut_labels = 0;  // labels a cancel cut short
    std::vector<std::string> problems;
};

// The labels each (queue, document, page) gave first: later prints of the
// same page must give the same dots.
class FirstLabels {
  public:
    // "" when the label matches the first one, or is the first one.
    std::string Compare(const std::string &queue, const std::string &document, int page, int job_id,
                        const std::vector<unsigned char> &packed);

  private:
    std::map<std::tuple<std::string, std::string, int>, std::pair<int, std::vector<unsigned char>>>
        first_;
};

// printed: the folder thermemu saves jobs in; job_log: the scheduler's log
// lines of the job.
Verdict Check(const JobRecord &record, const std::filesystem::path &printed,
              const std::string &job_log, FirstLabels &first);

} // namespace soak
