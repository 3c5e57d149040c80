/*
 * Keeps in memory what the label engine sends to its sink, and drives the engine over a list of
 * raster pages. RunEngine builds the headers as MakeRaster does, adjust hook included, but hands
 * the rows straight to the page.
 */
#include "recording_sink.h"

#include "page.h"
#include "state.h"

#include <algorithm>

namespace testsupport {

void RecordingSink::Write(const void *data, std::size_t size) {
    out.append(static_cast<const char *>(data), size);
}

void RecordingSink::Log(LogLevel level, std::string_view message) {
    log.push_back({level, std::string(message)});
}

bool RecordingSink::IsCanceled() const {
    // With cancelAfter 2, questions 0 and 1 get no and the third gets yes. While it is unset,
    // questions are not counted.
    return cancelAfter && questions++ >= *cancelAfter;
}

// Writing AB, drain, C, drain, D gives the pieces AB and C: bytes after the last drain are left
// out.
std::vector<std::string> RecordingSink::Pieces() const {
    std::vector<std::string> pieces;
    std::size_t from = 0;
    for (const DrainCall &drain : drains) {
        pieces.push_back(out.substr(from, drain.bytesBefore - from));
        from = drain.bytesBefore;
    }
    return pieces;
}

std::vector<std::string> RecordingSink::Messages(LogLevel level) const {
    std::vector<std::string> messages;
    for (const LogLine &line : log)
        if (line.level == level)
            messages.push_back(line.message);
    return messages;
}

void RunEngine(const EngineJob &job, EngineRun &run) {
    run.sink.cancelAfter = job.cancelAfter;
    FilterState s(run.sink);
    s.ModelNumber = job.model;
    s.settings = job.settings;
    for (const RasterPage &raster : job.pages) {
        if (s.sink->IsCanceled())
            break;
        cups_page_header2_t header = MakeHeader(raster);
        if (raster.adjust)
            raster.adjust(header);
        s.Page++;
        // Set before Start(), so a refused page is counted too.
        run.pagesBegun = s.Page;
        LabelPage page(s, header);
        if (!page.Start()) {
            run.refused = true;
            return;
        }
        std::vector<unsigned char> row(header.cupsBytesPerLine, 0xFF);
        for (std::size_t y = 0; page.WantsRow(); y++) {
            const std::size_t bytes = raster.BytesPerLine();
            std::fill(row.begin(), row.end(), 0xFF);
            // Only a row that lies wholly within the pixels is copied; any other goes in as 0xFF
            // for as long as the page wants rows.
            if (!raster.pixels.empty() && (y + 1) * bytes <= raster.pixels.size())
                std::copy_n(raster.pixels.begin() + static_cast<long>(y * bytes),
                            std::min<std::size_t>(bytes, row.size()), row.begin());
            page.AddRow(row.data());
        }
        page.Finish();
    }
}

} // namespace testsupport
