// Changes from another host need a login. A network namespace of the
// test's own, joined to this machine by a veth pair with addresses of its
// own, sends requests to the application, which listens on the pair's host
// end as well as on loopback. Run as root (skipped otherwise).
//
// Nothing outlives the test process: it works in a mount namespace of its
// own, where copies of the user and group files hold its test users, a
// copy of the PAM configuration holds the kit's PAM service, and a folder
// of its own stands in for the TLS credentials folder that PAPPL writes as
// root. The network namespace and the veth pair go on every way out.
#include "png_writer.h"
#include "private_app.h"
#include "requirements.h"
#include "stream.h"
#include "web_client.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <crypt.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <thread>

namespace thermkit::apptest {
namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path &file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Random(std::size_t length) {
    static constexpr char kAlphabet[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789./";
    std::random_device device;
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
    std::string text;
    for (std::size_t i = 0; i < length; ++i)
        text += kAlphabet[pick(device)];
    return text;
}

void Run(const std::vector<std::string> &argv) {
    const ProcessResult result = RunProcess(argv);
    if (result.exit_status != 0) {
        std::string line;
        for (const std::string &arg : argv)
            line += arg + " ";
        throw std::runtime_error(line + "failed: " + result.err);
    }
}

// The test process's own view of the system files: copies bound over
// /etc/passwd, /etc/group, /etc/shadow and /etc/pam.d (with the kit's PAM
// service) and /etc/security (pam_faillock's counts in a folder of its own),
// and an empty folder over /etc/cups/ssl.
class PrivateFiles {
  public:
    explicit PrivateFiles(const fs::path &folder) : folder_(folder) {
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            throw std::runtime_error("no mount namespace of the test's own");
        fs::create_directories(folder_ / "etc");
        for (const char *file : {"passwd", "group", "shadow"}) {
            fs::copy_file(fs::path("/etc") / file, folder_ / "etc" / file);
            Bind(folder_ / "etc" / file, fs::path("/etc") / file);
        }
        fs::copy("/etc/pam.d", folder_ / "pam.d", fs::copy_options::recursive);
        fs::copy_file(fs::path(THERMKIT_SOURCE_DIR) / "app/thermkit.pam",
                      folder_ / "pam.d/thermkit", fs::copy_options::overwrite_existing);
        Bind(folder_ / "pam.d", "/etc/pam.d");
        fs::create_directories(folder_ / "ssl");
        fs::create_directories("/etc/cups/ssl");
        Bind(folder_ / "ssl", "/etc/cups/ssl");
        // pam_faillock's counts of failed logins, in a folder of the test's
        // own that faillock.conf names: a /run/faillock made and removed
        // here would, once removed, detach its bind in a test running
        // beside, whose count would then start again.
        fs::create_directories(folder_ / "faillock");
        fs::copy("/etc/security", folder_ / "security", fs::copy_options::recursive);
        std::ofstream(folder_ / "security/faillock.conf")
            << "dir = " << (folder_ / "faillock").string() << '\n';
        Bind(folder_ / "security", "/etc/security");
    }
    ~PrivateFiles() {
        for (auto it = bound_.rbegin(); it != bound_.rend(); ++it)
            umount2(it->c_str(), MNT_DETACH);
    }
    PrivateFiles(const PrivateFiles &) = delete;
    PrivateFiles &operator=(const PrivateFiles &) = delete;

    // A group, and a user with a password who is in it or not (beside the
    // group nogroup, the user's own).
    void AddGroup(const std::string &name, const std::vector<std::string> &members) {
        std::string line = name + ":x:" + std::to_string(FreeId("group")) + ":";
        for (std::size_t i = 0; i < members.size(); ++i)
            line += (i ? "," : "") + members[i];
        Append("group", line);
    }
    void AddUser(const std::string &name, const std::string &password) {
        crypt_data data{};
        const std::string setting = "$6$" + Random(16) + "$";
        const char *hash = crypt_r(password.c_str(), setting.c_str(), &data);
        if (!hash || hash[0] == '*')
            throw std::runtime_error("crypt failed");
        Append("passwd", name + ":x:" + std::to_string(FreeId("passwd")) +
                             ":65534::/nonexistent:/usr/sbin/nologin");
        Append("shadow", name + ":" + hash + ":19000:0:99999:7:::");
    }

  private:
    void Bind(const fs::path &from, const fs::path &to) {
        if (mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) != 0)
            throw std::runtime_error("cannot bind " + from.string() + " over " + to.string());
        bound_.push_back(to);
    }
    void Append(const char *file, const std::string &line) {
        std::ofstream(folder_ / "etc" / file, std::ios::app) << line << '\n';
    }
    // A user or group id from 64000 up that the file does not hold yet.
    int FreeId(const char *file) {
        std::set<int> used;
        std::istringstream lines(Slurp(folder_ / "etc" / file));
        for (std::string line; std::getline(lines, line);) {
            const std::size_t first = line.find(':'), second = line.find(':', first + 1);
            if (second != std::string::npos)
                used.insert(std::atoi(line.c_str() + second + 1));
        }
        int id = 64000;
        while (used.count(id))
            ++id;
        return id;
    }

    fs::path folder_;
    std::vector<fs::path> bound_;
};

// A network namespace and a veth pair of this test process, with a /30 of
// 10.213.0.0/16 chosen by its process id so that parallel runs differ.
class NetNamespace {
  public:
    NetNamespace() {
        RemoveLeftovers();
        const int pid = static_cast<int>(getpid());
        name_ = "thermkit-web-" + std::to_string(pid);
        hostLink_ = "tkw" + std::to_string(pid) + "h";
        const int block = pid % 16384;
        const std::string net = "10.213." + std::to_string(block / 64) + ".";
        host_ = net + std::to_string(block % 64 * 4 + 1);
        inside_ = net + std::to_string(block % 64 * 4 + 2);
        try {
            Run({"ip", "netns", "add", name_});
            Run({"ip", "link", "add", hostLink_, "type", "veth", "peer", "name", "eth0", "netns",
                 name_});
            Run({"ip", "addr", "add", host_ + "/30", "dev", hostLink_});
            Run({"ip", "link", "set", hostLink_, "up"});
            Run({"ip", "-n", name_, "addr", "add", inside_ + "/30", "dev", "eth0"});
            Run({"ip", "-n", name_, "link", "set", "eth0", "up"});
            Run({"ip", "-n", name_, "link", "set", "lo", "up"});
        } catch (...) {
            Remove();
            throw;
        }
    }
    ~NetNamespace() { Remove(); }
    NetNamespace(const NetNamespace &) = delete;
    NetNamespace &operator=(const NetNamespace &) = delete;

