#include "pdf.h"

#include "document.h"
#include "units.h"

#include <poppler-document.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace thermkit::app {

namespace {

// How a page is rendered: copied from the job's options, which the render
// threads may outlive by a page.
struct Rendering {
    int xres = 0, yres = 0;
    pappl_scaling_t scaling = PAPPL_SCALING_AUTO;
    LabelDots label;
};

// Renders the page at the printer's resolution, only the window of it that
// falls on the label, however large the page.
bool RenderOnLabel(const poppler::page &page, const Rendering &r,
                   std::vector<unsigned char> &dots) {
    const LabelDots &label = r.label;
    const poppler::rectf box = page.page_rect(poppler::media_box);
    const bool turned = page.orientation() == poppler::page::landscape ||
                        page.orientation() == poppler::page::seascape;
    const double pageWidth = (turned ? box.height() : box.width()) * r.xres / kPointsPerInch;
    const double pageHeight = (turned ? box.width() : box.height()) * r.yres / kPointsPerInch;
    dots.assign(std::size_t{label.width} * label.height, 0xFF);
    if (pageWidth < 1 || pageHeight < 1)
        return true;
    const Placement p = PlaceOnLabel(pageWidth, pageHeight, label, r.scaling);

    const int x0 = static_cast<int>(std::floor(std::max(0.0, p.left)));
    const int y0 = static_cast<int>(std::floor(std::max(0.0, p.top)));
    const int x1 =
        static_cast<int>(std::ceil(std::min(pageWidth * p.scaleX, p.left + label.width)));
    const int y1 =
        static_cast<int>(std::ceil(std::min(pageHeight * p.scaleY, p.top + label.height)));
    if (x1 <= x0 || y1 <= y0)
        return true;
    poppler::page_renderer renderer;
    renderer.set_image_format(poppler::image::format_gray8);
    renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
    renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
    const poppler::image image = renderer.render_page(&page, r.xres * p.scaleX, r.yres * p.scaleY,
                                                      x0, y0, x1 - x0, y1 - y0);
    if (!image.is_valid() || image.format() != poppler::image::format_gray8)
        return false;
    const int dx = static_cast<int>(std::lround(x0 - p.left));
    const int dy = static_cast<int>(std::lround(y0 - p.top));
    const char *data = image.const_data();
    for (int y = 0; y < image.height(); ++y) {
        const int ly = y + dy;
        if (ly < 0 || ly >= static_cast<int>(label.height))
            continue;
        const int first = std::max(0, -dx);
        const int last = std::min(image.width(), static_cast<int>(label.width) - dx);
        if (first < last)
            std::memcpy(&dots[std::size_t(ly) * label.width + std::size_t(first + dx)],
                        data + std::size_t(y) * std::size_t(image.bytes_per_row()) + first,
                        std::size_t(last - first));
    }
    return true;
}

// Renders a job's pages ahead of the engine, which takes them in order.
// Rendering takes most of a label's time, so it runs on a few threads, each
// with a document of its own (poppler renders separate documents side by
// side) and every n-th page of the job, at most one page ahead each; the
// engine prints meanwhile. The threads stop at the latest with the page
// they are rendering when the object goes.
class RenderAhead {
  public:
    RenderAhead(std::string file, std::vector<int> numbers, const Rendering &rendering)
        : file_(std::move(file)), numbers_(std::move(numbers)), rendering_(rendering),
          count_(ThreadCount(numbers_.size())), slots_(numbers_.size()) {
        try {
            for (std::size_t k = 0; k < count_; ++k)
                threads_.emplace_back(&RenderAhead::Work, this, k);
        } catch (...) { // no thread to be had: none may be left running
            Stop();
            throw;
        }
    }
    RenderAhead(const RenderAhead &) = delete;
    RenderAhead &operator=(const RenderAhead &) = delete;
    ~RenderAhead() { Stop(); }

    std::size_t Size() const { return numbers_.size(); }
    int Number(std::size_t i) const { return numbers_[i]; }

