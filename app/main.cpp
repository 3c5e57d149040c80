// thermkit: the kit's printers as IPP Everywhere printers, on the label
// engine that thermfilter uses. PAPPL's main loop gives the sub-commands
// (server, add, delete, devices, drivers, printers, options, submit, status,
// shutdown, ...) and their options; those it gets wrong are the kit's own.
#include "client.h"
#include "commands.h"
#include "drivers.h"
#include "emu_device.h"
#include "pdf.h"
#include "system.h"
#include "thermkit_version.h"

#include <pappl/pappl.h>
#include <poppler-global.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

void QuietPoppler(const std::string &, void *) {}

} // namespace

int main(int argc, char *argv[]) {
    // poppler reports damaged files on stderr; the job's message says it.
    poppler::set_debug_error_function(QuietPoppler, nullptr);
    thermkit::app::RegisterEmulatorDevice();
    std::vector<std::string> args(argv, argv + argc);
    std::string socketFolder;
    if (const std::optional<int> status = thermkit::app::RunCommand(args, &socketFolder)) {
        std::error_code ignored;
        if (!socketFolder.empty())
            std::filesystem::remove_all(socketFolder, ignored);
        return *status;
    }

    // The server's local socket goes with it, unless another server had it.
    std::string socket;
    if (args.size() > 1 && args[1] == "server") {
        const std::size_t slash = args[0].rfind('/');
        socket = thermkit::app::LocalSocketPath(
            slash == std::string::npos ? args[0] : args[0].substr(slash + 1), getuid());
        if (thermkit::app::client::Reachable(socket))
            socket.clear();
    }
    std::vector<char *> pointers;
    for (std::string &arg : args)
        pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    std::vector<pappl_pr_driver_t> &drivers = thermkit::app::PapplDrivers();
    const int status =
        papplMainloop(static_cast<int>(args.size()), pointers.data(), THERMKIT_VERSION,
                      thermkit::app::kFooterHtml, static_cast<int>(drivers.size()), drivers.data(),
                      thermkit::app::AutoAddCallback, thermkit::app::DriverCallback, nullptr,
                      nullptr, thermkit::app::SystemCallback, nullptr, nullptr);
    struct stat st;
    if (!socket.empty() && lstat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
        unlink(socket.c_str());
    if (!socketFolder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(socketFolder, ignored);
    }
    return status;
}
