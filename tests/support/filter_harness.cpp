#include "filter_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace testsupport {

namespace {

struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int value) : fd(value) {}
    Fd(Fd &&other) noexcept : fd(other.fd) { other.fd = -1; }
    Fd &operator=(Fd &&other) noexcept {
        Reset();
        fd = other.fd;
        other.fd = -1;
        return *this;
    }
    ~Fd() { Reset(); }
    void Reset() {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
};

void MakePipe(Fd &readEnd, Fd &writeEnd) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    readEnd = Fd(fds[0]);
    writeEnd = Fd(fds[1]);
}

// Bytes written into a pipe and not yet read from it.
int PipeHolds(int fd) {
    int bytes = 0;
    return ioctl(fd, FIONREAD, &bytes) == 0 ? bytes : 0;
}

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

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

bool HandlerInstalled(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigCgt:", 0) == 0) {
            const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
            return mask & (1ull << (SIGTERM - 1));
        }
    }
    return false;
}

// The filter is blocked reading its standard input.
bool WaitsForInput(pid_t pid) {
    std::ifstream call("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    std::string fd;
    return call >> number >> fd && number == SYS_read && fd == "0x0";
}

using Clock = std::chrono::steady_clock;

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
        if (!Queued())
            return Write(command, true);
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
        static const std::string kTimedOut = "thermfilter:SendNowAndRead fail and status is 3\n";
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
    std::size_t requests_ = 0;
    bool latestAnswered_ = false;
    std::deque<Pending> queue_;
    Clock::time_point due_;
    std::optional<int> held_;
    bool heldGivenUp_ = false;
    std::size_t scanned_ = 0, timeouts_ = 0, givenUp_ = 0;
};

} // namespace

std::string FilterPath() {
    if (const char *path = getenv("THERMFILTER"))
        return path;
    return THERMFILTER_PATH;
}

