/*
 * Runs the printer application as a child process in a temporary folder of its own and talks to it
 * as its clients do. The constructor lays out the folder, picks a port and calls Start(), which
 * returns once the server has answered a request that shows in its own log. Tests then use the
 * command line through Run() or IPP through Send() and Submit(), and Wait() collects a job's state
 * and the stream found in the output folder. Folder, port, state and log stay the same across
 * Restart(). The destructor stops the server before it reads its output for sanitizer reports and
 * removes the folder.
 */
#include "private_app.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>

extern char **environ;

namespace thermkit::apptest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Whether a ThreadSanitizer report is a lock-order cycle among PAPPL's own
// locks alone: every lock of it taken by PAPPL's code (the frame above the
// lock call in libpappl). PAPPL 1.3.1 takes its locks in changing orders,
// which the application cannot change; a cycle with any lock the
// application takes itself is the application's to fix.
bool OnlyPapplLockOrder(const std::string &report) {
    // Another kind of report, such as a data race, counts even when its frames lie in PAPPL.
    if (report.find("ThreadSanitizer: lock-order-inversion") == std::string::npos)
        return false;
    std::istringstream lines(report);
    std::string line;
    bool inAcquiry = false, any = false;
    while (std::getline(lines, line)) {
        // A "Mutex M" line opens a stack; those that say "acquired" show where a lock was taken.
        // Other such lines switch the check off until the next one.
        if (line.find("Mutex M") != std::string::npos)
            inAcquiry = line.find("acquired") != std::string::npos;
        else if (inAcquiry && line.find("#1 ") != std::string::npos) {
            if (line.find("libpappl.so") == std::string::npos)
                return false;
            any = true;
        }
    }
    // A report in which no acquiring frame was recognised gives false and so counts, rather than
    // being passed over unread.
    return any;
}

// The sanitizer reports of a server's output that count: all but PAPPL's
// own lock-order cycles.
std::string CountedSanitizerReports(const std::string &out) {
    // The line ThreadSanitizer prints around its reports; here it marks where one ends.
    constexpr std::string_view kRule = "==================\n";
    std::string counted;
    std::size_t at = 0;
    while ((at = out.find("WARNING: ThreadSanitizer:", at)) != std::string::npos) {
        // A report cut off before its closing rule, as when the server was killed, runs to the end
        // of the output.
        const std::size_t end = out.find(kRule, at);
        const std::string report = out.substr(at, end == std::string::npos ? end : end - at);
        if (!OnlyPapplLockOrder(report))
            counted += report;
        // Going on from the rule puts the search past the warning just handled, so the loop moves
        // forward.
        at = end == std::string::npos ? out.size() : end;
    }
    // Any other sanitizer's report counts whole.
    if (out.find("ThreadSanitizer") == std::string::npos && out.find("Sanitizer") != std::string::npos)
        counted = out;
    return counted;
}

// Lets a unique_ptr close the connection on each way out of Send() and Submit().
struct HttpClose {
    void operator()(http_t *http) const noexcept { httpClose(http); }
};

// This process's environment with the changes applied: "NAME=value" sets or replaces a variable
// and a bare "NAME" removes it. With "LANG=C" and "LC_ALL", an inherited LANG is replaced and
// LC_ALL is left out.
std::vector<std::string> Merged(const std::vector<std::string> &changes) {
    // Without a '=' find() gives npos, and substr() then returns the whole entry as the name.
    auto name = [](const std::string &e) { return e.substr(0, e.find('=')); };
    std::vector<std::string> result;
    for (char **e = environ; *e; ++e) {
        const std::string entry(*e);
        bool replaced = false;
        for (const std::string &change : changes)
            replaced = replaced || name(change) == name(entry);
        if (!replaced)
            result.push_back(entry);
    }
    for (const std::string &change : changes)
        if (change.find('=') != std::string::npos)
            result.push_back(change);
    return result;
}

