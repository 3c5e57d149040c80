#include "pdf.h"

#include "document.h"

#include <poppler-document.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace thermkit::app {

namespace {

// Each page rendered by poppler at the printer's resolution, only the window
// of it that falls on the label, however large the page.
class PdfSource final : public PageSource {
  public:
    explicit PdfSource(std::unique_ptr<poppler::document> document)
        : document_(std::move(document)) {}

    int Pages() const override { return document_->pages(); }

    bool Draw(int number, const pappl_pr_options_t &options, const LabelDots &label,
              std::vector<unsigned char> &dots, std::string &why) const override {
        const std::unique_ptr<poppler::page> page(document_->create_page(number - 1));
        if (!page) {
            why = "poppler cannot open it";
            return false;
        }
        const int xres = options.printer_resolution[0], yres = options.printer_resolution[1];
        const poppler::rectf box = page->page_rect(poppler::media_box);
        const bool turned = page->orientation() == poppler::page::landscape ||
                            page->orientation() == poppler::page::seascape;
        const double pageWidth = (turned ? box.height() : box.width()) * xres / 72.0;
        const double pageHeight = (turned ? box.width() : box.height()) * yres / 72.0;
        dots.assign(std::size_t{label.width} * label.height, 0xFF);
        if (pageWidth < 1 || pageHeight < 1)
            return true;
        const Placement p = PlaceOnLabel(pageWidth, pageHeight, label, options.print_scaling);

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
        const poppler::image image = renderer.render_page(
            page.get(), xres * p.scaleX, yres * p.scaleY, x0, y0, x1 - x0, y1 - y0);
        if (!image.is_valid() || image.format() != poppler::image::format_gray8) {
            why = "poppler cannot render it";
            return false;
        }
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

  private:
    std::unique_ptr<poppler::document> document_;
};

} // namespace

bool PrintPdf(pappl_job_t *job, pappl_device_t *device, void *) {
    const char *file = papplJobGetFilename(job);
    std::unique_ptr<poppler::document> document(poppler::document::load_from_file(file ? file : ""));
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
    return PrintDocument(job, device, PdfSource(std::move(document)));
}

} // namespace thermkit::app
