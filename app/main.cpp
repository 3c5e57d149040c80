// thermkit: the kit's printers as IPP Everywhere printers, on the label
// engine that thermfilter uses. PAPPL's main loop gives the sub-commands
// (server, add, delete, devices, drivers, printers, options, submit, status,
// shutdown, ...) and their options.
#include "device_schemes.h"
#include "drivers.h"
#include "pdf.h"
#include "submit.h"
#include "system.h"
#include "thermkit_version.h"

#include <pappl/pappl.h>
#include <poppler-global.h>

#include <cstdio>
#include <cstring>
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
    if (argc > 1 && std::string_view(argv[1]) == "submit")
        if (const std::optional<int> status = thermkit::app::Submit(argc, argv))
            return *status;
    thermkit::app::RegisterDeviceSchemes();
    std::vector<pappl_pr_driver_t> &drivers = thermkit::app::PapplDrivers();
    return papplMainloop(
        argc, argv, THERMKIT_VERSION, thermkit::app::kFooterHtml, static_cast<int>(drivers.size()),
        drivers.data(), thermkit::app::GuardedAutoAddCallback, thermkit::app::GuardedDriverCallback,
        nullptr, nullptr, thermkit::app::GuardedSystemCallback, nullptr, nullptr);
}
