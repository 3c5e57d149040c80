#include "printer_turn.h"

#include "job_order.h"
#include "recovery.h"
#include "log.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace thermkit::app {

// A ticket queue, served in the order the turns were asked for, and the
// printer's last jobs with whether their first run is still going.
struct PrinterTurn::Queue {
    struct Run {
        int job;
        bool going;
    };
    // A repeated run starts within moments of the first one.
    static constexpr std::size_t kRemembered = 256;

    std::mutex mutex;
    std::condition_variable next;
    unsigned long tickets = 0; // turns asked for
    unsigned long serving = 0; // the turn that may use the device
    std::deque<Run> runs;
    std::mutex heldMutex; // guards held alone: PAPPL's locks are never taken under it
    std::set<int> held;   // jobs held for their order

    // Call with mutex held; the pointer is good only until runs changes.
    Run *Find(int job) {
        const auto run =
            std::find_if(runs.begin(), runs.end(), [job](const Run &r) { return r.job == job; });
        return run == runs.end() ? nullptr : &*run;
    }
};

namespace {

#if THERMKIT_PAPPL_REPEATS_JOBS
// Ten times the longest delay of a repeated run seen (printer_turn.h).
constexpr std::chrono::milliseconds kShortestTurn{50};
#else
constexpr std::chrono::milliseconds kShortestTurn{0};
#endif

std::shared_ptr<PrinterTurn::Queue> QueueOf(pappl_printer_t *printer) {
    static std::mutex mutex;
    static std::map<int, std::shared_ptr<PrinterTurn::Queue>> queues; // by printer id
    const std::lock_guard lock(mutex);
    std::shared_ptr<PrinterTurn::Queue> &queue = queues[papplPrinterGetID(printer)];
    if (!queue)
        queue = std::make_shared<PrinterTurn::Queue>();
    return queue;
}

} // namespace

PrinterTurn::PrinterTurn(pappl_job_t *job)
    : queue_(QueueOf(papplJobGetPrinter(job))), printer_(papplJobGetPrinter(job)),
      job_(papplJobGetID(job)) {
    std::unique_lock lock(queue_->mutex);
    if (queue_->Find(job_)) {
        LogJob(job, PAPPL_LOGLEVEL_DEBUG,
               "Started again: this run waits for the first one and leaves the job alone.");
        queue_->next.wait(lock, [&] {
            const Queue::Run *run = queue_->Find(job_);
            return !run || !run->going;
        });
        return;
    }
    first_ = true;
    queue_->runs.push_back({job_, true});
    if (queue_->runs.size() > Queue::kRemembered)
        queue_->runs.pop_front();
    const unsigned long ticket = queue_->tickets++;
    if (ticket != queue_->serving)
        LogJob(job, PAPPL_LOGLEVEL_DEBUG, "Waiting for the printer's previous job to end.");
    queue_->next.wait(lock, [&] { return queue_->serving == ticket; });
    since_ = std::chrono::steady_clock::now();
    lock.unlock(); // PAPPL's locks are never taken under the queue's
    std::vector<int> held;
    {
        const std::lock_guard heldLock(queue_->heldMutex);
        held.assign(queue_->held.begin(), queue_->held.end());
        queue_->held.clear();
    }
    JobOrder::Release(printer_, held);
    NoteJobStarted(papplPrinterGetID(printer_), job_);
}

PrinterTurn::PrinterTurn(PrinterTurn &&other) noexcept
    : queue_(std::move(other.queue_)), printer_(other.printer_), job_(other.job_),
      first_(std::exchange(other.first_, false)),
      since_(other.since_) {}

PrinterTurn::~PrinterTurn() {
    if (!first_ || !queue_)
        return;
    NoteJobEnded(papplPrinterGetID(printer_), job_);
    if constexpr (kShortestTurn.count() > 0)
        std::this_thread::sleep_until(since_ + kShortestTurn);
    // Last before PAPPL picks the next job, so that none arrives unheld
    // between the two.
    const std::vector<int> held = JobOrder::HoldWaiting(printer_, job_, true);
    {
        const std::lock_guard heldLock(queue_->heldMutex);
        queue_->held.insert(held.begin(), held.end());
    }
    {
        const std::lock_guard lock(queue_->mutex);
        if (Queue::Run *run = queue_->Find(job_))
            run->going = false;
        ++queue_->serving;
    }
    queue_->next.notify_all();
}

void PrinterTurn::HoldWaiting(pappl_printer_t *printer) {
    const std::shared_ptr<Queue> queue = QueueOf(printer);
    const std::vector<int> held = JobOrder::HoldWaiting(printer, 0, false);
    const std::lock_guard heldLock(queue->heldMutex);
    queue->held.insert(held.begin(), held.end());
}

void PrinterTurn::StartOldest(pappl_printer_t *printer) {
    const std::shared_ptr<Queue> queue = QueueOf(printer);
    int oldest;
    {
        const std::lock_guard heldLock(queue->heldMutex);
        if (queue->held.empty())
            return;
        oldest = *queue->held.begin();
        queue->held.erase(queue->held.begin());
    }
    JobOrder::Release(printer, {oldest});
}

} // namespace thermkit::app
