/*
 * Starts, drives and cleans up a private CUPS scheduler for a test, and runs the client programs
 * that talk to it. The constructor makes a temporary directory, has the shell script start cupsd
 * there and reads the port from the script's output; the later members work from that directory
 * and port. Programs go through run_process, queue queries use a fresh libcups connection, and
 * logs and device lists are plain files in the directory. use_in_this_process changes the test
 * process's own environment until the destructor restores it, so the object has to outlive the
 * in-process calls that rely on it.
 */
#include "private_cupsd.h"

#include <cups/cups.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves it to the program to declare environ.
extern char **environ;

namespace thermkit::test {

namespace fs = std::filesystem;

namespace {

// unique_ptr skips its deleter for a null pointer, so a failed tmpfile() does not reach fclose.
// Closing a tmpfile() also deletes it.
struct FileClose {
    void operator()(std::FILE *fp) const noexcept { std::fclose(fp); }
};
using FilePtr = std::unique_ptr<std::FILE, FileClose>;

struct HttpClose {
    void operator()(http_t *http) const noexcept { httpClose(http); }
};
// Meant for responses: cupsDoRequest frees the request it is given, so a request must not be owned
// by one of these as well.
struct IppDelete {
    void operator()(ipp_t *ipp) const noexcept { ippDelete(ipp); }
};

// The child writes through a duplicate of this descriptor and so shares its file offset, which
// stands at the end of the output afterwards. Without the rewind nothing would be read.
std::string read_all(std::FILE *fp) {
    std::string text;
    std::rewind(fp);
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, fp)) > 0;)
        text.append(buffer, n);
    return text;
}


// A quoted field of a backend's device line, quotes and backslashes escaped.
std::string quoted(const std::string &text) {
    std::string result = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            result += '\\';
        result += c;
    }
    return result + "\"";
}

// name=value entries of the current environment, with these replaced.
std::vector<std::string> merged_environment(const std::vector<std::string> &changes) {
    std::vector<std::string> result;
    // An entry without '=' is its own name, because find gives npos and substr then takes the
    // whole string. That is how a bare "LC_ALL" matches and drops "LC_ALL=de_DE".
    auto name_of = [](const std::string &entry) { return entry.substr(0, entry.find('=')); };
    for (char **e = environ; *e; ++e) {
        const std::string entry(*e);
        bool replaced = false;
        for (const std::string &change : changes)
            replaced = replaced || name_of(change) == name_of(entry);
        if (!replaced)
            result.push_back(entry);
    }
    for (const std::string &change : changes)
        if (change.find('=') != std::string::npos) // "NAME" alone removes NAME
            result.push_back(change);
    return result;
}

