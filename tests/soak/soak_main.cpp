// thermsoak: a load run through a private CUPS scheduler to the emulated
// printer. It sends SOAK_JOBS mixed jobs (default 1000; raster, PDF and PNG
// documents of 1 to 5 labels, cancels at random moments, bad files) drawn
// from SOAK_SEED to queues of every filter family at 203 and 300 dpi,
// keeping at most SOAK_WINDOW (4) jobs unfinished per queue; then checks
// every job's final state and every label the printer saved, and prints
// jobs and labels per second. Exits 1 on any job that did not end as it
// should, naming the job, what was expected and what happened. Run as root
// (`make soak`). SOAK_DEBUG=1 has the scheduler log at LogLevel debug (the
// filters' DEBUG lines too, at some cost in speed); THERMKIT_KEEP_CUPSD=1
// keeps its folder.
#include "documents.h"
#include "ipp_client.h"
#include "plan.h"
#include "private_cupsd.h"
#include "runner.h"
#include "verdict.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using thermkit::test::PrivateCupsd;
using namespace soak;

constexpr int kMaxLabels = 5;

volatile std::sig_atomic_t g_interrupted = 0;

void OnInterrupt(int) {
    g_interrupted = 1;
}

long long Setting(const char *name, long long fallback) {
    const char *value = std::getenv(name);
    if (!value || !*value)
        return fallback;
    char *end = nullptr;
    const long long n = std::strtoll(value, &end, 10);
    if (*end || n <= 0) {
        std::cerr << "soak: " << name << " must be a positive number, not \"" << value << "\"\n";
        std::exit(2);
    }
    return n;
}

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

std::string Describe(const PlannedJob &job) {
    std::ostringstream out;
    out << "#" << job.index << ", " << job.document->name;
    if (job.copies > 1)
        out << " x " << job.copies << " copies";
    out << " to " << job.queue->queue << " (" << FamilyName(job.queue->family) << ", "
        << job.queue->dpi << " dpi)";
    if (job.cancel_after_ms >= 0)
        out << ", cancelled after " << job.cancel_after_ms << " ms";
    return out.str();
}

// The scheduler's log lines of each job, by job id. At LogLevel info these
// are its I, W and E lines, and for a job that failed the debug lines the
// scheduler kept of it.
std::map<int, std::string> JobLogs(const PrivateCupsd &cupsd) {
    std::map<int, std::string> logs;
    for (const std::string &line : thermkit::test::lines_of(cupsd.error_log())) {
        const auto at = line.find("[Job ");
        if (at != std::string::npos)
            logs[std::atoi(line.c_str() + at + 5)] += line + "\n";
    }
    return logs;
}

// The first lines of a job's log, indented.
std::string Indented(const std::string &log, int most) {
    std::string text;
    for (const std::string &line : thermkit::test::lines_of(log))
        if (most-- > 0)
            text += "      " + line + "\n";
    return text;
}

