// One job at a time on each printer, and each job once. PAPPL 1.3.1 marks
// a job it starts as processing only once the job's thread runs, a few
// milliseconds later; a job that arrives or ends meanwhile makes it start
// another job beside it, or the same job a second time, in a thread of its
// own. So two jobs could reach a printer's device together and mix their
// bytes, and a job could print twice, the second time on a device that the
// first run had closed. A run of a job takes its printer's turn before it
// touches the device: the jobs of a printer take their turns in the order
// they ask for them, and a repeated run of a job waits for its first run
// to end and then leaves the job and the device alone. A repeated run
// comes within a few milliseconds of the first (5 ms at most under load
// here); should the first run end before it, PAPPL would find the job's
// file gone and call the printed job aborted. PAPPL gives no sign that no
// repeated run is on its way, so with the PAPPL versions that start jobs
// so (THERMKIT_PAPPL_REPEATS_JOBS: 1.3 and older, seen on 1.3.1) a first
// run holds the turn for 50 ms at least. The turn also keeps the printer's
// waiting jobs in the order they arrived (job_order.h).
#pragma once

#include <pappl/pappl.h>

#include <chrono>
#include <memory>

namespace thermkit::app {

class PrinterTurn {
  public:
    // Waits until no other job of the job's printer holds the turn, or, for
    // a repeated run of the job, until its first run has ended.
    explicit PrinterTurn(pappl_job_t *job);
    // Passes the turn on to the printer's next job.
    ~PrinterTurn();
    PrinterTurn(PrinterTurn &&) noexcept;
    PrinterTurn &operator=(PrinterTurn &&) = delete;
    PrinterTurn(const PrinterTurn &) = delete;
    PrinterTurn &operator=(const PrinterTurn &) = delete;

    // The job's first run, which prints it. False for a repeated run.
    bool First() const { return first_; }

    // At start: holds every waiting job of the printer for its order.
    static void HoldWaiting(pappl_printer_t *printer);
    // Lets the oldest job that HoldWaiting held start.
    static void StartOldest(pappl_printer_t *printer);

    struct Queue;

  private:
    std::shared_ptr<Queue> queue_;
    pappl_printer_t *printer_ = nullptr;
    int job_ = 0;
    bool first_ = false;
    std::chrono::steady_clock::time_point since_; // the first run's turn
};

} // namespace thermkit::app
