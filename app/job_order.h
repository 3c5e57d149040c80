// Jobs of a printer print in the order they arrived. PAPPL 1.3.1 keeps a
// printer's active jobs newest first and starts the first pending one it
// finds, so once a job prints, the jobs that arrive meanwhile would print
// newest first. When a job's run ends, the application holds every job
// waiting behind the oldest one, so that the oldest is the one PAPPL
// starts; when that one starts, it lets the held ones wait again.
#pragma once

#include <pappl/pappl.h>

#include <vector>

namespace thermkit::app {

class JobOrder {
  public:
    // Holds the printer's pending jobs but the one ending and, when
    // keepOldest, the oldest of them. The ids it held.
    static std::vector<int> HoldWaiting(pappl_printer_t *printer, int ending, bool keepOldest);
    // Lets the jobs of these ids that are still held wait again.
    static void Release(pappl_printer_t *printer, const std::vector<int> &ids);
};

} // namespace thermkit::app