// The argument form exec needs: a list ended by a null pointer. The pointers lead into the strings
// themselves, so these must outlive the result and stay unchanged.
std::vector<char *> Pointers(std::vector<std::string> &strings) {
    std::vector<char *> p;
    for (std::string &s : strings)
        p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

std::string ReadAll(int fd) {
    std::string text;
    char buffer[4096];
    // The child wrote through a duplicate of this descriptor, which shares its file offset;
    // without going back to the start the read would begin at the end.
    lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

// A temporary file that goes with its owner.
struct TempFd {
    int fd;
    TempFd() {
        char name[] = "/tmp/thermkit-app-out.XXXXXX";
        fd = mkstemp(name);
        if (fd < 0)
            throw std::runtime_error("mkstemp");
        // The file lives on without a name until its last descriptor is closed, so nothing stays
        // in /tmp even if the test crashes.
        unlink(name);
    }
    ~TempFd() { close(fd); }
};

// Starts a program with its input from /dev/null and its output to the given descriptors; a
// negative one means /dev/null too. An empty cwd keeps the current folder. The caller has to reap
// the process.
pid_t Spawn(const std::vector<std::string> &argv, const std::vector<std::string> &environment,
            int out, int err, const fs::path &cwd) {
    // The lists are built before the fork: in the child of a process with several threads,
    // allocating memory could wait for a lock that no thread there will release.
    std::vector<std::string> args = argv, env = Merged(environment);
    std::vector<char *> a = Pointers(args), e = Pointers(env);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(out >= 0 ? out : null, 1);
        dup2(err >= 0 ? err : null, 2);
        // Closes the descriptors inherited from the test beyond the standard three, so that a
        // long-running server does not hold the test's files and sockets open.
        close_range(3, ~0U, 0);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(126);
        // The name is first taken as a path. Exec returns only on failure, so PATH is searched
        // just when that did not work, and 127 is left for a program that could not be started
        // either way.
        execve(a[0], a.data(), e.data());
        execvpe(a[0], a.data(), e.data());
        _exit(127);
    }
    return pid;
}

// Reaps the child, waiting again when a signal interrupts the call. An exit with 3 gives 3; an end
// by a signal gives -1.
int WaitFor(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The first value of a text attribute; a null response, a missing attribute or one without a
// string gives "".
std::string Text(ipp_t *ipp, const char *name) {
    ipp_attribute_t *attr = ipp ? ippFindAttribute(ipp, name, IPP_TAG_ZERO) : nullptr;
    const char *value = attr ? ippGetString(attr, 0, nullptr) : nullptr;
    return value ? value : "";
}

} // namespace

ProcessResult RunProcess(const std::vector<std::string> &argv,
                         const std::vector<std::string> &environment, const fs::path &cwd) {
    // Files rather than pipes: the child can write any amount to both while nobody reads, where a
    // full pipe would block it and the wait below with it.
    TempFd out, err;
    const pid_t pid = Spawn(argv, environment, out.fd, err.fd, cwd);
    ProcessResult result;
    result.exit_status = WaitFor(pid);
    result.out = ReadAll(out.fd);
    result.err = ReadAll(err.fd);
    return result;
}

// A file that is missing or cannot be opened reads as empty. Start() counts on this when it looks
// at the log before the first server has written one.
std::string ReadFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Binding to port 0 lets the kernel choose, and getsockname() tells what it chose. The socket is
// closed again, so the port is free but not reserved. Gives 0 on failure.
int FreePort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr *>(&addr), &length) == 0)
        port = ntohs(addr.sin_port);
    close(s);
    return port;
}

fs::path PrivateApp::BuildDir() { return THERMKIT_BUILD_DIR; }
fs::path PrivateApp::Program() { return BuildDir() / "bin" / "thermkit"; }