// The pointers lead into the strings' own buffers: the vector passed in must outlive them and stay
// unchanged. The closing null is the end mark execve needs.
std::vector<char *> c_strings(std::vector<std::string> &strings) {
    std::vector<char *> pointers;
    for (std::string &s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Null when the connection fails, which callers have to check. The call blocks, for at most 30000
// ms, and the loopback connection is unencrypted.
std::unique_ptr<http_t, HttpClose> connect_to(int port) {
    return std::unique_ptr<http_t, HttpClose>(httpConnect2(
        "127.0.0.1", port, nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1, 30000, nullptr));
}

// IPP_TAG_ZERO accepts an attribute of whatever value type. A missing attribute gives "", and of
// several values only the first is returned.
std::string text_attribute(ipp_t *response, const char *name) {
    ipp_attribute_t *attr = ippFindAttribute(response, name, IPP_TAG_ZERO);
    const char *value = attr ? ippGetString(attr, 0, nullptr) : nullptr;
    return value ? value : "";
}

} // namespace

// Class and URI are written without quotes, so a space inside either would shift the fields after
// it.
std::string Device::line() const {
    return device_class + " " + uri + " " + quoted(make_and_model) + " " + quoted(info) + " " +
           quoted(device_id) + " " + quoted(location);
}

namespace {

// The Debian package of each CUPS program the tests run.
std::string package_of(const std::string &program) {
    static const std::vector<std::pair<std::string, std::string>> packages{
        {"lp", "cups-client"},       {"lpstat", "cups-client"},  {"lpadmin", "cups-client"},
        {"lpinfo", "cups-client"},   {"cancel", "cups-client"},  {"lpoptions", "cups-client"},
        {"cupsenable", "cups-client"}, {"cupsdisable", "cups-client"}, {"cupsaccept", "cups-client"},
        {"cupsreject", "cups-client"}, {"cupsd", "cups-daemon"}, {"ipptool", "cups-ipp-utils"},
        {"gs", "ghostscript"}};
    for (const auto &[name, package] : packages)
        if (name == program)
            return package;
    // An empty package name makes missing_program_message leave out its install hint.
    return "";
}

// Searches the PATH in env, which is the one the child will get and not necessarily the test's. A
// name with a slash is returned unchecked; if it does not exist, execve fails in the child and the
// exit status is 127. "" means not found.
std::string find_program(const std::string &name, const std::vector<std::string> &env) {
    if (name.find('/') != std::string::npos)
        return name;
    std::string path;
    for (const std::string &entry : env)
        if (entry.starts_with("PATH="))
            path = entry.substr(5);
    // Where Debian installs CUPS's programs, whatever PATH says: a user's
    // login PATH has no /usr/sbin, where lpadmin, lpinfo and cupsd live.
    path += ":/usr/sbin:/usr/bin:/sbin:/bin";
    std::istringstream dirs(path);
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return "";
}

} // namespace

std::string missing_program_message(const std::string &program) {
    const std::string package = package_of(program);
    return program + ": not found on PATH nor in /usr/sbin, /usr/bin, /sbin or /bin" +
           (package.empty() ? "" : ": install the " + package + " package");
}

namespace {

// Written by the child when the program is not found: the test's failure
// then says what to install instead of an empty reason.
void exit_missing(const std::string &program) {
    // Runs in the forked child, hence write and _exit: exit would run the test process's exit
    // handlers and flush its stdio buffers a second time. 127 is also the shell's status for a
    // command it cannot find.
    const std::string message = missing_program_message(program) + "\n";
    if (write(2, message.data(), message.size()) < 0) {
    }
    _exit(127);
}

} // namespace

// Collects output in temporary files instead of pipes, so the child can write any amount while the
// parent only waits. Strings, pointers and the program path are all prepared before the fork,
// which leaves the child little more than system calls. Throws when a temporary file or the fork
// fails; a program that cannot be run shows up as exit status 126 or 127 instead.
ProcessResult run_process(const std::vector<std::string> &argv, const fs::path &cwd,
                          const std::vector<std::string> &extra_environment) {
    std::vector<std::string> args = argv;
    std::vector<std::string> env = merged_environment(extra_environment);
    const std::string program = args.empty() ? "" : find_program(args[0], env);
    std::vector<char *> c_args = c_strings(args);
    std::vector<char *> c_env = c_strings(env);
    const FilePtr out(std::tmpfile());
    const FilePtr err(std::tmpfile());
    if (!out || !err)
        throw std::runtime_error("tmpfile: " + std::string(std::strerror(errno)));
    // Empties the stdio buffers before the fork, so that the child does not inherit a copy of
    // output still pending in the test.
    std::fflush(nullptr);

    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork: " + std::string(std::strerror(errno)));
    if (pid == 0) {
        // Has to come before close_range, which closes the original descriptors of both files; the
        // copies on 1 and 2 survive it and the execve.
        dup2(fileno(out.get()), 1);
        dup2(fileno(err.get()), 2);
        const int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0)
            dup2(devnull, 0);
        // Nothing else of the test's: a scheduler started from here must not
        // hold its pipes (ctest would wait for them).
        close_range(3, ~0U, 0);
        // 126 tells a working directory that cannot be entered from a program that cannot be run,
        // which gives 127.
        if (chdir(cwd.c_str()) != 0)
            _exit(126);
        if (program.empty())
            exit_missing(args.empty() ? "" : args[0]);
        // Returns only on failure, so reaching the next line means the program did not start.
        execve(program.c_str(), c_args.data(), c_env.data());
        _exit(127);
    }
    int status = 0;
    // A signal can interrupt the wait; without the retry, status would be read before the child
    // has ended.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ProcessResult result;
    // A child killed by a signal has no exit status and is reported as -1.
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Reading stops at the current end of the file, so a daemon the child left behind with the
    // file still open does not hold this up.
    result.out = read_all(out.get());
    result.err = read_all(err.get());
    return result;
}

