/*
 * Judges one finished or given-up job: compares its final scheduler state, its log and what the
 * printer saved with what its document was meant to do, and gathers each departure as a line of
 * text. Check picks the case (refused, unfinished, cancelled, or run to its end) and passes jobs
 * that may have printed to CheckLabels, which parses the saved stream and measures each label
 * against its page model. An empty problem list means the job ended as expected. The caller's
 * FirstLabels carries over from job to job, so that the same page printed twice on one queue can
 * be compared.
 */
#include "verdict.h"

#include "expected_drains.h"
#include "raster_writer.h"
#include "stream.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

namespace soak {

namespace {

namespace fs = std::filesystem;
using systemtest::Image;

// Gives the IPP keyword, so IPP_JSTATE_STOPPED reads "processing-stopped", the word the
// expectation for stopped jobs uses too.
std::string StateName(ipp_jstate_t state) {
    return ippEnumString("job-state", state);
}

std::string Described(const JobStatus &status) {
    std::string text = StateName(status.state) + " (";
    for (std::size_t i = 0; i < status.reasons.size(); ++i)
        text += (i ? "," : "") + status.reasons[i];
    text += ")";
    if (!status.message.empty())
        text += ": \"" + status.message + "\"";
    return text;
}

// Matches the whole keyword, unlike ReasonsNameATrouble, which looks for parts of one.
bool HasReason(const JobStatus &status, std::string_view reason) {
    return std::find(status.reasons.begin(), status.reasons.end(), reason) != status.reasons.end();
}

// Whether message holds one of these; with none given, any message will do.
bool OneOf(const std::string &message, const std::vector<std::string> &these) {
    if (these.empty())
        return !message.empty();
    return std::any_of(these.begin(), these.end(),
                       [&](const std::string &m) { return message.find(m) != message.npos; });
}

// Words an expectation the way OneOf tests it: alternatives joined by "or", and an empty list as
// any message.
std::string Listed(const std::vector<std::string> &messages) {
    if (messages.empty())
        return "any message";
    std::string text;
    for (const std::string &m : messages)
        text += (text.empty() ? "\"" : " or \"") + m + "\"";
    return text;
}

// CUPS 2.4 leaves a job that ended well with job-state-reasons
// processing-to-stop-point rather than job-completed-successfully: a good
// job is one whose reasons name no error, cancel or abort.
bool ReasonsNameATrouble(const JobStatus &status) {
    // Searching for parts of keywords catches whole groups at once: "error" finds
    // job-completed-with-errors, "canceled" finds job-canceled-by-user.
    return std::any_of(status.reasons.begin(), status.reasons.end(), [](std::string_view r) {
        return r.find("error") != r.npos || r.find("canceled") != r.npos ||
               r.find("aborted") != r.npos || r.find("warnings") != r.npos;
    });
}

// Points are 1/72 inch, rounded to whole millimetres: 288 x 432 pt is 101.6 x 152.4 mm and gives
// "SIZE 102 mm,152 mm". CheckLabels compares the text exactly, so spacing and rounding both count.
std::string SizeCommand(const LabelSize &size) {
    const auto mm = [](unsigned pt) { return std::lround(pt * 25.4 / 72.0); };
    return "SIZE " + std::to_string(mm(size.width_pt)) + " mm," +
           std::to_string(mm(size.height_pt)) + " mm";
}

// The first dots where the label breaks the model, "" when none does.
std::string ContentProblem(const thermview::Page &label, const PageModel &model) {
    const std::vector<unsigned char> dots = thermview::Unpack(label);
    const unsigned width = static_cast<unsigned>(label.bitmap.WidthDots());
    const unsigned rows = static_cast<unsigned>(label.RowsReceived());
    // A model with label dots must be matched dot for dot. One without has two masks instead:
    // where black is 0 the dot must be 0, where white is 0 it must be 0xFF, and elsewhere either
    // value passes.
    const bool rendered = model.label.dots.empty();
    const Image &shape = rendered ? model.black : model.label;
    if (!rendered && (shape.width != width || shape.height != rows))
        return "decoded " + std::to_string(width) + " x " + std::to_string(rows) +
               " dots, expected " + std::to_string(shape.width) + " x " +
               std::to_string(shape.height);
    // A rendered page a dot larger or smaller moves its shapes by a dot,
    // which the models' margins allow for.
    std::size_t wrong = 0;
    std::ostringstream first;
    // Walks the overlap of model and label, so a rendered label that differs in size is not read
    // past its end. The white mask is read within black's bounds and must be at least as large.
    for (unsigned y = 0; y < std::min(shape.height, rows); ++y)
        for (unsigned x = 0; x < std::min(shape.width, width); ++x) {
            const unsigned char got = dots[std::size_t{y} * width + x];
            bool bad;
            if (!model.label.dots.empty())
                bad = got != model.label.At(x, y);
            else
                bad = (model.black.At(x, y) == 0 && got != 0) ||
                      (model.white.At(x, y) == 0 && got != 0xFF);
            // Counts each wrong dot but notes the places of the first six, which keeps the message
            // short when a whole label is off.
            if (bad && wrong++ < 6)
                first << " " << x << "," << y;
        }
    return wrong ? std::to_string(wrong) + " dots wrong, first at" + first.str() : "";
}

// Whether the BITMAP command announces the page's size: exactly for raster
// pages, give or take a dot each way for rendered ones.
bool SizeFits(const thermview::BitmapHeader &bitmap, const PageModel &model) {
    const unsigned slack = model.label.dots.empty() ? 1 : 0;
    // Widths are rounded up to whole bytes. For 800 dots a raster page must have exactly 100
    // bytes; a rendered one may have 100 (799 dots) or 101 (801 dots).
    return bitmap.bytesPerRow >= (model.width - slack + 7) / 8 &&
           bitmap.bytesPerRow <= (model.width + slack + 7) / 8 &&
           bitmap.rows + slack >= model.height && bitmap.rows <= model.height + slack;
}

// Counts lines, not occurrences. A log that cannot be opened yields no lines and so counts as 0
// drains.
std::size_t DrainsLogged(const fs::path &log) {
    std::ifstream in(log);
    std::size_t drains = 0;
    for (std::string line; std::getline(in, line);)
        drains += line.find(" DRAIN_OUTPUT ") != std::string::npos;
    return drains;
}

// Checks what the printer saved against the document; whole says whether
// every label must have come in full (a job nobody cancelled).
void CheckLabels(const JobRecord &r, const fs::path &dir, bool whole, FirstLabels &first,
                 Verdict &v) {
    const PlannedJob &job = *r.plan;
    const Document &doc = *job.document;
    const QueueModel &queue = *job.queue;
    // A cancelled job may have ended before anything reached the printer, so a missing stream is a
    // problem only when every label was due.
    if (!fs::exists(dir / "stream")) {
        if (whole)
            v.problems.push_back("the printer saved nothing");
        return;
    }
    if (!fs::exists(dir / "summary"))
        v.problems.push_back("the printer left no summary");
    const std::string stream = testsupport::ReadFile(dir / "stream");
    const thermview::ParseResult parsed = thermview::Parse(stream);
    if (!parsed.ok) {
        v.problems.push_back("malformed stream: " + parsed.error);
        return;
    }
    const int expected = job.Labels();
    const int got = static_cast<int>(parsed.pages.size());
    // A cancelled job may have printed fewer labels than planned, but more than planned is wrong
    // for any job.
    if (whole ? got != expected : got > expected)
        v.problems.push_back(std::to_string(got) + " labels, expected " +
                             (whole ? "" : "at most ") + std::to_string(expected));

    std::size_t drains = 0;
    const int mode = queue.family == Family::compressed ? 4 : 1;
    const std::size_t prefix = queue.model == 120 ? 4 : 0;
    for (int i = 0; i < got; ++i) {
        const thermview::Page &label = parsed.pages[i];
        // With 3 pages and 2 copies, labels 0 to 5 are pages 0, 1, 2, 0, 1, 2: copies must come as
        // whole sets, not page by page.
        const int page = i % doc.pages; // copies repeat the document
        const PageModel &model = *doc.models[page];
        const std::string which = "label " + std::to_string(i + 1) + ": ";
        // Summed before the checks that may skip the rest of the loop, so the total covers each
        // label when it is compared with the log below.
        drains += systemtest::PrescribedDrains(queue.model, label);
        // A label that was not ended by its PRINT counts neither as whole nor as cut short.
        v.labels += label.printed && !label.isShort;
        v.cut_labels += label.printed && label.isShort;
        // Being short is forgiven in a cancelled job; a missing PRINT is not, since even a label
        // cut short must be closed.
        if (!label.printed || (whole && label.isShort))
            v.problems.push_back(which + (label.printed ? "short" : "not ended by PRINT 1,1"));
        if (label.commands.empty() || label.commands[0] != SizeCommand(*doc.size))
            v.problems.push_back(which + "begins with \"" +
                                 (label.commands.empty() ? "" : label.commands[0]) +
                                 "\", expected \"" + SizeCommand(*doc.size) + "\"");
        if (!SizeFits(label.bitmap, model))
            v.problems.push_back(
                which + "BITMAP of " + std::to_string(label.bitmap.bytesPerRow) + " bytes x " +
                std::to_string(label.bitmap.rows) + " rows, expected " +
                std::to_string((model.width + 7) / 8) + " x " + std::to_string(model.height) +
                " for " + std::to_string(model.width) + " x " + std::to_string(model.height) +
                " dots" + (model.label.dots.empty() ? " (give or take one)" : ""));
        if (label.bitmap.mode != mode)
            v.problems.push_back(which + "BITMAP mode " + std::to_string(label.bitmap.mode) +
                                 ", expected " + std::to_string(mode));
        if (label.prefix.size() != prefix)
            v.problems.push_back(which + std::to_string(label.prefix.size()) +
                                 "-byte prefix, expected " + std::to_string(prefix));
        // A cancel may cut a page's raster short anywhere: only a job that
        // ran to its end has its dots checked.
        if (!whole || !v.problems.empty())
            continue;
        // Reached only while the job has no problem at all, so the first one ends the dot checks
        // for its later labels. Compare runs after the model check passes, which keeps a page with
        // wrong dots from becoming the reference for other jobs.
        std::string why = ContentProblem(label, model);
        if (why.empty())
            why = first.Compare(std::string(queue.queue), doc.name, page, r.submission.job_id,
                                label.packed);
        if (!why.empty())
            v.problems.push_back(which + why);
    }
    // Model 100 drains with no time-out: libcups may give up on a request
    // before it leaves, so its count is not fixed.
    if (whole && queue.model != 100 && v.problems.empty()) {
        const std::size_t logged = DrainsLogged(dir / "sidechannel.log");
        if (logged != drains)
            v.problems.push_back(std::to_string(logged) + " drains, expected " +
                                 std::to_string(drains));
    }
}

} // namespace

// The first label seen for a queue, document and page stays as the reference, since try_emplace
// leaves an existing entry alone. Later copies are held against it, further copies within the same
// job included.
std::string FirstLabels::Compare(const std::string &queue, const std::string &document, int page,
                                 int job_id, const std::vector<unsigned char> &packed) {
    const auto [it, inserted] = first_.try_emplace({queue, document, page}, job_id, packed);
    if (inserted || it->second.second == packed)
        return "";
    return "dots differ from the same page printed by job " + std::to_string(it->second.first);
}

Verdict Check(const JobRecord &r, const fs::path &printed, const std::string &job_log,
              FirstLabels &first) {
    Verdict v;
    const Document &doc = *r.plan->document;
    const JobStatus &s = r.status;
    const fs::path dir = printed / ("job-" + std::to_string(r.submission.job_id));
    const auto expect = [&](bool ok, const std::string &what) {
        if (!ok)
            v.problems.push_back("expected " + what + ", got " + Described(s));
    };

    // Settled first because a refusal is the right end here, while the next test treats a missing
    // job id as a problem.
    if (doc.outcome == Outcome::refused) {
        v.outcome = "refused";
        if (r.submission.job_id)
            v.problems.push_back("expected the scheduler to refuse it, got job " +
                                 std::to_string(r.submission.job_id));
        else if (!OneOf(r.submission.message, doc.messages))
            v.problems.push_back("refused with \"" + r.submission.message + "\", expected " +
                                 Listed(doc.messages));
        return v;
    }
    if (!r.submission.job_id) {
        v.outcome = "refused";
        v.problems.push_back(
            "the scheduler refused it: " + std::string(ippErrorString(r.submission.status)) +
            " \"" + r.submission.message + "\"");
        return v;
    }
    // Must come before the cancel and outcome cases, which take the status as final.
    if (!r.finished) {
        v.outcome = "unfinished";
        v.problems.push_back("never ended; last seen " + Described(s));
        return v;
    }

    // A cancel that came after the job's end is refused: the job printed.
    const bool cancelled = r.cancel_sent && r.cancel_status == IPP_STATUS_OK;
    // Any other answer is recorded and the job is still judged as one that ran on. That recorded
    // problem also makes CheckLabels skip its dot and drain checks.
    if (r.cancel_sent && !cancelled && r.cancel_status != IPP_STATUS_ERROR_NOT_POSSIBLE)
        v.problems.push_back("Cancel-Job answered " + std::string(ippErrorString(r.cancel_status)) +
                             " \"" + r.cancel_message + "\"");
    // An accepted cancel overrides the document's own outcome, and returning here also skips the
    // log check at the end.
    if (cancelled) {
        v.outcome = fs::exists(dir / "stream") ? "canceled while printing" : "canceled waiting";
        expect(s.state == IPP_JSTATE_CANCELED, "canceled");
        CheckLabels(r, dir, false, first, v);
        return v;
    }
    switch (doc.outcome) {
    case Outcome::printed:
        v.outcome = r.cancel_sent ? "printed before its cancel" : "printed";
        expect(s.state == IPP_JSTATE_COMPLETED && !ReasonsNameATrouble(s),
               "completed, with no error in its reasons");
        CheckLabels(r, dir, true, first, v);
        break;
    case Outcome::stopped: {
        v.outcome = "stopped";
        expect(s.state == IPP_JSTATE_STOPPED && HasReason(s, "job-completed-with-errors") &&
                   OneOf(s.message, doc.messages),
               "processing-stopped (job-completed-with-errors): " + Listed(doc.messages));
        // The job must fail before its first label: the stream has to parse and yet hold no pages.
        const thermview::ParseResult parsed =
            thermview::Parse(testsupport::ReadFile(dir / "stream"));
        if (!parsed.ok || !parsed.pages.empty())
            v.problems.push_back(
                "the printer received labels: " + std::to_string(parsed.pages.size()) +
                (parsed.ok ? "" : ", " + parsed.error));
        break;
    }
    case Outcome::aborted:
        v.outcome = "aborted";
        expect(s.state == IPP_JSTATE_ABORTED && OneOf(s.message, doc.messages),
               "aborted: " + Listed(doc.messages));
        // The document must reach the printer byte for byte, so the saved stream is compared with
        // the file itself and not parsed as labels.
        if (testsupport::ReadFile(dir / "stream") != testsupport::ReadFile(doc.path))
            v.problems.push_back("the printer did not receive the file as it was sent");
        break;
    // Not reached, as refused documents have returned above.
    case Outcome::refused:
        break;
    }
    // Applies to jobs that ran to their own end, whatever the outcome. A document with no text to
    // look for passes, since an empty string is found in any log.
    if (job_log.find(doc.logged) == std::string::npos)
        v.problems.push_back("the scheduler's log of the job lacks \"" + doc.logged + "\"");
    return v;
}

} // namespace soak
