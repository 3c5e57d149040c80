#include "printer_end.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <optional>
#include <stdexcept>
#include <vector>

namespace testsupport {

namespace {

using Clock = PrinterEnd::Clock;

// Reads what is available now, up to limit bytes in all; false at end of file.
bool ReadAvailable(int fd, std::string &into, std::size_t limit = SIZE_MAX) {
    char buffer[65536];
    while (into.size() < limit) {
        ssize_t n = read(fd, buffer, std::min(sizeof buffer, limit - into.size()));
        if (n > 0) {
            into.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0)
            return false;
        if (errno == EINTR)
            continue;
        return true; // EAGAIN
    }
    return true;
}

void Signal(int eventFd) {
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(eventFd, &one, sizeof one);
}

void Clear(int eventFd) {
    std::uint64_t count;
    [[maybe_unused]] ssize_t n = read(eventFd, &count, sizeof count);
}

// sched_setattr's argument (its first version), which glibc does not wrap.
struct SchedAttr {
    std::uint32_t size, policy;
    std::uint64_t flags;
    std::int32_t nice;
    std::uint32_t priority;
    std::uint64_t runtime, deadline, period;
};

// A printer answers its drains whatever else its host is busy with. Where
// the system allows it, this thread runs ahead of every ordinary one, so
// that other processes hogging the machine do not delay an answer (it only
// ever blocks waiting on the filter). Without the privilege it asks for a
// short time slice, which Linux takes (from 6.12 on) as a wish to run soon
// after waking; older kernels ignore it.
void PreferPromptAnswers() {
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_FIFO);
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0)
        return;
    SchedAttr attr{};
    attr.size = sizeof attr;
    attr.policy = SCHED_OTHER;
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, 0); // this thread's, kept
    if (errno != 0)
        return;
    attr.nice = nice;
    attr.runtime = 100'000; // ns, the shortest slice Linux grants
    syscall(SYS_sched_setattr, 0, &attr, 0);
}

// A filter that writes nothing, and is handed no input, for this long hangs.
constexpr auto kIdleLimit = std::chrono::seconds(10);

// The filter gives up on a drain 10 ms after it sent the request. An
// answer sent less than this long after the request came was in time, with
// a millisecond to spare.
constexpr auto kInTime = std::chrono::milliseconds(9);

// The thread looks at the side channel at least this often while the
// filter runs, so that how long ago a request came is known to about this
// much whenever the machine runs the thread on time.
constexpr auto kLookEvery = std::chrono::milliseconds(1);

const std::string kTimedOut = "thermfilter:SendNowAndRead fail and status is 3\n";

} // namespace

// The backend's end of the drains: answers each request at once, or (with
// an answer delay or a late first answer) one at a time, each its own write.
class DrainPeer {
  public:
    DrainPeer(const FilterJob &job, int fd) : job_(job), fd_(fd) {}

    // The latest request has not been answered yet.
    bool Owing() const { return requests_ > 0 && !latestAnswered_; }
    void Arrived() {
        requests_++;
        latestAnswered_ = false;
    }

    // Answers the latest request, at once or when it is due. err: what the
    // filter wrote on standard error before the request. False when the
    // channel broke.
    bool Answer(int command, const std::string &err) {
        if (!Queued()) {
            answeredAtOnce_++;
            return Write(command, true);
        }
        const Clock::time_point now = Clock::now();
        if (job_.answerFirstDrainLate && requests_ == 1) {
            held_ = command;
            return true;
        }
        GiveUpTimedOut(err, now);
        queue_.push_back({requests_, command});
        if (queue_.size() == 1)
            due_ = now + job_.answerDelay;
        return true;
    }

    // When the next queued answer is due, if any.
    std::optional<Clock::time_point> NextDue() const {
        if (queue_.empty())
            return std::nullopt;
        return due_;
    }

    // Sends the queued answer that is due, if any; false when the channel broke.
    bool SendDue() {
        const Clock::time_point now = Clock::now();
        if (queue_.empty() || now < due_)
            return true;
        const Pending answer = queue_.front();
        queue_.pop_front();
        due_ = now + job_.answerDelay;
        return Write(answer.command, answer.request == requests_);
    }

    // Every answer but the held one went.
    bool Sent() const { return queue_.empty(); }

