// Jobs of a printer print in the order they arrived. PAPPL 1.3.1 keeps a
// printer's active jobs newest first and starts the first pending one it
// finds, so once a job prints, the jobs that arrive meanwhile would print
// newest first. When a job's run ends, the application holds every job
// waiting behind the oldest one, so that the oldest is the one PAPPL
// starts; when that one starts, it lets the held ones wait again.
#pragma once

#include <pappl/pappl.h>

#include <set>

namespace thermkit::app {

class JobOrder {
  public:
    // As a job's run ends: holds the printer's pending jobs but the oldest.
    // held collects the ids it holds.
    static void KeepOldestNext(pappl_printer_t *printer, int ending, std::set<int> &held);
    // As a job's run starts: the jobs KeepOldestNext held wait again.
    static void Release(pappl_printer_t *printer, std::set<int> &held);
};

} // namespace thermkit::app
