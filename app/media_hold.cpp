/*
 * Holds a print job whose label size differs from the loaded one and lets it go once the labels
 * suit it. A job passes through two lists guarded by one mutex: its request enters pending under
 * its connection, and the response on that connection, which brings the job's id, moves it to
 * held. Answers to job queries are marked from held, a thread-local printer tying query to answer.
 * When a printer's configuration changes, a worker thread checks its held jobs against the labels
 * now loaded.
 */
#include "media_hold.h"

#include "loaded_label.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace thermkit::app {

namespace {

constexpr const char *kOption = "media-mismatch";

struct IppDelete {
    void operator()(ipp_t *ipp) const noexcept { ippDelete(ipp); }
};

// Printer and id together name a job, as two printers can use the same id. The id is kept instead
// of a job pointer, which would dangle once PAPPL deletes the job; Release looks the job up anew.
struct Held {
    pappl_printer_t *printer;
    int job;
};

struct Pending { // a connection whose job request is to be held
    http_t *http;
    pappl_printer_t *printer;
    std::string message;
};

// Guards pending and held. MediaEventCallback takes it while PAPPL holds its own locks, so calling
// PAPPL's printer or job functions with it held could deadlock; the functions below let go of it
// first.
std::mutex mutex;
std::vector<Pending> pending;
// The printer whose jobs the request this thread read asks about, while
// jobs are held: PAPPL measures and writes the answer in the same thread.
thread_local pappl_printer_t *queried = nullptr;
std::vector<Held> held;

// The size a job asks for: media-col's media-size (or its name), else media.
pappl_media_col_t AskedMedia(ipp_attribute_t *col, ipp_attribute_t *media) {
    // Hundredths of millimetres: the name na_index-4x6_4x6in gives 10160 by 15240. Both stay 0
    // when no size is found.
    pappl_media_col_t asked{};
    if (ipp_t *c = col ? ippGetCollection(col, 0) : nullptr) {
        if (ipp_attribute_t *size = ippFindAttribute(c, "media-size", IPP_TAG_BEGIN_COLLECTION)) {
            ipp_t *s = ippGetCollection(size, 0);
            ipp_attribute_t *x = ippFindAttribute(s, "x-dimension", IPP_TAG_INTEGER);
            ipp_attribute_t *y = ippFindAttribute(s, "y-dimension", IPP_TAG_INTEGER);
            asked.size_width = x ? ippGetInteger(x, 0) : 0;
            asked.size_length = y ? ippGetInteger(y, 0) : 0;
            return asked;
        }
        media = ippFindAttribute(c, "media-size-name", IPP_TAG_ZERO);
    }
    if (const char *name = media ? ippGetString(media, 0, nullptr) : nullptr)
        if (const pwg_media_t *pwg = pwgMediaForPWG(name)) {
            asked.size_width = pwg->width;
            asked.size_length = pwg->length;
        }
    return asked;
}

// The job's media-mismatch, else the printer's default.
std::string Mode(ipp_t *request, pappl_printer_t *printer) {
    if (ipp_attribute_t *mode = ippFindAttribute(request, kOption, IPP_TAG_KEYWORD))
        return ippGetString(mode, 0, nullptr);
    const std::unique_ptr<ipp_t, IppDelete> attrs(papplPrinterGetDriverAttributes(printer));
    ipp_attribute_t *mode =
        ippFindAttribute(attrs.get(), "media-mismatch-default", IPP_TAG_KEYWORD);
    // value points into attrs; the returned string is a copy made before attrs is deleted.
    const char *value = mode ? ippGetString(mode, 0, nullptr) : nullptr;
    return value ? value : "print";
}

// Rewords LoadedLabelNote's sentence, which speaks of a job already printed, for one that waits.
// It depends on the exact wording: a note that does not match is returned unchanged.
std::string SizeWords(const std::string &note) {
    // "Printed on the loaded A labels; the job asked for B." -> A and B
    constexpr std::string_view loaded = "Printed on the loaded ", asked = " labels; the job asked for ";
    const std::size_t middle = note.find(asked);
    if (!note.starts_with(loaded) || middle == std::string::npos)
        return note;
    const std::string a = note.substr(loaded.size(), middle - loaded.size());
    std::string b = note.substr(middle + asked.size());
    if (!b.empty() && b.back() == '.')
        b.pop_back();
    return "Held for " + b + " labels; " + a + " labels are loaded.";
}

// Releases the printer's jobs whose labels are loaded now, from a thread
// of ours: PAPPL calls the event callback with its locks held.
class Releaser {
  public:
    // stop_ is set under mutex_ so that the worker cannot miss it between testing and waiting. The
    // join lets a release under way finish; printers still queued are dropped.
    ~Releaser() {
        {
            const std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }

    // Starts the worker on first use. Starting a thread and growing the queue can both throw,
    // which MediaEventCallback catches.
    void Add(pappl_printer_t *printer) {
        const std::lock_guard lock(mutex_);
        if (stop_)
            return;
        if (!thread_.joinable())
            thread_ = std::thread([this] { Run(); });
        printers_.push_back(printer);
        wake_.notify_all();
    }

  private:
    void Run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stop_ || !printers_.empty(); });
            if (stop_)
                return;
            pappl_printer_t *printer = printers_.front();
            printers_.pop_front();
            // Unlocked because Release calls PAPPL: Add runs inside PAPPL's event callback and
            // would otherwise wait for mutex_ with PAPPL's locks held, while Release waits for
            // those locks.
            lock.unlock();
            Release(printer);
            lock.lock();
        }
    }

    static void Release(pappl_printer_t *printer) {
        // The ids are copied so that the loop below can call PAPPL without the mutex and erase
        // from held as it goes.
        std::vector<int> ids;
        {
            const std::lock_guard lock(mutex);
            for (const Held &h : held)
                if (h.printer == printer)
                    ids.push_back(h.job);
        }
        for (const int id : ids) {
            pappl_job_t *job = papplPrinterFindJob(printer, id);
            const bool waiting = job && papplJobGetState(job) == IPP_JSTATE_HELD;
            // A note means the labels still differ, so the job stays listed. A job that is gone or
            // no longer held falls through and is struck from the list without being released.
            if (waiting && !LoadedLabelNote(printer, AskedMedia(papplJobGetAttribute(job, "media-col"),
                                                              papplJobGetAttribute(job, "media")))
                                .empty())
                continue;
            {
                // Struck off before the release, so that a query answered in between does not
                // report media-needed for a job about to print.
                const std::lock_guard lock(mutex);
                std::erase_if(held, [&](const Held &h) { return h.printer == printer && h.job == id; });
            }
            if (waiting) {
                papplJobSetMessage(job, "The labels it needs are loaded.");
                papplJobRelease(job, nullptr);
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<pappl_printer_t *> printers_;
    bool stop_ = false;
    std::thread thread_;
};

// Defined after mutex and held, hence destroyed before them: the worker is joined while both still
// exist.
Releaser releaser;

} // namespace

VendorOption MediaMismatchOption() {
    VendorOption option;
    option.ipp = kOption;
    option.keywords = {"print", "hold"};
    option.ppdChoices = {"print", "hold"};
    option.defaultValue = "print";
    return option;
}

void HoldForLoadedLabels(http_t *http, ipp_t *request, pappl_printer_t *printer) {
    // A request with its own job-hold-until is left alone, as a change of labels must not end a
    // hold the client asked for.
    if (!printer || ippFindAttribute(request, "job-hold-until", IPP_TAG_ZERO))
        return;
    const std::string note =
        LoadedLabelNote(printer, AskedMedia(ippFindAttribute(request, "media-col", IPP_TAG_ZERO),
                                            ippFindAttribute(request, "media", IPP_TAG_ZERO)));
    // The note is tested first, so a job that fits the loaded labels costs no fetch of the
    // driver's attributes.
    if (note.empty() || Mode(request, printer) != "hold")
        return;
    // ippAddString appends at the end, so the attribute takes the highest group tag found, but at
    // least the job group's: a request with operation attributes alone (tag 1) gets a job group
    // (tag 2).
    ipp_tag_t group = IPP_TAG_JOB;
    for (ipp_attribute_t *attr = ippFirstAttribute(request); attr; attr = ippNextAttribute(request))
        group = std::max(group, ippGetGroupTag(attr));
    ippAddString(request, group, IPP_TAG_KEYWORD, "job-hold-until", nullptr, "indefinite");
    const std::lock_guard lock(mutex);
    // One entry for a connection: NoteResponse takes the first it finds, which could otherwise be
    // left from an earlier request.
    std::erase_if(pending, [&](const Pending &p) { return p.http == http; });
    pending.push_back({http, printer, SizeWords(note)});
}

bool AnyHeldForLabels() {
    const std::lock_guard lock(mutex);
    return !held.empty();
}

void NoteJobQuery(ipp_t *request, pappl_printer_t *printer) {
    // Cleared for other operations too, so that an old query on this thread cannot cause a later
    // answer to be marked.
    queried = nullptr;
    const ipp_op_t op = ippGetOperation(request);
    if (op != IPP_OP_GET_JOB_ATTRIBUTES && op != IPP_OP_GET_JOBS)
        return;
    queried = printer;
}

void NoteResponse(http_t *http, ipp_t *response) {
    pappl_printer_t *printer = nullptr;
    std::string message;
    {
        const std::lock_guard lock(mutex);
        if (const auto it = std::find_if(pending.begin(), pending.end(),
                                         [&](const Pending &p) { return p.http == http; });
            it != pending.end()) {
            printer = it->printer;
            message = it->message;
            // Removed whatever the response holds, so a refused job leaves no entry behind.
            pending.erase(it);
        }
    }
    if (printer) {
        ipp_attribute_t *id = ippFindAttribute(response, "job-id", IPP_TAG_INTEGER);
        pappl_job_t *job = id ? papplPrinterFindJob(printer, ippGetInteger(id, 0)) : nullptr;
        if (job && papplJobGetState(job) == IPP_JSTATE_HELD) {
            {
                const std::lock_guard lock(mutex);
                held.push_back({printer, ippGetInteger(id, 0)});
            }
            // The message goes through "%s" because papplJobSetMessage takes a printf format, in
            // which a percent sign would be read as a conversion.
            papplJobSetMessage(job, "%s", message.c_str());
        }
    }
}

void MarkMediaNeeded(ipp_t *response) {
    const pappl_printer_t *asked = std::exchange(queried, nullptr);
    if (!asked || !response)
        return;
    const std::lock_guard lock(mutex);
    // Each job's group: its job-id and job-state-reasons (PAPPL sends none
    // for a held job; it can be added to the last group alone).
    int id = 0;
    ipp_attribute_t *reasons = nullptr;
    // An id of 0 means that no job-id has been seen in the current group.
    const auto held_here = [&] {
        return id && std::any_of(held.begin(), held.end(),
                                 [&](const Held &h) { return h.printer == asked && h.job == id; });
    };
    for (ipp_attribute_t *attr = ippFirstAttribute(response); attr;
         attr = ippNextAttribute(response)) {
        const char *name = ippGetName(attr);
        // A separator, which has no name, or an attribute of another group ends a job. With jobs 7
        // and 8 in the answer and 7 held, the separator between them is where 7 gets its reason,
        // set at index ippGetCount and so appended to those it has.
        if (!name || ippGetGroupTag(attr) != IPP_TAG_JOB) {
            if (reasons && held_here())
                ippSetString(response, &reasons, ippGetCount(reasons), "media-needed");
            id = 0;
            reasons = nullptr;
            continue;
        }
        if (!std::strcmp(name, "job-id"))
            id = ippGetInteger(attr, 0);
        else if (!std::strcmp(name, "job-state-reasons"))
            reasons = attr;
    }
    // No separator follows the last job, so it is finished here.
    if (held_here()) {
        if (reasons)
            ippSetString(response, &reasons, ippGetCount(reasons), "media-needed");
        else
            ippAddString(response, IPP_TAG_JOB, IPP_TAG_KEYWORD, "job-state-reasons", nullptr,
                         "media-needed");
    }
}

void MediaEventCallback(pappl_system_t *, pappl_printer_t *printer, pappl_job_t *,
                        pappl_event_t event, void *) {
    if (!printer || !(event & PAPPL_EVENT_PRINTER_CONFIG_CHANGED))
        return;
    {
        const std::lock_guard lock(mutex);
        // Without a held job there is nothing to recheck, and the worker is neither started nor
        // woken.
        if (std::none_of(held.begin(), held.end(),
                         [&](const Held &h) { return h.printer == printer; }))
            return;
    }
    // No exception may leave here, as the caller is PAPPL's C code.
    try {
        releaser.Add(printer);
    } catch (...) { // no thread or memory: the jobs stay held
    }
}

} // namespace thermkit::app