    // Answers sent as their request came.
    std::size_t AnsweredAtOnce() const { return answeredAtOnce_; }

    // Sends the held answer to the first request; false when the channel broke.
    bool SendHeld() {
        if (!held_)
            return true;
        const int command = *held_;
        held_.reset();
        return Write(command, requests_ == 1);
    }

  private:
    struct Pending {
        std::size_t request; // 1-based
        int command;
    };

    bool Queued() const { return job_.answerDelay.count() > 0 || job_.answerFirstDrainLate; }

    bool Write(int command, bool latest) {
        const unsigned char answer[4] = {static_cast<unsigned char>(command),
                                         static_cast<unsigned char>(job_.status), 0, 0};
        if (write(fd_, answer, sizeof answer) < 0)
            return false;
        latestAnswered_ = latestAnswered_ || latest;
        return true;
    }

    // The filter writes its time-out line before its next request: each new
    // one means the oldest request still unanswered was given up on, and an
    // answer sent now would be taken for the next request's.
    void GiveUpTimedOut(const std::string &err, Clock::time_point now) {
        for (std::size_t at; (at = err.find(kTimedOut, scanned_)) != std::string::npos;) {
            timeouts_++;
            scanned_ = at + kTimedOut.size();
        }
        while (givenUp_ < timeouts_) {
            if (held_ && !heldGivenUp_) {
                heldGivenUp_ = true; // sent all the same, later, on purpose
            } else if (!queue_.empty()) {
                queue_.pop_front();
                due_ = now + job_.answerDelay;
            } else {
                break;
            }
            givenUp_++;
        }
    }

    const FilterJob &job_;
    int fd_;
    std::size_t requests_ = 0, answeredAtOnce_ = 0;
    bool latestAnswered_ = false;
    std::deque<Pending> queue_;
    Clock::time_point due_;
    std::optional<int> held_;
    bool heldGivenUp_ = false;
    std::size_t scanned_ = 0, timeouts_ = 0, givenUp_ = 0;
};

PrinterEnd::PrinterEnd(const FilterJob &job, int outFd, int errFd, int scFd, FilterRun &run,
                       Clock::time_point deadline)
    : job_(job), outFd_(outFd), errFd_(errFd), scFd_(scFd), run_(run), deadline_(deadline),
      scOpen_(scFd >= 0), releaseSeen_(job.releaseInputOn.empty()), channelOpen_(scFd >= 0),
      lastInput_(Clock::now().time_since_epoch().count()) {
    if (scFd_ >= 0)
        fcntl(scFd_, F_SETFL, fcntl(scFd_, F_GETFL) | O_NONBLOCK);
    changes_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    commands_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (changes_ < 0 || commands_ < 0)
        throw std::runtime_error("eventfd");
}

PrinterEnd::~PrinterEnd() {
    // Only when the run failed before the filter closed its ends.
    if (thread_.joinable()) {
        if (pid_ == 0)
            Begin(-1);
        stop_ = true;
        Signal(commands_);
    }
    Join();
    if (scFd_ >= 0)
        close(scFd_);
    close(changes_);
    close(commands_);
}

void PrinterEnd::Start() {
    thread_ = std::thread([this] { Loop(); });
    ready_.wait(false);
}

void PrinterEnd::Begin(pid_t pid) {
    pid_ = pid;
    pid_.notify_all();
}

// The filter's process id, once the producer has told it.
pid_t PrinterEnd::FilterPid() {
    pid_.wait(0);
    return pid_;
}

void PrinterEnd::Join() {
    if (thread_.joinable())
        thread_.join();
}

void PrinterEnd::ResumeOutput() {
    resume_ = true;
    Signal(commands_);
}

void PrinterEnd::SendHeldAnswer() {
    sendHeld_ = true;
    Signal(commands_);
    heldSent_.wait(false);
}

void PrinterEnd::NoteInput() {
    lastInput_ = Clock::now().time_since_epoch().count();
}

void PrinterEnd::Notify() {
    Signal(changes_);
}