// Waits until every queue is idle again (a cancelled job's processes may
// still be ending after its state changed); returns the queues that are not
// idle and accepting.
std::vector<std::string> SettledQueues(IppClient &ipp) {
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
    std::vector<std::string> problems;
    do {
        problems.clear();
        const auto queues = ipp.Queues();
        for (const QueueModel &q : kQueues) {
            const auto it = std::find_if(queues.begin(), queues.end(),
                                         [&](const auto &s) { return s.name == q.queue; });
            if (it == queues.end())
                problems.push_back(std::string(q.queue) + ": gone");
            else if (it->state != IPP_PSTATE_IDLE || !it->accepting)
                problems.push_back(std::string(q.queue) + ": " +
                                   ippEnumString("printer-state", it->state) +
                                   (it->accepting ? "" : ", not accepting") +
                                   (it->message.empty() ? "" : ", \"" + it->message + "\""));
        }
        if (problems.empty())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (Clock::now() < deadline);
    return problems;
}

double Percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

// Checks every job, prints each that did not end as it should, then the
// figures of the run; returns the exit status.
int Report(const PrivateCupsd &cupsd, const RunResult &run,
           const std::vector<std::string> &queue_problems, unsigned cores) {
    std::map<int, std::string> logs = JobLogs(cupsd);
    FirstLabels first;
    std::map<std::string, int> outcomes;
    std::map<std::string_view, int> family_labels;
    int labels = 0, cut = 0, mismatched = 0;
    std::vector<double> seconds;
    std::map<std::string_view, double> queue_done;
    for (const JobRecord &r : run.records) {
        if (!r.plan)
            continue;
        const std::string &log = logs[r.submission.job_id];
        const Verdict v = Check(r, cupsd.dir() / "printed", log, first);
        ++outcomes[v.outcome];
        labels += v.labels;
        cut += v.cut_labels;
        family_labels[FamilyName(r.plan->queue->family)] += v.labels;
        if (r.finished) {
            seconds.push_back(r.seconds);
            double &at = queue_done[r.plan->queue->queue];
            at = std::max(at, r.ended_at);
        }
        if (v.problems.empty())
            continue;
        ++mismatched;
        std::cout << "soak: MISMATCH job " << r.submission.job_id << " (" << Describe(*r.plan)
                  << "), " << v.outcome << ":\n";
        for (const std::string &p : v.problems)
            std::cout << "    " << p << "\n";
        if (r.submission.job_id)
            std::cout << "    the scheduler's log of it:\n" << Indented(log, 24);
    }
    for (const std::string &p : queue_problems)
        std::cout << "soak: MISMATCH queue " << p << ", expected idle and accepting\n";

    const int jobs = static_cast<int>(run.records.size());
    const double s = Seconds(run.took);
    std::cout << "soak: outcomes:";
    for (const auto &[outcome, n] : outcomes)
        std::cout << " " << outcome << " " << n << ";";
    std::cout << "\nsoak: labels: " << labels << " whole (";
    for (const auto &[family, n] : family_labels)
        std::cout << (family == family_labels.begin()->first ? "" : ", ") << family << " " << n;
    std::cout << "), " << cut << " cut short by a cancel\n";
    char line[256];
    std::snprintf(line, sizeof line,
                  "soak: %d jobs and %d labels in %.1f s: %.1f jobs/s, %.1f labels/s (%u cores)\n"
                  "soak: from sending to end (waiting in the queue included): median %.2f s, 95th "
                  "percentile %.2f s, longest "
                  "%.2f s\n",
                  jobs, labels, s, jobs / s, labels / s, cores, Percentile(seconds, 0.5),
                  Percentile(seconds, 0.95), Percentile(seconds, 1.0));
    std::cout << line;
    // The run lasts as long as its busiest queue: when each was done.
    std::vector<std::pair<double, std::string_view>> done;
    for (const auto &[queue, at] : queue_done)
        done.emplace_back(at, queue);
    std::sort(done.begin(), done.end());
    std::cout << "soak: queues done after (s):";
    for (const auto &[at, queue] : done) {
        std::snprintf(line, sizeof line, " %.1f", at);
        std::cout << " " << queue << line;
    }
    std::cout << "\n";
    if (mismatched || !queue_problems.empty()) {
        std::cout << "soak: FAILED: " << mismatched << " of " << jobs
                  << " jobs did not end as expected"
                  << (queue_problems.empty() ? "" : ", and queues did not settle")
                  << " (THERMKIT_KEEP_CUPSD=1 keeps the scheduler's folder)\n";
        return 1;
    }
    std::cout << "soak: every job ended as expected\n";
    return 0;
}

int Soak() {
    const int jobs = static_cast<int>(Setting("SOAK_JOBS", 1000));
    const auto seed = static_cast<std::uint64_t>(Setting("SOAK_SEED", 1));
    const auto window = static_cast<std::size_t>(Setting("SOAK_WINDOW", 4));
    if (geteuid() != 0) {
        std::cerr << "soak: run as root: the private scheduler runs its filters as user lp\n";
        return 2;
    }

    // A load run's limits: every job kept until the run has read its state,
    // a failed job never stops its queue, and no debug log unless asked.
    thermkit::test::CupsdOptions options;
    options.conf = {"MaxJobs 0",
                    "MaxJobsPerPrinter 0",
                    "PreserveJobHistory Yes",
                    "PreserveJobFiles No",
                    "ErrorPolicy abort-job",
                    std::getenv("SOAK_DEBUG") ? "LogLevel debug" : "LogLevel info"};
    PrivateCupsd cupsd(options);
    for (const QueueModel &q : kQueues)
        cupsd.add_queue(std::string(q.queue), thermkit::test::kit_ppd(q.ppd),
                        "thermemu://emulated/" + std::string(q.queue));

    const fs::path docs = cupsd.dir() / "documents";
    fs::create_directories(docs);
    const std::vector<Document> documents = MakeDocuments(docs, Resolutions(), kMaxLabels);
    const std::vector<PlannedJob> plan = MakePlan(documents, jobs, seed, kMaxLabels);
    const unsigned cores = std::thread::hardware_concurrency();
    std::cout << "soak: " << jobs << " jobs to " << std::size(kQueues)
              << " queues (direct, paced and compressed families at 203 and 300 dpi), seed " << seed
              << ", at most " << window << " unfinished per queue, " << cores << " cores\n"
              << "soak: private scheduler on " << cupsd.server() << " in " << cupsd.dir() << "\n"
              << std::flush;

    RunResult run = RunJobs(cupsd.port(), plan, window, g_interrupted);
    IppClient ipp(cupsd.port());
    if (g_interrupted) {
        std::cerr << "soak: interrupted\n";
        return 130;
    }
    const std::vector<std::string> queue_problems = SettledQueues(ipp);
    // A job's reasons are final only once its processes have all gone.
    for (JobRecord &r : run.records)
        if (r.finished)
            r.status = ipp.Job(r.submission.job_id);

    return Report(cupsd, run, queue_problems, cores);
}

} // namespace

int main() {
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
    std::signal(SIGPIPE, SIG_IGN);
    try {
        return Soak();
    } catch (const std::exception &e) {
        std::cerr << "soak: " << e.what() << "\n";
        return 2;
    }
}
