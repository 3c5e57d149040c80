/*
 * Turns the backend's arguments and environment into settings, then takes one print job in and
 * reports on it. RunJob sets up signals, umask, input and output files before it hands them to a
 * Capture, whose Run loop polls the stream and the side channel together. The two paths meet in
 * the byte count: each answer is logged with the number of stream bytes consumed by then, and a
 * drain may first pull in more. When Run returns, RunJob parses the collected bytes, saves the
 * report and picks the exit status.
 */
#include "job.h"

#include "device.h"
#include "devices.h"
#include "file.h"
#include "output_dir.h"
#include "report.h"
#include "sidechannel.h"
#include "stream.h"

#include <cups/backend.h>
#include <cups/sidechannel.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <system_error>

namespace thermemu {

namespace {

namespace fs = std::filesystem;
using thermkit::FilePtr;
using thermkit::QueryValue;
using Clock = std::chrono::steady_clock;

// Set by the handler and looked at on each pass of Capture::Run; a volatile sig_atomic_t is what a
// signal handler may write.
volatile std::sig_atomic_t g_terminated = 0;

void OnTerminate(int) { g_terminated = 1; }

// An empty variable counts as unset, so both give the fallback.
std::string Env(const char *name, const char *fallback = "") {
    const char *value = std::getenv(name);
    return value && *value ? value : fallback;
}

// Stays at -1 when the job comes from standard input, so that descriptor 0 is not closed here; a
// print file is closed on each way out of RunJob.
struct FdClose {
    int fd = -1;
    ~FdClose() {
        if (fd >= 0)
            close(fd);
    }
};

// Hang-up and error count as readable, because the read that follows is what tells the end or the
// errno. A time-out of 0 only asks and does not wait.
bool Readable(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, timeout_ms) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR));
}

// The stream, the side channel and the files they are recorded in.
class Capture {
  public:
    // copies: how often a job's file is sent (CUPS leaves a file's copies
    // to the backend); 1 for standard input.
    Capture(const JobSettings &settings, int input, int copies, std::FILE *stream, std::FILE *log)
        : settings_(settings), input_(input), copiesLeft_(copies - 1), stream_(stream), log_(log),
          sideChannel_(fcntl(CUPS_SC_FD, F_GETFD) != -1) {}

    void Run();
    const std::vector<unsigned char> &Bytes() const { return bytes_; }
    const std::vector<ScEvent> &Events() const { return events_; }
    bool ReadFailed() const { return readError_ != 0; }
    int ReadError() const { return readError_; }

  private:
    // Tests eof_ too, since an input at its end keeps polling as readable and would be read over
    // and over.
    bool MayRead() const { return !eof_ && Clock::now() >= nextRead_; }
    void ReadChunk();
    void ReadAvailable();
    void ReadSideChannel();
    void AnswerPending();
    void Answer(const ScMessage &request);

    // A reference, and stream_ and log_ are borrowed as well: all three belong to RunJob and its
    // caller and must outlive the Capture.
    const JobSettings &settings_;
    int input_;
    // Passes still to come after the current one: 3 copies start it at 2.
    int copiesLeft_;
    std::FILE *stream_;
    std::FILE *log_;
    bool sideChannel_;
    bool eof_ = false;
    // The errno of a failed read or poll, 0 for none.
    int readError_ = 0;
    // The earliest time the link takes more bytes; starting at now lets the first read go ahead.
    Clock::time_point nextRead_ = Clock::now();
    std::vector<unsigned char> bytes_;
    std::vector<ScEvent> events_;
    ScReader reader_;
    // Requests in order of arrival. Answers keep that order, so a drain held back at the front
    // also holds back those behind it.
    std::deque<ScMessage> pending_;
};

void Capture::ReadChunk() {
    const std::size_t rate = settings_.bytes_per_second;
    // About a fiftieth of a second's worth, so that a slow link moves in small steps and the loop
    // gets back to the side channel. A rate of 1000 gives 20 bytes, a rate of 30 gives 0 raised to
    // 1, and from 204800 up the limit is 4096. Without a rate it is 64 KiB.
    const std::size_t limit = rate ? std::max<std::size_t>(1, std::min<std::size_t>(4096, rate / 50))
                                   : 65536;
    std::vector<unsigned char> chunk(limit);
    const ssize_t got = read(input_, chunk.data(), limit);
    if (got < 0) {
        // Nothing was lost: eof_ stays unset and the loop polls again.
        if (errno == EINTR || errno == EAGAIN)
            return;
        // A failed read ends the stream like a normal end, so the bytes taken in so far are still
        // saved; RunJob reports the error afterwards.
        readError_ = errno;
        eof_ = true;
        return;
    }
    if (got == 0) {
        // The next copy is the same file read again from its start, so bytes_ and the saved stream
        // hold the copies back to back. If the input cannot be rewound, the job ends here.
        if (copiesLeft_ > 0 && lseek(input_, 0, SEEK_SET) == 0) {
            --copiesLeft_;
            return;
        }
        eof_ = true;
        return;
    }
    const auto n = static_cast<std::size_t>(got);
    bytes_.insert(bytes_.end(), chunk.begin(), chunk.begin() + got);
    std::fwrite(chunk.data(), 1, n, stream_);
    std::fflush(stream_); // lets a watcher see the job's progress
    if (rate) {
        const auto cost = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(static_cast<double>(n) / static_cast<double>(rate)));
        // Counting from now when the link has been idle keeps unused time from piling up as credit
        // for a burst. At 1000 bytes per second, a chunk of 20 bytes puts the next read off by 20
        // ms.
        nextRead_ = std::max(nextRead_, Clock::now()) + cost;
    }
}