fs::path PrivateCupsd::build_dir() {
    return THERMKIT_BUILD_DIR;
}

fs::path PrivateCupsd::script_path() {
    return PRIVATE_CUPSD_SCRIPT;
}

PrivateCupsd::PrivateCupsd(const CupsdOptions &options) {
    // mkdtemp overwrites the XXXXXX in place, so the pattern must be a writable string, and dir_
    // can be set only afterwards.
    std::string pattern = (fs::temp_directory_path() / "thermkit-cupsd.XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp: " + std::string(std::strerror(errno)));
    dir_ = pattern;

    std::vector<std::string> argv{"sh",      script_path().string(),  "start", dir_.string(),
                                  "--owner", std::to_string(getpid())};
    const fs::path backend =
        options.backend.empty() ? build_dir() / "bin" / "thermemu" : options.backend;
    // A backend file that does not exist is no error here: it and its schemes are left off the
    // command line. With the default schemes the script gets --scheme thermemu --scheme dnssd
    // --scheme socket.
    if (fs::exists(backend) && !options.schemes.empty()) {
        argv.insert(argv.end(), {"--backend", backend.string()});
        for (const std::string &scheme : options.schemes)
            argv.insert(argv.end(), {"--scheme", scheme});
    }
    for (const std::string &name : options.system_backends)
        argv.insert(argv.end(), {"--system-backend", name});
    const fs::path filter = build_dir() / "bin" / "thermfilter";
    if (options.install_filter && fs::exists(filter))
        argv.insert(argv.end(), {"--filter", filter.string()});
    if (!options.ppd_dir.empty())
        argv.insert(argv.end(), {"--ppd-dir", options.ppd_dir.string()});
    for (const std::string &line : options.conf)
        argv.insert(argv.end(), {"--conf", line});

    // The script has to exit with 0 and begin its standard output with the port number; anything
    // else counts as a failed start.
    const ProcessResult started = run_process(argv, dir_);
    if (started.exit_status != 0 || std::sscanf(started.out.c_str(), "%d", &port_) != 1) {
        const std::string reason = started.err;
        // The destructor does not run for an object whose constructor throws, so the directory has
        // to be removed here.
        fs::remove_all(dir_);
        throw std::runtime_error("private cupsd did not start: " + reason);
    }
    running_ = true;
    // client_environment names both directories as CUPS_SERVERROOT and TMPDIR, and
    // client_temp_files lists the second.
    fs::create_directories(dir_ / "client");
    fs::create_directories(dir_ / "client-tmp");
}