    const std::string &host() const { return host_; }     // this machine's end
    const std::string &inside() const { return inside_; } // the namespace's end

    // Runs fn in a thread that has joined the namespace.
    void Inside(const std::function<void()> &fn) const {
        std::exception_ptr failure;
        std::thread([&] {
            try {
                const int fd = open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
                if (fd < 0 || setns(fd, CLONE_NEWNET) != 0)
                    throw std::runtime_error("cannot join the network namespace " + name_);
                close(fd);
                fn();
            } catch (...) {
                failure = std::current_exception();
            }
        }).join();
        if (failure)
            std::rethrow_exception(failure);
    }

  private:
    void Remove() {
        RunProcess({"ip", "netns", "delete", name_});
        RunProcess({"ip", "link", "delete", hostLink_});
    }
    // A test process that crashed leaves the name of its namespace behind
    // (the namespace itself went with the process, and its veth pair with
    // it).
    static void RemoveLeftovers() {
        std::error_code ignored;
        for (const fs::directory_entry &entry : fs::directory_iterator("/run/netns", ignored)) {
            const std::string name = entry.path().filename().string();
            constexpr std::string_view kPrefix = "thermkit-web-";
            if (!name.starts_with(kPrefix))
                continue;
            const int pid = std::atoi(name.c_str() + kPrefix.size());
            if (pid > 0 && kill(pid, 0) != 0 && errno == ESRCH)
                RunProcess({"ip", "netns", "delete", name});
        }
    }

