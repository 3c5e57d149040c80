#include "filter_harness.h"

#include "printer_end.h"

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
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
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
    int Release() {
        const int value = fd;
        fd = -1;
        return value;
    }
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

namespace {

FilterRun RunOnce(const FilterJob &job) {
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

    // The environment as the scheduler sets it, made before the fork: the
    // printer's thread runs by then, so the child calls no allocator.
    std::vector<std::string> environment;
    for (char **entry = environ; *entry; entry++) {
        const std::string_view variable(*entry);
        if (!variable.starts_with("PPD=") && !variable.starts_with("LANG="))
            environment.emplace_back(variable);
    }
    if (job.ppd)
        environment.push_back("PPD=" + *job.ppd);
    environment.push_back("LANG=C");
    std::vector<char *> envp;
    for (std::string &e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    FilterRun run;
    SetNonBlocking(outRead.fd);
    SetNonBlocking(errRead.fd);
    SetNonBlocking(inWrite.fd);

    const auto started = std::chrono::steady_clock::now();
    // A filter that keeps writing without end fails the test instead of
    // hanging it; the printer's end gives up on one that stops.
    const auto deadline = started + std::chrono::seconds(90);
    PrinterEnd printer(job, outRead.fd, errRead.fd, scOurs.Release(), run, deadline);
    printer.Start();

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
        signal(SIGTERM, SIG_DFL);
        signal(SIGPIPE, SIG_DFL); // as the scheduler starts filters
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    printer.Begin(pid);
    inRead.Reset();
    outWrite.Reset();
    errWrite.Reset();
    scTheirs.Reset();

    // From here on this thread is the producer: it hands over standard
    // input and sends the signals that do not come with a drain.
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
    bool blockedSignalSent = false;
    bool inputReleased = !job.holdInputAfter;

    while (!printer.Finished()) {
        if (job.sigtermWhileBlockedAfter && !blockedSignalSent &&
            printer.OutBytes() >= *job.sigtermWhileBlockedAfter) {
            // Standard output is read no further: wait until the pipe stops
            // filling, the filter blocked in write (however slowly a loaded
            // machine lets it get there), then signal and read on.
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
            printer.ResumeOutput();
        }
        // How much standard input may go now. Without anything to hand
        // over, wait for the printer's end to see a change.
        std::size_t inputLimit = job.stdinData.size();
        int waitMs = 1000;
        if (!inputReleased && printer.ReleaseSeen()) {
            if (!job.answerFirstDrainLate) {
                inputReleased = true;
            } else if (!printer.ChannelOpen() || (printer.AnswersSent() && WaitsForInput(pid))) {
                // The filter waits for its input now, not for a drain.
                if (printer.ChannelOpen())
                    printer.SendHeldAnswer();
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
        pollfd fds[2] = {{printer.Changes(), POLLIN, 0}, {-1, POLLOUT, 0}};
        const bool writing = inWrite.fd >= 0 && written < inputLimit;
        if (writing)
            fds[1].fd = inWrite.fd;
        const int ready = poll(fds, writing ? 2 : 1, waitMs);
        if (ready <= 0)
            continue;
        if (fds[0].revents) {
            std::uint64_t changes;
            [[maybe_unused]] ssize_t n = read(printer.Changes(), &changes, sizeof changes);
        }
        if (writing && fds[1].revents) {
            const ssize_t n =
                write(inWrite.fd, job.stdinData.data() + written, inputLimit - written);
            if (n > 0) {
                written += static_cast<std::size_t>(n);
                printer.NoteInput();
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                inWrite.Reset();
            if (written == job.stdinData.size())
                inWrite.Reset();
        }
    }
    printer.Join();

    int status = 0;
    if (!printer.Closed())
        kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return run;
}

} // namespace

FilterRun RunFilter(const FilterJob &job) {
    constexpr int kRuns = 3;
    for (int attempt = 1;; attempt++) {
        FilterRun run = RunOnce(job);
        if (run.lateAnswers == 0 || attempt == kRuns)
            return run;
    }
}

} // namespace testsupport