// The order matters: the script's stop command is given the directory, so the directory goes last.
PrivateCupsd::~PrivateCupsd() {
    stop();
    // Later tests in this process must not find a scheduler or a TMPDIR
    // that are gone.
    for (const auto &[name, value] : saved_environment_) {
        // An unset variable and an empty one are different things, hence the optional: nullopt is
        // unset again, "" is set to "".
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
    // Saved entries exist only after use_in_this_process, the one place that chose a server for
    // libcups. A null name sends libcups back to its default.
    if (!saved_environment_.empty())
        cupsSetServer(nullptr);
    if (std::getenv("THERMKIT_KEEP_CUPSD"))
        std::cerr << "private cupsd directory kept: " << dir_ << '\n';
    else {
        // The overload with an error code keeps a failed removal from throwing out of the
        // destructor.
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
}

void PrivateCupsd::stop() {
    if (!running_)
        return;
    // Cleared first, so that the destructor's call after an explicit stop() does nothing.
    running_ = false;
    run_process({"sh", script_path().string(), "stop", dir_.string()}, dir_);
}

std::string PrivateCupsd::server() const {
    return "127.0.0.1:" + std::to_string(port_);
}

// Replaces the whole list. The stream closes on return, so the file is complete before the test
// starts its next discovery.
void PrivateCupsd::set_devices(const std::vector<Device> &devices) const {
    std::ofstream out(dir_ / "devices", std::ios::trunc);
    for (const Device &device : devices)
        out << device.line() << '\n';
}

// Shared by run() and use_in_this_process, so child programs and in-process calls see the same
// settings. The bare names are removals: LC_ALL and LC_MESSAGES would override LANG=C and
// translate the messages.
std::vector<std::string> PrivateCupsd::client_environment() const {
    return {"CUPS_SERVER=" + server(),
            "LANG=C",
            "LC_ALL",
            "LC_MESSAGES",
            "CUPS_SERVERROOT=" + (dir_ / "client").string(),
            "TMPDIR=" + (dir_ / "client-tmp").string()};
}

ProcessResult PrivateCupsd::run(const std::vector<std::string> &argv, const fs::path &cwd) const {
    return run_process(argv, cwd, client_environment());
}

void PrivateCupsd::use_in_this_process() {
    for (const std::string &entry : client_environment()) {
        const auto equals = entry.find('=');
        const std::string name = entry.substr(0, equals);
        // Only the first value seen for a name is saved. A second call would otherwise record the
        // scheduler's own settings as the ones to restore.
        if (std::none_of(saved_environment_.begin(), saved_environment_.end(),
                         [&](const auto &saved) { return saved.first == name; })) {
            const char *value = std::getenv(name.c_str());
            saved_environment_.emplace_back(name, value ? std::optional<std::string>(value)
                                                        : std::nullopt);
        }
        if (equals == std::string::npos)
            unsetenv(name.c_str());
        else
            setenv(name.c_str(), entry.substr(equals + 1).c_str(), 1);
    }
    // libcups keeps the server (and its default connection) once chosen.
    cupsSetServer(server().c_str());
}

void PrivateCupsd::add_queue(const std::string &name, const fs::path &ppd,
                             const std::string &device_uri) const {
    // The place of -E matters to lpadmin: after -p it enables the queue and accepts jobs, before
    // it, it would ask for encryption.
    const ProcessResult result =
        run({"lpadmin", "-p", name, "-v", device_uri, "-P", ppd.string(), "-E"});
    if (result.exit_status != 0)
        throw std::runtime_error("lpadmin -p " + name + ": " + result.err);
}

// An empty list can mean no queues, but also no connection or no answer.
std::vector<std::string> PrivateCupsd::queue_names() const {
    std::vector<std::string> names;
    const auto http = connect_to(port_);
    if (!http)
        return names;
    ipp_t *request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "printer-name");
    const std::unique_ptr<ipp_t, IppDelete> response(cupsDoRequest(http.get(), request, "/"));
    // The answer holds one group of attributes per queue in a single flat list. The separators
    // between groups have no name, hence the null check before strcmp.
    for (ipp_attribute_t *attr = response ? ippFirstAttribute(response.get()) : nullptr; attr;
         attr = ippNextAttribute(response.get()))
        if (const char *attr_name = ippGetName(attr);
            attr_name && !std::strcmp(attr_name, "printer-name"))
            names.emplace_back(ippGetString(attr, 0, nullptr));
    return names;
}

// Gives nullopt when the scheduler cannot be reached, does not answer or reports an error, as it
// does for an unknown queue.
std::optional<Queue> PrivateCupsd::queue(const std::string &name) const {
    const auto http = connect_to(port_);
    if (!http)
        return std::nullopt;
    char uri[1024];
    // Percent-encodes the name for the URI, so a space in it becomes %20.
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", port_,
                     "/printers/%s", name.c_str());
    ipp_t *request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    const std::unique_ptr<ipp_t, IppDelete> response(cupsDoRequest(http.get(), request, "/"));
    // IPP success codes run from 0 up to this one; greater values are errors.
    if (!response || ippGetStatusCode(response.get()) > IPP_STATUS_OK_CONFLICTING)
        return std::nullopt;

    Queue q;
    q.name = text_attribute(response.get(), "printer-name");
    q.device_uri = text_attribute(response.get(), "device-uri");
    q.make_and_model = text_attribute(response.get(), "printer-make-and-model");
    q.info = text_attribute(response.get(), "printer-info");
    q.location = text_attribute(response.get(), "printer-location");
    // An attribute absent from the answer leaves the Queue default in place: state 0, not
    // accepting, shared.
    if (ipp_attribute_t *a = ippFindAttribute(response.get(), "printer-state", IPP_TAG_ENUM))
        q.state = ippGetInteger(a, 0);
    if (ipp_attribute_t *a =
            ippFindAttribute(response.get(), "printer-is-accepting-jobs", IPP_TAG_BOOLEAN))
        q.accepting = ippGetBoolean(a, 0);
    if (ipp_attribute_t *a = ippFindAttribute(response.get(), "printer-is-shared", IPP_TAG_BOOLEAN))
        q.shared = ippGetBoolean(a, 0);
    return q;
}

