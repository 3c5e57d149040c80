/*
 * Turns a job's parsed stream into a text summary and PNG previews. SaveReport opens the summary,
 * has ReportJob write the lines on the job and then calls ReportLabel once per parsed page, in
 * stream order. Both append to the stream they are handed, so a caller can also run them one at a
 * time. A failure does not stop the run: it adds its text to *error, joined by "; ", and makes the
 * result false.
 */
#include "report.h"

#include <cups/sidechannel.h>

#include <fstream>
#include <string_view>

namespace thermemu {

namespace {

// The previews of every label: its summary line's name, the file's suffix.
struct Preview {
    std::string_view name, suffix;
    thermview::View view;
};
// Each row added here gives every previewed label one more file and one more summary line.
constexpr Preview kPreviews[] = {
    {"preview", ".png", thermview::View::Received},
    {"reading preview", "-reading.png", thermview::View::Reading},
};

// Side-channel drains whose offset lies within [begin, end).
std::size_t CountDrains(const std::vector<ScEvent> &events, std::size_t begin, std::size_t end) {
    // Each event adds its test's result, 1 or 0. The range is half-open, so a drain exactly at the
    // next label's offset counts for that label and not for this one too.
    std::size_t n = 0;
    for (const ScEvent &e : events)
        n += e.command == CUPS_SC_CMD_DRAIN_OUTPUT && e.offset >= begin && e.offset < end;
    return n;
}

} // namespace

void ReportJob(std::ostream &summary, const JobSettings &settings, std::size_t bytes,
               std::size_t labels, const std::string &malformed,
               const std::vector<ScEvent> &events) {
    summary << "queue: " << settings.queue << "\n"
            << "job: " << settings.job_id << " \"" << settings.title << "\" from " << settings.user
            << ", copies " << settings.copies << "\n"
            << "device-uri: " << settings.device_uri << "\n"
            << "stream: " << (settings.output_dir / "stream").string() << ", " << bytes
            << " bytes, " << labels << " label" << (labels == 1 ? "" : "s") << ", "
            << (malformed.empty() ? "valid" : "malformed: " + malformed) << "\n"
            << "side channel: " << events.size() << " requests, "
            << CountDrains(events, 0, SIZE_MAX) << " drains ("
            << (settings.output_dir / "sidechannel.log").string() << ")\n"
            << "previews: label-N.png is the bitmap as it reaches the printer (the standard "
               "orientation shows upside down); label-N-reading.png is it turned by 180 degrees, "
               "the turn that undoes the filter's standard half turn, as the printed label reads "
               "(a job printed upside down on purpose reads upside down)\n";
}

bool ReportLabel(std::ostream &summary, const std::filesystem::path &outputDir, std::size_t number,
                 const thermview::Page &page, std::size_t end, const std::vector<ScEvent> &events,
                 bool previews, std::string *error) {
    bool ok = true;
    const thermview::BitmapHeader &b = page.bitmap;
    // A page that broke off before its BITMAP is all setup.
    const std::size_t setupEnd = page.dataOffset ? page.dataOffset + 1 : end;
    // setupEnd lies one past dataOffset, so with dataOffset 200 a drain at 200 is still setup and
    // one at 201 appears only in the total. The total includes the setup drains. A page that was
    // not printed is called broken off whatever isShort says.
    summary << "label " << number << ": " << b.WidthDots() << " x " << b.rows << " dots ("
            << b.bytesPerRow << " bytes x " << b.rows << " rows), "
            << (b.mode == 4   ? "compressed"
                : b.mode == 1 ? "raw"
                              : "no bitmap")
            << ", "
            << (!page.printed  ? "broken off"
                : page.isShort ? "cut short at row " + std::to_string(page.RowsReceived())
                               : std::string("complete"))
            << ", drains: " << CountDrains(events, page.offset, setupEnd) << " in setup, "
            << CountDrains(events, page.offset, end) << " in all\n";
    summary << "  setup:";
    if (!page.prefix.empty())
        summary << " [" << page.prefix.size() << "-byte prefix]";
    for (const std::string &command : page.commands)
        summary << " " << command << ";";
    summary << "\n";
    // Having nothing to draw is no failure: the label keeps its summary lines and the result stays
    // true.
    if (!previews || !page.printed || !page.HasDots())
        return ok;
    const std::string base = (outputDir / ("label-" + std::to_string(number))).string();
    // For label 3 this gives label-3.png and label-3-reading.png. When one cannot be written, the
    // other is still tried.
    for (const Preview &preview : kPreviews) {
        const std::string png = base + std::string(preview.suffix);
        std::string why;
        if (thermview::WritePng(page, png, &why, preview.view)) {
            summary << "  " << preview.name << ": " << png << "\n";
        } else {
            ok = false;
            *error += (error->empty() ? "" : "; ") + why;
        }
    }
    return ok;
}

bool SaveReport(const JobSettings &settings, const std::vector<unsigned char> &bytes,
                const std::vector<ScEvent> &events, const thermview::ParseResult &parsed,
                std::string *error) {
    bool ok = true;
    std::ofstream summary(settings.output_dir / "summary");
    ReportJob(summary, settings, bytes.size(), parsed.pages.size(), parsed.ok ? "" : parsed.error,
              events);
    for (std::size_t i = 0; i < parsed.pages.size(); ++i) {
        // A label ends where the next one starts. The last has no successor, so drains after its
        // data are counted with it.
        const std::size_t end = i + 1 < parsed.pages.size() ? parsed.pages[i + 1].offset : SIZE_MAX;
        // The call stands left of && so that it runs even when ok is already false. The other way
        // round, one failed label would leave all later ones out of the summary.
        ok = ReportLabel(summary, settings.output_dir, i + 1, parsed.pages[i], end, events, true,
                         error) &&
             ok;
    }
    // Flushing first brings out errors of text still in the buffer. A failed open also leaves the
    // stream in its failed state, so this one test covers opening and writing.
    summary.flush();
    if (!summary) {
        ok = false;
        *error += (error->empty() ? "" : "; ") + std::string("cannot write the summary");
    }
    return ok;
}

} // namespace thermemu