PrivateApp::PrivateApp(const std::vector<std::string> &extraOptions) : options_(extraOptions) {
    std::string pattern = (fs::temp_directory_path() / "thermkit-app.XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    for (const char *sub : {"spool", "out", "tmp", "home", "bin"})
        fs::create_directories(dir_ / sub);
    // A program name of its own: PAPPL names the local socket after it.
    program_ = dir_ / "bin" / ("thermkit-test-" + dir_.filename().string().substr(13));
    // The link runs the built program under that name. Its tail is the random part of the folder's
    // name: "thermkit-app." has 13 characters, and the six after them remain.
    fs::create_symlink(Program(), program_);
    tmp_ = dir_ / "tmp";
    // The path must leave room in sun_path for its closing zero byte, hence >=. The name is put
    // together as LocalSocket() does it for a user other than root, and the two must agree.
    if ((tmp_ / (program_.filename().string() + std::to_string(getuid()) + ".sock"))
            .native()
            .size() >= sizeof(sockaddr_un::sun_path)) {
        std::string shorter = "/tmp/thermkit-tmp.XXXXXX";
        if (!mkdtemp(shorter.data()))
            throw std::runtime_error("mkdtemp failed");
        tmp_ = shorter;
    }
    // The device list exists, empty, before the server starts; SetDevices() fills it later.
    std::ofstream(dir_ / "devices").flush();
    // Another program may take the free port before the server binds it:
    // the server then exits, and another port is tried.
    for (int attempt = 1;; ++attempt) {
        port_ = FreePort();
        try {
            Start();
            return;
        } catch (const std::runtime_error &) {
            // Start() sets pid_ to -1 before it reports a server that exited or did not answer, so
            // either case gets a new port. The third failure goes to the caller.
            if (attempt < 3 && !Running())
                continue;
            // No destructor runs for an object that was never made.
            std::error_code ignored;
            fs::remove_all(dir_, ignored);
            throw;
        }
    }
}

PrivateApp::~PrivateApp() {
    // Stopping comes first: a sanitizer may write its report as the server ends, and the output
    // has to be complete when it is read.
    Stop();
    // A sanitizer's report on the server (make check-asan, make check-tsan)
    // fails the test that started it.
    const std::string out = ReadFile(dir_ / "server.out");
    if (const std::string counted = CountedSanitizerReports(out); !counted.empty())
        ADD_FAILURE() << "thermkit server:\n" << counted;
    if (std::getenv("THERMKIT_KEEP_APP"))
        std::fprintf(stderr, "private application folder kept: %s\n", dir_.c_str());
    else {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
        // The shorter folder lies outside dir_ and needs its own removal.
        if (tmp_ != dir_ / "tmp")
            fs::remove_all(tmp_, ignored);
    }
}

std::vector<std::string> PrivateApp::Environment() const {
    // The two bare names at the end are taken out of the inherited environment by Merged(): LC_ALL
    // would override LANG, and CUPS_SERVER could lead CUPS calls to another server.
    std::vector<std::string> environment = {"THERMEMU_OUTPUT=" + (dir_ / "out").string(),
            "THERMEMU_DEVICES=" + (dir_ / "devices").string(),
            "TMPDIR=" + tmp_.string(),
            "HOME=" + (dir_ / "home").string(),
            "XDG_CONFIG_HOME=" + (dir_ / "home").string(),
            "LANG=C",
            "LC_ALL",
            "CUPS_SERVER"};
    // A change names its variable once: the test's wins.
    auto name = [](const std::string &e) { return e.substr(0, e.find('=')); };
    for (const std::string &change : environment_) {
        std::erase_if(environment, [&](const std::string &e) { return name(e) == name(change); });
        environment.push_back(change);
    }
    return environment;
}

// Starts the server on port_ and returns when it answers. Throws when it exits or stays silent,
// with its log in the message and pid_ back at -1. The constructor and Restart() both come here,
// so the log may already hold lines of an earlier run.
void PrivateApp::Start() {
    std::vector<std::string> argv{program_.string(),
                                  "server",
                                  "-o",
                                  "server-port=" + std::to_string(port_),
                                  "-o",
                                  "state-file=" + (dir_ / "state").string(),
                                  "-o",
                                  "log-file=" + (dir_ / "log").string(),
                                  "-o",
                                  "log-level=debug",
                                  "-o",
                                  "server-options=no-tls,multi-queue,web-interface"};
    // The fixture listens on 127.0.0.1 unless the test names a listen-hostname
    // of its own; "listen-hostname" alone leaves it to the application.
    const bool ownListen = std::any_of(options_.begin(), options_.end(), [](const std::string &o) {
        return o.starts_with("listen-hostname");
    });
    if (!ownListen)
        argv.insert(argv.end(), {"-o", "listen-hostname=127.0.0.1"});
    // Likewise the spool folder: "spool-directory" alone leaves it to the
    // application.
    if (std::find(options_.begin(), options_.end(), "spool-directory") == options_.end())
        argv.insert(argv.end(), {"-o", "spool-directory=" + (dir_ / "spool").string()});
    // The two bare words are switches for this fixture and are not passed on.
    for (const std::string &option : options_)
        if (option != "listen-hostname" && option != "spool-directory")
            argv.insert(argv.end(), {"-o", option});
    // Only this server's answer counts: it listens once its log (kept across
    // restarts) says once more that it listens, and the answer is its own
    // when its log has the request. The port is not read from the log: the
    // PAPPL of Debian 13 writes it there without its last digit.
    auto times = [&](const std::string &what) {
        // The log is read afresh on each call, since the server keeps adding to it.
        std::istringstream log(Log());
        std::size_t n = 0;
        for (std::string line; std::getline(log, line);)
            if (line.find(what) != std::string::npos)
                ++n;
        return n;
    };
    const std::string listening = "] Listening for connections on '";
    const std::string asked = "] Get-System-Attributes ";
    // Taken before the server is started. If an earlier run left one such line, the loop below
    // waits until the count is no longer 1.
    const std::size_t before = times(listening);
    // Appending keeps the output of earlier runs, so a sanitizer report from before a restart is
    // still there for the destructor.
    const int out = open((dir_ / "server.out").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    pid_ = Spawn(argv, Environment(), out, out, dir_);
    close(out);

    // 300 rounds with a pause of 50 ms make at least 15 seconds, plus the time the requests take.
    for (int i = 0; i < 300; ++i) {
        int status = 0;
        // This call reaps a server that has exited. Its process number may then be used again, so
        // pid_ is cleared before anything could signal it.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("thermkit server exited: " + ReadFile(dir_ / "server.out") +
                                     Log());
        }
        if (times(listening) == before) {
            std::this_thread::sleep_for(50ms);
            continue;
        }
        // Counted before the request is sent. Should another program hold the port and answer,
        // this server's log does not grow and the answer is not taken.
        const std::size_t answered = times(asked);
        ipp_t *request = ippNewRequest(IPP_OP_GET_SYSTEM_ATTRIBUTES);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "system-uri", nullptr,
                     SystemUri().c_str());
        const IppPtr response = Send(request);
        if (response && ippGetStatusCode(response.get()) <= IPP_STATUS_OK_CONFLICTING &&
            times(asked) > answered)
            return;
        std::this_thread::sleep_for(50ms);
    }
    const std::string log = Log();
    kill(pid_, SIGKILL);
    WaitFor(pid_);
    pid_ = -1;
    throw std::runtime_error("thermkit server did not answer: " + log);
}