// Only builds the path; the file need not exist.
fs::path PrivateCupsd::queue_ppd(const std::string &name) const {
    return dir_ / "root" / "ppd" / (name + ".ppd");
}

// cupsd logs a request after its answer has gone out, so a client can be
// done before its last line is written. A request of our own, logged after
// every earlier one, marks the point up to which the log is complete.
void PrivateCupsd::sync_access_log() const {
    const auto markers = [this] {
        std::istringstream log(read_file(dir_ / "log" / "access_log"));
        int n = 0;
        for (std::string line; std::getline(log, line);)
            n += line.find(" Get-Subscriptions ") != std::string::npos;
        return n;
    };
    // A stopped scheduler cannot log a marker, so its log is taken as it stands.
    if (!running_)
        return;
    const auto http = connect_to(port_);
    if (!http)
        return;
    // Counted before the request goes out; counted later, the marker could already be included and
    // the wait below would run its full length.
    const int before = markers();
    char uri[1024];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", port_, "/");
    ipp_t *request = ippNewRequest(IPP_OP_GET_SUBSCRIPTIONS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippDelete(cupsDoRequest(http.get(), request, "/"));
    // Polls every 10 ms, 1000 times at most, so it gives up after about 10 seconds without
    // reporting it.
    for (int i = 0; i < 1000 && markers() == before; ++i)
        usleep(10000);
}

// Leaves out every Get-Subscriptions line, so one that a test caused itself is missing too and
// count_operations gives 0 for it.
std::string PrivateCupsd::access_log() const {
    sync_access_log();
    std::istringstream log(read_file(dir_ / "log" / "access_log"));
    std::string kept;
    for (std::string line; std::getline(log, line);)
        if (line.find(" Get-Subscriptions ") == std::string::npos)
            kept += line + "\n";
    return kept;
}

std::string PrivateCupsd::error_log() const {
    return read_file(dir_ / "log" / "error_log");
}

int PrivateCupsd::count_operations(std::string_view operation) const {
    std::istringstream log(access_log());
    // Lines end in "OPERATION STATUS": match whole words of that end.
    const std::string needle = " " + std::string(operation);
    int count = 0;
    for (std::string line; std::getline(log, line);) {
        const auto at = line.find(needle);
        const auto after = at + needle.size();
        // "CUPS-Add-Modify" does not count a "CUPS-Add-Modify-Printer" line, since a '-' follows
        // the match instead of a space or the line's end.
        if (at != std::string::npos && (after == line.size() || line[after] == ' '))
            ++count;
    }
    return count;
}

std::vector<fs::path> PrivateCupsd::client_temp_files() const {
    std::vector<fs::path> files;
    for (const auto &entry : fs::directory_iterator(dir_ / "client-tmp"))
        files.push_back(entry.path());
    return files;
}

// Calling the virtual cupsd_options here rather than in a constructor lets a derived fixture's
// override take effect.
void PrivateCupsdTest::SetUp() {
    cupsd_.emplace(cupsd_options());
}

// googletest calls this even when SetUp failed, in which case cupsd_ is empty. The logs must be
// read before the reset, which deletes their directory.
void PrivateCupsdTest::TearDown() {
    if (HasFailure() && cupsd_) {
        std::string log = cupsd_->error_log();
        if (log.size() > 6000)
            log = "...\n" + log.substr(log.size() - 6000);
        std::cerr << "private cupsd " << cupsd_->server() << " in " << cupsd_->dir()
                  << "\naccess_log:\n"
                  << cupsd_->access_log() << "error_log (end):\n"
                  << log << '\n';
    }
    cupsd_.reset();
}

fs::path kit_ppd(std::string_view file) {
    return PrivateCupsd::build_dir() / "ppds" / file;
}

std::string read_file(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A final line end adds no empty line, but empty lines inside the text are kept: "a\n\nb\n" gives
// "a", "" and "b".
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

} // namespace thermkit::test
