/*
 * Accepts TCP connections on the loopback interface and turns each one that sends bytes into a
 * saved job. Listen owns the socket and the job counter and calls TakeJob for one connection at a
 * time; further senders wait in the listen backlog. TakeJob waits for the first bytes, makes a
 * folder, lets Receive gather the rest in memory and on disk, then parses and saves the whole. The
 * waits for data and for connections last at most 250 ms each, after which g_stop is looked at, so
 * a stop request ends them soon.
 */
#include "listen.h"

#include "job.h"
#include "report.h"
#include "stream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <ostream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace thermemu {

namespace {

namespace fs = std::filesystem;

// Written by the signal handler and read by the wait loops.
volatile std::sig_atomic_t g_stop = 0;

void OnStop(int) { g_stop = 1; }

// Closes its descriptor at the end of the scope. Copying is ruled out because two owners would
// close the same number twice, the second time perhaps after it was given to something else.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0)
            close(fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
};

// The next job-N folder, made new: a folder already there is never reused.
fs::path NewJobDir(const fs::path &root, int *number) {
    std::error_code ec;
    // An error here is not looked at: without the root, create_directory below fails and reports
    // it.
    fs::create_directories(root, ec);
    for (int n = *number;; ++n) {
        const fs::path dir = root / ("job-" + std::to_string(n));
        // Creating is itself the test for a free name. It gives false without an error when the
        // folder exists, and the next number is tried; with an error the result is an empty path.
        // If job-1 and job-2 exist and *number is 1, job-3 is made and *number becomes 4, where
        // the next call starts.
        if (fs::create_directory(dir, ec)) {
            *number = n + 1;
            return dir;
        }
        if (ec)
            return {};
    }
}

// The next bytes of a connection: none at its end (or on a stop request
// while nothing comes).
std::vector<unsigned char> ReadSome(int fd) {
    std::vector<unsigned char> chunk(65536);
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, 250);
        if (ready < 0 && errno != EINTR)
            return {};
        // Time-out or interrupted wait: the moment to notice a stop request.
        if (ready <= 0) {
            if (g_stop)
                return {};
            continue;
        }
        const ssize_t got = read(fd, chunk.data(), chunk.size());
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // A read error gives an empty result just like the end of the connection.
        chunk.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        return chunk;
    }
}

// Reads the rest of a connection to its end (or the size limit) after its
// first bytes.
std::vector<unsigned char> Receive(int fd, std::vector<unsigned char> bytes, std::size_t limit,
                                   std::ofstream &stream, bool *cut) {
    // The first bytes were already taken off the socket by ReadSome, so they go to the file before
    // anything new is read.
    stream.write(reinterpret_cast<const char *>(bytes.data()),
                 static_cast<std::streamsize>(bytes.size()));
    stream.flush();
    std::vector<unsigned char> chunk(65536);
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, 250);
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0) {
            // What has arrived up to a stop request is kept, and the caller saves it as a job.
            if (g_stop)
                break;
            continue;
        }
        const ssize_t got = read(fd, chunk.data(), chunk.size());
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got <= 0)
            break;
        const auto n = static_cast<std::size_t>(got);
        // A chunk that would pass the limit is dropped whole, not trimmed: with a limit of 100 and
        // 80 bytes held, 30 more leave the job at 80. Memory and file keep the same contents
        // either way.
        if (bytes.size() + n > limit) {
            *cut = true;
            break;
        }
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + got);
        stream.write(reinterpret_cast<const char *>(chunk.data()), got);
        stream.flush(); // lets a watcher see the job's progress
    }
    return bytes;
}