    std::string name_, hostLink_, host_, inside_;
};

// The HTTP status of a GET sent from a source address of the caller's
// choice, as any client on that address would send it.
int StatusFrom(const std::string &source, int port, const std::string &path) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{}, to{};
    from.sin_family = to.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    int status = -1;
    if (bind(s, reinterpret_cast<sockaddr *>(&from), sizeof from) == 0 &&
        connect(s, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0) {
        const std::string request = "GET " + path +
                                    " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                    "\r\nConnection: close\r\n\r\n";
        if (send(s, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
            std::string answer;
            char buffer[4096];
            for (ssize_t n; answer.find("\r\n") == std::string::npos &&
                            (n = recv(s, buffer, sizeof buffer, 0)) > 0;)
                answer.append(buffer, static_cast<std::size_t>(n));
            if (answer.starts_with("HTTP/1.1 "))
                status = std::atoi(answer.c_str() + 9);
        }
    }
    close(s);
    return status;
}

struct HttpClose {
    void operator()(http_t *http) const noexcept { httpClose(http); }
};

// The status of an IPP request sent with or without a login, or -1 when
// there was no answer.
int Send(const std::string &host, int port, const std::string &resource, ipp_t *request,
         http_encryption_t encryption, const std::string &login) {
    std::unique_ptr<http_t, HttpClose> http(httpConnect2(host.c_str(), port, nullptr,
                                                         host.starts_with('/') ? AF_LOCAL : AF_INET,
                                                         encryption, 1, 30000, nullptr));
    if (!http) {
        ippDelete(request);
        return -1;
    }
    if (!login.empty()) {
        char encoded[512];
        httpEncode64_2(encoded, sizeof encoded, login.data(), static_cast<int>(login.size()));
        httpSetAuthString(http.get(), "Basic", encoded);
    }
    const IppPtr response(cupsDoRequest(http.get(), request, resource.c_str()));
    // libcups answers a refused login with no response and its status.
    return response ? ippGetStatusCode(response.get()) : cupsLastError();
}

// Set-Printer-Attributes of printer-darkness-configured.
int SetDarkness(const std::string &host, int port, const std::string &printer, int percent,
                http_encryption_t encryption, const std::string &login = "") {
    const std::string uri = "ipp://" + host + ":" + std::to_string(port) + "/ipp/print/" + printer;
    ipp_t *request = ippNewRequest(IPP_OP_SET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 "tester");
    ippAddInteger(request, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "printer-darkness-configured",
                  percent);
    return Send(host, port, "/ipp/print/" + printer, request, encryption, login);
}

// Create-Printer of a printer on the emulated printer, as "thermkit add" asks.
int CreatePrinter(const std::string &host, int port, const std::string &name) {
    const std::string uri = "ipp://" + host + ":" + std::to_string(port) + "/ipp/system";
    ipp_t *request = ippNewRequest(IPP_OP_CREATE_PRINTER);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "system-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 "tester");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "printer-service-type", nullptr,
                 "print");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "smi55357-driver", nullptr,
                 "thermkit_lt-20");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "smi55357-device-uri", nullptr,
                 "thermemu://emulated/remote");
    ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_NAME, "printer-name", nullptr, name.c_str());
    return Send(host, port, "/ipp/system", request, HTTP_ENCRYPTION_NEVER, "");
}

bool Succeeded(int status) {
    return status >= 0 && status <= IPP_STATUS_OK_CONFLICTING;
}

fs::path LabelImage(const fs::path &folder) {
    constexpr unsigned width = 400, height = 240;
    std::vector<unsigned char> pixels(width * height, 255);
    for (unsigned y = 60; y < 120; ++y)
        for (unsigned x = 100; x < 200; ++x)
            pixels[y * width + x] = 0;
    const fs::path file = folder / "label.png";
    std::ofstream(file, std::ios::binary) << systemtest::GrayPng(width, height, pixels);
    return file;
}

// The DENSITY command of the job's label, "" when it has none.
std::string Density(const JobResult &job) {
    const thermview::ParseResult parsed = thermview::Parse(job.stream);
    if (!parsed.ok || parsed.pages.size() != 1)
        return "(no label: " + job.message + ")";
    for (const std::string &command : parsed.pages[0].commands)
        if (command.starts_with("DENSITY"))
            return command;
    return "";
}

// Runs fn in a child process of the user's (with the user's own group and
// no others) and returns what it returned.
std::string AsUser(const std::string &user, const std::function<std::string()> &fn) {
    const passwd *entry = getpwnam(user.c_str());
    if (!entry)
        throw std::runtime_error("no user " + user);
    const uid_t uid = entry->pw_uid;
    const gid_t gid = entry->pw_gid;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::string answer;
        if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 ||
            setresuid(uid, uid, uid) != 0)
            answer = "cannot become " + user;
        else
            try {
                answer = fn();
            } catch (const std::exception &e) {
                answer = e.what();
            }
        for (std::size_t done = 0; done < answer.size();) {
            const ssize_t n = write(fds[1], answer.data() + done, answer.size() - done);
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        _exit(0);
    }
    close(fds[1]);
    std::string answer;
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        answer.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return answer;
}

// An IPP request of the system or a printer, named by its URI.
ipp_t *Request(ipp_op_t op, const char *target, const std::string &uri) {
    ipp_t *request = ippNewRequest(op);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, target, nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 "tester");
    return request;
}

// Where a client reaches the server: a host and port, or the local socket.
struct Way {
    std::string name, host;
    int port;
};

