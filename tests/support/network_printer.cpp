/*
 * Forks the emulator, learns its port from the first line it prints, and stops it again on
 * destruction. Standard output goes through a pipe that is read just for that line, while standard
 * error goes to a file in the output folder. That file is the only sign of progress afterwards:
 * waiting for a job means rereading it until the job's line appears.
 */
#include "network_printer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace testsupport {

namespace fs = std::filesystem;

namespace {

void Reap(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// The first line the emulator writes, within the deadline.
std::string FirstLine(int fd, std::chrono::steady_clock::time_point deadline) {
    std::string line;
    // A read may bring only part of the line, so pieces are gathered until a newline, the deadline
    // or end of file; what came so far is returned.
    while (line.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
            break;
        char c[256];
        const ssize_t n = read(fd, c, sizeof c);
        if (n <= 0)
            break;
        line.append(c, static_cast<std::size_t>(n));
    }
    return line.substr(0, line.find('\n'));
}

} // namespace

NetworkPrinter::NetworkPrinter(fs::path outputDir, int port) : dir_(std::move(outputDir)) {
    fs::create_directories(dir_);
    messages_ = dir_ / "thermemu.err";
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const std::string portText = std::to_string(port);
    const int err = open(messages_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    pid_ = fork();
    if (pid_ == 0) {
        // The copies dup2 makes lose close-on-exec, so they survive execl while the original
        // descriptors close.
        dup2(out[1], 1);
        if (err >= 0)
            dup2(err, 2);
        execl(THERMEMU_PATH, "thermemu", "--listen", portText.c_str(), "--output", dir_.c_str(),
              static_cast<char *>(nullptr));
        _exit(127);
    }
    // While the parent held this write end, a child that died early would give no end of file, and
    // FirstLine would wait out its 10 s.
    close(out[1]);
    if (err >= 0)
        close(err);
    const std::string line =
        FirstLine(out[0], std::chrono::steady_clock::now() + std::chrono::seconds(10));
    close(out[0]);
    const std::string said = "thermemu: listening on 127.0.0.1:";
    if (pid_ < 0 || !line.starts_with(said)) {
        // The destructor does not run when a constructor throws, so the child is ended and reaped
        // here.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            Reap(pid_);
        }
        throw std::runtime_error("thermemu --listen " + portText + " did not listen: " + line +
                                 Messages());
    }
    port_ = std::stoi(line.substr(said.size()));
}

NetworkPrinter::~NetworkPrinter() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        Reap(pid_);
    }
}

std::string NetworkPrinter::Uri() const { return "socket://127.0.0.1:" + std::to_string(port_); }

fs::path NetworkPrinter::JobDir(int n) const { return dir_ / ("job-" + std::to_string(n)); }

bool NetworkPrinter::WaitForJob(int n, double timeout) const {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    // The emulator names each job on standard error once its files are saved.
    const std::string said = "thermemu: job " + std::to_string(n) + ":";
    // The colon in the searched text keeps job 1 from matching the line of job 10.
    while (Messages().find(said) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string NetworkPrinter::Messages() const {
    std::ifstream in(messages_);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace testsupport
