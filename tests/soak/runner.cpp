/*
 * Sends a plan to the scheduler and records how each job fares. One sender thread per queue keeps
 * a bounded number of jobs unfinished, one more thread sends the cancels when they fall due, and
 * the calling thread polls for ended jobs, which lets the senders go on. They share the records,
 * counters and maps under one mutex, which is released around the requests for printing,
 * cancelling and polling. Each of these threads opens its own IppClient, so no connection is
 * shared.
 */
#include "runner.h"

#include "ipp_client.h"

#include <condition_variable>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace soak {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Also the grain of the measured times, as an end is noticed only at a poll.
constexpr auto kPollEvery = 20ms;
// No job ending for this long means the scheduler is stuck, not slow.
constexpr auto kStallLimit = 90s;
constexpr auto kReportEvery = 5s;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Stopped is 6, and canceled, aborted and completed are 7 to 9. Pending (3), held (4) and
// processing (5) are still under way.
bool Ended(const JobStatus &s) {
    return s.state == IPP_JSTATE_STOPPED || s.state >= IPP_JSTATE_CANCELED;
}

class Run {
  public:
    Run(int port, const std::vector<PlannedJob> &plan, std::size_t window,
        const volatile std::sig_atomic_t &stop)
        : port_(port), plan_(plan), window_(window), stop_(stop), sent_(plan.size()) {
        // One record per planned job from the start: index i means the same job in plan_, records
        // and sent_. The vectors are not resized later, so threads can find their entries again
        // after releasing the lock.
        result_.records.resize(plan.size());
    }

    // Good for one call per Run, since the result is moved out at the end.
    RunResult Go() {
        start_ = last_end_ = Clock::now();
        std::vector<std::thread> threads;
        for (const QueueModel &queue : kQueues)
            threads.emplace_back(&Run::Guarded, this, [this, &queue] { Send(queue); });
        threads.emplace_back(&Run::Guarded, this, [this] { Cancel(); });
        // Needed on both ways out of Follow: destroying a thread that has not been joined ends the
        // program. Quit comes first, or a waiting thread might not return.
        const auto join = [&] {
            Quit();
            for (std::thread &t : threads)
                t.join();
        };
        try {
            Follow();
        } catch (...) {
            join();
            throw;
        }
        join();
        // Read without the lock, as all other threads have been joined.
        if (!failure_.empty())
            throw std::runtime_error(failure_);
        // Counts to the last job's end, leaving out the time taken by the joins.
        result_.took = last_end_ - start_;
        return std::move(result_);
    }

  private:
    void Quit() {
        // Setting quit_ under the mutex keeps a thread from missing the wake-up between testing
        // quit_ and going to sleep.
        const std::lock_guard lock(mutex_);
        quit_ = true;
        room_.notify_all();
        due_.notify_all();
    }

    // Runs a thread's work; a failure ends the run, to be reported by Go.
    void Guarded(const std::function<void()> &work) {
        try {
            work();
        } catch (const std::exception &e) {
            const std::lock_guard lock(mutex_);
            // If several threads fail, the last message is the one kept. Follow sees it at its
            // next poll and returns, and Go then throws it.
            failure_ = e.what();
            quit_ = true;
            room_.notify_all();
            due_.notify_all();
        }
    }

    // Sends the queue's jobs in plan order, each once fewer than window of
    // them are unfinished.
    void Send(const QueueModel &queue) {
        IppClient ipp(port_);
        for (std::size_t i = 0; i < plan_.size(); ++i) {
            // Compares addresses, so the plan must point into kQueues itself and not at copies.
            if (plan_[i].queue != &queue)
                continue;
            {
                std::unique_lock lock(mutex_);
                // With a window of 2 and two jobs unfinished, the sender sleeps until Finish
                // lowers the count to 1. Only this thread raises its queue's count, so the room
                // found here is still there after the lock is released for printing.
                room_.wait(lock, [&] { return quit_ || unfinished_in_[&queue] < window_; });
                if (quit_)
                    return;
            }
            const PlannedJob &job = plan_[i];
            const Document &doc = *job.document;
            // Taken before the request, so a job's time includes sending the file. Cancel delays
            // count from here too: with a delay of 50 ms and a request of 80 ms, the cancel is
            // already due when it is planned.
            const Clock::time_point sent = Clock::now();
            Submission s = ipp.Print({std::string(job.queue->queue), doc.path,
                                      "soak-" + std::to_string(job.index) + "-" + doc.name,
                                      doc.format, doc.media, job.copies});
            const std::lock_guard lock(mutex_);
            JobRecord &r = result_.records[i];
            r.plan = &job;
            r.submission = std::move(s);
            sent_[i] = sent;
            if (r.submission.job_id) {
                unfinished_.emplace(r.submission.job_id, i);
                ++unfinished_in_[&queue];
                if (job.cancel_after_ms >= 0) {
                    cancels_.emplace(sent + std::chrono::milliseconds(job.cancel_after_ms), i);
                    due_.notify_all();
                }
            } else {
                // Refused jobs must count as ended, or Follow would wait for a total that is never
                // reached.
                ++ended_; // refused: nothing to follow
                last_end_ = Clock::now();
            }
        }
        const std::lock_guard lock(mutex_);
        ++senders_done_;
        // The cancel thread may be asleep with nothing planned; it has to wake to see that no more
        // cancels can come.
        due_.notify_all();
    }

