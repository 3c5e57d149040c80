// A private instance of the printer application for one test: thermkit
// server on a free port of 127.0.0.1 with its spool, state, log and the
// emulated printer's output in a temporary folder, stopped and removed when
// the object goes. Its printers print to the emulated printer (thermemu://
// URIs), which saves each job under out/PRINTER/job-ID/.
//
// Client sub-commands reach it over IPP (-u ipp://127.0.0.1:PORT/ipp/system),
// never through a local socket another instance might own; the server runs
// under a program name of its own, so the socket PAPPL opens for local
// clients is its own too.
#pragma once

#include <cups/cups.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace thermkit::apptest {

struct ProcessResult {
    int exit_status = -1;
    std::string out;
    std::string err;
};

// Adds a job's attributes to its Print-Job request.
using JobAttributes = std::function<void(ipp_t *request)>;

struct JobResult {
    int id = 0;
    ipp_jstate_t state = IPP_JSTATE_PENDING;
    std::string message;           // job-state-message
    std::vector<std::string> reasons;
    std::filesystem::path output;  // the emulated printer's folder of the job
    std::string stream;            // the bytes it received ("" when none)
};

struct IppDelete {
    void operator()(ipp_t *ipp) const noexcept { ippDelete(ipp); }
};
using IppPtr = std::unique_ptr<ipp_t, IppDelete>;

class PrivateApp {
  public:
    // extraOptions: more -o NAME=VALUE options of the server sub-command. It
    // listens on 127.0.0.1 unless they name a listen-hostname, and spools in
    // its folder's spool/; the bare words "listen-hostname" and
    // "spool-directory" leave those to the application's defaults.
    explicit PrivateApp(const std::vector<std::string> &extraOptions = {});
    ~PrivateApp();
    PrivateApp(const PrivateApp &) = delete;
    PrivateApp &operator=(const PrivateApp &) = delete;

    // Starts the server again on the same folder and port (a restart).
    void Restart();
    // Changes to the server's environment from the next start on: NAME=VALUE,
    // or NAME alone to leave it unset.
    void SetEnvironment(const std::vector<std::string> &changes) { environment_ = changes; }
    // Stops it as a service manager does (SIGTERM; PAPPL saves its state).
    // False when it had not ended 10 s later and was killed.
    bool Stop();
    // Ends it at once with SIGKILL, as a crash would; Restart starts it again.
    void Kill();
    bool Running() const;

    const std::filesystem::path &dir() const { return dir_; }
    int port() const { return port_; }
    std::string SystemUri() const;                     // ipp://127.0.0.1:PORT/ipp/system
    std::string PrinterUri(const std::string &name) const; // .../ipp/print/NAME
    std::string Log() const;
    // The server's program name, which PAPPL names its local socket after.
    std::string ProgramName() const { return program_.filename().string(); }
    // The local socket PAPPL opens for this instance's client sub-commands.
    std::filesystem::path LocalSocket() const;

    // thermkit with these arguments against this instance (the -u option
    // is added after the sub-command).
    ProcessResult Run(const std::vector<std::string> &args) const;

    // Adds a printer of the driver on an emulated device; throws on failure.
    void AddPrinter(const std::string &name, const std::string &driver,
                    const std::string &uri = "thermemu://emulated/app");

    // The emulator's device lines (THERMEMU_DEVICES) from now on.
    void SetDevices(const std::vector<std::string> &lines) const;

    // Get-Printer-Attributes of a printer (all attributes).
    IppPtr PrinterAttributes(const std::string &name) const;

    // Print-Job of a file, waits until the job ends (at most timeout), and
    // collects its state, message and stream.
    JobResult Print(const std::string &printer, const std::filesystem::path &file,
                    const std::string &format, const JobAttributes &attributes = {},
                    double timeout = 30) const;
    // Print-Job without waiting: the job's id, or 0 when refused; *why gets
    // the answer's status and message either way.
    int Submit(const std::string &printer, const std::filesystem::path &file,
               const std::string &format, const JobAttributes &attributes = {},
               std::string *why = nullptr) const;
    // Waits for a job of the printer and collects its result.
    JobResult Wait(const std::string &printer, int id, double timeout = 30) const;

    // Sends a request to the system or a printer over a new connection, as
    // user "tester" unless it names its requesting-user-name.
    IppPtr Send(ipp_t *request, const std::string &resource = "/ipp/system") const;

    static std::filesystem::path BuildDir();
    static std::filesystem::path Program(); // build/bin/thermkit

  private:
    void Start();
    std::vector<std::string> Environment() const;

    std::filesystem::path dir_;
    // The server's and its clients' TMPDIR: dir_/tmp, or a short folder of
    // its own under /tmp when the local socket's path would not fit there.
    std::filesystem::path tmp_;
    std::filesystem::path program_; // a link to thermkit under a name of its own
    std::vector<std::string> options_;
    std::vector<std::string> environment_;
    int port_ = 0;
    pid_t pid_ = -1;
};

// Runs a program with extra environment entries and waits.
ProcessResult RunProcess(const std::vector<std::string> &argv,
                         const std::vector<std::string> &environment = {},
                         const std::filesystem::path &cwd = {});

std::string ReadFile(const std::filesystem::path &path);

// A free TCP port of 127.0.0.1 at the moment of asking.
int FreePort();

} // namespace thermkit::apptest
