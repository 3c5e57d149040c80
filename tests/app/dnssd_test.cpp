// DNS-SD: without an mDNS daemon the server says so once and goes on;
// where one runs, printers are announced. The daemon is a private
// avahi-daemon on a D-Bus bus of the test's own, in a network namespace of
// its own (a veth pair with both ends inside, so nothing reaches a real
// network) and with its own /run; the server finds it through
// DBUS_SYSTEM_BUS_ADDRESS, and avahi-browse on the same bus sees what it
// announces.
#include "app_support.h"
#include "private_app.h"
#include "web_form.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace thermkit::apptest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Absolute paths, since Start uses execv, which does not search PATH. The announcement test skips
// itself if one of them cannot be run.
constexpr const char *kPrograms[] = {"/usr/sbin/avahi-daemon", "/usr/bin/dbus-daemon",
                                     "/usr/bin/avahi-browse", "/usr/bin/unshare", "/sbin/ip"};

// Runs argv with its error output in the given file, and its standard output too unless out is
// given. In that case the caller gets the read end of a pipe and must close it. The returned pid
// is meant for Stop.
pid_t Start(const std::vector<std::string> &argv, const fs::path &output, int *out = nullptr) {
    int pipeFds[2] = {-1, -1};
    // Close-on-exec keeps both pipe ends out of the programs started. The copies dup2 makes on 1
    // and 2 do not carry the flag, so those stay open.
    if (out && pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    const int log = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // execv wants writable, null-terminated arrays. They are built before the fork so that the
    // child only calls dup2, execv and _exit, which stay usable even if another thread held a lock
    // at the fork.
    std::vector<std::string> args = argv;
    std::vector<char *> pointers;
    for (std::string &arg : args)
        pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out ? pipeFds[1] : log, 1);
        dup2(log, 2);
        execv(pointers[0], pointers.data());
        // Reached only when execv fails. _exit skips the exit handlers and buffered output copied
        // from the test process; 127 is the shell's code for a command not found.
        _exit(127);
    }
    close(log);
    if (out) {
        // With the parent's write end closed, a child that exits early shows up as end of file
        // rather than as a read that never returns.
        close(pipeFds[1]);
        *out = pipeFds[0];
    }
    return pid;
}