    // Call with the mutex held. A sender that leaves early because of quit_ is not counted.
    bool AllSent() const { return senders_done_ == std::size(kQueues); }

    // Sends each cancel when it is due, whatever state its job is in.
    void Cancel() {
        IppClient ipp(port_);
        std::unique_lock lock(mutex_);
        while (!quit_) {
            if (cancels_.empty()) {
                if (AllSent())
                    return;
                // Waits without a condition because the loop tests everything again after each
                // wake-up.
                due_.wait(lock);
                continue;
            }
            // Copied, not referenced, since the entry is erased before the request goes out.
            const auto [due, i] = *cancels_.begin();
            if (Clock::now() < due) {
                // A sender may plan an earlier cancel meanwhile; its notify ends this wait and the
                // loop picks the first entry afresh.
                due_.wait_until(lock, due);
                continue;
            }
            cancels_.erase(cancels_.begin());
            const int id = result_.records[i].submission.job_id;
            // Lets senders and Finish work during the request. The job may end in that time, and
            // the status then tells how the cancel fared.
            lock.unlock();
            std::string message;
            const ipp_status_t status = ipp.Cancel(id, &message);
            lock.lock();
            JobRecord &r = result_.records[i];
            r.cancel_sent = true;
            r.cancel_status = status;
            r.cancel_message = std::move(message);
        }
    }

    // Takes the mutex itself, so it must be called without it. A job sent 1 s into the run and
    // seen ended at 3.5 s gets seconds 2.5 and ended_at 3.5.
    void Finish(std::size_t i, JobStatus status, Clock::time_point when) {
        const std::lock_guard lock(mutex_);
        JobRecord &r = result_.records[i];
        r.status = std::move(status);
        r.finished = true;
        r.seconds = Seconds(when - sent_[i]);
        r.ended_at = Seconds(when - start_);
        unfinished_.erase(r.submission.job_id);
        --unfinished_in_[r.plan->queue];
        ++ended_;
        last_end_ = when;
        // All senders share room_, so waking just one could pick a queue that still has no room.
        room_.notify_all();
    }

    // Polls the unfinished jobs until every job has ended. A job that has
    // left the scheduler's unfinished list has ended; a stopped one stays
    // in it, so its state there counts too.
    void Follow() {
        IppClient ipp(port_);
        Clock::time_point last_report = Clock::now();
        // Looked at once per poll. A stop returns normally, and Go hands back the records as they
        // are.
        while (!stop_) {
            std::this_thread::sleep_for(kPollEvery);
            std::map<int, std::size_t> waiting;
            {
                const std::lock_guard lock(mutex_);
                if ((AllSent() && ended_ == plan_.size()) || !failure_.empty())
                    return;
                // A copy, so that the requests below run without the lock. Jobs sent after this
                // point wait for the next poll.
                waiting = unfinished_;
            }
            const Clock::time_point now = Clock::now();
            std::map<int, ipp_jstate_t> listed;
            for (const JobStatus &s : ipp.UnfinishedJobs())
                listed.emplace(s.id, s.state);
            for (const auto &[id, i] : waiting) {
                const auto it = listed.find(id);
                if (it != listed.end() && it->second != IPP_JSTATE_STOPPED)
                    continue;
                // Absence from the list is not taken as proof: the job is asked for its state and
                // reasons, and one that has not ended is tried again at the next poll.
                if (JobStatus s = ipp.Job(id); Ended(s))
                    Finish(i, std::move(s), now);
            }

            const std::lock_guard lock(mutex_);
            // last_end_ begins as the start of the run, so the limit also covers the wait for the
            // first end. Refusals move it on as well.
            if (!unfinished_.empty() && now - last_end_ > kStallLimit) {
                std::cerr << "soak: no job ended for " << Seconds(kStallLimit)
                          << " s; giving up on the " << unfinished_.size() << " unfinished\n";
                result_.stalled = true;
                // Keeps the last known state of the stuck jobs without marking them finished.
                for (const auto &[id, i] : unfinished_)
                    result_.records[i].status = ipp.Job(id);
                return;
            }
            if (now - last_report >= kReportEvery) {
                last_report = now;
                std::cout << "soak: " << ended_ << " of " << plan_.size() << " jobs ended after "
                          << static_cast<int>(Seconds(now - start_)) << " s\n"
                          << std::flush;
            }
        }
    }

    const int port_;
    const std::vector<PlannedJob> &plan_;
    const std::size_t window_;
    const volatile std::sig_atomic_t &stop_;

    std::mutex mutex_;             // guards everything below
    std::condition_variable room_; // a job ended: the sender may send again
    std::condition_variable due_;  // a cancel was planned, or the sender is done
    RunResult result_;
    std::vector<Clock::time_point> sent_;
    std::map<int, std::size_t> unfinished_; // job id -> record
    std::map<const QueueModel *, std::size_t> unfinished_in_;
    // Sorted by due time, so the first entry is the next to send; a multimap keeps two cancels due
    // at the same instant.
    std::multimap<Clock::time_point, std::size_t> cancels_;
    std::size_t ended_ = 0;
    std::size_t senders_done_ = 0;
    bool quit_ = false;
    std::string failure_;
    Clock::time_point start_, last_end_;
};

} // namespace

// The records point into plan, so plan must outlive the result.
RunResult RunJobs(int port, const std::vector<PlannedJob> &plan, std::size_t window,
                  const volatile std::sig_atomic_t &stop) {
    return Run(port, plan, window, stop).Go();
}

} // namespace soak