void PrinterEnd::Publish(bool answersSent) {
    bool changed = false;
    const auto update = [&changed](std::atomic<bool> &flag, bool value) {
        if (flag.exchange(value) != value)
            changed = true;
    };
    const std::size_t before = outBytes_.exchange(run_.out.size());
    if (job_.sigtermWhileBlockedAfter && before < *job_.sigtermWhileBlockedAfter &&
        run_.out.size() >= *job_.sigtermWhileBlockedAfter)
        changed = true;
    if (!releaseSeen_ && run_.out.size() >= job_.releaseInputOn.size()) {
        // Only what came since the last look, and what a needle split
        // across two reads needs of the bytes before.
        if (run_.out.find(job_.releaseInputOn, scannedForRelease_) != std::string::npos)
            update(releaseSeen_, true);
        scannedForRelease_ = run_.out.size() - job_.releaseInputOn.size() + 1;
    }
    update(channelOpen_, scOpen_);
    update(answersSent_, answersSent);
    if (changed)
        Notify();
}

void PrinterEnd::ReadOut() {
    const std::size_t limit =
        job_.sigtermWhileBlockedAfter && !resume_ ? *job_.sigtermWhileBlockedAfter : SIZE_MAX;
    if (outOpen_)
        outOpen_ = ReadAvailable(outFd_, run_.out, limit);
}

void PrinterEnd::ReadErr() {
    if (errOpen_)
        errOpen_ = ReadAvailable(errFd_, run_.err);
}

void PrinterEnd::SendDue(DrainPeer &peer) {
    if (scOpen_ && !peer.SendDue())
        scOpen_ = false;
}

// The filter's time-out lines in standard error so far.
std::size_t PrinterEnd::TimeOutsSeen() {
    const std::string &err = run_.err;
    for (std::size_t at; (at = err.find(kTimedOut, errScanned_)) != std::string::npos;) {
        timeOuts_++;
        errScanned_ = at + kTimedOut.size();
    }
    // A line not yet whole can only begin in the last bytes.
    if (err.size() >= kTimedOut.size())
        errScanned_ = std::max(errScanned_, err.size() - kTimedOut.size() + 1);
    return timeOuts_;
}

// Reads and answers the requests the side channel holds now. Each came
// after lookedBefore, when the side channel was last found without one.
void PrinterEnd::ReadRequests(DrainPeer &peer, Clock::time_point lookedBefore) {
    char buffer[4 + 65536];
    const ssize_t n = read(scFd_, buffer, sizeof buffer);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (n <= 0) {
        scOpen_ = false;
        return;
    }
    // Everything the filter flushed before asking is in the pipe, and its
    // time-out lines come before its next request.
    ReadOut();
    ReadErr();
    RequestRead read{TimeOutsSeen(), 0};
    request_.append(buffer, static_cast<std::size_t>(n));
    while (request_.size() >= 4) {
        const std::size_t length = (static_cast<unsigned char>(request_[2]) << 8) |
                                   static_cast<unsigned char>(request_[3]);
        if (request_.size() < 4 + length)
            break;
        const int command = static_cast<unsigned char>(request_[0]);
        request_.erase(0, 4 + length);
        run_.drains.push_back({run_.out.size(), command, peer.Owing()});
        peer.Arrived();
        if (job_.sigtermAtDrain && run_.drains.size() == *job_.sigtermAtDrain) {
            if (const pid_t pid = FilterPid(); pid > 0)
                kill(pid, SIGTERM);
        }
        if (job_.closeSideChannelAtDrain && run_.drains.size() == *job_.closeSideChannelAtDrain) {
            close(scFd_);
            scFd_ = -1;
            scOpen_ = false;
            // Time-outs from here on are the closed channel's own, but the
            // filter may have given up on this request before it was closed.
            closedAt_ = reads_.size();
            read.slowAnswers += Clock::now() - lookedBefore >= kInTime;
            break;
        }
        const std::size_t answered = peer.AnsweredAtOnce();
        if (job_.answer == DrainAnswer::status && !peer.Answer(command, run_.err))
            scOpen_ = false;
        if (peer.AnsweredAtOnce() != answered)
            read.slowAnswers += Clock::now() - lookedBefore >= kInTime;
    }
    reads_.push_back(read);
}