// The statuses of every kind of change, and of a print job, sent one way
// with or without a login, as "Operation=status ...".
std::string Attempts(const Way &way, const std::string &login, const fs::path &label) {
    const std::string base = way.host.starts_with('/')
                                 ? std::string("ipp://localhost")
                                 : "ipp://" + way.host + ":" + std::to_string(way.port);
    const std::string system = base + "/ipp/system", printer = base + "/ipp/print/lt20";
    // No password is asked for: a login is the one given or none.
    cupsSetPasswordCB2([](const char *, http_t *, const char *, const char *, void *) -> const char * {
        return nullptr;
    }, nullptr);
    auto send = [&](ipp_t *request, const std::string &resource) {
        return std::to_string(
            Send(way.host, way.port, resource, request, HTTP_ENCRYPTION_NEVER, login));
    };
    std::string result;
    ipp_t *darkness = Request(IPP_OP_SET_PRINTER_ATTRIBUTES, "printer-uri", printer);
    ippAddInteger(darkness, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "printer-darkness-configured", 90);
    result += "Set-Printer-Attributes=" + send(darkness, "/ipp/print/lt20");
    ipp_t *create = Request(IPP_OP_CREATE_PRINTER, "system-uri", system);
    ippAddString(create, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "printer-service-type", nullptr,
                 "print");
    ippAddString(create, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "smi55357-driver", nullptr,
                 "thermkit_lt-20");
    ippAddString(create, IPP_TAG_OPERATION, IPP_TAG_URI, "smi55357-device-uri", nullptr,
                 "thermemu://emulated/other");
    ippAddString(create, IPP_TAG_PRINTER, IPP_TAG_NAME, "printer-name", nullptr, "planted");
    result += " Create-Printer=" + send(create, "/ipp/system");
    result += " Pause-Printer=" +
              send(Request(IPP_OP_PAUSE_PRINTER, "printer-uri", printer), "/ipp/print/lt20");
    result += " Shutdown-All-Printers=" +
              send(Request(IPP_OP_SHUTDOWN_ALL_PRINTERS, "system-uri", system), "/ipp/system");

    // The status page's buttons and the delete form, as a browser sends them.
    WebClient web(way.host, way.port);
    if (const std::size_t colon = login.find(':'); colon != std::string::npos)
        web.Login(login.substr(0, colon), login.substr(colon + 1));
    const std::string session = web.Get("/lt20/").Session();
    for (const char *action : {"hold-new-jobs", "pause-printer", "print-test-page"})
        result += std::string(" ") + action + "=" +
                  std::to_string(web.Post("/lt20/", {{"session", session}, {"action", action}})
                                     .status);
    result += " delete=" +
              std::to_string(web.Post("/lt20/delete", {{"session", session}}).status);

    std::unique_ptr<http_t, HttpClose> http(
        httpConnect2(way.host.c_str(), way.port, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1,
                     30000, nullptr));
    ipp_t *print = Request(IPP_OP_PRINT_JOB, "printer-uri", printer);
    ippAddString(print, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                 "image/png");
    const IppPtr printed(
        http ? cupsDoFileRequest(http.get(), print, "/ipp/print/lt20", label.c_str()) : nullptr);
    result += " Print-Job=" + std::to_string(printed ? ippGetStatusCode(printed.get()) : -1);
    return result;
}

// Attempts' answer when every change is refused with status and the print
// job is taken.
std::string AllRefused(int ipp, int web) {
    const std::string i = std::to_string(ipp), w = std::to_string(web);
    return "Set-Printer-Attributes=" + i + " Create-Printer=" + i + " Pause-Printer=" + i +
           " Shutdown-All-Printers=" + i + " hold-new-jobs=" + w +
           " pause-printer=" + w + " print-test-page=" + w + " delete=" + w + " Print-Job=0";
}