// Signal 0 tests for the process without disturbing it. One that has ended but was not yet waited
// for still counts as running.
bool PrivateApp::Running() const { return pid_ > 0 && kill(pid_, 0) == 0; }

// True when the server ended by itself or none was running, false when it had to be killed. How it
// exited is not looked at.
bool PrivateApp::Stop() {
    if (pid_ <= 0)
        return true;
    bool ended = false;
    // PAPPL answers Shutdown-All-Printers at once but goes only after its
    // next idle pass, up to half a minute later; on SIGTERM it saves its
    // state and ends within a second or two.
    kill(pid_, SIGTERM);
    // 400 rounds of 25 ms give the server about 10 seconds to save its state and go.
    for (int i = 0; i < 400; ++i) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            ended = true;
            break;
        }
        std::this_thread::sleep_for(25ms);
    }
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        WaitFor(pid_);
        pid_ = -1;
        // Killed, the server leaves its socket behind.
        std::error_code ignored;
        fs::remove(LocalSocket(), ignored);
    }
    return ended;
}

// Ends the server as a crash would, with no chance to save anything; what a later start finds is
// what was on disk by then.
void PrivateApp::Kill() {
    if (pid_ <= 0)
        return;
    kill(pid_, SIGKILL);
    WaitFor(pid_);
    pid_ = -1;
    std::error_code ignored;
    fs::remove(LocalSocket(), ignored);
}

