// The emulated printer's network face for tests: thermemu --listen on a
// loopback port, one job-N folder per connection under the given folder,
// stopped when the object goes.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace testsupport {

class NetworkPrinter {
  public:
    // port 0: any free port. Throws std::runtime_error when the emulator
    // does not say within 10 s which port it listens on.
    explicit NetworkPrinter(std::filesystem::path outputDir, int port = 0);
    ~NetworkPrinter();
    NetworkPrinter(const NetworkPrinter &) = delete;
    NetworkPrinter &operator=(const NetworkPrinter &) = delete;

    int port() const { return port_; }
    std::string Uri() const; // socket://127.0.0.1:PORT
    // The folder of the n-th connection's job (from 1).
    std::filesystem::path JobDir(int n) const;
    // Waits (at most timeout seconds) until the n-th job's files are all saved;
    // false when they are not.
    bool WaitForJob(int n, double timeout = 30) const;
    // What the emulator said on standard error.
    std::string Messages() const;

  private:
    std::filesystem::path dir_;
    std::filesystem::path messages_;
    int port_ = 0;
    pid_t pid_ = -1;
};

} // namespace testsupport