class AppRemote : public ::testing::Test {
  protected:
    void SetUp() override {
        THERMKIT_REQUIRE(testsupport::IsRoot(),
                         "root, to make a network namespace, a veth pair and a mount namespace");
        THERMKIT_REQUIRE(testsupport::CanMakeMountNamespace(),
                         "a mount namespace of the test's own (none in a chroot or without "
                         "CAP_SYS_ADMIN)");
        THERMKIT_REQUIRE(testsupport::CanMakeNetworkNamespace(),
                         "a network namespace of the test's own (none without CAP_SYS_ADMIN)");
        std::string pattern = (fs::temp_directory_path() / "thermkit-remote.XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        folder_ = pattern;
        files_ = std::make_unique<PrivateFiles>(folder_);
        net_ = std::make_unique<NetNamespace>();
    }
    void TearDown() override {
        net_.reset();
        files_.reset();
        std::error_code ignored;
        if (!folder_.empty())
            fs::remove_all(folder_, ignored);
    }

    fs::path folder_;
    std::unique_ptr<PrivateFiles> files_;
    std::unique_ptr<NetNamespace> net_;
};

TEST_F(AppRemote, WithoutALoginNoChangeFromAnotherHostIsTakenWhileLoopbackNeedsNone) {
    PrivateApp app({"listen-hostname=127.0.0.1," + net_->host()});
    app.AddPrinter("lt20", "thermkit_lt-20");
    const fs::path label = LabelImage(app.dir());
    EXPECT_EQ(Density(app.Print("lt20", label, "image/png")), "");

    net_->Inside([&] {
        const WebClient web(net_->host(), app.port());
        // The status page answers anyone; its session value is no way in.
        const WebResponse status = web.Get("/lt20/");
        ASSERT_EQ(status.status, HTTP_STATUS_OK) << status.error;
        const std::string session = status.Session();
        ASSERT_FALSE(session.empty());

        // A login would cross the network in the clear: every settings page
        // sends the browser to https, and takes no form over http.
        for (const char *page : {"/lt20/labels", "/lt20/printing", "/lt20/media", "/lt20/config"}) {
            SCOPED_TRACE(page);
            const WebResponse shown = web.Get(page);
            EXPECT_EQ(shown.status, HTTP_STATUS_MOVED_PERMANENTLY);
            EXPECT_EQ(shown.location,
                      "https://" + net_->host() + ":" + std::to_string(app.port()) + page);
        }
        struct Attempt {
            const char *page;
            FormFields fields;
        };
        const Attempt attempts[] = {
            {"/lt20/labels", {{"session", session}, {"printer-darkness", "12"}}},
            {"/lt20/printing", {{"session", session}, {"print-darkness", "80"}}},
            {"/lt20/media", {{"session", session}, {"ready0-tracking", "continuous"}}},
        };
        for (const Attempt &attempt : attempts) {
            SCOPED_TRACE(attempt.page);
            const WebResponse answer = web.Post(attempt.page, attempt.fields);
            EXPECT_EQ(answer.status, HTTP_STATUS_UPGRADE_REQUIRED);
            EXPECT_EQ(answer.Banner(), "");
        }
        // Nor are IPP changes taken.
        EXPECT_FALSE(
            Succeeded(SetDarkness(net_->host(), app.port(), "lt20", 80, HTTP_ENCRYPTION_NEVER)));
    });
    // This machine's own address of the pair is not a loopback address either.
    EXPECT_FALSE(
        Succeeded(SetDarkness(net_->host(), app.port(), "lt20", 80, HTTP_ENCRYPTION_NEVER)));
    EXPECT_EQ(Density(app.Print("lt20", label, "image/png")), "");

    // Every loopback address is local.
    for (const char *source : {"127.0.0.1", "127.0.0.2", "127.45.6.7"})
        EXPECT_EQ(StatusFrom(source, app.port(), "/lt20/labels"), 200) << source;
    EXPECT_TRUE(Succeeded(SetDarkness("127.0.0.1", app.port(), "lt20", 80, HTTP_ENCRYPTION_NEVER)));
    EXPECT_EQ(Density(app.Print("lt20", label, "image/png")), "DENSITY 12");
    EXPECT_TRUE(Succeeded(CreatePrinter("127.0.0.1", app.port(), "local")));
    const ProcessResult printers = app.Run({"printers"});
    EXPECT_EQ(printers.out, "local\nlt20\n");
}

TEST_F(AppRemote, OverTlsTheLoginOfAnAdminGroupMemberIsTakenFromAnotherHost) {
    const std::string admin = "thermkit-webadmin", other = "thermkit-webuser";
    const std::string group = "thermkit-webadm";
    const std::string adminPassword = Random(20), otherPassword = Random(20);
    files_->AddUser(admin, adminPassword);
    files_->AddUser(other, otherPassword);
    // A supplementary member, as "usermod -aG" makes one.
    files_->AddGroup(group, {admin});

    PrivateApp app({"listen-hostname=127.0.0.1," + net_->host(),
                    "server-options=multi-queue,web-interface", "admin-group=" + group});
    app.AddPrinter("lt20", "thermkit_lt-20");
    const fs::path label = LabelImage(app.dir());

    net_->Inside([&] {
        WebClient nobody(net_->host(), app.port(), HTTP_ENCRYPTION_ALWAYS);
        const WebResponse asked = nobody.Get("/lt20/labels");
        EXPECT_EQ(asked.status, HTTP_STATUS_UNAUTHORIZED) << asked.error;
        EXPECT_EQ(nobody.Get("/lt20/printing").status, HTTP_STATUS_UNAUTHORIZED);

        struct Login {
            const std::string &user, &password;
            http_status_t status;
        };
        const std::string wrong = "not-" + adminPassword;
        const Login refused[] = {
            {admin, wrong, HTTP_STATUS_UNAUTHORIZED},
            {other, otherPassword, HTTP_STATUS_FORBIDDEN},
        };
        for (const Login &login : refused) {
            SCOPED_TRACE(login.user);
            WebClient web(net_->host(), app.port(), HTTP_ENCRYPTION_ALWAYS);
            web.Login(login.user, login.password);
            EXPECT_EQ(web.Get("/lt20/labels").status, login.status);
            EXPECT_FALSE(
                Succeeded(SetDarkness(net_->host(), app.port(), "lt20", 80, HTTP_ENCRYPTION_ALWAYS,
                                      login.user + ":" + login.password)));
        }

        WebClient web(net_->host(), app.port(), HTTP_ENCRYPTION_ALWAYS);
        web.Login(admin, adminPassword);
        const WebResponse page = web.Get("/lt20/labels");
        ASSERT_EQ(page.status, HTTP_STATUS_OK) << page.error;
        const WebResponse saved =
            web.Post("/lt20/labels", {{"session", page.Session()}, {"printer-darkness", "9"}});
        EXPECT_EQ(saved.Banner(), "Changes saved.");
    });
    EXPECT_EQ(Density(app.Print("lt20", label, "image/png")), "DENSITY 9");

    net_->Inside([&] {
        EXPECT_FALSE(
            Succeeded(SetDarkness(net_->host(), app.port(), "lt20", 40, HTTP_ENCRYPTION_ALWAYS)));
        EXPECT_TRUE(Succeeded(SetDarkness(net_->host(), app.port(), "lt20", 40,
                                          HTTP_ENCRYPTION_ALWAYS, admin + ":" + adminPassword)));
    });
    EXPECT_EQ(Density(app.Print("lt20", label, "image/png")), "DENSITY 6");
    // The credentials are the application's own, beside its state: the
    // folder and the key are the server's user's alone. libcups's default
    // folder stays as it was.
    EXPECT_TRUE(fs::is_empty(folder_ / "ssl"));
    const fs::path credentials = app.dir() / "state.ssl";
    struct stat folder {};
    ASSERT_EQ(lstat(credentials.c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 07777, 0700U);
    int keys = 0;
    for (const fs::directory_entry &entry : fs::directory_iterator(credentials)) {
        struct stat file {};
        ASSERT_EQ(lstat(entry.path().c_str(), &file), 0);
        EXPECT_EQ(file.st_mode & 077, 0U) << entry.path();
        keys += entry.path().extension() == ".key";
    }
    EXPECT_EQ(keys, 1);
}

} // namespace
} // namespace thermkit::apptest