// The port stays the same, so URIs a test has kept remain valid. The constructor's retry does not
// apply here: if the port was taken meanwhile, the exception from Start() reaches the test.
void PrivateApp::Restart() {
    Stop();
    Start();
}

std::string PrivateApp::SystemUri() const {
    return "ipp://127.0.0.1:" + std::to_string(port_) + "/ipp/system";
}

std::string PrivateApp::PrinterUri(const std::string &name) const {
    return "ipp://127.0.0.1:" + std::to_string(port_) + "/ipp/print/" + name;
}

std::string PrivateApp::Log() const { return ReadFile(dir_ / "log"); }

// For root the socket is in /run and its name carries no user number. For user 1000 it is in tmp_,
// the folder handed over as TMPDIR, and the name ends in "1000.sock".
fs::path PrivateApp::LocalSocket() const {
    const std::string name = program_.filename().string();
    if (getuid() == 0)
        return fs::path("/run") / (name + ".sock");
    return tmp_ / (name + std::to_string(getuid()) + ".sock");
}

// Puts the server's URI right after the subcommand: {"add", "-d", "lt20"} runs as "add -u <system
// URI> -d lt20". Without arguments the program is run bare, with no URI.
ProcessResult PrivateApp::Run(const std::vector<std::string> &args) const {
    std::vector<std::string> argv{program_.string()};
    if (!args.empty()) {
        argv.push_back(args.front());
        argv.insert(argv.end(), {"-u", SystemUri()});
        argv.insert(argv.end(), args.begin() + 1, args.end());
    }
    return RunProcess(argv, Environment(), dir_);
}

void PrivateApp::AddPrinter(const std::string &name, const std::string &driver,
                            const std::string &uri) {
    const ProcessResult result = Run({"add", "-d", name, "-m", driver, "-v", uri});
    if (result.exit_status != 0)
        throw std::runtime_error("thermkit add " + name + ": " + result.err + result.out);
}

// Replaces the whole list, one device to a line; an empty vector leaves an empty file.
void PrivateApp::SetDevices(const std::vector<std::string> &lines) const {
    std::ofstream out(dir_ / "devices", std::ios::trunc);
    for (const std::string &line : lines)
        out << line << '\n';
}

// Takes over the request, which must not be used afterwards: cupsDoRequest() frees it, and it is
// deleted here when there is no connection. Each call opens its own connection, with 10 seconds to
// connect. The result is null when no response came.
IppPtr PrivateApp::Send(ipp_t *request, const std::string &resource) const {
    std::unique_ptr<http_t, HttpClose> http(httpConnect2("127.0.0.1", port_, nullptr, AF_INET,
                                                         HTTP_ENCRYPTION_NEVER, 1, 10000, nullptr));
    if (!http) {
        ippDelete(request);
        return nullptr;
    }
    // Operation attributes come first: the user's name only where it fits.
    bool onlyOperation = true;
    // A request that already carries printer or job attributes is sent without a name, since an
    // operation attribute added now would follow them.
    for (ipp_attribute_t *a = ippFirstAttribute(request); a; a = ippNextAttribute(request))
        onlyOperation = onlyOperation && ippGetGroupTag(a) == IPP_TAG_OPERATION;
    if (onlyOperation && !ippFindAttribute(request, "requesting-user-name", IPP_TAG_NAME))
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                     "tester");
    return IppPtr(cupsDoRequest(http.get(), request, resource.c_str()));
}