void Stop(pid_t pid) {
    // Covers a process never started and a failed fork. Passed on to kill, 0 would signal the
    // test's own process group and -1 every process it may signal.
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    int status = 0;
    // Allows 200 times 25 ms, about 5 seconds, for a normal exit.
    for (int i = 0; i < 200 && waitpid(pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(25ms);
    // If the loop already reaped the child, waitpid now returns -1 and not 0, so SIGKILL goes only
    // to a child still running, never to a pid that may belong to another process.
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
}

// The private bus and daemon, gone with the object.
class PrivateMdns {
  public:
    PrivateMdns() {
        std::string pattern = (fs::temp_directory_path() / "thermkit-mdns.XXXXXX").string();
        // mkdtemp replaces the X's in place, so the string itself becomes the directory's name.
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp");
        dir_ = pattern;
        const fs::path socket = dir_ / "bus";
        // The temporary stream is closed at the end of the statement, so the configuration is
        // complete on disk before the daemon reads it.
        std::ofstream(dir_ / "bus.conf")
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
               "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>system</type><listen>unix:path="
            << socket.string()
            << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
               "<allow user=\"root\"/><allow own=\"*\"/><allow send_destination=\"*\"/>"
               "<allow receive_sender=\"*\"/></policy></busconfig>\n";
        std::ofstream(dir_ / "avahi.conf") << "[server]\nuse-ipv4=yes\nuse-ipv6=no\n"
                                              "allow-interfaces=mdns0\nenable-dbus=yes\n"
                                              "[wide-area]\nenable-wide-area=no\n"
                                              "[publish]\npublish-hinfo=no\n"
                                              "publish-workstation=no\n";
        address_ = "unix:path=" + socket.string();
        int out = -1;
        // With --nofork the pid stays that of the bus itself, which Stop needs. --print-address
        // writes to standard output, here the pipe.
        bus_ = Start({"/usr/bin/dbus-daemon", "--config-file=" + (dir_ / "bus.conf").string(),
                      "--nofork", "--print-address"},
                     dir_ / "bus.err", &out);
        // The bus is there once it names its address.
        pollfd p{out, POLLIN, 0};
        char said[512];
        // Waits up to 10 seconds. A daemon that dies also wakes poll, but then read returns 0,
        // which is not taken for a start.
        const bool up = poll(&p, 1, 10000) == 1 && read(out, said, sizeof said) > 0;
        close(out);
        if (!up)
            Fail("dbus-daemon did not start");
        // unshare, sh and env each replace themselves with the next program, so the pid ends up
        // being avahi-daemon's. Private propagation keeps the tmpfs on /run out of the host's
        // mounts. The bus socket is a file path, so it can be reached from the new network
        // namespace.
        daemon_ = Start({"/usr/bin/unshare", "-n", "-m", "--propagation", "private", "/bin/sh",
                         "-c",
                         "ip link set lo up && ip link add mdns0 type veth peer name mdns1 && "
                         "ip link set mdns0 multicast on up && ip link set mdns1 up && "
                         "ip addr add 10.77.0.1/24 dev mdns0 && mount -t tmpfs tmpfs /run && "
                         "exec env DBUS_SYSTEM_BUS_ADDRESS=" +
                             address_ + " /usr/sbin/avahi-daemon -f " +
                             (dir_ / "avahi.conf").string() +
                             " --no-drop-root --no-chroot --no-rlimits"},
                        dir_ / "avahi.out");
        // Up once a client gets an answer from it.
        for (int i = 0; i < 100; ++i) {
            // Nothing announces this type; the exit status alone tells whether the daemon answers.
            // With 100 ms between tries, 100 tries allow at least 10 seconds.
            if (Browse("_thermkit-none._tcp").exit_status == 0)
                return;
            std::this_thread::sleep_for(100ms);
        }
        Fail("avahi-daemon did not start");
    }
    ~PrivateMdns() { Clean(); }
    // A copy would stop the same processes and remove the same directory a second time.
    PrivateMdns(const PrivateMdns &) = delete;
    PrivateMdns &operator=(const PrivateMdns &) = delete;

    const std::string &Address() const { return address_; }

    // avahi-browse's parsable, resolved listing of a service type.
    ProcessResult Browse(const std::string &type) const {
        // -t ends avahi-browse once it has listed what is known; without it the command would keep
        // watching and not return.
        return RunProcess({"/usr/bin/avahi-browse", "-prt", type},
                          {"DBUS_SYSTEM_BUS_ADDRESS=" + address_});
    }

  private:
    // The constructor calls this, and a constructor that throws gets no destructor call, so it
    // cleans up itself. The logs are read first because Clean deletes them.
    [[noreturn]] void Fail(const std::string &what) {
        const std::string why = what + ": " + ReadFile(dir_ / "bus.err") +
                                ReadFile(dir_ / "avahi.out");
        Clean();
        throw std::runtime_error(why);
    }
    void Clean() {
        // The daemon goes before the bus it is connected to. Resetting the pids lets Clean run
        // again harmlessly, and the error_code form of remove_all reports a failure without
        // throwing, as a destructor needs.
        Stop(daemon_);
        Stop(bus_);
        daemon_ = bus_ = -1;
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    fs::path dir_;
    std::string address_;
    pid_t bus_ = -1, daemon_ = -1;
};

// DBUS_SYSTEM_BUS_ADDRESS for the processes this one starts, while it lives.
class BusOfTheTest {
  public:
    explicit BusOfTheTest(const std::string &address) {
        if (const char *saved = std::getenv("DBUS_SYSTEM_BUS_ADDRESS"))
            saved_ = saved;
        setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
    }
    ~BusOfTheTest() {
        if (saved_)
            setenv("DBUS_SYSTEM_BUS_ADDRESS", saved_->c_str(), 1);
        else
            unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
    BusOfTheTest(const BusOfTheTest &) = delete;
    BusOfTheTest &operator=(const BusOfTheTest &) = delete;

  private:
    // Empty when the variable was not set at all, which is restored with unsetenv; a variable set
    // to an empty string is put back as such.
    std::optional<std::string> saved_;
};

// A resolved "_ipp._tcp" line of this printer on the server's port.
bool Announced(const PrivateMdns &mdns, const std::string &printer, int port) {
    const std::string out = mdns.Browse("_ipp._tcp").out;
    std::size_t at = 0;
    for (std::size_t end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = out.substr(at, end - at);
        if (line.starts_with("=;") && line.find(";" + printer + ";") != std::string::npos &&
            line.find(";" + std::to_string(port) + ";") != std::string::npos &&
            line.find("\"rp=ipp/print/" + printer + "\"") != std::string::npos)
            return true;
    }
    return false;
}

// Needs no sleep between tries, as each one runs avahi-browse to its end.
bool AnnouncedWithin(const PrivateMdns &mdns, const std::string &printer, int port) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!Announced(mdns, printer, port))
        if (std::chrono::steady_clock::now() > deadline)
            return false;
    return true;
}

TEST(DnssdAnnouncement, PrintersAreAnnouncedWhenAddedAndAgainAfterARestart) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for a network namespace and avahi-daemon";
    for (const char *program : kPrograms)
        if (access(program, X_OK) != 0)
            GTEST_SKIP() << program << " is missing (make deps installs it)";
    PrivateMdns mdns;
    // The server's D-Bus system bus is the private one, also after its restart.
    const BusOfTheTest bus(mdns.Address());
    // Declared last and so destroyed first: the server stops while its bus still exists, then the
    // variable is restored, then the daemons go.
    PrivateApp app;

    app.AddPrinter("shelf", "thermkit_lt-20");
    EXPECT_TRUE(AnnouncedWithin(mdns, "shelf", app.port())) << mdns.Browse("_ipp._tcp").out;
    app.AddPrinter("bench", "thermkit_lt-21");
    EXPECT_TRUE(AnnouncedWithin(mdns, "bench", app.port())) << mdns.Browse("_ipp._tcp").out;
    // The restarted server has to announce the printer from its saved state, with no add command
    // to prompt it.
    app.Restart();
    EXPECT_TRUE(AnnouncedWithin(mdns, "shelf", app.port())) << mdns.Browse("_ipp._tcp").out;
    EXPECT_EQ(app.Log().find("Unable to initialize DNS-SD"), std::string::npos);
}

// Steps on by one character, so overlapping matches count: "aa" is found twice in "aaa".
std::size_t Count(const std::string &text, const std::string &what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

void CancelJob(const PrivateApp &app, const std::string &printer, int id) {
    ipp_t *request = ippNewRequest(IPP_OP_CANCEL_JOB);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 app.PrinterUri(printer).c_str());
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", id);
    app.Send(request, "/ipp/print/" + printer);
}

// Without an mDNS daemon the server says so once and goes on: device lists
// and a DNS-SD printer's job find nothing instead of ending the server.
TEST(NoMdnsDaemon, ServerSaysSoOnceAndListsDevicesAndTriesDnssdPrinters) {
    // A system bus where nothing listens, whatever runs on this host.
    const fs::path dir = fs::temp_directory_path();
    // The process id makes the path the test's own, and no socket is ever created there, so
    // connecting fails even on a host with a system bus. This test needs no root.
    const BusOfTheTest bus("unix:path=" + (dir / ("thermkit-no-bus-" + std::to_string(getpid()))).string());
    PrivateApp app;
    // Gives the device list one entry that does not depend on DNS-SD, so the list can be checked
    // for still working without it.
    app.SetDevices({"direct thermemu://emulated/1 \"Thermkit LT-20\" \"LT-20 (emulated)\" "
                    "\"MFG:Thermkit;MDL:LT-20;CMD:THERMKIT;\" \"\""});
    app.AddPrinter("wifi", "thermkit_lt-20", "dnssd://Nowhere._pdl-datastream._tcp.local/");
    // The web page and the devices command are both tried, and the server has to come through
    // each.
    EXPECT_EQ(WebGet(app, "/addprinter").status, 200);
    const ProcessResult devices = app.Run({"devices"});
    EXPECT_EQ(devices.exit_status, 0) << devices.err;
    EXPECT_NE(devices.out.find("thermemu://"), std::string::npos) << devices.out;

    const fs::path file = app.dir() / "label.png";
    WriteFile(file, Png(MarkedPage(400, 240)));
    std::string why;
    const int id = app.Submit("wifi", file, "image/png", {}, &why);
    ASSERT_NE(id, 0) << why;
    const std::string unresolved = "Unable to resolve";
    // Looks for up to 200 times 25 ms, 5 seconds. Running out is no failure here; the check after
    // the loop decides.
    for (int i = 0; i < 200 && app.Log().find(unresolved) == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_NE(app.Log().find(unresolved), std::string::npos) << app.Log();
    EXPECT_TRUE(app.Running()) << ReadFile(app.dir() / "server.out");
    // Counted only after the page, the device list and the job, so a message repeated by any of
    // them would show.
    EXPECT_EQ(Count(app.Log(), "Unable to initialize DNS-SD"), 1u);
    // The printer's name cannot be resolved, so the job is canceled rather than left pending when
    // the server is stopped.
    CancelJob(app, "wifi", id);
}

} // namespace
} // namespace thermkit::apptest