// The filter's time-outs that slow answers explain, when a job's printer
// answers at once: none else can be the printer's doing.
void PrinterEnd::CountLateAnswers() {
    const bool answersAtOnce = job_.answer == DrainAnswer::status &&
                               job_.status != CUPS_SC_STATUS_TIMEOUT &&
                               job_.answerDelay.count() == 0 && !job_.answerFirstDrainLate;
    if (!answersAtOnce)
        return;
    std::vector<RequestRead> reads = reads_;
    if (closedAt_)
        reads.resize(*closedAt_ + 1); // later time-outs are the closed channel's own
    else
        reads.push_back({TimeOutsSeen(), 0}); // the lines after the last request
    run_.lateAnswers = ExplainTimeOuts(reads).value_or(0);
}

void PrinterEnd::Loop() {
    PreferPromptAnswers();
    DrainPeer peer(job_, scFd_);
    ready_ = true;
    ready_.notify_all();
    Clock::time_point lastActivity = Clock::now();
    // Taken just before the side channel was last found without a request:
    // every request read later came after it.
    Clock::time_point lookedBefore = lastActivity;
    using std::chrono::nanoseconds;

    // Until the filter has closed all three: its last request may come
    // just before it closes the others.
    while ((outOpen_ || errOpen_ || scOpen_) && !stop_) {
        const Clock::time_point now = Clock::now();
        if (now >= deadline_)
            break;
        const bool outPaused = job_.sigtermWhileBlockedAfter && !resume_ &&
                               run_.out.size() >= *job_.sigtermWhileBlockedAfter;
        pollfd fds[4];
        int count = 0;
        int outIndex = -1, errIndex = -1;
        if (outOpen_ && !outPaused)
            fds[outIndex = count++] = {outFd_, POLLIN, 0};
        if (errOpen_)
            fds[errIndex = count++] = {errFd_, POLLIN, 0};
        if (scOpen_)
            fds[count++] = {scFd_, POLLIN, 0};
        const int commandIndex = count++;
        fds[commandIndex] = {commands_, POLLIN, 0};

        // Wake for the next look, for the next answer that is due, or when
        // the filter has been idle too long.
        const Clock::time_point input{Clock::duration(lastInput_.load())};
        const Clock::time_point idleFrom = std::max(lastActivity, input);
        nanoseconds wait = std::chrono::duration_cast<nanoseconds>(idleFrom + kIdleLimit - now);
        if (scOpen_)
            wait = std::min<nanoseconds>(wait, kLookEvery);
        const std::optional<Clock::time_point> due = scOpen_ ? peer.NextDue() : std::nullopt;
        if (due)
            wait = std::min(wait, std::chrono::duration_cast<nanoseconds>(*due - now));
        wait = std::max(wait, nanoseconds(0));
        const timespec timeout{static_cast<time_t>(wait.count() / 1000000000),
                               static_cast<long>(wait.count() % 1000000000)};
        const int ready = ppoll(fds, static_cast<nfds_t>(count), &timeout, nullptr);
        if (ready < 0 && errno != EINTR)
            break;
        const Clock::time_point look = Clock::now();
        if (ready > 0)
            lastActivity = look;

        if (ready > 0 && fds[commandIndex].revents) {
            Clear(commands_);
            if (sendHeld_.exchange(false)) {
                if (scOpen_ && !peer.SendHeld())
                    scOpen_ = false;
                heldSent_ = true;
                heldSent_.notify_all();
            }
        }
        // Whether or not ppoll saw one: a request that comes after this
        // look is read at the next, and came after this one began.
        if (scOpen_)
            ReadRequests(peer, lookedBefore);
        lookedBefore = look;
        // After the requests that came, so that none that was given up on is answered.
        SendDue(peer);
        if (ready > 0 && outIndex >= 0 && fds[outIndex].revents)
            ReadOut();
        if (ready > 0 && errIndex >= 0 && fds[errIndex].revents)
            ReadErr();
        Publish(peer.Sent());
        // A filter that hangs is a failure the test will see; one that
        // waits for a due answer is not idle.
        if (ready <= 0 && !due && look >= idleFrom + kIdleLimit)
            break;
    }

    ReadErr();
    CountLateAnswers();
    closed_ = !outOpen_ && !errOpen_ && !scOpen_;
    outBytes_ = run_.out.size();
    heldSent_ = true; // no producer waits for an answer that will not go
    heldSent_.notify_all();
    finished_ = true;
    Notify();
}

} // namespace testsupport
