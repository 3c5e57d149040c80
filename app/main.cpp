// thermkit: the kit's printers as IPP Everywhere printers, on the label
// engine that thermfilter uses. PAPPL's main loop gives the sub-commands
// (server, add, delete, devices, drivers, printers, options, submit, status,
// shutdown, ...) and their options; those it gets wrong are the kit's own.
#include "client.h"
#include "commands.h"
#include "device_schemes.h"
#include "drivers.h"
#include "pdf.h"
#include "private_dir.h"
#include "submit.h"
#include "system.h"
#include "version.h"

#include <pappl/pappl.h>
#include <poppler-global.h>

#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace {

void QuietPoppler(const std::string &, void *) {}

// "add -v URI" on a device the server refuses: said here, as the server's
// own answer can only blame the driver.
bool RefusedDevice(int argc, char *argv[]) {
    if (argc < 2 || std::string_view(argv[1]) != "add")
        return false;
    for (int i = 2; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const char *uri = arg == "-v" && i + 1 < argc ? argv[i + 1]
                          : arg.starts_with("-v") && arg.size() > 2 ? argv[i] + 2
                                                                    : nullptr;
        if (!uri)
            continue;
        if (const std::string why = thermkit::app::DeviceUriRefusal(uri); !why.empty()) {
            const char *slash = std::strrchr(argv[0], '/');
            std::fprintf(stderr, "%s: Unable to add printer: %s\n", slash ? slash + 1 : argv[0],
                         why.c_str());
            return true;
        }
    }
    return false;
}

} // namespace

int main(int argc, char *argv[]) {
    // poppler reports damaged files on stderr; the job's message says it.
    poppler::set_debug_error_function(QuietPoppler, nullptr);
    if (RefusedDevice(argc, argv))
        return 1;
    thermkit::app::RegisterDeviceSchemes();
    std::vector<std::string> args(argv, argv + argc);
    // A TMPDIR too long for the local socket's path to fit a socket address,
    // where PAPPL would cut the path short and no client would find the
    // server: a short folder of the user's own under /tmp instead, the same
    // for the server and its clients (not /tmp itself, which would become
    // PAPPL's temporary folder and lose its files to it).
    std::string shortFolder; // the server's, to remove at its end
    if (!args.empty() && getuid() != 0) {
        const std::string name = args[0].substr(args[0].rfind('/') + 1);
        if (thermkit::app::LocalSocketPath(name, getuid()).size() >=
            sizeof(sockaddr_un::sun_path)) {
            const std::string folder = "/tmp/" + name + "-" + std::to_string(getuid()) + ".d";
            // Made by the server; a client only looks there, and leaves nothing.
            struct stat st;
            const bool server = args.size() > 1 && args[1] == "server";
            if (const std::string why =
                    server ? thermkit::app::PrivateDirectory(folder)
                    : lstat(folder.c_str(), &st) != 0
                        ? std::string()
                        : !S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077)
                            ? "not a private folder of this user's"
                            : std::string();
                !why.empty()) {
                std::fprintf(stderr,
                             "%s: TMPDIR is too long for the local socket, and %s cannot be "
                             "used instead: %s.\n",
                             name.c_str(), folder.c_str(), why.c_str());
                return 1;
            }
            setenv("TMPDIR", folder.c_str(), 1);
            if (server)
                shortFolder = folder;
        }
    }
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
    std::optional<int> submitted;
    if (args.size() > 1 && args[1] == "submit")
        submitted = thermkit::app::Submit(static_cast<int>(args.size()), pointers.data());
    std::vector<pappl_pr_driver_t> &drivers = thermkit::app::PapplDrivers();
    const int status =
        submitted ? *submitted
                  : papplMainloop(static_cast<int>(args.size()), pointers.data(),
                                  thermkit::kVersionText, thermkit::app::kFooterHtml,
                                  static_cast<int>(drivers.size()), drivers.data(),
                                  thermkit::app::GuardedAutoAddCallback,
                                  thermkit::app::GuardedDriverCallback, nullptr, nullptr,
                                  thermkit::app::GuardedSystemCallback, nullptr, nullptr);
    struct stat st;
    if (!socket.empty() && lstat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
        unlink(socket.c_str());
    if (!socketFolder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(socketFolder, ignored);
    }
    // The short folder a too long TMPDIR gave way to goes too, once empty.
    if (!shortFolder.empty())
        rmdir(shortFolder.c_str());
    return status;
}
