#include "printer_turn.h"

#include <condition_variable>
#include <map>
#include <mutex>

namespace thermkit::app {

// A ticket queue: turns are served in the order they were asked for.
struct PrinterTurn::Queue {
    std::mutex mutex;
    std::condition_variable next;
    unsigned long tickets = 0; // turns asked for
    unsigned long serving = 0; // the turn that may use the device
};

namespace {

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

PrinterTurn::PrinterTurn(pappl_job_t *job) : queue_(QueueOf(papplJobGetPrinter(job))) {
    std::unique_lock lock(queue_->mutex);
    const unsigned long ticket = queue_->tickets++;
    if (ticket != queue_->serving)
        papplLogJob(job, PAPPL_LOGLEVEL_DEBUG, "Waiting for the printer's previous job to end.");
    queue_->next.wait(lock, [&] { return queue_->serving == ticket; });
}

PrinterTurn::~PrinterTurn() {
    {
        const std::lock_guard lock(queue_->mutex);
        ++queue_->serving;
    }
    queue_->next.notify_all();
}

} // namespace thermkit::app