void TakeJob(int fd, const ListenSettings &settings, const std::string &peer, int port,
             int *number) {
    // A connection that sends nothing (a probe whether the printer is up)
    // is no job.
    std::vector<unsigned char> first = ReadSome(fd);
    // Checked before the folder is made, so a silent connection uses up no job number.
    if (first.empty())
        return;
    JobSettings job;
    job.output_dir = NewJobDir(settings.output_dir, number);
    if (job.output_dir.empty()) {
        std::fprintf(stderr, "thermemu: cannot make a job folder in %s\n",
                     settings.output_dir.c_str());
        return;
    }
    // Drops the "job-" in front: folder job-12 gives the ID "12".
    job.job_id = job.output_dir.filename().string().substr(4);
    job.user = peer;
    job.copies = "1";
    // The port really bound, which differs from the setting when that is 0.
    job.device_uri = "socket://127.0.0.1:" + std::to_string(port);
    std::ofstream stream(job.output_dir / "stream", std::ios::binary);
    // A raw connection has no side channel, so the log holds its heading only.
    std::ofstream(job.output_dir / "sidechannel.log") << "# bytes-consumed command answer\n";
    bool cut = false;
    const std::vector<unsigned char> bytes =
        Receive(fd, std::move(first), settings.max_job_bytes, stream, &cut);
    // Closing writes out what is still buffered. A failure here or in an earlier write stays in
    // the stream's state, which is tested below.
    stream.close();

    const thermview::ParseResult parsed =
        thermview::Parse(std::span<const unsigned char>(bytes.data(), bytes.size()));
    std::string error;
    const bool saved = SaveReport(job, bytes, {}, parsed, &error);
    // Being cut off does not end the job: the bytes kept are saved, and one of the messages below
    // follows as well.
    if (cut)
        std::fprintf(stderr, "thermemu: job %s from %s cut off at %zu bytes\n",
                     job.job_id.c_str(), peer.c_str(), bytes.size());
    if (!saved || !stream)
        std::fprintf(stderr, "thermemu: job %s: cannot save the labels: %s\n",
                     job.job_id.c_str(), error.c_str());
    else if (!parsed.ok)
        std::fprintf(stderr, "thermemu: job %s: malformed label stream: %s\n",
                     job.job_id.c_str(), parsed.error.c_str());
    else
        std::fprintf(stderr, "thermemu: job %s: %zu label%s in %s\n", job.job_id.c_str(),
                     parsed.pages.size(), parsed.pages.size() == 1 ? "" : "s",
                     job.output_dir.c_str());
}

} // namespace

int Listen(const ListenSettings &settings, std::ostream &out) {
    std::signal(SIGPIPE, SIG_IGN);
    // The flags stay zero, so SA_RESTART is not set and a blocked accept4 or read returns with
    // EINTR on a stop signal.
    struct sigaction stop {};
    stop.sa_handler = OnStop;
    sigaction(SIGTERM, &stop, nullptr);
    sigaction(SIGINT, &stop, nullptr);

    const Fd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int on = 1;
    // Lets a restarted program bind a port whose earlier connections are still in TIME_WAIT.
    setsockopt(listener.fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(settings.port));
    socklen_t length = sizeof addr;
    // The steps depend on each other and stop at the first failure. The final getsockname puts the
    // bound port into addr, which is how a port chosen by the system becomes known.
    if (listener.fd < 0 || settings.port < 0 || settings.port > 65535 ||
        bind(listener.fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        listen(listener.fd, 16) != 0 ||
        getsockname(listener.fd, reinterpret_cast<sockaddr *>(&addr), &length) != 0) {
        std::fprintf(stderr, "thermemu: cannot listen on 127.0.0.1:%d: %s\n", settings.port,
                     std::strerror(errno));
        return 1;
    }
    const int port = ntohs(addr.sin_port);
    // endl flushes, so a program reading this through a pipe learns the port before the first job.
    out << "thermemu: listening on 127.0.0.1:" << port << std::endl;

    // Kept across connections, so NewJobDir does not try the numbers already used again.
    int number = 1;
    while (!g_stop) {
        pollfd p{listener.fd, POLLIN, 0};
        if (poll(&p, 1, 250) <= 0)
            continue;
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const Fd connection(accept4(listener.fd, reinterpret_cast<sockaddr *>(&from),
                                    &fromLength, SOCK_CLOEXEC));
        if (connection.fd < 0)
            continue;
        char host[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &from.sin_addr, host, sizeof host);
        TakeJob(connection.fd, settings,
                std::string(host) + ":" + std::to_string(ntohs(from.sin_port)), port, &number);
        // Closed only now: a sender that waits for the printer to hang up
        // (CUPS's socket backend does) ends once the job's files are there.
    }
    return 0;
}

} // namespace thermemu