    // The dots of the job's i-th page, once rendered (i counting up from 0).
    // False when that page could not be rendered.
    bool Take(std::size_t i, std::vector<unsigned char> &dots) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return slots_[i].state != Slot::pending; });
        dots = std::move(slots_[i].dots);
        const bool done = slots_[i].state == Slot::done;
        next_ = i + 1;
        lock.unlock();
        changed_.notify_all();
        return done;
    }

  private:
    void Stop() {
        {
            const std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        for (std::thread &thread : threads_)
            thread.join();
    }

    // One core is the engine's; four threads keep up with it.
    static std::size_t ThreadCount(std::size_t pages) {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        return std::min<std::size_t>({4, std::max(1u, cores - 1), pages});
    }

    struct Slot {
        enum State { pending, done, failed } state = pending;
        std::vector<unsigned char> dots;
    };

    void Work(std::size_t first) {
        std::unique_ptr<poppler::document> document;
        try {
            document.reset(poppler::document::load_from_file(file_));
        } catch (...) {
        }
        for (std::size_t i = first; i < numbers_.size(); i += count_) {
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return stop_ || i < next_ + count_ + 1; });
                if (stop_)
                    return;
            }
            std::vector<unsigned char> dots;
            bool ok = false;
            try {
                const std::unique_ptr<poppler::page> page(
                    document ? document->create_page(numbers_[i] - 1) : nullptr);
                ok = page && RenderOnLabel(*page, rendering_, dots);
            } catch (...) { // out of memory: that page fails the job
                ok = false;
            }
            {
                const std::lock_guard lock(mutex_);
                slots_[i].dots = std::move(dots);
                slots_[i].state = ok ? Slot::done : Slot::failed;
            }
            changed_.notify_all();
        }
    }

    const std::string file_;
    const std::vector<int> numbers_; // the page number of each of the job's pages
    const Rendering rendering_;
    const std::size_t count_; // threads
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Slot> slots_;
    std::size_t next_ = 0; // the page the engine takes next
    bool stop_ = false;
    std::vector<std::thread> threads_; // last: started once the rest is in place
};

// A PDF file's pages, rendered ahead by poppler once the job says which.
class PdfSource final : public PageSource {
  public:
    PdfSource(std::string file, std::unique_ptr<poppler::document> document)
        : file_(std::move(file)), document_(std::move(document)) {}

    int Pages() const override { return document_->pages(); }

    void Expect(const std::vector<int> &numbers, const pappl_pr_options_t &options,
                const LabelDots &label) override {
        const Rendering rendering{options.printer_resolution[0], options.printer_resolution[1],
                                  options.print_scaling, label};
        ahead_ = std::make_unique<RenderAhead>(file_, numbers, rendering);
    }

    bool Draw(int number, const pappl_pr_options_t &options, const LabelDots &label,
              std::vector<unsigned char> &dots, std::string &why) override {
        if (ahead_ && taken_ < ahead_->Size() && ahead_->Number(taken_) == number) {
            if (ahead_->Take(taken_++, dots))
                return true;
            why = "poppler cannot render it";
            return false;
        }
        // Out of the expected order: rendered here and now.
        const std::unique_ptr<poppler::page> page(document_->create_page(number - 1));
        if (!page) {
            why = "poppler cannot open it";
            return false;
        }
        const Rendering rendering{options.printer_resolution[0], options.printer_resolution[1],
                                  options.print_scaling, label};
        if (!RenderOnLabel(*page, rendering, dots)) {
            why = "poppler cannot render it";
            return false;
        }
        return true;
    }

  private:
    const std::string file_;
    std::unique_ptr<poppler::document> document_;
    std::unique_ptr<RenderAhead> ahead_;
    std::size_t taken_ = 0;
};

} // namespace

bool PrintPdf(pappl_job_t *job, pappl_device_t *device, void *) {
    // Before the file is read: a repeated run may come after the first has
    // ended and PAPPL has removed the file.
    PrinterTurn turn(job);
    if (!turn.First())
        return true;
    const char *file = papplJobGetFilename(job);
    // PAPPL 1.3.1 still runs a job canceled just as it starts, its file
    // already removed: nothing to print and nothing to say.
    if (!file)
        return false;
    std::unique_ptr<poppler::document> document(poppler::document::load_from_file(file));
    if (!document) {
        papplJobSetMessage(job, "The PDF file cannot be read: it is damaged or not a PDF.");
        papplJobSetReasons(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, PAPPL_JREASON_NONE);
        return false;
    }
    if (document->is_locked()) {
        papplJobSetMessage(job, "The PDF file is protected by a password.");
        papplJobSetReasons(job, PAPPL_JREASON_DOCUMENT_PASSWORD_ERROR, PAPPL_JREASON_NONE);
        return false;
    }
    PdfSource source(file, std::move(document));
    return PrintDocument(std::move(turn), job, device, source);
}

} // namespace thermkit::app
