// A private CUPS scheduler for one test: started by private-cupsd.sh in a
// temporary directory on a free loopback port, stopped and removed when the
// object goes (also when the test fails; a crashed test process takes its
// scheduler and directory with it through the script's --owner watch).
// As root the scheduler runs its filters and backends as lp, as any other
// user as that user.
//
// Its ServerBin holds the system's daemon, notifier and filter programs,
// optionally our thermfilter (copied, read-only, root-owned as root), and the
// thermemu backend under the schemes the test needs: "thermemu" is the
// program, every other scheme a symlink to it, and in discovery each name
// reports only the devices of its own scheme. A scheme also has to be there
// for the scheduler to accept a queue whose device URI uses it: the system's
// own backends a test asks for (ipp) are linked beside it.
//
// Processes started with run() get CUPS_SERVER=127.0.0.1:PORT (libcups then
// also takes its ippPort() from it), LANG=C, and a client configuration
// directory and TMPDIR of their own inside the scheduler's directory.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace thermkit::test {

// A device as a backend reports it in discovery.
struct Device {
    std::string device_class = "direct";
    std::string uri;
    std::string make_and_model;
    std::string info;
    std::string device_id;
    std::string location;

    // The backend's device line: class uri "make-and-model" "info" "id"
    // "location", quotes and backslashes in the quoted fields escaped.
    std::string line() const;
};

// A queue as the scheduler reports it.
struct Queue {
    std::string name;
    std::string device_uri;
    std::string make_and_model;
    std::string info;
    std::string location;
    int state = 0; // IPP_PSTATE_IDLE is 3
    bool accepting = false;
    bool shared = true;
};

struct ProcessResult {
    int exit_status = -1; // -1: did not exit normally
    std::string out;
    std::string err;
};

struct CupsdOptions {
    bool install_filter = true; // copy build/bin/thermfilter into ServerBin/filter
    std::vector<std::string> schemes{"thermemu", "dnssd", "socket"};
    std::filesystem::path backend; // installed under the schemes; empty: build/bin/thermemu
    // The system's own backends to link as well ("ipp" for a driverless queue).
    std::vector<std::string> system_backends;
    // A DataDir of the scheduler's own whose model/ holds a copy of these
    // PPDs, for its driver lookup (lpinfo -m); empty: the system's DataDir.
    std::filesystem::path ppd_dir;
    // Directive lines added to cupsd.conf after the fixture's own ("MaxJobs 0").
    std::vector<std::string> conf;
};

class PrivateCupsd {
  public:
    explicit PrivateCupsd(const CupsdOptions &options = {}); // throws std::runtime_error
    ~PrivateCupsd();
    PrivateCupsd(const PrivateCupsd &) = delete;
    PrivateCupsd &operator=(const PrivateCupsd &) = delete;

    // Stops the scheduler now; its directory stays until destruction.
    void stop();

    const std::filesystem::path &dir() const { return dir_; }
    int port() const { return port_; }
    std::string server() const; // "127.0.0.1:PORT"

    // The devices thermemu reports from now on (an empty list: none).
    void set_devices(const std::vector<Device> &devices) const;

    // Runs a program with the scheduler's client environment and waits.
    ProcessResult run(const std::vector<std::string> &argv,
                      const std::filesystem::path &cwd = build_dir()) const;

    // Points libcups in this process at the scheduler (CUPS_SERVER, LANG,
    // TMPDIR, cupsSetServer), for tests that call the tools' functions;
    // the process gets its own settings back when the scheduler goes.
    void use_in_this_process();

    // Creates a queue with lpadmin: enabled, accepting, with this PPD.
    void add_queue(const std::string &name, const std::filesystem::path &ppd,
                   const std::string &device_uri = "thermemu://emulated/queue") const;

    std::vector<std::string> queue_names() const;
    std::optional<Queue> queue(const std::string &name) const;
    std::filesystem::path queue_ppd(const std::string &name) const; // ServerRoot/ppd/NAME.ppd

    // The access log, complete up to this call (the fixture's own marker
    // requests left out).
    std::string access_log() const;
    std::string error_log() const;
    // Lines of the access log that name this IPP operation ("CUPS-Delete-Printer"),
    // or this operation and status ("CUPS-Delete-Printer successful-ok").
    int count_operations(std::string_view operation) const;
    // Files the tools left in their TMPDIR.
    std::vector<std::filesystem::path> client_temp_files() const;

    static std::filesystem::path build_dir();   // where ppds/ and bin/ are
    static std::filesystem::path script_path(); // private-cupsd.sh

  private:
    std::vector<std::string> client_environment() const;
    void sync_access_log() const;

    std::filesystem::path dir_;
    int port_ = 0;
    bool running_ = false;
    // This process's environment before use_in_this_process (nullopt: unset).
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_environment_;
};

// A GTest fixture that gives every test a scheduler of its own.
class PrivateCupsdTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    // Override to change what the scheduler is started with.
    virtual CupsdOptions cupsd_options() const { return {}; }
    PrivateCupsd &cupsd() { return *cupsd_; }

  private:
    std::optional<PrivateCupsd> cupsd_;
};

// A PPD of the kit by its file name, as the build made it.
std::filesystem::path kit_ppd(std::string_view file);

// The whole of a file; "" when it cannot be read.
std::string read_file(const std::filesystem::path &path);

// The lines of a text, without their line ends.
std::vector<std::string> lines_of(const std::string &text);

// What a program that could not be found says in place of its output: where
// it was looked for and the Debian package that has it.
std::string missing_program_message(const std::string &program);

// Runs a program outside any scheduler's environment changes. A bare name is
// looked for on PATH, then where Debian installs CUPS's programs (/usr/sbin,
// /usr/bin), so that a login PATH without /usr/sbin still finds lpadmin.
ProcessResult run_process(const std::vector<std::string> &argv, const std::filesystem::path &cwd,
                          const std::vector<std::string> &extra_environment = {});

} // namespace thermkit::test
