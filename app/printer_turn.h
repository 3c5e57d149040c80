// One job at a time on each printer. PAPPL 1.3.1 starts a job that arrives
// while the previous one is still starting (a few milliseconds) in a thread
// of its own, so two jobs can reach a printer's device together and mix
// their bytes. Every job holds its printer's turn while it uses the device;
// the jobs of a printer take their turns in the order they ask for them.
#pragma once

#include <pappl/pappl.h>

#include <memory>

namespace thermkit::app {

class PrinterTurn {
  public:
    // Waits until no other job of the job's printer holds the turn.
    explicit PrinterTurn(pappl_job_t *job);
    // Passes the turn to the next job of the printer.
    ~PrinterTurn();
    PrinterTurn(const PrinterTurn &) = delete;
    PrinterTurn &operator=(const PrinterTurn &) = delete;

    struct Queue;

  private:
    std::shared_ptr<Queue> queue_;
};

} // namespace thermkit::app