IppPtr PrivateApp::PrinterAttributes(const std::string &name) const {
    ipp_t *request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 PrinterUri(name).c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "all");
    return Send(request, "/ipp/print/" + name);
}

// Sends the file as a new job and returns its number, or 0 when it was not accepted. *why is
// filled in on success too, so the number alone tells the outcome.
int PrivateApp::Submit(const std::string &printer, const fs::path &file, const std::string &format,
                       const JobAttributes &attributes, std::string *why) const {
    std::unique_ptr<http_t, HttpClose> http(httpConnect2("127.0.0.1", port_, nullptr, AF_INET,
                                                         HTTP_ENCRYPTION_NEVER, 1, 10000, nullptr));
    if (!http) {
        if (why)
            *why = "no connection";
        return 0;
    }
    ipp_t *request = ippNewRequest(IPP_OP_PRINT_JOB);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 PrinterUri(printer).c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 "tester");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr,
                 file.filename().c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                 format.c_str());
    // Called after the operation attributes are in place, so that the job attributes a test adds
    // follow them as IPP's group order asks.
    if (attributes)
        attributes(request);
    // The file's content goes out as the document behind the request, which this call frees.
    const IppPtr response(cupsDoFileRequest(http.get(), request,
                                            ("/ipp/print/" + printer).c_str(), file.c_str()));
    if (why)
        *why = response ? ippErrorString(ippGetStatusCode(response.get())) + std::string(": ") +
                              Text(response.get(), "status-message")
                        : cupsLastErrorString();
    if (!response || ippGetStatusCode(response.get()) > IPP_STATUS_OK_CONFLICTING)
        return 0;
    ipp_attribute_t *id = ippFindAttribute(response.get(), "job-id", IPP_TAG_INTEGER);
    // IPP numbers its jobs from 1, which leaves 0 free to mean that there is none.
    return id ? ippGetInteger(id, 0) : 0;
}

// Asks for the job's state about every 20 ms until it is final. Running out of time is not
// reported as an error: the result then holds the last state seen, which the caller must check.
JobResult PrivateApp::Wait(const std::string &printer, int id, double timeout) const {
    JobResult result;
    result.id = id;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    while (std::chrono::steady_clock::now() < deadline) {
        ipp_t *request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                     PrinterUri(printer).c_str());
        ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", id);
        const IppPtr response = Send(request, "/ipp/print/" + printer);
        // A poll that fails leaves the earlier answer in place, and the next round asks again.
        if (ipp_attribute_t *state =
                response ? ippFindAttribute(response.get(), "job-state", IPP_TAG_ENUM) : nullptr) {
            result.state = static_cast<ipp_jstate_t>(ippGetInteger(state, 0));
            result.message = Text(response.get(), "job-state-message");
            // The reasons are those of the latest answer, not a collection over all polls.
            result.reasons.clear();
            if (ipp_attribute_t *reasons =
                    ippFindAttribute(response.get(), "job-state-reasons", IPP_TAG_KEYWORD))
                for (int i = 0; i < ippGetCount(reasons); ++i)
                    result.reasons.push_back(ippGetString(reasons, i, nullptr));
            // The final states, canceled, aborted and completed, have the highest numbers;
            // pending, held, processing and stopped lie below them.
            if (result.state >= IPP_JSTATE_CANCELED)
                break;
        }
        std::this_thread::sleep_for(20ms);
    }
    // The stream is read after a timeout as well, when it may be empty or incomplete.
    result.output = dir_ / "out" / printer / ("job-" + std::to_string(id));
    result.stream = ReadFile(result.output / "stream");
    return result;
}

JobResult PrivateApp::Print(const std::string &printer, const fs::path &file,
                            const std::string &format, const JobAttributes &attributes,
                            double timeout) const {
    std::string why;
    const int id = Submit(printer, file, format, attributes, &why);
    // A refused job has no number to wait for; the reason from Submit() becomes the message, where
    // tests print it beside the state.
    if (!id) {
        JobResult refused;
        refused.message = why;
        return refused;
    }
    return Wait(printer, id, timeout);
}

} // namespace thermkit::apptest
