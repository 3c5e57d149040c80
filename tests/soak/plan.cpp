#include "plan.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace soak {

namespace {

// splitmix64: the same numbers from the same seed with any standard library.
class Random {
  public:
    explicit Random(std::uint64_t seed) : state_(seed) {}

    std::uint64_t Next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // 0 to n - 1.
    int Below(int n) { return static_cast<int>(Next() % static_cast<std::uint64_t>(n)); }

  private:
    std::uint64_t state_;
};

// Shares of the jobs, in percent: good documents of each kind, cancels
// (of good documents), bad files.
constexpr int kRasterShare = 30, kPdfShare = 28, kPngShare = 12, kCancelShare = 15;

// Cancels go out this long after their job at most: most jobs here end
// within a few tenths of a second of being sent, so some cancels find the
// job waiting, some printing and some already done.
constexpr int kCancelWithinMs = 200;

const Document &Find(const std::vector<Document> &documents, const std::string &name) {
    const auto it = std::find_if(documents.begin(), documents.end(),
                                 [&](const Document &d) { return d.name == name; });
    if (it == documents.end())
        throw std::logic_error("no document " + name);
    return *it;
}

// A good document for the queue with labels labels, and the copies to ask.
std::pair<const Document *, int> GoodDocument(const std::vector<Document> &documents,
                                              const QueueModel &queue, int kind, int labels,
                                              Random &random) {
    const LabelSize &size = kLabelSizes[random.Below(std::size(kLabelSizes))];
    const std::string at = std::to_string(queue.dpi) + "-" + std::string(size.name);
    switch (kind) {
    case 0:
        return {&Find(documents, "raster-" + at + "-" + std::to_string(labels) + "p"), 1};
    case 1: // as many pages, or one page as many times
        if (random.Below(2))
            return {&Find(documents, "pdf-" + at + "-" + std::to_string(labels) + "p"), 1};
        return {&Find(documents, "pdf-" + at + "-1p"), labels};
    default:
        return {&Find(documents, "png-" + at), labels};
    }
}

} // namespace

std::string_view FamilyName(Family family) {
    switch (family) {
    case Family::direct:
        return "direct";
    case Family::paced:
        return "paced";
    default:
        return "compressed";
    }
}

std::vector<unsigned> Resolutions() {
    std::vector<unsigned> dpis;
    for (const QueueModel &q : kQueues)
        if (std::find(dpis.begin(), dpis.end(), q.dpi) == dpis.end())
            dpis.push_back(q.dpi);
    return dpis;
}

std::vector<PlannedJob> MakePlan(const std::vector<Document> &documents, int jobs,
                                 std::uint64_t seed, int max_labels) {
    std::vector<const Document *> bad;
    for (const Document &d : documents)
        if (!d.good)
            bad.push_back(&d);

    Random random(seed);
    std::vector<PlannedJob> plan;
    for (int i = 1; i <= jobs; ++i) {
        PlannedJob job;
        job.index = i;
        job.queue = &kQueues[(i - 1) % std::size(kQueues)]; // each as many jobs
        const int share = random.Below(100);
        const int labels = 1 + random.Below(max_labels);
        if (share < kRasterShare + kPdfShare + kPngShare + kCancelShare) {
            int kind = share < kRasterShare ? 0 : share < kRasterShare + kPdfShare ? 1 : 2;
            if (share >= kRasterShare + kPdfShare + kPngShare) {
                kind = random.Below(3);
                job.cancel_after_ms = random.Below(kCancelWithinMs);
            }
            std::tie(job.document, job.copies) =
                GoodDocument(documents, *job.queue, kind, labels, random);
        } else {
            // Bad files meant for one resolution go to queues of that resolution.
            std::vector<const Document *> fitting;
            for (const Document *d : bad)
                if (d->dpi == 0 || d->dpi == job.queue->dpi)
                    fitting.push_back(d);
            job.document = fitting[random.Below(static_cast<int>(fitting.size()))];
        }
        plan.push_back(job);
    }
    return plan;
}

} // namespace soak
