// The IPP requests of a load run, over one connection to the private
// scheduler: Print-Job (what lp sends), Cancel-Job (what cancel sends),
// Get-Jobs and Get-Job-Attributes for the jobs' states.
#pragma once

#include <cups/cups.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace soak {

struct Submission {
    int job_id = 0; // 0: refused
    ipp_status_t status = IPP_STATUS_OK;
    std::string message; // the scheduler's status message
};

struct JobStatus {
    int id = 0;
    ipp_jstate_t state = IPP_JSTATE_PENDING;
    std::vector<std::string> reasons; // job-state-reasons
    std::string message;              // job-printer-state-message
};

struct PrintRequest {
    std::string queue;
    std::filesystem::path file;
    std::string title;
    std::string format; // document-format; "": the scheduler types the file
    std::string media;  // "": none
    int copies = 1;
};

class IppClient {
  public:
    explicit IppClient(int port); // throws std::runtime_error
    IppClient(const IppClient &) = delete;
    IppClient &operator=(const IppClient &) = delete;

    Submission Print(const PrintRequest &request);
    // IPP_STATUS_OK, or why not (IPP_STATUS_ERROR_NOT_POSSIBLE: the job has ended).
    ipp_status_t Cancel(int job_id, std::string *message);
    // Jobs not yet completed, canceled or aborted (stopped ones among them),
    // with their states.
    std::vector<JobStatus> UnfinishedJobs();
    JobStatus Job(int job_id);
    // printer-state of every queue (IPP_PSTATE_IDLE is 3) and whether it accepts jobs.
    struct QueueState {
        std::string name;
        ipp_pstate_t state = IPP_PSTATE_IDLE;
        bool accepting = false;
        std::string message;
    };
    std::vector<QueueState> Queues();

  private:
    ipp_t *Request(ipp_op_t op, const std::string &printer_path) const;

    struct HttpClose {
        void operator()(http_t *http) const noexcept { httpClose(http); }
    };
    int port_;
    std::unique_ptr<http_t, HttpClose> http_;
};

} // namespace soak