// Takes in everything that has arrived, as far as the link's rate allows.
void Capture::ReadAvailable() {
    while (MayRead() && Readable(input_, 0))
        ReadChunk();
}

void Capture::ReadSideChannel() {
    char buffer[4096];
    const ssize_t got = read(CUPS_SC_FD, buffer, sizeof buffer);
    if (got > 0) {
        reader_.Append(buffer, static_cast<std::size_t>(got));
        // One read can bring several requests, so they are taken out until none is left.
        while (auto message = reader_.Next())
            pending_.push_back(std::move(*message));
    } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        // Run then stops polling the descriptor, which would otherwise report ready on each pass.
        // Requests already queued are still answered.
        sideChannel_ = false; // the filter has gone
    }
}

void Capture::Answer(const ScMessage &request) {
    const ScMessage answer = AnswerFor(request, settings_.device_id);
    // The last argument is the time-out in seconds: a filter that does not take the answer holds
    // the job up for a second at most.
    cupsSideChannelWrite(answer.command, answer.status, answer.data.data(),
                         static_cast<int>(answer.data.size()), 1.0);
    events_.push_back({bytes_.size(), request.command, answer.status});
    std::fprintf(log_, "%zu %s %s\n", bytes_.size(), CommandName(request.command).data(),
                 StatusName(answer.status).data());
    std::fflush(log_);
}

// A drain is answered only once nothing received is left unread; the other
// requests at once.
void Capture::AnswerPending() {
    while (!pending_.empty()) {
        if (pending_.front().command == CUPS_SC_CMD_DRAIN_OUTPUT && !eof_) {
            // This may reach the end of the stream and set eof_, after which nothing can be left
            // unread and the drain is answered.
            ReadAvailable();
            if (!eof_ && Readable(input_, 0))
                return; // held back by the link's rate: answer later
        }
        Answer(pending_.front());
        pending_.pop_front();
    }
}

void Capture::Run() {
    while (!eof_) {
        // Only a job from a file gets here, as SIGTERM is ignored for standard input.
        if (g_terminated) {
            eof_ = true; // a cancelled job read from a file
            break;
        }
        AnswerPending();
        pollfd fds[2];
        nfds_t count = 0;
        const bool mayRead = MayRead();
        // The input is left out while the rate forbids reading: bytes waiting there would make
        // poll return at once and the loop spin.
        if (mayRead)
            fds[count++] = {input_, POLLIN, 0};
        if (sideChannel_)
            fds[count++] = {CUPS_SC_FD, POLLIN, 0};
        int timeout = -1;
        if (!mayRead) {
            // The clock moved on since MayRead: a wait already due must not
            // turn into a negative time-out, which poll takes as no limit.
            const long long wait = std::chrono::duration_cast<std::chrono::milliseconds>(
                                       nextRead_ - Clock::now())
                                       .count();
            // The cast to milliseconds rounds down, so one is added: with 0.6 ms left the wait is
            // 1 ms instead of a string of zero waits.
            timeout = static_cast<int>(std::max(0LL, wait)) + 1;
        }
        if (poll(fds, count, timeout) < 0) {
            if (errno == EINTR)
                continue;
            readError_ = errno;
            break;
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            if (fds[i].fd == CUPS_SC_FD)
                ReadSideChannel();
            else
                ReadChunk();
        }
    }
    // Requests sent before the stream ended are already queued on fd 4.
    while (sideChannel_ && Readable(CUPS_SC_FD, 0))
        ReadSideChannel();
    // At the end of the stream a drain no longer waits for the rate, so those held back are
    // answered here too.
    AnswerPending();
}

} // namespace