std::vector<std::string> FilterRun::ErrLines() const {
    std::vector<std::string> lines;
    std::istringstream in(err);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

std::size_t FilterRun::CountErr(const std::string &line) const {
    std::size_t count = 0;
    for (const std::string &l : ErrLines())
        count += l == line;
    return count;
}

std::vector<std::string> FilterRun::ErrLinesStartingWith(const std::string &prefix) const {
    std::vector<std::string> lines;
    for (const std::string &l : ErrLines())
        if (l.rfind(prefix, 0) == 0)
            lines.push_back(l);
    return lines;
}

std::size_t FilterRun::EarlyDrains() const {
    return static_cast<std::size_t>(
        std::count_if(drains.begin(), drains.end(), [](const DrainRequest &d) { return d.early; }));
}

std::vector<std::size_t> FilterRun::DrainOffsets() const {
    std::vector<std::size_t> offsets;
    for (const DrainRequest &d : drains)
        offsets.push_back(d.stdoutBytes);
    return offsets;
}

FilterRun RunFilter(const FilterJob &job) {
    signal(SIGPIPE, SIG_IGN); // a filter that stops reading its input must not kill us
    Fd inRead, inWrite, outRead, outWrite, errRead, errWrite, scOurs, scTheirs;
    MakePipe(inRead, inWrite);
    MakePipe(outRead, outWrite);
    MakePipe(errRead, errWrite);
    if (job.sideChannel) {
        int sv[2];
        if (socketpair(AF_LOCAL, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
            throw std::runtime_error("socketpair");
        scOurs = Fd(sv[0]);
        scTheirs = Fd(sv[1]);
    }

    std::vector<std::string> args = {FilterPath()};
    if (job.arguments.empty()) {
        args.insert(args.end(), {"1", "tester", "label", "1", job.options});
        if (job.rasterFile)
            args.push_back(*job.rasterFile);
    } else {
        args.insert(args.end(), job.arguments.begin(), job.arguments.end());
    }
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    const auto started = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork");
    if (pid == 0) {
        dup2(inRead.fd, 0);
        dup2(outWrite.fd, 1);
        dup2(errWrite.fd, 2);
        if (scTheirs.fd >= 0)
            dup2(scTheirs.fd, 4);
        else
            close(4);
        if (job.ppd)
            setenv("PPD", job.ppd->c_str(), 1);
        else
            unsetenv("PPD");
        setenv("LANG", "C", 1);
        signal(SIGTERM, SIG_DFL);
        signal(SIGPIPE, SIG_DFL); // as the scheduler starts filters
        execv(argv[0], argv.data());
        _exit(127);
    }
    inRead.Reset();
    outWrite.Reset();
    errWrite.Reset();
    scTheirs.Reset();

    FilterRun run;
    SetNonBlocking(outRead.fd);
    SetNonBlocking(errRead.fd);
    SetNonBlocking(inWrite.fd);

    std::size_t written = 0;
    if (job.sigtermBeforeInput) {
        // The raster is opened (its sync word read) before the handler is
        // installed: hand over the sync word, then wait for the handler.
        written = std::min<std::size_t>(4, job.stdinData.size());
        if (write(inWrite.fd, job.stdinData.data(), written) != static_cast<ssize_t>(written))
            written = 0;
        for (int i = 0; i < 5000 && !HandlerInstalled(pid); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        kill(pid, SIGTERM);
    }

    if (written == job.stdinData.size())
        inWrite.Reset();
    bool outOpen = true, errOpen = true, scOpen = scOurs.fd >= 0;
    bool blockedSignalSent = false;
    std::string request;
    DrainPeer peer(job, scOurs.fd);
    int idleMs = 0;
    bool inputReleased = !job.holdInputAfter;
    // A filter that keeps writing without end fails the test instead of
    // hanging it; the idle limit below catches one that stops.
    const auto deadline = started + std::chrono::seconds(90);

    while ((outOpen || errOpen) && std::chrono::steady_clock::now() < deadline) {
        // Until the signal is sent, reading stops at exactly that many bytes.
        const std::size_t outLimit = job.sigtermWhileBlockedAfter && !blockedSignalSent
                                         ? *job.sigtermWhileBlockedAfter
                                         : SIZE_MAX;
        const bool pauseOut = run.out.size() >= outLimit;
        if (pauseOut) {
            // Wait until the pipe stops filling: the filter is blocked in
            // write (however slowly a loaded machine lets it get there).
            int held = PipeHolds(outRead.fd);
            for (int stable = 0, i = 0; stable < 100 && i < 5000; i++) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                const int now = PipeHolds(outRead.fd);
                stable = now == held && now > 0 ? stable + 1 : 0;
                held = now;
            }
            kill(pid, SIGTERM);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            blockedSignalSent = true;
        }
        pollfd fds[4];
        int count = 0;
        int outIndex = -1, errIndex = -1, scIndex = -1, inIndex = -1;
        if (outOpen)
            fds[outIndex = count++] = {outRead.fd, POLLIN, 0};
        if (errOpen)
            fds[errIndex = count++] = {errRead.fd, POLLIN, 0};
        if (scOpen)
            fds[scIndex = count++] = {scOurs.fd, POLLIN, 0};
        // How much standard input may go now.
        std::size_t inputLimit = job.stdinData.size();
        int waitMs = 10000;
        if (!inputReleased && run.out.find(job.releaseInputOn) != std::string::npos) {
            if (!job.answerFirstDrainLate) {
                inputReleased = true;
            } else if (!scOpen || (peer.Sent() && WaitsForInput(pid))) {
                // The filter waits for its input now, not for a drain.
                if (scOpen && !peer.SendHeld())
                    scOpen = false;
                inputReleased = true;
            } else {
                waitMs = 1;
            }
        }
        if (!inputReleased)
            inputLimit = std::min(inputLimit, *job.holdInputAfter);
        if (job.stdinPieceBytes) {
            if (inWrite.fd >= 0 && PipeHolds(inWrite.fd) > 0) {
                inputLimit = written; // the filter has not read the last piece yet
                waitMs = 1;
            } else {
                inputLimit = std::min(inputLimit, written + *job.stdinPieceBytes);
            }
        }
        if (inWrite.fd >= 0 && written < inputLimit)
            fds[inIndex = count++] = {inWrite.fd, POLLOUT, 0};
        // Wake for the next answer that is due, if it comes first.
        using std::chrono::nanoseconds;
        nanoseconds wait = std::chrono::milliseconds(waitMs);
        const std::optional<Clock::time_point> due = scOpen ? peer.NextDue() : std::nullopt;
        if (due)
            wait = std::clamp(std::chrono::duration_cast<nanoseconds>(*due - Clock::now()),
                              nanoseconds(0), wait);
        const timespec timeout{static_cast<time_t>(wait.count() / 1000000000),
                               static_cast<long>(wait.count() % 1000000000)};
        const int ready = ppoll(fds, static_cast<nfds_t>(count), &timeout, nullptr);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (ready == 0) {
            if (scOpen && !peer.SendDue())
                scOpen = false;
            if (due)
                continue; // an answer was due, the filter is not idle
            idleMs += waitMs;
            if (idleMs >= 10000)
                break; // a filter that hangs is a failure the test will see
            continue;
        }
        idleMs = 0;

        if (scIndex >= 0 && fds[scIndex].revents) {
            // Everything the filter flushed before asking is in the pipe now.
            if (outOpen)
                outOpen = ReadAvailable(outRead.fd, run.out, outLimit);
            char buffer[4 + 65536];
            const ssize_t n = read(scOurs.fd, buffer, sizeof buffer);
            if (n <= 0) {
                scOpen = false;
            } else {
                // The filter's time-out lines come before its next request.
                if (errOpen)
                    errOpen = ReadAvailable(errRead.fd, run.err);
                request.append(buffer, static_cast<std::size_t>(n));
                while (request.size() >= 4) {
                    const std::size_t length = (static_cast<unsigned char>(request[2]) << 8) |
                                               static_cast<unsigned char>(request[3]);
                    if (request.size() < 4 + length)
                        break;
                    const int command = static_cast<unsigned char>(request[0]);
                    request.erase(0, 4 + length);
                    run.drains.push_back({run.out.size(), command, peer.Owing()});
                    peer.Arrived();
                    if (job.sigtermAtDrain && run.drains.size() == *job.sigtermAtDrain)
                        kill(pid, SIGTERM);
                    if (job.closeSideChannelAtDrain &&
                        run.drains.size() == *job.closeSideChannelAtDrain) {
                        scOurs.Reset();
                        scOpen = false;
                        break;
                    }
                    if (job.answer == DrainAnswer::status && !peer.Answer(command, run.err))
                        scOpen = false;
                }
            }
        }
        // After the requests that came, so that none that was given up on is answered.
        if (scOpen && !peer.SendDue())
            scOpen = false;
        if (outIndex >= 0 && fds[outIndex].revents && outOpen)
            outOpen = ReadAvailable(outRead.fd, run.out, outLimit);
        if (errIndex >= 0 && fds[errIndex].revents)
            errOpen = ReadAvailable(errRead.fd, run.err);
        if (inIndex >= 0 && fds[inIndex].revents) {
            const ssize_t n =
                write(inWrite.fd, job.stdinData.data() + written, inputLimit - written);
            if (n > 0)
                written += static_cast<std::size_t>(n);
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                inWrite.Reset();
            if (written == job.stdinData.size())
                inWrite.Reset();
        }
    }

    int status = 0;
    if (outOpen || errOpen)
        kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return run;
}

} // namespace testsupport