namespace thermkit::apptest {
namespace {

TEST_F(AppRemote, AnotherLocalUserPrintsButAdministersNeitherOverLoopbackNorTheLocalSocket) {
    const std::string admin = "thermkit-localadm", other = "thermkit-localusr";
    const std::string group = "thermkit-locadm";
    const std::string adminPassword = Random(20), otherPassword = Random(20);
    files_->AddUser(admin, adminPassword);
    files_->AddUser(other, otherPassword);
    files_->AddGroup(group, {admin});
    PrivateApp app({"admin-group=" + group});
    app.AddPrinter("lt20", "thermkit_lt-20");
    const fs::path label = LabelImage(app.dir());
    // The other user reaches the server's folder and its label, as any
    // local user may reach a document of their own.
    fs::permissions(app.dir(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(label, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

    const Way ways[] = {
        {"loopback", "127.0.0.1", app.port()},
        {"local socket", app.LocalSocket().string(), 0},
    };
    for (const Way &way : ways) {
        SCOPED_TRACE(way.name);
        // Without a login (libcups, asked for one, has none to give), and
        // with the login of a user outside the group.
        EXPECT_EQ(AsUser(other, [&] { return Attempts(way, "", label); }),
                  AllRefused(IPP_STATUS_ERROR_CUPS_AUTHENTICATION_CANCELED,
                             HTTP_STATUS_UNAUTHORIZED));
        EXPECT_EQ(AsUser(other, [&] { return Attempts(way, other + ":" + otherPassword, label); }),
                  AllRefused(IPP_STATUS_ERROR_FORBIDDEN, HTTP_STATUS_FORBIDDEN));
        const ProcessResult printers = app.Run({"printers"});
        EXPECT_EQ(printers.out, "lt20\n");
        ASSERT_TRUE(app.Running());
        // The administrator's login is taken.
        const int status = AsUser(other, [&] {
            ipp_t *request = Request(IPP_OP_SET_PRINTER_ATTRIBUTES, "printer-uri",
                                     (way.port ? "ipp://127.0.0.1:" + std::to_string(way.port)
                                               : std::string("ipp://localhost")) +
                                         "/ipp/print/lt20");
            ippAddInteger(request, IPP_TAG_PRINTER, IPP_TAG_INTEGER,
                          "printer-darkness-configured", 40);
            return std::to_string(Send(way.host, way.port, "/ipp/print/lt20", request,
                                       HTTP_ENCRYPTION_NEVER, admin + ":" + adminPassword));
        }) == "0" ? 0 : 1;
        EXPECT_EQ(status, 0);
    }
    // The printer printed every job, neither paused nor holding new ones.
    const IppPtr attributes = app.PrinterAttributes("lt20");
    ipp_attribute_t *reasons =
        ippFindAttribute(attributes.get(), "printer-state-reasons", IPP_TAG_KEYWORD);
    ASSERT_NE(reasons, nullptr);
    EXPECT_STREQ(ippGetString(reasons, 0, nullptr), "none");
    EXPECT_EQ(Density(app.Print("lt20", label, "image/png")), "DENSITY 6");

    // The server's own user (root here) needs no login either way.
    for (const Way &way : ways) {
        SCOPED_TRACE(way.name);
        ipp_t *request = Request(IPP_OP_PAUSE_PRINTER, "printer-uri",
                                 (way.port ? "ipp://127.0.0.1:" + std::to_string(way.port)
                                           : std::string("ipp://localhost")) +
                                     "/ipp/print/lt20");
        EXPECT_TRUE(Succeeded(
            Send(way.host, way.port, "/ipp/print/lt20", request, HTTP_ENCRYPTION_NEVER, "")));
    }
}

} // namespace
} // namespace thermkit::apptest

namespace thermkit::apptest {
namespace {

TEST_F(AppRemote, FromAnotherHostAnyonePrintsWhileTheStatusPageButtonsNeedTheAdministratorsLogin) {
    const std::string admin = "thermkit-btnadmin", group = "thermkit-btnadm";
    const std::string password = Random(20);
    files_->AddUser(admin, password);
    files_->AddGroup(group, {admin});
    PrivateApp app({"listen-hostname=127.0.0.1," + net_->host(),
                    "server-options=multi-queue,web-interface", "admin-group=" + group});
    app.AddPrinter("lt20", "thermkit_lt-20");
    const fs::path label = LabelImage(app.dir());

    std::vector<int> jobs;
    net_->Inside([&] {
        // A print job needs no login: over plain HTTP libcups takes the
        // server's call for TLS, and prints.
        for (const http_encryption_t encryption : {HTTP_ENCRYPTION_IF_REQUESTED, HTTP_ENCRYPTION_ALWAYS}) {
            std::unique_ptr<http_t, HttpClose> http(httpConnect2(
                net_->host().c_str(), app.port(), nullptr, AF_INET, encryption, 1, 30000, nullptr));
            ASSERT_TRUE(http);
            ipp_t *print = Request(IPP_OP_PRINT_JOB, "printer-uri",
                                   "ipp://" + net_->host() + ":" + std::to_string(app.port()) +
                                       "/ipp/print/lt20");
            ippAddString(print, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                         "image/png");
            const IppPtr printed(
                cupsDoFileRequest(http.get(), print, "/ipp/print/lt20", label.c_str()));
            ASSERT_TRUE(printed) << cupsLastErrorString();
            EXPECT_EQ(ippGetStatusCode(printed.get()), IPP_STATUS_OK);
            ipp_attribute_t *id = ippFindAttribute(printed.get(), "job-id", IPP_TAG_INTEGER);
            ASSERT_NE(id, nullptr);
            jobs.push_back(ippGetInteger(id, 0));
        }

        // The buttons: none without a login, every one with the
        // administrator's.
        WebClient nobody(net_->host(), app.port(), HTTP_ENCRYPTION_ALWAYS);
        const std::string session = nobody.Get("/lt20/").Session();
        ASSERT_FALSE(session.empty());
        for (const char *action : {"hold-new-jobs", "pause-printer", "identify-printer",
                                   "print-test-page", "set-as-default"}) {
            SCOPED_TRACE(action);
            EXPECT_EQ(nobody.Post("/lt20/", {{"session", session}, {"action", action}}).status,
                      HTTP_STATUS_UNAUTHORIZED);
        }
        WebClient plain(net_->host(), app.port());
        EXPECT_NE(plain.Post("/lt20/", {{"session", session}, {"action", "pause-printer"}}).status,
                  HTTP_STATUS_OK);
        WebClient web(net_->host(), app.port(), HTTP_ENCRYPTION_ALWAYS);
        web.Login(admin, password);
        const std::string own = web.Get("/lt20/").Session();
        EXPECT_EQ(web.Post("/lt20/", {{"session", own}, {"action", "hold-new-jobs"}}).status,
                  HTTP_STATUS_OK);
    });
    ASSERT_EQ(jobs.size(), 2U);
    for (const int job : jobs) {
        const JobResult printed = app.Wait("lt20", job);
        EXPECT_EQ(printed.state, IPP_JSTATE_COMPLETED) << job << ": " << printed.message;
        EXPECT_EQ(Density(printed), "") << job;
    }
    const IppPtr attributes = app.PrinterAttributes("lt20");
    ipp_attribute_t *reasons =
        ippFindAttribute(attributes.get(), "printer-state-reasons", IPP_TAG_KEYWORD);
    ASSERT_NE(reasons, nullptr);
    EXPECT_STREQ(ippGetString(reasons, 0, nullptr), "hold-new-jobs");
    ipp_attribute_t *state = ippFindAttribute(attributes.get(), "printer-state", IPP_TAG_ENUM);
    EXPECT_EQ(ippGetInteger(state, 0), IPP_PSTATE_IDLE);
}

} // namespace
} // namespace thermkit::apptest

namespace thermkit::apptest {
namespace {

TEST_F(AppRemote, FiveFailedLoginsLockTheUserOutWhileOthersStillLogIn) {
    const std::string admin = "thermkit-lockadm", spare = "thermkit-lockspr";
    const std::string group = "thermkit-lock";
    const std::string password = Random(20), sparePassword = Random(20);
    files_->AddUser(admin, password);
    files_->AddUser(spare, sparePassword);
    files_->AddGroup(group, {admin, spare});
    PrivateApp app({"listen-hostname=127.0.0.1," + net_->host(),
                    "server-options=multi-queue,web-interface", "admin-group=" + group});
    app.AddPrinter("lt20", "thermkit_lt-20");

    net_->Inside([&] {
        auto status = [&](const std::string &user, const std::string &secret) {
            WebClient web(net_->host(), app.port(), HTTP_ENCRYPTION_ALWAYS);
            web.Login(user, secret);
            return web.Get("/lt20/labels").status;
        };
        EXPECT_EQ(status(admin, password), HTTP_STATUS_OK);
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(status(admin, "not-" + password), HTTP_STATUS_UNAUTHORIZED) << i;
        // Now even the right password is refused, for this user alone.
        EXPECT_EQ(status(admin, password), HTTP_STATUS_UNAUTHORIZED);
        EXPECT_EQ(status(spare, sparePassword), HTTP_STATUS_OK);
    });
}

} // namespace
} // namespace thermkit::apptest

namespace thermkit::apptest {
namespace {

TEST_F(AppRemote, ALocalUsersJobIsTheirsWhateverNameTheyGive) {
    const std::string owner = "thermkit-jobowner", other = "thermkit-jobother";
    files_->AddUser(owner, Random(20));
    files_->AddUser(other, Random(20));
    PrivateApp app;
    app.AddPrinter("lt20", "thermkit_lt-20");
    const fs::path label = LabelImage(app.dir());
    fs::permissions(app.dir(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(label, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // The job waits, so that it can be canceled.
    EXPECT_TRUE(Succeeded(Send("127.0.0.1", app.port(), "/ipp/print/lt20",
                               Request(IPP_OP_HOLD_NEW_JOBS, "printer-uri", app.PrinterUri("lt20")),
                               HTTP_ENCRYPTION_NEVER, "")));

    const Way way{"loopback", "127.0.0.1", app.port()};
    auto asking = [&](ipp_op_t op, const std::string &name) {
        ipp_t *request = Request(op, "printer-uri", app.PrinterUri("lt20"));
        ippDeleteAttribute(request,
                           ippFindAttribute(request, "requesting-user-name", IPP_TAG_NAME));
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                     name.c_str());
        return request;
    };
    // Printed as another name than the user's own.
    const std::string id = AsUser(owner, [&] {
        std::unique_ptr<http_t, HttpClose> http(httpConnect2(
            way.host.c_str(), way.port, nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1, 30000, nullptr));
        ipp_t *print = asking(IPP_OP_PRINT_JOB, other);
        ippAddString(print, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                     "image/png");
        const IppPtr printed(
            cupsDoFileRequest(http.get(), print, "/ipp/print/lt20", label.c_str()));
        ipp_attribute_t *job =
            printed ? ippFindAttribute(printed.get(), "job-id", IPP_TAG_INTEGER) : nullptr;
        return job ? std::to_string(ippGetInteger(job, 0)) : std::string(cupsLastErrorString());
    });
    ASSERT_EQ(id, "1");

    ipp_t *attributes = Request(IPP_OP_GET_JOB_ATTRIBUTES, "printer-uri", app.PrinterUri("lt20"));
    ippAddInteger(attributes, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", 1);
    const IppPtr job = app.Send(attributes, "/ipp/print/lt20");
    ipp_attribute_t *user =
        job ? ippFindAttribute(job.get(), "job-originating-user-name", IPP_TAG_NAME) : nullptr;
    ASSERT_NE(user, nullptr);
    EXPECT_STREQ(ippGetString(user, 0, nullptr), owner.c_str());

    // The other user may not cancel it by giving the owner's name; the owner may.
    auto cancel = [&](const std::string &as) {
        return AsUser(as, [&] {
            cupsSetPasswordCB2(
                [](const char *, http_t *, const char *, const char *, void *) -> const char * {
                    return nullptr;
                },
                nullptr);
            ipp_t *request = asking(IPP_OP_CANCEL_JOB, owner);
            ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", 1);
            return std::to_string(Send(way.host, way.port, "/ipp/print/lt20", request,
                                       HTTP_ENCRYPTION_NEVER, ""));
        });
    };
    EXPECT_EQ(cancel(other), std::to_string(IPP_STATUS_ERROR_CUPS_AUTHENTICATION_CANCELED));
    EXPECT_EQ(cancel(owner), "0");
    EXPECT_EQ(app.Wait("lt20", 1).state, IPP_JSTATE_CANCELED);
}

} // namespace
} // namespace thermkit::apptest