JobSettings SettingsFromArguments(const std::vector<std::string> &args) {
    JobSettings s;
    // Missing arguments read as empty strings, whereas a missing file leaves s.file unset and so
    // selects standard input.
    auto arg = [&args](std::size_t i) { return i < args.size() ? args[i] : std::string(); };
    s.job_id = arg(0);
    s.user = arg(1);
    s.title = arg(2);
    s.copies = arg(3);
    s.options = arg(4);
    if (args.size() > 5)
        s.file = args[5];
    s.device_uri = Env("DEVICE_URI");
    s.queue = Env("PRINTER");
    s.output_dir = output_root() / ("job-" + s.job_id);
    // Text that does not start with a number gives 0, which means no limit.
    s.bytes_per_second = std::strtoul(QueryValue(s.device_uri, "rate").c_str(), nullptr, 10);
    // Needs device_uri, so it comes after the line that sets it.
    s.device_id = job_device_id(s.device_uri, configured_devices(), Env("PPD"));
    return s;
}

int RunJob(const JobSettings &settings) {
    std::signal(SIGPIPE, SIG_IGN); // an answer to a filter that has gone
    umask(022);                    // cupsd starts backends with 077; the files are for the user
    FdClose file;
    int input = 0;
    if (settings.file) {
        file.fd = open(settings.file->c_str(), O_RDONLY);
        if (file.fd < 0) {
            std::fprintf(stderr, "ERROR: Unable to open print file %s: %s\n",
                         settings.file->c_str(), std::strerror(errno));
            return CUPS_BACKEND_FAILED;
        }
        input = file.fd;
        std::signal(SIGTERM, OnTerminate);
    } else {
        // Like CUPS's own backends: a filter that is told to stop still ends
        // its page, and the printer takes that in before the stream ends.
        std::signal(SIGTERM, SIG_IGN);
    }

    // The path is split so that the job's own folder goes through the checks on levels, while its
    // parent is treated as the root. The umask must be set by now: under 077 the new folder would
    // lose its access for others.
    const std::string why = make_output_dir(settings.output_dir.parent_path(),
                                            {settings.output_dir.filename().string()});
    // Left null when the folder failed, so one message below covers the folder and both files.
    const FilePtr stream(why.empty() ? open_output_file(settings.output_dir / "stream", "wb") : nullptr);
    const FilePtr log(why.empty() ? open_output_file(settings.output_dir / "sidechannel.log", "w") : nullptr);
    if (!stream || !log) {
        std::fprintf(stderr, "ERROR: Emulated printer cannot save into %s: %s\n",
                     settings.output_dir.c_str(), why.empty() ? std::strerror(errno) : why.c_str());
        return CUPS_BACKEND_FAILED;
    }
    std::fprintf(log.get(), "# bytes-consumed command answer\n");

    std::fprintf(stderr, "STATE: +connecting-to-device\n");
    std::fprintf(stderr, "INFO: Emulated printer is receiving the job\n");
    std::fprintf(stderr, "STATE: -connecting-to-device\n");
    // A count that is 0, negative or not a number still prints once.
    const int copies = settings.file ? std::max(1, std::atoi(settings.copies.c_str())) : 1;
    Capture capture(settings, input, copies, stream.get(), log.get());
    capture.Run();
    std::fflush(stream.get());

    // Parsed even after a cancelled or failed read, on whatever bytes came in.
    const thermview::ParseResult parsed = thermview::Parse(
        std::span<const unsigned char>(capture.Bytes().data(), capture.Bytes().size()));
    std::string error;
    // Saving comes before the checks on the job, so that a job that failed to read or parse still
    // gets its report.
    const bool saved = SaveReport(settings, capture.Bytes(), capture.Events(), parsed, &error);
    std::fprintf(stderr, "DEBUG: Emulated printer saved %zu bytes and %zu labels in %s\n",
                 capture.Bytes().size(), parsed.pages.size(), settings.output_dir.c_str());
    // The first failure decides the message: a read error comes before a malformed stream, which a
    // read cut short may itself have caused.
    if (capture.ReadFailed()) {
        std::fprintf(stderr, "ERROR: Emulated printer could not read the job: %s\n",
                     std::strerror(capture.ReadError()));
        return CUPS_BACKEND_FAILED;
    }
    if (!parsed.ok) {
        std::fprintf(stderr, "ERROR: Emulated printer received a malformed label stream: %s\n",
                     parsed.error.c_str());
        return CUPS_BACKEND_FAILED;
    }
    if (!saved) {
        std::fprintf(stderr, "ERROR: Emulated printer cannot save the labels: %s\n",
                     error.c_str());
        return CUPS_BACKEND_FAILED;
    }
    std::fprintf(stderr, "INFO: Emulated printer printed %zu label%s\n", parsed.pages.size(),
                 parsed.pages.size() == 1 ? "" : "s");
    return CUPS_BACKEND_OK;
}

} // namespace thermemu
