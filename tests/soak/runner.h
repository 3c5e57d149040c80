// Sends a load run's jobs and follows them to their ends, each side on its
// own connection and thread so that no client step holds up another: one
// thread per queue sends that queue's jobs in plan order (at most window of
// them unfinished at a time, as a user printing labels would), one sends
// the cancels when they are due, and the caller's thread polls the jobs'
// states.
#pragma once

#include "plan.h"
#include "verdict.h"

#include <chrono>
#include <csignal>
#include <vector>

namespace soak {

struct RunResult {
    std::vector<JobRecord> records;             // one per planned job, in plan order
    std::chrono::steady_clock::duration took{}; // first job sent to the last one's end
    bool stalled = false; // no job ended for a long time: the rest were given up
};

// window: unfinished jobs per queue at most; stop: set (from a signal
// handler) to end the run early.
RunResult RunJobs(int port, const std::vector<PlannedJob> &plan, std::size_t window,
                  const volatile std::sig_atomic_t &stop);

} // namespace soak
