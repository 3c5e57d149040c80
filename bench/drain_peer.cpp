// Runs a filter the way CUPS does with a backend that answers at once: a
// socket pair on fd 4 whose other end answers every side-channel request
// with status OK. Standard input, output and error are the filter's own.
//
//   drain_peer [--no-side-channel] REPORT PROGRAM [ARG...]
//
// When the filter has ended, REPORT receives one line with the filter's own
// figures (not the peer's): exit status, user and system CPU time in
// microseconds, peak resident memory in KiB and the number of requests.
// With --no-side-channel the filter gets no fd 4 and is only measured: a
// small parent keeps the benchmark's own memory out of the filter's peak,
// which a child inherits from the process it was forked from.
#include <cups/sidechannel.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

long Microseconds(const timeval &t) {
    return t.tv_sec * 1000000L + t.tv_usec;
}

// Answers requests until the filter closes its end; returns their count.
long Answer(int fd) {
    long requests = 0;
    std::vector<unsigned char> pending;
    unsigned char buffer[4 + 65540];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return requests;
        pending.insert(pending.end(), buffer, buffer + n);
        // A request is command, status, two length bytes and the data.
        std::size_t used = 0;
        while (pending.size() - used >= 4) {
            const std::size_t length = std::size_t{pending[used + 2]} << 8 | pending[used + 3];
            if (pending.size() - used < 4 + length)
                break;
            const unsigned char answer[4] = {pending[used], CUPS_SC_STATUS_OK, 0, 0};
            used += 4 + length;
            requests++;
            if (write(fd, answer, sizeof answer) != sizeof answer)
                return requests;
        }
        pending.erase(pending.begin(), pending.begin() + static_cast<long>(used));
    }
}

} // namespace

int main(int argc, char *argv[]) {
    const bool sideChannel = !(argc > 1 && strcmp(argv[1], "--no-side-channel") == 0);
    if (!sideChannel) {
        argc--;
        argv++;
    }
    if (argc < 3) {
        fprintf(stderr, "usage: drain_peer [--no-side-channel] REPORT PROGRAM [ARG...]\n");
        return 2;
    }
    int sv[2] = {-1, -1};
    if (sideChannel && socketpair(AF_LOCAL, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        perror("socketpair");
        return 2;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        perror("fork");
        return 2;
    }
    if (pid == 0) {
        if (!sideChannel)
            close(4);
        else if (sv[1] == 4)
            fcntl(4, F_SETFD, 0);
        else
            dup2(sv[1], 4); // the copy is not close-on-exec
        execv(argv[2], argv + 2);
        _exit(127);
    }
    long requests = 0;
    if (sideChannel) {
        close(sv[1]);
        requests = Answer(sv[0]);
        close(sv[0]);
    }

    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    const int exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (FILE *report = fopen(argv[1], "w")) {
        fprintf(report, "%d %ld %ld %ld %ld\n", exitStatus, Microseconds(usage.ru_utime),
                Microseconds(usage.ru_stime), usage.ru_maxrss, requests);
        fclose(report);
    }
    return exitStatus;
}
