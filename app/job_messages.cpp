#include "job_messages.h"

#include "pdf.h"
#include "printing.h"
#include "raster_file.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace thermkit::app {

namespace {

constexpr std::string_view kPrintable[] = {kPdfFormat, kPwgFormat, "image/urf", "image/png",
                                           "image/jpeg", kNativeFormat};

// A job that PAPPL ended with no word: it has no reader for the format and
// never called the driver, or its raster reader refused the data.
void Explain(pappl_job_t *job) {
    if (papplJobGetState(job) != IPP_JSTATE_ABORTED || papplJobGetMessage(job))
        return;
    const char *format = papplJobGetFormat(job);
    const std::string_view type = format ? format : "";
    if (type == kPwgFormat || type == "image/urf")
        papplJobSetMessage(job,
                           "The document cannot be printed as %s: its data is not raster of "
                           "that kind, or a page is 0 dots wide or high, or not 8-bit gray.",
                           type == kPwgFormat ? "PWG raster" : "Apple raster");
    else if (type.empty() || type == "application/octet-stream")
        papplJobSetMessage(job, "The document's format is not one this printer prints (%s).",
                           kFormatNames);
    else if (!IsPrintableFormat(type))
        papplJobSetMessage(job, "The document format %s is not supported; this printer prints %s.",
                           format, kFormatNames);
    else
        return;
    papplJobSetReasons(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, PAPPL_JREASON_NONE);
}

// PAPPL calls the event callback with the job's lock held, so the job is
// told from a thread of ours once PAPPL lets go of it.
class Explainer {
  public:
    ~Explainer() {
        {
            const std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }

    void Add(pappl_printer_t *printer, int job) {
        const std::lock_guard lock(mutex_);
        if (stop_)
            return;
        if (!thread_.joinable())
            thread_ = std::thread([this] { Run(); });
        items_.push_back({printer, job});
        wake_.notify_all();
    }

  private:
    struct Item {
        pappl_printer_t *printer;
        int job;
    };

    void Run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stop_ || !items_.empty(); });
            if (stop_)
                return;
            const Item item = items_.front();
            items_.pop_front();
            lock.unlock();
            if (pappl_job_t *job = papplPrinterFindJob(item.printer, item.job))
                Explain(job);
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Item> items_;
    bool stop_ = false;
    std::thread thread_;
};

Explainer explainer;

} // namespace

bool IsPrintableFormat(std::string_view format) {
    for (const std::string_view printable : kPrintable)
        if (format == printable)
            return true;
    return false;
}

void JobEventCallback(pappl_system_t *, pappl_printer_t *printer, pappl_job_t *job,
                      pappl_event_t event, void *) {
    if (!job || !printer || !(event & PAPPL_EVENT_JOB_COMPLETED))
        return;
    try {
        explainer.Add(printer, papplJobGetID(job));
    } catch (...) { // no thread or memory: the job keeps PAPPL's words
    }
}

} // namespace thermkit::app
